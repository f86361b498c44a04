/*
 * Runs one request and its reply as a race between two callbacks, the waiter held by the
 * coordinator actor and a timer on the current event loop. Both share a single completer, and
 * whichever fires first settles it. The request itself goes through the actor reference, while
 * waiters are registered and dropped directly on the coordinator object, so both must belong to
 * the same coordinator.
 */
#include "wallet/actors/wallet_coordinator.h"

#include <utility>

#include "platform/async/event_loop.h"
#include "platform/async/timer.h"
#include "wallet/actors/wallet_coordinator_actor.h"

namespace qm::wallet::coordinator {

WalletCoordinator::WalletCoordinator(runtime::ActorRefPtr coordinatorRef,
                                     std::shared_ptr<WalletCoordinatorActor> coordinator)
    : ref_(std::move(coordinatorRef)), coordinator_(std::move(coordinator)) {
  // Tests the members because the parameters have been moved from by now.
  if (!ref_ || !coordinator_) throw ArgumentError("The facade needs the coordinator and its reference");
}

void WalletCoordinator::tell(CoordinatorRequestPtr request) const { ref_->tell(std::move(request)); }

void WalletCoordinator::tellMessage(runtime::MessagePtr message) const { ref_->tell(std::move(message)); }

std::string WalletCoordinator::durationText(Duration d) { return d.toString(); }

Future<CoordinatorEventPtr> WalletCoordinator::askEvent(CoordinatorRequestPtr request,
                                                        std::optional<Duration> timeout) const {
  const std::string requestId = request->requestId;
  // The timer callback copies this pointer, so it needs no `this` and can still drop the waiter if
  // the facade is gone.
  std::shared_ptr<WalletCoordinatorActor> coordinator = coordinator_;
  // Must be read before awaitReply, which registers the id itself.
  const bool duplicate = coordinator->awaitsReply(requestId);
  Future<CoordinatorEventPtr> waiter = coordinator->awaitReply(requestId);
  if (duplicate) {
    // Fails with the "already awaited" error; the request is not sent again.
    CoordinatorEventPtr never = co_await waiter;
    co_return never;
  }
  ref_->tell(request);
  // The caller's limit wins: with 300 seconds given, the request's own replyTimeout is not
  // consulted.
  const Duration limit = timeout.value_or(request->replyTimeout());
  Completer<CoordinatorEventPtr> result;
  Timer timer = EventLoop::currentOrThrow().startTimer(limit, [result, coordinator, request, limit]() mutable {
    if (result.isCompleted()) return;
    coordinator->forgetReply(request->requestId);
    result.completeError(TimeoutError("No reply to " + request->typeName() + " " + request->requestId + " within " +
                                          durationText(limit) +
                                          "; it may still finish, and its reply then arrives on the event stream",
                                      limit));
  });
  waiter.onComplete([result, timer](const Future<CoordinatorEventPtr>& done) mutable {
    timer.cancel();
    // After a time-out the result is already completed, and a completer must not be completed
    // twice.
    if (!result.isCompleted()) detail::forwardOutcome(done, result);
  });
  Future<CoordinatorEventPtr> waiting = result.future();
  CoordinatorEventPtr event = co_await waiting;
  // An ErrorEvent fails with its error, a reply with its failure.
  if (std::optional<std::string> failure = event->requestFailure()) {
    throw CoordinatorFailure(requestId, std::move(*failure), event);
  }
  co_return event;
}

}  // namespace qm::wallet::coordinator
