// libquorvel_check through its C interface: documents and the verdict, error
// data, fallbacks and strict findings of their reports; hostile arguments;
// agreement with quorvel_config_from_json; and the same bytes as
// `quorvel check --format json`.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "json/arena.h"
#include "json/reader.h"
#include "json/writer.h"
#include "quorvel/check.h"
#include "quorvel/quorvel.h"
#include "util/utf8.h"

namespace {

using quorvel::json::Arena;
using quorvel::json::Value;

// CheckEnvironment sets this before any test, so hash strategies that name it find their salt.
constexpr const char* kSalt = "QUORVEL_CHECK_TEST_SALT";
// CheckEnvironment unsets this, so each case that names it reports MissingSalt with this name as
// its variable.
constexpr const char* kUnsetSalt = "QUORVEL_CHECK_TEST_SALT_UNSET";

// The library's report is copied into a std::string and freed at once, so each report is released
// exactly once. A null report fails the expectation and gives an empty string, which Parsed then
// fails to parse.
std::string report_of(const char* text, size_t len) {
  char* r = quorvel_check_policy(text, len);
  EXPECT_NE(r, nullptr);
  if (r == nullptr) return {};
  std::string out(r);
  quorvel_check_free(r);
  return out;
}
// Passes data and size, never a C string, so a length that covers an embedded NUL is kept.
std::string report_of(std::string_view text) { return report_of(text.data(), text.size()); }

// Reads the bytes unchanged; a file that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Paths are relative to the tree named by QUORVEL_SOURCE_DIR, so the test does not depend on its
// working directory.
std::string source(const std::string& relative) {
  return read_file(std::string(QUORVEL_SOURCE_DIR) + "/" + relative);
}

// A parsed report, with the pieces the table compares.
struct Parsed {
  // Declared first, so it is built before arena and root and destroyed after them, which keeps the
  // views valid for the whole object's life.
  std::string text;  // string values are views into it
  Arena arena;
  Value root;

  // The report is moved into the member before parsing, so the views point into text and not into
  // the argument; root is assigned only when the parse succeeds.
  explicit Parsed(std::string report) : text(std::move(report)) {
    EXPECT_TRUE(quorvel::is_valid_utf8(text)) << text;
    auto r = quorvel::json::parse(text, arena);
    EXPECT_TRUE(r.ok()) << text;
    if (r.ok()) root = r.value();
    EXPECT_TRUE(root.is_object()) << text;
  }
  // A root that is not an object gives null here instead of being searched.
  const Value* at(std::string_view key) const { return root.is_object() ? root.find(key) : nullptr; }
  // Renders the member back as compact JSON text, so tests compare text: strings keep their
  // quotes, null reads "null", and a missing member reads "<absent>", which no expected value
  // equals.
  std::string json(std::string_view key) const {
    const Value* v = at(key);
    return v == nullptr ? "<absent>" : quorvel::json::to_json(*v);
  }
  // "check@path" (or "to@path" for fallbacks) of each entry of a list.
  std::vector<std::string> entries(std::string_view list, std::string_view tag) const {
    std::vector<std::string> out;
    const Value* v = at(list);
    // A missing or non-list member gives a one-entry sentinel, so it never equals an expected
    // empty list.
    if (v == nullptr || !v->is_array()) return {"<not a list>"};
    for (size_t i = 0; i < v->size; ++i) {
      const Value* t = v->items[i].find(tag);
      const Value* p = v->items[i].find("path");
      const Value* m = v->items[i].find("message");
      // Every entry must carry a non-empty message, even though only the tag and path are
      // compared.
      EXPECT_TRUE(m != nullptr && m->is_string() && m->size > 0) << "entry without a message";
      // A missing tag or path shows as "?"; a finding with an empty path, such as
      // protects_nothing, ends in a bare "@".
      out.push_back(std::string(t != nullptr ? t->string() : "?") + "@" +
                    std::string(p != nullptr ? p->string() : "?"));
    }
    return out;
  }
};

// Fixes both variables for the whole run before any test starts, so the salt cases do not depend
// on the caller's environment.
class CheckEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The third argument overwrites any value already set.
    setenv(kSalt, "pepper", 1);
    unsetenv(kUnsetSalt);
  }
};
// Registered from a static initializer so that it is in place before the tests start; gtest takes
// ownership of the new environment.
[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new CheckEnvironment);

