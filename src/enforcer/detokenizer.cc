#include "enforcer/detokenizer.h"

#include <algorithm>
#include <bit>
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

// The distinct token texts of one pass. Every token text starts with its only
// "<" and ends with its only ">", so a text that starts with a token holds it
// exactly up to its first ">". A walk over the bytes that follow a "<" only
// counts them until the first ">" and then looks up what it read, once: it
// never holds more state than a count, and one look-up in a hash table per
// walk replaces a step through a trie per byte, whose nodes would be spread
// over memory as widely as the tokens are many. A walk is open while it has
// read no ">" and fewer bytes than the longest token; it falls out past that.
class TokenTable {
 public:
  // A walk that found its ">" waits for the look-up of what it read.
  static constexpr uint32_t kOpen = kNone - 1;
  static constexpr uint32_t kClosed = kNone - 2;

  struct Walk {
    uint32_t state = kOpen;  // kOpen, kClosed, kNone (fallen out) or a token id
    uint32_t read = 0;       // bytes read since the "<", the "<" included
  };

  // Room for `tokens` additions is made at once.
  explicit TokenTable(size_t tokens) {
    const size_t slots = std::bit_ceil(std::max<size_t>(16, 2 * tokens));
    slots_.assign(slots, Slot{});
    mask_ = slots - 1;
    texts_.reserve(tokens);
  }

  // The id of `token`, numbered from 0 in order of first addition.
  uint32_t add(std::string_view token, RestoreWork& work) {
    assert(!token.empty() && token.front() == '<' && token.back() == '>');
    work.bytes += token.size();
    const uint64_t h = hash(token);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.id == kNone) {
        slot = Slot{h, index_of(texts_.size())};
        texts_.push_back(token);
        longest_ = std::max(longest_, token.size());
        return slot.id;
      }
      if (slot.hash == h && texts_[slot.id] == token) return slot.id;
    }
  }

  uint32_t distinct() const { return static_cast<uint32_t>(texts_.size()); }

  // The token that a finished walk ended on, or kNone.
  static uint32_t token_at(const Walk& walk) { return walk.state < kClosed ? walk.state : kNone; }
  static bool is_open(const Walk& walk) { return walk.state == kOpen; }

  // Carries an open walk on over `bytes`; stops at the first ">" (the walk
  // is then kClosed until finish() looks up what it read) or on falling out.
  void read(Walk& walk, std::string_view bytes, RestoreWork& work) const {
    for (const char c : bytes) {
      ++work.bytes;
      if (++walk.read > longest_) {
        walk.state = kNone;
        return;
      }
      if (c == '>') {
        walk.state = kClosed;
        return;
      }
    }
  }

  // Finishes a closed walk: `read` is what it read, from its "<" to its ">".
  void finish(Walk& walk, std::string_view read, RestoreWork& work) const {
    assert(walk.state == kClosed && read.size() == walk.read);
    work.bytes += read.size();
    walk.state = kNone;
    const uint64_t h = hash(read);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.id == kNone) return;
      if (slot.hash == h && texts_[slot.id] == read) {
        walk.state = slot.id;
        return;
      }
    }
  }

  // A walk over one run of bytes that starts with its "<".
  Walk walk_over(std::string_view bytes, RestoreWork& work) const {
    Walk walk;
    read(walk, bytes, work);
    if (walk.state == kClosed) finish(walk, bytes.substr(0, walk.read), work);
    return walk;
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint32_t id = kNone;
  };

  static uint64_t hash(std::string_view s) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : s) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001b3ULL;
    return h ^ (h >> 29);
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  std::vector<std::string_view> texts_;  // by id
  size_t longest_ = 0;
};

