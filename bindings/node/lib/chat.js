'use strict';
// ChatGuard: protects requests to a model provider and restores its responses
// and streams, in the wire formats of OpenAI Chat Completions
// ('openai-chat') and Anthropic Messages ('anthropic-messages').

const { StreamDecoder } = require('./stream');

const FORMATS = ['openai-chat', 'anthropic-messages'];
const ON_UNRESTORED = ['report', 'raise'];

// A token as the library writes it, unsigned or signed.
const WELL_FORMED = /^<[A-Z0-9_]+:[0-9a-f]{8}(?:-[0-9]{3})?>$/;
const WELL_FORMED_ALL = /<[A-Z0-9_]+:[0-9a-f]{8}(?:-[0-9]{3})?>/g;
// Anything that looks like a token, damaged or not: wrong case, a missing
// bracket, spaces around its parts.
const TOKEN_SHAPED = /<?\s*[A-Za-z0-9_]+\s*:\s*[0-9A-Fa-f]{8}(\s*-\s*[0-9]{3})?\s*>?/g;
// What may still follow a token-shaped match without its ">" and make it
// longer: spaces, then the start of a signature; after a signature, only
// spaces (and the ">" to come).
const MAY_GROW = /^\s*(?:-\s*[0-9]{0,2})?$/;
const MAY_GROW_SIGNED = /^\s*$/;
// A character that no token-shaped text holds: no match spans it.
const BARRIER = /[^<>\sA-Za-z0-9_:-]/g;

/**
 * Thrown by a guard made with onUnrestored 'raise' when a response or stream
 * holds token-shaped text that it leaves in place. `unrestored` lists it;
 * `result` is the whole RestoreResult of a response (null for a stream).
 */
