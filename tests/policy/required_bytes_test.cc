// The required-bytes analysis decides which patterns may be skipped for a
// text, so a wrong answer would let PII through: every match RE2 finds must
// hold one of the bytes the analysis names.
#include "policy/required_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "policy/compiled_patterns.h"
#include "policy/pattern_dialect.h"

namespace quorvel::policy {
namespace {

std::string members(const ByteSet& s) {
  std::string out;
  for (size_t b = 0x20; b < 0x7F; ++b) {
    if (s.test(b)) out.push_back(static_cast<char>(b));
  }
  return out;
}

std::optional<ByteSet> analyse(const std::string& dialect_pattern) {
  auto translated = translate_pattern(dialect_pattern);
  EXPECT_TRUE(translated.ok()) << dialect_pattern;
  return required_bytes(translated.value());
}

TEST(RequiredBytes, PicksTheRarestRequiredPart) {
  struct Case {
    std::string pattern;
    std::string ascii;  // printable ASCII members; empty for no set
  };
  const Case cases[] = {
      {R"([a-z]+@[a-z]+\.com)", "@"},
      {R"(\d{3}-\d{4})", "-"},
      {R"(\b\d+\b)", "0123456789"},
      {"abc", "a"},
      {"(?i)k", "Kk"},
      {"(?i:x)y", "y"},
      {"(a|b)c?", "ab"},
      {"(a|b?)", ""},
      {"x*", ""},
      {"x{0,3}", ""},
      {"x{2}", "x"},
      {"^$", ""},
      {R"([^a-z]#)", "#"},
      {"[.]", "."},
      {R"(\Q+-\E)", "+"},
  };
  for (const Case& c : cases) {
    auto got = analyse(c.pattern);
    if (c.ascii.empty()) {
      EXPECT_FALSE(got.has_value()) << c.pattern;
    } else {
      ASSERT_TRUE(got.has_value()) << c.pattern;
      EXPECT_EQ(members(*got), c.ascii) << c.pattern;
    }
  }
}

// The counted bytes are what count_digit_bytes counts: ASCII digits and every
// byte from 0xC0, where each non-ASCII digit starts.
ByteSet digit_class() {
  ByteSet s;
  for (size_t b = '0'; b <= '9'; ++b) s.set(b);
  for (size_t b = 0xC0; b < 256; ++b) s.set(b);
  return s;
}

size_t digits_needed(const std::string& dialect_pattern) {
  auto translated = translate_pattern(dialect_pattern);
  EXPECT_TRUE(translated.ok()) << dialect_pattern;
  return min_count(translated.value(), digit_class());
}

TEST(RequiredBytes, DigitsEveryMatchNeeds) {
  const std::pair<std::string, size_t> cases[] = {
      {R"(\b\d{4}(?: \d{4}){3}\b)", 16},
      {R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)", 4},
      {R"(\b[A-Z]{2}\d{2}(?: \d{4}){4} \d{2}\b)", 20},
      {R"(\(\d{3}\) \d{3}-\d{4})", 10},
      {R"(\d+)", 1},
      {R"(\d*)", 0},
      {R"(\d{2,5}x?)", 2},
      {R"(a|\d{3})", 0},
      {R"((\d{2}|\d{3}){2})", 4},
      {R"([0-9a])", 0},
      {R"([0-9]{3})", 3},
      {R"(\p{Nd}{3})", 3},
      {R"(\PN{3})", 0},
      {R"(.{5})", 0},
      {R"((?i:x)\d{3}[a-z])", 3},
      // No decimal digit has another case.
      {R"((?i)\d{3})", 3},
      // Under (?i) a letter class folds, and may then hold any letter.
      {R"((?i)\p{L}\d{2})", 2},
      {R"(\d{0}\d)", 1},
      {R"(\d{1000})", 1000},
      // An unfinished count is literal text: a digit, then "{2".
      {R"(\d{2)", 2},
  };
  for (const auto& [pattern, want] : cases) {
    EXPECT_EQ(digits_needed(pattern), want) << pattern;
  }
}

TEST(RequiredBytes, CountDigitBytesMatchesAPlainCount) {
  std::mt19937 rng(99);
  const std::string pieces[] = {"a", "0", "9", "/", ":", " ", "\xC3\xA9", "\xD9\xA3",
                                "\xF0\x9F\x98\x80", "\x7F", "\x80"};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    // Some texts are long enough for per-lane counts to pass 255.
    const size_t n = round % 50 == 0 ? 20000 + rng() % 2000 : rng() % 60;
    for (size_t i = 0; i < n; ++i) text += pieces[rng() % (round % 100 == 0 ? 3 : std::size(pieces))];
    size_t want = 0;
    for (char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      want += (c >= '0' && c <= '9') || c >= 0xC0 ? 1 : 0;
    }
    ASSERT_EQ(count_digit_bytes(text, SIZE_MAX), want) << text;
    // Stopping early still reports at least what was asked for.
    const size_t enough = rng() % 8;
    EXPECT_GE(count_digit_bytes(text, enough), std::min(enough, want)) << text;
  }
}

TEST(RequiredBytes, EverySetAMatchNeeds) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)", {"0123456789", "."}},
      {R"([a-z]+@[a-z]+\.com)", {"@", ".", "c", "o", "m"}},
      {R"(\d{3}-\d{4})", {"-", "0123456789"}},
      {"a(b|c)d?", {"a", "bc"}},
      {"(ab|cd)+", {"ac"}},
      {"x*y?", {}},
      {"(?i)k", {"Kk"}},
  };
  for (const auto& [pattern, want] : cases) {
    auto translated = translate_pattern(pattern);
    ASSERT_TRUE(translated.ok()) << pattern;
    std::vector<std::string> got;
    for (const ByteSet& s : required_byte_sets(translated.value())) got.push_back(members(s));
    EXPECT_EQ(got, want) << pattern;
  }
}

