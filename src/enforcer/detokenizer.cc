#include "enforcer/detokenizer.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>
#include <vector>

#include "util/fatal.h"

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

constexpr uint32_t kNone = UINT32_MAX;

// An index into one of the tables of restoration in turn. Four billion
// entries would take far more memory than the process can have.
uint32_t index_of(size_t n) {
  if (n >= kNone) die_out_of_memory(n);
  return static_cast<uint32_t>(n);
}

// The distinct token texts of one pass as a trie over their bytes. A walk
// from the root over a text ends in a leaf when the text starts with one of
// them, falls out (kNone) when no token starts that way, and otherwise ends
// in an inner node from which more text can carry it on.
class TokenTrie {
 public:
  TokenTrie() { nodes_.push_back(Node{}); }

  static constexpr uint32_t kRoot = 0;

  // The id of `token`, numbered from 0 in order of first addition.
  uint32_t add(std::string_view token, RestoreWork& work) {
    uint32_t node = kRoot;
    for (const char c : token) {
      assert(nodes_[node].token == kNone);
      uint32_t child = step(node, c);
      if (child == kNone) {
        child = index_of(nodes_.size());
        nodes_.push_back(Node{kNone, nodes_[node].first_child, kNone, c});
        nodes_[node].first_child = child;
      }
      node = child;
    }
    work.bytes += token.size();
    // No token text is a proper prefix of another, so a leaf never grows
    // children and an inner node never ends a token.
    assert(nodes_[node].first_child == kNone);
    if (nodes_[node].token == kNone) nodes_[node].token = distinct_++;
    return nodes_[node].token;
  }

  uint32_t distinct() const { return distinct_; }

  // The token that ends at `node`, or kNone.
  uint32_t token_at(uint32_t node) const { return nodes_[node].token; }
  bool is_open(uint32_t node) const { return node != kNone && nodes_[node].token == kNone; }

  // Carries the walk at the open node `node` on over `bytes`; stops at a
  // leaf or on falling out.
  uint32_t read(uint32_t node, std::string_view bytes, RestoreWork& work) const {
    for (const char c : bytes) {
      ++work.bytes;
      node = step(node, c);
      if (!is_open(node)) return node;
    }
    return node;
  }

 private:
  struct Node {
    uint32_t first_child = kNone;
    uint32_t next_sibling = kNone;
    uint32_t token = kNone;
    char byte = 0;
  };

  // Siblings differ in their byte, and the bytes of token texts are few, so
  // a step looks at a bounded number of them.
  uint32_t step(uint32_t node, char c) const {
    for (uint32_t child = nodes_[node].first_child; child != kNone;
         child = nodes_[child].next_sibling) {
      if (nodes_[child].byte == c) return child;
    }
    return kNone;
  }

  std::vector<Node> nodes_;
  uint32_t distinct_ = 0;
};

// Replacing in turn without passing over the whole text per token. Token
// text holds one "<", its first byte, so every occurrence starts at a "<"
// and ends before the next one. The working text is therefore kept as a list
// of marks, one per "<" in document order after a head mark for the text
// before the first "<"; each mark owns the bytes from its "<" up to the next
// as a list of pieces (slices of the scanned text and of originals). A mark's
// state is where the trie walk over its bytes stands: on a token's leaf (the
// mark is an occurrence of that token), fallen out, or open at an inner node
// having read all of them. Each token keeps the list of marks where it
// occurs.
//
// Replacing an occurrence removes its mark and puts the original's pieces
// and marks in its place; the bytes behind the token move to the original's
// last mark, or to the mark before when the original has no "<". Only two
// marks can change their state: the one before, whose bytes grow at their
// end, and the original's last one, which takes the bytes behind. Bytes only
// ever join the end of a mark, so an open walk carries on from where it
// stopped and never reads a byte twice; the walks over an original's own
// marks are made once per replacement step and copied to every place it is
// put. Marks that become occurrences of the token being replaced join its
// list for a later step, as replacing every occurrence does not look again
// at what it put in.
//
// So the work is linear in the text, the originals and the result, plus the
// bytes of the occurrences replaced. The result, not the text, is the bound
// that matters when originals hold token texts: each replacement can bring
// in more occurrences, and the result can be far longer than the text.
class InTurn {
 public:
  InTurn(std::string_view text, std::span<const FoundToken> found, RestoreWork& work)
      : found_(found), work_(work), size_(text.size()) {
    ids_.reserve(found.size());
    for (const FoundToken& f : found) ids_.push_back(trie_.add(f.token, work_));
    occurrences_.assign(trie_.distinct(), kNone);

    marks_.push_back(Mark{});
    marks_[0].state = kNone;
    work_.bytes += text.size();
    size_t lt = text.find('<');
    if (lt == std::string_view::npos) lt = text.size();
    const uint32_t lead = add_piece(text.data(), lt);
    attach(0, lead, lead);
    uint32_t last = 0;
    while (lt < text.size()) {
      size_t next = text.find('<', lt + 1);
      if (next == std::string_view::npos) next = text.size();
      const std::string_view bytes = text.substr(lt, next - lt);
      last = add_mark(last, trie_.read(TokenTrie::kRoot, bytes, work_), bytes.data(), bytes.size());
      lt = next;
    }
  }

