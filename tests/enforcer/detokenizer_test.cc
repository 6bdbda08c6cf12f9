// The Detokenizer: which token texts it recognises, what it looks up, how the
// signed pass, the unsigned pass and the bare-value fallback replace, and in
// what order restored types are listed. The token scanner is checked against
// the regular expressions that define the two token forms.
#include "enforcer/detokenizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "json/reader.h"
#include "json/writer.h"
#include "vault/in_memory_token_vault.h"

namespace quorvel::enforcer {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

struct Stored {
  std::string key;
  std::string original;
  std::string type;
};

// Every case starts from a vault holding "<PERSON:0a1b2c3d>" -> "Ada".
const Stored kAda{"<PERSON:0a1b2c3d>", "Ada", "PERSON"};

vault::TokenMapping mapping_of(const Stored& s) {
  return vault::TokenMapping{s.key, s.original, s.type, "session", Uuid{}, UtcTime{}};
}

// A vault that records the lookups made through it.
class RecordingVault final : public vault::TokenVault {
 public:
  explicit RecordingVault(const std::vector<Stored>& stored) {
    for (const Stored& s : stored) inner_.insert(s.key, mapping_of(s));
  }
  void insert(std::string_view token, vault::TokenMapping mapping) override {
    inner_.insert(token, std::move(mapping));
  }
  std::optional<vault::TokenMapping> get(std::string_view token) const override {
    gets.emplace_back(token);
    return inner_.get(token);
  }
  std::optional<vault::TokenMapping> find_by_value(std::string_view value) const override {
    value_lookups.emplace_back(value);
    return inner_.find_by_value(value);
  }
  void remove_session(const Uuid& uuid) override { inner_.remove_session(uuid); }
  void remove(std::string_view token) override { inner_.remove(token); }
  bool insert_if_value_free(std::string_view value, std::string_view token,
                            vault::TokenMapping mapping) override {
    return inner_.insert_if_value_free(value, token, std::move(mapping));
  }

  mutable std::vector<std::string> gets;
  mutable std::vector<std::string> value_lookups;

