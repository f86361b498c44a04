// The coordinator service's presence, connection and ping operations, and
// the awaited request they share with the relay operations.

#include <exception>
#include <utility>

#include "app/models/console_line.h"
#include "app/p2p_worker/p2p_host_messages.h"
#include "app/services/p2p_bridge_actor.h"
#include "app/services/p2p_coordinator_service.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "runtime/actor_ref.h"

namespace qm::app::p2p_service {

namespace {

void operationLine(const std::string& text) { consoleLine("[P2PCoordinator] " + text); }

std::string first12(const std::string& peerId) { return peerId.substr(0, 12); }

std::shared_ptr<const p2p_worker::PingPeerResultEvent> failedPing(const std::string& peerId, std::string error) {
  return std::make_shared<const p2p_worker::PingPeerResultEvent>(
      p2p_worker::PingPeerResultKeys{.peerId = peerId, .success = false, .error = std::move(error)});
}

std::shared_ptr<const p2p_worker::StreamPongReceivedEvent> failedPong(std::string pingId, const std::string& peerId,
                                                                    std::string error) {
  return std::make_shared<const p2p_worker::StreamPongReceivedEvent>(p2p_worker::StreamPongReceivedKeys{
      .pingId = std::move(pingId), .fromPeerId = peerId, .roundTripMs = 0, .success = false, .error = std::move(error)});
}

}  // namespace

BroadcastStream<std::shared_ptr<const p2p_worker::PresenceChangeEvent>> TollamereP2PCoordinator::presenceChanges()
    const {
  return presenceChanges_->stream();
}

Future<P2PMessagePtr> TollamereP2PCoordinator::awaitAnswer(P2PMessagePtr command, Duration wait,
                                                           std::string timeoutText) {
  // Registered and handed over before anything waits, so a refusal of the
  // hand-over (a suspension under way) is thrown to the operation itself.
  const std::string id = command->messageId();
  std::shared_ptr<Completer<P2PMessagePtr>> completer = registerEventCompleter(id);
  try {
    sendCommand(std::move(command));
  } catch (...) {
    eventCompleters_.erase(id);
    throw;
  }
  return waitForAnswer(completer, id, wait, std::move(timeoutText));
}

Future<P2PMessagePtr> TollamereP2PCoordinator::waitForAnswer(std::shared_ptr<Completer<P2PMessagePtr>> completer,
                                                             std::string id, Duration wait, std::string timeoutText) {
  auto self = shared_from_this();
  std::exception_ptr failure;
  P2PMessagePtr answer;
  try {
    Future<P2PMessagePtr> bounded = qm::timeout(completer->future(), wait);
    answer = co_await bounded;
  } catch (const TimeoutError&) {
    failure = timeoutText.empty() ? std::current_exception()
                                  : std::make_exception_ptr(TimeoutError(timeoutText, wait));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (auto it = eventCompleters_.find(id); it != eventCompleters_.end() && it->second.completer == completer) {
      eventCompleters_.erase(it);
    }
    std::rethrow_exception(failure);
  }
  co_return answer;
}

void TollamereP2PCoordinator::trackContactPresence(std::string contactPeerId, std::string serverPeerId) {
  if (!operationsStarted()) {
    operationLine("⚠️ Cannot track presence - P2P not started");
    return;
  }
  operationLine("👁️ Tracking presence of " + first12(contactPeerId));
  sendCommand(std::make_shared<const p2p_worker::PresenceTrackCommand>(
      p2p_worker::PresenceTrackKeys{.contactPeerId = std::move(contactPeerId), .serverPeerId = std::move(serverPeerId)}));
}

Future<std::string> TollamereP2PCoordinator::queryContactPresence(std::string contactPeerId) {
  auto self = shared_from_this();
  if (!operationsStarted()) co_return "unknown";
  auto command = std::make_shared<const p2p_worker::PresenceQueryCommand>(
      p2p_worker::ContactKeys{.contactPeerId = std::move(contactPeerId)});
  Future<P2PMessagePtr> asked = awaitAnswer(command, kPresenceQueryTimeout, "Presence query timed out");
  std::string failure;
  try {
    P2PMessagePtr answer = co_await asked;
    if (auto response = std::dynamic_pointer_cast<const p2p_worker::PresenceQueryResponseEvent>(answer)) {
      co_return response->state;
    }
    co_return "unknown";
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  operationLine("❌ Error querying presence: " + failure);
  co_return "unknown";
}

Future<std::optional<PeerConnectionInfo>> TollamereP2PCoordinator::peerConnections(std::string peerId) {
  auto self = shared_from_this();
  if (!operationsStarted()) co_return std::nullopt;
  auto command = std::make_shared<const p2p_worker::PeerConnectionsQueryCommand>(p2p_worker::PeerIdKeys{.peerId = peerId});
  Future<P2PMessagePtr> asked = awaitAnswer(command, kPeerConnectionsTimeout, "Peer connections query timed out");
  std::string failure;
  try {
    P2PMessagePtr answer = co_await asked;
    auto response = std::dynamic_pointer_cast<const p2p_worker::PeerConnectionsResponseEvent>(answer);
    if (!response) co_return std::nullopt;
    PeerConnectionInfo info;
    for (const ValueMap& map : response->connections) info.connections.push_back(PeerConnection::fromJson(map));
    info.answeredAt = loopNow();
    co_return info;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  operationLine("⚠️ Connections to " + peerId + " not available: " + failure);
  co_return std::nullopt;
}

Future<std::shared_ptr<const p2p_worker::PingPeerResultEvent>> TollamereP2PCoordinator::pingPeer(std::string peerId) {
  auto self = shared_from_this();
  if (isSuspended_) co_return failedPing(peerId, "P2P suspended (app backgrounded)");
  if (!isStarted_) co_return failedPing(peerId, "P2P not started");
  if (!bridge_) co_return failedPing(peerId, "Bridge actor not available");
  std::string failure;
  try {
    auto command = std::make_shared<const p2p_worker::PingPeerCommand>(p2p_worker::PeerIdKeys{.peerId = peerId});
    auto ask = std::make_shared<AskP2PIsolateCommand>(command, kPingWorkerTimeout);
    runtime::ActorRefPtr bridge = bridge_;
    Future<runtime::MessagePtr> asked = bridge->ask(ask, kPingAskTimeout);
    runtime::MessagePtr answer = co_await asked;
    if (auto result = std::dynamic_pointer_cast<const p2p_worker::PingPeerResultEvent>(answer)) co_return result;
    auto message = std::dynamic_pointer_cast<const p2p_worker::P2PIsolateMessage>(answer);
    failure = "Unexpected response type: " +
              (message ? std::string(message->messageType()) : std::string(answer ? "Message" : "null"));
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  operationLine("❌ Ping peer failed: " + failure);
  co_return failedPing(peerId, failure);
}

Future<std::shared_ptr<const p2p_worker::StreamPongReceivedEvent>> TollamereP2PCoordinator::streamPingPeer(
    std::string peerId) {
  auto self = shared_from_this();
  if (isSuspended_) co_return failedPong("", peerId, "P2P suspended (app backgrounded)");
  if (!isStarted_) co_return failedPong("", peerId, "P2P not started");
  const std::string pingId = "stream-ping-" + std::to_string(loopNow().millisecondsSinceEpoch());
  if (!bridge_) co_return failedPong(pingId, peerId, "Bridge actor not available");
  std::string failure;
  try {
    // Listening before the ping leaves, so an early pong is not missed.
    Future<P2PMessagePtr> pong = waitForMessage(
        std::string(p2p_worker::StreamPongReceivedEvent::kType),
        [pingId](const P2PMessagePtr& m) {
          auto event = std::dynamic_pointer_cast<const p2p_worker::StreamPongReceivedEvent>(m);
          return event && event->pingId == pingId;
        },
        kStreamPingTimeout);
    bridge_->tell(std::make_shared<const p2p_worker::SendStreamPingCommand>(
        p2p_worker::SendStreamPingKeys{.targetPeerId = peerId, .pingId = pingId}));
    P2PMessagePtr answer = co_await pong;
    co_return std::dynamic_pointer_cast<const p2p_worker::StreamPongReceivedEvent>(answer);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  operationLine("❌ Stream ping error: " + failure);
  co_return failedPong(pingId, peerId, failure);
}

}  // namespace qm::app::p2p_service
