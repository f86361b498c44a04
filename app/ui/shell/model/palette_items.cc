/*
 * Builds the entries of the command palette and keeps an open palette filled. The shell's
 * commands, panes and wallets are put together at once from what it offers, while contacts,
 * payment keys and payments are read by a coroutine that appends them to the same list. Both feed
 * one stream that the palette model follows, and each list sent contains everything gathered so
 * far. When a wallet's history changes, the lists are built again on a new stream for the same
 * model. Entries and pending reads may outlast the shell, so both test its life reference before
 * they touch it.
 */
#include "app/ui/shell/model/palette_items.h"

#include <exception>
#include <optional>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/texts/desktop_text.h"
#include "app/models/console_line.h"
#include "app/models/counterparty.h"
#include "app/services/counterparty_stand_in.h"
#include "app/ui/shell/model/counterparty_text.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/widgets/model/desktop_widget_rules.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace {

using Texts = l10n::AppLocalizations;

// The shortcut text of a command as this desktop shows it.
std::optional<std::string> paletteShortcut(ShellCmd cmd) { return linuxShortcuts(shellCommandSpec(cmd)).front(); }

// Runs `run` on the shell while it lives.
std::function<void()> onShell(DesktopShellModel& shell, std::function<void(DesktopShellModel&)> run) {
  // The returned action holds a bare pointer to the shell, since an item sits in lists that the
  // shell does not own. The life reference beside it is tested first, so an action run after the
  // shell has gone does nothing.
  return [shell = &shell, life = shell.lifeRef(), run = std::move(run)] {
    if (life.alive()) run(*shell);
  };
}

// Uses the formats supplied with the sources when there is a function for them. Otherwise they are
// derived from the catalogue's own locale name, so that numbers and dates follow the language of
// the words around them.
l10n::Formats paletteFormats(const PaletteSources& sources, const l10n::Catalogue& catalogue) {
  if (sources.formats) return sources.formats();
  const std::string name(catalogue.localeName());
  return l10n::Formats(name, l10n::Locale::parse(name), catalogue);
}

// The short form of a payment key: its first 8 characters, "…", its last 6.
std::string shortPaymentKey(const std::string& key) {
  // 14 is the 8 leading and 6 trailing characters: a key no longer than that would lose nothing by
  // being cut, and below 6 the subtraction in the last substr would wrap around. A key of 66
  // characters becomes 8 + "…" + 6.
  if (key.size() <= 14) return key;
  return key.substr(0, 8) + "…" + key.substr(key.size() - 6);
}

// An item of the contacts group that opens the conversation of `selection`
// (a peer id, or "key:" and a payment key). The whole id follows the
// keywords, so that a pasted one finds it.
PaletteItem conversationItem(DesktopShellModel& shell, std::string title, std::string detail, PaletteIcon icon,
                             std::string keywords, const std::string& id, std::string selection) {
  PaletteItem item;
  item.group = PaletteGroup::contacts;
  item.title = std::move(title);
  item.detail = std::move(detail);
  item.icon = icon;
  item.keywords = std::move(keywords) + " " + id;
  item.action = onShell(shell, [selection = std::move(selection)](DesktopShellModel& s) { s.showContact(selection); });
  return item;
}

// The peer id serves twice: as the searchable id after the keywords, and unprefixed as the
// selection to open.
PaletteItem contactItem(DesktopShellModel& shell, const l10n::Catalogue& catalogue, const app::Contact& contact) {
  return conversationItem(
      shell, l10n::contactShownName(catalogue, contact), Texts(catalogue).paletteContactDetail(), PaletteIcon::person,
      paletteKeywords(catalogue, [](const l10n::Catalogue& c) { return Texts(c).paletteContactKeywords(); }),
      contact.peerId, contact.peerId);
}

// Only the selection has the "key:" prefix, which tells a payment key from a peer id. The keywords
// get the bare key in full, because the title shows just its short form and a pasted key has to
// match.
PaletteItem payeeItem(DesktopShellModel& shell, const l10n::Catalogue& catalogue, const std::string& key) {
  return conversationItem(
      shell, shortPaymentKey(key), Texts(catalogue).paletteKeyDetail(), PaletteIcon::key,
      paletteKeywords(catalogue, [](const l10n::Catalogue& c) { return Texts(c).paletteKeyKeywords(); }), key,
      "key:" + key);
}

