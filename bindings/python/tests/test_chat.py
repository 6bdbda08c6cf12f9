"""ChatGuard on OpenAI Chat Completions and Anthropic Messages traffic:
protecting requests, restoring responses and streams, and reporting what a
restore leaves in place."""

from __future__ import annotations

import copy
import json
import random
import re
import unittest
from typing import Any, Callable, Optional

import quorvel

from . import chat_fixtures as fx
from .support import TOKEN, enforcer, tokens_in

OPENAI, ANTHROPIC = "openai-chat", "anthropic-messages"
RULE = re.compile(r"RULE: Any token in the format <TYPE:VALUE-([0-9]{3})>")
RULE_PARAGRAPH = re.compile(r"^RULE: .*?\n\n", re.S)


def request_of(fmt: str) -> dict[str, Any]:
    return fx.openai_request() if fmt == OPENAI else fx.anthropic_request()


def response_of(fmt: str, t: dict[str, str]) -> dict[str, Any]:
    return fx.openai_response(t) if fmt == OPENAI else fx.anthropic_response(t)


def stream_of(fmt: str, t: dict[str, str]) -> list[dict[str, Any]]:
    return fx.openai_stream(t) if fmt == OPENAI else fx.anthropic_stream(t)


def assemble(fmt: str, events: list[dict[str, Any]]) -> dict[str, Any]:
    return fx.assemble_openai(events) if fmt == OPENAI else fx.assemble_anthropic(events)


def parsed_arguments(response: dict[str, Any]) -> dict[str, Any]:
    """Texts of a response by location, tool-call arguments parsed."""
    out: dict[str, Any] = {}
    for i, choice in enumerate(response.get("choices", [])):
        message = choice["message"]
        content = message.get("content")
        if isinstance(content, list):
            content = "".join(p["text"] for p in content)
        out[f"{i}.content"] = content
        for j, call in enumerate(message.get("tool_calls", [])):
            out[f"{i}.{j}.arguments"] = json.loads(call["function"]["arguments"])
    for k, block in enumerate(response.get("content", []) if isinstance(response.get("content"), list) else []):
        out[f"{k}.{block['type']}"] = block.get("text", block.get("input"))
    return out


class GuardCase(unittest.TestCase):
    """A session that has protected both recorded requests, and the tokens it
    gave each original."""

    signed = False

    def setUp(self) -> None:
        self.enforcer = enforcer(fx.POLICY)
        self.addCleanup(self.enforcer.close)
        self.t: dict[str, str] = {}
        for fmt in (OPENAI, ANTHROPIC):
            protected = self.guard(fmt).protect_request(request_of(fmt))
            for token in tokens_in(protected):
                original = self.enforcer.decode(json.dumps(token), 1)["payload"]
                name = next(k for k, v in fx.ORIGINALS.items() if v == original)
                self.t.setdefault(name, token)
        self.assertEqual(set(self.t), set(fx.ORIGINALS))

    def guard(self, fmt: str, **options: Any) -> quorvel.ChatGuard:
        options.setdefault("signed", self.signed)
        return quorvel.ChatGuard(self.enforcer, format=fmt, **options)

    def whole(self, fmt: str, t: Optional[dict[str, str]] = None) -> quorvel.RestoreResult:
        return self.guard(fmt).restore_response(response_of(fmt, t or self.t))


class ConstructorTest(unittest.TestCase):
    def test_options_are_checked(self) -> None:
        with enforcer() as e:
            cases: list[tuple[dict[str, Any], type[Exception]]] = [
                ({"format": "openai"}, ValueError),
                ({"format": "anthropic-messages", "on_unrestored": "ignore"}, ValueError),
                ({"format": OPENAI, "on_unrestored": None}, ValueError),
            ]
            for options, error in cases:
                with self.subTest(options=options):
                    with self.assertRaises(error):
                        quorvel.ChatGuard(e, **options)
            with self.assertRaises(TypeError):
                quorvel.ChatGuard(object(), format=OPENAI)  # type: ignore[arg-type]
            guard = quorvel.ChatGuard(e, format=OPENAI)
            for call in (guard.protect_request, guard.restore_response):
                with self.assertRaises(TypeError):
                    call([])  # type: ignore[arg-type]


