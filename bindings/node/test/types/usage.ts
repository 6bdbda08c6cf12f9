// Compiled by the tests with tsc: the declarations accept what the binding
// accepts and refuse what it refuses.
import {
  ChatGuard,
  Config,
  Enforcer,
  PolicyError,
  StreamDecoder,
  type DecodeEnvelope,
  type EncodeEnvelope,
  type PolicyReport,
  type RestoreResult,
  type Unrestored,
  UnrestoredTokensError,
} from '../../index.js';

const config: Config = Config.fromJson('{}');
const fromBytes: Config = Config.fromJson(new Uint8Array(2));
const active: boolean = Config.default().active;
const name: string = config.policyName + config.policyVersion;
const enforcer = new Enforcer(config, 'session');
new Enforcer(fromBytes);
const encoded: EncodeEnvelope = enforcer.encode({ any: ['json', 1, null] }, true);
const rule: string = encoded.signature_injection_text;
const decoded: DecodeEnvelope = enforcer.decode(encoded.payload, 1);
const count: number = decoded.rules_applied_count + decoded.rule_names.length;
const decoder = new StreamDecoder(enforcer, 1);
const shown: string = decoder.feed('chunk') + decoder.finish();
enforcer[Symbol.dispose]();
config.close();
const closed: boolean = config.closed && enforcer.closed;
Config.fromJson('{}', { strict: true }).close();
let why = '';
try {
  Config.fromJson('{');
} catch (err) {
  if (err instanceof PolicyError) {
    const report: PolicyReport | null = err.report;
    why = `${err.code} ${err.kind ?? ''} ${report?.strict_findings.map((f) => f.check + f.path).join() ?? ''}`;
  }
}

const guard = new ChatGuard(enforcer, { format: 'anthropic-messages', signed: true, onUnrestored: 'raise' });
const sentRequest: { model: string; messages: unknown[] } = guard.protectRequest({ model: 'm', messages: [] });
const restored: RestoreResult<{ content: unknown[] }> = guard.restoreResponse({ content: [] });
const left: Unrestored[] = restored.unrestored;
async function restoredEvents(): Promise<string[]> {
  const events = guard.restoreStream([{ type: 'message_stop' }]);
  const types: string[] = [];
  for await (const event of events) types.push(event.type);
  return types.concat(events.unrestored.map((u) => u.token + u.path));
}
try {
  guard.restoreResponse({ content: [] });
} catch (err) {
  if (err instanceof UnrestoredTokensError) why += err.unrestored.length + (err.result?.unrestored.length ?? 0);
}
// @ts-expect-error a guard speaks one of two formats
new ChatGuard(enforcer, { format: 'openai' });
// @ts-expect-error onUnrestored is 'report' or 'raise'
new ChatGuard(enforcer, { format: 'openai-chat', onUnrestored: 'ignore' });

// @ts-expect-error the constructor is private: use fromJson or default
new Config();
// @ts-expect-error a session id is text
new Enforcer(config, 42);
// @ts-expect-error the envelope keeps the library's field names
encoded.rulesAppliedCount;
// @ts-expect-error a decode envelope has no rule text
decoded.signature_injection_text;
// @ts-expect-error chunks are strings
decoder.feed(new Uint8Array(1));
// @ts-expect-error policy names are read-only
config.policyName = 'x';
// @ts-expect-error strict is an option, not a flag
Config.fromJson('{}', true);
// @ts-expect-error a PolicyError comes from fromJson only
new PolicyError('x');

export { active, name, rule, count, shown, closed, why, sentRequest, left, restoredEvents };
