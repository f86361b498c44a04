#include "app/ui/shell/model/palette_items.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/models/app_db_test_support.h"
#include "app/models/console_line.h"
#include "app/models/counterparty.h"
#include "app/models/db_service.h"
#include "app/services/update_check.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/shell/model/resolver_test_support.h"
#include "platform/db/database.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::ui {
namespace {

using Strings = std::vector<std::string>;
using Texts = l10n::AppLocalizations;

const std::string kAlicePeer = "12D3KooWPeerAlice7xYz9q";
const std::string kBobPeer = "12D3KooWBobPeer0000002";
const std::string kPayeeKey = "02" + std::string(56, 'a') + "bcdef012";
const std::string kIncomingTx = std::string(63, '1') + "a";
const std::string kToSelfTx = std::string(63, '2') + "b";
const std::string kOutgoingTx = std::string(63, '3') + "c";

struct PalettePage : Page {};

// A release check that checks at once and says when it was asked.
class RecordingReleaseCheck final : public app::UpdateCheckService {
 public:
  explicit RecordingReleaseCheck(Strings* calls) : calls_(calls) {}
  void start() override {}
  bool checksReleases() const override { return true; }
  Future<void> checkNow() override {
    calls_->push_back("release check");
    return makeReadyFuture();
  }
  std::optional<app::ReleaseManifest> latestManifest() const override { return std::nullopt; }
  std::optional<app::AppVersion> runningVersion() const override { return std::nullopt; }
  std::optional<app::AppError> lastError() const override { return std::nullopt; }
  bool updateAvailable() const override { return false; }

 private:
  Strings* calls_;
};

app::Contact contact(std::string name, std::string peerId, std::optional<std::string> displayName = std::nullopt) {
  app::Contact c;
  c.name = std::move(name);
  c.peerId = std::move(peerId);
  c.displayName = std::move(displayName);
  return c;
}

// A shell whose every screen is connected to a recording fake, over a wallet
// database in a temporary folder filled through the wallet storage.
class PaletteShellRig {
 public:
  PaletteShellRig() : walletDb(files.open("wallet", app::DbService::walletSchemas())) {}
  ~PaletteShellRig() {
    palette.reset();
    shell.reset();
    files.loop().runUntilIdle();
  }

  DateTime at(int minute) const { return DateTime::utc(2026, 3, 1, 12, minute); }

  void wallet(const std::string& id, const std::string& name, int minute) {
    wallet::WalletMetadataEntity row;
    row.walletId = id;
    row.name = name;
    row.walletType = "hd";
    row.network = "test";
    row.createdAt = at(minute);
    row.lastAccessedAt = at(minute);
    row.confirmedBalance = "0";
    row.unconfirmedBalance = "0";
    wallet::walletMetadataEntitys(*walletDb).put(row);
  }

  void transaction(const std::string& txid, int minute, const std::string& net, const std::string& fee,
                   const std::string& totalOutput, std::optional<std::string> counterparty,
                   std::optional<std::string> marker) {
    wallet::BitcoinTransactionEntity row;
    row.walletId = "w1";
    row.txid = txid;
    row.netAmount = net;
    row.totalInput = "0";
    row.totalOutput = totalOutput;
    row.fee = fee;
    row.isIncoming = net.front() != '-';
    row.isOutgoing = net.front() == '-';
    row.status = "confirmed";
    row.createdAt = at(minute);
    row.primaryCounterparty = std::move(counterparty);
    row.counterpartyMarker = std::move(marker);
    wallet::bitcoinTransactionEntitys(*walletDb).put(row);
  }

  // Two wallets, an incoming payment from a peer, a move to the wallet
  // itself and a payment to an address.
  void fill() {
    wallet("w1", "Daily", 2);
    wallet("w2", "Savings", 1);
    transaction(kIncomingTx, 3, "5000", "0", "5000", std::nullopt, kAlicePeer);
    transaction(kToSelfTx, 2, "-250", "250", "90000", std::nullopt, "self:w2");
    transaction(kOutgoingTx, 1, "-1200", "100", "1100", "hodlocker:1AddrOfSomeone", std::nullopt);
    contacts = {contact("Alice", kAlicePeer, "Alice A."), contact("Bob", kBobPeer, "")};
    payees = {kPayeeKey};
  }

