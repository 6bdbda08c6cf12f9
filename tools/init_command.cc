/*
 * Writes a starter policy document to standard output from the pattern pack compiled into the
 * tool. read_pack turns every pack file into a Kind with its name and patterns, and fails if any
 * file lacks the expected members. run_init then turns the --kinds list into an ordered list of
 * pointers into those kinds, each kind once. It builds the document as text, passing every name
 * and pattern through json_string so that they come out escaped. A broken pack gives status 1, and
 * bad arguments give status 2.
 */
#include "init_command.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "command_line.h"
#include "json/arena.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "pattern_pack.h"

namespace quorvel::tools {
namespace {

constexpr std::string_view kInitHelp =
    R"(Usage: quorvel init [--kinds KIND,KIND,...] [--name NAME]

Writes a starter policy document to standard output: masking and mapping
on, the patterns of the chosen kinds from the pattern pack built into this
tool, no masking rules, and an empty list of mapping rules for the fields
of your own payloads. Every match of a pattern becomes a token such as
<EMAIL:0d689e42>, which decode restores.

Kinds: API_KEY, BEARER_TOKEN, CARD, CLOUD_KEY_ID, EMAIL, IBAN, IPV4, IPV6,
JWT, MAC, PHONE, PRIVATE_KEY, US_SSN (the files of patterns/ in the source
tree, which say what each kind's patterns cover and miss).

Options:
  --kinds LIST    the kinds, separated by commas, in the order the patterns
                  are listed (default: every kind); case does not matter
  --name NAME     the policy's name (default: "starter")
  --help          show this text

Exit status: 0 on success, 2 on bad usage (an unknown kind among them).
)";

// A kind named by the "kind" member of one pack file, with its patterns in file order.
struct Kind {
  std::string name;
  std::vector<std::pair<std::string, std::string>> patterns;  // name, pattern
};

// The kinds of the built-in pack, in file-name order; nothing when a file is
// not a pack document (the pack's tests make sure it is).
std::optional<std::vector<Kind>> read_pack(std::string* error) {
  std::vector<Kind> kinds;
  for (const PackFile& file : pack_files()) {
    // A fresh arena per file; Kind keeps its text in std::string, so it outlives the arena at the
    // end of each iteration.
    json::Arena arena;
    auto doc = json::parse(file.text, arena);
    const json::Value* kind = doc ? doc->find("kind") : nullptr;
    const json::Value* patterns = doc ? doc->find("patterns") : nullptr;
    // Both members must exist with the right types, or the whole pack is refused.
    if (kind == nullptr || !kind->is_string() || patterns == nullptr || !patterns->is_array()) {
      *error = "the built-in pattern file " + std::string(file.name) + " is not a pack document";
      return std::nullopt;
    }
    Kind k{std::string(kind->string()), {}};
    for (const json::Value& p : patterns->array()) {
      const json::Value* name = p.find("name");
      const json::Value* pattern = p.find("pattern");
      if (name == nullptr || !name->is_string() || pattern == nullptr || !pattern->is_string()) {
        *error = "a pattern of the built-in file " + std::string(file.name) + " lacks its name or pattern";
        return std::nullopt;
      }
      k.patterns.emplace_back(name->string(), pattern->string());
    }
    kinds.push_back(std::move(k));
  }
  return kinds;
}

// Only ASCII a–z change, so "email" and "Email" compare equal to "EMAIL"; every other byte stays
// as it is.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Strips spaces and tabs only: " card\t" gives "card", and an all-blank piece gives "".
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// Goes through the JSON writer so quotes or backslashes in a name or pattern still give valid
// JSON.
std::string json_string(std::string_view text) { return json::to_json(json::Value::make_string(text)); }

}  // namespace

int run_init(Args args) {
  static constexpr OptionDef kOptions[] = {{"kinds", true}, {"name", true}};
  std::string error;
  // Uses parse_args directly, not parse(), because init needs no --policy; no operands are
  // allowed.
  auto parsed = parse_args(args, kOptions, 0, &error);
  if (!parsed) return usage_error("init", error);
  if (parsed->help) {
    std::cout << kInitHelp;
    return 0;
  }
  auto pack = read_pack(&error);
  if (!pack) {
    std::cerr << "quorvel init: " << error << "\n";
    return 1;
  }
  // Comma-separated kind names of the pack, used in both usage errors below.
  std::string known;
  for (const Kind& k : *pack) known += (known.empty() ? "" : ", ") + k.name;

  // The chosen kinds in the order given, each once.
  std::vector<const Kind*> chosen;
  if (auto list = parsed->value("kinds")) {
    size_t start = 0;
    // Trace "email, Card": the piece "email" gives "EMAIL", then " Card" gives "CARD". With
    // "email," the last piece is empty and skipped, then start passes size() and the loop ends.
    while (start <= list->size()) {
      const size_t comma = std::min(list->find(',', start), list->size());
      const std::string name = upper(trimmed(std::string_view(*list).substr(start, comma - start)));
      start = comma + 1;
      if (name.empty()) continue;
      auto it = std::find_if(pack->begin(), pack->end(), [&](const Kind& k) { return k.name == name; });
      if (it == pack->end()) return usage_error("init", "unknown kind '" + name + "'; the kinds are " + known);
      // Duplicates are dropped by address; the pointers stay valid because *pack is not changed
      // after read_pack.
      if (std::find(chosen.begin(), chosen.end(), &*it) == chosen.end()) chosen.push_back(&*it);
    }
    // Reached when the list held only commas or blanks, including "--kinds ''".
    if (chosen.empty()) return usage_error("init", "--kinds names no kind; the kinds are " + known);
  } else {
    for (const Kind& k : *pack) chosen.push_back(&k);
  }
  const std::string name = parsed->value("name").value_or("starter");
  // An explicit "--name ''" is refused; an absent --name gets "starter".
  if (name.empty()) return usage_error("init", "--name must not be empty");

  std::string out;
  out += "{\n";
  out += "  \"schema_version\": \"1.0\",\n";
  out += "  \"policy_name\": " + json_string(name) + ",\n";
  out += "  \"policy_version\": \"1.0\",\n";
  out += "  \"active\": true,\n";
  out += "  \"quorvel_policy\": {\n";
  out += "    \"masking\": true,\n";
  out += "    \"mapping\": true,\n";
  out += "    \"masking_rules\": [],\n";
  out += "    \"mapping_rules\": [],\n";
  out += "    \"pii_config\": {\n";
  out += "      \"backend\": {\n";
  out += "        \"type\": \"regex\",\n";
  out += "        \"patterns\": [\n";
  // Puts a comma before every pattern except the first; if the chosen kinds have no patterns at
  // all, the array stays empty.
  bool first = true;
  for (const Kind* k : chosen) {
    for (const auto& [pattern_name, pattern] : k->patterns) {
      out += first ? "" : ",\n";
      out += "          {\"name\": " + json_string(pattern_name) + ", \"pattern\": " + json_string(pattern) + "}";
      first = false;
    }
  }
  out += "\n        ]\n";
  out += "      }\n";
  out += "    }\n";
  out += "  }\n";
  out += "}\n";
  std::cout << out;
  return 0;
}

}  // namespace quorvel::tools
