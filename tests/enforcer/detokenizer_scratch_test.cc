// What a decode leaves behind: once a walk has returned and its arena is
// gone, no block of the C++ heap holds a restored original. The program
// replaces the global operator new and delete so that it can look through
// every live block; blocks are handed out zeroed, so a block that holds the
// original is one that something wrote it into and kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "enforcer/detokenizer.h"
#include "json/reader.h"
#include "json/writer.h"
#include "vault/in_memory_token_vault.h"

namespace {

struct alignas(std::max_align_t) BlockHeader {
  BlockHeader* prev;
  BlockHeader* next;
  size_t size;
};

BlockHeader live_blocks{&live_blocks, &live_blocks, 0};
std::mutex live_blocks_mu;

[[gnu::noinline]] void* allocate_block(size_t size) {
  void* raw = std::malloc(sizeof(BlockHeader) + size);
  if (raw == nullptr) return nullptr;
  std::memset(raw, 0, sizeof(BlockHeader) + size);
  auto* h = static_cast<BlockHeader*>(raw);
  h->size = size;
  std::lock_guard lock(live_blocks_mu);
  h->prev = &live_blocks;
  h->next = live_blocks.next;
  live_blocks.next->prev = h;
  live_blocks.next = h;
  return h + 1;
}

[[gnu::noinline]] void free_block(void* p) {
  if (p == nullptr) return;
  BlockHeader* h = static_cast<BlockHeader*>(p) - 1;
  {
    std::lock_guard lock(live_blocks_mu);
    h->prev->next = h->next;
    h->next->prev = h->prev;
  }
  std::free(h);
}

// How many live blocks hold `needle`.
size_t live_blocks_holding(std::string_view needle) {
  std::lock_guard lock(live_blocks_mu);
  size_t n = 0;
  for (BlockHeader* h = live_blocks.next; h != &live_blocks; h = h->next) {
    const std::string_view bytes(reinterpret_cast<const char*>(h + 1), h->size);
    if (bytes.find(needle) != std::string_view::npos) ++n;
  }
  return n;
}

}  // namespace

void* operator new(size_t size) {
  void* p = allocate_block(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { free_block(p); }
void operator delete[](void* p) noexcept { free_block(p); }
void operator delete(void* p, size_t) noexcept { free_block(p); }
void operator delete[](void* p, size_t) noexcept { free_block(p); }

namespace quorvel::enforcer {
namespace {

// Longer than any text a string keeps inline, so every copy is on the heap.
constexpr std::string_view kSecret = "Original-value-7c41e0-that-no-scratch-may-keep";

// The restored text is `before`, the secret, then `after`.
struct ScratchCase {
  const char* what;
  std::string text;
  bool signed_tokens;
  std::string_view before;
  std::string_view after;
  uint32_t count;
};

// Each case restores the secret through another path: the unsigned pass, the
// signed pass, and restoration in turn (the restored ":1234567" forms a token
// with the "<X" and "9>" around it). No string of the test itself holds the
// secret while the heap is searched.
TEST(DetokenizerScratch, NoRestoredOriginalOutlivesTheCall) {
  const std::vector<ScratchCase> cases = {
      {"unsigned pass", "a <S:0a1b2c3d> b", false, "a ", " b", 1},
      {"signed pass", "a <S:0a1b2c3d-417> b", true, "a ", " b", 1},
      {"in turn", "<X<F:0000000f>9> <S:0a1b2c3d>", false, "<X:12345679> ", "", 2},
  };
  for (const ScratchCase& c : cases) {
    SCOPED_TRACE(c.what);
    {
      vault::InMemoryTokenVault vault;
      vault.insert("<S:0a1b2c3d>", vault::TokenMapping{"<S:0a1b2c3d>", std::string(kSecret), "S",
                                                       "session", Uuid{}, UtcTime{}});
      vault.insert("<F:0000000f>", vault::TokenMapping{"<F:0000000f>", ":1234567", "F", "session",
                                                       Uuid{}, UtcTime{}});
      json::Arena arena;
      DetokenizeStats stats;
      const std::string_view out = detokenize_string(c.text, vault, c.signed_tokens, stats, arena);
      EXPECT_EQ(out.size(), c.before.size() + kSecret.size() + c.after.size());
      EXPECT_TRUE(out.starts_with(c.before));
      EXPECT_TRUE(out.substr(c.before.size()).starts_with(kSecret));
      EXPECT_TRUE(out.ends_with(c.after));
      EXPECT_EQ(stats.count, c.count);

      // The search finds the secret in a string that holds it.
      const std::string kept(out);
      ASSERT_GE(live_blocks_holding(kSecret), 1u);
    }
    EXPECT_EQ(live_blocks_holding(kSecret), 0u);
  }
}

}  // namespace
}  // namespace quorvel::enforcer
