// Types of quorvel/langchain.
import type { ChatGuard, Unrestored } from '../index.js';

export interface QuorvelMiddlewareOptions {
  /** The middleware's name in the agent; default "QuorvelMiddleware". */
  name?: string;
  /** Receives what a restore left in place (with onUnrestored 'report'), and the restored reply. */
  onUnrestored?: (unrestored: Unrestored[], reply: any) => void;
}

/** A middleware configuration for langchain's createMiddleware. */
export interface QuorvelMiddlewareConfig {
  name: string;
  wrapModelCall: (request: any, handler: (request: any) => any) => Promise<any>;
}

/**
 * For `createMiddleware(quorvelMiddleware(guard))`: protects what the model
 * sees and restores its reply before the agent keeps it and runs tools.
 */
export function quorvelMiddleware(guard: ChatGuard, options?: QuorvelMiddlewareOptions): QuorvelMiddlewareConfig;
