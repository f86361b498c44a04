#pragma once

// `ChannelState`: one two-party payment channel as one side of it (client or
// server) knows it: the parties, their channel keys and payout addresses, the
// 2-of-2 funding output and the progress of its broadcast, the time-locked
// refund and its signatures, the two balances after the latest payment, and
// how the channel ended. The payment-channel aggregate holds exactly one and
// derives each next state from the previous one and one channel event.
//
// A state is immutable: every change is a copy (`copyWith`), in which an
// optional field can be kept (left out) or cleared (passed as none), see
// wallet/model/clearable.h. Amounts are whole satoshis of any size; keys,
// signatures and transactions are hex; addresses Base58Check P2PKH; lock
// times Unix seconds. From the request or acceptance on, the aggregate keeps
// clientBalanceSats + serverBalanceSats = fundingAmountSats.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/datetime.h"
#include "platform/value/bigint.h"
#include "platform/value/value.h"
#include "wallet/model/clearable.h"
#include "wallet/model/payment_channel.h"

namespace qm::wallet {

// Every field but the channel id, the version and the time of the last
// change, with their defaults.
struct ChannelStateFields {
  std::optional<std::string> walletId = std::nullopt;
  ChannelStatus status = ChannelStatus::pending;
  std::optional<ChannelRole> role = std::nullopt;
  std::optional<std::string> clientPeerId = std::nullopt;
  std::optional<std::string> serverPeerId = std::nullopt;
  std::optional<std::string> clientPubKeyHex = std::nullopt;
  std::optional<std::string> serverPubKeyHex = std::nullopt;
  std::optional<std::string> clientAddressB58 = std::nullopt;
  std::optional<std::string> serverAddressB58 = std::nullopt;
  std::optional<std::int64_t> derivationIndex = std::nullopt;
  BigInt fundingAmountSats = {};
  std::optional<std::string> fundingTxId = std::nullopt;
  std::optional<std::string> fundingTxHex = std::nullopt;
  std::optional<std::int64_t> fundingOutputIndex = std::nullopt;
  std::vector<std::string> fundingAncestorTxids = {};
  std::optional<std::string> fundingBeefHex = std::nullopt;
  std::optional<std::int64_t> fundingInputSats = std::nullopt;
  std::int64_t fundingBroadcastAttempts = 0;
  bool fundingBroadcastInFlight = false;
  std::optional<std::string> fundingBroadcastError = std::nullopt;
  bool fundingRecordedInWallet = false;
  bool fundingSent = false;
  bool fundingFailed = false;
  std::optional<std::int64_t> lockTimeUnix = std::nullopt;
  // The refund as built, without signatures.
  std::optional<std::string> refundTxHex = std::nullopt;
  std::optional<std::string> refundClientSigHex = std::nullopt;
  std::optional<std::string> refundServerSigHex = std::nullopt;
  // The fully signed refund (client side only).
  std::optional<std::string> signedRefundTxHex = std::nullopt;
  BigInt clientBalanceSats = {};
  BigInt serverBalanceSats = {};
  std::int64_t latestSequenceNumber = 0;
  std::optional<std::string> latestPaymentTxHex = std::nullopt;
  std::optional<std::string> latestPaymentTxId = std::nullopt;
  std::optional<std::string> latestClientSignatureHex = std::nullopt;
  bool returnLegRecordedInWallet = false;
  std::optional<std::string> context = std::nullopt;
  std::optional<std::string> counterpartyMarker = std::nullopt;
  std::optional<std::string> refundClaimedTxId = std::nullopt;
  std::optional<DateTime> createdAt = std::nullopt;
  std::optional<DateTime> closedAt = std::nullopt;

  bool operator==(const ChannelStateFields&) const = default;
};

class ChannelState : public ChannelStateFields {
 public:
  // A state with every field given; `lastModified` defaults to the loop's
  // local time.
  ChannelState(std::string channelId, std::int64_t version, std::optional<DateTime> lastModified = std::nullopt,
               ChannelStateFields fields = {});

  // The state before any event: pending, no role, balances 0, version 0,
  // lastModified now, no creation time.
  static ChannelState empty(std::string channelId);

