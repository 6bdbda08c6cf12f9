"""ChatGuard: an Enforcer applied to chat requests, responses and streams in
the wire formats of OpenAI Chat Completions and Anthropic Messages, on plain
dicts as the providers send and receive them."""

from __future__ import annotations

import copy
import json
import re
from dataclasses import dataclass, field
from typing import Any, Callable, Iterable, Iterator, Optional

from ._api import Enforcer
from ._stream import StreamDecoder

__all__ = ["ChatGuard", "RestoreResult", "UnrestoredTokens"]

FORMATS = ("openai-chat", "anthropic-messages")
ON_UNRESTORED = ("report", "raise")

# A token as the library writes it, unsigned or signed.
_WELL_FORMED = re.compile(r"<[A-Z0-9_]+:[0-9a-f]{8}(?:-[0-9]{3})?>")
# Anything that looks like a token, intact or damaged (wrong case, a missing
# bracket, spaces inside). Group 1 is the signature part.
_TOKEN_SHAPED = re.compile(r"<?\s*[A-Za-z0-9_]+\s*:\s*[0-9A-Fa-f]{8}(\s*-\s*[0-9]{3})?\s*>?")
# What may still follow a token-shaped match without a signature and make it
# longer once more text arrives.
_UNSIGNED_GROWTH = re.compile(r"\s*(?:-\s*[0-9]{0,2})?")
# The characters a token-shaped text holds before its eight hex digits end.
_OPENING = frozenset("<:_ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")

Unrestored = dict[str, str]


@dataclass
class RestoreResult:
    """A restored response and the token-shaped text it still holds."""

    response: dict[str, Any]
    unrestored: list[Unrestored] = field(default_factory=list)


class UnrestoredTokens(Exception):
    """Raised with ``on_unrestored="raise"`` when a reply holds token-shaped
    text that this session cannot restore: a token of another session, or a
    damaged one. ``unrestored`` lists ``{"token", "path"}``; ``result`` is
    the RestoreResult of a whole response (None for a stream)."""

    def __init__(self, unrestored: list[Unrestored], result: Optional[RestoreResult] = None) -> None:
        shown = ", ".join(f"{item['token']} at {item['path']}" for item in unrestored)
        super().__init__(f"{len(unrestored)} unrestored token(s): {shown}")
        self.unrestored = unrestored
        self.result = result


def _join(path: str, key: Any) -> str:
    if isinstance(key, int):
        return f"{path}[{key}]"
    return f"{path}.{key}" if path else str(key)


def _strings(value: Any, path: str) -> Iterator[tuple[str, str]]:
    """Every string in a JSON value with its path (keys are not visited)."""
    if isinstance(value, str):
        yield path, value
    elif isinstance(value, dict):
        for key, item in value.items():
            yield from _strings(item, _join(path, key))
    elif isinstance(value, list):
        for i, item in enumerate(value):
            yield from _strings(item, _join(path, i))


def _dumps(value: Any) -> str:
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"), allow_nan=False)


def _parse_json(text: str) -> tuple[bool, Any]:
    try:
        return True, json.loads(text)
    except ValueError:
        return False, None


