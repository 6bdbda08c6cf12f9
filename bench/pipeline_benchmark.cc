// Encode and decode throughput through the C interface, per workload, beside
// the JSON floor (simdjson parsing the same payload and writing it minified)
// measured in the same run, and the figures that watch per-token cost,
// thread scaling and memory. Prints Google Benchmark's lines, then summary
// tables; ratios to the floor are what to compare between runs, as the
// machine's speed varies from run to run far more than within one.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <simdjson.h>

#include "quorvel/quorvel.h"
#include "workload.h"

namespace {

using quorvel::bench::Shape;

struct Handles {
  ConfigHandle* config;
  Enforcer* enforcer;
};

Handles handles_for(const std::string& policy, const std::string& session) {
  ConfigHandle* c = quorvel_config_from_json(policy.data(), policy.size());
  if (c == nullptr) std::abort();
  return {c, quorvel_enforcer_create(c, session.data(), session.size())};
}

Handles make_handles(bool active, const std::string& session) {
  return handles_for(quorvel::bench::benchmark_policy(active), session);
}

// A policy with every pattern of the pattern pack (patterns/*.json).
std::string pack_policy() {
  std::string patterns;
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QUORVEL_PATTERNS_DIR)) {
    if (entry.path().extension() != ".json") continue;
    simdjson::dom::parser parser;
    simdjson::dom::element file;
    if (parser.load(entry.path().string()).get(file) != simdjson::SUCCESS) std::abort();
    for (simdjson::dom::element p : file["patterns"].get_array()) {
      patterns += std::string(patterns.empty() ? "" : ",") + simdjson::minify(p);
      ++count;
    }
  }
  if (count == 0) std::abort();
  return R"({"policy_name":"pack","quorvel_policy":{"masking":true,"mapping":true,"masking_rules":[],)"
         R"("mapping_rules":[],"pii_config":{"backend":{"type":"regex","patterns":[)" +
         patterns + "]}}}}";
}

size_t pack_patterns() {
  const std::string p = pack_policy();
  size_t n = 0;
  for (size_t at = p.find("\"pattern\":"); at != std::string::npos; at = p.find("\"pattern\":", at + 1)) ++n;
  return n;
}

