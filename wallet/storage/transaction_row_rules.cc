/*
 * Settles how a stored wallet transaction and a newer record of it combine, as functions that keep
 * nothing between calls. Status changes go through one stage table that setsStatus compares, and
 * both lookups of lock time and version go through one parser that turns a failed parse into an
 * empty optional.
 */
#include "wallet/storage/transaction_row_rules.h"

#include "platform/bitcoin/transaction.h"
#include "platform/log/errors.h"

namespace qm::wallet {

namespace {

// The parsed transaction of a raw hex text, or none; no parse failure leaves
// this function.
std::optional<bsv::Transaction> parseRawHex(std::string_view rawHex) {
  if (rawHex.empty()) return std::nullopt;
  try {
    return bsv::Transaction::fromHex(rawHex);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// The result is filled by position, lock time first. Both members have the same type, so swapping
// them would still compile.
TransactionIntrinsics intrinsicsOfParsed(const bsv::Transaction& tx) {
  return {static_cast<std::int64_t>(tx.lockTime), static_cast<std::int64_t>(tx.version)};
}

}  // namespace

std::optional<int> TransactionRowRules::stage(TransactionStatus status) {
  switch (status) {
    case TransactionStatus::created: return 0;
    case TransactionStatus::signed_: return 1;
    // Sharing stage 2 lets broadcast and pending replace each other, since 2 is not lower than 2.
    case TransactionStatus::broadcast:
    case TransactionStatus::pending: return 2;
    case TransactionStatus::seenOnNetwork: return 3;
    case TransactionStatus::confirmed: return 4;
    // Without a stage these two skip the comparison in setsStatus, so failed may go back to
    // created.
    case TransactionStatus::failed:
    case TransactionStatus::orphaned: return std::nullopt;
  }
  return std::nullopt;
}

bool TransactionRowRules::setsStatus(TransactionStatus current, TransactionStatus incoming) {
  if (current == incoming) return true;
  // This must come before the stage test: failed has no stage, so confirmed to failed would
  // otherwise be allowed.
  if (current == TransactionStatus::confirmed) return false;
  std::optional<int> from = stage(current);
  std::optional<int> to = stage(incoming);
  if (from && to && *to < *from) return false;
  return true;
}

std::optional<std::string> TransactionRowRules::counterpartyMarkerAfter(const std::optional<std::string>& existing,
                                                                        const std::optional<std::string>& incoming) {
  // An empty stored text counts as none, so a later value can still fill it.
  if (existing && !existing->empty()) return existing;
  if (incoming && !incoming->empty()) return incoming;
  return std::nullopt;
}

std::optional<std::string> TransactionRowRules::primaryCounterpartyOf(const BitcoinTransaction& transaction) {
  int sign = transaction.netAmount.sign();
  // For a zero net amount this picks the receiving list, which the next line then ignores.
  const auto& list = sign > 0 ? transaction.sendingAddresses : transaction.receivingAddresses;
  if (sign == 0 || list.empty()) return std::nullopt;
  return list.front();
}

TransactionIntrinsics TransactionRowRules::intrinsicsOf(const BitcoinTransaction& transaction) {
  // One parse serves both steps: the raw hex wins only when it is provably
  // the record's own; otherwise it only fills what the record lacks.
  std::optional<bsv::Transaction> parsed = parseRawHex(transaction.rawHex);
  if (parsed && !transaction.txid.empty() && parsed->txid() == transaction.txid) return intrinsicsOfParsed(*parsed);
  TransactionIntrinsics result{transaction.lockTime, transaction.version};
  if (parsed) {
    // Only a missing value is filled; a recorded lock time of 0 is known and stays.
    if (!result.lockTime) result.lockTime = static_cast<std::int64_t>(parsed->lockTime);
    if (!result.version) result.version = static_cast<std::int64_t>(parsed->version);
  }
  return result;
}

std::optional<TransactionIntrinsics> TransactionRowRules::intrinsicsOfRawHex(std::string_view rawHex) {
  std::optional<bsv::Transaction> tx = parseRawHex(rawHex);
  if (!tx) return std::nullopt;
  return intrinsicsOfParsed(*tx);
}

}  // namespace qm::wallet
