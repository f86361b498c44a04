/*
 * Runs the wallet worker on behalf of other actors: starts it, passes messages both ways, matches
 * answers to waiting asks and starts it again when it exits unexpectedly. A spawn command launches
 * the worker, whose events come back through callbacks tied to a generation number; nothing can be
 * sent until its port is ready. Then the start message goes first and the remembered settings
 * after it. Values from the worker either complete an ask or go to the listener. An exit outside a
 * shutdown fails the waiting asks, is noted in a log file and, within the restart budget, leads to
 * a new start and a replay.
 */
#include "app/services/wallet_bridge_actor.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/key_storage_messages.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "runtime/actor_ref.h"

namespace qm::app {

namespace {

Logger& bridgeLog() { return Logger::get("WalletBridgeActor"); }

// The local time without zone, as the exit note and the error list show it.
std::string bridgeLocalIso(const DateTime& time) { return time.toLocal().toIso8601String(); }

std::string bridgeClassName(const runtime::Message& message) { return message.typeName(); }

}  // namespace

// ---- restart budget, replay state, exit note ----

bool WalletRestartBudget::allow(DateTime now) {
  // Restarts are forgotten once they are `kWindow` old, so the limit holds for a sliding window
  // and not for the life of the app. One exactly that old no longer counts.
  std::erase_if(restarts_, [&](const DateTime& at) { return now - at >= kWindow; });
  if (restarts_.size() >= static_cast<std::size_t>(kMaxRestarts)) return false;
  // A refused restart is not recorded, so repeated refusals do not lengthen the wait until one is
  // allowed again.
  restarts_.push_back(now);
  return true;
}

// Keeps the latest command of each of four kinds and ignores other messages. If wallet A and then
// wallet B is made active, a replay sends B alone.
void WalletReplayState::remember(const worker::WalletMessagePtr& message) {
  if (!message) return;
  if (dynamic_cast<const worker::UpdatePeerIdCommand*>(message.get()) != nullptr) {
    peerId_ = message;
  } else if (dynamic_cast<const worker::SetActiveWalletCommand*>(message.get()) != nullptr) {
    activeWallet_ = message;
  } else if (dynamic_cast<const worker::SetBroadcastCallbacksCommand*>(message.get()) != nullptr) {
    broadcastCallbacks_ = message;
  } else if (dynamic_cast<const worker::SetHeaderBackfillAllowedCommand*>(message.get()) != nullptr) {
    headerBackfill_ = message;
  }
}

// The order is fixed and does not follow the order in which the settings were given; kinds never
// set are left out.
std::vector<worker::WalletMessagePtr> WalletReplayState::commands() const {
  std::vector<worker::WalletMessagePtr> out;
  for (const auto& m : {peerId_, activeWallet_, broadcastCallbacks_, headerBackfill_}) {
    if (m) out.push_back(m);
  }
  return out;
}

// Builds the one text used for the log, the exit file and the listener, so the three agree. The
// errors are joined with " | " on a single line, as the file takes one line per exit as long as
// the errors contain no line breaks.
std::string walletExitNote(const DateTime& time, std::size_t failedRequests, const std::vector<std::string>& lastErrors,
                           bool restarting, std::int64_t processMemoryBytes) {
  // Rounded to the nearest whole number: 157286400 bytes give 150, and 1572864 bytes (1.5) give 2.
  const auto megabytes = static_cast<std::int64_t>(std::llround(static_cast<double>(processMemoryBytes) / 1048576.0));
  std::string errors;
  for (const std::string& e : lastErrors) {
    if (!errors.empty()) errors += " | ";
    errors += e;
  }
  if (lastErrors.empty()) errors = "none reported";
  return bridgeLocalIso(time) + " Wallet isolate exited unexpectedly. Process memory " + std::to_string(megabytes) +
         " MB. " + std::to_string(failedRequests) + " waiting request(s) failed. Last errors: " + errors + ". " +
         (restarting ? "Starting it again." : "Not started again: it exited too often; restart the app.");
}

// ---- the actor ----

WalletBridgeActor::WalletBridgeActor(runtime::ActorRefPtr listener, Options options)
    : listener_(std::move(listener)), options_(std::move(options)) {}

Future<void> WalletBridgeActor::preStart() {
  bridgeLog().info("[WalletBridge] Bridge actor started in main isolate");
  return makeReadyFuture();
}

Future<void> WalletBridgeActor::postStop() {
  // Set before the worker is killed, so that its exit, if reported afterwards, is not taken for an
  // unexpected one and answered with a restart.
  shuttingDown_ = true;
  cleanup();
  bridgeLog().info("[WalletBridge] Bridge actor stopped");
  return makeReadyFuture();
}

// Errors from handling a message end here as a warning and do not reach the actor's runtime.
// Senders that need to know of a failure get it as a reply from `handle`. `self` keeps the actor
// alive while the handling is suspended.
Future<void> WalletBridgeActor::onMessage(runtime::MessagePtr message) {
  auto self = shared_from_this();
  const std::string name = message ? bridgeClassName(*message) : std::string("Null");
  try {
    co_await handle(message);
  } catch (...) {
    bridgeLog().warning("[WalletBridge] " + name + " not handled: " + errorText(std::current_exception()),
                        errorText(std::current_exception()));
  }
}

// Picks the handling by the type of the message. The general `WalletIsolateMessageBase` must be
// tested last, because it would also match the messages that need their settings remembered.
Future<void> WalletBridgeActor::handle(runtime::MessagePtr message) {
  const std::string name = message ? bridgeClassName(*message) : std::string("Null");
  bridgeLog().info("[WalletBridge] 📬 Received message: " + name);
  if (auto spawn = std::dynamic_pointer_cast<const SpawnWalletIsolateCommand>(message)) {
    bridgeLog().info("[WalletBridge] 🎯 Processing SpawnWalletIsolateCommand");
    co_await spawnWalletIsolate(spawn->initMessage);
    co_return;
  }
  if (auto catalogue = std::dynamic_pointer_cast<const worker::WalletIsolateMessage>(message)) {
    bridgeLog().info("[WalletBridge] 📨 Forwarding WalletIsolateMessage to isolate");
    // Remembered even when the send fails, so a setting given before the worker is ready still
    // reaches it with the replay.
    forward(catalogue, true);
    co_return;
  }
  // Unlike a plain forward, this one tells the sender how it went: an empty reply for a message
  // handed to the worker, the error text otherwise. The error is therefore caught here and not
  // left to `onMessage`. Success means that the message was sent, not that the worker has acted on
  // it.
  if (auto deliver = std::dynamic_pointer_cast<const DeliverWalletIsolateCommand>(message)) {
    const runtime::ActorRefPtr sender = context().sender();
    std::optional<std::string> failure;
    if (!deliver->message) {
      failure = "No message";
    } else {
      const bool remember = dynamic_cast<const worker::WalletIsolateMessage*>(deliver->message.get()) != nullptr;
      bridgeLog().info(remember ? std::string("[WalletBridge] 📨 Forwarding WalletIsolateMessage to isolate")
                                : "[WalletBridge] 📨 Forwarding " + bridgeClassName(*deliver->message) +
                                      " to wallet isolate");
      try {
        forward(deliver->message, remember);
      } catch (...) {
        failure = errorText(std::current_exception());
        bridgeLog().warning("[WalletBridge] " + bridgeClassName(*deliver->message) + " not handled: " + *failure,
                            *failure);
      }
    }
    if (sender) sender->tell(std::make_shared<WalletIsolateDelivery>(std::move(failure)));
    co_return;
  }
  if (std::dynamic_pointer_cast<const ShutdownWalletIsolateCommand>(message)) {
    bridgeLog().info("[WalletBridge] 🛑 Shutting down wallet isolate");
    // Taken before the wait, so the reply does not depend on what the context holds when the
    // shutdown has ended.
    const runtime::ActorRefPtr sender = context().sender();
    co_await shutdownWalletIsolate();
    if (sender) sender->tell(std::make_shared<WalletIsolateShutdownDone>());
    co_return;
  }
  if (auto ask = std::dynamic_pointer_cast<const AskWalletIsolateCommand>(message)) {
    bridgeLog().info("[WalletBridge] ❓ Processing AskWalletIsolateCommand");
    const runtime::ActorRefPtr sender = context().sender();
    const std::string askedId = ask->message ? ask->message->messageId() : std::string();
    // The answer is not awaited: the handling of this message ends at once, and the reply is sent
    // from the callback when the worker answers, the time runs out or the send fails.
    Future<worker::WalletMessagePtr> answer = askWalletIsolate(ask->message, ask->timeout);
    answer.onComplete([sender, askedId](const Future<worker::WalletMessagePtr>& done) {
      if (!sender) return;
      if (done.hasError()) {
        // A failed ask is answered with a response that carries the id of the question and
        // `success` false, so the asker receives a message in either case and can tell which
        // question it belongs to.
        worker::QueryResponseKeys failed;
        failed.queryId = askedId;
        failed.success = false;
        failed.error = errorText(done.error());
        sender->tell(std::make_shared<runtime::LocalMessage>(
            std::make_shared<const worker::QueryResponseEvent>(std::move(failed))));
      } else {
        sender->tell(std::make_shared<runtime::LocalMessage>(done.get()));
      }
    });
    co_return;
  }
  if (auto shared = std::dynamic_pointer_cast<const worker::WalletIsolateMessageBase>(message)) {
    bridgeLog().info("[WalletBridge] 📨 Forwarding " + name + " to wallet isolate");
    forward(shared, false);
    co_return;
  }
  bridgeLog().info("[WalletBridge] ⚠️  Unknown message type: " + name);
}

// Starts one worker and returns when the launcher has delivered its channel; the port may become
// ready later. A failure is cleaned up and then thrown to the caller.
Future<void> WalletBridgeActor::spawnWalletIsolate(std::shared_ptr<const worker::InitializeWalletMessage> initMessage) {
  // `starting_` covers the time in which the launcher is still at work and `worker_` is empty;
  // without it a second command could launch a second worker.
  if (worker_ || starting_) {
    bridgeLog().info("[WalletBridge] ⚠️  Wallet isolate already running");
    co_return;
  }
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    bridgeLog().info("[WalletBridge] 🚀 Spawning wallet isolate...");
    startMessage_ = initMessage;
    // Two references to the same message: `startMessage_` is dropped once it has been sent, while
    // `restartTemplate_` stays for automatic restarts and names the folder of the exit file.
    restartTemplate_ = initMessage;
    shuttingDown_ = false;
    portReady_ = false;
    // Each start takes a new number, and the callbacks below carry it. If worker 1 exits and
    // worker 2 is started, a late event of worker 1 finds `generation_` at 2 and is dropped.
    const std::uint64_t generation = ++generation_;
    // Held weakly so that the callbacks given to the launcher do not keep the actor alive.
    std::weak_ptr<WalletBridgeActor> weak = self;
    // Every event is a task of this loop; one that comes from a worker that
    // has since been replaced changes nothing.
    auto guard = [weak, generation](std::function<void(WalletBridgeActor&)> run) {
      auto bridge = weak.lock();
      if (!bridge || bridge->generation_ != generation) return;
      // An event can arrive before the launcher has handed over the channel. Handled at once, a
      // ready port would find `worker_` empty and the start message could not be sent, so such
      // events wait in `early_`.
      if (bridge->starting_) {
        bridge->early_.push_back([weak, run] {
          if (auto b = weak.lock()) run(*b);
        });
        return;
      }
      run(*bridge);
    };
    WalletWorkerEvents events;
    events.onPortReady = [guard, generation] { guard([generation](WalletBridgeActor& b) { b.onPortReady(generation); }); };
    events.onValue = [guard, generation](const Value& v) {
      guard([generation, v](WalletBridgeActor& b) { b.onValue(generation, v); });
    };
    events.onError = [guard, generation](const WorkerErrorReport& report) {
      // The text is taken from the report now, because the report is passed by reference and the
      // event may be handled later.
      guard([generation, e = report.text()](WalletBridgeActor& b) { b.onWorkerError(generation, e); });
    };
    events.onExit = [guard, generation] { guard([generation](WalletBridgeActor& b) { b.onWorkerExit(generation); }); };
    bridgeLog().info("[WalletBridge] 🎬 About to spawn isolate...");
    if (!options_.launcher) throw StateError("No wallet worker launcher");
    starting_ = true;
    Future<std::shared_ptr<WalletWorkerChannel>> started = options_.launcher(std::move(events));
    std::shared_ptr<WalletWorkerChannel> channel;
    try {
      channel = co_await started;
    } catch (...) {
      starting_ = false;
      // Events queued by a start that failed must not run against a later worker.
      early_.clear();
      throw;
    }
    starting_ = false;
    worker_ = std::move(channel);
    bridgeLog().info("[WalletBridge] ✅ Wallet isolate spawned successfully");
    bridgeLog().info("[WalletBridge] 👂 Listening to messages from wallet isolate");
    // The queue is moved out first, so that running an event cannot change the list being walked.
    // The events run in the order they arrived, after `worker_` has been set.
    auto early = std::exchange(early_, {});
    for (auto& run : early) run();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    bridgeLog().info("[WalletBridge] ❌ Failed to spawn wallet isolate: " + errorText(failure));
    cleanup();
    std::rethrow_exception(failure);
  }
}

