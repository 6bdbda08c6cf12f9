// quorvel/openai with the openai package, against a stand-in server on the
// loopback interface that answers with the recorded completions and streams.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, test } from 'node:test';

import OpenAI from 'openai';

import { CHAT_POLICY, collect, fixture, streamTexts, tokensByLabel, withTokens } from './chat_support.mjs';
import { makeEnforcer, packageExport, quorvel } from './support.mjs';

const { wrapOpenAI } = packageExport('openai');
const { ChatGuard, UnrestoredTokensError } = quorvel;

const recorded = fixture('openai-chat');

// The stand-in model: answers each request with the recorded response or
// stream, its token references filled from the request it received, as a
// model would echo the tokens it was given. `edit` changes the recorded
// exchange first.
let answer = null;
const received = [];
const server = createServer((req, res) => {
  let body = '';
  req.on('data', (d) => { body += d; });
  req.on('end', () => {
    const request = JSON.parse(body);
    received.push({ url: req.url, headers: req.headers, request });
    const { response, stream } = answer(request);
    if (!request.stream) {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(response));
      return;
    }
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
    for (const chunk of stream) res.write(`data: ${JSON.stringify(chunk)}\n\n`);
    res.end('data: [DONE]\n\n');
  });
});

let client;
before(async () => {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  client = new OpenAI({ apiKey: 'sk-test', baseURL: `http://127.0.0.1:${server.address().port}/v1`, maxRetries: 0 });
});
after(() => new Promise((resolve) => server.close(resolve)));

function session({ signed = false, onUnrestored = 'report', bad } = {}) {
  const enforcer = makeEnforcer(CHAT_POLICY);
  const guard = new ChatGuard(enforcer, { format: 'openai-chat', signed, onUnrestored });
  answer = (request) => {
    const labels = { ...tokensByLabel(enforcer, request, recorded.originals, signed ? 1 : 0), BAD: bad };
    const exchange = structuredClone(recorded);
    if (bad) {
      exchange.response.choices[0].message.content += ' {{BAD}}';
      // The foreign token split across two chunks of the tool-call arguments.
      const chunk = exchange.stream[8];
      chunk.choices[0].delta.tool_calls[0].function.arguments = '{{desk:15}}"], "x": "{{BAD:0:4}}';
      const next = structuredClone(chunk);
      next.choices[0].delta.tool_calls[0].function.arguments = '{{BAD:4}}"}';
      exchange.stream.splice(9, 0, next);
    }
    return { response: withTokens(exchange.response, labels), stream: withTokens(exchange.stream, labels) };
  };
  return guard;
}

const { ada, bob, desk, note } = recorded.originals;
const expectedArgs = { to: bob, body: `Note: ${note}`, cc: [ada, desk] };

function assertProtected(request) {
  for (const original of Object.values(recorded.originals)) {
    assert.ok(!JSON.stringify(request.messages).includes(JSON.stringify(original).slice(1, -1)), original);
  }
  assert.deepEqual(request.tools, recorded.request.tools);
  assert.equal(request.model, recorded.request.model);
}

describe('wrapOpenAI', () => {
  test('a completion: the server sees tokens, the host the restored reply', async () => {
    for (const signed of [false, true]) {
      const wrapped = wrapOpenAI(client, session({ signed }));
      received.length = 0;
      const reply = await wrapped.chat.completions.create(recorded.request);
      assert.equal(received.length, 1);
      assert.equal(received[0].url, '/v1/chat/completions');
      assertProtected(received[0].request);
      assert.equal(JSON.stringify(received[0].request).split('RULE: Any token').length - 1, signed ? 1 : 0);
      const message = reply.choices[0].message;
      assert.equal(message.content, `I will forward the note to ${bob} and copy ${ada}.`);
      assert.deepEqual(JSON.parse(message.tool_calls[0].function.arguments), expectedArgs);
      assert.equal(reply.choices[1].message.content[0].text, `Mailing ${bob} now.`);
      assert.equal(reply.id, recorded.response.id);
    }
  });

  test('a stream: chunks restored as they come, a token split inside tool-call arguments included', async () => {
    for (const signed of [false, true]) {
      const wrapped = wrapOpenAI(client, session({ signed }));
      const stream = await wrapped.chat.completions.create({ ...recorded.request, stream: true });
      assert.ok(stream.controller instanceof AbortController);
      const chunks = await collect(stream);
      assert.deepEqual(stream.unrestored, []);
      assert.equal(chunks.length, recorded.stream.length);
      const texts = streamTexts('openai-chat', chunks);
      assert.equal(texts['0.content'], `I will forward the note to ${bob} and copy ${ada}.`);
      assert.deepEqual(JSON.parse(texts['0.call0']), expectedArgs);
      assert.ok(!JSON.stringify(chunks).includes('<'), 'no piece of a token reaches the host');
      assert.equal(chunks.at(-1).usage.total_tokens, 273);
    }
  });

  test('unrestored tokens: reported to onUnrestored, or thrown', async () => {
    const foreign = '<EMAIL:0badc0de>';
    const reports = [];
    const reporting = wrapOpenAI(client, session({ bad: foreign }), { onUnrestored: (u) => reports.push(...u) });
    const reply = await reporting.chat.completions.create(recorded.request);
    assert.ok(reply.choices[0].message.content.endsWith(foreign));
    assert.deepEqual(reports, [{ token: foreign, path: 'choices[0].message.content' }]);
    const stream = await reporting.chat.completions.create({ ...recorded.request, stream: true });
    const chunks = await collect(stream);
    assert.deepEqual(stream.unrestored, [{ token: foreign, path: 'choices[0].delta.tool_calls[0].function.arguments' }]);
    assert.equal(JSON.parse(streamTexts('openai-chat', chunks)['0.call0']).x, foreign);

    const raising = wrapOpenAI(client, session({ bad: foreign, onUnrestored: 'raise' }));
    await assert.rejects(raising.chat.completions.create(recorded.request), UnrestoredTokensError);
    const passed = [];
    await assert.rejects(async () => {
      for await (const chunk of await raising.chat.completions.create({ ...recorded.request, stream: true })) passed.push(chunk);
    }, UnrestoredTokensError);
    assert.equal(passed.length, 9, 'stops before the chunk that completes the token');
  });

  test('the rest of the client is the client', async () => {
    const wrapped = wrapOpenAI(client, session());
    assert.equal(wrapped.baseURL, client.baseURL);
    assert.equal(wrapped.apiKey, 'sk-test');
    assert.equal(typeof wrapped.chat.completions.list, 'function');
    assert.equal(wrapped.chat.completions.create === client.chat.completions.create, false);
    assert.throws(() => wrapOpenAI(client, new ChatGuard(makeEnforcer(CHAT_POLICY), { format: 'anthropic-messages' })), TypeError);
    assert.throws(() => wrapOpenAI({}, session()), TypeError);
  });
});
