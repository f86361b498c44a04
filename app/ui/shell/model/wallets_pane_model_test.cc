#include "app/ui/shell/model/wallets_pane_model.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/texts/desktop_text.h"
#include "app/l10n/texts/wallet_screen_text.h"
#include "app/services/backup_rows.h"
#include "app/services/network_state_test_support.h"
#include "app/services/wallet_type_shown.h"
#include "platform/async/event_loop.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/log/errors.h"
#include "testing/keychain_read_failures.h"

namespace qm::ui {
namespace {

using Strings = std::vector<std::string>;

struct BlankPage : Page {};

app::WalletInfo paneWallet(std::string id, std::string name, std::int64_t balance = 0, std::int64_t onTheWay = 0,
                           std::string type = "hd") {
  app::WalletInfo info;
  info.walletId = std::move(id);
  info.name = std::move(name);
  info.walletType = std::move(type);
  info.confirmedSats = BigInt(balance);
  info.pendingSats = BigInt(onTheWay);
  info.createdAt = DateTime::fromMillisecondsSinceEpoch(1'700'000'000'000);
  return info;
}

// The pane over recording fakes of the facade, the policies and the shell.
class WalletsRig {
 public:
  WalletsRig() : loop(EventLoop::createVirtual()), snacks(SnackQueue::create()), first(firstRoute()) {}
  ~WalletsRig() {
    pane.reset();
    loop->runUntilIdle();
  }

  static AnyRoute firstRoute() {
    return Route<NoResult>{"wallets", [](const PageContext&) { return std::make_unique<BlankPage>(); }, nullptr};
  }

  void make(std::vector<app::WalletInfo> wallets, bool connected = true) {
    WalletsPaneModel::Deps deps;
    deps.getActiveWalletId = [this] {
      calls.push_back("get active");
      if (activeUnread) {
        return makeFailedFuture<std::optional<std::string>>(std::make_exception_ptr(
            host::SecureStorageLocked("Failed to read active_wallet_id_main: the keychain is locked")));
      }
      return makeReadyFuture(std::optional<std::string>(storedActive));
    };
    deps.setActiveWalletId = [this](std::string id) -> Future<void> {
      calls.push_back("set active " + id);
      if (setFails) return makeFailedFuture<void>(std::make_exception_ptr(StateError("keychain locked")));
      storedActive = id;
      announcements.add(id);
      return makeReadyFuture();
    };
    deps.activeWalletChanges = [this] { return announcements.stream(); };
    deps.agentWalletIds = [this]() -> Future<std::vector<std::string>> {
      calls.push_back("kinds");
      if (kindsFail) return makeFailedFuture<std::vector<std::string>>(std::make_exception_ptr(StateError("not open")));
      return makeReadyFuture(Strings(agents));
    };
    deps.addPolicyListener = [this](std::function<void()> listener) {
      policyListener = std::move(listener);
      return std::uint64_t{7};
    };
    deps.removePolicyListener = [this](std::uint64_t id) {
      calls.push_back("remove policy listener " + std::to_string(id));
      policyListener = nullptr;
    };
    // The import origins as the program reads them, from this keychain;
    // the ids of each read noted.
    deps.phraseImports = [this](std::vector<app::WalletInfo> wallets) {
      Strings ids;
      for (const auto& wallet : wallets) ids.push_back(wallet.walletId);
      originReads.push_back(ids);
      return app::phraseImportsAmong(keychain, std::move(wallets), phraseWrites);
    };
    deps.addKeychainOpenedListener = [this](std::function<void()> listener) {
      return keychain.addOpenedListener(std::move(listener));
    };
    deps.removeKeychainOpenedListener = [this](std::uint64_t id) { keychain.removeOpenedListener(id); };
    deps.history = [this](const std::string& id) {
      auto it = histories.find(id);
      return it != histories.end() ? it->second : WalletHistory::checked;
    };
    deps.historyChanges = [this] { return historyChanges.stream(); };
    deps.network = network;
    deps.formats = [] { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); };
    deps.snacks = snacks->handle();
    deps.navigator = &navigator;
    if (connected) {
      deps.createWallet = [] {
        return Route<bool>{"create", [](const PageContext&) { return std::make_unique<BlankPage>(); }, nullptr};
      };
      deps.importOptions = [this](Navigator&, std::function<void()> onChanged) {
        calls.push_back("import sheet");
        importDone = std::move(onChanged);
      };
    }
    deps.onOpenWallet = [this](const std::string& id) { calls.push_back("open " + id); };
    deps.onWalletsChanged = [this] { calls.push_back("reload"); };
    WalletsView view;
    view.wallets = std::move(wallets);
    view.brc100WalletId = brc100;
    view.listNumber = 1;
    pane = std::make_unique<WalletsPaneModel>(std::move(deps), std::move(view));
    loop->runUntilIdle();
    calls.clear();
  }

