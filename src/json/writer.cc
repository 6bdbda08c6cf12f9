#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "json/string_scan.h"
#include "util/fatal.h"

namespace quorvel::json {
namespace {

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The shortest round-trip text of `d` when it is not integral, |d| is at
// least 0.01 and a candidate with few fractional digits reads back exactly;
// 0 (nothing written) otherwise. Fixed notation is then strictly shorter than
// scientific, so the text equals std::to_chars(d).
//
// For each count k of fractional digits, m = round(|d| * 10^k) is the only
// integer that can read back as d while ulp(d) * 10^k <= 2^-6: the values
// that round to d span one ulp, and the product's rounding error stays below
// 2^-6, so a true candidate lies within 2^-5 of the computed product. The
// smallest k whose candidate reads back gives the fewest digits. m / 10^k,
// with both exact doubles, is the correctly rounded value of the decimal,
// which is what reading it back yields.
size_t short_decimal(double d, char* out) {
  const double a = std::fabs(d);
  if (!(a >= 0.01 && a < 1e15)) return 0;  // also NaN
  uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  const uint64_t ulp_bits = ((bits >> 52) - 52) << 52;  // a is normal and far above 2^-1022
  double ulp;
  std::memcpy(&ulp, &ulp_bits, sizeof ulp);
  for (int k = 1; k <= 17; ++k) {
    if (ulp * kPow10[k] > 0x1p-6) return 0;
    const double p = a * kPow10[k];  // below 2^47 here
    const auto m = static_cast<uint64_t>(p + 0.5);
    const auto r = static_cast<double>(m);
    if (std::fabs(p - r) > 0x1p-5 || r / kPow10[k] != a) continue;
    if (m % 10 == 0) return 0;  // a shorter k would have matched; leave it to to_chars
    char digits[24];
    const size_t n = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, m).ptr - digits);
    const auto kk = static_cast<size_t>(k);
    char* w = out;
    if (d < 0) *w++ = '-';
    if (n > kk) {
      std::memcpy(w, digits, n - kk);
      w += n - kk;
      *w++ = '.';
      std::memcpy(w, digits + n - kk, kk);
      w += kk;
    } else {
      *w++ = '0';
      *w++ = '.';
      std::memset(w, '0', kk - n);
      w += kk - n;
      std::memcpy(w, digits, n);
      w += n;
    }
    return static_cast<size_t>(w - out);
  }
  return 0;
}

// The integral double `d`, |d| >= 2^53, in fixed notation: its shortest
// round-trip digits, then zeros up to the units place. std::to_chars writes
// every digit of such a value ("18446744073709551616" for 2^64, which
// "18446744073709552000" reads back as) whenever that is no longer than the
// scientific form, up to five digits past the shortest ones. The text is as
// long as that full one.
size_t shortest_integral(double d, char* out) {
  char sci[32];
  const char* end = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
  const char* e = static_cast<const char*>(std::memchr(sci, 'e', static_cast<size_t>(end - sci)));
  int exponent = 0;
  std::from_chars(e + 2, end, exponent);  // after "e+": |d| > 1
  const char* r = sci;
  char* w = out;
  if (*r == '-') *w++ = *r++;
  char* const units = w + exponent;
  for (; r < e; ++r) {
    if (*r != '.') *w++ = *r;
  }
  // d is integral, so its shortest digits never reach past the units place.
  std::memset(w, '0', static_cast<size_t>(units + 1 - w));
  return static_cast<size_t>(units + 1 - out);
}

}  // namespace

Writer::~Writer() { std::free(data_); }

void Writer::reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  data_ = static_cast<char*>(checked_realloc(data_, capacity));
  capacity_ = capacity;
}

void Writer::grow(size_t extra) {
  size_t cap = capacity_ < 256 ? 256 : capacity_;
  while (cap - size_ < extra) cap *= 2;
  reserve(cap);
}

char* Writer::release() {
  raw('\0');
  char* out = data_;
  data_ = nullptr;
  size_ = capacity_ = 0;
  return out;
}

void Writer::string(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* p = s.data();
  const char* end = p + s.size();
  if (!has_string_special(p, s.size())) {
    // The common case: nothing to escape, one capacity check.
    if (capacity_ - size_ < s.size() + 2) grow(s.size() + 2);
    char* w = data_ + size_;
    *w++ = '"';
    copy_bytes(w, p, s.size());
    w[s.size()] = '"';
    size_ += s.size() + 2;
    return;
  }
  const char* q = find_string_special(p, end);
  raw('"');
  while (true) {
    append(p, static_cast<size_t>(q - p));
    if (q == end) break;
    const auto c = static_cast<unsigned char>(*q);
    switch (c) {
      case '"': append("\\\"", 2); break;
      case '\\': append("\\\\", 2); break;
      case '\b': append("\\b", 2); break;
      case '\t': append("\\t", 2); break;
      case '\n': append("\\n", 2); break;
      case '\f': append("\\f", 2); break;
      case '\r': append("\\r", 2); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        append(esc, 6);
      }
    }
    p = q + 1;
    q = find_string_special(p, end);
  }
  raw('"');
}

void Writer::uint(uint64_t u) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  append(buf, static_cast<size_t>(r.ptr - buf));
}

void Writer::int64(int64_t i) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  append(buf, static_cast<size_t>(r.ptr - buf));
}

void Writer::number(double d) {
  char buf[40];
  if (const size_t n = short_decimal(d, buf); n != 0) {
    append(buf, n);
    return;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  size_t n = static_cast<size_t>(r.ptr - buf);
  // The shortest form of an integral double ("100") would read back as an
  // integer; a fraction keeps it a double.
  if (std::memchr(buf, '.', n) == nullptr && std::memchr(buf, 'e', n) == nullptr) {
    // Below 2^53 every digit of an integral double is needed.
    if (std::fabs(d) >= 0x1p53) n = shortest_integral(d, buf);
    buf[n++] = '.';
    buf[n++] = '0';
  }
  append(buf, n);
}

void Writer::value(const Value& v) {
  switch (v.kind) {
    case Kind::kNull:
      append("null", 4);
      return;
    case Kind::kBool:
      if (v.boolean) {
        append("true", 4);
      } else {
        append("false", 5);
      }
      return;
    case Kind::kUint:
      uint(v.uint_value);
      return;
    case Kind::kInt:
      int64(v.int_value);
      return;
    case Kind::kDouble:
      number(v.double_value);
      return;
    case Kind::kString:
      string(v.string());
      return;
    case Kind::kArray: {
      raw('[');
      bool first = true;
      for (const Value& item : v.array()) {
        if (!first) raw(',');
        first = false;
        value(item);
      }
      raw(']');
      return;
    }
    case Kind::kObject: {
      raw('{');
      bool first = true;
      for (const Member& m : v.object()) {
        if (!first) raw(',');
        first = false;
        string(m.key);
        raw(':');
        value(m.value);
      }
      raw('}');
      return;
    }
  }
}

std::string to_json(const Value& v) {
  Writer w;
  w.value(v);
  return std::string(w.view());
}

}  // namespace quorvel::json
