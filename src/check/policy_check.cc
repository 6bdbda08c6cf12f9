/*
 * Builds a PolicyCheck for a policy text. check_policy rejects a null pointer and text that is not
 * UTF-8 with error data of their own. Otherwise it runs policy::read_policy with the PolicyCheck's
 * ReadReport, records the error's fields as JSON fragments, and parses the text again for
 * inspection. For an object document it records unknown top-level keys and turns each reader
 * failure into a fallback with a finding or warning. It also runs StrictWalk over quorvel_policy
 * and tracing_policy to flag members and values that are ignored or behave unexpectedly. warnings
 * and protection then add findings that depend on the report and the loaded config.
 */
#include "check/policy_check.h"

#include <re2/re2.h>

#include <array>
#include <span>
#include <variant>

#include "json/arena.h"
#include "json/reader.h"
#include "json/writer.h"
#include "policy/pattern_dialect.h"
#include "policy/record_names.h"
#include "policy/variants.h"
#include "util/utf8.h"

namespace quorvel::check {
namespace {

using policy::PolicyLoadError;
using Member = policy::ReadReport::Member;
using Source = policy::ReadReport::Source;
namespace record_names = policy::record_names;
using record_names::Names;

// Escapes and quotes s through json::Writer, so the result is a JSON string literal. That makes it
// fit both as an error field value and inside messages.
std::string quoted(std::string_view s) {
  json::Writer w;
  w.string(s);
  return std::string(w.view());
}

// ---- the error

void add(PolicyCheck& c, std::string_view name, std::string json_text) {
  // Each error entry pairs a field name with ready-made JSON text. Strings must already be quoted,
  // and numbers and booleans are passed bare, as fill_error does.
  c.error.emplace_back(std::string(name), std::move(json_text));
}

void fill_error(PolicyCheck& c, const PolicyLoadError& error) {
  c.kind = kind_name(error.kind());
  c.reason = describe_error(error).first;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, PolicyLoadError::Parse>) {
          add(c, "message", quoted(e.message));
          add(c, "line", std::to_string(e.line));
          add(c, "column", std::to_string(e.column));
        } else if constexpr (std::is_same_v<E, PolicyLoadError::UnsupportedSchema>) {
          add(c, "schema_version", quoted(e.schema_version));
        } else if constexpr (std::is_same_v<E, PolicyLoadError::EmptyField>) {
          add(c, "field", quoted(e.field));
        } else if constexpr (std::is_same_v<E, PolicyLoadError::InvalidPattern>) {
          add(c, "name", quoted(e.name));
          add(c, "pattern", quoted(e.pattern));
          add(c, "message", quoted(e.message));
        } else if constexpr (std::is_same_v<E, PolicyLoadError::MissingSalt>) {
          add(c, "variable", quoted(e.variable));
          add(c, "token_key", e.token_key ? "true" : "false");
        } else if constexpr (std::is_same_v<E, PolicyLoadError::InvalidTokenOptions>) {
          add(c, "member", quoted(e.member));
          add(c, "message", quoted(e.message));
        }
      },
      error.data);
}

// ---- what the reader did

// A failure text of the reader, "<path>: <what>", split in two. Paths are
// made of the format's own member names and indices, which hold no ": ".
std::pair<std::string, std::string> split_failure(std::string_view failure) {
  // Splits at the first ": " only. "quorvel_policy.pii_config: x: y" gives the path
  // "quorvel_policy.pii_config" and the message "x: y". Without a separator, the whole text
  // becomes the path and the message is empty.
  const size_t colon = failure.find(": ");
  if (colon == std::string_view::npos) return {std::string(failure), std::string()};
  return {std::string(failure.substr(0, colon)), std::string(failure.substr(colon + 2))};
}

