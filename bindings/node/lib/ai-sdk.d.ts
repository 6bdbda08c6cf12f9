// Types of quorvel/ai-sdk.
import type { ChatGuard, Unrestored } from '../index.js';

export interface QuorvelMiddlewareOptions {
  /** Receives what a restore left in place (with onUnrestored 'report'). */
  onUnrestored?: (unrestored: Unrestored[]) => void;
}

/** The language-model middleware (interface version v3) that quorvelMiddleware returns. */
export interface QuorvelLanguageModelMiddleware {
  readonly specificationVersion: 'v3';
  transformParams(options: { type: 'generate' | 'stream'; params: any; model: any }): PromiseLike<any>;
  wrapGenerate(options: { doGenerate: () => PromiseLike<any>; doStream: () => PromiseLike<any>; params: any; model: any }): PromiseLike<any>;
  wrapStream(options: { doGenerate: () => PromiseLike<any>; doStream: () => PromiseLike<any>; params: any; model: any }): PromiseLike<any>;
}

/** A middleware for wrapLanguageModel that protects prompts and restores results. */
export function quorvelMiddleware(guard: ChatGuard, options?: QuorvelMiddlewareOptions): QuorvelLanguageModelMiddleware;
