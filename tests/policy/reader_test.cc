// The policy document reader: documents and the policy or error they give,
// the report of what was taken, the defaults, and malformed input.
#include "policy/reader.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "policy/compiled_patterns.h"

namespace quorvel::policy {
namespace {

// Salt variables the documents below name.
constexpr const char* kSaltSet = "QUORVEL_READER_TEST_SALT_SET";
// Named by the Salts cases but unset in SetUp, so any Hash naming it fails with MissingSalt.
constexpr const char* kSaltUnset = "QUORVEL_READER_TEST_SALT_UNSET";
// Set to a byte value that the NotUtf8 case expects the reader to refuse, which is reported as a
// missing salt even though the variable exists.
constexpr const char* kSaltNotUtf8 = "QUORVEL_READER_TEST_SALT_NOT_UTF8";
// Documents name this variable with "=a" appended. The expected error quotes that whole text, so
// the name must be refused before any lookup.
constexpr const char* kSaltWithEquals = "QUORVEL_READER_TEST_SALT_EQ";
// Holds a 16-byte value that the Keyed and Both cases load as the token key.
constexpr const char* kTokenKey = "QUORVEL_READER_TEST_TOKEN_KEY";
// Holds a value one byte shorter than kTokenKey's. KeyTooShort expects it to fail with MissingSalt
// while the 16-byte one loads.
constexpr const char* kShortTokenKey = "QUORVEL_READER_TEST_TOKEN_KEY_SHORT";

// Fixes the process environment that the table cases rely on. It runs once before any test, and
// there is no TearDown, so the values last for the whole run.
class SaltEnvironment : public ::testing::Environment {
 public:
  // The overwrite flag of 1 replaces any value the outer environment already holds, so every run
  // sees the same inputs.
  void SetUp() override {
    setenv(kSaltSet, "k3y", 1);
    // Removed rather than left alone, so kSaltUnset is absent even if the calling shell defined
    // it.
    unsetenv(kSaltUnset);
    setenv(kSaltNotUtf8, "\xC3\x28", 1);
    // getenv("..._EQ=a") would find this one and return "b".
    setenv(kSaltWithEquals, "a=b", 1);
    // The two key values differ by one byte; only the length decides which one loads.
    setenv(kTokenKey, "0123456789abcdef", 1);
    setenv(kShortTokenKey, "0123456789abcde", 1);
  }
};
// Registering at namespace scope adds the environment during static initialisation, before
// RUN_ALL_TESTS. Googletest takes ownership of the new object, and the returned pointer is kept
// only to make the call run.
[[maybe_unused]] const auto* const kSaltEnvironment = ::testing::AddGlobalTestEnvironment(new SaltEnvironment);

// Flattens an error into its kind plus the single field that names the culprit, so a table case
// compares one string, for example "UnsupportedSchema 2.0" or "MissingSalt NAME". Parse gives no
// detail because its message and position vary.
std::string describe(const PolicyLoadError& e) {
  using E = PolicyLoadError;
  // Every Kind has its own case; the "?" after the switch is reached only for a value outside the
  // listed kinds.
  switch (e.kind()) {
    case E::Kind::Parse:
      return "Parse";
    case E::Kind::UnsupportedSchema:
      // std::get throws if data holds another alternative, so each case relies on kind() agreeing
      // with the variant stored in data.
      return "UnsupportedSchema " + std::get<E::UnsupportedSchema>(e.data).schema_version;
    case E::Kind::EmptyField:
      return "EmptyField " + std::get<E::EmptyField>(e.data).field;
    case E::Kind::InvalidPattern:
      return "InvalidPattern " + std::get<E::InvalidPattern>(e.data).pattern;
    case E::Kind::MissingSalt:
      return "MissingSalt " + std::get<E::MissingSalt>(e.data).variable;
    case E::Kind::InvalidTokenOptions:
      return "InvalidTokenOptions " + std::get<E::InvalidTokenOptions>(e.data).member;
  }
  return "?";
}

// Checks the version nibble (high four bits of byte 6 equal 4) and the variant bits (top two bits
// of byte 8 equal 10). For example, 0x4F in byte 6 and 0xBF in byte 8 pass, while 0xC0 in byte 8
// fails.
bool is_random_v4(const Uuid& u) { return (u[6] & 0xF0) == 0x40 && (u[8] & 0xC0) == 0x80; }

// Everything a loaded policy must hold, whatever the document said.
void expect_loaded_invariants(const PolicyConfig& p) {
  // Whatever the document held, a successful load always reports the one supported schema and
  // non-empty names.
  EXPECT_EQ(p.schema_version, "1.0");
  EXPECT_FALSE(p.policy_name.empty());
  EXPECT_FALSE(p.policy_version.empty());
  // A fatal assertion here returns from this helper only, so the caller goes on with its own
  // checks.
  ASSERT_NE(p.compiled_patterns, nullptr);
  // Only a Regex backend compiles patterns. Its compiled entries must match the declared patterns
  // one for one, in the same order and with the same names.
  if (const auto* regex = std::get_if<Regex>(&p.quorvel_policy.pii_config.backend)) {
    ASSERT_EQ(p.compiled_patterns->entries().size(), regex->patterns.size());
    for (size_t i = 0; i < regex->patterns.size(); ++i) {
      EXPECT_EQ(p.compiled_patterns->entries()[i].name, regex->patterns[i].name);
      ASSERT_NE(p.compiled_patterns->entries()[i].re, nullptr);
    }
  } else {
    // Any other backend still yields a non-null compiled set, but an empty one.
    EXPECT_TRUE(p.compiled_patterns->entries().empty());
  }
}

// `got` equals `want` in every field; an all-zero policy_id in `want` asks
// for a freshly drawn one instead.
void expect_policy(const PolicyConfig& got, const PolicyConfig& want) {
  EXPECT_EQ(got.schema_version, want.schema_version);
  // Every load draws a new id, so an all-zero expected id asks only that the loaded one look
  // randomly drawn.
  if (want.policy_id == Uuid{}) {
    EXPECT_TRUE(is_random_v4(got.policy_id)) << format_uuid(got.policy_id);
  } else {
    // Comparing the formatted text makes a mismatch print readable ids.
    EXPECT_EQ(format_uuid(got.policy_id), format_uuid(want.policy_id));
  }
  EXPECT_EQ(got.policy_name, want.policy_name);
  EXPECT_EQ(got.policy_version, want.policy_version);
  EXPECT_EQ(got.active, want.active);
  EXPECT_TRUE(got.quorvel_policy == want.quorvel_policy);
  EXPECT_TRUE(got.tracing_policy == want.tracing_policy);
  EXPECT_TRUE(got.token_options == want.token_options);
  // Each successful table case also meets the general invariants.
  expect_loaded_invariants(got);
}

using Change = std::function<void(PolicyConfig&)>;

// Exactly one of change and error is meaningful: an empty error means the load must succeed, and a
// missing change means the default policy is expected unchanged.
struct LoadCase {
  std::string label;
  std::string document;
  Change change;      // the expected policy is the default one with this change
  std::string error;  // describe() of the error, when the load must fail
};

// Builds a case that must load; its error text stays empty.
LoadCase loads(std::string label, std::string document, Change change = {}) {
  return {std::move(label), std::move(document), std::move(change), {}};
}
// Builds a case that must fail with the given describe() text; change stays empty, and it is never
// called.
LoadCase fails(std::string label, std::string document, std::string error) {
  return {std::move(label), std::move(document), {}, std::move(error)};
}

// Found by argument-dependent lookup, so googletest prints at most the first 120 characters of a
// case's document instead of the raw struct. This keeps failure output short for large documents.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.document.substr(0, 120); }

class ReadPolicyTable : public ::testing::TestWithParam<LoadCase> {};

// The label becomes the test-name suffix, so labels must be unique within one instantiation and
// use only characters that googletest allows in names. Labels such as Object repeat across suites,
// which is allowed because the suite prefix differs.
std::string case_name(const ::testing::TestParamInfo<LoadCase>& param) {
  return param.param.label;
}

// Reads each document once. A failing case checks only the error kind and field; a loading case
// compares against default_policy() with the case's change applied.
TEST_P(ReadPolicyTable, GivesPolicyOrError) {
  const LoadCase& c = GetParam();
  auto r = read_policy(c.document);
  if (!c.error.empty()) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(describe(r.error()), c.error);
    return;
  }
  // If the read failed, the streamed describe() shows why the document was refused.
  ASSERT_TRUE(r.ok()) << describe(r.error());
  std::unique_ptr<PolicyConfig> want = default_policy();
  // The id is zeroed so expect_policy checks randomness instead of comparing two independently
  // drawn ids.
  want->policy_id = Uuid{};
  if (c.change) c.change(*want);
  expect_policy(**r, *want);
}

// ---- building blocks of the documents

const char* const kStrictBody = R"({
  "masking": true, "mapping": true,
  "masking_rules": [{"pii_name": "EMAIL", "strategy": {"type": "partial_mask",
                     "preserve_prefix": 2, "preserve_suffix": 3}}],
  "mapping_rules": [{"source_field": "user.name", "pii_category": "NAME",
                     "strategy": {"type": "replace", "with": "***"}}],
  "pii_config": {"backend": {"type": "regex",
                 "patterns": [{"name": "EMAIL", "pattern": "[a-z]+@[a-z]+"}]}}})";