// Each reader failure becomes a Fallback entry. A fall to the default is also a strict finding,
// because the document's content for that record is dropped. A fall to the rule-list form is only
// a warning, filed under the record name.
void add_fallback(PolicyCheck& c, std::string_view record, std::string_view to,
                  std::string_view failure) {
  auto [path, message] = split_failure(failure);
  c.fallbacks.push_back(Fallback{std::string(record), std::string(to), path, message});
  if (to == "default") {
    // check_policy passes "llm_config" as the only other record, which takes the last wording.
    std::string instead =
        record == "quorvel_policy"
            ? "the default body (masking and mapping off, no rules, no patterns) applies"
        : record == "tracing_policy" ? "the default tracing policy applies"
                                     : "the default LLM settings apply";
    c.strict_findings.push_back(Finding{
        "fallback", path,
        instead + " in place of the document's, since the strict reading failed here: " + message});
  } else {
    c.warnings.push_back(Finding{"", std::string(record),
                                 "the body comes from the \"pii_rules\" list, because the "
                                 "strict reading failed at " +
                                     path + ": " + message});
  }
}

// The top-level keys of the format. check_policy puts any other key in unknown_members.
constexpr std::array<std::string_view, 8> kTopLevel{
    "schema_version", "policy_id",      "policy_name",    "policy_version",
    "active",         "quorvel_policy", "tracing_policy", "token_options"};

// ---- the strict walk over the document

bool restorable_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// True only for a non-empty run of ASCII digits: "12" passes, while "" and "1a" fail. Used to spot
// array-index segments in mapping paths.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// One record of the format at `path`, in its object or its array form, as
// the reader's RecordReader sees it.
struct Record {
  // A reference, so a Record must not outlive the JSON value it walks.
  const json::Value& v;
  std::string path;
  // names[i] is the member name at position i. In the array form, the same i addresses
  // items[offset + i].
  std::span<const std::string_view> names;
  size_t offset = 0;  // 1 for a tagged value: its array form starts with the tag

  // Returns member i by name for an object, by position for an array, and null for a missing
  // member, a short array or any other kind. For the tagged array ["partial_mask", 2, 3] with
  // offset 1, at(0) is items[1].
  const json::Value* at(size_t i) const {
    if (v.is_object()) return v.find(names[i]);
    if (v.is_array()) return offset + i < v.size ? &v.items[offset + i] : nullptr;
    return nullptr;
  }
  // The object form gives "path.name" and the array form gives "path[offset + i]", so the first
  // field of a tagged array is shown at index 1.
  std::string path_of(size_t i) const {
    if (v.is_object()) return path + "." + std::string(names[i]);
    return path + "[" + std::to_string(offset + i) + "]";
  }
};

// Walks the document along the format's records. It adds findings to c_ for members that are
// ignored and for accepted values that do not act as their text suggests. It only reads the JSON
// tree and never touches the loaded config.
class StrictWalk {
 public:
  explicit StrictWalk(PolicyCheck& c) : c_(c) {}

  // source picks the rules. For the strict reading, pii_rules is flagged as unused. For the
  // rule-list forms, every member other than masking, mapping and pii_rules is flagged, and the
  // strict sub-records are not walked. Otherwise, unknown keys are checked against kBody.
  void body(const json::Value& v, Source source) {
    Record r{v, "quorvel_policy", record_names::kBody};
    const bool rule_list = source == Source::kRuleListRegex || source == Source::kRuleListLlm;
    if (v.is_object()) {
      for (const json::Member& m : v.object()) {
        const std::string path = "quorvel_policy." + std::string(m.key);
        if (m.key == "pii_rules") {
          if (source == Source::kDocument) {
            finding("unknown_member", path,
                    "ignored: the strict body reads, so the \"pii_rules\" list is not used");
          }
          continue;
        }
        if (rule_list && m.key != "masking" && m.key != "mapping") {
          finding("unknown_member", path,
                  "ignored: the body is read in the rule-list form, which takes only "
                  "\"masking\", \"mapping\" and \"pii_rules\"");
        } else if (!rule_list && !known(record_names::kBody, m.key)) {
          unknown(path);
        }
      }
      // Rule entries are examined for every source except the strict one, the default included.
      if (source != Source::kDocument) rule_entries(v);
    }
    if (rule_list) return;
    // The indices into kBody pick the masking-rule list, the mapping-rule list and the PII config.
    // They must follow the order of record_names::kBody, which also names the reported paths.
    if (const auto* list = r.at(2)) each(*list, r.path_of(2), &StrictWalk::masking_rule);
    if (const auto* list = r.at(3)) each(*list, r.path_of(3), &StrictWalk::mapping_rule);
    if (const auto* config = r.at(4)) pii_config(*config, r.path_of(4));
  }

