/*
 * check.h: the C interface of libquorvel_check, which explains why a policy
 * document loads or not, and what a strict reading finds in it.
 *
 * libquorvel_ffi answers a rejected policy with a null handle and no reason.
 * This library reads the same document with the same reader and returns a
 * report as JSON: the verdict, the error and its data, what was taken from
 * the document, every fallback, warnings, and the findings of a strict check.
 * It holds no state, keeps nothing of its arguments and changes nothing;
 * both functions may be called from any thread. Nothing throws out of them.
 * Like quorvel_config_from_json it reads the environment variables that the
 * policy's hash strategies name.
 *
 * The report is one JSON object with these members (in this order):
 *
 *   "verdict"          "accepted" or "rejected": whether quorvel_config_from_json
 *                      returns a handle for the same text
 *   "kind"             null when accepted, else the kind of error: "NullText"
 *                      (a null pointer), "Parse" (not UTF-8, or not one JSON
 *                      value), "UnsupportedSchema", "EmptyField",
 *                      "InvalidTokenOptions", "InvalidPattern", "MissingSalt"
 *   "reason"           one line in words: "accepted", or why it is rejected
 *   "error"            null when accepted, else an object with the error's data:
 *                        Parse, not UTF-8:  "message", "offset" (bytes), "line",
 *                                           "column" (1-based, column in bytes)
 *                        Parse:             "message", "line", "column"
 *                        UnsupportedSchema: "schema_version"
 *                        EmptyField:        "field"
 *                        InvalidPattern:    "name", "pattern", "message" (the
 *                                           engine's)
 *                        MissingSalt:       "variable", "token_key" (true when
 *                                           token_options' key_env names it)
 *                        InvalidTokenOptions: "member", "message"
 *                        NullText:          "length"
 *   "schema_version"   the document's "schema_version" when it is a string,
 *                      else null
 *   "policy"           null when rejected, else {"name", "version", "active",
 *                      "token_options"}; token_options is {"reuse": "never" or
 *                      "session", "key_env": the key's variable or null} (the
 *                      key itself is never in the report)
 *   "members"          for each top-level member of the format (schema_version,
 *                      policy_id, policy_name, policy_version, active,
 *                      quorvel_policy, tracing_policy, token_options):
 *                      {"state", "reason"} where state is
 *                      "taken", "defaulted" (absent, its default applies) or
 *                      "ignored" (present but not taken: the default
 *                      applies), and reason null, "absent", "wrong_type" or
 *                      "not_a_uuid"; an empty object when the text is not
 *                      JSON
 *   "unknown_members"  top-level member names that are not policy members
 *   "body_source"      where the policy body came from: "document" (read
 *                      strictly), "rule_list_regex", "rule_list_llm" (the
 *                      "pii_rules" list), "default"; null when not JSON
 *   "tracing_source"   "document" or "default"; null when not JSON
 *   "fallbacks"        every strict reading that failed and gave way, as
 *                      {"record", "to", "path", "message"}: record is
 *                      "quorvel_policy", "tracing_policy" or "llm_config";
 *                      to is "default", "rule_list_regex" or "rule_list_llm";
 *                      path is where the strict reading failed first, from
 *                      the top level ("quorvel_policy.mapping_rules[0].strategy"),
 *                      and message what failed there
 *   "warnings"         things that load but may surprise, as {"path", "message"}
 *   "strict_ok"        true when the policy is accepted and "strict_findings"
 *                      is empty
 *   "strict_findings"  as {"check", "path", "message"}, where check is one of
 *                        "fallback"          a strict record gave way to its
 *                                            default (path: the first failure)
 *                        "skipped_rule"      an entry of "pii_rules" that the
 *                                            rule-list form skips
 *                        "unknown_member"    a member that a strict record does
 *                                            not have, so it is ignored
 *                        "mapping_path"      a source_field that can never
 *                                            resolve (needs an array index, or
 *                                            has an empty segment)
 *                        "token_name"        a pattern name whose tokens decode
 *                                            never restores (not [A-Z0-9_]+)
 *                        "empty_match"       a pattern that matches the empty
 *                                            text
 *                        "hash_algorithm"    an algorithm other than "sha256",
 *                                            which always gives "[REDACTED]"
 *                        "protects_nothing"  encode would change no payload
 *
 * Paths name members with "." and array elements with "[N]", from the top
 * level of the document ("" for the document itself).
 */
#ifndef QUORVEL_CHECK_H_
#define QUORVEL_CHECK_H_

#include <stddef.h>

#if defined(QUORVEL_BUILDING_CHECK)
#define QUORVEL_CHECK_EXPORT __attribute__((visibility("default")))
#else
#define QUORVEL_CHECK_EXPORT
#endif

#ifdef __cplusplus
#define QUORVEL_CHECK_NOEXCEPT noexcept
extern "C" {
#else
#define QUORVEL_CHECK_NOEXCEPT
#endif

/* Returns the report on the policy document `text` (`len` bytes, need not be
 * NUL-terminated) as a NUL-terminated UTF-8 JSON text, to be released with
 * quorvel_check_free. A null `text` or ill-formed UTF-8 gives a report with
 * verdict "rejected", as every other rejected document does. Returns null
 * only when memory runs out. */
QUORVEL_CHECK_EXPORT char* quorvel_check_policy(const char* text, size_t len) QUORVEL_CHECK_NOEXCEPT;

/* Releases a report returned by quorvel_check_policy; null does nothing. */
QUORVEL_CHECK_EXPORT void quorvel_check_free(char* report) QUORVEL_CHECK_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_CHECK_H_ */
