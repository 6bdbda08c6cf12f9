// The "token_options" member of a policy document. It is a security setting,
// so it is read strictly: anything it holds that is not understood fails the
// load instead of being ignored.
#pragma once

#include <string>

#include "json/value.h"
#include "policy/model.h"
#include "util/result.h"

namespace quorvel::policy {

// What is wrong with "token_options", and where: `member` is its path from
// the top level ("token_options", "token_options.reuse", ...).
struct TokenOptionsError {
  std::string member;
  std::string message;
};

// Reads the value of "token_options": an object with at most "reuse"
// ("never" or "session") and "key_env" (the name of an environment
// variable). The key itself is not read here; see load_token_key().
Result<TokenOptions, TokenOptionsError> read_token_options(const json::Value& v);

// Keys shorter than this are refused.
inline constexpr size_t kMinTokenKeyBytes = 16;

// Reads the key named by options.key_env into options.key. False when the
// variable is unset or holds fewer than kMinTokenKeyBytes bytes (the caller
// reports it as a missing variable). Does nothing for unkeyed options.
bool load_token_key(TokenOptions& options);

}  // namespace quorvel::policy
