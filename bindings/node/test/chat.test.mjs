// ChatGuard on recorded OpenAI Chat Completions and Anthropic Messages
// exchanges: what protecting a request changes and leaves, restoring
// responses and streams however they are cut, and what a restore reports.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  CHAT_POLICY, collect, cut, fixture, randomCut, seeded, streamOf, streamTexts, tokensByLabel, withTokens,
} from './chat_support.mjs';
import { TOKEN, freshSession, makeEnforcer, quorvel } from './support.mjs';

const { ChatGuard, UnrestoredTokensError } = quorvel;
const FORMATS = ['openai-chat', 'anthropic-messages'];
const RULE = /^RULE: Any token in the format <TYPE:VALUE-([0-9]{3})>/;

/**
 * A guard of a fresh session that has protected the recorded request, with
 * the recorded response and stream holding the tokens it was given.
 */
function exchange(format, { signed = false, onUnrestored = 'report', edit } = {}) {
  const recorded = fixture(format);
  if (edit) edit(recorded);
  const enforcer = makeEnforcer(CHAT_POLICY);
  const guard = new ChatGuard(enforcer, { format, signed, onUnrestored });
  const sent = guard.protectRequest(recorded.request);
  const labels = { ...tokensByLabel(enforcer, sent, recorded.originals, signed ? 1 : 0), ...recorded.labels };
  return {
    recorded, enforcer, guard, sent, labels, originals: recorded.originals,
    response: withTokens(recorded.response, labels),
    stream: withTokens(recorded.stream, labels),
  };
}

// What the recorded response restores to: its texts, and its tool-call
// arguments parsed.
function expectedReply({ ada, bob, desk, note }) {
  return {
    text: `I will forward the note to ${bob} and copy ${ada}.`,
    args: { to: bob, body: `Note: ${note}`, cc: [ada, desk] },
  };
}

// The reply's text and arguments as a restore left them, per format.
function replyOf(format, response) {
  if (format === 'openai-chat') {
    const message = response.choices[0].message;
    return { text: message.content, args: JSON.parse(message.tool_calls[0].function.arguments) };
  }
  return { text: response.content[0].text, args: response.content[1].input };
}

function streamedReply(format, events) {
  const texts = streamTexts(format, events);
  return format === 'openai-chat'
    ? { text: texts['0.content'], args: JSON.parse(texts['0.call0']) }
    : { text: texts['0'], args: JSON.parse(texts['1']) };
}

// The texts of a stream as one response, as restoreResponse takes it.
function wholeResponse(format, texts) {
  if (format === 'openai-chat') {
    return {
      choices: [{
        index: 0,
        message: { role: 'assistant', content: texts['0.content'], tool_calls: [{ id: 'c', type: 'function', function: { name: 'send_mail', arguments: texts['0.call0'] } }] },
        finish_reason: 'tool_calls',
      }],
    };
  }
  return { content: [{ type: 'text', text: texts['0'] }, { type: 'tool_use', id: 't', name: 'send_mail', input: JSON.parse(texts['1']) }] };
}

test('a guard takes a format, a signed flag and what to do with unrestored tokens', () => {
  const enforcer = makeEnforcer(CHAT_POLICY);
  const good = [
    [{ format: 'openai-chat' }, 'openai-chat', false, 'report'],
    [{ format: 'anthropic-messages', signed: true, onUnrestored: 'raise' }, 'anthropic-messages', true, 'raise'],
  ];
  for (const [options, format, signed, onUnrestored] of good) {
    const guard = new ChatGuard(enforcer, options);
    assert.deepEqual([guard.format, guard.signed, guard.onUnrestored], [format, signed, onUnrestored]);
    assert.equal(guard.enforcer, enforcer);
  }
  const bad = [
    [enforcer, {}, RangeError],
    [enforcer, { format: 'openai' }, RangeError],
    [enforcer, { format: 'openai-chat', onUnrestored: 'ignore' }, RangeError],
    [enforcer, { format: 'openai-chat', onUnrestored: 'RAISE' }, RangeError],
    [{}, { format: 'openai-chat' }, TypeError],
  ];
  for (const [e, options, error] of bad) assert.throws(() => new ChatGuard(e, options), error, JSON.stringify(options));
});

