#pragma once

// `UnminedPaymentFinder`: finds payments to a wallet that are still unmined.
// A wallet restored from a key learns its history from the explorer's
// confirmed history only, so a payment still in the mempool would be missed.
// The finder looks at the unconfirmed unspent outputs of the wallet's
// addresses and, for every transaction behind one that the wallet does not
// hold yet, builds a BEEF package: the mined ancestors where the unmined
// chain ends (each with its BUMP, merged per block), then the unmined
// ancestors parents first, the payment last. At most 25 unmined ancestors
// are collected, breadth first; a payment whose lock time is still to come
// is not taken.
//
// Nothing fails the search as a whole: an address whose outputs cannot be
// read, or a payment whose package cannot be built, is logged and left for a
// later scan. Requests go one at a time through the data source's pacing.
// An address whose outputs a lookup has read already is not asked again: its
// payments' txids are handed to the search.
//
// A search may be stopped (its import cancelled): it asks before every
// lookup, starts none once stopped, and a lookup that answers after the stop
// adds nothing; the search then answers what it had found before.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/log/datetime.h"
#include "wallet/chain/blockchain_data_source.h"
#include "wallet/chain/transaction_import_service.h"

namespace qm::wallet {

class ReadModelStorage;

struct UnminedPayment {
  std::string beefHex;  // BRC-62 version 1; its last transaction is the payment
};

// One address to search: its unspent outputs are asked, unless
// `unminedTxids` holds what a lookup already read of them (the txids of the
// unmined payments among them).
struct UnminedSearchAddress {
  std::string address;
  std::optional<std::vector<std::string>> unminedTxids = std::nullopt;
};

class UnminedPaymentFinder {
 public:
  static constexpr std::size_t kMaxUnminedAncestors = 25;

  // `clock` gives the current time for lock times; the loop's wall clock
  // when empty.
  UnminedPaymentFinder(std::shared_ptr<BlockchainDataSource> dataSource,
                       std::shared_ptr<TransactionImportService> importService,
                       std::shared_ptr<ReadModelStorage> storage, std::function<DateTime()> clock = nullptr);

  // The packages of the unmined payments to `addresses` that the wallet
  // does not hold, in the order their txids were first met. Never fails for
  // one address or payment. `isCancelled`, when not empty, is asked before
  // every lookup (see above).
  Future<std::vector<UnminedPayment>> find(std::string walletId, std::vector<UnminedSearchAddress> addresses,
                                           std::function<bool()> isCancelled = nullptr);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace qm::wallet
