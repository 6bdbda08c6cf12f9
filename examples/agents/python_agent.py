"""An agent host on the OpenAI Chat Completions wire format, with ChatGuard
between it and the model: the model only ever sees tokens, the host and its
tool see the real values.

The model is a stand-in (no network): it answers the protected request with
a tool call whose arguments carry the tokens it was given, then streams a
reply in small chunks.

    QUORVEL_LIB=build/src/ffi/libquorvel_ffi.so python3 examples/agents/python_agent.py
"""

from __future__ import annotations

import json
import re
import sys
from pathlib import Path
from typing import Any, Iterator

# The binding of the source tree, unless the package is installed.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bindings" / "python"))

import quorvel  # noqa: E402

POLICY = {
    "schema_version": "1.0",
    "policy_name": "support-desk",
    "policy_version": "1.0.0",
    "quorvel_policy": {
        "masking": True,
        "mapping": True,
        "masking_rules": [],
        "mapping_rules": [],
        "pii_config": {
            "backend": {
                "type": "regex",
                "patterns": [{"name": "EMAIL", "pattern": "[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}"}],
            }
        },
    },
}

TOKEN = re.compile(r"<[A-Z0-9_]+:[0-9a-f]{8}(?:-[0-9]{3})?>")


def model(request: dict[str, Any]) -> dict[str, Any]:
    """First turn: asks to send a mail to the address it was given."""
    email = TOKEN.findall(json.dumps(request["messages"]))[0]
    arguments = {"to": email, "body": 'Your order "#42" is confirmed.\nGrüße'}
    call = {"id": "call_1", "type": "function", "function": {"name": "send_mail", "arguments": json.dumps(arguments)}}
    return {
        "id": "chatcmpl-1",
        "object": "chat.completion",
        "choices": [{"index": 0, "message": {"role": "assistant", "content": None, "tool_calls": [call]}, "finish_reason": "tool_calls"}],
    }


def model_stream(request: dict[str, Any]) -> Iterator[dict[str, Any]]:
    """Second turn: streams a reply that names the address, seven characters a chunk."""
    email = TOKEN.findall(json.dumps(request["messages"]))[0]
    reply = f"Done: the confirmation went to {email}."
    for i in range(0, len(reply), 7):
        yield {"object": "chat.completion.chunk", "choices": [{"index": 0, "delta": {"content": reply[i : i + 7]}, "finish_reason": None}]}
    yield {"object": "chat.completion.chunk", "choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}]}


def send_mail(to: str, body: str) -> str:
    return f"queued mail to {to} ({len(body)} characters)"


def main() -> int:
    with quorvel.Config.from_json(json.dumps(POLICY)) as config:
        enforcer = quorvel.Enforcer(config, "python-agent-example")
    with enforcer:
        guard = quorvel.ChatGuard(enforcer, format="openai-chat", signed=True, on_unrestored="raise")
        messages: list[dict[str, Any]] = [
            {"role": "system", "content": "You are a support agent."},
            {"role": "user", "content": "Please mail the confirmation to ada.lovelace@example.com."},
        ]
        request = guard.protect_request({"model": "stand-in", "messages": messages})
        print("model sees:", request["messages"][1]["content"])

        answer = guard.restore_response(model(request)).response
        call = answer["choices"][0]["message"]["tool_calls"][0]
        arguments = json.loads(call["function"]["arguments"])
        print("tool call: ", call["function"]["name"], json.dumps(arguments, ensure_ascii=False))
        result = send_mail(**arguments)
        print("tool says: ", result)

        messages += [answer["choices"][0]["message"], {"role": "tool", "tool_call_id": call["id"], "content": result}]
        request = guard.protect_request({"model": "stand-in", "messages": messages})
        print("model sees:", request["messages"][-1]["content"])
        print("user sees: ", end="")
        for event in guard.restore_stream(model_stream(request)):
            print(event["choices"][0]["delta"].get("content", ""), end="", flush=True)
        print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
