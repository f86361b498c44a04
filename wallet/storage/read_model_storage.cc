/*
 * Finds which unspent outputs lack a chain of proofs beneath them, and supplies default versions
 * of three storage reads. For each open coin a depth-first walk follows transaction inputs towards
 * older transactions until a current merkle proof ends that branch or a gap is recorded. One walk
 * object serves all coins of a call, so its remembered results carry over from coin to coin.
 * Counterparty markers are added last, and only when some output is waiting. The default reads
 * build on getUTXOs or getTransactionHistory and hold the whole list while they work.
 */
#include "wallet/storage/read_model_storage.h"

#include <set>
#include <unordered_map>
#include <unordered_set>

#include "platform/bitcoin/transaction.h"
#include "wallet/storage/coin_sums.h"

namespace qm::wallet {

std::string AwaitedAncestorProof::toString() const {
  std::string out = txid + " (" + (proofStatus ? std::string(enumName(*proofStatus)) : std::string("no proof"));
  if (height) out += " at height " + std::to_string(*height);
  return out + "): " + reason;
}

// With txid "aa", vout 1, gaps "bb" and "cc" and no marker this gives "aa:1 awaits a proof for
// [bb, cc] (no counterparty recorded to ask)".
std::string OutputAwaitingProof::toString() const {
  std::string out = txid + ":" + std::to_string(vout) + " awaits a proof for [";
  for (std::size_t i = 0; i < awaiting.size(); ++i) out += (i ? ", " : "") + awaiting[i].txid;
  out += "]";
  return out + (counterpartyMarker ? ", ask " + *counterpartyMarker : " (no counterparty recorded to ask)");
}

namespace {

// The output's own transaction is level 0, so one at level 20 is still checked for a proof but its
// inputs are not followed. The reason text given at the limit spells out the number separately and
// has to change with it.
constexpr int kDepthLimit = 20;
using Gaps = std::vector<AwaitedAncestorProof>;

// One call's walk: what each txid lacks is worked out once and remembered.
class AncestorWalk {
 public:
  explicit AncestorWalk(ReadModelStorage& storage) : storage_(storage) {}

  // An empty answer means nothing is missing below this txid. The txid is taken by value because
  // the coroutine still needs it after suspending, when a caller's string could be gone.
  Future<Gaps> gapsOf(std::string txid, int level) {
    if (auto it = remembered_.find(txid); it != remembered_.end()) co_return it->second;
    if (onPath_.count(txid)) co_return Gaps{};  // a cycle: nothing more down this way
    onPath_.insert(txid);

    // The proof is looked up before the raw hex and the depth limit, so a proven transaction ends
    // its branch even when it is not stored or sits at level 20.
    Future<std::optional<MerkleProof>> current = storage_.getMerkleProof(txid);
    if (co_await current) co_return finish(txid, {});

    std::string raw;
    Future<std::optional<BitcoinTransaction>> own = storage_.getTransaction(txid);
    if (auto transaction = co_await own) raw = transaction->rawHex;
    // The transaction rows come first; the ancestor store is asked only when there is no row or
    // its hex is empty.
    if (raw.empty()) {
      Future<std::map<std::string, std::string>> stored = storage_.getAncestorTransactionsBatch({txid});
      auto ancestors = co_await stored;
      if (auto it = ancestors.find(txid); it != ancestors.end()) raw = it->second;
    }
    if (raw.empty()) {
      Future<AwaitedAncestorProof> gap = gapWithReason(
          txid,
          "no merkle proof on the active chain and no stored transaction to walk back from: a fresh proof for this "
          "transaction is needed before the output can be spent");
      AwaitedAncestorProof found = co_await gap;
      co_return finish(txid, {std::move(found)});
    }
    if (level >= kDepthLimit) {
      Future<AwaitedAncestorProof> gap =
          gapWithReason(txid, "the ancestor walk reached its depth limit (20) without a proof");
      AwaitedAncestorProof found = co_await gap;
      co_return finish(txid, {std::move(found)});
    }
    std::vector<std::string> parents;
    // C++ forbids co_await inside a catch handler, so the error text is carried out of it and the
    // gap is built afterwards.
    std::string parseError;
    try {
      bsv::Transaction parsed = bsv::Transaction::fromHex(raw);
      for (const auto& input : parsed.inputs) parents.push_back(input.prevout.txidHex());
    } catch (const std::exception& e) {
      parseError = e.what();
    }
    if (!parseError.empty()) {
      Future<AwaitedAncestorProof> gap = gapWithReason(txid, "the stored transaction does not parse: " + parseError);
      AwaitedAncestorProof found = co_await gap;
      co_return finish(txid, {std::move(found)});
    }

    Gaps result;
    // Two inputs may spend the same parent, and two parents may share a missing ancestor; the
    // first set avoids walking a parent twice, the second lists each gap once.
    std::unordered_set<std::string> seenParents, listed;
    for (const auto& parent : parents) {
      if (!seenParents.insert(parent).second) continue;
      Future<Gaps> below = gapsOf(parent, level + 1);
      for (auto& g : co_await below) {
        if (listed.insert(g.txid).second) result.push_back(std::move(g));
      }
    }
    // With every parent covered, the transaction needs no proof of its own, whatever its history
    // holds.
    if (result.empty()) co_return finish(txid, {});

    // No current proof was found above, so any row here no longer counts. Its single gap replaces
    // those collected from the parents.
    Future<std::vector<MerkleProof>> historyRead = storage_.getMerkleProofHistory(txid);
    std::vector<MerkleProof> history = co_await historyRead;
    if (!history.empty()) {
      // A proof that once counted: a fresh one for this transaction covers
      // everything below it.
      const MerkleProof& last = history.back();
      std::string reason = "its merkle proof is " + std::string(enumName(last.status())) + ": the block at height " +
                           std::to_string(last.blockHeight()) +
                           " it names is not on the active chain, so a fresh proof for this transaction is needed "
                           "before the output can be spent";
      co_return finish(txid, {AwaitedAncestorProof{txid, last.status(), last.blockHeight(), std::move(reason)}});
    }
    co_return finish(txid, std::move(result));
  }

