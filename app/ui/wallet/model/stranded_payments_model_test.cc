#include "app/ui/wallet/model/stranded_payments_model.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/console_line.h"
#include "app/services/offline_payment_service.h"
#include "app/ui/wallet/model/wallet_model_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::ui {
namespace {

// A scripted offline payment service: each check and reclaim waits for the
// test to answer it.
class ScriptedOfflinePayments final : public app::OfflinePaymentService {
 public:
  Future<std::vector<app::OfflinePaymentSend>> waitingSends() override { co_return waiting; }
  Future<std::optional<app::OfflinePaymentSend>> checkNow(std::string paymentId) override {
    checked.push_back(paymentId);
    auto& c = checks[paymentId];
    c = Completer<std::optional<app::OfflinePaymentSend>>();
    return c.future();
  }
  Future<app::OfflinePaymentSend> reclaim(std::string paymentId) override {
    reclaimed.push_back(paymentId);
    auto& c = reclaims[paymentId];
    c = Completer<app::OfflinePaymentSend>();
    return c.future();
  }
  bool isStranded(const app::OfflinePaymentSend& send) const override { return send.isStranded(loopNow()); }

  // Answers a check with the send in `status` (and `networkStatus`).
  void answerCheck(const app::OfflinePaymentSend& send, std::string status,
                   std::optional<std::string> networkStatus = std::nullopt) {
    app::OfflinePaymentSend copy = send;
    copy.status = std::move(status);
    copy.networkStatus = std::move(networkStatus);
    checks.at(send.paymentId).complete(copy);
  }

  std::vector<app::OfflinePaymentSend> waiting;
  std::vector<std::string> checked;
  std::vector<std::string> reclaimed;
  std::map<std::string, Completer<std::optional<app::OfflinePaymentSend>>> checks;
  std::map<std::string, Completer<app::OfflinePaymentSend>> reclaims;
};

class PeerNames final : public app::CounterpartyResolver {
 public:
  Future<app::Counterparty> resolve(std::optional<std::string>, std::optional<std::string>) override {
    co_return app::Counterparty::unknown();
  }
  Future<app::Counterparty> forPeer(std::string peerId) override {
    co_await delay(Duration::seconds(1));
    co_return app::Counterparty{app::CounterpartyKind::contact, "Contact " + peerId.substr(0, 1)};
  }
};

class StrandedTest : public ::testing::Test {
 public:
  StrandedTest() : loop(EventLoop::createVirtual()), service(std::make_shared<ScriptedOfflinePayments>()) {}

  app::OfflinePaymentSend send(std::string id, std::string walletId, std::int64_t sats, Duration waited,
                               std::optional<std::string> note = std::nullopt) {
    app::OfflinePaymentSend s;
    s.paymentId = std::move(id);
    s.walletId = std::move(walletId);
    s.recipientPeerId = "peerABCDEF123456";
    s.amountSats = sats;
    s.description = std::move(note);
    s.status = "handedOff";
    s.createdAt = loop->wallNow() - waited - Duration::hours(1);
    s.handedOffAt = loop->wallNow() - waited;
    return s;
  }
  StrandedPaymentsBannerModel::Deps bannerDeps() {
    StrandedPaymentsBannerModel::Deps deps;
    deps.offline = [this]() -> std::shared_ptr<app::OfflinePaymentService> {
      return running ? service : nullptr;
    };
    deps.formats = [] { return testing::formatsOf("en"); };
    deps.openSheet = [this](std::vector<app::OfflinePaymentSend> sends) {
      opened.push_back(sends.size());
      return sheetClosed.future();
    };
    return deps;
  }
  std::unique_ptr<StrandedPaymentsSheetModel> sheet(std::vector<app::OfflinePaymentSend> sends) {
    StrandedPaymentsSheetModel::Deps deps;
    deps.offline = [this]() -> std::shared_ptr<app::OfflinePaymentService> {
      return running ? service : nullptr;
    };
    deps.names = std::make_shared<PeerNames>();
    deps.confirm = [this](ReclaimConfirmation c) {
      asked.push_back(c.body);
      return makeReadyFuture(true);
    };
    deps.formats = [] { return testing::formatsOf("en"); };
    return std::make_unique<StrandedPaymentsSheetModel>(std::move(sends), std::move(deps), life.ref());
  }
  void idle() { loop->runUntilIdle(); }

