'use strict';
// A middleware for LangChain agents (langchain's createMiddleware): the
// model sees protected messages, and its reply is restored before the agent
// keeps it and before any tool runs. Messages are rebuilt through their own
// classes, so neither langchain nor @langchain/core is a dependency.

const {
  ChatGuard, UnrestoredTokensError, guardInternals, protectSlots, prependText, isObject, parseJson,
} = require('./chat');

// The fields a message was built from, without its serialization methods.
function fieldsOf(message) {
  return Object.fromEntries(Object.entries(message).filter(([k]) => !k.startsWith('lc_')));
}

// A message like `message` with some fields replaced, of the same class.
function remade(message, changes) {
  if (Object.keys(changes).length === 0) return message;
  return new message.constructor({ ...fieldsOf(message), ...changes });
}

// Content blocks as copies whose text can be replaced, with their slots.
function contentSlots(content, slots) {
  if (typeof content === 'string') {
    const holder = { content };
    slots.push({ value: content, put: (v) => { holder.content = v; } });
    return () => holder.content;
  }
  if (!Array.isArray(content)) return () => content;
  const blocks = content.map((block) => {
    if (!isObject(block) || block.type !== 'text' || typeof block.text !== 'string') return block;
    const copy = { ...block };
    slots.push({ value: copy.text, put: (v) => { copy.text = v; } });
    return copy;
  });
  return () => blocks;
}

// OpenAI-style raw tool calls some chat models keep in additional_kwargs.
function rawCallSlots(kwargs, slots) {
  if (!isObject(kwargs) || !Array.isArray(kwargs.tool_calls)) return () => kwargs;
  const calls = kwargs.tool_calls.map((call) => {
    if (!isObject(call) || !isObject(call.function) || typeof call.function.arguments !== 'string') return call;
    const copy = { ...call, function: { ...call.function } };
    const parsed = parseJson(copy.function.arguments);
    if (parsed.ok) slots.push({ value: parsed.value, put: (v) => { copy.function.arguments = JSON.stringify(v); } });
    return copy;
  });
  return () => ({ ...kwargs, tool_calls: calls });
}

/** Slots of one message, and how to build its protected copy once they are filled. */
function messageSlots(message, slots) {
  const content = contentSlots(message.content, slots);
  let calls = null;
  if (Array.isArray(message.tool_calls) && message.tool_calls.length > 0) {
    calls = message.tool_calls.map((call) => {
      if (!isObject(call) || call.args === undefined) return call;
      const copy = { ...call };
      slots.push({ value: copy.args, put: (v) => { copy.args = v; } });
      return copy;
    });
  }
  const kwargs = rawCallSlots(message.additional_kwargs, slots);
  return () => {
    const changes = { content: content() };
    if (calls) changes.tool_calls = calls;
    if (message.additional_kwargs !== undefined) changes.additional_kwargs = kwargs();
    return remade(message, changes);
  };
}

/**
 * The configuration of a middleware for createMiddleware from langchain:
 * `createAgent({ ..., middleware: [createMiddleware(quorvelMiddleware(guard))] })`.
 * Its wrapModelCall protects the system message and every message before
 * the model sees them and restores the model's reply (its text and tool-call
 * arguments) before the agent stores it and runs tools. `guard` is a
 * ChatGuard of either format; with `onUnrestored`, that function receives
 * what a restore left in place.
 */
function quorvelMiddleware(guard, { name = 'QuorvelMiddleware', onUnrestored } = {}) {
  if (!(guard instanceof ChatGuard)) throw new TypeError('guard must be a ChatGuard');
  const { core, raise } = guardInternals(guard);

  function protect(request) {
    const slots = [];
    const messages = (request.messages ?? []).map((m) => (isObject(m) ? messageSlots(m, slots) : () => m));
    const system = isObject(request.systemMessage) ? messageSlots(request.systemMessage, slots) : null;
    const injection = protectSlots(core, slots);
    const out = { ...request, messages: messages.map((build) => build()) };
    if (system) {
      let systemMessage = system();
      if (injection) {
        const content = systemMessage.content === '' ? injection : prependText(systemMessage.content, injection);
        systemMessage = remade(systemMessage, { content });
      }
      out.systemMessage = systemMessage;
    }
    return out;
  }

  function restore(reply) {
    // A Command or anything but a message passes as it is.
    if (!isObject(reply) || !('content' in reply)) return reply;
    const unrestored = [];
    const changes = {};
    if (typeof reply.content === 'string') {
      changes.content = core.restoreText(reply.content, 'content', unrestored);
    } else if (Array.isArray(reply.content)) {
      changes.content = reply.content.map((block, i) => (isObject(block) && block.type === 'text'
        ? { ...block, text: core.restoreText(block.text, `content[${i}].text`, unrestored) }
        : block));
    }
    if (Array.isArray(reply.tool_calls) && reply.tool_calls.length > 0) {
      changes.tool_calls = reply.tool_calls.map((call, i) => (isObject(call) && call.args !== undefined
        ? { ...call, args: core.restoreValue(call.args, `tool_calls[${i}].args`, unrestored) }
        : call));
    }
    const kwargs = reply.additional_kwargs;
    if (isObject(kwargs) && Array.isArray(kwargs.tool_calls)) {
      changes.additional_kwargs = {
        ...kwargs,
        tool_calls: kwargs.tool_calls.map((call, i) => (isObject(call) && isObject(call.function)
          ? { ...call, function: { ...call.function, arguments: core.restoreArguments(call.function.arguments, `additional_kwargs.tool_calls[${i}].function.arguments`, unrestored) } }
          : call)),
      };
    }
    const restored = remade(reply, changes);
    if (raise && unrestored.length > 0) throw new UnrestoredTokensError(unrestored, { response: restored, unrestored });
    if (onUnrestored && unrestored.length > 0) onUnrestored(unrestored, restored);
    return restored;
  }

  return {
    name,
    wrapModelCall: async (request, handler) => restore(await handler(protect(request))),
  };
}

module.exports = { quorvelMiddleware };