// The policy that kStrictBody must produce; preserve_prefix 2 and preserve_suffix 3 become
// PartialMask{2, 3}.
QuorvelPolicy strict_body() {
  QuorvelPolicy b;
  b.masking = true;
  b.mapping = true;
  b.masking_rules = {{"EMAIL", PartialMask{2, 3}}};
  b.mapping_rules = {{"user.name", "NAME", Replace{"***"}}};
  b.pii_config.backend = Regex{{{"EMAIL", "[a-z]+@[a-z]+"}}};
  return b;
}

// A strict body with one Hash strategy in each rule list.
std::string hash_body(const std::string& masking_salt, const std::string& mapping_salt) {
  // Salt names are pasted raw into JSON strings, so the parser decodes any escape they hold. The
  // NameWithNul case uses this to put a NUL byte into a name.
  return R"({"quorvel_policy": {"masking": true, "mapping": true,
      "mapping_rules": [["a.b", "CAT", ["hash", "sha256", ")" +
         mapping_salt + R"("]]],
      "masking_rules": [["EMAIL", ["hash", "sha256", ")" +
         masking_salt + R"("]]],
      "pii_config": [["regex", []]]}})";
}

// The expected Hash strategies hold the variable names, not their values. SaltSetLaterLoads relies
// on this when it compares a loaded body with this one.
QuorvelPolicy hash_policy(const std::string& masking_salt, const std::string& mapping_salt) {
  QuorvelPolicy b;
  b.masking = true;
  b.mapping = true;
  b.masking_rules = {{"EMAIL", Hash{"sha256", masking_salt}}};
  b.mapping_rules = {{"a.b", "CAT", Hash{"sha256", mapping_salt}}};
  b.pii_config.backend = Regex{};
  return b;
}

// Ten flags and a file sink, in the same order that the Tracing Array case lists them
// positionally.
const char* const kTracing = R"({"enabled": false, "capture_all_nodes": false,
    "capture_inputs": true, "capture_outputs": false, "capture_timestamps": true,
    "capture_llm_metadata": true, "capture_cot": true, "capture_tool_calls": false,
    "capture_agent_transitions": true, "capture_human_overrides": false,
    "output_sink": {"type": "file", "path": "/var/trace"}})";

TracingPolicy tracing() {
  // The arguments follow kTracing's member order: enabled, capture_all_nodes, capture_inputs and
  // on to capture_human_overrides, then the sink.
  return TracingPolicy{false, false, true, false, true, true, true, false, true, false,
                       File{"/var/trace"}};
}

// The bytes of the hex digits in the PolicyId cases, taken in pairs, where letter case makes no
// difference. Byte 6 is 0xcd, so this id is not version 4, and being non-zero it makes
// expect_policy compare exactly.
const Uuid kId = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
            0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89};

// Used by cases whose only expected change is activation, such as a body that is present but
// dropped.
const auto activate = [](PolicyConfig& p) { p.active = true; };

// An Llm backend always comes with masking on; mapping is off unless asked for.
QuorvelPolicy llm_body(std::string url, LlmConfig config, bool mapping = false) {
  QuorvelPolicy b;
  b.masking = true;
  b.mapping = mapping;
  b.pii_config.backend = Llm{std::move(url), std::move(config)};
  return b;
}

// A root that is not an object loads as the default policy, but text that is not exactly one JSON
// value fails as Parse. Member names are matched case-sensitively, so Policy_Name is ignored like
// any unknown member.
INSTANTIATE_TEST_SUITE_P(
    TopLevel, ReadPolicyTable,
    ::testing::Values(
        loads("EmptyObject", "{}"), loads("Array", "[]"), loads("Null", "null"),
        loads("Number", "42"), loads("String", R"("policy")"),
        loads("ObjectInWhitespace", " \r\n\t{}  \n\n "),
        loads("UnknownMembersIgnored", R"({"extra": 1, "Policy_Name": "x"})"),
        fails("EmptyText", "", "Parse"), fails("OnlySpaces", "  ", "Parse"),
        fails("TrailingLetter", "{}x", "Parse"), fails("TwoValues", "{} {}", "Parse"),
        fails("TruncatedObject", R"({"policy_name": "a")", "Parse"),
        // Scalar members: taken only as strings.
        loads("Names", R"({"policy_name": "billing", "policy_version": "2.1"})",
              [](PolicyConfig& p) {
                // A string name and version are taken as given; non-string ones leave the
                // defaults, as NumericNameIgnored shows.
                p.policy_name = "billing";
                p.policy_version = "2.1";
              }),
        loads("NumericNameIgnored", R"({"policy_name": 5, "policy_version": ["x"]})"),
        loads("NumericSchemaIgnored", R"({"schema_version": 1.0})"),
        loads("SchemaOne", R"({"schema_version": "1.0"})"),
        fails("SchemaTwo", R"({"schema_version": "2.0"})", "UnsupportedSchema 2.0"),
        fails("SchemaEmpty", R"({"schema_version": ""})", "UnsupportedSchema "),
        fails("SchemaPadded", R"({"schema_version": "1.0 "})", "UnsupportedSchema 1.0 "),
        fails("SchemaLonger", R"({"schema_version": "1.00"})", "UnsupportedSchema 1.00"),
        fails("EmptyName", R"({"policy_name": ""})", "EmptyField policy_name"),
        fails("EmptyVersion", R"({"policy_version": ""})", "EmptyField policy_version"),
        fails("BothNamesEmpty", R"({"policy_version": "", "policy_name": ""})",
              "EmptyField policy_name"),
        fails("SchemaCheckedBeforeName", R"({"policy_name": "", "schema_version": "2.0"})",
              "UnsupportedSchema 2.0"),
        loads("DuplicateKeepsLater", R"({"policy_name": "first", "policy_name": "second"})",
              [](PolicyConfig& p) { p.policy_name = "second"; }),
        fails("DuplicateLaterEmpty", R"({"policy_name": "first", "policy_name": ""})",
              "EmptyField policy_name"),
        loads("DuplicateActive", R"({"active": false, "active": true})", activate)),
    case_name);

