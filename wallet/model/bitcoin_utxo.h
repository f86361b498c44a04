#pragma once

// `BitcoinUtxo`: one output the wallet owns or watches (a coin), with its
// life-cycle status and the fields of a coin reservation.
//
// A coin is a value: every change is a copy (`copyWith`, `markSpent`, ...).
// It is identified by its key, "<txid>:<vout>": two coins are equal when
// their txid and output index are equal, whatever else differs. Where a store
// must tell whether anything changed (PersistentMap::put), `identical`
// compares every field.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/log/datetime.h"
#include "platform/value/bigint.h"
#include "platform/value/value.h"
#include "wallet/model/clearable.h"
#include "wallet/model/enum.h"

namespace qm::wallet {

// pending: not yet backed by a verified merkle proof; available: spendable;
// reserved: held for a transaction being built; spent; voided: an output of
// one of the wallet's own transactions that did not go through (counts in no
// balance, may become pending again).
QM_ENUM(UTXOStatus, pending, available, reserved, spent, voided)

// The kinds of locking script.
QM_ENUM(BitcoinScriptType, p2pkh, p2pk, p2sh, p2ms, opReturn, custom, unknown)

struct BitcoinUtxo {
  std::string txid;  // display-order hex
  std::int64_t vout = 0;
  BigInt satoshis;
  std::string scriptPubKey;  // hex
  std::string address;       // empty when the output pays none
  UTXOStatus status = UTXOStatus::pending;
  std::optional<std::int64_t> blockHeight;
  std::optional<std::int64_t> confirmations;
  DateTime createdAt;
  DateTime updatedAt;
  std::optional<std::string> reservedByTxId;
  std::optional<DateTime> reservationExpiresAt;
  std::optional<std::int64_t> reservationPriority;
  std::optional<std::string> reservationReason;
  std::optional<std::int64_t> derivationIndex;
  std::optional<UTXOStatus> statusBeforeReservation;
  std::optional<std::string> spentInTxId;
  std::optional<Value> pluginMetadata;  // a map with text keys

  // txid, ":" and vout in decimal.
  std::string key() const;

  struct Create {
    std::string txid = {};
    std::int64_t vout = 0;
    BigInt satoshis = {};
    std::string scriptPubKey = {};
    std::string address = {};
    std::optional<std::int64_t> derivationIndex = {};
    std::optional<std::int64_t> blockHeight = {};
    std::optional<std::int64_t> confirmations = {};
    UTXOStatus status = UTXOStatus::pending;
    std::optional<DateTime> createdAt = {};  // none: the loop's current time
    std::optional<Value> pluginMetadata = {};
  };
  // A new coin whose updatedAt equals createdAt, with no reservation,
  // statusBeforeReservation or spentInTxId.
  static BitcoinUtxo create(Create args);

  // The coin of a map form:
  //   "txid", "vout" (int), "satoshis" (decimal text), "scriptPubKey",
  //   "address": required;
  //   "status": a status name, missing or unknown reads as available;
  //   "createdAt", "updatedAt": required, ISO-8601 text or date-time;
  //   "blockHeight", "confirmations", "reservationPriority",
  //   "derivationIndex" (int), "reservedByTxId", "reservationReason",
  //   "spentInTxId" (text), "reservationExpiresAt" (time),
  //   "pluginMetadata" (map): none when absent or null;
  //   "statusBeforeReservation": none when absent, null or unknown.
  // TypeError for a missing required key or a value of another kind;
  // FormatError for "satoshis" that is not a decimal integer or a time text
  // that is not ISO 8601.
  static BitcoinUtxo fromMap(const Value& map);
  // The same keys, every one written (none as null), times as ISO-8601 text.
  Value toMap() const;

  // Fields a copy can only replace (none keeps) and fields it can clear
  // (Clearable: std::nullopt clears, leaving out keeps).
  struct Changes {
    std::optional<std::int64_t> blockHeight = {};
    std::optional<std::int64_t> confirmations = {};
    std::optional<std::int64_t> derivationIndex = {};
    std::optional<UTXOStatus> status = {};
    std::optional<DateTime> updatedAt = {};
    Clearable<std::string> reservedByTxId = {};
    Clearable<DateTime> reservationExpiresAt = {};
    Clearable<std::int64_t> reservationPriority = {};
    Clearable<std::string> reservationReason = {};
    Clearable<UTXOStatus> statusBeforeReservation = {};
    Clearable<std::string> spentInTxId = {};
    Clearable<Value> pluginMetadata = {};
  };
  // A copy with the changes; txid, vout, satoshis, scriptPubKey, address and
  // createdAt never change.
  BitcoinUtxo copyWith(const Changes& changes) const;

  // A copy with that status and time, and statusBeforeReservation,
  // reservedByTxId, reservationExpiresAt, reservationPriority and
  // reservationReason cleared.
  BitcoinUtxo releaseReservation(UTXOStatus status, DateTime updatedAt) const;
  // A copy with status spent, spentInTxId and updatedAt set; everything else
  // (the reservation fields included) kept.
  BitcoinUtxo markSpent(std::string spentInTxId, DateTime updatedAt) const;
  // A copy with status available and updatedAt set.
  BitcoinUtxo markAvailable(DateTime updatedAt) const;
  // True when reserved, an expiry is set and the loop's current time is after it.
  bool isReservationExpired() const;

  // Same txid and vout.
  bool operator==(const BitcoinUtxo& other) const { return vout == other.vout && txid == other.txid; }
  // Every field equal.
  bool identical(const BitcoinUtxo& other) const;
  std::size_t hashCode() const;

  // "BitcoinUtxo(key: <key>, value: <satoshis> sats, status: <name>,
  // address: <address>, confirmations: <n or null>)".
  std::string toString() const;
};

std::ostream& operator<<(std::ostream& os, const BitcoinUtxo& utxo);

}  // namespace qm::wallet

template <>
struct std::hash<qm::wallet::BitcoinUtxo> {
  std::size_t operator()(const qm::wallet::BitcoinUtxo& u) const { return u.hashCode(); }
};