// Encode of the realistic payloads under the whole pattern pack.
void BM_Pack(benchmark::State& state, Shape shape, bool pii) {
  static int session = 0;
  const std::string payload = quorvel::bench::make_realistic_payload(shape, 64 << 10, pii);
  Handles h = handles_for(pack_policy(), "pack-" + std::to_string(++session));
  for (auto _ : state) quorvel_free(quorvel_encode(h.enforcer, payload.data(), payload.size(), 0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
  quorvel_enforcer_drop(h.enforcer);
  quorvel_config_drop(h.config);
}

// The payload member of an encode envelope.
std::string payload_of(const char* envelope) {
  const std::string s(envelope);
  const size_t start = std::string("{\"payload\":").size();
  return s.substr(start, s.rfind(",\"signature_injection_text\":") - start);
}

enum class Mode { kPassThrough, kEncode, kEncodeSigned, kDecode };
const char* const kModeNames[] = {"pass-through", "encode", "encode+sig", "decode"};

// Traffic as people and tools write it, or the older plain-prose payloads.
enum class Traffic { kRealistic, kPlain };

std::string payload_for(Traffic traffic, Shape shape, size_t bytes, bool pii) {
  return traffic == Traffic::kRealistic ? quorvel::bench::make_realistic_payload(shape, bytes, pii)
                                        : quorvel::bench::make_payload(shape, bytes, pii);
}

// The "rules_applied_count" of one encode of the payload.
unsigned long findings_in(const std::string& payload) {
  Handles h = make_handles(true, "count");
  char* out = quorvel_encode(h.enforcer, payload.data(), payload.size(), 0);
  const char* at = std::strstr(out, "\"rules_applied_count\":");
  const unsigned long n = at == nullptr ? 0 : std::strtoul(at + 22, nullptr, 10);
  quorvel_free(out);
  quorvel_enforcer_drop(h.enforcer);
  quorvel_config_drop(h.config);
  return n;
}

// The floor: simdjson parses the payload into its document and writes it
// back minified, which is what a pass-through must do at least.
void BM_Floor(benchmark::State& state, Traffic traffic, Shape shape, size_t bytes, bool pii) {
  const std::string payload = payload_for(traffic, shape, bytes, pii);
  const simdjson::padded_string padded(payload);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element doc;
    if (parser.parse(padded).get(doc) != simdjson::SUCCESS) std::abort();
    std::string out = simdjson::minify(doc);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
}

void BM_Workload(benchmark::State& state, Traffic traffic, Shape shape, size_t bytes, bool pii, Mode mode) {
  static int session = 0;
  const std::string payload = payload_for(traffic, shape, bytes, pii);
  Handles h = make_handles(mode != Mode::kPassThrough, "bench-" + std::to_string(++session));
  std::string input = payload;
  if (mode == Mode::kDecode) {
    char* enc = quorvel_encode(h.enforcer, payload.data(), payload.size(), 0);
    input = payload_of(enc);
    quorvel_free(enc);
  }
  for (auto _ : state) {
    char* out = mode == Mode::kDecode
                    ? quorvel_decode(h.enforcer, input.data(), input.size(), 1)
                    : quorvel_encode(h.enforcer, input.data(), input.size(), mode == Mode::kEncodeSigned);
    benchmark::DoNotOptimize(out);
    quorvel_free(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
  quorvel_enforcer_drop(h.enforcer);
  quorvel_config_drop(h.config);
}

// Cost of one token in a session that holds about `state.range(0)` mappings.
// Every call adds four, so the session is replaced, outside the timing, once
// it has grown by `state.range(1)` percent: a session that grew from 1,000 to
// 800,000 during the run would measure a large vault, not a small one.
void BM_TokenCost(benchmark::State& state) {
  static int session = 0;
  const auto prefill = static_cast<size_t>(state.range(0));
  constexpr size_t kTokensPerCall = 4;  // the four numbers of `one` below
  const size_t calls_per_session =
      prefill * static_cast<size_t>(state.range(1)) / 100 / kTokensPerCall;
  std::string batch = "[";
  for (int i = 0; i < 1000; ++i) batch += std::string(i ? "," : "") + "\"call 123-45-" + std::to_string(1000 + i) + "\"";
  batch += "]";
  Handles h{};
  auto fresh_session = [&] {
    if (h.enforcer != nullptr) {
      quorvel_enforcer_drop(h.enforcer);
      quorvel_config_drop(h.config);
    }
    h = make_handles(true, "tokens-" + std::to_string(++session));
    for (size_t done = 0; done < prefill; done += 1000) quorvel_free(quorvel_encode(h.enforcer, batch.data(), batch.size(), 0));
  };
  fresh_session();
  const std::string one = "[\"123-45-6789\",\"987-65-4321\",\"555-12-3456\",\"111-22-3333\"]";
  size_t calls = 0;
  for (auto _ : state) {
    if (calls++ == calls_per_session) {
      state.PauseTiming();
      fresh_session();
      calls = 1;
      state.ResumeTiming();
    }
    quorvel_free(quorvel_encode(h.enforcer, one.data(), one.size(), 0));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kTokensPerCall));
  quorvel_enforcer_drop(h.enforcer);
  quorvel_config_drop(h.config);
}
// 1,000 to 1,400 mappings, and 1,000,000 to 1,100,000; fixed iteration counts
// so that the million is filled once.
BENCHMARK(BM_TokenCost)->Args({1000, 40})->Iterations(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TokenCost)->Args({1000000, 10})->Iterations(25000)->Unit(benchmark::kMicrosecond);

// Encoding from two threads through two enforcers, or one shared enforcer.
Handles g_shared;
void BM_Threads(benchmark::State& state, bool shared) {
  const std::string payload = quorvel::bench::make_payload(Shape::kChat, 64 << 10, true);
  Handles own{};
  if (!shared) own = make_handles(true, "threads-" + std::to_string(state.thread_index()));
  Enforcer* e = shared ? g_shared.enforcer : own.enforcer;
  for (auto _ : state) quorvel_free(quorvel_encode(e, payload.data(), payload.size(), 0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
  if (!shared) {
    quorvel_enforcer_drop(own.enforcer);
    quorvel_config_drop(own.config);
  }
}

std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown CPU";
}

// Peak resident memory of a fresh child process across one 1 MiB encode,
// beyond what it held after loading the library and building the payload.
long peak_rss_growth_kib(size_t bytes) {
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string payload = quorvel::bench::make_payload(Shape::kChat, bytes, true);
    Handles h = make_handles(true, "memory");
    quorvel_free(quorvel_encode(h.enforcer, "[\"warm 123-45-6789\"]", 20, 0));
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    char* out = quorvel_encode(h.enforcer, payload.data(), payload.size(), 0);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    quorvel_free(out);
    _exit(static_cast<int>(std::min<long>(after.ru_maxrss - before.ru_maxrss, 100000) / 64));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) * 64L : -1;
}

// Heap per session, from the allocator's own count, in a fresh child: a
// session with no token (its enforcer dropped, the session kept by the
// registry), and per token of sessions with 100 tokens each beyond the bytes
// of the token texts, the originals and the type names.
void session_memory() {
  // What the parent has buffered must not be written twice.
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    const char* policy =
        R"({"policy_name":"memory","quorvel_policy":{"masking":true,"mapping":true,"masking_rules":[],)"
        R"("mapping_rules":[],"pii_config":{"backend":{"type":"regex","patterns":[)"
        R"({"name":"NUM","pattern":"\\bN\\d{6}\\b"}]}}}})";
    ConfigHandle* c = quorvel_config_from_json(policy, std::strlen(policy));
    quorvel_enforcer_drop(quorvel_enforcer_create(c, "warm", 4));
    constexpr int kEmpty = 20000;
    size_t before = mallinfo2().uordblks;
    for (int i = 0; i < kEmpty; ++i) {
      const std::string id = "empty-" + std::to_string(i);
      quorvel_enforcer_drop(quorvel_enforcer_create(c, id.data(), id.size()));
    }
    const double empty = static_cast<double>(mallinfo2().uordblks - before) / kEmpty;
    constexpr int kSessions = 2000;
    constexpr int kTokens = 100;
    std::string payload = "[";
    for (int k = 0; k < kTokens; ++k) payload += std::string(k ? "," : "") + "\"N" + std::to_string(100000 + k) + "\"";
    payload += "]";
    before = mallinfo2().uordblks;
    for (int i = 0; i < kSessions; ++i) {
      const std::string id = "full-" + std::to_string(i);
      Enforcer* e = quorvel_enforcer_create(c, id.data(), id.size());
      quorvel_free(quorvel_encode(e, payload.data(), payload.size(), 0));
      quorvel_enforcer_drop(e);
    }
    // Per token: "<NUM:xxxxxxxx>" (14 bytes), the original (7) and "NUM" (3).
    const double texts = 14 + 7 + 3;
    const double per_token = static_cast<double>(mallinfo2().uordblks - before) / (kSessions * kTokens) - texts;
    std::printf("sessions: %.0f bytes of heap for a session with no token; %.0f bytes per token beyond its texts "
                "in sessions of %d tokens\n",
                empty, per_token, kTokens);
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With --benchmark_repetitions the table shows the median.
    for (const Run& r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Aggregate && !median) continue;
      const std::string name = without_min_time(r.run_name.str());
      if (!median && from_median_.count(name) != 0) continue;
      if (median) from_median_.insert(name);
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) rate_[name] = it->second.value / 1e6;
      auto items = r.counters.find("items_per_second");
      if (items != r.counters.end()) per_item_ns_[name] = 1e9 / items->second.value;
    }
  }
  static std::string without_min_time(std::string name) {
    const size_t at = name.find("/min_time:");
    if (at == std::string::npos) return name;
    const size_t end = name.find('/', at + 1);
    return name.erase(at, end == std::string::npos ? std::string::npos : end - at);
  }
  std::map<std::string, double> rate_;
  std::map<std::string, double> per_item_ns_;
  std::set<std::string> from_median_;
};

