// Fast scans over string bytes for the characters that end a run of plain
// text: a quote, a backslash or a control character below U+0020.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvel::json {

struct StringSpecialTable {
  bool special[256];
  constexpr StringSpecialTable() : special() {
    for (int c = 0; c < 256; ++c) special[c] = c == '"' || c == '\\' || c < 0x20;
  }
};
inline constexpr StringSpecialTable kStringSpecial;

inline bool is_string_special(unsigned char c) { return kStringSpecial.special[c]; }

// First byte in [p, end) that is special, or end.
inline const char* find_string_special(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // Signed compares: a control byte is at least 0 and below 0x20; bytes from
  // 0x80 up are negative as signed and must not count.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i minus_one = _mm_set1_epi8(-1);
  while (end - p >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i is_quote = _mm_cmpeq_epi8(chunk, quote);
    const __m128i is_backslash = _mm_cmpeq_epi8(chunk, backslash);
    const __m128i is_control =
        _mm_and_si128(_mm_cmplt_epi8(chunk, space), _mm_cmpgt_epi8(chunk, minus_one));
    const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(is_quote, is_backslash), is_control));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && !is_string_special(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// Whether any of the 8 bytes of `x` is special. Each test flags the lowest
// matching byte exactly (a borrow only runs upwards from a match), so the
// word as a whole is judged exactly.
inline bool word_has_string_special(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighs = 0x8080808080808080;
  const uint64_t control = (x - kOnes * 0x20) & ~x & kHighs;
  const uint64_t q = x ^ (kOnes * '"');
  const uint64_t b = x ^ (kOnes * '\\');
  const uint64_t quote = (q - kOnes) & ~q & kHighs;
  const uint64_t backslash = (b - kOnes) & ~b & kHighs;
  return (control | quote | backslash) != 0;
}

inline uint64_t load_u64(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

inline uint32_t load_u32(const char* p) {
  uint32_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

// Whether [p, p + n) holds a special byte. Reads only inside the range:
// short strings are covered by two overlapping loads instead of a byte loop.
inline bool has_string_special(const char* p, size_t n) {
  if (n >= 16) {
    const char* last = p + n - 16;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i minus_one = _mm_set1_epi8(-1);
    auto special = [&](const char* at) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i hit = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
          _mm_and_si128(_mm_cmplt_epi8(chunk, space), _mm_cmpgt_epi8(chunk, minus_one)));
      return _mm_movemask_epi8(hit) != 0;
    };
#else
    auto special = [](const char* at) {
      return word_has_string_special(load_u64(at)) || word_has_string_special(load_u64(at + 8));
    };
#endif
    for (; p < last; p += 16) {
      if (special(p)) return true;
    }
    return special(last);
  }
  if (n >= 8) return word_has_string_special(load_u64(p)) || word_has_string_special(load_u64(p + n - 8));
  if (n >= 4) return word_has_string_special(load_u32(p) | uint64_t{load_u32(p + n - 4)} << 32);
  if (n == 0) return false;
  // One to three bytes; the rest of the word is filled with plain 'a'.
  const uint64_t x = 0x6161616161000000 | static_cast<unsigned char>(p[0]) |
                     uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
                     uint64_t{static_cast<unsigned char>(p[n - 1])} << 16;
  return word_has_string_special(x);
}

// memcpy for short runs by overlapping fixed-size copies, which compile to
// plain loads and stores instead of a call.
inline void copy_bytes(char* dst, const char* src, size_t n) {
  if (n > 16) {
    std::memcpy(dst, src, n);
  } else if (n >= 8) {
    const uint64_t head = load_u64(src);
    const uint64_t tail = load_u64(src + n - 8);
    std::memcpy(dst, &head, 8);
    std::memcpy(dst + n - 8, &tail, 8);
  } else if (n >= 4) {
    const uint32_t head = load_u32(src);
    const uint32_t tail = load_u32(src + n - 4);
    std::memcpy(dst, &head, 4);
    std::memcpy(dst + n - 4, &tail, 4);
  } else if (n != 0) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

}  // namespace quorvel::json