PaletteItem paymentItem(DesktopShellModel& shell, const l10n::Catalogue& catalogue, const l10n::Formats& formats,
                        const app::TransactionInfo& tx, const std::string& counterparty) {
  const Texts t(catalogue);
  // A transaction with both flags set does not count as incoming, the same rule as
  // isIncomingPayment in the overview panels, so both places show one payment the same way.
  const bool incoming = tx.isIncoming && !tx.isOutgoing;
  PaletteItem item;
  item.group = PaletteGroup::payments;
  // Tested before the direction, because a move to self has no other party to name: its title
  // gives the output total and leaves `counterparty` unused.
  if (tx.isToSelf()) {
    item.title = t.palettePaymentToSelf(l10n::desktopSats(formats, tx.totalOutput));
  } else if (incoming) {
    item.title = t.palettePaymentFrom(l10n::desktopSats(formats, tx.amount), counterparty);
  } else {
    item.title = t.palettePaymentTo(l10n::desktopSats(formats, tx.amount), counterparty);
  }
  item.detail = formats.shortDateTime(tx.time);
  item.icon = incoming ? PaletteIcon::arrowDownLeft : PaletteIcon::arrowUpRight;
  item.keywords =
      paletteKeywords(catalogue, [](const l10n::Catalogue& c) { return Texts(c).palettePaymentKeywords(); }) + " " +
      tx.txid;
  // The transaction is captured by value, as the vector it came from ends with the load while the
  // item stays in the palette.
  item.action = onShell(shell, [tx](DesktopShellModel& s) { s.showPayment(tx); });
  return item;
}

}  // namespace

// Joins the words of the current language with the English ones, so that a command can be found by
// its English name in any language. `ownText` is called once per catalogue, and just once when the
// current one is English already or no English catalogue is found.
std::string paletteKeywords(const l10n::Catalogue& current,
                            const std::function<std::string(const l10n::Catalogue&)>& ownText) {
  std::string words = ownText(current);
  const std::optional<l10n::Catalogue> english = l10n::catalogueNamed("en");
  if (english && current.localeName() != english->localeName()) words += " " + ownText(*english);
  return words;
}

