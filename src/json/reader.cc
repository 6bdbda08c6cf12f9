#include "json/reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "json/string_scan.h"
#include "util/fatal.h"
#include "util/utf8.h"

namespace quorvel::json {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(char*& out, uint32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Byte order of keys as std::string_view compares them; most keys differ in
// their first byte, which spares the call to memcmp.
inline bool key_less(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0]) {
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  }
  return a < b;
}

void sort_members(Member* m, size_t n) {
  auto less = [](const Member& a, const Member& b) { return key_less(a.key, b.key); };
  if (std::is_sorted(m, m + n, less)) return;
  if (n <= 16) {
    for (size_t i = 1; i < n; ++i) {
      Member x = m[i];
      size_t j = i;
      while (j > 0 && key_less(x.key, m[j - 1].key)) {
        m[j] = m[j - 1];
        --j;
      }
      m[j] = x;
    }
  } else {
    std::stable_sort(m, m + n, less);
  }
}

// A stack of slots for the elements of the arrays and objects being read.
// Slots are handed out uninitialised and filled in place: a value copied in
// right after it was written would wait on the narrower stores that wrote it.
template <class T>
class Scratch {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { std::free(data_); }

  size_t size() const { return size_; }
  T* at(size_t i) { return data_ + i; }
  // Index of a new slot at the top.
  size_t push() {
    if (size_ == capacity_) grow();
    return size_++;
  }
  void pop_to(size_t n) { size_ = n; }

 private:
  void grow() {
    capacity_ = capacity_ == 0 ? 64 : capacity_ * 2;
    data_ = static_cast<T*>(checked_realloc(data_, capacity_ * sizeof(T)));
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

class Parser {
 public:
  Parser(std::string_view text, Arena& arena)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), arena_(arena) {}

  Result<Value, ParseError> run() {
    if (!is_valid_utf8(begin_, static_cast<size_t>(end_ - begin_))) {
      return fail_at(first_invalid_utf8(), "invalid UTF-8");
    }
    skip_ws();
    Value v;
    if (!parse_value(v, 0)) return error();
    skip_ws();
    if (p_ != end_) return fail_at(p_, "unexpected character after the JSON value");
    return v;
  }

 private:
  const char* first_invalid_utf8() const {
    const auto* p = reinterpret_cast<const unsigned char*>(begin_);
    const auto* e = reinterpret_cast<const unsigned char*>(end_);
    while (p < e) {
      const size_t n = utf8_sequence_length(p, e);
      if (n == 0) break;
      p += n;
    }
    return reinterpret_cast<const char*>(p);
  }

  Err<ParseError> error() { return Err(std::move(error_)); }

  Err<ParseError> fail_at(const char* where, const char* message) {
    set_error(where, message);
    return error();
  }

  bool set_error(const char* where, const char* message) {
    size_t line = 1;
    const char* line_start = begin_;
    for (const char* q = begin_; q < where; ++q) {
      if (*q == '\n') {
        ++line;
        line_start = q + 1;
      }
    }
    error_.message = message;
    error_.line = line;
    error_.column = static_cast<size_t>(where - line_start) + 1;
    error_.offset = static_cast<size_t>(where - begin_);
    return false;
  }

  void skip_ws() {
    while (p_ < end_ && is_ws(*p_)) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return set_error(p_, "invalid literal");
    }
    p_ += word.size();
    return true;
  }

  bool parse_value(Value& out, int depth) {
    if (p_ == end_) return set_error(p_, "unexpected end of text");
    if (*p_ == '{') return parse_object(out, depth + 1);
    if (*p_ == '[') return parse_array(out, depth + 1);
    return parse_scalar(out);
  }

  // An element into slot `i` of `stack`. Arrays and objects use the stack
  // themselves, which may move it, so their value is stored afterwards.
  template <class T, class Slot>
  bool parse_element(Scratch<T>& stack, size_t i, Slot slot, int depth) {
    if (p_ == end_) return set_error(p_, "unexpected end of text");
    if (*p_ == '{' || *p_ == '[') {
      Value v;
      if (!parse_value(v, depth)) return false;
      *slot(stack.at(i)) = v;
      return true;
    }
    return parse_scalar(*slot(stack.at(i)));
  }

  // Anything but an array or object; p_ is not at the end.
  bool parse_scalar(Value& out) {
    switch (*p_) {
      case '"': {
        std::string_view s;
        if (!parse_string(s)) return false;
        out = Value::make_string(s);
        return true;
      }
      case 't':
        if (!literal("true")) return false;
        out = Value::make_bool(true);
        return true;
      case 'f':
        if (!literal("false")) return false;
        out = Value::make_bool(false);
        return true;
      case 'n':
        if (!literal("null")) return false;
        out = Value::null();
        return true;
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return parse_number(out);
        return set_error(p_, "unexpected character");
    }
  }

