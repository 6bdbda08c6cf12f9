// Finds every occurrence of a set of byte strings in one pass over a text
// (a trie of the needles with failure links). Nodes and edges cost at most
// about 45 bytes per byte of needle text; scanning costs one step per text
// byte plus one per occurrence reported.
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
  // Needles must be distinct and not empty, their bytes fewer than
  // kMaxNeedleBytes.
  static constexpr size_t kMaxNeedleBytes = size_t{1} << 31;
  explicit NeedleAutomaton(std::span<const std::string_view> needles);

  // Calls found(needle_index, start) for every occurrence of every needle,
  // overlapping ones included, in order of where they end.
  template <class Found>
  void scan(std::string_view text, Found&& found) const {
    uint32_t state = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<uint8_t>(text[i]);
      while (true) {
        const uint32_t next = state == 0 ? root_[c] : child(state, c);
        if (next != 0) {
          state = next;
          break;
        }
        if (state == 0) break;
        state = nodes_[state].fail;
      }
      const Node& at = nodes_[state];
      for (uint32_t o = at.out >= 0 ? state : at.dict; o != 0; o = nodes_[o].dict) {
        const auto needle = static_cast<uint32_t>(nodes_[o].out);
        found(needle, i + 1 - lengths_[needle]);
      }
    }
  }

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
  // Children of nodes with several, open addressing: key_of(parent, byte)
  // -> child.
  std::vector<uint64_t> edge_keys_;
  std::vector<uint32_t> edge_children_;
  int shift_ = 64;
};

}  // namespace quorvel::pipeline
