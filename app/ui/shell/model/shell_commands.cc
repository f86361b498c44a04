/*
 * Holds the fixed table of shell commands, turns a row into key sequences, and builds labels and
 * menus for a given catalogue. Shortcuts come from the table row, while labels come from a switch
 * over the command and menu contents from lists spelled out in shellMenus, so a new command has to
 * be added in each of these places. Nothing here runs a command: the results are plain values that
 * name it.
 */
#include "app/ui/shell/model/shell_commands.h"

#include "app/l10n/app_localizations.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace {

// The braces fill key, command, shift and control in that order, so this sets command and leaves
// control off; a chord that needs control is written out in full, as the sidebar row is.
KeyChord cmdKey(std::string key, bool shift = false) { return KeyChord{std::move(key), true, shift, false}; }

}  // namespace

const std::vector<ShellCommandSpec>& shellCommandTable() {
  // Built on the first call and kept until the program ends, so the reference shellCommandSpec
  // returns into it stays valid.
  static const std::vector<ShellCommandSpec> table = {
      {ShellCmd::palette, "menuCommandPalette", cmdKey("K")},
      {ShellCmd::newPayment, "menuNewPayment", cmdKey("N")},
      {ShellCmd::receive, "menuReceive", cmdKey("R", true)},
      {ShellCmd::newWallet, "menuNewWallet", cmdKey("N", true)},
      {ShellCmd::overview, "menuOverview", cmdKey("1")},
      {ShellCmd::activity, "menuActivity", cmdKey("2")},
      {ShellCmd::contacts, "menuContacts", cmdKey("3")},
      {ShellCmd::profile, "menuProfile", cmdKey("4")},
      {ShellCmd::toggleSidebar, "menuToggleSidebar", KeyChord{"S", true, false, true}},
      {ShellCmd::back, "menuBack", cmdKey("[")},
      {ShellCmd::forward, "menuForward", cmdKey("]")},
      {ShellCmd::settings, "menuSettings", cmdKey(",")},
  };
  return table;
}

const ShellCommandSpec& shellCommandSpec(ShellCmd cmd) {
  for (const auto& spec : shellCommandTable()) {
    if (spec.cmd == cmd) return spec;
  }
  throw ArgumentError("unknown shell command");
}

std::vector<std::string> linuxShortcuts(const ShellCommandSpec& spec) {
  std::string text;
  // Modifiers are appended in a fixed order: the sidebar row, S with command and control, gives
  // Ctrl+Alt+S.
  if (spec.chord.command) text += "Ctrl+";
  if (spec.chord.control) text += "Alt+";
  if (spec.chord.shift) text += "Shift+";
  text += spec.chord.key;
  std::vector<std::string> sequences{text};
  // Added after the table's own sequence, which has to stay first: Back yields Ctrl+[ and then
  // Alt+Left.
  if (spec.cmd == ShellCmd::back) sequences.push_back("Alt+Left");
  if (spec.cmd == ShellCmd::forward) sequences.push_back("Alt+Right");
  return sequences;
}

std::string shellCommandLabel(const l10n::Catalogue& catalogue, ShellCmd cmd) {
  const l10n::AppLocalizations t(catalogue);
  switch (cmd) {
    case ShellCmd::palette: return t.menuCommandPalette();
    case ShellCmd::newPayment: return t.menuNewPayment();
    case ShellCmd::receive: return t.menuReceive();
    case ShellCmd::newWallet: return t.menuNewWallet();
    case ShellCmd::overview: return t.menuOverview();
    case ShellCmd::activity: return t.menuActivity();
    case ShellCmd::contacts: return t.menuContacts();
    case ShellCmd::profile: return t.menuProfile();
    case ShellCmd::toggleSidebar: return t.menuToggleSidebar();
    case ShellCmd::back: return t.menuBack();
    case ShellCmd::forward: return t.menuForward();
    case ShellCmd::settings: return t.menuSettings();
  }
  return {};
}

std::vector<ShellMenu> shellMenus(const l10n::Catalogue& catalogue, const std::function<bool(ShellCmd)>& offered,
                                  bool updatesOffered) {
  const l10n::AppLocalizations t(catalogue);
  using Group = std::vector<ShellMenuItem>;
  // The offered callback is asked while the menus are being built, so a later change in its answer
  // shows only after another call.
  auto cmds = [&](std::initializer_list<ShellCmd> list) {
    Group group;
    for (ShellCmd cmd : list) {
      if (offered(cmd)) group.push_back(ShellMenuItem{cmd, std::nullopt, false});
    }
    return group;
  };
  auto provided = [](std::initializer_list<ProvidedItem> list) {
    Group group;
    for (ProvidedItem item : list) group.push_back(ShellMenuItem{std::nullopt, item, false});
    return group;
  };
  Group appFirst = provided({ProvidedItem::about});
  // With neither a command nor a provided item set, the flag alone identifies this entry.
  if (updatesOffered) appFirst.push_back(ShellMenuItem{std::nullopt, std::nullopt, true});
  std::vector<ShellMenu> menus = {
      {t.menuAppName(), {appFirst, cmds({ShellCmd::settings}), provided({ProvidedItem::quit})}},
      {t.menuFile(), {cmds({ShellCmd::newPayment, ShellCmd::receive}), cmds({ShellCmd::newWallet})}},
      {t.menuView(),
       {cmds({ShellCmd::overview, ShellCmd::activity, ShellCmd::contacts, ShellCmd::profile}),
        cmds({ShellCmd::toggleSidebar}), provided({ProvidedItem::toggleFullScreen})}},
      {t.menuGo(), {cmds({ShellCmd::palette}), cmds({ShellCmd::back, ShellCmd::forward})}},
      {t.menuWindow(), {provided({ProvidedItem::minimize, ProvidedItem::zoom})}},
  };
  // A group is empty when offered refused all its commands. Only groups are erased: File keeps its
  // title even when both its groups go.
  for (auto& menu : menus) std::erase_if(menu.groups, [](const Group& g) { return g.empty(); });
  return menus;
}

}  // namespace qm::ui