// Reads only what the shell has at hand and waits for nothing, so the palette has content as soon
// as it opens. The order of the calls below is the order of the list.
PaletteList shellPaletteItems(DesktopShellModel& shell, const l10n::Catalogue& catalogue,
                              const l10n::Formats& formats,
                              const std::function<WalletHistoryState(const std::string& walletId)>& history) {
  const Texts t(catalogue);
  using Own = std::string (*)(const l10n::Catalogue&);
  // Takes a plain function pointer, so the lambdas passed to it must capture nothing: the text has
  // to come from the catalogue handed in, or the English pass would repeat the current language.
  auto kw = [&catalogue](Own own) { return paletteKeywords(catalogue, own); };
  const ShellRoutes& routes = shell.routes();
  PaletteList items;
  auto add = [&](bool offered, PaletteGroup group, std::string title, PaletteIcon icon,
                 std::optional<std::string> shortcut, std::string keywords,
                 std::function<void(DesktopShellModel&)> run) {
    // The one place where an item not offered is dropped. The arguments are already built by then,
    // so working out a title or shortcut must be harmless for a command that is not offered.
    if (!offered) return;
    PaletteItem item;
    item.group = group;
    item.title = std::move(title);
    item.icon = icon;
    item.shortcut = std::move(shortcut);
    item.keywords = std::move(keywords);
    item.action = onShell(shell, std::move(run));
    items.push_back(std::move(item));
  };
  auto pane = [&](std::string key, std::string title, PaletteIcon icon, std::optional<std::string> shortcut,
                  std::string keywords) {
    // `key` is copied into the action rather than moved, since the same call also passes it to
    // offersPane and the order in which arguments are evaluated is not fixed.
    add(shell.offersPane(key), PaletteGroup::goTo, std::move(title), icon, std::move(shortcut), std::move(keywords),
        [key](DesktopShellModel& s) { s.go(key); });
  };
  const auto A = PaletteGroup::actions;
  add(shell.offers(ShellCmd::newPayment), A, t.paletteNewPayment(), PaletteIcon::arrowUpRight,
      paletteShortcut(ShellCmd::newPayment), kw([](const l10n::Catalogue& c) { return Texts(c).paletteNewPaymentKeywords(); }),
      [](DesktopShellModel& s) { s.send(); });
  // This command and the next two have no entry to ask the shell about; they are offered when
  // their route is set.
  add(static_cast<bool>(routes.sendToAddress), A, t.paletteSendToAddress(), PaletteIcon::hash, std::nullopt,
      kw([](const l10n::Catalogue& c) { return Texts(c).paletteSendToAddressKeywords(); }),
      [](DesktopShellModel& s) { s.sendToAddress(); });
  add(static_cast<bool>(routes.moveMoney), A, t.paletteMoveMoney(), PaletteIcon::swap, std::nullopt,
      kw([](const l10n::Catalogue& c) { return Texts(c).paletteMoveMoneyKeywords(); }),
      [](DesktopShellModel& s) { s.moveToMyWallet(); });
  add(static_cast<bool>(routes.payPaymentKey), A, t.palettePayPaymentKey(), PaletteIcon::key, std::nullopt,
      kw([](const l10n::Catalogue& c) { return Texts(c).palettePayPaymentKeyKeywords(); }),
      [](DesktopShellModel& s) { s.payPaymentKey(); });
  add(shell.offers(ShellCmd::receive), A, t.paletteReceive(), PaletteIcon::arrowDownLeft,
      paletteShortcut(ShellCmd::receive), std::string(), [](DesktopShellModel& s) { s.receive(); });
  add(true, A, t.paletteCopyPaymentKey(), PaletteIcon::copy, std::nullopt,
      kw([](const l10n::Catalogue& c) { return Texts(c).paletteCopyPaymentKeyKeywords(); }),
      [](DesktopShellModel& s) { ignore(s.copyPaymentKey()); });
  add(shell.offersNewWalletNow(), A, t.paletteNewWallet(), PaletteIcon::plus,
      paletteShortcut(ShellCmd::newWallet), kw([](const l10n::Catalogue& c) { return Texts(c).paletteNewWalletKeywords(); }),
      [](DesktopShellModel& s) { ignore(s.newWallet()); });
  add(true, A, t.paletteToggleSidebar(), PaletteIcon::sidebar, paletteShortcut(ShellCmd::toggleSidebar),
      std::string(), [](DesktopShellModel& s) { s.toggleSidebar(); });
  pane("overview", t.desktopOverview(), PaletteIcon::dashboard, paletteShortcut(ShellCmd::overview), std::string());
  pane("activity", t.desktopActivityLabel(), PaletteIcon::receipt, paletteShortcut(ShellCmd::activity),
       kw([](const l10n::Catalogue& c) { return Texts(c).paletteActivityKeywords(); }));
  pane("contacts", t.desktopSidebarContacts(), PaletteIcon::people, paletteShortcut(ShellCmd::contacts),
       std::string());
  pane("profile", t.desktopSidebarProfile(), PaletteIcon::badge, paletteShortcut(ShellCmd::profile),
       kw([](const l10n::Catalogue& c) { return Texts(c).paletteProfileKeywords(); }));
  pane("wallets", t.desktopAllWallets(), PaletteIcon::wallet, std::nullopt, std::string());
  pane("agent-requests", t.paletteAgentRequests(), PaletteIcon::robot, std::nullopt,
       kw([](const l10n::Catalogue& c) { return Texts(c).paletteAgentRequestsKeywords(); }));
  pane("agent-activity", t.paletteAgentActivity(), PaletteIcon::history, std::nullopt,
       kw([](const l10n::Catalogue& c) { return Texts(c).paletteAgentActivityKeywords(); }));
  pane("settings", t.navSettings(), PaletteIcon::gear, paletteShortcut(ShellCmd::settings),
       kw([](const l10n::Catalogue& c) { return Texts(c).paletteSettingsKeywords(); }));
  // Last, after the panes: the empty query lists it under a second heading.
  add(shell.offersUpdateCheck(), A, t.paletteCheckForUpdates(), PaletteIcon::download, std::nullopt,
      kw([](const l10n::Catalogue& c) { return Texts(c).paletteCheckForUpdatesKeywords(); }),
      [](DesktopShellModel& s) { ignore(s.checkForUpdates()); });
  // Asked once with the bare prefix, as the answer holds for all wallet panes and not for one
  // wallet.
  const bool walletPanes = shell.offersPane(std::string(kWalletKeyPrefix));
  for (const app::WalletInfo& wallet : shell.wallets()) {
    if (!walletPanes) break;
    PaletteItem item;
    item.group = PaletteGroup::wallets;
    item.title = wallet.name;
    // Without a history reader the state is a default one, and walletBalanceText decides from it
    // what stands in the detail. The amount's format is handed over as a function for the case
    // where a figure is shown.
    const WalletHistoryState known = history ? history(wallet.walletId) : WalletHistoryState();
    item.detail = walletBalanceText(formats, known, wallet,
                                    [&](const BigInt& sats) { return t.amountBsv(bsv4(formats, sats)); });
    item.icon = PaletteIcon::wallet;
    item.keywords = kw([](const l10n::Catalogue& c) { return Texts(c).paletteWalletKeywords(); });
    // The pane key is the prefix and the wallet id, so the wallet opens through the same `go` as
    // the fixed panes.
    item.action = onShell(shell, [key = std::string(kWalletKeyPrefix) + wallet.walletId](DesktopShellModel& s) {
      s.go(key);
    });
    items.push_back(std::move(item));
  }
  return items;
}

