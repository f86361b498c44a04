/*
 * Builds the header-sync messages and gives each a one-line text form. Requests and events store
 * an id made of a prefix for their kind and the actor clock's milliseconds, while replies hand an
 * id of the same form to their ReplyOf base through idOf. The objects only carry data; the one
 * decision made here is whether a status counts as up to date.
 */
#include "wallet/chain/header_sync_messages.h"

#include <utility>

namespace qm::wallet {

namespace {

std::string nowMillis() { return std::to_string(runtime::actorNow().millisecondsSinceEpoch()); }

// std::to_string would turn a bool into 1 or 0; this keeps the words in the texts.
const char* text(bool b) { return b ? "true" : "false"; }

ActorResponseOptions idOf(const std::string& prefix) {
  return ActorResponseOptions{.correlationId = prefix + nowMillis(), .metadata = ValueMap{}};
}

}  // namespace

// The parameters share the members' names, so inside the initialisers std::move(peer) means the
// parameter. Code added to the body would see the emptied parameters and would need this-> for the
// members.
BlockHeadersReceivedMessage::BlockHeadersReceivedMessage(std::string peer, std::vector<bsv::BlockHeader> headers,
                                                         std::int64_t startHeight, BlockHeadersReceivedOptions options)
    : peer(std::move(peer)),
      headers(std::move(headers)),
      startHeight(startHeight),
      answersGetHeaders(options.answersGetHeaders),
      requestId(std::move(options.requestId)),
      id("headers_" + nowMillis()) {}

// Gives the number of headers, not the headers, so a batch of 2000 still makes a short line.
std::string BlockHeadersReceivedMessage::toString() const {
  return "BlockHeadersReceivedMessage(peer: " + peer + ", headers: " + std::to_string(headers.size()) +
         ", startHeight: " + std::to_string(startHeight) + ")";
}

RequestHeaderSyncMessage::RequestHeaderSyncMessage(std::int64_t fromHeight, std::optional<std::string> wallet,
                                                   bool forceFull)
    : wallet(std::move(wallet)), fromHeight(fromHeight), forceFull(forceFull), id("request_sync_" + nowMillis()) {}

std::string RequestHeaderSyncMessage::toString() const {
  return "RequestHeaderSyncMessage(wallet: " + wallet.value_or("null") + ", fromHeight: " + std::to_string(fromHeight) +
         ", forceFull: " + text(forceFull) + ")";
}

ChainTipEventMessage::ChainTipEventMessage(node::ChainTip tip, node::ChainTipEventType eventType,
                                           std::string description)
    : tip(std::move(tip)), eventType(eventType), description(std::move(description)), id("chain_tip_" + nowMillis()) {}

std::string ChainTipEventMessage::toString() const {
  return "ChainTipEventMessage(" + node::toString(eventType) + ": " + description +
         ", height: " + std::to_string(tip.height) + ")";
}

std::string HeaderSyncReport::toString() const {
  return "HeaderSyncReport(height: " + std::to_string(height) + ", networkHeight: " + std::to_string(networkHeight) +
         ", synced: " + text(synced) + ", peers: " + std::to_string(peers) + ")";
}

// The text is chosen by the member upToDate, which must therefore stay declared before message in
// the class. Equal heights count as up to date: requested 4 with current 3 gives "Headers needed
// from height 4", with current 4 "Headers are up to date".
HeaderSyncStatusMessage::HeaderSyncStatusMessage(std::int64_t requested, std::int64_t current)
    : ReplyOf(idOf("sync_status_")),
      requested(requested),
      current(current),
      upToDate(current >= requested),
      message(upToDate ? "Headers are up to date" : "Headers needed from height " + std::to_string(requested)) {}

std::string HeaderSyncStatusMessage::toString() const {
  return "HeaderSyncStatusMessage(requested: " + std::to_string(requested) + ", current: " + std::to_string(current) +
         ", upToDate: " + text(upToDate) + ")";
}

BlockHeadersProcessedMessage::BlockHeadersProcessedMessage(std::int64_t processed, std::int64_t failed,
                                                           std::int64_t currentHeight)
    : ReplyOf(idOf("headers_processed_")), processed(processed), failed(failed), currentHeight(currentHeight) {}

std::string BlockHeadersProcessedMessage::toString() const {
  return "BlockHeadersProcessedMessage(processed: " + std::to_string(processed) +
         ", failed: " + std::to_string(failed) + ", currentHeight: " + std::to_string(currentHeight) + ")";
}

// fatal is not set here and keeps the default from its declaration.
SPVErrorMessage::SPVErrorMessage(std::string error, std::string op)
    : ReplyOf(idOf("spv_error_")), error(std::move(error)), op(std::move(op)), timestamp(runtime::actorNow()) {}

std::string SPVErrorMessage::toString() const {
  return "SPVErrorMessage(op: " + op + ", error: " + error + ", fatal: " + text(fatal) + ")";
}

}  // namespace qm::wallet
