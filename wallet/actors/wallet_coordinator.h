#pragma once

// `WalletCoordinator`: the handle through which the wallet worker sends every
// request to the wallet library.
//
// `tell` sends a request and returns at once; its reply, if any, arrives only
// on the coordinator event stream. `ask` registers a waiter for the
// request's id on the coordinator object, sends the request, waits for the
// event published for that id (at most the given limit, else the request's
// `replyTimeout`) and turns failures into errors:
//
// | what happened                            | what `ask` raises                         |
// |------------------------------------------|-------------------------------------------|
// | nothing within the limit                 | TimeoutError "No reply to <Request> <id>  |
// |                                          | within <h:mm:ss.ffffff>; it may still     |
// |                                          | finish, and its reply then arrives on the |
// |                                          | event stream" (the waiter is dropped)     |
// | an ErrorEvent for the id                 | CoordinatorFailure with its error text    |
// | a reply whose failure() is set           | CoordinatorFailure with that text         |
// | a reply of another class than R          | StateError "<Request> <id> was answered   |
// |                                          | with <Event>, not <R>"                    |
// | the id is already awaited                | StateError "A reply to request <id> is    |
// |                                          | already awaited; ..." and nothing is sent |
// | the coordinator had stopped              | CoordinatorFailure "The coordinator has   |
// |                                          | stopped"                                  |
// | the coordinator stopped while waiting    | CoordinatorFailure "The coordinator       |
// |                                          | stopped before it answered"               |
//
// A request whose id is already awaited is never sent: sending it would run a
// payment or a wallet creation a second time while its caller is told it
// failed. The first ask still receives its reply.
//
// Use on the coordinator's event loop only; the waiter is registered before
// the request is sent, so no reply can overtake it.

#include <memory>
#include <optional>

#include "platform/async/future.h"
#include "platform/log/duration.h"
#include "runtime/actor_ref.h"
#include "wallet/actors/coordinator_messages.h"

namespace qm::wallet::coordinator {

class WalletCoordinatorActor;

class WalletCoordinator {
 public:
  WalletCoordinator(runtime::ActorRefPtr coordinatorRef, std::shared_ptr<WalletCoordinatorActor> coordinator);

  // Sends the request; touches no waiter.
  void tell(CoordinatorRequestPtr request) const;
  // Sends a message of the coordinator's own that is not a request (one
  // with no reply, such as CheckPendingTransactionsCommand).
  void tellMessage(runtime::MessagePtr message) const;

  // The reply to the request, of class R (see the table above).
  template <class R = CoordinatorReply>
  Future<std::shared_ptr<const R>> ask(CoordinatorRequestPtr request,
                                       std::optional<Duration> timeout = std::nullopt) const {
    return castReply<R>(askEvent(request, timeout), request);
  }

  // "<hours>:<mm>:<ss>.<microseconds>", as the time-out text writes a limit.
  static std::string durationText(Duration d);

  // The answered event as a reply of class R; StateError naming the request,
  // the event's class and R when it is another. Used by whatever else asks
  // the coordinator on the same terms.
  template <class R>
  static Future<std::shared_ptr<const R>> castReply(Future<CoordinatorEventPtr> answering,
                                                    CoordinatorRequestPtr request) {
    CoordinatorEventPtr event = co_await answering;
    if constexpr (runtime::DeclaredMessage<R>) {
      if (event->messageTypeId() == runtime::messageTypeIdOf<R>()) co_return std::static_pointer_cast<const R>(event);
    } else if (auto reply = std::dynamic_pointer_cast<const R>(event)) {
      co_return reply;
    }
    throw StateError(request->typeName() + " " + request->requestId + " was answered with " + event->typeName() +
                     ", not " + runtime::typeNameOf<R>());
  }

 private:
  // The event published for the request, failures already raised.
  Future<CoordinatorEventPtr> askEvent(CoordinatorRequestPtr request, std::optional<Duration> timeout) const;

  runtime::ActorRefPtr ref_;
  std::shared_ptr<WalletCoordinatorActor> coordinator_;
};

}  // namespace qm::wallet::coordinator