// Sources, list and stream are taken by value or shared pointer, so they live in the coroutine
// across its waits. The shell is a reference and may go during any co_await: after each one, test
// `life` before using it again.
Future<void> loadPaletteItems(DesktopShellModel& shell, PaletteSources sources, PaletteList first,
                              std::shared_ptr<StreamController<PaletteList>> stream) {
  const LifeRef life = shell.lifeRef();
  PaletteList list = std::move(first);
  try {
    // One copy for the whole load: all its items are in one language, and it stays valid while the
    // reads are pending.
    const l10n::Catalogue catalogue = shell.catalogue();
    // Read before the first wait, so that the test ahead of the second read needs no access to the
    // shell.
    const bool contactsOffered = shell.offersPane("contacts");
    std::vector<app::Contact> contacts;
    if (sources.contacts && contactsOffered) {
      Future<std::vector<app::Contact>> reading = sources.contacts();
      contacts = co_await reading;
    }
    std::vector<std::string> keys;
    if (life.alive() && sources.payeeKeys && contactsOffered) {
      Future<std::vector<std::string>> reading = sources.payeeKeys();
      keys = co_await reading;
    }
    // A shell that went took its window with it: nothing is added.
    if (!life.alive()) {
      stream->close();
      co_return;
    }
    for (const app::Contact& contact : contacts) list.push_back(contactItem(shell, catalogue, contact));
    for (const std::string& key : keys) list.push_back(payeeItem(shell, catalogue, key));
    // Sent before the payments are read, since resolving their counterparties one after another
    // can take longer than the rest.
    if (!stream->isClosed()) stream->add(list);

    // Payments are read only if the shell has a route to show one, as their items would otherwise
    // open nothing. No wait lies between the life test above and this use of the shell.
    if (sources.activityPage && shell.routes().transactionDetail) {
      Future<std::vector<app::TransactionInfo>> reading = sources.activityPage(kPalettePayments, 0);
      const std::vector<app::TransactionInfo> transactions = co_await reading;
      // One resolver for this load: it outlives the lookups it starts.
      const std::shared_ptr<app::CounterpartyResolver> resolver =
          sources.counterparties ? sources.counterparties() : nullptr;
      std::vector<std::string> others;
      for (const app::TransactionInfo& tx : transactions) {
        // Leaving early makes `others` shorter than `transactions`. The life test after the loop
        // then ends the load, so the two are paired by index only when they have the same length.
        if (!life.alive()) break;
        // Stays unknown when there is no resolver, so each transaction still adds one entry to
        // `others`.
        app::Counterparty counterparty = app::Counterparty::unknown();
        if (resolver) {
          Future<app::Counterparty> resolving = app::resolveTransaction(*resolver, tx);
          counterparty = co_await resolving;
        }
        others.push_back(counterpartyText(counterparty, catalogue));
      }
      if (!life.alive()) {
        stream->close();
        co_return;
      }
      const l10n::Formats formats = paletteFormats(sources, catalogue);
      for (std::size_t i = 0; i < transactions.size(); ++i) {
        list.push_back(paymentItem(shell, catalogue, formats, transactions[i], others[i]));
      }
      if (!stream->isClosed()) stream->add(list);
    }
  } catch (...) {
    // A failed read ends the load, and later sources are not read. Lists already sent stand; items
    // gathered since the last one are not sent. If reading the keys fails, for instance, the
    // contacts just read are not shown either.
    app::consoleLine("[Palette] loading failed: " + errorText(std::current_exception()));
  }
  // Reached after a full load and after a failure alike; the early returns above close the stream
  // themselves.
  stream->close();
}

