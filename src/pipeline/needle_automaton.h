// Finds occurrences of a set of byte strings in one pass over a text (a trie
// of the needles with failure links). Nodes cost at most 20 bytes per byte of
// needle text (about 13 more while building), edges at most about 100 bytes
// per needle; scanning costs one step per text byte, plus one per occurrence
// reported by scan().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quorvel::pipeline {

class NeedleAutomaton {
 public:
  // Needles must not be empty, their bytes fewer than kMaxNeedleBytes. A
  // needle equal to an earlier one is never reported.
  static constexpr size_t kMaxNeedleBytes = size_t{1} << 31;
  static constexpr uint32_t kNoNeedle = UINT32_MAX;
  explicit NeedleAutomaton(std::span<const std::string_view> needles);

  // Calls found(needle_index, start) for every occurrence of every needle,
  // overlapping ones included, in order of where they end.
  template <class Found>
  void scan(std::string_view text, Found&& found) const {
    uint32_t state = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      state = next_state(state, static_cast<uint8_t>(text[i]));
      const Node& at = nodes_[state];
      for (uint32_t o = at.out >= 0 ? state : at.dict; o != 0; o = nodes_[o].dict) {
        const auto needle = static_cast<uint32_t>(nodes_[o].out);
        found(needle, i + 1 - lengths_[needle]);
      }
    }
  }

  // Calls found(needle_index, end) once for each position where some needle
  // ends (`end` one past its last byte), with the longest needle ending
  // there; the others ending there are its suffixes (suffix_needle()). At
  // most one call per text byte, in order.
  template <class Found>
  void scan_longest(std::string_view text, Found&& found) const {
    uint32_t state = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      state = next_state(state, static_cast<uint8_t>(text[i]));
      const Node& at = nodes_[state];
      const uint32_t o = at.out >= 0 ? state : at.dict;
      if (o != 0) found(static_cast<uint32_t>(nodes_[o].out), i + 1);
    }
  }

  // The longest needle that is a proper suffix of needle k, or kNoNeedle.
  uint32_t suffix_needle(uint32_t k) const {
    const uint32_t d = nodes_[needle_nodes_[k]].dict;
    return d == 0 ? kNoNeedle : static_cast<uint32_t>(nodes_[d].out);
  }
  // The smallest index of a needle that occurs somewhere in needle k: k
  // itself when no earlier needle does.
  uint32_t first_inside(uint32_t k) const { return first_inside_[k]; }

 private:
  static constexpr uint64_t kEmpty = 0;

  // Most nodes below the first levels have one child, kept in the node; the
  // others keep theirs in the edge table. Nodes of one needle are numbered
  // in a row, so following a needle reads memory in order.
  struct Node {
    uint32_t fail = 0;      // longest proper suffix that is a node
    uint32_t dict = 0;      // nearest suffix node that ends a needle, or 0
    int32_t out = -1;       // needle ending exactly here, or -1
    uint32_t only = 0;      // the one child, when `many` is false; 0 for none
    uint8_t only_byte = 0;  // the byte leading to `only`
    bool many = false;      // children are in the edge table
  };

  uint32_t next_state(uint32_t state, uint8_t c) const {
    while (true) {
      const uint32_t next = state == 0 ? root_[c] : child(state, c);
      if (next != 0 || state == 0) return next;
      state = nodes_[state].fail;
    }
  }
  uint32_t child(uint32_t node, uint8_t c) const {
    const Node& n = nodes_[node];
    if (!n.many) return n.only_byte == c ? n.only : 0;
    return edge(node, c);
  }
  uint32_t edge(uint32_t node, uint8_t c) const;
  void add_child(uint32_t node, uint8_t c, uint32_t next);
  void add_edge(uint32_t node, uint8_t c, uint32_t next);
  static uint64_t key_of(uint32_t node, uint8_t c) {
    return ((static_cast<uint64_t>(node) << 8) | c) + 1;
  }
  size_t slot_of(uint64_t key) const {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_);
  }

  std::array<uint32_t, 256> root_{};  // children of the root; 0 for none
  std::vector<Node> nodes_;           // node 0 is the root
  std::vector<size_t> lengths_;       // of each needle
  std::vector<uint32_t> needle_nodes_;  // where each needle ends in the trie
  std::vector<uint32_t> first_inside_;  // of each needle
  // Children of nodes with several, open addressing: key_of(parent, byte)
  // -> child.
  std::vector<uint64_t> edge_keys_;
  std::vector<uint32_t> edge_children_;
  int shift_ = 64;
};

}  // namespace quorvel::pipeline
