#pragma once

// `P2PBridgeActor` ("p2p-bridge"): the only part of the user-interface side
// that touches the peer-to-peer worker. It lives in the coordinator
// service's small actor system, starts the worker, forwards catalogue
// messages to it as maps, answers asks that wait for the worker's message
// with the same id, tells everything else the worker sends to the event
// listener "p2p-event-listener", reports the worker's uncaught errors and
// its unexpected end as status events, and ends the worker on request.
//
// The statuses it makes itself (each a P2PStatusEvent with a fresh id,
// never sent to the worker): "bridge_ready" when the new worker's port
// arrives; "isolate_error" with "P2P isolate error: [<error>, <stack>]" for
// each uncaught error (the worker goes on); "isolate_exited" when the worker
// ends without having been asked to. The bridge restarts nothing: that is
// the coordinator service's choice.
//
// Shutdown sends the bare map {"type": "Shutdown"} when the worker's port is
// known, waits 2 seconds on the loop's clock, then cleans up: the error and
// exit ports are closed first, so the kill that follows is not reported. A
// worker that ends once it has been asked to is expected to end and is not
// reported either; one that ends before it could be asked is.
//
// Like every actor it handles one command at a time: while an ask waits for
// its answer, or a shutdown for its 2 seconds, later commands wait in its
// mailbox; the port handlers run as tasks of the same loop meanwhile. A
// command that fails (a spawn, a forward without the worker's port, an ask
// out of time) ends there; the bridge takes the next one as before.
//
// Log lines go to the logger "P2PBridgeActor", each beginning "[P2PBridge]".
// No line holds a catalogue map.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/p2p_worker/p2p_isolate_message.h"
#include "app/services/worker_launcher.h"
#include "platform/async/future.h"
#include "platform/log/duration.h"
#include "platform/value/value.h"
#include "platform/worker/worker.h"
#include "runtime/actor.h"
#include "runtime/message_family.h"

namespace qm::app::p2p_service {

using p2p_worker::P2PMessagePtr;

// ---- actor commands of the bridge (never sent to the worker) ----

// Starts the worker (a warning and nothing else while one runs).
class SpawnP2PIsolateCommand final : public runtime::MessageOf<SpawnP2PIsolateCommand> {
 public:
  SpawnP2PIsolateCommand() = default;
};

// Ends the worker: the shutdown map, 2 seconds, the clean-up.
class ShutdownP2PIsolateCommand final : public runtime::MessageOf<ShutdownP2PIsolateCommand> {
 public:
  ShutdownP2PIsolateCommand() = default;
};

// Sends the message and tells the command's sender (when it has one) the
// worker's first message that carries the same id, as a LocalMessage's
// payload; nothing is told when the ask fails.
class AskP2PIsolateCommand final : public runtime::MessageOf<AskP2PIsolateCommand> {
 public:
  AskP2PIsolateCommand(P2PMessagePtr message, Duration timeout) : message(std::move(message)), timeout(timeout) {}
  P2PMessagePtr message;
  Duration timeout;
};

// Starts the peer-to-peer worker entry on a worker thread named
// "P2PIsolate" (see workerLauncher for `spawned`).
WorkerLauncher p2pWorkerLauncher(Worker::Entry entry, std::function<void(Worker&)> spawned = nullptr);

class P2PBridgeActor final : public runtime::Actor, public std::enable_shared_from_this<P2PBridgeActor> {
 public:
  static constexpr const char* kName = "p2p-bridge";
  static constexpr Duration kShutdownGrace = Duration::seconds(2);

  struct Options {
    // Starts the worker; the program's launcher runs the peer-to-peer worker entry.
    WorkerLauncher launcher;
  };

  P2PBridgeActor(runtime::ActorRefPtr eventListener, Options options);

  Future<void> preStart() override;
  Future<void> onMessage(runtime::MessagePtr message) override;
  Future<void> postStop() override;

  // For tests: whether a worker runs, whether its port is known, the last
  // worker status seen (empty after clean-up), and the asks waiting.
  bool hasWorker() const { return channel_ != nullptr || starting_; }
  bool isReady() const { return ready_; }
  const std::string& status() const { return status_; }
  std::size_t pendingAskCount() const { return pendingAsks_.size(); }

 private:
  Future<void> handle(runtime::MessagePtr message);
  Future<void> spawnIsolate();
  void forward(const P2PMessagePtr& message);
  Future<P2PMessagePtr> askIsolate(P2PMessagePtr message, Duration timeout);
  Future<void> shutdownIsolate();
  void cleanup();

  // Port handlers, each for the worker of the current generation only.
  void onPortReady();
  void onValue(const Value& value);
  void onWorkerError(const WorkerErrorReport& report);
  void onWorkerExit();
  void emit(P2PMessagePtr message);
  void emitStatus(std::string status, std::string message);

  runtime::ActorRefPtr eventListener_;
  Options options_;
  std::shared_ptr<WorkerChannel> channel_;
  bool ready_ = false;
  std::string status_;
  std::map<std::string, std::shared_ptr<Completer<P2PMessagePtr>>> pendingAsks_;
  // Counts workers and clean-ups: a port event of an earlier one is dropped.
  std::uint64_t generation_ = 0;
  // The shutdown map reached the worker: its end is expected.
  bool shutdownRequested_ = false;
  // Events of the worker being started that came before its start
  // completed; handled, in order, right after.
  bool starting_ = false;
  std::vector<std::function<void()>> early_;
};

}  // namespace qm::app::p2p_service