  bool parse_array(Value& out, int depth) {
    if (depth > kMaxDepth) return set_error(p_, "nesting deeper than 127 levels");
    ++p_;  // '['
    const size_t base = items_.size();
    skip_ws();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      out = Value::make_array(nullptr, 0);
      return true;
    }
    while (true) {
      if (!parse_element(items_, items_.push(), [](Value* v) { return v; }, depth)) return false;
      skip_ws();
      if (p_ == end_) return set_error(p_, "unterminated array");
      if (*p_ == ',') {
        ++p_;
        skip_ws();
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        break;
      }
      return set_error(p_, "expected ',' or ']'");
    }
    const size_t n = items_.size() - base;
    Value* items = arena_.allocate_array<Value>(n);
    std::copy(items_.at(base), items_.at(base) + n, items);
    items_.pop_to(base);
    out = Value::make_array(items, n);
    return true;
  }

  bool parse_object(Value& out, int depth) {
    if (depth > kMaxDepth) return set_error(p_, "nesting deeper than 127 levels");
    ++p_;  // '{'
    const size_t base = members_.size();
    skip_ws();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      out = Value::make_object(nullptr, 0);
      return true;
    }
    while (true) {
      if (p_ == end_ || *p_ != '"') return set_error(p_, "expected a string key");
      const size_t i = members_.push();
      if (!parse_string(members_.at(i)->key)) return false;
      skip_ws();
      if (p_ == end_ || *p_ != ':') return set_error(p_, "expected ':'");
      ++p_;
      skip_ws();
      if (!parse_element(members_, i, [](Member* m) { return &m->value; }, depth)) return false;
      skip_ws();
      if (p_ == end_) return set_error(p_, "unterminated object");
      if (*p_ == ',') {
        ++p_;
        skip_ws();
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        break;
      }
      return set_error(p_, "expected ',' or '}'");
    }
    Member* first = members_.at(base);
    size_t n = members_.size() - base;
    sort_members(first, n);
    // Equal keys sit next to each other in parse order; the last one wins.
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
      if (i + 1 < n && first[i].key == first[i + 1].key) continue;
      first[kept++] = first[i];
    }
    Member* members = arena_.allocate_array<Member>(kept);
    std::copy(first, first + kept, members);
    members_.pop_to(base);
    out = Value::make_object(members, kept);
    return true;
  }

  bool parse_string(std::string_view& out) {
    const char* start = ++p_;  // after the opening quote
    const char* q = find_string_special(start, end_);
    if (q < end_ && *q == '"') [[likely]] {
      out = std::string_view(start, static_cast<size_t>(q - start));
      p_ = q + 1;
      return true;
    }
    return parse_escaped_string(start, q, out);
  }

  // The rest of a string from `start`, where `q` is its first special byte
  // and not the closing quote. Kept out of line so that plain strings take a
  // short call.
  [[gnu::noinline]] bool parse_escaped_string(const char* start, const char* q, std::string_view& out) {
    // Escapes (or an error): find the closing quote, then decode into the arena.
    const char* scan = q;
    while (true) {
      if (scan >= end_) return set_error(scan, "unterminated string");
      const char c = *scan;
      if (c == '"') break;
      if (static_cast<unsigned char>(c) < 0x20) return set_error(scan, "control character in string");
      if (c == '\\') {
        if (scan + 1 >= end_) return set_error(scan, "unterminated string");
        scan += 2;
      } else {
        ++scan;
      }
      scan = find_string_special(scan, end_);
    }
    char* buf = static_cast<char*>(arena_.allocate(static_cast<size_t>(scan - start), 1));
    char* w = buf;
    const char* r = start;
    while (r < scan) {
      const char* s = find_string_special(r, scan);
      std::memcpy(w, r, static_cast<size_t>(s - r));
      w += s - r;
      r = s;
      if (r == scan) break;
      // *r is a backslash: control characters were ruled out above.
      const char e = r[1];
      r += 2;
      switch (e) {
        case '"': *w++ = '"'; break;
        case '\\': *w++ = '\\'; break;
        case '/': *w++ = '/'; break;
        case 'b': *w++ = '\b'; break;
        case 'f': *w++ = '\f'; break;
        case 'n': *w++ = '\n'; break;
        case 'r': *w++ = '\r'; break;
        case 't': *w++ = '\t'; break;
        case 'u': {
          uint32_t cp = 0;
          if (!read_hex4(r, scan, cp)) return set_error(r - 2, "invalid \\u escape");
          r += 4;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t lo = 0;
            if (scan - r < 6 || r[0] != '\\' || r[1] != 'u' || !read_hex4(r + 2, scan, lo) ||
                lo < 0xDC00 || lo > 0xDFFF) {
              return set_error(r - 6, "unpaired surrogate in \\u escape");
            }
            r += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return set_error(r - 6, "unpaired surrogate in \\u escape");
          }
          append_utf8(w, cp);
          break;
        }
        default:
          return set_error(r - 2, "invalid escape");
      }
    }
    out = std::string_view(buf, static_cast<size_t>(w - buf));
    p_ = scan + 1;
    return true;
  }

  static bool read_hex4(const char* r, const char* end, uint32_t& cp) {
    if (end - r < 4) return false;
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex_digit(r[i]);
      if (d < 0) return false;
      cp = cp << 4 | static_cast<uint32_t>(d);
    }
    return true;
  }

  bool parse_number(Value& out) {
    const char* start = p_;
    const char* q = p_;
    const bool negative = *q == '-';
    if (negative) ++q;
    if (q == end_ || !is_digit(*q)) return set_error(q, "invalid number");
    // The digits of the integer and fraction parts, exact while at most 19.
    uint64_t m = 0;
    size_t digits = 0;
    auto take_digits = [&] {
      for (; q < end_ && is_digit(*q); ++q, ++digits) m = m * 10 + static_cast<uint64_t>(*q - '0');
    };
    if (*q == '0') {
      ++q;
    } else {
      take_digits();
    }
    const char* int_end = q;
    bool is_integer = true;
    size_t fraction_digits = 0;
    if (q < end_ && *q == '.') {
      is_integer = false;
      ++q;
      if (q == end_ || !is_digit(*q)) return set_error(q, "invalid number");
      const size_t before = digits;
      take_digits();
      fraction_digits = digits - before;
    }
    int exponent = 0;  // stops growing past 100000, which no fast path takes
    if (q < end_ && (*q == 'e' || *q == 'E')) {
      is_integer = false;
      ++q;
      bool exponent_negative = false;
      if (q < end_ && (*q == '+' || *q == '-')) exponent_negative = *q++ == '-';
      if (q == end_ || !is_digit(*q)) return set_error(q, "invalid number");
      for (; q < end_ && is_digit(*q); ++q) {
        if (exponent < 100000) exponent = exponent * 10 + (*q - '0');
      }
      if (exponent_negative) exponent = -exponent;
    }
    p_ = q;
    if (is_integer) {
      uint64_t magnitude = m;
      bool fits = digits <= 19;
      if (!fits) {
        auto [ptr, ec] = std::from_chars(negative ? start + 1 : start, int_end, magnitude);
        fits = ec == std::errc() && ptr == int_end;
      }
      if (fits) {
        if (!negative) {
          out = Value::make_uint(magnitude);
          return true;
        }
        if (magnitude != 0 && magnitude <= uint64_t{1} << 63) {
          out = Value::make_int(static_cast<int64_t>(0 - magnitude));
          return true;
        }
      }
      // Negative zero and integers beyond 64 bits are held as doubles.
    }
    // Both m and a power of ten up to 10^22 are exact doubles, so one
    // multiplication or division rounds the decimal correctly.
    if (digits <= 19 && m <= uint64_t{1} << 53) {
      const int scale = exponent - static_cast<int>(fraction_digits);
      if (scale >= -22 && scale <= 22) {
        const auto x = static_cast<double>(m);
        const double d = scale >= 0 ? x * kPow10[scale] : x / kPow10[-scale];
        out = Value::make_double(negative ? -d : d);
        return true;
      }
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(start, q, d);
    if (ec == std::errc::result_out_of_range) {
      if (overflows(start, q)) return set_error(start, "number too large for a double");
      d = negative ? -0.0 : 0.0;  // underflow rounds to zero
    } else if (ec != std::errc() || ptr != q) {
      return set_error(start, "invalid number");
    }
    out = Value::make_double(d);
    return true;
  }

  // Whether an out-of-range number is too large rather than too small. Only
  // one of the two can hold, and it is too large exactly when it is at least
  // 1: when its first non-zero digit, shifted by the exponent, stands at the
  // units place or above, however many digits or zeros surround it.
  static bool overflows(const char* s, const char* e) {
    if (*s == '-') ++s;
    const char* int_end = s;
    while (int_end < e && is_digit(*int_end)) ++int_end;
    const char* digits_end = int_end;
    if (digits_end < e && *digits_end == '.') {
      ++digits_end;
      while (digits_end < e && is_digit(*digits_end)) ++digits_end;
    }
    // The first non-zero digit stands for a multiple of 10^lead.
    int64_t lead = 0;
    const char* first = s;
    while (first < int_end && *first == '0') ++first;
    if (first < int_end) {
      lead = int_end - first - 1;
    } else {
      if (digits_end == int_end) return false;  // zero, never out of range
      first = int_end + 1;
      while (first < digits_end && *first == '0') ++first;
      if (first == digits_end) return false;
      lead = int_end - first;
    }
    int64_t exp = 0;
    const char* q = digits_end;
    if (q < e) {
      ++q;  // 'e' or 'E'
      bool neg = false;
      if (*q == '+' || *q == '-') neg = *q++ == '-';
      for (; q < e; ++q) {
        exp = std::min<int64_t>(exp * 10 + (*q - '0'), int64_t{1} << 40);
      }
      if (neg) exp = -exp;
    }
    return lead + exp >= 0;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  Arena& arena_;
  ParseError error_;
  Scratch<Value> items_;
  Scratch<Member> members_;
};

}  // namespace

Result<Value, ParseError> parse(std::string_view text, Arena& arena) {
  Parser parser(text, arena);
  return parser.run();
}

}  // namespace quorvel::json
