"""Build script of the wheel, beside pyproject.toml for what that cannot say:
the version, read from the C header, and the wheel's tags. The package holds
shared libraries built for one platform but no extension module, so its wheel
is py3-none-<platform>: any Python 3 on that platform, never `any`."""

from __future__ import annotations

import os
import re
from pathlib import Path

from setuptools import Distribution, setup
from wheel.bdist_wheel import bdist_wheel

HERE = Path(__file__).resolve().parent


def version() -> str:
    header = Path(os.environ.get("QUORVEL_HEADER", HERE.parents[1] / "include" / "quorvel" / "quorvel.h"))
    text = header.read_text(encoding="utf-8")
    parts = []
    for part in ("MAJOR", "MINOR", "PATCH"):
        found = re.search(rf"^#define QUORVEL_VERSION_{part} +([0-9]+)\s*$", text, re.MULTILINE)
        if not found:
            raise SystemExit(f"{header}: no QUORVEL_VERSION_{part}")
        parts.append(found.group(1))
    return ".".join(parts)


class BinaryDistribution(Distribution):
    """Holds binaries: its files go to the platform's library folder."""

    def has_ext_modules(self) -> bool:
        return True


class PlatformWheel(bdist_wheel):
    """Tagged for any Python 3, since no extension module ties it to one, and
    for the platform in QUORVEL_WHEEL_PLATFORM when that is set (the
    manylinux tag that `make packages` derives from the libraries' symbol
    versions), else for this machine's."""

    def get_tag(self) -> tuple[str, str, str]:
        platform = os.environ.get("QUORVEL_WHEEL_PLATFORM") or super().get_tag()[2]
        return "py3", "none", platform


setup(version=version(), distclass=BinaryDistribution, cmdclass={"bdist_wheel": PlatformWheel})
