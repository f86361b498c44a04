#pragma once

// `DeferredPayment`: the read-model record of one held payment: an outgoing
// transaction the wallet signed and recorded whose fate the network has not
// settled yet. Its inputs stay held until it is seen or mined, completed by
// the counterparty, reclaimed, cancelled or failed.
//
// Two records are equal when every field is, times by instant (the zone a
// time is shown in does not matter); the hash covers walletId, txid and state.

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/datetime.h"
#include "platform/value/bigint.h"
#include "platform/value/value.h"
#include "wallet/model/clearable.h"
#include "wallet/model/enum.h"

namespace qm::wallet {

QM_ENUM(DeferredPaymentState, outstanding, seen, mined, failed, cancelled, reclaimed, completed)

// Who checks, broadcasts, cancels or reclaims a held payment: the ARC
// transaction processor.
QM_ENUM(DeferredPaymentNetworkSource, arc)

// One held input: a coin key ("<txid>:<vout>") and its value.
struct DeferredPaymentInput {
  std::string utxoKey;
  BigInt satoshis;

  // utxoKey is the text form of "utxoKey" (empty when absent or null);
  // satoshis is "satoshis" read as a decimal integer, 0 when it is missing or
  // not one. Never fails.
  static DeferredPaymentInput fromMap(const Value& map);

  bool operator==(const DeferredPaymentInput&) const = default;
  // "<utxoKey> (<satoshis> sat)".
  std::string toString() const;
};

std::ostream& operator<<(std::ostream& os, const DeferredPaymentInput& input);

struct DeferredPayment {
  std::string walletId;
  std::string txid;
  std::optional<std::string> invoiceId;
  // "reclaim:<txid>" marks the wallet's own reclaim of that payment.
  std::optional<std::string> purpose;
  std::vector<std::string> recipientAddresses;
  BigInt amount;
  BigInt fee;
  std::vector<DeferredPaymentInput> heldInputs;  // in input order
  DeferredPaymentState state = DeferredPaymentState::outstanding;
  std::optional<std::string> lastNetworkStatus;
  std::optional<std::string> lastNetworkStatusSource;
  std::optional<DateTime> lastCheckedAt;
  std::vector<std::string> competingTxids;  // in the order first seen
  DateTime createdAt;
  DateTime updatedAt;
  std::optional<DateTime> resolvedAt;
  std::optional<std::string> resolutionReason;
  // Inferred from a journal written before held payments existed.
  bool inferred = false;
  std::optional<DateTime> deadline;

  // Lists replace when given; the others replace when given, even as none
  // (std::nullopt clears), and keep when left out.
  struct Changes {
    std::optional<std::vector<DeferredPaymentInput>> heldInputs = {};
    std::optional<std::vector<std::string>> competingTxids = {};
    Clearable<std::string> lastNetworkStatus = {};
    Clearable<std::string> lastNetworkStatusSource = {};
    Clearable<DateTime> lastCheckedAt = {};
    Clearable<DateTime> resolvedAt = {};
    Clearable<std::string> resolutionReason = {};
    Clearable<DateTime> deadline = {};
  };
  // A copy with updatedAt set, state replaced when given, and the changes.
  // walletId, txid, invoiceId, purpose, recipientAddresses, amount, fee,
  // createdAt and inferred never change.
  DeferredPayment copyWith(std::optional<DeferredPaymentState> state, DateTime updatedAt,
                           const Changes& changes) const;
  DeferredPayment copyWith(std::optional<DeferredPaymentState> state, DateTime updatedAt) const;

  // True when a deadline is set and is not after `now`.
  bool isDue(const DateTime& now) const;

  // The held inputs as a JSON array of {"utxoKey", "satoshis" (decimal text)}.
  std::string heldInputsJson() const;
  // The inputs of such JSON text: empty text and JSON that is not an array
  // give none; array elements that are not objects are skipped. FormatError
  // for text that is not JSON.
  static std::vector<DeferredPaymentInput> heldInputsFromJson(std::string_view text);

  // The state of that exact name; outstanding for any other.
  static DeferredPaymentState stateFromName(std::string_view name);

  // `known` (a list, or null for none; elements turned to text) followed by
  // every txid of `seen` not yet in it, in seen's order and each once; none
  // when no txid was added.
  static std::optional<std::vector<std::string>> mergeCompetingTxids(const Value& known,
                                                                     const std::vector<std::string>& seen);
  static std::optional<std::vector<std::string>> mergeCompetingTxids(
      const std::optional<std::vector<std::string>>& known, const std::vector<std::string>& seen);

  // The resolution sentences.
  static std::string completedBy(std::string_view txid);
  static std::string reclaimedBy(std::string_view txid);
  static std::string reclaimLostRace(std::string_view input, std::string_view spender);

  bool operator==(const DeferredPayment&) const = default;
  std::size_t hashCode() const;
  // "DeferredPayment(<walletId>, <txid>, <state name>, status: <status or
  // null>[, competing: [..]], inputs: [..])".
  std::string toString() const;
};

std::ostream& operator<<(std::ostream& os, const DeferredPayment& payment);

}  // namespace qm::wallet

template <>
struct std::hash<qm::wallet::DeferredPayment> {
  std::size_t operator()(const qm::wallet::DeferredPayment& p) const { return p.hashCode(); }
};