class ProtectRequestTest(GuardCase):
    # (format, location in the request, the original text there). A location
    # is a path of keys and indices; a final "json" reads JSON text.
    SHAPES: list[tuple[str, tuple[Any, ...], Any]] = [
        (OPENAI, ("messages", 0, "content"), "You are a support agent. Escalate to bob@math.com."),
        (OPENAI, ("messages", 1, "content", 0, "text"), "Never call 555-0100 at night."),
        (OPENAI, ("messages", 2, "content", 0, "text"), f"I am ada@math.com. {fx.NOTE}"),
        (
            OPENAI,
            ("messages", 3, "tool_calls", 0, "function", "arguments", "json"),
            {"email": "ada@math.com", "note": fx.NOTE, "n": 3},
        ),
        (OPENAI, ("messages", 4, "content"), "Found ada@math.com, phone 555-0100"),
        (OPENAI, ("messages", 5, "content", 0, "text"), "bob@math.com"),
        (OPENAI, ("messages", 6, "content"), "Shall I mail ada@math.com?"),
        (OPENAI, ("messages", 6, "tool_calls", 0, "function", "arguments"), "not json: ada@math.com"),
        (OPENAI, ("messages", 7, "content"), "Yes, and tell bob@math.com."),
        (ANTHROPIC, ("messages", 0, "content"), f"I am ada@math.com. {fx.NOTE}"),
        (ANTHROPIC, ("messages", 1, "content", 0, "text"), "Looking up 555-0100."),
        (
            ANTHROPIC,
            ("messages", 1, "content", 1, "input"),
            {"email": "ada@math.com", "filters": [{"note": fx.NOTE}], "limit": 2},
        ),
        (ANTHROPIC, ("messages", 2, "content", 0, "content"), "Found ada@math.com"),
        (ANTHROPIC, ("messages", 2, "content", 1, "content", 0, "text"), "Phone 555-0100"),
        (ANTHROPIC, ("messages", 2, "content", 2, "text"), "Now mail bob@math.com."),
        (ANTHROPIC, ("system",), "You help ada@math.com's team. Escalate to bob@math.com."),
    ]
    # Locations that hold originals but are not message text: left alone.
    UNTOUCHED: list[tuple[str, tuple[Any, ...]]] = [
        (OPENAI, ("tools",)),
        (OPENAI, ("messages", 2, "content", 1)),
        (OPENAI, ("model",)),
        (OPENAI, ("temperature",)),
        (ANTHROPIC, ("tools",)),
        (ANTHROPIC, ("messages", 2, "content", 1, "content", 1)),
        (ANTHROPIC, ("max_tokens",)),
    ]

    @staticmethod
    def at(value: Any, path: tuple[Any, ...]) -> Any:
        for key in path:
            value = json.loads(value) if key == "json" else value[key]
        return value

    def test_every_message_shape_is_tokenized_and_restores(self) -> None:
        for signed in (False, True):
            for fmt, path, original in self.SHAPES:
                with self.subTest(fmt, path=path, signed=signed):
                    protected = self.guard(fmt, signed=signed).protect_request(request_of(fmt))
                    value = self.at(protected, path)
                    self.assertTrue(tokens_in(value), value)
                    for plain in fx.ORIGINALS.values():
                        self.assertNotIn(plain, json.dumps(value, ensure_ascii=False))
                    if signed:
                        self.assertTrue(all(TOKEN.fullmatch(t).group(3) for t in tokens_in(value)))  # type: ignore[union-attr]
                    back = self.enforcer.decode(value if not isinstance(value, str) else json.dumps(value), 1)
                    restored = back["payload"]
                    if isinstance(restored, str) and signed:
                        restored = RULE_PARAGRAPH.sub("", restored)  # the system prompt's rule
                    self.assertEqual(restored, original)

    def test_other_fields_are_left_alone(self) -> None:
        for fmt, path in self.UNTOUCHED:
            with self.subTest(fmt, path=path):
                protected = self.guard(fmt).protect_request(request_of(fmt))
                self.assertEqual(self.at(protected, path), self.at(request_of(fmt), path))

    def test_rule_text_once_and_one_signature_per_request(self) -> None:
        def without(fmt: str, change: Callable[[dict[str, Any]], None]) -> dict[str, Any]:
            request = request_of(fmt)
            change(request)
            return request

        # (label, format, request, where the rule must start)
        cases: list[tuple[str, str, dict[str, Any], tuple[Any, ...]]] = [
            ("system string", OPENAI, request_of(OPENAI), ("messages", 0, "content")),
            (
                "system as parts",
                OPENAI,
                without(OPENAI, lambda r: r["messages"][0].update(content=[{"type": "text", "text": "Be brief."}])),
                ("messages", 0, "content", 0, "text"),
            ),
            (
                "developer only",
                OPENAI,
                without(OPENAI, lambda r: r["messages"].pop(0)),
                ("messages", 0, "content", 0, "text"),
            ),
            (
                "no system message",
                OPENAI,
                without(OPENAI, lambda r: r.update(messages=r["messages"][2:])),
                ("messages", 0, "content"),
            ),
            ("system string", ANTHROPIC, request_of(ANTHROPIC), ("system",)),
            (
                "system blocks",
                ANTHROPIC,
                without(ANTHROPIC, lambda r: r.update(system=[{"type": "text", "text": "Be brief, ada@math.com."}])),
                ("system", 0, "text"),
            ),
            ("no system", ANTHROPIC, without(ANTHROPIC, lambda r: r.pop("system")), ("system",)),
        ]
        for label, fmt, request, where in cases:
            with self.subTest(label, fmt=fmt):
                before = copy.deepcopy(request)
                protected = self.guard(fmt, signed=True).protect_request(request)
                self.assertEqual(request, before)
                text = json.dumps(protected, ensure_ascii=False)
                rules = RULE.findall(text)
                self.assertEqual(len(rules), 1, text)
                self.assertIsNotNone(RULE.match(self.at(protected, where)))
                signatures = {TOKEN.fullmatch(t).group(3) for t in tokens_in(protected)}  # type: ignore[union-attr]
                self.assertEqual(signatures, {"-" + rules[0]})
                if fmt == OPENAI:
                    roles = [m["role"] for m in protected["messages"]]
                    expected = [m["role"] for m in request["messages"]]
                    if label == "no system message":
                        expected = ["system"] + expected
                    self.assertEqual(roles, expected)
                # Unsigned, nothing is added.
                plain = json.dumps(self.guard(fmt, signed=False).protect_request(request), ensure_ascii=False)
                self.assertEqual(RULE.findall(plain), [])

    def test_no_rule_when_nothing_is_tokenized(self) -> None:
        for fmt in (OPENAI, ANTHROPIC):
            request = {"model": "m", "messages": [{"role": "user", "content": "nothing personal"}]}
            with self.subTest(fmt):
                self.assertEqual(self.guard(fmt, signed=True).protect_request(request), request)

    def test_inputs_are_not_mutated(self) -> None:
        for fmt in (OPENAI, ANTHROPIC):
            for signed in (False, True):
                guard = self.guard(fmt, signed=signed)
                inputs = [request_of(fmt), response_of(fmt, self.t), stream_of(fmt, self.t)]
                before = copy.deepcopy(inputs)
                with self.subTest(fmt, signed=signed):
                    guard.protect_request(inputs[0])
                    guard.restore_response(inputs[1])
                    list(guard.restore_stream(inputs[2]))
                    self.assertEqual(inputs, before)


