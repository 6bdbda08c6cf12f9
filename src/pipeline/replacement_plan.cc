#include "pipeline/replacement_plan.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "pipeline/needle_automaton.h"

namespace quorvel::pipeline {
namespace {

// Up to this many needles one search per needle is cheaper than building the
// automaton.
constexpr size_t kSearchNeedles = 4;

// Spans taken so far, by start; they never overlap.
class TakenSpans {
 public:
  bool overlaps(size_t start, size_t end) const {
    auto next = spans_.lower_bound(start);
    if (next != spans_.end() && next->first < end) return true;
    if (next == spans_.begin()) return false;
    return std::prev(next)->second.end > start;
  }
  void take(size_t start, size_t end, uint32_t needle) { spans_.emplace(start, Span{end, needle}); }

  std::vector<PlannedReplacement> sorted() const {
    std::vector<PlannedReplacement> out;
    out.reserve(spans_.size());
    for (const auto& [start, span] : spans_) out.push_back({start, span.end, span.needle});
    return out;
  }

 private:
  struct Span {
    size_t end;
    uint32_t needle;
  };
  std::map<size_t, Span> spans_;
};

// Takes the occurrences of one needle, given in ascending order.
template <class Starts>
void take_occurrences(TakenSpans& taken, uint32_t needle, size_t length, const Starts& starts) {
  size_t last_end = 0;
  for (size_t p : starts) {
    if (p < last_end || taken.overlaps(p, p + length)) continue;
    taken.take(p, p + length, needle);
    last_end = p + length;
  }
}

// The starts of one needle's occurrences, found by searching.
class SearchedStarts {
 public:
  SearchedStarts(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}

  class iterator {
   public:
    iterator(const SearchedStarts* owner, size_t p) : owner_(owner), p_(p) {}
    size_t operator*() const { return p_; }
    iterator& operator++() {
      p_ = owner_->text_.find(owner_->needle_, p_ + 1);
      return *this;
    }
    bool operator!=(const iterator& other) const { return p_ != other.p_; }

   private:
    const SearchedStarts* owner_;
    size_t p_;
  };
  iterator begin() const { return {this, text_.find(needle_)}; }
  iterator end() const { return {this, std::string_view::npos}; }

 private:
  std::string_view text_;
  std::string_view needle_;
};

}  // namespace

std::vector<PlannedReplacement> plan_replacements_by_search(
    std::string_view text, std::span<const std::string_view> needles) {
  TakenSpans taken;
  for (size_t k = 0; k < needles.size(); ++k) {
    take_occurrences(taken, static_cast<uint32_t>(k), needles[k].size(),
                     SearchedStarts(text, needles[k]));
  }
  return taken.sorted();
}

std::vector<PlannedReplacement> plan_replacements_by_automaton(
    std::string_view text, std::span<const std::string_view> needles) {
  const NeedleAutomaton automaton(needles);
  struct Occurrence {
    uint32_t needle;
    size_t start;
  };
  std::vector<Occurrence> found;
  automaton.scan(text, [&](uint32_t needle, size_t start) { found.push_back({needle, start}); });

  // Group by needle, keeping each needle's starts ascending: occurrences of
  // one needle come in order of their ends, which is the order of starts.
  std::vector<size_t> first(needles.size() + 1, 0);
  for (const Occurrence& o : found) ++first[o.needle + 1];
  for (size_t k = 1; k < first.size(); ++k) first[k] += first[k - 1];
  std::vector<size_t> starts(found.size());
  {
    std::vector<size_t> next(first.begin(), first.end() - 1);
    for (const Occurrence& o : found) starts[next[o.needle]++] = o.start;
  }
  found.clear();
  found.shrink_to_fit();

  TakenSpans taken;
  for (size_t k = 0; k < needles.size(); ++k) {
    const std::span<const size_t> mine(starts.data() + first[k], first[k + 1] - first[k]);
    take_occurrences(taken, static_cast<uint32_t>(k), needles[k].size(), mine);
  }
  return taken.sorted();
}

std::vector<PlannedReplacement> plan_replacements(std::string_view text,
                                                  std::span<const std::string_view> needles) {
  size_t bytes = 0;
  for (std::string_view n : needles) bytes += n.size();
  if (needles.size() <= kSearchNeedles || bytes >= NeedleAutomaton::kMaxNeedleBytes) {
    return plan_replacements_by_search(text, needles);
  }
  return plan_replacements_by_automaton(text, needles);
}

}  // namespace quorvel::pipeline
