#pragma once

// What travels to and from the header-sync actor.
//
// In: `BlockHeadersReceivedMessage` (a batch of headers, from the node bridge
// as an answer to "getheaders" or from the coordinator on the application's
// behalf), `RequestHeaderSyncMessage` (a peer announced a block the chain
// lacks), `ChainTipEventMessage` (the node client's consensus tip moved),
// `InitiateHeaderSyncMessage`, and the one-shot set messages that wire the
// actor after spawning. Out: `HeaderSyncReport` to the coordinator after each
// batch, `HeaderSyncStatusMessage`, `BlockHeadersProcessedMessage` and
// `SPVErrorMessage` to a sender that asks. The notices to the SPV actor live
// in header_chain_messages.h, the single-header ask in
// specific_header_messages.h.
//
// Plain messages carry an `id` made of a prefix and the milliseconds since
// the epoch of the loop's clock at creation; replies carry such a text as
// their correlation id. Every message is immutable once built.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "node/spv_chain_tip_tracker.h"
#include "platform/bitcoin/block_header.h"
#include "platform/log/datetime.h"
#include "runtime/actor_ref.h"
#include "runtime/message_family.h"
#include "wallet/core/actor_response.h"

namespace qm::node {
class PeerManagerI;
}

namespace qm::wallet {

class OlvaneNodeBridge;

// How a batch is to be taken: an answer to "getheaders" (the node bridge's
// batches) or headers the application handed in under a request id.
struct BlockHeadersReceivedOptions {
  bool answersGetHeaders = true;
  std::optional<std::string> requestId = std::nullopt;
};

// `id` "headers_<ms>". `startHeight` is the height of the first header's
// parent plus one, −1 when that parent is unknown, the tip height for an
// empty batch. Only batches that answer "getheaders" drive the follow-up
// requests.
class BlockHeadersReceivedMessage final : public runtime::MessageOf<BlockHeadersReceivedMessage> {
 public:
  BlockHeadersReceivedMessage(std::string peer, std::vector<bsv::BlockHeader> headers, std::int64_t startHeight,
                              BlockHeadersReceivedOptions options = {});
  std::string peer;
  std::vector<bsv::BlockHeader> headers;
  std::int64_t startHeight;
  bool answersGetHeaders;
  std::optional<std::string> requestId;
  std::string id;
  // "BlockHeadersReceivedMessage(peer: <peer>, headers: <count>, startHeight: <h>)".
  std::string toString() const;
};

// `id` "request_sync_<ms>". `wallet` and `forceFull` are carried, not read.
class RequestHeaderSyncMessage final : public runtime::MessageOf<RequestHeaderSyncMessage> {
 public:
  explicit RequestHeaderSyncMessage(std::int64_t fromHeight, std::optional<std::string> wallet = std::nullopt,
                                    bool forceFull = false);
  std::optional<std::string> wallet;
  std::int64_t fromHeight;
  bool forceFull;
  std::string id;
  // "RequestHeaderSyncMessage(wallet: <wallet or null>, fromHeight: <h>, forceFull: <b>)".
  std::string toString() const;
};

// `id` "chain_tip_<ms>". `eventType` is `reorganization` or
// `heightIncrease`.
class ChainTipEventMessage final : public runtime::MessageOf<ChainTipEventMessage> {
 public:
  ChainTipEventMessage(node::ChainTip tip, node::ChainTipEventType eventType, std::string description);
  node::ChainTip tip;
  node::ChainTipEventType eventType;
  std::string description;
  std::string id;
  // "ChainTipEventMessage(<ChainTipEventType.x>: <description>, height: <h>)".
  std::string toString() const;
};

class InitiateHeaderSyncMessage final : public runtime::MessageOf<InitiateHeaderSyncMessage> {};

class SetPeerManagerMessage final : public runtime::MessageOf<SetPeerManagerMessage> {
 public:
  explicit SetPeerManagerMessage(std::shared_ptr<node::PeerManagerI> peerManager)
      : peerManager(std::move(peerManager)) {}
  std::shared_ptr<node::PeerManagerI> peerManager;
};

class SetOlvaneNodeBridgeMessage final : public runtime::MessageOf<SetOlvaneNodeBridgeMessage> {
 public:
  explicit SetOlvaneNodeBridgeMessage(std::shared_ptr<OlvaneNodeBridge> bridge) : bridge(std::move(bridge)) {}
  std::shared_ptr<OlvaneNodeBridge> bridge;
};

class SetCoordinatorForHeadersMessage final : public runtime::MessageOf<SetCoordinatorForHeadersMessage> {
 public:
  explicit SetCoordinatorForHeadersMessage(runtime::ActorRefPtr coordinator) : coordinator(std::move(coordinator)) {}
  runtime::ActorRefPtr coordinator;
};

// What one processed batch came to. Heights are 0 when nothing new was
// stored.
struct HeaderBatchOutcome {
  bool answersGetHeaders = true;
  std::string peer;
  std::int64_t headersStored = 0;
  std::int64_t startHeight = 0;
  std::int64_t endHeight = 0;
  std::int64_t failed = 0;
  // "<reason name>: <message>" of the batch's first rejected header.
  std::optional<std::string> firstRejection;
  std::optional<std::string> requestId;

