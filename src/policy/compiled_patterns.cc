/*
 * Compiles a list of patterns and decides, cheaply for each string, which of them could match so
 * that only those need to run. compile builds every regex, then optionally an RE2 set over all
 * translated patterns and, for up to 64 patterns, a bitmask prefilter: per pattern, the byte sets
 * a match must contain and a minimum count of digit bytes. filter narrows a 64-bit candidate mask
 * through the byte table, the digit count and the further byte sets in that order, then lists the
 * survivors itself or asks the RE2 set; if the set fails, every pattern is listed.
 */
#include "policy/compiled_patterns.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "policy/pattern_dialect.h"
#include "policy/required_bytes.h"

namespace quorvel::policy {
namespace {

// The bytes count_digit_bytes counts.
const ByteSet& digit_bytes() {
  // Besides '0'..'9', every byte from 0xC0 to 0xFF is counted.
  static const ByteSet kDigits = [] {
    ByteSet s;
    for (size_t b = '0'; b <= '9'; ++b) s.set(b);
    for (size_t b = 0xC0; b < 256; ++b) s.set(b);
    return s;
  }();
  return kDigits;
}

}  // namespace

// Stops once the count reaches `enough`, but the vector path checks only between blocks of up to
// 1024 bytes, so the result can exceed `enough`; `examined` gets the bytes actually read.
size_t count_digit_bytes(std::string_view text, size_t enough, uint64_t* examined) {
  size_t count = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
#if defined(__SSE2__)
  const __m128i zero_char = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i below_c0 = _mm_set1_epi8(static_cast<char>(0xBF));
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16 && count < enough) {
    // Per-lane counts in bytes, summed before any lane can pass 255.
    __m128i lanes = zero;
    // At most 64 rounds, so a lane holds at most 64 before the sums are taken.
    for (int round = 0; round < 64 && end - p >= 16; ++round, p += 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i d = _mm_sub_epi8(chunk, zero_char);
      // The subtraction wraps, so only '0'..'9' land in 0..9 and survive the unsigned min
      // unchanged: '7' becomes 7 and matches, while '/' becomes 0xFF, whose min with 9 differs.
      const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d);
      // Signed, 0xC0..0xFF are -64..-1: below zero and above 0xBF (-65).
      const __m128i high =
          _mm_and_si128(_mm_cmplt_epi8(chunk, zero), _mm_cmpgt_epi8(chunk, below_c0));
      lanes = _mm_sub_epi8(lanes, _mm_or_si128(digit, high));  // a match is -1
    }
    // Sums each eight-lane half into its own 64-bit field; both halves are then added.
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  // Handles the bytes after the last full 16-byte chunk, or every byte on builds without SSE2,
  // with the same test.
  for (; p < end && count < enough; ++p) count += (*p >= '0' && *p <= '9') || *p >= 0xC0 ? 1 : 0;
  if (examined != nullptr) *examined += static_cast<uint64_t>(p - reinterpret_cast<const unsigned char*>(text.data()));
  return count;
}

Result<std::shared_ptr<const CompiledPatterns>, CompiledPatterns::Failure>
CompiledPatterns::compile(const std::vector<PiiPattern>& patterns, Filters filters) {
  auto out = std::make_shared<CompiledPatterns>();
  out->entries_.reserve(patterns.size());
  for (const PiiPattern& p : patterns) {
    auto re = compile_pattern(p.pattern);
    // Any pattern that fails to compile fails the whole call, naming the pattern.
    if (!re.ok()) return Err(Failure{p.pattern, re.error(), p.name});
    out->entries_.push_back(Entry{p.name, std::move(re).value()});
  }
  if (filters == Filters::kOff) return std::shared_ptr<const CompiledPatterns>(std::move(out));
  if (!out->entries_.empty()) {
    // The filter is an optimisation only: if it cannot be built, every
    // pattern runs on every string.
    auto filter = std::make_unique<re2::RE2::Set>(out->entries_.front().re->options(),
                                                  re2::RE2::UNANCHORED);
    bool ok = true;
    for (const PiiPattern& p : patterns) {
      auto translated = translate_pattern(p.pattern);
      if (!translated.ok() || filter->Add(translated.value(), nullptr) < 0) {
        ok = false;
        break;
      }
    }
    if (ok && filter->Compile()) out->filter_ = std::move(filter);
  }
  // One bit per pattern in a 64-bit mask, hence the limit.
  if (!out->entries_.empty() && out->entries_.size() <= 64) {
    out->byte_filter_ = true;
    for (size_t i = 0; i < patterns.size(); ++i) {
      auto translated = translate_pattern(patterns[i].pattern);
      const auto sets = translated.ok() ? required_byte_sets(translated.value())
                                        : std::vector<ByteSet>{};
      const uint64_t bit = uint64_t{1} << i;
      if (sets.empty()) {
        // A pattern with no required set is a candidate for every string.
        out->unfiltered_ |= bit;
        continue;
      }
      // The rarest set goes to the per-byte table that every string passes;
      // the next ones are looked for only in strings where the pattern is
      // still a candidate.
      for (size_t b = 0; b < 256; ++b) {
        if (sets[0].test(b)) out->by_byte_[b] |= bit;
      }
      for (size_t k = 1; k < sets.size() && k < kSetsPerPattern; ++k) {
        MoreSet m;
        m.pattern = static_cast<int>(i);
        for (size_t b = 0; b < 256; ++b) {
          m.bytes[b] = sets[k].test(b);
          // `single` is the byte when the set has exactly one, else -1, which lets
          // touches_more_sets use memchr.
          if (m.bytes[b]) m.single = sets[k].count() == 1 ? static_cast<int>(b) : -1;
        }
        out->more_sets_.push_back(m);
      }
      // Reached only when sets is not empty, which needs the translation to have succeeded.
      const size_t digits = min_count(translated.value(), digit_bytes());
      out->min_digits_[i] = static_cast<uint32_t>(std::min<size_t>(digits, UINT32_MAX));
      // Patterns needing at most one digit byte are left out of digit_counted_, so enough_digits
      // never rules them out.
      if (digits > 1) out->digit_counted_ |= bit;
    }
    out->plan_vector_skip();
  }
  return std::shared_ptr<const CompiledPatterns>(std::move(out));
}

