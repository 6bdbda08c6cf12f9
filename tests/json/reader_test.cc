/*
 * Tests the JSON reader by parsing inputs into a per-parse Arena and checking the results. One
 * check writes a value back with to_json against a table of expected texts. Others compare the
 * reader with reference readers: std::from_chars and strtod for numbers, and a stable sort with
 * last-duplicate-wins for object members, over random texts from fixed seeds so any failure
 * repeats. Further tests fix the nesting limit, error positions, number classes, and strings
 * without escapes that point into the input instead of being copied.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/writer.h"

namespace quorvel::json {
namespace {

struct RoundTrip {
  std::string input;
  std::string written;  // empty when the input must be refused
};

// gtest prints a parameter this way in test names and failures. Only 60 bytes are shown because
// some inputs hold hundreds of digits.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.input.substr(0, 60); }

class ReaderTable : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(ReaderTable, ParsesAndWritesBack) {
  const RoundTrip& c = GetParam();
  Arena arena;
  auto v = parse(c.input, arena);
  // The empty input case ("") falls here too, since its expected text is also empty.
  if (c.written.empty()) {
    EXPECT_FALSE(v.ok()) << "accepted: " << c.input;
    return;
  }
  ASSERT_TRUE(v.ok()) << c.input << ": " << v.error().message;
  EXPECT_EQ(to_json(*v), c.written) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Json, ReaderTable,
    ::testing::Values(
        // Whitespace and trailing text.
        RoundTrip{" \t\r\n{} \n ", "{}"}, RoundTrip{"{}x", ""}, RoundTrip{"[1] [2]", ""},
        RoundTrip{"", ""}, RoundTrip{"   ", ""}, RoundTrip{"\f[]", ""},
        RoundTrip{"\xEF\xBB\xBF{}", ""},
        // Objects: sorted keys, last duplicate wins.
        RoundTrip{R"({ "b": 1, "a": [true, null] })", R"({"a":[true,null],"b":1})"},
        RoundTrip{R"({"k":1,"a":2,"k":3})", R"({"a":2,"k":3})"},
        RoundTrip{R"({"k":1,"k":{"x":2},"k":[]})", R"({"k":[]})"},
        RoundTrip{R"({"é":1,"z":2,"A":3,"":4})", R"({"":4,"A":3,"z":2,"é":1})"},
        RoundTrip{R"({"a":1,})", ""}, RoundTrip{R"({1:2})", ""}, RoundTrip{R"({"a" 1})", ""},
        RoundTrip{"[1,]", ""}, RoundTrip{"[,1]", ""}, RoundTrip{"/*c*/[]", ""},
        // Numbers: the three classes and their boundaries.
        RoundTrip{"0", "0"}, RoundTrip{"-0", "-0.0"}, RoundTrip{"-0.0", "-0.0"},
        RoundTrip{"18446744073709551615", "18446744073709551615"},
        RoundTrip{"18446744073709551616", "18446744073709552000.0"},
        RoundTrip{"-9223372036854775808", "-9223372036854775808"},
        RoundTrip{"-9223372036854775809", "-9223372036854776000.0"},
        RoundTrip{"1.50", "1.5"}, RoundTrip{"1e2", "100.0"}, RoundTrip{"1E-2", "0.01"},
        RoundTrip{"-1.5e+3", "-1500.0"}, RoundTrip{"1e400", ""}, RoundTrip{"-1e400", ""},
        RoundTrip{"1e-400", "0.0"}, RoundTrip{"4.9e-324", "5e-324"},
        RoundTrip{"1.7976931348623157e308", "1.7976931348623157e+308"},
        // Too large or too small however the digits are spelled: many of them
        // before the point and a negative exponent, zeros after the point.
        RoundTrip{"1" + std::string(310, '0') + "e-1", ""},
        RoundTrip{"-1" + std::string(310, '0') + ".5e-1", ""},
        RoundTrip{"1" + std::string(310, '0') + ".5e-2", "1e+308"},
        RoundTrip{"17976931348623157" + std::string(300, '0') + "e-8", "1.7976931348623157e+308"},
        RoundTrip{"17976931348623159" + std::string(300, '0') + "e-8", ""},
        RoundTrip{"0.01e311", ""}, RoundTrip{"0.1e309", "1e+308"},
        RoundTrip{"0." + std::string(400, '0') + "17976931348623157e709", "1.7976931348623157e+308"},
        RoundTrip{"0." + std::string(400, '0') + "17976931348623159e709", ""},
        RoundTrip{"1" + std::string(400, '0') + "e-725", "0.0"},
        RoundTrip{"-1" + std::string(400, '0') + ".0e-725", "-0.0"},
        RoundTrip{"5" + std::string(400, '0') + "e-724", "5e-324"},
        RoundTrip{"01", ""}, RoundTrip{"1.", ""}, RoundTrip{".5", ""}, RoundTrip{"+1", ""},
        RoundTrip{"1e", ""}, RoundTrip{"-", ""}, RoundTrip{"NaN", ""}, RoundTrip{"Infinity", ""},
        // Strings: escapes, control characters, surrogates.
        RoundTrip{R"("a\u0000b")", R"("a\u0000b")"},
        RoundTrip{R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
        RoundTrip{R"("\u001f\u007f\u00e9")", "\"\\u001f\x7f\xC3\xA9\""},
        RoundTrip{R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
        RoundTrip{R"("\ud83d")", ""}, RoundTrip{R"("\ude00")", ""},
        RoundTrip{R"("\ud83d\u0041")", ""}, RoundTrip{R"("\ud83dx")", ""},
        RoundTrip{R"("\x")", ""}, RoundTrip{R"("\u12")", ""}, RoundTrip{"\"a\tb\"", ""},
        RoundTrip{"\"a\nb\"", ""}, RoundTrip{"\"abc", ""}, RoundTrip{"\"\\", ""},
        // UTF-8.
        RoundTrip{"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        RoundTrip{"\"\xFF\"", ""}, RoundTrip{"\"\xC0\xAF\"", ""}, RoundTrip{"\"\xED\xA0\x80\"", ""},
        RoundTrip{"\"\xF4\x90\x80\x80\"", ""}, RoundTrip{"\"\xE2\x82\"", ""},
        // Literals.
        RoundTrip{"true", "true"}, RoundTrip{"nul", ""}, RoundTrip{"True", ""}));

