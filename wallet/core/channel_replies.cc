/*
 * Builds the replies of the channel side: the result of a command, with its events or an error,
 * and a full view of one channel's state. Both kinds carry a success flag, with an error text on
 * failure, so a caller tests the flag before using the rest.
 */
#include "wallet/core/channel_replies.h"

#include <any>

namespace qm::wallet {

namespace {

// The correlation id is derived from the command id, so command c1 is answered under
// channel-command-result-c1; the metadata repeats the plain id.
ActorResponseOptions resultEnvelope(const std::string& commandId) {
  return ActorResponseOptions{.correlationId = "channel-command-result-" + commandId,
                              .metadata = Value::map({{"commandId", Value(commandId)}}).asMap()};
}

}  // namespace

ChannelCommandResult::ChannelCommandResult(std::string commandId, std::vector<runtime::EventPtr> events)
    : ChannelCommandResult(std::move(commandId), std::move(events), true, std::nullopt) {}

// The base is initialised before the members, so resultEnvelope reads commandId while it is still
// intact; only afterwards is the parameter moved into the member of the same name.
ChannelCommandResult::ChannelCommandResult(std::string commandId, std::vector<runtime::EventPtr> events,
                                           bool success, std::optional<std::string> error)
    : ReplyOf(resultEnvelope(commandId)),
      commandId(std::move(commandId)),
      events(std::move(events)),
      success(success),
      error(std::move(error)) {}

std::shared_ptr<ChannelCommandResult> ChannelCommandResult::failed(std::string commandId, std::string error) {
  // Calling new directly lets the bare braces become an empty event list, which make_shared could
  // not deduce. A failed result therefore carries no events.
  return std::shared_ptr<ChannelCommandResult>(new ChannelCommandResult(std::move(commandId), {}, false, std::move(error)));
}

std::string ChannelCommandResult::toString() const {
  if (success) return "ChannelCommandResult(" + commandId + ", " + std::to_string(events.size()) + " events)";
  return "ChannelCommandResult.failed(" + commandId + ": " + error.value_or("") + ")";
}

// g++ 12 at -O1 warns that the envelope's default options may be used
// uninitialised when it inlines them beside a base this large; they are not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
FullChannelStateResponse::FullChannelStateResponse(FullChannelStateFields fields)
    : FullChannelStateFields(std::move(fields)) {}
#pragma GCC diagnostic pop

// Here success means that the channel was found, so it is true even when fundingFailed is set. A
// missing wallet id becomes an empty string, while a missing role stays absent. The initialisers
// must follow the declaration order of the fields, and a field left out silently keeps its
// default.
std::shared_ptr<FullChannelStateResponse> FullChannelStateResponse::of(const ChannelState& s) {
  return std::make_shared<FullChannelStateResponse>(FullChannelStateFields{
      .channelId = s.channelId(),
      .walletId = s.walletId.value_or(""),
      .status = std::string(enumName(s.status)),
      .role = s.role ? std::optional<std::string>(std::string(enumName(*s.role))) : std::nullopt,
      .clientBalanceSats = s.clientBalanceSats,
      .serverBalanceSats = s.serverBalanceSats,
      .fundingAmountSats = s.fundingAmountSats,
      .latestSequenceNumber = s.latestSequenceNumber,
      .fundingTxId = s.fundingTxId,
      .fundingTxHex = s.fundingTxHex,
      .fundingOutputIndex = s.fundingOutputIndex,
      .derivationIndex = s.derivationIndex,
      .lockTimeUnix = s.lockTimeUnix,
      .fundingInputSats = s.fundingInputSats,
      .clientPubKeyHex = s.clientPubKeyHex,
      .serverPubKeyHex = s.serverPubKeyHex,
      .clientAddressB58 = s.clientAddressB58,
      .serverAddressB58 = s.serverAddressB58,
      .signedRefundTxHex = s.signedRefundTxHex,
      .fundingRecordedInWallet = s.fundingRecordedInWallet,
      .fundingSent = s.fundingSent,
      .fundingFailed = s.fundingFailed,
      .returnLegRecordedInWallet = s.returnLegRecordedInWallet,
      .clientPeerId = s.clientPeerId,
      .serverPeerId = s.serverPeerId,
      .counterpartyMarker = s.counterpartyMarker,
      .fundingBeefHex = s.fundingBeefHex,
      .latestPaymentTxHex = s.latestPaymentTxHex,
      .latestClientSignatureHex = s.latestClientSignatureHex,
      .success = true,
      .error = std::nullopt});
}

// Fields not named here keep their defaults. An empty walletId does not identify this reply, since
// a channel without a wallet gives one too; success and error do.
std::shared_ptr<FullChannelStateResponse> FullChannelStateResponse::notFound(const std::string& channelId) {
  return std::make_shared<FullChannelStateResponse>(
      FullChannelStateFields{.channelId = channelId,
                             .walletId = "",
                             .status = "unknown",
                             .success = false,
                             .error = "Channel not found: " + channelId + " has no events"});
}

}  // namespace qm::wallet