std::shared_ptr<const CompiledPatterns> CompiledPatterns::empty() {
  // Allocated once and never destroyed, so the shared copy stays valid through static destruction.
  static const auto* kEmpty =
      new std::shared_ptr<const CompiledPatterns>(std::make_shared<CompiledPatterns>());
  return *kEmpty;
}

// Groups the ASCII bytes that matter into runs of consecutive values, each stored as its low byte
// and width (last minus low): bytes '0'..'9' and '@' give runs 0x30 width 9 and 0x40 width 0.
void CompiledPatterns::plan_vector_skip() {
  size_t b = 0;
  while (b < 0x80) {
    if (by_byte_[b] == 0) {
      ++b;
      continue;
    }
    const size_t lo = b;
    while (b < 0x80 && by_byte_[b] != 0) ++b;
    // Returns before vector_skip_ is set, so byte_candidates then reads every byte in its scalar
    // loop.
    if (range_count_ == kMaxRanges) return;  // too scattered to pay off
    range_low_[range_count_] = static_cast<uint8_t>(lo);
    range_width_[range_count_] = static_cast<uint8_t>(b - 1 - lo);
    ++range_count_;
  }
  // Bytes from 0x80 up share one flag, since the raw chunk's top bits flag them all at once.
  for (size_t h = 0x80; h < 256; ++h) high_bytes_matter_ = high_bytes_matter_ || by_byte_[h] != 0;
  vector_skip_ = true;
}

// ORs the table bits of each byte read into unfiltered_, stopping once every pattern is a
// candidate.
uint64_t CompiledPatterns::byte_candidates(std::string_view text, uint64_t& examined) const {
  const uint64_t all = entries_.size() == 64 ? ~uint64_t{0} : (uint64_t{1} << entries_.size()) - 1;
  uint64_t found = unfiltered_;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
#if defined(__SSE2__)
  if (vector_skip_ && text.size() >= 16) {
    // Most text holds none of the bytes that matter: rule out 16 bytes at a
    // time, first against the one span that holds every range, and look at
    // the bytes that do matter one by one.
    __m128i low[kMaxRanges], width[kMaxRanges];
    for (size_t r = 0; r < range_count_; ++r) {
      low[r] = _mm_set1_epi8(static_cast<char>(range_low_[r]));
      width[r] = _mm_set1_epi8(static_cast<char>(range_width_[r]));
    }
    // The span runs from the first run's low byte to the last run's high byte; one compare against
    // it rules out most chunks before the per-run compares.
    const bool has_span = range_count_ > 1;
    const __m128i span_low = _mm_set1_epi8(static_cast<char>(range_low_[0]));
    const __m128i span_width = _mm_set1_epi8(static_cast<char>(
        has_span ? range_low_[range_count_ - 1] + range_width_[range_count_ - 1] - range_low_[0]
                 : 0));
    while (end - p >= 16 && found != all) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      int mask = high_bytes_matter_ ? _mm_movemask_epi8(chunk) : 0;
      // With a single run there is no span test, so that run is always compared; with no runs only
      // high bytes are flagged.
      bool near = range_count_ > 0;
      if (has_span) {
        const __m128i d = _mm_sub_epi8(chunk, span_low);
        near = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, span_width), d)) != 0;
      }
      for (size_t r = 0; near && r < range_count_; ++r) {
        const __m128i d = _mm_sub_epi8(chunk, low[r]);
        mask |= _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, width[r]), d));
      }
      for (unsigned m = static_cast<unsigned>(mask); m != 0; m &= m - 1) {
        // A flagged byte whose table entry is zero adds nothing.
        found |= by_byte_[p[std::countr_zero(m)]];
      }
      p += 16;
    }
  }