// For example, nested(2, '[', ']') gives "[[]]".
std::string nested(int depth, char open, char close) {
  return std::string(static_cast<size_t>(depth), open) + std::string(static_cast<size_t>(depth), close);
}

TEST(Reader, NestingLimitIs127Levels) {
  for (auto [open, close] : {std::pair{'[', ']'}, std::pair{'{', '}'}}) {
    std::string ok127, bad128;
    if (open == '[') {
      ok127 = nested(127, '[', ']');
      bad128 = nested(128, '[', ']');
    } else {
      // 126 levels of {"a": around {} make 127 object levels. bad128 then wraps one more.
      for (int i = 0; i < 126; ++i) ok127 += "{\"a\":";
      ok127 += "{}" + std::string(126, '}');
      bad128 = "{\"a\":" + ok127 + "}";
    }
    Arena a1, a2;
    EXPECT_TRUE(parse(ok127, a1).ok()) << open;
    auto r = parse(bad128, a2);
    ASSERT_FALSE(r.ok()) << open;
    // The refusal message must name the 127-level limit.
    EXPECT_NE(r.error().message.find("127"), std::string::npos);
  }
}

TEST(Reader, MillionOpeningBracketsFailWithoutDeepRecursion) {
  Arena arena;
  // Both parses share one arena. A million levels must be refused at the limit, not by exhausting
  // the stack.
  EXPECT_FALSE(parse(std::string(1'000'000, '['), arena).ok());
  EXPECT_FALSE(parse(std::string(1'000'000, '{'), arena).ok());
}

TEST(Reader, ErrorCarriesLineAndColumn) {
  Arena arena;
  auto r = parse("{\n  \"a\": 1,\n  \"b\": tru\n}", arena);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().line, 3u);
  EXPECT_EQ(r.error().column, 8u);
}

TEST(Reader, StringsWithoutEscapesPointIntoTheText) {
  const std::string text = R"(["plain","esc\n"])";
  Arena arena;
  auto v = parse(text, arena);
  ASSERT_TRUE(v.ok());
  const auto items = v->array();
  // The content of "plain" starts 2 bytes into text, after [", so the value points into text,
  // which must outlive it. The escaped string is decoded, so it is compared by content only.
  EXPECT_EQ(items[0].string().data(), text.data() + 2);
  EXPECT_EQ(items[1].string(), "esc\n");
}

