#pragma once

// The messages a payment-channel aggregate answers besides its commands, and
// its replies:
// - ChannelStateQuery -> FullChannelStateResponse (the channel as the
//   aggregate knows it, or the "not found" form);
// - ChannelCommandCheck (a channel command tried on the current state,
//   nothing journaled) -> ChannelCommandCheckResponse;
// - a channel command -> ChannelCommandResult (its journaled events, or the
//   failure text).
// Replies are actor responses, their own envelopes (runtime::ReplyOf), so a
// typed ask gets the reply object.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/value/bigint.h"
#include "runtime/event.h"
#include "runtime/message_family.h"
#include "wallet/core/actor_response.h"
#include "wallet/core/channel_commands.h"
#include "wallet/core/channel_state.h"

namespace qm::wallet {

// Asks a channel aggregate for its state; the channel id is the sender's
// note, the aggregate answers for its own channel.
class ChannelStateQuery final : public runtime::QueryOf<ChannelStateQuery> {
 public:
  explicit ChannelStateQuery(std::string channelId) : channelId(std::move(channelId)) {}
  std::string channelId;
};

// Asks whether a channel command would be accepted now, without journaling.
class ChannelCommandCheck final : public runtime::QueryOf<ChannelCommandCheck> {
 public:
  explicit ChannelCommandCheck(std::shared_ptr<const ChannelCommand> command) : command(std::move(command)) {}
  std::shared_ptr<const ChannelCommand> command;
};

// No error when the checked command would be accepted; else its refusal's
// text form.
class ChannelCommandCheckResponse final : public runtime::ReplyOf<ChannelCommandCheckResponse, ActorResponse> {
 public:
  explicit ChannelCommandCheckResponse(std::optional<std::string> error = std::nullopt) : error(std::move(error)) {}
  std::optional<std::string> error;
  bool success() const { return !error.has_value(); }
};

// The outcome of one channel command: the events it journaled (none for a
// repeat that was already recorded), or the failure text and no events. Its
// correlation id is "channel-command-result-" + the command id and its
// metadata the one entry "commandId".
class ChannelCommandResult final : public runtime::ReplyOf<ChannelCommandResult, ActorResponse> {
 public:
  ChannelCommandResult(std::string commandId, std::vector<runtime::EventPtr> events);
  static std::shared_ptr<ChannelCommandResult> failed(std::string commandId, std::string error);

  std::string commandId;
  std::vector<runtime::EventPtr> events;
  bool success = true;
  std::optional<std::string> error;

  // "ChannelCommandResult(<commandId>, <count> events)" or
  // "ChannelCommandResult.failed(<commandId>: <error>)".
  std::string toString() const override;

 private:
  ChannelCommandResult(std::string commandId, std::vector<runtime::EventPtr> events, bool success,
                       std::optional<std::string> error);
};

// Every field of the state answer. The refund hexes other than the signed
// refund, the broadcast progress, the ancestors, the latest payment's id,
// the context, the claimed refund and the times are not part of it.
struct FullChannelStateFields {
  std::string channelId = {};
  std::string walletId = {};  // empty when the state has none
  std::string status = {};    // the ChannelStatus name, or "unknown"
  std::optional<std::string> role = std::nullopt;  // "client" or "server"
  BigInt clientBalanceSats = {};
  BigInt serverBalanceSats = {};
  BigInt fundingAmountSats = {};
  std::int64_t latestSequenceNumber = 0;
  std::optional<std::string> fundingTxId = std::nullopt;
  std::optional<std::string> fundingTxHex = std::nullopt;
  std::optional<std::int64_t> fundingOutputIndex = std::nullopt;
  std::optional<std::int64_t> derivationIndex = std::nullopt;
  std::optional<std::int64_t> lockTimeUnix = std::nullopt;
  std::optional<std::int64_t> fundingInputSats = std::nullopt;
  std::optional<std::string> clientPubKeyHex = std::nullopt;
  std::optional<std::string> serverPubKeyHex = std::nullopt;
  std::optional<std::string> clientAddressB58 = std::nullopt;
  std::optional<std::string> serverAddressB58 = std::nullopt;
  std::optional<std::string> signedRefundTxHex = std::nullopt;
  bool fundingRecordedInWallet = false;
  bool fundingSent = false;
  bool fundingFailed = false;
  bool returnLegRecordedInWallet = false;
  std::optional<std::string> clientPeerId = std::nullopt;
  std::optional<std::string> serverPeerId = std::nullopt;
  std::optional<std::string> counterpartyMarker = std::nullopt;
  std::optional<std::string> fundingBeefHex = std::nullopt;
  std::optional<std::string> latestPaymentTxHex = std::nullopt;
  std::optional<std::string> latestClientSignatureHex = std::nullopt;
  bool success = true;
  std::optional<std::string> error = std::nullopt;

  bool operator==(const FullChannelStateFields&) const = default;
};

class FullChannelStateResponse final : public runtime::ReplyOf<FullChannelStateResponse, ActorResponse>,
                                       public FullChannelStateFields {
 public:
  explicit FullChannelStateResponse(FullChannelStateFields fields);

  // The answer for a found channel, filled from its state.
  static std::shared_ptr<FullChannelStateResponse> of(const ChannelState& state);
  // The "not found" answer: success false, status "unknown", an empty
  // wallet id, zeros and the error "Channel not found: <id> has no events".
  static std::shared_ptr<FullChannelStateResponse> notFound(const std::string& channelId);
};

}  // namespace qm::wallet