 private:
  vault::InMemoryTokenVault inner_;
};

struct Outcome {
  std::string payload;
  uint32_t count = 0;
  std::vector<std::string> names;
};

Outcome detokenize_json(const std::string& payload, const vault::TokenVault& vault,
                        bool signed_tokens) {
  json::Arena arena;
  auto parsed = json::parse(payload, arena);
  EXPECT_TRUE(parsed.ok()) << payload;
  json::Value root = parsed.value();
  DetokenizeStats stats;
  detokenize(root, vault, signed_tokens, stats, arena);
  return Outcome{json::to_json(root), stats.count, stats.names.names()};
}

std::string canonical(const std::string& payload) {
  json::Arena arena;
  return json::to_json(json::parse(payload, arena).value());
}

std::string str(const std::string& text) { return R"({"t":")" + text + R"("})"; }

struct Case {
  const char* what;
  bool signed_tokens;
  std::string payload;
  std::string expected;  // empty: unchanged
  uint32_t count;
  std::vector<std::string> names;
  std::vector<Stored> extra = {};
};

TEST(Detokenizer, Table) {
  const std::vector<Case> cases = {
      {"unsigned token, mode 0", false, str("Hi <PERSON:0a1b2c3d>"), str("Hi Ada"), 1, {"PERSON"}},
      {"unsigned token, mode 1", true, str("Hi <PERSON:0a1b2c3d>"), str("Hi Ada"), 1, {"PERSON"}},
      {"signed token, mode 0", false, str("Hi <PERSON:0a1b2c3d-417>"), "", 0, {}},
      {"signed token, mode 1", true, str("Hi <PERSON:0a1b2c3d-417>"), str("Hi Ada"), 1,
       {"PERSON"}},
      {"any three digits, mode 1", true, str("<PERSON:0a1b2c3d-999>"), str("Ada"), 1, {"PERSON"}},
      {"signed token without mapping, mode 1", true, str("<PERSON:ffffffff-417>"), "", 0, {}},
      {"the same token twice", false, str("<PERSON:0a1b2c3d> and <PERSON:0a1b2c3d>"),
       str("Ada and Ada"), 2, {"PERSON"}},
      {"the same signed token twice, mode 1", true,
       str("<PERSON:0a1b2c3d-417><PERSON:0a1b2c3d-417>"), str("AdaAda"), 2, {"PERSON"}},
      {"one from each pass, mode 1", true, str("<PERSON:0a1b2c3d-417> / <PERSON:0a1b2c3d>"),
       str("Ada / Ada"), 2, {"PERSON"}},
      {"only the unsigned one, mode 0", false, str("<PERSON:0a1b2c3d-417> / <PERSON:0a1b2c3d>"),
       str("<PERSON:0a1b2c3d-417> / Ada"), 1, {"PERSON"}},
      {"unknown token", false, str("<PERSON:ffffffff>"), "", 0, {}},
      {"lower-case type is never recognised", true, str("<person:0a1b2c3d> <person:0a1b2c3d-1>"),
       "", 0, {}, {{"<person:0a1b2c3d>", "Eve", "person"}}},
      {"upper-case hex needs that exact key", false, str("<PERSON:0A1B2C3D>"), "", 0, {}},
      {"upper-case hex with that exact key", false, str("<PERSON:0A1B2C3D>"), str("Upper"), 1,
       {"PERSON"}, {{"<PERSON:0A1B2C3D>", "Upper", "PERSON"}}},
      {"keys are never restored", true, R"({"<PERSON:0a1b2c3d>":"x","0a1b2c3d":1})", "", 0, {}},
      {"names are the stored types", false, str("<ID:12345678>"), str("x"), 1, {"CUSTOM"},
       {{"<ID:12345678>", "x", "CUSTOM"}}},
      {"malformed tokens", true,
       str("<PERSON:0a1b2c3d-41> <PERSON:0a1b2c3d-4170> <PERSON:0a1b2c3> <:0a1b2c3d> "
           "<PER SON:0a1b2c3d> <PERSON:0a1b2c3g> <PERSON 0a1b2c3d> PERSON:0a1b2c3d>"),
       "", 0, {}},
      {"tokens inside other text", false, str("<<PERSON:0a1b2c3d>>x<PERSON:0a1b2c3d>0"),
       str("<Ada>xAda0"), 2, {"PERSON"}},
      {"empty original", false, str("[<E:00000000>]"), str("[]"), 1, {"E"},
       {{"<E:00000000>", "", "E"}}},

      // Bare values.
      {"bare value", false, str("0a1b2c3d"), str("Ada"), 1, {"PERSON"}},
      {"bare value, mode 1", true, str("0a1b2c3d"), str("Ada"), 1, {"PERSON"}},
      {"bare value held by two keys", false, str("0a1b2c3d"), "", 0, {},
       {{"<PHONE:0a1b2c3d>", "555", "PHONE"}}},
      {"bare value after a space", false, str(" 0a1b2c3d"), "", 0, {}},
      {"nine digits", false, str("0a1b2c3d9"), "", 0, {}},
      {"seven digits", false, str("0a1b2c3"), "", 0, {}},
      {"bare upper-case value is matched exactly", false, str("0A1B2C3D"), "", 0, {}},
      {"bare upper-case value with its key", false, str("0A1B2C3D"), str("Up"), 1, {"X"},
       {{"<X:0A1B2C3D>", "Up", "X"}}},

      {"scalars and empty containers", true, R"([1,-2,3.5,true,false,null,[],{},""])", "", 0,
       {}},
      {"arrays and nested objects", false,
       R"(["<PERSON:0a1b2c3d>",{"k":["0a1b2c3d"]}])", R"(["Ada",{"k":["Ada"]}])", 2,
       {"PERSON"}},

      // An original that holds a token text.
      {"signed pass, then the unsigned pass on its result", true, str("<WRAP:11111111-123>"),
       str("see Ada"), 2, {"WRAP", "PERSON"},
       {{"<WRAP:11111111>", "see <PERSON:0a1b2c3d>", "WRAP"}}},
      {"the unsigned pass replaces only what it scanned", false, str("<WRAP:11111111>"),
       str("see <PERSON:0a1b2c3d>"), 1, {"WRAP"},
       {{"<WRAP:11111111>", "see <PERSON:0a1b2c3d>", "WRAP"}}},
      {"a token brought in is replaced if also scanned", false,
       str("<WRAP:11111111> <PERSON:0a1b2c3d>"), str("see Ada Ada"), 2, {"WRAP", "PERSON"},
       {{"<WRAP:11111111>", "see <PERSON:0a1b2c3d>", "WRAP"}}},
      {"the signed pass scans the text as received", true, str("<WRAP:22222222-100>"),
       str("x <PERSON:0a1b2c3d-555>"), 1, {"WRAP"},
       {{"<WRAP:22222222>", "x <PERSON:0a1b2c3d-555>", "WRAP"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Stored> stored = {kAda};
    stored.insert(stored.end(), c.extra.begin(), c.extra.end());
    const RecordingVault vault(stored);
    const Outcome out = detokenize_json(c.payload, vault, c.signed_tokens);
    EXPECT_EQ(out.payload, canonical(c.expected.empty() ? c.payload : c.expected));
    EXPECT_EQ(out.count, c.count);
    EXPECT_THAT(out.names, ElementsAreArray(c.names));
  }
}

// Names merge depth first: object members by key, array elements by index.
TEST(Detokenizer, NamesFollowTheVisitingOrder) {
  const RecordingVault vault({{"<A:00000001>", "a", "A"},
                              {"<B:00000002>", "b", "B"},
                              {"<M:00000003>", "m", "M"},
                              {"<Z:00000004>", "z", "Z"}});
  const Outcome flat = detokenize_json(R"({"b":"<B:00000002>","a":"<A:00000001>"})", vault, false);
  EXPECT_EQ(flat.payload, R"({"a":"a","b":"b"})");
  EXPECT_THAT(flat.names, ElementsAre("A", "B"));

  const Outcome nested = detokenize_json(
      R"([{"z":"<Z:00000004>","m":["<M:00000003> <A:00000001>"]},"<B:00000002> <Z:00000004>"])",
      vault, false);
  EXPECT_THAT(nested.names, ElementsAre("M", "A", "Z", "B"));
  EXPECT_EQ(nested.count, 5u);
}

// What is looked up, and how: the signed form is looked up under its
// unsigned key, lookups are exact, keys and non-tokens are never looked up,
// and only an exact eight-digit string is looked up by value.
TEST(Detokenizer, Lookups) {
  struct LookupCase {
    std::string text;
    bool signed_tokens;
    std::vector<std::string> gets;
    std::vector<std::string> value_lookups;
  };
  const std::vector<LookupCase> cases = {
      {"<PERSON:0a1b2c3d-417>", true, {"<PERSON:0a1b2c3d>"}, {}},
      {"<PERSON:ffffffff-417> <PERSON:ffffffff>", true,
       {"<PERSON:ffffffff>", "<PERSON:ffffffff>"}, {}},
      {"<PERSON:0a1b2c3d-417>", false, {}, {}},
      {"<PERSON:0A1B2C3D>", false, {"<PERSON:0A1B2C3D>"}, {}},
      {"<person:0a1b2c3d>", true, {}, {}},
      {"0a1b2c3d", false, {}, {"0a1b2c3d"}},
      {"0A1B2C3D", true, {}, {"0A1B2C3D"}},
      {" 0a1b2c3d", false, {}, {}},
      {"0a1b2c3d ", false, {}, {}},
      {"0a1b2c3d9", false, {}, {}},
      {"0a1b2c3g", false, {}, {}},
      {"", false, {}, {}},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.text);
    const RecordingVault vault({kAda});
    (void)detokenize_json(str(c.text), vault, c.signed_tokens);
    EXPECT_THAT(vault.gets, ElementsAreArray(c.gets));
    EXPECT_THAT(vault.value_lookups, ElementsAreArray(c.value_lookups));
  }

  const RecordingVault vault({kAda});
  (void)detokenize_json(R"({"<PERSON:0a1b2c3d>":1,"0a1b2c3d":null})", vault, true);
  EXPECT_TRUE(vault.gets.empty());
  EXPECT_TRUE(vault.value_lookups.empty());
}

// Restoring does not use up a mapping: the same token is restored again by
// later walks.
TEST(Detokenizer, VaultIsOnlyRead) {
  vault::InMemoryTokenVault vault;
  vault.insert(kAda.key, mapping_of(kAda));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(detokenize_json(str("<PERSON:0a1b2c3d>"), vault, false).payload, str("Ada"));
  }
  EXPECT_EQ(vault.size(), 1u);
}

// detokenize_string against the restoration rules done the plain way: each
// found token's every occurrence replaced in turn on a working copy. Originals
// are pieces of token text, so restored text often forms new tokens with what
// surrounds it, which is where replacing at once and in turn part ways.
TEST(Detokenizer, MatchesReplacementInTurnOnRandomTexts) {
  const re2::RE2 signed_re("<[A-Z0-9_]+:[0-9a-fA-F]{8}-[0-9]{3}>");
  const re2::RE2 unsigned_re("<[A-Z0-9_]+:[0-9a-fA-F]{8}>");
  const std::vector<std::string> keys = {"<A:0000000a>", "<B:0000000b>", "<A:0000000b>",
                                         "<C:12345678>"};
  const std::vector<std::string> pieces = {
      "x", " ", "<", ">", "<A:", "0000", "000a>", "0000000b", "-123>", "<B:0000000b>",
      "<A:0000000a-001>", "<C:12345678>", "<B:", "b>", "A", ":"};
  std::mt19937 rng(9157);
  size_t in_turn_differs = 0;
  for (int round = 0; round < 4000; ++round) {
    vault::InMemoryTokenVault vault;
    std::vector<std::pair<std::string, std::string>> originals;  // key -> original
    for (const std::string& key : keys) {
      if (rng() % 4 == 0) continue;
      std::string original;
      const size_t n = 1 + rng() % 3;
      for (size_t i = 0; i < n; ++i) original += pieces[rng() % pieces.size()];
      vault.insert(key, mapping_of({key, original, key.substr(1, 1)}));
      originals.emplace_back(key, original);
    }
    auto original_of = [&](const std::string& key) -> const std::string* {
      for (const auto& [k, o] : originals) {
        if (k == key) return &o;
      }
      return nullptr;
    };
    auto replace_all = [](std::string& w, const std::string& from, const std::string& to) {
      std::string out;
      size_t pos = 0;
      for (size_t p = w.find(from); p != std::string::npos; p = w.find(from, pos)) {
        out += w.substr(pos, p - pos) + to;
        pos = p + from.size();
      }
      w = out + w.substr(pos);
    };

    std::string text;
    const size_t n = rng() % 10;
    for (size_t i = 0; i < n; ++i) {
      text += rng() % 2 ? keys[rng() % keys.size()] : pieces[rng() % pieces.size()];
    }
    const bool signed_tokens = rng() % 2 == 0;
    // A bare eight-digit value takes the by-value path, which the table covers.
    if (re2::RE2::FullMatch(text, "[0-9a-fA-F]{8}")) continue;

    // The plain way.
    std::string working = text;
    uint32_t count = 0;
    std::string at_once = text;
    if (signed_tokens) {
      re2::StringPiece input(text), m;
      while (re2::RE2::FindAndConsume(&input, "(" + signed_re.pattern() + ")", &m)) {
        const std::string token(m);
        const std::string* o = original_of(token.substr(0, token.size() - 5) + ">");
        if (o == nullptr) continue;
        replace_all(working, token, *o);
        ++count;
      }
    }
    std::vector<std::string> scanned;
    {
      re2::StringPiece input(working), m;
      while (re2::RE2::FindAndConsume(&input, "(" + unsigned_re.pattern() + ")", &m)) {
        scanned.emplace_back(m);
      }
    }
    for (const std::string& token : scanned) {
      const std::string* o = original_of(token);
      if (o == nullptr) continue;
      replace_all(working, token, *o);
      ++count;
    }

    json::Arena arena;
    DetokenizeStats stats;
    SCOPED_TRACE("text \"" + text + "\" signed " + std::to_string(signed_tokens));
    const std::string_view got = detokenize_string(text, vault, signed_tokens, stats, arena);
    ASSERT_EQ(got, working);
    ASSERT_EQ(stats.count, count);

    // How often the one-pass result needed the replacement in turn: the
    // generator must reach that path for the comparison to mean something.
    if (!signed_tokens && !scanned.empty()) {
      std::string once;
      size_t pos = 0;
      re2::StringPiece input(text), m;
      while (re2::RE2::FindAndConsume(&input, "(" + unsigned_re.pattern() + ")", &m)) {
        const size_t start = static_cast<size_t>(m.data() - text.data());
        const std::string* o = original_of(std::string(m));
        once += text.substr(pos, start - pos) + (o ? *o : std::string(m));
        pos = start + m.size();
      }
      once += text.substr(pos);
      if (once != working) ++in_turn_differs;
    }
  }
  EXPECT_GT(in_turn_differs, 100u);
}

// The restoration rules done the plain way: each found token's every
// occurrence replaced in turn, over the whole current text. Gives up (returns
// false) once the text grows past `limit`, as originals that hold their own
// token can double it at every step.
bool replace_in_turn(std::string& working, const std::vector<FoundToken>& found, size_t limit) {
  for (const FoundToken& f : found) {
    std::string out;
    size_t pos = 0;
    for (size_t p = working.find(f.token); p != std::string::npos;
         p = working.find(f.token, pos)) {
      out.append(working, pos, p - pos).append(f.original);
      pos = p + f.token.size();
    }
    out.append(working, pos, std::string::npos);
    working.swap(out);
    if (working.size() > limit) return false;
  }
  return true;
}

// The tokens of one pass's form in `text` that `originals` (unsigned key ->
// original) knows, in scan order.
std::vector<FoundToken> found_in(std::string_view text, bool want_signed,
                                 const std::map<std::string, std::string>& originals) {
  std::vector<FoundToken> found;
  for (TokenMatch m = find_token(text, 0, want_signed); m.start != std::string_view::npos;
       m = find_token(text, m.end, want_signed)) {
    const std::string_view token = text.substr(m.start, m.end - m.start);
    std::string key(want_signed ? token.substr(0, token.size() - 5) : token);
    if (want_signed) key += '>';
    auto it = originals.find(key);
    if (it != originals.end()) found.push_back({token, it->second});
  }
  return found;
}

// restore_in_turn against the plain replacement in turn, on random texts and
// originals built from token fragments: issued tokens in both forms, "<",
// type letters, ":", hex digits, ">", "-123". Originals hold such fragments
// and whole token texts too, so that restored text forms tokens with what
// surrounds it, with other originals and with itself, and brings in
// occurrences of tokens that later steps replace; the same token found twice
// replaces what the first step brought in.
TEST(RestoreInTurn, MatchesPlainReplacementOnRandomTexts) {
  const std::vector<std::string> keys = {"<A:0000000a>", "<B:0000000a>", "<AA:0000000b>",
                                         "<A:0000000b>", "<B_1:aaaaaaaa>"};
  std::vector<std::string> fragments = {"<",    "A",    "B",  "AA", "_1", ":", "0", "0000",
                                        "000a", "0000000", "a", "b",  "aaaa", ">", "-",
                                        "-123", "-12",  "3>", " ",   "<<", "AAAAAAAA"};
  for (const std::string& key : keys) {
    fragments.push_back(key.substr(0, key.find(':')));
    fragments.push_back(key.substr(0, key.find(':') + 1));
    fragments.push_back(key.substr(key.find(':')));
    fragments.push_back(key.substr(key.find(':'), 9));
  }
  std::vector<std::string> tokens;
  for (const std::string& key : keys) {
    tokens.push_back(key);
    tokens.push_back(key.substr(0, key.size() - 1) + "-123>");
  }
  std::mt19937 rng(60417);
  // Up to `max_count` parts, each a whole token text one time in two.
  auto pick = [&](size_t max_count) {
    std::string s;
    const size_t n = rng() % (max_count + 1);
    for (size_t i = 0; i < n; ++i) {
      s += rng() % 2 ? tokens[rng() % tokens.size()] : fragments[rng() % fragments.size()];
    }
    return s;
  };
  size_t compared[2] = {0, 0};
  size_t differs_from_at_once = 0;
  for (int round = 0; round < 40000; ++round) {
    std::map<std::string, std::string> originals;
    for (const std::string& key : keys) {
      if (rng() % 4 != 0) originals[key] = pick(rng() % 2 ? 2 : 4);
    }
    const std::string text = pick(16);
    const bool want_signed = rng() % 2 == 0;
    const std::vector<FoundToken> found = found_in(text, want_signed, originals);
    std::string expected = text;
    if (!replace_in_turn(expected, found, size_t{1} << 16)) continue;

    SCOPED_TRACE("text \"" + text + "\" signed " + std::to_string(want_signed));
    json::Arena arena;
    RestoreWork work;
    ASSERT_EQ(restore_in_turn(text, found, arena, work), expected);
    ++compared[want_signed ? 1 : 0];

    std::string at_once;
    size_t pos = 0;
    for (const FoundToken& f : found) {
      const size_t start = static_cast<size_t>(f.token.data() - text.data());
      at_once += text.substr(pos, start - pos) + std::string(f.original);
      pos = start + f.token.size();
    }
    at_once += text.substr(pos);
    if (at_once != expected) ++differs_from_at_once;
  }
  // Both passes are compared, and often where replacing at once would be
  // wrong.
  EXPECT_GT(compared[0], 15000u);
  EXPECT_GT(compared[1], 15000u);
  EXPECT_GT(differs_from_at_once, 2000u);
}

// A dense input for restoration in turn: the text, the vault's mappings and
// the restored text.
struct DenseInput {
  std::string text;
  std::vector<Stored> stored;
  std::string expected;
};

// The issued token "<E:...>" number `i`, and the mappings of the first
// `count` of them, number `i` restoring to `original(i)`. Texts name them
// again and again, as replies repeat what they were given.
std::string issued(size_t i, bool signed_form) {
  char buf[32];
  std::snprintf(buf, sizeof buf, signed_form ? "<E:%08zx-123>" : "<E:%08zx>", i);
  return buf;
}
void issue(std::vector<Stored>& stored, const std::function<std::string(size_t)>& original,
           size_t count = 1000) {
  for (size_t i = 0; i < count; ++i) stored.push_back({issued(i, false), original(i), "E"});
}

// Inputs of about `size` bytes that force restoration in turn, each where the
// plain way passes over the whole text once per token.
const std::vector<std::pair<const char*, std::function<DenseInput(size_t)>>> kDenseInputs = {
    // A reply that wraps one issued eight-digit value as "<A:" token ">",
    // which restores to the token text "<A:10000000>", and then repeats
    // issued tokens.
    {"one wrapped token, then issued ones",
     [](size_t size) {
       DenseInput in;
       auto digits = [](size_t i) { return std::to_string(10000000 + i % 1000); };
       issue(in.stored, digits);
       in.text = "<A:" + issued(0, false) + ">";
       in.expected = "<A:" + digits(0) + ">";
       for (size_t i = 1; in.text.size() < size; ++i) {
         in.text += " " + issued(i % 1000, false);
         in.expected += " " + digits(i);
       }
       return in;
     }},
    // Every 16 bytes an original forms "<B:12345679>" with the "<B" before
    // it and the "9>" after it; that token is restored too, last.
    {"tokens formed around each restored original",
     [](size_t size) {
       DenseInput in;
       issue(in.stored, [](size_t) { return ":1234567"; });
       in.stored.push_back({"<B:12345679>", "b", "B"});
       for (size_t i = 0; in.text.size() < size; ++i) {
         in.text += "<B" + issued(i % 1000, false) + "9>";
         in.expected += "b";
       }
       in.text += "<B:12345679>";
       in.expected += "b";
       return in;
     }},
    // The same in the signed pass.
    {"signed tokens formed around each restored original",
     [](size_t size) {
       DenseInput in;
       issue(in.stored, [](size_t) { return ":1234567"; });
       in.stored.push_back({"<B:12345679>", "b", "B"});
       for (size_t i = 0; in.text.size() < size; ++i) {
         in.text += "<B" + issued(i % 1000, true) + "9-123>";
         in.expected += "b";
       }
       in.text += "<B:12345679-123>";
       in.expected += "b";
       return in;
     }},
    // Every original holds the token text "<C:0000000c>", which is restored
    // last, in every place the originals brought it to.
    {"originals holding token text",
     [](size_t size) {
       DenseInput in;
       issue(in.stored, [](size_t) { return "[<C:0000000c>]"; });
       in.stored.push_back({"<C:0000000c>", "c", "C"});
       for (size_t i = 0; in.text.size() < size; ++i) {
         in.text += issued(i % 1000, false) + "    ";
         in.expected += "[c]    ";
       }
       in.text += "<C:0000000c>";
       in.expected += "c";
       return in;
     }},
    // Runs of 255 type letters after a "<", each closed into a long token by
    // the original after it.
    {"long type runs before tokens",
     [](size_t size) {
       DenseInput in;
       const std::string run = "<" + std::string(255, 'A');
       issue(in.stored, [](size_t) { return ":12345678>"; });
       in.stored.push_back({run + ":12345678>", "L", "L"});
       for (size_t i = 0; in.text.size() < size; ++i) {
         in.text += run + issued(i % 1000, false);
         in.expected += "L";
       }
       in.text += run + ":12345678>";
       in.expected += "L";
       return in;
     }},
    // A run of type letters that the originals build one letter per step,
    // an open start of the long token at the end all along: every token is
    // a distinct one.
    {"a type run built by originals",
     [](size_t size) {
       DenseInput in;
       issue(in.stored, [](size_t) { return "A"; }, size / 12);
       in.text = "<";
       for (size_t i = 0; in.text.size() < size * 12 / 13; ++i) in.text += issued(i, false);
       const std::string run = "<" + std::string(in.text.size() / 12, 'A');
       in.stored.push_back({run + ":12345678>", "L", "L"});
       in.text += ":12345678> " + run + ":12345678>";
       in.expected = "L L";
       return in;
     }},
    // One run of type letters over a quarter of the text, closed by the
    // first original, with issued tokens after it.
    {"one long type run before many tokens",
     [](size_t size) {
       DenseInput in;
       const std::string run = "<" + std::string(size / 4, 'A');
       issue(in.stored, [](size_t) { return ":12345678>"; });
       in.stored.push_back({run + ":12345678>", "L", "L"});
       in.text = run + issued(0, false);
       in.expected = "L";
       for (size_t i = 1; in.text.size() < size * 3 / 4; ++i) {
         in.text += " " + issued(i % 1000, false);
         in.expected += " :12345678>";
       }
       in.text += " " + run + ":12345678>";
       in.expected += " L";
       return in;
     }},
};

// Work per input byte at 1 MiB stays within a tenth of that at 128 KiB, on
// every dense input: restoration in turn passes over the text a bounded
// number of times, whatever the number of tokens and the length of runs.
TEST(RestoreInTurn, WorkGrowsLinearlyWithTheText) {
  for (const auto& [what, make] : kDenseInputs) {
    SCOPED_TRACE(what);
    double per_byte[2][3] = {};
    for (const size_t size : {size_t{128} << 10, size_t{1} << 20}) {
      const DenseInput in = make(size);
      const RecordingVault vault(in.stored);
      json::Arena arena;
      DetokenizeStats stats;
      const bool signed_tokens = in.text.find("-123>") != std::string::npos;
      ASSERT_TRUE(detokenize_string(in.text, vault, signed_tokens, stats, arena) == in.expected);
      const double n = static_cast<double>(in.text.size());
      const int at = size == (size_t{1} << 20) ? 1 : 0;
      per_byte[at][0] = static_cast<double>(stats.work.bytes) / n;
      per_byte[at][1] = static_cast<double>(stats.work.marks) / n;
      per_byte[at][2] = static_cast<double>(stats.work.pieces) / n;
    }
    EXPECT_GT(per_byte[0][1], 0.0);  // restoration in turn ran
    for (int k = 0; k < 3; ++k) {
      EXPECT_LE(per_byte[1][k], 1.1 * per_byte[0][k]) << "counter " << k;
    }
  }
}

// find_token against RE2 find-all with the two patterns that define the
// token forms, on random strings built from token fragments.
TEST(FindToken, MatchesTheTokenPatterns) {
  const re2::RE2 signed_re("<[A-Z0-9_]+:[0-9a-fA-F]{8}-[0-9]{3}>");
  const re2::RE2 unsigned_re("<[A-Z0-9_]+:[0-9a-fA-F]{8}>");
  ASSERT_TRUE(signed_re.ok() && unsigned_re.ok());
  const std::vector<std::string> fragments = {
      "<", ">", ":", "-", "A", "Z", "_", "0", "9", "a", "f", "F", "g", " ", "\xC3\xA9",
      "0a1b2c3d", "0A1B2C3D", "1234567", "PERSON", "<PERSON:", "<A_1:", "-417>", "-41", "-4170>",
      "ffffffff>", "12345678-999>", "<<", "::", "<PERSON:0a1b2c3d>", "<X_9:FFFFFFFF-000>",
      "<PERSON:0a1b2c3d-417", "<Q:0a1b2c3d", "<person:0a1b2c3d>", "<Person:", "<a:", "<A-B:",
  };
  std::mt19937 rng(4242);
  size_t spans[2] = {0, 0};
  for (int iteration = 0; iteration < 20000; ++iteration) {
    std::string s;
    const size_t n = rng() % 12;
    for (size_t i = 0; i < n; ++i) s += fragments[rng() % fragments.size()];
    for (const bool want_signed : {false, true}) {
      SCOPED_TRACE((want_signed ? "signed: \"" : "unsigned: \"") + s + "\"");
      const re2::RE2& re = want_signed ? signed_re : unsigned_re;
      std::vector<std::pair<size_t, size_t>> expected;
      re2::StringPiece m;
      for (size_t pos = 0; pos <= s.size() &&
                           re.Match(s, pos, s.size(), re2::RE2::UNANCHORED, &m, 1);) {
        const size_t start = static_cast<size_t>(m.data() - s.data());
        expected.emplace_back(start, start + m.size());
        pos = start + m.size();
      }
      std::vector<std::pair<size_t, size_t>> got;
      for (TokenMatch t = find_token(s, 0, want_signed); t.start != std::string_view::npos;
           t = find_token(s, t.end, want_signed)) {
        got.emplace_back(t.start, t.end);
        ASSERT_LE(got.size(), s.size());
      }
      ASSERT_EQ(got, expected);
      spans[want_signed ? 1 : 0] += got.size();
    }
  }
  // Both forms occur often enough for the comparison to mean something.
  EXPECT_GT(spans[0], 3000u);
  EXPECT_GT(spans[1], 3000u);
}

}  // namespace
}  // namespace quorvel::enforcer