#endif
  // Checked in blocks so that a text where every pattern is already a
  // candidate stops early.
  while (p < end && found != all) {
    const auto* block_end = end - p > 64 ? p + 64 : end;
    for (; p < block_end; ++p) found |= by_byte_[*p];
  }
  // Counts bytes up to where the scan stopped, not the whole text.
  examined += static_cast<uint64_t>(p - reinterpret_cast<const unsigned char*>(text.data()));
  return found;
}

uint64_t CompiledPatterns::touches_more_sets(std::string_view text, uint64_t possible,
                                             uint64_t& examined) const {
  for (const MoreSet& m : more_sets_) {
    const uint64_t bit = uint64_t{1} << m.pattern;
    if ((possible & bit) == 0) continue;
    size_t at = text.size();
    if (m.single >= 0) {
      const void* hit = std::memchr(text.data(), m.single, text.size());
      if (hit != nullptr) at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    } else {
      for (size_t k = 0; k < text.size(); ++k) {
        if (m.bytes[static_cast<unsigned char>(text[k])]) {
          at = k;
          break;
        }
      }
    }
    // Counts bytes up to and including the first hit, or the whole text when there is none.
    examined += at == text.size() ? at : at + 1;
    // One missing set rules the pattern out; its later sets are then skipped by the check above.
    if (at == text.size()) possible &= ~bit;
  }
  return possible;
}

uint64_t CompiledPatterns::enough_digits(std::string_view text, uint64_t possible,
                                         uint64_t& examined) const {
  uint64_t counted = possible & digit_counted_;
  if (counted == 0) return possible;
  size_t most = 0;
  for (uint64_t m = counted; m != 0; m &= m - 1) {
    most = std::max<size_t>(most, min_digits_[std::countr_zero(m)]);
  }
  // One count, up to the largest minimum among candidates: with minima 4 and 9 and six digit
  // bytes, the first pattern stays and the second is dropped.
  const size_t have = count_digit_bytes(text, most, &examined);
  for (uint64_t m = counted; m != 0; m &= m - 1) {
    const int i = std::countr_zero(m);
    if (have < min_digits_[i]) possible &= ~(uint64_t{1} << i);
  }
  return possible;
}

size_t CompiledPatterns::match_limit(int i, std::string_view text, uint64_t* examined) const {
  // Without the byte filter (more than 64 patterns) there is no bit for i.
  if (!byte_filter_) return text.size();
  const uint64_t bit = uint64_t{1} << i;
  if ((unfiltered_ & bit) != 0) return text.size();
  size_t k = text.size();
  while (k > 0 && (by_byte_[static_cast<unsigned char>(text[k - 1])] & bit) == 0) --k;
  if (examined != nullptr) *examined += text.size() - k + (k > 0 ? 1 : 0);
  return k;
}

void CompiledPatterns::candidates(std::string_view text, std::vector<int>* out,
                                  uint64_t* examined) const {
  uint64_t scanned = 0;
  filter(text, out, scanned);
  if (examined != nullptr) *examined += scanned;
}

void CompiledPatterns::filter(std::string_view text, std::vector<int>* out,
                              uint64_t& scanned) const {
  out->clear();
  if (byte_filter_) {
    uint64_t possible = byte_candidates(text, scanned);
    if (possible != 0) possible = enough_digits(text, possible, scanned);
    if (possible != 0 && !more_sets_.empty()) possible = touches_more_sets(text, possible, scanned);
    if (possible == 0) return;
    // A single candidate runs on its own; the multi-pattern filter pays off
    // only when it can rule out several at once.
    if ((possible & (possible - 1)) == 0 || filter_ == nullptr) {
      for (size_t i = 0; i < entries_.size(); ++i) {
        if (possible >> i & 1) out->push_back(static_cast<int>(i));
      }
      return;
    }
  }
  if (filter_ != nullptr) {
    scanned += text.size();
    re2::RE2::Set::ErrorInfo info{};
    if (filter_->Match(re2::StringPiece(text.data(), text.size()), out, &info)) {
      // The set reports matches in no set order; sorting makes the list ascending, as the other
      // paths give it.
      std::sort(out->begin(), out->end());
      return;
    }
    // A false result without error means no pattern matches, and `out` stays empty.
    if (info.kind == re2::RE2::Set::kNoError) return;  // nothing matches
    out->clear();
  }
  // Without either filter, or after the set fails, every pattern is a candidate.
  for (size_t i = 0; i < entries_.size(); ++i) out->push_back(static_cast<int>(i));
}

}  // namespace quorvel::policy