 private:
  // Takes the txid off the path and remembers its answer. The map keeps its own copy, so callers
  // may move from the one returned.
  Gaps finish(const std::string& txid, Gaps gaps) {
    onPath_.erase(txid);
    remembered_[txid] = gaps;
    return gaps;
  }

  // Status and height come from the last history row, and both stay none when there is no history.
  Future<AwaitedAncestorProof> gapWithReason(std::string txid, std::string reason) {
    Future<std::vector<MerkleProof>> historyRead = storage_.getMerkleProofHistory(txid);
    std::vector<MerkleProof> history = co_await historyRead;
    AwaitedAncestorProof gap{txid, std::nullopt, std::nullopt, std::move(reason)};
    if (!history.empty()) {
      gap.proofStatus = history.back().status();
      gap.height = history.back().blockHeight();
    }
    co_return gap;
  }

  ReadModelStorage& storage_;
  std::unordered_map<std::string, Gaps> remembered_;
  // Transactions whose walk has begun but not finished; meeting one again means a cycle.
  std::unordered_set<std::string> onPath_;
};

}  // namespace

Future<std::vector<CoinOutpoint>> ReadModelStorage::getUnspentOutpoints(std::string walletId) {
  Future<std::vector<BitcoinUtxo>> reading = getUTXOs(std::move(walletId));
  const std::vector<BitcoinUtxo> coins = co_await std::move(reading);
  std::vector<CoinOutpoint> outpoints;
  outpoints.reserve(coins.size());
  for (const BitcoinUtxo& coin : coins) outpoints.push_back(CoinOutpoint::of(coin));
  co_return outpoints;
}

Future<std::shared_ptr<const CoinSums>> ReadModelStorage::sumUnspentCoins(std::string walletId) {
  Future<std::vector<BitcoinUtxo>> reading = getUTXOs(std::move(walletId));
  const std::vector<BitcoinUtxo> coins = co_await std::move(reading);
  co_return std::make_shared<const CoinSums>(CoinSums::of(coins));
}

Future<void> ReadModelStorage::visitConfirmedRawTransactions(std::string walletId,
                                                             std::function<void(const ConfirmedRawTransaction&)> visit) {
  Future<std::vector<BitcoinTransaction>> reading = getTransactionHistory(std::move(walletId));
  const std::vector<BitcoinTransaction> rows = co_await std::move(reading);
  for (const BitcoinTransaction& row : rows) {
    // A confirmed row may still lack a block height, which is passed on as none.
    if (row.status != TransactionStatus::confirmed || row.rawHex.empty()) continue;
    visit(ConfirmedRawTransaction{row.txid, row.blockHeight, row.rawHex});
  }
}

// The storage is held by reference and must outlive the returned future.
Future<std::vector<OutputAwaitingProof>> outputsAwaitingAncestorProof(ReadModelStorage& storage, std::string walletId) {
  std::vector<OutputAwaitingProof> result;
  Future<std::vector<BitcoinUtxo>> coinsRead = storage.getUTXOs(walletId);
  std::vector<BitcoinUtxo> coins = co_await coinsRead;
  AncestorWalk walk(storage);
  for (const auto& coin : coins) {
    // getUTXOs leaves out spent coins but can still return voided ones.
    if (coin.status == UTXOStatus::spent || coin.status == UTXOStatus::voided) continue;
    Future<Gaps> gaps = walk.gapsOf(coin.txid, 0);
    Gaps awaiting = co_await gaps;
    if (!awaiting.empty()) result.push_back(OutputAwaitingProof{coin.txid, coin.vout, std::move(awaiting), std::nullopt});
  }
  if (result.empty()) co_return result;

  std::vector<std::string> txids;
  std::unordered_set<std::string> seen;
  // Several outputs of one transaction share a txid, so it is asked for once.
  for (const auto& o : result) {
    if (seen.insert(o.txid).second) txids.push_back(o.txid);
  }
  // The answer holds rows of every wallet, hence the wallet check below.
  Future<std::vector<BitcoinTransaction>> recordsRead = storage.getTransactionsByTxids(txids);
  std::unordered_map<std::string, std::optional<std::string>> markers;
  for (const auto& t : co_await recordsRead) {
    // Only this wallet's record says whom this wallet dealt with.
    if (t.walletId == walletId) markers[t.txid] = t.counterpartyMarker;
  }
  for (auto& o : result) {
    // An output whose transaction has no row in this wallet keeps no marker.
    if (auto it = markers.find(o.txid); it != markers.end()) o.counterpartyMarker = it->second;
  }
  co_return result;
}

}  // namespace qm::wallet
