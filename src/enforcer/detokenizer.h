// The Detokenizer: finds tokens in the strings of a returned payload and puts
// back the originals that the session's vault holds.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "json/arena.h"
#include "json/value.h"
#include "pipeline/call_state.h"
#include "vault/token_vault.h"

namespace quorvel::enforcer {

// Work the restoration passes did, counted so that tests can show that it
// grows with the text and no faster. Counting costs an addition per step.
struct RestoreWork {
  uint64_t bytes = 0;   // bytes scanned, read against the token texts, or copied
  uint64_t marks = 0;   // "<" marks made or replaced by restoration in turn
  uint64_t pieces = 0;  // slices of text made, cut or copied by restoration in turn
};

struct DetokenizeStats {
  uint32_t count = 0;            // restorations
  pipeline::NameList names;      // pii_type of restored mappings, first restoration first
  RestoreWork work;
};

// Restores tokens in every string of `value`, in place; keys are never
// touched. `signed_tokens` adds the pass over "<TYPE:VALUE-NNN>" tokens.
// Restored originals are copied into `arena` only: no buffer that outlives
// the call holds one.
void detokenize(json::Value& value, const vault::TokenVault& vault, bool signed_tokens,
                DetokenizeStats& stats, json::Arena& arena);

// One string: the restored text (a view into `arena`, or `text` itself when
// nothing was restored).
std::string_view detokenize_string(std::string_view text, const vault::TokenVault& vault,
                                   bool signed_tokens, DetokenizeStats& stats,
                                   json::Arena& arena);

// The next token at or after `from`, as [start, end), or npos. Signed tokens
// are "<" [A-Z0-9_]+ ":" 8 hex "-" 3 digits ">", unsigned ones lack "-NNN".
struct TokenMatch {
  size_t start = std::string_view::npos;
  size_t end = 0;
};
TokenMatch find_token(std::string_view text, size_t from, bool want_signed);

// A token text that a pass found and the original that replaces it.
struct FoundToken {
  std::string_view token;
  std::string_view original;
};

// What replacing, for each entry of `found` in turn, every occurrence of its
// token in the current text by its original gives, starting from `text`; a
// view into `arena`. Each token text holds one "<", as its first byte, and
// one ">", as its last (true of every token form). Work is linear in the lengths of `text`, of the originals in
// `found` and of the result, plus the length of every token occurrence
// replaced: never a pass over the whole text per token. The result itself
// can be far longer than `text` (an original that holds token texts brings
// in more to replace), so the bound is in the result's length as well.
std::string_view restore_in_turn(std::string_view text, std::span<const FoundToken> found,
                                 json::Arena& arena, RestoreWork& work);

}  // namespace quorvel::enforcer