TEST(Reader, NumberClasses) {
  Arena arena;
  auto v = parse("[5, -5, 5.0, -0, 18446744073709551616]", arena);
  ASSERT_TRUE(v.ok());
  const auto items = v->array();
  EXPECT_EQ(items[0].kind, Kind::kUint);
  EXPECT_EQ(items[1].kind, Kind::kInt);
  EXPECT_EQ(items[2].kind, Kind::kDouble);
  EXPECT_EQ(items[3].kind, Kind::kDouble);
  // -0 is a double whose sign bit is set, not the integer 0.
  EXPECT_TRUE(std::signbit(items[3].double_value));
  EXPECT_EQ(items[4].kind, Kind::kDouble);
}

// How a number reads by the plain rule: integers that fit 64 bits as
// integers (negative zero aside), everything else by std::from_chars.
Value reference_number(const std::string& text) {
  // Texts without . e or E are read as integers first. A non-negative value that fits is a uint. A
  // negative one with magnitude 1..2^63 is an int: for "-9223372036854775808", u = 2^63, and 0 - u
  // wraps to 2^63, which casts to INT64_MIN. Negative zero and out-of-range integers fall through
  // to the double rule.
  const bool negative = text[0] == '-';
  if (text.find_first_of(".eE") == std::string::npos) {
    uint64_t u = 0;
    const char* digits = text.data() + (negative ? 1 : 0);
    auto [ptr, ec] = std::from_chars(digits, text.data() + text.size(), u);
    if (ec == std::errc() && !negative) return Value::make_uint(u);
    if (ec == std::errc() && u != 0 && u <= uint64_t{1} << 63) return Value::make_int(static_cast<int64_t>(0 - u));
  }
  double d = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  // from_chars leaves d unchanged on error. Callers use this result only when strtod is finite, so
  // an out-of-range here is underflow, read as zero with the text's sign.
  if (ec == std::errc::result_out_of_range) d = negative ? -0.0 : 0.0;
  return Value::make_double(d);
}

// The leading digit is made nonzero when asked, since JSON refuses texts such as "01".
std::string digits_of(std::mt19937_64& rng, size_t n, bool leading_nonzero) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + rng() % 10));
  if (leading_nonzero && !s.empty() && s[0] == '0') s[0] = static_cast<char>('1' + rng() % 9);
  return s;
}

struct NumberTextFamily {
  const char* name;
  // A positive value is the largest count. The actual count is drawn from 1 to it.
  size_t max_int_digits;       // 0: the integer part is "0"
  size_t max_fraction_digits;  // 0: no fraction
  int max_exponent;            // 0: no exponent
};

void PrintTo(const NumberTextFamily& f, std::ostream* os) { *os << f.name; }

class ReaderNumbers : public ::testing::TestWithParam<NumberTextFamily> {};

