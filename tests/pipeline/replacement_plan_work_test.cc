// The work of a replacement plan, counted at 128 KiB and at 1 MiB of text for
// the shapes that make it expensive: the bytes read and the occurrences
// stored per text byte must not grow with the text, and the occurrences held
// at once stay within a small multiple of length plus needles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "pipeline/replacement_plan.h"

namespace quorvel::pipeline {
namespace {

constexpr size_t kSmall = 128 << 10;
constexpr size_t kLarge = 1 << 20;

struct Input {
  std::string text;
  std::vector<std::string> needles;
};

// Words joined by `between` until the text reaches n bytes; the needles are
// the distinct words in order of their first place, as findings give them.
Input findings(const std::function<std::string(size_t)>& word, std::string_view between, size_t n) {
  Input in;
  std::unordered_set<std::string> seen;
  for (size_t i = 0; in.text.size() < n; ++i) {
    std::string w = word(i);
    if (i > 0) in.text += between;
    in.text += w;
    if (seen.insert(w).second) in.needles.push_back(std::move(w));
  }
  return in;
}

// 1^L 1^(L-1) ... 1, with the least L that fills n bytes.
Input falling_runs(size_t n) {
  size_t longest = 1;
  while (longest * (longest + 1) / 2 + longest - 1 < n) ++longest;
  return findings([longest](size_t i) { return std::string(longest - i, '1'); }, " ", n);
}

// Runs of a, each four times as long as the needle a...ab, which grows with
// the text and ends it: a search that compares the needle at each place
// reads a needle's length per text byte. With two needles the second is the
// first less one a.
Input almost_runs(size_t n, size_t needles) {
  const size_t m = n / 128;
  Input in;
  for (size_t k = 0; k < needles; ++k) in.needles.push_back(std::string(m - 1 - k, 'a') + "b");
  while (in.text.size() + 4 * m + 1 + m <= n) in.text += std::string(4 * m, 'a') + " ";
  in.text += in.needles[0];
  return in;
}

// "xa" takes the start of each "aab", which leaves its end to "b".
Input blocked_at_start(size_t n) {
  Input in{"xa aab b", {"xa", "aab", "b"}};
  while (in.text.size() < n) in.text += " xaab";
  return in;
}

struct Shape {
  const char* name;
  std::function<Input(size_t)> make;
  // How the plan is made, with the counters to fill.
  std::function<std::vector<PlannedReplacement>(std::string_view, std::span<const std::string_view>,
                                                PlanWork*)>
      plan;
};

std::vector<PlannedReplacement> any_way(std::string_view text, std::span<const std::string_view> needles,
                                        PlanWork* work) {
  return plan_replacements(text, needles, work);
}

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"rising runs 1 11 111",
       [](size_t n) { return findings([](size_t i) { return std::string(i + 1, '1'); }, " ", n); }, any_way},
      {"rising runs of six zeros and more",
       [](size_t n) { return findings([](size_t i) { return std::string(i + 6, '0'); }, " ", n); }, any_way},
      {"falling runs", falling_runs, any_way},
      {"an e-mail address every 32 bytes",
       [](size_t n) {
         return findings(
             [](size_t i) {
               char mail[32];
               std::snprintf(mail, sizeof mail, "u%07zu@example.com", i);
               return std::string(mail);
             },
             " lorem ipsu ", n);
       },
       any_way},
      {"numbers held in each other",
       [](size_t n) {
         std::mt19937 rng(12345);
         return findings(
             [&rng](size_t) {
               const std::string digits = "12345678901234567890";
               return digits.substr(rng() % 10, 2 + rng() % 7);
             },
             " ", n);
       },
       any_way},
      {"occurrences blocked at the start, by automaton", blocked_at_start, plan_replacements_by_automaton},
      {"occurrences blocked at the start, by search", blocked_at_start, plan_replacements_by_search},
      {"a...ab over runs of a, by search", [](size_t n) { return almost_runs(n, 1); },
       plan_replacements_by_search},
      {"a...ab over runs of a, by automaton", [](size_t n) { return almost_runs(n, 2); },
       plan_replacements_by_automaton},
  };
  return all;
}