// These cases show the activation rule. A quorvel_policy member of any type turns the policy on
// when active is absent. Only active: true turns it on otherwise, and false, "yes", "true" or null
// leave it off. tracing_policy alone never activates.
INSTANTIATE_TEST_SUITE_P(
    Active, ReadPolicyTable,
    ::testing::Values(
        loads("NullBody", R"({"quorvel_policy": null})", activate),
        loads("NumericBody", R"({"quorvel_policy": 7})", activate),
        loads("EmptyBody", R"({"quorvel_policy": {}})", activate),
        loads("FalseWithBody", R"({"active": false, "quorvel_policy": {}})"),
        loads("StringWithBody", R"({"active": "yes", "quorvel_policy": {}})"),
        loads("StringTrueWithBody", R"({"active": "true", "quorvel_policy": {}})"),
        loads("NullActive", R"({"active": null, "quorvel_policy": {}})"),
        loads("TrueWithoutBody", R"({"active": true})", activate),
        loads("TracingAloneLeavesOff", R"({"tracing_policy": {}})")),
    case_name);

// Accepted ids are 32 hex digits, the hyphenated 8-4-4-4-12 form, that form in braces, or a
// lowercase urn:uuid: prefix, with digits in either case. Any other text or type keeps the
// randomly drawn id without failing the load.
INSTANTIATE_TEST_SUITE_P(
    PolicyId, ReadPolicyTable,
    ::testing::Values(
        loads("Digits", R"({"policy_id": "0123456789abcdefABCDEF0123456789"})",
              [](PolicyConfig& p) { p.policy_id = kId; }),
        loads("Hyphens", R"({"policy_id": "01234567-89ab-cdef-ABCD-EF0123456789"})",
              [](PolicyConfig& p) { p.policy_id = kId; }),
        loads("Braces", R"({"policy_id": "{01234567-89AB-CDEF-abcd-ef0123456789}"})",
              [](PolicyConfig& p) { p.policy_id = kId; }),
        loads("Urn", R"({"policy_id": "urn:uuid:01234567-89ab-cdef-abcd-ef0123456789"})",
              [](PolicyConfig& p) { p.policy_id = kId; }),
        // Each of these leaves the random id in place and still loads.
        loads("Short", R"({"policy_id": "abc"})"),
        loads("UpperUrn", R"({"policy_id": "URN:UUID:01234567-89ab-cdef-abcd-ef0123456789"})"),
        loads("BadDigit", R"({"policy_id": "01234567-89ab-cdef-abcd-ef012345678g"})"),
        loads("MovedHyphen", R"({"policy_id": "0123456-789ab-cdef-abcd-ef0123456789"})"),
        loads("OpenBrace", R"j({"policy_id": "{01234567-89ab-cdef-abcd-ef0123456789)"})j"),
        loads("Numeric", R"({"policy_id": 1234})")),
    case_name);

// The strict body is an object or a five-element array. Any mismatch inside, however deep, drops
// the whole body back to the default, yet its presence still activates the policy.
INSTANTIATE_TEST_SUITE_P(
    StrictBody, ReadPolicyTable,
    ::testing::Values(
        loads("Object", std::string(R"({"quorvel_policy": )") + kStrictBody + "}",
              [](PolicyConfig& p) {
                // A valid strict body is taken whole and activates the policy.
                p.active = true;
                p.quorvel_policy = strict_body();
              }),
        loads("IgnoresRuleList",
              R"({"active": false, "quorvel_policy": {"masking": false, "mapping": true,
                 "masking_rules": [], "mapping_rules": [],
                 "pii_config": {"backend": {"type": "regex", "patterns": []}},
                 "pii_rules": [{"type": "regex", "name": "EMAIL", "pattern": "@"}]}})",
              [](PolicyConfig& p) { p.quorvel_policy.mapping = true; }),
        loads("ArrayFormEverywhere",
              R"({"quorvel_policy": [true, false, [["EMAIL", ["redact"]]],
                   [["a.b", "CAT", ["redact"]]], [["regex", [["EMAIL", "@"]]]]]})",
              [](PolicyConfig& p) {
                // Array order is masking, mapping, masking_rules, mapping_rules, pii_config;
                // strategies and backends are tagged arrays with a lowercase tag first.
                p.active = true;
                p.quorvel_policy.masking = true;
                p.quorvel_policy.masking_rules = {{"EMAIL", Redact{}}};
                p.quorvel_policy.mapping_rules = {{"a.b", "CAT", Redact{}}};
                p.quorvel_policy.pii_config.backend = Regex{{{"EMAIL", "@"}}};
              }),
        loads("LlmBackend",
              R"({"quorvel_policy": {"masking": true, "mapping": false, "masking_rules": [],
                 "mapping_rules": [], "pii_config": [["llm", "http://d", ["m", "p", 9]]]}})",
              [](PolicyConfig& p) {
                // An llm backend array is the URL, then [model, system_prompt, timeout_ms]; the
                // extra map stays empty when no fourth element is given.
                p.active = true;
                p.quorvel_policy = llm_body("http://d", {"m", "p", 9, {}});
              }),
        // Any failure inside drops the whole body.
        loads("MissingMapping",
              R"({"quorvel_policy": {"masking": true, "masking_rules": [], "mapping_rules": [],
                 "pii_config": {"backend": {"type": "regex", "patterns": []}}}})",
              activate),
        loads("UnknownTagDeepInside",
              R"({"quorvel_policy": {"masking": true, "mapping": true, "masking_rules": [],
                 "mapping_rules": [["a", "C", ["redact"]], ["b", "C", {"type": "Redact"}]],
                 "pii_config": {"backend": {"type": "regex", "patterns": []}}}})",
              activate),
        loads("FractionalPrefix",
              R"({"quorvel_policy": {"masking": true, "mapping": true, "mapping_rules": [],
                 "masking_rules": [["E", ["partial_mask", 5000.0, 1]]],
                 "pii_config": [["regex", []]]}})",
              activate),
        loads("ShortArray", R"({"quorvel_policy": [true, true, [], []]})", activate),
        loads("LongArray",
              R"({"quorvel_policy": [true, true, [], [], [["regex", []]], null]})", activate),
        loads("BooleanAsString",
              R"({"quorvel_policy": {"masking": "true", "mapping": true, "masking_rules": [],
                 "mapping_rules": [], "pii_config": [["regex", []]]}})",
              activate)),
    case_name);

