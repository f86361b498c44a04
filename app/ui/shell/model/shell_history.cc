/*
 * Each function changes its own copy of the history and returns it, so a move takes effect only
 * when the caller stores the result.
 */
#include "app/ui/shell/model/shell_history.h"

#include <algorithm>

namespace qm::ui {

ShellHistory historyGo(ShellHistory history, const std::string& key) {
  if (history.current() == key) return history;
  // Keeps the shown entry and cuts what follows: with a, b, c at index 1, going to d gives a, b, d
  // at index 2.
  history.entries.resize(history.index + 1);
  history.entries.push_back(key);
  history.index = history.entries.size() - 1;
  return history;
}

ShellHistory historyBack(ShellHistory history) {
  if (history.index > 0) --history.index;
  return history;
}

ShellHistory historyForward(ShellHistory history) {
  if (history.canGoForward()) ++history.index;
  return history;
}

ShellHistory historyPrune(ShellHistory history, const std::set<std::string>& removed) {
  if (removed.empty()) return history;
  std::erase_if(history.entries, [&](const std::string& key) { return removed.count(key) != 0; });
  if (history.entries.empty()) history.entries.push_back(kOverviewPane);
  history.index = history.entries.size() - 1;
  return history;
}

}  // namespace qm::ui