// A strict body with one mapping rule and one pattern, each replaceable.
std::string body_policy(std::string_view mapping_rule, std::string_view pattern,
                        std::string_view extra = "", std::string_view masking = "true") {
  // Builds the strict body by joining text. The arguments are raw JSON, so a masking of "\"yes\""
  // becomes a JSON string, and empty rule or pattern texts give empty arrays.
  std::string doc = R"({"policy_name": "t", "policy_version": "1", "quorvel_policy": {"masking": )";
  doc += masking;
  doc += R"(, "mapping": true, "masking_rules": [], "mapping_rules": [)";
  doc += mapping_rule;
  doc += R"(], "pii_config": {"backend": {"type": "regex", "patterns": [)";
  doc += pattern;
  // "]}}" closes patterns, backend and pii_config, so `extra` becomes a member of quorvel_policy,
  // as in the pii_patterns and pii_rules cases. The final "}}" then closes the body and the
  // document.
  doc += "]}}";
  doc += extra;
  doc += "}}";
  return doc;
}
// One rule at customer.card with redact; with_strategy keeps this field and category and replaces
// only the strategy.
constexpr std::string_view kRule =
    R"({"source_field": "customer.card", "pii_category": "CARD", "strategy": {"type": "redact"}})";
// The doubled backslash is a JSON escape, so the regex receives one backslash before the dot.
constexpr std::string_view kPattern = R"({"name": "EMAIL", "pattern": "[a-z]+@[a-z]+\\.com"})";

std::string with_strategy(std::string_view strategy) {
  return R"({"source_field": "customer.card", "pii_category": "CARD", "strategy": )" +
         std::string(strategy) + "}";
}

// One row of the table. kind is "null" for an accepted document and a quoted name for a rejected
// one, and Table derives the expected verdict from it.
struct Case {
  std::string label;
  std::string doc;
  std::string kind;  // JSON text of "kind"
  // Members of "error" and their JSON texts.
  std::vector<std::pair<std::string, std::string>> error;
  // These lists are compared whole and in order, so any extra, missing or reordered entry fails.
  std::vector<std::string> fallbacks;  // "to@path"
  std::vector<std::string> strict;     // "check@path"
};

