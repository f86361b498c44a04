/*
 * Creates, restores and copies the immutable record of one payment channel. A fresh state starts
 * from empty, a stored one from fromMap, and a later one from copyWith on its predecessor; all
 * three end in the same constructor. The current time comes from the event loop through loopNow,
 * so expiry follows a virtual clock too. A new field needs a line in both fromMap and copyWith, or
 * it is lost on restore or cannot be changed by a copy.
 */
#include "wallet/core/channel_state.h"

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "wallet/model/value_fields.h"

namespace qm::wallet {

namespace {

template <Enumeration E>
E requireEnum(const Value& map, std::string_view key) {
  // A missing key or a value that is not text throws here; only a text that names no value reaches
  // the ArgumentError below.
  const std::string& name = map.requireText(key);
  if (auto value = enumByName<E>(std::string_view(name))) return *value;
  throw ArgumentError(std::string(key), "not a " + std::string(enumTypeName<E>()) + " name", name);
}

// Absence is allowed, a bad name is not: a map without a role gives none, while an unknown role
// name throws instead of being dropped.
template <Enumeration E>
std::optional<E> optionalEnum(const Value& map, std::string_view key) {
  auto name = map.optionalText(key);
  if (!name) return std::nullopt;
  if (auto value = enumByName<E>(std::string_view(*name))) return *value;
  throw ArgumentError(std::string(key), "not a " + std::string(enumTypeName<E>()) + " name", *name);
}

std::vector<std::string> textList(const Value& map, std::string_view key) {
  std::vector<std::string> out;
  const ValueList* items = map.optionalList(key);
  // An absent list and an empty one give the same result, so they cannot be told apart after a
  // restore.
  if (items == nullptr) return out;
  out.reserve(items->size());
  for (const Value& item : *items) {
    // One item of another kind refuses the whole list, so a shortened list is never returned.
    if (!item.isText()) {
      throw TypeError("expected list of text for \"" + std::string(key) + "\", got a list holding " +
                      std::string(item.kindName()));
    }
    out.push_back(item.asText());
  }
  return out;
}

}  // namespace

std::int64_t channelNowUnix() {
  // Whole seconds, the fraction dropped (never rounded up: a lock time is
  // reached only once its second has begun).
  const std::int64_t us = loopNow().microsecondsSinceEpoch();
  // Integer division cuts toward zero, which would round negative times up, so they are rounded
  // down by hand: -1'500'000 us gives -(2'499'999 / 1'000'000) = -2, just as 1'999'999 us gives 1.
  return us >= 0 ? us / 1'000'000 : -((-us + 999'999) / 1'000'000);
}

// A given lastModified is stored as it is; only the default is converted to local time.
ChannelState::ChannelState(std::string channelId, std::int64_t version, std::optional<DateTime> lastModified,
                           ChannelStateFields fields)
    : ChannelStateFields(std::move(fields)),
      channelId_(std::move(channelId)),
      version_(version),
      lastModified_(lastModified ? *lastModified : loopNow().toLocal()) {}

ChannelState ChannelState::empty(std::string channelId) { return ChannelState(std::move(channelId), 0); }

// Fills a field set key by key; the first bad value throws, so a half-read state never gets out.
// Values are checked one at a time and not against each other, so the rule that the balances add
// up to the funding amount rests on the snapshot itself.
ChannelState ChannelState::fromMap(const Value& map) {
  ChannelStateFields f;
  std::string channelId = map.requireText("channelId");
  f.walletId = map.optionalText("walletId");
  f.status = requireEnum<ChannelStatus>(map, "status");
  f.role = optionalEnum<ChannelRole>(map, "role");
  f.clientPeerId = map.optionalText("clientPeerId");
  f.serverPeerId = map.optionalText("serverPeerId");
  f.clientPubKeyHex = map.optionalText("clientPubKeyHex");
  f.serverPubKeyHex = map.optionalText("serverPubKeyHex");
  f.clientAddressB58 = map.optionalText("clientAddressB58");
  f.serverAddressB58 = map.optionalText("serverAddressB58");
  f.derivationIndex = map.optionalInt("derivationIndex");
  f.fundingAmountSats = requireAmount(map, "fundingAmountSats");
  f.fundingTxId = map.optionalText("fundingTxId");
  f.fundingTxHex = map.optionalText("fundingTxHex");
  f.fundingOutputIndex = map.optionalInt("fundingOutputIndex");
  f.fundingAncestorTxids = textList(map, "fundingAncestorTxids");
  f.fundingBeefHex = map.optionalText("fundingBeefHex");
  f.fundingInputSats = map.optionalInt("fundingInputSats");
  f.fundingBroadcastAttempts = map.optionalInt("fundingBroadcastAttempts").value_or(0);
  f.fundingBroadcastInFlight = map.optionalBool("fundingBroadcastInFlight").value_or(false);
  f.fundingBroadcastError = map.optionalText("fundingBroadcastError");
  f.fundingRecordedInWallet = map.optionalBool("fundingRecordedInWallet").value_or(false);
  f.fundingSent = map.optionalBool("fundingSent").value_or(false);
  f.fundingFailed = map.optionalBool("fundingFailed").value_or(false);
  f.lockTimeUnix = map.optionalInt("lockTimeUnix");
  f.refundTxHex = map.optionalText("refundTxHex");
  f.refundClientSigHex = map.optionalText("refundClientSigHex");
  f.refundServerSigHex = map.optionalText("refundServerSigHex");
  f.signedRefundTxHex = map.optionalText("signedRefundTxHex");
  // The balances have no fallback: a missing one read as 0 would pass for a side that owns
  // nothing.
  f.clientBalanceSats = requireAmount(map, "clientBalanceSats");
  f.serverBalanceSats = requireAmount(map, "serverBalanceSats");
  f.latestSequenceNumber = map.requireInt("latestSequenceNumber");
  f.latestPaymentTxHex = map.optionalText("latestPaymentTxHex");
  f.latestPaymentTxId = map.optionalText("latestPaymentTxId");
  f.latestClientSignatureHex = map.optionalText("latestClientSignatureHex");
  f.returnLegRecordedInWallet = map.optionalBool("returnLegRecordedInWallet").value_or(false);
  f.context = map.optionalText("context");
  f.counterpartyMarker = map.optionalText("counterpartyMarker");
  f.refundClaimedTxId = map.optionalText("refundClaimedTxId");
  f.createdAt = optionalTime(map, "createdAt");
  f.closedAt = optionalTime(map, "closedAt");
  // Restored, not counted anew: a snapshot at version 7 still stands for seven applied events.
  const std::int64_t version = map.requireInt("version");
  std::optional<DateTime> lastModified = optionalTime(map, "lastModified");
  return ChannelState(std::move(channelId), version, lastModified, std::move(f));
}

ChannelState ChannelState::copyWith(DateTime lastModified, std::int64_t version, const Changes& c) const {
  // Starts from a full copy of the fields, so a change left out keeps its old value and this state
  // stays untouched.
  ChannelStateFields f = *this;
  f.walletId = c.walletId.orKeep(walletId);
  // Fields that always hold a value use a plain optional, as there is nothing to clear. To reset
  // one, pass its default, such as 0 or false.
  if (c.status) f.status = *c.status;
  f.role = c.role.orKeep(role);
  f.clientPeerId = c.clientPeerId.orKeep(clientPeerId);
  f.serverPeerId = c.serverPeerId.orKeep(serverPeerId);
  f.clientPubKeyHex = c.clientPubKeyHex.orKeep(clientPubKeyHex);
  f.serverPubKeyHex = c.serverPubKeyHex.orKeep(serverPubKeyHex);
  f.clientAddressB58 = c.clientAddressB58.orKeep(clientAddressB58);
  f.serverAddressB58 = c.serverAddressB58.orKeep(serverAddressB58);
  f.derivationIndex = c.derivationIndex.orKeep(derivationIndex);
  if (c.fundingAmountSats) f.fundingAmountSats = *c.fundingAmountSats;
  f.fundingTxId = c.fundingTxId.orKeep(fundingTxId);
  f.fundingTxHex = c.fundingTxHex.orKeep(fundingTxHex);
  f.fundingOutputIndex = c.fundingOutputIndex.orKeep(fundingOutputIndex);
  // The given list replaces the old one whole: to add a txid, pass the earlier ones too; an empty
  // list removes them all.
  if (c.fundingAncestorTxids) f.fundingAncestorTxids = *c.fundingAncestorTxids;
  f.fundingBeefHex = c.fundingBeefHex.orKeep(fundingBeefHex);
  f.fundingInputSats = c.fundingInputSats.orKeep(fundingInputSats);
  if (c.fundingBroadcastAttempts) f.fundingBroadcastAttempts = *c.fundingBroadcastAttempts;
  if (c.fundingBroadcastInFlight) f.fundingBroadcastInFlight = *c.fundingBroadcastInFlight;
  f.fundingBroadcastError = c.fundingBroadcastError.orKeep(fundingBroadcastError);
  if (c.fundingRecordedInWallet) f.fundingRecordedInWallet = *c.fundingRecordedInWallet;
  if (c.fundingSent) f.fundingSent = *c.fundingSent;
  if (c.fundingFailed) f.fundingFailed = *c.fundingFailed;
  f.lockTimeUnix = c.lockTimeUnix.orKeep(lockTimeUnix);
  f.refundTxHex = c.refundTxHex.orKeep(refundTxHex);
  f.refundClientSigHex = c.refundClientSigHex.orKeep(refundClientSigHex);
  f.refundServerSigHex = c.refundServerSigHex.orKeep(refundServerSigHex);
  f.signedRefundTxHex = c.signedRefundTxHex.orKeep(signedRefundTxHex);
  // Each balance is set on its own. To move 500 satoshis from 9000/1000, a caller gives both 8500
  // and 1500, or the sum no longer matches the funding amount of 10000.
  if (c.clientBalanceSats) f.clientBalanceSats = *c.clientBalanceSats;
  if (c.serverBalanceSats) f.serverBalanceSats = *c.serverBalanceSats;
  if (c.latestSequenceNumber) f.latestSequenceNumber = *c.latestSequenceNumber;
  f.latestPaymentTxHex = c.latestPaymentTxHex.orKeep(latestPaymentTxHex);
  f.latestPaymentTxId = c.latestPaymentTxId.orKeep(latestPaymentTxId);
  f.latestClientSignatureHex = c.latestClientSignatureHex.orKeep(latestClientSignatureHex);
  if (c.returnLegRecordedInWallet) f.returnLegRecordedInWallet = *c.returnLegRecordedInWallet;
  f.context = c.context.orKeep(context);
  f.counterpartyMarker = c.counterpartyMarker.orKeep(counterpartyMarker);
  f.refundClaimedTxId = c.refundClaimedTxId.orKeep(refundClaimedTxId);
  f.createdAt = c.createdAt.orKeep(createdAt);
  f.closedAt = c.closedAt.orKeep(closedAt);
  // The version is taken as given and not increased here, so the caller must pass the next number.
  return ChannelState(channelId_, version, lastModified, std::move(f));
}

// The lock second itself counts as expired: with a lock time of 100, a clock at 99.999 s reads 99
// and gives false, and at 100.000 s it gives true. The status plays no part.
bool ChannelState::isExpired() const { return lockTimeUnix.has_value() && channelNowUnix() >= *lockTimeUnix; }

// Leaves keys, signatures and transactions out of the text.
std::string ChannelState::toString() const {
  return "ChannelState(channelId: " + channelId_ + ", status: " + std::string(enumName(status)) +
         ", role: " + (role ? std::string(enumName(*role)) : std::string("null")) +
         ", balances: client=" + clientBalanceSats.toString() + " server=" + serverBalanceSats.toString() +
         ", seq: " + std::to_string(latestSequenceNumber) + ")";
}

}  // namespace qm::wallet