std::string workload_name(Traffic traffic, Shape shape, size_t bytes, bool pii) {
  const std::string size = bytes >= (1 << 20) ? "1MiB" : bytes >= (64 << 10) ? "64KiB" : "1KiB";
  return std::string(traffic == Traffic::kRealistic ? "real/" : "plain/") + quorvel::bench::shape_name(shape) +
         "/" + size + (pii ? "" : "/no-pii");
}

}  // namespace

int main(int argc, char** argv) {
  const size_t sizes[] = {1 << 10, 64 << 10, 1 << 20};
  const Traffic traffics[] = {Traffic::kRealistic, Traffic::kPlain};
  for (Traffic traffic : traffics) {
    for (Shape shape : {Shape::kChat, Shape::kToolCall}) {
      for (size_t bytes : sizes) {
        for (bool pii : {true, false}) {
          const std::string w = workload_name(traffic, shape, bytes, pii);
          benchmark::RegisterBenchmark((w + "/floor").c_str(), BM_Floor, traffic, shape, bytes, pii)->MinTime(0.2);
          for (Mode mode : {Mode::kPassThrough, Mode::kEncode, Mode::kEncodeSigned, Mode::kDecode}) {
            const std::string name = w + "/" + kModeNames[static_cast<int>(mode)];
            benchmark::RegisterBenchmark(name.c_str(), BM_Workload, traffic, shape, bytes, pii, mode)->MinTime(0.2);
          }
        }
      }
    }
  }
  for (Shape shape : {Shape::kChat, Shape::kToolCall}) {
    for (bool pii : {true, false}) {
      const std::string name = workload_name(Traffic::kRealistic, shape, 64 << 10, pii) + "/pack-encode";
      benchmark::RegisterBenchmark(name.c_str(), BM_Pack, shape, pii)->MinTime(0.2);
    }
  }
  g_shared = make_handles(true, "threads-shared");
  for (bool shared : {false, true}) {
    benchmark::RegisterBenchmark(shared ? "threads/one-enforcer" : "threads/own-enforcers", BM_Threads, shared)
        ->Threads(1)
        ->Threads(2)
        ->UseRealTime()
        ->MinTime(0.5);
  }

  benchmark::Initialize(&argc, argv);
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nCPU: %s, %u hardware threads\n", cpu_model().c_str(), std::thread::hardware_concurrency());
  std::printf("\nMB/s of payload, and in brackets the ratio to the floor (simdjson parse + minify of the same\n"
              "payload in this run)\n");
  std::printf("%-30s %8s %16s %16s %16s %16s\n", "workload", "floor", "pass-through", "encode", "encode+sig",
              "decode");
  for (Traffic traffic : traffics) {
    for (Shape shape : {Shape::kChat, Shape::kToolCall}) {
      for (size_t bytes : sizes) {
        for (bool pii : {true, false}) {
          const std::string w = workload_name(traffic, shape, bytes, pii);
          const double floor = reporter.rate_[w + "/floor"];
          std::printf("%-30s %8.1f", w.c_str(), floor);
          for (const char* m : kModeNames) {
            const double r = reporter.rate_[w + "/" + m];
            std::printf(" %8.1f (%4.2fx)", r, floor > 0 ? r / floor : 0.0);
          }
          std::printf("\n");
        }
      }
    }
  }
  std::printf("\nencode under the whole pattern pack (%zu patterns) beside the six-pattern policy, MB/s and "
              "ratio to the floor:\n",
              pack_patterns());
  for (Shape shape : {Shape::kChat, Shape::kToolCall}) {
    for (bool pii : {true, false}) {
      const std::string w = workload_name(Traffic::kRealistic, shape, 64 << 10, pii);
      const double floor = reporter.rate_[w + "/floor"];
      const double six = reporter.rate_[w + "/encode"];
      const double pack = reporter.rate_[w + "/pack-encode"];
      std::printf("  %-28s six patterns %8.1f (%4.2fx)   pack %8.1f (%4.2fx)\n", w.c_str(), six,
                  floor > 0 ? six / floor : 0.0, pack, floor > 0 ? pack / floor : 0.0);
    }
  }
  // What a finding costs beyond the scan: the time of an encode with
  // findings less that of the same kind of text without, per finding.
  std::printf("\ncost per finding beyond the scan (encode with PII less encode without, per finding):\n");
  for (Traffic traffic : traffics) {
    for (Shape shape : {Shape::kChat, Shape::kToolCall}) {
      const size_t bytes = 64 << 10;
      const std::string with = workload_name(traffic, shape, bytes, true);
      const std::string without = workload_name(traffic, shape, bytes, false);
      const std::string payload = payload_for(traffic, shape, bytes, true);
      const std::string clean = payload_for(traffic, shape, bytes, false);
      const unsigned long found = findings_in(payload);
      const double with_us = static_cast<double>(payload.size()) / reporter.rate_[with + "/encode"];
      const double without_us = static_cast<double>(clean.size()) / reporter.rate_[without + "/encode"];
      std::printf("  %-24s %lu findings (%lu without), %.3f us each\n", with.c_str(), found, findings_in(clean),
                  found == 0 ? 0.0 : (with_us - without_us) / static_cast<double>(found));
    }
  }
  const double t1k = reporter.per_item_ns_["BM_TokenCost/1000/40/iterations:50000"];
  const double t1m = reporter.per_item_ns_["BM_TokenCost/1000000/10/iterations:25000"];
  if (t1k > 0) {
    std::printf("\ntoken cost: %.0f ns at 1,000 mappings, %.0f ns at 1,000,000 (ratio %.2f)\n", t1k, t1m, t1m / t1k);
  }
  auto rate = [&](const char* name) { return reporter.rate_[name]; };
  const double own1 = rate("threads/own-enforcers/real_time/threads:1");
  const double own2 = rate("threads/own-enforcers/real_time/threads:2");
  const double one1 = rate("threads/one-enforcer/real_time/threads:1");
  const double one2 = rate("threads/one-enforcer/real_time/threads:2");
  if (own1 > 0 && one1 > 0) {
    std::printf("threads: two enforcers %.2fx one thread, one shared enforcer %.2fx\n", own2 / own1, one2 / one1);
  }
  session_memory();
  const long grew = peak_rss_growth_kib(1 << 20);
  std::printf("memory: peak resident growth during a 1 MiB encode: %ld KiB (%.1fx the payload)\n", grew,
              static_cast<double>(grew) / 1024.0);
  benchmark::Shutdown();
  return 0;
}