describe('protectRequest', () => {
  test('OpenAI: every message shape is encoded, other parts and fields are left', () => {
    const { recorded, sent } = exchange('openai-chat');
    const [developer, user, assistant, tool] = sent.messages;
    const req = recorded.request;
    // Fields and parts that are not message text stay as they were, even
    // where they hold an address.
    assert.deepEqual({ ...sent, messages: null }, { ...req, messages: null });
    assert.deepEqual(user.content[1], req.messages[1].content[1]);
    assert.deepEqual([user.role, assistant.role, assistant.content, tool.role, tool.tool_call_id],
      ['user', 'assistant', null, 'tool', 'call_1']);
    assert.deepEqual(assistant.tool_calls[0].id, 'call_1');
    assert.equal(sent.messages.length, 4, 'no system message added without a signature');
    const cases = [
      [developer.content, /^You are a support agent\. Escalations go to <EMAIL:[0-9a-f]{8}>\.$/],
      [user.content[0].text, /^Hi, I am <EMAIL:[0-9a-f]{8}>\. Please forward this to the owner: <NOTE:[0-9a-f]{8}>$/],
      [assistant.tool_calls[0].function.arguments, /^\{"email":"<EMAIL:[0-9a-f]{8}>"\}$/],
      [tool.content, /^\{"owner": "<EMAIL:[0-9a-f]{8}>", "plan": "pro"\}$/],
    ];
    for (const [text, shape] of cases) assert.match(text, shape);
    for (const original of Object.values(recorded.originals)) {
      assert.ok(!JSON.stringify(sent.messages).includes(JSON.stringify(original).slice(1, -1)), original);
    }
  });

  test('Anthropic: every message shape is encoded, other parts and fields are left', () => {
    const { recorded, sent } = exchange('anthropic-messages');
    const req = recorded.request;
    assert.deepEqual({ ...sent, messages: null }, { ...req, messages: null });
    const [first, assistant, results] = sent.messages;
    const email = /^<EMAIL:[0-9a-f]{8}>$/;
    assert.match(first.content, /^Hi, I am <EMAIL:[0-9a-f]{8}>\. Please forward this to the owner: <NOTE:[0-9a-f]{8}>$/);
    assert.match(assistant.content[0].text, /^Looking up the owner of <EMAIL:[0-9a-f]{8}>\.$/);
    const { email: looked, fallback } = assistant.content[1].input;
    assert.match(looked, email);
    assert.match(fallback[0], email);
    assert.deepEqual({ ...assistant.content[1], input: null }, { ...req.messages[1].content[1], input: null });
    assert.match(results.content[0].content, /^owner: <EMAIL:[0-9a-f]{8}>$/);
    assert.match(results.content[1].content[0].text, /^backup: <EMAIL:[0-9a-f]{8}>$/);
    // Images, and text without personal data, come back as they were.
    assert.deepEqual(results.content[1].content[1], req.messages[2].content[1].content[1]);
    assert.deepEqual(results.content.slice(2), req.messages[2].content.slice(2));
    // The system prompt is encoded like a system message.
    const system = { ...req, system: 'You help ada@math.com.' };
    const guard = new ChatGuard(makeEnforcer(), { format: 'anthropic-messages' });
    assert.match(guard.protectRequest(system).system, /^You help <EMAIL:[0-9a-f]{8}>\.$/);
  });

  test('with signed, one signature for the whole request and its rule once in the system prompt', () => {
    // [format, how the recorded request is changed, where the rule must be,
    //  what follows the rule there]
    const cases = [
      ['openai-chat', null, (s) => s.messages[0].content, /^You are a support agent\. Escalations go to <EMAIL:[0-9a-f]{8}-[0-9]{3}>\.$/],
      ['openai-chat', (r) => { r.request.messages[0] = { role: 'user', content: 'Escalate to desk@corp.com.' }; }, (s) => {
        assert.equal(s.messages[0].role, 'system');
        return s.messages[0].content;
      }, /^$/],
      ['openai-chat', (r) => { r.request.messages[0] = { role: 'system', content: [{ type: 'text', text: 'Be brief.' }, { type: 'text', text: 'Escalate to desk@corp.com.' }] }; }, (s) => {
        assert.deepEqual(s.messages[0].content[1], { type: 'text', text: 'Be brief.' });
        assert.match(s.messages[0].content[2].text, /^Escalate to <EMAIL:[0-9a-f]{8}-[0-9]{3}>\.$/);
        return s.messages[0].content[0].text;
      }, /^$/],
      ['anthropic-messages', null, (s) => s.system, /^You are a support agent\.$/],
      ['anthropic-messages', (r) => { delete r.request.system; }, (s) => s.system, /^$/],
      ['anthropic-messages', (r) => { r.request.system = [{ type: 'text', text: 'Be brief.', cache_control: { type: 'ephemeral' } }]; }, (s) => {
        assert.deepEqual(s.system.slice(1), [{ type: 'text', text: 'Be brief.', cache_control: { type: 'ephemeral' } }]);
        return s.system[0].text;
      }, /^$/],
    ];
    for (const [format, edit, ruleOf, after] of cases) {
      const { sent } = exchange(format, { signed: true, edit });
      const rule = ruleOf(sent);
      const [, signature] = rule.match(RULE);
      assert.match(rule.slice(rule.lastIndexOf('\n\n') + 2), after, format);
      const text = JSON.stringify(sent);
      assert.equal(text.split('RULE: Any token').length - 1, 1, `${format}: the rule appears once`);
      const signatures = new Set([...JSON.stringify(sent.messages).matchAll(TOKEN)].map((m) => m[3]));
      assert.deepEqual([...signatures], [`-${signature}`], format);
      assert.equal(sent.messages.filter((m) => m.role === 'system' || m.role === 'developer').length,
        format === 'openai-chat' ? 1 : 0);
    }
  });

  test('a request with nothing to protect comes back equal, with no rule even when signed', () => {
    for (const format of FORMATS) {
      for (const signed of [false, true]) {
        const guard = new ChatGuard(makeEnforcer(CHAT_POLICY), { format, signed });
        const request = { model: 'm', system: 'Be brief.', messages: [{ role: 'user', content: 'Hello there' }] };
        const sent = guard.protectRequest(request);
        assert.deepEqual(sent, request, `${format} signed=${signed}`);
        assert.notEqual(sent, request);
      }
    }
  });

  test('arguments that are not JSON are encoded as text', () => {
    const guard = new ChatGuard(makeEnforcer(CHAT_POLICY), { format: 'openai-chat' });
    const request = { messages: [{ role: 'assistant', content: null, tool_calls: [{ id: 'c', type: 'function', function: { name: 'f', arguments: '{"to": "ada@math.com"' } }] }] };
    assert.match(guard.protectRequest(request).messages[0].tool_calls[0].function.arguments, /^\{"to": "<EMAIL:[0-9a-f]{8}>"$/);
  });
});

describe('restoreResponse', () => {
  test('restores texts and arguments to the originals, quotes, backslashes, line breaks and all', () => {
    for (const format of FORMATS) {
      for (const signed of [false, true]) {
        const { guard, response, originals } = exchange(format, { signed });
        const { response: restored, unrestored } = guard.restoreResponse(response);
        assert.deepEqual(unrestored, []);
        assert.deepEqual(replyOf(format, restored), expectedReply(originals), `${format} signed=${signed}`);
        if (format === 'openai-chat') {
          assert.equal(restored.choices[1].message.content[0].text, `Mailing ${originals.bob} now.`);
          assert.deepEqual({ ...restored, choices: null }, { ...response, choices: null });
          assert.equal(restored.choices[0].message.tool_calls[0].id, 'call_2');
        } else {
          assert.deepEqual({ ...restored, content: null }, { ...response, content: null });
          assert.deepEqual({ ...restored.content[1], input: null }, { ...response.content[1], input: null });
        }
      }
    }
  });

  test('arguments that are not JSON get their originals JSON-escaped', () => {
    const { guard, response, labels, originals } = exchange('openai-chat');
    const call = response.choices[0].message.tool_calls[0].function;
    call.arguments = `{"body": "${labels.note}", "to": ${labels.bob}`; // a cut-off reply
    const { response: restored, unrestored } = guard.restoreResponse(response);
    assert.deepEqual(unrestored, []);
    const args = restored.choices[0].message.tool_calls[0].function.arguments;
    assert.equal(args, `{"body": ${JSON.stringify(originals.note)}, "to": ${JSON.stringify(originals.bob).slice(1, -1)}`);
    assert.deepEqual(JSON.parse(`${args.slice(0, args.indexOf(', "to"'))}}`), { body: originals.note });
  });

  test('the input response is left as it was', () => {
    for (const format of FORMATS) {
      const { guard, response } = exchange(format);
      const before = structuredClone(response);
      guard.restoreResponse(response);
      assert.deepEqual(response, before);
    }
  });
});

describe('restoreStream', () => {
  test('the recorded streams, restored event by event', async () => {
    for (const format of FORMATS) {
      for (const signed of [false, true]) {
        const { guard, stream, originals } = exchange(format, { signed });
        const before = structuredClone(stream);
        const restored = guard.restoreStream(stream);
        const events = await collect(restored);
        assert.deepEqual(restored.unrestored, []);
        assert.deepEqual(stream, before, 'the recorded events are left as they were');
        assert.equal(events.length, stream.length);
        events.forEach((event, i) => {
          assert.notEqual(event, stream[i]);
          assert.equal(event.type ?? event.object, stream[i].type ?? stream[i].object);
        });
        assert.deepEqual(streamedReply(format, events), expectedReply(originals), `${format} signed=${signed}`);
        // No event shows a piece of a token.
        assert.ok(!JSON.stringify(events).match(/<[A-Z]|EMAIL|NOTE/), JSON.stringify(events));
      }
    }
  });

  test('a sync iterable and an async generator are taken alike', async () => {
    const { guard, stream, originals } = exchange('openai-chat');
    async function* slowly() {
      for (const event of stream) yield await Promise.resolve(event);
    }
    for (const source of [stream, new Set(stream), slowly()]) {
      assert.deepEqual(streamedReply('openai-chat', await collect(guard.restoreStream(source))), expectedReply(originals));
    }
  });

  test('every two-chunk split and seeded random splits restore as the whole response', async () => {
    for (const format of FORMATS) {
      for (const signed of [false, true]) {
        const { guard, stream } = exchange(format, { signed });
        const texts = streamTexts(format, stream);
        const whole = replyOf(format, guard.restoreResponse(wholeResponse(format, texts)).response);
        const keys = Object.keys(texts);
        const check = async (pieces, what) => {
          const restored = guard.restoreStream(streamOf(format, stream, pieces));
          const events = await collect(restored);
          assert.deepEqual(streamedReply(format, events), whole, `${format} signed=${signed} ${what}`);
          assert.deepEqual(restored.unrestored, []);
        };
        let splits = 0;
        for (const key of keys) {
          for (let at = 0; at <= texts[key].length; at += 1) {
            const pieces = Object.fromEntries(keys.map((k) => [k, [texts[k]]]));
            pieces[key] = cut(texts[key], [at]);
            await check(pieces, `${key} cut at ${at}: ${JSON.stringify(pieces[key])}`);
            splits += 1;
          }
        }
        assert.ok(splits > 150, `${splits} splits`);
        for (let seed = 1; seed <= 60; seed += 1) {
          const random = seeded(seed);
          const pieces = Object.fromEntries(keys.map((k) => [k, randomCut(texts[k], random, 30)]));
          await check(pieces, `seed ${seed}: ${JSON.stringify(pieces)}`);
        }
      }
    }
  });

  test('text held at the end of a choice or block comes out in its closing event', async () => {
    // The reply ends in something that could still be a token when its
    // last delta arrives; it must come out with the closing event.
    const cases = [
      ['openai-chat', (r) => { r.stream[3].choices[0].delta.content = '{{bob:11}} <EMAIL:0a1b'; }, (events) => events[9].choices[0].delta.content, '<EMAIL:0a1b'],
      ['anthropic-messages', (r) => { r.stream[6].delta.text = '{{ada:9}} <NOTE:9'; }, (events) => events[7].delta, { type: 'text_delta', text: '<NOTE:9' }],
    ];
    for (const [format, edit, closing, expected] of cases) {
      const { guard, stream } = exchange(format, { edit });
      const events = await collect(guard.restoreStream(stream));
      assert.deepEqual(closing(events), expected, format);
    }
  });

  test('text and tool input a block starts with are restored too', async () => {
    const enforcer = makeEnforcer();
    const guard = new ChatGuard(enforcer, { format: 'anthropic-messages' });
    const token = enforcer.encode(JSON.stringify('ada@math.com')).payload;
    const events = await collect(guard.restoreStream([
      { type: 'content_block_start', index: 0, content_block: { type: 'text', text: `Hi ${token.slice(0, 5)}` } },
      { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: `${token.slice(5)}!` } },
      { type: 'content_block_stop', index: 0 },
      { type: 'content_block_start', index: 1, content_block: { type: 'tool_use', id: 't', name: 'mail', input: { to: token } } },
      { type: 'content_block_stop', index: 1 },
    ]));
    assert.equal(events[0].content_block.text + events[1].delta.text, 'Hi ada@math.com!');
    assert.deepEqual(events[3].content_block.input, { to: 'ada@math.com' });
  });

  test('a stream that ends without its closing event loses nothing', async () => {
    for (const format of FORMATS) {
      const { guard, stream, labels } = exchange(format);
      const last = format === 'openai-chat' ? 2 : 4; // its text ends inside a token
      const events = await collect(guard.restoreStream(stream.slice(0, last + 1)));
      const sent = Object.values(streamTexts(format, stream.slice(0, last + 1))).join('');
      assert.ok(labels.bob.startsWith(sent.slice('I will forward the note to '.length)), sent);
      assert.equal(Object.values(streamTexts(format, events)).join(''), sent, format);
    }
  });
});