std::vector<Case> cases() {
  // The unchanged strict body, which the table expects to give no error, fallback or strict
  // finding.
  const std::string clean = body_policy(kRule, kPattern);
  return {
      {"example policy", source("examples/support_policy.json"), "null", {}, {}, {}},
      {"clean strict body", clean, "null", {}, {}, {}},
      {"syntax error",
       "{\n  \"policy_name\": \"a\",\n  x\n}",
       "\"Parse\"",
       {{"line", "3"}, {"column", "3"}},
       {},
       {}},
      {"not UTF-8",
       "{\"policy_name\":\n  \"\xff\"}",
       "\"Parse\"",
       {{"offset", "19"}, {"line", "2"}, {"column", "4"}, {"message", "\"the text is not UTF-8\""}},
       {},
       {}},
      {"unsupported schema",
       R"({"schema_version": "2.0", "policy_name": "a"})",
       "\"UnsupportedSchema\"",
       {{"schema_version", "\"2.0\""}},
       {},
       {}},
      {"token options that are not taken",
       R"({"policy_name": "t", "token_options": {"reuse": "always"}})",
       "\"InvalidTokenOptions\"",
       {{"member", "\"token_options.reuse\""}},
       {},
       {}},
      {"token key variable unset",
       R"({"policy_name": "t", "token_options": {"key_env": ")" + std::string(kUnsetSalt) + "\"}}",
       "\"MissingSalt\"",
       {{"variable", "\"" + std::string(kUnsetSalt) + "\""}, {"token_key", "true"}},
       {},
       {}},
      {"empty name", R"({"policy_name": ""})", "\"EmptyField\"", {{"field", "\"policy_name\""}}, {}, {}},
      {"invalid pattern",
       body_policy(kRule, R"({"name": "A", "pattern": "a"}, {"name": "PASSWORD", "pattern": "(?=x)y"})"),
       "\"InvalidPattern\"",
       {{"name", "\"PASSWORD\""}, {"pattern", "\"(?=x)y\""}},
       {},
       {}},
      {"missing salt",
       body_policy(with_strategy(R"({"type": "hash", "algorithm": "sha256", "salt_env": ")" +
                                 std::string(kUnsetSalt) + "\"}"),
                   kPattern),
       "\"MissingSalt\"",
       {{"variable", "\"" + std::string(kUnsetSalt) + "\""}, {"token_key", "false"}},
       {},
       {}},
      // The strict body fails and the default body, with nothing on,
      // replaces it: a fallback, and a policy that protects nothing.
      {"masking \"yes\"",
       body_policy(kRule, kPattern, "", "\"yes\""),
       "null",
       {},
       {"default@quorvel_policy.masking"},
       {"fallback@quorvel_policy.masking", "protects_nothing@"}},
      {"partial-mask",
       body_policy(with_strategy(R"({"type": "partial-mask", "preserve_prefix": 0, "preserve_suffix": 4})"),
                   kPattern),
       "null",
       {},
       {"default@quorvel_policy.mapping_rules[0].strategy"},
       {"fallback@quorvel_policy.mapping_rules[0].strategy", "protects_nothing@"}},
      {"Regex backend",
       R"({"policy_name": "t", "policy_version": "1", "quorvel_policy": {"masking": true, "mapping": true,
           "masking_rules": [], "mapping_rules": [], "pii_config": {"backend": {"type": "Regex", "patterns": []}}}})",
       "null",
       {},
       {"default@quorvel_policy.pii_config.backend"},
       {"fallback@quorvel_policy.pii_config.backend", "protects_nothing@"}},
      {"missing masking_rules",
       R"({"policy_name": "t", "policy_version": "1", "quorvel_policy": {"masking": true, "mapping": true,
           "mapping_rules": [], "pii_config": {"backend": {"type": "regex", "patterns": []}}}})",
       "null",
       {},
       {"default@quorvel_policy"},
       {"fallback@quorvel_policy", "protects_nothing@"}},
      // A misspelt required member: the record falls back, and the typo is
      // named as a member the record does not have.
      {"preserve_prefx instead of preserve_prefix",
       body_policy(with_strategy(R"({"type": "partial_mask", "preserve_prefx": 0, "preserve_suffix": 4})"),
                   kPattern),
       "null",
       {},
       {"default@quorvel_policy.mapping_rules[0].strategy"},
       {"fallback@quorvel_policy.mapping_rules[0].strategy",
        "unknown_member@quorvel_policy.mapping_rules[0].strategy.preserve_prefx",
        "protects_nothing@"}},
      {"pii_patterns beside a strict body",
       body_policy(kRule, kPattern, R"(, "pii_patterns": [])"),
       "null",
       {},
       {},
       {"unknown_member@quorvel_policy.pii_patterns"}},
      {"pii_patterns in place of patterns",
       R"({"policy_name": "t", "policy_version": "1", "quorvel_policy": {"masking": true, "mapping": true,
           "masking_rules": [], "mapping_rules": [],
           "pii_config": {"backend": {"type": "regex", "pii_patterns": []}}}})",
       "null",
       {},
       {"default@quorvel_policy.pii_config.backend"},
       {"fallback@quorvel_policy.pii_config.backend",
        "unknown_member@quorvel_policy.pii_config.backend.pii_patterns", "protects_nothing@"}},
      {"extra member of a strategy",
       body_policy(with_strategy(R"({"type": "redact", "with": "x"})"), kPattern),
       "null",
       {},
       {},
       {"unknown_member@quorvel_policy.mapping_rules[0].strategy.with"}},
      {"mapping paths that need an index or have an empty segment",
       body_policy(R"({"source_field": "items.0.card", "pii_category": "C", "strategy": ["redact"]},
                      {"source_field": "items[2].card", "pii_category": "C", "strategy": ["redact"]},
                      {"source_field": "customer..card", "pii_category": "C", "strategy": ["redact"]},
                      {"source_field": "customer.card_2", "pii_category": "C", "strategy": ["redact"]})",
                   kPattern),
       "null",
       {},
       {},
       {"mapping_path@quorvel_policy.mapping_rules[0].source_field",
        "mapping_path@quorvel_policy.mapping_rules[1].source_field",
        "mapping_path@quorvel_policy.mapping_rules[2].source_field"}},
      {"pattern names decode does not restore",
       body_policy(kRule, R"({"name": "e-mail", "pattern": "a"}, {"name": "Phone", "pattern": "b"},
                             {"name": "IP_V4", "pattern": "c"})"),
       "null",
       {},
       {},
       {"token_name@quorvel_policy.pii_config.backend.patterns[0].name",
        "token_name@quorvel_policy.pii_config.backend.patterns[1].name"}},
      {"patterns that match the empty text",
       body_policy(kRule, R"j({"name": "A", "pattern": "x*"}, {"name": "B", "pattern": "(a|)"},
                              {"name": "C", "pattern": "\\d+"}, {"name": "D", "pattern": "\\b"})j"),
       "null",
       {},
       {},
       {"empty_match@quorvel_policy.pii_config.backend.patterns[0].pattern",
        "empty_match@quorvel_policy.pii_config.backend.patterns[1].pattern"}},
      {"hash algorithm other than sha256",
       body_policy(with_strategy(R"({"type": "hash", "algorithm": "SHA256", "salt_env": ")" +
                                 std::string(kSalt) + "\"}"),
                   kPattern),
       "null",
       {},
       {},
       {"hash_algorithm@quorvel_policy.mapping_rules[0].strategy.algorithm"}},
      {"inactive", R"({"policy_name": "t", "active": false})", "null", {}, {}, {"protects_nothing@"}},
      {"no rule and no pattern", body_policy("", ""), "null", {}, {}, {"protects_nothing@"}},
      {"mapping rules while mapping is off, no pattern",
       R"({"quorvel_policy": [true, false, [], [["a.b", "X", ["redact"]]], [["regex", []]]]})",
       "null",
       {},
       {},
       {"protects_nothing@"}},
      // Array forms: paths by index; no member names to check.
      {"array form",
       R"({"quorvel_policy": [true, true, [], [["a.0", "X", ["hash", "md5", ")" + std::string(kSalt) +
           R"("]]], [["regex", [["ok", "x"]]]]]})",
       "null",
       {},
       {},
       {"mapping_path@quorvel_policy[3][0][0]", "hash_algorithm@quorvel_policy[3][0][2][1]",
        "token_name@quorvel_policy[4][0][1][0][0]"}},
      {"tracing policy with a misspelt flag",
       R"({"policy_name": "t", "active": true, "quorvel_policy": [true, true, [], [], [["regex", [["A", "a"]]]]],
           "tracing_policy": {"enabled": true, "capture_all_nodes": true, "capture_inputs": true,
             "capture_outputs": true, "capture_timestamps": true, "capture_llm_metadata": false,
             "capture_cots": false, "capture_tool_calls": true, "capture_agent_transitions": true,
             "capture_human_overrides": true, "output_sink": {"type": "file", "path": "x", "mode": 1}}})",
       "null",
       {},
       {"default@tracing_policy"},
       {"fallback@tracing_policy", "unknown_member@tracing_policy.capture_cots",
        "unknown_member@tracing_policy.output_sink.mode"}},
      // The rule-list form is a form of its own: its fallback is reported,
      // but only what it skips or ignores is a strict finding.
      {"rule list",
       R"({"policy_name": "t", "quorvel_policy": {"pii_rules": [
           {"type": "regex", "name": "EMAIL", "pattern": "a"}, {"type": "Regex", "name": "X", "pattern": "b"},
           {"type": "regex", "name": "Y"}, {"name": "Z"}]}})",
       "null",
       {},
       {"rule_list_regex@quorvel_policy"},
       {"skipped_rule@quorvel_policy.pii_rules[1]", "skipped_rule@quorvel_policy.pii_rules[2]",
        "skipped_rule@quorvel_policy.pii_rules[3]"}},
      {"rule list with strict members it never takes",
       R"({"policy_name": "t", "quorvel_policy": {"mapping": true, "mapping_rules": [],
           "pii_rules": [{"type": "regex", "name": "EMAIL", "pattern": "a"}]}})",
       "null",
       {},
       {"rule_list_regex@quorvel_policy"},
       {"unknown_member@quorvel_policy.mapping_rules"}},
      {"rule list beside a strict body",
       body_policy(kRule, kPattern, R"(, "pii_rules": [])"),
       "null",
       {},
       {},
       {"unknown_member@quorvel_policy.pii_rules"}},
      {"llm_config of the rule list falls back",
       R"({"policy_name": "t", "quorvel_policy": {"mapping": true, "pii_rules": [
           {"type": "llm", "llm_url": "u", "llm_config": {"model": "m"}}]},
           "active": true})",
       "null",
       {},
       {"rule_list_llm@quorvel_policy", "default@quorvel_policy.pii_rules[0].llm_config"},
       {"fallback@quorvel_policy.pii_rules[0].llm_config", "protects_nothing@"}},
      {"not an object", "[1, 2]", "null", {}, {}, {"protects_nothing@"}},
  };
}

