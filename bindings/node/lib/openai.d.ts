// Types of quorvel/openai.
import type { ChatGuard, RestoredStream, Unrestored } from '../index.js';

export interface WrapOpenAIOptions {
  /** Receives what a non-streamed restore left in place (with onUnrestored 'report'). */
  onUnrestored?: (unrestored: Unrestored[], response: any) => void;
}

/** The part of an openai client that wrapOpenAI uses. */
export interface ChatCompletionsClient {
  chat: { completions: { create(body: any, options?: any): Promise<any> } };
}

/**
 * A client like `client` whose chat.completions.create protects requests
 * and restores responses; with `stream: true` it resolves to an async
 * iterable of restored chunks.
 */
export function wrapOpenAI<C extends ChatCompletionsClient>(client: C, guard: ChatGuard, options?: WrapOpenAIOptions): C;

export type { RestoredStream };
