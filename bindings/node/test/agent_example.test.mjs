// examples/agents/node_agent.mjs: an agent loop through quorvel/openai
// against its own stand-in server.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

test('the agent example restores the tool call and the streamed reply, the model sees tokens', () => {
  const example = fileURLToPath(new URL('../../../examples/agents/node_agent.mjs', import.meta.url));
  const done = spawnSync(process.execPath, [example], { encoding: 'utf8', timeout: 120_000 });
  assert.equal(done.status, 0, done.stderr);
  const lines = done.stdout.trimEnd().split('\n');
  const token = '<EMAIL:[0-9a-f]{8}-[0-9]{3}>';
  const expected = [
    new RegExp(`^model sees: Please mail the confirmation to ${token}\\.$`),
    /^tool call: {2}send_mail \{"body":"Your order \\"#42\\" is confirmed\.\\nGrüße","to":"ada\.lovelace@example\.com"\}$/,
    /^tool says: {2}queued mail to ada\.lovelace@example\.com \(36 characters\)$/,
    /^user sees: {2}Done: the confirmation went to ada\.lovelace@example\.com\.$/,
    new RegExp(`^model saw: {2}queued mail to ${token} \\(36 characters\\)$`),
  ];
  assert.equal(lines.length, expected.length, done.stdout);
  lines.forEach((line, i) => assert.match(line, expected[i]));
});
