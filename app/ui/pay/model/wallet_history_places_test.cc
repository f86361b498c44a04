// The pay screens that name the paying wallet's balance follow each change
// of its history while they are open: paying a contact, sending to an
// address, paying a payment key and moving money. All over one table of
// the changes: a history checked has the wallet read again and shows the
// figure read then (never the coins found while it was owed, not even
// before that read ends); one owed again, or being checked, says so at
// once; the amount typed stays.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/services/amounts.h"
#include "app/ui/pay/model/move_money_model.h"
#include "app/ui/pay/model/pay_model_test_support.h"
#include "app/ui/pay/model/pay_payment_key_model.h"
#include "app/ui/pay/model/send_payment_model.h"
#include "app/ui/pay/model/send_to_address_model.h"
#include "app/ui/widgets/model/wallet_history_test_support.h"
#include "platform/async/event_loop.h"

namespace qm::ui {
namespace wallet_history_places_test {

using pay_testing::formatsOf;
using pay_testing::walletOf;

// The wallet as stored, read by every place, and how often it was read.
struct PlaceRig {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  Lifetime life;
  testing::ScriptedHistories histories;
  app::WalletInfo stored = walletOf("a", "Daily", 0);
  int reads = 0;

  std::function<Future<std::optional<app::WalletInfo>>(std::string)> readWallet() {
    return [this](std::string walletId) {
      EXPECT_EQ(walletId, "a");
      ++reads;
      return makeReadyFuture(std::optional<app::WalletInfo>(stored));
    };
  }
};

// One place open over the wallet: what it shows of the balance, and the
// amount typed, as it reads now.
struct Opened {
  std::shared_ptr<void> model;
  std::function<std::string()> shown;
  std::function<std::optional<std::int64_t>()> typed;
};

struct Place {
  const char* name;
  std::function<Opened(PlaceRig&)> open;
  // What the place shows of a figure, and in place of a balance not known
  // (its "Not checked yet", "Checking…").
  std::function<std::string(const std::string& figure)> known;
  std::function<std::string(const std::string& notKnown)> notKnown;
};

std::vector<Place> places() {
  const l10n::AppLocalizations t(*l10n::catalogueNamed("en"));
  const auto formats = [] { return formatsOf("en"); };
  return {
      {"paying a contact",
       [formats](PlaceRig& rig) {
         SendPaymentModel::Deps d;
         d.readWallet = rig.readWallet();
         d.formats = formats;
         d.history = rig.histories.reader();
         d.historyChanges = rig.histories.changes();
         app::Contact contact;
         contact.name = "Bob";
         contact.peerId = "12D3KooWbob";
         auto m = std::make_shared<SendPaymentModel>("a", contact, "0", std::move(d), rig.life.ref());
         rig.loop->runUntilComplete(m->open());
         m->setAmount(1'500);
         SendPaymentModel* shown = m.get();
         return Opened{m,
                       [shown, formats]() -> std::string {
                         if (!shown->balanceKnown()) return "not known";
                         return app::Amounts::format(formats(), shown->balance().value_or(BigInt(-1)).toInt64());
                       },
                       [shown] { return shown->amount(); }};
       },
       [](const std::string& figure) { return figure; }, [](const std::string&) { return std::string("not known"); }},
      {"sending to an address",
       [formats](PlaceRig& rig) {
         SendToAddressModel::Deps d;
         d.readWallet = rig.readWallet();
         d.formats = formats;
         d.history = rig.histories.reader();
         d.historyChanges = rig.histories.changes();
         auto m = std::make_shared<SendToAddressModel>("a", "", std::move(d), rig.life.ref());
         rig.loop->runUntilComplete(m->open());
         m->setAmountText("1,500");
         SendToAddressModel* shown = m.get();
         return Opened{m, [shown] { return shown->availableHint(); }, [shown] { return shown->amountSats(); }};
       },
       [t](const std::string& figure) { return t.sendAddressAvailable("Daily", figure); },
       [t](const std::string&) { return t.walletWithAmount("Daily", t.walletDetailBalanceNotKnown()); }},
      {"paying a payment key",
       [formats](PlaceRig& rig) {
         PayPaymentKeyModel::Deps d;
         d.network = [] { return std::string("main"); };
         d.readWallet = rig.readWallet();
         d.viruDuzRunning = [] { return true; };
         d.formats = formats;
         d.history = rig.histories.reader();
         d.historyChanges = rig.histories.changes();
         auto m = std::make_shared<PayPaymentKeyModel>("a", "0", std::nullopt, false, std::move(d), rig.life.ref());
         rig.loop->runUntilComplete(m->open());
         m->setAmount(1'500);
         PayPaymentKeyModel* shown = m.get();
         return Opened{m, [shown] { return shown->fromText(); }, [shown] { return shown->amount(); }};
       },
       [t](const std::string& figure) { return t.walletWithAmount("\u2068Daily\u2069", figure); },
       [t](const std::string& notKnown) { return t.walletWithAmount("\u2068Daily\u2069", notKnown); }},
      {"moving money",
       [formats](PlaceRig& rig) {
         MoveMoneyModel::Deps d;
         d.readWallets = [&rig] {
           ++rig.reads;
           return makeReadyFuture(std::vector<app::WalletInfo>{rig.stored, walletOf("b", "Savings", 9'000)});
         };
         d.formats = formats;
         d.history = rig.histories.reader();
         d.historyChanges = rig.histories.changes();
         auto m = std::make_shared<MoveMoneyModel>("a", std::string("b"), std::move(d), rig.life.ref());
         rig.loop->runUntilComplete(m->open());
         m->setAmount(1'500);
         MoveMoneyModel* shown = m.get();
         return Opened{m, [shown] { return shown->sourceEntries().at(0).text; }, [shown] { return shown->amount(); }};
       },
       [t](const std::string& figure) { return t.walletWithAmount("\u2068Daily\u2069", figure); },
       [t](const std::string& notKnown) { return t.walletWithAmount("\u2068Daily\u2069", notKnown); }},
  };
}

TEST(WalletHistoryPlaces, ThePayScreensFollowEachChangeOfThePayingWalletsHistory) {
  const WalletHistoryState owed(WalletHistory::owed);
  const WalletHistoryState checking(WalletHistory::checking);
  const WalletHistoryState checked(WalletHistory::checked);
  struct Change {
    const char* name;
    WalletHistoryState before;
    WalletHistoryState after;
    // "Not checked yet", "Checking…" or none (the figure) before and after.
    std::optional<std::string> before_;
    std::optional<std::string> after_;
  };
  const Change changes[] = {
      {"owed, then checked", owed, checked, "Not checked yet", std::nullopt},
      {"checking, then checked", checking, checked, "Checking…", std::nullopt},
      {"checked, then owed with a back-off", checked,
       testing::ScriptedHistories::backingOff(DateTime::local(2026, 3, 1, 14, 7)), std::nullopt, "Not checked yet"},
      {"checked, then checking", checked, checking, std::nullopt, "Checking…"},
  };
  int ran = 0;
  for (const Place& place : places()) {
    for (const Change& c : changes) {
      SCOPED_TRACE(std::string(place.name) + ", " + c.name);
      PlaceRig rig;
      rig.histories.put("a", c.before);
      Opened opened = place.open(rig);
      const std::string shownBefore = c.before_ ? place.notKnown(*c.before_) : place.known("0 sats");
      EXPECT_EQ(opened.shown(), shownBefore);
      const int readsBefore = rig.reads;

      // The history is brought in: the stored figure is the wallet's.
      rig.stored.availableSats = 40'000;
      rig.histories.set("a", c.after);
      if (!c.after_) {
        EXPECT_EQ(opened.shown(), shownBefore) << "the coins found so far are no figure of the wallet";
      }
      rig.loop->runUntilIdle();
      EXPECT_EQ(opened.shown(), c.after_ ? place.notKnown(*c.after_) : place.known("40,000 sats"));
      EXPECT_EQ(rig.reads - readsBefore, c.after_ ? 0 : 1) << "read again only for a history checked";
      EXPECT_EQ(opened.typed(), std::optional<std::int64_t>(1'500));

      // Once the page is gone nothing is read or told.
      rig.life.end();
      rig.histories.set("a", owed);
      rig.histories.set("a", checked);
      rig.loop->runUntilIdle();
      EXPECT_EQ(rig.reads - readsBefore, c.after_ ? 0 : 1) << "read after the page went";
      ++ran;
    }
  }
  EXPECT_EQ(ran, static_cast<int>(places().size() * std::size(changes)));
}

}  // namespace wallet_history_places_test
}  // namespace qm::ui
