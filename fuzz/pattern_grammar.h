// A generator of policy patterns over the whole dialect, driven by fuzz input
// bytes, and of texts to run them on: strings a pattern generates, mutations
// of those, and random strings from an alphabet that matters to the pattern.
//
// Patterns are built as a small tree (literals, classes, shorthands,
// properties, POSIX classes, groups, flags, repetitions, alternations,
// anchors, quoted spans) and printed in the dialect; the same tree then
// yields strings that match it. The character model behind those strings
// (categories, scripts, case orbits) covers a fixed alphabet of characters
// that matter to folding and classes; where it is unsure a generated string
// merely fails to match, which costs coverage, never a false report.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::fuzzing {

// ---- Choices: the input bytes first, then a generator seeded by all of them,
// so that a short input still yields full patterns and many texts.

class Choices {
 public:
  Choices(const uint8_t* data, size_t size) : data_(data), size_(size) {
    uint64_t h = 0xCBF29CE484222325ull ^ size;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001B3ull;
    state_ = h | 1;
  }

  // A number in [0, n).
  uint32_t below(uint32_t n) {
    if (n <= 1) return 0;
    uint32_t v = 0;
    if (pos_ < size_) {
      v = data_[pos_++];
      if (n > 256) v = (v << 24) ^ static_cast<uint32_t>(next());
    } else {
      v = static_cast<uint32_t>(next() >> 32);
    }
    return v % n;
  }
  // True one time in n.
  bool one_in(uint32_t n) { return below(n) == 0; }

 private:
  uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  uint64_t state_;
};

// ---- UTF-8.

inline bool is_scalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

inline std::string to_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

// ASCII-only text: printable ASCII as is (a backslash doubled), \n \t \r,
// other control bytes as \xHH and every other character as \u{H}. Every
// character is escaped by itself, so a string of valid UTF-8 reads back
// exactly (see unescape_text).
inline std::string escape_text(std::string_view s) {
  std::string out;
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      if (b == '\\') {
        out += "\\\\";
      } else if (b == '\n') {
        out += "\\n";
      } else if (b == '\t') {
        out += "\\t";
      } else if (b == '\r') {
        out += "\\r";
      } else if (b < 0x20 || b == 0x7F) {
        std::snprintf(buf, sizeof buf, "\\x%02X", b);
        out += buf;
      } else {
        out.push_back(static_cast<char>(b));
      }
      continue;
    }
    const size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len && i + k < s.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    std::snprintf(buf, sizeof buf, "\\u{%X}", static_cast<unsigned>(c));
    out += buf;
    i += len;
  }
  return out;
}

