// quorvel/ai-sdk with the ai package: wrapLanguageModel around the
// package's mock model, through generateText and streamText.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { generateText, jsonSchema, streamText, tool, wrapLanguageModel } from 'ai';
import { MockLanguageModelV3, convertArrayToReadableStream } from 'ai/test';

import { CHAT_POLICY, cut, tokensByLabel } from './chat_support.mjs';
import { makeEnforcer, packageExport, quorvel } from './support.mjs';

const { quorvelMiddleware } = packageExport('ai-sdk');
const { ChatGuard, UnrestoredTokensError } = quorvel;

const originals = {
  desk: 'desk@corp.com',
  ada: 'ada@math.com',
  bob: 'bob@corp.com',
  note: '«She said "hi" \\ then left.\nÜbermorgen — 東京 ✓»',
};
const { ada, bob, desk, note } = originals;

// A conversation in the ai package's message form: system text, user text,
// an earlier tool call with its input and its result as JSON.
const messages = [
  { role: 'system', content: `You are a support agent. Escalations go to ${desk}.` },
  { role: 'user', content: [{ type: 'text', text: `Hi, I am ${ada}. Please forward this to the owner: ${note}` }] },
  { role: 'assistant', content: [{ type: 'tool-call', toolCallId: 'call_1', toolName: 'lookup_owner', input: { email: ada } }] },
  { role: 'tool', content: [{ type: 'tool-result', toolCallId: 'call_1', toolName: 'lookup_owner', output: { type: 'json', value: { owner: bob, plan: 'pro' } } }] },
];

const usage = { inputTokens: { total: 10, noCache: 10, cacheRead: 0, cacheWrite: 0 }, outputTokens: { total: 5, text: 5, reasoning: 0 } };
const finishReason = { unified: 'tool-calls', raw: 'tool_calls' };

// The mock model answers with the tokens of the prompt it was given, with
// `extra` (another token, say) at the end of its text.
function setup({ signed = false, onUnrestored = 'report', extra = '' } = {}) {
  const enforcer = makeEnforcer(CHAT_POLICY);
  const guard = new ChatGuard(enforcer, { format: 'openai-chat', signed, onUnrestored });
  const tokens = (prompt) => tokensByLabel(enforcer, { messages: prompt }, originals, signed ? 1 : 0);
  const reply = (t) => ({
    text: `I will forward the note to ${t.bob} and copy ${t.ada}.${extra}`,
    input: JSON.stringify({ to: t.bob, body: `Note: ${t.note}`, cc: [t.ada, t.desk] }),
  });
  const model = new MockLanguageModelV3({
    doGenerate: async ({ prompt }) => {
      const { text, input } = reply(tokens(prompt));
      return {
        content: [{ type: 'text', text }, { type: 'tool-call', toolCallId: 'call_2', toolName: 'send_mail', input }],
        finishReason, usage, warnings: [],
      };
    },
    doStream: async ({ prompt }) => {
      const { text, input } = reply(tokens(prompt));
      // Cut every few characters, so that tokens arrive in pieces.
      const pieces = (s) => cut(s, Array.from({ length: Math.floor(s.length / 5) }, (_, i) => (i + 1) * 5));
      return {
        stream: convertArrayToReadableStream([
          { type: 'stream-start', warnings: [] },
          { type: 'text-start', id: 't1' },
          ...pieces(text).map((delta) => ({ type: 'text-delta', id: 't1', delta })),
          { type: 'text-end', id: 't1' },
          { type: 'tool-input-start', id: 'call_2', toolName: 'send_mail' },
          ...pieces(input).map((delta) => ({ type: 'tool-input-delta', id: 'call_2', delta })),
          { type: 'tool-input-end', id: 'call_2' },
          { type: 'tool-call', toolCallId: 'call_2', toolName: 'send_mail', input },
          { type: 'finish', finishReason, usage },
        ]),
      };
    },
  });
  const reports = [];
  const wrapped = wrapLanguageModel({ model, middleware: quorvelMiddleware(guard, { onUnrestored: (u) => reports.push(...u) }) });
  const sent = [];
  const tools = {
    send_mail: tool({
      description: 'Sends a mail',
      inputSchema: jsonSchema({ type: 'object', properties: { to: { type: 'string' }, body: { type: 'string' }, cc: { type: 'array', items: { type: 'string' } } } }),
      execute: async (input) => {
        sent.push(input);
        return 'queued';
      },
    }),
  };
  return { model, wrapped, tools, sent, reports };
}

