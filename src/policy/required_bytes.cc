#include "policy/required_bytes.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// The analysis reads a pattern in RE2's syntax and derives facts that every
// match must satisfy. A fact that is wrong lets a match through unseen, so
// every step errs one way only:
//  - the bytes a character can start with are over-approximated: adding a
//    byte to such a set keeps "the match holds one of these" true;
//  - the ASCII characters surely in a class are under-approximated, because
//    a negated class can start with anything but those;
//  - under case folding every member is assumed to bring its whole case
//    orbit, which for ASCII letters is the other case, plus U+017F (long s)
//    for s and U+212A (Kelvin sign) for k, the only non-ASCII characters
//    that fold into ASCII;
//  - syntax the analysis does not follow makes the whole pattern unknown,
//    and an unknown pattern runs on every text.
// The text a match is found in is valid UTF-8 (the engine never matches a
// lone byte from 0x80 as a character), so every non-ASCII character starts
// with a byte from 0xC0 up, and one set stands for all of them.

namespace quorvel::policy {
namespace {

ByteSet range(int lo, int hi) {
  ByteSet s;
  for (int b = lo; b <= hi; ++b) s.set(static_cast<size_t>(b));
  return s;
}

ByteSet of(std::initializer_list<int> bytes) {
  ByteSet s;
  for (int b : bytes) s.set(static_cast<size_t>(b));
  return s;
}

const ByteSet kHigh = range(0xC0, 0xFF);  // where every non-ASCII character starts
const ByteSet kAscii = range(0, 0x7F);
const ByteSet kAll = range(0, 0xFF);
const ByteSet kLetters = range('a', 'z') | range('A', 'Z');
const ByteSet kDigits = range('0', '9');
// ASCII letters whose case orbits hold a non-ASCII character: U+212A
// (Kelvin sign) and U+017F (long s).
const ByteSet kKelvinOrbit = of({'k', 'K'});
const ByteSet kLongSOrbit = of({'s', 'S'});

bool intersects(const ByteSet& a, const ByteSet& b) { return (a & b).any(); }

// What is known of a set of characters: `may` holds every byte a member can
// start with (and perhaps more), `sure` only ASCII characters that surely
// are members (and perhaps fewer). `kelvin` and `long_s` are set when the set
// may hold U+212A or U+017F, which fold into ASCII letters.
struct CharSet {
  ByteSet may;
  ByteSet sure;
  bool kelvin = false;
  bool long_s = false;
  bool complemented = false;  // built by complement(), folded already
};

CharSet ascii_char(unsigned char c) { return {of({c}), of({c})}; }

CharSet non_ascii_char(uint32_t cp) { return {kHigh, {}, cp == 0x212A, cp == 0x17F}; }

CharSet code_point(uint32_t cp) {
  return cp < 0x80 ? ascii_char(static_cast<unsigned char>(cp)) : non_ascii_char(cp);
}

// The code points lo..hi.
CharSet code_points(uint32_t lo, uint32_t hi) {
  CharSet s;
  if (lo < 0x80) {
    s.may = range(static_cast<int>(lo), static_cast<int>(std::min<uint32_t>(hi, 0x7F)));
    s.sure = s.may;
  }
  if (hi >= 0x80) {
    s.may |= kHigh;
    s.kelvin = lo <= 0x212A && 0x212A <= hi;
    s.long_s = lo <= 0x17F && 0x17F <= hi;
  }
  return s;
}

CharSet exact_ascii(const ByteSet& ascii, bool has_non_ascii, bool odd_folds) {
  return {has_non_ascii ? ascii | kHigh : ascii, ascii, odd_folds, odd_folds};
}

CharSet unknown() { return {kAll, {}, true, true}; }

CharSet united(const CharSet& a, const CharSet& b) {
  return {a.may | b.may, a.sure | b.sure, a.kelvin || b.kelvin, a.long_s || b.long_s};
}

// Every character not in `s`. A line feed is never counted as surely in a
// complement: the engine may leave it out of a negated class.
CharSet complement(const CharSet& s) {
  CharSet c;
  c.may = kAll & ~s.sure;
  c.sure = kAscii & ~(s.may & kAscii);
  c.sure.reset('\n');
  c.kelvin = true;
  c.long_s = true;
  c.complemented = true;
  return c;
}

// `s` with every member's case orbit added (the members surely in it stay
// the same: the orbit only adds).
CharSet folded(CharSet s) {
  for (int b = 'a'; b <= 'z'; ++b) {
    const auto lower = static_cast<size_t>(b);
    const auto upper = static_cast<size_t>(b - 32);
    if (s.may.test(lower) || s.may.test(upper)) {
      s.may.set(lower);
      s.may.set(upper);
    }
  }
  if (intersects(s.may, kKelvinOrbit)) {
    s.may |= kHigh;
    s.kelvin = true;
  }
  if (intersects(s.may, kLongSOrbit)) {
    s.may |= kHigh;
    s.long_s = true;
  }
  if (s.kelvin) s.may |= kKelvinOrbit;
  if (s.long_s) s.may |= kLongSOrbit;
  return s;
}

// ASCII members of Unicode general categories and scripts: exact where the
// name is listed, unknown otherwise.
std::optional<CharSet> property(std::string_view name) {
  const ByteSet none;
  const ByteSet controls = range(0, 0x1F) | of({0x7F});
  const ByteSet punct = of({'!', '"', '#', '%', '&', '\'', '(', ')', '*', ',', '-', '.', '/', ':',
                            ';', '?', '@', '[', '\\', ']', '_', '{', '}'});
  const ByteSet symbols = of({'$', '+', '<', '=', '>', '^', '`', '|', '~'});
  struct Entry {
    std::string_view name;
    ByteSet ascii;
    bool odd_folds;  // may hold U+017F or U+212A
  };
  const Entry table[] = {
      {"L", kLetters, true},     {"Lu", range('A', 'Z'), true},
      {"Ll", range('a', 'z'), true},
      {"Lt", none, false},       {"Lm", none, false},
      {"Lo", none, false},       {"M", none, false},
      {"Mn", none, false},       {"Mc", none, false},
      {"Me", none, false},       {"N", kDigits, false},
      {"Nd", kDigits, false},    {"Nl", none, false},
      {"No", none, false},       {"P", punct, false},
      {"Pc", of({'_'}), false},  {"Pd", of({'-'}), false},
      {"Ps", of({'(', '[', '{'}), false},
      {"Pe", of({')', ']', '}'}), false},
      {"Pi", none, false},       {"Pf", none, false},
      {"Po", punct & ~of({'(', ')', '[', ']', '{', '}', '-', '_'}), false},
      {"S", symbols, false},     {"Sm", of({'+', '<', '=', '>', '|', '~'}), false},
      {"Sc", of({'$'}), false},  {"Sk", of({'^', '`'}), false},
      {"So", none, false},       {"Z", of({' '}), false},
      {"Zs", of({' '}), false},  {"Zl", none, false},
      {"Zp", none, false},       {"C", controls, false},
      {"Cc", controls, false},   {"Cf", none, false},
      {"Co", none, false},       {"Cs", none, false},
      {"Latin", kLetters, true}, {"Greek", none, false},
      {"Cyrillic", none, false}, {"Armenian", none, false},
      {"Hebrew", none, false},   {"Arabic", none, false},
      {"Devanagari", none, false}, {"Han", none, false},
      {"Hiragana", none, false}, {"Katakana", none, false},
      {"Hangul", none, false},   {"Thai", none, false},
      {"Georgian", none, false},
  };
  if (name == "Any") return CharSet{kAll, kAscii, true, true};
  for (const Entry& e : table) {
    if (e.name == name) return exact_ascii(e.ascii, true, e.odd_folds);
  }
  return std::nullopt;
}

// RE2's POSIX classes are ASCII.
std::optional<ByteSet> posix_class(std::string_view name) {
  if (name == "alnum") return kLetters | kDigits;
  if (name == "alpha") return kLetters;
  if (name == "ascii") return kAscii;
  if (name == "blank") return of({'\t', ' '});
  if (name == "cntrl") return range(0, 0x1F) | of({0x7F});
  if (name == "digit") return kDigits;
  if (name == "graph") return range(0x21, 0x7E);
  if (name == "lower") return range('a', 'z');
  if (name == "print") return range(0x20, 0x7E);
  if (name == "punct") return range(0x21, 0x2F) | range(0x3A, 0x40) | range(0x5B, 0x60) |
                              range(0x7B, 0x7E);
  if (name == "space") return range('\t', '\r') | of({' '});
  if (name == "upper") return range('A', 'Z');
  if (name == "word") return kLetters | kDigits | of({'_'});
  if (name == "xdigit") return kDigits | range('a', 'f') | range('A', 'F');
  return std::nullopt;
}

// RE2's Perl classes \d \s \w are ASCII; \D \S \W are their complements.
std::optional<CharSet> perl_class(char c) {
  switch (c) {
    case 'd': case 'D': return exact_ascii(kDigits, false, false);
    case 's': case 'S': return exact_ascii(of({'\t', '\n', '\f', '\r', ' '}), false, false);
    case 'w': case 'W': return exact_ascii(kLetters | kDigits | of({'_'}), false, false);
    default: return std::nullopt;
  }
}

// Commonness of a set in ordinary text: sets holding letters, spaces or
// sentence punctuation pass almost every string, so a concatenation
// prefers its rarest part.
int byte_weight(size_t b) {
  if (b == ' ') return 60;
  if (b >= 'a' && b <= 'z') return 40;
  if (b == '.' || b == ',') return 40;
  if (b >= 'A' && b <= 'Z') return 10;
  if (b == '-' || b == '\'' || b == '"' || b == '\n') return 10;
  if (b == '(' || b == ')' || b == ':' || b == ';' || b == '!' || b == '?') return 8;
  if (b >= '0' && b <= '9') return 3;
  return b < 0x80 ? 1 : 0;
}

int cost(const ByteSet& s) {
  int c = 0;
  for (size_t b = 0; b < 256; ++b) c += s.test(b) ? byte_weight(b) : 0;
  return c;
}

// Counts saturate here; no text is that long.
constexpr size_t kCountCap = size_t{1} << 40;

size_t add_counts(size_t a, size_t b) { return std::min(kCountCap, a + b); }
size_t times(size_t count, size_t n) {
  if (count == 0 || n == 0) return 0;
  return count > kCountCap / n ? kCountCap : count * n;
}

// The facts for one sub-expression: `required` is empty when it may match
// the empty text; `count` is how many characters of any match at least start
// with a counted byte; `each` lists sets every one of which any match holds
// a byte of.
struct Node {
  std::optional<ByteSet> required;
  size_t count = 0;
  std::vector<ByteSet> each;
};

// Sets kept per sub-expression; the rarest ones matter.
constexpr size_t kMaxSets = 8;

void keep_rarest(std::vector<ByteSet>& sets) {
  if (sets.size() <= kMaxSets) return;
  std::stable_sort(sets.begin(), sets.end(),
                   [](const ByteSet& a, const ByteSet& b) { return cost(a) < cost(b); });
  sets.resize(kMaxSets);
}

uint32_t hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
  return 16;
}

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

class Analyzer {
 public:
  explicit Analyzer(std::string_view p, const ByteSet* counted = nullptr)
      : p_(p), counted_(counted) {}

