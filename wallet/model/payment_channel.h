#pragma once

// `PaymentChannel`: the read-model record of one two-party payment channel,
// as the channel projection keeps it and as the wallet sends it out in JSON;
// with `PaymentChannelRole` and `PaymentChannelState`. Also the two
// enumerations of the channel aggregate's own state, `ChannelStatus` and
// `ChannelRole`.
//
// A channel is an immutable value. Its constructor normalises: an empty
// serverPubKeyHex is stored as none. Copies pass through the constructor
// again.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/datetime.h"
#include "platform/value/bigint.h"
#include "platform/value/value.h"
#include "wallet/model/enum.h"

namespace qm::wallet {

// The local side: the client pays, the server is paid.
QM_ENUM(PaymentChannelRole, client, server)
QM_ENUM(PaymentChannelState, negotiating, funding, opening, open, closing, closed, expired, failed)

// The channel aggregate's state.
QM_ENUM(ChannelStatus, pending, accepted, refundSigned, open, closing, closed, expired, rejected)
QM_ENUM(ChannelRole, client, server)

class PaymentChannel {
 public:
  // Every field by name. channelId, walletId, role, clientPeerId,
  // serverPeerId, clientPubKeyHex, clientAddressB58, fundingAmountSats,
  // lockTimeUnix, state, clientBalanceSats, serverBalanceSats, context and
  // createdAt are the caller's to give; the rest default to none, 0, empty
  // or false.
  struct Fields {
    std::string channelId = {};
    std::string walletId = {};
    PaymentChannelRole role = PaymentChannelRole::client;
    std::string clientPeerId = {};
    std::string serverPeerId = {};
    std::string clientPubKeyHex = {};
    std::optional<std::string> serverPubKeyHex = {};
    std::optional<std::string> clientAddressB58 = {};
    std::optional<std::string> serverAddressB58 = {};
    BigInt fundingAmountSats = {};
    std::int64_t lockTimeUnix = 0;
    PaymentChannelState state = PaymentChannelState::negotiating;
    BigInt clientBalanceSats = {};
    BigInt serverBalanceSats = {};
    std::optional<std::string> fundingTxId = {};
    std::optional<std::string> fundingTxHex = {};
    std::optional<std::int64_t> fundingOutputIndex = {};
    std::optional<std::string> refundTxHex = {};
    std::optional<std::string> refundClientSigHex = {};
    std::optional<std::string> refundServerSigHex = {};
    std::int64_t latestSequenceNumber = 0;
    std::optional<std::string> latestPaymentTxHex = {};
    std::optional<std::string> latestPaymentTxId = {};
    std::optional<std::string> settlementTxId = {};
    std::vector<std::string> fundingAncestorTxids = {};
    bool hasFundingMerkleProof = false;
    std::optional<std::string> context = {};
    DateTime createdAt = {};
    std::optional<DateTime> closedAt = {};
    std::optional<std::string> errorMessage = {};

    bool operator==(const Fields&) const = default;
  };

  explicit PaymentChannel(Fields fields);

  // Each replaces the current value when given; none keeps it. With
  // clearErrorMessage, errorMessage becomes the given value, or none when
  // none is given.
  struct Changes {
    std::optional<BigInt> clientBalanceSats = {};
    std::optional<DateTime> closedAt = {};
    std::optional<std::string> errorMessage = {};
    std::optional<std::vector<std::string>> fundingAncestorTxids = {};
    std::optional<std::int64_t> fundingOutputIndex = {};
    std::optional<std::string> fundingTxHex = {};
    std::optional<std::string> fundingTxId = {};
    std::optional<std::string> latestPaymentTxHex = {};
    std::optional<std::string> latestPaymentTxId = {};
    std::optional<std::int64_t> latestSequenceNumber = {};
    std::optional<std::string> refundClientSigHex = {};
    std::optional<std::string> refundServerSigHex = {};
    std::optional<std::string> refundTxHex = {};
    std::optional<std::string> serverAddressB58 = {};
    std::optional<BigInt> serverBalanceSats = {};
    std::optional<std::string> serverPubKeyHex = {};
    std::optional<std::string> settlementTxId = {};
    std::optional<PaymentChannelState> state = {};
    bool clearErrorMessage = false;
  };
  // channelId, walletId, role, clientPeerId, serverPeerId, clientPubKeyHex,
  // clientAddressB58, fundingAmountSats, lockTimeUnix,
  // hasFundingMerkleProof, context and createdAt never change.
  PaymentChannel copyWith(const Changes& changes) const;

  const Fields& fields() const { return f_; }
  const std::string& channelId() const { return f_.channelId; }
  const std::string& walletId() const { return f_.walletId; }
  PaymentChannelRole role() const { return f_.role; }
  const std::string& clientPeerId() const { return f_.clientPeerId; }
  const std::string& serverPeerId() const { return f_.serverPeerId; }
  const std::string& clientPubKeyHex() const { return f_.clientPubKeyHex; }
  const std::optional<std::string>& serverPubKeyHex() const { return f_.serverPubKeyHex; }
  const std::optional<std::string>& clientAddressB58() const { return f_.clientAddressB58; }
  const std::optional<std::string>& serverAddressB58() const { return f_.serverAddressB58; }
  const BigInt& fundingAmountSats() const { return f_.fundingAmountSats; }
  std::int64_t lockTimeUnix() const { return f_.lockTimeUnix; }
  PaymentChannelState state() const { return f_.state; }
  const BigInt& clientBalanceSats() const { return f_.clientBalanceSats; }
  const BigInt& serverBalanceSats() const { return f_.serverBalanceSats; }
  const std::optional<std::string>& fundingTxId() const { return f_.fundingTxId; }
  const std::optional<std::string>& fundingTxHex() const { return f_.fundingTxHex; }
  const std::optional<std::int64_t>& fundingOutputIndex() const { return f_.fundingOutputIndex; }
  const std::optional<std::string>& refundTxHex() const { return f_.refundTxHex; }
  const std::optional<std::string>& refundClientSigHex() const { return f_.refundClientSigHex; }
  const std::optional<std::string>& refundServerSigHex() const { return f_.refundServerSigHex; }
  std::int64_t latestSequenceNumber() const { return f_.latestSequenceNumber; }
  const std::optional<std::string>& latestPaymentTxHex() const { return f_.latestPaymentTxHex; }
  const std::optional<std::string>& latestPaymentTxId() const { return f_.latestPaymentTxId; }
  const std::optional<std::string>& settlementTxId() const { return f_.settlementTxId; }
  const std::vector<std::string>& fundingAncestorTxids() const { return f_.fundingAncestorTxids; }
  bool hasFundingMerkleProof() const { return f_.hasFundingMerkleProof; }
  const std::optional<std::string>& context() const { return f_.context; }
  const DateTime& createdAt() const { return f_.createdAt; }
  const std::optional<DateTime>& closedAt() const { return f_.closedAt; }
  const std::optional<std::string>& errorMessage() const { return f_.errorMessage; }

  // True in state closed or expired.
  bool isClosed() const;

  // The JSON object: every field in declared order, amounts as decimal
  // text, role and state by name, times as ISO-8601 text; optional keys are
  // left out when none.
  Value toJson() const;

  // Every field equal (times by instant).
  bool operator==(const PaymentChannel& other) const { return f_ == other.f_; }
  // "PaymentChannel(id: <id>, role: <name>, state: <name>, funding: <n>
  // sats, balances: client=<n> server=<n>, seq: <n>)".
  std::string toString() const;

 private:
  Fields f_;
};

std::ostream& operator<<(std::ostream& os, const PaymentChannel& channel);

}  // namespace qm::wallet
