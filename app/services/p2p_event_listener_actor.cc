#include "app/services/p2p_event_listener_actor.h"

#include <string>

#include "app/models/console_line.h"

namespace qm::app::p2p_service {

Future<void> P2PEventListenerActor::preStart() {
  consoleLine("[EventListener] ✅ Event listener actor started, ready to receive messages");
  return makeReadyFuture();
}

Future<void> P2PEventListenerActor::postStop() {
  consoleLine("[EventListener] 🛑 Actor stopped");
  return makeReadyFuture();
}

Future<void> P2PEventListenerActor::onMessage(runtime::MessagePtr message) {
  const std::string name = runtime::payloadTypeName(message.get());
  consoleLine("[EventListener] 📨 Received message (unwrapped from LocalMessage): " + name);
  auto catalogue = std::dynamic_pointer_cast<const p2p_worker::P2PIsolateMessage>(message);
  if (!catalogue) {
    consoleLine("[EventListener] ℹ️  Received non-P2PIsolateMessage: " + name);
    return makeReadyFuture();
  }
  if (!incoming_ || incoming_->isClosed()) {
    consoleLine("[EventListener] ⚠️  Controller is closed, cannot forward");
    return makeReadyFuture();
  }
  consoleLine("[EventListener] 📬 Forwarding P2PIsolateMessage to stream controller");
  incoming_->add(std::move(catalogue));
  return makeReadyFuture();
}

}  // namespace qm::app::p2p_service
