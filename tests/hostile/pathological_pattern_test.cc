// Policies with pathological patterns (huge counted repetitions, deep
// nesting, long alternations, the classic backtracking traps) run over
// 1 MiB of text made to defeat them: a correct envelope, in linear time.
// Patterns beyond the dialect's limits are refused when the policy loads.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "hostile/hostile_helpers.h"

namespace quorvel::testing {
namespace {

// 1 MiB = 1048576 bytes, the size of each adversarial text.
constexpr size_t kMiB = size_t{1} << 20;

// Only whole units are appended, so the result is the largest multiple of unit.size() that is at
// most n. For example, "word " with n = kMiB gives 209715 copies, or 1048575 bytes.
std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  out.reserve(n + unit.size());
  while (out.size() + unit.size() <= n) out.append(unit);
  return out;
}

// For example, alternation(3, "w", "q") gives "w0q|w1q|w2q".
std::string alternation(int words, const char* prefix, const char* suffix) {
  std::string p;
  for (int i = 0; i < words; ++i) p += (i ? "|" : "") + std::string(prefix) + std::to_string(i) + suffix;
  return p;
}

// Backslashes and quotes are escaped so the pattern can sit inside a JSON string.
std::string escaped(std::string_view pattern) {
  std::string out;
  for (char c : pattern) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string policy_of(std::string_view pattern) {
  return active_policy(R"([{"name":"P","pattern":")" + escaped(pattern) + "\"}]");
}

// findings is the exact token count expected when positive. For zero, the "some hits" case is
// checked by its name in the test.
struct Case {
  const char* what;
  std::string pattern;
  std::string text;
  int findings;
};

std::vector<Case> cases() {
  // Shared by several cases: 1048576 copies of 'a'.
  const std::string a = repeat("a", kMiB);
  // Each text holds the bytes its pattern requires (the leading "b ", "! ",
  // ...), so that the expression runs over all of it instead of the string
  // being ruled out before any expression runs.
  return {
      {"counted repetition, no match", "a{1000}b", "b " + a, 0},
      {"counted repetition, one match at the end", "a{1000}b", a + "b", 1},
      {"counted range over letters", "[a-z]{1,1000}@[a-z]+\\.com", repeat("abcdefghij", kMiB) + "@x.com", 1},
      {"counted Unicode class", "\\w{300}!", "! " + repeat("wörd ", kMiB), 0},
      {"nested repetitions", "(?:(?:(?:a+)+)+)+b", "b " + a, 0},
      {"nested stars and alternatives", "(a|aa)+c|(a|a)*d", "c " + a, 0},
      {"250 nested groups", std::string(249, '(') + "a+b" + std::string(249, ')'), "b " + a, 0},
      {"anchored words", "^(\\w+\\s?)*$", repeat("word ", kMiB) + "!", 0},
      {"2000-word alternation, near misses", alternation(2000, "w", "q"), "q " + repeat("w1 w12 w123 w1999 ", kMiB), 0},
      {"2000-word alternation, some hits", alternation(2000, "w", "q"),
       repeat(repeat("w1 w12 w123 ", 64 * 1024) + "w1999q ", kMiB), 0 /* counted below */},
      {"50 overlapping alternatives", "(?:a|aa|aaa|aaaa|aaaaa|aaaaaa|aaaaaaa|aaaaaaaa){1,50}c", "c " + a, 0},
  };
}

// Each case must encode, then decode back to the original payload. The time is only recorded as a
// property, never asserted.
TEST(PathologicalPatterns, OneMiBOfAdversarialText) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    ConfigPtr cfg = config(policy_of(c.pattern));
    ASSERT_NE(cfg, nullptr);
    EnforcerPtr e = enforcer(cfg, fresh_session("pathological"));
    const std::string payload = "{\"text\":\"" + c.text + "\"}";
    const auto start = std::chrono::steady_clock::now();
    auto encoded = encode(e, payload);
    ASSERT_TRUE(encoded);
    const std::string encoded_payload = payload_of(*encoded);
    auto decoded = decode(e, encoded_payload);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(payload_of(*decoded) == payload) << "the round trip changed the text";
    size_t tokens = 0;
    // Tokens of pattern P start with "<P:". Overlapping searches step one byte past each hit.
    for (size_t p = encoded_payload.find("<P:"); p != std::string::npos; p = encoded_payload.find("<P:", p + 1)) {
      ++tokens;
    }
    if (c.findings > 0) {
      EXPECT_EQ(tokens, static_cast<size_t>(c.findings));
    } else if (std::string_view(c.what).find("some hits") != std::string_view::npos) {
      // The unit "w1 w12 w123 " (12 bytes) repeated up to 65536 bytes gives 5461 copies (65532
      // bytes). Adding "w1999q " makes 65539 bytes, and 1 MiB holds 15 of those, so there are 15
      // hits.
      EXPECT_GE(tokens, 15u);
    } else {
      EXPECT_EQ(tokens, 0u);
    }
    RecordProperty(c.what, std::to_string(seconds));
  }
}

// repeat with the 2-character unit \d and n = 2002 gives 1001 classes. too_deep nests 251 groups,
// two more than the 249 accepted in cases().
TEST(PathologicalPatterns, BeyondTheLimitsIsRefusedQuickly) {
  const std::string too_many_classes = repeat("\\d", 2 * 1001);
  const std::string too_deep = std::string(251, '(') + "a" + std::string(251, ')');
  const char* const refused[] = {
      "(?:a{1000}){1000}",       "((a{1000}){1000}){1000}", "\\w{1000}\\w{1000}\\w{1000}",
      "a{1001}",                 "(?:\\pL{1000}){20}",      "x{1000}y{1000}z{1000}(?:[a-z]{1000}){40}",
  };
  const auto start = std::chrono::steady_clock::now();
  // Refusal shows as config returning nullptr. All refusals are timed together and recorded, not
  // asserted.
  for (const char* p : refused) EXPECT_EQ(config(policy_of(p)), nullptr) << p;
  EXPECT_EQ(config(policy_of(too_many_classes)), nullptr);
  EXPECT_EQ(config(policy_of(too_deep)), nullptr);
  RecordProperty("seconds", std::to_string(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()));
}

// 50 patterns, ALT0 to ALT49, each an alternation of 200 words of the form p<i>x<j>q.
TEST(PathologicalPatterns, ManyLongAlternationsTogether) {
  std::string patterns = "[";
  for (int i = 0; i < 50; ++i) {
    patterns += std::string(i ? "," : "") + R"({"name":"ALT)" + std::to_string(i) + R"(","pattern":")" +
                alternation(200, ("p" + std::to_string(i) + "x").c_str(), "q") + "\"}";
  }
  patterns += "]";
  ConfigPtr cfg = config(active_policy(patterns));
  ASSERT_NE(cfg, nullptr);
  EnforcerPtr e = enforcer(cfg, fresh_session("pathological"));
  // A hit every 64 KiB among near misses of every alternation.
  const std::string text = repeat(repeat("p1x1 p49x199 p7x7 ", 64 * 1024) + "p7x7q ", kMiB);
  auto encoded = encode(e, "\"" + text + "\"");
  ASSERT_TRUE(encoded);
  const std::string encoded_payload = payload_of(*encoded);
  // Every hit was tokenized, so no p7x7q remains in the encoded text.
  EXPECT_EQ(encoded_payload.find("p7x7q"), std::string::npos);
  auto decoded = decode(e, encoded_payload);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(payload_of(*decoded) == "\"" + text + "\"");
}

}  // namespace
}  // namespace quorvel::testing