void WalletBridgeActor::sendMap(const worker::WalletIsolateMessageBase& message) {
  if (!worker_ || !portReady_) throw StateError("Wallet isolate not ready - no SendPort available");
  worker_->send(Value(message.toJson()));
}

void WalletBridgeActor::forward(const worker::WalletMessagePtr& message, bool remember) {
  // Comes before the check for a ready worker on purpose: a setting given too early is refused
  // with an error to the caller, yet `onPortReady` sends it later.
  if (remember) replayState_.remember(message);
  if (!worker_ || !portReady_) throw StateError("Wallet isolate not ready - no SendPort available");
  try {
    worker_->send(Value(message->toJson()));
    bridgeLog().info("[WalletBridge] 📤 Sent " + bridgeClassName(*message) + " to wallet isolate [" +
                     message->messageId() + "]");
  } catch (...) {
    bridgeLog().info(std::string(remember ? "[WalletBridge] ❌ Error forwarding message to wallet isolate: "
                                          : "[WalletBridge] ❌ Error forwarding shared message to wallet isolate: ") +
                     errorText(std::current_exception()));
    throw;
  }
}

// Sends a message and gives a future for its answer, which `onValue` completes by id. The future
// fails at once when there is no message, no ready worker or the send throws, with the timeout's
// error when no answer comes in time, and with "The wallet isolate stopped" when the worker exits
// unexpectedly first.
Future<worker::WalletMessagePtr> WalletBridgeActor::askWalletIsolate(worker::WalletMessagePtr message,
                                                                   Duration timeout) {
  if (!message) return makeFailedFuture<worker::WalletMessagePtr>(std::make_exception_ptr(ArgumentError("No message")));
  if (!worker_ || !portReady_) {
    return makeFailedFuture<worker::WalletMessagePtr>(std::make_exception_ptr(StateError("Wallet isolate not ready")));
  }
  const std::string id = message->messageId();
  auto pending = std::make_shared<Completer<worker::WalletMessagePtr>>();
  // Entered before the send so that the answer finds its ask. A second ask with the same id takes
  // the place of the first in the map.
  pendingAsks_[id] = pending;
  try {
    worker_->send(Value(message->toJson()));
  } catch (...) {
    pendingAsks_.erase(id);
    return makeFailedFuture<worker::WalletMessagePtr>(std::current_exception());
  }
  bridgeLog().info("[WalletBridge] 📤 Ask sent to wallet isolate: " + bridgeClassName(*message) + " [" + id + "]");
  std::weak_ptr<WalletBridgeActor> weak = shared_from_this();
  std::function<Future<worker::WalletMessagePtr>()> onTimeout = [weak, id, pending]() -> Future<worker::WalletMessagePtr> {
    if (auto bridge = weak.lock()) {
      auto it = bridge->pendingAsks_.find(id);
      // Compares the completer as well as the id: if a later ask has reused the id, the timeout of
      // the earlier one must not remove the later one's entry.
      if (it != bridge->pendingAsks_.end() && it->second == pending) bridge->pendingAsks_.erase(it);
    }
    return makeFailedFuture<worker::WalletMessagePtr>(
        std::make_exception_ptr(TimeoutError("Wallet isolate request timeout")));
  };
  return qm::timeout(pending->future(), timeout, std::move(onTimeout));
}