class RestoreResponseTest(GuardCase):
    def test_texts_and_tool_calls_come_back_as_the_originals(self) -> None:
        ada, bob, phone, note = (fx.ORIGINALS[k] for k in ("ada", "bob", "phone", "note"))
        body = f"Re {note} / {phone}"
        expected = {
            OPENAI: {
                "0.content": f"Mailing {ada} now; {bob} gets a copy.",
                "0.0.arguments": {"to": ada, "cc": [bob], "body": body},
                "0.1.arguments": {},
                "1.content": f"Call {phone}.",
            },
            ANTHROPIC: {
                "0.text": f"Mailing {ada}; cc {bob}.",
                "1.tool_use": {"to": ada, "cc": [bob], "body": body, "urgent": True},
            },
        }
        for fmt in (OPENAI, ANTHROPIC):
            with self.subTest(fmt):
                result = self.whole(fmt)
                self.assertEqual(result.unrestored, [])
                self.assertEqual(parsed_arguments(result.response), expected[fmt])
                # Everything else is as it came.
                shape = response_of(fmt, self.t)
                self.assertEqual(set(result.response), set(shape))
                for key in set(shape) - {"choices", "content"}:
                    self.assertEqual(result.response[key], shape[key])

    def test_arguments_with_quotes_backslashes_newlines_non_ascii(self) -> None:
        t = self.t
        # Arguments text as a model may write it, spacing and escapes of its own.
        cases = [
            ("plain", fx.args({"body": t["note"]}), {"body": fx.NOTE}),
            ("ascii escapes", json.dumps({"a": [t["note"], 1]}, ensure_ascii=True), {"a": [fx.NOTE, 1]}),
            ("two originals in one string", fx.args({"s": f'"{t["note"]}"\\{t["ada"]}'}), {"s": f'"{fx.NOTE}"\\ada@math.com'}),
            ("nested", '{ "x" : { "y" : [ "' + t["note"] + '" ] } }', {"x": {"y": [fx.NOTE]}}),
            ("string value", json.dumps(t["note"]), fx.NOTE),
        ]
        for label, arguments, expected in cases:
            response = {"choices": [{"index": 0, "message": {"role": "assistant", "content": None, "tool_calls": [{"id": "c", "type": "function", "function": {"name": "f", "arguments": arguments}}]}}]}
            with self.subTest(label, fmt=OPENAI):
                restored = self.guard(OPENAI).restore_response(response).response
                text = restored["choices"][0]["message"]["tool_calls"][0]["function"]["arguments"]
                self.assertEqual(json.loads(text), expected)
            with self.subTest(label, fmt=ANTHROPIC):
                message = {"content": [{"type": "tool_use", "id": "t", "name": "f", "input": json.loads(arguments)}]}
                restored = self.guard(ANTHROPIC).restore_response(message).response
                self.assertEqual(restored["content"][0]["input"], expected)
                # The same through a stream of partial JSON, one character at a time.
                events = [{"type": "content_block_start", "index": 0, "content_block": {"type": "tool_use", "input": {}}}]
                events += [{"type": "content_block_delta", "index": 0, "delta": {"type": "input_json_delta", "partial_json": c}} for c in arguments]
                events += [{"type": "content_block_stop", "index": 0}]
                out = list(self.guard(ANTHROPIC).restore_stream(events))
                self.assertEqual(fx.assemble_anthropic(out)["content"][0]["input"], expected)

    def test_arguments_that_are_not_json_are_restored_as_json_text(self) -> None:
        t = self.t
        # (arguments, restored, what completes it as JSON): each original is
        # written JSON-escaped, so the text parses once completed.
        escaped = json.dumps(fx.NOTE, ensure_ascii=False)[1:-1]
        cases = [
            (f'{{"body": "{t["note"]}"', f'{{"body": "{escaped}"', "}", {"body": fx.NOTE}),
            (f'["{t["ada"]}", "{t["note"]}", ', f'["ada@math.com", "{escaped}", ', "0]", ["ada@math.com", fx.NOTE, 0]),
            (f"to {t['ada']} and <EMAIL:0badf00d>", "to ada@math.com and <EMAIL:0badf00d>", None, None),
        ]
        for arguments, restored, completion, value in cases:
            with self.subTest(arguments):
                response = {"choices": [{"index": 0, "message": {"tool_calls": [{"function": {"name": "f", "arguments": arguments}}]}}]}
                result = self.guard(OPENAI).restore_response(response)
                text = result.response["choices"][0]["message"]["tool_calls"][0]["function"]["arguments"]
                self.assertEqual(text, restored)
                if completion is not None:
                    self.assertEqual(json.loads(text + completion), value)
                unknown = [{"token": "<EMAIL:0badf00d>", "path": "choices[0].message.tool_calls[0].function.arguments"}]
                self.assertEqual(result.unrestored, unknown if "0badf00d" in arguments else [])