struct Counted {
  size_t length;
  size_t needles;
  PlanWork work;
  std::vector<PlannedReplacement> plan;
  Input input;
};

Counted count(const Shape& shape, size_t n) {
  Counted c{0, 0, {}, {}, shape.make(n)};
  const std::vector<std::string_view> needles(c.input.needles.begin(), c.input.needles.end());
  c.length = c.input.text.size();
  c.needles = needles.size();
  c.plan = shape.plan(c.input.text, needles, &c.work);
  return c;
}

double per_byte(size_t x, size_t length) { return static_cast<double>(x) / static_cast<double>(length); }

TEST(ReplacementPlanWork, PerByteWorkDoesNotGrowWithTheText) {
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    const Counted small = count(shape, kSmall);
    const Counted large = count(shape, kLarge);
    ASSERT_GE(small.length, kSmall * 9 / 10);
    ASSERT_GE(large.length, kLarge * 9 / 10);
    for (const Counted* c : {&small, &large}) {
      SCOPED_TRACE(std::to_string(c->length) + " bytes, " + std::to_string(c->needles) + " needles");
      std::printf("%-48s %8zu bytes %6zu needles: read %.2f, stored %.3f, peak %.3f per byte\n", shape.name,
                  c->length, c->needles, per_byte(c->work.bytes_scanned, c->length),
                  per_byte(c->work.occurrences_stored, c->length),
                  per_byte(c->work.peak_occurrences, c->length));
      EXPECT_LE(c->work.bytes_scanned, 4 * c->length);
      EXPECT_LE(c->work.occurrences_stored, 2 * c->length);
      EXPECT_LE(c->work.peak_occurrences, 2 * (c->length + c->needles));
      EXPECT_FALSE(c->plan.empty());
      if (std::string_view(shape.name) == "occurrences blocked at the start, by automaton") {
        EXPECT_GT(c->work.occurrences_passed_on, c->length / 6);
      }
    }
    EXPECT_LE(per_byte(large.work.bytes_scanned, large.length),
              1.1 * per_byte(small.work.bytes_scanned, small.length));
    EXPECT_LE(per_byte(large.work.occurrences_stored, large.length),
              1.1 * per_byte(small.work.occurrences_stored, small.length));
  }
}

// What the plans of those shapes are, worked out from how they are built.
TEST(ReplacementPlanWork, PlansOfTheShapesAreTheExpectedOnes) {
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    const Counted c = count(shape, kSmall);
    const std::string_view text = c.input.text;
    // Each span holds its needle's text, and spans never overlap.
    size_t pos = 0;
    for (const PlannedReplacement& r : c.plan) {
      ASSERT_GE(r.start, pos);
      ASSERT_EQ(text.substr(r.start, r.end - r.start), c.input.needles[r.needle]);
      pos = r.end;
    }
    const std::string name = shape.name;
    if (name.starts_with("rising runs 1")) {
      // "1" comes first and takes every 1.
      EXPECT_EQ(c.plan.size(), static_cast<size_t>(std::count(text.begin(), text.end(), '1')));
    } else if (name.starts_with("rising runs of six")) {
      // Six zeros come first and take each run in sixes.
      size_t want = 0;
      for (const std::string& run : c.input.needles) want += run.size() / 6;
      EXPECT_EQ(c.plan.size(), want);
    } else if (name.starts_with("falling runs") || name.starts_with("an e-mail")) {
      // Each needle takes its own place and nothing else.
      ASSERT_EQ(c.plan.size(), c.needles);
      for (size_t k = 0; k < c.plan.size(); ++k) EXPECT_EQ(c.plan[k].needle, k);
    } else if (name.starts_with("a...ab")) {
      ASSERT_EQ(c.plan.size(), 1u);
      EXPECT_EQ(c.plan[0].end, text.size());
    } else {
      // Few distinct needles: one search each is affordable here.
      const std::vector<std::string_view> needles(c.input.needles.begin(), c.input.needles.end());
      const auto want = plan_replacements_by_search(text, needles);
      ASSERT_EQ(c.plan.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(c.plan[i].start, want[i].start);
        EXPECT_EQ(c.plan[i].needle, want[i].needle);
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::pipeline