  // The facts for the whole pattern, or nothing when it is not understood.
  std::optional<Node> run() {
    Node n = alternation();
    if (failed_ || pos_ != p_.size()) return std::nullopt;
    return n;
  }

 private:
  bool at_end() const { return pos_ >= p_.size(); }
  char peek() const { return p_[pos_]; }

  Node fail() {
    failed_ = true;
    return Node{};
  }

  // The complement of a class, as the engine forms it: under case folding it
  // folds the class first, so what the complement surely holds is what the
  // folded class surely lacks.
  CharSet negation(const CharSet& s) const { return complement(fold_ ? folded(s) : s); }

  Node alternation() {
    Node acc = concatenation();
    while (!failed_ && !at_end() && peek() == '|') {
      ++pos_;
      Node next = concatenation();
      if (!acc.required || !next.required) {
        acc.required.reset();
      } else {
        *acc.required |= *next.required;
      }
      acc.count = std::min(acc.count, next.count);
      acc.each.clear();
      if (acc.required) acc.each.push_back(*acc.required);
    }
    return acc;
  }

  Node concatenation() {
    Node acc;
    while (!failed_ && !at_end() && peek() != '|' && peek() != ')') {
      Node n = atom();
      if (failed_) break;
      n = quantified(std::move(n));
      if (failed_) break;
      append(acc, n);
    }
    return acc;
  }