  std::unique_ptr<EventLoop> loop;
  std::shared_ptr<ScriptedOfflinePayments> service;
  bool running = true;
  Lifetime life;
  Completer<void> sheetClosed;
  std::vector<std::size_t> opened;
  std::vector<std::string> asked;
  app::ConsoleCapture console;
};

TEST_F(StrandedTest, TheBanner) {
  struct Case {
    const char* name;
    std::vector<app::OfflinePaymentSend> waiting;
    bool running;
    bool shows;
    std::string icon;
    std::string title;
    std::string subtitle;
  };
  const Case cases[] = {
      {"one stranded and two younger",
       {send("a", "w", 1000, Duration::hours(24 * 4)), send("b", "w", 2000, Duration::hours(24 * 1)),
        send("c", "w", 3000, Duration::hours(2)), send("x", "other", 50, Duration::hours(24 * 9))},
       true, true, "hourglass", "3 payments not collected",
       "6,000 sats held until the payee collects them. Click to review or reclaim."},
      {"one younger send",
       {send("b", "w", 2000, Duration::hours(24 * 1))},
       true, true, "unread-mail", "1 payment waiting to be collected",
       "2,000 sats held until the payee collects them. Click to review or reclaim."},
      {"handed off exactly three days ago",
       {send("b", "w", 2000, Duration::hours(24 * 3))},
       true, true, "unread-mail", "1 payment waiting to be collected", ""},
      {"one second more than three days",
       {send("b", "w", 2000, Duration::hours(24 * 3) + Duration::seconds(1))},
       true, true, "hourglass", "1 payment was never collected", ""},
      {"no service", {send("a", "w", 1000, Duration::hours(24 * 4))}, false, false, "", "", ""},
      {"nothing waiting", {}, true, false, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service->waiting = c.waiting;
    running = c.running;
    StrandedPaymentsBannerModel banner("w", nullptr, bannerDeps(), life.ref());
    loop->runUntilComplete(banner.load());
    EXPECT_EQ(banner.shows(), c.shows);
    if (!c.shows) continue;
    EXPECT_EQ(banner.icon(), c.icon);
    EXPECT_EQ(banner.title(), c.title);
    if (!c.subtitle.empty()) {
      EXPECT_EQ(banner.subtitle(), c.subtitle);
    }
  }
}

TEST_F(StrandedTest, TheBannerReloadsAndCallsBackAfterTheSheet) {
  service->waiting = {send("a", "w", 1000, Duration::hours(24 * 4))};
  int changes = 0;
  StrandedPaymentsBannerModel banner("w", [&] { ++changes; }, bannerDeps(), life.ref());
  loop->runUntilComplete(banner.load());
  Future<void> opening = banner.open();
  idle();
  EXPECT_EQ(opened, std::vector<std::size_t>{1});
  service->waiting.clear();
  EXPECT_EQ(changes, 0) << "nothing before the sheet closed";
  sheetClosed.complete();
  loop->runUntilComplete(opening);
  EXPECT_FALSE(banner.shows()) << "loaded again";
  EXPECT_EQ(changes, 1);
}

TEST_F(StrandedTest, StateOfAStoredStatus) {
  using S = StrandedRowState;
  const std::pair<std::optional<std::string>, S> cases[] = {
      {"collected", S::collected}, {"confirmed", S::collected}, {"reclaimed", S::reclaimed},
      {"failed", S::failed},       {"untracked", S::untracked}, {"handedOff", S::waiting},
      {std::nullopt, S::waiting}};
  for (const auto& [status, state] : cases) EXPECT_EQ(strandedStateOf(status), state) << status.value_or("(none)");
}

TEST_F(StrandedTest, TheSheetChecksEverySendSideBySide) {
  const auto stranded = send("a", "w", 1000, Duration::hours(24 * 4), "rent");
  const auto younger = send("b", "w", 2000, Duration::hours(24 * 1));
  const auto spent = send("c", "w", 3000, Duration::hours(24 * 5));
  const auto confirmed = send("d", "w", 4000, Duration::hours(24 * 5));
  auto s = sheet({stranded, younger, spent, confirmed});
  Future<void> started = s->start();
  idle();
  EXPECT_EQ(service->checked, (std::vector<std::string>{"a", "b", "c", "d"})) << "all at once";
  auto rows = s->rows();
  EXPECT_EQ(rows[0].statusText, "Checking the network…");
  EXPECT_EQ(rows[0].end, StrandedRowEnd::spinner);
  EXPECT_EQ(rows[0].title, "1,000 sats to peer …123456") << "the short peer form before the name arrives";
  EXPECT_EQ(rows[0].sentLine.substr(rows[0].sentLine.size() - 8), " · rent");

  loop->advance(Duration::seconds(1));
  idle();
  service->answerCheck(stranded, "handedOff");
  service->answerCheck(younger, "handedOff");
  service->answerCheck(spent, "failed", "INPUT_SPENT");
  service->answerCheck(confirmed, "confirmed");
  loop->runUntilComplete(started);
  rows = s->rows();
  EXPECT_EQ(rows[0].title, "1,000 sats to Contact p");
  EXPECT_EQ(rows[0].statusText, "Never collected");
  EXPECT_EQ(rows[0].end, StrandedRowEnd::reclaimButton);
  EXPECT_TRUE(rows[0].reclaimEnabled);
  EXPECT_EQ(rows[1].statusText, "Waiting for Contact p to collect it");
  EXPECT_EQ(rows[1].end, StrandedRowEnd::nothing) << "only a stranded send can be reclaimed";
  EXPECT_EQ(rows[2].statusText,
            "Contact p can never collect this payment: a coin it uses was already spent. Nothing is held.");
  EXPECT_EQ(rows[2].end, StrandedRowEnd::errorMark);
  EXPECT_EQ(rows[3].statusText, "Contact p collected this payment");
  EXPECT_TRUE(rows[3].settled);
  EXPECT_EQ(rows[3].end, StrandedRowEnd::checkMark);
}

TEST_F(StrandedTest, AFailedCheckIsUncheckableAndStillReclaimable) {
  const auto stranded = send("a", "w", 1000, Duration::hours(24 * 4));
  auto s = sheet({stranded});
  Future<void> started = s->start();
  idle();
  service->checks.at("a").completeError(std::make_exception_ptr(StateError("relay down")));
  loop->runUntilComplete(started);
  EXPECT_EQ(s->stateOf("a"), StrandedRowState::uncheckable);
  EXPECT_EQ(s->rows()[0].end, StrandedRowEnd::reclaimButton);
  EXPECT_EQ(console.lines(), std::vector<std::string>{"[StrandedPayments] check of a failed: Bad state: relay down"});
}

TEST_F(StrandedTest, NoServiceMarksEveryRowUncheckable) {
  running = false;
  auto s = sheet({send("a", "w", 1000, Duration::hours(24 * 4)), send("b", "w", 1000, Duration::hours(24 * 1))});
  loop->runUntilComplete(s->start());
  for (const auto& row : s->rows()) {
    EXPECT_EQ(row.state, StrandedRowState::uncheckable);
    EXPECT_EQ(row.statusText, "Could not reach the network");
    EXPECT_EQ(row.end, StrandedRowEnd::nothing);
  }
  loop->runUntilComplete(s->reclaim("a"));
  EXPECT_TRUE(service->reclaimed.empty());
}

TEST_F(StrandedTest, Reclaiming) {
  struct Case {
    const char* name;
    std::exception_ptr failure;
    StrandedRowState state;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"reclaimed", nullptr, StrandedRowState::reclaimed, std::nullopt},
      {"refused as collected", std::make_exception_ptr(app::OfflinePaymentCollected("collected")),
       StrandedRowState::collected, std::nullopt},
      {"refused as untracked", std::make_exception_ptr(app::OfflinePaymentUntracked("unknown")),
       StrandedRowState::untracked, std::nullopt},
      {"another failure",
       std::make_exception_ptr(app::OfflinePaymentFailure("no answer", app::ErrorCode::reclaimCannotCheck)),
       StrandedRowState::waiting, "placeholder"},
      {"a failure without a code", std::make_exception_ptr(StateError("boom")), StrandedRowState::waiting,
       "The payment could not be reclaimed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto first = send("a", "w", 1000, Duration::hours(24 * 4));
    const auto second = send("b", "w", 1000, Duration::hours(24 * 4));
    auto s = sheet({first, second});
    Future<void> started = s->start();
    idle();
    service->answerCheck(first, "handedOff");
    service->answerCheck(second, "handedOff");
    loop->runUntilComplete(started);

    Future<void> reclaiming = s->reclaim("a");
    idle();
    auto rows = s->rows();
    EXPECT_EQ(rows[0].state, StrandedRowState::reclaiming);
    EXPECT_EQ(rows[0].end, StrandedRowEnd::spinner);
    EXPECT_FALSE(rows[1].reclaimEnabled) << "one reclaim at a time";
    loop->runUntilComplete(s->reclaim("b"));
    EXPECT_EQ(s->stateOf("b"), StrandedRowState::waiting) << "a second reclaim does not start";

    if (c.failure) {
      service->reclaims.at("a").completeError(c.failure);
    } else {
      service->reclaims.at("a").complete(first);
    }
    loop->runUntilComplete(reclaiming);
    rows = s->rows();
    EXPECT_EQ(rows[0].state, c.state);
    if (c.error && *c.error == "placeholder") {
      EXPECT_TRUE(rows[0].error.has_value());
      EXPECT_NE(*rows[0].error, "The payment could not be reclaimed.") << "the code's own sentence";
    } else {
      EXPECT_EQ(rows[0].error, c.error);
    }
    EXPECT_TRUE(rows[1].reclaimEnabled);
    service->reclaimed.clear();
  }
  EXPECT_NE(asked.front().find("The 1,000 sats come back"), std::string::npos) << asked.front();
}

TEST_F(StrandedTest, ResultsAfterTheSheetClosedChangeNothing) {
  const auto stranded = send("a", "w", 1000, Duration::hours(24 * 4));
  auto s = sheet({stranded});
  Future<void> started = s->start();
  idle();
  life.end();
  service->answerCheck(stranded, "confirmed");
  loop->runUntilComplete(started);
  EXPECT_EQ(s->stateOf("a"), StrandedRowState::checking);
}

}  // namespace
}  // namespace qm::ui
