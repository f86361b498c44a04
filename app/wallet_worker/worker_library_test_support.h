#pragma once

// `ScriptedWorkerLibrary`: a wallet library for the worker's tests, driven by
// the test. It records every start, told and asked request (with the limit
// the caller gave), lets the test answer, fail or hold each ask, emit
// coordinator events, and decide when the library becomes ready, when its
// coordinator exists and how its start ends. Asks time out on the loop's
// clock exactly as the real coordinator's do.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/wallet_worker/worker_library.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "wallet/actors/vad_uzored_actor_system.h"
#include "wallet/actors/wallet_coordinator.h"
#include "wallet/chain/arc_messages.h"
#include "wallet/chain/broadcast_callbacks.h"
#include "wallet/core/olvane_error.h"

namespace qm::app::worker::testing {

class ScriptedWorkerLibrary final : public WorkerLibrary {
 public:
  // One request handed to the coordinator.
  struct Sent {
    runtime::MessagePtr message;
    CoordinatorRequestPtr request;          // null for a message that is no request
    bool asked = false;                     // false: told
    std::optional<Duration> timeout;        // the limit the caller gave
  };
  // What an automatic answer gives: an event, an error, or nothing (held).
  struct Outcome {
    CoordinatorEventPtr event;
    std::exception_ptr error;
  };

  // ---- what the test sets ----

  // Whether the library's coordinator exists: tell and ask throw the
  // library's not-initialized error while it does not. Set by makeReady.
  bool coordinatorExists = false;
  bool running = false;
  std::int64_t height = 0;
  std::shared_ptr<wallet::BlockHeaderChain> chain;
  // Consulted for each ask and each told request before it is held: an
  // outcome answers it at once (a told request's event is published).
  std::function<std::optional<Outcome>(const wallet::coordinator::CoordinatorRequest&)> autoAnswer;

  // ---- what the test reads ----

  std::vector<wallet::VadUzoredOptions> starts;
  std::vector<Sent> sent;
  std::vector<bsv::Bytes> appliedEnvelopes;
  int shutdowns = 0;
  // What the library's stop fails with, once it has stopped (none: it
  // succeeds), as the wallet library's stop fails after all its steps ran.
  std::exception_ptr shutdownFailure;
  int callbacksEnabled = 0;
  int callbacksDisabled = 0;
  // Header-sync reports and status callbacks
  // The header chain's tip height localHeight() gives.
  std::int64_t localTip = 0;
  std::vector<Sent> statusQueries;
  std::vector<wallet::BroadcastCallbackConfig> enabledConfigs;
  std::vector<std::shared_ptr<wallet::CallbackTokenSigner>> enabledSigners;
  // What retryNetwork answers (whether a node peer is connected, none for
  // a library without them), and how often it was asked.
  std::optional<bool> retryConnects;
  int networkRetries = 0;
  Future<std::optional<bool>> retryNetwork() override {
    ++networkRetries;
    return makeReadyFuture(retryConnects);
  }
  std::int64_t localHeight() const override {
    if (!running) throwNotInitialized();
    return localTip;
  }
  // The node peers connected now.
  std::int64_t nodePeers = 0;
  std::int64_t nodePeerCount() const override { return nodePeers; }
  // What a check of the header service answers (none: no service), each
  // check's time-out, and the check held until the test answers it (when
  // `holdChecks`).
  std::optional<HeaderServiceCheck> serviceAnswer;
  std::vector<Duration> serviceChecks;
  bool holdChecks = false;
  std::optional<Completer<std::optional<HeaderServiceCheck>>> heldCheck;
  Future<std::optional<HeaderServiceCheck>> checkHeaderService(Duration timeout) override {
    serviceChecks.push_back(timeout);
    if (!holdChecks) return makeReadyFuture(serviceAnswer);
    heldCheck.emplace();
    return heldCheck->future();
  }

  // The messages of class T, in the order they were sent.
  template <class T>
  std::vector<std::shared_ptr<const T>> sentOf() const {
    std::vector<std::shared_ptr<const T>> out;
    for (const Sent& s : sent) {
      if (auto r = std::dynamic_pointer_cast<const T>(s.message)) out.push_back(std::move(r));
    }
    return out;
  }

  // ---- driving the library ----

