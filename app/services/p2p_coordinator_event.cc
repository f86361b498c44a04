/*
 * Builds the fixed events for the service's own state changes and turns an event into its display
 * text. The text depends on the kind alone, except for an error, which appends its message.
 */
#include "app/services/p2p_coordinator_event.h"

namespace qm::app::p2p_service {

P2PCoordinatorEventPtr P2PCoordinatorEvent::initialized() {
  return std::make_shared<const P2PCoordinatorEvent>(P2PCoordinatorEventType::initialized, "P2P system initialized");
}

P2PCoordinatorEventPtr P2PCoordinatorEvent::started() {
  return std::make_shared<const P2PCoordinatorEvent>(P2PCoordinatorEventType::started, "P2P services started");
}

P2PCoordinatorEventPtr P2PCoordinatorEvent::stopped() {
  return std::make_shared<const P2PCoordinatorEvent>(P2PCoordinatorEventType::stopped, "P2P services stopped");
}

P2PCoordinatorEventPtr P2PCoordinatorEvent::error(std::string message) {
  return std::make_shared<const P2PCoordinatorEvent>(P2PCoordinatorEventType::error, std::move(message));
}

std::string P2PCoordinatorEvent::toString() const {
  switch (type) {
    case P2PCoordinatorEventType::initialized: return "🚀 P2P Initialized";
    case P2PCoordinatorEventType::started: return "✅ P2P Started";
    case P2PCoordinatorEventType::stopped: return "⏹️  P2P Stopped";
    case P2PCoordinatorEventType::connected: return "🔗 P2P Connected";
    case P2PCoordinatorEventType::disconnected: return "📶 P2P Disconnected";
    // An error event made through the constructor may lack a message; it then reads "❌ P2P Error:
    // null".
    case P2PCoordinatorEventType::error: return "❌ P2P Error: " + message.value_or("null");
  }
  // Reached only when the type holds a value outside the enumerators, since each of them returns
  // above.
  return "";
}

}  // namespace qm::app::p2p_service
