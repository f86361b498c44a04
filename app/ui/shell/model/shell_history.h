#pragma once

// `ShellHistory`: the back and forward history of the panes the shell showed,
// as a plain value, and the pure rules that move it.
//
// The history is the list of pane keys visited, oldest first, and the index
// of the one shown, always within the list; it starts at ["overview"] and
// has no length limit. Entries are never merged: Overview, Wallets, Overview
// is three entries. Going to another pane drops every entry after the index
// and appends the key; going to the pane already shown leaves the history as
// it is (the caller returns that pane to its first page). Back and forward
// move the index by one and never past either end. Pruning removed panes
// drops their entries and shows the LAST remaining entry, not the one that
// was shown, which may have moved.

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace qm::ui {

inline constexpr const char* kOverviewPane = "overview";

struct ShellHistory {
  std::vector<std::string> entries{kOverviewPane};
  std::size_t index = 0;

  const std::string& current() const { return entries[index]; }
  bool canGoBackInHistory() const { return index > 0; }
  bool canGoForward() const { return index + 1 < entries.size(); }

  friend bool operator==(const ShellHistory&, const ShellHistory&) = default;
};

// The history after showing `key`; unchanged when `key` is the current key.
ShellHistory historyGo(ShellHistory history, const std::string& key);
// One step back; unchanged at the first entry.
ShellHistory historyBack(ShellHistory history);
// One step forward; unchanged at the last entry.
ShellHistory historyForward(ShellHistory history);
// Drops every entry in `removed`; when nothing is left the history is
// ["overview"]. The index becomes the last one. Unchanged when `removed` is
// empty.
ShellHistory historyPrune(ShellHistory history, const std::set<std::string>& removed);

}  // namespace qm::ui