void WalletBridgeActor::tellListener(runtime::MessagePtr message) {
  if (listener_) listener_->tell(std::move(message));
}

void WalletBridgeActor::onPortReady(std::uint64_t) {
  // From here on `forward`, `sendMap` and `askWalletIsolate` may send.
  portReady_ = true;
  bridgeLog().info("[WalletBridge] 📮 Received SendPort from wallet isolate - bridge ready");
  bridgeLog().info("[WalletBridge] 📢 Sending bridge_ready event to listener actor");
  tellListener(std::make_shared<const worker::WalletStatusEvent>(
      worker::WalletStatusKeys{"bridge_ready", "Wallet isolate communication channel established"}));
  bridgeLog().info("[WalletBridge] ✅ bridge_ready event sent");
  // Empty once the start message has gone out, so a further ready event for the same worker sends
  // neither it nor the settings again.
  if (!startMessage_) return;
  try {
    bridgeLog().info("[WalletBridge] 📤 Sending initialization message to wallet isolate...");
    sendMap(*startMessage_);
    bridgeLog().info("[WalletBridge] ✅ Initialization message sent");
    startMessage_.reset();
  } catch (...) {
    bridgeLog().info("[WalletBridge] ❌ Error sending initialization message: " + errorText(std::current_exception()));
    // Without a start message the settings are not sent either; the message is kept, as it is
    // dropped only after a successful send.
    return;
  }
  // Settings given while the worker was starting failed to send; the worker
  // holds messages until it is ready, so they follow the start message now.
  // After an automatic restart the replay waits for "ready" instead.
  if (restarting_) return;
  // One setting that fails to send does not stop the ones after it.
  for (const auto& setting : replayState_.commands()) {
    try {
      sendMap(*setting);
    } catch (...) {
      bridgeLog().info("[WalletBridge] ❌ Error forwarding message to wallet isolate: " +
                       errorText(std::current_exception()));
    }
  }
}

