#pragma once

// The shell's commands: the twelve actions that carry a keyboard shortcut,
// as one table of data (label key, key combination, action) that the menu
// bar reads, and the toolbar's tooltips and the palette's shortcut texts
// after it, and the five menus the menu bar is built from.
//
// A command's key combination is kept as the desktop's own chord (Command,
// Shift and Control over a key), so another desktop could keep it as it is;
// `linuxShortcuts` gives the sequences of this desktop: Command becomes Ctrl,
// Control with Command becomes Ctrl+Alt (the desktop usually holds Super),
// and Back and Forward also take Alt+Left and Alt+Right.
//
// The menu bar is the only place that binds keys: the window content binds
// none. Labels are read from the catalogue on every build, so they follow
// the language.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/l10n/catalogue.h"

namespace qm::ui {

enum class ShellCmd {
  palette,
  newPayment,
  receive,
  newWallet,
  overview,
  activity,
  contacts,
  profile,
  toggleSidebar,
  back,
  forward,
  settings,
};

// A key plus the modifiers that must be held (no Option).
struct KeyChord {
  std::string key;  // "K", "1", "[", ","
  bool command = false;
  bool shift = false;
  bool control = false;
};

// One row of the table: what a command is, without its action.
struct ShellCommandSpec {
  ShellCmd cmd;
  std::string_view labelKey;
  KeyChord chord;
};

// The twelve rows, in menu order.
const std::vector<ShellCommandSpec>& shellCommandTable();
// The row of `cmd`.
const ShellCommandSpec& shellCommandSpec(ShellCmd cmd);
// This desktop's key sequences of a row, in the toolkit's portable text form
// ("Ctrl+Shift+N"); the first is the one menus show.
std::vector<std::string> linuxShortcuts(const ShellCommandSpec& spec);
// The label of `cmd` in `catalogue`.
std::string shellCommandLabel(const l10n::Catalogue& catalogue, ShellCmd cmd);

struct ShellCommand {
  ShellCmd cmd;
  std::string label;
  std::vector<std::string> shortcuts;
  std::function<void()> action;
};

// The items the operating system usually provides, built by the view.
enum class ProvidedItem { about, quit, toggleFullScreen, minimize, zoom };

// One menu item: a command, a provided item, or "Check for Updates…".
struct ShellMenuItem {
  std::optional<ShellCmd> cmd;
  std::optional<ProvidedItem> provided;
  bool checkForUpdates = false;
};

struct ShellMenu {
  std::string title;
  // Groups of items, separated by dividers; empty groups are left out.
  std::vector<std::vector<ShellMenuItem>> groups;
};

// The five menus. `offered` tells which commands are offered (a command
// whose screen is not connected is left out); `updatesOffered` whether the
// release check is offered.
std::vector<ShellMenu> shellMenus(const l10n::Catalogue& catalogue, const std::function<bool(ShellCmd)>& offered,
                                  bool updatesOffered);

}  // namespace qm::ui
