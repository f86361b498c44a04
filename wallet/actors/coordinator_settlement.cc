// The settlement of a package the wallet holds: every member without a
// merkle proof is broadcast through the ARC actor, the package's ancestors
// of the settled transaction are kept in the wallet, and one
// `BEEFSettledEvent` reports how many were submitted, skipped and failed.
//
// The start is awaited by the dispatch, so two settlements of one txid are
// told apart one after the other; the ARC actor's answers then arrive as
// ordinary messages, and a 60-second timer ends a settlement that waits for
// answers that do not come. Each answer updates its settlement in one step,
// so the completion runs once.

#include <exception>
#include <utility>

#include "platform/log/errors.h"
#include "platform/value/hex.h"
#include "runtime/actor_message.h"
#include "wallet/actors/coordinator_wallet_ask.h"
#include "wallet/actors/projection_barrier.h"
#include "wallet/actors/wallet_coordinator_actor.h"
#include "wallet/chain/arc_messages.h"
#include "wallet/chain/beef_ancestry.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_events.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/model/beef.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet::coordinator {

namespace coordinator_settlement_detail {

// Covers the settlement as a whole and not each member. The failure text written in
// onSettlementTimeout spells out 60s, so a change here needs one there.
constexpr Duration kSettlementTimeout = Duration::seconds(60);

// True when the read model holds a row of every one of the txids.
Future<bool> ancestorsKept(std::shared_ptr<ReadModelStorage> storage, std::vector<std::string> txids) {
  // Counted before the list is moved away. The rows are keyed by txid, so each counts once: three
  // txids wanted and two rows found give false.
  const std::size_t wanted = txids.size();
  Future<std::map<std::string, std::string>> reading = storage->getAncestorTransactionsBatch(std::move(txids));
  const std::map<std::string, std::string> rows = co_await reading;
  co_return rows.size() == wanted;
}

std::string joinTxids(const std::set<std::string>& txids) {
  std::string out;
  for (const std::string& txid : txids) {
    if (!out.empty()) out += ", ";
    out += txid;
  }
  return out;
}

}  // namespace coordinator_settlement_detail

namespace settle = coordinator_settlement_detail;

