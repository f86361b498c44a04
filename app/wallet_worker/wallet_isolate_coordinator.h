#pragma once

// `WalletIsolateCoordinator`: the code that runs first in a new wallet
// worker. It hands the worker's own port back to the user-interface side
// (always the first thing the worker sends, and the only one that is not a
// message map), registers the message catalogue, starts the worker's small
// actor system holding the coordinator actor "wallet-coordinator", turns
// every map from the user-interface side into a message for that actor, is
// the worker's only way back to the user-interface side, and shuts the
// worker down on the raw map {"type": "Shutdown"}.
//
// Maps that arrive before the actor has started wait in the port and are
// handled afterwards in arrival order. A map that cannot be decoded (no
// "type", an unknown one, a bad key) is answered only by a WalletStatus
// "error" naming the problem. A "type" that is present but not text is an
// uncaught error of the worker (the owner sees it on its error port) and the
// worker goes on.
//
// On "Shutdown" the actor is told to shut down and given 20 seconds (on the
// worker's clock) to confirm with a WalletStatus "shutdown", which is still
// sent on to the user-interface side; then the actor, the actor system and
// the port are stopped, and with its last port closed the worker ends. Each
// of these steps runs whatever an earlier one did: a failed one is logged
// ("Shutdown error") and the shutdown goes on, so the port still closes and
// the worker still ends; "Shutdown complete" is logged only when no step
// failed.
//
// Log lines go through the logger "WalletIsolateCoordinator" in the
// worker's form, "<ISO time> [WalletIsolate] <logger>: <message>" with the
// "  ERROR: " and "  STACK: " lines, records below INFO left out.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/wallet_worker/wallet_isolate_message.h"
#include "platform/async/future.h"
#include "platform/log/datetime.h"
#include "platform/log/duration.h"
#include "platform/worker/worker.h"
#include "runtime/actor.h"

namespace qm {
class Logger;
class ScopedLogSink;
namespace runtime {
class LocalActorSystem;
class LocalActorRef;
}  // namespace runtime
}  // namespace qm

namespace qm::app::worker {

// Sends one catalogue message to the user-interface side.
using SendToMain = std::function<void(std::shared_ptr<const WalletIsolateMessageBase>)>;

struct WalletIsolateOptions {
  // Builds the worker's coordinator actor around the worker's send
  // function; none: the wallet worker's own coordinator actor.
  std::function<std::shared_ptr<runtime::Actor>(SendToMain)> makeCoordinator;
  // Receives each log record's text; none: standard output.
  std::function<void(const std::string&)> logWrite;
  // Tests only: called on the worker's thread with each step's name as the
  // shutdown begins it; what it throws is that step's failure.
  std::function<void(const std::string&)> onStopStep;
};

class WalletIsolateCoordinator : public std::enable_shared_from_this<WalletIsolateCoordinator> {
 public:
  static constexpr const char* kLoggerName = "WalletIsolateCoordinator";
  static constexpr const char* kCoordinatorName = "wallet-coordinator";
  // How long a shutdown waits for the coordinator actor's confirmation.
  static constexpr Duration kShutdownConfirmation = Duration::seconds(20);

  // The worker's entry point, on the worker's loop: keeps `mainSendPort` as
  // the way back, opens the worker's port, sends it, and starts the
  // initialization without waiting for it.
  static void start(SendPort mainSendPort, WalletIsolateOptions options = {});
  // `start` with these options, as the entry function of Worker::spawn.
  static Worker::Entry workerEntry(WalletIsolateOptions options = {});

  explicit WalletIsolateCoordinator(SendPort mainSendPort, WalletIsolateOptions options);
  ~WalletIsolateCoordinator();
  WalletIsolateCoordinator(const WalletIsolateCoordinator&) = delete;
  WalletIsolateCoordinator& operator=(const WalletIsolateCoordinator&) = delete;

 private:
  Future<void> initialize();
  void handleMessageFromMain(PortMessage value);
  void processMessage(std::shared_ptr<const WalletIsolateMessageBase> message);
  void sendError(const std::string& text);
  void sendToMain(std::shared_ptr<const WalletIsolateMessageBase> message);
  Future<void> shutdown();
  // Waits for the coordinator actor's confirmation; a time-out is logged
  // and ends the wait like a confirmation.
  Future<void> awaitShutdownConfirmation(Future<void> confirmed);
  Logger& log() const;

  SendPort mainSendPort_;
  WalletIsolateOptions options_;
  // Every line the worker logs is stamped with local time: the thread
  // remembers the zone's offset per hour for the worker's life instead of
  // asking the C library on every line.
  DateTime::ZoneMemo zoneMemo_;
  std::unique_ptr<ScopedLogSink> logSink_;
  std::unique_ptr<ReceivePort> receivePort_;
  std::unique_ptr<runtime::LocalActorSystem> actorSystem_;
  std::shared_ptr<runtime::LocalActorRef> coordinator_;
  std::optional<Completer<void>> shutdownConfirmation_;
};

// The wallet worker's own coordinator actor around the send function.
std::shared_ptr<runtime::Actor> makeWalletCoordinatorActor(SendToMain sendToMain);

}  // namespace qm::app::worker
