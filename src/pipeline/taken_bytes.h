// Bytes of a string taken by replacements or findings, one bit each.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel::pipeline {

class TakenBytes {
 public:
  // One word more than the string needs: its bits stay clear, which ends
  // every look for a free byte.
  explicit TakenBytes(size_t length) : words_(length / 64 + 1, 0) {}

  bool at(size_t p) const { return ((words_[p / 64] >> (p % 64)) & 1) != 0; }

  // Whether any byte of [start, end) is taken: a word per 64 bytes.
  bool any(size_t start, size_t end) const {
    for (size_t w = start / 64; w * 64 < end; ++w) {
      if ((words_[w] & mask(w, start, end)) != 0) return true;
    }
    return false;
  }

  // Takes the bytes of [start, end), which is not empty.
  void take(size_t start, size_t end) {
    for (size_t w = start / 64; w * 64 < end; ++w) words_[w] |= mask(w, start, end);
  }

  // The first free byte at or after p.
  size_t next_free(size_t p) const {
    size_t w = p / 64;
    uint64_t free = ~words_[w] & (~uint64_t{0} << (p % 64));
    while (free == 0) free = ~words_[++w];
    return w * 64 + static_cast<size_t>(std::countr_zero(free));
  }

 private:
  // The bits of word w that lie in [start, end).
  static uint64_t mask(size_t w, size_t start, size_t end) {
    const size_t lo = std::max(start, w * 64) - w * 64;
    const size_t hi = std::min(end, w * 64 + 64) - w * 64;
    const uint64_t below_hi = hi == 64 ? ~uint64_t{0} : (uint64_t{1} << hi) - 1;
    return below_hi & ~((uint64_t{1} << lo) - 1);
  }

  std::vector<uint64_t> words_;
};

}  // namespace quorvel::pipeline
