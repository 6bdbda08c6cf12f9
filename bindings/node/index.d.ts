// Types of the Node binding of libquorvel_ffi.

/** A JSON text, as a string or as UTF-8 bytes. */
export type JsonText = string | Uint8Array;

/** What Enforcer.encode returns. */
export interface EncodeEnvelope {
  /** The payload with masked fields and tokens. */
  payload: unknown;
  /** With a signature, a rule for the model's system prompt; else "". */
  signature_injection_text: string;
  rules_applied_count: number;
  rule_names: string[];
  policy_name: string;
}

/** What Enforcer.decode returns. */
export interface DecodeEnvelope {
  /** The payload with the tokens the session knows restored. */
  payload: unknown;
  rules_applied_count: number;
  rule_names: string[];
  policy_name: string;
}

/**
 * Thrown for a rejected policy or payload (code "ERR_QUORVEL_REJECTED") and
 * for use of a closed handle (code "ERR_QUORVEL_CLOSED").
 */
export interface QuorvelError extends Error {
  code: 'ERR_QUORVEL_REJECTED' | 'ERR_QUORVEL_CLOSED';
}

/** Where a report found something: a path from the document's top level, and what. */
export interface CheckEntry {
  path: string;
  message: string;
}

/** A finding of the strict check. */
export interface StrictFinding extends CheckEntry {
  check:
    | 'fallback'
    | 'skipped_rule'
    | 'unknown_member'
    | 'mapping_path'
    | 'token_name'
    | 'empty_match'
    | 'hash_algorithm'
    | 'protects_nothing';
}

/** What happened to a top-level member of the document. */
export interface MemberState {
  state: 'taken' | 'defaulted' | 'ignored';
  reason: null | 'absent' | 'wrong_type' | 'not_a_uuid';
}

/** The report of libquorvel_check on a policy document (see include/quorvel/check.h). */
export interface PolicyReport {
  verdict: 'accepted' | 'rejected';
  /** null when accepted. */
  kind: string | null;
  /** "accepted", or the reason of the rejection in one line. */
  reason: string;
  /** The error's data (line and column, pattern and name, variable, ...); null when accepted. */
  error: Record<string, string | number> | null;
  schema_version: string | null;
  policy: { name: string; version: string; active: boolean } | null;
  members: Record<string, MemberState>;
  unknown_members: string[];
  body_source: 'document' | 'rule_list_regex' | 'rule_list_llm' | 'default' | null;
  tracing_source: 'document' | 'default' | null;
  fallbacks: Array<{ record: string; to: string; path: string; message: string }>;
  warnings: CheckEntry[];
  strict_ok: boolean;
  strict_findings: StrictFinding[];
}

/**
 * Thrown by Config.fromJson for a rejected policy, or one refused by the
 * strict check (kind "Strict"). kind and report come from libquorvel_check;
 * both are null when that library cannot be loaded.
 */
export class PolicyError extends Error {
  private constructor();
  readonly code: 'ERR_QUORVEL_REJECTED';
  /** "Parse", "UnsupportedSchema", "EmptyField", "InvalidPattern", "MissingSalt", ..., or "Strict". */
  readonly kind: string | null;
  readonly report: PolicyReport | null;
}

/**
 * A policy, shared by the enforcers created from it. Enforcers keep their
 * own reference, so a config may be closed as soon as they exist. Released
 * by close(), by `using`, or when garbage-collected.
 */
export class Config {
  private constructor();
  /**
   * Reads a policy document; throws a PolicyError when it is rejected. With
   * `strict`, it also refuses a policy that loads but whose report has strict
   * findings (and throws an Error when libquorvel_check cannot be loaded).
   */
  static fromJson(text: JsonText, options?: { strict?: boolean }): Config;
  /** The default policy: inactive, named "default", version "0.0.0". */
  static default(): Config;
  /** The policy's master switch. */
  readonly active: boolean;
  readonly policyName: string;
  readonly policyVersion: string;
  readonly closed: boolean;
  close(): void;
  [Symbol.dispose](): void;
}

