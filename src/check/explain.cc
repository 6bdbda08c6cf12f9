/*
 * Builds a readable account of a policy document. explain_policy rejects text that is not UTF-8,
 * then runs policy::read_policy with a ReadReport. Unless the error is a parse error, it parses
 * the text again into a JSON tree, so that each member state in the report can be shown next to
 * the value it came from. The write_* helpers each add one section to the same details string in a
 * fixed order: top-level members, body source and body, tracing, token options, and a one-sentence
 * summary. Sections that need the loaded PolicyConfig are skipped when loading failed.
 * rejection_reason shrinks an explanation to one line.
 */
#include "check/explain.h"

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "check/policy_check.h"
#include "check/wrap.h"
#include "json/arena.h"
#include "json/reader.h"
#include "policy/compiled_patterns.h"
#include "policy/pattern_dialect.h"
#include "policy/reader.h"
#include "policy/variants.h"
#include "util/uuid.h"

namespace quorvel::check {
namespace {

using policy::PolicyConfig;
using policy::PolicyLoadError;
using policy::ReadReport;
using Member = ReadReport::Member;
using Source = ReadReport::Source;

// Puts plain double quotes around s without escaping, so a value that holds a quote is shown as it
// is.
std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Counts for prose: 0 gives "no patterns", 1 gives "1 pattern" and 3 gives "3 patterns". Zero
// takes the many form because n == 1 is false.
std::string plural(size_t n, std::string_view one, std::string_view many) {
  return (n == 0 ? std::string("no") : std::to_string(n)) + " " + std::string(n == 1 ? one : many);
}

// ---- top-level members

struct TopLevelMember {
  std::string_view key;
  // Pointer to the ReadReport field that holds this member's state; write_members reads it as
  // report.*state.
  Member ReadReport::*state;
  std::string_view when_absent;  // what applies instead, for "absent" and "ignored"
};

// The seven members that are always listed, in output order. write_members writes its own text for
// the absent and wrong-type cases of "active", so those cases never use that member's empty
// when_absent.
constexpr std::array<TopLevelMember, 7> kTopLevel{{
    {"schema_version", &ReadReport::schema_version, "\"1.0\" applies"},
    {"policy_id", &ReadReport::policy_id, "a random id applies"},
    {"policy_name", &ReadReport::policy_name, "\"default\" applies"},
    {"policy_version", &ReadReport::policy_version, "\"0.0.0\" applies"},
    {"active", &ReadReport::active, ""},
    {"quorvel_policy", &ReadReport::quorvel_policy, "the default body applies"},
    {"tracing_policy", &ReadReport::tracing_policy, "the default tracing policy applies"},
}};
// Listed only when present: any slip in it fails the load.
constexpr TopLevelMember kTokenOptions{"token_options", &ReadReport::token_options, ""};

// The type named in the wrong-type message. Any key not tested here falls through to "a string".
std::string_view wanted_type(std::string_view key) {
  if (key == "active") return "a boolean";
  if (key == "quorvel_policy" || key == "tracing_policy") return "an object or an array";
  return "a string";
}

// Writes one aligned line per listed member from its ReadReport state, looking up the raw JSON
// value in doc wherever the message quotes it. Then it lists the top-level keys that are not
// policy members.
void write_members(const ReadReport& report, const json::Value& doc, std::string& out) {
  out += "Top-level members:\n";
  // Copied into a vector so that kTokenOptions can be appended only when the document has that
  // member.
  std::vector<TopLevelMember> listed(kTopLevel.begin(), kTopLevel.end());
  if (report.token_options != Member::kAbsent) listed.push_back(kTokenOptions);
  for (const TopLevelMember& m : listed) {
    std::string first = "  " + std::string(m.key);
    // Pads to a fixed column. For "active" (6 characters), 10 spaces follow, so the state starts
    // 18 columns in after the two-space indent. A key of 16 or more characters gets a single
    // space, so it never touches its state.
    first.append(m.key.size() < 16 ? 16 - m.key.size() : 1, ' ');
    std::string line;
    // Null when the key is absent. The taken-"active", wrong-type and unparsable branches
    // dereference it, so they rely on the report giving those states only to keys present in doc.
    const json::Value* v = doc.find(m.key);
    switch (report.*m.state) {
      case Member::kTaken:
        line += "taken";
        if (m.key == "active") line += v->boolean ? ": true" : ": false";
        break;
      case Member::kAbsent:
        line += "absent";
        if (m.key == "active") {
          line += ": the presence of \"quorvel_policy\" decides";
        } else {
          line += ": " + std::string(m.when_absent);
        }
        break;
      case Member::kWrongType:
        line += "wrong type, ignored: " + std::string(policy::describe_kind(*v)) + ", not " +
                std::string(wanted_type(m.key));
        if (m.key == "active") {
          line += "; the policy is inactive";
        } else if (m.key == "quorvel_policy") {
          line += "; the default body applies, and the member still makes the policy active";
        } else {
          line += "; " + std::string(m.when_absent);
        }
        break;
      case Member::kUnparsable:
        line += "ignored: " + quoted(v->string()) + " is not a UUID; " +
                std::string(m.when_absent);
        break;
    }
    // The continuation indent is as wide as first, so wrapped lines stay under the state column.
    out += wrapped(first, line, std::string(first.size(), ' '));
  }
  // Collects the keys of the document that are neither one of the seven fixed members nor
  // token_options, in document order.
  std::vector<std::string_view> others;
  for (const json::Member& member : doc.object()) {
    bool known = false;
    for (const TopLevelMember& m : kTopLevel) known = known || member.key == m.key;
    if (!known && member.key != kTokenOptions.key) others.push_back(member.key);
  }
  if (!others.empty()) {
    std::string list = "Not policy members, ignored:";
    for (size_t i = 0; i < others.size(); ++i) {
      list += (i == 0 ? " " : ", ") + quoted(others[i]);
    }
    out += wrapped(list, "  ");
  }
}

// Why the policy is or is not active, from the same rule as the reader's.
std::string active_reason(const ReadReport& report, const json::Value& doc) {
  // Only the taken and wrong-type states let the "active" value decide. A wrong-typed value makes
  // the text report the kind that was found, such as a string.
  switch (report.active) {
    case Member::kTaken:
      return doc.find("active")->boolean ? "\"active\" is true" : "\"active\" is false";
    case Member::kWrongType:
      return "\"active\" is " + std::string(policy::describe_kind(*doc.find("active"))) +
             ", not a boolean";
    default:
      break;
  }
  // Every other state, absent included, falls through to a test of whether quorvel_policy exists
  // at all, whatever its type.
  return doc.find("quorvel_policy") != nullptr
             ? "there is no \"active\" member, and \"quorvel_policy\" is present"
             : "there is neither an \"active\" member nor a \"quorvel_policy\"";
}

// ---- the body

std::string describe_strategy(const policy::MaskingStrategy& strategy) {
  // Visits the MaskingStrategy variant. The last branch takes whatever alternative is left and
  // reads its algorithm and salt_env fields.
  return std::visit(
      [](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, policy::Redact>) {
          return "redact, gives \"[REDACTED]\"";
        } else if constexpr (std::is_same_v<S, policy::PartialMask>) {
          // With preserve_prefix 2 and preserve_suffix 3, this reads "keeps the first 2 and the
          // last 3 bytes". The counts are bytes, not characters.
          return "partial_mask, keeps the first " + std::to_string(s.preserve_prefix) +
                 " and the last " + std::to_string(s.preserve_suffix) +
                 " bytes and writes \"*\" for each byte between";
        } else if constexpr (std::is_same_v<S, policy::Replace>) {
          return "replace, gives " + quoted(s.with);
        } else {
          // Any algorithm other than exactly "sha256" is described as giving "[REDACTED]".
          if (s.algorithm != "sha256") {
            return "hash with algorithm " + quoted(s.algorithm) +
                   ", gives \"[REDACTED]\" (only \"sha256\" hashes)";
          }
          return "hash, HMAC-SHA-256 keyed by the variable " + quoted(s.salt_env) +
                 ", read at every hash";
        }
      },
      strategy);
}

// Whether decoding recognises tokens of this pattern name.
bool restorable_name(std::string_view name) {
  // Accepts only non-empty names made of upper-case ASCII letters, digits and underscores:
  // "EMAIL_2" passes, while "email" and "" fail. policy_check.cc holds the same test for its
  // token_name finding.
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Lists the regex patterns in order. Each shows its RE2 program size and the translated text when
// translation changes it, plus notes for names that decode cannot restore and for patterns that
// match empty text.
void write_patterns(const PolicyConfig& p, const policy::Regex& regex, std::string& out) {
  if (regex.patterns.empty()) {
    out += "  PII backend: regex, without patterns: encode tokenizes nothing\n";
    return;
  }
  out += "  PII backend: regex, " + plural(regex.patterns.size(), "pattern", "patterns") +
         ", tried in this order:\n";
  // compiled is indexed by the same i as regex.patterns, so it must hold one entry per pattern, in
  // the same order.
  const auto& compiled = p.compiled_patterns->entries();
  for (size_t i = 0; i < regex.patterns.size(); ++i) {
    const policy::PiiPattern& pattern = regex.patterns[i];
    out += "    " + std::to_string(i + 1) + ". " + pattern.name + ": " + pattern.pattern + "\n";
    const re2::RE2& re = *compiled[i].re;
    out += "       compiled, program size " + std::to_string(re.ProgramSize());
    // translate_pattern runs again here. The RE2 form is printed only when translation succeeds
    // and gives text that differs from the source.
    if (auto translated = policy::translate_pattern(pattern.pattern);
        translated.ok() && translated.value() != pattern.pattern) {
      out += ", runs on RE2 as\n       " + translated.value();
    }
    out += "\n";
    if (!restorable_name(pattern.name)) {
      out += "       note: decode restores only tokens whose name is made of A-Z, 0-9 and \"_\",\n"
             "       so tokens of this pattern stay in replies\n";
    }
    // An empty subject is a direct probe: if the regex matches "" at all, it admits zero-length
    // matches.
    if (re2::RE2::PartialMatch("", re)) {
      out += "       note: it can match the empty text; empty matches are never tokenized\n";
    }
  }
}

// Writes the body of a loaded policy: the two switches, the mapping rules with their strategies,
// the masking rules, and then the PII backend, which is shown either as Regex or as Llm.
void write_body(const PolicyConfig& p, std::string& out) {
  const policy::QuorvelPolicy& body = p.quorvel_policy;
  out += std::string("  masking: ") + (body.masking ? "on" : "off") +
         ", mapping: " + (body.mapping ? "on" : "off") + "\n";
  if (body.mapping_rules.empty()) {
    out += "  Mapping rules: none\n";
  } else {
    out += body.mapping ? "  Mapping rules, applied by encode in this order:\n"
                        : "  Mapping rules, skipped while \"mapping\" is off:\n";
    for (size_t i = 0; i < body.mapping_rules.size(); ++i) {
      const policy::MappingRule& r = body.mapping_rules[i];
      out += "    " + std::to_string(i + 1) + ". " + quoted(r.source_field) + " as " +
             r.pii_category + "\n" + wrapped(describe_strategy(r.strategy), "       ");
    }
  }
  if (body.masking_rules.empty()) {
    out += "  Masking rules: none\n";
  } else {
    out += "  Masking rules, kept with the policy (no pass applies them):\n";
    for (size_t i = 0; i < body.masking_rules.size(); ++i) {
      const policy::MaskingRule& r = body.masking_rules[i];
      out += "    " + std::to_string(i + 1) + ". " + r.pii_name + "\n" +
             wrapped(describe_strategy(r.strategy), "       ");
    }
  }
  if (const auto* regex = std::get_if<policy::Regex>(&body.pii_config.backend)) {
    write_patterns(p, *regex, out);
  } else {
    // std::get needs the backend to hold Llm whenever it does not hold Regex; any other
    // alternative would throw std::bad_variant_access.
    const auto& llm = std::get<policy::Llm>(body.pii_config.backend);
    const policy::LlmConfig& c = llm.llm_config;
    out += wrapped("PII backend: llm, url " + quoted(llm.llm_url) + ", model " + quoted(c.model) +
                       ", timeout " + std::to_string(c.timeout_ms) + " ms, " +
                       plural(c.extra.size(), "extra setting", "extra settings"),
                   "  ");
    out += wrapped("system prompt: " + quoted(c.system_prompt), "    ");
    out += "    The library never contacts this service: encode tokenizes nothing with it.\n";
  }
}

// Explains why the rule-list fallback gave nothing. It tests in order: body not an object, no
// pii_rules, pii_rules not an array. Otherwise the list had no usable entry.
std::string_view source_of_rule_list(const json::Value& body) {
  if (!body.is_object()) return "it is not an object, so no \"pii_rules\" list is read";
  const json::Value* rules = body.find("pii_rules");
  if (rules == nullptr) return "it has no \"pii_rules\" list to fall back to";
  if (!rules->is_array()) return "its \"pii_rules\" is not an array";
  return "its \"pii_rules\" list has no usable \"regex\" or \"llm\" entry";
}

// Reports where the body came from, using report.body. Only the strict reading and the default
// with no body return early. Every fallback goes on to print the strict reader's failure text,
// then the note for the rule-list forms, then any llm_config failure.
void write_body_source(const ReadReport& report, const json::Value& doc, std::string& out) {
  const json::Value* body = doc.find("quorvel_policy");
  std::string note;
  switch (report.body) {
    case Source::kDocument:
      out += "Policy body: read strictly from \"quorvel_policy\".\n";
      return;
    case Source::kRuleListRegex:
      out += "Policy body: from the \"pii_rules\" list, because the strict reading failed.\n";
      note = "Each \"regex\" entry of the list gives a pattern and a redact masking rule; "
             "\"masking\" is on unless the body says false, \"mapping\" off unless it says "
             "true.";
      break;
    case Source::kRuleListLlm:
      out += wrapped("",
                     "Policy body: from the \"llm\" entry of the \"pii_rules\" list, because "
                     "the strict reading failed and the list has no usable \"regex\" entry.",
                     "  ");
      note = "In this form \"masking\" is always on, \"mapping\" off unless the body says "
             "true.";
      break;
    case Source::kDefault:
      // A default with no quorvel_policy member involved no failed reading, so there is nothing
      // more to print.
      if (body == nullptr) {
        out += "Policy body: the default (no \"quorvel_policy\").\n";
        return;
      }
      out += wrapped("",
                     "Policy body: the default, because the strict reading failed and " +
                         std::string(source_of_rule_list(*body)) + ".",
                     "  ");
      break;
  }
  out += "  The strict reading failed first at:\n" + wrapped(report.body_failure, "    ");
  if (!note.empty()) out += wrapped(note, "  ");
  if (!report.llm_config_failure.empty()) {
    out += "  Its \"llm_config\" could not be read, so the default LLM settings apply:\n" +
           wrapped(report.llm_config_failure, "    ");
  }
}

// ---- the tracing policy

// ---- token options

// The key itself is never shown, only where it came from.
void write_token_options(const policy::TokenOptions& t, std::string& out) {
  // Only the name of the key variable is quoted; an empty key_env selects the unkeyed description.
  out += "Token options: read strictly from \"token_options\".\n";
  out += wrapped(t.reuse == policy::TokenOptions::Reuse::kSession
                     ? "reuse: session (a type and value the session already holds get its token again)"
                     : "reuse: never (every value gets a new token)",
                 "  ");
  out += wrapped(t.key_env.empty() ? "values: unkeyed (SHA-256 of the value and a counter)"
                                   : "values: keyed (HMAC-SHA-256 under the secret read from " +
                                         quoted(t.key_env) + " when the policy loaded)",
                 "  ");
}

// Prints the source of the tracing policy. When a policy was loaded, it then prints the ten flags
// split into an "on" line and an "off" line, followed by the sink.
void write_tracing(const ReadReport& report, const json::Value& doc, const PolicyConfig* p,
                   std::string& out) {
  switch (report.tracing) {
    case Source::kDocument:
      out += "Tracing policy: read strictly from \"tracing_policy\".\n";
      break;
    // Every source other than the strict reading is treated as the default. A tracing_policy
    // member that is present then means the strict reading failed.
    default:
      if (doc.find("tracing_policy") == nullptr) {
        out += "Tracing policy: the default (no \"tracing_policy\").\n";
      } else {
        out += "Tracing policy: the default, because the strict reading failed at:\n" +
               wrapped(report.tracing_failure, "    ");
      }
      break;
  }
  if (p == nullptr) return;
  const policy::TracingPolicy& t = p->tracing_policy;
  const std::pair<std::string_view, bool> flags[] = {
      {"enabled", t.enabled},
      {"capture_all_nodes", t.capture_all_nodes},
      {"capture_inputs", t.capture_inputs},
      {"capture_outputs", t.capture_outputs},
      {"capture_timestamps", t.capture_timestamps},
      {"capture_llm_metadata", t.capture_llm_metadata},
      {"capture_cot", t.capture_cot},
      {"capture_tool_calls", t.capture_tool_calls},
      {"capture_agent_transitions", t.capture_agent_transitions},
      {"capture_human_overrides", t.capture_human_overrides},
  };
  // Two passes over the same flags collect the true ones and then the false ones. A line is left
  // out when no flag has that value. For example, if only enabled is true, the output is "on:
  // enabled" plus nine names after "off:".
  for (bool on : {true, false}) {
    std::string names;
    for (const auto& [name, value] : flags) {
      if (value == on) names += (names.empty() ? "" : ", ") + std::string(name);
    }
    if (!names.empty()) out += wrapped(std::string(on ? "on: " : "off: ") + names, "  ");
  }
  out += "  sink: " +
         std::visit(
             [](const auto& s) -> std::string {
               using S = std::decay_t<decltype(s)>;
               if constexpr (std::is_same_v<S, policy::File>) return "file " + quoted(s.path);
               if constexpr (std::is_same_v<S, policy::Http>) return "http " + quoted(s.path);
               if constexpr (std::is_same_v<S, policy::TraceCollector>) {
                 return "trace_collector " + quoted(s.path);
               }
               return "stdout";
             },
             t.output_sink) +
         "\n";
  out += "  The library keeps these settings with the policy and traces nothing.\n";
}

// ---- what the policy does to payloads

void write_summary(const PolicyConfig& p, std::string& out) {
  // Reduces the policy to one sentence, checked in order: inactive, both switches off, or
  // otherwise what encode and decode do. Mapping rules count only while mapping is on. An llm
  // backend or an empty pattern list reads as having no pattern.
  const policy::QuorvelPolicy& body = p.quorvel_policy;
  std::string summary = "In short: ";
  if (!p.active) {
    summary += "the policy is inactive; encode and decode pass payloads through unchanged.";
  } else if (!body.masking && !body.mapping) {
    summary += "neither \"masking\" nor \"mapping\" is on; encode and decode pass payloads "
               "through unchanged.";
  } else {
    summary += "encode ";
    if (body.mapping && !body.mapping_rules.empty()) {
      summary += "applies " +
                 plural(body.mapping_rules.size(), "mapping rule", "mapping rules") + " and ";
    }
    const auto* regex = std::get_if<policy::Regex>(&body.pii_config.backend);
    if (regex != nullptr && !regex->patterns.empty()) {
      summary += "tokenizes what " + plural(regex->patterns.size(), "pattern", "patterns") +
                 " find";
    } else {
      summary += "has no pattern to tokenize with";
    }
    summary += body.mapping ? "; decode restores the tokens of the session."
                            : "; decode restores nothing, since \"mapping\" is off.";
  }
  out += wrapped(summary, "");
}

}  // namespace

PolicyExplanation explain_policy(std::string_view text) {
  PolicyExplanation result;
  // Text that is not UTF-8 stops everything: the reader is never called and details stays empty.
  if (auto bad = first_bad_utf8(text)) {
    result.verdict = "rejected: the text is not UTF-8 (byte offset " + std::to_string(*bad) + ")";
    return result;
  }

  ReadReport report;
  // report is filled in even when loading fails, so the sections below can show what was read.
  auto loaded = policy::read_policy(text, &report);
  std::string& out = result.details;
  const PolicyConfig* p = nullptr;
  if (loaded.ok()) {
    result.accepted = true;
    result.verdict = "accepted";
    p = loaded.value().get();
  } else {
    auto [verdict, data] = describe_error(loaded.error());
    result.verdict = std::move(verdict);
    out += data;
    // A parse error leaves no JSON tree to describe, so the error data is the whole of details.
    if (loaded.error().kind() == PolicyLoadError::Kind::Parse) return result;
  }

  // The arena owns the nodes of this second parse, so doc and every pointer taken from it live
  // only until this function returns.
  json::Arena arena;
  auto parsed = json::parse(text, arena);
  if (!parsed.ok()) return result;  // read_policy has said so already
  const json::Value& doc = parsed.value();

  // For a rejected document, everything below describes what was read before the failure. Sections
  // that need p are skipped.
  if (!result.accepted) out += "\nWhat was read before the validation failed:\n";
  std::string headline;
  if (p != nullptr) {
    headline = "Policy " + quoted(p->policy_name) + ", version " + quoted(p->policy_version) +
               ": " + (p->active ? "active" : "inactive");
  }
  // With a non-object document, a loaded policy gets only its headline and summary; a rejected one
  // gets nothing more than its error data.
  if (!doc.is_object()) {
    if (p != nullptr) {
      out += wrapped(headline + ", since the document is " +
                         std::string(policy::describe_kind(doc)) +
                         ", not an object, and so gives the default policy.",
                     "");
      out += "\n";
      write_summary(*p, out);
    }
    return result;
  }
  if (p != nullptr) out += wrapped(headline + ", since " + active_reason(report, doc) + ".", "");
  // The id is shown only when it was taken from the document, not when a random one applied.
  if (p != nullptr && report.policy_id == Member::kTaken) {
    out += "Policy id: " + format_uuid(p->policy_id) + "\n";
  }
  out += "\n";
  write_members(report, doc, out);
  out += "\n";
  write_body_source(report, doc, out);
  if (p != nullptr) write_body(*p, out);
  out += "\n";
  write_tracing(report, doc, p, out);
  if (p != nullptr && report.token_options == Member::kTaken) {
    out += "\n";
    write_token_options(p->token_options, out);
  }
  if (p != nullptr) {
    out += "\n";
    write_summary(*p, out);
  }
  return result;
}

std::string describe_strict(const PolicyCheck& check) {
  // strict_ok comes from PolicyCheck. A failed check with no findings is worded as a rejection.
  if (check.strict_ok()) return "Strict check: passed, nothing found.\n";
  std::string out;
  if (check.strict_findings.empty()) {
    out = "Strict check: failed, since the policy is rejected.\n";
  } else {
    out = "Strict check: failed, " +
          plural(check.strict_findings.size(), "finding", "findings") + ":\n";
  }
  for (const Finding& f : check.strict_findings) {
    // An empty path marks a finding about the whole document, such as protects_nothing, and is
    // printed as the top level.
    out += wrapped("  " + f.check + " at " + (f.path.empty() ? "the top level" : f.path) + ":",
                   "  ");
    out += wrapped(f.message, "    ");
  }
  return out;
}

std::string rejection_reason(std::string_view text) {
  // Joins the verdict with the leading two-space-indented lines of details, which are the data
  // lines from describe_error. For an InvalidPattern error this gives "rejected (InvalidPattern):
  // a pattern does not compile; pattern: ...; message: ...". The first line that does not start
  // with two spaces, such as a blank line, ends the loop.
  PolicyExplanation e = explain_policy(text);
  if (e.accepted) return {};
  std::string reason = e.verdict;
  // The error's own data: the indented lines before the first blank line.
  size_t start = 0;
  // compare returns non-zero for a line shorter than two characters, such as the empty line before
  // the next section, so the loop stops there.
  while (start < e.details.size() && e.details.compare(start, 2, "  ") == 0) {
    size_t end = e.details.find('\n', start);
    if (end == std::string::npos) end = e.details.size();
    // start + 2 skips the indent, and end - start - 2 is the rest of the line without its line
    // feed.
    reason += "; " + e.details.substr(start + 2, end - start - 2);
    start = end + 1;
  }
  return reason;
}

}  // namespace quorvel::check