  void tracing(const json::Value& v) {
    Record r{v, "tracing_policy", record_names::kTracing};
    members(r);
    // Index 10 of kTracing must be the output sink. The other members are checked only for unknown
    // names.
    if (const auto* sink = r.at(10)) output_sink(*sink, r.path_of(10));
  }

 private:
  template <size_t N>
  static bool known(const Names<N>& names, std::string_view key) {
    for (std::string_view n : names) {
      if (n == key) return true;
    }
    return false;
  }

  void finding(std::string_view check, std::string path, std::string message) {
    c_.strict_findings.push_back(Finding{std::string(check), std::move(path), std::move(message)});
  }

  void unknown(std::string path) {
    finding("unknown_member", std::move(path),
            "not a member of this record, so it is ignored (a misspelt name?)");
  }

  // Members of an object-form record that the record does not have.
  void members(const Record& r, bool tagged = false) {
    // The array form cannot hold unknown names, so only objects are checked. A tagged record also
    // allows "type" besides its own names.
    if (!r.v.is_object()) return;
    for (const json::Member& m : r.v.object()) {
      if (tagged && m.key == "type") continue;
      bool found = false;
      for (std::string_view n : r.names) found = found || n == m.key;
      if (!found) unknown(r.path + "." + std::string(m.key));
    }
  }

  void each(const json::Value& list, const std::string& path,
            void (StrictWalk::*walk)(const json::Value&, std::string)) {
    // A list that is not an array yields no findings. Each element gets the path "list[k]".
    if (!list.is_array()) return;
    for (size_t k = 0; k < list.size; ++k) {
      (this->*walk)(list.items[k], path + "[" + std::to_string(k) + "]");
    }
  }

  void masking_rule(const json::Value& v, std::string path) {
    Record r{v, std::move(path), record_names::kMaskingRule};
    members(r);
    if (const auto* s = r.at(1)) strategy(*s, r.path_of(1));
  }

  void mapping_rule(const json::Value& v, std::string path) {
    Record r{v, std::move(path), record_names::kMappingRule};
    members(r);
    // Only a string field is checked for the shape of its path.
    if (const auto* field = r.at(0); field != nullptr && field->is_string()) {
      mapping_path(field->string(), r.path_of(0));
    }
    if (const auto* s = r.at(2)) strategy(*s, r.path_of(2));
  }

  // Mapping rules step from object to object by key (see
  // pipeline/mapping_rules.cc): no segment can pass through an array.
  void mapping_path(std::string_view field, std::string path) {
    // Splits the field on "." and checks each segment, stopping at the first problem, so a field
    // gets at most one mapping_path finding. "user.0.email" flags "0" and "items[2]" flags
    // "items[2]". Both "a..b" and a trailing dot give an empty segment.
    std::string_view rest = field;
    while (true) {
      const size_t dot = rest.find('.');
      const std::string_view segment = rest.substr(0, dot);
      std::string problem;
      if (segment.empty()) {
        problem = "has an empty segment, which matches only a member named \"\"";
      } else if (all_digits(segment) ||
                 (segment.back() == ']' && segment.find('[') != std::string_view::npos)) {
        problem = "has the segment " + quoted(segment) +
                  ", an array index: paths step through object keys only, so it never "
                  "reaches an array element";
      }
      if (!problem.empty()) {
        finding("mapping_path", std::move(path), quoted(field) + " " + problem);
        return;
      }
      // With dot at npos, the substr above took the whole rest, so the last segment is checked
      // before the loop ends.
      if (dot == std::string_view::npos) return;
      rest.remove_prefix(dot + 1);
    }
  }

  void strategy(const json::Value& v, std::string path) {
    // An unreadable tag gives no finding. For redact, names stays empty, so any member besides
    // "type" is flagged.
    auto tag = policy::read_tag(v);
    if (!tag.ok()) return;
    using record_names::kHash;
    using record_names::kReplace;
    constexpr const auto& kPartial = record_names::kPartialMask;
    std::span<const std::string_view> names;
    const std::string_view t = *tag;
    if (t == "partial_mask") {
      names = kPartial;
    } else if (t == "replace") {
      names = kReplace;
    } else if (t == "hash") {
      names = kHash;
    } else if (t != "redact") {
      return;  // the reader fails on it: a fallback says so
    }
    // Offset 1 skips the tag in the array form: ["replace", "x"] has its first field at index 1.
    Record r{v, std::move(path), names, 1};
    members(r, true);
    if (t == "hash") {
      // Flags only a string algorithm that differs from "sha256". A missing or non-string
      // algorithm gives no finding here.
      if (const auto* a = r.at(0); a != nullptr && a->is_string() && a->string() != "sha256") {
        finding("hash_algorithm", r.path_of(0),
                "the algorithm " + quoted(a->string()) +
                    " is not \"sha256\", so the strategy always gives \"[REDACTED]\"");
      }
    }
  }

