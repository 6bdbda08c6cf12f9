/*
 * Tests the JSON Writer: which ASCII bytes a string escapes, handing the buffer over with release,
 * integers at their limits, and above all the text written for a double. Doubles are checked two
 * ways. The first compares the text exactly with reference_number, which is derived from
 * std::to_chars. The second parses the text back with the reader and compares bits and
 * significant-digit counts. NumberFamily supplies the doubles for both parameterised tests, each
 * from a fixed-seed generator so a failure repeats.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "json/reader.h"

namespace quorvel::json {
namespace {

TEST(Writer, EscapesExactlyTheRequiredCharacters) {
  std::string all;
  for (int c = 0; c < 0x80; ++c) all.push_back(static_cast<char>(c));
  Writer w;
  w.string(all);
  const std::string expected =
      "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r"
      "\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019"
      "\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f !\\\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJ"
      "KLMNOPQRSTUVWXYZ[\\\\]^_`abcdefghijklmnopqrstuvwxyz{|}~\x7f\"";
  EXPECT_EQ(w.view(), expected);
}

TEST(Writer, ReleaseHandsOverANulTerminatedBlock) {
  Writer w;
  w.raw("{\"a\":");
  w.uint(1);
  w.raw('}');
  // The caller owns the returned block and frees it with std::free; the writer is left empty.
  char* out = w.release();
  EXPECT_STREQ(out, "{\"a\":1}");
  std::free(out);
  EXPECT_EQ(w.size(), 0u);
}

TEST(Writer, DoublesAreShortestAndReadBackAsDoubles) {
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<uint64_t> bits;
  int checked = 0;
  for (int i = 0; i < 20000; ++i) {
    double d;
    const uint64_t b = bits(rng);
    // memcpy turns random bits into a double without breaking aliasing rules; only NaN and
    // infinity patterns are skipped, hence the check that more than 10000 are used.
    std::memcpy(&d, &b, sizeof d);
    if (!std::isfinite(d)) continue;
    Writer w;
    w.number(d);
    Arena arena;
    auto v = parse(w.view(), arena);
    ASSERT_TRUE(v.ok()) << w.view();
    ASSERT_EQ(v->kind, Kind::kDouble) << w.view();
    // Bits are compared rather than values, so -0.0 read back as 0.0 fails.
    ASSERT_EQ(std::memcmp(&v->double_value, &d, sizeof d), 0) << w.view();
    ++checked;
  }
  EXPECT_GT(checked, 10000);
  // Integral values must still parse as kDouble, so the writer has to mark them with ".0" or an
  // exponent.
  for (double d : {100.0, 0.0, -0.0, 1e21, 123456789.0}) {
    Writer w;
    w.number(d);
    Arena arena;
    auto v = parse(w.view(), arena);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->kind, Kind::kDouble) << w.view();
  }
}

// std::to_chars's shortest form, with ".0" when it has neither '.' nor 'e'.
// Where that form is an integral double written in full, only the digits of
// the shortest scientific form are kept and the rest become zeros.
std::string reference_number(double d) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  // Text with a point or exponent, such as "0.5" or "1e+21", is already final.
  if (s.find_first_of(".e") != std::string::npos) return s;
  // Worked example for 0x1p64: the shortest form is "18446744073709551616" and the scientific form
  // is "1.8446744073709552e+19". Its 17 digits replace the first 17 of the full form and the rest
  // become zeros, giving "18446744073709552000.0".
  const std::string sci(buf, std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr);
  std::string digits;
  for (char c : sci.substr(0, sci.find('e'))) {
    if (c >= '0' && c <= '9') digits += c;
  }
  // A leading minus stays in place and is not overwritten by a digit.
  const size_t first = s[0] == '-' ? 1 : 0;
  for (size_t i = first; i < s.size(); ++i) s[i] = i - first < digits.size() ? digits[i - first] : '0';
  return s + ".0";
}

// Digits from the first non-zero one to the last non-zero one, before any
// exponent: 3 for "1.50e+7", "-0.00123" and "12300.0".
size_t significant_digits(std::string_view text) {
  std::string digits;
  for (char c : text.substr(0, text.find('e'))) {
    if (c >= '0' && c <= '9') digits += c;
  }
  const size_t first = digits.find_first_not_of('0');
  // All zeros, as in "0.0", counts as no significant digits.
  if (first == std::string::npos) return 0;
  return digits.find_last_not_of('0') + 1 - first;
}

// The double nearest to the decimal m / 10^k, read the way the reader does.
double decimal(uint64_t m, int k, bool negative) {
  // A negative k gives a positive exponent: m=5, k=-16 becomes "5e16". from_chars rounds to the
  // nearest double.
  std::string text = (negative ? "-" : "") + std::to_string(m) + "e" + std::to_string(-k);
  double d = 0;
  std::from_chars(text.data(), text.data() + text.size(), d);
  return d;
}

struct NumberFamily {
  const char* name;
  std::function<double(std::mt19937_64&)> draw;
};

void PrintTo(const NumberFamily& f, std::ostream* os) { *os << f.name; }

class WriterNumbers : public ::testing::TestWithParam<NumberFamily> {};

TEST_P(WriterNumbers, MatchShortestToChars) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200000; ++i) {
    const double d = GetParam().draw(rng);
    if (!std::isfinite(d)) continue;
    Writer w;
    w.number(d);
    // The text must equal the reference exactly, character for character, for each of 200000 draws
    // per family.
    ASSERT_EQ(w.view(), reference_number(d)) << GetParam().name << " " << i;
  }
}

// Independent of the reference above: what is written reads back to the
// identical double, with no more significant digits than the shortest
// scientific form of std::to_chars.
TEST_P(WriterNumbers, ReadBackWithTheFewestDigits) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 50000; ++i) {
    const double d = GetParam().draw(rng);
    if (!std::isfinite(d)) continue;
    Writer w;
    w.number(d);
    Arena arena;
    auto v = parse(w.view(), arena);
    ASSERT_TRUE(v.ok()) << w.view();
    ASSERT_EQ(v->kind, Kind::kDouble) << w.view();
    ASSERT_EQ(std::memcmp(&v->double_value, &d, sizeof d), 0) << w.view();
    char buf[64];
    // The scientific form of to_chars carries the shortest digits that read back to d, so the
    // writer may not use more.
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    ASSERT_LE(significant_digits(w.view()), significant_digits(std::string_view(buf, r.ptr)))
        << w.view() << " against " << std::string_view(buf, r.ptr);
  }
}

// Returns a value in [0, n); n must not be zero.
uint64_t below(std::mt19937_64& rng, uint64_t n) { return rng() % n; }

INSTANTIATE_TEST_SUITE_P(
    Json, WriterNumbers,
    ::testing::Values(
        NumberFamily{"any bits",
                     [](std::mt19937_64& rng) {
                       // Some bit patterns are NaN or infinity, which both tests skip.
                       const uint64_t b = rng();
                       double d;
                       std::memcpy(&d, &b, sizeof d);
                       return d;
                     }},
        // Prices and similar: few digits on either side of the point.
        NumberFamily{"short decimals",
                     [](std::mt19937_64& rng) {
                       // From one to four decimal places on a mantissa below 10^6; m=1999, k=2
                       // gives 19.99.
                       const int k = 1 + static_cast<int>(below(rng, 4));
                       return decimal(below(rng, 1000000), k, rng() & 1);
                     }},
        // Up to 17 significant digits, from tiny to 1e17.
        NumberFamily{"long decimals",
                     [](std::mt19937_64& rng) {
                       const int digits = 1 + static_cast<int>(below(rng, 17));
                       uint64_t m = 1;
                       // m is 10^digits, so the mantissa has at most 17 digits; k of 0 to 19
                       // scales it down.
                       for (int i = 0; i < digits; ++i) m *= 10;
                       return decimal(below(rng, m), static_cast<int>(below(rng, 20)), rng() & 1);
                     }},
        // Around the edges of the short form: 0.01, 1, powers of two.
        NumberFamily{"edges",
                     [](std::mt19937_64& rng) {
                       static const double kEdges[] = {0.01, 0.1, 1, 2, 0.5, 1024, 1e14, 1e15, 0x1p46, 0x1p47};
                       uint64_t b;
                       std::memcpy(&b, &kEdges[below(rng, std::size(kEdges))], sizeof b);
                       // Adding to or subtracting from the bit pattern steps the value by that
                       // many units in the last place.
                       b = (rng() & 1) ? b + below(rng, 2000) : b - below(rng, 2000);  // ulps away
                       double d;
                       std::memcpy(&d, &b, sizeof d);
                       return (rng() & 1) ? -d : d;
                     }},
        NumberFamily{"binary fractions",
                     [](std::mt19937_64& rng) {
                       // Any integer below 2^53 is exact as a double, and scaling by a power of
                       // two stays exact, so each value is a binary fraction.
                       return std::ldexp(static_cast<double>(below(rng, uint64_t{1} << 53)),
                                         -static_cast<int>(below(rng, 70)));
                     }},
        NumberFamily{"integers as doubles",
                     [](std::mt19937_64& rng) {
                       // The bound is 2^1 to 2^63; above 2^53 the conversion to double may round.
                       return static_cast<double>(below(rng, uint64_t{1} << (1 + below(rng, 63))));
                     }},
        // Every double from 2^53 up is integral; up to about 1e22 the full
        // integer is no longer than the scientific form.
        NumberFamily{"integers from 2^53 to 1e23",
                     [](std::mt19937_64& rng) {
                       // Bit 52 plus 52 random bits gives a 53-bit mantissa in [2^52, 2^53).
                       const uint64_t mantissa = uint64_t{1} << 52 | rng() >> 12;
                       const int shift = 1 + static_cast<int>(below(rng, 24));
                       const double d = std::ldexp(static_cast<double>(mantissa), shift);
                       return (rng() & 1) ? -d : d;  // 2^53 to 2^77, about 1.5e23
                     }},
        NumberFamily{"few digits times 10^16 to 10^23",
                     [](std::mt19937_64& rng) {
                       // k runs from -16 to -23, so the mantissa is multiplied by 10^16 to 10^23.
                       return decimal(below(rng, 1000000), -16 - static_cast<int>(below(rng, 8)), rng() & 1);
                     }}));

TEST(Writer, LargeIntegralDoublesKeepOnlyTheirShortestDigits) {
  const struct {
    double d;
    const char* written;
  } kCases[] = {
      {0x1p64, "18446744073709552000.0"},
      {-0x1p64, "-18446744073709552000.0"},
      {-0x1p63, "-9223372036854776000.0"},
      {0x1p60, "1152921504606847000.0"},
      {1.2345678901234567e21, "1234567890123456800000.0"},
      // Already shortest: unchanged.
      {0x1p53, "9007199254740992.0"},
      {0x1p53 + 2, "9007199254740994.0"},
      {123456789012345678.0, "123456789012345680.0"},
      {1e21, "1e+21"},
      {8.5e22, "8.5e+22"},
      {100.0, "100.0"},
  };
  // Each case is written by a fresh writer and must come out exactly as listed.
  for (const auto& c : kCases) {
    Writer w;
    w.number(c.d);
    EXPECT_EQ(w.view(), std::string_view(c.written));
  }
}

TEST(Writer, IntegersAtTheirLimits) {
  Writer w;
  w.uint(std::numeric_limits<uint64_t>::max());
  w.raw(' ');
  // int64 min is the one int64 whose magnitude has no positive int64 counterpart.
  w.int64(std::numeric_limits<int64_t>::min());
  EXPECT_EQ(w.view(), "18446744073709551615 -9223372036854775808");
}

}  // namespace
}  // namespace quorvel::json