// For each case this checks the verdict and kind, and the listed error members as a subset of the
// error object. It then checks the fallbacks and strict findings in order, strict_ok, and finally
// agreement with quorvel_config_from_json on whether the document loads.
TEST(CheckReport, Table) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.label);
    const std::string text = report_of(c.doc);
    Parsed r(text);
    // An accepted case has kind null. For a rejected one, the quotes are stripped from kind below
    // to find the bare name in the reason.
    const bool accepted = c.kind == "null";
    EXPECT_EQ(r.json("verdict"), accepted ? "\"accepted\"" : "\"rejected\"") << text;
    EXPECT_EQ(r.json("kind"), c.kind) << text;
    if (accepted) {
      EXPECT_EQ(r.json("error"), "null");
      EXPECT_EQ(r.json("reason"), "\"accepted\"");
    } else {
      const Value* error = r.at("error");
      // An ASSERT here returns from the whole test, so the remaining cases do not run either.
      ASSERT_TRUE(error != nullptr && error->is_object()) << text;
      for (const auto& [key, value] : c.error) {
        const Value* v = error->find(key);
        ASSERT_NE(v, nullptr) << key << " in " << text;
        EXPECT_EQ(quorvel::json::to_json(*v), value) << key;
      }
      // The reason names the kind.
      EXPECT_NE(r.json("reason").find(c.kind.substr(1, c.kind.size() - 2)), std::string::npos);
    }
    EXPECT_EQ(r.entries("fallbacks", "to"), c.fallbacks) << text;
    EXPECT_EQ(r.entries("strict_findings", "check"), c.strict) << text;
    // strict_ok is true only for an accepted document with no strict finding.
    EXPECT_EQ(r.json("strict_ok"), accepted && c.strict.empty() ? "true" : "false");
    // The verdict is the library's.
    ConfigHandle* h = quorvel_config_from_json(c.doc.data(), c.doc.size());
    // A handle exists exactly when the report accepted the document.
    EXPECT_EQ(h != nullptr, accepted);
    quorvel_config_drop(h);
  }
}