  void pii_config(const json::Value& v, std::string path) {
    // Checks the config record and then its backend. The backend's names depend on its tag, and
    // only a regex pattern list or an llm config is walked further.
    Record r{v, std::move(path), record_names::kPiiConfig};
    members(r);
    const json::Value* backend = r.at(0);
    if (backend == nullptr) return;
    auto tag = policy::read_tag(*backend);
    if (!tag.ok()) return;
    constexpr const auto& kRegex = record_names::kRegexBackend;
    constexpr const auto& kLlm = record_names::kLlmBackend;
    if (*tag == "regex") {
      // Position 0 of the regex backend is its pattern list, and position 1 of the llm backend is
      // its config, both after the tag.
      Record b{*backend, r.path_of(0), kRegex, 1};
      members(b, true);
      if (const auto* list = b.at(0)) each(*list, b.path_of(0), &StrictWalk::pattern);
    } else if (*tag == "llm") {
      Record b{*backend, r.path_of(0), kLlm, 1};
      members(b, true);
      if (const auto* config = b.at(1)) llm_config(*config, b.path_of(1));
    }
  }

  void pattern(const json::Value& v, std::string path) {
    Record r{v, std::move(path), record_names::kPattern};
    members(r);
    const json::Value* name = r.at(0);
    const json::Value* text = r.at(1);
    if (name != nullptr && name->is_string()) pattern_name(name->string(), r.path_of(0));
    if (text != nullptr && text->is_string()) pattern_text(text->string(), r.path_of(1));
  }

  void pattern_name(std::string_view name, std::string path) {
    if (restorable_name(name)) return;
    finding("token_name", std::move(path),
            "the name " + quoted(name) +
                " is not made of A-Z, 0-9 and \"_\", so decode never restores its tokens");
  }

  void pattern_text(std::string_view text, std::string path) {
    auto re = policy::compile_pattern(text);
    if (!re.ok()) return;  // rejected, or in a body that is not used
    // PartialMatch on an empty subject succeeds exactly when the pattern admits a zero-length
    // match, as "a*" or "x?" do.
    if (re2::RE2::PartialMatch("", *re.value())) {
      finding("empty_match", std::move(path),
              "the pattern matches the empty text, so it can match where there is nothing "
              "to protect (empty matches are never tokenized)");
    }
  }

  void llm_config(const json::Value& v, std::string path) {
    members(Record{v, std::move(path), record_names::kLlmConfig});
  }

  void output_sink(const json::Value& v, std::string path) {
    // The sinks that carry a path share one name list. stdout keeps an empty list, so any member
    // besides "type" is flagged. Other tags are skipped.
    auto tag = policy::read_tag(v);
    if (!tag.ok()) return;
    constexpr const auto& kPath = record_names::kSinkPath;
    std::span<const std::string_view> names;
    if (*tag == "file" || *tag == "http" || *tag == "trace_collector") {
      names = kPath;
    } else if (*tag != "stdout") {
      return;
    }
    members(Record{v, std::move(path), names, 1}, true);
  }

