#pragma once

// `WorkerLibrary`: the narrow road from the wallet worker into the wallet
// library. The worker's coordinator actor and every handler reach the library
// only through this interface, so a test can put a scripted library behind it
// (worker_library_test_support.h) and the program puts the real root object
// (`VadUzoredActorSystem`) behind it with `makeWorkerLibrary`.
//
// The operations are the root object's as the worker uses them: start it once
// with its options, ask whether it takes commands and run something once when
// it does, listen to the coordinator's events, read the network height and
// the header chain, ask whether the library still runs, stop it, and hand
// requests to its coordinator (told, or asked with an optional limit), plus
// the broadcast-status switches and the applying of a delivered status, and
// where the wallet projection stands.
//
// Everything runs on the worker's one event loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/bitcoin/bytes.h"
#include "platform/log/duration.h"
#include "runtime/message_family.h"
#include "runtime/projection.h"
#include "wallet/actors/coordinator_messages.h"
#include "wallet/actors/wallet_coordinator.h"
#include "wallet/chain/service_answer.h"

namespace qm::wallet {
class BlockHeaderChain;
class BroadcastCallbackConfig;
class BroadcastStatusAppliedMessage;
class CallbackTokenSigner;
struct VadUzoredOptions;
}  // namespace qm::wallet

namespace qm::app::worker {

using CoordinatorEventPtr = wallet::coordinator::CoordinatorEventPtr;
using CoordinatorRequestPtr = wallet::coordinator::CoordinatorRequestPtr;

// One check of the header download service: how the service met it
// (wallet::serviceAnswerOf its failure: answered; with a status other than
// 200 or an answer that could not be read; too late, once the connection
// was open; or not reached), and, unless it answered, why.
struct HeaderServiceCheck {
  wallet::ServiceAnswer answer = wallet::ServiceAnswer::unanswered;
  std::string error;
};

class WorkerLibrary {
 public:
  virtual ~WorkerLibrary() = default;

  // Starts the library once with `options`; completes when its whole start
  // (header download and node client included) is done, fails with the first
  // failure (one after the ready signal leaves the library usable). A second
  // call fails with the library's state error.
  virtual Future<void> initialize(wallet::VadUzoredOptions options) = 0;
  // True once the library takes commands; stays true after shutdown.
  virtual bool isReady() const = 0;
  // Runs `action` once, as a task of the loop, when the library takes
  // commands (soon, when it does already). Never runs when the start fails
  // before that.
  virtual void whenReady(std::function<void()> action) = 0;
  // Every event of the library's coordinator; none before the coordinator
  // exists and after shutdown.
  virtual std::optional<BroadcastStream<CoordinatorEventPtr>> coordinatorEvents() const = 0;
  // The best height node peers announced; 0 without them or after shutdown.
  virtual std::int64_t networkHeight() const = 0;
  // The running library's header chain; the library's not-initialized error
  // otherwise.
  virtual std::shared_ptr<wallet::BlockHeaderChain> headerChain() const = 0;
  // True while the library is not shut down and its wallet-manager,
  // invoice-coordinator, SPV, ARC and header-sync actors exist.
  virtual bool isRunning() const = 0;
  // Stops the library; later calls do nothing.
  virtual Future<void> shutdown() = 0;

  // Hands the message (a request, or one of the coordinator's messages
  // without a reply) to the library's coordinator without waiting. Throws
  // the library's not-initialized error (code notInitialized) before the
  // coordinator exists.
  virtual void tell(runtime::MessagePtr message) = 0;
  // The reply event to the request, at most `timeout` (else the request's own
  // limit): TimeoutError when none comes, CoordinatorFailure for an
  // ErrorEvent or a failed reply. The not-initialized error (thrown, not
  // returned) before the coordinator exists.
  virtual Future<CoordinatorEventPtr> ask(CoordinatorRequestPtr request,
                                          std::optional<Duration> timeout = std::nullopt) = 0;
  // As ask, the reply of class R; StateError "<Request> <id> was answered with
  // <Event>, not <R>" for a reply of another class.
  template <class R>
  Future<std::shared_ptr<const R>> askFor(CoordinatorRequestPtr request,
                                          std::optional<Duration> timeout = std::nullopt) {
    Future<CoordinatorEventPtr> asking = ask(request, timeout);
    return wallet::coordinator::WalletCoordinator::castReply<R>(std::move(asking), std::move(request));
  }

  // Has the library apply a delivered status-callback envelope.
  virtual Future<std::shared_ptr<const wallet::BroadcastStatusAppliedMessage>> applyBroadcastStatusEnvelope(
      bsv::Bytes envelope) = 0;
  // Switches status callbacks on / off (the library's errors pass through).
  virtual void enableBroadcastCallbacks(const wallet::BroadcastCallbackConfig& config,
                                        std::shared_ptr<wallet::CallbackTokenSigner> signer) = 0;
  virtual void disableBroadcastCallbacks() = 0;

  // Header-sync reports
  // The tip height of the running library's header chain; the library's
  // not-initialized error otherwise.
  virtual std::int64_t localHeight() const;
  // Tries the header download and the node peers again (VadUzoredActorSystem
  // ::retryNetwork): whether a node peer is connected afterwards, none when
  // the library connects none. A library without a network answers none.
  virtual Future<std::optional<bool>> retryNetwork();
  // The node peers connected now (VadUzoredActorSystem::nodePeerCount); a
  // library without a network has none.
  virtual std::int64_t nodePeerCount() const;
  // Asks the header download service once whether it answers, at most
  // `timeout` (VadUzoredActorSystem::checkHeaderService); none when no
  // service is configured (and for a library without a network). Never
  // fails: a failure is the check's answer.
  virtual Future<std::optional<HeaderServiceCheck>> checkHeaderService(Duration timeout);

  // Read-model reports
  // The wallet projection's stop at a journal event it failed to apply (it
  // tries that event again by itself); none while it applies events.
  virtual std::optional<runtime::ProjectionStall> walletProjectionStall() const = 0;
  // Each change of walletProjectionStall(): a stall when the projection stops
  // and after each further failed try, none once it moves again.
  virtual BroadcastStream<std::optional<runtime::ProjectionStall>> walletProjectionStalls() const = 0;
};

// The program's library: a new `VadUzoredActorSystem` behind the interface.
std::shared_ptr<WorkerLibrary> makeWorkerLibrary();

}  // namespace qm::app::worker
