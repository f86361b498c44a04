#pragma once

// `WalletBridgeActor` ("wallet-bridge"): the user-interface side's owner of
// the wallet worker. It starts the worker, learns the worker's port, sends
// the start message as the first map, forwards every catalogue message to
// the worker as a map, rebuilds every map that comes back and tells it to the
// event listener, remembers the last settings sent so that a new worker gets
// them again, restarts a worker that ends unexpectedly within a budget
// (3 restarts per 600 seconds, at once), writes a note of each unexpected end
// to "wallet-isolate-exits.log" beside the wallet database, and stops the
// worker on request.
//
// Settings remembered (`WalletReplayState`): the last peer id, active wallet,
// broadcast-callback and header-backfill messages. They go to the worker
// right after the start message on the first connection too, and after an
// automatic restart once the new worker reports "ready", followed by one
// transaction status check. A setting forwarded while no worker port is known
// is remembered, fails to send, and reaches the worker by that replay. A
// message that must not be taken for sent when it was not (an import) goes
// as a DeliverWalletIsolateCommand, whose answer says whether the worker
// got it.
//
// Everything runs on the user-interface loop; the port handlers run as tasks
// of that loop beside the actor's messages, with no locks.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/worker_launcher.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "app/wallet_worker/wallet_message_registry.h"
#include "platform/async/future.h"
#include "platform/log/datetime.h"
#include "platform/log/duration.h"
#include "platform/value/value.h"
#include "runtime/actor.h"
#include "runtime/message_family.h"

namespace qm::app {

// ---- actor messages of the bridge (never sent to the worker) ----

// Starts a worker with this start message (nothing when one runs).
class SpawnWalletIsolateCommand final : public runtime::MessageOf<SpawnWalletIsolateCommand> {
 public:
  explicit SpawnWalletIsolateCommand(std::shared_ptr<const worker::InitializeWalletMessage> initMessage)
      : initMessage(std::move(initMessage)) {}
  std::shared_ptr<const worker::InitializeWalletMessage> initMessage;
};

// Stops the worker; an asking sender gets a WalletIsolateShutdownDone.
class ShutdownWalletIsolateCommand final : public runtime::MessageOf<ShutdownWalletIsolateCommand> {
 public:
  ShutdownWalletIsolateCommand() = default;
};

// The answer to ShutdownWalletIsolateCommand once the stop is over.
class WalletIsolateShutdownDone final : public runtime::ReplyOf<WalletIsolateShutdownDone> {
 public:
  WalletIsolateShutdownDone() = default;
  bool done = true;
};

// Sends the message and answers the asking sender with the worker's answer
// (the message whose "queryId" or "messageId" is the message's id), or with
// a QueryResponseEvent of "success" false when the ask fails.
class AskWalletIsolateCommand final : public runtime::MessageOf<AskWalletIsolateCommand> {
 public:
  AskWalletIsolateCommand(worker::WalletMessagePtr message, Duration timeout)
      : message(std::move(message)), timeout(timeout) {}
  worker::WalletMessagePtr message;
  Duration timeout;
};

// Forwards the message as any catalogue message is forwarded (a setting is
// remembered) and answers an asking sender with a WalletIsolateDelivery: so
// the sender learns whether the worker got it (no port yet while a worker
// starts, a worker gone, a send that failed), where a plain tell only logs.
class DeliverWalletIsolateCommand final : public runtime::MessageOf<DeliverWalletIsolateCommand> {
 public:
  explicit DeliverWalletIsolateCommand(worker::WalletMessagePtr message) : message(std::move(message)) {}
  worker::WalletMessagePtr message;
};

// The answer to DeliverWalletIsolateCommand: none when the map went out on
// the worker's port, else why it did not.
class WalletIsolateDelivery final : public runtime::ReplyOf<WalletIsolateDelivery> {
 public:
  explicit WalletIsolateDelivery(std::optional<std::string> failure) : failure(std::move(failure)) {}
  std::optional<std::string> failure;
};

// ---- restart budget, replay state, exit note ----

class WalletRestartBudget {
 public:
  static constexpr int kMaxRestarts = 3;
  static constexpr Duration kWindow = Duration::seconds(600);

  // Forgets every restart 600 seconds or more before now; with 3 or more
  // left answers false and records nothing, else records now and answers
  // true.
  bool allow(DateTime now);
  const std::vector<DateTime>& restarts() const { return restarts_; }