class UnrestoredTokensError extends Error {
  constructor(unrestored, result = null) {
    const list = unrestored.map((u) => `${u.token} at ${u.path}`).join(', ');
    super(`tokens left unrestored: ${list}`);
    this.name = 'UnrestoredTokensError';
    this.unrestored = unrestored;
    this.result = result;
  }
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function clone(value) {
  return value === undefined ? undefined : structuredClone(value);
}

// JSON text of a string's content, without its quotes: how an original
// stands inside a JSON string.
function jsonEscaped(text) {
  return JSON.stringify(text).slice(1, -1);
}

function parseJson(text) {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

/**
 * Finds token-shaped text in a text that may grow at its end, and tells
 * which of it is left unrestored. Matches are taken once nothing that
 * follows can change them; finish() takes the rest.
 */
class TokenScanner {
  #core;
  #path;
  // The text not yet done with: it may still hold the start of a match.
  #text = '';

  constructor(core, path) {
    this.#core = core;
    this.#path = path;
    this.found = [];
  }

  /** Adds text; returns what newly turned out unrestored. */
  feed(chunk) {
    this.#text += chunk;
    return this.#scan(false);
  }

  finish() {
    return this.#scan(true);
  }

  #scan(atEnd) {
    const text = this.#text;
    const fresh = [];
    TOKEN_SHAPED.lastIndex = 0;
    let next = 0;
    let open = false;
    for (let m; (m = TOKEN_SHAPED.exec(text)) !== null;) {
      const end = m.index + m[0].length;
      if (!atEnd && !m[0].endsWith('>') && (m[1] === undefined ? MAY_GROW : MAY_GROW_SIGNED).test(text.slice(end))) {
        open = true;
        break;
      }
      next = end;
      // Spaces the pattern takes in around a token are not part of it.
      const token = m[0].trim();
      if (this.#core.leftInPlace(token)) fresh.push({ token, path: this.#path });
    }
    if (!open) {
      // Past the last barrier no earlier text can join a match.
      BARRIER.lastIndex = next;
      let barrier = -1;
      for (let b; (b = BARRIER.exec(text)) !== null;) barrier = b.index;
      if (barrier >= next) next = barrier + 1;
    }
    this.#text = atEnd ? '' : text.slice(next);
    this.found.push(...fresh);
    return fresh;
  }
}

// The library's side of a guard: encoding, restoring and telling what a
// restore left in place.
class Core {
  constructor(enforcer, signed) {
    this.enforcer = enforcer;
    this.signed = signed;
    this.mode = signed ? 1 : 0;
    this.originals = new Map();
  }

  /** Encodes a list of texts and values in one call: one signature for all. */
  encodeAll(values) {
    if (values.length === 0) return { values, injection: '' };
    const envelope = this.enforcer.encode(values, this.signed);
    return { values: envelope.payload, injection: this.signed ? envelope.signature_injection_text : '' };
  }

  /** The original of a well-formed token, or null when this session cannot restore it. */
  original(token) {
    if (this.originals.has(token)) return this.originals.get(token);
    const envelope = this.enforcer.decode(JSON.stringify(token), this.mode);
    const original = envelope.rules_applied_count > 0 ? envelope.payload : null;
    if (original !== null) this.originals.set(token, original);
    return original;
  }

  /** Whether token-shaped text stays as it is: damaged, or unknown to the session. */
  leftInPlace(shaped) {
    if (!WELL_FORMED.test(shaped)) return (shaped.startsWith('<') || shaped.endsWith('>'));
    return this.original(shaped) === null;
  }

  unrestoredIn(text, path) {
    const scanner = new TokenScanner(this, path);
    scanner.feed(text);
    scanner.finish();
    return scanner.found;
  }

  unrestoredInValue(value, path, into) {
    if (typeof value === 'string') {
      into.push(...this.unrestoredIn(value, path));
    } else if (Array.isArray(value)) {
      value.forEach((item, i) => this.unrestoredInValue(item, `${path}[${i}]`, into));
    } else if (isObject(value)) {
      for (const [key, item] of Object.entries(value)) this.unrestoredInValue(item, `${path}.${key}`, into);
    }
    return into;
  }

  /** A text restored as a whole, and what it left in place. */
  restoreText(text, path, unrestored) {
    if (typeof text !== 'string') return text;
    unrestored.push(...this.unrestoredIn(text, path));
    return this.enforcer.decode(JSON.stringify(text), this.mode).payload;
  }

  restoreValue(value, path, unrestored) {
    if (value === undefined) return value;
    this.unrestoredInValue(value, path, unrestored);
    return this.enforcer.decode(value, this.mode).payload;
  }

  /**
   * Tool-call arguments: JSON text. Parsed, restored as a value and written
   * again; text that is not JSON has its tokens replaced by their originals
   * JSON-escaped.
   */
  restoreArguments(text, path, unrestored) {
    if (typeof text !== 'string') return text;
    unrestored.push(...this.unrestoredIn(text, path));
    const parsed = parseJson(text);
    if (parsed.ok) return JSON.stringify(this.enforcer.decode(parsed.value, this.mode).payload);
    return this.restoreEscaped(text);
  }

  /** Replaces each token this session holds by its original, JSON-escaped. */
  restoreEscaped(text) {
    return text.replace(WELL_FORMED_ALL, (token) => {
      const original = this.original(token);
      return original === null ? token : jsonEscaped(String(original));
    });
  }

  /**
   * One stream of text: restores what arrives and finds what is left in
   * place. With `json`, the text is JSON text and originals are written
   * JSON-escaped.
   */
  textStream(path, json) {
    // StreamDecoder restores a part with decode(JSON text of the part); for
    // JSON text that call is answered by the escaping restore instead.
    const source = json
      ? { decode: (payload) => ({ payload: this.restoreEscaped(JSON.parse(payload)) }) }
      : this.enforcer;
    const decoder = new StreamDecoder(source, this.mode);
    const scanner = new TokenScanner(this, path);
    let done = false;
    return {
      scanner,
      get finished() {
        return done;
      },
      /** { text, fresh }: the restored text ready to pass on, and newly found unrestored tokens. */
      feed(chunk) {
        const fresh = scanner.feed(chunk);
        return { text: decoder.feed(chunk), fresh };
      },
      finish() {
        done = true;
        const fresh = scanner.finish();
        return { text: decoder.finish(), fresh };
      },
    };
  }
}

// Places in an OpenAI message that hold text or values to protect: each slot
// reads a value and writes back its encoded form.
function textSlots(holder, key, slots) {
  const content = holder[key];
  if (typeof content === 'string') {
    slots.push({ value: content, put: (v) => { holder[key] = v; } });
  } else if (Array.isArray(content)) {
    for (const part of content) {
      if (isObject(part) && part.type === 'text' && typeof part.text === 'string') {
        slots.push({ value: part.text, put: (v) => { part.text = v; } });
      }
    }
  }
}

function argumentSlot(fn, slots) {
  if (!isObject(fn) || typeof fn.arguments !== 'string') return;
  const parsed = parseJson(fn.arguments);
  if (parsed.ok) slots.push({ value: parsed.value, put: (v) => { fn.arguments = JSON.stringify(v); } });
  else slots.push({ value: fn.arguments, put: (v) => { fn.arguments = v; } });
}

function openaiSlots(messages) {
  const slots = [];
  for (const message of messages) {
    if (!isObject(message)) continue;
    textSlots(message, 'content', slots);
    if (Array.isArray(message.tool_calls)) {
      for (const call of message.tool_calls) if (isObject(call)) argumentSlot(call.function, slots);
    }
    if (isObject(message.function_call)) argumentSlot(message.function_call, slots);
  }
  return slots;
}

function anthropicBlockSlots(blocks, slots) {
  for (const block of blocks) {
    if (!isObject(block)) continue;
    if (block.type === 'text' && typeof block.text === 'string') {
      slots.push({ value: block.text, put: (v) => { block.text = v; } });
    } else if (block.type === 'tool_use' && block.input !== undefined) {
      slots.push({ value: block.input, put: (v) => { block.input = v; } });
    } else if (block.type === 'tool_result') {
      if (typeof block.content === 'string') textSlots(block, 'content', slots);
      else if (Array.isArray(block.content)) anthropicBlockSlots(block.content, slots);
    }
  }
}

// The system prompt holds personal data as often as a system message does,
// and OpenAI's system messages are encoded too.
function anthropicSlots(request, messages) {
  const slots = [];
  textSlots(request, 'system', slots);
  for (const message of messages) {
    if (!isObject(message)) continue;
    if (typeof message.content === 'string') textSlots(message, 'content', slots);
    else if (Array.isArray(message.content)) anthropicBlockSlots(message.content, slots);
  }
  return slots;
}

/** Encodes every slot in one call and writes the results back; returns the rule text. */
function protectSlots(core, slots) {
  const { values, injection } = core.encodeAll(slots.map((s) => s.value));
  slots.forEach((slot, i) => slot.put(values[i]));
  return injection;
}

/** Puts the rule text before a system prompt: a string, or a list of text parts. */
function prependText(content, text) {
  if (typeof content === 'string') return text + content;
  if (Array.isArray(content)) return [{ type: 'text', text }, ...content];
  return text;
}

/**
 * Guards the exchange with a model provider in one wire format through an
 * Enforcer: protectRequest before sending, restoreResponse / restoreStream on
 * what comes back.
 */
// What the framework adapters of this package reach in a guard.
const internals = new WeakMap();

/** The library side of a guard and whether it throws on unrestored tokens. */
function guardInternals(guard) {
  const found = internals.get(guard);
  if (!found) throw new TypeError('guard must be a ChatGuard');
  return found;
}

class ChatGuard {
  #core;
  #format;
  #raise;

  constructor(enforcer, { format, signed = false, onUnrestored = 'report' } = {}) {
    if (!enforcer || typeof enforcer.encode !== 'function' || typeof enforcer.decode !== 'function') {
      throw new TypeError('enforcer must be an Enforcer');
    }
    if (!FORMATS.includes(format)) {
      throw new RangeError(`format must be one of ${FORMATS.join(', ')}, not ${JSON.stringify(format)}`);
    }
    if (!ON_UNRESTORED.includes(onUnrestored)) {
      throw new RangeError(`onUnrestored must be 'report' or 'raise', not ${JSON.stringify(onUnrestored)}`);
    }
    this.#core = new Core(enforcer, Boolean(signed));
    this.#format = format;
    this.#raise = onUnrestored === 'raise';
    internals.set(this, { core: this.#core, raise: this.#raise });
  }

  get format() {
    return this.#format;
  }

  get signed() {
    return this.#core.signed;
  }

  get onUnrestored() {
    return this.#raise ? 'raise' : 'report';
  }

  get enforcer() {
    return this.#core.enforcer;
  }

  /**
   * A new request with every message's text and tool-call arguments encoded,
   * and Anthropic's system prompt.
   */
  protectRequest(request) {
    if (!isObject(request)) throw new TypeError('request must be an object');
    const out = clone(request);
    if (!Array.isArray(out.messages)) return out;
    if (this.#format === 'openai-chat') {
      const injection = protectSlots(this.#core, openaiSlots(out.messages));
      if (injection) {
        const system = out.messages.find((m) => isObject(m) && (m.role === 'system' || m.role === 'developer'));
        if (system) system.content = prependText(system.content, injection);
        else out.messages.unshift({ role: 'system', content: injection });
      }
    } else {
      const injection = protectSlots(this.#core, anthropicSlots(out, out.messages));
      if (injection) out.system = prependText(out.system, injection);
    }
    return out;
  }

  /** { response, unrestored }: a new response with its texts and tool calls restored. */
  restoreResponse(response) {
    if (!isObject(response)) throw new TypeError('response must be an object');
    const out = clone(response);
    const unrestored = [];
    const core = this.#core;
    if (this.#format === 'openai-chat') {
      (Array.isArray(out.choices) ? out.choices : []).forEach((choice, i) => {
        const message = isObject(choice) ? choice.message : undefined;
        if (!isObject(message)) return;
        const at = `choices[${i}].message`;
        restoreContent(core, message, `${at}.content`, unrestored);
        if (Array.isArray(message.tool_calls)) {
          message.tool_calls.forEach((call, j) => {
            const fn = isObject(call) ? call.function : undefined;
            if (isObject(fn)) {
              fn.arguments = core.restoreArguments(fn.arguments, `${at}.tool_calls[${j}].function.arguments`,
                unrestored);
            }
          });
        }
        if (isObject(message.function_call)) {
          message.function_call.arguments = core.restoreArguments(message.function_call.arguments,
            `${at}.function_call.arguments`, unrestored);
        }
      });
    } else {
      (Array.isArray(out.content) ? out.content : []).forEach((block, k) => {
        if (!isObject(block)) return;
        if (block.type === 'text') block.text = core.restoreText(block.text, `content[${k}].text`, unrestored);
        else if (block.type === 'tool_use') block.input = core.restoreValue(block.input, `content[${k}].input`, unrestored);
      });
    }
    const result = { response: out, unrestored };
    if (this.#raise && unrestored.length > 0) throw new UnrestoredTokensError(unrestored, result);
    return result;
  }

  /**
   * The stream's events, new and in order, with their text restored; an
   * async iterable whose `unrestored` fills as the stream goes.
   */
  restoreStream(chunks) {
    const unrestored = [];
    const events = this.#format === 'openai-chat'
      ? openaiStream(this.#core, chunks, unrestored, this.#raise)
      : anthropicStream(this.#core, chunks, unrestored, this.#raise);
    events.unrestored = unrestored;
    return events;
  }
}

function restoreContent(core, holder, path, unrestored) {
  const content = holder.content;
  if (typeof content === 'string') {
    holder.content = core.restoreText(content, path, unrestored);
  } else if (Array.isArray(content)) {
    content.forEach((part, i) => {
      if (isObject(part) && part.type === 'text') part.text = core.restoreText(part.text, `${path}[${i}].text`, unrestored);
    });
  }
}

// Streams of text by key, created on first use.
class Streams {
  constructor(core, unrestored, raise) {
    this.core = core;
    this.unrestored = unrestored;
    this.raise = raise;
    this.open = new Map();
  }

  get(key, path, json) {
    let stream = this.open.get(key);
    if (!stream) {
      stream = this.core.textStream(path, json);
      this.open.set(key, stream);
    }
    return stream;
  }

  // Records newly found unrestored tokens; with raise, stops the stream
  // before the event that carries them is passed on.
  note(fresh) {
    if (fresh.length === 0) return;
    this.unrestored.push(...fresh);
    if (this.raise) throw new UnrestoredTokensError(fresh);
  }

  feed(key, path, json, chunk) {
    const { text, fresh } = this.get(key, path, json).feed(chunk);
    this.note(fresh);
    return text;
  }

  /** The rest of a stream, '' when it never opened or is already flushed. */
  finish(key) {
    const stream = this.open.get(key);
    if (!stream || stream.finished) return '';
    const { text, fresh } = stream.finish();
    this.note(fresh);
    return text;
  }

  /** Keys of streams still open whose key starts with a prefix. */
  openKeys(prefix = '') {
    return [...this.open.entries()].filter(([k, s]) => k.startsWith(prefix) && !s.finished).map(([k]) => k);
  }
}

async function* openaiStream(core, chunks, unrestored, raise) {
  const streams = new Streams(core, unrestored, raise);
  const contentKey = (c) => `${c}/content`;
  const callKey = (c, t) => `${c}/call/${t}`;
  let last;
  for await (const chunk of chunks) {
    const event = clone(chunk);
    last = event;
    for (const choice of isObject(event) && Array.isArray(event.choices) ? event.choices : []) {
      if (!isObject(choice)) continue;
      const c = choice.index ?? 0;
      const delta = isObject(choice.delta) ? choice.delta : undefined;
      if (delta && typeof delta.content === 'string') {
        delta.content = streams.feed(contentKey(c), `choices[${c}].delta.content`, false, delta.content);
      }
      for (const call of delta && Array.isArray(delta.tool_calls) ? delta.tool_calls : []) {
        if (!isObject(call) || !isObject(call.function) || typeof call.function.arguments !== 'string') continue;
        const t = call.index ?? 0;
        call.function.arguments = streams.feed(callKey(c, t),
          `choices[${c}].delta.tool_calls[${t}].function.arguments`, true, call.function.arguments);
      }
      if (choice.finish_reason !== null && choice.finish_reason !== undefined) {
        flushChoice(streams, choice, c);
      }
    }
    yield event;
  }
  // A stream cut short of its finish_reason: what is still held goes out in
  // one more event of the same form as the last.
  const rest = streams.openKeys();
  if (rest.length > 0) {
    const choices = [...new Set(rest.map((k) => Number(k.split('/')[0])))].map((c) => {
      const choice = { index: c, delta: {}, finish_reason: null };
      flushChoice(streams, choice, c);
      return choice;
    });
    const { choices: _, ...meta } = isObject(last) ? last : {};
    yield { ...meta, choices };
  }
}

function flushChoice(streams, choice, c) {
  if (!isObject(choice.delta)) choice.delta = {};
  const delta = choice.delta;
  const text = streams.finish(`${c}/content`);
  if (text !== '') delta.content = (typeof delta.content === 'string' ? delta.content : '') + text;
  for (const key of streams.openKeys(`${c}/call/`)) {
    const t = Number(key.split('/')[2]);
    const args = streams.finish(key);
    if (args === '') continue;
    if (!Array.isArray(delta.tool_calls)) delta.tool_calls = [];
    let call = delta.tool_calls.find((tc) => isObject(tc) && (tc.index ?? 0) === t);
    if (!call) {
      call = { index: t, function: { arguments: '' } };
      delta.tool_calls.push(call);
    }
    if (!isObject(call.function)) call.function = {};
    call.function.arguments = (typeof call.function.arguments === 'string' ? call.function.arguments : '') + args;
  }
}

const ANTHROPIC_DELTAS = {
  text_delta: { field: 'text', json: false },
  input_json_delta: { field: 'partial_json', json: true },
};

async function* anthropicStream(core, chunks, unrestored, raise) {
  const streams = new Streams(core, unrestored, raise);
  const kinds = new Map();
  for await (const chunk of chunks) {
    const event = clone(chunk);
    if (isObject(event) && event.type === 'content_block_start' && isObject(event.content_block)) {
      // Blocks usually start empty; text they start with is the first piece
      // of their stream, and a tool input they start with is a whole value.
      const k = event.index ?? 0;
      const block = event.content_block;
      if (block.type === 'text' && typeof block.text === 'string' && block.text !== '') {
        kinds.set(k, 'text_delta');
        block.text = streams.feed(String(k), `content[${k}].delta.text`, false, block.text);
      } else if (block.type === 'tool_use' && isObject(block.input) && Object.keys(block.input).length > 0) {
        const found = [];
        block.input = core.restoreValue(block.input, `content[${k}].input`, found);
        streams.note(found);
      }
    } else if (isObject(event) && event.type === 'content_block_delta' && isObject(event.delta)) {
      const kind = ANTHROPIC_DELTAS[event.delta.type];
      const k = event.index ?? 0;
      if (kind && typeof event.delta[kind.field] === 'string') {
        kinds.set(k, event.delta.type);
        event.delta[kind.field] = streams.feed(String(k), `content[${k}].delta.${kind.field}`, kind.json,
          event.delta[kind.field]);
      }
    } else if (isObject(event) && event.type === 'content_block_stop') {
      const k = event.index ?? 0;
      const text = streams.finish(String(k));
      if (text !== '') {
        const type = kinds.get(k);
        event.delta = { type, [ANTHROPIC_DELTAS[type].field]: text };
      }
    }
    yield event;
  }
  const rest = streams.openKeys();
  for (const key of rest) {
    const k = Number(key);
    const text = streams.finish(key);
    const type = kinds.get(k);
    if (text !== '') yield { type: 'content_block_delta', index: k, delta: { type, [ANTHROPIC_DELTAS[type].field]: text } };
  }
}

module.exports = {
  ChatGuard, UnrestoredTokensError, Streams, guardInternals, protectSlots, prependText, isObject, parseJson,
};