// Replacing in turn without passing over the whole text per token. Token
// text holds one "<", its first byte, so every occurrence starts at a "<"
// and ends before the next one. The working text is therefore kept as a list
// of marks, one per "<" in document order after a head mark for the text
// before the first "<"; each mark owns the bytes from its "<" up to the next
// as a list of pieces (slices of the scanned text and of originals). A mark's
// walk over its bytes stands on a token (the mark is an occurrence of that
// token), has fallen out, or is open having read all of them. Each token
// keeps the list of marks where it occurs.
//
// Replacing an occurrence removes its mark and puts the original's pieces
// and marks in its place; the bytes behind the token move to the original's
// last mark, or to the mark before when the original has no "<". Only two
// marks can change their walk: the one before, whose bytes grow at their
// end, and the original's last one, which takes the bytes behind. Bytes only
// ever join the end of a mark, so an open walk carries on from where it
// stopped and reads a byte at most twice (once more for the look-up when it
// reaches its ">"); the walks over an original's own marks are made once per
// replacement step and copied to every place it is put. Marks that become
// occurrences of the token being replaced join its list for a later step, as
// replacing every occurrence does not look again at what it put in.
//
// So the work is linear in the text, the originals and the result, plus the
// bytes of the occurrences replaced. The result, not the text, is the bound
// that matters when originals hold token texts: each replacement can bring
// in more occurrences, and the result can be far longer than the text.
class InTurn {
 public:
  InTurn(std::string_view text, std::span<const FoundToken> found, RestoreWork& work)
      : found_(found), work_(work), size_(text.size()), table_(found.size()) {
    ids_.reserve(found.size());
    for (const FoundToken& f : found) ids_.push_back(table_.add(f.token, work_));
    occurrences_.assign(table_.distinct(), kNone);

    marks_.push_back(Mark{});
    marks_[0].walk.state = kNone;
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
      last = add_mark(last, table_.walk_over(bytes, work_), bytes.data(), bytes.size());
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
    TokenTable::Walk walk;
    uint32_t next_occurrence = kNone;
  };
  // A "<" of the original being put in: its bytes [start, end) and the
  // walk over them.
  struct OriginalMark {
    size_t start;
    size_t end;
    TokenTable::Walk walk;
  };

  // A one-piece list, or kNone for no bytes.
  uint32_t add_piece(const char* data, size_t size) {
    if (size == 0) return kNone;
    ++work_.pieces;
    pieces_.push_back(Piece{data, size, kNone});
    return index_of(pieces_.size() - 1);
  }

  // A mark after `prev` holding [data, data + size), with the walk over them.
  uint32_t add_mark(uint32_t prev, TokenTable::Walk walk, const char* data, size_t size) {
    ++work_.marks;
    const uint32_t m = index_of(marks_.size());
    Mark mark;
    mark.prev = prev;
    mark.next = marks_[prev].next;
    mark.walk = walk;
    marks_.push_back(mark);
    if (mark.next != kNone) marks_[mark.next].prev = m;
    marks_[prev].next = m;
    const uint32_t piece = add_piece(data, size);
    attach(m, piece, piece);
    note_occurrence(m);
    return m;
  }

  void note_occurrence(uint32_t m) {
    const uint32_t token = TokenTable::token_at(marks_[m].walk);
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
    if (first == kNone || !TokenTable::is_open(marks_[m].walk)) return;
    Mark& mark = marks_[m];
    for (uint32_t p = first; p != kNone && TokenTable::is_open(mark.walk); p = pieces_[p].next) {
      table_.read(mark.walk, {pieces_[p].data, pieces_[p].size}, work_);
    }
    if (mark.walk.state == TokenTable::kClosed) table_.finish(mark.walk, first_bytes(m), work_);
    note_occurrence(m);
  }

  // The first bytes of mark `m` that its walk read, copied together: they
  // may lie in several pieces.
  std::string_view first_bytes(uint32_t m) {
    gathered_.clear();
    for (uint32_t p = marks_[m].head; gathered_.size() < marks_[m].walk.read; p = pieces_[p].next) {
      ++work_.pieces;
      const size_t take = std::min<size_t>(pieces_[p].size, marks_[m].walk.read - gathered_.size());
      gathered_.append(pieces_[p].data, take);
    }
    return gathered_;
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
      original_marks_.push_back({lt, next, table_.walk_over(original.substr(lt, next - lt), work_)});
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
      last = add_mark(last, om.walk, original.data() + om.start, om.end - om.start);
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
  TokenTable table_;
  std::vector<uint32_t> ids_;          // token id of each entry of found_
  std::vector<uint32_t> occurrences_;  // per token id: its marks, linked by next_occurrence
  std::vector<Mark> marks_;
  std::vector<Piece> pieces_;
  std::vector<OriginalMark> original_marks_;
  size_t original_lead_ = 0;  // bytes of the original before its first "<"
  std::string gathered_;      // the bytes of a walk that spans pieces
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