class _Session:
    """The enforcer calls of one restore, with the look-ups of single tokens
    remembered for its duration."""

    def __init__(self, enforcer: Enforcer, mode: int) -> None:
        self.enforcer = enforcer
        self.mode = mode
        self._alone: dict[str, Optional[str]] = {}

    def original(self, token: str) -> Optional[str]:
        """The value this session holds for one token, or None."""
        if token not in self._alone:
            envelope = self.enforcer.decode(json.dumps(token), self.mode)
            restored = envelope["payload"]
            known = envelope["rules_applied_count"] > 0 and isinstance(restored, str)
            self._alone[token] = restored if known else None
        return self._alone[token]

    def restore_text(self, text: str) -> str:
        if not text:
            return text
        restored = self.enforcer.decode(json.dumps(text, ensure_ascii=False), self.mode)["payload"]
        assert isinstance(restored, str)
        return restored

    def decode_value(self, value: Any) -> Any:
        # A str handed to the enforcer is read as JSON text: send it as JSON.
        return self.enforcer.decode(json.dumps(value, ensure_ascii=False) if isinstance(value, str) else value, self.mode)

    def restore_value(self, value: Any) -> Any:
        return self.decode_value(value)["payload"]

    def restore_json_text(self, text: str) -> str:
        """Restores the tokens of JSON text (or of a part of it), writing each
        original as it stands inside a JSON string, without the quotes."""

        def one(match: re.Match[str]) -> str:
            original = self.original(match.group(0))
            return match.group(0) if original is None else json.dumps(original, ensure_ascii=False)[1:-1]

        return _WELL_FORMED.sub(one, text)

    def unrestored(self, shaped: Iterable[str]) -> list[str]:
        """Of the token-shaped texts found before restoring, those the restore
        leaves in place: well-formed tokens this session does not hold, and
        every damaged one."""
        left = []
        for text in shaped:
            token = text.strip()
            if _WELL_FORMED.fullmatch(token):
                if self.original(token) is None:
                    left.append(token)
            elif token.startswith("<") or token.endswith(">"):
                left.append(token)
        return left

    def report(self, text: str, path: str) -> list[Unrestored]:
        return [{"token": t, "path": path} for t in self.unrestored(m.group(0) for m in _TOKEN_SHAPED.finditer(text))]


class _JsonTextDecoder(StreamDecoder):
    """A StreamDecoder for streamed JSON text (tool-call arguments): each
    original is written JSON-escaped, as it stands inside a JSON string."""

    __slots__ = ("_session",)

    def __init__(self, session: _Session) -> None:
        super().__init__(session.enforcer, session.mode)
        self._session = session

    def _decode(self, text: str) -> str:
        return self._session.restore_json_text(text)


class _Scanner:
    """Finds token-shaped text in a stream of text once it is complete, that
    is once no later text can make it longer."""

    __slots__ = ("_text",)

    def __init__(self) -> None:
        self._text = ""

    def push(self, text: str, final: bool) -> list[str]:
        """Adds ``text`` and returns the token-shaped texts completed by it;
        with ``final`` the text has ended and everything found is complete."""
        self._text += text
        found = []
        at = 0
        while True:
            match = _TOKEN_SHAPED.search(self._text, at)
            if match is None:
                at = self._keep_from(at)
                break
            if not final and not self._complete(match):
                at = match.start()
                break
            found.append(match.group(0))
            at = match.end()
        self._text = self._text[at:]
        return found

    def _keep_from(self, at: int) -> int:
        # A token-shaped text that is still to come starts within the last
        # run of characters that may open one: keep only that run.
        start = len(self._text)
        while start > at and (self._text[start - 1] in _OPENING or self._text[start - 1].isspace()):
            start -= 1
        return start

    def _complete(self, match: re.Match[str]) -> bool:
        if match.group(0).endswith(">"):
            return True
        rest = self._text[match.end() :]
        if match.group(1) is not None:
            return rest.strip() != ""
        return _UNSIGNED_GROWTH.fullmatch(rest) is None


class _TextStream:
    """One stream of text inside a provider stream: its decoder, its scanner
    and the path under which what it leaves in place is reported."""

    __slots__ = ("decoder", "scanner", "path")

    def __init__(self, decoder: StreamDecoder, path: str) -> None:
        self.decoder = decoder
        self.scanner = _Scanner()
        self.path = path


class _RestoredStream:
    """The iterator that :meth:`ChatGuard.restore_stream` returns.

    ``unrestored`` grows as the stream goes and is complete once the
    iterator is exhausted."""

    def __init__(self, run: "_StreamRun", chunks: Iterable[dict[str, Any]]) -> None:
        self.unrestored: list[Unrestored] = []
        self._events = run.run(iter(chunks), self)

    def __iter__(self) -> "_RestoredStream":
        return self

    def __next__(self) -> dict[str, Any]:
        return next(self._events)


