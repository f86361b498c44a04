#pragma once

// `TransactionDetailInfo`: everything the transaction detail view shows of
// one transaction of one wallet: the inputs with what they spent, the
// outputs classified with a flag for the wallet's own, totals and fee, its
// place in the chain and its note (`WalletQueryService::getTransactionDetail`).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/log/datetime.h"
#include "platform/value/bigint.h"
#include "platform/value/value.h"

namespace qm::app {

struct TxInput {
  // Empty when the input names none.
  std::string prevTxid;
  std::int64_t prevVout = 0;
  std::optional<BigInt> sats;
  std::optional<std::string> address;
  bool operator==(const TxInput&) const = default;
};

struct TxOutput {
  std::int64_t index = 0;
  BigInt sats;
  std::optional<std::string> address;
  bool isOwn = false;
  std::string scriptType;
  // The classifier's details (a map), or none.
  std::optional<Value> details;

  // (threshold, total keys) of a bare multisig output whose details read.
  std::optional<std::pair<std::int64_t, std::int64_t>> multisig() const;
  // The lock height of a time-lock output whose details read.
  std::optional<std::int64_t> lockHeight() const;
  bool isOpReturn() const;
};

struct TransactionDetailInfo {
  std::string txid;
  std::optional<std::int64_t> blockHeight;
  std::int64_t confirmations = 0;
  std::optional<std::int64_t> tipHeight;
  // The stored status, or "reclaimed".
  std::string status;
  // The block's time when known, else the creation time.
  DateTime time;
  std::optional<DateTime> blockTime;
  DateTime createdAt;
  bool isIncoming = false;
  bool isOutgoing = false;
  std::vector<TxInput> inputs;
  std::vector<TxOutput> outputs;
  BigInt totalInput;
  BigInt totalOutput;
  // totalInput - totalOutput when totalInput is above 0 (the inputs are
  // known), else 0.
  BigInt fee;
  std::string rawHex;
  std::optional<std::string> primaryCounterparty;
  std::optional<std::string> counterpartyMarker;
  std::optional<std::string> note;

  // Outgoing, with outputs, every one of them the wallet's own.
  bool isToSelf() const;
};

}  // namespace qm::app
