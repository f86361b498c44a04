/*
 * Drives the card model through loading, set-up and sharing, and checks what the card would show
 * and which calls it made. `Rig` stands in for the model's surroundings: a case sets its fields,
 * builds the ports from them, runs the model's futures on a virtual loop and reads the recorded
 * calls. One table covers the edge cases, and a separate test holds a designation open while the
 * card closes. The last two tests replace the fakes with the real identity service, first wired by
 * hand and then through the service registry.
 */
#include "app/ui/people/model/payment_key_card_model.h"
#include "app/ui/people/model/payment_key_card_ports.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/services/anchor_contexts.h"
#include "app/services/brc100_test_support.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/core/services.h"
#include "app/ui/core/share_sheet.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::ui {
namespace payment_key_card_model_test {

using app::Brc100Identity;
using app::WalletInfo;

// Has the length of a compressed public key in hex, 66 digits. The tests compare it as text, with
// or without a network prefix before it.
constexpr char kKey[] = "02a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";

// Fixes the language, since the tests compare whole English sentences and number forms such as
// "1,500 sats".
inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// Leaves `keysOnDevice` at its default. That has to be true for the "hd" and "xpriv" wallets made
// here to be offered; the case about missing keys clears it by hand.
WalletInfo wallet(std::string id, std::string name, std::string type, std::int64_t available = 0) {
  WalletInfo w;
  w.walletId = std::move(id);
  w.name = std::move(name);
  w.walletType = std::move(type);
  w.availableSats = BigInt(available);
  return w;
}

// Recording fakes of the identity service, the wallet queries, the wallet
// choice dialog, the code route and ViruDuz; the real clipboard port and
// share port over recording back ends.
struct Rig {
  // The default member initialisers run before the constructor's body, so `backend` already exists
  // when the clipboard is built over it.
  Rig() : loop(EventLoop::createVirtual()) {
    clipboard = std::make_shared<Clipboard>(backend);
    share = std::make_shared<ClipboardShareSheet>(*clipboard);
  }

  // The functions capture this rig, so it must outlive the model and stay where it is. Most fields
  // are read when a port is called, so a case may change them later, as one does with `network`.
  // `serviceExists` is read here, once, and must be set before.
  PaymentKeyCardModel::Deps deps() {
    PaymentKeyCardModel::Deps d;
    if (serviceExists) {
      d.serviceExists = [] { return true; };
    } else {
      d.serviceExists = [] { return false; };
    }
    d.current = [this]() -> Future<std::optional<Brc100Identity>> {
      // Thrown inside a coroutine, so it reaches the model as a failed future at its wait, not as
      // an exception from the call itself.
      if (currentFails) throw StateError("wallet worker not answering");
      co_return current;
    };
    d.designate = [this](std::string walletId) -> Future<Brc100Identity> {
      // Recorded before the failure, so a case can tell a refused designation from one that was
      // never asked for.
      designated.push_back(walletId);
      if (designateFails) throw StateError("Wallet cannot hold a BRC-100 identity");
      co_return Brc100Identity{walletId, "ctx", kKey};
    };
    d.getWallet = [this](std::string walletId) -> Future<std::optional<WalletInfo>> {
      if (!databaseOpen) throw StateError("Wallet Db database not initialized");
      for (const WalletInfo& w : wallets) {
        if (w.walletId == walletId) co_return w;
      }
      // An unknown id is an empty answer, not an error; the model treats the two differently.
      co_return std::nullopt;
    };
    d.getAllWallets = [this]() -> Future<std::vector<WalletInfo>> {
      if (!databaseOpen) throw StateError("Wallet Db database not initialized");
      co_return wallets;
    };
    d.tickViruDuz = [this] { ++ticks; };
    // Answers at once with the prepared index, so `setUp` runs through the dialog without a pause.
    // The recorded choice shows what the user would have seen.
    d.chooseWallet = [this](WalletChoice choice) {
      choices.push_back(choice);
      return makeReadyFuture(choiceAnswer ? std::optional<std::size_t>(*choiceAnswer) : std::nullopt);
    };
    d.showCode = [this](const std::string& id, const std::string& name) { codes.push_back(id + "|" + name); };
    d.network = [this] { return network; };
    d.clipboard = clipboard;
    d.shareSheet = share;
    d.snacks = queue->handle();
    d.formats = english;
    d.history = [this](const std::string& id) {
      const auto found = histories.find(id);
      // A wallet without an entry counts as checked, so its balance is shown as a figure.
      return WalletHistoryState(found == histories.end() ? WalletHistory::checked : found->second);
    };
    return d;
  }

