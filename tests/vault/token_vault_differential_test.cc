// Runs random operation sequences against InMemoryTokenVault and against a
// plain ordered map whose value search walks every key, and requires the two
// to agree after every step.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "vault/in_memory_token_vault.h"
#include "vault/mapping_maker.h"

namespace quorvel::vault {
namespace {

using testing::kSessionA;
using testing::kSessionB;
using testing::make_mapping;

// The straightforward model: every search walks all keys.
class WalkingVault {
 public:
  // Assignment replaces any mapping already stored under the key, matching the vault's insert.
  void insert(const std::string& key, TokenMapping m) { map_[key] = std::move(m); }
  std::optional<TokenMapping> get(const std::string& key) const {
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<TokenMapping> find_by_value(const std::string& value) const {
    // Value "b>c" gives the suffix ":b>c>", which "<A:b>c>" ends with; a key shorter than the
    // suffix cannot match.
    const std::string suffix = ":" + value + ">";
    std::optional<TokenMapping> found;
    int count = 0;
    for (const auto& [key, m] : map_) {
      if (key.size() >= suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0) {
        ++count;
        // found keeps the last match, but it is returned only when count is 1, so its identity
        // matters only then.
        found = m;
      }
    }
    // Two or more matches count as ambiguous and yield nothing.
    return count == 1 ? found : std::nullopt;
  }
  // Unlike find_by_value, a single matching key already blocks the store.
  bool insert_if_value_free(const std::string& value, const std::string& key, TokenMapping m) {
    const std::string suffix = ":" + value + ">";
    for (const auto& entry : map_) {
      const std::string& k = entry.first;
      if (k.size() >= suffix.size() && k.compare(k.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return false;
      }
    }
    insert(key, std::move(m));
    return true;
  }
  void remove(const std::string& key) { map_.erase(key); }
  void remove_session(const Uuid& uuid) {
    // std::erase_if on a map removes every entry whose mapping holds this uuid.
    std::erase_if(map_, [&](const auto& entry) { return entry.second.session_uuid == uuid; });
  }
  size_t size() const { return map_.size(); }
  // The test walks these entries to pick keys that surely exist for removal.
  const std::map<std::string, TokenMapping>& entries() const { return map_; }

 private:
  std::map<std::string, TokenMapping> map_;
};

class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}

  // n must be at least 1; the victim picks check that model.size() > 0 before calling.
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  // Few distinct values so that several keys share one.
  std::string value() {
    // The list pairs a value with its upper-case form and includes the empty string, a '>' inside
    // a value and a value ending in "-123", so prefix, case and bracket rules are all exercised.
    static const char* const kValues[] = {"1a2b3c4d", "1A2B3C4D", "00000000", "ffffffff",
                                          "",         "x",        "b>c",      "1a2b3c4d-123"};
    return kValues[below(std::size(kValues))];
  }

  std::string key() {
    static const char* const kTypes[] = {"EMAIL", "email", "PHONE", "A", ""};
    // Branches 0 to 2 (half) build "<type:value>", branch 3 builds "<type:y:value>", and 4 and 5
    // give noise of 0 to 8 characters.
    switch (below(6)) {
      case 0:
      case 1:
      case 2:
        return "<" + std::string(kTypes[below(std::size(kTypes))]) + ":" + value() + ">";
      case 3:  // several colons, or a value with one
        // Such a key ends in both ":value>" and ":y:value>", so it competes with plain keys for a
        // value search.
        return "<" + std::string(kTypes[below(std::size(kTypes))]) + ":y:" + value() + ">";
      default:  // arbitrary short text over the characters that matter
        return noise(below(9));
    }
  }

  // What a search asks for: mostly plain values, sometimes with ':', '>' or
  // a fragment of noise.
  std::string query() {
    // One in five queries is "y:" plus a value, one in five is noise of up to 3 characters, and
    // the rest are plain values.
    switch (below(5)) {
      case 0:
        return "y:" + value();
      case 1:
        return noise(below(4));
      default:
        return value();
    }
  }

 private:
  std::string noise(size_t len) {
    static constexpr char kChars[] = "<>:aA-";
    std::string s;
    // kChars holds six characters plus the terminating NUL, so sizeof(kChars) - 1 picks only among
    // the six.
    for (size_t i = 0; i < len; ++i) s += kChars[below(sizeof(kChars) - 1)];
    return s;
  }

