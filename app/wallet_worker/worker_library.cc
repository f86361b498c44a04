/*
 * Puts the real actor system behind the interface the worker uses. Most calls go straight to the
 * one root object, while a few adapt its behaviour: readiness becomes a plain callback, messages
 * are sorted by type, and a failed header check becomes a value. The base class's fallback
 * reports, for libraries that have no network, and the factory follow at the end.
 */
#include "app/wallet_worker/worker_library.h"

#include <utility>

#include "platform/log/errors.h"

#include "wallet/actors/vad_uzored_actor_system.h"
#include "wallet/actors/wallet_coordinator.h"
#include "wallet/chain/arc_messages.h"
#include "wallet/chain/block_header_chain.h"
#include "wallet/chain/broadcast_callbacks.h"
#include "wallet/chain/cdn_header_sync_service.h"

namespace qm::app::worker {
namespace {

// The real root object behind the worker's interface.
class RootWorkerLibrary final : public WorkerLibrary {
 public:
  Future<void> initialize(wallet::VadUzoredOptions options) override { return root_.initialize(std::move(options)); }
  bool isReady() const override { return root_.isReady(); }
  void whenReady(std::function<void()> action) override {
    // The future completes on a failed start too, so the error check is what keeps the action from
    // running then.
    root_.whenReady().onComplete([action = std::move(action)](const Future<void>& ready) {
      if (!ready.hasError()) action();
    });
  }
  std::optional<BroadcastStream<CoordinatorEventPtr>> coordinatorEvents() const override {
    return root_.coordinatorEvents();
  }
  std::int64_t networkHeight() const override { return root_.networkHeight(); }
  std::shared_ptr<wallet::BlockHeaderChain> headerChain() const override { return root_.headerChain(); }
  bool isRunning() const override {
    // headerChain() answers exactly while the object is not shut down and its
    // five core actors exist.
    try {
      return root_.headerChain() != nullptr;
    } catch (...) {
      return false;
    }
  }
  Future<void> shutdown() override { return root_.shutdown(); }
  void tell(runtime::MessagePtr message) override {
    std::shared_ptr<wallet::coordinator::WalletCoordinator> coordinator = root_.coordinator();
    // Requests take the coordinator's typed path and other messages go through tellMessage. The
    // cast does not consume the message, so the second branch can still move it.
    if (auto request = std::dynamic_pointer_cast<const wallet::coordinator::CoordinatorRequest>(message)) {
      coordinator->tell(std::move(request));
    } else {
      coordinator->tellMessage(std::move(message));
    }
  }
  Future<CoordinatorEventPtr> ask(CoordinatorRequestPtr request, std::optional<Duration> timeout) override {
    // This is a plain function and not a coroutine, so an error from coordinator() is thrown at
    // the call and does not end up in the returned future.
    return root_.coordinator()->ask<wallet::coordinator::CoordinatorEvent>(std::move(request), timeout);
  }
  Future<std::shared_ptr<const wallet::BroadcastStatusAppliedMessage>> applyBroadcastStatusEnvelope(
      bsv::Bytes envelope) override {
    return root_.applyBroadcastStatusEnvelope(std::move(envelope));
  }
  void enableBroadcastCallbacks(const wallet::BroadcastCallbackConfig& config,
                                std::shared_ptr<wallet::CallbackTokenSigner> signer) override {
    root_.enableBroadcastCallbacks(config, std::move(signer));
  }
  void disableBroadcastCallbacks() override { root_.disableBroadcastCallbacks(); }
  Future<std::optional<bool>> retryNetwork() override { return root_.retryNetwork(); }
  std::int64_t nodePeerCount() const override { return root_.nodePeerCount(); }
  Future<std::optional<HeaderServiceCheck>> checkHeaderService(Duration timeout) override {
    // An empty result means that there is nothing to check, which differs from a check that
    // failed.
    if (!root_.hasHeaderService()) co_return std::nullopt;
    HeaderServiceCheck check;
    // Starting the check and waiting for it are both inside the try, so a failure at either point
    // is turned into an answer and a text instead of failing the returned future.
    try {
      Future<void> checking = root_.checkHeaderService(timeout);
      co_await checking;
      check.answer = wallet::ServiceAnswer::answered;
    } catch (...) {
      check.answer = wallet::serviceAnswerOf(std::current_exception());
      check.error = errorText(std::current_exception());
    }
    co_return check;
  }
  std::optional<runtime::ProjectionStall> walletProjectionStall() const override {
    return root_.walletProjectionStall();
  }
  BroadcastStream<std::optional<runtime::ProjectionStall>> walletProjectionStalls() const override {
    return root_.walletProjectionStalls();
  }

 private:
  wallet::VadUzoredActorSystem root_;
};

}  // namespace

// Header-sync reports
std::int64_t WorkerLibrary::localHeight() const { return headerChain()->tipHeight(); }

// The empty optional says that no peers are used at all; false would mean that peers were tried
// and none is connected.
Future<std::optional<bool>> WorkerLibrary::retryNetwork() { return makeReadyFuture(std::optional<bool>()); }

std::int64_t WorkerLibrary::nodePeerCount() const { return 0; }

Future<std::optional<HeaderServiceCheck>> WorkerLibrary::checkHeaderService(Duration) {
  return makeReadyFuture(std::optional<HeaderServiceCheck>());
}

// Each call builds a separate library that has not been started; the caller still has to call
// initialize.
std::shared_ptr<WorkerLibrary> makeWorkerLibrary() { return std::make_shared<RootWorkerLibrary>(); }

}  // namespace qm::app::worker
