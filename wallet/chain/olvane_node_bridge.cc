/*
 * Turns chain-tip events and header batches from the node client into messages for the header-sync
 * actor. Events arrive through the subscription that initialize makes, batches through direct
 * calls to storeHeaders, and both leave by tell. The initialized_ flag gates both paths as well as
 * the peer list, and shutdown clears it once the subscription is cancelled.
 */
#include "wallet/chain/olvane_node_bridge.h"

#include <utility>

#include "platform/log/errors.h"
#include "wallet/chain/header_sync_messages.h"

namespace qm::wallet {

OlvaneNodeBridge::OlvaneNodeBridge(runtime::ActorRefPtr headerSyncActor,
                                   std::shared_ptr<node::PeerManagerI> peerManager)
    : peerManager_(std::move(peerManager)),
      headerSyncActor_(std::move(headerSyncActor)),
      logger_(Logger::get("OlvaneNodeBridge")) {}

Future<void> OlvaneNodeBridge::initialize() {
  if (initialized_) {
    logger_.log(Level::WARNING, "OlvaneNodeBridge already initialized");
    return makeReadyFuture();
  }
  try {
    logger_.info("Initializing OlvaneNode-VadUzored integration bridge");
    // Both callbacks hold a bare this, so the subscription must be cancelled before the bridge is
    // destroyed.
    subscription_ = peerManager_->chainTipTracker().tipEvents().listen(
        [this](const node::ChainTipEvent& event) { handleChainTipEvent(event); },
        [this](std::exception_ptr error) { handleEventError(std::move(error)); });
    logger_.info("Bridge initialized successfully");
    logger_.info("Listening for OlvaneNode ChainTip events");
    // Set only after listen has succeeded; an event delivered before this point is dropped by the
    // handler.
    initialized_ = true;
  } catch (const std::exception& e) {
    logger_.log(Level::SEVERE, "Failed to initialize OlvaneNodeBridge: " + errorText(e), errorText(e));
    subscription_.reset();
    // Leaves as a plain exception from the call, not inside the returned future. The flag is still
    // false, so initialize may be tried again.
    throw;
  }
  return makeReadyFuture();
}

void OlvaneNodeBridge::handleChainTipEvent(const node::ChainTipEvent& event) {
  if (!initialized_) return;
  try {
    const std::int64_t height = event.currentTip.height;
    logger_.fine("Received chain tip event: " + node::toString(event.type) + " at height " + std::to_string(height));
    const bool reorganization = event.type == node::ChainTipEventType::reorganization;
    // Any type other than a reorganization is passed on as a height increase.
    const auto kind = reorganization ? node::ChainTipEventType::reorganization : node::ChainTipEventType::heightIncrease;
    std::string description =
        std::string("Chain tip ") + (reorganization ? "reorganization" : "update") + " at height " + std::to_string(height);
    headerSyncActor_->tell(std::make_shared<ChainTipEventMessage>(event.currentTip, kind, std::move(description)));
    // Counts only events whose tell returned, and keeps counting across a shutdown and a new
    // initialize.
    ++forwarded_;
  } catch (const std::exception& e) {
    logger_.log(Level::SEVERE, "Error handling chain tip event: " + errorText(e), errorText(e));
  }
}

// Only logs: the subscription and the flag stay as they are.
void OlvaneNodeBridge::handleEventError(std::exception_ptr error) {
  logger_.log(Level::SEVERE, "OlvaneNode event stream error: " + errorText(error), errorText(error));
}

Future<bool> OlvaneNodeBridge::storeHeaders(std::vector<bsv::BlockHeader> headers, std::int64_t startHeight) {
  if (!initialized_) {
    logger_.log(Level::WARNING, "Bridge not initialized, cannot store headers");
    return makeReadyFuture(false);
  }
  try {
    // Logged before the batch is moved into the message, while its size can still be read.
    logger_.info("Forwarding " + std::to_string(headers.size()) + " headers to HeaderSyncActor starting at height " +
                 std::to_string(startHeight));
    headerSyncActor_->tell(std::make_shared<BlockHeadersReceivedMessage>(kPeerName, std::move(headers), startHeight));
    // True means the message was told, not that the actor has stored the headers.
    return makeReadyFuture(true);
  } catch (const std::exception& e) {
    logger_.log(Level::SEVERE, "Error forwarding headers: " + errorText(e), errorText(e));
    return makeReadyFuture(false);
  }
}

std::vector<std::string> OlvaneNodeBridge::getConnectedPeerIds() const {
  if (!initialized_) return {};
  try {
    // Local to the try block, so a failure halfway gives an empty list, not a partial one.
    std::vector<std::string> ids;
    for (const auto& peer : peerManager_->getPeers()) ids.push_back(peer->toString());
    return ids;
  } catch (const std::exception& e) {
    logger_.warning("Failed to get connected peer IDs: " + errorText(e), errorText(e));
    return {};
  }
}

Future<void> OlvaneNodeBridge::shutdown() {
  if (!initialized_) return makeReadyFuture();
  try {
    logger_.info("Shutting down OlvaneNode-VadUzored bridge");
    // If cancel throws, the flag stays true and a later shutdown tries again.
    if (subscription_) subscription_->cancel();
    subscription_.reset();
    initialized_ = false;
    logger_.info("Bridge shutdown complete");
  } catch (const std::exception& e) {
    logger_.log(Level::SEVERE, "Error during bridge shutdown: " + errorText(e), errorText(e));
  }
  return makeReadyFuture();
}

}  // namespace qm::wallet
