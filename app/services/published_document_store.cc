/*
 * Passes document calls straight on to the peer-to-peer coordinator and returns its answers
 * unaltered. Only the started reports need work of their own: the coordinator's event stream is
 * filtered down to a plain callback, with a function to stop it. The coordinator must not be null,
 * as it is used without a check.
 */
#include "app/services/published_document_store.h"

#include <utility>

#include "app/services/p2p_coordinator_service.h"

namespace qm::app {

CoordinatorDocumentStore::CoordinatorDocumentStore(std::shared_ptr<p2p_service::TollamereP2PCoordinator> coordinator)
    : coordinator_(std::move(coordinator)) {}

std::optional<std::string> CoordinatorDocumentStore::peerId() const { return coordinator_->peerId(); }

bool CoordinatorDocumentStore::isStarted() const { return coordinator_->isStarted(); }

Future<std::optional<relay::DocumentResponse>> CoordinatorDocumentStore::getDocument(std::string ownerPeerId,
                                                                                      std::string path) {
  return coordinator_->bellwakeGetDocument(std::move(ownerPeerId), std::move(path));
}

Future<std::optional<relay::DocumentPutResponse>> CoordinatorDocumentStore::putDocument(
    crypto::Bytes content, std::string contentType, std::string path,
    std::optional<relay::DocumentVisibility> visibility) {
  return coordinator_->bellwakePutDocument(std::move(content), std::move(contentType), std::move(path), visibility);
}

Future<std::optional<std::int64_t>> CoordinatorDocumentStore::setDocumentVisibility(std::string path) {
  return coordinator_->bellwakeSetDocumentVisibility(std::move(path));
}

std::function<void()> CoordinatorDocumentStore::listenStarted(std::function<void()> onStarted) {
  // Held by a shared_ptr because a std::function must be copyable; copies of the returned function
  // all cancel this one subscription.
  auto subscription = std::make_shared<StreamSubscription<p2p_service::P2PCoordinatorEventPtr>>(
      coordinator_->events().listen([onStarted = std::move(onStarted)](const p2p_service::P2PCoordinatorEventPtr& e) {
        // Null events and events of other types are dropped.
        if (e && e->type == p2p_service::P2PCoordinatorEventType::started) onStarted();
      }));
  return [subscription] { subscription->cancel(); };
}

}  // namespace qm::app
