#pragma once

// `P2PCoordinatorEvent`: one change of the peer-to-peer coordinator
// service, for listeners that want the service's state rather than single
// worker messages (the start-up waits for "started" through it). Immutable.
//
// Kinds, in this order, with the text form of an event of each:
//   initialized   "🚀 P2P Initialized"
//   started       "✅ P2P Started"
//   stopped       "⏹️  P2P Stopped" (two spaces)
//   connected     "🔗 P2P Connected"
//   disconnected  "📶 P2P Disconnected" (never emitted)
//   error         "❌ P2P Error: " + the event's message
// Events of kind connected carry incoming peer and relay messages, not
// connection changes.

#include <memory>
#include <optional>
#include <string>

#include "platform/value/value.h"
#include "runtime/message_family.h"
#include "wallet/model/enum.h"

namespace qm::app::p2p_service {

QM_ENUM(P2PCoordinatorEventType, initialized, started, stopped, connected, disconnected, error)

class P2PCoordinatorEvent final : public runtime::MessageOf<P2PCoordinatorEvent> {
 public:
  P2PCoordinatorEvent(P2PCoordinatorEventType type, std::optional<std::string> message,
                      std::optional<ValueMap> data = std::nullopt)
      : type(type), message(std::move(message)), data(std::move(data)) {}

  // Message "P2P system initialized".
  static std::shared_ptr<const P2PCoordinatorEvent> initialized();
  // Message "P2P services started".
  static std::shared_ptr<const P2PCoordinatorEvent> started();
  // Message "P2P services stopped".
  static std::shared_ptr<const P2PCoordinatorEvent> stopped();
  static std::shared_ptr<const P2PCoordinatorEvent> error(std::string message);

  // The text form of the kind (see above).
  std::string toString() const;

  P2PCoordinatorEventType type;
  std::optional<std::string> message;
  std::optional<ValueMap> data;
};

using P2PCoordinatorEventPtr = std::shared_ptr<const P2PCoordinatorEvent>;

}  // namespace qm::app::p2p_service
