/*
 * Looks for payments to a wallet's addresses that the wallet does not hold yet and packs each one,
 * together with the ancestors needed to prove it, into BEEF hex. `find` gathers candidate txids
 * from all addresses, skips those in storage and hands the rest to `beefFor` one at a time. That
 * walks back through the inputs until each branch ends in a mined transaction, then writes the
 * mined ones first and the unmined ones parents first. The stop function is asked before explorer
 * lookups and between steps, and a stopped search answers what it has finished so far. A payment
 * that fails is logged and left out without ending the search.
 */
#include "wallet/chain/unmined_payment_finder.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "platform/bitcoin/chain_rules.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/value/hex.h"
#include "wallet/model/beef.h"
#include "wallet/model/beef_bumps.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet {

// Each coroutine takes this by shared pointer, so the data source, import service and storage stay
// alive while a search is under way, even if the finder is gone.
struct UnminedPaymentFinder::Shared {
  std::shared_ptr<BlockchainDataSource> dataSource;
  std::shared_ptr<TransactionImportService> importService;
  std::shared_ptr<ReadModelStorage> storage;
  std::function<DateTime()> clock;
  std::size_t maxUnminedAncestors = kMaxUnminedAncestors;
};

namespace unmined_payment_detail {

using SharedPtr = std::shared_ptr<UnminedPaymentFinder::Shared>;

Logger& logger() { return Logger::get("UnminedPaymentFinder"); }

using Cancelled = std::function<bool()>;

// An empty function means that the search cannot be stopped.
bool stopped(const Cancelled& cancelled) { return cancelled && cancelled(); }

// Thrown before a lookup of a stopped search.
struct SearchStopped : Error {
  std::string toString() const override { return "the search for unmined payments was stopped"; }
};

void stopIfCancelled(const Cancelled& cancelled) {
  // The exception is not a `TransactionImportException`, so it passes through `minedOrNull`
  // untouched and reaches `find`, which asks for the stop before it reports a failure.
  if (stopped(cancelled)) throw SearchStopped();
}

std::string lowerCase(std::string text) {
  // The cast to unsigned char is needed because `std::tolower` is undefined for negative values,
  // which a plain char may hold.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The raw hex of `txid` after checking that it hashes to that txid.
Future<std::string> rawTransaction(SharedPtr s, std::string txid, Cancelled cancelled) {
  stopIfCancelled(cancelled);
  auto fetching = s->dataSource->getRawTransaction(txid);
  std::string hex = co_await fetching;
  const std::string computed = bsv::Transaction::fromHex(hex).txid();
  // The comparison is by text, so `txid` must be in the same letter case as the computed one. Hex
  // that does not parse has already thrown in the line above.
  if (computed != txid) throw StateError("the data source sent " + computed + " for " + txid);
  co_return hex;
}

// The proven transaction when the explorer has a proof; none when it has
// none (or cannot be reached), so the transaction counts as unmined. A proof
// that is wrong fails.
Future<std::optional<ImportedTransaction>> minedOrNull(SharedPtr s, std::string txid, Cancelled cancelled) {
  try {
    // Handing the stop check on lets a search end between the import's two lookups as well, not
    // just before the first.
    auto importing = s->importService->importTransaction(txid, [cancelled] { stopIfCancelled(cancelled); });
    ImportedTransaction imported = co_await importing;
    co_return imported;
  } catch (const TransactionImportException& e) {
    bool explorerFailure = false;
    if (e.cause()) {
      try {
        // An `exception_ptr` does not reveal its type, so the cause is thrown again just to see
        // which handler takes it.
        std::rethrow_exception(e.cause());
      } catch (const DataSourceException&) {
        explorerFailure = true;
      } catch (...) {
      }
    }
    // The inner handlers have ended by now, so this rethrows the import failure `e`, not its
    // cause. A wrong proof must not pass for "unmined".
    if (!explorerFailure) throw;
  }
  co_return std::nullopt;
}

Future<std::optional<std::int64_t>> bestHeightOrNull(SharedPtr s) {
  std::optional<std::int64_t> best;
  try {
    auto reading = s->storage->getBestHeight();
    const std::int64_t height = co_await reading;
    // A height below 1 counts as unknown, as does a failed read, so storage trouble does not end
    // the search.
    if (height >= 1) best = height;
  } catch (const std::exception&) {
  }
  co_return best;
}

// The unmined transactions' txids so that each comes after its unmined
// parents; the payment (first inserted, everyone's descendant) comes last.
std::vector<std::string> parentsFirst(const std::vector<std::pair<std::string, std::string>>& unmined) {
  std::map<std::string, std::vector<std::string>> parentsOf;
  std::set<std::string> keys;
  for (const auto& [txid, hex] : unmined) keys.insert(txid);
  for (const auto& [txid, hex] : unmined) {
    std::vector<std::string>& parents = parentsOf[txid];
    for (const bsv::TxInput& in : bsv::Transaction::fromHex(hex).inputs) {
      const std::string parent = in.prevout.txidHex();
      // Only links inside the unmined set matter for the order. A parent entered twice, because
      // two inputs spend from it, does no harm: the second `place` returns at once.
      if (keys.contains(parent)) parents.push_back(parent);
    }
  }
  std::set<std::string> placed;
  std::vector<std::string> order;
  // Depth first: a txid is marked before its parents are visited and appended after them, so each
  // one appears once and behind its parents.
  std::function<void(const std::string&)> place = [&](const std::string& txid) {
    if (!placed.insert(txid).second) return;
    for (const std::string& parent : parentsOf[txid]) place(parent);
    order.push_back(txid);
  };
  // Say payment P spends A and B, and B spends A: inserted as P, A, B, the walk starts at B, which
  // pulls in A first, and the result is A, B, P.
  for (auto it = unmined.rbegin(); it != unmined.rend(); ++it) place(it->first);
  return order;
}

// The package of one payment, or none while its lock time is to come.
Future<std::optional<std::string>> beefFor(SharedPtr s, std::string txid, std::optional<std::int64_t> bestHeight,
                                           Cancelled cancelled) {
  auto fetching = rawTransaction(s, txid, cancelled);
  const std::string paymentHex = co_await fetching;
  const DateTime now = s->clock ? s->clock() : EventLoop::currentOrThrow().wallNow();
  // No package is an answer here, not an error: `find` adds no payment and logs no failure for it.
  if (!bsv::isFinalTransaction(bsv::Transaction::fromHex(paymentHex), bestHeight, now)) {
    logger().info(txid + " is not final yet (lock time to come); not taken as a payment");
    co_return std::nullopt;
  }

  // The payment must stay the first entry, as `parentsFirst` relies on that to put it last.
  std::vector<std::pair<std::string, std::string>> unmined{{txid, paymentHex}};
  std::vector<ImportedTransaction> mined;
  std::set<std::string> seen{txid};
  std::deque<std::string> queue{txid};
  while (!queue.empty()) {
    const std::string current = queue.front();
    queue.pop_front();
    // The entry is always found, since a txid is added to `unmined` before it is queued. `entry`
    // must not be used after the parse: the `emplace_back` below can move the vector's elements.
    const auto entry = std::find_if(unmined.begin(), unmined.end(), [&](const auto& u) { return u.first == current; });
    const bsv::Transaction tx = bsv::Transaction::fromHex(entry->second);
    for (const bsv::TxInput& in : tx.inputs) {
      const std::string parent = in.prevout.txidHex();
      if (seen.contains(parent)) continue;
      auto proving = minedOrNull(s, parent, cancelled);
      std::optional<ImportedTransaction> proven = co_await proving;
      if (proven) {
        seen.insert(parent);
        mined.push_back(std::move(*proven));
        // A proven parent ends its branch. Its own inputs are not followed, because its merkle
        // proof already ties it to a block.
        continue;
      }
      // `unmined` also holds the payment, so the limit counts ancestors alone. With a limit of 2,
      // sizes 1 and 2 still admit a parent, and size 3 throws when a third is needed.
      if (unmined.size() > s->maxUnminedAncestors) {
        throw StateError("more than " + std::to_string(s->maxUnminedAncestors) + " unmined ancestors");
      }
      auto parentFetch = rawTransaction(s, parent, cancelled);
      std::string parentHex = co_await parentFetch;
      seen.insert(parent);
      unmined.emplace_back(parent, std::move(parentHex));
      queue.push_back(parent);
    }
  }

  std::vector<std::pair<std::string, BUMP>> proofs;
  for (const ImportedTransaction& m : mined) proofs.emplace_back(m.txid, m.bump);
  const BeefBumps merged = BeefBumps::of(proofs);
  std::vector<Bytes> transactions;
  std::vector<bool> hasBump;
  std::vector<std::uint64_t> bumpIndexes;
  for (const ImportedTransaction& m : mined) {
    transactions.push_back(hexDecode(m.rawHex));
    auto index = merged.txidToBumpIndex.find(lowerCase(m.txid));
    hasBump.push_back(index != merged.txidToBumpIndex.end());
    // `hasBump` has one entry per transaction, `bumpIndexes` only one per true flag. Two mined
    // parents with bumps and an unmined payment make three flags but two indexes.
    if (index != merged.txidToBumpIndex.end()) bumpIndexes.push_back(index->second);
  }
  // The pointers refer to strings inside `unmined`, which must not change from here on.
  std::map<std::string, const std::string*> hexOf;
  for (const auto& [id, hex] : unmined) hexOf[id] = &hex;
  for (const std::string& id : parentsFirst(unmined)) {
    transactions.push_back(hexDecode(*hexOf[id]));
    hasBump.push_back(false);
  }
  const BEEF beef = BEEF::create(merged.bumps, std::move(transactions), std::move(hasBump), std::move(bumpIndexes));
  co_return hexEncode(beef.serialize());
}

Future<std::vector<UnminedPayment>> find(SharedPtr s, std::string walletId,
                                         std::vector<UnminedSearchAddress> addresses, Cancelled cancelled) {
  std::vector<std::string> candidates;
  std::vector<UnminedPayment> payments;
  for (const UnminedSearchAddress& entry : addresses) {
    if (stopped(cancelled)) break;
    std::vector<std::string> txids;
    // A list that is present is used even when empty, and then no request is made for the address.
    if (entry.unminedTxids) {
      txids = *entry.unminedTxids;
    } else {
      std::vector<UtxoInfo> outputs;
      try {
        auto reading = s->dataSource->getUtxos(entry.address);
        outputs = co_await reading;
      } catch (const std::exception& e) {
        // One address without an answer does not end the search. After a stop the failure is not
        // worth a log line.
        if (!stopped(cancelled)) {
          logger().info("Unspent outputs of " + entry.address + " not available: " + errorText(e));
        }
        continue;
      }
      // An answer after the stop adds nothing.
      if (stopped(cancelled)) break;
      txids = unminedPaymentTxids(outputs);
    }
    for (const std::string& txid : txids) {
      // A transaction that pays several of the addresses becomes one candidate, in the place where
      // it was first seen.
      if (std::find(candidates.begin(), candidates.end(), txid) == candidates.end()) candidates.push_back(txid);
    }
  }
  if (stopped(cancelled)) {
    logger().info("The search for unmined payments to " + walletId + " was stopped before its end");
    co_return payments;
  }
  if (candidates.empty()) co_return payments;

  // Read once, so all candidates are judged against the same height.
  auto bestReading = bestHeightOrNull(s);
  const std::optional<std::int64_t> best = co_await bestReading;
  for (const std::string& txid : candidates) {
    std::optional<std::string> beefHex;
    std::optional<std::string> failure;
    try {
      auto held = s->storage->getTransaction(txid, walletId);
      // A payment the wallet already holds is skipped before anything is asked of the explorer
      // about it.
      if (co_await held) continue;
      auto building = beefFor(s, txid, best, cancelled);
      beefHex = co_await building;
    } catch (const std::exception& e) {
      // Only noted here and logged after the stop check below, so that a stop is not reported as a
      // failed payment.
      failure = errorText(e);
    }
    if (stopped(cancelled)) {
      logger().info("The search for unmined payments to " + walletId + " was stopped before its end");
      // Packages finished earlier are still answered, but one completed just as the stop is
      // noticed is dropped.
      co_return payments;
    }
    if (failure) {
      logger().info("Unmined payment " + txid + " to wallet " + walletId + " left for a later scan: " + *failure);
    } else if (beefHex) {
      payments.push_back(UnminedPayment{std::move(*beefHex)});
    }
  }
  logger().info(std::to_string(payments.size()) + " unmined payment(s) to " + std::to_string(addresses.size()) +
                " address(es) of " + walletId);
  co_return payments;
}

}  // namespace unmined_payment_detail

UnminedPaymentFinder::UnminedPaymentFinder(std::shared_ptr<BlockchainDataSource> dataSource,
                                           std::shared_ptr<TransactionImportService> importService,
                                           std::shared_ptr<ReadModelStorage> storage, std::function<DateTime()> clock)
    : shared_(std::make_shared<Shared>()) {
  shared_->dataSource = std::move(dataSource);
  shared_->importService = std::move(importService);
  shared_->storage = std::move(storage);
  // `clock` may be empty; the lock time check then uses the event loop's wall clock.
  shared_->clock = std::move(clock);
}

Future<std::vector<UnminedPayment>> UnminedPaymentFinder::find(std::string walletId,
                                                               std::vector<UnminedSearchAddress> addresses,
                                                               std::function<bool()> isCancelled) {
  return unmined_payment_detail::find(shared_, std::move(walletId), std::move(addresses), std::move(isCancelled));
}

}  // namespace qm::wallet
