"""Recorded wire-format traffic of both providers, written for the tests.

Requests hold the originals. Responses and streams are functions of ``t``,
which maps a name ("ada", "phone", "note", ...) to the token the session gave
that original, so that they carry tokens this session can restore; ``t`` may
also hold tokens of another session or damaged ones."""

from __future__ import annotations

import json
from typing import Any

from .support import PATTERNS, policy

# Originals that are awkward inside JSON text: a quote, a backslash, a
# newline, non-ASCII letters and a character outside the BMP.
NOTE = 'NOTE[she said "hi" \\ then\nGrüße 😀]'
ORIGINALS = {"ada": "ada@math.com", "bob": "bob@math.com", "phone": "555-0100", "note": NOTE}

POLICY = policy(PATTERNS + [{"name": "NOTE", "pattern": "NOTE\\[[^\\]]*\\]"}])


def args(value: Any) -> str:
    """Tool-call arguments as a provider writes them: JSON text."""
    return json.dumps(value, ensure_ascii=False)


# -- OpenAI Chat Completions -------------------------------------------------


def openai_request() -> dict[str, Any]:
    return {
        "model": "support-model",
        "temperature": 0.2,
        "tools": [
            {
                "type": "function",
                "function": {
                    "name": "send_mail",
                    "description": "Sends mail, e.g. to ada@math.com",
                    "parameters": {"type": "object", "properties": {"to": {"type": "string"}}},
                },
            }
        ],
        "messages": [
            {"role": "system", "content": "You are a support agent. Escalate to bob@math.com."},
            {"role": "developer", "content": [{"type": "text", "text": "Never call 555-0100 at night."}]},
            {
                "role": "user",
                "content": [
                    {"type": "text", "text": f"I am ada@math.com. {NOTE}"},
                    {"type": "image_url", "image_url": {"url": "https://img.example/ada@math.com.png"}},
                ],
            },
            {
                "role": "assistant",
                "content": None,
                "tool_calls": [
                    {
                        "id": "call_1",
                        "type": "function",
                        "function": {"name": "lookup", "arguments": args({"email": "ada@math.com", "note": NOTE, "n": 3})},
                    }
                ],
            },
            {"role": "tool", "tool_call_id": "call_1", "content": "Found ada@math.com, phone 555-0100"},
            {"role": "tool", "tool_call_id": "call_2", "content": [{"type": "text", "text": "bob@math.com"}]},
            {
                "role": "assistant",
                "content": "Shall I mail ada@math.com?",
                "tool_calls": [
                    {"id": "call_3", "type": "function", "function": {"name": "raw", "arguments": "not json: ada@math.com"}}
                ],
            },
            {"role": "user", "content": "Yes, and tell bob@math.com."},
        ],
    }


def openai_response(t: dict[str, str]) -> dict[str, Any]:
    return {
        "id": "chatcmpl-7",
        "object": "chat.completion",
        "created": 1765620000,
        "model": "support-model-2024-08-06",
        "choices": [
            {
                "index": 0,
                "message": {
                    "role": "assistant",
                    "content": f"Mailing {t['ada']} now; {t['bob']} gets a copy.",
                    "tool_calls": [
                        {
                            "id": "call_9",
                            "type": "function",
                            "function": {
                                "name": "send_mail",
                                "arguments": args({"to": t["ada"], "cc": [t["bob"]], "body": f"Re {t['note']} / {t['phone']}"}),
                            },
                        },
                        {"id": "call_10", "type": "function", "function": {"name": "log", "arguments": "{}"}},
                    ],
                },
                "finish_reason": "tool_calls",
            },
            {
                "index": 1,
                "message": {"role": "assistant", "content": [{"type": "text", "text": f"Call {t['phone']}."}]},
                "finish_reason": "stop",
            },
        ],
        "usage": {"prompt_tokens": 120, "completion_tokens": 40, "total_tokens": 160},
    }