TEST(RequiredBytes, CaseFoldingKeepsNonAsciiForms) {
  // Under (?i) "k" also matches the Kelvin sign U+212A, whose first byte is
  // not ASCII.
  auto got = analyse("(?i)k");
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->test(0xE2));
}

// Random patterns over a small alphabet, random texts: every non-empty match
// holds a required byte.
TEST(RequiredBytes, EveryMatchHoldsARequiredByte) {
  std::mt19937 rng(7);
  const std::vector<std::string> atoms = {
      "a", "b", "@", "-", ".", "\\.", "\\d", "\\w", "\\s", "\\D", "[ab]", "[^a]", "[a-c@]",
      "[\\d-]", "é", "[é-ü]", "\\x{41}", "(?i:b)", "\\bk", "[[:digit:]]", "\\p{Lu}", "\\PL", "(?s:.)",
      "(?:\\d{2})", "[0-9]", "\\p{Nd}", "٣", "7", "(?:[0-9]{2}|\\d{3})"};
  const std::vector<std::string> quantifiers = {"", "", "", "*", "+", "?", "{2}", "{0,2}", "{1,}", "+?"};
  const std::string alphabet[] = {"a", "b", "c", "@", "-", ".", "1", "7", " ", "\n", "é", "ü", "K", "k",
                                  "\xE2\x84\xAA", "B", "_", "٣", "0", "9"};
  const std::string digit_alphabet[] = {"1", "7", "0", "٣", "-", ".", " ", "a"};
  int checked = 0;
  int digits_checked = 0;
  int sets_checked = 0;
  for (int round = 0; round < 400; ++round) {
    std::string pattern;
    const int pieces = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < pieces; ++i) {
      std::string piece = atoms[rng() % atoms.size()];
      if (rng() % 4 == 0) piece = "(" + piece + "|" + atoms[rng() % atoms.size()] + ")";
      pattern += piece + quantifiers[rng() % quantifiers.size()];
    }
    if (rng() % 5 == 0) pattern = "(?i)" + pattern;
    auto translated = translate_pattern(pattern);
    if (!translated.ok()) continue;
    auto compiled = compile_pattern(pattern);
    ASSERT_TRUE(compiled.ok()) << pattern;
    const auto required = required_bytes(translated.value());
    const size_t digits = min_count(translated.value(), digit_class());
    const std::vector<ByteSet> sets = required_byte_sets(translated.value());
    for (int t = 0; t < 30; ++t) {
      std::string text;
      const int len = static_cast<int>(rng() % 12);
      // Every other text is mostly digits, so that patterns needing several
      // match often enough.
      for (int i = 0; i < len; ++i) {
        text += t % 2 == 0 ? alphabet[rng() % std::size(alphabet)]
                           : digit_alphabet[rng() % std::size(digit_alphabet)];
      }
      re2::StringPiece input(text), match;
      size_t pos = 0;
      while (pos <= text.size() &&
             compiled.value()->Match(input, pos, text.size(), re2::RE2::UNANCHORED, &match, 1)) {
        const size_t start = static_cast<size_t>(match.data() - text.data());
        ASSERT_GE(count_digit_bytes(match, SIZE_MAX), digits)
            << "pattern " << pattern << " matched \"" << std::string(match) << "\"";
        if (digits > 1) ++digits_checked;
        if (!match.empty()) {
          if (!required) break;  // no set: the pattern always runs
          bool holds = false;
          for (char c : match) holds = holds || required->test(static_cast<unsigned char>(c));
          ASSERT_TRUE(holds) << "pattern " << pattern << " matched \"" << std::string(match)
                             << "\" without a required byte " << members(*required);
          for (const ByteSet& set : sets) {
            bool touched = false;
            for (char c : match) touched = touched || set.test(static_cast<unsigned char>(c));
            ASSERT_TRUE(touched) << "pattern " << pattern << " matched \"" << std::string(match)
                                 << "\" without a byte of " << members(set);
            ++sets_checked;
          }
          ++checked;
        }
        pos = start + std::max<size_t>(match.size(), 1);
      }
    }
  }
  EXPECT_GT(checked, 500);
  EXPECT_GT(digits_checked, 40);
  EXPECT_GT(sets_checked, 1000);
}

