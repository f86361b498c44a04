#pragma once

// The nineteen channel commands: the steps of a payment channel's life that
// the channel manager asks one channel's aggregate to check and journal.
// Commands are actor messages and are never journaled.
//
// Each command class is declared once with the runtime's message-family
// idiom: `final`, deriving from `runtime::CommandOf<Class, ChannelCommand>`
// and from a plain struct of its fields (`<Class>Fields`), so the fields are
// the command's own public members, built with designated initializers:
//
//   auto c = std::make_shared<StartFundingBroadcastCommand>(
//       channelId, StartFundingBroadcastFields{.fundingTxId = txid});
//
// std::optional marks a field that may be absent. Lists are held by value,
// so a command never sees later changes of what its sender handed in.
// Amounts are whole satoshis of any size; hex fields are hexadecimal text;
// `timing` bounds a new channel's lifetime (minimumLifetime) and ends
// payments a margin before the lock time (settlementMargin).
//
// From `runtime::Command` every command has a "cmd_" + UUID v4 id unless the
// options give one, its creation time and a metadata map.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/value/bigint.h"
#include "runtime/command.h"
#include "runtime/message_family.h"
#include "wallet/model/channel_timing.h"
#include "wallet/model/fee_rate.h"

namespace qm::wallet {

class ChannelCommand : public runtime::Command {
 public:
  explicit ChannelCommand(std::string channelId, runtime::CommandOptions options = {});

  // The channel, which is also the id of the aggregate addressed.
  const std::string& channelId() const { return channelId_; }
  // The command's class name ("RequestChannelCommand").
  std::string commandType() const { return typeName(); }

  // "<commandType>(commandId: <id>, channelId: <channelId>, timestamp:
  // <creation time>)".
  std::string toString() const override;

 private:
  std::string channelId_;
};

using runtime::CommandOf;

// Declares `<Name>Command` over `<Name>Fields`.
#define QM_CHANNEL_COMMAND(Name)                                                                     \
  class Name##Command final : public CommandOf<Name##Command, ChannelCommand>, public Name##Fields { \
   public:                                                                                         \
    using Fields = Name##Fields;                                                                   \
    Name##Command(std::string channelId, Fields fields, runtime::CommandOptions options = {})       \
        : CommandOf(std::move(channelId), std::move(options)), Fields(std::move(fields)) {}         \
  };

// ---- negotiation ----

struct RequestChannelFields {
  std::string walletId = {};
  std::string serverPeerId = {};
  std::string clientPubKeyHex = {};
  std::string clientAddressB58 = {};
  std::int64_t derivationIndex = 0;
  BigInt fundingAmountSats = {};
  std::int64_t durationSeconds = 0;  // the channel's lifetime from now
  std::optional<std::string> context = std::nullopt;
  ChannelTiming timing = {};
};
// Client: open the client's side of a new channel.
QM_CHANNEL_COMMAND(RequestChannel)

struct AcceptChannelFields {
  std::string walletId = {};
  std::string clientPeerId = {};
  std::string clientPubKeyHex = {};
  std::string clientAddressB58 = {};
  std::string serverPubKeyHex = {};
  std::string serverAddressB58 = {};
  std::int64_t derivationIndex = 0;
  BigInt fundingAmountSats = {};
  std::int64_t lockTimeUnix = 0;
  std::optional<std::string> context = std::nullopt;
  std::optional<std::string> serverPeerId = std::nullopt;
  ChannelTiming timing = {};
};
// Server: open the server's side of a channel a client asked for.
QM_CHANNEL_COMMAND(AcceptChannel)

struct RecordServerAcceptanceFields {
  std::string serverPubKeyHex = {};
  std::string serverAddressB58 = {};
};
// Client: record the server's key and address from its acceptance.
QM_CHANNEL_COMMAND(RecordServerAcceptance)

// ---- refund ----

struct RecordRefundBuiltFields {
  std::string fundingTxId = {};
  std::int64_t fundingOutputIndex = 0;
  std::string fundingTxHex = {};
  std::string refundTxHex = {};
  std::string clientSignatureHex = {};
  std::int64_t fundingInputSats = 0;  // the total of the funding's inputs
};
// Client: record the funding built but not sent and the refund spending it,
// signed by the client.
QM_CHANNEL_COMMAND(RecordRefundBuilt)

struct RequestRefundSignatureFields {
  std::string fundingTxId = {};
  std::int64_t fundingOutputIndex = 0;
  std::string refundTxHex = {};
  std::string serverSignatureHex = {};
  std::string fundingTxHex = {};
};
// Server: record its signature on the client's refund.
QM_CHANNEL_COMMAND(RequestRefundSignature)