TEST_P(ReaderNumbers, MatchFromChars) {
  const NumberTextFamily& f = GetParam();
  // Fixed seed: the same 100000 texts on every run.
  std::mt19937_64 rng(5);
  for (int i = 0; i < 100000; ++i) {
    std::string text = (rng() & 1) ? "-" : "";
    const size_t int_digits = f.max_int_digits == 0 ? 0 : 1 + rng() % f.max_int_digits;
    text += int_digits == 0 ? "0" : digits_of(rng, int_digits, true);
    if (f.max_fraction_digits != 0) text += "." + digits_of(rng, 1 + rng() % f.max_fraction_digits, false);
    if (f.max_exponent != 0) {
      // Exponent marks, including forms with leading zeros. "e-0" followed by "12" gives "e-012",
      // which JSON allows.
      static const char* const kMarks[] = {"e", "E", "e+", "e-", "E-", "e00", "e-0"};
      // rng() % (max + 1) draws exponents from 0 to max inclusive.
      text += kMarks[rng() % std::size(kMarks)] + std::to_string(rng() % static_cast<uint64_t>(f.max_exponent + 1));
    }
    Arena arena;
    auto v = parse(text, arena);
    // A strtod result of infinity is the reference for which texts the reader must refuse as too
    // large.
    if (std::isinf(std::strtod(text.c_str(), nullptr))) {
      ASSERT_FALSE(v.ok()) << text << " is too large for a double";
      continue;
    }
    ASSERT_TRUE(v.ok()) << text;
    const Value expected = reference_number(text);
    ASSERT_EQ(v->kind, expected.kind) << text;
    ASSERT_EQ(std::memcmp(&v->uint_value, &expected.uint_value, sizeof expected.uint_value), 0)
        << text << " read as " << to_json(*v) << ", expected " << to_json(expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Json, ReaderNumbers,
    ::testing::Values(NumberTextFamily{"integers", 25, 0, 0},
                      NumberTextFamily{"short decimals", 6, 6, 0},
                      NumberTextFamily{"fractions below one", 0, 30, 0},
                      NumberTextFamily{"long decimals", 20, 20, 0},
                      NumberTextFamily{"short exponents", 8, 8, 30},
                      NumberTextFamily{"integers with exponents", 17, 0, 40},
                      NumberTextFamily{"wide exponents", 20, 20, 400}));

// 2^1024 - 2^970, halfway between the largest double and 2^1024: a number
// rounds to infinity from here up.
constexpr std::string_view kOverflowMidpoint =
    "1797693134862315807937289714053034150799341327100378269361737789804449682927647509466490179775872070"
    "9633028641669288791094655554785194040263065748867150582068190890200070838367627385484581771153176447"
    "5730270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177904"
    "174497792";

// The decimal 0.D x 10^x spelled in several ways, which must all read alike:
// too large for a double exactly when strtod gives infinity, otherwise as
// the plain rule reads the first spelling.
TEST(Reader, EverySpellingOfANumberReadsAlike) {
  std::mt19937_64 rng(9);
  // Around the largest double, the smallest normal and subnormal ones, and 1.
  static const int kScales[] = {309, 309, 310, 308, -307, -323, -324, 1};
  for (int i = 0; i < 20000; ++i) {
    // Prefixes of the midpoint land right at the overflow boundary. Half the time they are
    // replaced by random digits instead.
    std::string digits(kOverflowMidpoint.substr(0, 1 + rng() % kOverflowMidpoint.size()));
    if (rng() & 1) digits = digits_of(rng, 1 + rng() % 25, true);
    if (rng() & 1) digits += digits_of(rng, rng() % 6, false);
    // In a quarter of the draws, x is uniform over -330..330 instead of one of the scales.
    const int x = (rng() % 4 == 0) ? static_cast<int>(rng() % 661) - 330 : kScales[rng() % std::size(kScales)];
    const std::string sign = (rng() & 1) ? "-" : "";
    const std::string zeros(rng() % 400, '0');
    const int n = static_cast<int>(digits.size());
    const int z = static_cast<int>(zeros.size());
    const size_t split = 1 + rng() % digits.size();
    const std::string fraction = digits.substr(split) + zeros;
    // Example: digits "15", x = 2, zeros "00", split 1 give "0.15e2", "0.0015E4", "1500e-2" (2 - 2
    // - 2) and "1.500e1". All equal 15.
    std::vector<std::string> texts = {
        sign + "0." + digits + "e" + std::to_string(x),
        sign + "0." + zeros + digits + "E" + std::to_string(x + z),
        sign + digits + zeros + "e" + std::to_string(x - n - z),
        sign + digits.substr(0, split) + "." + (fraction.empty() ? "0" : fraction) + "e" +
            std::to_string(x - static_cast<int>(split)),
    };
    // For x <= 0 the value also has a plain spelling: x = -1 and "15" give "0.015".
    if (x <= 0) texts.push_back(sign + "0." + std::string(static_cast<size_t>(-x), '0') + digits);
    if (x >= n && x > 20) texts.push_back(sign + digits + std::string(static_cast<size_t>(x - n), '0'));

    // The first spelling alone decides both overflow and the expected value for every spelling.
    const bool too_large = std::isinf(std::strtod(texts[0].c_str(), nullptr));
    const Value expected = reference_number(texts[0]);
    for (const std::string& text : texts) {
      Arena arena;
      auto v = parse(text, arena);
      if (too_large) {
        ASSERT_FALSE(v.ok()) << text << " is too large for a double";
        continue;
      }
      ASSERT_TRUE(v.ok()) << text << ": " << v.error().message;
      ASSERT_EQ(v->kind, Kind::kDouble) << text;
      ASSERT_EQ(std::memcmp(&v->double_value, &expected.double_value, sizeof expected.double_value), 0)
          << text << " read as " << to_json(*v) << ", expected " << to_json(expected);
    }
  }
}

struct MemberOrder {
  const char* name;
  std::vector<std::string> keys;  // drawn from at random, repeats allowed
  size_t max_members;
  // When true, the members are put in key order before the text is built.
  bool presorted;  // members arrive in ascending key order
};

void PrintTo(const MemberOrder& m, std::ostream* os) { *os << m.name; }

class ReaderMemberOrder : public ::testing::TestWithParam<MemberOrder> {};

// Against a stable sort by key where the last of equal keys wins.
TEST_P(ReaderMemberOrder, SortedByKeyLastDuplicateWins) {
  const MemberOrder& c = GetParam();
  std::mt19937_64 rng(3);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::pair<std::string, uint64_t>> members;
    // n is drawn from 0 to max_members, so empty objects are included.
    const size_t n = rng() % (c.max_members + 1);
    // Each value is the member's position in the text, so the test can tell which duplicate
    // survived.
    for (size_t i = 0; i < n; ++i) members.emplace_back(c.keys[rng() % c.keys.size()], i);
    if (c.presorted) {
      std::stable_sort(members.begin(), members.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    std::string text = "{";
    for (const auto& [key, value] : members) {
      text += (text.size() > 1 ? ",\"" : "\"") + key + "\":" + std::to_string(value);
    }
    text += "}";

    std::vector<std::pair<std::string, uint64_t>> expected = members;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // A stable sort keeps equal keys in text order, so the last of each run of equal keys is the
    // last one in the text.
    std::vector<std::pair<std::string, uint64_t>> last_wins;
    for (size_t i = 0; i < expected.size(); ++i) {
      if (i + 1 < expected.size() && expected[i].first == expected[i + 1].first) continue;
      last_wins.push_back(expected[i]);
    }

    Arena arena;
    auto v = parse(text, arena);
    ASSERT_TRUE(v.ok()) << text;
    std::vector<std::pair<std::string, uint64_t>> got;
    for (const Member& m : v->object()) got.emplace_back(std::string(m.key), m.value.uint_value);
    ASSERT_EQ(got, last_wins) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Json, ReaderMemberOrder,
    ::testing::Values(
        MemberOrder{"few keys, many repeats", {"a", "b", "c"}, 12, false},
        MemberOrder{"shared first bytes", {"", "n", "na", "name", "names", "nb", "notes", "o", "orders"}, 30, false},
        // Bytes from 0x80 up must order after ASCII.
        MemberOrder{"bytes above 0x7f", {"z", "\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\x7F", "A", "\xE2\x82\xAC"}, 24, false},
        MemberOrder{"already sorted", {"address", "email", "name", "notes", "orders", "zip"}, 40, true},
        MemberOrder{"many members", {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9", "ka", "kb",
                                     "kc", "kd", "ke", "kf", "kg", "kh", "ki", "kj", "kk", "kl", "km", "kn"},
                    80, false}));

TEST(Reader, LargeObjectsSortAndDeduplicate) {
  std::string text = "{";
  // i from 99 down to 0 writes each key k0..k49 twice: first with i >= 50, then with i - 50.
  for (int i = 99; i >= 0; --i) text += "\"k" + std::to_string(i % 50) + "\":" + std::to_string(i) + ",";
  // The trailing comma becomes the closing brace.
  text.back() = '}';
  Arena arena;
  auto v = parse(text, arena);
  ASSERT_TRUE(v.ok());
  ASSERT_EQ(v->size, 50u);
  // Strictly increasing keys show both the sorting and that no duplicate is left.
  for (size_t i = 1; i < v->size; ++i) EXPECT_LT(v->object()[i - 1].key, v->object()[i].key);
  // "k7" was given 57 first and 7 last.
  ASSERT_NE(v->find("k7"), nullptr);
  EXPECT_EQ(v->find("k7")->uint_value, 7u);
}

}  // namespace
}  // namespace quorvel::json