def openai_stream(t: dict[str, str]) -> list[dict[str, Any]]:
    """Two choices; content deltas; two tool calls keyed by index whose
    arguments arrive in pieces, with a token split across deltas."""
    head = {"id": "chatcmpl-8", "object": "chat.completion.chunk", "created": 1765620001, "model": "support-model-2024-08-06"}
    arguments = args({"to": t["ada"], "body": f"Re {t['note']} / {t['phone']}"})
    cut = arguments.index(t["ada"]) + 5  # inside the first token

    def chunk(*choices: dict[str, Any], **extra: Any) -> dict[str, Any]:
        return {**head, "choices": list(choices), **extra}

    def delta(i: int, finish: Any = None, **fields: Any) -> dict[str, Any]:
        return {"index": i, "delta": fields, "logprobs": None, "finish_reason": finish}

    return [
        chunk(delta(0, role="assistant", content=""), delta(1, role="assistant", content="")),
        chunk(delta(0, content=f"Mailing {t['ada'][:4]}")),
        chunk(delta(1, content=f"Call {t['phone']}")),
        chunk(delta(0, content=f"{t['ada'][4:]} now; {t['bob']}")),
        chunk(delta(0, content=" gets a copy.")),
        chunk(delta(1, content="."), delta(0, tool_calls=[{"index": 0, "id": "call_9", "type": "function", "function": {"name": "send_mail", "arguments": ""}}])),
        chunk(delta(0, tool_calls=[{"index": 0, "function": {"arguments": arguments[:cut]}}])),
        chunk(delta(0, tool_calls=[{"index": 0, "function": {"arguments": arguments[cut:-9]}}])),
        chunk(delta(0, tool_calls=[{"index": 1, "id": "call_10", "type": "function", "function": {"name": "log", "arguments": '{"n'}}])),
        chunk(delta(0, tool_calls=[{"index": 0, "function": {"arguments": arguments[-9:]}}])),
        chunk(delta(0, tool_calls=[{"index": 1, "function": {"arguments": '": 1}'}}])),
        chunk(delta(1, finish="stop")),
        chunk(delta(0, finish="tool_calls")),
        chunk(usage={"prompt_tokens": 120, "completion_tokens": 40, "total_tokens": 160}),
    ]


def assemble_openai(events: list[dict[str, Any]]) -> dict[str, Any]:
    """The response a stream of chunks amounts to, as a client assembles it."""
    choices: dict[int, dict[str, Any]] = {}
    for event in events:
        for choice in event.get("choices", []):
            into = choices.setdefault(choice["index"], {"index": choice["index"], "message": {"role": "assistant"}})
            message = into["message"]
            d = choice.get("delta") or {}
            if isinstance(d.get("content"), str):
                message["content"] = message.get("content", "") + d["content"]
            for call in d.get("tool_calls") or []:
                calls = message.setdefault("tool_calls", [])
                while len(calls) <= call["index"]:
                    calls.append({"function": {"arguments": ""}})
                slot = calls[call["index"]]
                for key in ("id", "type"):
                    if key in call:
                        slot[key] = call[key]
                function = call.get("function") or {}
                if "name" in function:
                    slot["function"]["name"] = function["name"]
                slot["function"]["arguments"] += function.get("arguments") or ""
            if choice.get("finish_reason") is not None:
                into["finish_reason"] = choice["finish_reason"]
    return {"object": "chat.completion", "choices": [choices[i] for i in sorted(choices)]}


# -- Anthropic Messages -------------------------------------------------------


def anthropic_request() -> dict[str, Any]:
    return {
        "model": "support-model-large",
        "max_tokens": 1024,
        "system": "You help ada@math.com's team. Escalate to bob@math.com.",
        "tools": [{"name": "send_mail", "description": "Mail e.g. ada@math.com", "input_schema": {"type": "object"}}],
        "messages": [
            {"role": "user", "content": f"I am ada@math.com. {NOTE}"},
            {
                "role": "assistant",
                "content": [
                    {"type": "text", "text": "Looking up 555-0100."},
                    {
                        "type": "tool_use",
                        "id": "toolu_1",
                        "name": "lookup",
                        "input": {"email": "ada@math.com", "filters": [{"note": NOTE}], "limit": 2},
                    },
                ],
            },
            {
                "role": "user",
                "content": [
                    {"type": "tool_result", "tool_use_id": "toolu_1", "content": "Found ada@math.com"},
                    {
                        "type": "tool_result",
                        "tool_use_id": "toolu_2",
                        "content": [
                            {"type": "text", "text": "Phone 555-0100"},
                            {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "bob@math.com"}},
                        ],
                    },
                    {"type": "text", "text": "Now mail bob@math.com."},
                ],
            },
        ],
    }


