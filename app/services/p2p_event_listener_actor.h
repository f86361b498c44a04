#pragma once

// `P2PEventListenerActor` ("p2p-event-listener"): turns the catalogue
// messages the bridge tells it back into the coordinator service's
// incoming-message stream, in the order they arrive. Anything that is not a
// catalogue message is logged and dropped, and so is everything that comes
// after the stream has been closed.

#include <memory>

#include "app/p2p_worker/p2p_isolate_message.h"
#include "platform/async/broadcast.h"
#include "runtime/actor.h"

namespace qm::app::p2p_service {

using P2PMessageController = StreamController<p2p_worker::P2PMessagePtr>;

class P2PEventListenerActor final : public runtime::Actor {
 public:
  static constexpr const char* kName = "p2p-event-listener";

  explicit P2PEventListenerActor(std::shared_ptr<P2PMessageController> incoming) : incoming_(std::move(incoming)) {}

  Future<void> preStart() override;
  Future<void> onMessage(runtime::MessagePtr message) override;
  Future<void> postStop() override;

 private:
  std::shared_ptr<P2PMessageController> incoming_;
};

}  // namespace qm::app::p2p_service