class UnrestoredTest(GuardCase):
    """Token-shaped text a restore leaves in place is reported with its
    location, and raises on request."""

    def foreign_token(self) -> str:
        # A token of another session, for an original this session knows too.
        with enforcer(fx.POLICY) as other:
            return other.encode({"a": "ada@math.com"})["payload"]["a"]

    def damaged(self) -> list[tuple[str, str]]:
        token = self.t["ada"]
        m = TOKEN.fullmatch(token)
        assert m
        kind, value = m.group(1), m.group(2)
        return [
            ("lower-case type", f"<{kind.lower()}:{value}>"),
            ("upper-case value", f"<{kind}:{value.upper()}>") if value.upper() != value else ("upper-case value", f"<{kind}:ABCDEF01>"),
            ("missing opening bracket", f"{kind}:{value}>"),
            ("missing closing bracket", f"<{kind}:{value}"),
            ("space after colon", f"<{kind}: {value}>"),
            ("spaces inside", f"< {kind} : {value} >"),
            ("spaced signature", f"<{kind}:{value} - 123>"),
        ]

    def bad_tokens(self) -> list[tuple[str, str]]:
        return [("another session", self.foreign_token()), ("unknown value", "<EMAIL:0badf00d>")] + self.damaged()

    def test_reported_with_their_location(self) -> None:
        for label, bad in self.bad_tokens():
            t = {**self.t, "bob": bad}
            # (format, path of each place "bob" appears in the response)
            expected = {
                OPENAI: [
                    "choices[0].message.content",
                    "choices[0].message.tool_calls[0].function.arguments",
                ],
                ANTHROPIC: ["content[0].text", "content[1].input.cc[0]"],
            }
            for fmt in (OPENAI, ANTHROPIC):
                with self.subTest(label, fmt=fmt, token=bad):
                    result = self.guard(fmt).restore_response(response_of(fmt, t))
                    self.assertEqual(result.unrestored, [{"token": bad, "path": p} for p in expected[fmt]])
                    # What is known is restored all the same; the bad token stays.
                    restored = json.dumps(result.response, ensure_ascii=False)
                    self.assertIn("ada@math.com", restored)
                    self.assertIn(json.dumps(bad)[1:-1], restored)
                    with self.assertRaises(quorvel.UnrestoredTokens) as raised:
                        self.guard(fmt, on_unrestored="raise").restore_response(response_of(fmt, t))
                    self.assertEqual(raised.exception.unrestored, result.unrestored)
                    assert raised.exception.result is not None
                    self.assertEqual(raised.exception.result.response, result.response)

    def test_location_in_content_parts(self) -> None:
        response = fx.openai_response({**self.t, "phone": "<PHONE:0badf00d>"})
        result = self.guard(OPENAI).restore_response(response)
        self.assertIn({"token": "<PHONE:0badf00d>", "path": "choices[1].message.content[0].text"}, result.unrestored)
        self.assertIn({"token": "<PHONE:0badf00d>", "path": "choices[0].message.tool_calls[0].function.arguments"}, result.unrestored)

    def test_signed_and_unsigned_guards(self) -> None:
        with enforcer(fx.POLICY) as e:
            signed = e.encode({"a": "ada@math.com"}, with_signature=True)["payload"]["a"]
            m = TOKEN.fullmatch(signed)
            assert m and m.group(3)
            unsigned = f"<{m.group(1)}:{m.group(2)}>"
            # (token, signed guard, reported)
            cases = [(signed, True, False), (unsigned, True, False), (signed, False, True), (unsigned, False, False)]
            for token, is_signed, reported in cases:
                with self.subTest(token=token, signed=is_signed):
                    guard = quorvel.ChatGuard(e, format=ANTHROPIC, signed=is_signed)
                    result = guard.restore_response({"content": [{"type": "text", "text": f"to {token}"}]})
                    self.assertEqual(result.unrestored, [{"token": token, "path": "content[0].text"}] if reported else [])
                    self.assertEqual(result.response["content"][0]["text"], f"to {token}" if reported else "to ada@math.com")

    def test_text_that_is_not_token_shaped_is_not_reported(self) -> None:
        texts = ["time 10:30, hash deadbeef", "key:0123456789abcdef0 <b>", "a <B:012> c", "id:0a1b2c3d here", "<3 x:ff"]
        for text in texts:
            with self.subTest(text):
                result = self.guard(ANTHROPIC).restore_response({"content": [{"type": "text", "text": text}]})
                self.assertEqual(result.unrestored, [])

    def test_streams_report_and_raise_where_the_token_completes(self) -> None:
        for label, bad in self.bad_tokens():
            t = {**self.t, "bob": bad}
            expected = {
                OPENAI: ["choices[0].delta.content", "choices[0].delta.tool_calls[0].function.arguments"],
                ANTHROPIC: ["content[0].delta.text", "content[1].delta.partial_json"],
            }
            for fmt in (OPENAI, ANTHROPIC):
                with self.subTest(label, fmt=fmt, token=bad):
                    if fmt == OPENAI:
                        events = fx.openai_stream(t)
                        events[3]["choices"][0]["delta"]["content"] += " more"  # the token ends before the text does
                        arguments = fx.args({"to": t["ada"], "cc": [bad]})
                        events[6]["choices"][0]["delta"]["tool_calls"][0]["function"]["arguments"] = arguments
                        events[7]["choices"][0]["delta"]["tool_calls"][0]["function"]["arguments"] = ""
                        events[9]["choices"][0]["delta"]["tool_calls"][0]["function"]["arguments"] = ""
                    else:
                        events = fx.anthropic_stream(t)
                    stream = self.guard(fmt).restore_stream(events)
                    out = list(stream)
                    self.assertEqual(stream.unrestored, [{"token": bad, "path": p} for p in expected[fmt]])
                    self.assertEqual(len(out), len(events))

                    yielded = []
                    raising = self.guard(fmt, on_unrestored="raise").restore_stream(events)
                    with self.assertRaises(quorvel.UnrestoredTokens) as raised:
                        for event in raising:
                            yielded.append(event)
                    self.assertEqual(raised.exception.unrestored, [{"token": bad, "path": expected[fmt][0]}])
                    self.assertIsNone(raised.exception.result)
                    # Not a single event past the one that completed the token.
                    seen = json.dumps(yielded, ensure_ascii=False)
                    self.assertNotIn(json.dumps(bad.strip())[1:-1], seen)
                    self.assertLess(len(yielded), len(events))

    def test_stream_raises_before_the_event_that_completes_a_token(self) -> None:
        unknown = "<EMAIL:0badf00d>"
        pieces = ["Write to ", unknown[:6], unknown[6:12], unknown[12:] + " now", " please"]
        events = [{"choices": [{"index": 0, "delta": {"content": p}, "finish_reason": None}]} for p in pieces]
        yielded = []
        with self.assertRaises(quorvel.UnrestoredTokens):
            for event in self.guard(OPENAI, on_unrestored="raise").restore_stream(events):
                yielded.append(event)
        self.assertEqual(len(yielded), 3)
        self.assertEqual("".join(e["choices"][0]["delta"]["content"] for e in yielded), "Write to ")