// Every known member has the wrong type or a bad value except schema_version, so the policy takes
// its defaults: inactive, named default, version 0.0.0, reuse never.
TEST(CheckReport, WhatTheReaderTookFromTheDocument) {
  Parsed r(report_of(R"({"schema_version": "1.0", "policy_id": "not a uuid", "policy_name": 7,
                         "active": "true", "quorvel_policy": null, "comment": "x", "owner": 1})"));
  EXPECT_EQ(r.json("schema_version"), "\"1.0\"");
  EXPECT_EQ(r.json("policy"),
            R"({"active":false,"name":"default","token_options":{"key_env":null,"reuse":"never"},)"
            R"("version":"0.0.0"})");
  const Value* members = r.at("members");
  ASSERT_NE(members, nullptr);
  // Each member reports a state and a reason; absent members read defaulted with reason absent,
  // and the taken member has a null reason.
  const std::pair<std::string_view, std::string_view> expected[] = {
      {"schema_version", R"({"reason":null,"state":"taken"})"},
      {"policy_id", R"({"reason":"not_a_uuid","state":"ignored"})"},
      {"policy_name", R"({"reason":"wrong_type","state":"ignored"})"},
      {"policy_version", R"({"reason":"absent","state":"defaulted"})"},
      {"active", R"({"reason":"wrong_type","state":"ignored"})"},
      {"quorvel_policy", R"({"reason":"wrong_type","state":"ignored"})"},
      {"tracing_policy", R"({"reason":"absent","state":"defaulted"})"},
  };
  for (const auto& [name, state] : expected) {
    const Value* m = members->find(name);
    ASSERT_NE(m, nullptr) << name;
    EXPECT_EQ(quorvel::json::to_json(*m), state) << name;
  }
  // comment and owner are unknown. Together with the four ignored members (policy_id, policy_name,
  // active, quorvel_policy) they make the six warnings counted last, so defaulted members add
  // none.
  EXPECT_EQ(r.json("unknown_members"), R"(["comment","owner"])");
  EXPECT_EQ(quorvel::json::to_json(*members->find("token_options")),
            R"({"reason":"absent","state":"defaulted"})");
  EXPECT_EQ(r.json("body_source"), "\"default\"");
  EXPECT_EQ(r.json("tracing_source"), "\"default\"");
  // The body, of the wrong type, is replaced by its default, giving one fallback whose record is
  // quorvel_policy.
  EXPECT_EQ(r.entries("fallbacks", "record"), std::vector<std::string>{"quorvel_policy@quorvel_policy"});
  // Every member ignored, and every unknown one, is a warning.
  EXPECT_EQ(r.entries("warnings", "path").size(), 6u);
}