// When the strict reading fails, the pii_rules list is used. Regex entries become Redact masking
// rules plus patterns in list order, and Llm entries are ignored once any regex entry exists.
// Otherwise the last Llm entry sets the backend and masking is forced on.
INSTANTIATE_TEST_SUITE_P(
    RuleList, ReadPolicyTable,
    ::testing::Values(
        loads("TwoRegexOneLlm",
              R"({"quorvel_policy": {"pii_rules": [
                   {"type": "regex", "name": "EMAIL", "pattern": "[a-z]+@[a-z]+"},
                   {"type": "llm", "llm_url": "http://d"},
                   {"type": "regex", "name": "PHONE", "pattern": "\\d{3}-\\d{4}"}]}})",
              [](PolicyConfig& p) {
                // In TwoRegexOneLlm, masking is on, mapping keeps its default off, and the llm
                // entry between the two patterns leaves no trace.
                p.active = true;
                auto& b = p.quorvel_policy;
                b.masking = true;
                b.masking_rules = {{"EMAIL", Redact{}}, {"PHONE", Redact{}}};
                b.pii_config.backend =
                    Regex{{{"EMAIL", "[a-z]+@[a-z]+"}, {"PHONE", "\\d{3}-\\d{4}"}}};
              }),
        loads("RegexHonoursSwitches",
              R"({"quorvel_policy": {"masking": false, "mapping": true, "pii_rules": [
                   {"type": "regex", "name": "EMAIL", "pattern": "@"}]}})",
              [](PolicyConfig& p) {
                // With regex rules, boolean switches are honoured as written, so masking false
                // stays off and mapping true is taken.
                p.active = true;
                auto& b = p.quorvel_policy;
                b.mapping = true;
                b.masking_rules = {{"EMAIL", Redact{}}};
                b.pii_config.backend = Regex{{{"EMAIL", "@"}}};
              }),
        loads("RegexSwitchesOfWrongType",
              R"({"quorvel_policy": {"masking": 0, "mapping": "yes", "pii_rules": [
                   {"type": "regex", "name": "EMAIL", "pattern": "@"}]}})",
              [](PolicyConfig& p) {
                // Non-boolean switches fall back: masking to on and mapping to off.
                p.active = true;
                auto& b = p.quorvel_policy;
                b.masking = true;
                b.masking_rules = {{"EMAIL", Redact{}}};
                b.pii_config.backend = Regex{{{"EMAIL", "@"}}};
              }),
        loads("LlmOnlyForcesMasking",
              R"({"quorvel_policy": {"masking": false, "pii_rules": [{"type": "llm"}]}})",
              [](PolicyConfig& p) {
                // An llm entry without a URL or config gets an empty URL and default_llm_config(),
                // and masking is on even though the document asked for false.
                p.active = true;
                p.quorvel_policy = llm_body("", default_llm_config());
              }),
        loads("LlmTakesMapping",
              R"({"quorvel_policy": {"mapping": true, "pii_rules": [
                   {"type": "llm", "llm_url": "http://d",
                    "llm_config": {"model": "m", "system_prompt": "p", "timeout_ms": 18446744073709551615,
                                   "extra": {"t": 0.5}}}]}})",
              [](PolicyConfig& p) {
                p.active = true;
                // The timeout keeps the full unsigned 64-bit range. A non-string extra value is
                // kept as its JSON text, so 0.5 becomes "0.5".
                p.quorvel_policy =
                    llm_body("http://d", {"m", "p", UINT64_MAX, {{"t", "0.5"}}}, true);
              }),
        loads("LlmBadConfigFallsBack",
              R"({"quorvel_policy": {"pii_rules": [
                   {"type": "llm", "llm_url": 5,
                    "llm_config": {"model": "m", "system_prompt": "p", "timeout_ms": 5000.0}}]}})",
              [](PolicyConfig& p) {
                // A non-string URL and a fractional timeout fall back to the empty URL and default
                // config, yet the entry still chooses the Llm backend.
                p.active = true;
                p.quorvel_policy = llm_body("", default_llm_config());
              }),
        loads("LastLlmWins",
              R"({"quorvel_policy": {"pii_rules": [
                   {"type": "llm", "llm_url": "first"}, {"type": "llm", "llm_url": "last"}]}})",
              [](PolicyConfig& p) {
                // Of several llm entries, only the last one's URL is kept.
                p.active = true;
                p.quorvel_policy = llm_body("last", default_llm_config());
              }),
        loads("NothingUsable",
              R"({"quorvel_policy": {"masking": true, "mapping": true, "pii_rules": [
                   {"type": "Regex", "name": "A", "pattern": "a"}, {"type": "LLM"},
                   {"type": 5}, {}, "regex", ["regex", "A", "a"],
                   {"type": "regex", "name": "A"}, {"type": "regex", "name": "A", "pattern": 5},
                   {"type": "regex", "name": null, "pattern": "a"}]}})",
              activate),
        loads("NumericPatternSkipped",
              R"({"quorvel_policy": {"pii_rules": [
                   {"type": "regex", "name": "A", "pattern": 5},
                   {"type": "regex", "name": "B", "pattern": "b+"}]}})",
              [](PolicyConfig& p) {
                // The entry with a numeric pattern is skipped, and the next valid one still
                // becomes a rule.
                p.active = true;
                auto& b = p.quorvel_policy;
                b.masking = true;
                b.masking_rules = {{"B", Redact{}}};
                b.pii_config.backend = Regex{{{"B", "b+"}}};
              }),
        fails("BadPatternFailsLoad",
              R"({"quorvel_policy": {"pii_rules": [
                   {"type": "regex", "name": "B", "pattern": "b+"},
                   {"type": "regex", "name": "A", "pattern": "("}]}})",
              "InvalidPattern ("),
        loads("RuleListNotArray",
              R"({"quorvel_policy": {"pii_rules": {"type": "regex", "name": "A", "pattern": "a"}}})",
              activate),
        loads("ArrayBodyHasNoRuleList",
              R"({"quorvel_policy": [{"pii_rules": [{"type": "regex", "name": "A", "pattern": "a"}]}]})",
              activate)),
    case_name);