  // The state of a snapshot map (keys as the fields' names; amounts as
  // decimal text, "fundingInputSats" an integer; statuses and roles by name;
  // times as date-time values or ISO-8601 text). "channelId", "status",
  // "fundingAmountSats", both balances, "latestSequenceNumber" and "version"
  // are required; "lastModified" defaults to now, the list to empty, the
  // attempts to 0 and the flags to false. TypeError for a value of the wrong
  // kind or a missing required key; ArgumentError for a status or role name
  // that names no value; FormatError for an amount or time text that does not
  // read. The caller checks that the snapshot is of its channel.
  static ChannelState fromMap(const Value& map);

  const std::string& channelId() const { return channelId_; }
  // The number of events applied (0 for a fresh state).
  std::int64_t version() const { return version_; }
  const DateTime& lastModified() const { return lastModified_; }

  // The changes of one copy. A plain optional replaces the field when given
  // and keeps it when none; a Clearable keeps the field when left out and
  // clears it when given as std::nullopt.
  struct Changes {
    Clearable<std::string> walletId = {};
    std::optional<ChannelStatus> status = {};
    Clearable<ChannelRole> role = {};
    Clearable<std::string> clientPeerId = {};
    Clearable<std::string> serverPeerId = {};
    Clearable<std::string> clientPubKeyHex = {};
    Clearable<std::string> serverPubKeyHex = {};
    Clearable<std::string> clientAddressB58 = {};
    Clearable<std::string> serverAddressB58 = {};
    Clearable<std::int64_t> derivationIndex = {};
    std::optional<BigInt> fundingAmountSats = {};
    Clearable<std::string> fundingTxId = {};
    Clearable<std::string> fundingTxHex = {};
    Clearable<std::int64_t> fundingOutputIndex = {};
    std::optional<std::vector<std::string>> fundingAncestorTxids = {};
    Clearable<std::string> fundingBeefHex = {};
    Clearable<std::int64_t> fundingInputSats = {};
    std::optional<std::int64_t> fundingBroadcastAttempts = {};
    std::optional<bool> fundingBroadcastInFlight = {};
    Clearable<std::string> fundingBroadcastError = {};
    std::optional<bool> fundingRecordedInWallet = {};
    std::optional<bool> fundingSent = {};
    std::optional<bool> fundingFailed = {};
    Clearable<std::int64_t> lockTimeUnix = {};
    Clearable<std::string> refundTxHex = {};
    Clearable<std::string> refundClientSigHex = {};
    Clearable<std::string> refundServerSigHex = {};
    Clearable<std::string> signedRefundTxHex = {};
    std::optional<BigInt> clientBalanceSats = {};
    std::optional<BigInt> serverBalanceSats = {};
    std::optional<std::int64_t> latestSequenceNumber = {};
    Clearable<std::string> latestPaymentTxHex = {};
    Clearable<std::string> latestPaymentTxId = {};
    Clearable<std::string> latestClientSignatureHex = {};
    std::optional<bool> returnLegRecordedInWallet = {};
    Clearable<std::string> context = {};
    Clearable<std::string> counterpartyMarker = {};
    Clearable<std::string> refundClaimedTxId = {};
    Clearable<DateTime> createdAt = {};
    Clearable<DateTime> closedAt = {};
  };
  // A copy with `lastModified`, `version` and the given changes; the channel
  // id never changes.
  ChannelState copyWith(DateTime lastModified, std::int64_t version, const Changes& changes) const;

  // True when a lock time is known and the loop's wall clock, in whole Unix
  // seconds, has reached it.
  bool isExpired() const;

  // "ChannelState(channelId: <id>, status: <name>, role: <name or null>,
  // balances: client=<n> server=<n>, seq: <n>)".
  std::string toString() const;

  bool operator==(const ChannelState&) const = default;

 private:
  std::string channelId_;
  std::int64_t version_ = 0;
  DateTime lastModified_;
};

// The current Unix time in whole seconds, from the loop's wall clock.
std::int64_t channelNowUnix();

}  // namespace qm::wallet