// Works in a fixed order: turn away a second settlement of the txid, parse, keep the ancestors,
// collect the members without proof, register them, send them. Each early exit emits its own
// BEEFSettledEvent; after registration that is left to completeSettlementIfDone.
Future<void> WalletCoordinatorActor::handleSettleBEEF(std::shared_ptr<const SettleBEEFCommand> command) {
  auto keepAlive = shared_from_this();
  const std::string txid = command->txid;
  const std::string walletId = command->walletId;
  logger_.info("Settling BEEF: txid=" + txid + " walletId=" + walletId);
  // Captures by reference, which holds only as long as the lambda is called from within this body,
  // as it is here.
  const auto refuse = [&](std::string error) {
    emitEvent(std::make_shared<BEEFSettledEvent>(
        command->requestId,
        BEEFSettledEventFields{.walletId = walletId, .txid = txid, .success = false, .error = std::move(error)}));
  };
  // The entry looked for here is written only after the ancestors have been awaited, so the check
  // relies on one start finishing before the next begins.
  if (pendingSettlements_.contains(txid)) {
    logger_.warning("[settle] already in progress for " + txid);
    refuse("Settlement already in progress for txid " + txid);
    co_return;
  }
  std::shared_ptr<const BEEF> beef;
  std::optional<std::string> unreadable;
  // Covers the hex decoding as well as the parsing, so bad hex and a malformed package end in the
  // same refusal.
  try {
    beef = std::make_shared<const BEEF>(BEEF::parse(hexDecode(command->beefHex)));
  } catch (const std::exception& e) {
    unreadable = errorText(e);
  }
  if (unreadable) {
    logger_.warning("[settle] BEEF parse failed for txid=" + txid + ": " + *unreadable);
    refuse("BEEF parse failed: " + *unreadable);
    co_return;
  }
  // Trouble with the ancestors does not stop the settlement, as keepSettledAncestors logs it and
  // returns normally. It is awaited here so that the attempt is over before the first member goes
  // out.
  Future<void> keeping = keepSettledAncestors(walletId, txid, beef);
  co_await keeping;

  std::vector<std::pair<std::string, std::string>> toBroadcast;  // txid, raw hex; in package order
  std::int64_t skipped = 0;
  for (std::size_t i = 0; i < beef->transactions.size(); ++i) {
    // hasBump may be shorter than the list of transactions; a member beyond its end counts as
    // unproven and is broadcast.
    if (i < beef->hasBump.size() && beef->hasBump[i]) {
      ++skipped;
      continue;
    }
    const std::string memberTxid = bsv::toHex(beef->txidOfMember(i));
    bool listed = false;
    // A member that occurs twice is listed once. The outstanding set would hold it once anyway,
    // but the submitted list feeds the reported count and would count it twice. Scanning the
    // vector keeps the package order.
    for (const auto& entry : toBroadcast) listed = listed || entry.first == memberTxid;
    if (!listed) toBroadcast.emplace_back(memberTxid, hexEncode(beef->transactions[i]));
  }
  // A package whose members all have proofs, or that has none, succeeds at once, without an entry
  // or a timer.
  if (toBroadcast.empty()) {
    logger_.info("[settle] nothing to broadcast for " + txid + " (skipped=" + std::to_string(skipped) + ")");
    emitEvent(std::make_shared<BEEFSettledEvent>(
        command->requestId, BEEFSettledEventFields{.walletId = walletId,
                                                   .txid = txid,
                                                   .success = true,
                                                   .submittedCount = 0,
                                                   .skippedCount = skipped}));
    co_return;
  }
  // Entry, owner index and timer are all in place before the first message is sent, so an answer
  // finds its settlement. Nothing suspends between here and the end, so the reference stays
  // usable.
  PendingSettlement& pending = pendingSettlements_[txid];
  pending.walletId = walletId;
  pending.requestId = command->requestId;
  pending.skippedCount = skipped;
  // Tells this settlement from a later one of the same txid; the timer carries the number along
  // and is ignored if it no longer matches.
  pending.number = ++settlementCount_;
  for (const auto& [memberTxid, rawHex] : toBroadcast) {
    pending.outstanding.insert(memberTxid);
    pending.submitted.push_back(memberTxid);
    settlementOfTxid_[memberTxid] = txid;
  }
  // The timer holds the actor weakly, so a waiting settlement does not keep it alive; if the actor
  // is gone, the timer does nothing.
  const std::weak_ptr<WalletCoordinatorActor> weak = weak_from_this();
  const std::uint64_t number = pending.number;
  pending.timer = Timer::oneShot(settle::kSettlementTimeout, [weak, txid, number] {
    if (auto self = weak.lock()) self->onSettlementTimeout(txid, number);
  });
  for (const auto& [memberTxid, rawHex] : toBroadcast) {
    logger_.info("[settle] broadcasting txid=" + memberTxid + " (" + std::to_string(rawHex.size() / 2) + " bytes)");
    if (!config_.arcActor) continue;  // the timer reports it
    // Each member goes out with the hex of the whole package. Passing self_ as the sender is what
    // brings the answers back to this actor.
    config_.arcActor->tell(std::make_shared<BroadcastTransactionMessage>(BroadcastTransactionMessageFields{
                               .walletId = walletId,
                               .rawTxHex = rawHex,
                               .txid = memberTxid,
                               .retryOnFailure = true,
                               .beefHex = command->beefHex}),
                           self_);
  }
}