// token_options is a known top-level member: it is taken, its reuse value reaches the policy, and
// it adds no unknown member or warning. policy_version is absent, hence version 0.0.0.
TEST(CheckReport, TokenOptionsAreAPolicyMember) {
  Parsed r(report_of(R"({"policy_name": "t", "token_options": {"reuse": "session"},
                         "quorvel_policy": [true, true, [], [], [["regex", [["A", "a"]]]]]})"));
  EXPECT_EQ(r.json("verdict"), "\"accepted\"");
  EXPECT_EQ(r.json("unknown_members"), "[]");
  EXPECT_EQ(r.entries("warnings", "path"), std::vector<std::string>{});
  const Value* members = r.at("members");
  ASSERT_NE(members, nullptr);
  EXPECT_EQ(quorvel::json::to_json(*members->find("token_options")),
            R"({"reason":null,"state":"taken"})");
  EXPECT_EQ(r.json("policy"),
            R"({"active":true,"name":"t","token_options":{"key_env":null,"reuse":"session"},)"
            R"("version":"0.0.0"})");
}

// The report names the key's variable, and never holds the key.
TEST(CheckReport, TokenKeyIsNamedNeverShown) {
  // Set just for this report and removed right after, so no later test sees it; the value is the
  // text the report must not contain.
  setenv("QUORVEL_CHECK_TEST_KEY", "the secret itself, 32 bytes long", 1);
  const std::string report = report_of(R"({"policy_name": "t", "token_options": {"key_env": "QUORVEL_CHECK_TEST_KEY"},
                         "quorvel_policy": [true, true, [], [], [["regex", [["A", "a"]]]]]})");
  unsetenv("QUORVEL_CHECK_TEST_KEY");
  Parsed r(report);
  EXPECT_EQ(r.json("verdict"), "\"accepted\"");
  // The variable's name appears under key_env, and reuse keeps its default of never.
  EXPECT_EQ(r.json("policy"),
            R"({"active":true,"name":"t","token_options":{"key_env":"QUORVEL_CHECK_TEST_KEY","reuse":"never"},)"
            R"("version":"0.0.0"})");
  // The value's leading words appear nowhere in the report.
  EXPECT_EQ(report.find("the secret itself"), std::string::npos);
}

