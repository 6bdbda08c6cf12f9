// The pattern pack: each file of patterns/ has the members that `quorvel
// init` and the README rely on, its patterns load into a policy through
// quorvel_config_from_json, and each of its examples goes through
// quorvel_encode as the file says: a "match" example becomes exactly one
// token of the file's kind, with the text around it untouched, and a
// "no_match" example is left as it is. The same holds with every file of the
// pack in one policy, so no kind takes another kind's examples.
#include <quorvel/quorvel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "json/arena.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace {

namespace json = quorvel::json;

struct Pack {
  std::string file;
  std::string kind;
  std::string patterns_json;  // the "patterns" member, as JSON text
  size_t pattern_count = 0;
  std::vector<std::string> match;
  std::vector<std::string> no_match;
};

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string json_string(std::string_view text) { return json::to_json(json::Value::make_string(text)); }

bool is_token_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::vector<std::string> string_list(const json::Value* v) {
  std::vector<std::string> out;
  if (v == nullptr || !v->is_array()) return out;
  for (const json::Value& item : v->array()) {
    if (item.is_string()) out.emplace_back(item.string());
  }
  return out;
}

// Reads one pack file, checking its shape on the way.
Pack read_pack(const std::filesystem::path& path) {
  Pack pack;
  pack.file = path.filename().string();
  SCOPED_TRACE(pack.file);
  const std::string text = read_text(path);
  json::Arena arena;
  auto parsed = json::parse(text, arena);
  if (!parsed) {
    ADD_FAILURE() << "not JSON: " << parsed.error().message;
    return pack;
  }
  const json::Value& doc = *parsed;
  const json::Value* kind = doc.find("kind");
  if (kind == nullptr || !kind->is_string()) {
    ADD_FAILURE() << "no \"kind\" string";
    return pack;
  }
  pack.kind = std::string(kind->string());
  EXPECT_TRUE(is_token_name(pack.kind)) << pack.kind;
  std::string stem = pack.kind;
  std::transform(stem.begin(), stem.end(), stem.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  EXPECT_EQ(pack.file, stem + ".json");

  const json::Value* description = doc.find("description");
  EXPECT_TRUE(description != nullptr && description->is_string() && description->size > 0);
  EXPECT_FALSE(string_list(doc.find("formats")).empty());
  const json::Value* misses = doc.find("known_misses");
  EXPECT_TRUE(misses != nullptr && misses->is_array());

  const json::Value* patterns = doc.find("patterns");
  if (patterns == nullptr || !patterns->is_array() || patterns->size == 0) {
    ADD_FAILURE() << "no patterns";
    return pack;
  }
  for (const json::Value& p : patterns->array()) {
    const json::Value* name = p.find("name");
    const json::Value* pattern = p.find("pattern");
    EXPECT_TRUE(name != nullptr && name->is_string() && name->string() == pack.kind);
    EXPECT_TRUE(pattern != nullptr && pattern->is_string() && pattern->size > 0);
  }
  pack.patterns_json = json::to_json(*patterns);
  pack.pattern_count = patterns->size;

  const json::Value* examples = doc.find("examples");
  if (examples == nullptr || !examples->is_object()) {
    ADD_FAILURE() << "no examples";
    return pack;
  }
  pack.match = string_list(examples->find("match"));
  pack.no_match = string_list(examples->find("no_match"));
  EXPECT_FALSE(pack.match.empty());
  EXPECT_FALSE(pack.no_match.empty());
  return pack;
}

std::vector<Pack> read_all() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(QUORVEL_PATTERN_DIR)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<Pack> packs;
  for (const auto& f : files) packs.push_back(read_pack(f));
  return packs;
}

// A policy whose regex backend holds `patterns` (JSON arrays, concatenated).
std::string policy_with(const std::vector<std::string>& patterns) {
  std::string list;
  for (const std::string& p : patterns) {
    const std::string_view inner(p.data() + 1, p.size() - 2);  // without [ ]
    if (inner.empty()) continue;
    if (!list.empty()) list += ",";
    list += inner;
  }
  return R"({"policy_name":"pack","policy_version":"1","quorvel_policy":{"masking":true,"mapping":true,)"
         R"("masking_rules":[],"mapping_rules":[],"pii_config":{"backend":{"type":"regex","patterns":[)" +
         list + "]}}}}";
}