void WalletBridgeActor::onValue(std::uint64_t, const Value& value) {
  // The worker talks in maps; any other value is logged and dropped, as is a map that cannot be
  // parsed below, so one bad value does not stop the bridge.
  if (!value.isMap()) {
    bridgeLog().info("[WalletBridge] ⚠️  Received non-JSON message from wallet isolate: " + value.toString());
    return;
  }
  worker::WalletMessagePtr message;
  try {
    message = worker::WalletMessageRegistry::fromJson(value.asMap());
  } catch (...) {
    bridgeLog().info("[WalletBridge] ❌ Error parsing message from wallet isolate: " +
                     errorText(std::current_exception()));
    return;
  }
  // A query response names the question it answers in `queryId`; any other message is matched by
  // its own id. A response with `queryId` "q7" thus completes the ask sent as "q7", whatever its
  // own message id is.
  std::string answerKey = message->messageId();
  if (auto response = std::dynamic_pointer_cast<const worker::QueryResponseEvent>(message)) {
    answerKey = response->queryId;
  }
  if (auto it = pendingAsks_.find(answerKey); it != pendingAsks_.end()) {
    auto pending = it->second;
    // Removed before it is completed, so the same id can be asked again. A message that answers an
    // ask goes to the asker and not to the listener as well.
    pendingAsks_.erase(it);
    if (!pending->isCompleted()) pending->complete(message);
    return;
  }
  // A check's report comes every 20 seconds; its changes are logged where
  // it is made.
  const Level level = worker::isServiceAnswerReport(*message) ? Level::FINE : Level::INFO;
  if (auto status = std::dynamic_pointer_cast<const worker::WalletStatusEvent>(message)) {
    // After an automatic restart the settings go out at this point, ahead of telling the listener
    // that the worker is ready. In an ordinary start "ready" replays nothing, as `onPortReady` has
    // already sent them.
    if (status->status == "ready" && restarting_) {
      restarting_ = false;
      replayAfterRestart();
    } else if (status->status == "shutdown") {
      // Ends the wait in `shutdownWalletIsolate`. The status is still passed to the listener
      // below.
      if (shutdownConfirmation_ && !shutdownConfirmation_->isCompleted()) shutdownConfirmation_->complete();
    }
    bridgeLog().log(level, "[WalletBridge] 📊 Status update: " + status->status);
  }
  const std::string name = bridgeClassName(*message);
  bridgeLog().log(level, "[WalletBridge] 📢 Sending " + name + " to listener actor");
  tellListener(message);
  bridgeLog().log(level, "[WalletBridge] ✅ " + name + " sent");
}