// Negated classes, negated shorthands and properties, POSIX classes and
// Unicode case folding: each of these patterns matches its text, so the
// filter must let the text through to the pattern, alone in a policy (where
// the byte filter decides) and beside others.
TEST(RequiredBytes, NegationsAndUnicodeFoldsNeverRuleOutAMatch) {
  const std::pair<std::string, std::string> cases[] = {
      {R"([^\W_]+@[^\W_]+\.com)", "mail bob@example.com today"},
      {R"([^[:space:]]+@[^[:space:]]+)", "write to ada@example.org"},
      {R"([^\D]{4})", "code 1234"},
      {R"([[:^alpha:]]{2})", "\xC3\xA9\xC3\xA9"},
      {R"(\d{3}[^\S\n]\d{4})", "555 0100"},
      {R"([[:^ascii:]]+)", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"},
      {"(?i)\xCE\xA3[0-9]{3}", "\xCF\x83" "123"},
      {"(?i)\xCF\x82[0-9]{3}", "\xCE\xA3" "123"},
      {"(?i)\xD0\xBF\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2",
       "\xD0\x9F\xD0\x95\xD0\xA2\xD0\xA0\xD0\x9E\xD0\x92"},
      {R"((?i)\x{212A}ey)", "key"},
      {"(?i)key", "\xE2\x84\xAA" "ey"},
      {"(?i)\xC5\xBF" "ecret", "Secret"},
      {"(?i)secret", "\xC5\xBF" "ecret"},
      {R"((?i)[^k]{2}x)", "\xC5\xBF" "ax"},
      {R"(\P{L}\d)", "\xE2\x80\x94" "1"},
      {R"([^\p{L}]{2})", "-\xE2\x80\x94"},
      {R"([^\P{Nd}]{2})", "\xD9\xA1\xD9\xA2"},
      {R"(\p{^L}x)", "\xE2\x82\xAC" "x"},
      {R"(\P{^Greek}+)", "\xCE\xB1\xCE\xB2"},
      {R"((?i)\p{Lu}{2}\d)", "ab1"},
      {R"([\W\d]{3})", "\xE2\x80\x94" "1-"},
      {R"([^a-z]{3})", "\xC3\xA9\n" "A"},
      {R"(\Qab\E*c)", "ac"},
      // Under (?i) the engine folds a class before it negates it, so a
      // negated POSIX class or shorthand loses the other case as well.
      {R"((?i)[^[:^upper:]])", "d"},
      {R"((?i)[^[:^lower:]])", "K"},
      {R"((?i)[^\W\d]x)", "\xE2\x84\xAA" "x"},
      {R"((?i)[^\P{Lu}]x)", "qx"},
      {R"((?i)[_[:^alpha:]]{2})", "__"},
  };
  const std::vector<PiiPattern> others = {{"DIGITS", R"(\d{3})"}, {"AT", "@"}};
  for (const auto& [pattern, text] : cases) {
    auto re = compile_pattern(pattern);
    ASSERT_TRUE(re.ok()) << pattern;
    ASSERT_TRUE(re2::RE2::PartialMatch(text, *re.value())) << pattern;
    for (bool alone : {true, false}) {
      std::vector<PiiPattern> patterns;
      if (!alone) patterns = others;
      patterns.push_back({"P", pattern});
      const int index = static_cast<int>(patterns.size()) - 1;
      auto compiled = CompiledPatterns::compile(patterns);
      ASSERT_TRUE(compiled.ok()) << pattern;
      std::vector<int> got;
      compiled.value()->candidates(text, &got);
      EXPECT_NE(std::find(got.begin(), got.end(), index), got.end())
          << pattern << " on \"" << text << "\"" << (alone ? " alone" : " with others");
      re2::StringPiece m;
      ASSERT_TRUE(re.value()->Match(text, 0, text.size(), re2::RE2::UNANCHORED, &m, 1));
      EXPECT_GT(compiled.value()->match_limit(index, text),
                static_cast<size_t>(m.data() - text.data()))
          << pattern;
    }
  }
}

// Past 64 patterns there is no byte filter: the multi-pattern filter alone
// picks the candidates, and a candidate may match anywhere, whatever its index
// (the sanitizer build checks that no index is used as a bit past 63).
TEST(RequiredBytes, PoliciesOfMoreThan64PatternsAreNotFiltered) {
  std::vector<PiiPattern> patterns;
  for (int i = 0; i < 70; ++i) patterns.push_back({"P" + std::to_string(i), "x" + std::to_string(i) + "y"});
  auto compiled = CompiledPatterns::compile(patterns);
  ASSERT_TRUE(compiled.ok());
  const std::string text = "a x69y and x3y";
  std::vector<int> got;
  compiled.value()->candidates(text, &got);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int>{3, 69}));
  for (int i : {0, 3, 63, 64, 69}) EXPECT_EQ(compiled.value()->match_limit(i, text), text.size()) << i;
}

