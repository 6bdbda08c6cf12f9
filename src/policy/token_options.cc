/*
 * Parses the "token_options" object into TokenOptions and stops at the first member it does not
 * accept, reporting that member's dotted path. read_token_options records only the variable's
 * name, and options.key stays untouched until load_token_key reads that variable.
 */
#include "policy/token_options.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace quorvel::policy {
namespace {

TokenOptionsError error(std::string member, std::string message) {
  return TokenOptionsError{std::move(member), std::move(message)};
}

// A name that no variable can have (empty, or holding "=" or NUL): getenv
// would cut it at the NUL or match it against the wrong variable.
bool is_variable_name(std::string_view name) {
  // The explicit length 2 is needed: without it the literal would end at its NUL and only "="
  // would be searched.
  return !name.empty() && name.find_first_of(std::string_view("=\0", 2)) == std::string_view::npos;
}

}  // namespace

Result<TokenOptions, TokenOptionsError> read_token_options(const json::Value& v) {
  if (!v.is_object()) return Err(error("token_options", "must be an object"));
  TokenOptions options;
  // A repeated key is not refused; the later member overwrites the earlier.
  for (const json::Member& m : v.object()) {
    const std::string path = "token_options." + std::string(m.key);
    if (m.key == "reuse") {
      // A non-string value leaves s empty and falls through to the error branch.
      const std::string_view s = m.value.is_string() ? m.value.string() : std::string_view();
      if (m.value.is_string() && s == "never") {
        options.reuse = TokenOptions::Reuse::kNever;
      } else if (m.value.is_string() && s == "session") {
        options.reuse = TokenOptions::Reuse::kSession;
      } else {
        return Err(error(path, "must be \"never\" or \"session\""));
      }
    } else if (m.key == "key_env") {
      if (!m.value.is_string() || !is_variable_name(m.value.string())) {
        return Err(error(path, "must name an environment variable"));
      }
      options.key_env = std::string(m.value.string());
    } else {
      return Err(error(path, "is not a token option (known: \"reuse\", \"key_env\")"));
    }
  }
  return options;
}

bool load_token_key(TokenOptions& options) {
  // Without a variable name the call succeeds and leaves options.key as it was.
  if (options.key_env.empty()) return true;
  const char* value = std::getenv(options.key_env.c_str());
  if (value == nullptr) return false;
  const size_t len = std::strlen(value);
  // With the default minimum of 16, a 15-byte value fails here.
  if (len < kMinTokenKeyBytes) return false;
  options.key.assign(value, len);
  return true;
}

}  // namespace quorvel::policy
