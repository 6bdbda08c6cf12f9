"""Where the binding looks for libquorvel_ffi, and which copy it loaded."""

from __future__ import annotations

import os
import tempfile
import unittest
from pathlib import Path

from quorvel import _native

LIB = "libquorvel_ffi.so"


def mapped_library() -> str | None:
    """The file of the libquorvel_ffi that this process has mapped."""
    with open("/proc/self/maps", encoding="utf-8") as maps:
        for line in maps:
            fields = line.split(maxsplit=5)
            if len(fields) == 6 and Path(fields[5].strip()).name.startswith(LIB):
                return fields[5].strip()
    return None


class CandidatesTest(unittest.TestCase):
    def test_order_of_the_places_looked_in(self) -> None:
        with tempfile.TemporaryDirectory() as tmp:
            root = Path(tmp)
            # A source tree: bindings/python/quorvel two levels below the
            # folder that holds include/quorvel/quorvel.h.
            (root / "src" / "include" / "quorvel").mkdir(parents=True)
            (root / "src" / "include" / "quorvel" / "quorvel.h").touch()
            in_tree = root / "src" / "bindings" / "python" / "quorvel"
            installed = root / "venv" / "lib" / "python3" / "site-packages" / "quorvel"
            built = str(root / "src" / "build" / "src" / "ffi" / LIB)
            # (package folder, environment, expected candidates)
            cases = [
                (in_tree, {"QUORVEL_LIB": "/opt/x/libq.so"}, ["/opt/x/libq.so"]),
                (installed, {"QUORVEL_LIB": "/opt/x/libq.so"}, ["/opt/x/libq.so"]),
                (in_tree, {}, [str(in_tree / LIB), built, LIB]),
                (in_tree, {"QUORVEL_LIB": ""}, [str(in_tree / LIB), built, LIB]),
                (installed, {}, [str(installed / LIB), LIB]),
                (Path("/quorvel"), {}, [str(Path("/quorvel") / LIB), LIB]),
            ]
            for package_dir, environ, expected in cases:
                with self.subTest(package_dir=str(package_dir), environ=environ):
                    self.assertEqual(_native._candidates(package_dir, environ), expected)

    def test_other_library_and_variable(self) -> None:
        installed = Path("/site-packages/quorvel")
        self.assertEqual(
            _native._candidates(installed, {"QUORVEL_LIB": "/a.so"}, "libother.so", "OTHER_LIB"),
            [str(installed / "libother.so"), "libother.so"],
        )
        with tempfile.TemporaryDirectory() as tmp:
            (Path(tmp) / "include" / "quorvel").mkdir(parents=True)
            (Path(tmp) / "include" / "quorvel" / "quorvel.h").touch()
            in_tree = Path(tmp) / "bindings" / "python" / "quorvel"
            self.assertEqual(
                _native._candidates(in_tree, {}, "libother.so", "OTHER_LIB", "src/other"),
                [
                    str(in_tree / "libother.so"),
                    str(Path(tmp) / "build" / "src" / "other" / "libother.so"),
                    "libother.so",
                ],
            )
        self.assertEqual(
            _native._candidates(installed, {"OTHER_LIB": "/b.so"}, "libother.so", "OTHER_LIB"), ["/b.so"]
        )


@unittest.skipUnless(os.path.exists("/proc/self/maps"), "needs /proc/self/maps")
class LoadedLibraryTest(unittest.TestCase):
    def test_the_first_candidate_that_exists_is_loaded(self) -> None:
        package_dir = Path(_native.__file__).resolve().parent
        existing = [c for c in _native._candidates(package_dir, os.environ) if os.path.exists(c)]
        mapped = mapped_library()
        self.assertIsNotNone(mapped)
        if existing:
            self.assertEqual(os.path.realpath(str(mapped)), os.path.realpath(existing[0]))


if __name__ == "__main__":
    unittest.main()
