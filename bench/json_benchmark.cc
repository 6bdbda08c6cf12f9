// Reader plus writer throughput on generated payloads: chat messages (long
// strings) and tool-call arguments (nested objects of short keys, short
// strings and numbers, where per-value costs dominate). The floor under
// every encode and decode.
#include <benchmark/benchmark.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace {

// Appends messages until the text reaches `target_bytes`; the size is checked only before each
// message, so the result overshoots by up to one message plus the closing "]}". The fixed seed
// gives the same payload on every run.
std::string chat_payload(size_t target_bytes) {
  // Besides plain words, the list holds one word with escaped quotes and one with non-ASCII bytes,
  // so the reader's escape and multi-byte paths are exercised.
  static const char* kWords[] = {"the", "order", "arrived", "late", "and", "I", "would", "like",
                                 "a", "refund", "please", "check", "my", "account", "thanks", "for",
                                 "your", "help", "with", "this", "\\\"quoted\\\"", "caf\xC3\xA9"};
  std::string out = "{\"messages\":[";
  uint64_t seed = 12345;
  bool first = true;
  while (out.size() < target_bytes) {
    if (!first) out += ',';
    first = false;
    out += R"({"role":")";
    // The role comes from the seed's low bit before this message's words advance it, so the first
    // message, with seed 12345, is "user".
    out += (seed & 1) ? "user" : "assistant";
    out += R"(","content":")";
    for (int w = 0; w < 40; ++w) {
      // A linear congruential step; the word index comes from bits 33 and up, modulo the 22 words.
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      out += kWords[(seed >> 33) % (sizeof kWords / sizeof *kWords)];
      out += ' ';
    }
    // The score is "0." followed by seed % 97, so a remainder of 5 writes 0.5 and one of 50 writes
    // 0.50.
    out += R"(","tokens":)" + std::to_string(seed % 1000) + R"(,"score":0.)" + std::to_string(seed % 97) + "}";
  }
  out += "]}";
  return out;
}

// Customer records with unsorted keys, short strings, integers and prices.
std::string tool_call_payload(size_t target_bytes) {
  static const char* kCities[] = {"Springfield", "Riverton", "Lakeside", "Hillview"};
  std::string out = R"({"tool":"update_customers","arguments":{"customers":[)";
  uint64_t seed = 777;
  // Advances the shared seed and returns a value in [0, n); every field below draws from it in
  // order.
  auto next = [&seed](uint64_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % n;
  };
  bool first = true;
  while (out.size() < target_bytes) {
    if (!first) out += ',';
    first = false;
    out += R"({"name":"Grace Hopper","email":"see account","address":{"street":")" +
           std::to_string(1 + next(999)) + R"( Oak Avenue","city":")" + kCities[next(4)] +
           R"(","zip":")" + std::to_string(10000 + next(90000)) + R"("},"orders":[)";
    const uint64_t orders = 1 + next(4);
    for (uint64_t i = 0; i < orders; ++i) {
      if (i != 0) out += ',';
      // The price is next(500), a dot and 10 to 99, so it always has two decimals, for example
      // 42.17.
      out += R"({"id":"ORD-)" + std::to_string(100000 + next(900000)) + R"(","quantity":)" +
             std::to_string(1 + next(5)) + R"(,"price":)" + std::to_string(next(500)) + "." +
             std::to_string(10 + next(90)) + R"(,"status":")" + (next(2) ? "shipped" : "pending") + "\"}";
    }
    out += "]}";
  }
  // Closes the customers array, then the arguments object, then the outer object.
  out += R"(],"requested_by":{"agent":"support-bot"}}})";
  return out;
}

// Shape 0 is chat, and any other value is a tool call.
std::string payload(int shape, size_t bytes) {
  return shape == 0 ? chat_payload(bytes) : tool_call_payload(bytes);
}

// A new arena per iteration, so its setup and release are timed along with the parse.
void BM_Read(benchmark::State& state) {
  const std::string text = payload(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  for (auto _ : state) {
    quorvel::json::Arena arena;
    auto v = quorvel::json::parse(text, arena);
    benchmark::DoNotOptimize(v.value().size);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// Parses once, outside the timing; the arena stays alive for the whole loop because the value was
// parsed into it.
void BM_Write(benchmark::State& state) {
  const std::string text = payload(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  quorvel::json::Arena arena;
  const quorvel::json::Value v = quorvel::json::parse(text, arena).value();
  for (auto _ : state) {
    quorvel::json::Writer w(text.size() + 64);
    w.value(v);
    benchmark::DoNotOptimize(w.view().data());
  }
  // Bytes count the input text in all three benchmarks, so their rates compare directly.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_ReadWrite(benchmark::State& state) {
  const std::string text = payload(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  for (auto _ : state) {
    quorvel::json::Arena arena;
    auto v = quorvel::json::parse(text, arena);
    quorvel::json::Writer w(text.size() + 64);
    w.value(v.value());
    benchmark::DoNotOptimize(w.view().data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
// First argument: 0 chat, 1 tool call. Second: payload bytes.
BENCHMARK(BM_ReadWrite)
    ->Args({0, 1 << 20})
    ->Args({0, 64 << 10})
    ->Args({0, 1 << 10})
    ->Args({1, 1 << 20})
    ->Args({1, 64 << 10})
    ->Args({1, 1 << 10});
// Read and write alone run only at 64 KiB, to split the round trip measured above.
BENCHMARK(BM_Read)->Args({0, 64 << 10})->Args({1, 64 << 10});
BENCHMARK(BM_Write)->Args({0, 64 << 10})->Args({1, 64 << 10});

}  // namespace

BENCHMARK_MAIN();
