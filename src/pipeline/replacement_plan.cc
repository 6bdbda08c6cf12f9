#include "pipeline/replacement_plan.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "pipeline/needle_automaton.h"
#include "pipeline/taken_bytes.h"

// Two facts about the plan make both ways cheap.
//
//  1. A needle that holds an earlier needle replaces nothing. Each of its
//     occurrences holds an occurrence of the earlier needle, which was either
//     taken or skipped for a span taken before it; that span overlaps the
//     later needle's occurrence as well. Such needles are dropped unsearched.
//  2. Once they are dropped, no span taken before a needle's turn lies
//     inside one of its occurrences (the span's text would be an earlier
//     needle held in it). So an occurrence overlaps a taken span exactly when
//     its first or its last byte is taken, which one bit per text byte tells.
//
// By search (a few needles): one linear-time search per kept needle, which
// after a taken occurrence resumes at its end and after a blocked one past
// the span that blocks it. A byte is read at most twice per needle (a third
// read would need a span inside an occurrence, which fact 2 rules out), so
// time is O(needles x (length + needle length)); memory a bit per text byte
// and a word per needle byte, nothing per occurrence. A needle is checked
// against the earlier kept ones by searching each of them in it, so this way
// is for a few needles only.
//
// By automaton: one pass over the text records, at each position where a
// kept needle ends, the longest such needle; the others ending there are its
// suffixes, each a later needle than it (fact 1). Needles then take their
// turns in order over the ends recorded for them and the ends handed on to
// them. An end whose last byte is taken is ruled out for every suffix too;
// an occurrence blocked only at its start hands its end on to the longest
// suffix needle whose first byte there is free (found in O(log depth) with
// jump pointers over the suffix tree of the kept needles), which looks at it
// in its own turn. Needle 0 takes its turn during the scan (nothing is taken
// before it, and its ends come in order), so its ends are never recorded: a
// first needle that occurs everywhere, as in runs of digits, costs no memory
// per place.
//  - Memory: at most one record (16 bytes) per text position, and each end
//    waits in one place at a time; a bit per text byte; a few words per
//    needle; until the scan ends, the automaton (at most 20 bytes per needle
//    byte and 100 per needle). Proportional to length plus needles whatever
//    the text holds.
//  - Time: O(length + needle bytes + (R + P) log(R + needles)), R <= length
//    the ends found by the scan and P the hand-ons. An end is handed on at
//    most once, and once more for each span taken later over the start of
//    the occurrence it waits for. On the dense shapes (runs of digits rising,
//    falling or repeated, distinct findings side by side, numbers held in
//    each other) P stays below R. Texts built so that spans are taken one
//    after another over the starts of the same waiting occurrences raise P,
//    but never above the number of occurrences of the kept needles, which is
//    what a scan keeping every occurrence would store.
namespace quorvel::pipeline {
namespace {

// Up to this many needles one search per needle is cheaper than building the
// automaton.
constexpr size_t kSearchNeedles = 4;

constexpr size_t kNone = static_cast<size_t>(-1);

// The bytes taken so far, one bit each, and the spans that took them. Spans
// never overlap.
class TakenSpans {
 public:
  // Room for `expected` spans is made at once.
  TakenSpans(size_t length, size_t expected) : bytes_(length) { spans_.reserve(expected); }

  bool at(size_t p) const { return bytes_.at(p); }

  // One past the last byte of the taken span that holds byte p.
  size_t end_of_span(size_t p) const { return bytes_.next_free(p); }

  void take(size_t start, size_t end, uint32_t needle) {
    spans_.push_back({start, end, needle});
    bytes_.take(start, end);
  }

  std::vector<PlannedReplacement> sorted() && {
    auto by_start = [](const PlannedReplacement& a, const PlannedReplacement& b) {
      return a.start < b.start;
    };
    if (!std::is_sorted(spans_.begin(), spans_.end(), by_start)) {
      std::sort(spans_.begin(), spans_.end(), by_start);
    }
    return std::move(spans_);
  }

 private:
  TakenBytes bytes_;
  std::vector<PlannedReplacement> spans_;
};

// Finds one needle in linear time: each text byte is read once, and the
// needle's borders say how much of a partial match survives a mismatch
// (Knuth, Morris and Pratt). Between partial matches the first byte is
// looked for with memchr.
class NeedleSearch {
 public:
  // `border` has room for one entry per needle byte.
  NeedleSearch(std::string_view needle, std::span<size_t> border)
      : needle_(needle), border_(border) {
    size_t b = 0;
    if (!needle.empty()) border_[0] = 0;
    for (size_t q = 1; q < needle.size(); ++q) {
      while (b > 0 && needle[q] != needle[b]) b = border_[b - 1];
      if (needle[q] == needle[b]) ++b;
      border_[q] = b;
    }
  }

