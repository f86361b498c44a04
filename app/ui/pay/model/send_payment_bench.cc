// One payment to a contact through the pay-a-contact model, from its send
// to its sent card, beside PaymentService::pay called bare with the same
// amount, payee and wallet in the same run. Both go through the real payment
// service; its peer-to-peer side is a loopback that reports each payment
// completed on the next turn of the loop. The model's own share (the balance
// refresh, the checks, authentication below the threshold, the events it
// follows and the card) is what the ratio shows (aim: within 1.1 times).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/p2p_worker/payment_messages.h"
#include "app/services/app_lock_service.h"
#include "app/services/payment_service.h"
#include "app/ui/pay/model/pay_model_test_support.h"
#include "app/ui/pay/model/send_payment_model.h"
#include "platform/async/event_loop.h"
#include "platform/async/timer.h"
#include "platform/crypto/random.h"

namespace qm::ui {
namespace send_payment_bench {

namespace pw = app::p2p_worker;

struct Fixture {
  Fixture() : loop(EventLoop::createVirtual()), lock(std::int64_t{1'000'000}) {
    app::payment_services::PaymentService::Collaborators c;
    c.send = [this](std::shared_ptr<const pw::P2PIsolateMessage> message) {
      auto command = std::dynamic_pointer_cast<const pw::InitiatePaymentCommand>(message);
      if (!command) return;
      std::optional<std::string> requestId = command->requestId;
      const std::string session = "pay_" + std::to_string(++sessions);
      Timer::oneShot(Duration::milliseconds(0), [this, requestId, session] {
        payments->handlePaymentCompleted(pw::PaymentCompletedEvent(pw::PaymentTxidKeys{session, "ab" + session, requestId}));
      });
    };
    payments = app::payment_services::PaymentService::create(std::move(c));
    contact.name = "payee";
    contact.peerId = "12D3KooWPayee";
  }

  std::unique_ptr<SendPaymentModel> screen() {
    SendPaymentModel::Deps deps;
    deps.readWallet = [](std::string) {
      return makeReadyFuture(std::optional<app::WalletInfo>(pay_testing::walletOf("w1", "Main", 5'000'000)));
    };
    deps.paymentEvents = payments->events();
    deps.payDirect = [this](DirectPayment payment) {
      app::payment_services::PaymentService::Payment p;
      p.amount = payment.amount;
      p.peerId = payment.peerId;
      p.walletId = payment.walletId;
      p.memo = payment.memo;
      p.requestId = payment.requestId;
      return payments->pay(std::move(p));
    };
    deps.confirmSend = [this](std::int64_t amount) { return lock.lock->confirmSend(amount); };
    deps.amountValid = [] { return true; };
    deps.showSent = [this](SentRoute, std::int64_t, std::string, std::optional<std::string>) {
      ++cards;
      return makeReadyFuture();
    };
    deps.showFailed = [](FailedCardRequest) { return makeReadyFuture(FailedChoice::close); };
    deps.newRequestId = [] { return crypto::uuidV4(); };
    deps.formats = [] { return pay_testing::formatsOf("en"); };
    auto model = std::make_unique<SendPaymentModel>("w1", contact, "5000000", std::move(deps), life.ref());
    loop->runUntilComplete(model->open());
    return model;
  }

  std::unique_ptr<EventLoop> loop;
  pay_testing::LockRig lock;
  std::shared_ptr<app::payment_services::PaymentService> payments;
  app::Contact contact;
  Lifetime life;
  int sessions = 0;
  int cards = 0;
};

// Kept to the process's end: its loop must not go before the loops' registry.
// One each, so neither run finds the other's sessions in the service.
Fixture& bareFixture() {
  static Fixture* f = new Fixture();
  return *f;
}
Fixture& screenFixture() {
  static Fixture* f = new Fixture();
  return *f;
}

void BM_BarePaymentServicePay(benchmark::State& state) {
  Fixture& f = bareFixture();
  for (auto _ : state) {
    app::payment_services::PaymentService::Payment p;
    p.amount = 25'000;
    p.peerId = f.contact.peerId;
    p.walletId = "w1";
    p.requestId = crypto::uuidV4();
    app::PaymentOutcome outcome = f.loop->runUntilComplete(f.payments->pay(std::move(p)));
    if (outcome.status != app::PaymentStatus::completed) state.SkipWithError("not completed");
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_BarePaymentServicePay)->Unit(benchmark::kMicrosecond);

void BM_ScreenSendToSentCard(benchmark::State& state) {
  Fixture& f = screenFixture();
  // One open screen pays again and again (the model lets a send follow a
  // completed one; only its view keeps the button off), so nothing but the
  // payment is timed.
  std::unique_ptr<SendPaymentModel> screen = f.screen();
  screen->setAmount(25'000);
  const int before = f.cards;
  for (auto _ : state) f.loop->runUntilComplete(screen->send());
  if (f.cards != before + static_cast<int>(state.iterations())) state.SkipWithError("a payment without its sent card");
}
BENCHMARK(BM_ScreenSendToSentCard)->Unit(benchmark::kMicrosecond);

}  // namespace send_payment_bench
}  // namespace qm::ui