  void make() {
    DesktopShellModel::Deps deps;
    auto root = [](const PageContext&, DesktopShellModel&) { return std::make_unique<PalettePage>(); };
    if (allScreens) {
      for (ShellRoutes::PaneRoot* pane : {&deps.routes.overview, &deps.routes.activity, &deps.routes.wallets,
                                          &deps.routes.contacts, &deps.routes.profile, &deps.routes.settings,
                                          &deps.routes.agentRequests, &deps.routes.agentActivity}) {
        *pane = root;
      }
      deps.routes.walletDetail = [](const PageContext&, const app::WalletInfo&) {
        return std::make_unique<PalettePage>();
      };
      deps.routes.createWallet = [] {
        return Route<bool>{"create", [](const PageContext&) { return std::make_unique<PalettePage>(); }, nullptr};
      };
      deps.routes.getPaidCode = [this](const std::string& id, const std::string&) { calls.push_back("code " + id); };
      deps.routes.sendFlow = [this](Navigator*, std::function<void()>) { calls.push_back("send"); };
      auto screen = [this](std::string name) {
        return [this, name](const app::WalletInfo&) {
          calls.push_back(name);
          return AnyRoute(Route<NoResult>{name, [](const PageContext&) { return std::make_unique<PalettePage>(); },
                                          nullptr});
        };
      };
      auto answering = [this](std::string name) {
        return [this, name](const app::WalletInfo&) {
          calls.push_back(name);
          return Route<bool>{name, [](const PageContext&) { return std::make_unique<PalettePage>(); }, nullptr};
        };
      };
      deps.routes.payPaymentKey = screen("pay key");
      deps.routes.moveMoney = answering("move");
      deps.routes.sendToAddress = answering("to address");
      deps.updateCheck = [this] { return std::make_shared<RecordingReleaseCheck>(&calls); };
      deps.showUpdateOutcome = [](const UpdateOutcome&) { return makeReadyFuture(); };
      deps.routes.transactionDetail = [this](const app::TransactionInfo& tx) {
        calls.push_back("detail " + tx.txid);
        return AnyRoute(Route<NoResult>{"tx", [](const PageContext&) { return std::make_unique<PalettePage>(); },
                                        nullptr});
      };
    }
    deps.loadWallets = [this] { return app::WalletQueryService(walletDb).getAllWallets(); };
    deps.catalogue = [this] { return *l10n::catalogueNamed(locale); };
    deps.activeWalletId = [] { return std::string("w1"); };
    deps.palette.contacts = [this]() -> Future<std::vector<app::Contact>> {
      if (contactsGate) return contactsGate->future();
      return makeReadyFuture(std::vector<app::Contact>(contacts));
    };
    deps.palette.payeeKeys = [this] { return makeReadyFuture(Strings(payees)); };
    deps.palette.activityPage = [this](std::int64_t limit, std::int64_t offset) {
      pages.push_back(std::to_string(limit) + "/" + std::to_string(offset));
      return app::WalletQueryService(walletDb).getActivityPage(limit, offset);
    };
    deps.palette.counterparties = [this] { return resolver; };
    deps.palette.history = [this](const std::string& id) {
      auto it = histories.find(id);
      return WalletHistoryState(it != histories.end() ? it->second : WalletHistory::checked);
    };
    deps.palette.historyChanges = [this]() -> std::optional<BroadcastStream<std::string>> {
      return historiesTold.stream();
    };
    shell = std::make_unique<DesktopShellModel>(std::move(deps));
    shell->start();
    files.loop().runUntilIdle();
  }

  void open() {
    if (std::shared_ptr<PaletteModel> opened = shell->startPalette()) {
      palette = std::move(opened);
      lists.clear();
      palette->addListener([this] {
        if (lists.empty() || lists.back() != palette->items().size()) lists.push_back(palette->items().size());
      });
    }
    files.loop().runUntilIdle();
  }

  Strings titles(const std::string& field) {
    palette->setFieldText(field);
    Strings out;
    for (std::size_t i : palette->matches()) out.push_back(palette->items()[i].title);
    return out;
  }
  const PaletteItem* item(const std::string& title) {
    for (const auto& i : palette->items()) {
      if (i.title == title) return &i;
    }
    return nullptr;
  }

