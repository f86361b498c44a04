/*
 * Walks a transaction graph backwards, one level at a time, through the read model, ends each
 * branch at a proof fit for a BEEF, and turns records and proofs into a package. The collecting
 * half suspends on storage reads and reports missing data as a failed result; the building half is
 * synchronous and works on records already in hand. Both sort parents first and then line the
 * proofs up with that order, so the result of the walk can go straight to the builder, which sorts
 * again and accepts its ancestors in any order.
 */
#include "wallet/chain/ancestor_chain_service.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/async/clock.h"
#include "platform/bitcoin/bytes.h"
#include "platform/bitcoin/transaction.h"
#include "platform/log/logger.h"
#include "wallet/chain/stored_proof_check.h"
#include "wallet/model/beef_bumps.h"

namespace qm::wallet {

namespace {

Logger& ancestorChainLog() { return Logger::get("AncestorChainService"); }

std::string lowered(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

BitcoinTransaction AncestorChainService::ancestorRecord(std::string txid, std::string rawHex) {
  // Amounts, times and status are fillers, as only the raw hex is known here. The walk and the
  // ordering read nothing but txid and rawHex from the record.
  const DateTime epoch = DateTime::fromMicrosecondsSinceEpoch(0, true);
  BitcoinTransaction record;
  record.txid = std::move(txid);
  record.rawHex = std::move(rawHex);
  record.status = TransactionStatus::pending;
  record.totalInput = BigInt(0);
  record.totalOutput = BigInt(0);
  record.fee = BigInt(0);
  record.netAmount = BigInt(0);
  record.createdAt = epoch;
  record.updatedAt = epoch;
  record.lockTime = 0;
  record.version = 1;
  return record;
}

Future<AncestorChainResult> AncestorChainService::collectAncestorChainForUtxos(std::vector<std::string> txids) const {
  // The coroutine is static and holds its own shared pointer to the storage, so it uses no member
  // of this service after it suspends.
  return collect(storage_, std::move(txids));
}

Future<bool> AncestorChainService::usableInBeef(std::shared_ptr<ReadModelStorage> storage, MerkleProof proof) {
  switch (proof.status()) {
    case MerkleProofStatus::verified:
      co_return true;
    case MerkleProofStatus::pendingHeader: {
      ProofHeaderLookup lookup = [storage](std::int64_t height) { return storage->getBlockHeaderByHeight(height); };
      Future<StoredProofCheck> checking = checkStoredBumpHex(bumpHexOfPath(proof.path()), lookup, proof.txid());
      const StoredProofCheck check = co_await checking;
      // A header that is not stored yet says nothing against the proof, so the proof counts as
      // usable. Any other outcome, such as a root mismatch or a BUMP that does not parse, turns it
      // down.
      if (check.status == StoredProofCheck::Status::verified ||
          check.status == StoredProofCheck::Status::headerUnknown) {
        co_return true;
      }
      ancestorChainLog().warning("Unverified proof for " + proof.txid() + " does not match the stored header chain (" +
                                 check.text + "); not used in a BEEF");
      co_return false;
    }
    case MerkleProofStatus::orphaned:
    case MerkleProofStatus::rejected:
      ancestorChainLog().warning("Stored " + std::string(enumName(proof.status())) + " proof for " + proof.txid() +
                                 " is not used in a BEEF");
      co_return false;
  }
  // Covers a status that matches no case above: it is treated as unusable.
  co_return false;
}

Future<AncestorChainResult> AncestorChainService::collect(std::shared_ptr<ReadModelStorage> storage,
                                                          std::vector<std::string> txids) {
  Stopwatch stopwatch;
  stopwatch.start();
  std::unordered_set<std::string> visited;
  std::vector<BitcoinTransaction> transactions;
  std::vector<MerkleProof> proofs;
  std::vector<std::int64_t> heights;
  std::vector<std::string> frontier;
  for (std::string& txid : txids) {
    // Drops repeated txids but keeps the order first given, which also decides which missing
    // transaction is reported first.
    if (std::find(frontier.begin(), frontier.end(), txid) == frontier.end()) frontier.push_back(std::move(txid));
  }
  int depth = 0;
  // Reaching the depth limit is not a failure in itself: the loop ends and the result is judged by
  // the proofs found so far.
  while (!frontier.empty() && depth < kMaxDepth) {
    // Tested only between levels, so a slow storage read is never interrupted and the time
    // reported can be well over the limit.
    if (stopwatch.elapsed() > kTimeLimit) {
      const std::string elapsed = std::to_string(stopwatch.elapsedMilliseconds());
      ancestorChainLog().warning("Ancestor collection timed out at depth " + std::to_string(depth) + " after " +
                                 elapsed + "ms (visited " + std::to_string(visited.size()) + " txs)");
      co_return AncestorChainResult::failure("Ancestor chain collection timed out after " + elapsed +
                                             "ms (depth=" + std::to_string(depth) +
                                             ", visited=" + std::to_string(visited.size()) + ")");
    }
    std::vector<std::string> batch;
    for (const std::string& txid : frontier) {
      // A transaction can turn up again at a deeper level: if A spends B and C, and B spends C
      // too, C is met at levels 1 and 2. Skipping it the second time saves the reads and also ends
      // the walk on a cycle.
      if (!visited.contains(txid)) batch.push_back(txid);
    }
    if (batch.empty()) break;
    visited.insert(batch.begin(), batch.end());

    Future<std::map<std::string, BitcoinTransaction>> walletRead = storage->getTransactionsBatch(batch);
    std::map<std::string, BitcoinTransaction> records = co_await walletRead;
    std::vector<std::string> missing;
    for (const std::string& txid : batch) {
      if (!records.contains(txid)) missing.push_back(txid);
    }
    if (!missing.empty()) {
      // The ancestor store is asked only for txids without a wallet record, so a wallet record
      // takes precedence.
      Future<std::map<std::string, std::string>> ancestorRead = storage->getAncestorTransactionsBatch(missing);
      for (auto& [txid, rawHex] : co_await ancestorRead) records.emplace(txid, ancestorRecord(txid, rawHex));
    }
    Future<std::map<std::string, MerkleProof>> proofRead = storage->getMerkleProofsBatch(batch);
    const std::map<std::string, MerkleProof> batchProofs = co_await proofRead;

    std::vector<std::string> next;
    for (const std::string& txid : batch) {
      const auto record = records.find(txid);
      // A txid found in neither store ends the whole walk at once, and the records and proofs
      // gathered so far are dropped.
      if (record == records.end()) {
        ancestorChainLog().warning("Transaction " + txid + " not found at depth " + std::to_string(depth));
        co_return AncestorChainResult::failure("Transaction " + txid +
                                               " not found in storage - may need to import historical transactions");
      }
      // Added before the proof is looked at, because a proven transaction ends its branch but
      // still belongs in the package.
      transactions.push_back(record->second);
      const auto proof = batchProofs.find(txid);
      if (proof != batchProofs.end()) {
        Future<bool> usable = usableInBeef(storage, proof->second);
        if (co_await usable) {
          proofs.push_back(proof->second);
          const std::int64_t height = proof->second.blockHeight();
          if (std::find(heights.begin(), heights.end(), height) == heights.end()) heights.push_back(height);
          // With a usable proof the parents are not needed, so the inputs are not queued and the
          // branch ends here.
          continue;
        }
      }
      // Only a transaction without a usable proof gets this far. If its hex does not parse, its
      // parents cannot be known, so the walk fails instead of ending the branch silently.
      std::optional<std::string> parseFailure;
      try {
        const bsv::Transaction tx = bsv::Transaction::fromHex(record->second.rawHex);
        for (const bsv::TxInput& input : tx.inputs) {
          const std::string parent = input.prevout.txidHex();
          if (std::find(next.begin(), next.end(), parent) == next.end()) next.push_back(parent);
        }
      } catch (const std::exception& e) {
        parseFailure = errorText(e);
      }
      if (parseFailure) {
        co_return AncestorChainResult::failure("Failed to parse transaction " + txid + ": " + *parseFailure);
      }
    }
    frontier = std::move(next);
    // After the loop, depth is the number of levels read: for c spending p spending a proven g, it
    // is 3.
    ++depth;
  }
  ancestorChainLog().info("Ancestor collection: " + std::to_string(stopwatch.elapsedMilliseconds()) +
                          "ms, depth=" + std::to_string(depth) + ", visited=" + std::to_string(visited.size()) +
                          ", ancestors=" + std::to_string(transactions.size()) +
                          ", proofs=" + std::to_string(proofs.size()));
  // Also the outcome for an empty list, which never enters the loop, and for a walk cut at the
  // depth limit with nothing proven.
  if (proofs.empty()) {
    co_return AncestorChainResult::failure("No merkle proofs found in transaction chain - cannot create valid BEEF");
  }
  // The walk meets children before parents, so the list has to be sorted before the proofs can be
  // matched to its order.
  std::vector<BitcoinTransaction> ordered = orderParentsFirst(transactions);
  std::vector<MerkleProof> orderedProofs = proofsInTransactionOrder(ordered, proofs);
  co_return AncestorChainResult{.success = true,
                                .transactions = std::move(ordered),
                                .merkleProofs = std::move(orderedProofs),
                                .provenHeights = std::move(heights)};
}

std::vector<BitcoinTransaction> AncestorChainService::orderParentsFirst(
    const std::vector<BitcoinTransaction>& transactions) {
  std::vector<const BitcoinTransaction*> distinct;
  std::unordered_map<std::string, std::size_t> position;
  for (const BitcoinTransaction& tx : transactions) {
    // For a repeated txid, emplace changes nothing and the first record is kept. The pointers
    // refer to the caller's vector, so nothing is copied until a transaction is placed.
    if (position.emplace(tx.txid, distinct.size()).second) distinct.push_back(&tx);
  }
  std::vector<std::vector<std::size_t>> parents(distinct.size());
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    const BitcoinTransaction& record = *distinct[i];
    try {
      const bsv::Transaction tx = bsv::Transaction::fromHex(record.rawHex);
      for (const bsv::TxInput& input : tx.inputs) {
        const auto parent = position.find(input.prevout.txidHex());
        // Parents outside the list are left out, and so is a record that names itself. Two inputs
        // from one parent add it twice; the second is skipped below because the parent is already
        // placed.
        if (parent != position.end() && parent->first != record.txid) parents[i].push_back(parent->second);
      }
    } catch (const std::exception& e) {
      ancestorChainLog().warning("Cannot parse " + record.txid + " while ordering ancestors: " + errorText(e));
    }
  }
  // Depth first without recursion, so a long chain cannot exhaust the stack;
  // a parent already on the path is a cycle and is not followed.
  std::vector<BitcoinTransaction> ordered;
  ordered.reserve(distinct.size());
  std::vector<bool> placed(distinct.size(), false);
  std::vector<bool> onPath(distinct.size(), false);
  for (std::size_t root = 0; root < distinct.size(); ++root) {
    if (placed[root]) continue;
    // Each entry holds a transaction and the position of its next parent to look at, so work on it
    // resumes there once a parent has been placed.
    std::vector<std::pair<std::size_t, std::size_t>> stack{{root, 0}};
    onPath[root] = true;
    while (!stack.empty()) {
      // These are references into the stack, and pushing or popping makes them invalid. So
      // nextParent is advanced before the push, and node is last read before the pop.
      auto& [node, nextParent] = stack.back();
      if (nextParent < parents[node].size()) {
        const std::size_t parent = parents[node][nextParent++];
        if (placed[parent] || onPath[parent]) continue;
        onPath[parent] = true;
        stack.emplace_back(parent, 0);
        continue;
      }
      // Reached when no parent is left to follow, which is what puts parents earlier. Given c, p,
      // g, where c spends p and p spends g, the stack grows to three entries and unwinds as g, p,
      // c.
      onPath[node] = false;
      placed[node] = true;
      ordered.push_back(*distinct[node]);
      stack.pop_back();
    }
  }
  return ordered;
}

std::vector<MerkleProof> AncestorChainService::proofsInTransactionOrder(const std::vector<BitcoinTransaction>& ordered,
                                                                        const std::vector<MerkleProof>& proofs) {
  std::vector<const MerkleProof*> firsts;
  std::unordered_map<std::string, const MerkleProof*> byTxid;
  for (const MerkleProof& proof : proofs) {
    if (byTxid.emplace(proof.txid(), &proof).second) firsts.push_back(&proof);
  }
  std::vector<MerkleProof> result;
  std::unordered_set<std::string> emitted;
  for (const BitcoinTransaction& tx : ordered) {
    const auto proof = byTxid.find(tx.txid);
    if (proof != byTxid.end() && emitted.insert(tx.txid).second) result.push_back(*proof->second);
  }
  // Proofs without a transaction in the list go to the end instead of being lost.
  for (const MerkleProof* proof : firsts) {
    if (!emitted.contains(proof->txid())) result.push_back(*proof);
  }
  return result;
}

BEEF AncestorChainService::buildBeef(const std::vector<BitcoinTransaction>& ancestors,
                                     const std::vector<BitcoinTransaction>& subjects,
                                     const std::vector<MerkleProof>& proofs) {
  const std::vector<BitcoinTransaction> ordered = orderParentsFirst(ancestors);
  std::vector<std::pair<std::string, BUMP>> perTransaction;
  std::unordered_set<std::string> bumped;
  // One proof per txid comes out of this call, so a broken duplicate behind a good proof is never
  // converted.
  for (const MerkleProof& proof : proofsInTransactionOrder(ordered, proofs)) {
    if (!bumped.insert(proof.txid()).second) continue;
    perTransaction.emplace_back(proof.txid(), CryptoUtils::buildBUMPFromMerkleProof(proof));
  }
  BeefBumps merged = BeefBumps::of(perTransaction);
  std::vector<Bytes> raw;
  std::vector<bool> hasBump;
  std::vector<std::uint64_t> bumpIndexes;
  for (const BitcoinTransaction& tx : ordered) {
    raw.push_back(bsv::fromHex(tx.rawHex));
    // The lookup uses lower case, so a txid recorded with capitals can still find its BUMP.
    const auto index = merged.txidToBumpIndex.find(lowered(tx.txid));
    hasBump.push_back(index != merged.txidToBumpIndex.end());
    // bumpIndexes gets an entry only where hasBump is true, so it can be shorter than raw. Two
    // ancestors proven in one block and one subject give hasBump true, true, false and bumpIndexes
    // 0, 0.
    if (index != merged.txidToBumpIndex.end()) bumpIndexes.push_back(index->second);
  }
  // Subjects are not sorted among themselves, so one that spends another has to be passed after
  // it.
  for (const BitcoinTransaction& tx : subjects) {
    raw.push_back(bsv::fromHex(tx.rawHex));
    hasBump.push_back(false);
  }
  return BEEF::create(std::move(merged.bumps), std::move(raw), std::move(hasBump), std::move(bumpIndexes));
}

}  // namespace qm::wallet