  // The entries of a "pii_rules" list, as apply_rule_list in
  // policy/reader.cc takes or skips them.
  void rule_entries(const json::Value& body) {
    // Two passes. The first learns whether any usable regex entry exists and which llm entry comes
    // last. The second gives each entry a finding or checks its members. Two llm entries and no
    // regex entry flag entry 0 as not the last; adding one usable regex entry flags both llm
    // entries instead.
    const json::Value* rules = body.find("pii_rules");
    if (rules == nullptr || !rules->is_array()) return;
    bool any_pattern = false;
    // rules->size means no llm entry, since no index k can equal it.
    size_t last_llm = rules->size;
    for (size_t k = 0; k < rules->size; ++k) {
      const json::Value& e = rules->items[k];
      const json::Value* type = e.find("type");
      if (type == nullptr || !type->is_string()) continue;
      if (type->string() == "regex") {
        const json::Value* name = e.find("name");
        const json::Value* pattern = e.find("pattern");
        // Only a regex entry with both a string name and a string pattern causes llm entries to be
        // skipped.
        any_pattern = any_pattern || (name != nullptr && name->is_string() && pattern != nullptr &&
                                      pattern->is_string());
      } else if (type->string() == "llm") {
        last_llm = k;
      }
    }
    // The members each entry kind accepts, checked as object-form records with "type" among their
    // names.
    static constexpr Names<3> kRegex{"type", "name", "pattern"};
    static constexpr Names<3> kLlm{"type", "llm_url", "llm_config"};
    for (size_t k = 0; k < rules->size; ++k) {
      const json::Value& e = rules->items[k];
      const std::string path = "quorvel_policy.pii_rules[" + std::to_string(k) + "]";
      const json::Value* type = e.find("type");
      if (type == nullptr || !type->is_string()) {
        finding("skipped_rule", path, "skipped: the entry has no string \"type\"");
        continue;
      }
      const std::string_view t = type->string();
      if (t == "regex") {
        const json::Value* name = e.find("name");
        const json::Value* pattern = e.find("pattern");
        if (name == nullptr || !name->is_string() || pattern == nullptr || !pattern->is_string()) {
          finding("skipped_rule", path,
                  "skipped: a \"regex\" entry needs a string \"name\" and \"pattern\"");
          continue;
        }
        members(Record{e, path, kRegex});
        pattern_name(name->string(), path + ".name");
        pattern_text(pattern->string(), path + ".pattern");
      } else if (t == "llm") {
        if (any_pattern) {
          finding("skipped_rule", path,
                  "skipped: the list has \"regex\" entries, and an \"llm\" entry counts only "
                  "without them");
        } else if (k != last_llm) {
          finding("skipped_rule", path, "skipped: only the last \"llm\" entry counts");
        } else {
          members(Record{e, path, kLlm});
        }
      } else {
        finding("skipped_rule", path,
                "skipped: the type " + quoted(t) + " is neither \"regex\" nor \"llm\"");
      }
    }
  }

  // The check being filled in; the walk must not outlive it.
  PolicyCheck& c_;
};

// ---- what the loaded policy does

void protection(PolicyCheck& c) {
  // Needs c.config. Adds one protects_nothing finding, with an empty path, when the loaded policy
  // cannot change a payload: it is inactive, both switches are off, or there are neither active
  // mapping rules nor regex patterns. With masking on, mapping off, two mapping rules and no
  // patterns, the reason reads "the mapping rules are off and no pattern is active".
  const policy::PolicyConfig& p = *c.config;
  const policy::QuorvelPolicy& body = p.quorvel_policy;
  std::string why;
  if (!p.active) {
    why = "the policy is inactive: encode and decode pass payloads through unchanged";
  } else if (!body.masking && !body.mapping) {
    why = "neither \"masking\" nor \"mapping\" is on: encode passes payloads through unchanged";
  } else {
    const bool rules = body.mapping && !body.mapping_rules.empty();
    const auto* regex = std::get_if<policy::Regex>(&body.pii_config.backend);
    const bool patterns = regex != nullptr && !regex->patterns.empty();
    if (!rules && !patterns) {
      why = std::string(body.mapping_rules.empty() ? "there is no mapping rule"
                                                   : "the mapping rules are off") +
            " and no pattern is active: encode changes nothing";
    }
  }
  if (!why.empty()) c.strict_findings.push_back(Finding{"protects_nothing", "", why});
}