// Patterns go to RE2, which rejects look-ahead and back-references. The first failing pattern in
// list order is reported, so "[b" is named rather than "(".
INSTANTIATE_TEST_SUITE_P(
    Patterns, ReadPolicyTable,
    ::testing::Values(
        fails("FirstFailureInOrder",
              R"({"quorvel_policy": [true, false, [], [],
                   [["regex", [["A", "a"], ["B", "[b"], ["C", "("]]]]]})",
              "InvalidPattern [b"),
        fails("LookAhead",
              R"j({"quorvel_policy": [true, false, [], [], [["regex", [["A", "a(?=b)"]]]]]})j",
              "InvalidPattern a(?=b)"),
        fails("BackReference",
              R"({"quorvel_policy": [true, false, [], [], [["regex", [["A", "(a)\\1"]]]]]})",
              "InvalidPattern (a)\\1"),
        // An Llm backend compiles nothing, so no pattern can fail.
        loads("NoPatternsUnderLlm",
              R"({"quorvel_policy": [true, false, [], [], [["llm", "", ["m", "p", 1]]]]})",
              [](PolicyConfig& p) {
                // An Llm backend leaves the compiled set empty, as expect_loaded_invariants
                // checks.
                p.active = true;
                p.quorvel_policy = llm_body("", {"m", "p", 1, {}});
              })),
    case_name);

// tracing_policy is read as an object or an 11-element array. A missing member, a short array, an
// unknown sink tag or a wrong type leaves the default tracing policy in place, and the load still
// succeeds.
INSTANTIATE_TEST_SUITE_P(
    Tracing, ReadPolicyTable,
    ::testing::Values(
        loads("Object", std::string(R"({"tracing_policy": )") + kTracing + "}",
              [](PolicyConfig& p) { p.tracing_policy = tracing(); }),
        loads("Array",
              R"({"tracing_policy": [false, false, true, false, true, true, true, false, true,
                                     false, ["file", "/var/trace"]]})",
              [](PolicyConfig& p) { p.tracing_policy = tracing(); }),
        loads("WithoutCaptureCot",
              R"({"tracing_policy": {"enabled": false, "capture_all_nodes": false,
                 "capture_inputs": true, "capture_outputs": false, "capture_timestamps": true,
                 "capture_llm_metadata": true, "capture_tool_calls": false,
                 "capture_agent_transitions": true, "capture_human_overrides": false,
                 "output_sink": {"type": "stdout"}}})"),
        loads("ShortArray",
              R"({"tracing_policy": [false, false, true, false, true, true, true, false, true,
                                     false]})"),
        loads("BadSinkTag",
              R"({"tracing_policy": [false, false, true, false, true, true, true, false, true,
                                     false, ["trace-collector", "c"]]})"),
        loads("WrongType", R"({"tracing_policy": "off"})")),
    case_name);

// Each Hash strategy names an environment variable that must be set at load time. Masking rules
// are checked before mapping rules, and the error names the first variable that fails.
INSTANTIATE_TEST_SUITE_P(
    Salts, ReadPolicyTable,
    ::testing::Values(
        loads("BothSet", hash_body(kSaltSet, kSaltSet),
              [](PolicyConfig& p) {
                // Both strategies name the same set variable, so the body loads and the variables'
                // values do not appear in the expected policy.
                p.active = true;
                p.quorvel_policy = hash_policy(kSaltSet, kSaltSet);
              }),
        fails("MappingUnset", hash_body(kSaltSet, kSaltUnset),
              std::string("MissingSalt ") + kSaltUnset),
        fails("MaskingCheckedFirst", hash_body(kSaltUnset, kSaltNotUtf8),
              std::string("MissingSalt ") + kSaltUnset),
        fails("NotUtf8", hash_body(kSaltSet, kSaltNotUtf8),
              std::string("MissingSalt ") + kSaltNotUtf8),
        fails("EmptyName", hash_body("", kSaltSet), "MissingSalt "),
        // Names no variable can carry must not reach getenv, which would
        // find the wrong variable.
        fails("NameWithEquals", hash_body(std::string(kSaltWithEquals) + "=a", kSaltSet),
              std::string("MissingSalt ") + kSaltWithEquals + "=a"),
        fails("NameWithNul", hash_body(std::string(kSaltSet) + "\\u0000x", kSaltSet),
              std::string("MissingSalt ") + kSaltSet + std::string(1, '\0') + "x"),
        // A body dropped by the strict reading brings no Hash to check.
        loads("DroppedBodyNotChecked",
              R"({"quorvel_policy": {"masking": true, "masking_rules": [["E", ["hash", "sha256",
                 "QUORVEL_READER_TEST_SALT_UNSET"]]], "mapping_rules": [],
                 "pii_config": [["regex", []]]}})",
              activate)),
    case_name);

// Token options are read strictly: every slip fails the load and names the
// member.
INSTANTIATE_TEST_SUITE_P(
    TokenOptions, ReadPolicyTable,
    ::testing::Values(
        loads("Empty", R"({"token_options": {}})"),
        loads("ReuseNever", R"({"token_options": {"reuse": "never"}})"),
        loads("ReuseSession", R"({"token_options": {"reuse": "session"}})",
              [](PolicyConfig& p) { p.token_options.reuse = TokenOptions::Reuse::kSession; }),
        loads("Keyed", std::string(R"({"token_options": {"key_env": ")") + kTokenKey + R"("}})",
              [](PolicyConfig& p) {
                // key_env keeps the variable's name and key holds its value as read at load time.
                p.token_options.key_env = kTokenKey;
                p.token_options.key = "0123456789abcdef";
              }),
        loads("Both",
              std::string(R"({"token_options": {"key_env": ")") + kTokenKey +
                  R"(", "reuse": "session"}})",
              [](PolicyConfig& p) {
                // reuse and key_env are independent members and can appear together.
                p.token_options.reuse = TokenOptions::Reuse::kSession;
                p.token_options.key_env = kTokenKey;
                p.token_options.key = "0123456789abcdef";
              }),
        fails("NotAnObject", R"({"token_options": "session"})", "InvalidTokenOptions token_options"),
        fails("Null", R"({"token_options": null})", "InvalidTokenOptions token_options"),
        fails("Array", R"({"token_options": [["reuse", "session"]]})", "InvalidTokenOptions token_options"),
        fails("UnknownMember", R"({"token_options": {"reuse": "session", "resue": "never"}})",
              "InvalidTokenOptions token_options.resue"),
        fails("UnknownReuse", R"({"token_options": {"reuse": "always"}})",
              "InvalidTokenOptions token_options.reuse"),
        fails("ReuseCase", R"({"token_options": {"reuse": "Session"}})",
              "InvalidTokenOptions token_options.reuse"),
        fails("ReuseNotString", R"({"token_options": {"reuse": true}})",
              "InvalidTokenOptions token_options.reuse"),
        // Of equal keys the last one counts, as everywhere in JSON read here.
        loads("ReuseTwice", R"({"token_options": {"reuse": "never", "reuse": "session"}})",
              [](PolicyConfig& p) { p.token_options.reuse = TokenOptions::Reuse::kSession; }),
        fails("KeyEnvNotString", R"({"token_options": {"key_env": 7}})",
              "InvalidTokenOptions token_options.key_env"),
        fails("KeyEnvEmpty", R"({"token_options": {"key_env": ""}})",
              "InvalidTokenOptions token_options.key_env"),
        fails("KeyEnvWithEquals", R"({"token_options": {"key_env": "A=B"}})",
              "InvalidTokenOptions token_options.key_env"),
        fails("KeyUnset", R"({"token_options": {"key_env": "QUORVEL_READER_TEST_KEY_UNSET"}})",
              "MissingSalt QUORVEL_READER_TEST_KEY_UNSET"),
        fails("KeyTooShort", std::string(R"({"token_options": {"key_env": ")") + kShortTokenKey + R"("}})",
              std::string("MissingSalt ") + kShortTokenKey),
        // The top-level fields are checked first, the patterns after.
        fails("AfterEmptyName", R"({"policy_name": "", "token_options": 1})", "EmptyField policy_name"),
        fails("BeforePatterns",
              R"({"token_options": 1, "quorvel_policy": [true, false, [], [], [["regex", [["A", "("]]]]]})",
              "InvalidTokenOptions token_options")),
    case_name);

