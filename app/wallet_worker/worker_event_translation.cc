// The worker's coordinator actor hands each event of the library's
// coordinator to the translation into catalogue messages, with the actor's
// correlation state and active wallet.

#include <utility>

#include "app/wallet_worker/coordinator_event_translation.h"
#include "app/wallet_worker/wallet_coordinator_actor.h"

namespace qm::app::worker {

void WalletCoordinatorActor::onCoordinatorEvent(const wallet::coordinator::CoordinatorEvent& event) {
  EventTranslationTarget target{pending_, activeWalletId_,
                                [this](CatalogueMessagePtr message) { sendToMain(std::move(message)); },
                                channelEventSink_};
  auto shared = std::static_pointer_cast<const wallet::coordinator::CoordinatorEvent>(event.shared_from_this());
  translateCoordinatorEvent(shared, target);
}

}  // namespace qm::app::worker
