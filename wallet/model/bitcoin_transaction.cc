/*
 * Builds the wallet's record of a parsed transaction, makes changed copies of it, and gives it a
 * hash and a text form. A record starts in fromSvTransaction, and later changes go through
 * copyWith, which leaves the source untouched.
 */
#include "wallet/model/bitcoin_transaction.h"

#include <functional>
#include <ostream>

#include "platform/async/event_loop.h"

namespace qm::wallet {

BitcoinTransaction BitcoinTransaction::fromSvTransaction(BigInt totalInput, BigInt netAmount,
                                                         std::vector<std::string> receivingAddresses,
                                                         std::vector<std::string> sendingAddresses,
                                                         const bsv::Transaction& tx,
                                                         std::optional<std::string> walletId) {
  BitcoinTransaction t;
  t.walletId = std::move(walletId);
  t.txid = tx.txid();
  t.rawHex = tx.toHex();
  t.status = TransactionStatus::pending;
  // Summed in arbitrary precision: a hostile transaction's outputs may pass 64 bits together.
  BigInt totalOutput;
  for (const auto& out : tx.outputs) totalOutput += out.satoshis;
  t.totalInput = std::move(totalInput);
  t.totalOutput = totalOutput;
  // The totalInput parameter has been moved from by now, so the subtraction must read the member.
  t.fee = t.totalInput - totalOutput;
  t.receivingAddresses = std::move(receivingAddresses);
  t.sendingAddresses = std::move(sendingAddresses);
  t.netAmount = std::move(netAmount);
  t.createdAt = loopNow();
  // Copied rather than read from the clock again, so a new record's two times are equal.
  t.updatedAt = t.createdAt;
  t.lockTime = tx.lockTime;
  t.version = tx.version;
  return t;
}

BitcoinTransaction BitcoinTransaction::copyWith(const Changes& c) const {
  // An empty optional means "keep", so a copy cannot clear a field: a memo "rent" survives a
  // change whose memo is std::nullopt. updatedAt moves only when the caller passes it.
  BitcoinTransaction t = *this;
  if (c.walletId) t.walletId = c.walletId;
  if (c.rawHex) t.rawHex = *c.rawHex;
  if (c.status) t.status = *c.status;
  if (c.blockHeight) t.blockHeight = c.blockHeight;
  if (c.updatedAt) t.updatedAt = *c.updatedAt;
  if (c.memo) t.memo = c.memo;
  if (c.lockTime) t.lockTime = c.lockTime;
  if (c.version) t.version = c.version;
  if (c.counterpartyMarker) t.counterpartyMarker = c.counterpartyMarker;
  return t;
}

// Equality looks at the txid alone, so the hash must too; hashing the status, say, would give
// equal records different hashes.
std::size_t BitcoinTransaction::hashCode() const { return std::hash<std::string>{}(txid); }

std::string BitcoinTransaction::toString() const {
  return "BitcoinTransaction(txid: " + txid + ", status: " + std::string(enumName(status)) +
         ", net: " + netAmount.toString() + " sats, confirmations: " +
         (confirmations ? std::to_string(*confirmations) : "null") + ")";
}

std::ostream& operator<<(std::ostream& os, const BitcoinTransaction& tx) { return os << tx.toString(); }

}  // namespace qm::wallet
