// Where the texts of a string's findings get replaced. Each finding's text is
// replaced wherever it occurs, not only where it was found, so a string with
// many findings needs the occurrences of every text. Searching the string
// once per text costs findings x length; the automaton finds them in one
// pass, keeping at most one occurrence per text position.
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

// The work of one plan, added up across the calls that are handed the same
// counters. Occurrences are the candidate places held in memory before they
// are taken or ruled out; the plan itself is not counted.
struct PlanWork {
  size_t bytes_scanned = 0;          // text and needle bytes read by scans and searches
  size_t occurrences_stored = 0;     // occurrences put in memory, over the whole call
  size_t peak_occurrences = 0;       // most occurrences in memory at one time
  size_t needles_dropped = 0;        // needles that hold an earlier one, so replace nothing
  size_t occurrences_passed_on = 0;  // occurrences handed on to a shorter needle
};

// For each needle in order, its occurrences in `text` from left to right that
// overlap neither an earlier occurrence taken for it nor a span taken for an
// earlier needle. Needles are distinct and not empty. Sorted by start.
// Memory is linear in the text plus the needles; see replacement_plan.cc for
// the time each way takes.
std::vector<PlannedReplacement> plan_replacements(std::string_view text,
                                                  std::span<const std::string_view> needles,
                                                  PlanWork* work = nullptr);

// The same plan, always through one search of `text` per needle: the cheaper
// way for a few needles.
std::vector<PlannedReplacement> plan_replacements_by_search(
    std::string_view text, std::span<const std::string_view> needles, PlanWork* work = nullptr);

// The same plan, always through the automaton.
std::vector<PlannedReplacement> plan_replacements_by_automaton(
    std::string_view text, std::span<const std::string_view> needles, PlanWork* work = nullptr);

}  // namespace quorvel::pipeline