void WalletBridgeActor::onWorkerError(std::uint64_t, const std::string& error) {
  bridgeLog().info("[WalletBridge] 💥 ISOLATE ERROR: " + error);
  // Stored with the time for the exit note, which shows the last three at most: after errors 1 to
  // 4, the list holds 2, 3 and 4. An error alone does not stop or restart the worker.
  lastErrors_.push_back(bridgeLocalIso(loopNow()) + " " + error);
  while (lastErrors_.size() > 3) lastErrors_.pop_front();
  worker::WalletErrorKeys keys;
  keys.error = "Wallet isolate error: " + error;
  tellListener(std::make_shared<const worker::WalletErrorEvent>(std::move(keys)));
}

void WalletBridgeActor::onWorkerExit(std::uint64_t) { isolateExited(); }

void WalletBridgeActor::isolateExited() {
  // Cleared before a restart, as `spawnWalletIsolate` returns without doing anything while a
  // worker is set.
  worker_.reset();
  portReady_ = false;
  // An exit during a shutdown was asked for: no note, no message to the listener and no restart.
  if (shuttingDown_) return;
  const std::size_t failed = pendingAsks_.size();
  // The map is emptied before the asks are failed, so code that runs on completion and asks again
  // does not change the map being walked. The count for the note is taken just before.
  auto asks = std::exchange(pendingAsks_, {});
  for (auto& [id, pending] : asks) {
    if (!pending->isCompleted()) pending->completeError(std::make_exception_ptr(StateError("The wallet isolate stopped")));
  }
  // Asked once per exit, because a granted restart is counted by the asking itself.
  const bool allowed = restartBudget_.allow(loopNow());
  // Without a memory probe the note shows 0 MB.
  const std::int64_t memory = options_.residentMemory ? options_.residentMemory() : 0;
  const std::vector<std::string> errors(lastErrors_.begin(), lastErrors_.end());
  const std::string note = walletExitNote(loopNow(), failed, errors, allowed, memory);
  bridgeLog().severe("[WalletBridge] 💀 " + note);
  writeExitNote(note);
  tellListener(std::make_shared<const worker::WalletStatusEvent>(worker::WalletStatusKeys{"isolate_exited", note}));
  if (allowed && restartTemplate_) {
    // Set before the spawn, so that `onPortReady` sends the start message but leaves the settings
    // for the "ready" status.
    restarting_ = true;
    // The note already holds a copy; the new worker starts with an empty error list.
    lastErrors_.clear();
    auto self = shared_from_this();
    Future<void> restart = spawnWalletIsolate(restartTemplate_);
    restart.onComplete([self](const Future<void>& done) {
      if (!done.hasError()) return;
      // Reset so that a later spawn command counts as an ordinary start; otherwise its settings
      // would be held back until "ready".
      self->restarting_ = false;
      bridgeLog().severe("[WalletBridge] ❌ Wallet isolate did not start again: " + errorText(done.error()));
    });
  }
}