// The key value is copied into the policy at load, so unsetting the variable afterwards leaves the
// loaded key intact. The same document read again then fails, and token_key marks the failure as
// the token key rather than a Hash salt.
TEST(ReadPolicy, TokenKeyIsReadOnceAtLoad) {
  const char* name = "QUORVEL_READER_TEST_KEY_LATE";
  setenv(name, "a secret of 24 bytes ...", 1);
  auto r = read_policy(std::string(R"({"token_options": {"key_env": ")") + name + R"("}})");
  unsetenv(name);
  ASSERT_TRUE(r.ok()) << describe(r.error());
  EXPECT_EQ((*r)->token_options.key, "a secret of 24 bytes ...");
  auto unset = read_policy(std::string(R"({"token_options": {"key_env": ")") + name + R"("}})");
  ASSERT_FALSE(unset.ok());
  const auto* missing = std::get_if<PolicyLoadError::MissingSalt>(&unset.error().data);
  ASSERT_NE(missing, nullptr);
  EXPECT_TRUE(missing->token_key);
}

// ---- single behaviours

TEST(ReadPolicy, ParseErrorCarriesPosition) {
  auto r = read_policy("{\n  \"policy_name\": \"a\",\n  x\n}");
  ASSERT_FALSE(r.ok());
  const auto* parse = std::get_if<PolicyLoadError::Parse>(&r.error().data);
  ASSERT_NE(parse, nullptr);
  EXPECT_FALSE(parse->message.empty());
  EXPECT_EQ(parse->line, 3u);
  EXPECT_EQ(parse->column, 3u);
}

// Pattern A compiles, B's "a)" is the first that fails, and C is never reached. The error carries
// B's name, its text and the engine's message.
TEST(ReadPolicy, InvalidPatternCarriesEngineMessageAndName) {
  auto r = read_policy(
      R"j({"quorvel_policy": [true, false, [], [], [["regex", [["A", "a"], ["B", "a)"], ["C", "("]]]]]})j");
  ASSERT_FALSE(r.ok());
  const auto* bad = std::get_if<PolicyLoadError::InvalidPattern>(&r.error().data);
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->pattern, "a)");
  EXPECT_EQ(bad->name, "B");
  EXPECT_FALSE(bad->message.empty());
}

// The salt variable is looked up anew on each load, so setting it between two reads of the same
// document turns a failure into a load.
TEST(ReadPolicy, SaltSetLaterLoads) {
  const char* name = "QUORVEL_READER_TEST_SALT_LATE";
  unsetenv(name);
  const std::string doc = hash_body(name, name);
  auto before = read_policy(doc);
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(describe(before.error()), std::string("MissingSalt ") + name);
  setenv(name, "any text, \xC3\xA9", 1);
  auto after = read_policy(doc);
  unsetenv(name);
  ASSERT_TRUE(after.ok()) << describe(after.error());
  EXPECT_TRUE((*after)->quorvel_policy == hash_policy(name, name));
}

// Each compiled entry holds a ready RE2 object that matches with the standard RE2 calls.
TEST(ReadPolicy, CompiledPatternsMatch) {
  auto r = read_policy(R"({"quorvel_policy": {"pii_rules": [
      {"type": "regex", "name": "EMAIL", "pattern": "[a-z]+@[a-z]+\\.com"},
      {"type": "regex", "name": "PHONE", "pattern": "\\d{3}-\\d{4}"}]}})");
  ASSERT_TRUE(r.ok()) << describe(r.error());
  const auto& entries = (*r)->compiled_patterns->entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "EMAIL");
  EXPECT_EQ(entries[1].name, "PHONE");
  EXPECT_TRUE(RE2::PartialMatch("write to bob@example.com today", *entries[0].re));
  EXPECT_FALSE(RE2::PartialMatch("call 555-0100", *entries[0].re));
  EXPECT_TRUE(RE2::PartialMatch("call 555-0100", *entries[1].re));
}

// Two default loads draw independent random ids; a collision between them is vanishingly unlikely.
TEST(ReadPolicy, EachLoadDrawsItsOwnId) {
  auto a = read_policy("{}");
  auto b = read_policy("{}");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE((*a)->policy_id, (*b)->policy_id);
}

// ---- the report

TEST(ReadReport, MemberOutcomes) {
  // Each top-level member gets one outcome: taken, absent, wrong type or unparsable. An array
  // tracing_policy counts as taken even though its content fails. The content failure shows up
  // separately in tracing and tracing_failure.
  ReadReport rep;
  auto r = read_policy(R"({"schema_version": 1, "policy_id": "abc", "policy_name": "n",
      "active": "yes", "quorvel_policy": null, "tracing_policy": []})",
                       &rep);
  ASSERT_TRUE(r.ok());
  using M = ReadReport::Member;
  EXPECT_EQ(rep.schema_version, M::kWrongType);
  EXPECT_EQ(rep.policy_id, M::kUnparsable);
  EXPECT_EQ(rep.policy_name, M::kTaken);
  EXPECT_EQ(rep.policy_version, M::kAbsent);
  EXPECT_EQ(rep.active, M::kWrongType);
  EXPECT_EQ(rep.quorvel_policy, M::kWrongType);
  EXPECT_EQ(rep.tracing_policy, M::kTaken);
  EXPECT_EQ(rep.tracing, ReadReport::Source::kDefault);
  EXPECT_EQ(rep.tracing_failure, "tracing_policy: expected 11 elements, got 0");

  // The same report object is overwritten by the next read.
  r = read_policy(R"({"policy_id": 5, "schema_version": "1.0", "active": true})", &rep);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(rep.policy_id, M::kWrongType);
  EXPECT_EQ(rep.schema_version, M::kTaken);
  EXPECT_EQ(rep.policy_name, M::kAbsent);
  EXPECT_EQ(rep.active, M::kTaken);
  EXPECT_EQ(rep.tracing_policy, M::kAbsent);
  EXPECT_TRUE(rep.tracing_failure.empty());
}

