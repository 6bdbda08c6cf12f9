#include "pipeline/needle_automaton.h"

#include <algorithm>
#include <bit>

namespace quorvel::pipeline {

NeedleAutomaton::NeedleAutomaton(std::span<const std::string_view> needles) {
  size_t total = 0;
  for (std::string_view n : needles) total += n.size();

  // A needle adds edges to the table only where it leaves the nodes of the
  // needles before it: two at most (the node's one child moves there too).
  // Keep the table at most half full.
  const size_t slots = std::bit_ceil(std::max<size_t>(16, 4 * needles.size()));
  shift_ = 64 - std::countr_zero(slots);
  edge_keys_.assign(slots, kEmpty);
  edge_children_.assign(slots, 0);
  nodes_.reserve(total + 1);

  // Build-time only: each node's parent, the byte leading to it and its depth.
  std::vector<uint32_t> parent = {0};
  std::vector<uint8_t> via = {0};
  std::vector<uint32_t> depth = {0};
  nodes_.emplace_back();
  lengths_.reserve(needles.size());
  needle_nodes_.reserve(needles.size());
  for (size_t k = 0; k < needles.size(); ++k) {
    uint32_t node = 0;
    for (char ch : needles[k]) {
      const auto c = static_cast<uint8_t>(ch);
      uint32_t next = node == 0 ? root_[c] : child(node, c);
      if (next == 0) {
        next = static_cast<uint32_t>(nodes_.size());
        nodes_.emplace_back();
        parent.push_back(node);
        via.push_back(c);
        depth.push_back(depth[node] + 1);
        if (node == 0) {
          root_[c] = next;
        } else {
          add_child(node, c, next);
        }
      }
      node = next;
    }
    if (node != 0 && nodes_[node].out < 0) nodes_[node].out = static_cast<int32_t>(k);
    lengths_.push_back(needles[k].size());
    needle_nodes_.push_back(node);
  }

  // Failure links in order of depth, so a node's suffixes are done before it.
  const size_t nodes = nodes_.size();
  size_t max_depth = 0;
  for (uint32_t d : depth) max_depth = std::max<size_t>(max_depth, d);
  std::vector<uint32_t> first(max_depth + 2, 0);
  for (uint32_t d : depth) ++first[d + 1];
  for (size_t d = 1; d < first.size(); ++d) first[d] += first[d - 1];
  std::vector<uint32_t> order(nodes);
  for (uint32_t v = 0; v < nodes; ++v) order[first[depth[v]]++] = v;

  for (uint32_t v : order) {
    if (v == 0 || parent[v] == 0) continue;
    const uint8_t c = via[v];
    uint32_t f = nodes_[parent[v]].fail;
    while (true) {
      const uint32_t next = f == 0 ? root_[c] : child(f, c);
      if (next != 0) {
        nodes_[v].fail = next;
        break;
      }
      if (f == 0) break;
      f = nodes_[f].fail;
    }
    const Node& s = nodes_[nodes_[v].fail];
    nodes_[v].dict = s.out >= 0 ? nodes_[v].fail : s.dict;
  }

  // The smallest needle index among the needles that are suffixes of each
  // node's text, along failure links in depth order (in the depths' place,
  // no longer needed); then, for each needle, the smallest among its
  // prefixes: the smallest needle anywhere in it.
  constexpr uint32_t kNone = kNoNeedle;
  std::vector<uint32_t> suffix_min = std::move(depth);
  suffix_min[0] = kNone;
  for (uint32_t v : order) {
    if (v == 0) continue;
    const Node& n = nodes_[v];
    const uint32_t here = n.out >= 0 ? static_cast<uint32_t>(n.out) : kNone;
    suffix_min[v] = std::min(here, suffix_min[n.fail]);
  }
  first_inside_.reserve(needles.size());
  for (uint32_t node : needle_nodes_) {
    uint32_t least = kNone;
    for (uint32_t v = node; v != 0; v = parent[v]) least = std::min(least, suffix_min[v]);
    first_inside_.push_back(least);
  }
}

uint32_t NeedleAutomaton::edge(uint32_t node, uint8_t c) const {
  const uint64_t key = key_of(node, c);
  const size_t mask = edge_keys_.size() - 1;
  for (size_t slot = slot_of(key);; slot = (slot + 1) & mask) {
    const uint64_t k = edge_keys_[slot];
    if (k == key) return edge_children_[slot];
    if (k == kEmpty) return 0;
  }
}

void NeedleAutomaton::add_child(uint32_t node, uint8_t c, uint32_t next) {
  Node& n = nodes_[node];
  if (n.many) {
    add_edge(node, c, next);
  } else if (n.only == 0) {
    n.only = next;
    n.only_byte = c;
  } else {
    n.many = true;
    add_edge(node, n.only_byte, n.only);
    add_edge(node, c, next);
  }
}

void NeedleAutomaton::add_edge(uint32_t node, uint8_t c, uint32_t next) {
  const uint64_t key = key_of(node, c);
  const size_t mask = edge_keys_.size() - 1;
  size_t slot = slot_of(key);
  while (edge_keys_[slot] != kEmpty) slot = (slot + 1) & mask;
  edge_keys_[slot] = key;
  edge_children_[slot] = next;
}

}  // namespace quorvel::pipeline
