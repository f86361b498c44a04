#pragma once

// The payment-channel manager's vocabulary: the requests it takes and the
// reply each gets. The channel aggregate's own messages (ChannelStateQuery,
// ChannelCommandCheck and their answers, ChannelCommandResult and
// FullChannelStateResponse) live beside the aggregate in wallet/core.
//
// Every request is told to "payment-channel-manager" and answered, when it
// has a sender, with exactly one reply of its class below (success false and
// the error's text form on failure); RecordFundingFailedMessage has no
// reply. Amounts are whole satoshis of any size; transactions, signatures,
// keys and BEEF packages travel as hex text, addresses as Base58Check.
// Messages are immutable once built.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/value/bigint.h"
#include "runtime/message_family.h"
#include "wallet/core/actor_response.h"

namespace qm::wallet {

// Declares `<Name>` over `<Name>Fields`: a request told to the manager.
#define QM_CHANNEL_REQUEST(Name)                                                                \
  class Name final : public runtime::MessageOf<Name>, public Name##Fields {                     \
   public:                                                                                    \
    using Fields = Name##Fields;                                                              \
    explicit Name(Fields fields) : Fields(std::move(fields)) {}                               \
  };

// Declares `<Name>` over `<Name>Fields`: a reply of the manager.
#define QM_CHANNEL_REPLY(Name)                                                                  \
  class Name final : public runtime::ReplyOf<Name, ActorResponse>, public Name##Fields {        \
   public:                                                                                    \
    using Fields = Name##Fields;                                                              \
    explicit Name(Fields fields) : Fields(std::move(fields)) {}                               \
    std::string toString() const override;                                                    \
  };

// ---- requests ----

struct InitiateChannelMessageFields {
  std::string channelId = {};
  std::string walletId = {};
  std::string serverPeerId = {};
  BigInt fundingAmountSats = {};
  std::int64_t durationSeconds = 0;  // the channel's lifetime from now
  std::optional<std::string> context = std::nullopt;
};
// Client: start a channel with a server peer.
QM_CHANNEL_REQUEST(InitiateChannelMessage)

struct AcceptChannelMessageFields {
  std::string channelId = {};
  std::string walletId = {};
  std::string clientPeerId = {};
  std::string clientPubKey = {};
  std::string clientAddress = {};
  BigInt fundingAmountSats = {};
  std::int64_t lockTimeUnix = 0;
  std::optional<std::string> context = std::nullopt;
  std::optional<std::string> serverPeerId = std::nullopt;
};
// Server: accept a client's channel request.
QM_CHANNEL_REQUEST(AcceptChannelMessage)

struct RecordServerAcceptanceMessageFields {
  std::string channelId = {};
  std::string serverPubKey = {};
  std::string serverAddress = {};
};
// Client: the server accepted with this key and address.
QM_CHANNEL_REQUEST(RecordServerAcceptanceMessage)

struct BuildRefundTransactionMessageFields {
  std::string channelId = {};
  std::string walletId = {};
  std::string fundingTxId = {};
  std::int64_t fundingOutputIndex = 0;
  BigInt fundingAmountSats = {};
  std::string clientPubKey = {};
  std::string clientAddress = {};
  std::string serverPubKey = {};
  std::int64_t lockTimeUnix = 0;
  std::optional<std::string> fundingTxHex = std::nullopt;
  std::int64_t totalInputSats = 0;
};
// Build the refund of a funding output; a client also signs and journals it.
QM_CHANNEL_REQUEST(BuildRefundTransactionMessage)

struct SignRefundTransactionMessageFields {
  std::string channelId = {};
  std::optional<std::string> walletId = std::nullopt;  // none or empty: the requester names none
  std::string refundTxHex = {};
  std::string fundingTxId = {};
  std::int64_t fundingOutputIndex = 0;
  std::optional<std::string> fundingTxHex = std::nullopt;
};
// Server: countersign the client's refund.
QM_CHANNEL_REQUEST(SignRefundTransactionMessage)

struct RecordRefundSignatureMessageFields {
  std::string channelId = {};
  std::string serverSignatureHex = {};
};
// Client: complete the refund with the server's signature.
QM_CHANNEL_REQUEST(RecordRefundSignatureMessage)

struct OpenChannelMessageFields {
  std::string channelId = {};
  std::string fundingTxId = {};
  std::int64_t fundingOutputIndex = 0;
  std::string fundingTxHex = {};
  std::optional<std::string> fundingBeefHex = std::nullopt;
};
// Client: fund and broadcast; server: verify the client's funding and open.
QM_CHANNEL_REQUEST(OpenChannelMessage)

struct RecordServerOpenedMessageFields {
  std::string channelId = {};
  std::string fundingTxId = {};
  std::int64_t fundingOutputIndex = 0;
};
// Client: the server reports the channel open on this output.
QM_CHANNEL_REQUEST(RecordServerOpenedMessage)

struct RecordFundingFailedMessageFields {
  std::string channelId = {};
  std::string txid = {};
  std::string reason = {};
};
// Client: the sent funding can never be mined. No reply.
QM_CHANNEL_REQUEST(RecordFundingFailedMessage)

struct ResendChannelOpenMessageFields {
  std::string channelId = {};
};
// Client: the data of a "channel_open" to send again.
QM_CHANNEL_REQUEST(ResendChannelOpenMessage)

struct RecordPaymentMessageFields {
  std::string channelId = {};
  std::string walletId = {};
  BigInt amountSats = {};
  std::string description = {};
  bool closing = false;
};
// Client: pay through the channel.
QM_CHANNEL_REQUEST(RecordPaymentMessage)