  Strings actionLabels(const std::string& id) {
    Strings labels;
    for (const auto& action : pane->actionsFor(id)) labels.push_back(action.label + " (" + action.icon + ")");
    return labels;
  }
  std::string snackText() { return snacks->current() ? snacks->current()->text : std::string(); }
  // What a phrase import leaves in the keychain beside the wallet's key.
  void importedFromPhrase(const std::string& walletId) {
    loop->runUntilComplete(
        keychain.setString(app::ImportedMnemonicKeys::path(walletId), host::secretText("m/44'/236'/0'")));
  }
  std::string kindOf(const std::string& walletId) {
    for (const auto& row : pane->rows()) {
      if (row.walletId == walletId) return row.kind;
    }
    return "(no row)";
  }

  std::unique_ptr<EventLoop> loop;
  std::shared_ptr<SnackQueue> snacks;
  Navigator navigator{firstRoute()};
  AnyRoute first;
  StreamController<std::string> announcements;
  // What the facade says of each wallet's history (checked when not here),
  // and its changes.
  std::map<std::string, WalletHistory> histories;
  StreamController<std::string> historyChanges;
  // The network's one state the marks follow.
  std::shared_ptr<app::FixedNetworkState> network =
      std::make_shared<app::FixedNetworkState>(app::FixedNetworkState::offline());
  std::unique_ptr<WalletsPaneModel> pane;
  Strings calls;
  std::vector<Strings> originReads;
  std::optional<std::string> storedActive;
  std::optional<std::string> brc100;
  Strings agents;
  bool kindsFail = false;
  bool setFails = false;
  // Whether the active wallet's read fails as a locked keychain's does.
  bool activeUnread = false;
  std::function<void()> policyListener;
  std::function<void()> importDone;
  host::InMemorySecureStorage keychain;
  // The phrase imports' writes the origin reads wait for; null: none held.
  std::shared_ptr<app::ImportedPhraseWrites> phraseWrites;
};

TEST(WalletsPaneModelTest, HeaderAndRowsAsATable) {
  struct Case {
    const char* name;
    std::vector<app::WalletInfo> wallets;
    std::optional<std::string> active;
    std::optional<std::string> brc100;
    Strings agents;
    std::string count;
    std::string total;
    std::string available;
    bool headerLink;
    // Per row: "name|badge|active|agent|available|zero".
    Strings rows;
  };
  const Case cases[] = {
      {"no wallets", {}, std::nullopt, std::nullopt, {}, "0 wallets", "0.0000", "Available · 0 sats",
       false, {}},
      {"one wallet", {paneWallet("w1", "Everyday", 150'000'000)}, std::nullopt, std::nullopt, {}, "1 wallet", "1.5000",
       "Available · 150,000,000 sats", false, {"Everyday|-|-|-|1.5000|"}},
      {"the badge, the active and the agent marks on one wallet",
       {paneWallet("w1", "Everyday", 10'000), paneWallet("w2", "Agent box", 0)}, "w1", "w1", {"w1"}, "2 wallets", "0.0001",
       "Available · 10,000 sats", false,
       {"Everyday|badge|active|agent|0.0001|", "Agent box|-|-|-|0.0000|zero"}},
      {"something on the way in one row and in the header",
       {paneWallet("w1", "Everyday", 20'000'000, 5'000'000), paneWallet("w2", "Savings", 0)}, "w2", std::nullopt, {"w2"},
       "2 wallets", "0.2000", "Available · 20,000,000 sats · 5,000,000 sats waiting for a block", true,
       {"Everyday|-|-|-|0.2000  +0.0500 waiting for a block|", "Savings|-|active|agent|0.0000|zero"}},
  };
  for (const auto& c : cases) {
    WalletsRig rig;
    rig.storedActive = c.active;
    rig.brc100 = c.brc100;
    rig.agents = c.agents;
    rig.make(c.wallets);
    const WalletsPaneHeader header = rig.pane->header();
    EXPECT_EQ(header.count, c.count) << c.name;
    EXPECT_EQ(header.total, c.total) << c.name;
    EXPECT_EQ(header.available, c.available) << c.name;
    EXPECT_EQ(!header.onTheWay.isZero(), c.headerLink) << c.name;
    Strings rows;
    for (const auto& row : rig.pane->rows()) {
      rows.push_back(row.name + "|" + (row.brc100 ? "badge" : "-") + "|" + (row.active ? "active" : "-") + "|" +
                     (row.agent ? "agent" : "-") + "|" + row.available + "|" + (row.zeroBalance ? "zero" : ""));
      EXPECT_EQ(row.kind, "HD") << c.name;
      EXPECT_FALSE(row.created.empty()) << c.name;
    }
    EXPECT_EQ(rows, c.rows) << c.name;
  }
}

// The kind the wallet's own page names, read back from the page's text
// (app/l10n/texts/wallet_screen_text.h), in the list's short form.
std::string listKindOfPage(const std::string& pageText) {
  const l10n::Catalogue en = *l10n::catalogueNamed("en");
  for (const char* type : {"hd", "xpriv", "wif", "xpub"}) {
    if (l10n::walletTypeText(en, type) == pageText) return l10n::desktopWalletTypeText(en, type);
  }
  return "(no kind is named \"" + pageText + "\" on a wallet's page)";
}

TEST(WalletsPaneModelTest, TheKindColumnNamesEachKindAsTheWalletsOwnPageDoes) {
  struct Case {
    const char* name;
    std::string storedType;
    bool fromPhrase;
    bool keychainFails;
    std::string kind;
    // What the wallet's own page shows for it (its detail screen's test
    // reads the page).
    std::string page;
  };
  const Case cases[] = {
      {"made here from a phrase", "hd", false, false, "HD", "HD wallet"},
      {"imported from a recovery phrase: its key is kept as an xpriv", "xpriv", true, false, "HD", "HD wallet"},
      // The list's own short form leaves this type as it is stored.
      {"imported from an extended private key", "xpriv", false, false, "xpriv", "xpriv wallet"},
      {"a single key", "wif", false, false, "Single key", "Single-key wallet"},
      {"watch-only, by its extended public key", "xpub", false, false, "Watch-only", "Watch-only wallet"},
      {"watch-only", "watch", false, false, "Watch-only", "Watch-only wallet"},
      // Neither names a kind it could not read: the page shows no type line.
      {"a phrase import whose keychain cannot be read: no kind", "xpriv", true, true, "", ""},
  };
  for (const auto& c : cases) {
    WalletsRig rig;
    if (c.fromPhrase) rig.importedFromPhrase("w1");
    if (c.keychainFails) rig.keychain.failOn("", host::InMemorySecureStorage::kGet, "locked");
    rig.make({paneWallet("w1", "Imported", 0, 0, c.storedType)});
    EXPECT_EQ(rig.kindOf("w1"), c.kind) << c.name;
    EXPECT_EQ(rig.kindOf("w1"), c.page.empty() ? std::string() : listKindOfPage(c.page))
        << c.name << ": the kind its own page names";
  }
}

TEST(WalletsPaneModelTest, WhatTheKeychainCouldNotTellIsReadAgainOnceItOpens) {
  for (const auto& c : qm::testing::keychainReadFailures()) {
    SCOPED_TRACE(c.name);
    WalletsRig rig;
    rig.importedFromPhrase("w1");
    rig.storedActive = "w1";
    c.close(rig.keychain);
    rig.activeUnread = true;
    rig.make({paneWallet("w1", "From words", 0, 0, "xpriv")});
    // Not known: neither the stored kind nor another wallet's active mark.
    EXPECT_EQ(rig.kindOf("w1"), "");
    EXPECT_EQ(rig.pane->activeId(), std::nullopt);
    ASSERT_EQ(rig.pane->rows().size(), 1u);
    EXPECT_FALSE(rig.pane->rows()[0].active);

    // The person unlocks the keychain; the next thing it serves tells.
    c.open(rig.keychain);
    rig.activeUnread = false;
    rig.loop->runUntilComplete(rig.keychain.ensureUnlocked());
    rig.loop->runUntilIdle();
    EXPECT_EQ(rig.kindOf("w1"), "HD") << "a phrase import reads as one once the keychain opens";
    EXPECT_EQ(rig.pane->activeId(), std::optional<std::string>("w1"));
    EXPECT_TRUE(rig.pane->rows()[0].active);
  }
}

TEST(WalletsPaneModelTest, AnImportedKindIsNamedOnlyOnceItsOriginIsReadAndEachOriginIsReadOnce) {
  WalletsRig rig;
  rig.importedFromPhrase("w1");
  rig.keychain.delayOn("", Duration::seconds(1), host::InMemorySecureStorage::kGet);
  rig.make({paneWallet("w1", "From words", 0, 0, "xpriv"), paneWallet("w2", "Made here")});
  EXPECT_EQ(rig.kindOf("w1"), "") << "no kind that a moment later is taken back";
  EXPECT_EQ(rig.kindOf("w2"), "HD") << "a kind the origin cannot change is named at once";
  rig.loop->advance(Duration::seconds(1));
  rig.loop->runUntilIdle();
  EXPECT_EQ(rig.kindOf("w1"), "HD");
  EXPECT_EQ(rig.originReads, std::vector<Strings>{{"w1"}}) << "only a wallet whose type the origin names";
  // A wallet imported since comes with a new list; the wallets named
  // already keep their kind and are not asked about again.
  rig.importedFromPhrase("w3");
  WalletsView reloaded = rig.pane->view();
  reloaded.wallets.push_back(paneWallet("w3", "Also from words", 0, 0, "xpriv"));
  reloaded.wallets.push_back(paneWallet("w4", "From a key", 0, 0, "xpriv"));
  reloaded.listNumber = 2;
  rig.pane->setView(reloaded);
  rig.loop->runUntilIdle();
  EXPECT_EQ(rig.kindOf("w1"), "HD");
  EXPECT_EQ(rig.kindOf("w3"), "");
  // Another list while that read is under way asks nothing more.
  reloaded.listNumber = 3;
  rig.pane->setView(reloaded);
  rig.loop->runUntilIdle();
  // Two wallets asked about, one read of a second each.
  rig.loop->advance(Duration::seconds(2));
  rig.loop->runUntilIdle();
  EXPECT_EQ(rig.kindOf("w3"), "HD");
  EXPECT_EQ(rig.kindOf("w4"), "xpriv");
  // And a list after every read has ended asks nothing either.
  reloaded.listNumber = 4;
  rig.pane->setView(reloaded);
  rig.loop->runUntilIdle();
  EXPECT_EQ(rig.originReads, (std::vector<Strings>{{"w1"}, {"w3", "w4"}}));
}

// The race of a phrase import: its wallet is listed (the list reloads on
// the import's first events) while its page still writes the phrase beside
// the key. The kind is read once that write has ended, and kept; a read
// that no write holds back finds no phrase and would keep that for good.
TEST(WalletsPaneModelTest, AKindIsReadOnlyOnceTheImportHasWrittenWhatTheWalletIsMadeOf) {
  struct Case {
    const char* name;
    bool held;
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"the import's write held for the reads", true, "", "HD"},
      {"a write no read waits for: the early read is kept", false, "xpriv", "xpriv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WalletsRig rig;
    if (c.held) rig.phraseWrites = std::make_shared<app::ImportedPhraseWrites>();
    // The page's write of the account path takes a second.
    rig.keychain.delayOn(app::ImportedMnemonicKeys::path("w5"), Duration::seconds(1),
                         host::InMemorySecureStorage::kSet);
    Future<void> writing =
        rig.keychain.setString(app::ImportedMnemonicKeys::path("w5"), host::secretText("m/44'/236'/0'"));
    if (rig.phraseWrites) rig.phraseWrites->add("w5", writing);
    rig.make({paneWallet("w5", "From words", 0, 0, "xpriv")});
    EXPECT_EQ(rig.kindOf("w5"), c.before);
    rig.loop->advance(Duration::seconds(1));
    rig.loop->runUntilIdle();
    ASSERT_TRUE(writing.isCompleted());
    EXPECT_EQ(rig.kindOf("w5"), c.after);
    EXPECT_EQ(rig.originReads, std::vector<Strings>{{"w5"}}) << "asked once";
  }
}

// A wallet whose history is owed has a mark after its name, so its balance
// is not read as what its keys hold; while its import runs, that the history
// is being checked; once checked, no mark. The rows follow the facade's
// changes of its pending imports, of this list's wallets only.
TEST(WalletsPaneModelTest, AWalletWhoseHistoryIsNotCheckedIsMarkedUntilItIs) {
  WalletsRig rig;
  rig.histories["w1"] = WalletHistory::owed;
  rig.make({paneWallet("w1", "Made offline"), paneWallet("w2", "Checked", 5000)});
  auto markOf = [&](const std::string& id) -> std::optional<std::string> {
    for (const auto& row : rig.pane->rows()) {
      if (row.walletId == id) return row.history;
    }
    return "(no row)";
  };
  EXPECT_EQ(markOf("w1"), "History not checked yet");
  EXPECT_EQ(markOf("w2"), std::nullopt);
  int told = 0;
  const std::uint64_t listener = rig.pane->addListener([&told] { ++told; });
  rig.histories["w1"] = WalletHistory::checking;
  rig.historyChanges.add("w1");
  rig.loop->runUntilIdle();
  EXPECT_EQ(told, 1);
  EXPECT_EQ(markOf("w1"), "Checking the history…");
  rig.histories.erase("w1");
  rig.historyChanges.add("w1");
  rig.loop->runUntilIdle();
  EXPECT_EQ(told, 2);
  EXPECT_EQ(markOf("w1"), std::nullopt);
  rig.historyChanges.add("w-elsewhere");
  rig.loop->runUntilIdle();
  EXPECT_EQ(told, 2) << "a wallet this list does not show";
  rig.pane->removeListener(listener);
}

// A balance whose history is not checked is no figure: its row says so in
// place of the balance, and the header's total is the checked wallets'
// with how many are left out, or no figure at all when none is checked.
TEST(WalletsPaneModelTest, ABalanceNotCheckedIsNoFigureInItsRowOrInTheTotal) {
  using H = WalletHistory;
  struct Case {
    const char* name;
    std::vector<H> histories;
    std::string total;
    bool totalKnown;
    std::string available;
    std::optional<std::string> notChecked;
    // Per row: "available|known".
    Strings rows;
  };
  const Case cases[] = {
      {"an owed wallet beside a checked one", {H::checked, H::owed}, "0.0050", true,
       "Available · 500,000 sats", "+ 1 wallet not checked yet",
       {"0.0050|known", "Not checked yet|not known"}},
      {"the only wallets owed and being checked", {H::owed, H::checking}, "Not checked yet", false, "", std::nullopt,
       {"Not checked yet|not known", "Checking…|not known"}},
      {"every wallet being checked", {H::checking, H::checking}, "Checking…", false, "", std::nullopt,
       {"Checking…|not known", "Checking…|not known"}},
      {"all checked", {H::checked, H::checked}, "0.0120", true, "Available · 1,200,000 sats",
       std::nullopt, {"0.0050|known", "0.0070|known"}},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WalletsRig rig;
    rig.histories["w1"] = c.histories[0];
    rig.histories["w2"] = c.histories[1];
    rig.make({paneWallet("w1", "First", 500'000), paneWallet("w2", "Second", 700'000)});
    const WalletsPaneHeader header = rig.pane->header();
    EXPECT_EQ(header.count, "2 wallets");
    EXPECT_EQ(header.total, c.total);
    EXPECT_EQ(header.totalKnown, c.totalKnown);
    EXPECT_EQ(header.available, c.available);
    EXPECT_EQ(header.notChecked, c.notChecked);
    Strings rows;
    for (const auto& row : rig.pane->rows()) {
      rows.push_back(row.available + "|" + (row.balanceKnown ? "known" : "not known"));
    }
    EXPECT_EQ(rows, c.rows);
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(std::size(cases)));
}

// What an owed history waits for follows the network's answer: a new
// answer redraws the rows; a change of the sources that leaves the answer
// as it was does not.
TEST(WalletsPaneModelTest, TheMarksFollowTheNetworksAnswer) {
  WalletsRig rig;
  rig.histories["w1"] = WalletHistory::owed;
  rig.make({paneWallet("w1", "Made offline")});
  int told = 0;
  const std::uint64_t listener = rig.pane->addListener([&told] { ++told; });
  rig.network->set(app::FixedNetworkState::offline());
  EXPECT_EQ(told, 0) << "still offline";
  rig.network->set(app::FixedNetworkState::answering());
  EXPECT_EQ(told, 1);
  app::NetworkStateFacts stillAnswering = app::FixedNetworkState::answering();
  stillAnswering.peers = 3;
  rig.network->set(stillAnswering);
  EXPECT_EQ(told, 1) << "the answer did not change";
  rig.pane->removeListener(listener);
}

TEST(WalletsPaneModelTest, TheActiveRowOffersOpenAloneAndAnotherRowBoth) {
  WalletsRig rig;
  rig.storedActive = "w1";
  rig.make({paneWallet("w1", "Everyday"), paneWallet("w2", "Savings")});
  EXPECT_EQ(rig.actionLabels("w1"), Strings{"Open (open-in-new)"});
  EXPECT_EQ(rig.actionLabels("w2"), (Strings{"Open (open-in-new)", "Make active (star-outline)"}));
  rig.pane->actionsFor("w2").front().onSelected();
  EXPECT_EQ(rig.calls, Strings{"open w2"});
}

TEST(WalletsPaneModelTest, NoActiveWalletOffersMakeActiveEverywhere) {
  WalletsRig rig;
  rig.make({paneWallet("w1", "Everyday"), paneWallet("w2", "Savings")});
  for (const auto& row : rig.pane->rows()) {
    EXPECT_FALSE(row.active) << row.name;
    EXPECT_EQ(rig.actionLabels(row.walletId).size(), 2u) << row.name;
  }
}

// A wallet none of whose keys is here is listed with a mark that says so
// and that it can be deleted, opens to its page, and is never offered to
// be made active; its history's mark gives way to it.
TEST(WalletsPaneModelTest, AWalletWithoutItsKeysIsMarkedSoAndNeverOfferedToBeActive) {
  WalletsRig rig;
  rig.storedActive = "w1";
  app::WalletInfo bare = paneWallet("w2", "Part way");
  bare.keysOnDevice = false;
  rig.make({paneWallet("w1", "Everyday"), bare, paneWallet("w3", "Savings")});
  const auto rows = rig.pane->rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_FALSE(rows[0].keysNotHere);
  EXPECT_TRUE(rows[1].keysNotHere);
  EXPECT_EQ(rows[1].history, std::optional<std::string>("Keys not on this device · can be deleted"));
  EXPECT_FALSE(rows[2].keysNotHere);
  EXPECT_EQ(rig.actionLabels("w2"), Strings{"Open (open-in-new)"});
  EXPECT_EQ(rig.actionLabels("w3"), (Strings{"Open (open-in-new)", "Make active (star-outline)"}));
}

// The header's total is what can be spent here: a wallet none of whose keys
// is here is left out of it and counted apart, whatever its history, while
// the count names every wallet listed.
TEST(WalletsPaneModelTest, TheTotalLeavesOutAWalletWithoutItsKeysHereAndSaysSo) {
  using H = WalletHistory;
  struct Case {
    const char* name;
    H keylessHistory;
    bool allKeyless;
    std::string total;
    std::optional<std::string> notChecked;
    std::optional<std::string> keysNotHere;
  };
  const Case cases[] = {
      {"its history checked", H::checked, false, "0.0050", std::nullopt, "+ 1 wallet whose keys are not on this device"},
      {"its history owed", H::owed, false, "0.0050", std::nullopt, "+ 1 wallet whose keys are not on this device"},
      {"every wallet without its keys", H::checked, true, "0.0000", std::nullopt,
       "+ 2 wallets whose keys are not on this device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WalletsRig rig;
    rig.histories["w2"] = c.keylessHistory;
    app::WalletInfo first = paneWallet("w1", "First", 500'000);
    app::WalletInfo bare = paneWallet("w2", "Part way", 700'000, 30'000);
    bare.keysOnDevice = false;
    first.keysOnDevice = !c.allKeyless;
    rig.make({first, bare});
    const WalletsPaneHeader header = rig.pane->header();
    EXPECT_EQ(header.count, "2 wallets");
    EXPECT_EQ(header.total, c.total) << "coins that cannot be spent here were counted";
    EXPECT_TRUE(header.totalKnown);
    EXPECT_EQ(header.onTheWay, BigInt(0));
    EXPECT_EQ(header.notChecked, c.notChecked);
    EXPECT_EQ(header.keysNotHere, c.keysNotHere);
  }
}

// What the pane says beside the list: the wallets held for a deletion this
// version cannot carry out, by name, those held for a record that does not
// read, and a record kept as it was, which keeps no deletion or restore
// from being done.
TEST(WalletsPaneModelTest, TheNotesSayWhatIsHeldAndWhatWasKept) {
  const l10n::Catalogue en = *l10n::catalogueNamed("en");
  struct Case {
    const char* name;
    app::WalletListNotes notes;
    Strings said;
  };
  const std::string kept =
      "A record of wallet deletions could not be read and was kept as it was. Nothing is deleted because of it, and "
      "wallets can still be deleted and restored.";
  const Case cases[] = {
      {"nothing", {}, {}},
      {"a record kept", {true, {}, {}}, {kept}},
      {"two wallets held, and a record kept", {true, {"Old", "Reserve"}, {}},
       {"Held back for a deletion this version of the app cannot carry out: Old, Reserve. Nothing was deleted; a "
        "newer version can finish it.",
        kept}},
      {"a wallet held for the record kept", {true, {}, {"Spare"}},
       {"Held back for a record of wallet deletions that could not be read: Spare. Nothing was deleted.", kept}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WalletsView view;
    view.notes = c.notes;
    EXPECT_EQ(walletsNotesText(view, en), c.said);
  }
}

TEST(WalletsPaneModelTest, MakeActiveConfirmsMovesThePillAndAsksTheShell) {
  WalletsRig rig;
  rig.storedActive = "w1";
  rig.make({paneWallet("w1", "Everyday"), paneWallet("w2", "Savings")});
  rig.pane->actionsFor("w2").back().onSelected();
  rig.loop->runUntilIdle();
  EXPECT_EQ(rig.calls, (Strings{"set active w2", "reload"}));
  EXPECT_EQ(rig.snackText(), "Savings is now the active wallet");
  EXPECT_EQ(rig.pane->activeId(), std::optional<std::string>("w2"));
  const auto rows = rig.pane->rows();
  EXPECT_FALSE(rows[0].active);
  EXPECT_TRUE(rows[1].active);
}

TEST(WalletsPaneModelTest, AFailedMakeActiveChangesNothingAndShowsNothing) {
  WalletsRig rig;
  rig.storedActive = "w1";
  rig.setFails = true;
  rig.make({paneWallet("w1", "Everyday"), paneWallet("w2", "Savings")});
  std::vector<std::string> uncaught;
  rig.loop->setUncaughtErrorHandler([&](std::exception_ptr e) { uncaught.push_back(errorText(e)); });
  rig.pane->actionsFor("w2").back().onSelected();
  rig.loop->runUntilIdle();
  EXPECT_EQ(rig.calls, Strings{"set active w2"});
  EXPECT_EQ(rig.snackText(), "");
  EXPECT_EQ(rig.pane->activeId(), std::optional<std::string>("w1"));
  ASSERT_EQ(uncaught.size(), 1u) << "the failure is reported, not swallowed";
  EXPECT_NE(uncaught[0].find("keychain locked"), std::string::npos);
}

TEST(WalletsPaneModelTest, TheActiveMarkFollowsChangesMadeElsewhere) {
  WalletsRig rig;
  rig.storedActive = "w1";
  rig.make({paneWallet("w1", "Everyday"), paneWallet("w2", "Savings")});
  rig.announcements.add("w2");
  rig.loop->runUntilIdle();
  EXPECT_EQ(rig.pane->activeId(), std::optional<std::string>("w2"));
  EXPECT_EQ(rig.calls, Strings{}) << "no reload and no message for a change made elsewhere";
}

TEST(WalletsPaneModelTest, AnAgentKindSetElsewhereAddsThePillWithoutReopening) {
  WalletsRig rig;
  rig.make({paneWallet("w1", "Everyday")});
  EXPECT_FALSE(rig.pane->rows()[0].agent);
  rig.agents = {"w1"};
  ASSERT_TRUE(rig.policyListener);
  rig.policyListener();
  rig.loop->runUntilIdle();
  EXPECT_TRUE(rig.pane->rows()[0].agent);
  // A failing read keeps the marks it had.
  rig.kindsFail = true;
  rig.policyListener();
  rig.loop->runUntilIdle();
  EXPECT_TRUE(rig.pane->rows()[0].agent);
}

TEST(WalletsPaneModelTest, ACreationLeftWithoutTrueReloadsNothing) {
  struct Case {
    const char* name;
    std::optional<bool> result;
    Strings calls;
  };
  const Case cases[] = {
      {"created", true, {"reload"}},
      {"left with false", false, {}},
      {"left without a value", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    WalletsRig rig;
    rig.make({paneWallet("w1", "Everyday")});
    ASSERT_TRUE(rig.pane->offersCreate());
    Future<void> creating = rig.pane->create();
    rig.loop->runUntilIdle();
    ASSERT_EQ(rig.navigator.depth(), 2u) << c.name;
    if (c.result) {
      rig.navigator.pop(*c.result);
    } else {
      rig.navigator.pop();
    }
    rig.loop->runUntilIdle();
    EXPECT_TRUE(creating.isCompleted()) << c.name;
    EXPECT_EQ(rig.calls, c.calls) << c.name;
  }
}

TEST(WalletsPaneModelTest, ImportOpensTheSheetWithTheShellsReload) {
  WalletsRig rig;
  rig.make({});
  ASSERT_TRUE(rig.pane->offersImport());
  rig.pane->import();
  ASSERT_TRUE(rig.importDone);
  rig.importDone();
  EXPECT_EQ(rig.calls, (Strings{"import sheet", "reload"}));
}

TEST(WalletsPaneModelTest, ScreensNotConnectedAreNotOffered) {
  WalletsRig rig;
  rig.make({}, false);
  EXPECT_FALSE(rig.pane->offersCreate());
  EXPECT_FALSE(rig.pane->offersImport());
}

// While no wallet can be listed (the keychain fails the read of the
// deletions under way), the header counts none and sums none: neither is
// known. Nor is a wallet made or imported, as it could not be listed
// either.
TEST(WalletsPaneModelTest, HeldListsShowNoCountNoTotalAndOfferNoNewWallet) {
  WalletsRig rig;
  rig.make({});
  ASSERT_TRUE(rig.pane->offersCreate());
  ASSERT_TRUE(rig.pane->offersImport());
  WalletsView held = rig.pane->view();
  held.notListed = app::AppError(app::ErrorCode::keychainLocked);
  rig.pane->setView(held);
  const WalletsPaneHeader header = rig.pane->header();
  EXPECT_EQ(header.count, "");
  EXPECT_EQ(header.total, "Balance not known yet");
  EXPECT_FALSE(header.totalKnown);
  EXPECT_EQ(header.available, "");
  EXPECT_EQ(header.notChecked, std::nullopt);
  EXPECT_FALSE(rig.pane->offersCreate());
  EXPECT_FALSE(rig.pane->offersImport());
  const std::size_t depth = rig.navigator.depth();
  rig.loop->runUntilComplete(rig.pane->create());
  rig.pane->import();
  EXPECT_EQ(rig.navigator.depth(), depth);
  EXPECT_EQ(rig.calls, Strings{}) << "a held list opened a way to a new wallet";
}

TEST(WalletsPaneModelTest, ANewListAsksTheActiveWalletAgainAndTheSameListDoesNot) {
  WalletsRig rig;
  rig.storedActive = "w1";
  rig.make({paneWallet("w1", "Everyday")});
  WalletsView same = rig.pane->view();
  same.brc100WalletId = "w1";  // a new designation keeps the list's number
  rig.pane->setView(same);
  rig.loop->runUntilIdle();
  EXPECT_EQ(rig.calls, Strings{});
  WalletsView reloaded = rig.pane->view();
  reloaded.listNumber = 2;
  rig.storedActive = "w9";
  rig.pane->setView(reloaded);
  rig.loop->runUntilIdle();
  EXPECT_EQ(rig.calls, Strings{"get active"});
  EXPECT_EQ(rig.pane->activeId(), std::optional<std::string>("w9"));
}

TEST(WalletsPaneModelTest, ListenersEndWithThePane) {
  WalletsRig rig;
  rig.make({paneWallet("w1", "Everyday")});
  rig.pane.reset();
  EXPECT_EQ(rig.calls, Strings{"remove policy listener 7"});
  EXPECT_FALSE(rig.announcements.hasListener());
}

}  // namespace
}  // namespace qm::ui
