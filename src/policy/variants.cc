/*
 * Reads policy values out of parsed JSON, where a record may be an object with named members or a
 * positional array, and a tagged variant keeps its tag in a "type" member or as the array's first
 * element. read_tag picks the variant. A RecordReader built for that variant's member names then
 * checks the shape and fills fields by index. The reader keeps only its first failure and turns
 * every later call into a no-op, so reader functions make all their reads unconditionally. Failure
 * texts carry a path of ".name" and "[k]" segments joined by within.
 */
#include "policy/variants.h"

#include <array>

#include "json/writer.h"
#include "policy/record_names.h"

namespace quorvel::policy {
namespace {

// Document texts quoted in failure texts are cut, at a UTF-8 boundary, so a
// huge tag cannot make a huge report.
constexpr size_t kMaxQuoted = 40;

// Yields the text as a JSON string literal. Past kMaxQuoted bytes it keeps 40 bytes, backing off
// while the first dropped byte is a UTF-8 continuation byte (10xxxxxx), so no character is split.
// For example, if a 3-byte character starts at byte 39, n falls to 39. The "..." goes outside the
// quotes.
std::string quoted(std::string_view text) {
  bool cut = false;
  if (text.size() > kMaxQuoted) {
    size_t n = kMaxQuoted;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    text = text.substr(0, n);
    cut = true;
  }
  json::Writer w;
  w.string(text);
  std::string out(w.view());
  if (cut) out += "...";
  return out;
}

std::string unknown_type(std::string_view tag) { return "unknown type " + quoted(tag); }

}  // namespace

// A failure that already starts with a segment ('.' or '[') is glued on directly, and any other
// gets ": ". For example, within(".sink", "[0]: expected a string") gives ".sink[0]: expected a
// string". An empty failure still gets ": ".
std::string within(std::string_view segment, std::string failure) {
  std::string out(segment);
  if (failure.empty() || (failure[0] != '.' && failure[0] != '[')) out += ": ";
  out += failure;
  return out;
}

// The phrase that follows "got" in failure texts. A kind outside the switch falls back to "a
// value".
std::string_view describe_kind(const json::Value& v) {
  switch (v.kind) {
    case json::Kind::kNull:
      return "null";
    case json::Kind::kBool:
      return "a boolean";
    case json::Kind::kUint:
      return "an unsigned integer";
    case json::Kind::kInt:
      return "a negative integer";
    case json::Kind::kDouble:
      return "a number with fraction or exponent";
    case json::Kind::kString:
      return "a string";
    case json::Kind::kArray:
      return "an array";
    case json::Kind::kObject:
      return "an object";
  }
  return "a value";
}

// ---- RecordReader

RecordReader::RecordReader(const json::Value& v, std::span<const std::string_view> names,
                           size_t defaulted, bool tagged)
    : v_(v),
      names_(names),
      first_defaulted_(names.size() - defaulted),
      offset_(tagged ? 1 : 0) {
  // An object is accepted whatever its members, which are checked one read at a time. An array
  // must hold the tag slot, when tagged, plus every non-defaulted member, and at most all members.
  if (v.is_object()) return;
  if (!v.is_array()) {
    failed_ = true;
    failure_ = expected("an object or an array", v);
    return;
  }
  // For example, a tagged reader with two names and none defaulted needs exactly 3 elements and
  // reports "expected 3 elements, got 2". With no names it needs 1 and says "1 element". Defaulted
  // members make the range read "a to b".
  const size_t most = offset_ + names.size();
  const size_t least = offset_ + first_defaulted_;
  if (v.size < least || v.size > most) {
    failed_ = true;
    failure_ = "expected " + std::to_string(least);
    if (least != most) failure_ += " to " + std::to_string(most);
    failure_ += most == 1 ? " element" : " elements";
    failure_ += ", got " + std::to_string(v.size);
  }
}

// i counts members without the tag, so the array position is shifted by offset_. Reading past a
// short array's end yields null, which the constructor allows only for defaulted members.
const json::Value* RecordReader::lookup(size_t i) const {
  if (v_.is_object()) return v_.find(names_[i]);
  const size_t k = offset_ + i;
  return k < v_.size ? &v_.items[k] : nullptr;
}

// Array segments use the element's real position, tag slot included, so the path matches the
// document.
std::string RecordReader::segment(size_t i) const {
  if (v_.is_object()) return std::string(".").append(names_[i]);
  return index_segment(offset_ + i);
}

std::string RecordReader::index_segment(size_t k) {
  return std::string("[").append(std::to_string(k)).append("]");
}

std::string RecordReader::expected(std::string_view wanted, const json::Value& got) {
  return "expected " + std::string(wanted) + ", got " + std::string(describe_kind(got));
}

const json::Value* RecordReader::required(size_t i) {
  // Once failed, every read returns null, so fields keep their prior values and only the first
  // failure is reported.
  if (failed_) return nullptr;
  const json::Value* v = lookup(i);
  if (v == nullptr) {
    // The constructor has checked the array length, so only an object can
    // lack a required member.
    failed_ = true;
    failure_ = "missing member \"" + std::string(names_[i]) + "\"";
  }
  return v;
}

const json::Value* RecordReader::defaulted(size_t i) {
  // Null here means the member is absent and the field keeps its default, not a failure.
  if (failed_) return nullptr;
  return lookup(i);
}

void RecordReader::fail(size_t i, std::string_view what) {
  if (failed_) return;
  failed_ = true;
  failure_ = within(segment(i), std::string(what));
}

// Takes a nested reader's failure, which may already begin with its own path, so it joins as e.g.
// "[2].name: ...".
void RecordReader::fail_below(size_t i, std::string failure) {
  if (failed_) return;
  failed_ = true;
  failure_ = within(segment(i), std::move(failure));
}

void RecordReader::boolean(size_t i, bool& out) {
  const json::Value* v = required(i);
  if (v == nullptr) return;
  // On a wrong kind, out is left unchanged and the failure is placed under the member's path.
  if (v->kind != json::Kind::kBool) return fail(i, expected("a boolean", *v));
  out = v->boolean;
}

void RecordReader::string(size_t i, std::string& out) {
  const json::Value* v = required(i);
  if (v == nullptr) return;
  if (!v->is_string()) return fail(i, expected("a string", *v));
  out.assign(v->string());
}

void RecordReader::unsigned_integer(size_t i, uint64_t& out) {
  const json::Value* v = required(i);
  if (v == nullptr) return;
  if (v->kind != json::Kind::kUint) return fail(i, expected("an unsigned integer", *v));
  out = v->uint_value;
}

// ---- tags and variants

StrictResult<std::string_view> read_tag(const json::Value& v) {
  // The tag's place depends on the record's form. `where` is the path used if the tag is not a
  // string.
  const json::Value* tag = nullptr;
  std::string_view where;
  if (v.is_object()) {
    tag = v.find("type");
    if (tag == nullptr) return Err(std::string("missing member \"type\""));
    where = ".type";
  } else if (v.is_array()) {
    if (v.size == 0) return Err(std::string("empty array, expected a tag first"));
    tag = &v.items[0];
    where = "[0]";
  } else {
    return Err(RecordReader::expected("an object or an array", v));
  }
  if (!tag->is_string()) return Err(within(where, RecordReader::expected("a string", *tag)));
  return tag->string();
}

StrictResult<MaskingStrategy> read_masking_strategy(const json::Value& v) {
  auto tag = read_tag(v);
  if (!tag.ok()) return Err(std::move(tag).error());
  const std::string_view t = *tag;
  if (t == "redact") {
    // Redact has no members, but the reader still rejects an array holding anything after the tag.
    return RecordReader(v, {}, 0, true).finish(MaskingStrategy{Redact{}});
  }
  if (t == "partial_mask") {
    RecordReader r(v, record_names::kPartialMask, 0, true);
    PartialMask m;
    r.unsigned_integer(0, m.preserve_prefix);
    r.unsigned_integer(1, m.preserve_suffix);
    return std::move(r).finish(MaskingStrategy{m});
  }
  if (t == "replace") {
    RecordReader r(v, record_names::kReplace, 0, true);
    Replace m;
    r.string(0, m.with);
    return std::move(r).finish(MaskingStrategy{std::move(m)});
  }
  if (t == "hash") {
    RecordReader r(v, record_names::kHash, 0, true);
    Hash m;
    r.string(0, m.algorithm);
    r.string(1, m.salt_env);
    return std::move(r).finish(MaskingStrategy{std::move(m)});
  }
  // The tag is quoted and cut to kMaxQuoted bytes.
  return Err(unknown_type(t));
}

StrictResult<PiiBackend> read_pii_backend(const json::Value& v) {
  auto tag = read_tag(v);
  if (!tag.ok()) return Err(std::move(tag).error());
  const std::string_view t = *tag;
  if (t == "regex") {
    RecordReader r(v, record_names::kRegexBackend, 0, true);
    Regex b;
    r.list(0, b.patterns, read_pii_pattern);
    return std::move(r).finish(PiiBackend{std::move(b)});
  }
  if (t == "llm") {
    RecordReader r(v, record_names::kLlmBackend, 0, true);
    Llm b;
    r.string(0, b.llm_url);
    r.record(1, b.llm_config, read_llm_config);
    return std::move(r).finish(PiiBackend{std::move(b)});
  }
  return Err(unknown_type(t));
}

StrictResult<OutputSink> read_output_sink(const json::Value& v) {
  auto tag = read_tag(v);
  if (!tag.ok()) return Err(std::move(tag).error());
  const std::string_view t = *tag;
  if (t == "stdout") return RecordReader(v, {}, 0, true).finish(OutputSink{Stdout{}});

  // The three sinks with data share their one member.
  OutputSink sink;
  // Points at the path member of whichever alternative was emplaced, so one reader fills all
  // three.
  std::string* path = nullptr;
  if (t == "file") {
    path = &sink.emplace<File>().path;
  } else if (t == "http") {
    path = &sink.emplace<Http>().path;
  } else if (t == "trace_collector") {
    path = &sink.emplace<TraceCollector>().path;
  } else {
    return Err(unknown_type(t));
  }
  // Built only after the tag is known, so an unknown tag is reported before the record's shape is
  // checked.
  RecordReader r(v, record_names::kSinkPath, 0, true);
  r.string(0, *path);
  return std::move(r).finish(std::move(sink));
}

StrictResult<PiiPattern> read_pii_pattern(const json::Value& v) {
  RecordReader r(v, record_names::kPattern);
  PiiPattern p;
  r.string(0, p.name);
  r.string(1, p.pattern);
  return std::move(r).finish(std::move(p));
}

StrictResult<LlmConfig> read_llm_config(const json::Value& v) {
  // The last name is defaulted, so an array may stop after the third member and an object may omit
  // it.
  RecordReader r(v, record_names::kLlmConfig, 1);
  LlmConfig c;
  r.string(0, c.model);
  r.string(1, c.system_prompt);
  r.unsigned_integer(2, c.timeout_ms);
  // When present, extra must be an object. Each of its members is converted with json::to_json
  // into c.extra.
  if (const json::Value* extra = r.defaulted(3)) {
    if (!extra->is_object()) {
      r.fail(3, RecordReader::expected("an object", *extra));
    } else {
      for (const json::Member& m : extra->object()) {
        c.extra.emplace(std::string(m.key), json::to_json(m.value));
      }
    }
  }
  return std::move(r).finish(std::move(c));
}

}  // namespace quorvel::policy