// A validation failure happens after the members are read, so the report stays filled. A parse
// failure leaves every member absent and the failure texts empty.
TEST(ReadReport, FilledOnValidationFailureClearedOnParseFailure) {
  ReadReport rep;
  auto r = read_policy(R"({"policy_name": "", "quorvel_policy": {}})", &rep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(rep.policy_name, ReadReport::Member::kTaken);
  EXPECT_EQ(rep.quorvel_policy, ReadReport::Member::kTaken);
  r = read_policy("{", &rep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(rep.policy_name, ReadReport::Member::kAbsent);
  EXPECT_EQ(rep.quorvel_policy, ReadReport::Member::kAbsent);
  EXPECT_TRUE(rep.body_failure.empty());
}

// body records where the loaded body came from, and body_failure keeps the strict reading's
// failure even when the rule list supplied the body. Failure texts give a JSON path in dotted
// members and bracketed indices.
TEST(ReadReport, BodySourcesAndFailures) {
  using S = ReadReport::Source;
  struct ReportCase {
    std::string document;
    S body;
    std::string body_failure;
    std::string llm_config_failure;
  };
  // For example, in quorvel_policy[4][0][1][0][1], 4 is pii_config, 0 is the backend entry, 1 is
  // its pattern list, 0 is the first pattern, and 1 is that pattern's text, here the number 1.
  const std::vector<ReportCase> cases = {
      {"{}", S::kDefault, "", ""},
      {std::string(R"({"quorvel_policy": )") + kStrictBody + "}", S::kDocument, "", ""},
      {R"({"quorvel_policy": {"masking": true, "mapping": true, "masking_rules": [],
          "mapping_rules": [{"source_field": "a", "pii_category": "C", "strategy": ["redact"]},
                            {"source_field": "b", "pii_category": "C",
                             "strategy": {"type": "Redact"}}],
          "pii_config": {"backend": {"type": "regex", "patterns": []}}}})",
       S::kDefault, R"(quorvel_policy.mapping_rules[1].strategy: unknown type "Redact")", ""},
      {R"({"quorvel_policy": {"masking": true}})", S::kDefault,
       R"(quorvel_policy: missing member "mapping")", ""},
      {R"({"quorvel_policy": [true, false, [], []]})", S::kDefault,
       "quorvel_policy: expected 5 elements, got 4", ""},
      {R"({"quorvel_policy": null})", S::kDefault,
       "quorvel_policy: expected an object or an array, got null", ""},
      {R"({"quorvel_policy": [true, false, [], [], [["regex", [["A", 1]]]]]})", S::kDefault,
       "quorvel_policy[4][0][1][0][1]: expected a string, got an unsigned integer", ""},
      {R"({"quorvel_policy": {"pii_rules": [{"type": "regex", "name": "A", "pattern": "a"}]}})",
       S::kRuleListRegex, R"(quorvel_policy: missing member "masking")", ""},
      {R"({"quorvel_policy": {"pii_rules": [{"type": "x"}, {"type": "llm",
          "llm_config": ["m", "p", 1.5]}]}})",
       S::kRuleListLlm, R"(quorvel_policy: missing member "masking")",
       "quorvel_policy.pii_rules[1].llm_config[2]: expected an unsigned integer, got a number "
       "with fraction or exponent"},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.document);
    ReadReport rep;
    auto r = read_policy(c.document, &rep);
    ASSERT_TRUE(r.ok()) << describe(r.error());
    EXPECT_EQ(rep.body, c.body);
    EXPECT_EQ(rep.body_failure, c.body_failure);
    EXPECT_EQ(rep.llm_config_failure, c.llm_config_failure);
  }
}

// ---- the defaults

TEST(Defaults, TwoDefaultPoliciesDifferOnlyInIdentity) {
  // Two defaults differ only in id and build time. Once those are copied over, every field
  // expect_policy looks at must agree.
  auto a = default_policy();
  auto b = default_policy();
  EXPECT_TRUE(is_random_v4(a->policy_id));
  EXPECT_TRUE(is_random_v4(b->policy_id));
  EXPECT_NE(a->policy_id, b->policy_id);
  b->policy_id = a->policy_id;
  b->built_at = a->built_at;
  expect_policy(*b, *a);
}

// These values are what a table case starts from before its change is applied.
TEST(Defaults, DefaultPolicyValues) {
  auto p = default_policy();
  EXPECT_EQ(p->schema_version, "1.0");
  EXPECT_EQ(p->policy_name, "default");
  EXPECT_EQ(p->policy_version, "0.0.0");
  EXPECT_FALSE(p->active);
  EXPECT_FALSE(p->quorvel_policy.masking);
  EXPECT_FALSE(p->quorvel_policy.mapping);
  EXPECT_TRUE(p->quorvel_policy.masking_rules.empty());
  EXPECT_TRUE(p->quorvel_policy.mapping_rules.empty());
  const auto* regex = std::get_if<Regex>(&p->quorvel_policy.pii_config.backend);
  ASSERT_NE(regex, nullptr);
  EXPECT_TRUE(regex->patterns.empty());
  const TracingPolicy& t = p->tracing_policy;
  const bool flags[] = {t.enabled,
                        t.capture_all_nodes,
                        t.capture_inputs,
                        t.capture_outputs,
                        t.capture_timestamps,
                        t.capture_llm_metadata,
                        t.capture_cot,
                        t.capture_tool_calls,
                        t.capture_agent_transitions,
                        t.capture_human_overrides};
  // capture_llm_metadata and capture_cot start off; every other tracing flag starts on.
  const bool want[] = {true, true, true, true, true, false, false, true, true, true};
  for (size_t i = 0; i < std::size(flags); ++i) EXPECT_EQ(flags[i], want[i]) << "flag " << i;
  EXPECT_TRUE(std::holds_alternative<Stdout>(t.output_sink));
  expect_loaded_invariants(*p);
}

TEST(Defaults, DefaultLlmConfig) {
  // The lengths are pinned as well as the text of the default model and system prompt.
  const LlmConfig c = default_llm_config();
  EXPECT_EQ(c.model, "default");
  EXPECT_EQ(c.model.size(), 7u);
  EXPECT_EQ(c.system_prompt, "detect and replace pii");
  EXPECT_EQ(c.system_prompt.size(), 22u);
  EXPECT_EQ(c.timeout_ms, 5000u);
  EXPECT_TRUE(c.extra.empty());
}

// ---- malformed, huge and deep documents

// A document that touches every record and variant in both forms.
std::string rich_document() {
  // Mixes the object and array forms at every level. The Hash names kSaltSet, which
  // SaltEnvironment sets, and the rule list adds a deep extra value, so one document reaches every
  // reader.
  return std::string(R"({"schema_version": "1.0", "policy_id": "urn:uuid:01234567-89ab-cdef-abcd-ef0123456789",
  "policy_name": "rich", "policy_version": "1.2.3", "active": true,
  "quorvel_policy": {"masking": true, "mapping": true,
    "masking_rules": [["EMAIL", ["hash", "sha256", "QUORVEL_READER_TEST_SALT_SET"]],
                      {"pii_name": "PHONE", "strategy": {"type": "partial_mask",
                       "preserve_prefix": 1, "preserve_suffix": 2}}],
    "mapping_rules": [["a.b", "CAT", ["replace", "#"]], ["c", "D", {"type": "redact"}]],
    "pii_config": {"backend": ["regex", [["EMAIL", "[a-z]+@[a-z]+"], {"name": "PHONE",
                   "pattern": "\\d{3}-\\d{4}"}]]},
    "pii_rules": [{"type": "llm", "llm_config": ["m", "p", 5, {"x": [1, {"y": null}]}]}]},
  "tracing_policy": )") +
         kTracing + "}";
}

