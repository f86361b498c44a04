#pragma once

// `DeferredPaymentNetworkResult`: the ARC actor's answer about a held
// (deferred) payment at the network, to a broadcast or a status question.
// The fields live in a plain struct so the actor can build an answer step by
// step before sending it as one immutable reply.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/message_family.h"
#include "wallet/core/actor_response.h"

namespace qm::wallet {

struct DeferredPaymentNetworkFields {
  bool success = false;  // the question was answered
  std::string txid = {};
  std::string walletId = {};
  // The network status text, as the processor writes it, plus "NOT_FOUND"
  // and "INPUT_SPENT".
  std::optional<std::string> networkStatus = std::nullopt;
  // Who said so: "arc", "dataSource" or "merkleProofSource".
  std::optional<std::string> source = std::nullopt;
  std::optional<std::int64_t> blockHeight = std::nullopt;
  // The name of the proof check's status ("verified", ...).
  std::optional<std::string> proofStatus = std::nullopt;
  bool confirmed = false;  // a proof verified against the local headers
  bool willRetry = false;  // a failed broadcast was queued for retry
  std::optional<std::string> error = std::nullopt;
  std::vector<std::string> competingTxids = {};
};

// Metadata {"walletId", "txid", "success"}; text form
// "DeferredPaymentNetworkResult(<txid>, success: <b>, status: <s>, source:
// <src>, proof: <p>, confirmed: <b>[, error: <e>])", absent values "null".
class DeferredPaymentNetworkResult final : public runtime::ReplyOf<DeferredPaymentNetworkResult, ActorResponse>,
                                           public DeferredPaymentNetworkFields {
 public:
  explicit DeferredPaymentNetworkResult(DeferredPaymentNetworkFields fields);
  ValueMap metadataMap() const override;
  bool computesMetadata() const override { return true; }
  std::string toString() const override;
};

}  // namespace qm::wallet