  // Empties the queue while reading it: a second call returns only messages shown since the first.
  // The text is copied before `dismiss`, as the pointer is to the message being removed.
  std::vector<std::string> snackTexts() {
    std::vector<std::string> out;
    while (const SnackMessage* m = queue->current()) {
      out.push_back(m->text);
      queue->dismiss();
    }
    return out;
  }

  std::unique_ptr<EventLoop> loop;
  std::shared_ptr<FakeClipboardBackend> backend = std::make_shared<FakeClipboardBackend>();
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<ShareSheet> share;
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  bool serviceExists = true;
  bool currentFails = false;
  bool designateFails = false;
  bool databaseOpen = true;
  std::optional<Brc100Identity> current;
  std::vector<WalletInfo> wallets;
  // What is known of each wallet's history; a wallet not named is checked.
  std::map<std::string, WalletHistory> histories;
  // The first row by default, which is also the one the dialog preselects; reset it to answer as
  // Cancel.
  std::optional<std::size_t> choiceAnswer = 0;
  std::optional<std::string> network = std::string("main");
  std::vector<std::string> designated;
  std::vector<WalletChoice> choices;
  std::vector<std::string> codes;
  int ticks = 0;
};

TEST(PaymentKeyCardModel, EdgeCases) {
  // `given` prepares the rig before the ports are built, `setUp` says whether the button is
  // pressed after the load, and `check` looks at the outcome.
  struct Case {
    const char* name;
    std::function<void(Rig&)> given;
    bool setUp;
    std::function<void(Rig&, PaymentKeyCardModel&)> check;
  };
  const Case cases[] = {
      {"only watch-only and single-key wallets: the message and no dialog",
       [](Rig& rig) { rig.wallets = {wallet("w1", "Watch", "watch"), wallet("w2", "Key", "wif"), wallet("w3", "X", "xpub")}; },
       true,
       [](Rig& rig, PaymentKeyCardModel& m) {
         // With no suitable wallet `setUp` stops before the dialog, so the message is the sole
         // trace it leaves.
         EXPECT_TRUE(rig.choices.empty());
         EXPECT_EQ(rig.snackTexts(), std::vector<std::string>{
                                         "A payment key needs a wallet created from a seed phrase or an xpriv. "
                                         "Watch-only and single-key wallets cannot hold one."});
         EXPECT_EQ(m.body(), PaymentKeyCardModel::Body::notSetUp);
       }},
      {"the newest suitable wallet is first and preselected",
       [](Rig& rig) {
         // Four wallets go in and three rows come out, since the watch-only one is dropped. Answer
         // 0 therefore means "w-new", the second wallet of this list; an index applied to the
         // unfiltered list would pick "w-watch".
         rig.wallets = {wallet("w-watch", "Watch", "watch"), wallet("w-new", "Spending", "hd", 1500),
                        wallet("w-x", "Imported", "xpriv", 250000000), wallet("w-old", "Savings", "hd")};
       },
       true,
       [](Rig& rig, PaymentKeyCardModel& m) {
         ASSERT_EQ(rig.choices.size(), 1u);
         const WalletChoice& c = rig.choices[0];
         EXPECT_EQ(c.title, "Which wallet holds the key?");
         ASSERT_EQ(c.rows.size(), 3u);
         EXPECT_EQ(c.rows[0].walletId, "w-new");
         EXPECT_EQ(c.rows[0].balance, "1,500 sats");
         // 250,000,000 satoshis at 100,000,000 to the coin are 2.5, shown with four decimals.
         EXPECT_EQ(c.rows[1].balance, "2.5000 BSV");
         EXPECT_EQ(c.rows[2].walletId, "w-old");
         EXPECT_EQ(c.selected, 0u);
         EXPECT_EQ(c.confirm, "Set up");
         EXPECT_EQ(rig.designated, std::vector<std::string>{"w-new"});
         EXPECT_EQ(m.body(), PaymentKeyCardModel::Body::setUp);
         EXPECT_EQ(m.heldByText(), "Held by Spending");
         EXPECT_EQ(rig.ticks, 1) << "one ViruDuz cycle started";
         EXPECT_FALSE(m.settingUp());
       }},
      {"a wallet none of whose keys is here is not offered to hold the key",
       [](Rig& rig) {
         app::WalletInfo bare = wallet("w-bare", "Part way", "hd", 1500);
         // The type alone would admit this wallet, so the missing keys must be what keeps it out.
         bare.keysOnDevice = false;
         rig.wallets = {bare, wallet("w-old", "Savings", "hd")};
       },
       true,
       [](Rig& rig, PaymentKeyCardModel&) {
         ASSERT_EQ(rig.choices.size(), 1u);
         ASSERT_EQ(rig.choices[0].rows.size(), 1u);
         EXPECT_EQ(rig.choices[0].rows[0].walletId, "w-old");
         EXPECT_EQ(rig.designated, std::vector<std::string>{"w-old"});
       }},
      {"a wallet whose history is not checked is offered with its balance not known",
       [](Rig& rig) {
         rig.wallets = {wallet("w-new", "Imported", "hd", 0), wallet("w-found", "Found", "hd", 0),
                        wallet("w-old", "Savings", "hd", 1500)};
         // "w-old" is left out of the map and so counts as checked. The other two hold 0, which
         // must not be shown as a balance while their history is unknown.
         rig.histories = {{"w-new", WalletHistory::owed}, {"w-found", WalletHistory::checking}};
       },
       true,
       [](Rig& rig, PaymentKeyCardModel& m) {
         ASSERT_EQ(rig.choices.size(), 1u);
         const WalletChoice& c = rig.choices[0];
         ASSERT_EQ(c.rows.size(), 3u);
         EXPECT_EQ(c.rows[0].balance, "Not checked yet");
         EXPECT_EQ(c.rows[1].balance, "Checking…");
         EXPECT_EQ(c.rows[2].balance, "1,500 sats");
         EXPECT_EQ(rig.designated, std::vector<std::string>{"w-new"}) << "chosen as any other";
         EXPECT_EQ(m.body(), PaymentKeyCardModel::Body::setUp);
       }},
      {"Cancel leaves the card as it was, without an error",
       [](Rig& rig) {
         rig.wallets = {wallet("w1", "Spending", "hd")};
         rig.choiceAnswer.reset();
       },
       true,
       [](Rig& rig, PaymentKeyCardModel& m) {
         EXPECT_EQ(rig.choices.size(), 1u);
         EXPECT_TRUE(rig.designated.empty());
         // The model returns before it marks itself as setting up or calls the designation.
         EXPECT_EQ(m.body(), PaymentKeyCardModel::Body::notSetUp);
         EXPECT_FALSE(m.error());
       }},
      {"a missing wallet record: held by wallet and its id",
       [](Rig& rig) { rig.current = Brc100Identity{"w-gone", "ctx", kKey}; }, false,
       [](Rig&, PaymentKeyCardModel& m) {
         // The rig has no wallets, so the lookup of "w-gone" succeeds with nothing: a key without
         // a name, and no error.
         EXPECT_EQ(m.body(), PaymentKeyCardModel::Body::setUp);
         EXPECT_EQ(m.heldByText(), "Held by wallet w-gone");
         EXPECT_FALSE(m.error());
       }},
      {"on the test network the key is shown, copied and shared with testnet:",
       [](Rig& rig) {
         rig.current = Brc100Identity{"w1", "ctx", kKey};
         rig.wallets = {wallet("w1", "Spending", "hd")};
         rig.network = "test";
       },
       false,
       [](Rig& rig, PaymentKeyCardModel& m) {
         EXPECT_EQ(m.sharedKey(), std::string("testnet:") + kKey);
         m.copy();
         EXPECT_EQ(rig.backend->text(), std::string("testnet:") + kKey);
         EXPECT_FALSE(rig.backend->writes.back().secret) << "a payment key is no secret";
         // Clears what `copy` wrote, so the next check can pass only if `share` wrote the key
         // itself.
         rig.backend->userCopies("");
         rig.loop->runUntilComplete(m.share());
         EXPECT_EQ(rig.backend->text(), std::string("testnet:") + kKey) << "sharing copies on this desktop";
         // One message from `copy` and one from `share`; the queue was not read in between, so
         // both come out here.
         EXPECT_EQ(rig.snackTexts(), (std::vector<std::string>{"Payment key copied", "Payment key copied"}));
         m.showCode();
         EXPECT_EQ(rig.codes, std::vector<std::string>{"w1|Spending"});
       }},
      {"on the main network without a prefix; regtest with its word",
       [](Rig& rig) { rig.current = Brc100Identity{"w1", "ctx", kKey}; }, false,
       [](Rig& rig, PaymentKeyCardModel& m) {
         EXPECT_EQ(m.sharedKey(), kKey);
         // Changed after the load and without another one: the prefix follows the network at the
         // time of asking.
         rig.network = "regtest";
         EXPECT_EQ(m.sharedKey(), std::string("regtest:") + kKey);
       }},
      {"the service absent: not available, Set up does nothing",
       [](Rig& rig) {
         rig.serviceExists = false;
         rig.wallets = {wallet("w1", "Spending", "hd")};
       },
       true,
       [](Rig& rig, PaymentKeyCardModel& m) {
         // `setUp` was run here too. It asks for the service itself and returns before reading the
         // wallets, so a suitable wallet does not lead to a dialog.
         EXPECT_EQ(m.body(), PaymentKeyCardModel::Body::notStarted);
         EXPECT_TRUE(rig.choices.empty());
         EXPECT_FALSE(m.error());
       }},
      {"a failing designation: the error line and Set up offered again",
       [](Rig& rig) {
         rig.wallets = {wallet("w1", "Spending", "hd")};
         rig.designateFails = true;
       },
       true,
       [](Rig& rig, PaymentKeyCardModel& m) {
         EXPECT_EQ(rig.designated, std::vector<std::string>{"w1"});
         EXPECT_EQ(m.body(), PaymentKeyCardModel::Body::notSetUp);
         EXPECT_EQ(m.error(), "The payment key could not be set up.");
         // The mark must be cleared on failure as well, or the guard at the start of `setUp` would
         // turn away another try.
         EXPECT_FALSE(m.settingUp());
         // A cycle is started only for a designation that succeeded.
         EXPECT_EQ(rig.ticks, 0);
       }},
      {"the current identity cannot be read: the error line",
       [](Rig& rig) { rig.currentFails = true; }, false,
       [](Rig&, PaymentKeyCardModel& m) {
         EXPECT_EQ(m.error(), "The wallet holding your payment key cannot be reached.");
         // The service exists but no identity was read, so the card falls to not set up and the
         // error line tells the reason.
         EXPECT_EQ(m.body(), PaymentKeyCardModel::Body::notSetUp);
       }},
      {"a closed wallet database: the identity still shows, with the error line",
       [](Rig& rig) {
         rig.current = Brc100Identity{"w1", "ctx", kKey};
         rig.databaseOpen = false;
       },
       false,
       [](Rig&, PaymentKeyCardModel& m) {
         // The identity is read before its wallet, so it is already known when the wallet lookup
         // fails and is kept with the error.
         EXPECT_EQ(m.body(), PaymentKeyCardModel::Body::setUp);
         EXPECT_EQ(m.error(), "The wallet holding your payment key cannot be reached.");
         EXPECT_EQ(m.heldByText(), "Held by wallet w1");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, so recorded calls and messages cannot leak from one into the next.
    Rig rig;
    c.given(rig);
    Lifetime life;
    PaymentKeyCardModel m(rig.deps(), life.ref());
    // Checked before the load runs, as this state ends with the first load and does not return.
    EXPECT_EQ(m.body(), PaymentKeyCardModel::Body::loading);
    rig.loop->runUntilComplete(m.load());
    if (c.setUp) rig.loop->runUntilComplete(m.setUp());
    c.check(rig, m);
  }
}

// A card closed while the dialog or the designation is open changes
// nothing; the designation still happens.
TEST(PaymentKeyCardModel, ClosedCardIgnoresLateAnswers) {
  Rig rig;
  rig.wallets = {wallet("w1", "Spending", "hd")};
  // Leaves the designation unanswered until the test completes it, which gives a moment in which
  // to close the card.
  Completer<Brc100Identity> designation;
  PaymentKeyCardModel::Deps d = rig.deps();
  d.designate = [&designation](std::string) { return designation.future(); };
  Lifetime life;
  PaymentKeyCardModel m(d, life.ref());
  rig.loop->runUntilComplete(m.load());
  Future<void> setting = m.setUp();
  // The wallet list and the dialog answer without outside help, so the loop goes idle with `setUp`
  // waiting on the designation.
  rig.loop->runUntilIdle();
  EXPECT_TRUE(m.settingUp());
  // Ends the lifetime while the model object itself stays, so its fields can still be inspected
  // afterwards.
  life.end();
  designation.complete(Brc100Identity{"w1", "ctx", kKey});
  rig.loop->runUntilComplete(setting);
  // The answer did arrive, but the lifetime check after the wait comes before the identity is
  // stored.
  EXPECT_FALSE(m.identity());
  EXPECT_EQ(rig.ticks, 1) << "the cycle starts for the new key all the same";
}

// The designation through the real identity service and wallet facade,
// whose worker issues the key by the real BRC-42 derivation, on regtest.
TEST(PaymentKeyCardModel, DesignatesThroughTheRealService) {
  app::testing::Brc100Rig real({{"w-alice", app::testing::FakeKeyWallet{.rootHex = app::testing::kAliceRoot}}},
                               "regtest");
  const app::IdentityAccount alice = real.identity(app::testing::kAlicePhrase);
  auto service = real.service(alice);
  // The model takes names and types from this list, while the service works on the rig's own
  // wallet; the shared id "w-alice" ties the two together.
  std::vector<WalletInfo> wallets = {wallet("w-alice", "Alice's wallet", "hd", 5000)};
  std::vector<WalletChoice> shown;
  // The ports left empty are ones this path does without: no ViruDuz to start, no history reader,
  // and no message, since a suitable wallet exists.
  PaymentKeyCardModel::Deps d;
  d.serviceExists = [] { return true; };
  d.current = [service] { return service->current(); };
  d.designate = [service](std::string id) { return service->designate(std::move(id)); };
  // A coroutine lambda keeps its captures in the function object, not in the coroutine's frame.
  // The loop over `wallets` stays valid because the model holds its own copy of the function until
  // the wait ends.
  d.getWallet = [wallets](std::string id) -> Future<std::optional<WalletInfo>> {
    for (const WalletInfo& w : wallets) {
      if (w.walletId == id) co_return w;
    }
    co_return std::nullopt;
  };
  d.getAllWallets = [wallets] { return makeReadyFuture(wallets); };
  d.chooseWallet = [&shown](WalletChoice c) {
    shown.push_back(c);
    return makeReadyFuture(std::optional<std::size_t>(0));
  };
  d.network = [] { return std::optional<std::string>("regtest"); };
  d.formats = english;
  Lifetime life;
  PaymentKeyCardModel m(d, life.ref());
  real.run(m.load());
  EXPECT_EQ(m.body(), PaymentKeyCardModel::Body::notSetUp);
  real.run(m.setUp());
  ASSERT_EQ(m.body(), PaymentKeyCardModel::Body::setUp) << m.error().value_or("");
  ASSERT_TRUE(m.identity());
  EXPECT_EQ(m.identity()->walletId, "w-alice");
  // The context is tied to both the identity's public key and the network, so it is computed here
  // from the same two values and compared.
  EXPECT_EQ(m.identity()->anchorContextHex, app::AnchorContexts::brc100Hex(alice.publicKey(), "regtest"));
  // A compressed public key has 33 bytes, hence 66 hex digits.
  EXPECT_EQ(m.identity()->identityKey.size(), 66u);
  EXPECT_EQ(m.sharedKey(), "regtest:" + m.identity()->identityKey);
  // Asks the service itself, to show that the choice was recorded there and not just in the card.
  EXPECT_EQ(real.run(service->designatedWallet()), "w-alice");
  Lifetime again;
  // A second model over the same ports and with its own lifetime. It only loads, so whatever it
  // shows came from the service.
  PaymentKeyCardModel reopened(d, again.ref());
  real.run(reopened.load());
  EXPECT_EQ(reopened.identity(), m.identity()) << "the designation holds for the next card";
  EXPECT_EQ(reopened.heldByText(), "Held by Alice's wallet");
}

// The ports over the registry: no identity service reads as not started;
// with the real service and facade the key is found, shared in the facade's
// network's form, and a closed wallet database is the error line.
TEST(PaymentKeyCardModel, PortsOverTheRegistry) {
  app::testing::Brc100Rig real({{"w-alice", app::testing::FakeKeyWallet{.rootHex = app::testing::kAliceRoot}}},
                               "test");
  Services services;
  auto clipboardBackend = std::make_shared<FakeClipboardBackend>();
  auto clipboard = std::make_shared<Clipboard>(clipboardBackend);
  auto queue = SnackQueue::create();
  // Builds a new set of ports for each card over the same registry, which is captured by reference
  // and filled further down.
  auto ports = [&] {
    return paymentKeyCardPorts(services, clipboard, nullptr, nullptr, nullptr, queue->handle(), english);
  };
  {
    // This card runs while the registry is still empty and is gone before the services are
    // provided.
    Lifetime life;
    PaymentKeyCardModel m(ports(), life.ref());
    real.run(m.load());
    EXPECT_EQ(m.body(), PaymentKeyCardModel::Body::notStarted);
  }
  const app::IdentityAccount alice = real.identity(app::testing::kAlicePhrase);
  auto service = real.service(alice);
  // Designated straight through the service, with no card involved, so the card below has to find
  // the key by loading.
  const Brc100Identity designated = real.run(service->designate("w-alice"));
  services.provide<app::Brc100IdentityService>(service);
  services.provide<app::BitcoinWalletService>(real.facade);
  Lifetime life;
  PaymentKeyCardModel m(ports(), life.ref());
  real.run(m.load());
  ASSERT_EQ(m.body(), PaymentKeyCardModel::Body::setUp);
  // The whole identity is compared, which shows that the failed wallet lookup took nothing from
  // it.
  EXPECT_EQ(m.identity(), designated);
  EXPECT_EQ(m.error(), "The wallet holding your payment key cannot be reached.")
      << "no wallet database is open in this test";
  EXPECT_EQ(m.sharedKey(), "testnet:" + designated.identityKey);
  real.run(m.share());
  EXPECT_EQ(clipboardBackend->text(), "testnet:" + designated.identityKey) << "sharing copies on this desktop";
}

}  // namespace payment_key_card_model_test
}  // namespace qm::ui