  std::mt19937_64 rng_;
};

void expect_same(const std::optional<TokenMapping>& got, const std::optional<TokenMapping>& want,
                 const std::string& what) {
  // Presence is compared first so *want is read only when both sides hold a value.
  ASSERT_EQ(got.has_value(), want.has_value()) << what;
  if (got) {
    ASSERT_EQ(*got, *want) << what;
  }
}

class DifferentialTest : public ::testing::TestWithParam<size_t> {};

TEST_P(DifferentialTest, AgreesWithAWalkOverEveryKey) {
  // The seed depends on the shard count, so each instance runs a different but repeatable
  // sequence.
  Generator gen(0x5eed0000 + GetParam());
  InMemoryTokenVault vault(GetParam());
  WalkingVault model;
  std::vector<std::string> queries;
  for (int i = 0; i < 64; ++i) queries.push_back(gen.query());
  // These three are always asked, whatever the generator produced.
  queries.push_back("1a2b3c4d");
  queries.push_back("y:1a2b3c4d");
  queries.push_back("");

  int64_t stamp = 0;
  for (int step = 0; step < 6000; ++step) {
    const std::string key = gen.key();
    // One step in four acts for session B, so both sessions keep mappings in the vault.
    const bool session_b = gen.below(4) == 0;
    const Uuid& uuid = session_b ? kSessionB : kSessionA;
    const char* sid = session_b ? "sid-b" : "sid-a";
    std::string op;
    // Of ten outcomes, four insert, two reserve, three remove, and the last runs remove_session
    // one time in twenty and a get otherwise.
    switch (gen.below(10)) {
      case 0:
      case 1:
      case 2:
      case 3: {
        op = "insert " + key;
        TokenMapping m = make_mapping(key, "v" + std::to_string(step), sid, uuid, ++stamp);
        model.insert(key, m);
        vault.insert(key, std::move(m));
        break;
      }
      case 4:
      case 5: {
        // A third of the reservations use a query, so values with "y:" or noise are reserved too.
        const std::string value = gen.below(3) == 0 ? gen.query() : gen.value();
        op = "reserve " + value + " for " + key;
        TokenMapping m = make_mapping(key, "r" + std::to_string(step), sid, uuid, ++stamp);
        ASSERT_EQ(vault.insert_if_value_free(value, key, m), model.insert_if_value_free(value, key, m))
            << op;
        break;
      }
      case 6:
      case 7:
      case 8: {
        // Remove a stored key most of the time.
        std::string victim = key;
        // Three removals in four pick a stored key; the rest use the generated key, which is often
        // absent, so removal of a missing key is checked too.
        if (model.size() > 0 && gen.below(4) != 0) {
          auto it = model.entries().begin();
          std::advance(it, static_cast<std::ptrdiff_t>(gen.below(model.size())));
          victim = it->first;
        }
        op = "remove " + victim;
        model.remove(victim);
        vault.remove(victim);
        break;
      }
      default:
        if (gen.below(20) == 0) {
          op = "remove_session";
          model.remove_session(uuid);
          vault.remove_session(uuid);
        } else {
          op = "get " + key;
          const auto want = model.get(key);
          expect_same(vault.get(key), want, op);
          // Both outputs start as "stale", so a hit must overwrite them; on a miss only the return
          // value is compared.
          std::string original = "stale", type = "stale";
          ASSERT_EQ(vault.get_original(key, original, type), want.has_value()) << op;
          if (want) {
            EXPECT_EQ(original, want->original_value) << op;
            EXPECT_EQ(type, want->pii_type) << op;
          }
        }
        break;
    }
    // Size and every query are compared after each step, so the first step at which the vault and
    // the model part is reported.
    ASSERT_EQ(vault.size(), model.size()) << "after " << op << " at step " << step;
    for (const auto& q : queries) {
      expect_same(vault.find_by_value(q), model.find_by_value(q),
                  "find_by_value(" + q + ") after " + op + " at step " + std::to_string(step));
    }
    // Every 50 steps each stored mapping is read back through get.
    if (step % 50 == 0) {
      for (const auto& [k, m] : model.entries()) expect_same(vault.get(k), m, "get " + k);
    }
  }
}

// Many distinct keys with removals make the tables grow and shift entries
// back on erase; the index must follow.
TEST_P(DifferentialTest, AgreesAtScaleWithRemovals) {
  Generator gen(0xb16b00b5 + GetParam());
  InMemoryTokenVault vault(GetParam());
  WalkingVault model;
  std::vector<std::string> values;
  // Each value is eight hex digits from a number below 2^31, so the first digit is 0 to 7 and
  // repeats are possible.
  for (int i = 0; i < 3000; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(gen.below(1u << 31)));
    values.emplace_back(buf);
  }
  const char* types[] = {"EMAIL", "PHONE", "NAME"};
  // Each round adds 4000 keys, half through insert_if_value_free, then removes up to 2500 at
  // random; round 1 also drops session B.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 4000; ++i) {
      const std::string& v = values[gen.below(values.size())];
      const std::string key = "<" + std::string(types[gen.below(3)]) + ":" + v + ">";
      // Both uuids use the id "sid-a", so remove_session must go by uuid alone.
      TokenMapping m = make_mapping(key, "o", "sid-a", gen.below(2) ? kSessionA : kSessionB);
      if (gen.below(2) == 0) {
        ASSERT_EQ(vault.insert_if_value_free(v, key, m), model.insert_if_value_free(v, key, m));
      } else {
        model.insert(key, m);
        vault.insert(key, std::move(m));
      }
    }
    for (int i = 0; i < 2500 && model.size() > 0; ++i) {
      auto it = model.entries().begin();
      std::advance(it, static_cast<std::ptrdiff_t>(gen.below(model.size())));
      const std::string victim = it->first;
      model.remove(victim);
      vault.remove(victim);
    }
    if (round == 1) {
      model.remove_session(kSessionB);
      vault.remove_session(kSessionB);
    }
    ASSERT_EQ(vault.size(), model.size());
    for (const auto& v : values) expect_same(vault.find_by_value(v), model.find_by_value(v), v);
    for (const auto& [k, m] : model.entries()) expect_same(vault.get(k), m, k);
  }
}

// Shard counts 1, 4 and 64 run the same sequences with the keys spread differently.
INSTANTIATE_TEST_SUITE_P(Shards, DifferentialTest, ::testing::Values(1, 4, 64),
                         [](const auto& param_info) { return "x" + std::to_string(param_info.param); });

}  // namespace
}  // namespace quorvel::vault
