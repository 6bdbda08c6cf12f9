"""The ChatGuard agent example runs and shows each side what it should see."""

from __future__ import annotations

import re
import subprocess
import sys
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
EMAIL = "ada.lovelace@example.com"


class ChatGuardExampleTest(unittest.TestCase):
    def test_agent_round_trip(self) -> None:
        done = subprocess.run(
            [sys.executable, str(ROOT / "examples" / "agents" / "python_agent.py")],
            capture_output=True,
            text=True,
            timeout=120,
            check=False,
        )
        self.assertEqual(done.returncode, 0, done.stderr)
        out = done.stdout.splitlines()
        self.assertEqual([line.split(":")[0] for line in out], ["model sees", "tool call", "tool says", "model sees", "user sees"])
        # The model gets signed tokens, never the address.
        for line in (out[0], out[3]):
            self.assertNotIn(EMAIL, line)
            self.assertRegex(line, r"<EMAIL:[0-9a-f]{8}-[0-9]{3}>")
        # The tool gets the address, and the body's quotes, newline and
        # umlaut, from arguments that stayed valid JSON.
        self.assertEqual(
            out[1], 'tool call:  send_mail {"body": "Your order \\"#42\\" is confirmed.\\nGrüße", "to": "' + EMAIL + '"}'
        )
        self.assertEqual(out[2], f"tool says:  queued mail to {EMAIL} (36 characters)")
        self.assertEqual(out[4], f"user sees: Done: the confirmation went to {EMAIL}.")
        self.assertIsNone(re.search(r"<[A-Z]+:", out[4]))


if __name__ == "__main__":
    unittest.main()
