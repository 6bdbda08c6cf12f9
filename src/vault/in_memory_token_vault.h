// InMemoryTokenVault: the token vault kept in process memory, striped into
// shards that each hold a reader-writer lock and a hash table of packed
// mappings placed by token value, so that searching by value is as cheap as
// looking up a key.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/uuid.h"
#include "vault/token_mapping.h"
#include "vault/token_vault.h"

namespace quorvel::vault {

class InMemoryTokenVault final : public TokenVault {
 public:
  static constexpr size_t kDefaultShardCount = 16;
  static constexpr size_t kMaxShardCount = 64;

  // `shard_count` is rounded up to a power of two in [1, kMaxShardCount].
  explicit InMemoryTokenVault(size_t shard_count = kDefaultShardCount);
  ~InMemoryTokenVault() override;
  InMemoryTokenVault(const InMemoryTokenVault&) = delete;
  InMemoryTokenVault& operator=(const InMemoryTokenVault&) = delete;

  void insert(std::string_view token, TokenMapping mapping) override;
  std::optional<TokenMapping> get(std::string_view token) const override;
  bool get_original(std::string_view token, std::string& original,
                    std::string& pii_type) const override;
  std::optional<TokenMapping> find_by_value(std::string_view value) const override;
  void remove_session(const Uuid& session_uuid) override;
  void remove(std::string_view token) override;
  bool insert_if_value_free(std::string_view value, std::string_view token,
                            TokenMapping mapping) override;
  // The first of these two calls makes the vault keep an index of originals
  // from then on, built from what it holds at that moment; until then the
  // vault keeps none and its other operations pay one atomic load for it.
  std::optional<std::string> key_of_original(const Uuid& session_uuid, std::string_view pii_type,
                                             std::string_view original) const override;
  Reserved insert_unless_original_known(std::string_view value, std::string_view token,
                                        TokenMapping mapping, std::string& known) override;

  // Number of stored mappings; takes every shard lock in turn, so it is exact
  // only while no writer runs.
  size_t size() const;
  size_t shard_count() const { return shard_count_; }

 private:
  struct Shard;
  class OriginalIndex;

  // Until the first write the vault points at a shared set of empty shards
  // that nothing ever writes to, so that a session that never tokenizes
  // holds none of its own. Once its own exist, they stay.
  Shard* shards() const { return shards_.load(std::memory_order_acquire); }
  static Shard* empty_shards();
  // The vault's own shards, made at the first call.
  Shard* writable_shards() const;
  Shard& shard_of_hash(size_t route_hash) const;
  enum class Store : uint8_t { kStored, kTaken, kIndexed };
  // insert_if_value_free() without touching the index of originals. With
  // `unless_indexed`, stores nothing and gives kIndexed when the index
  // exists once the shard locks are held.
  Store store_if_value_free(std::string_view value, std::string_view token, const TokenMapping& mapping,
                            bool unless_indexed);
  // Builds the index of originals when there is none; originals_mu_ is held.
  void index_originals() const;
  // Whether the index of originals exists; once true it stays true.
  bool indexed() const { return indexed_.load(std::memory_order_acquire); }

  size_t shard_count_;
  int shard_shift_;  // route hash >> shard_shift_ picks the shard
  mutable std::atomic<Shard*> shards_;
  mutable std::mutex shards_mu_;  // makes the vault's own shards once

  // Taken before any shard lock, by every change once the index exists, so
  // that the index and the shards change in one step. The index is set up
  // with every shard lock held, and indexed_ becomes true before they are
  // released: a change that holds its shard lock and still reads false is
  // seen by the set-up's scan.
  mutable std::mutex originals_mu_;
  mutable std::unique_ptr<OriginalIndex> originals_;  // guarded by originals_mu_
  mutable std::atomic<bool> indexed_{false};
};

}  // namespace quorvel::vault