// Arguments a caller could pass wrongly: a null pointer with or without a length, and byte
// sequences that are not valid text. Each must give a rejected report with strict_ok false, and
// loading must refuse the same arguments.
TEST(CheckReport, HostileArguments) {
  struct Hostile {
    std::string label;
    const char* data;
    size_t len;
    std::string kind;
  };
  // The length below counts past the NUL, so the reader meets the NUL inside the string instead of
  // stopping at it as C string functions would.
  static const char kNul[] = "{\"policy_name\": \"a\0b\"}";
  // The text also ends before the string and the object close.
  static const char kCut[] = "{\"policy_name\": \"\xC3";  // ends inside a character
  static const char kOverlong[] = "{\"a\": \"\xC0\xAF\"}";
  static const char kSurrogate[] = "{\"a\": \"\xED\xA0\x80\"}";
  // "empty" is a non-null pointer of length 0, so it is a Parse error; only a null pointer gives
  // NullText.
  const Hostile cases[] = {
      {"null with a length", nullptr, 1024, "\"NullText\""},
      {"null without a length", nullptr, 0, "\"NullText\""},
      {"empty", "", 0, "\"Parse\""},
      {"NUL inside a string", kNul, sizeof kNul - 1, "\"Parse\""},
      {"cut inside a character", kCut, sizeof kCut - 1, "\"Parse\""},
      {"overlong encoding", kOverlong, sizeof kOverlong - 1, "\"Parse\""},
      {"encoded surrogate", kSurrogate, sizeof kSurrogate - 1, "\"Parse\""},
  };
  for (const Hostile& h : cases) {
    SCOPED_TRACE(h.label);
    Parsed r(report_of(h.data, h.len));
    EXPECT_EQ(r.json("verdict"), "\"rejected\"");
    EXPECT_EQ(r.json("kind"), h.kind);
    EXPECT_EQ(r.json("strict_ok"), "false");
    EXPECT_EQ(quorvel_config_from_json(h.data, h.len), nullptr);
  }
  // The error of a null text records the length given, here 1024.
  Parsed null_text(report_of(nullptr, 1024));
  EXPECT_EQ(null_text.json("error"), R"({"length":1024})");
  // Freeing a null report is accepted.
  quorvel_check_free(nullptr);
}

// Building a report twice from the same document gives the same bytes, and no report contains a
// line feed.
TEST(CheckReport, ReportsAreOneCompactLineAndRepeatable) {
  for (const Case& c : cases()) {
    const std::string a = report_of(c.doc);
    EXPECT_EQ(a, report_of(c.doc)) << c.label;
    // The tool adds the one line feed after the report, so the report itself has none.
    EXPECT_EQ(a.find('\n'), std::string::npos) << c.label;
  }
}

// `quorvel check --format json` prints the library's report and a line feed;
// its expected outputs are compared with the library's here.
TEST(CheckReport, SameBytesAsTheTool) {
  // The tool's expected outputs assume this variable is unset, so a value left in the caller's
  // environment would change the reports that use it.
  unsetenv("QUORVEL_TEST_SALT");  // as the tool's tests run
  // Each expected output's name, and the policy that produced it, both relative to the source
  // tree.
  const std::pair<std::string_view, std::string_view> tool_cases[] = {
      {"support", "examples/support_policy.json"},
      {"syntax_error", "tests/tools/policies/syntax_error.json"},
      {"lookahead_pattern", "tests/tools/policies/lookahead_pattern.json"},
      {"missing_salt", "tests/tools/policies/hashed_ids.json"},
      {"unsupported_schema", "tests/tools/policies/schema_2.json"},
      {"empty_version", "tests/tools/policies/empty_version.json"},
      {"not_utf8", "tests/tools/policies/latin1.json"},
      {"default_body", "tests/tools/policies/default_body.json"},
      {"rule_list_regex", "tests/tools/policies/rule_list_regex.json"},
      {"lenient_top_level", "tests/tools/policies/lenient_top_level.json"},
      {"strict", "tests/tools/policies/pattern_notes.json"},
  };
  for (const auto& [name, policy] : tool_cases) {
    const std::string expected =
        source("tests/tools/expected/check_json_" + std::string(name) + ".out");
    // read_file gives an empty string for a file it cannot open; this stops the test rather than
    // compare against nothing.
    ASSERT_FALSE(expected.empty()) << name;
    // The tool prints the report and one line feed, so the expected file must equal the report
    // plus "\n".
    EXPECT_EQ(report_of(source(std::string(policy))) + "\n", expected) << name;
  }
}

}  // namespace