  std::string_view run(json::Arena& arena) {
    for (size_t i = 0; i < found_.size(); ++i) {
      uint32_t m = occurrences_[ids_[i]];
      if (m == kNone) continue;
      occurrences_[ids_[i]] = kNone;
      read_original(found_[i].original);
      while (m != kNone) {
        const uint32_t next = marks_[m].next_occurrence;
        replace(m, found_[i]);
        m = next;
      }
    }
    return write(arena);
  }

 private:
  struct Piece {
    const char* data;
    size_t size;
    uint32_t next;
  };
  struct Mark {
    uint32_t prev = kNone;
    uint32_t next = kNone;
    uint32_t head = kNone;  // pieces, first to last
    uint32_t tail = kNone;
    uint32_t state = TokenTrie::kRoot;
    uint32_t next_occurrence = kNone;
  };
  // A "<" of the original being put in: its bytes [start, end) and the
  // state of the walk over them.
  struct OriginalMark {
    size_t start;
    size_t end;
    uint32_t state;
  };

  // A one-piece list, or kNone for no bytes.
  uint32_t add_piece(const char* data, size_t size) {
    if (size == 0) return kNone;
    ++work_.pieces;
    pieces_.push_back(Piece{data, size, kNone});
    return index_of(pieces_.size() - 1);
  }

  // A mark after `prev` holding [data, data + size) with walk state `state`.
  uint32_t add_mark(uint32_t prev, uint32_t state, const char* data, size_t size) {
    ++work_.marks;
    const uint32_t m = index_of(marks_.size());
    Mark mark;
    mark.prev = prev;
    mark.next = marks_[prev].next;
    mark.state = state;
    marks_.push_back(mark);
    if (mark.next != kNone) marks_[mark.next].prev = m;
    marks_[prev].next = m;
    const uint32_t piece = add_piece(data, size);
    attach(m, piece, piece);
    note_occurrence(m);
    return m;
  }

  void note_occurrence(uint32_t m) {
    if (marks_[m].state == kNone) return;
    const uint32_t token = trie_.token_at(marks_[m].state);
    if (token == kNone) return;
    marks_[m].next_occurrence = occurrences_[token];
    occurrences_[token] = m;
  }

  // Puts the pieces from `first` to `last` behind the bytes of mark `m`.
  void attach(uint32_t m, uint32_t first, uint32_t last) {
    if (first == kNone) return;
    Mark& mark = marks_[m];
    if (mark.head == kNone) {
      mark.head = first;
    } else {
      pieces_[mark.tail].next = first;
    }
    mark.tail = last;
  }

  // Attaches the pieces and carries an open walk of `m` on over them.
  void append(uint32_t m, uint32_t first, uint32_t last) {
    attach(m, first, last);
    if (first == kNone || !trie_.is_open(marks_[m].state)) return;
    Mark& mark = marks_[m];
    for (uint32_t p = first; p != kNone && trie_.is_open(mark.state); p = pieces_[p].next) {
      mark.state = trie_.read(mark.state, {pieces_[p].data, pieces_[p].size}, work_);
    }
    note_occurrence(m);
  }

  // Splits the original about to be put in at its "<"s and walks each part.
  void read_original(std::string_view original) {
    work_.bytes += original.size();
    original_marks_.clear();
    original_lead_ = original.find('<');
    if (original_lead_ == std::string_view::npos) original_lead_ = original.size();
    for (size_t lt = original_lead_; lt < original.size();) {
      size_t next = original.find('<', lt + 1);
      if (next == std::string_view::npos) next = original.size();
      original_marks_.push_back(
          {lt, next, trie_.read(TokenTrie::kRoot, original.substr(lt, next - lt), work_)});
      lt = next;
    }
  }

  // Replaces the occurrence at mark `m` by `f.original`.
  void replace(uint32_t m, const FoundToken& f) {
    ++work_.marks;
    size_ = size_ - f.token.size() + f.original.size();

    // The pieces behind the token, from `rest` to the mark's last.
    uint32_t rest = marks_[m].head;
    for (size_t left = f.token.size(); left > 0;) {
      ++work_.pieces;
      Piece& piece = pieces_[rest];
      if (piece.size <= left) {
        left -= piece.size;
        rest = piece.next;
      } else {
        piece.data += left;
        piece.size -= left;
        left = 0;
      }
    }

    const uint32_t before = marks_[m].prev;
    const uint32_t after = marks_[m].next;
    marks_[before].next = after;
    if (after != kNone) marks_[after].prev = before;

    const std::string_view original = f.original;
    const uint32_t lead = add_piece(original.data(), original_lead_);
    append(before, lead, lead);
    uint32_t last = before;
    for (const OriginalMark& om : original_marks_) {
      last = add_mark(last, om.state, original.data() + om.start, om.end - om.start);
    }
    append(last, rest, rest == kNone ? kNone : marks_[m].tail);
  }

