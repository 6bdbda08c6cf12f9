#include "json/string_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace quorvel::json {
namespace {

// The bytes a family of strings is drawn from.
struct ByteFamily {
  const char* name;
  std::vector<unsigned char> bytes;
};

void PrintTo(const ByteFamily& f, std::ostream* os) { *os << f.name; }

std::vector<unsigned char> range(int from, int to) {
  std::vector<unsigned char> v;
  for (int c = from; c <= to; ++c) v.push_back(static_cast<unsigned char>(c));
  return v;
}

class StringScan : public ::testing::TestWithParam<ByteFamily> {};

// Against a byte-by-byte look at each byte, on strings of every length up
// to 70 held in blocks of exactly their size (so a read past the end shows
// under AddressSanitizer).
TEST_P(StringScan, AgreesWithAByteLoop) {
  const std::vector<unsigned char>& bytes = GetParam().bytes;
  std::mt19937_64 rng(11);
  for (int round = 0; round < 400; ++round) {
    for (size_t n = 0; n <= 70; ++n) {
      std::unique_ptr<char[]> block(new char[n == 0 ? 1 : n]);
      char* s = block.get();
      for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(bytes[rng() % bytes.size()]);
      const char* expected_first = std::find_if(
          s, s + n, [](char c) { return is_string_special(static_cast<unsigned char>(c)); });
      ASSERT_EQ(has_string_special(s, n), expected_first != s + n)
          << GetParam().name << " n=" << n << " " << std::string(s, n);
      ASSERT_EQ(find_string_special(s, s + n), expected_first) << GetParam().name << " n=" << n;

      std::string dst(n + 4, '\x5A');
      copy_bytes(dst.data() + 2, s, n);
      ASSERT_EQ(dst, "\x5A\x5A" + std::string(s, n) + "\x5A\x5A") << "copy n=" << n;
    }
  }
}

std::vector<unsigned char> plain_with(std::vector<unsigned char> extra, int copies) {
  std::vector<unsigned char> v = range('a', 'z');
  for (int i = 0; i < copies; ++i) v.insert(v.end(), extra.begin(), extra.end());
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Json, StringScan,
    ::testing::Values(
        ByteFamily{"plain", range(0x20, 0x7E)},
        ByteFamily{"every byte", range(0x00, 0xFF)},
        ByteFamily{"rare quote", plain_with({'"'}, 1)},
        ByteFamily{"rare backslash", plain_with({'\\'}, 1)},
        ByteFamily{"rare control", plain_with({0x00, 0x1F, '\n'}, 1)},
        // Neighbours of the special bytes and bytes with the high bit set.
        ByteFamily{"near misses", {0x20, 0x21, 0x23, 0x5B, 0x5D, 0x7F, 0x80, 0x9F, 0xA0, 0xA2, 0xDC, 0xFF}},
        ByteFamily{"near misses and specials",
                   {0x20, 0x21, 0x23, 0x5B, 0x5D, 0x7F, 0x80, 0xA2, 0xDC, 0xFF, 0x1F, 0x22, 0x5C, 0x00}}));

}  // namespace
}  // namespace quorvel::json
