/*
 * Turns the shell model, the services' facts and a language into the plain values the toolbar,
 * sidebar and footer are painted from. The content builders work on their arguments and keep
 * nothing between calls, so a caller gets fresh values by calling again. The functions that take a
 * Services registry sit in front of them: they read whichever services are registered, pick a
 * fallback for an absent one, and fill the inputs. Sidebar rows pass through paneRow and
 * addSection, which settle selection and drop empty sections.
 */
#include "app/ui/shell/model/shell_chrome.h"

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/l10n/texts/status_text.h"
#include "app/models/peer_id_short.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/ui/core/services.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/widgets/model/desktop_widget_rules.h"

namespace qm::ui {

namespace {

// The text a person reads for the first key sequence of a command.
std::string keysOf(ShellCmd cmd, const KeyTextFn& keyText) {
  // A command without a shortcut gives an empty string, since front() on an empty vector is
  // undefined. Without a formatter the portable text, such as "Ctrl+[", is shown as it stands.
  const std::vector<std::string> sequences = linuxShortcuts(shellCommandSpec(cmd));
  if (sequences.empty()) return std::string();
  return keyText ? keyText(sequences.front()) : sequences.front();
}

// The kind must be set here because a new entry is a row by default. The pane key stays empty, so
// a lookup by key does not find a heading.
SidebarEntry heading(std::string label) {
  SidebarEntry entry;
  entry.kind = SidebarEntry::Kind::heading;
  entry.label = std::move(label);
  return entry;
}

SidebarEntry paneRow(const SidebarInputs& inputs, std::string icon, std::string label, std::string key) {
  SidebarEntry entry;
  entry.icon = std::move(icon);
  entry.label = std::move(label);
  // Compared before the key is moved into the entry on the next line; after the move it would no
  // longer hold the text to compare.
  entry.selected = key == inputs.current;
  entry.paneKey = std::move(key);
  return entry;
}

// Appends a heading and the rows under it, or nothing when no row is left.
void addSection(std::vector<SidebarEntry>& list, std::string title, std::vector<SidebarEntry> rows) {
  if (rows.empty()) return;
  list.push_back(heading(std::move(title)));
  for (auto& row : rows) list.push_back(std::move(row));
}

}  // namespace

// ---- toolbar ----

ToolbarContent toolbarContent(const DesktopShellModel& shell, const l10n::Catalogue& catalogue,
                              std::int64_t agentWaiting, const KeyTextFn& keyText) {
  const l10n::AppLocalizations t(catalogue);
  ToolbarContent content;
  auto [section, title] = shell.titleFor(catalogue, shell.currentKey());
  content.section = std::move(section);
  // Reads the stored section, as the local one has just been moved from.
  content.separator = !content.section.empty();
  content.title = std::move(title);
  content.canGoBack = shell.canGoBack();
  content.canGoForward = shell.canGoForward();
  content.toggleTip = t.desktopToolbarToggleSidebar();
  content.backTip = t.desktopToolbarBack(keysOf(ShellCmd::back, keyText));
  content.forwardTip = t.desktopToolbarForward(keysOf(ShellCmd::forward, keyText));
  // The labels and key text below are filled whether or not the command is offered, so a view has
  // to look at the flag and not at an empty label.
  content.showsSearch = shell.offers(ShellCmd::palette);
  content.searchText = t.desktopToolbarSearch();
  content.searchKeys = keysOf(ShellCmd::palette, keyText);
  content.agentWaiting = agentWaiting;
  // Needs both a waiting request and a pane to open. With 2 waiting and no such pane, agentWaiting
  // is still 2 but the label stays none.
  if (agentWaiting > 0 && shell.offersPane("agent-requests")) content.agentRequests = t.approvalRequestsButton();
  content.showsReceive = shell.offers(ShellCmd::receive);
  content.receiveLabel = t.desktopToolbarReceive();
  content.showsSend = shell.offers(ShellCmd::newPayment);
  content.sendLabel = t.desktopToolbarSend();
  return content;
}

// ---- sidebar ----

std::optional<std::string> countText(const l10n::Formats& formats, std::int64_t count) {
  if (count <= 0) return std::nullopt;
  if (count >= 100) return l10n::AppLocalizations(formats.words()).desktopCountMore();
  return formats.integer(count);
}

SidebarContent sidebarContent(const SidebarInputs& inputs, const l10n::Formats& formats) {
  const l10n::AppLocalizations t(formats.words());
  // An unset callback means that no pane is offered. The test comes first because calling an empty
  // std::function throws.
  const auto offered = [&](const std::string& key) { return inputs.offersPane && inputs.offersPane(key); };
  SidebarContent content;
  std::vector<SidebarEntry>& list = content.list;

  std::vector<SidebarEntry> vault;
  if (offered("overview")) vault.push_back(paneRow(inputs, "dashboard", t.desktopOverview(), "overview"));
  if (offered("activity")) vault.push_back(paneRow(inputs, "receipt", t.desktopActivityLabel(), "activity"));
  addSection(list, t.desktopSectionVault(), std::move(vault));

  std::vector<SidebarEntry> wallets;
  if (offered("wallets")) wallets.push_back(paneRow(inputs, "wallet", t.desktopAllWallets(), "wallets"));
  for (const app::WalletInfo& wallet : inputs.wallets) {
    // The prefix and id together form the pane key, which is what the offer is asked for and what
    // the current key is compared with; for the id w1 the tests use "wallet:w1".
    const std::string key = std::string(kWalletKeyPrefix) + wallet.walletId;
    if (!offered(key)) continue;
    SidebarEntry row = paneRow(inputs, "wallet", wallet.name, key);
    // Comparing an empty optional with an id is false, so no wallet carries the badge while none
    // is designated.
    row.trailing.badge = inputs.brc100WalletId == wallet.walletId;
    row.trailing.count = countText(formats, inputs.unseenFor ? inputs.unseenFor(wallet.walletId) : 0);
    // Zero or a negative pending amount sets no clock. 1,500,000 satoshis would read 0.0150 with
    // four decimals.
    if (wallet.pendingSats > BigInt(0)) {
      row.trailing.onTheWay = t.desktopOnTheWay(t.amountBsv(bsv4(formats, wallet.pendingSats)));
    }
    const WalletHistoryState history = inputs.history ? inputs.history(wallet.walletId) : WalletHistoryState();
    // Words for an unchecked history take the place of the figure, and balanceKnown false lets the
    // view tell the two apart. Without a history callback the default state is used, which is to
    // be read as checked.
    if (auto notKnown = balanceNotKnownText(formats.words(), history)) {
      row.trailing.balance = *notKnown;
      row.trailing.balanceKnown = false;
    } else {
      row.trailing.balance = bsv4(formats, wallet.totalBalance());
    }
    wallets.push_back(std::move(row));
  }
  // Built by hand and not by paneRow, so it has no pane key and cannot be selected. It also counts
  // as a row: the Wallets heading remains even when no wallet is listed.
  if (inputs.offersNewWallet) {
    SidebarEntry add;
    add.icon = "add";
    add.label = t.desktopSidebarNewWallet();
    add.muted = true;
    wallets.push_back(std::move(add));
  }
  addSection(list, t.navWallets(), std::move(wallets));

  std::vector<SidebarEntry> people;
  if (offered("contacts")) people.push_back(paneRow(inputs, "people", t.desktopSidebarContacts(), "contacts"));
  addSection(list, t.desktopSectionPeople(), std::move(people));

  std::vector<SidebarEntry> identity;
  if (offered("profile")) identity.push_back(paneRow(inputs, "badge", t.desktopSidebarProfile(), "profile"));
  addSection(list, t.desktopSectionIdentity(), std::move(identity));

  // Agent access gates the whole section, even where the shell offers both panes.
  if (inputs.agentAccess) {
    std::vector<SidebarEntry> agents;
    if (offered("agent-requests")) {
      SidebarEntry requests = paneRow(inputs, "agent", t.desktopAgentRequests(), "agent-requests");
      requests.trailing.count = countText(formats, inputs.agentWaiting);
      agents.push_back(std::move(requests));
    }
    if (offered("agent-activity")) {
      agents.push_back(paneRow(inputs, "history", t.desktopAgentActivity(), "agent-activity"));
    }
    addSection(list, t.desktopSectionAgents(), std::move(agents));
  }

  // Kept outside the list, so code that walks the list does not meet this row.
  if (offered("settings")) content.settings = paneRow(inputs, "settings", t.navSettings(), "settings");
  return content;
}

// ---- network footer ----

FooterContent footerContent(const NetworkStateFacts& facts, const std::optional<std::string>& peerId,
                            const l10n::Catalogue& catalogue) {
  const l10n::AppLocalizations t(catalogue);
  const NetworkState state = networkState(facts, catalogue);
  FooterContent content;
  // The tone is taken over for every kind of state; the switch below replaces words, not the
  // colour.
  content.dot = state.tone;
  content.status = state.word;
  const app::HeaderSyncFacts& sync = facts.sync;
  // The footer's own words where the state's run longer than its line.
  switch (state.kind) {
    case NetworkStateKind::online:
      // Completion is tested first, so finished headers read as synced even if their source is
      // offline at the moment. The sync's own line is left for headers still in progress.
      content.status = sync.syncComplete ? t.desktopFooterOnline()
                       : sync.offline    ? t.desktopFooterOnlineNotSyncing()
                                         : l10n::headerStatusText(catalogue, sync, l10n::StatusPlace::footer);
      break;
    case NetworkStateKind::offline:
      content.status = sync.syncComplete ? t.desktopFooterOfflineSynced() : t.desktopFooterOffline();
      break;

    case NetworkStateKind::peersDown: content.status = t.desktopFooterPeerNetworkNotRunning(); break;
    case NetworkStateKind::alone: content.status = t.desktopFooterRunningNoPeer(); break;
    // These kinds keep the state's common word. As there is no default label, a compiler that
    // warns about unhandled enumerators points here when a kind is added.
    case NetworkStateKind::starting:
    case NetworkStateKind::suspended:
    case NetworkStateKind::serviceError:
    case NetworkStateKind::serviceSlow:
    case NetworkStateKind::explorerOnly:
    case NetworkStateKind::error: break;
  }
  // An empty id counts as none, which spares the view a blank peer line.
  if (peerId && !peerId->empty()) content.peer = app::shortPeerId(*peerId);
  return content;
}

// ---- over the running program's services ----

std::int64_t agentWaitingOver(Services& services) {
  auto waiting = services.read<AgentRequestsWaiting>();
  return waiting ? waiting->waiting() : 0;
}

SidebarInputs sidebarInputsOver(const DesktopShellModel& shell, Services& services) {
  SidebarInputs inputs;
  inputs.current = shell.currentKey();
  inputs.wallets = shell.wallets();
  inputs.brc100WalletId = shell.brc100WalletId();
  std::shared_ptr<app::IncomingPaymentTracker> tracker = services.read<app::IncomingPaymentTracker>();
  // The lambda shares ownership of the tracker, so the inputs may outlive the registry's hold on
  // it. A missing tracker gives 0, which countText turns into no pill.
  inputs.unseenFor = [tracker](const std::string& id) -> std::int64_t { return tracker ? tracker->unseenFor(id) : 0; };
  if (std::shared_ptr<app::BitcoinWalletService> wallet = services.read<app::BitcoinWalletService>()) {
    // The rows show no figure but whether the history is checked: the
    // network's answer does not change them.
    inputs.history = [wallet](const std::string& id) { return walletHistoryOf(*wallet, id, true); };
  }
  // A missing access service counts as switched off.
  auto access = services.read<app::AgentAccessService>();
  inputs.agentAccess = access && access->enabled();
  inputs.agentWaiting = agentWaitingOver(services);
  // The callback below keeps this plain pointer and asks the shell when a row is built, so the
  // shell must outlive the inputs. The other shell values are taken now.
  const DesktopShellModel* model = &shell;
  inputs.offersPane = [model](const std::string& key) { return model->offersPane(key); };
  inputs.offersNewWallet = shell.offersNewWalletNow();
  return inputs;
}

// Without a coordinator the peer id is none, and the state still comes from whatever facts the
// registry yields.
FooterContent footerOver(Services& services, const l10n::Catalogue& catalogue) {
  auto coordinator = services.read<app::TollamereP2PCoordinator>();
  return footerContent(networkStateFacts(services), coordinator ? coordinator->peerId() : std::nullopt, catalogue);
}

}  // namespace qm::ui