const expectedInput = { to: bob, body: `Note: ${note}`, cc: [ada, desk] };

function assertProtected(prompt, signed) {
  const text = JSON.stringify(prompt);
  for (const original of Object.values(originals)) assert.ok(!text.includes(JSON.stringify(original).slice(1, -1)), original);
  assert.equal(text.split('RULE: Any token').length - 1, signed ? 1 : 0);
  assert.match(prompt[0].content, /You are a support agent\. Escalations go to <EMAIL:[0-9a-f]{8}(-[0-9]{3})?>\.$/);
  assert.match(prompt[2].content[0].input.email, /^<EMAIL:[0-9a-f]{8}(-[0-9]{3})?>$/);
  assert.match(prompt[3].content[0].output.value.owner, /^<EMAIL:[0-9a-f]{8}(-[0-9]{3})?>$/);
  assert.equal(prompt[3].content[0].output.value.plan, 'pro');
}

describe('quorvelMiddleware for the ai package', () => {
  test('generateText: the model sees tokens, the text and the tool the originals', async () => {
    for (const signed of [false, true]) {
      const { model, wrapped, tools, sent, reports } = setup({ signed });
      const result = await generateText({ model: wrapped, messages, tools });
      assertProtected(model.doGenerateCalls[0].prompt, signed);
      assert.equal(result.text, `I will forward the note to ${bob} and copy ${ada}.`);
      assert.deepEqual(result.toolCalls[0].input, expectedInput);
      assert.deepEqual(sent, [expectedInput], 'the tool ran on the originals');
      assert.deepEqual(reports, []);
    }
  });

  test('streamText: deltas restored as they come, tokens cut across them', async () => {
    for (const signed of [false, true]) {
      const { model, wrapped, tools, sent, reports } = setup({ signed });
      const result = streamText({ model: wrapped, messages, tools });
      let text = '';
      let input = '';
      for await (const part of result.fullStream) {
        if (part.type === 'text-delta') {
          assert.ok(!/[<>]/.test(part.text), `no piece of a token: ${part.text}`);
          text += part.text;
        }
        if (part.type === 'tool-input-delta') input += part.delta;
      }
      assertProtected(model.doStreamCalls[0].prompt, signed);
      assert.equal(text, `I will forward the note to ${bob} and copy ${ada}.`);
      assert.deepEqual(JSON.parse(input), expectedInput);
      assert.deepEqual((await result.toolCalls)[0].input, expectedInput);
      assert.deepEqual(sent, [expectedInput]);
      assert.deepEqual(reports, []);
    }
  });

  test('unrestored tokens: reported, or thrown', async () => {
    const extra = ' <EMAIL:0badc0de>';
    const reporting = setup({ extra });
    const result = await generateText({ model: reporting.wrapped, messages, tools: reporting.tools });
    assert.ok(result.text.endsWith(extra));
    assert.deepEqual(reporting.reports, [{ token: extra.trim(), path: 'content[0].text' }]);

    const streamed = setup({ extra });
    await streamText({ model: streamed.wrapped, messages, tools: streamed.tools }).consumeStream();
    assert.deepEqual(streamed.reports, [{ token: extra.trim(), path: 'text-delta[t1].delta' }]);

    const raising = setup({ extra, onUnrestored: 'raise' });
    await assert.rejects(generateText({ model: raising.wrapped, messages, tools: raising.tools }), (err) => {
      const cause = err instanceof UnrestoredTokensError ? err : err.cause ?? err.lastError;
      assert.ok(cause instanceof UnrestoredTokensError, String(err));
      return true;
    });
    assert.deepEqual(raising.sent, [], 'no tool ran');
    const streamRaising = setup({ extra, onUnrestored: 'raise' });
    let shown = '';
    await assert.rejects(async () => {
      for await (const part of streamText({ model: streamRaising.wrapped, messages, tools: streamRaising.tools }).fullStream) {
        if (part.type === 'text-delta') shown += part.text;
      }
    }, UnrestoredTokensError);
    assert.equal(shown, `I will forward the note to ${bob} and copy ${ada}. `, 'stops before the token');
    assert.deepEqual(streamRaising.sent, []);
  });
});