  // The ready signal: the coordinator exists, the library runs, the actions
  // waiting for it run.
  void makeReady() {
    coordinatorExists = true;
    running = true;
    ready_ = true;
    auto waiting = std::move(readyActions_);
    readyActions_.clear();
    for (auto& action : waiting) runSoon(std::move(action));
  }
  // Ends the pending start: successfully, or with `error`.
  void completeStart() {
    if (!start_.isCompleted()) start_.complete();
  }
  void failStart(std::exception_ptr error) {
    if (!start_.isCompleted()) start_.completeError(std::move(error));
  }
  // Publishes one coordinator event.
  void emit(CoordinatorEventPtr event) { events_.add(std::move(event)); }
  // The wallet projection stops at a failed event (or tries it again and
  // fails once more), or, with none, moves again.
  void setWalletProjectionStall(std::optional<runtime::ProjectionStall> stall) {
    stall_ = stall;
    stalls_.add(std::move(stall));
  }
  // Answers / fails the pending ask of that request id; false when none waits.
  bool answer(const std::string& requestId, CoordinatorEventPtr event) {
    auto it = pending_.find(requestId);
    if (it == pending_.end()) return false;
    Completer<CoordinatorEventPtr> waiter = it->second;
    pending_.erase(it);
    if (!waiter.isCompleted()) waiter.complete(std::move(event));
    return true;
  }
  bool fail(const std::string& requestId, std::exception_ptr error) {
    auto it = pending_.find(requestId);
    if (it == pending_.end()) return false;
    Completer<CoordinatorEventPtr> waiter = it->second;
    pending_.erase(it);
    if (!waiter.isCompleted()) waiter.completeError(std::move(error));
    return true;
  }
  // The ids of the asks still waiting.
  std::vector<std::string> pendingAsks() const {
    std::vector<std::string> ids;
    for (const auto& [id, waiter] : pending_) ids.push_back(id);
    return ids;
  }
  // The result the next applyBroadcastStatusEnvelope gives (held when none).
  std::function<Future<std::shared_ptr<const wallet::BroadcastStatusAppliedMessage>>(const bsv::Bytes&)> applyResult;

  // ---- WorkerLibrary ----

  Future<void> initialize(wallet::VadUzoredOptions options) override {
    starts.push_back(std::move(options));
    return start_.future();
  }
  bool isReady() const override { return ready_; }
  void whenReady(std::function<void()> action) override {
    if (ready_) {
      runSoon(std::move(action));
    } else {
      readyActions_.push_back(std::move(action));
    }
  }
  std::optional<BroadcastStream<CoordinatorEventPtr>> coordinatorEvents() const override {
    if (!coordinatorExists) return std::nullopt;
    return events_.stream();
  }
  std::int64_t networkHeight() const override { return height; }
  std::shared_ptr<wallet::BlockHeaderChain> headerChain() const override {
    if (!chain) throwNotInitialized();
    return chain;
  }
  bool isRunning() const override { return running; }
  Future<void> shutdown() override {
    ++shutdowns;
    running = false;
    coordinatorExists = false;
    if (shutdownFailure) return makeFailedFuture<void>(shutdownFailure);
    return makeReadyFuture();
  }
  void tell(runtime::MessagePtr message) override {
    if (!coordinatorExists) throwNotInitialized();
    auto request = std::dynamic_pointer_cast<const wallet::coordinator::CoordinatorRequest>(message);
    sent.push_back(Sent{message, request, false, std::nullopt});
    if (autoAnswer && request) {
      if (auto outcome = autoAnswer(*request); outcome && outcome->event) emit(outcome->event);
    }
  }
  Future<CoordinatorEventPtr> ask(CoordinatorRequestPtr request, std::optional<Duration> timeout) override {
    if (!coordinatorExists) throwNotInitialized();
    // The periodic header-sync status queries are kept apart from
    // the requests of handlers
    if (dynamic_cast<const wallet::coordinator::GetHeaderSyncStatusQuery*>(request.get()) != nullptr) {
      statusQueries.push_back(Sent{request, request, true, timeout});
    } else {
      sent.push_back(Sent{request, request, true, timeout});
    }
    if (autoAnswer) {
      if (auto outcome = autoAnswer(*request)) {
        if (outcome->error) return makeFailedFuture<CoordinatorEventPtr>(outcome->error);
        return checked(request, makeReadyFuture(outcome->event));
      }
    }
    Completer<CoordinatorEventPtr> waiter;
    pending_[request->requestId] = waiter;
    const Duration limit = timeout.value_or(request->replyTimeout());
    std::string text = "No reply to " + request->typeName() + " " + request->requestId + " within " +
                       wallet::coordinator::WalletCoordinator::durationText(limit) +
                       "; it may still finish, and its reply then arrives on the event stream";
    std::string id = request->requestId;
    Future<CoordinatorEventPtr> limited =
        qm::timeout<CoordinatorEventPtr>(waiter.future(), limit, [this, id, text]() -> Future<CoordinatorEventPtr> {
          pending_.erase(id);
          return makeFailedFuture<CoordinatorEventPtr>(std::make_exception_ptr(TimeoutError(text)));
        });
    return checked(request, std::move(limited));
  }
  Future<std::shared_ptr<const wallet::BroadcastStatusAppliedMessage>> applyBroadcastStatusEnvelope(
      bsv::Bytes envelope) override {
    appliedEnvelopes.push_back(envelope);
    if (applyResult) return applyResult(envelope);
    return Completer<std::shared_ptr<const wallet::BroadcastStatusAppliedMessage>>().future();
  }
  void enableBroadcastCallbacks(const wallet::BroadcastCallbackConfig& config,
                                std::shared_ptr<wallet::CallbackTokenSigner> signer) override {
    ++callbacksEnabled;
    // The settings and signer the worker gave
    enabledConfigs.push_back(config);
    enabledSigners.push_back(std::move(signer));
  }
  void disableBroadcastCallbacks() override { ++callbacksDisabled; }
  std::optional<runtime::ProjectionStall> walletProjectionStall() const override { return stall_; }
  BroadcastStream<std::optional<runtime::ProjectionStall>> walletProjectionStalls() const override {
    return stalls_.stream();
  }