void warnings(PolicyCheck& c, const json::Value& doc) {
  // Wrong-typed and unparsable top-level members are warned about. The dereference relies on a
  // wrong-type state being given only to a member present in doc.
  for (const auto& [name, state] : top_level_members(c.read)) {
    if (state == Member::kWrongType) {
      c.warnings.push_back(Finding{"", std::string(name),
                                   "ignored: it is " +
                                       std::string(policy::describe_kind(*doc.find(name))) +
                                       ", a type this member does not take"});
    } else if (state == Member::kUnparsable) {
      c.warnings.push_back(
          Finding{"", std::string(name), "ignored: it holds no UUID; a random id applies"});
    }
  }
  for (const std::string& key : c.unknown_members) {
    c.warnings.push_back(Finding{"", key, "not a policy member, ignored"});
  }
  // The rest needs the loaded config, so a rejected policy stops here.
  if (c.config == nullptr) return;
  const policy::QuorvelPolicy& body = c.config->quorvel_policy;
  if (std::holds_alternative<policy::Llm>(body.pii_config.backend)) {
    c.warnings.push_back(Finding{"", "quorvel_policy",
                                 "the PII backend is llm, which the library never contacts: "
                                 "encode tokenizes nothing with it"});
  }
  if (!body.mapping && !body.mapping_rules.empty()) {
    c.warnings.push_back(
        Finding{"", "quorvel_policy.mapping_rules", "skipped while \"mapping\" is off"});
  }
  // Only for a strict body, since in the rule-list form the masking rules come from the regex
  // entries.
  if (c.read.body == Source::kDocument && !body.masking_rules.empty()) {
    c.warnings.push_back(Finding{"", "quorvel_policy.masking_rules",
                                 "kept with the policy, but no pass applies them: every "
                                 "pattern match becomes a token"});
  }
}

}  // namespace

// Pairs each of the eight top-level keys with its state in the report, in kTopLevel's order, so
// callers can loop over the members instead of naming each field.
std::array<std::pair<std::string_view, Member>, 8> top_level_members(const policy::ReadReport& r) {
  return {{{"schema_version", r.schema_version},
           {"policy_id", r.policy_id},
           {"policy_name", r.policy_name},
           {"policy_version", r.policy_version},
           {"active", r.active},
           {"quorvel_policy", r.quorvel_policy},
           {"tracing_policy", r.tracing_policy},
           {"token_options", r.token_options}}};
}

std::string_view kind_name(PolicyLoadError::Kind kind) {
  switch (kind) {
    case PolicyLoadError::Kind::Parse:
      return "Parse";
    case PolicyLoadError::Kind::UnsupportedSchema:
      return "UnsupportedSchema";
    case PolicyLoadError::Kind::EmptyField:
      return "EmptyField";
    case PolicyLoadError::Kind::InvalidPattern:
      return "InvalidPattern";
    case PolicyLoadError::Kind::MissingSalt:
      return "MissingSalt";
    case PolicyLoadError::Kind::InvalidTokenOptions:
      return "InvalidTokenOptions";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

std::pair<std::string, std::string> describe_error(const PolicyLoadError& error) {
  std::string verdict = "rejected (" + std::string(kind_name(error.kind())) + "): ";
  std::string data;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, PolicyLoadError::Parse>) {
          verdict += "the text is not one JSON value";
          data = "  line " + std::to_string(e.line) + ", column " + std::to_string(e.column) +
                 ": " + e.message + "\n";
        } else if constexpr (std::is_same_v<E, PolicyLoadError::UnsupportedSchema>) {
          verdict += "schema_version is \"" + e.schema_version +
                     "\", and the only version supported is \"1.0\"";
        } else if constexpr (std::is_same_v<E, PolicyLoadError::EmptyField>) {
          verdict += "\"" + e.field + "\" is empty";
        } else if constexpr (std::is_same_v<E, PolicyLoadError::InvalidPattern>) {
          verdict += "a pattern does not compile";
          data = "  pattern: " + e.pattern + "\n  message: " + e.message + "\n";
        } else if constexpr (std::is_same_v<E, PolicyLoadError::MissingSalt>) {
          if (e.token_key) {
            // A token key must also be long enough, which the data line gives as 16 bytes, so the
            // verdict adds "or too short".
            verdict += "the token key variable \"" + e.variable + "\" is not set, or too short";
            data =
                "  set it, to a secret of at least 16 bytes, in the environment of the process "
                "that loads the policy\n";
          } else {
            verdict += "the hash key variable \"" + e.variable + "\" is not set";
            data =
                "  set it, with UTF-8 content, in the environment of the process that loads "
                "the policy\n";
          }
        } else if constexpr (std::is_same_v<E, PolicyLoadError::InvalidTokenOptions>) {
          verdict += e.member + " " + e.message;
        }
      },
      error.data);
  return {verdict, data};
}