 private:
  std::vector<DateTime> restarts_;
};

class WalletReplayState {
 public:
  // Keeps the message when it is a peer-id, active-wallet, broadcast-callback
  // or header-backfill message, replacing the earlier one of its kind;
  // ignores every other message.
  void remember(const worker::WalletMessagePtr& message);
  // The kept messages, each only when present, in this order: peer id,
  // active wallet, broadcast callbacks, header backfill.
  std::vector<worker::WalletMessagePtr> commands() const;

 private:
  worker::WalletMessagePtr peerId_;
  worker::WalletMessagePtr activeWallet_;
  worker::WalletMessagePtr broadcastCallbacks_;
  worker::WalletMessagePtr headerBackfill_;
};

// The text of one exit note: "<local ISO time, no zone> Wallet isolate exited
// unexpectedly. Process memory <MB> MB. <n> waiting request(s) failed. Last
// errors: <errors joined by " | ", or "none reported">. " and "Starting it
// again." or "Not started again: it exited too often; restart the app.".
// Megabytes are bytes / 1,048,576 rounded half away from zero.
std::string walletExitNote(const DateTime& time, std::size_t failedRequests, const std::vector<std::string>& lastErrors,
                           bool restarting, std::int64_t processMemoryBytes);

// The exit log's file name, in the database directory of the start message.
inline constexpr std::string_view kWalletExitLogName = "wallet-isolate-exits.log";
// Above this size the exit log is replaced by the next note.
inline constexpr std::uintmax_t kWalletExitLogLimit = 65536;

// ---- the worker the bridge starts ----

// The real worker is a long-lived worker thread started through
// workerLauncher (app/services/worker_launcher.h); tests inject others.
using WalletWorkerChannel = WorkerChannel;
using WalletWorkerEvents = WorkerEvents;
using WalletWorkerLauncher = WorkerLauncher;

// ---- the actor ----

class WalletBridgeActor final : public runtime::Actor, public std::enable_shared_from_this<WalletBridgeActor> {
 public:
  struct Options {
    // Starts the worker; the program's launcher runs the wallet worker entry.
    WalletWorkerLauncher launcher;
    // The process's resident memory in bytes, for the exit note.
    std::function<std::int64_t()> residentMemory;
  };

  WalletBridgeActor(runtime::ActorRefPtr listener, Options options);

  Future<void> preStart() override;
  Future<void> onMessage(runtime::MessagePtr message) override;
  Future<void> postStop() override;

  // For tests and the facade's status: whether a worker runs, whether its
  // port is known, and the budget.
  bool hasWorker() const { return worker_ != nullptr; }
  bool isConnected() const { return portReady_; }
  bool isRestarting() const { return restarting_; }
  const std::deque<std::string>& lastErrors() const { return lastErrors_; }
  std::size_t pendingAskCount() const { return pendingAsks_.size(); }

 private:
  Future<void> handle(runtime::MessagePtr message);
  Future<void> spawnWalletIsolate(std::shared_ptr<const worker::InitializeWalletMessage> initMessage);
  void forward(const worker::WalletMessagePtr& message, bool remember);
  Future<worker::WalletMessagePtr> askWalletIsolate(worker::WalletMessagePtr message, Duration timeout);
  Future<void> shutdownWalletIsolate();
  void cleanup();

  // Port handlers; `generation` names the worker the value came from, so a
  // late value of an ended worker changes nothing.
  void onPortReady(std::uint64_t generation);
  void onValue(std::uint64_t generation, const Value& value);
  void onWorkerError(std::uint64_t generation, const std::string& error);
  void onWorkerExit(std::uint64_t generation);
  void isolateExited();
  void writeExitNote(const std::string& note);
  void replayAfterRestart();
  void sendMap(const worker::WalletIsolateMessageBase& message);
  void tellListener(runtime::MessagePtr message);

  runtime::ActorRefPtr listener_;
  Options options_;
  std::shared_ptr<WalletWorkerChannel> worker_;
  bool portReady_ = false;
  std::uint64_t generation_ = 0;
  std::map<std::string, std::shared_ptr<Completer<worker::WalletMessagePtr>>> pendingAsks_;
  std::shared_ptr<const worker::InitializeWalletMessage> startMessage_;
  std::shared_ptr<const worker::InitializeWalletMessage> restartTemplate_;
  bool shuttingDown_ = false;
  std::deque<std::string> lastErrors_;
  WalletRestartBudget restartBudget_;
  WalletReplayState replayState_;
  bool restarting_ = false;
  std::shared_ptr<Completer<void>> shutdownConfirmation_;
  // Events of the worker being started that arrived before its start
  // completed; handled, in order, right after.
  std::vector<std::function<void()>> early_;
  bool starting_ = false;
};

}  // namespace qm::app
