// quorvel/langchain with langchain's createAgent and createMiddleware, on a
// fake chat model of @langchain/core: the model sees tokens, the agent's
// state and its tools the originals.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { AIMessage, HumanMessage, createAgent, createMiddleware, tool } from 'langchain';
import { FakeStreamingChatModel } from '@langchain/core/utils/testing';

import { CHAT_POLICY, tokensByLabel } from './chat_support.mjs';
import { makeEnforcer, packageExport, quorvel } from './support.mjs';

const { quorvelMiddleware } = packageExport('langchain');
const { ChatGuard, UnrestoredTokensError } = quorvel;

const originals = {
  ada: 'ada@math.com',
  bob: 'bob@corp.com',
  note: '«She said "hi" \\ then left.\nÜbermorgen — 東京 ✓»',
};
const { ada, bob, note } = originals;
const SYSTEM = 'You are a support agent. Escalations go to desk@corp.com.';
const QUESTION = `Hi, I am ${ada}. Please forward this to ${bob}: ${note}`;

// The fake model answers what `script` gives for the messages it is sent
// (read by a middleware that runs right before it): the first time a tool
// call, then a closing text. `extra` is added to the tool-call arguments.
function setup({ signed = false, onUnrestored = 'report', extra } = {}) {
  const enforcer = makeEnforcer(CHAT_POLICY);
  const guard = new ChatGuard(enforcer, { format: 'anthropic-messages', signed, onUnrestored });
  const responses = [];
  const chunks = [];
  const model = new FakeStreamingChatModel({ sleep: 0, responses, chunks });
  const seen = [];
  const modelView = createMiddleware({
    name: 'ModelView',
    wrapModelCall: async (request, handler) => {
      seen.push({ system: request.systemMessage.text, messages: request.messages });
      // Tokens for the originals the request carries, found as the model would see them.
      const t = tokensByLabel(enforcer, { messages: [request.systemMessage, ...request.messages].map((m) => m.content) },
        seen.length === 1 ? originals : { bob }, signed ? 1 : 0);
      responses.length = 0;
      chunks.length = 0;
      if (seen.length === 1) {
        responses.push(new AIMessage(`Forwarding to ${t.bob}.`));
        chunks.push({ tool_calls: [{ id: 'call_1', name: 'send_mail', type: 'tool_call', args: { to: t.bob, body: `Note: ${t.note}`, cc: [t.ada], ...extra } }] });
      } else {
        responses.push(new AIMessage(`Done: ${t.bob} has the note.`));
      }
      return handler(request);
    },
  });
  const sent = [];
  const sendMail = tool(async (input) => {
    sent.push(input);
    return `queued mail to ${input.to}`;
  }, {
    name: 'send_mail',
    description: 'Sends a mail',
    schema: { type: 'object', properties: { to: { type: 'string' }, body: { type: 'string' }, cc: { type: 'array', items: { type: 'string' } } }, required: ['to', 'body'] },
  });
  const reports = [];
  const agent = createAgent({
    model,
    tools: [sendMail],
    systemPrompt: SYSTEM,
    middleware: [createMiddleware(quorvelMiddleware(guard, { onUnrestored: (u) => reports.push(...u) })), modelView],
  });
  return { agent, seen, sent, reports };
}

function assertProtected({ system, messages }, signed) {
  const text = JSON.stringify({ system, messages });
  for (const original of [...Object.values(originals), 'desk@corp.com']) {
    assert.ok(!text.includes(JSON.stringify(original).slice(1, -1)), `${original} in ${text}`);
  }
  assert.equal(text.split('RULE: Any token').length - 1, signed ? 1 : 0);
  assert.match(system, /You are a support agent\. Escalations go to <EMAIL:[0-9a-f]{8}(-[0-9]{3})?>\.$/);
}

describe('quorvelMiddleware for langchain agents', () => {
  test('the model sees tokens; the tool, the state and the reply the originals', async () => {
    for (const signed of [false, true]) {
      const { agent, seen, sent, reports } = setup({ signed });
      const state = await agent.invoke({ messages: [new HumanMessage(QUESTION)] });
      assert.equal(seen.length, 2);
      seen.forEach((view) => assertProtected(view, signed));
      // The second call carries the first reply and the tool's result, protected again.
      assert.equal(seen[1].messages.length, 3);
      assert.match(seen[1].messages[1].tool_calls[0].args.to, /^<EMAIL:[0-9a-f]{8}(-[0-9]{3})?>$/);
      assert.match(seen[1].messages[2].content, /^queued mail to <EMAIL:[0-9a-f]{8}(-[0-9]{3})?>$/);
      assert.deepEqual(sent, [{ to: bob, body: `Note: ${note}`, cc: [ada] }], 'the tool ran on the originals');
      const [question, call, result, answer] = state.messages;
      assert.equal(question.content, QUESTION);
      assert.equal(call.content, `Forwarding to ${bob}.`);
      assert.deepEqual(call.tool_calls[0].args, { to: bob, body: `Note: ${note}`, cc: [ada] });
      assert.equal(call.tool_calls[0].id, 'call_1');
      assert.equal(result.content, `queued mail to ${bob}`);
      assert.equal(answer.content, `Done: ${bob} has the note.`);
      assert.equal(answer.constructor.name, 'AIMessage');
      assert.deepEqual(reports, []);
    }
  });

  test('unrestored tokens: reported, or thrown before any tool runs', async () => {
    const extra = { bcc: '<EMAIL:0badc0de>' };
    const reporting = setup({ extra });
    await reporting.agent.invoke({ messages: [new HumanMessage(QUESTION)] });
    assert.deepEqual(reporting.reports, [{ token: '<EMAIL:0badc0de>', path: 'tool_calls[0].args.bcc' }]);
    assert.equal(reporting.sent[0].bcc, '<EMAIL:0badc0de>');

    const raising = setup({ extra, onUnrestored: 'raise' });
    await assert.rejects(raising.agent.invoke({ messages: [new HumanMessage(QUESTION)] }), (err) => {
      assert.ok(err instanceof UnrestoredTokensError || err.cause instanceof UnrestoredTokensError, String(err));
      return true;
    });
    assert.deepEqual(raising.sent, [], 'no tool ran');
  });
});