struct AcknowledgePaymentMessageFields {
  std::string channelId = {};
  std::string walletId = {};
  BigInt amountSats = {};
  std::string paymentTxHex = {};
  std::string clientSignatureHex = {};
  std::int64_t proposedSequence = 0;
  BigInt proposedClientBalance = {};
  BigInt proposedServerBalance = {};
  bool closing = false;
};
// Server: countersign and journal the client's payment.
QM_CHANNEL_REQUEST(AcknowledgePaymentMessage)

struct CloseChannelMessageFields {
  std::string channelId = {};
  std::string reason = {};
};
QM_CHANNEL_REQUEST(CloseChannelMessage)

struct RecordSettlementMessageFields {
  std::string channelId = {};
  std::string settlementTxHex = {};
};
QM_CHANNEL_REQUEST(RecordSettlementMessage)

struct ClaimRefundMessageFields {
  std::string channelId = {};
  std::string refundTxHex = {};
};
QM_CHANNEL_REQUEST(ClaimRefundMessage)

struct ExpireChannelMessageFields {
  std::string channelId = {};
  std::string observedBy = {};
  std::optional<std::string> settlementOrRefundTxId = std::nullopt;
};
QM_CHANNEL_REQUEST(ExpireChannelMessage)

struct ChannelDetailsQueryMessageFields {
  std::string channelId = {};
};
// The channel's FullChannelStateResponse, or its failure form.
QM_CHANNEL_REQUEST(ChannelDetailsQueryMessage)

// ---- replies ----
// Each reply's text form is "<class>(<channelId>, success: <bool>)" with
// ", error: <error>" on failure.

struct ChannelInitiatedResponseFields {
  std::string channelId = {};
  bool success = false;
  std::optional<std::string> error = std::nullopt;
};
QM_CHANNEL_REPLY(ChannelInitiatedResponse)

struct ChannelAcceptedResponseFields {
  std::string channelId = {};
  bool success = false;
  std::optional<std::string> error = std::nullopt;
};
QM_CHANNEL_REPLY(ChannelAcceptedResponse)

struct ServerAcceptanceRecordedResponseFields {
  std::string channelId = {};
  bool success = false;
  std::optional<std::string> error = std::nullopt;
};
QM_CHANNEL_REPLY(ServerAcceptanceRecordedResponse)

struct RefundTransactionBuiltResponseFields {
  std::string channelId = {};
  std::string refundTxHex = {};  // empty on failure
  bool success = false;
  std::optional<std::string> error = std::nullopt;
};
QM_CHANNEL_REPLY(RefundTransactionBuiltResponse)

struct RefundTransactionSignedResponseFields {
  std::string channelId = {};
  bool success = false;
  std::optional<std::string> error = std::nullopt;
};
QM_CHANNEL_REPLY(RefundTransactionSignedResponse)

struct RefundSignatureRecordedResponseFields {
  std::string channelId = {};
  bool success = false;
  std::optional<std::string> error = std::nullopt;
};
QM_CHANNEL_REPLY(RefundSignatureRecordedResponse)

struct ChannelOpenedResponseFields {
  std::string channelId = {};
  bool success = false;
  std::optional<std::string> error = std::nullopt;
  std::optional<std::string> fundingTxId = std::nullopt;
  std::optional<std::int64_t> fundingOutputIndex = std::nullopt;
};
QM_CHANNEL_REPLY(ChannelOpenedResponse)

struct ServerOpenRecordedResponseFields {
  std::string channelId = {};
  bool success = false;
  std::optional<std::string> error = std::nullopt;
};
QM_CHANNEL_REPLY(ServerOpenRecordedResponse)

struct ChannelOpenResentResponseFields {
  std::string channelId = {};
  std::optional<std::string> walletId = std::nullopt;
  std::optional<std::string> fundingTxId = std::nullopt;
  std::optional<std::int64_t> fundingOutputIndex = std::nullopt;
  std::optional<std::string> fundingTxHex = std::nullopt;
  std::optional<std::string> fundingBeef = std::nullopt;  // hex
  bool success = false;
  std::optional<std::string> error = std::nullopt;
};
QM_CHANNEL_REPLY(ChannelOpenResentResponse)

struct PaymentRecordedResponseFields {
  std::string channelId = {};
  BigInt amountSats = {};
  bool success = false;
  std::optional<std::string> error = std::nullopt;
};
QM_CHANNEL_REPLY(PaymentRecordedResponse)

struct PaymentAcknowledgedResponseFields {
  std::string channelId = {};
  std::int64_t sequenceNumber = 0;
  bool repeat = false;  // the payment had been acknowledged before
  bool success = false;
  std::optional<std::string> error = std::nullopt;
};
QM_CHANNEL_REPLY(PaymentAcknowledgedResponse)

struct ChannelClosedResponseFields {
  std::string channelId = {};
  bool success = false;
  std::optional<std::string> settlementTxId = std::nullopt;
  bool alreadyClosed = false;
  std::optional<std::string> settlementTxHex = std::nullopt;
  std::optional<std::string> error = std::nullopt;
};
QM_CHANNEL_REPLY(ChannelClosedResponse)

struct ChannelExpiredResponseFields {
  std::string channelId = {};
  bool success = false;
  std::optional<std::string> error = std::nullopt;
};
QM_CHANNEL_REPLY(ChannelExpiredResponse)

struct ChannelRefundClaimedResponseFields {
  std::string channelId = {};
  std::optional<std::string> refundTxId = std::nullopt;
  bool success = false;
  std::optional<std::string> error = std::nullopt;
};
QM_CHANNEL_REPLY(ChannelRefundClaimedResponse)

#undef QM_CHANNEL_REQUEST
#undef QM_CHANNEL_REPLY

}  // namespace qm::wallet
