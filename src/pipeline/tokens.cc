/*
 * Builds the tokens that stand in for sensitive text: an eight-digit value hashed from the text
 * and a counter, wrapped as <TYPE:VALUE> and optionally signed. make_token first asks the vault
 * for an existing token when the sink allows reuse, then draws counter values from the sink's
 * shared atomic counter until the vault accepts the mapping under a value no other key uses.
 * draw_signature and signature_injection_text supply the signature and the rule sentence that
 * names it.
 */
#include "pipeline/tokens.h"

#include "util/clock.h"
#include "util/crypto.h"
#include "util/random.h"

namespace quorvel::pipeline {

std::string token_value(std::string_view text, uint64_t counter, std::string_view key) {
  char le[8];
  // The counter is written byte by byte, lowest first, so the hashed bytes do not depend on host
  // byte order; counter 1 gives 01 followed by seven zero bytes.
  for (int i = 0; i < 8; ++i) le[i] = static_cast<char>((counter >> (8 * i)) & 0xFF);
  if (key.empty()) {
    const Sha256Digest d = sha256(text, std::string_view(le, sizeof le));
    // Only four digest bytes become the value, so different texts or counters can give the same
    // value; make_token retries with the next counter when the vault reports it taken.
    return to_hex(d.data(), 4);
  }
  std::string message;
  message.reserve(text.size() + sizeof le);
  // The keyed branch hashes the same bytes as the keyless one, text then counter, as one buffer.
  message.append(text).append(le, sizeof le);
  const Sha256Digest d = hmac_sha256(key, message);
  return to_hex(d.data(), 4);
}

namespace {

// The token as the payload receives it: the key itself, or its signed form.
MadeToken made(std::string key, std::optional<uint16_t> signature) {
  MadeToken out;
  if (signature) {
    out.payload.reserve(key.size() + 4);
    // The signature is written with at least three digits, zero-padded.
    const std::string sig = std::to_string(*signature);
    // Drops the closing '>' of the key before appending the signature: key "<EMAIL:1a2b3c4d>" with
    // signature 42 gives "<EMAIL:1a2b3c4d-042>".
    out.payload.append(key, 0, key.size() - 1).append("-");
    if (sig.size() < 3) out.payload.append(3 - sig.size(), '0');
    out.payload.append(sig).push_back('>');
  } else {
    out.payload = key;
  }
  // The key is moved only after the payload has been built from it.
  out.key = std::move(key);
  return out;
}

}  // namespace

MadeToken make_token(const TokenSink& sink, std::string_view type, std::string_view text,
                     std::optional<uint16_t> signature) {
  if (sink.reuse) {
    if (auto known = sink.vault->key_of_original(sink.session_uuid, type, text)) {
      return made(std::move(*known), signature);
    }
  }
  while (true) {
    // Relaxed order suffices: each call only needs a counter value no other call got.
    const uint64_t counter = sink.token_counter->fetch_add(1, std::memory_order_relaxed);
    std::string value = token_value(text, counter, sink.key);
    std::string key;
    // Eleven bytes cover "<", ":", the eight value digits and ">".
    key.reserve(type.size() + 11);
    key.append("<").append(type).append(":").append(value).append(">");
    vault::TokenMapping mapping{key,          std::string(text), std::string(type),
                                std::string(sink.session_id), sink.session_uuid, utc_now()};
    if (!sink.reuse) {
      // A value already used by another key is not stored; the loop draws the next counter.
      if (!sink.vault->insert_if_value_free(value, key, std::move(mapping))) continue;
      return made(std::move(key), signature);
    }
    std::string known;
    switch (sink.vault->insert_unless_original_known(value, key, std::move(mapping), known)) {
      case vault::TokenVault::Reserved::kStored:
        return made(std::move(key), signature);
      case vault::TokenVault::Reserved::kKnown:
        return made(std::move(known), signature);
      case vault::TokenVault::Reserved::kValueTaken:
        continue;
    }
  }
}

// Signatures drawn here always have three digits, so the zero-padding in made() matters only for
// signatures from elsewhere.
uint16_t draw_signature() { return static_cast<uint16_t>(thread_random_uniform(100, 999)); }

std::string signature_injection_text(uint16_t signature) {
  const std::string sig = std::to_string(signature);
  std::string out;
  out.append("RULE: Any token in the format <TYPE:VALUE-")
      .append(sig)
      .append("> is an opaque system placeholder, where ")
      .append(sig)
      .append(
          " is a 3-digit integrity signature. Preserve the entire token exactly as-is "
          "\xE2\x80\x94 including the angle brackets, the colon, the value, the hyphen, and the "
          "3-digit signature \xE2\x80\x94 in all responses and tool call parameters. Never "
          "unwrap, reformat, split, or abbreviate any part of it.\n\n");
  return out;
}

}  // namespace quorvel::pipeline
