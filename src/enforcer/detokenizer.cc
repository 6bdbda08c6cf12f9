#include "enforcer/detokenizer.h"

#include <cstring>
#include <string>
#include <vector>

namespace quorvel::enforcer {
namespace {

bool is_type_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }
bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the token starting with the "<" at `p`, or 0.
size_t token_length_at(std::string_view s, size_t p, bool want_signed) {
  size_t i = p + 1;
  const size_t type_start = i;
  while (i < s.size() && is_type_char(s[i])) ++i;
  if (i == type_start || i >= s.size() || s[i] != ':') return 0;
  ++i;
  if (s.size() - i < 9) return 0;
  for (size_t k = 0; k < 8; ++k) {
    if (!is_hex(s[i + k])) return 0;
  }
  i += 8;
  if (!want_signed) return s[i] == '>' ? i + 1 - p : 0;
  if (s.size() - i < 5 || s[i] != '-' || !is_digit(s[i + 1]) || !is_digit(s[i + 2]) ||
      !is_digit(s[i + 3]) || s[i + 4] != '>') {
    return 0;
  }
  return i + 5 - p;
}

// Replaces every non-overlapping occurrence of `from`, left to right.
void replace_all(std::string& w, std::string_view from, std::string_view to) {
  size_t p = w.find(from);
  if (p == std::string::npos) return;
  std::string out;
  out.reserve(w.size());
  size_t pos = 0;
  while (p != std::string::npos) {
    out.append(w, pos, p - pos).append(to);
    pos = p + from.size();
    p = w.find(from, pos);
  }
  out.append(w, pos, std::string::npos);
  w.swap(out);
}

bool is_bare_value(std::string_view s) {
  if (s.size() != 8) return false;
  for (char c : s) {
    if (!is_hex(c)) return false;
  }
  return true;
}

}  // namespace

TokenMatch find_token(std::string_view text, size_t from, bool want_signed) {
  while (from < text.size()) {
    const void* lt = std::memchr(text.data() + from, '<', text.size() - from);
    if (lt == nullptr) break;
    const size_t p = static_cast<size_t>(static_cast<const char*>(lt) - text.data());
    const size_t len = token_length_at(text, p, want_signed);
    if (len != 0) return {p, p + len};
    from = p + 1;
  }
  return {};
}

namespace {

// A token found in a pass's text, at [start, end), and the original it
// stands for, kept at [at, at + size) of the pass's originals; `placed` is
// where the original begins in the pass's output.
struct Restoration {
  size_t start;
  size_t end;
  size_t at;
  size_t size;
  size_t placed;
};

// The vault key of a token: a signed token is kept under its unsigned form.
std::string_view key_of(std::string_view token, bool is_signed, std::string& buffer) {
  if (!is_signed) return token;
  buffer.assign(token.substr(0, token.size() - 5));
  buffer.push_back('>');
  return buffer;
}

// Whether token text in `restored` reaches into one of the placed originals.
bool forms_token(std::string_view restored, const std::vector<Restoration>& found,
                 bool want_signed) {
  size_t next = 0;
  for (TokenMatch m = find_token(restored, 0, want_signed); m.start != std::string_view::npos;
       m = find_token(restored, m.end, want_signed)) {
    while (next < found.size() && found[next].placed + found[next].size <= m.start) ++next;
    if (next == found.size()) return false;
    if (found[next].placed < m.end) return true;
  }
  return false;
}

// One pass: every token of the pass's form in `scanned` whose mapping the
// vault holds is replaced by its original. The result is what replacing each
// found token's every occurrence in turn gives. That differs from replacing
// just the found occurrences only when a restored original forms token text
// with what surrounds it; then the replacements are made in turn. Returns
// `scanned` itself when nothing is restored.
std::string_view restore_pass(std::string_view scanned, bool want_signed,
                              const vault::TokenVault& vault, DetokenizeStats& stats,
                              json::Arena& arena) {
  thread_local std::vector<Restoration> found;
  thread_local std::string originals;
  thread_local std::string original;
  thread_local std::string type;
  thread_local std::string key;
  found.clear();
  originals.clear();

  for (TokenMatch m = find_token(scanned, 0, want_signed); m.start != std::string_view::npos;
       m = find_token(scanned, m.end, want_signed)) {
    const std::string_view token = scanned.substr(m.start, m.end - m.start);
    if (!vault.get_original(key_of(token, want_signed, key), original, type)) continue;
    found.push_back({m.start, m.end, originals.size(), original.size(), 0});
    originals += original;
    stats.names.add(type);
    ++stats.count;
  }
  if (found.empty()) return scanned;

  size_t size = scanned.size();
  for (const Restoration& r : found) size = size - (r.end - r.start) + r.size;
  char* out = static_cast<char*>(arena.allocate(size, 1));
  char* w = out;
  size_t pos = 0;
  for (Restoration& r : found) {
    std::memcpy(w, scanned.data() + pos, r.start - pos);
    w += r.start - pos;
    r.placed = static_cast<size_t>(w - out);
    std::memcpy(w, originals.data() + r.at, r.size);
    w += r.size;
    pos = r.end;
  }
  std::memcpy(w, scanned.data() + pos, scanned.size() - pos);
  std::string_view restored(out, size);

  if (forms_token(restored, found, want_signed)) {
    std::string working(scanned);
    for (const Restoration& r : found) {
      replace_all(working, scanned.substr(r.start, r.end - r.start),
                  std::string_view(originals).substr(r.at, r.size));
    }
    restored = arena.copy(working);
  }
  // Scratch that one huge string grew is not kept for the thread's life.
  if (originals.capacity() > (size_t{1} << 20)) std::string().swap(originals);
  if (found.capacity() > (size_t{1} << 16)) std::vector<Restoration>().swap(found);
  return restored;
}

}  // namespace

std::string_view detokenize_string(std::string_view text, const vault::TokenVault& vault,
                                   bool signed_tokens, DetokenizeStats& stats,
                                   json::Arena& arena) {
  if (is_bare_value(text)) {
    if (auto m = vault.find_by_value(text)) {
      ++stats.count;
      stats.names.add(m->pii_type);
      return arena.copy(m->original_value);
    }
    return text;
  }
  if (std::memchr(text.data(), '<', text.size()) == nullptr) return text;

  // The signed pass reads the text as received; the unsigned pass reads what
  // the signed pass left and scans it completely before replacing.
  const std::string_view after_signed =
      signed_tokens ? restore_pass(text, true, vault, stats, arena) : text;
  return restore_pass(after_signed, false, vault, stats, arena);
}

void detokenize(json::Value& value, const vault::TokenVault& vault, bool signed_tokens,
                DetokenizeStats& stats, json::Arena& arena) {
  switch (value.kind) {
    case json::Kind::kString: {
      const std::string_view s = detokenize_string(value.string(), vault, signed_tokens, stats, arena);
      if (s.data() != value.chars || s.size() != value.size) value = json::Value::make_string(s);
      return;
    }
    case json::Kind::kArray:
      for (json::Value& item : value.array()) detokenize(item, vault, signed_tokens, stats, arena);
      return;
    case json::Kind::kObject:
      for (json::Member& m : value.object()) detokenize(m.value, vault, signed_tokens, stats, arena);
      return;
    default:
      return;
  }
}

}  // namespace quorvel::enforcer