/**
 * The per-conversation object. Enforcers created for the same session id
 * share one token vault for the life of the process.
 */
export class Enforcer {
  constructor(config: Config, sessionId?: string | Uint8Array);
  readonly sessionId: string | Uint8Array;
  /**
   * Masks and tokenizes a payload on its way to the model. A string or
   * Uint8Array is taken as JSON text; any other value is serialized with
   * JSON.stringify first. With `withSignature` every token carries a
   * three-digit signature and the envelope holds a system-prompt rule.
   * The envelope is read with JSON.parse, so integers beyond 2^53 that the
   * library keeps exactly come back rounded, as in any JSON.parse.
   */
  encode(payload: unknown, withSignature?: boolean): EncodeEnvelope;
  /**
   * Restores the tokens this session knows. The payload is taken as in
   * encode. Mode 1 restores signed tokens as well; any other 32-bit integer
   * restores unsigned tokens only.
   */
  decode(payload: unknown, mode?: number): DecodeEnvelope;
  readonly closed: boolean;
  /** Releases the enforcer; its session and vault stay. */
  close(): void;
  [Symbol.dispose](): void;
}

/**
 * Restores tokens in a reply that arrives in chunks. feed() returns the text
 * ready to show and holds back only a tail that could still become a token
 * (and, while the whole reply is at most eight hex digits, all of it, since
 * such a reply is looked up as a bare token value); finish() returns the
 * rest. The pieces joined equal decoding the whole reply as one JSON string.
 */
export class StreamDecoder {
  constructor(enforcer: Enforcer, mode?: number);
  feed(chunk: string): string;
  finish(): string;
}

/** The wire formats a ChatGuard speaks. */
export type ChatFormat = 'openai-chat' | 'anthropic-messages';

export interface ChatGuardOptions {
  format: ChatFormat;
  /** Encode with signatures and restore in decode mode 1; default false. */
  signed?: boolean;
  /** 'report' (the default) lists what a restore left in place; 'raise' throws UnrestoredTokensError. */
  onUnrestored?: 'report' | 'raise';
}

/** Token-shaped text that a restore left in place, and where. */
export interface Unrestored {
  /** The text as found. */
  token: string;
  /** Its place, e.g. "choices[0].message.tool_calls[1].function.arguments" or "content[2].input.to". */
  path: string;
}

/** What ChatGuard.restoreResponse returns. */
export interface RestoreResult<T = any> {
  /** A new response of the same shape, restored. */
  response: T;
  unrestored: Unrestored[];
}

/** The restored events of a stream; `unrestored` fills as the stream goes. */
export interface RestoredStream<T = any> extends AsyncIterable<T> {
  readonly unrestored: Unrestored[];
}

/**
 * Thrown by a guard with onUnrestored 'raise'. `result` is the whole
 * RestoreResult of a response, null for a stream.
 */
export class UnrestoredTokensError extends Error {
  private constructor();
  readonly unrestored: Unrestored[];
  readonly result: RestoreResult | null;
}

/**
 * Protects requests to a model provider and restores its responses and
 * streams, in the OpenAI Chat Completions or Anthropic Messages format.
 */
export class ChatGuard {
  constructor(enforcer: Enforcer, options: ChatGuardOptions);
  readonly format: ChatFormat;
  readonly signed: boolean;
  readonly onUnrestored: 'report' | 'raise';
  readonly enforcer: Enforcer;
  /** A new request with every message's text and tool-call arguments encoded; the input is left as it is. */
  protectRequest<T extends object>(request: T): T;
  restoreResponse<T extends object>(response: T): RestoreResult<T>;
  restoreStream<T extends object>(chunks: Iterable<T> | AsyncIterable<T>): RestoredStream<T>;
}
