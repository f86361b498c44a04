#include "app/ui/wallet/model/held_payment_panel_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/console_line.h"
#include "app/models/offline_payment_send.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/wallet/model/wallet_model_test_support.h"
#include "platform/log/errors.h"

namespace qm::ui {
namespace {

using testing::WalletScreensRig;

constexpr char kTxid[] = "held-tx";

class HeldPanelTest : public ::testing::Test {
 public:
  HeldPanelTest() { app::WalletQueryService::clearCaches(); }
  ~HeldPanelTest() override { app::WalletQueryService::clearCaches(); }

  std::unique_ptr<HeldPaymentPanelModel> panel() {
    HeldPaymentPanelModel::Deps deps;
    auto db = rig.walletDb();
    deps.query = [this, db] {
      if (walletDbClosed) throw StateError("Wallet database not initialized. Call openWalletDB() first.");
      return app::WalletQueryService(db);
    };
    auto identity = rig.services.identityDb();
    deps.identityDb = [identity] { return identity; };
    auto facade = rig.services.facade;
    deps.wallet = [facade] { return facade; };
    deps.confirm = [this](ReclaimConfirmation c) {
      asked.push_back(c);
      return makeReadyFuture(answer);
    };
    deps.formats = [] { return testing::formatsOf("en"); };
    return std::make_unique<HeldPaymentPanelModel>(
        "w", kTxid, 1500, "Bo", [this](std::string text) { outcomes.push_back(std::move(text)); }, std::move(deps),
        life.ref());
  }
  void heldFor(Duration d) { rig.held("w", kTxid, rig.loop().wallNow() - d); }
  void offlineSend() {
    app::OfflinePaymentSend send;
    send.paymentId = "pay-1";
    send.walletId = "w";
    send.txid = kTxid;
    send.status = "handedOff";
    rig.loop().runUntilComplete(app::OfflinePaymentSend::store(rig.services.identityDb(), send, rig.loop().wallNow()));
  }
  void run(Future<void> f) { rig.loop().runUntilComplete(f); }

  WalletScreensRig rig;
  Lifetime life;
  bool walletDbClosed = false;
  bool answer = true;
  std::vector<ReclaimConfirmation> asked;
  std::vector<std::string> outcomes;
};

TEST_F(HeldPanelTest, WhetherItShows) {
  struct Case {
    const char* name;
    Duration held;
    bool offline;
    bool dbClosed;
    HeldPanelState expected;
  };
  const Case cases[] = {
      {"held nine minutes", Duration::minutes(9), false, false, HeldPanelState::hidden},
      {"held ten minutes", Duration::minutes(10), false, false, HeldPanelState::held},
      {"an offline payment, however long", Duration::hours(500), true, false, HeldPanelState::hidden},
      {"no wallet database", Duration::hours(1), false, true, HeldPanelState::hidden},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wallet::deferredPaymentEntitys(*rig.walletDb()).clear();
    app::offlinePaymentSends(*rig.services.identityDb()).clear();
    rig.services.console.clear();
    heldFor(c.held);
    if (c.offline) offlineSend();
    walletDbClosed = c.dbClosed;
    auto p = panel();
    run(p->load());
    EXPECT_EQ(p->state(), c.expected);
    if (c.dbClosed) {
      EXPECT_EQ(rig.services.console.lines(),
                std::vector<std::string>{"[HeldPayment] could not check held-tx: Bad state: Wallet database not "
                                         "initialized. Call openWalletDB() first."});
    }
  }
}

TEST_F(HeldPanelTest, NoHeldPaymentStaysHidden) {
  rig.held("w", kTxid, rig.loop().wallNow() - Duration::hours(1), "reclaimed");
  auto p = panel();
  run(p->load());
  EXPECT_EQ(p->state(), HeldPanelState::hidden);
}

TEST_F(HeldPanelTest, Reclaiming) {
  struct Case {
    const char* mode;
    HeldPanelState state;
    std::optional<std::string> error;
    std::vector<std::string> outcomes;
  };
  const Case cases[] = {
      {"reclaimed", HeldPanelState::reclaimed, std::nullopt, {"Reclaimed. The funds come back to this wallet."}},
      {"payeeHadIt", HeldPanelState::payeeHadIt, std::nullopt, {"Bo collected this payment"}},
      {"retrying", HeldPanelState::held, "The payment could not be reclaimed.", {}},
      {"reclaimFails", HeldPanelState::held, "The payment could not be reclaimed.", {}},
  };
  heldFor(Duration::minutes(30));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    rig.mode->set(c.mode);
    outcomes.clear();
    auto p = panel();
    run(p->load());
    ASSERT_EQ(p->state(), HeldPanelState::held);
    EXPECT_TRUE(p->body().find("1,500 sats are still held") != std::string::npos) << p->body();
    Future<void> reclaiming = p->reclaim();
    rig.loop().runUntilIdle();
    if (!reclaiming.isCompleted()) {
      EXPECT_EQ(p->state(), HeldPanelState::reclaiming);
      EXPECT_EQ(p->buttonText(), "Reclaiming…");
      EXPECT_FALSE(p->buttonEnabled());
    }
    run(std::move(reclaiming));
    EXPECT_EQ(p->state(), c.state);
    EXPECT_EQ(p->errorText(), c.error);
    EXPECT_EQ(outcomes, c.outcomes);
    EXPECT_EQ(p->showsButton(), c.state == HeldPanelState::held);
    if (c.state == HeldPanelState::held) {
      EXPECT_TRUE(p->buttonEnabled()) << "the button again";
    }
  }
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front().title, "Reclaim this payment?");
  EXPECT_EQ(asked.front().confirm, "Reclaim");
}

TEST_F(HeldPanelTest, AnsweringNoChangesNothing) {
  heldFor(Duration::minutes(30));
  answer = false;
  auto p = panel();
  run(p->load());
  run(p->reclaim());
  EXPECT_EQ(p->state(), HeldPanelState::held);
  EXPECT_TRUE(rig.services.receivedOf("ReclaimDeferredPayment").empty());
}

}  // namespace
}  // namespace qm::ui