// Reports trouble in the log only: an ancestry that cannot be read, a failed ask and a lagging
// read model each end in a warning and a normal return, so the settlement goes on.
Future<void> WalletCoordinatorActor::keepSettledAncestors(std::string walletId, std::string txid,
                                                          std::shared_ptr<const BEEF> beef) {
  auto keepAlive = shared_from_this();
  std::vector<BeefAncestor> ancestors;
  std::optional<std::string> unreadable;
  try {
    ancestors = beef_ancestry::ancestorsOf(*beef, txid, beef_ancestry::provenTxids(*beef));
  } catch (const std::exception& e) {
    unreadable = errorText(e);
  }
  if (unreadable) {
    logger_.warning("[settle] the ancestry of " + txid + " in its BEEF cannot be read; none kept: " + *unreadable);
    co_return;
  }
  if (ancestors.empty()) co_return;
  std::optional<std::string> failure;
  try {
    std::shared_ptr<ReadModelStorage> storage = config_.storage;
    std::vector<std::string> txids;
    for (const BeefAncestor& ancestor : ancestors) txids.push_back(ancestor.txid);
    auto alreadyApplied = [storage, txids] { return settle::ancestorsKept(storage, txids); };
    auto matches = [walletId, txid](const runtime::EventPtr& event) {
      const auto* recorded = dynamic_cast<const TransactionAncestorsRecordedEvent*>(event.get());
      return recorded != nullptr && recorded->walletId() == walletId && recorded->txid == txid;
    };
    // Started before the command goes out, so the journaled event cannot
    // be missed.
    Future<std::optional<std::string>> barrier =
        awaitProjectionApplied(config_.walletProjection, std::move(alreadyApplied), std::move(matches));
    auto record = std::make_shared<const RecordTransactionAncestorsCommand>(
        walletId, RecordTransactionAncestorsFields{.txid = txid, .ancestors = ancestors});
    Future<std::shared_ptr<const TransactionAncestorsRecordedResponse>> asking =
        askWallet<TransactionAncestorsRecordedResponse>(config_.walletManager,
                                                        std::make_shared<WalletCommandMessage>(walletId, record),
                                                        config_.transactionWalletAskTimeout);
    const std::shared_ptr<const TransactionAncestorsRecordedResponse> recorded = co_await asking;
    // The barrier is awaited only if the wallet journaled an event; otherwise this command brings
    // no event for it to match.
    if (recorded->journaled) {
      const std::optional<std::string> lag = co_await barrier;
      if (lag) logger_.warning("[settle] the ancestors of " + txid + " are not in the read model yet: " + *lag);
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) logger_.warning("[settle] the ancestors of " + txid + " were not kept: " + *failure);
}

// Takes the txid off its settlement and completes it when it was the last: with a and b
// outstanding, the answer for a leaves b, and the answer for b completes. A txid that belongs to
// no settlement is ignored.
void WalletCoordinatorActor::handleBroadcastSucceeded(const std::string& txid) {
  auto owner = settlementOfTxid_.find(txid);
  if (owner == settlementOfTxid_.end()) return;
  // A copy, because completing the settlement erases the index entry this string sits in while the
  // name is still in use.
  const std::string settled = owner->second;
  auto pending = pendingSettlements_.find(settled);
  if (pending == pendingSettlements_.end()) return;
  pending->second.outstanding.erase(txid);
  completeSettlementIfDone(settled);
}

// A failure inside a settlement is collected for its BEEFSettledEvent; one that belongs to none is
// announced on its own as a BroadcastFailureEvent.
void WalletCoordinatorActor::handleBroadcastFailed(const std::string& txid, const std::string& error) {
  logger_.warning("Broadcast failed for " + txid + ": " + error);
  auto owner = settlementOfTxid_.find(txid);
  auto pending = owner == settlementOfTxid_.end() ? pendingSettlements_.end() : pendingSettlements_.find(owner->second);
  if (pending == pendingSettlements_.end()) {
    emitEvent(std::make_shared<BroadcastFailureEvent>(BroadcastFailureEventFields{.txid = txid, .error = error}));
    return;
  }
  const std::string settled = pending->first;
  // Recorded only if the member was still outstanding, so a repeated failure, or one that follows
  // a success, adds nothing.
  if (pending->second.outstanding.erase(txid) > 0) pending->second.failures.emplace_back(txid, error);
  completeSettlementIfDone(settled);
}

void WalletCoordinatorActor::onSettlementTimeout(const std::string& settledTxid, std::uint64_t number) {
  auto pending = pendingSettlements_.find(settledTxid);
  // A timer that fires for a settlement already completed finds no entry, or finds a newer one
  // with another number, and must leave that one alone.
  if (pending == pendingSettlements_.end() || pending->second.number != number) return;
  PendingSettlement& settlement = pending->second;
  logger_.warning("[settle] timeout for " + settledTxid + " — still waiting on " +
                  settle::joinTxids(settlement.outstanding));
  // Walks the submitted list and not the outstanding set, so the failures come in package order.
  // With a, b and c submitted and only b unanswered, b alone is recorded.
  for (const std::string& txid : settlement.submitted) {
    if (settlement.outstanding.contains(txid)) settlement.failures.emplace_back(txid, "settlement timeout (60s)");
  }
  // Emptying the set is what lets completeSettlementIfDone go through.
  settlement.outstanding.clear();
  completeSettlementIfDone(settledTxid);
}

// Does nothing while a member is outstanding. Otherwise the settlement is moved out and both maps
// are cleaned before the event goes out, so by then the txid can be settled anew and late answers
// no longer find this settlement.
void WalletCoordinatorActor::completeSettlementIfDone(const std::string& settledTxid) {
  auto pending = pendingSettlements_.find(settledTxid);
  if (pending == pendingSettlements_.end() || !pending->second.outstanding.empty()) return;
  PendingSettlement settlement = std::move(pending->second);
  pendingSettlements_.erase(pending);
  if (settlement.timer) settlement.timer->cancel();
  for (const std::string& txid : settlement.submitted) settlementOfTxid_.erase(txid);

  std::vector<std::string> failedTxids;
  std::vector<std::string> failureErrors;
  std::string joined;
  // The two vectors run in parallel, the error at an index belonging to the txid at the same
  // index; the joined text reads like "tx a: refused; tx b: late".
  for (const auto& [txid, error] : settlement.failures) {
    failedTxids.push_back(txid);
    failureErrors.push_back(error);
    if (!joined.empty()) joined += "; ";
    joined += "tx " + txid + ": " + error;
  }
  const auto failed = static_cast<std::int64_t>(failedTxids.size());
  // Every member went into the submitted list, so the failed ones are taken off: three members
  // with one failure report 2 submitted and 1 failed. A member fails at most once, so the result
  // cannot drop below zero.
  const std::int64_t submitted = static_cast<std::int64_t>(settlement.submitted.size()) - failed;
  logger_.info("[settle] complete for " + settledTxid + ": submitted=" + std::to_string(submitted) +
               " failed=" + std::to_string(failed) + " skipped=" + std::to_string(settlement.skippedCount));
  emitEvent(std::make_shared<BEEFSettledEvent>(
      settlement.requestId,
      BEEFSettledEventFields{.walletId = settlement.walletId,
                             .txid = settledTxid,
                             .success = failed == 0,
                             .error = failed == 0 ? std::nullopt : std::optional<std::string>(joined),
                             .submittedCount = submitted,
                             .skippedCount = settlement.skippedCount,
                             .failedCount = failed,
                             .failedTxids = std::move(failedTxids),
                             .failureErrors = std::move(failureErrors)}));
}

// Drops the open settlements without emitting a BEEFSettledEvent for them. A success that arrives
// afterwards is ignored, and a failure goes out as a plain BroadcastFailureEvent, since neither
// finds an owner any more.
void WalletCoordinatorActor::cancelSettlements() {
  for (auto& [txid, settlement] : pendingSettlements_) {
    if (settlement.timer) settlement.timer->cancel();
  }
  pendingSettlements_.clear();
  settlementOfTxid_.clear();
}

}  // namespace qm::wallet::coordinator
