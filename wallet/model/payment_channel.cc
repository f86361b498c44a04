#include "wallet/model/payment_channel.h"

#include <ostream>

namespace qm::wallet {

PaymentChannel::PaymentChannel(Fields fields) : f_(std::move(fields)) {
  if (f_.serverPubKeyHex && f_.serverPubKeyHex->empty()) f_.serverPubKeyHex.reset();
}

PaymentChannel PaymentChannel::copyWith(const Changes& c) const {
  Fields f = f_;
  if (c.clientBalanceSats) f.clientBalanceSats = *c.clientBalanceSats;
  if (c.closedAt) f.closedAt = c.closedAt;
  if (c.clearErrorMessage) {
    f.errorMessage = c.errorMessage;
  } else if (c.errorMessage) {
    f.errorMessage = c.errorMessage;
  }
  if (c.fundingAncestorTxids) f.fundingAncestorTxids = *c.fundingAncestorTxids;
  if (c.fundingOutputIndex) f.fundingOutputIndex = c.fundingOutputIndex;
  if (c.fundingTxHex) f.fundingTxHex = c.fundingTxHex;
  if (c.fundingTxId) f.fundingTxId = c.fundingTxId;
  if (c.latestPaymentTxHex) f.latestPaymentTxHex = c.latestPaymentTxHex;
  if (c.latestPaymentTxId) f.latestPaymentTxId = c.latestPaymentTxId;
  if (c.latestSequenceNumber) f.latestSequenceNumber = *c.latestSequenceNumber;
  if (c.refundClientSigHex) f.refundClientSigHex = c.refundClientSigHex;
  if (c.refundServerSigHex) f.refundServerSigHex = c.refundServerSigHex;
  if (c.refundTxHex) f.refundTxHex = c.refundTxHex;
  if (c.serverAddressB58) f.serverAddressB58 = c.serverAddressB58;
  if (c.serverBalanceSats) f.serverBalanceSats = *c.serverBalanceSats;
  if (c.serverPubKeyHex) f.serverPubKeyHex = c.serverPubKeyHex;
  if (c.settlementTxId) f.settlementTxId = c.settlementTxId;
  if (c.state) f.state = *c.state;
  return PaymentChannel(std::move(f));
}

bool PaymentChannel::isClosed() const {
  return f_.state == PaymentChannelState::closed || f_.state == PaymentChannelState::expired;
}

Value PaymentChannel::toJson() const {
  ValueMapBuilder b;
  auto optional = [&b](const char* key, const std::optional<std::string>& v) {
    if (v) b.set(key, *v);
  };
  b.set("channelId", f_.channelId)
      .set("walletId", f_.walletId)
      .set("role", std::string(enumName(f_.role)))
      .set("clientPeerId", f_.clientPeerId)
      .set("serverPeerId", f_.serverPeerId)
      .set("clientPubKeyHex", f_.clientPubKeyHex);
  optional("serverPubKeyHex", f_.serverPubKeyHex);
  optional("clientAddressB58", f_.clientAddressB58);
  optional("serverAddressB58", f_.serverAddressB58);
  b.set("fundingAmountSats", f_.fundingAmountSats.toString())
      .set("lockTimeUnix", f_.lockTimeUnix)
      .set("state", std::string(enumName(f_.state)))
      .set("clientBalanceSats", f_.clientBalanceSats.toString())
      .set("serverBalanceSats", f_.serverBalanceSats.toString());
  optional("fundingTxId", f_.fundingTxId);
  optional("fundingTxHex", f_.fundingTxHex);
  if (f_.fundingOutputIndex) b.set("fundingOutputIndex", *f_.fundingOutputIndex);
  optional("refundTxHex", f_.refundTxHex);
  optional("refundClientSigHex", f_.refundClientSigHex);
  optional("refundServerSigHex", f_.refundServerSigHex);
  b.set("latestSequenceNumber", f_.latestSequenceNumber);
  optional("latestPaymentTxHex", f_.latestPaymentTxHex);
  optional("latestPaymentTxId", f_.latestPaymentTxId);
  optional("settlementTxId", f_.settlementTxId);
  b.set("fundingAncestorTxids", Value(ValueList(f_.fundingAncestorTxids.begin(), f_.fundingAncestorTxids.end())))
      .set("hasFundingMerkleProof", f_.hasFundingMerkleProof);
  optional("context", f_.context);
  b.set("createdAt", f_.createdAt.toIso8601String());
  if (f_.closedAt) b.set("closedAt", f_.closedAt->toIso8601String());
  optional("errorMessage", f_.errorMessage);
  return std::move(b).buildValue();
}

std::string PaymentChannel::toString() const {
  return "PaymentChannel(id: " + f_.channelId + ", role: " + std::string(enumName(f_.role)) +
         ", state: " + std::string(enumName(f_.state)) + ", funding: " + f_.fundingAmountSats.toString() +
         " sats, balances: client=" + f_.clientBalanceSats.toString() + " server=" + f_.serverBalanceSats.toString() +
         ", seq: " + std::to_string(f_.latestSequenceNumber) + ")";
}

std::ostream& operator<<(std::ostream& os, const PaymentChannel& channel) { return os << channel.toString(); }

}  // namespace qm::wallet
