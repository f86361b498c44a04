#pragma once

// `P2PIsolateCoordinator`: the code that runs first in a new peer-to-peer
// worker, and the switchboard between the worker's port and its actor
// system. There is one per worker, alive from the worker's first event to
// its end.
//
// What crosses the port, in order: the worker's own port, sent first and
// once (the only value that is not a map); then catalogue maps from the
// user-interface side, ending with the bare control map {"type":
// "Shutdown"}; and catalogue maps only back.
//
// Start: the worker's log sink is installed, the port is sent, and the
// initialisation runs without being waited for: the actor system, then the
// root actor "p2p-coordinator" (P2PCoordinatorActor built from the parts of
// the options), and only then is the port read, so maps sent meanwhile are
// handled afterwards in arrival order. A failed initialisation is reported
// once as a P2PStatusEvent "error" with the failure's text; the worker then
// keeps running and reads nothing more.
//
// Each value from the user-interface side: anything but a map is logged and
// dropped, with no answer. "Shutdown" stops the root actor and the actor
// system and closes the port (a second one is never read), sending nothing;
// each of these steps runs whatever an earlier one did (a failed one is
// logged as a "Shutdown error" and the shutdown goes on, so the port still
// closes), and "Shutdown complete" is logged only when none failed.
// Every other map is decoded by the catalogue's registry; one that does not
// decode (no "type", a "type" that is not text, an unknown type, a bad key)
// is answered by exactly one status "error" with the failure's text, and the
// worker goes on. A decoded wallet answer (the eight wallet responses and
// PaymentNetworkResult, by type) goes straight to the registered wallet
// response handler when there is one; everything else is told to the root
// actor, in arrival order.
//
// Log lines go through the logger "P2PIsolateCoordinator", all at INFO and
// beginning "[P2P Isolate] ", printed in the worker's form "<ISO time>
// [P2PIsolate] <logger>: <message>" with "[P2PIsolate]  ERROR: " and
// "[P2PIsolate]  STACK: " lines, records below INFO left out. No line holds a
// catalogue map (the initialise message carries the identity seed).

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/p2p_worker/p2p_coordinator_actor.h"
#include "app/p2p_worker/send_to_main.h"
#include "platform/async/future.h"
#include "platform/log/datetime.h"
#include "platform/worker/ports.h"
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

namespace qm::app::p2p_worker {

// How the root actor registers the handler of wallet answers with the entry.
using RegisterWalletResponseHandler = std::function<void(WalletAnswerRouter handler)>;

struct P2PIsolateOptions {
  // The parts the root actor is built from, made on the worker's loop; the
  // entry fills in sendToMain and registerWalletResponseHandler. None: the
  // root is built with the worker's own actors and protocols.
  std::function<P2PCoordinatorParts()> parts;
  // Builds the root actor in place of P2PCoordinatorActor (tests).
  std::function<std::shared_ptr<runtime::Actor>(SendToMain, RegisterWalletResponseHandler)> makeCoordinator;
  // Receives each log record's text; none: standard output.
  std::function<void(const std::string&)> logWrite;
  // Tests only: called on the worker's thread with each step's name as the
  // shutdown begins it; what it throws is that step's failure.
  std::function<void(const std::string&)> onStopStep;
};

class P2PIsolateCoordinator : public std::enable_shared_from_this<P2PIsolateCoordinator> {
 public:
  static constexpr const char* kLoggerName = "P2PIsolateCoordinator";
  static constexpr const char* kCoordinatorName = "p2p-coordinator";

  // The worker's entry, on the worker's loop: keeps `mainSendPort` as the way
  // back, opens the worker's port, sends it, and starts the initialisation
  // without waiting for it.
  static void start(SendPort mainSendPort, P2PIsolateOptions options = {});
  // `start` with these options, as the entry function of Worker::spawn.
  static Worker::Entry workerEntry(P2PIsolateOptions options = {});

  // Whether a decoded message of this type goes to the wallet response
  // handler instead of the root actor (when one is registered).
  static bool isWalletResponseType(std::string_view type);

  P2PIsolateCoordinator(SendPort mainSendPort, P2PIsolateOptions options);
  ~P2PIsolateCoordinator();
  P2PIsolateCoordinator(const P2PIsolateCoordinator&) = delete;
  P2PIsolateCoordinator& operator=(const P2PIsolateCoordinator&) = delete;

  // Keeps the handler (replacing an earlier one) and logs it.
  void registerWalletResponseHandler(WalletAnswerRouter handler);

 private:
  Future<void> initialize();
  void handleMessageFromMain(PortMessage value);
  void dispatch(P2PMessagePtr message);
  // Sends the message's map form; a failure is logged and swallowed.
  void sendToMain(const P2PMessagePtr& message);
  void sendError(std::string text);
  Future<void> shutdown();
  Logger& log() const;

  SendPort mainSendPort_;
  P2PIsolateOptions options_;
  // Every line the worker logs is stamped with local time: the thread
  // remembers the zone's offset per hour for the worker's life instead of
  // asking the C library on every line.
  DateTime::ZoneMemo zoneMemo_;
  std::unique_ptr<ScopedLogSink> logSink_;
  std::unique_ptr<ReceivePort> receivePort_;
  std::unique_ptr<runtime::LocalActorSystem> actorSystem_;
  std::shared_ptr<runtime::LocalActorRef> coordinator_;
  WalletAnswerRouter walletResponseHandler_;
  // A "Shutdown" was read: nothing after it is handled.
  bool shuttingDown_ = false;
};

}  // namespace qm::app::p2p_worker