class ChatGuard:
    """Protects chat requests and restores responses and streams for one
    conversation (one Enforcer).

    ``format`` is "openai-chat" or "anthropic-messages". With ``signed`` the
    tokens of a request carry one signature and the rule that asks the model
    to keep them goes into its system prompt; restoring then accepts signed
    and unsigned tokens. ``on_unrestored`` is "report" (list what a restore
    left in place) or "raise" (raise UnrestoredTokens instead of returning
    it, or, for a stream, instead of yielding the event that completes it).
    """

    def __init__(self, enforcer: Enforcer, format: str, signed: bool = False, on_unrestored: str = "report") -> None:
        if not isinstance(enforcer, Enforcer):
            raise TypeError(f"enforcer must be a quorvel.Enforcer, not {type(enforcer).__name__}")
        if format not in FORMATS:
            raise ValueError(f"format must be one of {', '.join(map(repr, FORMATS))}, not {format!r}")
        if on_unrestored not in ON_UNRESTORED:
            raise ValueError(f"on_unrestored must be 'report' or 'raise', not {on_unrestored!r}")
        self.enforcer = enforcer
        self.format = format
        self.signed = bool(signed)
        self.on_unrestored = on_unrestored

    @property
    def _mode(self) -> int:
        return 1 if self.signed else 0

    # -- requests ---------------------------------------------------------

    def protect_request(self, request: dict[str, Any]) -> dict[str, Any]:
        """Returns a copy of ``request`` with the text of every message, and of
        Anthropic's ``system`` field, tokenized in one encode call."""
        if not isinstance(request, dict):
            raise TypeError(f"request must be a dict, not {type(request).__name__}")
        out = copy.deepcopy(request)
        # Each slot: what to encode, and how to put the encoded value back.
        values: list[Any] = []
        puts: list[Callable[[Any], None]] = []

        def add(value: Any, put: Callable[[Any], None]) -> None:
            values.append(value)
            puts.append(put)

        if self.format == "openai-chat":
            self._collect_openai_request(out, add)
        else:
            self._collect_anthropic_request(out, add)
        if not values:
            return out
        envelope = self.enforcer.encode(values, with_signature=self.signed)
        encoded = envelope["payload"]
        assert isinstance(encoded, list) and len(encoded) == len(values)
        for put, value in zip(puts, encoded):
            put(value)
        rule = envelope["signature_injection_text"] if self.signed else ""
        if rule:
            if self.format == "openai-chat":
                _add_rule_openai(out, rule)
            else:
                _add_rule_anthropic(out, rule)
        return out

    def _collect_openai_request(self, request: dict[str, Any], add: Callable[[Any, Callable[[Any], None]], None]) -> None:
        messages = request.get("messages")
        if not isinstance(messages, list):
            return
        for message in messages:
            if not isinstance(message, dict):
                continue
            _collect_content(message, "content", add)
            calls = message.get("tool_calls")
            if isinstance(calls, list):
                for call in calls:
                    function = call.get("function") if isinstance(call, dict) else None
                    if isinstance(function, dict):
                        _collect_arguments(function, add)
            legacy = message.get("function_call")
            if isinstance(legacy, dict):
                _collect_arguments(legacy, add)

    def _collect_anthropic_request(
        self, request: dict[str, Any], add: Callable[[Any, Callable[[Any], None]], None]
    ) -> None:
        # The system prompt holds personal data as often as a system message
        # does, and OpenAI's system messages are tokenized too.
        _collect_content(request, "system", add)
        messages = request.get("messages")
        if not isinstance(messages, list):
            return
        for message in messages:
            if not isinstance(message, dict):
                continue
            _collect_content(message, "content", add)
            blocks = message.get("content")
            if not isinstance(blocks, list):
                continue
            for block in blocks:
                if not isinstance(block, dict):
                    continue
                if block.get("type") == "tool_use" and "input" in block:
                    add(block["input"], _setter(block, "input"))
                elif block.get("type") == "tool_result":
                    _collect_content(block, "content", add)

    # -- whole responses --------------------------------------------------

    def restore_response(self, response: dict[str, Any]) -> RestoreResult:
        """Returns a copy of ``response`` with every text and tool call
        restored, and what was left in place."""
        if not isinstance(response, dict):
            raise TypeError(f"response must be a dict, not {type(response).__name__}")
        out = copy.deepcopy(response)
        session = _Session(self.enforcer, self._mode)
        left: list[Unrestored] = []
        if self.format == "openai-chat":
            choices = out.get("choices")
            for i, choice in enumerate(choices if isinstance(choices, list) else []):
                message = choice.get("message") if isinstance(choice, dict) else None
                if not isinstance(message, dict):
                    continue
                path = f"choices[{i}].message"
                left += _restore_content(session, message, "content", f"{path}.content")
                calls = message.get("tool_calls")
                for j, call in enumerate(calls if isinstance(calls, list) else []):
                    function = call.get("function") if isinstance(call, dict) else None
                    if isinstance(function, dict):
                        left += _restore_arguments(session, function, f"{path}.tool_calls[{j}].function.arguments")
                legacy = message.get("function_call")
                if isinstance(legacy, dict):
                    left += _restore_arguments(session, legacy, f"{path}.function_call.arguments")
        else:
            blocks = out.get("content")
            if isinstance(blocks, str):
                left += _restore_content(session, out, "content", "content")
            for k, block in enumerate(blocks if isinstance(blocks, list) else []):
                if not isinstance(block, dict):
                    continue
                if block.get("type") == "text" and isinstance(block.get("text"), str):
                    left += _restore_content(session, block, "text", f"content[{k}].text")
                elif block.get("type") == "tool_use" and "input" in block:
                    left += _restore_value(session, block, "input", f"content[{k}].input")
        result = RestoreResult(out, left)
        if left and self.on_unrestored == "raise":
            raise UnrestoredTokens(left, result)
        return result

    # -- streams ----------------------------------------------------------

    def restore_stream(self, chunks: Iterable[dict[str, Any]]) -> _RestoredStream:
        """Yields the events of a provider stream, as new dicts in the same
        order, with restored text; holds back only what could still become a
        token and releases it into the next event of the same text, or into
        the event that ends that text. The returned iterator's
        ``unrestored`` lists what was left in place."""
        session = _Session(self.enforcer, self._mode)
        events: _StreamRun
        if self.format == "openai-chat":
            events = _OpenAIStream(self, session)
        else:
            events = _AnthropicStream(self, session)
        return _RestoredStream(events, chunks)