// Appends one line to the exit file in the wallet's database folder. Does nothing when no worker
// was ever asked for or its start message names no folder, and a failure to write is logged
// without disturbing the restart that follows.
void WalletBridgeActor::writeExitNote(const std::string& note) {
  if (!restartTemplate_ || restartTemplate_->dbDirectory.empty()) return;
  try {
    const std::filesystem::path file = std::filesystem::path(restartTemplate_->dbDirectory) / kWalletExitLogName;
    std::error_code ec;
    // Past the limit the whole file is deleted and begun again, so the older notes are lost and
    // the file grows beyond the limit by one note at most. A file exactly at the limit is kept.
    if (std::filesystem::exists(file, ec) && std::filesystem::file_size(file, ec) > kWalletExitLogLimit) {
      std::filesystem::remove(file);
    }
    std::ofstream out(file, std::ios::app | std::ios::binary);
    if (!out) throw StateError("Cannot open " + file.string());
    out << note << '\n';
    // Flushed before the check below, because text still in the buffer would hide a write that
    // fails.
    out.flush();
    if (!out) throw StateError("Cannot write " + file.string());
  } catch (...) {
    bridgeLog().warning("[WalletBridge] Exit note not written: " + errorText(std::current_exception()));
  }
}

// Gives a restarted worker the settings it lost with its predecessor, then asks it to check the
// state of transactions. That command goes last, after the settings are in place, and is not part
// of the count in the log line.
void WalletBridgeActor::replayAfterRestart() {
  if (!worker_ || !portReady_) return;
  std::size_t sent = 0;
  for (const auto& setting : replayState_.commands()) {
    sendMap(*setting);
    ++sent;
  }
  sendMap(worker::TriggerTransactionStatusCheckCommand());
  bridgeLog().info("[WalletBridge] 🔁 Wallet isolate running again; resent " + std::to_string(sent) + " setting(s)");
}

