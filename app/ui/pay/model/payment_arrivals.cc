/*
 * Reports each newly validated transaction once, after looking up its amount, sender and wallet
 * name. The subscription and the seeding in `start` share one `seen` set: the seeding fills it
 * silently, while a package leads to a lookup only if its txid was not in it yet. All state sits
 * in a shared `State`, so a lookup can outlive the `PaymentArrivals` object and learns from
 * `disposed` that it must end.
 */
#include "app/ui/pay/model/payment_arrivals.h"

#include <exception>
#include <set>
#include <utility>

#include "app/models/console_line.h"
#include "platform/log/duration.h"
#include "platform/log/errors.h"

namespace qm::ui {

struct PaymentArrivals::State {
  PaymentArrivals::Deps deps;
  std::function<void(ReceivedPayment)> onArrival;
  std::set<std::string> seen;
  std::function<void()> cancel;
  bool disposed = false;
};

namespace payment_arrivals_detail {

// The arguments are taken by value because the coroutine's frame must own them across its awaits.
Future<void> resolve(std::shared_ptr<PaymentArrivals::State> state, std::string txid, std::string walletId) {
  std::optional<app::TransactionInfo> found;
  for (int attempt = 0; attempt < PaymentArrivals::kAttempts && !found && !state->disposed; ++attempt) {
    // The first read happens at once, so 10 attempts have 9 gaps: 2.7 seconds of waiting plus the
    // reads themselves.
    if (attempt > 0) {
      co_await delay(Duration::milliseconds(PaymentArrivals::kAttemptGapMs));
      if (state->disposed) co_return;
    }
    try {
      const auto recent = co_await state->deps.recent(walletId, PaymentArrivals::kRecent);
      for (const auto& tx : recent) {
        if (tx.txid == txid) {
          found = tx;
          break;
        }
      }
    } catch (const std::exception&) {
      // The wallet database is busy or closed: the next attempt reads again.
    }
  }
  if (state->disposed) co_return;
  ReceivedPayment payment;
  if (found) {
    payment.amountSats = found->amount.toInt64();
    if (state->deps.from) {
      try {
        payment.from = co_await state->deps.from(*found);
      } catch (const std::exception&) {
        payment.from.reset();
      }
    }
  }
  if (state->deps.walletName) {
    try {
      payment.walletName = co_await state->deps.walletName(walletId);
    } catch (const std::exception&) {
      payment.walletName.reset();
    }
  }
  // `dispose` may have run during the awaits above, and nothing may be reported after it.
  if (state->disposed) co_return;
  if (state->onArrival) state->onArrival(std::move(payment));
}

}  // namespace payment_arrivals_detail

PaymentArrivals::PaymentArrivals(Deps deps, std::function<void(ReceivedPayment)> onArrival)
    : state_(std::make_shared<State>()) {
  state_->deps = std::move(deps);
  state_->onArrival = std::move(onArrival);
}

PaymentArrivals::~PaymentArrivals() { dispose(); }

bool PaymentArrivals::disposed() const { return state_->disposed; }

void PaymentArrivals::dispose() {
  if (state_->disposed) return;
  state_->disposed = true;
  if (state_->cancel) {
    // Moved out and cleared before the call, so the canceller runs once even if it leads back into
    // `dispose`.
    auto cancel = std::move(state_->cancel);
    state_->cancel = nullptr;
    cancel();
  }
}

Future<void> PaymentArrivals::start() {
  std::shared_ptr<State> state = state_;
  if (state->disposed) co_return;
  if (state->deps.subscribe) {
    // A weak pointer, since the state owns the canceller: a strong one held by the subscription
    // could keep both alive in a circle.
    std::weak_ptr<State> weak = state;
    state->cancel = state->deps.subscribe([weak](ValidatedPackage package) {
      auto s = weak.lock();
      if (!s || s->disposed) return;
      // This test comes before the insert, so a package without a wallet does not use up its txid,
      // and a later complete one is still reported.
      if (!package.valid || !package.txid || !package.walletId || package.walletId->empty()) return;
      if (!s->seen.insert(*package.txid).second) return;
      payment_arrivals_detail::resolve(s, *package.txid, *package.walletId);
    });
  }
  if (!state->deps.allWallets || !state->deps.recent) co_return;
  std::vector<app::WalletInfo> wallets;
  try {
    wallets = co_await state->deps.allWallets();
  } catch (const std::exception& error) {
    app::consoleLine(std::string("[PaymentArrivals] wallets not read: ") + error.what());
    co_return;
  }
  for (const auto& wallet : wallets) {
    if (state->disposed) co_return;
    try {
      const auto recent = co_await state->deps.recent(wallet.walletId, kRecent);
      // A wallet whose read fails is skipped with a log line, and the remaining wallets are still
      // seeded.
      for (const auto& tx : recent) state->seen.insert(tx.txid);
    } catch (const std::exception& error) {
      app::consoleLine(std::string("[PaymentArrivals] recent transactions not read: ") + error.what());
    }
  }
}

}  // namespace qm::ui