class StreamTest(GuardCase):
    """A stream restores to what the whole response restores to, however its
    texts are cut into deltas."""

    # How many unrestored token-shaped texts the recorded streams hold.
    reported = {OPENAI: 0, ANTHROPIC: 0}

    @staticmethod
    def text_events(fmt: str, events: list[dict[str, Any]]) -> dict[Any, list[tuple[int, Callable[[str], None], str]]]:
        """Per text stream, the deltas that carry it: (event number, setter, text)."""
        found: dict[Any, list[tuple[int, Callable[[str], None], str]]] = {}
        for n, event in enumerate(events):
            if fmt == OPENAI:
                for choice in event.get("choices", []):
                    d = choice["delta"]
                    if isinstance(d.get("content"), str):
                        found.setdefault(("content", choice["index"]), []).append((n, lambda s, d=d: d.__setitem__("content", s), d["content"]))
                    for call in d.get("tool_calls", []):
                        f = call["function"]
                        found.setdefault(("arguments", choice["index"], call["index"]), []).append((n, lambda s, f=f: f.__setitem__("arguments", s), f["arguments"]))
            elif event["type"] == "content_block_delta":
                d = event["delta"]
                member = "text" if d["type"] == "text_delta" else "partial_json"
                found.setdefault(event["index"], []).append((n, lambda s, d=d, m=member: d.__setitem__(m, s), d[member]))
        return found

    def recut(self, fmt: str, key: Any, cuts: list[int]) -> list[dict[str, Any]]:
        """The recorded stream with the text of ``key`` cut at ``cuts`` (one
        cut between each two of its deltas; empty pieces allowed)."""
        events = stream_of(fmt, self.t)
        carriers = self.text_events(fmt, events)[key]
        text = "".join(piece for _, _, piece in carriers)
        bounds = [0] + cuts + [len(text)]
        for (_, put, _), a, b in zip(carriers, bounds, bounds[1:]):
            put(text[a:b])
        return events

    checked = 0

    def check(self, fmt: str, events: list[dict[str, Any]], label: Any) -> None:
        whole = self.guard(fmt).restore_response(assemble(fmt, events))
        stream = self.guard(fmt).restore_stream(events)
        out = list(stream)
        self.assertEqual(parsed_arguments(assemble(fmt, out)), parsed_arguments(whole.response), label)
        # The same token-shaped text is reported, under the stream's paths.
        self.assertEqual(sorted(u["token"] for u in stream.unrestored), sorted(u["token"] for u in whole.unrestored))
        self.assertEqual(len(stream.unrestored), self.reported[fmt])
        type(self).checked += 1
        # Same events in the same order; only the texts moved.
        self.assertEqual(len(out), len(events))
        for before, after in zip(events, out):
            if fmt == OPENAI:
                self.assertEqual({k: v for k, v in after.items() if k != "choices"}, {k: v for k, v in before.items() if k != "choices"})
                self.assertEqual([c["index"] for c in after["choices"]], [c["index"] for c in before["choices"]])
            else:
                self.assertEqual(after["type"], before["type"])

    def test_recorded_streams(self) -> None:
        for fmt in (OPENAI, ANTHROPIC):
            with self.subTest(fmt):
                events = stream_of(fmt, self.t)
                self.check(fmt, events, "recorded")
                # And the texts are the originals.
                ada, bob, phone, note = (fx.ORIGINALS[k] for k in ("ada", "bob", "phone", "note"))
                body = f"Re {note} / {phone}"
                expected = {
                    OPENAI: {
                        "0.content": f"Mailing {ada} now; {bob} gets a copy.",
                        "0.0.arguments": {"to": ada, "body": body},
                        "0.1.arguments": {"n": 1},
                        "1.content": f"Call {phone}.",
                    },
                    ANTHROPIC: {
                        "0.text": f"Mailing {ada}; cc {bob}.",
                        "1.tool_use": {"to": ada, "cc": [bob], "body": body, "urgent": True},
                    },
                }
                out = list(self.guard(fmt).restore_stream(events))
                self.assertEqual(parsed_arguments(assemble(fmt, out)), expected[fmt])

    def test_every_split_in_two(self) -> None:
        for fmt in (OPENAI, ANTHROPIC):
            for key, carriers in self.text_events(fmt, stream_of(fmt, self.t)).items():
                size = sum(len(piece) for _, _, piece in carriers)
                for i in range(size + 1):
                    # The first delta gets text[:i], the second the rest.
                    cuts = [i] + [size] * (len(carriers) - 2) if len(carriers) > 1 else []
                    if len(carriers) == 1:
                        continue
                    with self.subTest(fmt, key=key, split=i):
                        self.check(fmt, self.recut(fmt, key, cuts), (key, i))

    def test_seeded_random_splits(self) -> None:
        rng = random.Random(20261213)
        for fmt in (OPENAI, ANTHROPIC):
            keys = self.text_events(fmt, stream_of(fmt, self.t))
            for key, carriers in keys.items():
                size = sum(len(piece) for _, _, piece in carriers)
                for _ in range(25):
                    cuts = sorted(rng.randint(0, size) for _ in range(len(carriers) - 1))
                    with self.subTest(fmt, key=key, cuts=cuts):
                        self.check(fmt, self.recut(fmt, key, cuts), (key, cuts))

    def test_held_text_is_released_into_the_next_delta_and_flushed_at_the_end(self) -> None:
        ada = self.t["ada"]
        # Choice 0 ends while "<EMA" could still be a token: the finish chunk
        # carries it. Choice 1 is held whole (it could be a bare value).
        events = [
            {"choices": [{"index": 0, "delta": {"content": "a " + ada[:3]}, "finish_reason": None}]},
            {"choices": [{"index": 0, "delta": {"content": ada[3:] + " <EMA"}, "finish_reason": None}]},
            {"choices": [{"index": 1, "delta": {"content": "cafe"}, "finish_reason": None}]},
            {"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}, {"index": 1, "delta": {}, "finish_reason": "stop"}]},
        ]
        out = list(self.guard(OPENAI).restore_stream(events))
        self.assertEqual(
            [[c["delta"].get("content") for c in e["choices"]] for e in out],
            [["a "], ["ada@math.com "], [""], ["<EMA", "cafe"]],
        )
        blocks = [
            {"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}},
            {"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": "x " + ada[:5]}},
            {"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": ada[5:] + " <E"}},
            {"type": "content_block_stop", "index": 0},
        ]
        out = list(self.guard(ANTHROPIC).restore_stream(blocks))
        self.assertEqual([e.get("delta", {}).get("text") for e in out], [None, "x ", "ada@math.com ", "<E"])

    def test_a_stream_cut_short_loses_nothing(self) -> None:
        for fmt, events in [
            (OPENAI, [{"id": "x", "choices": [{"index": 0, "delta": {"content": "to <EMA"}, "finish_reason": None}]}]),
            (ANTHROPIC, [{"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": "to <EMA"}}]),
        ]:
            with self.subTest(fmt):
                out = list(self.guard(fmt).restore_stream(events))
                text = "".join(
                    c["delta"]["content"] for e in out for c in e["choices"]
                ) if fmt == OPENAI else "".join(e["delta"]["text"] for e in out)
                self.assertEqual(text, "to <EMA")
                self.assertEqual(len(out), 2)


class SignedStreamTest(StreamTest):
    signed = True


class DamagedTokenStreamTest(StreamTest):
    """The recorded streams with bob's token damaged (lower-case type): it is
    reported wherever it stands (OpenAI: the text; Anthropic: the text and
    the tool input), however cut."""

    reported = {OPENAI: 1, ANTHROPIC: 2}

    def setUp(self) -> None:
        super().setUp()
        self.t["bob"] = "<" + self.t["bob"][1:6].lower() + self.t["bob"][6:]
        self.assertNotEqual(self.t["bob"][1:6], self.t["bob"][1:6].upper())

    def test_recorded_streams(self) -> None:
        for fmt in (OPENAI, ANTHROPIC):
            with self.subTest(fmt):
                self.check(fmt, stream_of(fmt, self.t), "recorded")


class SplitCountTest(unittest.TestCase):
    def test_the_split_tests_ran_their_cases(self) -> None:
        # Run after the stream tests (alphabetical order of the classes): a
        # split test that produced no case would be a test of nothing.
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(StreamTest)
        StreamTest.checked = 0
        unittest.TextTestRunner(stream=open("/dev/null", "w")).run(suite)
        self.assertGreater(StreamTest.checked, 400)


if __name__ == "__main__":
    unittest.main()
