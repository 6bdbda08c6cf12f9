// Allocation failure through the public header: the process ends with a
// message on standard error, never in a silent std::terminate, and it makes
// no difference whether the allocation came from the C heap directly or from
// operator new inside a standard container.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "ffi/c_api_helpers.h"
#include "util/fatal.h"

namespace quorvel::testing {
namespace {

// Address space the process has mapped now, in bytes.
size_t mapped_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long pages = 0;
  const int read = std::fscanf(f, "%lu", &pages);
  std::fclose(f);
  return read == 1 ? pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Lets the process map `headroom` more bytes than it has now. Called in the
// child of a death test, so the parent keeps its own limit.
void limit_address_space(size_t headroom) {
  const size_t now = mapped_bytes();
  if (now == 0) std::abort();
  const rlimit limit{now + headroom, now + headroom};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::abort();
}

constexpr size_t kHeadroom = size_t{16} << 20;
// A string far larger than the headroom. The JSON reader keeps a string
// without escapes as a view into the input, so the first allocation of this
// size is a copy made with operator new (a std::string in the policy or in a
// masking strategy), not one of the reader's own.
constexpr size_t kHuge = size_t{64} << 20;

class AllocationFailure : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(QUORVEL_SANITIZED)
    // The sanitizers' runtimes reserve terabytes of address space up front.
    GTEST_SKIP() << "an address-space limit cannot be set under the sanitizers";
#endif
  }
};

TEST_F(AllocationFailure, ExportsEndWithAMessage) {
  const std::string huge(kHuge, 'a');
  // A policy name that does not fit: copied into the policy while it loads.
  const std::string policy = R"({"policy_name":")" + huge + R"(","policy_version":"1"})";
  // A field that does not fit, masked by a mapping rule while encoding.
  const ConfigPtr cfg = config(active_policy(
      "[]", R"([{"source_field":"f","pii_category":"X",)"
            R"("strategy":{"type":"partial_mask","preserve_prefix":1,"preserve_suffix":1}}])"));
  ASSERT_NE(cfg, nullptr);
  const EnforcerPtr e = enforcer(cfg, fresh_session("oom"));
  ASSERT_NE(e, nullptr);
  const std::string payload = R"({"f":")" + huge + R"("})";

  EXPECT_DEATH(
      {
        limit_address_space(kHeadroom);
        quorvel_config_from_json(policy.data(), policy.size());
      },
      "libquorvel_ffi: out of memory in quorvel_config_from_json");
  EXPECT_DEATH(
      {
        limit_address_space(kHeadroom);
        quorvel_encode(e.get(), payload.data(), payload.size(), 0);
      },
      "libquorvel_ffi: out of memory in quorvel_encode");
  // Without the limit the same calls succeed: the limit, not the input,
  // makes them fail.
  EXPECT_NE(config(policy), nullptr);
  EXPECT_NE(encode(e, payload), std::nullopt);
}

// How each kind of exception that reaches the boundary is reported.
TEST(DieOnException, NamesTheKindAndTheExport) {
  struct Case {
    void (*raise)();
    const char* message;
  };
  const Case cases[] = {
      {[] { throw std::bad_alloc(); }, "libquorvel_ffi: out of memory in quorvel_encode"},
      {[] { throw std::bad_array_new_length(); },
       "libquorvel_ffi: out of memory in quorvel_encode"},
      {[] { throw std::length_error("vector::reserve"); },
       "libquorvel_ffi: out of memory in quorvel_encode: vector::reserve"},
      {[] { throw std::runtime_error("broken invariant"); },
       "libquorvel_ffi: unexpected exception in quorvel_encode: broken invariant"},
      {[] { throw 7; }, "libquorvel_ffi: unexpected exception in quorvel_encode"},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(
        {
          try {
            c.raise();
          } catch (...) {
            die_on_exception("quorvel_encode");
          }
        },
        c.message)
        << c.message;
  }
}

}  // namespace
}  // namespace quorvel::testing