// Reads escape_text's escapes (\\ \n \t \r \xHH \u{H...}; \xHH is the code
// point U+00HH); anything else stands for itself. False when an escape is
// malformed or names no Unicode scalar value.
inline bool unescape_text(std::string_view s, std::string* out) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out->push_back(s[i]);
      continue;
    }
    if (++i >= s.size()) return false;
    switch (s[i]) {
      case '\\': out->push_back('\\'); break;
      case 'n': out->push_back('\n'); break;
      case 't': out->push_back('\t'); break;
      case 'r': out->push_back('\r'); break;
      case 'x': {
        if (i + 2 >= s.size() || hex(s[i + 1]) < 0 || hex(s[i + 2]) < 0) return false;
        append_utf8(*out, static_cast<char32_t>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
        i += 2;
        break;
      }
      case 'u': {
        if (i + 1 >= s.size() || s[i + 1] != '{') return false;
        char32_t c = 0;
        size_t j = i + 2;
        for (; j < s.size() && s[j] != '}'; ++j) {
          if (hex(s[j]) < 0 || c > 0x10FFFF) return false;
          c = c * 16 + static_cast<char32_t>(hex(s[j]));
        }
        if (j >= s.size() || j == i + 2 || !is_scalar(c)) return false;
        append_utf8(*out, c);
        i = j;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// ---- The character model.

struct CharInfo {
  char32_t c;
  const char* category;  // general category, two letters
  const char* script;
  bool space;  // White_Space
};

// Characters beyond ASCII that matter to classes and folding: members of
// case orbits of three or four (Kelvin sign, long s, Angstrom sign, micro
// sign, final sigma, theta and iota symbols, the rounded Cyrillic letters),
// letters without a simple fold (dotted and dotless i), other scripts'
// letters and digits, spaces and separators, marks, connectors, and the
// first and last characters of each UTF-8 length.
inline constexpr CharInfo kWideChars[] = {
    {0x0080, "Cc", "Common", false},   {0x0085, "Cc", "Common", true},
    {0x00A0, "Zs", "Common", true},    {0x00A9, "So", "Common", false},
    {0x00AA, "Lo", "Latin", false},    {0x00AB, "Pi", "Common", false},
    {0x00B2, "No", "Common", false},   {0x00B5, "Ll", "Common", false},
    {0x00BD, "No", "Common", false},   {0x00C5, "Lu", "Latin", false},
    {0x00C9, "Lu", "Latin", false},    {0x00D7, "Sm", "Common", false},
    {0x00DF, "Ll", "Latin", false},    {0x00E5, "Ll", "Latin", false},
    {0x00E9, "Ll", "Latin", false},    {0x00FF, "Ll", "Latin", false},
    {0x0130, "Lu", "Latin", false},    {0x0131, "Ll", "Latin", false},
    {0x0178, "Lu", "Latin", false},    {0x017F, "Ll", "Latin", false},
    {0x01C4, "Lu", "Latin", false},    {0x01C5, "Lt", "Latin", false},
    {0x01C6, "Ll", "Latin", false},    {0x02B0, "Lm", "Latin", false},
    {0x0301, "Mn", "Inherited", false}, {0x0345, "Mn", "Inherited", false},
    {0x0386, "Lu", "Greek", false},    {0x0391, "Lu", "Greek", false},
    {0x0392, "Lu", "Greek", false},    {0x0394, "Lu", "Greek", false},
    {0x0395, "Lu", "Greek", false},    {0x0398, "Lu", "Greek", false},
    {0x0399, "Lu", "Greek", false},    {0x039C, "Lu", "Greek", false},
    {0x03A3, "Lu", "Greek", false},    {0x03A9, "Lu", "Greek", false},
    {0x03AC, "Ll", "Greek", false},    {0x03B1, "Ll", "Greek", false},
    {0x03B2, "Ll", "Greek", false},    {0x03B4, "Ll", "Greek", false},
    {0x03B5, "Ll", "Greek", false},    {0x03B8, "Ll", "Greek", false},
    {0x03B9, "Ll", "Greek", false},    {0x03BC, "Ll", "Greek", false},
    {0x03C2, "Ll", "Greek", false},    {0x03C3, "Ll", "Greek", false},
    {0x03C9, "Ll", "Greek", false},    {0x03D0, "Ll", "Greek", false},
    {0x03D1, "Ll", "Greek", false},    {0x03F4, "Lu", "Greek", false},
    {0x03F5, "Ll", "Greek", false},    {0x0401, "Lu", "Cyrillic", false},
    {0x0410, "Lu", "Cyrillic", false}, {0x0412, "Lu", "Cyrillic", false},
    {0x0415, "Lu", "Cyrillic", false}, {0x0418, "Lu", "Cyrillic", false},
    {0x041A, "Lu", "Cyrillic", false}, {0x041D, "Lu", "Cyrillic", false},
    {0x041E, "Lu", "Cyrillic", false}, {0x041F, "Lu", "Cyrillic", false},
    {0x0420, "Lu", "Cyrillic", false}, {0x0421, "Lu", "Cyrillic", false},
    {0x0422, "Lu", "Cyrillic", false}, {0x0430, "Ll", "Cyrillic", false},
    {0x0432, "Ll", "Cyrillic", false}, {0x0435, "Ll", "Cyrillic", false},
    {0x0438, "Ll", "Cyrillic", false}, {0x043A, "Ll", "Cyrillic", false},
    {0x043D, "Ll", "Cyrillic", false}, {0x043E, "Ll", "Cyrillic", false},
    {0x043F, "Ll", "Cyrillic", false}, {0x0440, "Ll", "Cyrillic", false},
    {0x0441, "Ll", "Cyrillic", false}, {0x0442, "Ll", "Cyrillic", false},
    {0x0451, "Ll", "Cyrillic", false}, {0x0531, "Lu", "Armenian", false},
    {0x0561, "Ll", "Armenian", false}, {0x05D0, "Lo", "Hebrew", false},
    {0x0639, "Lo", "Arabic", false},   {0x0660, "Nd", "Arabic", false},
    {0x0663, "Nd", "Arabic", false},   {0x07FF, "Sc", "Nko", false},
    {0x0800, "Lo", "Samaritan", false}, {0x0915, "Lo", "Devanagari", false},
    {0x096A, "Nd", "Devanagari", false}, {0x13A0, "Lu", "Cherokee", false},
    {0x1680, "Zs", "Ogham", true},     {0x180E, "Cf", "Mongolian", false},
    {0x1C80, "Ll", "Cyrillic", false}, {0x1C82, "Ll", "Cyrillic", false},
    {0x1C83, "Ll", "Cyrillic", false}, {0x1C84, "Ll", "Cyrillic", false},
    {0x1C85, "Ll", "Cyrillic", false}, {0x1E9E, "Lu", "Latin", false},
    {0x1FBE, "Ll", "Greek", false},    {0x2003, "Zs", "Common", true},
    {0x200B, "Cf", "Common", false},   {0x2010, "Pd", "Common", false},
    {0x2013, "Pd", "Common", false},   {0x201C, "Pi", "Common", false},
    {0x201D, "Pf", "Common", false},   {0x2028, "Zl", "Common", true},
    {0x2029, "Zp", "Common", true},    {0x202F, "Zs", "Common", true},
    {0x203F, "Pc", "Common", false},   {0x20AC, "Sc", "Common", false},
    {0x2122, "So", "Common", false},   {0x2126, "Lu", "Greek", false},
    {0x212A, "Lu", "Latin", false},    {0x212B, "Lu", "Latin", false},
    {0x2167, "Nl", "Latin", false},    {0x3000, "Zs", "Common", true},
    {0x3042, "Lo", "Hiragana", false}, {0x30A2, "Lo", "Katakana", false},
    {0x4E2D, "Lo", "Han", false},      {0xAB70, "Ll", "Cherokee", false},
    {0xE000, "Co", "Unknown", false},  {0xFEFF, "Cf", "Common", false},
    {0xFF10, "Nd", "Common", false},   {0xFF21, "Lu", "Latin", false},
    {0xFF41, "Ll", "Latin", false},    {0xFFFD, "So", "Common", false},
    {0xFFFF, "Cn", "Unknown", false},  {0x10000, "Lo", "Linear_B", false},
    {0x10400, "Lu", "Deseret", false}, {0x10428, "Ll", "Deseret", false},
    {0x1D7CE, "Nd", "Common", false},  {0x1F600, "So", "Common", false},
    {0x10FFFF, "Cn", "Unknown", false},
};

inline CharInfo ascii_info(char32_t c) {
  static constexpr std::string_view kPunct = "!\"#%&'*,./:;?@\\";
  if (c < 0x20 || c == 0x7F) return {c, "Cc", "Common", c >= 0x09 && c <= 0x0D};
  if (c == ' ') return {c, "Zs", "Common", true};
  if (c >= '0' && c <= '9') return {c, "Nd", "Common", false};
  if (c >= 'A' && c <= 'Z') return {c, "Lu", "Latin", false};
  if (c >= 'a' && c <= 'z') return {c, "Ll", "Latin", false};
  if (kPunct.find(static_cast<char>(c)) != std::string_view::npos) return {c, "Po", "Common", false};
  switch (c) {
    case '(': case '[': case '{': return {c, "Ps", "Common", false};
    case ')': case ']': case '}': return {c, "Pe", "Common", false};
    case '-': return {c, "Pd", "Common", false};
    case '_': return {c, "Pc", "Common", false};
    case '$': return {c, "Sc", "Common", false};
    case '^': case '`': return {c, "Sk", "Common", false};
    default: return {c, "Sm", "Common", false};  // + < = > | ~
  }
}

// What the model knows of `c`; a character outside it is unassigned.
inline CharInfo char_info(char32_t c) {
  if (c < 0x80) return ascii_info(c);
  for (const CharInfo& info : kWideChars) {
    if (info.c == c) return info;
  }
  return {c, "Cn", "Unknown", false};
}

// Simple case-folding orbits of more than two characters, and pairs that the
// regular ranges below do not give.
inline constexpr char32_t kOrbits[][5] = {
    {'K', 'k', 0x212A},          {'S', 's', 0x17F},           {0xC5, 0xE5, 0x212B},
    {0xB5, 0x39C, 0x3BC},        {0x3A3, 0x3C2, 0x3C3},       {0xDF, 0x1E9E},
    {0x398, 0x3B8, 0x3D1, 0x3F4}, {0x345, 0x399, 0x3B9, 0x1FBE}, {0x392, 0x3B2, 0x3D0},
    {0x395, 0x3B5, 0x3F5},       {0x3A9, 0x3C9, 0x2126},      {0x1C4, 0x1C5, 0x1C6},
    {0x412, 0x432, 0x1C80},      {0x41E, 0x43E, 0x1C82},      {0x421, 0x441, 0x1C83},
    {0x422, 0x442, 0x1C84, 0x1C85}, {0xFF, 0x178},            {0x386, 0x3AC},
    {0x130},                     {0x131},                     {0xD7},
};

// The characters that fold together with `c`, `c` first.
inline std::u32string orbit(char32_t c) {
  for (const auto& o : kOrbits) {
    if (std::find(std::begin(o), std::end(o), c) == std::end(o)) continue;
    std::u32string out(1, c);
    for (char32_t m : o) {
      if (m != 0 && m != c) out.push_back(m);
    }
    return out;
  }
  // Upper and lower halves of blocks that fold at a fixed distance.
  struct Shift {
    char32_t lo, hi, distance;
  };
  static constexpr Shift kShifts[] = {
      {'A', 'Z', 0x20},         {0xC0, 0xDE, 0x20},       {0x391, 0x3A9, 0x20},
      {0x400, 0x40F, 0x50},     {0x410, 0x42F, 0x20},     {0x531, 0x556, 0x30},
      {0x13A0, 0x13EF, 0xAB70 - 0x13A0}, {0xFF21, 0xFF3A, 0x20}, {0x10400, 0x10427, 0x28},
  };
  for (const Shift& s : kShifts) {
    if (c >= s.lo && c <= s.hi && c != 0x3A2) return {c, c + s.distance};
    if (c >= s.lo + s.distance && c <= s.hi + s.distance && c != 0x3C2) return {c, c - s.distance};
  }
  return {c};
}

// ---- Patterns as trees.

struct Flags {
  bool fold = false;    // i
  bool dot_nl = false;  // s
};

struct ClassItem {
  enum class Kind { kChar, kRange, kShorthand, kProperty, kPosix };
  Kind kind = Kind::kChar;
  char32_t lo = 0, hi = 0;  // kChar (lo), kRange
  char letter = 'd';        // kShorthand: d, w or s
  bool negated = false;     // kShorthand, kProperty, kPosix
  std::string name{};       // kProperty, kPosix
  int spelling = 0;         // how a character or property is written
};

struct CharClass {
  bool negated = false;
  bool bare = false;  // one shorthand or property written outside brackets
  std::vector<ClassItem> items{};
};

struct Node {
  enum class Kind {
    kEmpty, kLiteral, kDot, kClass, kAnchor, kConcat, kAlternate, kRepeat, kGroup, kFlags, kQuote,
  };
  Kind kind = Kind::kEmpty;
  char32_t c = 0;        // kLiteral
  int spelling = 0;      // kLiteral: how it is written; kAnchor: which one
  CharClass cls{};       // kClass
  int min = 0, max = 0;  // kRepeat; max -1 for no bound
  int op = 0;            // kRepeat: * + ? or a count
  bool lazy = false;     // kRepeat
  int group = 0;         // kGroup: capturing, non-capturing, named, (?P<..>), with flags
  std::string text{};    // kGroup: name or flags; kFlags: flags
  std::u32string quoted{};  // kQuote
  std::vector<Node> children{};
};

inline bool needs_escape_outside(char32_t c) {
  return c < 0x80 && std::string_view("\\.+*?()|[]{}^$").find(static_cast<char>(c)) !=
                         std::string_view::npos;
}
inline bool needs_escape_inside(char32_t c) {
  return c < 0x80 && std::string_view("\\]^-[").find(static_cast<char>(c)) != std::string_view::npos;
}

// A character as a pattern writes it: raw, as \xHH, \x{H}, \0oo, \n and the
// like, or a backslash before punctuation. Controls are never raw, so that a
// pattern stays on one line.
inline void print_char(std::string& out, char32_t c, int spelling, bool in_class) {
  char buf[20];
  const bool special = in_class ? needs_escape_inside(c) : needs_escape_outside(c);
  const bool control = c < 0x20 || c == 0x7F;
  const bool punct = c < 0x80 && !control && !(c >= '0' && c <= '9') &&
                     !(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z') && c != ' ';
  switch (spelling % 5) {
    case 1:
      std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
      out += buf;
      return;
    case 2:
      if (c < 0x100) {
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
        out += buf;
        return;
      }
      break;
    case 3:
      if (c < 0x40) {
        std::snprintf(buf, sizeof buf, "\\0%o%o", static_cast<unsigned>(c >> 3),
                      static_cast<unsigned>(c & 7));
        out += buf;
        return;
      }
      break;
    case 4:
      if (punct) {
        out.push_back('\\');
        out.push_back(static_cast<char>(c));
        return;
      }
      break;
    default:
      break;
  }
  switch (c) {
    case '\n': out += "\\n"; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '\f': out += "\\f"; return;
    case '\a': out += "\\a"; return;
    default: break;
  }
  if (control) {
    std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(c));
    out += buf;
    return;
  }
  if (special) out.push_back('\\');
  append_utf8(out, c);
}

inline void print_class_item(std::string& out, const ClassItem& it) {
  switch (it.kind) {
    case ClassItem::Kind::kChar:
      print_char(out, it.lo, it.spelling, true);
      return;
    case ClassItem::Kind::kRange:
      print_char(out, it.lo, it.spelling, true);
      out.push_back('-');
      print_char(out, it.hi, it.spelling / 5, true);
      return;
    case ClassItem::Kind::kShorthand:
      out.push_back('\\');
      out.push_back(static_cast<char>(it.negated ? it.letter - 'a' + 'A' : it.letter));
      return;
    case ClassItem::Kind::kProperty:
      // \p{X}, \P{X}, \p{^X}, \P{^X} (negated twice), or \pX for one letter.
      if (it.name.size() == 1 && it.spelling % 3 == 0) {
        out += it.negated ? "\\P" : "\\p";
        out += it.name;
      } else if (it.spelling % 3 == 1) {
        out += it.negated ? "\\p{^" : "\\P{^";
        out += it.name + "}";
      } else {
        out += it.negated ? "\\P{" : "\\p{";
        out += it.name + "}";
      }
      return;
    case ClassItem::Kind::kPosix:
      out += it.negated ? "[:^" : "[:";
      out += it.name + ":]";
      return;
  }
}

// Whether printing `n` before a repetition operator needs a group around it.
inline bool is_atom(const Node& n) {
  switch (n.kind) {
    case Node::Kind::kLiteral:
    case Node::Kind::kDot:
    case Node::Kind::kClass:
    case Node::Kind::kGroup:
      return true;
    default:
      return false;
  }
}

inline void print_node(std::string& out, const Node& n) {
  switch (n.kind) {
    case Node::Kind::kEmpty:
      return;
    case Node::Kind::kLiteral:
      print_char(out, n.c, n.spelling, false);
      return;
    case Node::Kind::kDot:
      out.push_back('.');
      return;
    case Node::Kind::kClass:
      if (n.cls.bare) {
        print_class_item(out, n.cls.items[0]);
        return;
      }
      out += n.cls.negated ? "[^" : "[";
      for (const ClassItem& it : n.cls.items) print_class_item(out, it);
      out.push_back(']');
      return;
    case Node::Kind::kAnchor: {
      static constexpr std::string_view kAnchors[] = {"^", "$", "\\A", "\\z", "\\b", "\\B"};
      out += kAnchors[static_cast<size_t>(n.spelling) % std::size(kAnchors)];
      return;
    }
    case Node::Kind::kConcat:
      for (const Node& child : n.children) {
        const bool wrap = child.kind == Node::Kind::kAlternate;
        if (wrap) out += "(?:";
        print_node(out, child);
        if (wrap) out += ")";
      }
      return;
    case Node::Kind::kAlternate:
      for (size_t i = 0; i < n.children.size(); ++i) {
        if (i > 0) out.push_back('|');
        print_node(out, n.children[i]);
      }
      return;
    case Node::Kind::kRepeat: {
      const Node& operand = n.children[0];
      const bool wrap = !is_atom(operand);
      if (wrap) out += "(?:";
      print_node(out, operand);
      if (wrap) out += ")";
      switch (n.op) {
        case 0: out.push_back('*'); break;
        case 1: out.push_back('+'); break;
        case 2: out.push_back('?'); break;
        default:
          out += "{" + std::to_string(n.min);
          if (n.max != n.min) out += "," + (n.max < 0 ? std::string() : std::to_string(n.max));
          out += "}";
          break;
      }
      if (n.lazy) out.push_back('?');
      return;
    }
    case Node::Kind::kGroup:
      switch (n.group) {
        case 0: out += "("; break;
        case 1: out += "(?:"; break;
        case 2: out += "(?<" + n.text + ">"; break;
        case 3: out += "(?P<" + n.text + ">"; break;
        default: out += "(?" + n.text + ":"; break;
      }
      for (const Node& child : n.children) print_node(out, child);
      out.push_back(')');
      return;
    case Node::Kind::kFlags:
      out += "(?" + n.text + ")";
      return;
    case Node::Kind::kQuote:
      out += "\\Q" + to_utf8(n.quoted) + "\\E";
      return;
  }
}

inline std::string print_pattern(const Node& root) {
  std::string out;
  print_node(out, root);
  return out;
}

// Flags a flag group or scoped group sets: letters before a "-" turn on,
// after it turn off; m and U change nothing a generated string depends on.
inline void apply_flags(std::string_view letters, Flags& flags) {
  bool on = true;
  for (char f : letters) {
    if (f == '-') on = false;
    if (f == 'i') flags.fold = on;
    if (f == 's') flags.dot_nl = on;
  }
}

// ---- Class membership, as the dialect defines it: \d is Nd; \w is L, M,
// Nd and Pc; \s is White_Space; POSIX classes are ASCII. Under case folding
// a set holds every character folding with one of its members, and a
// negated set is the complement of the folded set.

inline bool has_property(char32_t c, std::string_view name) {
  const CharInfo info = char_info(c);
  if (name == "Any") return true;
  if (name.size() == 1) return info.category[0] == name[0];
  if (name.size() == 2) return std::string_view(info.category) == name;
  return std::string_view(info.script) == name;
}

inline bool in_posix(char32_t c, std::string_view name) {
  if (c >= 0x80) return false;
  const bool upper = c >= 'A' && c <= 'Z';
  const bool lower = c >= 'a' && c <= 'z';
  const bool digit = c >= '0' && c <= '9';
  if (name == "alnum") return upper || lower || digit;
  if (name == "alpha") return upper || lower;
  if (name == "ascii") return true;
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return c < 0x20 || c == 0x7F;
  if (name == "digit") return digit;
  if (name == "graph") return c > ' ' && c < 0x7F;
  if (name == "lower") return lower;
  if (name == "print") return c >= ' ' && c < 0x7F;
  if (name == "punct") return c > ' ' && c < 0x7F && !upper && !lower && !digit;
  if (name == "space") return c == ' ' || (c >= '\t' && c <= '\r');
  if (name == "upper") return upper;
  if (name == "word") return upper || lower || digit || c == '_';
  if (name == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  return false;
}

inline bool in_shorthand(char32_t c, char letter) {
  const CharInfo info = char_info(c);
  const std::string_view cat = info.category;
  switch (letter) {
    case 'd': return cat == "Nd";
    case 'w': return cat[0] == 'L' || cat[0] == 'M' || cat == "Nd" || cat == "Pc";
    default: return info.space;
  }
}

// Membership of `c` in the item's set before its own negation.
inline bool in_item_set(const ClassItem& it, char32_t c) {
  switch (it.kind) {
    case ClassItem::Kind::kChar: return c == it.lo;
    case ClassItem::Kind::kRange: return c >= it.lo && c <= it.hi;
    case ClassItem::Kind::kShorthand: return in_shorthand(c, it.letter);
    case ClassItem::Kind::kProperty: return has_property(c, it.name);
    case ClassItem::Kind::kPosix: return in_posix(c, it.name);
  }
  return false;
}

inline bool in_item(const ClassItem& it, char32_t c, bool fold) {
  bool in = false;
  if (fold) {
    for (char32_t m : orbit(c)) in = in || in_item_set(it, m);
  } else {
    in = in_item_set(it, c);
  }
  return it.negated ? !in : in;
}

inline bool in_class(const CharClass& cls, char32_t c, bool fold) {
  bool in = false;
  for (const ClassItem& it : cls.items) in = in || in_item(it, c, fold);
  return cls.negated ? !in : in;
}

// ---- Building patterns.

inline constexpr std::string_view kCategories[] = {
    "L",  "Lu", "Ll", "Lt", "Lm", "Lo", "M",  "Mn", "N",  "Nd", "Nl", "No", "P",  "Pc", "Pd", "Ps",
    "Pe", "Pi", "Pf", "Po", "S",  "Sm", "Sc", "Sk", "So", "Z",  "Zs", "Zl", "Zp", "C",  "Cc", "Cf",
    "Co"};
inline constexpr std::string_view kScripts[] = {
    "Latin", "Greek", "Cyrillic", "Common", "Inherited", "Han", "Arabic", "Hebrew", "Armenian",
    "Cherokee", "Hiragana", "Katakana", "Devanagari", "Deseret", "Any"};
inline constexpr std::string_view kPosixNames[] = {
    "alnum", "alpha", "ascii", "blank", "cntrl", "digit", "graph",
    "lower", "print", "punct", "space", "upper", "word",  "xdigit"};
inline constexpr std::string_view kFlagSpecs[] = {"i", "-i", "s", "-s", "m", "U",
                                                   "is", "i-s", "s-i", "-is", "im"};
// Words that exercise folding across scripts and orbits.
inline constexpr std::u32string_view kWords[] = {
    U"петров", U"ПЕТРОВ", U"Иван",  U"σοφία", U"ΣΟΦΙΑ", U"Straße", U"café",
    U"key",    U"Åsa",    U"µs",    U"İstanbul", U"ıi", U"sks", U"Ωhm"};

// Characters a pattern's literals are drawn from: all of printable ASCII
// (the letters that fold beyond ASCII more often), then kWideChars.
inline char32_t pick_char(Choices& ch) {
  switch (ch.below(8)) {
    case 0: return U"kKsSiI"[ch.below(6)];
    case 1: return U"@.-_ :/+#"[ch.below(9)];
    case 2: return U"0123456789"[ch.below(10)];
    case 3:
    case 4: return 0x20 + ch.below(0x5F);
    case 5: return ch.one_in(3) ? U"\n\t\r\x01\x7F"[ch.below(5)] : 0x20 + ch.below(0x5F);
    default: return kWideChars[ch.below(static_cast<uint32_t>(std::size(kWideChars)))].c;
  }
}

class PatternBuilder {
 public:
  explicit PatternBuilder(Choices& ch) : ch_(ch) {}

  Node build() {
    nodes_left_ = 6 + static_cast<int>(ch_.below(14));
    return regex(0);
  }

 private:
  static constexpr int kMaxDepth = 4;
  static constexpr int kMaxRepeatProduct = 24;

  Node regex(int depth) {
    if (depth < kMaxDepth && nodes_left_ > 2 && ch_.one_in(5)) {
      Node alt{.kind = Node::Kind::kAlternate};
      const int branches = 2 + static_cast<int>(ch_.below(2));
      for (int i = 0; i < branches; ++i) {
        alt.children.push_back(ch_.one_in(6) ? Node{} : concat(depth));
      }
      return alt;
    }
    return concat(depth);
  }

  Node concat(int depth) {
    Node seq{.kind = Node::Kind::kConcat};
    const int pieces = 1 + static_cast<int>(ch_.below(depth == 0 ? 5 : 3));
    for (int i = 0; i < pieces && nodes_left_ > 0; ++i) piece(depth, seq.children);
    if (seq.children.empty()) seq.children.push_back(literal());
    return seq;
  }

  void piece(int depth, std::vector<Node>& out) {
    --nodes_left_;
    const uint32_t what = ch_.below(100);
    if (what < 6) {  // a word of literals
      const std::u32string_view w = kWords[ch_.below(static_cast<uint32_t>(std::size(kWords)))];
      for (char32_t c : w) out.push_back(Node{.kind = Node::Kind::kLiteral, .c = c});
      return;
    }
    if (what < 12) {  // flags for the rest of the group
      out.push_back(Node{.kind = Node::Kind::kFlags, .text = flag_group_text()});
      return;
    }
    if (what < 17) {
      out.push_back(Node{.kind = Node::Kind::kAnchor, .spelling = static_cast<int>(ch_.below(6))});
      return;
    }
    Node a = atom(depth, what);
    if (ch_.one_in(3)) a = repeat(std::move(a));
    out.push_back(std::move(a));
  }

  Node atom(int depth, uint32_t what) {
    if (what < 20) {
      Node q{.kind = Node::Kind::kQuote};
      const int n = 1 + static_cast<int>(ch_.below(3));
      for (int i = 0; i < n; ++i) {
        char32_t c = pick_char(ch_);
        if (c == '\\' || c < 0x20 || c == 0x7F) c = 'q';
        q.quoted.push_back(c);
      }
      return q;
    }
    if (what < 25) return Node{.kind = Node::Kind::kDot};
    if (what < 40 && depth < kMaxDepth && nodes_left_ > 1) return group(depth);
    if (what < 52) return bare_class();
    if (what < 68) return bracket_class();
    return literal();
  }

  Node literal() {
    return Node{.kind = Node::Kind::kLiteral, .c = pick_char(ch_),
                .spelling = static_cast<int>(ch_.below(10))};
  }

  std::string flag_group_text() {
    return std::string(kFlagSpecs[ch_.below(static_cast<uint32_t>(std::size(kFlagSpecs)))]);
  }

  Node group(int depth) {
    Node g{.kind = Node::Kind::kGroup, .group = static_cast<int>(ch_.below(6))};
    if (g.group == 2 || g.group == 3) g.text = "g" + std::to_string(++names_);
    if (g.group >= 4) g.text = flag_group_text();
    g.children.push_back(regex(depth + 1));
    return g;
  }

  Node repeat(Node operand) {
    Node r{.kind = Node::Kind::kRepeat, .op = static_cast<int>(ch_.below(6))};
    switch (r.op) {
      case 0: r.min = 0; r.max = -1; break;
      case 1: r.min = 1; r.max = -1; break;
      case 2: r.min = 0; r.max = 1; break;
      case 3: r.min = r.max = static_cast<int>(ch_.below(6)); break;  // {n}, {0} too
      case 4: r.min = static_cast<int>(ch_.below(4)); r.max = -1; break;
      default:
        r.min = static_cast<int>(ch_.below(4));
        r.max = r.min + 1 + static_cast<int>(ch_.below(4));
        break;
    }
    // Nested counts multiply the compiled program; keep their product small.
    const int bound = std::max(r.min, r.max);
    if (bound > 1) {
      if (repeat_product_ * bound > kMaxRepeatProduct) {
        r.op = 2;
        r.min = 0;
        r.max = 1;
      } else {
        repeat_product_ *= bound;
      }
    }
    r.lazy = ch_.one_in(4);
    r.children.push_back(std::move(operand));
    return r;
  }

  ClassItem shorthand() {
    return ClassItem{.kind = ClassItem::Kind::kShorthand, .letter = "dws"[ch_.below(3)],
                     .negated = ch_.one_in(2)};
  }

  ClassItem property() {
    ClassItem it{.kind = ClassItem::Kind::kProperty, .negated = ch_.one_in(3),
                 .spelling = static_cast<int>(ch_.below(3))};
    if (ch_.one_in(2)) {
      it.name = kCategories[ch_.below(static_cast<uint32_t>(std::size(kCategories)))];
    } else {
      it.name = kScripts[ch_.below(static_cast<uint32_t>(std::size(kScripts)))];
    }
    return it;
  }

  Node bare_class() {
    Node n{.kind = Node::Kind::kClass};
    n.cls.bare = true;
    n.cls.items.push_back(ch_.below(3) == 0 ? property() : shorthand());
    return n;
  }

  Node bracket_class() {
    Node n{.kind = Node::Kind::kClass};
    n.cls.negated = ch_.one_in(2);
    const int items = 1 + static_cast<int>(ch_.below(3));
    for (int i = 0; i < items; ++i) {
      const uint32_t what = ch_.below(10);
      if (what < 3) {
        n.cls.items.push_back(ClassItem{.kind = ClassItem::Kind::kChar, .lo = pick_char(ch_),
                                        .spelling = static_cast<int>(ch_.below(10))});
      } else if (what < 5) {
        n.cls.items.push_back(range());
      } else if (what < 7) {
        n.cls.items.push_back(shorthand());
      } else if (what < 8) {
        n.cls.items.push_back(property());
      } else {
        n.cls.items.push_back(
            ClassItem{.kind = ClassItem::Kind::kPosix, .negated = ch_.one_in(2),
                      .name = std::string(kPosixNames[ch_.below(
                          static_cast<uint32_t>(std::size(kPosixNames)))])});
      }
    }
    return n;
  }

  ClassItem range() {
    ClassItem it{.kind = ClassItem::Kind::kRange, .spelling = static_cast<int>(ch_.below(25))};
    switch (ch_.below(6)) {
      case 0: it.lo = 'a'; it.hi = 'z'; break;
      case 1: it.lo = '0'; it.hi = '0' + ch_.below(10); break;
      case 2: it.lo = 0x20 + ch_.below(0x5F); it.hi = it.lo + ch_.below(0x60); break;  // may cross 0x7F
      case 3: it.lo = 0x60 + ch_.below(0x40); it.hi = 0x80 + ch_.below(0x800); break;
      default: {
        it.lo = kWideChars[ch_.below(static_cast<uint32_t>(std::size(kWideChars)))].c;
        it.hi = it.lo + ch_.below(ch_.one_in(2) ? 0x40 : 0x1000);
        break;
      }
    }
    if (it.hi > 0x10FFFF) it.hi = 0x10FFFF;
    if (it.hi < it.lo) std::swap(it.lo, it.hi);
    return it;
  }

  Choices& ch_;
  int nodes_left_ = 0;
  int names_ = 0;
  int repeat_product_ = 1;
};

// ---- Strings from patterns.

// A character of the model's alphabet: ASCII or one of kWideChars.
inline char32_t any_char(Choices& ch) {
  if (ch.one_in(2)) return kWideChars[ch.below(static_cast<uint32_t>(std::size(kWideChars)))].c;
  return ch.one_in(8) ? ch.below(0x80) : 0x20 + ch.below(0x5F);
}

// A member of the class, or failing that some character.
inline char32_t class_member(const CharClass& cls, bool fold, Choices& ch) {
  for (int attempt = 0; attempt < 24; ++attempt) {
    char32_t c = 0;
    const ClassItem& it = cls.items[ch.below(static_cast<uint32_t>(cls.items.size()))];
    const uint32_t how = ch.below(4);
    if (how == 0 && (it.kind == ClassItem::Kind::kChar || it.kind == ClassItem::Kind::kRange)) {
      // A character named by the class or next to one: the edges of sets.
      c = ch.one_in(2) ? it.lo : it.hi == 0 ? it.lo : it.hi;
      if (ch.one_in(2)) c = ch.one_in(2) ? c + 1 : c - 1;
    } else if (how == 1 && it.kind == ClassItem::Kind::kRange) {
      c = it.lo + ch.below(it.hi - it.lo + 1);
    } else {
      c = any_char(ch);
    }
    if (fold) {
      const std::u32string o = orbit(c);
      c = o[ch.below(static_cast<uint32_t>(o.size()))];
    }
    if (is_scalar(c) && in_class(cls, c, fold)) return c;
  }
  // A rare set (\p{Zl}, \P{Any} under folding): every member the model
  // knows, or some character when it knows none.
  std::u32string members;
  for (char32_t c = 0; c < 0x80; ++c) {
    if (in_class(cls, c, fold)) members.push_back(c);
  }
  for (const CharInfo& info : kWideChars) {
    if (in_class(cls, info.c, fold)) members.push_back(info.c);
  }
  if (members.empty()) return any_char(ch);
  return members[ch.below(static_cast<uint32_t>(members.size()))];
}

class StringMaker {
 public:
  explicit StringMaker(Choices& ch) : ch_(ch) {}

  std::u32string make(const Node& root) {
    std::u32string out;
    Flags flags;
    emit(root, flags, out);
    return out;
  }

 private:
  // Flag changes that `n` makes to what follows it, without emitting.
  static void skip(const Node& n, Flags& flags) {
    if (n.kind == Node::Kind::kFlags) apply_flags(n.text, flags);
    if (n.kind == Node::Kind::kConcat || n.kind == Node::Kind::kAlternate) {
      for (const Node& child : n.children) skip(child, flags);
    }
  }

  void emit(const Node& n, Flags& flags, std::u32string& out) {
    switch (n.kind) {
      case Node::Kind::kEmpty:
      case Node::Kind::kAnchor:
        return;
      case Node::Kind::kLiteral:
        out.push_back(fold_char(n.c, flags));
        return;
      case Node::Kind::kQuote:
        for (char32_t c : n.quoted) out.push_back(fold_char(c, flags));
        return;
      case Node::Kind::kDot: {
        char32_t c = any_char(ch_);
        if (c == '\n' && !flags.dot_nl) c = '.';
        out.push_back(c);
        return;
      }
      case Node::Kind::kClass:
        out.push_back(class_member(n.cls, flags.fold, ch_));
        return;
      case Node::Kind::kFlags:
        apply_flags(n.text, flags);
        return;
      case Node::Kind::kConcat:
        for (const Node& child : n.children) emit(child, flags, out);
        return;
      case Node::Kind::kAlternate: {
        // A flag group in one branch holds on in the branches after it.
        const size_t chosen = ch_.below(static_cast<uint32_t>(n.children.size()));
        for (size_t i = 0; i < n.children.size(); ++i) {
          if (i == chosen) {
            emit(n.children[i], flags, out);
          } else {
            skip(n.children[i], flags);
          }
        }
        return;
      }
      case Node::Kind::kRepeat: {
        int count = n.min;
        const int extra = n.max < 0 ? 3 : n.max - n.min;
        if (extra > 0) count += static_cast<int>(ch_.below(static_cast<uint32_t>(extra) + 1));
        for (int i = 0; i < count; ++i) {
          Flags inner = flags;
          emit(n.children[0], inner, out);
        }
        return;
      }
      case Node::Kind::kGroup: {
        Flags inner = flags;
        if (n.group >= 4) apply_flags(n.text, inner);
        for (const Node& child : n.children) emit(child, inner, out);
        return;
      }
    }
  }

  char32_t fold_char(char32_t c, const Flags& flags) {
    if (!flags.fold || ch_.one_in(3)) return c;
    const std::u32string o = orbit(c);
    return o[ch_.below(static_cast<uint32_t>(o.size()))];
  }

  Choices& ch_;
};

// Characters that occur in the pattern (with their orbits), for random
// strings that stand a chance of holding a match.
inline void collect_alphabet(const Node& n, std::u32string& out) {
  auto add = [&](char32_t c) {
    for (char32_t m : orbit(c)) out.push_back(m);
  };
  if (n.kind == Node::Kind::kLiteral) add(n.c);
  for (char32_t c : n.quoted) add(c);
  if (n.kind == Node::Kind::kClass) {
    for (const ClassItem& it : n.cls.items) {
      if (it.kind == ClassItem::Kind::kChar || it.kind == ClassItem::Kind::kRange) {
        add(it.lo);
        add(it.hi);
        if (it.lo > 0) add(it.lo - 1);
        if (it.hi < 0x10FFFF) add(it.hi + 1);
      }
    }
  }
  for (const Node& child : n.children) collect_alphabet(child, out);
}

inline constexpr std::u32string_view kContext[] = {
    U" ", U"x", U"1", U"_", U"-", U".", U"@", U"é", U"Σ", U"中", U"\n", U"mail ", U" today",
    U"\u00a0", U"42", U"Ω", U"K", U"\U0001F600", U"the quick brown fox jumps over ",
    U" 0123456789 abcdefghij klmnop"};
inline constexpr uint32_t kContextCount = static_cast<uint32_t>(std::size(kContext));

// One to three changes to `s`: case changes through the orbits, inserted,
// removed or replaced characters, surrounding context, repetition.
inline std::u32string mutate(std::u32string s, const std::u32string& alphabet, Choices& ch) {
  auto alpha = [&] {
    if (!alphabet.empty() && ch.one_in(2)) {
      return alphabet[ch.below(static_cast<uint32_t>(alphabet.size()))];
    }
    return any_char(ch);
  };
  const int changes = 1 + static_cast<int>(ch.below(3));
  for (int k = 0; k < changes; ++k) {
    const uint32_t at = ch.below(static_cast<uint32_t>(s.size()) + 1);
    switch (ch.below(8)) {
      case 0:  // every character to a random member of its orbit
        for (char32_t& c : s) {
          const std::u32string o = orbit(c);
          c = o[ch.below(static_cast<uint32_t>(o.size()))];
        }
        break;
      case 1:  // one character to another member of its orbit
        if (at < s.size()) {
          const std::u32string o = orbit(s[at]);
          s[at] = o[o.size() > 1 ? 1 + ch.below(static_cast<uint32_t>(o.size()) - 1) : 0];
        }
        break;
      case 2:
        s.insert(s.begin() + at, alpha());
        break;
      case 3:
        if (at < s.size()) s.erase(at, 1);
        break;
      case 4:
        if (at < s.size()) s[at] = ch.one_in(2) ? alpha() : ch.one_in(2) ? s[at] + 1 : s[at] - 1;
        break;
      case 5:
      case 6: {
        const std::u32string_view before = kContext[ch.below(kContextCount)];
        const std::u32string_view after = kContext[ch.below(kContextCount)];
        s = std::u32string(before) + s + std::u32string(after);
        break;
      }
      default:
        s = s + std::u32string(kContext[ch.below(kContextCount)]) + s;
        break;
    }
  }
  for (char32_t& c : s) {
    if (!is_scalar(c)) c = '?';
  }
  return s;
}

inline std::u32string random_string(const std::u32string& alphabet, Choices& ch) {
  std::u32string s;
  const int n = static_cast<int>(ch.below(13));
  for (int i = 0; i < n; ++i) {
    if (!alphabet.empty() && !ch.one_in(3)) {
      s.push_back(alphabet[ch.below(static_cast<uint32_t>(alphabet.size()))]);
    } else {
      s.push_back(any_char(ch));
    }
  }
  for (char32_t& c : s) {
    if (!is_scalar(c)) c = '?';
  }
  return s;
}

}  // namespace quorvel::fuzzing
