// plan_replacements and both of its ways against a plain reference that
// follows the rule word for word, over random texts of small alphabets:
// needles cut from the text as findings are (at disjoint places, in order of
// where they start, each text once), the same needles in other orders, and
// needles that nest in and overlap each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "pipeline/replacement_plan.h"

namespace quorvel::pipeline {
namespace {

// For each needle in order, each place it occurs from left to right, taken
// when it overlaps no span taken so far.
std::vector<PlannedReplacement> reference_plan(std::string_view text,
                                               const std::vector<std::string_view>& needles) {
  std::vector<PlannedReplacement> taken;
  for (size_t k = 0; k < needles.size(); ++k) {
    const size_t m = needles[k].size();
    for (size_t p = 0; p + m <= text.size(); ++p) {
      if (text.substr(p, m) != needles[k]) continue;
      const bool overlaps = std::any_of(taken.begin(), taken.end(), [&](const PlannedReplacement& t) {
        return t.start < p + m && p < t.end;
      });
      if (!overlaps) taken.push_back({p, p + m, static_cast<uint32_t>(k)});
    }
  }
  std::sort(taken.begin(), taken.end(),
            [](const PlannedReplacement& a, const PlannedReplacement& b) { return a.start < b.start; });
  return taken;
}

std::string show(std::string_view text, const std::vector<PlannedReplacement>& plan) {
  std::string out;
  size_t pos = 0;
  for (const PlannedReplacement& r : plan) {
    if (r.start < pos || r.end > text.size()) return "bad span in " + out;
    out.append(text.substr(pos, r.start - pos));
    out += "[" + std::to_string(r.needle) + "]";
    pos = r.end;
  }
  out.append(text.substr(pos));
  return out;
}

std::string random_text(std::mt19937& rng, std::string_view alphabet, size_t n) {
  std::string text;
  switch (rng() % 3) {
    case 0:  // uniform
      for (size_t i = 0; i < n; ++i) text.push_back(alphabet[rng() % alphabet.size()]);
      break;
    case 1: {  // a short word repeated, now and then changed: many overlapping repeats
      std::string word;
      for (size_t i = 0, len = 1 + rng() % 4; i < len; ++i) word.push_back(alphabet[rng() % alphabet.size()]);
      while (text.size() < n) {
        text += word;
        if (rng() % 4 == 0) text.back() = alphabet[rng() % alphabet.size()];
      }
      text.resize(n);
      break;
    }
    default:  // runs of one letter
      while (text.size() < n) text.append(1 + rng() % 7, alphabet[rng() % alphabet.size()]);
      text.resize(n);
      break;
  }
  return text;
}

// Texts of findings at disjoint places, in order of start, each text once.
std::vector<std::string> findings_of(std::mt19937& rng, const std::string& text) {
  std::vector<std::string> found;
  std::unordered_set<std::string> seen;
  const size_t gap = rng() % 4;
  const size_t longest = 1 + rng() % 9;
  size_t pos = rng() % 3;
  while (pos < text.size()) {
    const size_t len = std::min<size_t>(1 + rng() % longest, text.size() - pos);
    std::string t = text.substr(pos, len);
    if (seen.insert(t).second) found.push_back(std::move(t));
    pos += len + rng() % (gap + 1);
  }
  return found;
}

TEST(ReplacementPlanDifferential, EveryWayMatchesThePlainRule) {
  std::mt19937 rng(90210);
  const std::vector<std::string> alphabets = {"ab", "abc", "01", "aab", "ab\xC3\xA9<"};
  PlanWork automaton_work;
  size_t replacements = 0;
  size_t cases_by_automaton = 0;
  for (int round = 0; round < 30000; ++round) {
    const std::string& alphabet = alphabets[static_cast<size_t>(round) % alphabets.size()];
    const size_t n = rng() % 5 == 0 ? rng() % 400 : rng() % 90;
    const std::string text = random_text(rng, alphabet, n);

    std::vector<std::string> owned;
    const int mode = round % 4;
    if (mode <= 1) {
      owned = findings_of(rng, text);
      if (mode == 1) std::shuffle(owned.begin(), owned.end(), rng);
    } else {
      // Substrings anywhere and words of the alphabet, in any order.
      const size_t count = 1 + rng() % 16;
      for (size_t tries = 0; owned.size() < count && tries < 4 * count; ++tries) {
        std::string needle;
        if (!text.empty() && rng() % 4 != 0) {
          const size_t start = rng() % text.size();
          needle = text.substr(start, 1 + rng() % std::min<size_t>(10, text.size() - start));
        } else {
          for (size_t i = 0, len = 1 + rng() % 5; i < len; ++i) {
            needle.push_back(alphabet[rng() % alphabet.size()]);
          }
        }
        if (std::find(owned.begin(), owned.end(), needle) == owned.end()) owned.push_back(needle);
      }
    }
    if (mode == 0 && owned.size() > 24) owned.resize(24 + rng() % (owned.size() - 23));
    const std::vector<std::string_view> needles(owned.begin(), owned.end());

    const std::string want = show(text, reference_plan(text, needles));
    SCOPED_TRACE("text \"" + text + "\", " + std::to_string(needles.size()) + " needles");
    ASSERT_EQ(show(text, plan_replacements_by_search(text, needles)), want);
    ASSERT_EQ(show(text, plan_replacements_by_automaton(text, needles, &automaton_work)), want);
    ASSERT_EQ(show(text, plan_replacements(text, needles)), want);
    replacements += static_cast<size_t>(std::count(want.begin(), want.end(), '['));
    if (needles.size() > 4) ++cases_by_automaton;
  }
  // The cases reach every rule: plenty of replacements, needles dropped for
  // holding an earlier one, and occurrences blocked at the start and handed
  // on to a shorter needle; plan_replacements took each of its ways often.
  EXPECT_GT(replacements, 500000u);
  EXPECT_GT(automaton_work.needles_dropped, 50000u);
  EXPECT_GT(automaton_work.occurrences_passed_on, 80000u);
  EXPECT_GT(cases_by_automaton, 10000u);
  EXPECT_LT(cases_by_automaton, 27000u);
}

}  // namespace
}  // namespace quorvel::pipeline