# -- requests: collecting what to encode -----------------------------------


def _setter(container: Any, key: Any) -> Callable[[Any], None]:
    def put(value: Any) -> None:
        container[key] = value

    return put


def _collect_content(holder: dict[str, Any], key: str, add: Callable[[Any, Callable[[Any], None]], None]) -> None:
    """A string content, or the text parts of a list of parts (blocks)."""
    content = holder.get(key)
    if isinstance(content, str):
        add(content, _setter(holder, key))
    elif isinstance(content, list):
        for part in content:
            if isinstance(part, dict) and part.get("type") == "text" and isinstance(part.get("text"), str):
                add(part["text"], _setter(part, "text"))


def _collect_arguments(function: dict[str, Any], add: Callable[[Any, Callable[[Any], None]], None]) -> None:
    """Tool-call arguments: a JSON text whose value is encoded as a value and
    written back as JSON text; text that is not JSON is encoded as text."""
    arguments = function.get("arguments")
    if not isinstance(arguments, str):
        return
    ok, value = _parse_json(arguments)
    if ok:
        add(value, lambda encoded: function.__setitem__("arguments", _dumps(encoded)))
    else:
        add(arguments, _setter(function, "arguments"))


def _add_rule_openai(request: dict[str, Any], rule: str) -> None:
    messages = request.setdefault("messages", [])
    for message in messages:
        if isinstance(message, dict) and message.get("role") in ("system", "developer"):
            content = message.get("content")
            if isinstance(content, list):
                content.insert(0, {"type": "text", "text": rule})
            else:
                message["content"] = rule + (content if isinstance(content, str) else "")
            return
    messages.insert(0, {"role": "system", "content": rule})


def _add_rule_anthropic(request: dict[str, Any], rule: str) -> None:
    system = request.get("system")
    if isinstance(system, list):
        system.insert(0, {"type": "text", "text": rule})
    else:
        request["system"] = rule + (system if isinstance(system, str) else "")


# -- whole responses: restoring in place -----------------------------------


