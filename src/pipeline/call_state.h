// What one encode call carries through its passes, and what the pipeline
// needs of an enforcer, as plain data.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/uuid.h"
#include "vault/token_vault.h"

namespace quorvel::pipeline {

// An ordered list of names without duplicates: a name joins only if no equal
// text is there, so its first occurrence fixes its place.
class NameList {
 public:
  void add(std::string_view name) {
    if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.emplace_back(name);
  }
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

// The session side of token making: where mappings go and which counter
// values derive token values.
struct TokenSink {
  std::string_view session_id;
  Uuid session_uuid{};
  std::atomic<uint64_t>* token_counter = nullptr;
  vault::TokenVault* vault = nullptr;
  // Token values keyed with this secret (HMAC) when not empty.
  std::string_view key = {};
  // A PII type and value that already have a token in the vault get it back.
  bool reuse = false;
};

// Work one encode call did, counted so that tests can show that it grows
// with the payload and no faster. Counting costs an addition per step.
struct ScanWork {
  uint64_t filter_bytes = 0;      // bytes the pattern filters examined
  uint64_t engine_calls = 0;      // searches handed to the regular-expression engine
  uint64_t engine_bytes = 0;      // bytes from each search's start to its match's end, or
                                  // to the end of the text for a search that found nothing
  uint64_t planned_bytes = 0;     // bytes replacement planning scanned
  uint64_t occurrences = 0;       // occurrences replacement planning stored
  uint64_t peak_occurrences = 0;  // most occurrences held at once for one string
};

struct EncodeCall {
  uint32_t applied_count = 0;
  NameList rule_names;
  std::optional<uint16_t> signature;
  std::vector<int> scratch;  // candidate patterns of the string being scanned
  ScanWork work;
};

}  // namespace quorvel::pipeline