 private:
  [[noreturn]] static void throwNotInitialized() {
    throw wallet::OlvaneStateError(wallet::VadUzoredActorSystem::kNotInitialized,
                                   wallet::OlvaneErrorCode::notInitialized);
  }
  static void runSoon(std::function<void()> action) {
    makeReadyFuture().onComplete([action = std::move(action)](const Future<void>&) { action(); });
  }
  // The real coordinator's failure rules: an ErrorEvent or a failed reply
  // becomes a CoordinatorFailure.
  static Future<CoordinatorEventPtr> checked(CoordinatorRequestPtr request, Future<CoordinatorEventPtr> reply) {
    CoordinatorEventPtr event = co_await reply;
    if (event) {
      if (std::optional<std::string> failure = event->requestFailure()) {
        throw wallet::coordinator::CoordinatorFailure(request->requestId, *failure, event);
      }
    }
    co_return event;
  }

  bool ready_ = false;
  Completer<void> start_;
  std::vector<std::function<void()>> readyActions_;
  std::map<std::string, Completer<CoordinatorEventPtr>> pending_;
  StreamController<CoordinatorEventPtr> events_;
  std::optional<runtime::ProjectionStall> stall_;
  StreamController<std::optional<runtime::ProjectionStall>> stalls_;
};

// A library that hands every call to another one, so that a test overrides
// only what it changes (the options of the start, the messages it watches).
class ForwardingWorkerLibrary : public WorkerLibrary {
 public:
  explicit ForwardingWorkerLibrary(std::shared_ptr<WorkerLibrary> inner) : inner_(std::move(inner)) {}

  Future<void> initialize(wallet::VadUzoredOptions options) override { return inner_->initialize(std::move(options)); }
  bool isReady() const override { return inner_->isReady(); }
  void whenReady(std::function<void()> action) override { inner_->whenReady(std::move(action)); }
  std::optional<BroadcastStream<CoordinatorEventPtr>> coordinatorEvents() const override {
    return inner_->coordinatorEvents();
  }
  std::int64_t networkHeight() const override { return inner_->networkHeight(); }
  std::shared_ptr<wallet::BlockHeaderChain> headerChain() const override { return inner_->headerChain(); }
  bool isRunning() const override { return inner_->isRunning(); }
  Future<void> shutdown() override { return inner_->shutdown(); }
  void tell(runtime::MessagePtr message) override { inner_->tell(std::move(message)); }
  Future<CoordinatorEventPtr> ask(CoordinatorRequestPtr request, std::optional<Duration> timeout) override {
    return inner_->ask(std::move(request), timeout);
  }
  Future<std::shared_ptr<const wallet::BroadcastStatusAppliedMessage>> applyBroadcastStatusEnvelope(
      bsv::Bytes envelope) override {
    return inner_->applyBroadcastStatusEnvelope(std::move(envelope));
  }
  void enableBroadcastCallbacks(const wallet::BroadcastCallbackConfig& config,
                                std::shared_ptr<wallet::CallbackTokenSigner> signer) override {
    inner_->enableBroadcastCallbacks(config, std::move(signer));
  }
  void disableBroadcastCallbacks() override { inner_->disableBroadcastCallbacks(); }
  std::int64_t localHeight() const override { return inner_->localHeight(); }
  Future<std::optional<bool>> retryNetwork() override { return inner_->retryNetwork(); }
  std::int64_t nodePeerCount() const override { return inner_->nodePeerCount(); }
  Future<std::optional<HeaderServiceCheck>> checkHeaderService(Duration timeout) override {
    return inner_->checkHeaderService(timeout);
  }
  std::optional<runtime::ProjectionStall> walletProjectionStall() const override {
    return inner_->walletProjectionStall();
  }
  BroadcastStream<std::optional<runtime::ProjectionStall>> walletProjectionStalls() const override {
    return inner_->walletProjectionStalls();
  }

 private:
  std::shared_ptr<WorkerLibrary> inner_;
};

}  // namespace qm::app::worker::testing
