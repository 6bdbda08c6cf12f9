'use strict';
// wrapOpenAI: a client of the openai package whose chat.completions.create
// protects each request and restores each response, streamed or not. Only
// the client's shape is used, so the package is not a dependency.

const { ChatGuard } = require('./chat');

// Calls on a wrapped object reach the original with itself as `this`, so
// that its private fields stay reachable.
function passThrough(target, prop) {
  const value = Reflect.get(target, prop, target);
  return typeof value === 'function' ? value.bind(target) : value;
}

/**
 * A client like `client` whose chat.completions.create sends requests
 * protected by `guard` (a ChatGuard of format 'openai-chat') and returns
 * responses restored: a restored response, or for `stream: true` an async
 * iterable of restored chunks with `unrestored`. With `onUnrestored`, that
 * function receives what a non-streamed restore left in place.
 */
function wrapOpenAI(client, guard, { onUnrestored } = {}) {
  if (!(guard instanceof ChatGuard) || guard.format !== 'openai-chat') {
    throw new TypeError("guard must be a ChatGuard of format 'openai-chat'");
  }
  const completions = client?.chat?.completions;
  if (!completions || typeof completions.create !== 'function') {
    throw new TypeError('client must have chat.completions.create');
  }

  async function create(body, options) {
    const sent = guard.protectRequest(body);
    const reply = await completions.create(sent, options);
    if (sent.stream) {
      const restored = guard.restoreStream(reply);
      // The client's stream can be aborted through its controller.
      if (reply && reply.controller) restored.controller = reply.controller;
      return restored;
    }
    const { response, unrestored } = guard.restoreResponse(reply);
    if (onUnrestored && unrestored.length > 0) onUnrestored(unrestored, response);
    return response;
  }

  const wrappedCompletions = new Proxy(completions, {
    get: (target, prop) => (prop === 'create' ? create : passThrough(target, prop)),
  });
  const wrappedChat = new Proxy(client.chat, {
    get: (target, prop) => (prop === 'completions' ? wrappedCompletions : passThrough(target, prop)),
  });
  return new Proxy(client, {
    get: (target, prop) => (prop === 'chat' ? wrappedChat : passThrough(target, prop)),
  });
}

module.exports = { wrapOpenAI };
