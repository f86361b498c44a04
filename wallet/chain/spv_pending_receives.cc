// The SPV actor's receives: one run of the received-transaction check with
// its answers, and the receives parked until their block headers are held.

#include <algorithm>
#include <utility>

#include "platform/bitcoin/bytes.h"
#include "platform/log/logger.h"
#include "wallet/chain/spv_actor.h"
#include "wallet/chain/spv_log_text.h"

namespace qm::wallet {

namespace {

using spv_detail::spvLog;

}  // namespace

// The wallet id and the txid are joined by a bar: txid "ab" gives "w1|ab" in wallet "w1" and "|ab"
// without a wallet. parkedKeys_, parkedRequesters_ and unstoredParks_ are all matched by this key,
// so an absent wallet id and an empty one mean the same receive, just as the stored row writes ""
// for none.
std::string SPVActor::parkKey(const std::optional<std::string>& walletId, const std::string& txid) {
  return walletId.value_or("") + "|" + txid;
}

// Hands a requester out once, since its entry goes with it. Null means that none is held under the
// key, as after a restart or once the limit in parkReceive pushed it out; runReceive then sends a
// final answer to the coordinator instead.
runtime::ActorRefPtr SPVActor::takeParkedRequester(const std::string& key) {
  const auto at = std::find_if(parkedRequesters_.begin(), parkedRequesters_.end(),
                               [&](const auto& entry) { return entry.first == key; });
  if (at == parkedRequesters_.end()) return nullptr;
  runtime::ActorRefPtr requester = std::move(at->second);
  parkedRequesters_.erase(at);
  return requester;
}

Future<void> SPVActor::handleReceiveTransaction(runtime::ActorRefPtr sender,
                                                std::shared_ptr<const ReceiveTransactionMessage> m) {
  Future<void> ran = runReceive(std::move(m), std::move(sender));
  co_await ran;
}

// Runs the check once and turns the outcome into one answer: settled, parked until a header is
// held, or failed. New receives and replayed ones both pass through here, so a replay that still
// lacks a header is simply parked again.
Future<void> SPVActor::runReceive(std::shared_ptr<const ReceiveTransactionMessage> m, runtime::ActorRefPtr requester) {
  // Cleared first so that a height left by an earlier run can't be taken for a result of this
  // check.
  awaitedHeight_.reset();
  SPVValidationResultPtr answer;
  bool parked = false;
  std::optional<std::string> failure;
  try {
    if (!m->beef) throw ArgumentError("The receive of " + m->txid + " carries no BEEF");
    Future<SPVValidationResultPtr> checked =
        validateReceivedTransaction(m->txid, m->beef, m->walletId, m->invoiceId, true);
    SPVValidationResultPtr result = co_await checked;
    // A height present after the check means that a header is missing. Without one the result is
    // final, valid or not, and a park left by an earlier run of the same receive is settled with
    // it.
    if (!awaitedHeight_) {
      Future<void> resolved =
          resolveParked(m, result->valid ? "recorded" : "failed: " + result->validationError.value_or(""));
      co_await resolved;
    } else {
      // Copied and cleared before the await below, because the member is shared by all runs of
      // this actor.
      const std::int64_t needed = *awaitedHeight_;
      awaitedHeight_.reset();
      parked = true;
      Future<void> parking = parkReceive(m, requester, needed);
      co_await parking;
    }
    // Built after parking has ended, so a caller told awaitingHeader can rely on the receive being
    // held already, in storage or, if the write failed, in memory.
    answer = result->answering(
        m->fromCounterparty, m->requestId,
        SPVValidationResult::Addressing{.invoiceId = m->invoiceId,
                                        .memo = m->memo,
                                        .awaitingHeader = parked,
                                        .subjectCarriesProof = m->beef->carriesProofOf(m->txid),
                                        .beefHex = bsv::toHex(m->beef->serialize())});
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  // C++ allows no co_await inside a catch handler, so the handler just keeps the text and the
  // awaiting work is done here.
  if (failure) {
    awaitedHeight_.reset();
    // The throw may have come after the receive was parked, for instance while the answer was
    // built. The answer is then final, and resolveParked settles the fresh park as failed.
    parked = false;
    Future<void> resolved = resolveParked(m, "failed: " + *failure);
    co_await resolved;
    const SPVValidationResult failed(
        false, m->txid, SPVValidationFields{.validationError = *failure, .targetWalletId = m->walletId});
    answer = failed.answering(m->fromCounterparty, m->requestId,
                              SPVValidationResult::Addressing{.invoiceId = m->invoiceId, .memo = m->memo});
  }
  // The wallet manager is told each answer. A known requester hears both the waiting and the final
  // one; the coordinator stands in for an absent requester, but just for final answers.
  tellFromSelf(walletManager_, answer);
  if (requester) {
    tellFromSelf(requester, answer);
  } else if (!parked) {
    tellFromSelf(coordinator_, answer);
  }
}

// Keeps three things: the key, the requester if there is one, and the row in storage. A failed
// write does not reach the caller; the receive moves to unstoredParks_ instead.
Future<void> SPVActor::parkReceive(std::shared_ptr<const ReceiveTransactionMessage> m, runtime::ActorRefPtr requester,
                                   std::int64_t neededHeight) {
  const std::string key = parkKey(m->walletId, m->txid);
  parkedKeys_.insert(key);
  if (requester) {
    const auto at = std::find_if(parkedRequesters_.begin(), parkedRequesters_.end(),
                                 [&](const auto& entry) { return entry.first == key; });
    // Parking the same receive again replaces its requester in place, so a key has one entry and
    // keeps its position in the order of age.
    if (at != parkedRequesters_.end()) {
      at->second = requester;
    } else {
      parkedRequesters_.emplace_back(key, requester);
    }
    // New entries go to the back, so the front is the oldest: with a limit of 64, the 65th
    // requester removes the first. The key and the row stay, which is why the receive is still
    // replayed.
    while (parkedRequesters_.size() > kMaxParkedRequesters) {
      const std::string dropped = parkedRequesters_.front().first;
      parkedRequesters_.erase(parkedRequesters_.begin());
      spvLog().info("More than 64 receives are waiting for block headers; the caller that delivered " + dropped +
                    " is no longer told its outcome directly (the receive itself is stored and still replayed when "
                    "the headers arrive)");
    }
  }
  const DateTime now = runtime::actorNow();
  std::optional<std::string> failure;
  try {
    PendingReceive row{.walletId = m->walletId.value_or(""),
                       .txid = m->txid,
                       .beefHex = bsv::toHex(m->beef->serialize()),
                       .fromCounterparty = m->fromCounterparty,
                       .invoiceId = m->invoiceId,
                       .memo = m->memo,
                       .neededHeight = neededHeight,
                       .createdAt = now,
                       .updatedAt = now};
    Future<void> stored = storage_->storePendingReceive(std::move(row));
    co_await stored;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (!failure) co_return;
  spvLog().severe("The receive of " + m->txid + " waiting for the header at height " + std::to_string(neededHeight) +
                      " could not be stored: it is retried only while this process lives (" + *failure + ")",
                  *failure);
  // With no row to rebuild from, the park holds the whole message and its requester.
  UnstoredPark park{.message = m, .requester = requester, .neededHeight = neededHeight};
  const auto at = std::find_if(unstoredParks_.begin(), unstoredParks_.end(),
                               [&](const auto& entry) { return entry.first == key; });
  if (at != unstoredParks_.end()) {
    at->second = std::move(park);
  } else {
    unstoredParks_.emplace_back(key, std::move(park));
  }
}

// Settles a park under the given outcome text. It does nothing for a receive that was not parked,
// so runReceive can call it after any final result.
Future<void> SPVActor::resolveParked(std::shared_ptr<const ReceiveTransactionMessage> m, std::string outcome) {
  const std::string key = parkKey(m->walletId, m->txid);
  std::erase_if(unstoredParks_, [&](const auto& entry) { return entry.first == key; });
  // erase returns the number of keys removed, and 0 ends here without touching storage. A replay
  // therefore has to insert the key before it runs a row.
  if (!parkedKeys_.erase(key)) co_return;
  std::optional<std::string> failure;
  try {
    Future<bool> resolved = storage_->resolvePendingReceive(m->walletId.value_or(""), m->txid, std::move(outcome));
    co_await resolved;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  // A failed write is logged and goes no further, so runReceive can still send its answer.
  if (failure) spvLog().warning("Could not record the outcome of the parked receive of " + m->txid + ": " + *failure);
}

// First collects the rows and unstored parks whose headers are held, then runs them. Collecting
// ends before the first run because each run can settle or park receives and so change what is
// being read.
Future<void> SPVActor::replayParkedReceives(std::int64_t tipHeight) {
  const std::string tip = std::to_string(tipHeight);
  std::vector<PendingReceive> collected;
  std::size_t stillWaiting = 0;
  std::optional<std::string> readFailure;
  try {
    std::optional<PendingReceiveCursor> cursor;
    std::size_t examined = 0;
    bool more = true;
    // Two limits bound one pass: rows to replay, and rows looked at. The second keeps a long line
    // of rows that still lack headers from being walked in full each time.
    while (more && collected.size() < kReplayBatch && examined < kReplayExamineLimit) {
      Future<std::vector<PendingReceive>> paged = storage_->getPendingReceivesUpToHeight(
          tipHeight, cursor, static_cast<std::int64_t>(kReplayBatch));
      const std::vector<PendingReceive> page = co_await paged;
      // A page shorter than the batch is the last one.
      more = page.size() >= kReplayBatch;
      for (const PendingReceive& row : page) {
        // The batch can fill in the middle of a page: if 10 of the first 64 rows still wait, 54
        // are collected and the next page ends after 10 more held ones.
        if (collected.size() >= kReplayBatch || examined >= kReplayExamineLimit) {
          more = false;
          break;
        }
        ++examined;
        Future<bool> held = rowHeadersHeld(row);
        if (co_await held) {
          collected.push_back(row);
        } else {
          ++stillWaiting;
        }
      }
      // The txid goes with the time because several rows can share one createdAt.
      if (!page.empty()) cursor = PendingReceiveCursor{.createdAt = page.back().createdAt, .txid = page.back().txid};
    }
  } catch (const std::exception& e) {
    readFailure = errorText(e);
  }
  if (readFailure) {
    spvLog().warning("Could not read the receives waiting for block headers up to " + tip + ": " + *readFailure);
    // Rows collected before the read failed are still replayed.
    if (collected.empty()) co_return;
  }
  if (stillWaiting > 0) {
    spvLog().fine(std::to_string(stillWaiting) + " parked receive(s) still need a block header below the tip " + tip);
  }
  // Keys are kept rather than iterators, which the runs below would invalidate by erasing from
  // unstoredParks_.
  std::vector<std::string> unstoredHeld;
  for (const auto& [key, park] : unstoredParks_) {
    if (park.neededHeight > tipHeight) continue;
    Future<bool> held = headersHeldFor(park.message->beef, park.message->txid);
    if (co_await held) unstoredHeld.push_back(key);
  }
  if (collected.empty() && unstoredHeld.empty()) co_return;

  for (const PendingReceive& row : collected) {
    BeefPtr beef;
    std::optional<std::string> parseFailure;
    try {
      beef = std::make_shared<const BEEF>(BEEF::parse(bsv::fromHex(row.beefHex)));
    } catch (const std::exception& e) {
      parseFailure = errorText(e);
    }
    std::optional<std::string> walletId;
    // An empty id in the row turns back into no wallet, the reverse of what parkReceive wrote. The
    // row holds no request id, so a replayed answer carries none.
    if (!row.walletId.empty()) walletId = row.walletId;
    auto message = std::make_shared<const ReceiveTransactionMessage>(ReceiveTransactionFields{
        .txid = row.txid,
        .beef = beef,
        .fromCounterparty = row.fromCounterparty,
        .walletId = walletId,
        .invoiceId = row.invoiceId,
        .memo = row.memo});
    const std::string key = parkKey(walletId, row.txid);
    if (parseFailure) {
      spvLog().severe("The stored BEEF of the parked receive of " + row.txid + " does not parse: " + *parseFailure,
                      *parseFailure);
      // Needed for resolveParked to reach storage, as after a restart the set doesn't know this
      // row. Settling it keeps a BEEF that can't be parsed from being tried again with each
      // header.
      parkedKeys_.insert(key);
      Future<void> resolved = resolveParked(message, "the stored BEEF does not parse: " + *parseFailure);
      co_await resolved;
      continue;
    }
    spvLog().info("The block headers the retained receive of " + row.txid + " needs are held: retrying it");
    // Marks the row as parked for this process too, so that the run's final result is written to
    // it.
    parkedKeys_.insert(key);
    Future<void> ran = runReceive(message, takeParkedRequester(key));
    co_await ran;
  }
  for (const std::string& key : unstoredHeld) {
    const auto at = std::find_if(unstoredParks_.begin(), unstoredParks_.end(),
                                 [&](const auto& entry) { return entry.first == key; });
    // A stored row replayed above may have settled it already.
    if (at == unstoredParks_.end()) continue;
    // Moved out and erased before the run, since the run may park the receive again under the same
    // key.
    UnstoredPark park = std::move(at->second);
    unstoredParks_.erase(at);
    (void)takeParkedRequester(key);  // the park holds its own requester
    spvLog().info("The block headers the receive of " + park.message->txid +
                  " that could not be stored needs are held: retrying it");
    Future<void> ran = runReceive(park.message, park.requester);
    co_await ran;
  }
}

Future<void> SPVActor::handleSetCoordinator(runtime::ActorRefPtr, std::shared_ptr<const SetCoordinatorForSPVMessage> m) {
  // Set before the replay: rows left from an earlier process have no requester, so their answers
  // go to this reference. While the height is still 0 there is nothing to replay against.
  coordinator_ = m->coordinator;
  if (currentHeight_ > 0) {
    Future<void> replayed = replayParkedReceives(currentHeight_);
    co_await replayed;
  }
}

}  // namespace qm::wallet
