// The PII pass with and without the pattern filters. For a policy of one to
// four patterns, masking any text gives the same output, applied count, rule
// names and token counter whether the filters rule patterns out first or
// every pattern runs on every string; each side has its own fresh vault and
// counter. A filter that rules out a pattern that would match lets PII
// through, so any difference aborts with the patterns and the text.
//
// By default the input bytes drive pattern_grammar.h: it builds the patterns
// and, for each, strings the pattern generates, mutations of those, random
// strings from the pattern's alphabet, and joins of several generated
// strings so that one text holds several findings. An input whose first
// byte is "#" is literal, one item a line: "pattern P" adds P as written,
// "text T" adds T with the escapes of escape_text (\n \t \r \\ \xHH \u{H}),
// and every other line is a comment. A difference is reported in that form.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "json/arena.h"
#include "pattern_grammar.h"
#include "pipeline/call_state.h"
#include "pipeline/masker.h"
#include "policy/compiled_patterns.h"
#include "policy/model.h"
#include "util/utf8.h"
#include "util/uuid.h"
#include "vault/in_memory_token_vault.h"

namespace {

using quorvel::fuzzing::Choices;
using quorvel::fuzzing::Node;
using quorvel::policy::CompiledPatterns;
using quorvel::policy::PiiPattern;

constexpr quorvel::Uuid kUuid{2, 7, 1, 8, 2, 8, 0x41, 8, 0x82, 8, 4, 5, 9, 0, 4, 5};
constexpr std::string_view kSessionId = "pattern-filter-fuzzer";
constexpr size_t kMaxLiteralPatterns = 16;
// Texts of a generated input: per pattern, strings it generates, mutations
// of those and random strings; then joins of generated strings. Compiling
// the policy twice costs more than masking a text, so each input checks
// many texts.
constexpr int kGenerated = 5;
constexpr int kMutated = 5;
constexpr int kRandom = 2;
constexpr int kJoined = 3;

// What the inputs so far have checked, printed when the process exits so
// that a campaign's size can be stated.
struct Tally {
  uint64_t policies = 0;
  uint64_t refused = 0;  // patterns the dialect or the engine refused
  uint64_t texts = 0;
  uint64_t pairs = 0;  // (pattern, text): every text is checked against every pattern
  uint64_t texts_with_findings = 0;
};

void print_tally();

Tally& tally() {
  static Tally* t = [] {
    std::atexit(print_tally);
    return new Tally;
  }();
  return *t;
}

void print_tally() {
  const Tally& t = tally();
  std::fprintf(stderr,
               "pattern_filter_fuzzer: %llu (pattern, text) pairs checked: %llu texts "
               "(%llu with findings) against %llu policies; %llu patterns refused\n",
               static_cast<unsigned long long>(t.pairs), static_cast<unsigned long long>(t.texts),
               static_cast<unsigned long long>(t.texts_with_findings),
               static_cast<unsigned long long>(t.policies),
               static_cast<unsigned long long>(t.refused));
}

struct Outcome {
  std::string text;
  uint32_t applied = 0;
  std::vector<std::string> rule_names;
  uint64_t counter = 0;
  bool operator==(const Outcome&) const = default;
};

// One way of masking: compiled patterns with or without filters, and the
// session state its tokens come from.
class Side {
 public:
  explicit Side(std::shared_ptr<const CompiledPatterns> patterns)
      : patterns_(std::move(patterns)) {}

  Outcome mask(std::string_view text, std::optional<uint16_t> signature) {
    const quorvel::pipeline::TokenSink sink{kSessionId, kUuid, &counter_, &vault_};
    quorvel::pipeline::EncodeCall call;
    call.signature = signature;
    Outcome out;
    out.text = std::string(quorvel::pipeline::mask_string(text, *patterns_, sink, call, arena_));
    out.applied = call.applied_count;
    out.rule_names = call.rule_names.names();
    out.counter = counter_.load();
    return out;
  }