  std::string_view write(json::Arena& arena) {
    if (size_ == 0) return std::string_view("", 0);
    char* out = static_cast<char*>(arena.allocate(size_, 1));
    char* w = out;
    for (uint32_t m = 0; m != kNone; m = marks_[m].next) {
      for (uint32_t p = marks_[m].head; p != kNone; p = pieces_[p].next) {
        ++work_.pieces;
        std::memcpy(w, pieces_[p].data, pieces_[p].size);
        w += pieces_[p].size;
      }
    }
    work_.bytes += size_;
    assert(static_cast<size_t>(w - out) == size_);
    return {out, size_};
  }

  std::span<const FoundToken> found_;
  RestoreWork& work_;
  size_t size_;  // of the working text
  TokenTrie trie_;
  std::vector<uint32_t> ids_;          // token id of each entry of found_
  std::vector<uint32_t> occurrences_;  // per token id: its marks, linked by next_occurrence
  std::vector<Mark> marks_;
  std::vector<Piece> pieces_;
  std::vector<OriginalMark> original_marks_;
  size_t original_lead_ = 0;  // bytes of the original before its first "<"
};

// A token found in a pass's text, at [start, end), and the original it
// stands for; `placed` is where the original begins in the pass's output.
struct Restoration {
  size_t start;
  size_t end;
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
                 const std::vector<FoundToken>& tokens, bool want_signed) {
  size_t next = 0;
  for (TokenMatch m = find_token(restored, 0, want_signed); m.start != std::string_view::npos;
       m = find_token(restored, m.end, want_signed)) {
    while (next < found.size() && found[next].placed + tokens[next].original.size() <= m.start) {
      ++next;
    }
    if (next == found.size()) return false;
    if (found[next].placed < m.end) return true;
  }
  return false;
}

// Zeroes what a buffer holds: the fetched original must not stay behind in
// scratch that outlives the call.
void wipe(std::string& s) { std::fill(s.begin(), s.end(), '\0'); }

// One pass: every token of the pass's form in `scanned` whose mapping the
// vault holds is replaced by its original. The result is what replacing each
// found token's every occurrence in turn gives. That differs from replacing
// just the found occurrences only when a restored original forms token text
// with what surrounds it; then the replacements are made in turn. Returns
// `scanned` itself when nothing is restored. Originals are copied into the
// arena; the scratch kept for the thread's next call holds positions, token
// texts and type names only, and the buffer originals are fetched into is
// zeroed after each.
std::string_view restore_pass(std::string_view scanned, bool want_signed,
                              const vault::TokenVault& vault, DetokenizeStats& stats,
                              json::Arena& arena) {
  thread_local std::vector<Restoration> found;
  thread_local std::vector<FoundToken> tokens;
  thread_local std::string original;
  thread_local std::string type;
  thread_local std::string key;
  found.clear();
  tokens.clear();

  stats.work.bytes += scanned.size();
  for (TokenMatch m = find_token(scanned, 0, want_signed); m.start != std::string_view::npos;
       m = find_token(scanned, m.end, want_signed)) {
    const std::string_view token = scanned.substr(m.start, m.end - m.start);
    if (!vault.get_original(key_of(token, want_signed, key), original, type)) continue;
    found.push_back({m.start, m.end, 0});
    tokens.push_back({token, arena.copy(original)});
    wipe(original);
    stats.names.add(type);
    ++stats.count;
  }
  if (found.empty()) return scanned;

  size_t size = scanned.size();
  for (const FoundToken& t : tokens) size = size - t.token.size() + t.original.size();
  char* out = static_cast<char*>(arena.allocate(size, 1));
  char* w = out;
  size_t pos = 0;
  for (size_t i = 0; i < found.size(); ++i) {
    Restoration& r = found[i];
    std::memcpy(w, scanned.data() + pos, r.start - pos);
    w += r.start - pos;
    r.placed = static_cast<size_t>(w - out);
    std::memcpy(w, tokens[i].original.data(), tokens[i].original.size());
    w += tokens[i].original.size();
    pos = r.end;
  }
  std::memcpy(w, scanned.data() + pos, scanned.size() - pos);
  std::string_view restored(out, size);
  stats.work.bytes += 2 * size;

  if (forms_token(restored, found, tokens, want_signed)) {
    restored = restore_in_turn(scanned, tokens, arena, stats.work);
  }
  // The views into the arena end with the call; scratch that one huge
  // string grew is not kept for the thread's life.
  tokens.clear();
  if (found.capacity() > (size_t{1} << 16)) {
    std::vector<Restoration>().swap(found);
    std::vector<FoundToken>().swap(tokens);
  }
  if (original.capacity() > (size_t{1} << 20)) std::string().swap(original);
  return restored;
}

}  // namespace

std::string_view restore_in_turn(std::string_view text, std::span<const FoundToken> found,
                                 json::Arena& arena, RestoreWork& work) {
  return InTurn(text, found, work).run(arena);
}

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