TEST(RequiredBytes, CandidatesNeverMissAMatchingPattern) {
  const std::vector<PiiPattern> patterns = {
      {"EMAIL", R"([a-z]+@[a-z]+\.com)"}, {"DIGITS", R"(\d{3})"}, {"WORD", "(?i)secret"},
      {"ANY", "x*y?"}, {"DASH", "-+"}, {"CARD", R"(\d{4}(?: \d{4}){3})"},
      {"SSN", R"(\d{3}-\d{2}-\d{4})"}, {"IPV4", R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)"}};
  auto compiled = CompiledPatterns::compile(patterns);
  ASSERT_TRUE(compiled.ok());
  const std::string texts[] = {"", "plain words", "mail ada@math.com", "call 555", "SECRET",
                               "a-b", "y", "\xD9\xA1\xD9\xA2\xD9\xA3", "Ｓecret",
                               "4111 1111 1111 1111", "4111 1111 1111 111", "123-45-6789",
                               "12-45-6789", "١٢٣-٤٥-٦٧٨٩", "٤١١١ ١١١١ ١١١١ ١١١١",
                               "ORD-783772", "host 10.0.0.1", "v1.2.3", "1.2.3.4"};
  std::vector<int> got;
  for (const std::string& text : texts) {
    compiled.value()->candidates(text, &got);
    for (size_t i = 0; i < patterns.size(); ++i) {
      if (!compiled.value()->entries()[i].re->Match(text, 0, text.size(), re2::RE2::UNANCHORED,
                                                    nullptr, 0)) {
        continue;
      }
      // A pattern that matches only the empty text need not be a candidate.
      re2::StringPiece m;
      compiled.value()->entries()[i].re->Match(text, 0, text.size(), re2::RE2::UNANCHORED, &m, 1);
      bool non_empty = !m.empty();
      for (size_t p = 0; p < text.size() && !non_empty; ++p) {
        non_empty = compiled.value()->entries()[i].re->Match(text, p, text.size(),
                                                              re2::RE2::UNANCHORED, &m, 1) &&
                    !m.empty();
      }
      if (non_empty) {
        EXPECT_NE(std::find(got.begin(), got.end(), static_cast<int>(i)), got.end())
            << patterns[i].name << " on \"" << text << "\"";
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::policy