 private:
  std::shared_ptr<const CompiledPatterns> patterns_;
  std::atomic<uint64_t> counter_{0};
  quorvel::vault::InMemoryTokenVault vault_;
  quorvel::json::Arena arena_;
};

std::string describe(const Outcome& o) {
  std::string names;
  for (const std::string& n : o.rule_names) names += (names.empty() ? "" : " ") + n;
  return "\"" + quorvel::fuzzing::escape_text(o.text) + "\" applied " + std::to_string(o.applied) +
         ", rules [" + names + "], counter " + std::to_string(o.counter);
}

// Compiles the patterns both ways, leaving out those that do not compile.
// False when none is left.
bool compile_both(std::vector<PiiPattern>& patterns,
                  std::shared_ptr<const CompiledPatterns>* filtered,
                  std::shared_ptr<const CompiledPatterns>* plain) {
  while (!patterns.empty()) {
    auto off = CompiledPatterns::compile(patterns, CompiledPatterns::Filters::kOff);
    if (!off.ok()) {
      // The failure names the pattern as it was given.
      const std::string refused = off.error().pattern;
      auto it = patterns.begin();
      while (it != patterns.end() && it->pattern != refused) ++it;
      FUZZ_CHECK(it != patterns.end());
      patterns.erase(it);
      ++tally().refused;
      continue;
    }
    auto on = CompiledPatterns::compile(patterns, CompiledPatterns::Filters::kOn);
    FUZZ_CHECK(on.ok());
    *plain = std::move(off).value();
    *filtered = std::move(on).value();
    return true;
  }
  return false;
}

// Masks every text both ways and aborts on the first difference.
void check(const std::vector<PiiPattern>& patterns, const std::vector<std::string>& texts,
           std::optional<uint16_t> signature) {
  std::vector<PiiPattern> kept = patterns;
  std::shared_ptr<const CompiledPatterns> filtered_patterns;
  std::shared_ptr<const CompiledPatterns> plain_patterns;
  if (!compile_both(kept, &filtered_patterns, &plain_patterns)) return;
  FUZZ_CHECK(filtered_patterns->entries().size() == kept.size());
  Tally& t = tally();
  ++t.policies;

  Side filtered(filtered_patterns);
  Side plain(plain_patterns);
  for (const std::string& text : texts) {
    FUZZ_CHECK(quorvel::is_valid_utf8(text));
    const Outcome a = filtered.mask(text, signature);
    const Outcome b = plain.mask(text, signature);
    ++t.texts;
    t.pairs += kept.size();
    if (b.applied > 0) ++t.texts_with_findings;
    if (a == b) continue;

    std::fprintf(stderr, "pattern_filter_fuzzer: the filtered and the plain PII pass differ\n");
    std::fprintf(stderr, "# as a literal input (patterns as written, the text escaped):\n#\n");
    for (const PiiPattern& p : kept) {
      std::fprintf(stderr, "pattern %s\n", p.pattern.c_str());
    }
    std::fprintf(stderr, "text %s\n", quorvel::fuzzing::escape_text(text).c_str());
    for (const PiiPattern& p : kept) {
      std::fprintf(stderr, "# %s escaped: %s\n", p.name.c_str(),
                   quorvel::fuzzing::escape_text(p.pattern).c_str());
    }
    std::fprintf(stderr, "# filtered: %s\n# plain:    %s\n", describe(a).c_str(),
                 describe(b).c_str());
    print_tally();
    FUZZ_CHECK(a == b);
  }
}

std::string rule_name(size_t i) { return "PII_" + std::to_string(i + 1); }

void run_literal(std::string_view input) {
  std::vector<PiiPattern> patterns;
  std::vector<std::string> texts;
  while (!input.empty()) {
    const size_t eol = input.find('\n');
    const std::string_view line = input.substr(0, eol);
    input = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);
    if (line.starts_with("pattern ") && patterns.size() < kMaxLiteralPatterns) {
      patterns.push_back({rule_name(patterns.size()), std::string(line.substr(8))});
    } else if (line.starts_with("text ")) {
      std::string text;
      if (quorvel::fuzzing::unescape_text(line.substr(5), &text) && quorvel::is_valid_utf8(text)) {
        texts.push_back(std::move(text));
      }
    }
  }
  if (texts.size() > 1) {
    // All of them in one string: several findings at once.
    std::string all;
    for (const std::string& t : texts) all += (all.empty() ? "" : " ") + t;
    texts.push_back(std::move(all));
  }
  check(patterns, texts, std::nullopt);
}

void run_generated(const uint8_t* data, size_t size) {
  Choices ch(data, size);
  const size_t count = 1 + ch.below(4);
  std::vector<Node> trees;
  std::vector<PiiPattern> patterns;
  for (size_t i = 0; i < count; ++i) {
    quorvel::fuzzing::PatternBuilder builder(ch);
    trees.push_back(builder.build());
    patterns.push_back({rule_name(i), quorvel::fuzzing::print_pattern(trees.back())});
  }
  const std::optional<uint16_t> signature =
      ch.one_in(4) ? std::optional<uint16_t>(static_cast<uint16_t>(100 + ch.below(900)))
                   : std::nullopt;

  std::vector<std::u32string> texts;
  std::vector<std::u32string> generated;
  for (const Node& tree : trees) {
    std::u32string alphabet;
    quorvel::fuzzing::collect_alphabet(tree, alphabet);
    quorvel::fuzzing::StringMaker maker(ch);
    const size_t first = generated.size();
    for (int k = 0; k < kGenerated; ++k) generated.push_back(maker.make(tree));
    for (size_t k = first; k < generated.size(); ++k) texts.push_back(generated[k]);
    for (int k = 0; k < kMutated; ++k) {
      const std::u32string& base = generated[first + ch.below(kGenerated)];
      texts.push_back(quorvel::fuzzing::mutate(base, alphabet, ch));
    }
    for (int k = 0; k < kRandom; ++k) {
      texts.push_back(quorvel::fuzzing::random_string(alphabet, ch));
    }
  }
  static constexpr std::u32string_view kSeparators[] = {U"", U" ", U", ", U"\n", U"é", U" and "};
  for (int k = 0; k < kJoined; ++k) {
    std::u32string joined;
    const int parts = 2 + static_cast<int>(ch.below(3));
    for (int p = 0; p < parts; ++p) {
      if (p > 0) joined += kSeparators[ch.below(static_cast<uint32_t>(std::size(kSeparators)))];
      joined += generated[ch.below(static_cast<uint32_t>(generated.size()))];
    }
    texts.push_back(std::move(joined));
  }

  std::vector<std::string> utf8;
  utf8.reserve(texts.size());
  for (const std::u32string& t : texts) utf8.push_back(quorvel::fuzzing::to_utf8(t));
  check(patterns, utf8, signature);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0 && data[0] == '#') {
    run_literal(std::string_view(reinterpret_cast<const char*>(data), size));
  } else {
    run_generated(data, size);
  }
  return 0;
}