  // `acc` followed by `n`.
  static void append(Node& acc, const Node& n) {
    if (n.required && (!acc.required || cost(*n.required) < cost(*acc.required))) {
      acc.required = n.required;
    }
    acc.count = add_counts(acc.count, n.count);
    acc.each.insert(acc.each.end(), n.each.begin(), n.each.end());
    keep_rarest(acc.each);
  }

  // One character from `s`, with the case orbits of its members when `fold`
  // is set. A complement is not folded again: the engine folds a class
  // before it negates it, and the complement of what is surely in the class
  // holds the complement of the folded class.
  Node character(CharSet s, bool fold) const {
    if (fold && !s.complemented) s = folded(s);
    const bool counted = counted_ != nullptr && (s.may & ~*counted_).none();
    return Node{s.may, counted ? size_t{1} : size_t{0}, {s.may}};
  }

  // Reads a repetition count "{n}", "{n,}" or "{n,m}" at pos_; its minimum,
  // or nothing (pos_ unchanged) when the brace is a literal.
  std::optional<size_t> repetition_minimum() {
    const size_t save = pos_;
    ++pos_;  // '{'
    const size_t digits_start = pos_;
    while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    if (pos_ == digits_start) {
      pos_ = save;
      return std::nullopt;
    }
    size_t min = 0;
    for (size_t i = digits_start; i < pos_; ++i) {
      min = std::min(kCountCap, min * 10 + static_cast<size_t>(p_[i] - '0'));
    }
    if (!at_end() && peek() == ',') {
      ++pos_;
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    if (at_end() || peek() != '}') {
      pos_ = save;
      return std::nullopt;
    }
    ++pos_;
    return min;
  }

  Node quantified(Node n) {
    while (!at_end()) {
      const char c = peek();
      size_t min = 1;
      if (c == '*' || c == '?') {
        ++pos_;
        min = 0;
      } else if (c == '+') {
        ++pos_;
      } else if (c == '{') {
        auto m = repetition_minimum();
        if (!m) return n;  // a literal "{", read as the next atom
        min = *m;
      } else {
        return n;
      }
      if (min == 0) {
        n = Node{};
      } else {
        n.count = times(n.count, min);
      }
      if (!at_end() && peek() == '?') ++pos_;  // lazy form
    }
    return n;
  }

  Node atom() {
    switch (peek()) {
      case '(':
        return group();
      case '[': {
        auto s = bracket_class();
        if (!s) return fail();
        return character(*s, false);
      }
      case '.': {
        ++pos_;
        CharSet s{kAll, kAscii, true, true};
        if (!dot_all_) {
          s.may.reset('\n');
          s.sure.reset('\n');
        }
        return character(s, fold_);
      }
      case '^':
      case '$':
        ++pos_;
        return Node{};
      case '*':
      case '+':
      case '?':
      case ')':
        return fail();  // not an atom: the engine would have refused
      case '\\':
        return escape();
      default: {
        uint32_t cp = 0;
        if (!read_literal(cp)) return fail();
        return character(code_point(cp), fold_);
      }
    }
  }

  // One UTF-8 encoded character at pos_ as a code point.
  bool read_literal(uint32_t& cp) {
    const auto b = static_cast<unsigned char>(peek());
    if (b < 0x80) {
      cp = b;
      ++pos_;
      return true;
    }
    const size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (len == 0 || pos_ + len > p_.size()) return false;
    cp = b & (0xFF >> (len + 1));
    for (size_t i = 1; i < len; ++i) {
      const auto c = static_cast<unsigned char>(p_[pos_ + i]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    pos_ += len;
    return true;
  }

  Node group() {
    ++pos_;  // '('
    if (at_end() || peek() != '?') return group_body(fold_, dot_all_);
    ++pos_;
    if (!at_end() && peek() == 'P') {
      ++pos_;
      if (at_end() || peek() != '<') return fail();
      const size_t close = p_.find('>', pos_);
      if (close == std::string_view::npos) return fail();
      pos_ = close + 1;
      return group_body(fold_, dot_all_);
    }
    // Flags: (?flags) or (?flags:...)
    bool negate = false;
    bool fold = fold_, dot_all = dot_all_;
    while (!at_end() && peek() != ')' && peek() != ':') {
      const char f = p_[pos_++];
      if (f == '-') {
        negate = true;
      } else if (f == 'i') {
        fold = !negate;
      } else if (f == 's') {
        dot_all = !negate;
      } else if (f != 'm' && f != 'U') {
        return fail();
      }
    }
    if (at_end()) return fail();
    if (peek() == ')') {
      ++pos_;
      fold_ = fold;
      dot_all_ = dot_all;
      return Node{};
    }
    ++pos_;  // ':'
    return group_body(fold, dot_all);
  }

  // The rest of a group up to its ")", read with the given flags; flags set
  // inside end with the group.
  Node group_body(bool fold, bool dot_all) {
    const bool saved_fold = fold_, saved_dot_all = dot_all_;
    fold_ = fold;
    dot_all_ = dot_all;
    Node inner = alternation();
    fold_ = saved_fold;
    dot_all_ = saved_dot_all;
    if (failed_ || at_end() || peek() != ')') return fail();
    ++pos_;
    return inner;
  }

  // \p{Name}, \pN, \p{^Name}, \P..., with pos_ after the "p" or "P".
  std::optional<CharSet> property_escape(bool negated) {
    if (at_end()) return std::nullopt;
    std::string_view name;
    if (peek() == '{') {
      const size_t close = p_.find('}', pos_);
      if (close == std::string_view::npos) return std::nullopt;
      name = p_.substr(pos_ + 1, close - pos_ - 1);
      pos_ = close + 1;
    } else {
      name = p_.substr(pos_++, 1);
    }
    if (!name.empty() && name.front() == '^') {
      negated = !negated;
      name.remove_prefix(1);
    }
    CharSet s = property(name).value_or(unknown());
    return negated ? negation(s) : s;
  }

  // \x41 or \x{41}, with pos_ after the "x".
  std::optional<uint32_t> hex_escape() {
    uint32_t cp = 0;
    if (!at_end() && peek() == '{') {
      const size_t close = p_.find('}', pos_);
      if (close == std::string_view::npos || close == pos_ + 1) return std::nullopt;
      for (size_t i = pos_ + 1; i < close; ++i) {
        const uint32_t v = hex_value(p_[i]);
        if (v > 15) return std::nullopt;
        cp = std::min<uint32_t>(cp * 16 + v, 0x110000);
      }
      pos_ = close + 1;
      return cp;
    }
    if (pos_ + 2 > p_.size()) return std::nullopt;
    const uint32_t hi = hex_value(p_[pos_]), lo = hex_value(p_[pos_ + 1]);
    if (hi > 15 || lo > 15) return std::nullopt;
    pos_ += 2;
    return hi * 16 + lo;
  }

  // A single-character escape (\n, \x41, \., ...), with pos_ after the
  // backslash; nothing for other escapes, pos_ unchanged.
  std::optional<uint32_t> char_escape() {
    const char c = peek();
    switch (c) {
      case 'n': ++pos_; return uint32_t{'\n'};
      case 't': ++pos_; return uint32_t{'\t'};
      case 'r': ++pos_; return uint32_t{'\r'};
      case 'f': ++pos_; return uint32_t{'\f'};
      case 'v': ++pos_; return uint32_t{'\v'};
      case 'a': ++pos_; return uint32_t{'\a'};
      case 'x': {
        const size_t save = pos_;
        ++pos_;
        auto cp = hex_escape();
        if (!cp) pos_ = save;
        return cp;
      }
      default:
        // Punctuation stands for itself; letters and digits that are not
        // named here are other escapes (or octal), which are not followed.
        if (static_cast<unsigned char>(c) < 0x80 && !is_ascii_alnum(c)) {
          ++pos_;
          return static_cast<uint32_t>(static_cast<unsigned char>(c));
        }
        return std::nullopt;
    }
  }

  // A class escape (\d, \p{..}, ...) with pos_ after the backslash; nothing
  // for other escapes, pos_ unchanged.
  std::optional<CharSet> class_escape() {
    const char c = peek();
    if (c == 'p' || c == 'P') {
      ++pos_;
      return property_escape(c == 'P');
    }
    if (auto s = perl_class(c)) {
      ++pos_;
      return c >= 'A' && c <= 'Z' ? negation(*s) : *s;
    }
    return std::nullopt;
  }

  Node escape() {
    ++pos_;  // '\'
    if (at_end()) return fail();
    const char c = peek();
    if (c == 'b' || c == 'B' || c == 'A' || c == 'z') {
      ++pos_;
      return Node{};
    }
    if (c == 'Q') return quoted();
    if (c == 'p' || c == 'P' || c == 'd' || c == 's' || c == 'w' || c == 'D' || c == 'S' ||
        c == 'W') {
      auto s = class_escape();
      if (!s) return fail();
      return character(*s, fold_);
    }
    auto cp = char_escape();
    if (!cp || *cp > 0x10FFFF) return fail();
    return character(code_point(*cp), fold_);
  }

  // \Q...\E: each character a literal. A repetition after it applies to its
  // last character only.
  Node quoted() {
    ++pos_;  // 'Q'
    const size_t end = p_.find("\\E", pos_);
    const size_t stop = end == std::string_view::npos ? p_.size() : end;
    std::vector<Node> chars;
    while (pos_ < stop) {
      uint32_t cp = 0;
      if (!read_literal(cp) || pos_ > stop) return fail();
      chars.push_back(character(code_point(cp), fold_));
    }
    pos_ = end == std::string_view::npos ? p_.size() : end + 2;
    if (chars.empty()) return Node{};
    chars.back() = quantified(std::move(chars.back()));
    Node acc;
    for (Node& n : chars) append(acc, n);
    return acc;
  }

  // [:name:] or [:^name:] at pos_ inside a bracket class.
  std::optional<CharSet> posix_member() {
    const size_t close = p_.find(":]", pos_ + 2);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view name = p_.substr(pos_ + 2, close - pos_ - 2);
    bool negated = false;
    if (!name.empty() && name.front() == '^') {
      negated = true;
      name.remove_prefix(1);
    }
    auto ascii = posix_class(name);
    if (!ascii) return std::nullopt;
    pos_ = close + 2;
    const CharSet s = exact_ascii(*ascii, false, false);
    return negated ? negation(s) : s;
  }

  // One member of a bracket class that can bound a range: a code point.
  std::optional<uint32_t> class_char() {
    if (at_end()) return std::nullopt;
    if (peek() != '\\') {
      uint32_t cp = 0;
      if (!read_literal(cp)) return std::nullopt;
      return cp;
    }
    ++pos_;
    if (at_end()) return std::nullopt;
    auto cp = char_escape();
    if (!cp || *cp > 0x10FFFF) return std::nullopt;
    return cp;
  }

  // [...] or [^...]: what is known of its members.
  std::optional<CharSet> bracket_class() {
    ++pos_;  // '['
    bool negated = false;
    if (!at_end() && peek() == '^') {
      negated = true;
      ++pos_;
    }
    CharSet members;
    bool first = true;
    while (!at_end() && (peek() != ']' || first)) {
      first = false;
      if (p_.substr(pos_, 2) == "[:") {
        auto s = posix_member();
        if (!s) return std::nullopt;
        members = united(members, *s);
        continue;
      }
      if (peek() == '\\' && pos_ + 1 < p_.size()) {
        const char e = p_[pos_ + 1];
        if (e == 'p' || e == 'P' || e == 'd' || e == 's' || e == 'w' || e == 'D' || e == 'S' ||
            e == 'W') {
          ++pos_;
          auto s = class_escape();
          if (!s) return std::nullopt;
          members = united(members, *s);
          continue;
        }
      }
      auto lo = class_char();
      if (!lo) return std::nullopt;
      uint32_t hi = *lo;
      if (pos_ + 1 < p_.size() && peek() == '-' && p_[pos_ + 1] != ']') {
        ++pos_;
        auto h = class_char();
        if (!h || *h < *lo) return std::nullopt;
        hi = *h;
      }
      members = united(members, code_points(*lo, hi));
    }
    if (at_end()) return std::nullopt;
    ++pos_;  // ']'
    // The engine folds the members first and negates after.
    if (fold_) members = folded(members);
    return negated ? complement(members) : members;
  }

  std::string_view p_;
  const ByteSet* counted_;
  size_t pos_ = 0;
  bool failed_ = false;
  bool fold_ = false;
  bool dot_all_ = false;
};

}  // namespace

std::optional<ByteSet> required_bytes(std::string_view re2_pattern) {
  auto n = Analyzer(re2_pattern).run();
  if (!n) return std::nullopt;
  return n->required;
}

size_t min_count(std::string_view re2_pattern, const ByteSet& counted) {
  auto n = Analyzer(re2_pattern, &counted).run();
  return n ? n->count : 0;
}

std::vector<ByteSet> required_byte_sets(std::string_view re2_pattern) {
  auto n = Analyzer(re2_pattern).run();
  if (!n) return {};
  std::vector<ByteSet> sets = std::move(n->each);
  std::stable_sort(sets.begin(), sets.end(),
                   [](const ByteSet& a, const ByteSet& b) { return cost(a) < cost(b); });
  // A set holding another is found whenever that one is: drop it.
  std::vector<ByteSet> kept;
  for (const ByteSet& s : sets) {
    const bool implied = std::any_of(kept.begin(), kept.end(), [&](const ByteSet& k) {
      return (k & ~s).none();
    });
    if (!implied) kept.push_back(s);
  }
  return kept;
}

}  // namespace quorvel::policy
