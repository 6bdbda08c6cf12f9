// The report of a policy check as JSON; its members are documented in
// include/quorvel/check.h.
#include <string>
#include <string_view>

#include "check/policy_check.h"
#include "json/writer.h"
#include "util/utf8.h"

namespace quorvel::check {
namespace {

using Member = policy::ReadReport::Member;
using Source = policy::ReadReport::Source;

// Engine messages and cut document texts may not be whole UTF-8; the report
// always is, with U+FFFD in place of each ill-formed byte.
std::string well_formed(std::string_view s) {
  // Valid text is copied as is; otherwise the loop below rebuilds it sequence by sequence.
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const size_t n = utf8_sequence_length(p, end);
    // Where no whole sequence starts, one U+FFFD replaces just that byte and the walk resumes at
    // the next byte.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++p;
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  return out;
}

// Writes JSON through json::Writer and places the commas. `first_` is true right after an opening
// bracket or a key, and `sep()` writes a comma only when it is false. Example: open('{'),
// key("a"), string("x"), key("b") writes {"a":"x","b":
class Out {
 public:
  void open(char c) {
    sep();
    w_.raw(c);
    first_ = true;
  }
  void close(char c) {
    w_.raw(c);
    // The next sibling after a closed container then gets its comma.
    first_ = false;
  }
  void key(std::string_view k) {
    sep();
    w_.string(k);
    w_.raw(':');
    first_ = true;  // the value follows without a comma
  }
  void string(std::string_view s) {
    sep();
    // Only this path repairs UTF-8; `raw()` writes its text unchanged.
    w_.string(well_formed(s));
  }
  void raw(std::string_view s) {
    sep();
    w_.raw(s);
  }
  void null() { raw("null"); }
  void boolean(bool b) { raw(b ? "true" : "false"); }
  void string_or_null(const std::string* s) {
    if (s == nullptr) {
      null();
    } else {
      string(*s);
    }
  }
  std::string text() const { return std::string(w_.view()); }

 private:
  void sep() {
    if (!first_) w_.raw(',');
    first_ = false;
  }
  json::Writer w_;
  bool first_ = true;
};

// Warnings carry no check name, so callers pass false to omit the "check" member.
void findings(Out& o, const std::vector<Finding>& list, bool with_check) {
  o.open('[');
  for (const Finding& f : list) {
    o.open('{');
    if (with_check) {
      o.key("check");
      o.string(f.check);
    }
    o.key("path");
    o.string(f.path);
    o.key("message");
    o.string(f.message);
    o.close('}');
  }
  o.close(']');
}

}  // namespace

std::string report_json(const PolicyCheck& c) {
  Out o;
  o.open('{');
  o.key("verdict");
  o.string(c.accepted ? "accepted" : "rejected");
  o.key("kind");
  // An accepted check writes null here whatever `c.kind` holds.
  o.string_or_null(c.accepted ? nullptr : &c.kind);
  o.key("reason");
  o.string(c.reason);
  o.key("error");
  if (c.accepted) {
    o.null();
  } else {
    o.open('{');
    for (const auto& [name, value] : c.error) {
      o.key(name);
      // Each error value is already JSON text. Those starting with a quote are strings and get the
      // UTF-8 repair; numbers and other values are written as they are.
      if (!value.empty() && value.front() == '"') {
        o.raw(well_formed(value));
      } else {
        o.raw(value);
      }
    }
    o.close('}');
  }
  o.key("schema_version");
  o.string_or_null(c.schema_version ? &*c.schema_version : nullptr);

  o.key("policy");
  // Keyed on `config`, not on `accepted`.
  if (c.config == nullptr) {
    o.null();
  } else {
    o.open('{');
    o.key("name");
    o.string(c.config->policy_name);
    o.key("version");
    o.string(c.config->policy_version);
    o.key("active");
    o.boolean(c.config->active);
    // The key variable's name only, never the key.
    const policy::TokenOptions& t = c.config->token_options;
    o.key("token_options");
    o.open('{');
    o.key("reuse");
    // Every reuse value other than kSession is written as "never".
    o.string(t.reuse == policy::TokenOptions::Reuse::kSession ? "session" : "never");
    o.key("key_env");
    if (t.key_env.empty()) {
      o.null();
    } else {
      o.string(t.key_env);
    }
    o.close('}');
    o.close('}');
  }

  o.key("members");
  o.open('{');
  // Without one parsed JSON value the reader's report means nothing, so "members" stays an empty
  // object.
  if (c.parsed) {
    for (const auto& [name, state] : top_level_members(c.read)) {
      o.key(name);
      o.open('{');
      o.key("state");
      // kWrongType and kUnparsable both read "ignored"; the reason below tells them apart.
      o.string(state == Member::kTaken    ? "taken"
               : state == Member::kAbsent ? "defaulted"
                                          : "ignored");
      o.key("reason");
      switch (state) {
        case Member::kTaken:
          o.null();
          break;
        case Member::kAbsent:
          o.string("absent");
          break;
        case Member::kWrongType:
          o.string("wrong_type");
          break;
        case Member::kUnparsable:
          o.string("not_a_uuid");
          break;
      }
      o.close('}');
    }
  }
  o.close('}');

  o.key("unknown_members");
  o.open('[');
  for (const std::string& m : c.unknown_members) o.string(m);
  o.close(']');

  o.key("body_source");
  if (c.parsed) {
    o.string(source_name(c.read.body));
  } else {
    o.null();
  }
  o.key("tracing_source");
  if (c.parsed) {
    o.string(source_name(c.read.tracing));
  } else {
    o.null();
  }

  o.key("fallbacks");
  o.open('[');
  for (const Fallback& f : c.fallbacks) {
    o.open('{');
    o.key("record");
    o.string(f.record);
    o.key("to");
    o.string(f.to);
    o.key("path");
    o.string(f.path);
    o.key("message");
    o.string(f.message);
    o.close('}');
  }
  o.close(']');

  o.key("warnings");
  findings(o, c.warnings, false);
  o.key("strict_ok");
  // True only when accepted and no strict finding was recorded.
  o.boolean(c.strict_ok());
  o.key("strict_findings");
  findings(o, c.strict_findings, true);
  o.close('}');
  return o.text();
}

}  // namespace quorvel::check
