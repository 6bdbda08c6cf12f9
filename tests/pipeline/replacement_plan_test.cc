// The replacement plan through the automaton against one search per needle,
// on small alphabets where needles overlap, nest and repeat; and the plan's
// own rules on a few cases worked by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "pipeline/needle_automaton.h"
#include "pipeline/replacement_plan.h"

namespace quorvel::pipeline {
namespace {

std::string show(std::string_view text, const std::vector<PlannedReplacement>& plan) {
  std::string out;
  size_t pos = 0;
  for (const PlannedReplacement& r : plan) {
    out.append(text.substr(pos, r.start - pos));
    out += "[" + std::to_string(r.needle) + "]";
    pos = r.end;
  }
  out.append(text.substr(pos));
  return out;
}

TEST(ReplacementPlan, FollowsNeedleOrderThenLeftToRight) {
  struct Case {
    std::string text;
    std::vector<std::string_view> needles;
    std::string want;
  };
  const std::vector<Case> cases = {
      // An earlier needle's spans win over a later needle's overlapping ones.
      {"abcabc", {"bc", "ab"}, "a[0]a[0]"},
      {"abcabc", {"ab", "bc"}, "[0]c[0]c"},
      // A needle's own occurrences do not overlap; the leftmost wins.
      {"aaaaa", {"aa"}, "[0][0]a"},
      // A later needle still takes what is left between earlier spans.
      {"xaaxa", {"xa", "a"}, "[0][1][0]"},
      // A needle inside a longer earlier one is not taken there.
      {"abcd bc", {"abcd", "bc"}, "[0] [1]"},
      // Nothing found.
      {"hello", {"xyz", "yz"}, "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(show(c.text, plan_replacements_by_search(c.text, c.needles)), c.want);
    EXPECT_EQ(show(c.text, plan_replacements_by_automaton(c.text, c.needles)), c.want);
  }
}

TEST(ReplacementPlan, AutomatonMatchesSearchOnRandomTexts) {
  std::mt19937 rng(7041);
  size_t replacements = 0;
  for (int round = 0; round < 3000; ++round) {
    // Two or three letters make needles that nest in and overlap each other.
    const std::string alphabet = round % 3 == 0 ? "ab" : round % 3 == 1 ? "abc" : "ab\xC3\xA9<";
    std::string text;
    const size_t n = rng() % 200;
    for (size_t i = 0; i < n; ++i) text.push_back(alphabet[rng() % alphabet.size()]);

    std::vector<std::string> owned;
    const size_t count = 1 + rng() % 12;
    while (owned.size() < count) {
      std::string needle;
      if (!text.empty() && rng() % 3 != 0) {
        const size_t start = rng() % text.size();
        needle = text.substr(start, 1 + rng() % std::min<size_t>(8, text.size() - start));
      } else {
        const size_t len = 1 + rng() % 5;
        for (size_t i = 0; i < len; ++i) needle.push_back(alphabet[rng() % alphabet.size()]);
      }
      if (std::find(owned.begin(), owned.end(), needle) == owned.end()) owned.push_back(needle);
    }
    const std::vector<std::string_view> needles(owned.begin(), owned.end());

    const auto want = plan_replacements_by_search(text, needles);
    const auto got = plan_replacements_by_automaton(text, needles);
    SCOPED_TRACE("text " + text);
    ASSERT_EQ(show(text, got), show(text, want));
    ASSERT_EQ(show(text, plan_replacements(text, needles)), show(text, want));
    replacements += want.size();
  }
  EXPECT_GT(replacements, 20000u);
}

TEST(NeedleAutomaton, ReportsEveryOccurrenceIncludingOverlapping) {
  const std::vector<std::string_view> needles = {"he", "she", "his", "hers", "e"};
  const NeedleAutomaton automaton(needles);
  std::vector<std::pair<uint32_t, size_t>> found;
  automaton.scan("ushers", [&](uint32_t k, size_t start) { found.emplace_back(k, start); });
  // By end position; at one end, the longer needle first.
  const std::vector<std::pair<uint32_t, size_t>> want = {{1, 1}, {0, 2}, {4, 3}, {3, 2}};
  EXPECT_EQ(found, want);
}

}  // namespace
}  // namespace quorvel::pipeline