def anthropic_response(t: dict[str, str]) -> dict[str, Any]:
    return {
        "id": "msg_01",
        "type": "message",
        "role": "assistant",
        "model": "support-model-large",
        "content": [
            {"type": "text", "text": f"Mailing {t['ada']}; cc {t['bob']}."},
            {
                "type": "tool_use",
                "id": "toolu_9",
                "name": "send_mail",
                "input": {"to": t["ada"], "cc": [t["bob"]], "body": f"Re {t['note']} / {t['phone']}", "urgent": True},
            },
        ],
        "stop_reason": "tool_use",
        "stop_sequence": None,
        "usage": {"input_tokens": 100, "output_tokens": 30},
    }


def anthropic_stream(t: dict[str, str]) -> list[dict[str, Any]]:
    partial = args({"to": t["ada"], "cc": [t["bob"]], "body": f"Re {t['note']} / {t['phone']}", "urgent": True})
    cut = partial.index(t["note"]) + 9

    def text(i: int, piece: str) -> dict[str, Any]:
        return {"type": "content_block_delta", "index": i, "delta": {"type": "text_delta", "text": piece}}

    def json_piece(i: int, piece: str) -> dict[str, Any]:
        return {"type": "content_block_delta", "index": i, "delta": {"type": "input_json_delta", "partial_json": piece}}

    return [
        {
            "type": "message_start",
            "message": {
                "id": "msg_02",
                "type": "message",
                "role": "assistant",
                "model": "support-model-large",
                "content": [],
                "stop_reason": None,
                "usage": {"input_tokens": 100, "output_tokens": 1},
            },
        },
        {"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}},
        {"type": "ping"},
        text(0, f"Mailing {t['ada'][:3]}"),
        text(0, f"{t['ada'][3:]}; cc {t['bob'][:-1]}"),
        text(0, f"{t['bob'][-1:]}."),
        {"type": "content_block_stop", "index": 0},
        {"type": "content_block_start", "index": 1, "content_block": {"type": "tool_use", "id": "toolu_9", "name": "send_mail", "input": {}}},
        json_piece(1, ""),
        json_piece(1, partial[:cut]),
        json_piece(1, partial[cut:-3]),
        json_piece(1, partial[-3:]),
        {"type": "content_block_stop", "index": 1},
        {"type": "message_delta", "delta": {"stop_reason": "tool_use", "stop_sequence": None}, "usage": {"output_tokens": 30}},
        {"type": "message_stop"},
    ]


def assemble_anthropic(events: list[dict[str, Any]]) -> dict[str, Any]:
    """The message a stream of events amounts to; tool inputs are parsed from
    their partial JSON once their block stops."""
    blocks: dict[int, dict[str, Any]] = {}
    partial: dict[int, str] = {}

    def add(i: int, delta: dict[str, Any]) -> None:
        if delta.get("type") == "text_delta":
            blocks[i]["text"] += delta["text"]
        elif delta.get("type") == "input_json_delta":
            partial[i] = partial.get(i, "") + delta["partial_json"]

    for event in events:
        kind = event["type"]
        if kind == "content_block_start":
            blocks[event["index"]] = dict(event["content_block"])
        elif kind == "content_block_delta":
            add(event["index"], event["delta"])
        elif kind == "content_block_stop":
            if "delta" in event:  # what was held back comes with the stop
                add(event["index"], event["delta"])
            if event["index"] in partial:
                blocks[event["index"]]["input"] = json.loads(partial[event["index"]])
    return {"type": "message", "role": "assistant", "content": [blocks[i] for i in sorted(blocks)]}
