// TokenVault: the store of one session's token mappings. The one interface of
// the library with virtual operations; InMemoryTokenVault implements it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/uuid.h"
#include "vault/token_mapping.h"

namespace quorvel::vault {

class TokenVault {
 public:
  virtual ~TokenVault() = default;

  // Stores `mapping` under `token`, replacing a mapping stored under an equal
  // key.
  virtual void insert(std::string_view token, TokenMapping mapping) = 0;

  // A copy of the mapping stored under exactly `token`.
  virtual std::optional<TokenMapping> get(std::string_view token) const = 0;

  // The original value and PII type of the mapping stored under exactly
  // `token`, assigned to the two strings (whose capacity a caller can reuse).
  // Returns whether a mapping is stored.
  virtual bool get_original(std::string_view token, std::string& original,
                            std::string& pii_type) const {
    auto m = get(token);
    if (!m) return false;
    original = std::move(m->original_value);
    pii_type = std::move(m->pii_type);
    return true;
  }

  // The mapping whose key ends with ":" value ">", when exactly one key does.
  virtual std::optional<TokenMapping> find_by_value(std::string_view value) const = 0;

  // Removes every mapping of the session with this uuid.
  virtual void remove_session(const Uuid& session_uuid) = 0;

  // Removes the mapping stored under exactly `token`, if any.
  virtual void remove(std::string_view token) = 0;

  // Stores `mapping` under `token` only if no stored key ends with
  // ":" value ">", all under one lock hold. Returns whether it stored.
  virtual bool insert_if_value_free(std::string_view value, std::string_view token,
                                    TokenMapping mapping) = 0;

  // For sessions whose tokens are reused. The key of a stored mapping of the
  // session `session_uuid` with this PII type and original value, if any.
  virtual std::optional<std::string> key_of_original(const Uuid& session_uuid,
                                                     std::string_view pii_type,
                                                     std::string_view original) const {
    (void)session_uuid;
    (void)pii_type;
    (void)original;
    return std::nullopt;
  }

  enum class Reserved : uint8_t {
    kStored,      // the mapping is stored under `token`
    kValueTaken,  // a stored key ends with ":" value ">"; nothing stored
    kKnown,       // a mapping of the same session, type and original is stored
  };
  // In one step: when key_of_original() finds a key for the mapping's
  // session, type and original, that key in `known` and nothing stored;
  // otherwise what insert_if_value_free() does. This default is not one
  // step; InMemoryTokenVault's is.
  virtual Reserved insert_unless_original_known(std::string_view value, std::string_view token,
                                                TokenMapping mapping, std::string& known) {
    if (auto k = key_of_original(mapping.session_uuid, mapping.pii_type, mapping.original_value)) {
      known = std::move(*k);
      return Reserved::kKnown;
    }
    return insert_if_value_free(value, token, std::move(mapping)) ? Reserved::kStored
                                                                   : Reserved::kValueTaken;
  }
};

}  // namespace quorvel::vault
