/*
 * Lets the offline payment code reach the relay through the peer-to-peer coordinator. Callers get
 * an OfflinePaymentRelay from the factory at the end, and each call on it goes straight to the
 * matching coordinator method, whose future is handed back as it is. The adapter adds no retries,
 * checks or state of its own.
 */
#include "app/services/offline_payment_ports.h"

#include <utility>

#include "app/services/p2p_coordinator_service.h"

namespace qm::app {

namespace offline_payment_ports {

class CoordinatorOfflinePaymentRelay final : public OfflinePaymentRelay {
 public:
  explicit CoordinatorOfflinePaymentRelay(std::shared_ptr<p2p_service::TollamereP2PCoordinator> coordinator)
      : coordinator_(std::move(coordinator)) {}

  Future<std::optional<relay::DocumentResponse>> getDocument(std::string ownerPeerId, std::string path) override {
    return coordinator_->bellwakeGetDocument(std::move(ownerPeerId), std::move(path));
  }
  Future<bool> sendMessage(std::string folder, crypto::Bytes payload, std::int64_t priority,
                           std::string recipientPeerId, bool persistent) override {
    return coordinator_->bellwakeSendMessage(std::move(folder), std::move(payload), priority,
                                             std::move(recipientPeerId), persistent);
  }
  Future<void> retrieveMessages(std::string folder) override {
    return coordinator_->bellwakeRetrieveMessages(std::move(folder));
  }

 private:
  // Shared ownership: the coordinator lives at least as long as this adapter.
  std::shared_ptr<p2p_service::TollamereP2PCoordinator> coordinator_;
};

}  // namespace offline_payment_ports

// The only way in from outside, since callers see just the interface type.
std::shared_ptr<OfflinePaymentRelay> coordinatorOfflinePaymentRelay(
    std::shared_ptr<p2p_service::TollamereP2PCoordinator> coordinator) {
  return std::make_shared<offline_payment_ports::CoordinatorOfflinePaymentRelay>(std::move(coordinator));
}

}  // namespace qm::app
