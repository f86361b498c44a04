#pragma once

// `walletRequest`: the one way to send one message to the wallet worker and
// wait for the one message that answers it.
//
// The answer is the first message of class T on `events` for which `match`
// answers true. The subscription is in place before `send` is called, so an
// answer cannot slip past; `send`'s own failure is thrown at once (nothing is
// left subscribed). When `timeout` passes first the result fails with the
// platform's TimeoutError carrying the limit; a none timeout waits without
// limit. Nothing here cancels the work in the worker: a late answer still
// reaches every other subscriber of `events`.

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "app/wallet_worker/wallet_message_registry.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/log/duration.h"

namespace qm::app {

using WalletEvents = BroadcastStream<worker::WalletMessagePtr>;
using WalletSend = std::function<void(worker::WalletMessagePtr)>;

inline constexpr Duration kWalletRequestTimeout = Duration::seconds(30);

namespace wallet_request_detail {

template <class T>
struct Pending {
  Completer<std::shared_ptr<const T>> answer;
  StreamSubscription<worker::WalletMessagePtr> subscription;
};

}  // namespace wallet_request_detail

namespace wallet_request_detail {

template <class T>
struct Wait {
  std::shared_ptr<Pending<T>> pending;
  Future<std::shared_ptr<const T>> result;
};

template <class T>
Wait<T> startWait(const WalletEvents& events, std::function<bool(const T&)> match, std::optional<Duration> timeout) {
  auto pending = std::make_shared<Pending<T>>();
  std::weak_ptr<Pending<T>> weak = pending;
  pending->subscription = events.listen(
      [weak, match = std::move(match)](const worker::WalletMessagePtr& message) {
        auto self = weak.lock();
        if (!self || self->answer.isCompleted()) return;
        auto typed = std::dynamic_pointer_cast<const T>(message);
        if (!typed || !match(*typed)) return;
        self->answer.complete(std::move(typed));
        self->subscription.cancel();
      },
      nullptr,
      [weak] {
        auto self = weak.lock();
        if (self && !self->answer.isCompleted()) {
          self->answer.completeError(std::make_exception_ptr(StateError("The wallet event stream closed")));
        }
      });
  Future<std::shared_ptr<const T>> result = pending->answer.future();
  if (timeout) result = qm::timeout(result, *timeout);
  // The pending state lives as long as the wait (the result's listener holds
  // it); the subscription ends with the first outcome, time-out included.
  result.onComplete([pending](const Future<std::shared_ptr<const T>>&) { pending->subscription.cancel(); });
  return {std::move(pending), std::move(result)};
}

}  // namespace wallet_request_detail

// The first message of class T on `events` that `match` accepts, from now on;
// the subscription ends with it. Bounded by `timeout` when one is given (the
// stream closing first fails it with a StateError).
template <class T>
Future<std::shared_ptr<const T>> firstWalletEvent(const WalletEvents& events, std::function<bool(const T&)> match,
                                                  std::optional<Duration> timeout) {
  return wallet_request_detail::startWait<T>(events, std::move(match), timeout).result;
}

template <class T>
Future<std::shared_ptr<const T>> walletRequest(worker::WalletMessagePtr message, const WalletEvents& events,
                                               std::function<bool(const T&)> match, const WalletSend& send,
                                               std::optional<Duration> timeout = kWalletRequestTimeout) {
  auto wait = wallet_request_detail::startWait<T>(events, std::move(match), timeout);
  try {
    send(std::move(message));
  } catch (...) {
    wait.pending->subscription.cancel();
    if (!wait.pending->answer.isCompleted()) {
      wait.pending->answer.completeError(std::current_exception());
    }
    throw;
  }
  return wait.result;
}

}  // namespace qm::app
