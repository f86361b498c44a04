#pragma once

// What the shell's chrome shows, as plain values: the toolbar (the title
// pair, the arrows, the tooltips and button labels), the sidebar (headings
// and rows in order, each wallet row with its trailing items, the Settings
// row kept below the list) and the network footer (the dot, the status and
// the own peer id). The views build them afresh on every redraw and only
// paint them, so a change of language, of the history or of a service is
// shown by building again.
//
// Nothing is offered that does nothing: a row whose pane has no screen
// connected is left out, and a heading with no row under it too.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/services/header_sync_facts.h"
#include "app/services/listenable_service.h"
#include "app/services/startup/later_services.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/widgets/model/network_state.h"
#include "app/ui/widgets/model/wallet_history.h"

namespace qm::l10n {
class Formats;
}

namespace qm::ui {

class DesktopShellModel;
class Services;

// How many agent requests wait (drafts plus approvals). The agents' own
// screens provide the real count; absent or as this base, none waits and
// the toolbar shows no requests button.
class AgentRequestsWaiting : public app::ListenableService {
 public:
  virtual std::int64_t waiting() const { return 0; }
};

// ---- toolbar ----

struct ToolbarContent {
  // The pane's section, or empty for none (then no separator either).
  std::string section;
  // Whether a separator stands between the section and the title (there is
  // a section); the view draws it as a chevron pointing the way the path
  // reads, so it turns with the bar's reading direction.
  bool separator = false;
  std::string title;
  bool canGoBack = false;
  bool canGoForward = false;
  std::string toggleTip;
  std::string backTip;
  std::string forwardTip;
  // The search box, shown while the palette is connected.
  bool showsSearch = false;
  std::string searchText;
  std::string searchKeys;
  // The agent requests button's label and count; none while nothing waits.
  std::optional<std::string> agentRequests;
  std::int64_t agentWaiting = 0;
  bool showsReceive = false;
  std::string receiveLabel;
  bool showsSend = false;
  std::string sendLabel;
};

// Turns the portable text of a key sequence ("Ctrl+[") into the form a
// person reads on this desktop.
using KeyTextFn = std::function<std::string(const std::string& portable)>;

ToolbarContent toolbarContent(const DesktopShellModel& shell, const l10n::Catalogue& catalogue,
                              std::int64_t agentWaiting, const KeyTextFn& keyText = nullptr);

// ---- sidebar ----

struct SidebarTrailing {
  // The compact BRC-100 badge: the wallet carries the identity's key.
  bool badge = false;
  // The pill's text; none for no unseen payment (or no waiting request).
  std::optional<std::string> count;
  // The clock's tooltip; none while nothing is on its way.
  std::optional<std::string> onTheWay;
  // The balance with four decimals, no unit, or what stands in its place
  // while the wallet's history is not checked (`balanceKnown` false); none
  // for rows without one.
  std::optional<std::string> balance;
  bool balanceKnown = true;
  bool empty() const { return !badge && !count && !onTheWay && !balance; }
};

struct SidebarEntry {
  enum class Kind { heading, row };
  Kind kind = Kind::row;
  std::string label;
  // Rows only.
  std::string icon;
  // The pane the row shows; empty for the new-wallet row, which acts.
  std::string paneKey;
  bool selected = false;
  bool muted = false;
  SidebarTrailing trailing;
};

struct SidebarInputs {
  std::string current;
  std::vector<app::WalletInfo> wallets;
  std::optional<std::string> brc100WalletId;
  std::function<std::int64_t(const std::string& walletId)> unseenFor;
  // What each wallet's history is now; empty: every history is checked.
  std::function<WalletHistoryState(const std::string& walletId)> history;
  bool agentAccess = false;
  std::int64_t agentWaiting = 0;
  std::function<bool(const std::string& key)> offersPane;
  bool offersNewWallet = false;
};

struct SidebarContent {
  std::vector<SidebarEntry> list;
  // The Settings row below the list; none while the pane is not offered.
  std::optional<SidebarEntry> settings;
};

SidebarContent sidebarContent(const SidebarInputs& inputs, const l10n::Formats& formats);

// The pill's text: none for 0 (or less), the local integer below 100, else
// "99+".
std::optional<std::string> countText(const l10n::Formats& formats, std::int64_t count);

// ---- network footer ----

struct FooterContent {
  // The network's state's colour (the same as every other place names it).
  NetworkTone dot = NetworkTone::muted;
  // The state's word, with the header sync where the state leaves room for
  // it: online and synced, online and syncing (the sync's own line), online
  // while no source of headers answers, offline with the headers synced or
  // not. In the footer's own words where a state's common word runs longer
  // than the footer's line in a language: never cut, as a cut may drop
  // what the state says.
  std::string status;
  // The own peer id as shown; none before the coordinator holds one.
  std::optional<std::string> peer;
};

FooterContent footerContent(const NetworkStateFacts& facts, const std::optional<std::string>& peerId,
                            const l10n::Catalogue& catalogue);

// ---- over the running program's services ----

// The sidebar's inputs from the shell and the registry's tracker, agent
// access and waiting requests (each may be absent).
SidebarInputs sidebarInputsOver(const DesktopShellModel& shell, Services& services);
std::int64_t agentWaitingOver(Services& services);
// The footer from the registry's sync status and coordinator.
FooterContent footerOver(Services& services, const l10n::Catalogue& catalogue);

}  // namespace qm::ui