  app::testing::AppDbFixture files;
  std::shared_ptr<db::Database> walletDb;
  std::string locale = "en";
  bool allScreens = true;
  std::vector<app::Contact> contacts;
  Strings payees;
  // What each wallet's history is (checked when not here), and its changes
  // as the facade tells them.
  std::map<std::string, WalletHistory> histories;
  StreamController<std::string> historiesTold;
  std::optional<Completer<std::vector<app::Contact>>> contactsGate;
  std::unique_ptr<DesktopShellModel> shell;
  std::shared_ptr<PaletteModel> palette;
  std::vector<std::size_t> lists;
  Strings calls;
  std::shared_ptr<ui::testing::RecordingResolver> resolver = std::make_shared<ui::testing::RecordingResolver>();
  Strings pages;
};

const std::string kIncomingTitle = "+5,000 sats from peer …7xYz9q";
const std::string kToSelfTitle = "90,000 sats to this wallet";
const std::string kOutgoingTitle = "−1,200 sats to 1AddrOfSomeone";

// A wallet's item names its balance only once its history is checked.
TEST(PaletteItemsTest, AWalletWhoseHistoryIsNotCheckedNamesNoBalance) {
  PaletteShellRig rig;
  rig.fill();
  rig.histories["w2"] = WalletHistory::owed;
  rig.make();
  rig.open();
  ASSERT_NE(rig.item("Daily"), nullptr);
  ASSERT_NE(rig.item("Savings"), nullptr);
  EXPECT_EQ(rig.item("Daily")->detail, "0.0000 BSV");
  EXPECT_EQ(rig.item("Savings")->detail, "Not checked yet");
}

// An open palette follows each change of a wallet's history: its item
// names the balance once the history is checked, and says it is not known
// once owed again; the query typed stays. A closed palette hears nothing.
TEST(PaletteItemsTest, AnOpenPalettesWalletsFollowEachChangeOfTheirHistory) {
  PaletteShellRig rig;
  rig.fill();
  rig.histories["w2"] = WalletHistory::owed;
  rig.make();
  rig.open();
  rig.palette->setFieldText("sav");
  ASSERT_NE(rig.item("Savings"), nullptr);
  EXPECT_EQ(rig.item("Savings")->detail, "Not checked yet");
  rig.histories["w2"] = WalletHistory::checked;
  rig.historiesTold.add("w2");
  rig.files.loop().runUntilIdle();
  ASSERT_NE(rig.item("Savings"), nullptr);
  EXPECT_EQ(rig.item("Savings")->detail, "0.0000 BSV");
  EXPECT_EQ(rig.palette->fieldText(), "sav");
  rig.histories["w2"] = WalletHistory::checking;
  rig.historiesTold.add("w2");
  rig.files.loop().runUntilIdle();
  EXPECT_EQ(rig.item("Savings")->detail, "Checking…");
  EXPECT_EQ(rig.palette->fieldText(), "sav");

  const std::shared_ptr<PaletteModel> closed = rig.palette;
  closed->dismiss();
  rig.histories["w2"] = WalletHistory::checked;
  rig.historiesTold.add("w2");
  rig.files.loop().runUntilIdle();
  EXPECT_EQ(rig.item("Savings")->detail, "Checking…") << "a closed palette was written again";
}

TEST(PaletteItemsTest, QueriesOverTheShellsItems) {
  struct Case {
    const char* name;
    std::string field;
    Strings shown;
    bool walletNamedWallet = false;
  };
  const Case cases[] = {
      {"pay: the title-prefix match first, actions first",
       "pay",
       {"Pay a BRC-100 payment key…", "New payment…", "Send to an address…", "Copy my payment key", "Agent requests",
        "Alice A.", "Bob", "02aaaaaa…def012", kIncomingTitle, kToSelfTitle, kOutgoingTitle}},
      {"wallet: every match ranks 1, list order decides",
       "wallet",
       {"Move money between my wallets…", "New wallet…", "All wallets", "Daily", "Savings", kToSelfTitle}},
      {"a wallet whose name begins with the word puts the wallets first",
       "wallet",
       {"Wallet two", "Daily", "Savings", "Move money between my wallets…", "New wallet…", "All wallets",
        kToSelfTitle},
       true},
      {"send and address, both words", "send address", {"Send to an address…"}},
      {"the words in any order", "address send", {"Send to an address…"}},
      {"a pasted peer id", kBobPeer, {"Bob"}},
      {"a pasted txid", kOutgoingTx, {kOutgoingTitle}},
      {"a pasted payment key", kPayeeKey, {"02aaaaaa…def012"}},
      {"details are not searched", "see", {}},
      {"shortcuts are not searched", "ctrl", {}},
  };
  for (const auto& c : cases) {
    PaletteShellRig rig;
    rig.fill();
    if (c.walletNamedWallet) rig.wallet("w3", "Wallet two", 0);
    rig.make();
    rig.open();
    EXPECT_EQ(rig.titles(c.field), c.shown) << c.name;
  }
}

TEST(PaletteItemsTest, TheFixedItemsWithTheirShortcutsAndKeywords) {
  PaletteShellRig rig;
  rig.fill();
  rig.make();
  rig.open();
  // The empty query: actions and go-to items in list order.
  EXPECT_EQ(rig.titles(""), (Strings{"New payment…", "Send to an address…", "Move money between my wallets…",
                                     "Pay a BRC-100 payment key…", "Receive", "Copy my payment key", "New wallet…",
                                     "Toggle sidebar", "Overview", "Activity", "Contacts", "Profile", "All wallets",
                                     "Agent requests", "Agent activity", "Settings", "Check for updates"}));
  // The release check comes after the panes, under a second heading of its group.
  const std::vector<std::size_t> shown = rig.palette->matches();
  EXPECT_EQ(rig.palette->items()[shown.back()].group, PaletteGroup::actions);
  struct Case {
    const char* title;
    std::optional<std::string> shortcut;
    std::string keywords;
    std::optional<std::string> detail;
  };
  const Case cases[] = {
      {"New payment…", "Ctrl+N", "send pay", std::nullopt},
      {"Receive", "Ctrl+Shift+R", "", std::nullopt},
      {"New wallet…", "Ctrl+Shift+N", "create", std::nullopt},
      {"Toggle sidebar", "Ctrl+Alt+S", "", std::nullopt},
      {"Overview", "Ctrl+1", "", std::nullopt},
      {"Profile", "Ctrl+4", "identity identities", std::nullopt},
      {"Settings", "Ctrl+,", "preferences theme node", std::nullopt},
      {"Check for updates", std::nullopt, "version release new", std::nullopt},
      // In English no keyword is doubled.
      {"Move money between my wallets…", std::nullopt, "transfer self own fund top up", std::nullopt},
      {"Daily", std::nullopt, "wallet", "0.0000 BSV"},
      {"Alice A.", std::nullopt, "pay " + kAlicePeer, "Pay or see payments"},
      {"02aaaaaa…def012", std::nullopt, "pay brc-100 " + kPayeeKey, "BRC-100 payment key"},
      {kOutgoingTitle.c_str(), std::nullopt, "payment " + kOutgoingTx, std::nullopt},
  };
  for (const auto& c : cases) {
    const PaletteItem* item = rig.item(c.title);
    ASSERT_NE(item, nullptr) << c.title;
    EXPECT_EQ(item->shortcut, c.shortcut) << c.title;
    EXPECT_EQ(item->keywords, c.keywords) << c.title;
    if (c.detail) {
      EXPECT_EQ(item->detail, c.detail) << c.title;
    }
  }
  EXPECT_EQ(rig.item(kIncomingTitle)->icon, PaletteIcon::arrowDownLeft);
  EXPECT_EQ(rig.item(kToSelfTitle)->icon, PaletteIcon::arrowUpRight);
  EXPECT_FALSE(rig.item(kIncomingTitle)->detail->empty());
  // The newest 40 of all wallets, each asked with its address and marker.
  EXPECT_EQ(rig.pages, Strings{"40/0"});
  EXPECT_EQ(rig.resolver->asked, (Strings{"-|" + kAlicePeer, "-|self:w2", "1AddrOfSomeone|-"}));
}

TEST(PaletteItemsTest, OtherLanguagesKeepTheEnglishKeywords) {
  PaletteShellRig rig;
  rig.locale = "es";
  rig.fill();
  rig.make();
  rig.open();
  const l10n::Catalogue es = *l10n::catalogueNamed("es");
  EXPECT_EQ(rig.titles("transfer"), Strings{Texts(es).paletteMoveMoney()});
  EXPECT_EQ(rig.item(Texts(es).paletteMoveMoney())->keywords,
            Texts(es).paletteMoveMoneyKeywords() + " transfer self own fund top up");
}

TEST(PaletteItemsTest, MoreThanFortyMatchesAreCut) {
  PaletteShellRig rig;
  rig.fill();
  for (int i = 0; i < 60; ++i) rig.contacts.push_back(contact("Friend " + std::to_string(i), "peer-" + std::to_string(i)));
  rig.make();
  rig.open();
  const Strings shown = rig.titles("pay");
  ASSERT_EQ(shown.size(), kPaletteMaxMatches);
  EXPECT_EQ(shown.front(), "Pay a BRC-100 payment key…");
  EXPECT_EQ(shown.back(), "Friend 32") << "the first 40 after grouping";
}

TEST(PaletteItemsTest, TheLoaderPutsThreeListsAndAClosedPaletteIgnoresTheRest) {
  {
    PaletteShellRig rig;
    rig.fill();
    rig.contactsGate.emplace();
    rig.make();
    rig.open();
    // Commands, panes and wallets at once.
    EXPECT_EQ(rig.palette->items().size(), 19u);
    rig.contactsGate->complete(rig.contacts);
    rig.files.loop().runUntilIdle();
    EXPECT_EQ(rig.lists, (std::vector<std::size_t>{19, 22, 25}));
  }
  {
    PaletteShellRig rig;
    rig.fill();
    rig.contactsGate.emplace();
    rig.make();
    rig.open();
    rig.palette->dismiss();
    rig.contactsGate->complete(rig.contacts);
    rig.files.loop().runUntilIdle();
    EXPECT_EQ(rig.palette->items().size(), 19u) << "lists after the close are ignored";
    EXPECT_EQ(rig.pages, Strings{"40/0"}) << "the loader ran on";
    // A later opening builds everything afresh.
    rig.open();
    EXPECT_EQ(rig.palette->items().size(), 25u);
  }
}

TEST(PaletteItemsTest, AClosedWalletDatabaseOffersEverythingButPayments) {
  PaletteShellRig rig;
  rig.fill();
  rig.make();
  rig.walletDb->close();
  app::ConsoleCapture console;
  rig.open();
  EXPECT_EQ(rig.palette->items().size(), 22u) << "commands, panes, wallets, contacts and the payee";
  EXPECT_EQ(rig.titles("pay").back(), "02aaaaaa…def012");
  ASSERT_EQ(console.lines().size(), 1u);
  EXPECT_TRUE(console.lines()[0].starts_with("[Palette] loading failed: ")) << console.lines()[0];
  EXPECT_TRUE(rig.resolver->asked.empty());
}

TEST(PaletteItemsTest, ChosenItemsRunTheShellsActionsAfterTheClose) {
  struct Case {
    std::string field;
    std::string key;
    Strings calls;
  };
  const Case cases[] = {
      {kOutgoingTx, "activity", {"detail " + kOutgoingTx}},
      {kBobPeer, "contacts", {}},
      {kPayeeKey, "contacts", {}},
      {"savings", "wallet:w2", {}},
      {"transfer", "overview", {"move"}},
      {"receive", "overview", {"code w1"}},
      {"updates", "overview", {"release check"}},
  };
  for (const auto& c : cases) {
    PaletteShellRig rig;
    rig.fill();
    rig.make();
    rig.open();
    rig.palette->setFieldText(c.field);
    ASSERT_TRUE(rig.palette->enter()) << c.field;
    EXPECT_TRUE(rig.calls.empty()) << "nothing runs before the close: " << c.field;
    rig.files.loop().runUntilIdle();
    EXPECT_EQ(rig.shell->currentKey(), c.key) << c.field;
    if (c.field == kBobPeer) {
      EXPECT_EQ(rig.shell->selectedContact().value(), kBobPeer);
    }
    if (c.field == kPayeeKey) {
      EXPECT_EQ(rig.shell->selectedContact().value(), "key:" + kPayeeKey);
    }
    EXPECT_EQ(rig.calls, c.calls) << c.field;
  }
}

TEST(PaletteItemsTest, UnconnectedScreensAreLeftOut) {
  PaletteShellRig rig;
  rig.fill();
  rig.allScreens = false;
  rig.make();
  rig.open();
  EXPECT_EQ(rig.titles(""), (Strings{"Copy my payment key", "Toggle sidebar"}));
  EXPECT_TRUE(rig.pages.empty()) << "no payments without the transaction screen";
  EXPECT_EQ(rig.palette->items().size(), 2u) << "no wallets, contacts or payees without their panes";
}

}  // namespace
}  // namespace qm::ui