// Asks the worker to stop, waits for its "shutdown" status for up to 25 seconds and then ends it
// in any case. An error on the way is logged and does not reach the caller, so `handle` can always
// go on to its reply.
Future<void> WalletBridgeActor::shutdownWalletIsolate() {
  auto self = shared_from_this();
  bridgeLog().info("[WalletBridge] 🛑 Shutting down wallet isolate...");
  // Must precede the send: a worker that exits quickly would otherwise look as if it had crashed
  // and be started again. A later spawn command clears it.
  shuttingDown_ = true;
  // A worker whose port is not ready cannot be asked, so it goes straight to the kill in
  // `cleanup`.
  if (worker_ && portReady_) {
    std::exception_ptr failure;
    try {
      // Created before the send, so that `onValue` has something to complete when the status
      // arrives.
      shutdownConfirmation_ = std::make_shared<Completer<void>>();
      ValueMapBuilder stop;
      stop.set("type", Value("Shutdown"));
      worker_->send(std::move(stop).buildValue());
      Future<void> confirmed = shutdownConfirmation_->future();
      // Running out of time counts as a normal end of the wait and not as an error, since the
      // worker is killed next anyway.
      std::function<Future<void>()> unconfirmed = []() -> Future<void> {
        bridgeLog().info("[WalletBridge] ⚠️  Wallet isolate did not confirm shutdown in time");
        return makeReadyFuture();
      };
      Future<void> bounded = qm::timeout(confirmed, Duration::seconds(25), std::move(unconfirmed));
      co_await bounded;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) bridgeLog().info("[WalletBridge] ⚠️  Error during shutdown: " + errorText(failure));
  }
  cleanup();
  bridgeLog().info("[WalletBridge] ✅ Wallet isolate shutdown complete");
}

// Ends the worker if there is one and puts the bridge back to "not ready". It can be called with
// no worker and more than once; the settings for a replay are kept, so a later start sends them
// again.
void WalletBridgeActor::cleanup() {
  if (worker_) {
    try {
      worker_->kill();
    } catch (...) {
      // Already gone: nothing to end.
    }
  }
  worker_.reset();
  portReady_ = false;
  pendingAsks_.clear();
}

}  // namespace qm::app
