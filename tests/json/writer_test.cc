#include "json/writer.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>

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
    std::memcpy(&d, &b, sizeof d);
    if (!std::isfinite(d)) continue;
    Writer w;
    w.number(d);
    Arena arena;
    auto v = parse(w.view(), arena);
    ASSERT_TRUE(v.ok()) << w.view();
    ASSERT_EQ(v->kind, Kind::kDouble) << w.view();
    ASSERT_EQ(std::memcmp(&v->double_value, &d, sizeof d), 0) << w.view();
    ++checked;
  }
  EXPECT_GT(checked, 10000);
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
std::string reference_number(double d) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// The double nearest to the decimal m / 10^k, read the way the reader does.
double decimal(uint64_t m, int k, bool negative) {
  std::string text = (negative ? "-" : "") + std::to_string(m) + "e-" + std::to_string(k);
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
    ASSERT_EQ(w.view(), reference_number(d)) << GetParam().name << " " << i;
  }
}

uint64_t below(std::mt19937_64& rng, uint64_t n) { return rng() % n; }

INSTANTIATE_TEST_SUITE_P(
    Json, WriterNumbers,
    ::testing::Values(
        NumberFamily{"any bits",
                     [](std::mt19937_64& rng) {
                       const uint64_t b = rng();
                       double d;
                       std::memcpy(&d, &b, sizeof d);
                       return d;
                     }},
        // Prices and similar: few digits on either side of the point.
        NumberFamily{"short decimals",
                     [](std::mt19937_64& rng) {
                       const int k = 1 + static_cast<int>(below(rng, 4));
                       return decimal(below(rng, 1000000), k, rng() & 1);
                     }},
        // Up to 17 significant digits, from tiny to 1e17.
        NumberFamily{"long decimals",
                     [](std::mt19937_64& rng) {
                       const int digits = 1 + static_cast<int>(below(rng, 17));
                       uint64_t m = 1;
                       for (int i = 0; i < digits; ++i) m *= 10;
                       return decimal(below(rng, m), static_cast<int>(below(rng, 20)), rng() & 1);
                     }},
        // Around the edges of the short form: 0.01, 1, powers of two.
        NumberFamily{"edges",
                     [](std::mt19937_64& rng) {
                       static const double kEdges[] = {0.01, 0.1, 1, 2, 0.5, 1024, 1e14, 1e15, 0x1p46, 0x1p47};
                       uint64_t b;
                       std::memcpy(&b, &kEdges[below(rng, std::size(kEdges))], sizeof b);
                       b = (rng() & 1) ? b + below(rng, 2000) : b - below(rng, 2000);  // ulps away
                       double d;
                       std::memcpy(&d, &b, sizeof d);
                       return (rng() & 1) ? -d : d;
                     }},
        NumberFamily{"binary fractions",
                     [](std::mt19937_64& rng) {
                       return std::ldexp(static_cast<double>(below(rng, uint64_t{1} << 53)),
                                         -static_cast<int>(below(rng, 70)));
                     }},
        NumberFamily{"integers as doubles",
                     [](std::mt19937_64& rng) {
                       return static_cast<double>(below(rng, uint64_t{1} << (1 + below(rng, 63))));
                     }}));

TEST(Writer, IntegersAtTheirLimits) {
  Writer w;
  w.uint(std::numeric_limits<uint64_t>::max());
  w.raw(' ');
  w.int64(std::numeric_limits<int64_t>::min());
  EXPECT_EQ(w.view(), "18446744073709551615 -9223372036854775808");
}

}  // namespace
}  // namespace quorvel::json
