// Recorded wire-format exchanges for the ChatGuard tests, and what the tests
// do with them. A recorded response names the tokens of its request by the
// label of their original: "{{bob}}" is the token that protecting the request
// gave bob@corp.com, "{{bob:4:11}}" a slice of it, as a provider splits a
// token across stream events.
import { readFileSync } from 'node:fs';

import { PATTERNS, TOKEN, policy } from './support.mjs';

// Emails, and notes in guillemets that may hold quotes, backslashes, line
// breaks and any other text.
export const CHAT_POLICY = policy({ patterns: [...PATTERNS, { name: 'NOTE', pattern: '«[^»]*»' }] });

export function fixture(format) {
  return JSON.parse(readFileSync(new URL(`fixtures/${format}.json`, import.meta.url), 'utf8'));
}

/** The token that stands for each original in a protected request, by label. */
export function tokensByLabel(enforcer, protectedRequest, originals, mode = 0) {
  const byOriginal = new Map();
  for (const [token] of JSON.stringify(protectedRequest.messages).matchAll(TOKEN)) {
    const original = enforcer.decode(JSON.stringify(token), mode).payload;
    if (!byOriginal.has(original)) byOriginal.set(original, token);
  }
  const labels = {};
  for (const [label, original] of Object.entries(originals)) {
    if (!byOriginal.has(original)) throw new Error(`the protected request has no token for ${label}`);
    labels[label] = byOriginal.get(original);
  }
  return labels;
}

/** The recorded value with its "{{label}}" references replaced by tokens. */
export function withTokens(value, labels) {
  const text = JSON.stringify(value).replace(/\{\{(\w+)(?::(\d+))?(?::(\d+))?\}\}/g, (_, label, from, to) => {
    const token = labels[label];
    if (token === undefined) throw new Error(`no token labelled ${label}`);
    return from === undefined ? token : token.slice(Number(from), to === undefined ? undefined : Number(to));
  });
  return JSON.parse(text);
}

/** A small seeded generator of numbers in [0, 1). */
export function seeded(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** A text cut at the given places. */
export function cut(text, places) {
  const at = [0, ...places, text.length];
  return at.slice(1).map((end, i) => text.slice(at[i], end));
}

/** A text cut at random places, into at most `most` pieces. */
export function randomCut(text, random, most = 8) {
  const count = Math.floor(random() * most);
  const places = Array.from({ length: count }, () => Math.floor(random() * (text.length + 1)));
  return cut(text, places.sort((a, b) => a - b));
}

// The texts a stream carries, joined: per OpenAI choice its content and the
// arguments of each tool call, per Anthropic content block its text or JSON.
export function streamTexts(format, events) {
  const texts = {};
  const add = (key, piece) => {
    if (typeof piece === 'string') texts[key] = (texts[key] ?? '') + piece;
  };
  for (const event of events) {
    if (format === 'openai-chat') {
      for (const choice of event.choices ?? []) {
        add(`${choice.index}.content`, choice.delta?.content);
        for (const call of choice.delta?.tool_calls ?? []) add(`${choice.index}.call${call.index}`, call.function?.arguments);
      }
    } else if (event.type === 'content_block_delta' || event.type === 'content_block_stop') {
      add(`${event.index}`, event.delta?.text);
      add(`${event.index}`, event.delta?.partial_json);
    }
  }
  return texts;
}

/**
 * A stream of the same form as a recorded one, carrying the given texts cut
 * into the given pieces: texts maps the keys of streamTexts to lists of pieces.
 */
export function streamOf(format, recorded, pieces) {
  if (format === 'openai-chat') {
    const [first] = recorded;
    const chunk = (delta, finish = null) => ({
      id: first.id, object: first.object, created: first.created, model: first.model,
      choices: [{ index: 0, delta, logprobs: null, finish_reason: finish }],
    });
    const events = [chunk({ role: 'assistant', content: '' })];
    for (const piece of pieces['0.content']) events.push(chunk({ content: piece }));
    pieces['0.call0'].forEach((piece, i) => {
      const call = i === 0
        ? { index: 0, id: 'call_2', type: 'function', function: { name: 'send_mail', arguments: piece } }
        : { index: 0, function: { arguments: piece } };
      events.push(chunk({ tool_calls: [call] }));
    });
    events.push(chunk({}, 'tool_calls'));
    return events;
  }
  const events = [];
  for (const event of recorded) {
    if (event.type === 'content_block_delta') continue;
    if (event.type === 'content_block_stop') {
      const type = event.index === 0 ? 'text_delta' : 'input_json_delta';
      const field = event.index === 0 ? 'text' : 'partial_json';
      for (const piece of pieces[`${event.index}`]) {
        events.push({ type: 'content_block_delta', index: event.index, delta: { type, [field]: piece } });
      }
    }
    events.push(event);
  }
  return events;
}

export async function collect(iterable) {
  const out = [];
  for await (const item of iterable) out.push(item);
  return out;
}