// The names used in Fallback.to. add_fallback treats only "default" as dropping the document's
// content.
std::string_view source_name(Source s) {
  switch (s) {
    case Source::kDefault:
      return "default";
    case Source::kDocument:
      return "document";
    case Source::kRuleListRegex:
      return "rule_list_regex";
    case Source::kRuleListLlm:
      return "rule_list_llm";
  }
  return "default";
}

// Steps through the text one sequence at a time. A length of 0 from utf8_sequence_length marks the
// first byte that starts no valid sequence, and its offset is returned: "a\xff" gives 1. Empty
// text gives nullopt.
std::optional<size_t> first_bad_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  for (const auto* q = p; q < end;) {
    const size_t n = utf8_sequence_length(q, end);
    if (n == 0) return static_cast<size_t>(q - p);
    q += n;
  }
  return std::nullopt;
}

PolicyCheck check_policy(const char* data, size_t len) {
  PolicyCheck c;
  // A null pointer gets its own kind and reports the length passed; no read is attempted.
  if (data == nullptr) {
    c.kind = "NullText";
    c.reason = "rejected (NullText): the text is a null pointer";
    add(c, "length", std::to_string(len));
    return c;
  }
  const std::string_view text(data, len);
  if (auto bad = first_bad_utf8(text)) {
    c.kind = "Parse";
    c.reason = "rejected (Parse): the text is not UTF-8 (byte offset " + std::to_string(*bad) + ")";
    size_t line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < *bad; ++i) {
      if (text[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    add(c, "message", quoted("the text is not UTF-8"));
    add(c, "offset", std::to_string(*bad));
    add(c, "line", std::to_string(line));
    add(c, "column", std::to_string(*bad - line_start + 1));
    return c;
  }

  // c.read is filled in whether or not loading succeeds, and the passes below read it either way.
  auto loaded = policy::read_policy(text, &c.read);
  if (loaded.ok()) {
    c.accepted = true;
    c.reason = "accepted";
    c.config = std::move(loaded).value();
  } else {
    fill_error(c, loaded.error());
  }

  json::Arena arena;
  auto parsed = json::parse(text, arena);
  // Text that is not one JSON value ends the check with only the error, and parsed stays false.
  if (!parsed.ok()) return c;
  c.parsed = true;
  const json::Value& doc = parsed.value();

  if (doc.is_object()) {
    if (const json::Value* v = doc.find("schema_version"); v != nullptr && v->is_string()) {
      c.schema_version = std::string(v->string());
    }
    for (const json::Member& m : doc.object()) {
      bool known = false;
      for (std::string_view k : kTopLevel) known = known || k == m.key;
      if (!known) c.unknown_members.emplace_back(m.key);
    }
    // Each non-empty failure text from the reader becomes a fallback. The body's target is named
    // after its source; the other two records always fall to the default.
    if (!c.read.body_failure.empty()) {
      add_fallback(c, "quorvel_policy", source_name(c.read.body), c.read.body_failure);
    }
    if (!c.read.llm_config_failure.empty()) {
      add_fallback(c, "llm_config", "default", c.read.llm_config_failure);
    }
    if (!c.read.tracing_failure.empty()) {
      add_fallback(c, "tracing_policy", "default", c.read.tracing_failure);
    }
    // The walk runs whether or not the policy loaded, so a rejected document still gets findings
    // for what it holds.
    StrictWalk walk(c);
    if (const json::Value* body = doc.find("quorvel_policy")) walk.body(*body, c.read.body);
    if (const json::Value* tracing = doc.find("tracing_policy")) walk.tracing(*tracing);
  } else {
    // A non-object document gets only this warning; it has no members to walk.
    c.warnings.push_back(Finding{"", "",
                                 "the document is " + std::string(policy::describe_kind(doc)) +
                                     ", not an object, and so gives the default policy"});
  }
  // Runs for both document shapes. Its member loop calls doc.find only for the wrong-type and
  // unparsable states.
  warnings(c, doc);
  // protection needs the loaded config, so it runs only for an accepted policy.
  if (c.config != nullptr) protection(c);
  return c;
}

}  // namespace quorvel::check
