#pragma once

// `TransactionRowRules`: how a stored wallet transaction changes when a newer
// record of it arrives. Both read-model back ends apply them, so the same
// writes leave the same state in each: a status never moves back to an
// earlier stage and a confirmed transaction keeps its status; an optional
// text (peer marker, memo) keeps the first non-empty value it received; the
// counterparty address follows the sign of the net amount; a transaction's
// version and lock time come from its own raw bytes when those provably
// belong to it. Pure functions: no state, and none of them throws.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wallet/model/bitcoin_transaction.h"

namespace qm::wallet {

// A transaction's nLockTime and version, each known or not.
struct TransactionIntrinsics {
  std::optional<std::int64_t> lockTime;
  std::optional<std::int64_t> version;

  bool operator==(const TransactionIntrinsics&) const = default;
};

class TransactionRowRules {
 public:
  // Whether the status `incoming` may replace the stored status `current`:
  // yes when equal; no when `current` is confirmed; no when both have a stage
  // (created 0, signed 1, broadcast and pending 2, seenOnNetwork 3, confirmed
  // 4) and the incoming one is lower; yes otherwise (failed and orphaned have
  // no stage).
  static bool setsStatus(TransactionStatus current, TransactionStatus incoming);

  // The optional text to keep when a stored one meets an incoming one: the
  // stored text when present and non-empty, else the incoming text when
  // present and non-empty, else none. Blanks count as text.
  static std::optional<std::string> counterpartyMarkerAfter(const std::optional<std::string>& existing,
                                                            const std::optional<std::string>& incoming);

  // The first sending address when the net amount is above zero, the first
  // receiving address when it is below zero; none for zero or an empty list.
  static std::optional<std::string> primaryCounterpartyOf(const BitcoinTransaction& transaction);

  // The lock time and version of a record. When its raw hex parses to a
  // transaction whose id is the record's txid, both come from the parsed
  // transaction, whatever the record's own fields say. Otherwise each is the
  // record's own value, filled when missing from the raw hex parsed without
  // an id check; none when neither has it.
  static TransactionIntrinsics intrinsicsOf(const BitcoinTransaction& transaction);

  // The lock time and version of the transaction that `rawHex` encodes; none
  // for the empty text or hex that does not parse as one transaction.
  static std::optional<TransactionIntrinsics> intrinsicsOfRawHex(std::string_view rawHex);

 private:
  static std::optional<int> stage(TransactionStatus status);
};

}  // namespace qm::wallet