def _restore_content(session: _Session, holder: dict[str, Any], key: str, path: str) -> list[Unrestored]:
    content = holder.get(key)
    left: list[Unrestored] = []
    if isinstance(content, str):
        left = session.report(content, path)
        holder[key] = session.restore_text(content)
    elif isinstance(content, list):
        for i, part in enumerate(content):
            if isinstance(part, dict) and part.get("type") == "text" and isinstance(part.get("text"), str):
                left += session.report(part["text"], f"{path}[{i}].text")
                part["text"] = session.restore_text(part["text"])
    return left


def _restore_arguments(session: _Session, function: dict[str, Any], path: str) -> list[Unrestored]:
    arguments = function.get("arguments")
    if not isinstance(arguments, str):
        return []
    left = session.report(arguments, path)
    ok, value = _parse_json(arguments)
    if ok:
        function["arguments"] = _dumps(session.restore_value(value))
    else:
        function["arguments"] = session.restore_json_text(arguments)
    return left


def _restore_value(session: _Session, holder: dict[str, Any], key: str, path: str) -> list[Unrestored]:
    value = holder[key]
    left = [item for at, text in _strings(value, path) for item in session.report(text, at)]
    holder[key] = session.restore_value(value)
    return left


# -- streams ---------------------------------------------------------------


class _StreamRun:
    """What both stream formats share: the text streams by key, feeding,
    flushing and reporting."""

    def __init__(self, guard: ChatGuard, session: _Session) -> None:
        self.guard = guard
        self.session = session
        self.streams: dict[Any, _TextStream] = {}
        self.out: Optional[_RestoredStream] = None
        self.pending: list[Unrestored] = []

    def run(self, chunks: Iterator[dict[str, Any]], out: _RestoredStream) -> Iterator[dict[str, Any]]:
        raise NotImplementedError

    def text(self, key: Any, path: str, json_text: bool) -> _TextStream:
        stream = self.streams.get(key)
        if stream is None:
            decoder = _JsonTextDecoder(self.session) if json_text else StreamDecoder(self.enforcer, self.session.mode)
            stream = self.streams[key] = _TextStream(decoder, path)
        return stream

    @property
    def enforcer(self) -> Enforcer:
        return self.session.enforcer

    def feed(self, stream: _TextStream, piece: str) -> str:
        self._scan(stream, piece, final=False)
        return stream.decoder.feed(piece)

    def finish(self, key: Any) -> str:
        stream = self.streams.pop(key, None)
        if stream is None:
            return ""
        self._scan(stream, "", final=True)
        return stream.decoder.finish()

    def _scan(self, stream: _TextStream, piece: str, final: bool) -> None:
        for token in self.session.unrestored(stream.scanner.push(piece, final)):
            self.pending.append({"token": token, "path": stream.path})

    def settle(self) -> None:
        """Records what the event at hand left in place; raises before it is
        yielded when the guard says so."""
        assert self.out is not None
        found, self.pending = self.pending, []
        self.out.unrestored.extend(found)
        if found and self.guard.on_unrestored == "raise":
            raise UnrestoredTokens(list(self.out.unrestored))