  bool operator==(const HeaderBatchOutcome&) const = default;
};

// The header-sync actor's state as the coordinator keeps it.
class HeaderSyncReport final : public runtime::MessageOf<HeaderSyncReport> {
 public:
  HeaderSyncReport(std::int64_t height, std::int64_t networkHeight, bool synced, std::int64_t peers,
                   std::optional<HeaderBatchOutcome> batch = std::nullopt,
                   std::optional<std::string> requestId = std::nullopt)
      : height(height),
        networkHeight(networkHeight),
        synced(synced),
        peers(peers),
        batch(std::move(batch)),
        requestId(std::move(requestId)) {}
  std::int64_t height;
  std::int64_t networkHeight;
  bool synced;
  std::int64_t peers;
  std::optional<HeaderBatchOutcome> batch;
  std::optional<std::string> requestId;
  // "HeaderSyncReport(height: <h>, networkHeight: <n>, synced: <b>, peers: <p>)".
  std::string toString() const;
};

// The answer to a `RequestHeaderSyncMessage` from a sender that asks;
// correlation id "sync_status_<ms>". `upToDate` is current >= requested.
class HeaderSyncStatusMessage final : public runtime::ReplyOf<HeaderSyncStatusMessage, ActorResponse> {
 public:
  HeaderSyncStatusMessage(std::int64_t requested, std::int64_t current);
  std::int64_t requested;
  std::int64_t current;
  bool upToDate;
  // "Headers are up to date" or "Headers needed from height <requested>".
  std::string message;
  bool success = true;
  // "HeaderSyncStatusMessage(requested: <r>, current: <c>, upToDate: <b>)".
  std::string toString() const override;
};

// The answer to a `BlockHeadersReceivedMessage` from a sender that asks;
// correlation id "headers_processed_<ms>". `processed` counts the headers
// accepted, new or already known.
class BlockHeadersProcessedMessage final : public runtime::ReplyOf<BlockHeadersProcessedMessage, ActorResponse> {
 public:
  BlockHeadersProcessedMessage(std::int64_t processed, std::int64_t failed, std::int64_t currentHeight);
  std::int64_t processed;
  std::int64_t failed;
  std::int64_t currentHeight;
  bool success = true;
  // "BlockHeadersProcessedMessage(processed: <p>, failed: <f>, currentHeight: <h>)".
  std::string toString() const override;
};

// What a sender of a message the header-sync actor could not process gets;
// correlation id "spv_error_<ms>". `op` is "process_headers",
// "header_sync_request" or "unknown"; `fatal` is always false.
class SPVErrorMessage final : public runtime::ReplyOf<SPVErrorMessage, FailureResponse> {
 public:
  SPVErrorMessage(std::string error, std::string op);
  std::string error;
  std::string op;
  bool fatal = false;
  DateTime timestamp;
  // "SPVErrorMessage(op: <op>, error: <error>, fatal: <fatal>)".
  std::string toString() const override;
};

}  // namespace qm::wallet
