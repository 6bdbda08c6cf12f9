'use strict';
// A language-model middleware for the ai package's wrapLanguageModel:
// protects the prompt, restores generated content and streamed parts. Only
// the shapes of the middleware interface are used, so the package is not a
// dependency.

const {
  ChatGuard, UnrestoredTokensError, Streams, guardInternals, protectSlots, isObject,
} = require('./chat');

// A copy of the prompt whose texts and values can be replaced in place, and
// the slots that hold them. File data and other parts are shared, not copied.
function promptSlots(prompt) {
  const slots = [];
  const text = (holder, key) => {
    if (typeof holder[key] === 'string') slots.push({ value: holder[key], put: (v) => { holder[key] = v; } });
  };
  const value = (holder, key) => {
    if (holder[key] !== undefined) slots.push({ value: holder[key], put: (v) => { holder[key] = v; } });
  };
  const copy = prompt.map((message) => {
    if (!isObject(message)) return message;
    const out = { ...message };
    if (typeof out.content === 'string') {
      text(out, 'content');
      return out;
    }
    if (!Array.isArray(out.content)) return out;
    out.content = out.content.map((part) => {
      if (!isObject(part)) return part;
      const p = { ...part };
      if (p.type === 'text' || p.type === 'reasoning') text(p, 'text');
      else if (p.type === 'tool-call') value(p, 'input');
      else if (p.type === 'tool-result' && isObject(p.output)) {
        p.output = { ...p.output };
        if (p.output.type === 'text' || p.output.type === 'error-text') text(p.output, 'value');
        else if (p.output.type === 'json' || p.output.type === 'error-json') value(p.output, 'value');
        else if (p.output.type === 'content' && Array.isArray(p.output.value)) {
          p.output.value = p.output.value.map((item) => {
            if (!isObject(item) || item.type !== 'text') return item;
            const i = { ...item };
            text(i, 'text');
            return i;
          });
        }
      }
      return p;
    });
    return out;
  });
  return { copy, slots };
}

/**
 * A middleware (interface version v3) that protects every prompt with `guard`,
 * a ChatGuard of either format, and restores what the model returns: text,
 * reasoning and tool-call inputs, whole or streamed. With `onUnrestored`,
 * that function receives what a restore left in place.
 */
function quorvelMiddleware(guard, { onUnrestored } = {}) {
  if (!(guard instanceof ChatGuard)) throw new TypeError('guard must be a ChatGuard');
  const { core, raise } = guardInternals(guard);
  const report = (unrestored) => {
    if (onUnrestored && unrestored.length > 0) onUnrestored(unrestored);
  };

  return {
    specificationVersion: 'v3',

    async transformParams({ params }) {
      const { copy, slots } = promptSlots(Array.isArray(params.prompt) ? params.prompt : []);
      const injection = protectSlots(core, slots);
      if (injection) {
        const system = copy.find((m) => isObject(m) && m.role === 'system');
        if (system) system.content = injection + system.content;
        else copy.unshift({ role: 'system', content: injection });
      }
      return { ...params, prompt: copy };
    },

    async wrapGenerate({ doGenerate }) {
      const result = await doGenerate();
      const unrestored = [];
      const content = (result.content ?? []).map((part, i) => {
        if (!isObject(part)) return part;
        if (part.type === 'text' || part.type === 'reasoning') {
          return { ...part, text: core.restoreText(part.text, `content[${i}].text`, unrestored) };
        }
        if (part.type === 'tool-call') {
          return { ...part, input: core.restoreArguments(part.input, `content[${i}].input`, unrestored) };
        }
        return part;
      });
      const restored = { ...result, content };
      if (raise && unrestored.length > 0) throw new UnrestoredTokensError(unrestored, { response: restored, unrestored });
      report(unrestored);
      return restored;
    },

    async wrapStream({ doStream }) {
      const { stream, ...rest } = await doStream();
      const unrestored = [];
      const streams = new Streams(core, unrestored, raise);
      // Per part id: text and reasoning are text, tool input is JSON text.
      const kinds = { 'text-delta': false, 'reasoning-delta': false, 'tool-input-delta': true };
      const ends = { 'text-end': 'text-delta', 'reasoning-end': 'reasoning-delta', 'tool-input-end': 'tool-input-delta' };
      const key = (type, id) => `${type}/${id}`;
      const flush = (controller, type, id) => {
        const delta = streams.finish(key(type, id));
        if (delta !== '') controller.enqueue({ type, id, delta });
      };
      const restore = new TransformStream({
        transform(part, controller) {
          if (isObject(part) && part.type in kinds && typeof part.delta === 'string') {
            const delta = streams.feed(key(part.type, part.id), `${part.type}[${part.id}].delta`, kinds[part.type], part.delta);
            controller.enqueue({ ...part, delta });
          } else if (isObject(part) && part.type in ends) {
            flush(controller, ends[part.type], part.id);
            controller.enqueue(part);
          } else if (isObject(part) && part.type === 'tool-call') {
            const found = [];
            const input = core.restoreArguments(part.input, `tool-call[${part.toolCallId}].input`, found);
            streams.note(found);
            controller.enqueue({ ...part, input });
          } else {
            controller.enqueue(part);
          }
        },
        flush(controller) {
          for (const open of streams.openKeys()) {
            const [type, ...id] = open.split('/');
            flush(controller, type, id.join('/'));
          }
          report(unrestored);
        },
      });
      return { ...rest, stream: stream.pipeThrough(restore) };
    },
  };
}

module.exports = { quorvelMiddleware };