class _OpenAIStream(_StreamRun):
    def run(self, chunks: Iterator[dict[str, Any]], out: _RestoredStream) -> Iterator[dict[str, Any]]:
        self.out = out
        last: Optional[dict[str, Any]] = None
        for chunk in chunks:
            event = copy.deepcopy(chunk)
            last = event
            choices = event.get("choices") if isinstance(event, dict) else None
            for position, choice in enumerate(choices if isinstance(choices, list) else []):
                if isinstance(choice, dict):
                    self._choice(choice, choice.get("index", position))
            self.settle()
            yield event
        # A stream cut short of its finish_reason: what is still held goes
        # out in one more chunk per choice.
        for i in sorted({key[1] for key in self.streams}):
            choice = {"index": i, "delta": {}, "finish_reason": None}
            self._flush(choice, i)
            self.settle()
            if choice["delta"]:
                extra = {k: last[k] for k in ("id", "object", "created", "model") if last and k in last}
                yield {**extra, "choices": [choice]}

    def _choice(self, choice: dict[str, Any], i: Any) -> None:
        delta = choice.get("delta")
        if isinstance(delta, dict):
            content = delta.get("content")
            if isinstance(content, str):
                stream = self.text(("content", i), f"choices[{i}].delta.content", json_text=False)
                delta["content"] = self.feed(stream, content)
            calls = delta.get("tool_calls")
            for position, call in enumerate(calls if isinstance(calls, list) else []):
                function = call.get("function") if isinstance(call, dict) else None
                if isinstance(function, dict) and isinstance(function.get("arguments"), str):
                    j = call.get("index", position)
                    path = f"choices[{i}].delta.tool_calls[{j}].function.arguments"
                    stream = self.text(("arguments", i, j), path, json_text=True)
                    function["arguments"] = self.feed(stream, function["arguments"])
        if choice.get("finish_reason") is not None:
            self._flush(choice, i)

    def _flush(self, choice: dict[str, Any], i: Any) -> None:
        """Ends every text of choice ``i``, writing what was held into
        ``choice``'s delta."""
        rest = self.finish(("content", i))
        if rest:
            delta = choice.get("delta")
            if not isinstance(delta, dict):
                delta = choice["delta"] = {}
            delta["content"] = (delta.get("content") or "") + rest
        for key in [k for k in self.streams if k[0] == "arguments" and k[1] == i]:
            rest = self.finish(key)
            if not rest:
                continue
            delta = choice.get("delta")
            if not isinstance(delta, dict):
                delta = choice["delta"] = {}
            calls = delta.get("tool_calls")
            if not isinstance(calls, list):
                calls = delta["tool_calls"] = []
            call = next((c for c in calls if isinstance(c, dict) and c.get("index") == key[2]), None)
            if call is None:
                call = {"index": key[2], "function": {"arguments": ""}}
                calls.append(call)
            function = call.setdefault("function", {})
            function["arguments"] = (function.get("arguments") or "") + rest


_ANTHROPIC_DELTAS = {"text_delta": "text", "input_json_delta": "partial_json"}


class _AnthropicStream(_StreamRun):
    def run(self, chunks: Iterator[dict[str, Any]], out: _RestoredStream) -> Iterator[dict[str, Any]]:
        self.out = out
        for chunk in chunks:
            event = copy.deepcopy(chunk)
            kind = event.get("type") if isinstance(event, dict) else None
            if kind == "content_block_start":
                self._start(event)
            elif kind == "content_block_delta":
                self._delta(event)
            elif kind == "content_block_stop":
                self._stop(event)
            self.settle()
            yield event
        # A stream cut short of a content_block_stop: what is still held goes
        # out in one more delta per block.
        for key in list(self.streams):
            kind, index = key
            rest = self.finish(key)
            self.settle()
            if rest:
                yield {"type": "content_block_delta", "index": index, "delta": {"type": kind, _ANTHROPIC_DELTAS[kind]: rest}}

    def _stream(self, index: Any, kind: str) -> _TextStream:
        member = _ANTHROPIC_DELTAS[kind]
        return self.text((kind, index), f"content[{index}].delta.{member}", json_text=kind == "input_json_delta")

    def _start(self, event: dict[str, Any]) -> None:
        block = event.get("content_block")
        index = event.get("index")
        if not isinstance(block, dict):
            return
        if block.get("type") == "text" and isinstance(block.get("text"), str) and block["text"]:
            block["text"] = self.feed(self._stream(index, "text_delta"), block["text"])
        elif block.get("type") == "tool_use" and block.get("input"):
            self.pending += [
                item
                for at, text in _strings(block["input"], f"content[{index}].input")
                for item in self.session.report(text, at)
            ]
            block["input"] = self.session.restore_value(block["input"])

    def _delta(self, event: dict[str, Any]) -> None:
        delta = event.get("delta")
        if not isinstance(delta, dict):
            return
        kind = delta.get("type")
        member = _ANTHROPIC_DELTAS.get(kind) if isinstance(kind, str) else None
        if member is None or not isinstance(delta.get(member), str):
            return
        assert isinstance(kind, str)
        delta[member] = self.feed(self._stream(event.get("index"), kind), delta[member])

    def _stop(self, event: dict[str, Any]) -> None:
        index = event.get("index")
        for kind, member in _ANTHROPIC_DELTAS.items():
            rest = self.finish((kind, index))
            if rest:
                event["delta"] = {"type": kind, member: rest}
