// An agent host on the OpenAI Chat Completions wire format, with the openai
// client wrapped by quorvel/openai: the model only ever sees tokens, the host
// and its tool see the real values.
//
// The model is a stand-in HTTP server on 127.0.0.1 (a free port, started and
// stopped here): it answers the protected request with a tool call whose
// arguments carry the tokens it was given, then streams a reply in small
// chunks, with the address cut across them.
//
//   QUORVEL_LIB=build/src/ffi/libquorvel_ffi.so node examples/agents/node_agent.mjs
//
// The openai package is taken from bindings/node/node_modules (npm ci there).
import { createServer } from 'node:http';
import { createRequire } from 'node:module';

// Packages as the Node binding's folder sees them: this source tree's
// binding (or the installed package QUORVEL_NODE_PACKAGE names) and openai.
const require = createRequire(new URL('../../bindings/node/package.json', import.meta.url));
const PACKAGE = process.env.QUORVEL_NODE_PACKAGE || 'quorvel';
const { ChatGuard, Config, Enforcer } = require(PACKAGE);
const { wrapOpenAI } = require(`${PACKAGE}/openai`);
const { default: OpenAI } = require('openai');

const POLICY = {
  schema_version: '1.0',
  policy_name: 'support-desk',
  policy_version: '1.0.0',
  quorvel_policy: {
    masking: true,
    mapping: true,
    masking_rules: [],
    mapping_rules: [],
    pii_config: {
      backend: {
        type: 'regex',
        patterns: [{ name: 'EMAIL', pattern: '[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}' }],
      },
    },
  },
};
const TOKEN = /<[A-Z0-9_]+:[0-9a-f]{8}(?:-[0-9]{3})?>/g;

// The stand-in model. First turn: a tool call to mail the address it was
// given. Second turn (after the tool's result): a streamed reply.
function answer(request) {
  const [email] = JSON.stringify(request.messages).match(TOKEN);
  if (!request.stream) {
    const args = { to: email, body: 'Your order "#42" is confirmed.\nGrüße' };
    return {
      id: 'chatcmpl-1',
      object: 'chat.completion',
      created: 0,
      model: request.model,
      choices: [{
        index: 0,
        message: { role: 'assistant', content: null, tool_calls: [{ id: 'call_1', type: 'function', function: { name: 'send_mail', arguments: JSON.stringify(args) } }] },
        finish_reason: 'tool_calls',
      }],
    };
  }
  const reply = `Done: the confirmation went to ${email}.`;
  const chunk = (delta, finish = null) => ({
    id: 'chatcmpl-2', object: 'chat.completion.chunk', created: 0, model: request.model,
    choices: [{ index: 0, delta, finish_reason: finish }],
  });
  const chunks = [];
  for (let i = 0; i < reply.length; i += 7) chunks.push(chunk({ content: reply.slice(i, i + 7) }));
  chunks.push(chunk({}, 'stop'));
  return chunks;
}

// What the model receives, as the server sees it.
const seen = [];
const server = createServer((req, res) => {
  let body = '';
  req.on('data', (d) => { body += d; });
  req.on('end', () => {
    const request = JSON.parse(body);
    seen.push(request);
    const reply = answer(request);
    if (!request.stream) {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(reply));
      return;
    }
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    for (const chunk of reply) res.write(`data: ${JSON.stringify(chunk)}\n\n`);
    res.end('data: [DONE]\n\n');
  });
});

const tools = {
  send_mail: ({ to, body }) => `queued mail to ${to} (${body.length} characters)`,
};

await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
try {
  const config = Config.fromJson(JSON.stringify(POLICY));
  const enforcer = new Enforcer(config, 'node-agent-example');
  config.close();
  const guard = new ChatGuard(enforcer, { format: 'openai-chat', signed: true, onUnrestored: 'raise' });
  const client = wrapOpenAI(
    new OpenAI({ apiKey: 'stand-in', baseURL: `http://127.0.0.1:${server.address().port}/v1`, maxRetries: 0 }),
    guard,
  );

  const messages = [
    { role: 'system', content: 'You are a support agent.' },
    { role: 'user', content: 'Please mail the confirmation to ada.lovelace@example.com.' },
  ];
  const first = await client.chat.completions.create({ model: 'stand-in', messages });
  console.log('model sees:', seen[0].messages.at(-1).content);
  const message = first.choices[0].message;
  const call = message.tool_calls[0];
  const args = JSON.parse(call.function.arguments);
  console.log('tool call: ', call.function.name, JSON.stringify(args));
  const result = tools[call.function.name](args);
  console.log('tool says: ', result);

  messages.push(message, { role: 'tool', tool_call_id: call.id, content: result });
  const stream = await client.chat.completions.create({ model: 'stand-in', messages, stream: true });
  process.stdout.write('user sees:  ');
  for await (const chunk of stream) process.stdout.write(chunk.choices[0]?.delta?.content ?? '');
  console.log();
  console.log('model saw: ', seen[1].messages.at(-1).content);
  enforcer.close();
} finally {
  server.close();
}
