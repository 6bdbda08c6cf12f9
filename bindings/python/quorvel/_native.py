"""Loading of libquorvel_ffi and the prototypes of its twelve functions."""

from __future__ import annotations

import ctypes
import os
from pathlib import Path
from typing import Mapping, Optional

_LIB_NAME = "libquorvel_ffi.so"


class ConfigHandle(ctypes.Structure):
    """Opaque; only pointers to it cross the boundary."""


class EnforcerHandle(ctypes.Structure):
    """Opaque; only pointers to it cross the boundary."""


ConfigPtr = ctypes.POINTER(ConfigHandle)
EnforcerPtr = ctypes.POINTER(EnforcerHandle)


def _candidates(
    package_dir: Path,
    environ: Mapping[str, str],
    lib_name: str = _LIB_NAME,
    env_var: str = "QUORVEL_LIB",
    build_dir: str = "src/ffi",
) -> list[str]:
    """Where to look for a library of the package, in order: the path in
    env_var, the copy bundled in the package's folder, the source tree's
    build/<build_dir>/ (when the package lies in a source tree), the dynamic
    loader."""
    explicit = environ.get(env_var)
    if explicit:
        # An explicit choice is never second-guessed by a fallback.
        return [explicit]
    found = [str(package_dir / lib_name)]
    parents = package_dir.parents
    if len(parents) > 2 and (parents[2] / "include" / "quorvel" / "quorvel.h").is_file():
        found.append(str(parents[2] / "build" / build_dir / lib_name))
    found.append(lib_name)  # whatever the dynamic loader finds
    return found


def load_first(paths: list[str]) -> tuple[Optional[ctypes.CDLL], list[str]]:
    """The first of ``paths`` that loads, and why each one tried before it did not."""
    errors = []
    for path in paths:
        if os.sep in path and not os.path.exists(path):
            errors.append(f"{path}: no such file")
            continue
        try:
            return ctypes.CDLL(path), errors
        except OSError as err:
            errors.append(str(err))
    return None, errors


def _load() -> ctypes.CDLL:
    lib, errors = load_first(_candidates(Path(__file__).resolve().parent, os.environ))
    if lib is None:
        raise OSError("cannot load libquorvel_ffi (set QUORVEL_LIB to its path): " + "; ".join(errors))
    return lib


def _declare(lib: ctypes.CDLL) -> ctypes.CDLL:
    # Owned strings come back as c_void_p, not c_char_p: ctypes would copy a
    # c_char_p result and lose the pointer that quorvel_free needs.
    text = ctypes.c_char_p
    size = ctypes.c_size_t
    owned = ctypes.c_void_p
    table = {
        "quorvel_config_default": (ConfigPtr, []),
        "quorvel_config_from_json": (ConfigPtr, [text, size]),
        "quorvel_config_clone": (ConfigPtr, [ConfigPtr]),
        "quorvel_config_drop": (None, [ConfigPtr]),
        "quorvel_config_active": (ctypes.c_bool, [ConfigPtr]),
        "quorvel_config_policy_name": (owned, [ConfigPtr]),
        "quorvel_config_policy_version": (owned, [ConfigPtr]),
        "quorvel_enforcer_create": (EnforcerPtr, [ConfigPtr, text, size]),
        "quorvel_enforcer_drop": (None, [EnforcerPtr]),
        "quorvel_encode": (owned, [EnforcerPtr, text, size, ctypes.c_int32]),
        "quorvel_decode": (owned, [EnforcerPtr, text, size, ctypes.c_int32]),
        "quorvel_free": (None, [ctypes.c_void_p]),
    }
    for name, (restype, argtypes) in table.items():
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = argtypes
    return lib


lib = _declare(_load())


def take_string(ptr: Optional[int]) -> Optional[str]:
    """Copies a string returned by the library and releases it; None for null."""
    if not ptr:
        return None
    try:
        return ctypes.string_at(ptr).decode("utf-8")
    finally:
        lib.quorvel_free(ptr)
