// The check of a policy document behind libquorvel_check and `quorvel check`:
// the reader's verdict with the error's data, what the reader made of the
// document, every fallback, warnings, and the findings of the strict check.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <array>
#include <utility>
#include <vector>

#include "policy/model.h"
#include "policy/reader.h"

namespace quorvel::check {

// Something found at a place of the document. `path` runs from the top
// level: "quorvel_policy.mapping_rules[0].strategy", "" for the document.
struct Finding {
  std::string check;  // strict findings only: "fallback", "unknown_member", ...
  std::string path;
  std::string message;
};

struct Fallback {
  std::string record;  // "quorvel_policy", "tracing_policy", "llm_config"
  std::string to;      // "default", "rule_list_regex", "rule_list_llm"
  std::string path;    // where the strict reading failed first
  std::string message;
};

struct PolicyCheck {
  bool accepted = false;
  // Null when accepted; otherwise "NullText", "Parse", or the reader's kind.
  std::string kind;
  // "accepted", or the one-line reason of the rejection.
  std::string reason;
  // The error's data as member names and JSON texts, in order.
  std::vector<std::pair<std::string, std::string>> error;

  // Whether the text is one JSON value, so that the reader's report below
  // means something.
  bool parsed = false;
  std::optional<std::string> schema_version;
  policy::ReadReport read;
  std::vector<std::string> unknown_members;
  std::vector<Fallback> fallbacks;
  std::vector<Finding> warnings;
  std::vector<Finding> strict_findings;

  // The policy as the library loads it; null when rejected.
  std::unique_ptr<policy::PolicyConfig> config;

  bool strict_ok() const { return accepted && strict_findings.empty(); }
};

// What the reader did with each top-level member, in the format's order.
std::array<std::pair<std::string_view, policy::ReadReport::Member>, 8> top_level_members(
    const policy::ReadReport& read);

// Checks `text` (null `data` is the NullText rejection).
PolicyCheck check_policy(const char* data, size_t len);
inline PolicyCheck check_policy(std::string_view text) {
  return check_policy(text.data() == nullptr ? "" : text.data(), text.size());
}

// The report as one compact JSON object (see include/quorvel/check.h).
std::string report_json(const PolicyCheck& check);

// The verdict line of a load error, "rejected (InvalidPattern): a pattern
// does not compile", and the indented lines of its data.
std::pair<std::string, std::string> describe_error(const policy::PolicyLoadError& error);
std::string_view kind_name(policy::PolicyLoadError::Kind kind);

// The byte offset of the first ill-formed UTF-8 sequence, if any.
std::optional<size_t> first_bad_utf8(std::string_view text);

// "document", "default", "rule_list_regex", "rule_list_llm".
std::string_view source_name(policy::ReadReport::Source source);

}  // namespace quorvel::check