// Wraps middle in depth copies of open and close. For example, ("[", "]", 2) gives "[[]]".
std::string nested(const std::string& open, const std::string& close, size_t depth,
                   const std::string& middle = "") {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += open;
  s += middle;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

// The strict body wins over the rule list here, so exactly the two regex patterns are compiled.
TEST(Robustness, RichDocumentLoads) {
  auto r = read_policy(rich_document());
  ASSERT_TRUE(r.ok()) << describe(r.error());
  EXPECT_EQ((*r)->policy_name, "rich");
  EXPECT_EQ((*r)->compiled_patterns->entries().size(), 2u);
  EXPECT_TRUE((*r)->tracing_policy == tracing());
}

// Every proper prefix, from the empty text up to the last byte removed, must fail as Parse with a
// line and column of at least 1.
TEST(Robustness, EveryTruncationIsAParseError) {
  const std::string doc = rich_document();
  for (size_t n = 0; n < doc.size(); ++n) {
    auto r = read_policy(std::string_view(doc).substr(0, n));
    ASSERT_FALSE(r.ok()) << "prefix of " << n << " bytes loaded";
    const auto* parse = std::get_if<PolicyLoadError::Parse>(&r.error().data);
    ASSERT_NE(parse, nullptr) << n;
    EXPECT_GE(parse->line, 1u);
    EXPECT_GE(parse->column, 1u);
  }
}

// A fixed seed makes the same 600 mutants on every run. Even rounds swap in JSON-like characters
// and odd rounds arbitrary bytes. Any mutant that loads must still meet the general invariants.
TEST(Robustness, ByteFlipsGiveAPolicyOrAnError) {
  const std::string doc = rich_document();
  std::mt19937 rng(20240611);
  // doc is never empty, so size() - 1 is a valid last index.
  std::uniform_int_distribution<size_t> position(0, doc.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> flips(1, 4);
  // Printable replacements keep many mutants parseable, so the readers
  // behind the parser see them too.
  const std::string printable = "{}[]\":,0123456789-.eE truefalsnl\\u";
  std::uniform_int_distribution<size_t> pick(0, printable.size() - 1);
  size_t loaded = 0;
  for (int round = 0; round < 600; ++round) {
    std::string mutant = doc;
    for (int k = flips(rng); k > 0; --k) {
      const size_t at = position(rng);
      // A position can be drawn twice, so a round may change fewer distinct bytes than its flip
      // count.
      mutant[at] = round % 2 == 0 ? printable[pick(rng)] : static_cast<char>(byte(rng));
    }
    auto r = read_policy(mutant);
    if (r.ok()) {
      ++loaded;
      SCOPED_TRACE(mutant);
      expect_loaded_invariants(**r);
    }
  }
  // Most single-character changes still parse; the readers must have run.
  EXPECT_GT(loaded, 0u);
}

// 127 nested levels parse and 128 fail as Parse, whether the nesting is arrays or objects. The
// extra value adds 121 levels to its 6, and the array body adds 126 to its outer object, so each
// reaches exactly 127.
TEST(Robustness, DeepDocuments) {
  struct DeepCase {
    std::string document;
    bool loads;
  };
  auto in_extra = [](const std::string& value) {
    return R"({"quorvel_policy": {"pii_rules": [{"type": "llm", "llm_config": ["m", "p", 1, {"k": )" +
           value + "}]}]}}";
  };
  // The extra value sits 6 levels down: object, object, array, object,
  // array, object.
  const std::vector<DeepCase> cases = {
      {nested("[", "]", 127), true},
      {nested("[", "]", 128), false},
      {nested("{\"quorvel_policy\":", "}", 127, "null"), true},
      {nested("{\"quorvel_policy\":", "}", 128, "null"), false},
      {in_extra(nested("[", "]", 121)), true},
      {in_extra(nested("[", "]", 122)), false},
      {R"({"quorvel_policy": )" + nested("[", "]", 126) + "}", true},
  };
  for (const DeepCase& c : cases) {
    SCOPED_TRACE(c.document.substr(0, 80));
    auto r = read_policy(c.document);
    ASSERT_EQ(r.ok(), c.loads);
    if (!c.loads) {
      EXPECT_EQ(r.error().kind(), PolicyLoadError::Kind::Parse);
      continue;
    }
    expect_loaded_invariants(**r);
  }
  auto r = read_policy(in_extra(nested("[", "]", 121)));
  ASSERT_TRUE(r.ok());
  const auto* llm = std::get_if<Llm>(&(*r)->quorvel_policy.pii_config.backend);
  ASSERT_NE(llm, nullptr);
  // A non-string extra value is stored as its compact JSON text, which matches nested()'s output
  // without spaces.
  EXPECT_EQ(llm->llm_config.extra.at("k"), nested("[", "]", 121));
}

// Size alone must not stop a load. All 3000 regex rules compile and keep their order, 3000 Hash
// rules check one set variable, and a one-megabyte name is taken whole.
TEST(Robustness, HugeDocuments) {
  // Many rule-list entries, all compiled, in order.
  std::string rules;
  const size_t kRules = 3000;
  for (size_t i = 0; i < kRules; ++i) {
    if (i > 0) rules += ",";
    // Each pattern is a plain literal such as x42, so every one compiles.
    rules += R"({"type": "regex", "name": "P)" + std::to_string(i) + R"(", "pattern": "x)" +
             std::to_string(i) + R"("})";
  }
  auto r = read_policy(R"({"quorvel_policy": {"pii_rules": [)" + rules + "]}}");
  ASSERT_TRUE(r.ok()) << describe(r.error());
  ASSERT_EQ((*r)->compiled_patterns->entries().size(), kRules);
  EXPECT_EQ((*r)->compiled_patterns->entries()[kRules - 1].name, "P" + std::to_string(kRules - 1));

  // Many Hash strategies naming one variable.
  std::string mapping;
  for (size_t i = 0; i < kRules; ++i) {
    if (i > 0) mapping += ",";
    mapping += R"(["f", "C", ["hash", "sha256", "QUORVEL_READER_TEST_SALT_SET"]])";
  }
  // The array-form body puts all rules under mapping_rules, each naming kSaltSet.
  r = read_policy(R"({"quorvel_policy": [true, true, [], [)" + mapping + R"(], [["regex", []]]]})");
  ASSERT_TRUE(r.ok()) << describe(r.error());
  EXPECT_EQ((*r)->quorvel_policy.mapping_rules.size(), kRules);

  // A one-megabyte name, and a huge tag whose failure text stays short.
  const std::string big(1 << 20, 'n');
  ReadReport rep;
  // The megabyte text is used as a strategy tag, which is unknown, so the body falls back to the
  // default. The failure text must stay under 200 bytes, so it does not carry the whole tag.
  r = read_policy(R"({"policy_name": ")" + big + R"(", "quorvel_policy": [true, true, [["E", [")" +
                      big + R"("]]], [], [["regex", []]]]})",
                  &rep);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)->policy_name, big);
  EXPECT_EQ(rep.body, ReadReport::Source::kDefault);
  EXPECT_LT(rep.body_failure.size(), 200u);
}

}  // namespace
}  // namespace quorvel::policy
