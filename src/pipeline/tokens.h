// Tokens: "<" TYPE ":" VALUE ">", optionally signed as "<" TYPE ":" VALUE
// "-" SIG ">", and the rule text that asks the model to keep them intact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pipeline/call_state.h"

namespace quorvel::pipeline {

// Eight lower-case hex digits: the first four bytes of SHA-256 over the text
// followed by the counter as eight little-endian bytes; with a key, of
// HMAC-SHA-256 under the key over the same bytes.
std::string token_value(std::string_view text, uint64_t counter, std::string_view key = {});

struct MadeToken {
  std::string key;      // unsigned form, the vault key
  std::string payload;  // what the payload receives: signed when the call is
};

// Draws counter values until a value no key of the session's vault uses,
// stores the mapping under the unsigned token in the same step, and returns
// both forms. When the sink asks for reuse and the vault holds a token of the
// same type for the same text, that token is returned instead, with no
// counter value drawn and nothing stored; the look-up and the storing are one
// step of the vault, so two calls that meet the same new text end with one
// token.
MadeToken make_token(const TokenSink& sink, std::string_view type, std::string_view text,
                     std::optional<uint16_t> signature);

// A signature in 100..999 from this thread's generator.
uint16_t draw_signature();

// The rule sentence with the signature, followed by two line feeds.
std::string signature_injection_text(uint16_t signature);

}  // namespace quorvel::pipeline
