// Token options end to end: reuse of a session's tokens across calls and
// enforcers (also at the same time), keyed token values, and envelopes that
// stay as they were without the options.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "enforcer/decode_flow.h"
#include "enforcer/encode_flow.h"
#include "enforcer/enforcer.h"
#include "policy/reader.h"
#include "util/uuid.h"
#include "vault/in_memory_token_vault.h"

#include "start_line.h"

namespace quorvel::enforcer {
namespace {

// Environment variable that the key_env token option names; KeyedTokens sets it before each keyed
// policy loads and unsets it before any encode.
constexpr const char* kKeyVariable = "QUORVEL_TOKEN_OPTIONS_TEST_KEY";
// The key given to hmac_value to compute the expected token values of the keyed policy.
constexpr const char* kKey = "a secret key of more than 16 bytes";

// A policy whose one pattern is EMAIL, with `options` as its token_options
// member (none when empty).
policy::PolicyRef email_policy(const std::string& options) {
  // The policy holds two regex patterns: EMAIL, and ABC, which matches "abc" only as a whole word.
  // The three closing braces end backend, pii_config and quorvel_policy, so the outer object stays
  // open for the options.
  std::string doc =
      R"({"policy_name":"t","policy_version":"1","quorvel_policy":{"masking":true,"mapping":true,)"
      R"("masking_rules":[],"mapping_rules":[],"pii_config":{"backend":{"type":"regex","patterns":[)"
      R"({"name":"EMAIL","pattern":"[a-z]+@[a-z]+\\.com"},{"name":"ABC","pattern":"\\babc\\b"}]}}})";
  if (!options.empty()) doc += R"(,"token_options":)" + options;
  doc += "}";
  auto read = policy::read_policy(doc);
  // ADD_FAILURE rather than ASSERT_*, because gtest's ASSERT macros return void and cannot be used
  // in a function that returns a value.
  if (!read.ok()) ADD_FAILURE() << "policy refused: " << doc;
  return policy::PolicyRef::adopt(std::move(read).value().release());
}

// The "payload" text of an envelope (its first member).
std::string payload_of(char* envelope, bool encode_envelope) {
  // The envelope is taken over here and released with std::free, so its text is copied first.
  const std::string env(envelope);
  std::free(envelope);
  const std::string next = encode_envelope ? ",\"signature_injection_text\":" : ",\"rules_applied_count\":";
  // Offset 11 skips the 11 characters of {"payload":. rfind takes the last occurrence of the next
  // member's key, so the same text inside the payload cannot end it early.
  return env.substr(11, env.rfind(next) - 11);
}

// The quotes make the text a JSON string payload. encode_text always reads the envelope as an
// encode envelope.
std::string encode_text(const Enforcer& e, const std::string& text, bool with_signature = false) {
  return payload_of(encode(e, "\"" + text + "\"", with_signature), true);
}

// The reference form of dynamic_cast throws std::bad_cast unless the enforcer's vault is an
// InMemoryTokenVault. size() is the number of stored mappings.
size_t mappings(const Enforcer& e) { return dynamic_cast<const vault::InMemoryTokenVault&>(*e.vault).size(); }

// A random UUID per call gives each enforcer group a session that no other test shares.
std::string new_session() { return "options/" + format_uuid(random_uuid_v4()); }

TEST(TokenReuse, OneTokenForOneValueAcrossCallsAndEnforcers) {
  const auto policy = email_policy(R"({"reuse":"session"})");
  const std::string session = new_session();
  auto first = create_enforcer(policy, session);
  auto second = create_enforcer(policy, session);

  const std::string a = encode_text(*first, "mail ada@example.com please");
  const std::string b = encode_text(*second, "cc ada@example.com and bob@example.com");
  const std::string c = encode_text(*first, "ada@example.com again", true);
  // Offset 6 skips the quote and "mail ". Tokens are 16 characters long.
  const std::string token = a.substr(6, 16);
  ASSERT_EQ(a, "\"mail " + token + " please\"");
  EXPECT_EQ(b.substr(4, 16), token);
  // In b, the first token starts after the quote and "cc " (offset 4). It is followed by " and "
  // (5 characters), so bob's token starts at 4 + 16 + 5 = 25.
  EXPECT_NE(b.substr(25, 16), token);
  // The signed form carries the same token.
  EXPECT_EQ(c.substr(1, 15), token.substr(0, 15));
  // Three encodes of ada and one of bob, made through two enforcers, leave 2 mappings as seen from
  // first. So bob's mapping, made through second, is visible through first.
  EXPECT_EQ(mappings(*first), 2u);

  // Every place restores, through either enforcer.
  const std::string reply = "\"" + token + " wrote to " + b.substr(25, 16) + "; " + token + "\"";
  EXPECT_EQ(payload_of(decode(*second, reply, false), false),
            "\"ada@example.com wrote to bob@example.com; ada@example.com\"");
  EXPECT_EQ(payload_of(decode(*first, c, true), false), "\"ada@example.com again\"");
}

TEST(TokenReuse, WithoutReuseEveryCallMakesANewToken) {
  const auto policy = email_policy("");
  auto e = create_enforcer(policy, new_session());
  std::set<std::string> tokens;
  for (int i = 0; i < 3; ++i) tokens.insert(encode_text(*e, "ada@example.com"));
  EXPECT_EQ(tokens.size(), 3u);
  EXPECT_EQ(mappings(*e), 3u);
}

TEST(TokenReuse, ConcurrentEnforcersOfOneSessionMakeOneToken) {
  const auto policy = email_policy(R"({"reuse":"session"})");
  const int threads = quorvel::testing::racing_threads();
  // Each round uses a fresh session, so every round races on creating the first token for the
  // value.
  for (int round = 0; round < 20; ++round) {
    const std::string session = new_session();
    std::vector<std::unique_ptr<Enforcer>> enforcers;
    for (int t = 0; t < threads; ++t) enforcers.push_back(create_enforcer(policy, session));
    std::vector<std::string> out(static_cast<size_t>(threads));
    // StartLine holds each thread until all have arrived, so the encodes start together.
    quorvel::testing::StartLine start(threads);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
      // t is captured by value because the loop variable changes while the threads run. The
      // vectors and the StartLine are shared by reference.
      running.emplace_back([&, t] {
        start.arrive_and_wait(0, t);
        const size_t at = static_cast<size_t>(t);
        // Each thread writes only its own slot, so out needs no lock.
        out[at] = encode_text(*enforcers[at], "new value new@example.com");
      });
    }
    for (std::thread& t : running) t.join();
    for (const std::string& o : out) ASSERT_EQ(o, out[0]) << "round " << round;
    // One mapping shows the racing encodes stored the value once.
    ASSERT_EQ(mappings(*enforcers[0]), 1u) << "round " << round;
  }
}

// The message is the text followed by counter as 8 bytes, least significant first; counter 1
// appends 01 00 00 00 00 00 00 00. The token value is the hex of the first 4 bytes of HMAC-SHA256,
// which is 8 characters, plus a terminator in hex[9].
std::string hmac_value(const std::string& key, const std::string& text, uint64_t counter) {
  std::string message = text;
  for (int i = 0; i < 8; ++i) message.push_back(static_cast<char>(counter >> (8 * i)));
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &len);
  char hex[9];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3]);
  return hex;
}