struct ProvideRefundSignatureFields {
  std::string serverSignatureHex = {};
};
// Client: complete the refund with the server's signature.
QM_CHANNEL_COMMAND(ProvideRefundSignature)

// ---- funding ----

struct StartFundingBroadcastFields {
  std::string fundingTxId = {};
};
// Client: a broadcast of the funding transaction starts.
QM_CHANNEL_COMMAND(StartFundingBroadcast)

struct RecordFundingInWalletFields {
  std::string fundingTxId = {};
};
// Client: the funding transaction is recorded in the wallet.
QM_CHANNEL_COMMAND(RecordFundingInWallet)

struct RecordFundingBroadcastFailedFields {
  std::string fundingTxId = {};
  std::string error = {};
  bool walletRecorded = false;  // the wallet recorded the funding before the failure
};
// Client: a funding broadcast ended in failure.
QM_CHANNEL_COMMAND(RecordFundingBroadcastFailed)

struct RecordFundingSentFields {
  std::string fundingTxId = {};
  std::optional<std::string> fundingBeefHex = std::nullopt;  // built for the broadcast
};
// Client: a funding broadcast ended in success.
QM_CHANNEL_COMMAND(RecordFundingSent)

struct RecordFundingFailedFields {
  std::string fundingTxId = {};
  std::string reason = {};
};
// Client: the sent funding transaction can never be mined.
QM_CHANNEL_COMMAND(RecordFundingFailed)

// ---- opening and payments ----

struct OpenChannelFields {
  std::string fundingTxId = {};
  std::int64_t fundingOutputIndex = 0;
  std::string fundingTxHex = {};
  std::vector<std::string> fundingAncestorTxids = {};
  std::optional<std::string> fundingBeefHex = std::nullopt;
};
// Both: open the channel on its funding output (the server's with the
// funding's BEEF).
QM_CHANNEL_COMMAND(OpenChannel)

struct RecordPaymentFields {
  BigInt amountSats = {};
  std::int64_t sequenceNumber = 0;
  std::string paymentTxHex = {};
  std::string paymentTxId = {};
  std::string clientSignatureHex = {};
  BigInt newClientBalanceSats = {};
  BigInt newServerBalanceSats = {};
  std::optional<std::string> purpose = std::nullopt;
  FeeRate feeRate = {};
  bool closing = false;  // the payment of nothing that closes a channel without payments
  ChannelTiming timing = {};
};
// Client: record a payment it proposes.
QM_CHANNEL_COMMAND(RecordPayment)

struct AcknowledgePaymentFields {
  BigInt amountSats = {};
  std::string paymentTxHex = {};
  std::string clientSignatureHex = {};
  std::string serverSignatureHex = {};
  std::string fullySignedPaymentTxHex = {};
  std::int64_t sequenceNumber = 0;
  BigInt newClientBalanceSats = {};
  BigInt newServerBalanceSats = {};
  FeeRate feeRate = {};
  bool closing = false;
  ChannelTiming timing = {};
};
// Server: record a client payment it accepts and countersigns.
QM_CHANNEL_COMMAND(AcknowledgePayment)

// ---- the end ----

struct RecordReturnLegInWalletFields {
  std::string txId = {};  // the closing transaction whose output to this side the wallet holds
};
// Both: this side's output of the closing transaction is in its wallet.
QM_CHANNEL_COMMAND(RecordReturnLegInWallet)

struct CloseChannelFields {
  std::optional<std::string> reason = std::nullopt;
};
// Both: start closing an open channel.
QM_CHANNEL_COMMAND(CloseChannel)

struct FinalizeCloseFields {
  std::string settlementTxId = {};
  BigInt finalClientBalanceSats = {};
  BigInt finalServerBalanceSats = {};
  std::optional<std::string> settlementTxHex = std::nullopt;
};
// Both: finish closing with the settlement transaction.
QM_CHANNEL_COMMAND(FinalizeClose)

struct ExpireChannelFields {
  std::string observedBy = {};
  std::optional<std::string> settlementOrRefundTxId = std::nullopt;
};
// Both: mark a channel past its lock time as expired.
QM_CHANNEL_COMMAND(ExpireChannel)

struct ClaimRefundFields {
  std::string refundTxHex = {};      // the fully signed refund
  std::int64_t medianTimePast = 0;   // of the header chain, Unix seconds
};
// Client: claim the refund once the chain has passed the lock time.
QM_CHANNEL_COMMAND(ClaimRefund)

#undef QM_CHANNEL_COMMAND

}  // namespace qm::wallet
