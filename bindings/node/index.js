'use strict';
// Node binding of libquorvel_ffi: keeps PII out of the JSON payloads an
// application exchanges with an LLM agent. The shared library is taken from
// QUORVEL_LIB when that is set, else from this package's
// prebuilds/<platform>-<arch>/, else from the source tree's build/src/ffi/,
// else from the dynamic loader's path. libquorvel_check, which gives the
// reason a policy is rejected (the kind and report of a PolicyError), is
// taken from QUORVEL_CHECK_LIB when that is set, else from the folder of
// QUORVEL_LIB, else from the same places; without it a rejected policy throws
// a PolicyError with the plain message "policy rejected".

const { Config, Enforcer, PolicyError } = require('./lib/api');
const { StreamDecoder } = require('./lib/stream');
const { ChatGuard, UnrestoredTokensError } = require('./lib/chat');

exports.Config = Config;
exports.Enforcer = Enforcer;
exports.PolicyError = PolicyError;
exports.StreamDecoder = StreamDecoder;
exports.ChatGuard = ChatGuard;
exports.UnrestoredTokensError = UnrestoredTokensError;