TEST(KeyedTokens, ValuesAreHmacUnderTheKeyReadAtLoad) {
  setenv(kKeyVariable, kKey, 1);
  const auto keyed = email_policy(std::string(R"({"key_env":")") + kKeyVariable + "\"}");
  setenv(kKeyVariable, "another secret key, also long", 1);
  const auto other = email_policy(std::string(R"({"key_env":")") + kKeyVariable + "\"}");
  // The key was read when each policy loaded; the variable no longer matters.
  unsetenv(kKeyVariable);

  auto e = create_enforcer(keyed, new_session());
  EXPECT_EQ(encode_text(*e, "abc"), "\"<ABC:" + hmac_value(kKey, "abc", 0) + ">\"");
  // Without reuse, the same value encoded again on the same enforcer uses counter 1, so the token
  // differs.
  EXPECT_EQ(encode_text(*e, "abc"), "\"<ABC:" + hmac_value(kKey, "abc", 1) + ">\"");
  // A new enforcer on a new session starts its counter at 0 again.
  auto o = create_enforcer(other, new_session());
  const std::string with_other = encode_text(*o, "abc");
  EXPECT_EQ(with_other, "\"<ABC:" + hmac_value("another secret key, also long", "abc", 0) + ">\"");
  // The same text and counter under different keys give different tokens.
  EXPECT_NE(with_other, "\"<ABC:" + hmac_value(kKey, "abc", 0) + ">\"");

  // Keyed tokens decode like any other.
  const std::string token = encode_text(*e, "mail ada@example.com");
  EXPECT_EQ(payload_of(decode(*e, token, false), false), "\"mail ada@example.com\"");
}

TEST(KeyedTokens, UnkeyedValuesStayAsBefore) {
  auto e = create_enforcer(email_policy(""), new_session());
  // The first four bytes of SHA-256("abc" followed by eight zero bytes).
  EXPECT_EQ(encode_text(*e, "abc"), "\"<ABC:4b5c6fd3>\"");
}

}  // namespace
}  // namespace quorvel::enforcer
