// Where the texts of a string's findings get replaced. Each finding's text is
// replaced wherever it occurs, not only where it was found, so a string with
// many findings needs every occurrence of every text. Searching the string
// once per text costs findings x length; the automaton finds all of them in
// one pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quorvel::pipeline {

struct PlannedReplacement {
  size_t start;
  size_t end;
  uint32_t needle;  // index into the needles
};

// For each needle in order, its occurrences in `text` from left to right that
// overlap neither an earlier occurrence taken for it nor a span taken for an
// earlier needle. Needles are distinct and not empty. Sorted by start.
std::vector<PlannedReplacement> plan_replacements(std::string_view text,
                                                  std::span<const std::string_view> needles);

// The same plan, always through one search of `text` per needle; the
// reference for the automaton and the cheaper way for a few needles.
std::vector<PlannedReplacement> plan_replacements_by_search(
    std::string_view text, std::span<const std::string_view> needles);

// The same plan, always through the automaton.
std::vector<PlannedReplacement> plan_replacements_by_automaton(
    std::string_view text, std::span<const std::string_view> needles);

}  // namespace quorvel::pipeline
