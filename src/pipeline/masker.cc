#include "pipeline/masker.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "pipeline/replacement_plan.h"
#include "pipeline/taken_bytes.h"
#include "pipeline/tokens.h"
#include "util/utf8.h"

namespace quorvel::pipeline {
namespace {

// Up to this many accepted findings, repeated texts are found by a linear
// look through the texts so far.
constexpr size_t kLinearDedupe = 8;

struct Candidate {
  int pattern;
  size_t start;
  size_t end;
};

// Every non-overlapping leftmost-first match of pattern `pattern` in `text`,
// in order. Empty matches are never candidates; after one the search moves on
// by one character. No search starts where the filter knows that no
// non-empty match can start any more: past the last byte of the pattern's
// required set, found once by reading back from the end. So the bytes read
// to decide this are at most the text's length, however many matches there
// are.
void find_all(const policy::CompiledPatterns& patterns, int pattern, std::string_view text,
              std::vector<Candidate>& out, ScanWork& work) {
  const re2::RE2& re = *patterns.entries()[static_cast<size_t>(pattern)].re;
  const re2::StringPiece piece(text.data(), text.size());
  const size_t limit = patterns.match_limit(pattern, text, &work.filter_bytes);
  size_t pos = 0;
  re2::StringPiece match;
  while (pos < limit) {
    ++work.engine_calls;
    if (!re.Match(piece, pos, text.size(), re2::RE2::UNANCHORED, &match, 1)) {
      work.engine_bytes += text.size() - pos;
      break;
    }
    const size_t start = static_cast<size_t>(match.data() - text.data());
    const size_t end = start + match.size();
    work.engine_bytes += end - pos;
    if (end > start) {
      out.push_back({pattern, start, end});
      pos = end;
      continue;
    }
    if (start >= text.size()) break;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + start;
    const size_t step = utf8_sequence_length(p, p + (text.size() - start));
    pos = start + (step == 0 ? 1 : step);
  }
}

// Up to this many candidates, overlaps are found by a look through the
// accepted ones; beyond, by a bit per byte of the string. A pattern's
// candidates never overlap each other, so all checks together read each
// word of the bits at most once per pattern.
constexpr size_t kLinearAccept = 16;

// The candidates accepted greedily in their order (a candidate is accepted
// when it overlaps none accepted before it), sorted by start.
std::vector<Candidate> accept(const std::vector<Candidate>& candidates, size_t length) {
  std::vector<Candidate> accepted;
  if (candidates.size() <= kLinearAccept) {
    for (const Candidate& c : candidates) {
      const bool overlaps = std::any_of(accepted.begin(), accepted.end(), [&](const Candidate& a) {
        return c.start < a.end && a.start < c.end;
      });
      if (!overlaps) accepted.push_back(c);
    }
  } else {
    TakenBytes taken(length);
    for (const Candidate& c : candidates) {
      if (taken.any(c.start, c.end)) continue;
      taken.take(c.start, c.end);
      accepted.push_back(c);
    }
  }
  // Accepted findings are not empty and never overlap: their starts differ.
  std::sort(accepted.begin(), accepted.end(),
            [](const Candidate& a, const Candidate& b) { return a.start < b.start; });
  return accepted;
}

}  // namespace

std::string_view mask_string(std::string_view text, const policy::CompiledPatterns& patterns,
                             const TokenSink& sink, EncodeCall& call, json::Arena& arena) {
  if (patterns.entries().empty()) return text;
  std::vector<int>& which = call.scratch;
  patterns.candidates(text, &which, &call.work.filter_bytes);
  if (which.empty()) return text;

  std::vector<Candidate> candidates;
  for (int i : which) {
    find_all(patterns, i, text, candidates, call.work);
  }
  if (candidates.empty()) return text;

  // Longest first, then earliest; ties keep pattern order, then position.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    const size_t la = a.end - a.start;
    const size_t lb = b.end - b.start;
    return la != lb ? la > lb : a.start < b.start;
  });
  const std::vector<Candidate> accepted = accept(candidates, text.size());

  for (const Candidate& c : accepted) {
    call.rule_names.add(patterns.entries()[static_cast<size_t>(c.pattern)].name);
  }

  // Each finding's text is replaced wherever it occurs in text that no token
  // has taken yet. A text found again adds no replacement (its first token
  // already took every occurrence it could), but still makes its token.
  std::vector<std::string_view> needles;
  std::vector<std::string_view> written;
  std::unordered_set<std::string_view> seen;
  const bool many = accepted.size() > kLinearDedupe;
  if (many) seen.reserve(accepted.size());
  for (const Candidate& c : accepted) {
    const std::string_view found = text.substr(c.start, c.end - c.start);
    const std::string_view type = patterns.entries()[static_cast<size_t>(c.pattern)].name;
    const MadeToken token = make_token(sink, type, found, call.signature);
    ++call.applied_count;
    const bool repeated = many ? !seen.insert(found).second
                               : std::find(needles.begin(), needles.end(), found) != needles.end();
    if (repeated) continue;
    needles.push_back(found);
    written.push_back(arena.copy(token.payload));
  }
  PlanWork planned;
  const std::vector<PlannedReplacement> replaced = plan_replacements(text, needles, &planned);
  call.work.planned_bytes += planned.bytes_scanned;
  call.work.occurrences += planned.occurrences_stored;
  call.work.peak_occurrences = std::max<uint64_t>(call.work.peak_occurrences, planned.peak_occurrences);
  if (replaced.empty()) return text;

  size_t size = text.size();
  for (const PlannedReplacement& r : replaced) {
    size = size - (r.end - r.start) + written[r.needle].size();
  }
  char* out = static_cast<char*>(arena.allocate(size, 1));
  char* w = out;
  size_t pos = 0;
  for (const PlannedReplacement& r : replaced) {
    const std::string_view token = written[r.needle];
    std::memcpy(w, text.data() + pos, r.start - pos);
    w += r.start - pos;
    std::memcpy(w, token.data(), token.size());
    w += token.size();
    pos = r.end;
  }
  std::memcpy(w, text.data() + pos, text.size() - pos);
  return {out, size};
}

void mask_value(json::Value& value, const policy::CompiledPatterns& patterns,
                const TokenSink& sink, EncodeCall& call, json::Arena& arena) {
  switch (value.kind) {
    case json::Kind::kString: {
      const std::string_view s = mask_string(value.string(), patterns, sink, call, arena);
      if (s.data() != value.chars) value = json::Value::make_string(s);
      return;
    }
    case json::Kind::kArray:
      for (json::Value& item : value.array()) mask_value(item, patterns, sink, call, arena);
      return;
    case json::Kind::kObject:
      for (json::Member& m : value.object()) mask_value(m.value, patterns, sink, call, arena);
      return;
    default:
      return;
  }
}

}  // namespace quorvel::pipeline
