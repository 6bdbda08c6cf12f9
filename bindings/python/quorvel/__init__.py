"""Python binding of libquorvel_ffi: keeps PII out of the JSON payloads an
application exchanges with an LLM agent.

The shared library is taken from ``QUORVEL_LIB`` when that is set, else from
this package's folder, else from the source tree's ``build/src/ffi/``, else
from the dynamic loader's search path. libquorvel_check, which gives the
reason a policy is rejected (PolicyError.kind and .report), is taken from
``QUORVEL_CHECK_LIB`` when that is set, else from the folder of
``QUORVEL_LIB``, else from the same places; without it a rejected policy
raises PolicyError with the plain message "policy rejected".
"""

from ._api import Config, DecodeEnvelope, EncodeEnvelope, Enforcer, PolicyError
from ._chat import ChatGuard, RestoreResult, UnrestoredTokens
from ._stream import StreamDecoder

__all__ = [
    "ChatGuard",
    "Config",
    "DecodeEnvelope",
    "EncodeEnvelope",
    "Enforcer",
    "PolicyError",
    "RestoreResult",
    "StreamDecoder",
    "UnrestoredTokens",
]