  // Start of the first occurrence in `text` at or after `from`, or kNone.
  // Adds the bytes it read to `read`.
  size_t find(std::string_view text, size_t from, size_t& read) const {
    const size_t m = needle_.size();
    const char* t = text.data();
    size_t q = 0;
    for (size_t i = from; i < text.size();) {
      if (q == 0) {
        const void* hit = std::memchr(t + i, needle_[0], text.size() - i);
        if (hit == nullptr) break;
        i = static_cast<size_t>(static_cast<const char*>(hit) - t);
      }
      const char c = t[i++];
      while (q > 0 && needle_[q] != c) q = border_[q - 1];
      if (needle_[q] == c) ++q;
      if (q == m) {
        read += i - from;
        return i - m;
      }
    }
    read += text.size() - from;
    return kNone;
  }

 private:
  std::string_view needle_;
  std::span<size_t> border_;  // of each prefix: its longest proper border
};

}  // namespace

std::vector<PlannedReplacement> plan_replacements_by_search(
    std::string_view text, std::span<const std::string_view> needles, PlanWork* work) {
  PlanWork local;
  PlanWork& w = work != nullptr ? *work : local;
  TakenSpans taken(text.size(), needles.size());
  size_t bytes = 0;
  for (std::string_view n : needles) bytes += n.size();
  std::vector<size_t> borders(bytes);
  std::vector<NeedleSearch> kept;
  kept.reserve(needles.size());
  size_t used = 0;
  for (size_t k = 0; k < needles.size(); ++k) {
    const std::string_view needle = needles[k];
    assert(!needle.empty());
    const bool holds_earlier = std::any_of(kept.begin(), kept.end(), [&](const NeedleSearch& s) {
      return s.find(needle, 0, w.bytes_scanned) != kNone;
    });
    if (holds_earlier || needle.empty()) {
      ++w.needles_dropped;
      continue;
    }
    w.bytes_scanned += needle.size();
    const NeedleSearch& search =
        kept.emplace_back(needle, std::span(borders).subspan(used, needle.size()));
    used += needle.size();
    size_t from = 0;
    while (true) {
      const size_t p = search.find(text, from, w.bytes_scanned);
      if (p == kNone) break;
      const size_t end = p + needle.size();
      if (taken.at(p)) {
        from = taken.end_of_span(p);
      } else if (taken.at(end - 1)) {
        from = taken.end_of_span(end - 1);
      } else {
        taken.take(p, end, static_cast<uint32_t>(k));
        from = end;
      }
    }
  }
  return std::move(taken).sorted();
}

std::vector<PlannedReplacement> plan_replacements_by_automaton(
    std::string_view text, std::span<const std::string_view> needles, PlanWork* work) {
  PlanWork local;
  PlanWork& w = work != nullptr ? *work : local;
  assert(needles.size() < NeedleAutomaton::kNoNeedle);
  for (std::string_view n : needles) w.bytes_scanned += n.size();

  // Needle indices, with `root` standing for no needle. For each needle: the
  // longest kept needle that is a suffix of it, itself included (`up`); for
  // each kept needle, its place in the suffix tree of the kept needles, with
  // jump pointers: following jumps and parents reaches any ancestor in
  // O(log depth) steps.
  const auto count = static_cast<uint32_t>(needles.size());
  const uint32_t root = count;
  constexpr uint32_t kUnset = NeedleAutomaton::kNoNeedle;
  struct Tree {
    uint32_t up = kUnset;
    uint32_t parent = kUnset;
    uint32_t jump = kUnset;
    uint32_t depth = kUnset;
  };
  std::vector<Tree> tree(count + 1);
  tree[root] = {root, root, root, 0};

  // Held only until the text is scanned.
  auto automaton = std::make_unique<const NeedleAutomaton>(needles);
  auto suffix_of = [&](uint32_t k) {
    const uint32_t s = automaton->suffix_needle(k);
    return s == NeedleAutomaton::kNoNeedle ? root : s;
  };
  std::vector<uint32_t> chain;
  for (uint32_t k = 0; k < count; ++k) {
    if (automaton->first_inside(k) != k) ++w.needles_dropped;
    uint32_t x = k;
    while (tree[x].up == kUnset && automaton->first_inside(x) != x) {
      chain.push_back(x);
      x = suffix_of(x);
    }
    if (tree[x].up == kUnset) tree[x].up = x;
    for (uint32_t y : chain) tree[y].up = tree[x].up;
    chain.clear();
  }
  for (uint32_t k = 0; k < count; ++k) {
    if (tree[k].up != k) continue;
    for (uint32_t x = k; tree[x].depth == kUnset; x = tree[suffix_of(x)].up) chain.push_back(x);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      Tree& v = tree[*it];
      const uint32_t p = tree[suffix_of(*it)].up;
      const uint32_t pj = tree[p].jump;
      v.parent = p;
      v.depth = tree[p].depth + 1;
      const bool even = tree[p].depth - tree[pj].depth == tree[pj].depth - tree[tree[pj].jump].depth;
      v.jump = even ? tree[pj].jump : p;
    }
    chain.clear();
  }

