"""PolicyError: the reason a policy is rejected, from libquorvel_check, and
the strict check of Config.from_json."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path
from typing import Any

import quorvel
from quorvel import _check

from .support import PATTERNS, policy

ROOT = Path(__file__).resolve().parents[3]
EXAMPLE_POLICY = ROOT / "examples" / "support_policy.json"
STRICT_POLICIES = ROOT / "tests" / "tools" / "policies" / "strict"
SALT = "QUORVEL_PY_CHECK_SALT"


def edited(**changes: Any) -> str:
    doc = json.loads(policy())
    doc.update(changes)
    return json.dumps(doc)


def with_body(**changes: Any) -> str:
    doc = json.loads(policy())
    doc["quorvel_policy"].update(changes)
    return json.dumps(doc)


class PolicyErrorTest(unittest.TestCase):
    def test_the_check_library_is_found_beside_the_ffi_library(self) -> None:
        # The tests run with it; a missing library would turn every report
        # below into None.
        self.assertIsNotNone(_check.library(), _check.load_error())

    def test_rejected_documents_carry_kind_data_and_reason(self) -> None:
        os.environ.pop(SALT, None)
        hash_rule = {
            "source_field": "user.id",
            "pii_category": "ID",
            "strategy": {"type": "hash", "algorithm": "sha256", "salt_env": SALT},
        }
        # (label, document, kind, members of the report's "error")
        cases = [
            ("syntax error", '{\n  "policy_name": "a",\n  x\n}', "Parse", {"line": 3, "column": 3}),
            ("not UTF-8", b'{"policy_name": "\xff"}', "Parse", {"offset": 17, "line": 1, "column": 18}),
            ("schema 2.0", edited(schema_version="2.0"), "UnsupportedSchema", {"schema_version": "2.0"}),
            ("empty name", edited(policy_name=""), "EmptyField", {"field": "policy_name"}),
            (
                "pattern that does not compile",
                policy(patterns=PATTERNS + [{"name": "PASSWORD", "pattern": "(?=x)y"}]),
                "InvalidPattern",
                {"name": "PASSWORD", "pattern": "(?=x)y"},
            ),
            ("missing salt", policy(mapping_rules=[hash_rule]), "MissingSalt", {"variable": SALT}),
        ]
        for label, text, kind, data in cases:
            with self.subTest(label), self.assertRaises(quorvel.PolicyError) as caught:
                quorvel.Config.from_json(text)
            err = caught.exception
            self.assertIsInstance(err, ValueError)
            self.assertEqual(err.kind, kind)
            assert err.report is not None
            self.assertEqual(err.report["verdict"], "rejected")
            self.assertEqual(err.report["kind"], kind)
            for key, value in data.items():
                self.assertEqual(err.report["error"][key], value, key)
            self.assertTrue(str(err).startswith(f"policy rejected ({kind}): "), str(err))
        # The message carries the error's data.
        with self.assertRaisesRegex(quorvel.PolicyError, r"name: PASSWORD; pattern: \(\?=x\)y; message: "):
            quorvel.Config.from_json(policy(patterns=[{"name": "PASSWORD", "pattern": "(?=x)y"}]))

    def test_existing_handlers_of_value_error_still_catch_it(self) -> None:
        with self.assertRaises(ValueError):
            quorvel.Config.from_json(edited(policy_name=""))

    def test_strict_accepts_the_example_policy(self) -> None:
        with quorvel.Config.from_json(EXAMPLE_POLICY.read_text(encoding="utf-8"), strict=True) as config:
            self.assertEqual(config.policy_name, "customer-support")

    def test_strict_refuses_each_slip_that_loads_without_it(self) -> None:
        os.environ[SALT] = "pepper"
        try:
            strategy = {"type": "hash", "algorithm": "md5", "salt_env": SALT}
            # (label, document, expected (check, path) of the strict findings)
            cases = [
                (
                    "masking \"yes\" falls back to the default body",
                    with_body(masking="yes"),
                    [("fallback", "quorvel_policy.masking"), ("protects_nothing", "")],
                ),
                (
                    "misspelt member",
                    with_body(pii_patterns=[]),
                    [("unknown_member", "quorvel_policy.pii_patterns")],
                ),
                (
                    "mapping path through an array",
                    policy(mapping_rules=[{"source_field": "items.0.card", "pii_category": "C", "strategy": ["redact"]}]),
                    [("mapping_path", "quorvel_policy.mapping_rules[0].source_field")],
                ),
                (
                    "token name decode does not restore",
                    policy(patterns=[{"name": "e-mail", "pattern": "[a-z]+@[a-z]+"}]),
                    [("token_name", "quorvel_policy.pii_config.backend.patterns[0].name")],
                ),
                (
                    "pattern that matches the empty text",
                    policy(patterns=[{"name": "ZIP", "pattern": "[0-9]*"}]),
                    [("empty_match", "quorvel_policy.pii_config.backend.patterns[0].pattern")],
                ),
                (
                    "hash algorithm that always redacts",
                    policy(mapping_rules=[{"source_field": "a.b", "pii_category": "C", "strategy": strategy}]),
                    [("hash_algorithm", "quorvel_policy.mapping_rules[0].strategy.algorithm")],
                ),
                ("protects nothing", policy(patterns=[]), [("protects_nothing", "")]),
            ]
            for label, text, findings in cases:
                with self.subTest(label):
                    quorvel.Config.from_json(text).close()  # loads without strict
                    with self.assertRaises(quorvel.PolicyError) as caught:
                        quorvel.Config.from_json(text, strict=True)
                    err = caught.exception
                    self.assertEqual(err.kind, "Strict")
                    assert err.report is not None
                    self.assertEqual(err.report["verdict"], "accepted")
                    self.assertFalse(err.report["strict_ok"])
                    got = [(f["check"], f["path"]) for f in err.report["strict_findings"]]
                    self.assertEqual(got, findings)
                    self.assertIn(findings[0][0], str(err))
        finally:
            os.environ.pop(SALT, None)

    def test_strict_refuses_the_tool_test_slips(self) -> None:
        os.environ["QUORVEL_TEST_SALT"] = "pepper"
        try:
            files = sorted(STRICT_POLICIES.glob("*.json"))
            self.assertGreater(len(files), 0)
            for path in files:
                with self.subTest(path.name):
                    text = path.read_text(encoding="utf-8")
                    quorvel.Config.from_json(text).close()
                    with self.assertRaises(quorvel.PolicyError) as caught:
                        quorvel.Config.from_json(text, strict=True)
                    checks = {f["check"] for f in caught.exception.report["strict_findings"]}
                    self.assertIn(path.stem, checks)
        finally:
            os.environ.pop("QUORVEL_TEST_SALT", None)

    def test_a_rejected_policy_under_strict_gives_its_own_kind(self) -> None:
        with self.assertRaises(quorvel.PolicyError) as caught:
            quorvel.Config.from_json(edited(schema_version="9"), strict=True)
        self.assertEqual(caught.exception.kind, "UnsupportedSchema")


class WithoutTheCheckLibraryTest(unittest.TestCase):
    """Without libquorvel_check the binding works as before: a plain message."""

    def run_python(self, code: str) -> subprocess.CompletedProcess[str]:
        env = dict(os.environ, QUORVEL_CHECK_LIB="/nonexistent/libquorvel_check.so")
        package_root = str(Path(quorvel.__file__).resolve().parents[1])
        env["PYTHONPATH"] = package_root + os.pathsep + env.get("PYTHONPATH", "")
        return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)

    def test_plain_message_and_no_report(self) -> None:
        done = self.run_python(
            "import json, quorvel\n"
            "from quorvel import _check\n"
            "assert _check.library() is None\n"
            "try:\n"
            "    quorvel.Config.from_json('{\"policy_name\": \"\"}')\n"
            "except quorvel.PolicyError as e:\n"
            "    print(json.dumps([str(e), e.kind, e.report, isinstance(e, ValueError)]))\n"
            "with quorvel.Config.from_json('{\"policy_name\": \"ok\"}') as c:\n"
            "    print(c.policy_name)\n"
            "try:\n"
            "    quorvel.Config.from_json('{\"policy_name\": \"ok\"}', strict=True)\n"
            "except OSError as e:\n"
            "    print('strict:', 'libquorvel_check' in str(e))\n"
        )
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.splitlines()
        self.assertEqual(json.loads(lines[0]), ["policy rejected", None, None, True])
        self.assertEqual(lines[1:], ["ok", "strict: True"])


class CandidatesTest(unittest.TestCase):
    def test_order_of_the_places_looked_in(self) -> None:
        lib = "libquorvel_check.so"
        with tempfile.TemporaryDirectory() as tmp:
            root = Path(tmp)
            (root / "include" / "quorvel").mkdir(parents=True)
            (root / "include" / "quorvel" / "quorvel.h").touch()
            in_tree = root / "bindings" / "python" / "quorvel"
            built = str(root / "build" / "src" / "ffi" / lib)
            installed = Path("/site-packages/quorvel")
            # (package folder, environment, expected candidates)
            cases = [
                (in_tree, {"QUORVEL_CHECK_LIB": "/x/c.so", "QUORVEL_LIB": "/y/f.so"}, ["/x/c.so"]),
                (in_tree, {"QUORVEL_LIB": "/y/f.so"}, ["/y/" + lib, str(in_tree / lib), built, lib]),
                (in_tree, {}, [str(in_tree / lib), built, lib]),
                (in_tree, {"QUORVEL_CHECK_LIB": "", "QUORVEL_LIB": ""}, [str(in_tree / lib), built, lib]),
                (installed, {"QUORVEL_LIB": "/y/f.so"}, ["/y/" + lib, str(installed / lib), lib]),
            ]
            for package_dir, environ, expected in cases:
                with self.subTest(package_dir=str(package_dir), environ=environ):
                    self.assertEqual(_check._candidates(package_dir, environ), expected)


if __name__ == "__main__":
    unittest.main()
