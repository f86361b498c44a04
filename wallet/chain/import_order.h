#pragma once

// `import_order::orderForImport`: orders imported transactions so that they
// can be recorded one by one: by block, and parents before children.

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qm::wallet {

namespace import_order {

// A new list of `items` in which every key comes once and each item comes
// after the items of the list that it names as parents, otherwise ordered by
// height and then input position. For a repeated key the later item (by that
// order) is the one parents resolve to; a parent key equal to the item's own
// key, or naming no item, is ignored; a cycle is cut where it closes. Pure;
// walks without recursion, so long chains are fine.
template <class T, class HeightOf, class KeyOf, class ParentKeysOf>
std::vector<T> orderForImport(const std::vector<T>& items, HeightOf heightOf, KeyOf keyOf,
                              ParentKeysOf parentKeysOf) {
  std::vector<std::size_t> sorted(items.size());
  std::iota(sorted.begin(), sorted.end(), std::size_t{0});
  std::vector<std::int64_t> heights;
  heights.reserve(items.size());
  for (const T& item : items) heights.push_back(static_cast<std::int64_t>(heightOf(item)));
  std::stable_sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) { return heights[a] < heights[b]; });

  std::unordered_map<std::string, std::size_t> byKey;
  for (std::size_t i : sorted) byKey[std::string(keyOf(items[i]))] = i;

  std::unordered_set<std::string> placed;
  std::unordered_set<std::string> placing;
  std::vector<T> result;
  struct Frame {
    std::size_t index;
    std::string key;
    std::vector<std::string> parents;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  auto push = [&](std::size_t i, std::string key) {
    placing.insert(key);
    std::vector<std::string> parents;
    for (const auto& p : parentKeysOf(items[i])) parents.emplace_back(p);
    stack.push_back(Frame{i, std::move(key), std::move(parents)});
  };
  for (std::size_t start : sorted) {
    std::string key(keyOf(items[start]));
    if (placed.contains(key) || placing.contains(key)) continue;
    push(start, std::move(key));
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next < top.parents.size()) {
        std::string parent = top.parents[top.next++];
        if (parent == top.key || placed.contains(parent) || placing.contains(parent)) continue;
        auto found = byKey.find(parent);
        if (found == byKey.end()) continue;
        push(found->second, std::move(parent));
        continue;
      }
      placing.erase(top.key);
      placed.insert(top.key);
      result.push_back(items[top.index]);
      stack.pop_back();
    }
  }
  return result;
}

}  // namespace import_order
}  // namespace qm::wallet