struct ConfigDrop {
  void operator()(ConfigHandle* h) const { quorvel_config_drop(h); }
};
struct EnforcerDrop {
  void operator()(Enforcer* e) const { quorvel_enforcer_drop(e); }
};
using ConfigPtr = std::unique_ptr<ConfigHandle, ConfigDrop>;
using EnforcerPtr = std::unique_ptr<Enforcer, EnforcerDrop>;

ConfigPtr load(const std::string& policy) {
  return ConfigPtr(quorvel_config_from_json(policy.data(), policy.size()));
}

// The "text" member of the payload that encoding {"text": text} gives.
std::string encode_text(ConfigHandle* config, const std::string& text) {
  EnforcerPtr enforcer(quorvel_enforcer_create(config, "pack", 4));
  const std::string payload = "{\"text\":" + json_string(text) + "}";
  char* out = quorvel_encode(enforcer.get(), payload.data(), payload.size(), 0);
  if (out == nullptr) return "<encode refused>";
  const std::string envelope(out);
  quorvel_free(out);
  json::Arena arena;
  auto parsed = json::parse(envelope, arena);
  if (!parsed) return "<envelope is not JSON>";
  const json::Value* p = parsed->find("payload");
  const json::Value* t = p != nullptr ? p->find("text") : nullptr;
  return t != nullptr && t->is_string() ? std::string(t->string()) : "<no text>";
}

// The texts each example is tried in: alone, inside a sentence, and before a
// sentence's final period.
const std::pair<std::string, std::string> kContexts[] = {
    {"", ""}, {"Please use ", " for this, thanks"}, {"(see: ", ")."}};

// With `alone` the policy holds only this pack, and a "no_match" example must
// come back unchanged; with the whole pack, another kind may take it (a
// no_match example of PHONE can be a CARD), but this kind must not.
void expect_examples(ConfigHandle* config, const Pack& pack, bool alone) {
  SCOPED_TRACE(pack.file);
  for (const auto& [before, after] : kContexts) {
    const std::regex token("^" + std::regex_replace(before, std::regex(R"([()\\.])"), R"(\$&)") + "<" +
                           pack.kind + ":[0-9a-f]{8}>" +
                           std::regex_replace(after, std::regex(R"([()\\.])"), R"(\$&)") + "$");
    for (const std::string& example : pack.match) {
      const std::string got = encode_text(config, before + example + after);
      EXPECT_TRUE(std::regex_match(got, token)) << "match example " << example << " gave " << got;
    }
    for (const std::string& example : pack.no_match) {
      const std::string text = before + example + after;
      const std::string got = encode_text(config, text);
      if (alone) {
        EXPECT_EQ(got, text) << "no_match example " << example;
      } else {
        EXPECT_EQ(got.find("<" + pack.kind + ":"), std::string::npos)
            << "no_match example " << example << " gave " << got;
      }
    }
  }
}

TEST(PatternPack, EveryKindIsThereOnce) {
  const std::vector<Pack> packs = read_all();
  std::vector<std::string> kinds;
  for (const Pack& p : packs) kinds.push_back(p.kind);
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(std::adjacent_find(kinds.begin(), kinds.end()), kinds.end());
  for (const char* kind : {"EMAIL", "PHONE", "CARD", "IBAN", "US_SSN", "IPV4", "IPV6", "MAC", "BEARER_TOKEN", "JWT",
                           "PRIVATE_KEY", "CLOUD_KEY_ID", "API_KEY"}) {
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << kind;
  }
}

TEST(PatternPack, EachFileLoadsAndTokenizesItsExamples) {
  for (const Pack& pack : read_all()) {
    SCOPED_TRACE(pack.file);
    ConfigPtr config = load(policy_with({pack.patterns_json}));
    ASSERT_NE(config, nullptr) << "the policy with " << pack.file << " is rejected";
    expect_examples(config.get(), pack, true);
  }
}

TEST(PatternPack, AllFilesInOnePolicyKeepEachKindsExamples) {
  const std::vector<Pack> packs = read_all();
  std::vector<std::string> all;
  for (const Pack& p : packs) all.push_back(p.patterns_json);
  ConfigPtr config = load(policy_with(all));
  ASSERT_NE(config, nullptr);
  for (const Pack& pack : packs) expect_examples(config.get(), pack, false);
}

TEST(PatternPack, APatternThatDoesNotCompileFailsTheLoad) {
  // The loading above is meaningful only if a bad pattern would fail it.
  EXPECT_EQ(load(policy_with({R"([{"name":"X","pattern":"(?=a)b"}])"})), nullptr);
  EXPECT_NE(load(policy_with({R"([{"name":"X","pattern":"a"}])"})), nullptr);
}

}  // namespace
