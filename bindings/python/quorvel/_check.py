"""Loading of libquorvel_check, which says why a policy is rejected and what
a strict reading finds in it (see include/quorvel/check.h).

The library is optional: without it a rejected policy still raises
PolicyError, with the plain message "policy rejected" and no report.
"""

from __future__ import annotations

import ctypes
import json
import os
import threading
from pathlib import Path
from typing import Any, Mapping, Optional

from . import _native

_LIB_NAME = "libquorvel_check.so"


def _candidates(package_dir: Path, environ: Mapping[str, str]) -> list[str]:
    """Where to look for libquorvel_check, in order: the path in
    QUORVEL_CHECK_LIB, the folder of the libquorvel_ffi that QUORVEL_LIB
    names, the package's folder, the source tree's build (where CMake writes
    it beside libquorvel_ffi), the dynamic loader."""
    explicit = environ.get("QUORVEL_CHECK_LIB")
    if explicit:
        # An explicit choice is never second-guessed by a fallback.
        return [explicit]
    found = []
    ffi = environ.get("QUORVEL_LIB")
    if ffi:
        found.append(str(Path(ffi).parent / _LIB_NAME))
    found += _native._candidates(package_dir, {}, _LIB_NAME, "QUORVEL_CHECK_LIB", "src/ffi")
    return found


_lock = threading.Lock()
_loaded: Optional[ctypes.CDLL] = None
_tried = False
_load_error = ""


def _load() -> Optional[ctypes.CDLL]:
    lib, errors = _native.load_first(_candidates(Path(__file__).resolve().parent, os.environ))
    if lib is None:
        global _load_error
        _load_error = "; ".join(errors)
        return None
    # The report comes back as c_void_p so that it can be released.
    lib.quorvel_check_policy.restype = ctypes.c_void_p
    lib.quorvel_check_policy.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
    lib.quorvel_check_free.restype = None
    lib.quorvel_check_free.argtypes = [ctypes.c_void_p]
    return lib


def library() -> Optional[ctypes.CDLL]:
    """libquorvel_check, loaded on first use; None when it cannot be loaded."""
    global _loaded, _tried
    with _lock:
        if not _tried:
            _loaded = _load()
            _tried = True
        return _loaded


def load_error() -> str:
    """Why library() gave None (empty while it has not been asked, or loaded)."""
    return _load_error


def report(data: bytes) -> Optional[dict[str, Any]]:
    """The report on a policy document, parsed; None without the library."""
    lib = library()
    if lib is None:
        return None
    ptr = lib.quorvel_check_policy(data, len(data))
    if not ptr:
        return None
    try:
        return json.loads(ctypes.string_at(ptr).decode("utf-8"))
    finally:
        lib.quorvel_check_free(ptr)


def rejection_message(rep: Optional[dict[str, Any]]) -> str:
    """'policy rejected (Kind): reason; key: value, ...' from a report of a
    rejected policy, or the plain 'policy rejected' without one."""
    if rep is None:
        return "policy rejected"
    message = "policy " + str(rep.get("reason", "rejected"))
    error = rep.get("error") or {}
    details = [f"{key}: {value}" for key, value in error.items()]
    if details:
        message += " (" + "; ".join(details) + ")"
    return message


def strict_message(rep: dict[str, Any]) -> str:
    """The strict findings of a report in one message."""
    findings = rep.get("strict_findings") or []
    parts = [f"{f.get('check')} at {f.get('path') or 'the top level'}: {f.get('message')}" for f in findings]
    return f"policy refused by the strict check, {len(findings)} finding(s): " + "; ".join(parts)