describe('unrestored tokens', () => {
  // A token of the session, damaged the ways a model damages tokens, and a
  // token of another session: [name, the token text from a token of the session]
  const foreign = (() => {
    const other = makeEnforcer(CHAT_POLICY, freshSession());
    return other.encode({ a: 'zed@other.com', b: 'yan@other.com', c: 'xu@other.com' }).payload.c;
  })();
  const damaged = [
    ['another session', () => foreign],
    ['lower-case type', (t) => t.replace('EMAIL', 'email')],
    ['upper-case value', (t) => t.replace(/:([0-9a-f]{8})/, (_, v) => `:${v.toUpperCase()}`)],
    ['no closing bracket', (t) => t.slice(0, -1)],
    ['no opening bracket', (t) => t.slice(1)],
    ['spaces inside', (t) => t.replace('<', '< ').replace(':', ' : ').replace('>', ' >')],
    ['a signature an unsigned guard does not restore', (t) => t.replace('>', '-417>')],
    ['a signature cut by a space', (t) => t.replace('>', ' -417>')],
  ];
  // [format, where the token goes in the recorded exchange, its path in a
  //  response, in a stream, the stream event that completes it]
  const places = [
    ['openai-chat', (r) => {
      r.response.choices[0].message.content = r.response.choices[0].message.content.replace('{{ada}}', '({{BAD}})');
      r.stream[3].choices[0].delta.content = r.stream[3].choices[0].delta.content.replace('{{ada}}', '({{BAD}})');
    }, 'choices[0].message.content', 'choices[0].delta.content', 3],
    ['openai-chat', (r) => {
      const fn = r.response.choices[0].message.tool_calls[0].function;
      fn.arguments = fn.arguments.replace('{{desk}}', '{{BAD}}');
      r.stream[7].choices[0].delta.tool_calls[0].function.arguments = '{{note:7}}", "cc": ["{{ada}}", "{{BAD:0:6}}';
      r.stream[8].choices[0].delta.tool_calls[0].function.arguments = '{{BAD:6}}"]}';
    }, 'choices[0].message.tool_calls[0].function.arguments', 'choices[0].delta.tool_calls[0].function.arguments', 8],
    ['anthropic-messages', (r) => {
      r.response.content[0].text = r.response.content[0].text.replace('{{ada}}', '({{BAD}})');
      r.stream[5].delta.text = '{{bob:11}} and copy ({{BAD:0:9}}';
      r.stream[6].delta.text = '{{BAD:9}}).';
    }, 'content[0].text', 'content[0].delta.text', 6],
    ['anthropic-messages', (r) => {
      r.response.content[1].input.cc[1] = '{{BAD}}';
      r.stream[12].delta.partial_json = '{{note:7}}", "cc": ["{{ada}}", "{{BAD:0:6}}';
      r.stream[13].delta.partial_json = '{{BAD:6}}"]}';
    }, 'content[1].input.cc[1]', 'content[1].delta.partial_json', 13],
  ];

  function badExchange(format, place, damage, onUnrestored) {
    const probe = exchange(format);
    const bad = damage(probe.labels.ada);
    const ex = exchange(format, { onUnrestored, edit: (r) => { place(r); r.labels = { BAD: bad }; } });
    return { ...ex, bad };
  }

  test('reported with their place, and left in place', () => {
    for (const [format, place, path] of places) {
      for (const [name, damage] of damaged) {
        const { guard, response, bad } = badExchange(format, place, damage);
        if (name === 'upper-case value') assert.match(bad, /[A-F]/, 'the token value has a letter to upper-case');
        const { response: restored, unrestored } = guard.restoreResponse(response);
        assert.deepEqual(unrestored, [{ token: bad, path }], `${format} ${name}`);
        assert.ok(JSON.stringify(restored).includes(bad), `${format} ${name}: left in place`);
      }
    }
  });

  test('reported from a stream with its place, and left in place', async () => {
    for (const [format, place, , path] of places) {
      for (const [name, damage] of damaged) {
        const { guard, stream, bad } = badExchange(format, place, damage);
        const restored = guard.restoreStream(stream);
        const events = await collect(restored);
        assert.deepEqual(restored.unrestored, [{ token: bad, path }], `${format} ${name}`);
        assert.ok(Object.values(streamTexts(format, events)).join('').includes(bad), `${format} ${name}: left in place`);
      }
    }
  });

  test('with raise, thrown with the result, or before the stream event that completes them', async () => {
    for (const [format, place, path, streamPath, completing] of places) {
      for (const [name, damage] of damaged) {
        const { guard, response, stream, bad } = badExchange(format, place, damage, 'raise');
        assert.throws(() => guard.restoreResponse(response), (err) => {
          assert.ok(err instanceof UnrestoredTokensError && err instanceof Error);
          assert.deepEqual(err.unrestored, [{ token: bad, path }]);
          assert.deepEqual(err.result.unrestored, err.unrestored);
          assert.ok(JSON.stringify(err.result.response).includes(bad));
          return true;
        }, `${format} ${name}`);
        const passed = [];
        await assert.rejects(async () => {
          for await (const event of guard.restoreStream(stream)) passed.push(event);
        }, (err) => {
          assert.ok(err instanceof UnrestoredTokensError);
          assert.deepEqual(err.unrestored, [{ token: bad, path: streamPath }]);
          assert.equal(err.result, null);
          return true;
        }, `${format} ${name}`);
        assert.equal(passed.length, completing, `${format} ${name}: stops before event ${completing}`);
      }
    }
  });

  test('a signed guard restores unsigned tokens of its session, and an unsigned one reports signed ones', () => {
    for (const format of FORMATS) {
      const signedEx = exchange(format, { signed: true });
      const plain = exchange(format);
      // The signed session's tokens without their signature, and the plain session's with one.
      const unsignedTokens = Object.fromEntries(Object.entries(signedEx.labels).map(([k, t]) => [k, t.replace(/-[0-9]{3}>$/, '>')]));
      const restored = signedEx.guard.restoreResponse(withTokens(signedEx.recorded.response, unsignedTokens));
      assert.deepEqual(restored.unrestored, []);
      assert.deepEqual(replyOf(format, restored.response), expectedReply(signedEx.originals));
      const signedTokens = Object.fromEntries(Object.entries(plain.labels).map(([k, t]) => [k, t.replace('>', '-123>')]));
      const report = plain.guard.restoreResponse(withTokens(plain.recorded.response, signedTokens)).unrestored;
      assert.ok(report.length >= 5 && report.every((u) => /-123>$/.test(u.token)), JSON.stringify(report));
    }
  });

  test('a stream stops at the delta that completes a token-shaped text, not before, not after', async () => {
    // [text deltas, the token reported, the delta that completes it]
    const cases = [
      [['a <EMAIL:0badc0de-123', '-1', ' b'], '<EMAIL:0badc0de-123', 1],
      [['a <EMAIL:0badc0de', ' -1', '23> b'], '<EMAIL:0badc0de -123>', 2],
      [['a <EMAIL:0badc0de', ' -12', 'x'], '<EMAIL:0badc0de', 2],
      [['a <EMAIL:0badc0de', ' ', 'x'], '<EMAIL:0badc0de', 2],
      [['a <EMAIL:0bad', 'c0de>', ' b'], '<EMAIL:0badc0de>', 1],
      [['a EMAIL:0badc0de', '>'], 'EMAIL:0badc0de>', 1],
      [['a <email:0badc0de'], '<email:0badc0de', 1], // completed by the end of the block
    ];
    for (const [deltas, token, completing] of cases) {
      const guard = new ChatGuard(makeEnforcer(CHAT_POLICY), { format: 'anthropic-messages', onUnrestored: 'raise' });
      const events = [
        { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } },
        ...deltas.map((text) => ({ type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text } })),
        { type: 'content_block_stop', index: 0 },
      ];
      const passed = [];
      await assert.rejects(async () => {
        for await (const event of guard.restoreStream(events)) passed.push(event);
      }, (err) => {
        assert.deepEqual(err.unrestored, [{ token, path: 'content[0].delta.text' }], JSON.stringify(deltas));
        return true;
      });
      assert.equal(passed.length, 1 + completing, JSON.stringify(deltas));
    }
  });

  test('spaces around token-shaped text are not part of what is reported', () => {
    const guard = new ChatGuard(makeEnforcer(CHAT_POLICY), { format: 'anthropic-messages' });
    // [text, the tokens reported]
    const cases = [
      ['mail  EMAIL:0a1b2c3d> now', ['EMAIL:0a1b2c3d>']],
      ['mail <EMAIL:0a1b2c3d   and more', ['<EMAIL:0a1b2c3d']],
      ['mail\n< EMAIL : 0a1b2c3d - 123 >\n', ['< EMAIL : 0a1b2c3d - 123 >']],
    ];
    for (const [text, tokens] of cases) {
      const { unrestored } = guard.restoreResponse({ content: [{ type: 'text', text }] });
      assert.deepEqual(unrestored, tokens.map((token) => ({ token, path: 'content[0].text' })), text);
    }
  });

  test('text that only looks a little like a token is not reported', () => {
    const guard = new ChatGuard(makeEnforcer(CHAT_POLICY), { format: 'anthropic-messages' });
    const texts = ['Meet at 10:30 <b>today</b>', 'hash abc:0123456789abcdef', 'ratio 3:deadbeef without brackets', 'a < b and c:d > e'];
    for (const text of texts) {
      assert.deepEqual(guard.restoreResponse({ content: [{ type: 'text', text }] }).unrestored, [], text);
    }
  });
});