  // A needle's turn at one end of an occurrence: the occurrence is taken,
  // or ruled out with every suffix there, or its end is handed on to a
  // suffix needle.
  TakenSpans taken(text.size(), 0);
  std::unordered_map<uint32_t, std::vector<size_t>> handed;  // few needles get any
  size_t recorded = 0;
  size_t waiting = 0;
  auto visit = [&](uint32_t k, size_t end) {
    // A taken last byte blocks every suffix ending here as well.
    if (taken.at(end - 1)) return;
    const size_t start = end - needles[k].size();
    if (!taken.at(start)) {
      taken.take(start, end, k);
      return;
    }
    // Blocked at the start only: the first suffix needle that starts on a
    // free byte here may still take it. Free starts are a run at the top of
    // the chain (fact 2), so jumps may skip blocked ones.
    auto free = [&](uint32_t u) { return u == root || !taken.at(end - needles[u].size()); };
    uint32_t v = tree[k].parent;
    while (!free(v)) v = free(tree[v].jump) ? tree[v].parent : tree[v].jump;
    if (v == root) return;
    handed[v].push_back(end);
    ++waiting;
    ++w.occurrences_stored;
    ++w.occurrences_passed_on;
    w.peak_occurrences = std::max(w.peak_occurrences, recorded + waiting);
  };

  // Ends recorded per kept needle, in text order, as one list per needle
  // threaded through a single array. Needle 0 takes its turn during the
  // scan: nothing is taken before it and its ends come in order, so none of
  // them is recorded.
  struct Record {
    size_t end;
    size_t next;
  };
  std::vector<Record> records;
  std::vector<size_t> head(count, kNone);
  {
    std::vector<size_t> tail(count, kNone);
    automaton->scan_longest(text, [&](uint32_t longest, size_t end) {
      const uint32_t k = tree[longest].up;
      if (k == 0) {
        visit(0, end);
        return;
      }
      if (k == root) return;
      recorded = records.size() + 1;
      records.push_back({end, kNone});
      if (head[k] == kNone) {
        head[k] = recorded - 1;
      } else {
        records[tail[k]].next = recorded - 1;
      }
      tail[k] = recorded - 1;
    });
  }
  automaton.reset();
  w.bytes_scanned += text.size();
  w.occurrences_stored += recorded;
  w.peak_occurrences = std::max(w.peak_occurrences, recorded + waiting);

  std::vector<size_t> none;
  for (uint32_t k = 1; k < count; ++k) {
    if (tree[k].up != k) continue;
    const auto found = handed.find(k);
    const bool any_handed = found != handed.end();
    std::vector<size_t>& mine = any_handed ? found->second : none;
    std::sort(mine.begin(), mine.end());
    size_t r = head[k];
    size_t h = 0;
    while (true) {
      if (r != kNone && (h == mine.size() || records[r].end < mine[h])) {
        visit(k, records[r].end);
        r = records[r].next;
      } else if (h < mine.size()) {
        visit(k, mine[h++]);
      } else {
        break;
      }
    }
    // By key: hand-ons to later needles may have rehashed the map since.
    if (any_handed) {
      waiting -= mine.size();
      handed.erase(k);
    }
  }
  return std::move(taken).sorted();
}

std::vector<PlannedReplacement> plan_replacements(std::string_view text,
                                                  std::span<const std::string_view> needles,
                                                  PlanWork* work) {
  size_t bytes = 0;
  for (std::string_view n : needles) bytes += n.size();
  if (needles.size() <= kSearchNeedles || bytes >= NeedleAutomaton::kMaxNeedleBytes) {
    return plan_replacements_by_search(text, needles, work);
  }
  return plan_replacements_by_automaton(text, needles, work);
}

}  // namespace quorvel::pipeline
