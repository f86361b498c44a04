#pragma once

// `AncestorChainService`: gathers, from the wallet's read model, what a
// package (BEEF) of a new transaction must carry, and builds the package.
//
// `collectAncestorChainForUtxos` walks back from the transactions whose
// outputs a new transaction spends, breadth-first, until every branch ends at
// a transaction with a usable merkle proof: verified, or waiting for its
// header without a stored header that contradicts it; never orphaned or
// rejected, and never a proof kept as TSC nodes. A transaction the wallet
// does not hold is taken from the ancestor store. The walk follows at most
// 20 levels (the given transactions are level 0) and gives up at the start of
// a level once 15 seconds have passed on the loop's clock. Missing data and
// timeouts are results with success false, never exceptions; storage
// failures pass through.
//
// `buildBeef` orders the ancestors parents first, turns their proofs into
// BUMPs merged per block, and puts the subjects last without BUMPs.
// `orderParentsFirst` places every distinct transaction once, after those of
// its parents in the list, and ends on transactions that spend each other in
// a cycle.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/log/duration.h"
#include "wallet/model/beef.h"
#include "wallet/model/bitcoin_transaction.h"
#include "wallet/model/merkle_proof.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet {

struct AncestorChainResult {
  // The walk ended with at least one usable proof.
  bool success = false;
  // Every transaction visited, parents before children; empty on failure.
  std::vector<BitcoinTransaction> transactions = {};
  // The usable proofs found, in the order of their transactions.
  std::vector<MerkleProof> merkleProofs = {};
  // The distinct block heights of those proofs, in the order first met.
  std::vector<std::int64_t> provenHeights = {};
  std::optional<std::string> error = std::nullopt;

  static AncestorChainResult failure(std::string error) {
    return AncestorChainResult{.success = false, .error = std::move(error)};
  }
};

class AncestorChainService {
 public:
  static constexpr int kMaxDepth = 20;
  static constexpr Duration kTimeLimit = Duration::seconds(15);

  explicit AncestorChainService(std::shared_ptr<ReadModelStorage> storage) : storage_(std::move(storage)) {}

  // The ancestry of the transactions (display-order hex; duplicates count
  // once) back to usable proofs. An empty list fails without a storage read.
  Future<AncestorChainResult> collectAncestorChainForUtxos(std::vector<std::string> txids) const;

  // The package of `subjects` over `ancestors` (both with raw hex) and the
  // ancestors' proofs. Failures of BUMP building (a malformed proof) and of
  // hex decoding pass to the caller.
  static BEEF buildBeef(const std::vector<BitcoinTransaction>& ancestors,
                        const std::vector<BitcoinTransaction>& subjects, const std::vector<MerkleProof>& proofs);

  // The transactions, each txid once (its first record), every parent before
  // its children; a record whose raw hex does not parse keeps no parents.
  static std::vector<BitcoinTransaction> orderParentsFirst(const std::vector<BitcoinTransaction>& transactions);

 private:
  friend class AncestorChainServiceTestPeer;

  static Future<AncestorChainResult> collect(std::shared_ptr<ReadModelStorage> storage,
                                             std::vector<std::string> txids);
  // One proof per txid (the first), in transaction order, then the rest in
  // the order given.
  static std::vector<MerkleProof> proofsInTransactionOrder(const std::vector<BitcoinTransaction>& ordered,
                                                           const std::vector<MerkleProof>& proofs);
  static Future<bool> usableInBeef(std::shared_ptr<ReadModelStorage> storage, MerkleProof proof);
  // The record of a transaction known only by its raw hex.
  static BitcoinTransaction ancestorRecord(std::string txid, std::string rawHex);

  std::shared_ptr<ReadModelStorage> storage_;
};

}  // namespace qm::wallet
