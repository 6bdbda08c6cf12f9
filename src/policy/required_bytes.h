// Required bytes of a pattern: a set of bytes of which every non-empty match
// contains at least one. A text holding none of them cannot match, so the
// pattern need not run on it at all.
#pragma once

#include <bitset>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel::policy {

using ByteSet = std::bitset<256>;

// Works on a pattern in RE2 syntax (after translation). Nothing when the
// pattern can match the empty text, or uses syntax this analysis does not
// follow: then every text must be scanned.
std::optional<ByteSet> required_bytes(std::string_view re2_pattern);

// Sets of bytes such that every non-empty match holds a byte of each, the
// rarest first, none holding another. Empty when nothing is known.
std::vector<ByteSet> required_byte_sets(std::string_view re2_pattern);

// How many characters of every match of the pattern start with a byte of
// `counted`, at least: a text with fewer such bytes cannot match. 0 when
// nothing is known.
size_t min_count(std::string_view re2_pattern, const ByteSet& counted);

}  // namespace quorvel::policy
