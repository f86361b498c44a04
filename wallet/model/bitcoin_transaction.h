#pragma once

// `BitcoinTransaction`: the wallet's record of one transaction with its
// amounts, and `TransactionStatus`, its stored status. A value: changes are
// copies. Two records are equal when their txids are.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "platform/bitcoin/transaction.h"
#include "platform/log/datetime.h"
#include "platform/value/bigint.h"
#include "wallet/model/enum.h"

namespace qm::wallet {

QM_ENUM(TransactionStatus, created, signed_, broadcast, pending, seenOnNetwork, confirmed, failed, orphaned)

struct BitcoinTransaction {
  std::optional<std::string> walletId;
  std::string txid;   // display-order hex
  std::string rawHex; // may be empty when unknown
  TransactionStatus status = TransactionStatus::pending;
  std::optional<std::int64_t> blockHeight;
  std::optional<std::int64_t> confirmations;
  BigInt totalInput;
  BigInt totalOutput;
  BigInt fee;
  std::vector<std::string> receivingAddresses;
  std::vector<std::string> sendingAddresses;
  BigInt netAmount;  // the change of the wallet's balance; positive for incoming
  DateTime createdAt;
  DateTime updatedAt;
  std::optional<std::string> memo;
  std::optional<std::int64_t> lockTime;
  std::optional<std::int64_t> version;
  std::optional<std::string> counterpartyMarker;

  // The record of a parsed transaction: its txid and serialised hex, status
  // pending, totalOutput the sum of its outputs, fee totalInput minus that
  // sum, both times the loop's current time, its lock time and version.
  static BitcoinTransaction fromSvTransaction(BigInt totalInput, BigInt netAmount,
                                              std::vector<std::string> receivingAddresses,
                                              std::vector<std::string> sendingAddresses,
                                              const bsv::Transaction& tx,
                                              std::optional<std::string> walletId);

  // Each given value replaces the current one; none keeps it.
  struct Changes {
    std::optional<std::string> walletId = {};
    std::optional<std::string> rawHex = {};
    std::optional<TransactionStatus> status = {};
    std::optional<std::int64_t> blockHeight = {};
    std::optional<DateTime> updatedAt = {};
    std::optional<std::string> memo = {};
    std::optional<std::int64_t> lockTime = {};
    std::optional<std::int64_t> version = {};
    std::optional<std::string> counterpartyMarker = {};
  };
  BitcoinTransaction copyWith(const Changes& changes) const;

  // The net amount.
  const BigInt& netCoin() const { return netAmount; }
  // True when the net amount is above zero.
  bool isIncoming() const { return netAmount.sign() > 0; }

  bool operator==(const BitcoinTransaction& other) const { return txid == other.txid; }
  std::size_t hashCode() const;
  // "BitcoinTransaction(txid: <txid>, status: <name>, net: <n> sats,
  // confirmations: <n or null>)".
  std::string toString() const;
};

std::ostream& operator<<(std::ostream& os, const BitcoinTransaction& tx);

}  // namespace qm::wallet
