// The worker's coordinator actor hands each event of the library's
// coordinator to the translation into catalogue messages, with the actor's
// correlation state and active wallet.

#include <utility>

#include "app/wallet_worker/coordinator_event_translation.h"
#include "app/wallet_worker/wallet_coordinator_actor.h"

namespace qm::app::worker {

void WalletCoordinatorActor::onCoordinatorEvent(const wallet::coordinator::CoordinatorEvent& event) {
  auto channelWork = channelEventSink_;
  if (!channelWork) {
    channelWork = [this](const CoordinatorEventPtr& e) { onChannelLibraryEvent(e); };
  }
  EventTranslationTarget target{pending_, activeWalletId_,
                                [this](CatalogueMessagePtr message) { sendToMain(std::move(message)); },
                                std::move(channelWork)};
  // The invoice and archive-stamp requests are recorded by the payment
  // handlers in their own maps; the translation works on them in place.
  pending_.pendingInvoiceRequests.swap(pendingInvoiceRequests_);
  pending_.timestampInvoices.swap(timestampInvoices_);
  auto shared = std::static_pointer_cast<const wallet::coordinator::CoordinatorEvent>(event.shared_from_this());
  translateCoordinatorEvent(shared, target);
  pending_.pendingInvoiceRequests.swap(pendingInvoiceRequests_);
  pending_.timestampInvoices.swap(timestampInvoices_);
}

}  // namespace qm::app::worker
