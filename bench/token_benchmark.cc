// What making a token costs: a new value without reuse (the default), a new
// value in a session that reuses tokens (a miss in the index of originals,
// then the reservation), and a value the session already holds with reuse
// (one look-up). Each vault starts with 1,000 mappings and is made anew every
// 4,096 tokens, so all three measure a vault of the same size.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pipeline/tokens.h"
#include "util/uuid.h"
#include "vault/in_memory_token_vault.h"

namespace {

using quorvel::pipeline::make_token;
using quorvel::pipeline::TokenSink;
using quorvel::vault::InMemoryTokenVault;

const quorvel::Uuid kSession = quorvel::random_uuid_v4();
constexpr int64_t kPrefill = 1'000;
constexpr int64_t kRound = 4'096;

std::string address(uint64_t i) { return "user" + std::to_string(i) + "@example.com"; }

enum Case : int64_t { kNewValue = 0, kNewValueWithReuse = 1, kRepeatedValueWithReuse = 2 };

void BM_MakeToken(benchmark::State& state) {
  const auto which = static_cast<Case>(state.range(0));
  const bool reuse = which != kNewValue;
  std::unique_ptr<InMemoryTokenVault> vault;
  std::atomic<uint64_t> counter{0};
  uint64_t next_text = 0;
  auto fresh_vault = [&] {
    vault = std::make_unique<InMemoryTokenVault>();
    const TokenSink sink{"bench", kSession, &counter, vault.get(), {}, reuse};
    for (int64_t i = 0; i < kPrefill; ++i) make_token(sink, "EMAIL", address(next_text++), std::nullopt);
  };
  fresh_vault();
  int64_t made = 0;
  std::string text = address(next_text);
  for (auto _ : state) {
    if (made == kRound) {
      state.PauseTiming();
      fresh_vault();
      made = 0;
      state.ResumeTiming();
    }
    const TokenSink sink{"bench", kSession, &counter, vault.get(), {}, reuse};
    // A repeated value is the last address of the prefill.
    if (which != kRepeatedValueWithReuse) text = address(next_text++);
    benchmark::DoNotOptimize(make_token(sink, "EMAIL", text, std::nullopt));
    ++made;
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_MakeToken)
    ->ArgName("new0_newreuse1_repeatreuse2")
    ->Arg(kNewValue)
    ->Arg(kNewValueWithReuse)
    ->Arg(kRepeatedValueWithReuse);
BENCHMARK_MAIN();
