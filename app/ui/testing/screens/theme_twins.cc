/*
 * Pairs scene names across brightness by swapping one theme word at a time and returning the first
 * result the caller's `exists` accepts, so the table's order decides between several twins.
 */
#include "app/ui/testing/screens/theme_twins.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::ui::screens {

namespace {

// A theme's word and the words of its twins, in the order tried.
struct Twins {
  std::string_view word;
  std::vector<std::string_view> others;
};

const std::vector<Twins>& twins() {
  static const std::vector<Twins> table = {
      {"light", {"blueDarkOne", "dark"}},
      {"blueDarkOne", {"light"}},
      {"dark", {"light"}},
      {"retroLight", {"retroDark"}},
      {"retroDark", {"retroLight"}},
  };
  return table;
}

}  // namespace

std::string twinInOtherBrightness(const std::string& name, const std::function<bool(const std::string&)>& exists) {
  std::size_t start = 0;
  while (start <= name.size()) {
    // Without a further dash `end` is the name's size, so `start` then passes it and the loop
    // ends.
    const std::size_t end = std::min(name.find('-', start), name.size());
    const std::string_view word(name.data() + start, end - start);
    for (const Twins& entry : twins()) {
      if (entry.word != word) continue;
      for (std::string_view other : entry.others) {
        // In "overview-light-ar" the word spans 9 to 14, giving "overview-blueDarkOne-ar", then
        // "overview-dark-ar".
        std::string candidate = name.substr(0, start) + std::string(other) + name.substr(end);
        if (exists(candidate)) return candidate;
      }
    }
    start = end + 1;
  }
  return {};
}

}  // namespace qm::ui::screens