// Returns null while a palette is open, so there is one at a time. The shell keeps only a weak
// reference: the caller owns the model, and letting it go counts as closing it.
std::shared_ptr<PaletteModel> DesktopShellModel::startPalette() {
  if (openedPalette()) return nullptr;
  const l10n::Catalogue catalogue = deps_.catalogue();
  PaletteList first =
      shellPaletteItems(*this, catalogue, paletteFormats(deps_.palette, catalogue), deps_.palette.history);
  auto stream = std::make_shared<StreamController<PaletteList>>();
  auto palette = std::make_shared<PaletteModel>(stream->stream());
  palette_ = palette;
  // Ends the listening left from an earlier palette, also when no new one is started below.
  paletteHistory_.cancel();
  if (deps_.palette.historyChanges) {
    if (std::optional<BroadcastStream<std::string>> changes = deps_.palette.historyChanges()) {
      const LifeRef life = life_.ref();
      paletteHistory_ = changes->listen([this, life](const std::string&) {
        if (!life.alive()) return;
        // The wallets' items name a balance only once its history is
        // checked: written again as it changes, the query as typed.
        if (!openedPalette()) {
          // The listening is not ended when the palette closes but at the first change after that,
          // here.
          paletteHistory_.cancel();
          return;
        }
        writePaletteAgain();
      });
    }
  }
  // The commands, panes and wallets at once; the rest as it loads.
  stream->add(first);
  // The stream gets its copy of `first` before the list is moved into the loader, which extends
  // it. The future can be ignored because the loader catches and logs what its reads throw.
  ignore(loadPaletteItems(*this, deps_.palette, std::move(first), stream));
  return palette;
}

// Makes the lists anew, contacts and payments included, and turns the open model to a new stream.
// A load still running from before keeps adding to its own controller, so old and new lists do not
// mix in one stream. Until the new load adds its part, the new stream has just commands, panes and
// wallets.
void DesktopShellModel::writePaletteAgain() {
  std::shared_ptr<PaletteModel> palette = openedPalette();
  if (!palette) return;
  const l10n::Catalogue catalogue = deps_.catalogue();
  PaletteList first =
      shellPaletteItems(*this, catalogue, paletteFormats(deps_.palette, catalogue), deps_.palette.history);
  auto stream = std::make_shared<StreamController<PaletteList>>();
  palette->follow(stream->stream());
  stream->add(first);
  ignore(loadPaletteItems(*this, deps_.palette, std::move(first), stream));
}

// A model that was released and one that is closed but still held both count as not open. The
// shared pointer returned keeps the model alive while the caller works with it.
std::shared_ptr<PaletteModel> DesktopShellModel::openedPalette() const {
  std::shared_ptr<PaletteModel> palette = palette_.lock();
  return palette && !palette->isClosed() ? palette : nullptr;
}

}  // namespace qm::ui
