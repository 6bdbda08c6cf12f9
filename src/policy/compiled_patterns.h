// CompiledPatterns: a policy's Regex patterns compiled once at load, shared
// read-only by every encode that uses the policy, with a multi-pattern
// filter that tells in one scan which patterns can match a text.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>
#include <re2/set.h>

#include "policy/model.h"
#include "policy/required_bytes.h"
#include "util/result.h"

namespace quorvel::policy {

class CompiledPatterns {
 public:
  struct Entry {
    std::string name;
    std::unique_ptr<const re2::RE2> re;
  };
  struct Failure {
    std::string pattern;
    std::string message;
    std::string name;  // the pattern's name
  };

  // Whether the filters that rule patterns out before they run are built.
  // Without them every pattern runs on every string: the plain path that
  // the filtered one must always agree with.
  enum class Filters { kOn, kOff };

  // Compiles every pattern in order; the first failure comes back with the
  // pattern's text, the engine's message and the pattern's name.
  static Result<std::shared_ptr<const CompiledPatterns>, Failure> compile(
      const std::vector<PiiPattern>& patterns, Filters filters = Filters::kOn);
  static std::shared_ptr<const CompiledPatterns> empty();

  const std::vector<Entry>& entries() const { return entries_; }
  bool has_filter() const { return filter_ != nullptr; }

  // Indices, ascending, of the patterns that can match somewhere in `text`:
  // those whose required bytes occur in it, narrowed by the multi-pattern
  // filter to those that do match when it can run. Adds the bytes the
  // filters examined to `*examined` when given.
  void candidates(std::string_view text, std::vector<int>* out,
                  uint64_t* examined = nullptr) const;

  // A position of `text` at or after which no non-empty match of pattern
  // `i` can start: one past the last byte that the pattern's required set
  // holds (text.size() when nothing is known). Reads `text` from its end
  // back to that byte, and adds the bytes read to `*examined` when given.
  size_t match_limit(int i, std::string_view text, uint64_t* examined = nullptr) const;

 private:
  // candidates(), adding the bytes examined to `scanned`.
  void filter(std::string_view text, std::vector<int>* out, uint64_t& scanned) const;
  // Patterns that may run on `text` judging by the bytes it holds, as bits
  // of pattern indices (only with at most 64 patterns). Each adds the bytes
  // it examined to `examined`.
  uint64_t byte_candidates(std::string_view text, uint64_t& examined) const;
  // `possible` without the patterns that need more digits than `text` has.
  uint64_t enough_digits(std::string_view text, uint64_t possible, uint64_t& examined) const;
  // `possible` without the patterns a further required set of which `text`
  // does not touch.
  uint64_t touches_more_sets(std::string_view text, uint64_t possible,
                             uint64_t& examined) const;
  void plan_vector_skip();

  std::vector<Entry> entries_;
  std::unique_ptr<re2::RE2::Set> filter_;
  // For every byte, the patterns whose rarest required set holds it;
  // `unfiltered_` holds the patterns without required bytes, which always run.
  bool byte_filter_ = false;
  uint64_t unfiltered_ = 0;
  uint64_t by_byte_[256] = {};
  // Further required sets of a pattern, checked only while it is a candidate.
  static constexpr size_t kSetsPerPattern = 3;
  struct MoreSet {
    int pattern = 0;
    int single = -1;  // the set's one byte, or -1 when it has several
    std::array<bool, 256> bytes{};
  };
  std::vector<MoreSet> more_sets_;
  // The ASCII bytes that matter to some pattern as at most kMaxRanges
  // ranges, so that 16 bytes at a time can be found uninteresting; and
  // whether any non-ASCII byte matters.
  static constexpr size_t kMaxRanges = 6;
  size_t range_count_ = 0;
  uint8_t range_low_[kMaxRanges] = {};
  uint8_t range_width_[kMaxRanges] = {};
  bool high_bytes_matter_ = false;
  bool vector_skip_ = false;
  // For every pattern, how many characters of any match start with an ASCII
  // digit or a byte from 0xC0 (where every non-ASCII digit starts); and the
  // patterns for which that is more than one.
  uint32_t min_digits_[64] = {};
  uint64_t digit_counted_ = 0;
};

// Bytes of `text` that are ASCII digits or at least 0xC0; counting may stop
// once `enough` are seen. Adds the bytes it read to `*examined` when given.
size_t count_digit_bytes(std::string_view text, size_t enough, uint64_t* examined = nullptr);

}  // namespace quorvel::policy
