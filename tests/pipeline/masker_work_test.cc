// The PII pass does work proportional to the string it scans, however dense
// its findings: the bytes the filters examine, the bytes handed to the
// engine, the bytes replacement planning scans and the occurrences it
// stores, and the arena's size, all per input byte, do not grow from a
// 128 KiB string to a 1 MiB one. Work is counted, not timed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "json/arena.h"
#include "pipeline/masker.h"
#include "policy/compiled_patterns.h"
#include "vault/in_memory_token_vault.h"

namespace quorvel::pipeline {
namespace {

constexpr Uuid kUuid{9, 8, 7, 6, 5, 4, 0x43, 2, 0x81, 0, 1, 2, 3, 4, 5, 6};
constexpr size_t kSmall = size_t{128} << 10;
constexpr size_t kLarge = size_t{1} << 20;

// What one scan cost, per byte of the string.
struct PerByte {
  double filter = 0;
  double engine = 0;
  double planned = 0;
  double occurrences = 0;
  double peak_occurrences = 0;
  double arena = 0;
  uint32_t findings = 0;
};

PerByte scan(const std::vector<policy::PiiPattern>& patterns, const std::string& text) {
  auto compiled = policy::CompiledPatterns::compile(patterns);
  EXPECT_TRUE(compiled.ok());
  vault::InMemoryTokenVault vault;
  std::atomic<uint64_t> counter{0};
  const TokenSink sink{"work-session", kUuid, &counter, &vault};
  EncodeCall call;
  json::Arena arena;
  const std::string_view out = mask_string(text, *compiled.value(), sink, call, arena);
  EXPECT_NE(out, text);  // every workload here has findings
  const auto n = static_cast<double>(text.size());
  return PerByte{static_cast<double>(call.work.filter_bytes) / n,
                 static_cast<double>(call.work.engine_bytes) / n,
                 static_cast<double>(call.work.planned_bytes) / n,
                 static_cast<double>(call.work.occurrences) / n,
                 static_cast<double>(call.work.peak_occurrences) / n,
                 static_cast<double>(arena.bytes_reserved()) / n,
                 call.applied_count};
}

// Repeats `unit(i)` until the text holds `size` bytes.
std::string build(size_t size, const std::function<std::string(size_t)>& unit) {
  std::string out;
  for (size_t i = 0; out.size() < size; ++i) out += unit(i);
  out.resize(size);
  return out;
}

std::string digits(size_t i, size_t width) {
  std::string s = std::to_string(i);
  return std::string(width > s.size() ? width - s.size() : 0, '0') + s;
}

struct Workload {
  std::string name;
  std::vector<policy::PiiPattern> patterns;
  std::function<std::string(size_t)> text;  // of the given size
};

const std::vector<policy::PiiPattern> kSupportPatterns = {
    {"EMAIL", R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})"},
    {"PHONE", R"(\(?\b[0-9]{3}\)?[-. ][0-9]{3}[-. ][0-9]{4}\b)"},
    {"CARD", R"(\b(?:[0-9]{4}[- ]?){3}[0-9]{4}\b)"},
    {"SSN", R"(\b[0-9]{3}-[0-9]{2}-[0-9]{4}\b)"},
    {"IPV4", R"(\b(?:[0-9]{1,3}\.){3}[0-9]{1,3}\b)"},
    {"IBAN", R"(\b[A-Z]{2}[0-9]{2}(?: ?[A-Z0-9]{4}){3,7}(?: ?[A-Z0-9]{1,4})?\b)"},
};

std::vector<Workload> workloads() {
  return {
      {"log lines with a phone number each", kSupportPatterns,
       [](size_t size) {
         return build(size, [](size_t i) {
           return "2024-05-0" + std::to_string(i % 9 + 1) + " INFO caller 555-" + digits(i % 1000, 3) +
                  "-" + digits(i % 10000, 4) + " queued\n";
         });
       }},
      {"short phone numbers alone", {{"PHONE", R"(\d{3}-\d{4})"}},
       [](size_t size) {
         return build(size, [](size_t i) { return "call 555-" + digits(i % 10000, 4) + ", "; });
       }},
      {"names without an at sign",
       {{"NAME", R"(Mr\. [A-Z][a-z]+)"}, {"EMAIL", R"([a-z]+@[a-z]+\.com)"}},
       [](size_t size) {
         const char* names[] = {"Smith", "Jones", "Brown", "Taylor", "Wilson"};
         return build(size, [&](size_t i) { return std::string("met Mr. ") + names[i % 5] + " today. "; });
       }},
      {"an e-mail address every 32 bytes", kSupportPatterns,
       [](size_t size) {
         return build(size, [](size_t i) { return "to u" + digits(i, 7) + "@mail.example.org, "; });
       }},
      {"runs of ones growing: 1 11 111 ...", {{"NUM", "[0-9]+"}},
       [](size_t size) {
         return build(size, [](size_t i) { return std::string(i + 1, '1') + " "; });
       }},
      {"runs of zeros from six: 000000 0000000 ...", {{"NUM", R"(\d{6,})"}},
       [](size_t size) {
         return build(size, [](size_t i) { return std::string(i + 6, '0') + " "; });
       }},
      {"runs of ones shrinking", {{"NUM", "[0-9]+"}},
       [](size_t size) {
         // The longest run first, so that every later finding lies inside
         // every earlier one.
         size_t runs = 1;
         while ((runs + 1) * (runs + 2) / 2 < size) ++runs;
         return build(size, [runs](size_t i) {
           return std::string(i < runs ? runs - i : 1, '1') + " ";
         });
       }},
      {"numbers that are prefixes of each other", {{"NUM", "[0-9]+"}},
       [](size_t size) {
         return build(size, [](size_t i) {
           const std::string n = std::to_string(1234567890123ULL + i * 7919);
           return n.substr(0, 2 + i % 11) + " x ";
         });
       }},
  };
}

TEST(MaskerWork, GrowsLinearlyWithDenseFindings) {
  for (const Workload& w : workloads()) {
    SCOPED_TRACE(w.name);
    const PerByte small = scan(w.patterns, w.text(kSmall));
    const PerByte large = scan(w.patterns, w.text(kLarge));
    std::printf("%-44s per byte at 128 KiB / 1 MiB: filter %.2f / %.2f, engine %.2f / %.2f, "
                "planning %.2f / %.2f, occurrences %.3f / %.3f, arena %.1f / %.1f (%u findings)\n",
                w.name.c_str(), small.filter, large.filter, small.engine, large.engine, small.planned,
                large.planned, small.occurrences, large.occurrences, small.arena, large.arena,
                large.findings);
    EXPECT_GT(large.findings, small.findings);
    // A small constant allows for the edges of the texts.
    const auto no_growth = [](double s, double l) { return l <= s * 1.1 + 0.05; };
    EXPECT_PRED2(no_growth, small.filter, large.filter);
    EXPECT_PRED2(no_growth, small.engine, large.engine);
    EXPECT_PRED2(no_growth, small.planned, large.planned);
    EXPECT_PRED2(no_growth, small.occurrences, large.occurrences);
    EXPECT_PRED2(no_growth, small.peak_occurrences, large.peak_occurrences);
    EXPECT_PRED2(no_growth, small.arena, large.arena);
    // And bounded outright: a few passes over the text, and at most a few
    // occurrences stored per byte.
    const auto patterns = static_cast<double>(w.patterns.size());
    EXPECT_LT(large.filter, 4.0 + patterns);
    EXPECT_LT(large.engine, 1.5 * patterns);
    EXPECT_LT(large.planned, 8.0);
    EXPECT_LT(large.peak_occurrences, 4.0);
  }
}

}  // namespace
}  // namespace quorvel::pipeline
