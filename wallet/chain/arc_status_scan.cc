// The ARC actor's status scans: every 30 seconds the processor is asked about
// each stored transaction that has not settled, and at most every 30 minutes
// about recently failed ones; each answer is applied to the stored
// transaction through wallet commands.

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "platform/async/event_loop.h"
#include "platform/log/logger.h"
#include "wallet/chain/arc_actor.h"
#include "wallet/chain/arc_status_mapping.h"
#include "wallet/core/deferred_network_status.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/storage/read_model_storage.h"
#include "wallet/storage/transaction_row_rules.h"

namespace qm::wallet {

namespace arc_scan {

Logger& scanLog() { return Logger::get("ARCActor"); }

constexpr Duration kStatusCheckInterval = Duration::seconds(30);
constexpr Duration kFailedRecheckInterval = Duration::minutes(30);
constexpr std::int64_t kFailedRecheckWindowHours = 168;
constexpr std::int64_t kFailedRecheckCap = 25;
constexpr Duration kLongestBackoff = Duration::seconds(1800);

std::string shortId(const std::string& txid) { return txid.substr(0, 8); }

// Status changes are sent as commands to a wallet id, so both scans skip a row that has none:
// there would be nobody to address.
bool hasWallet(const BitcoinTransaction& row) { return row.walletId && !row.walletId->empty(); }

// The wait after `misses` checks in a row that changed nothing: 30 seconds
// times 2^misses (misses clamped to 1..10), at most 30 minutes.
Duration backoffWait(std::int64_t misses) {
  // One miss gives 30 s * 2 = 60 s and five give 960 s; six would give 1920 s and are cut to 1800
  // s. The upper clamp keeps the shift small however long a row goes unanswered, and the lower one
  // makes 0 count as 1.
  const std::int64_t exponent = std::clamp<std::int64_t>(misses, 1, 10);
  const Duration wait = kStatusCheckInterval * (std::int64_t{1} << exponent);
  return wait < kLongestBackoff ? wait : kLongestBackoff;
}

}  // namespace arc_scan


void ARCActor::startStatusMonitoring() {
  // The actor holds the timer and the timer holds this callback, so a shared pointer here would be
  // a cycle that keeps the actor alive. With the weak one, a tick after the actor is gone does
  // nothing.
  std::weak_ptr<ARCActor> weak = weak_from_this();
  statusTimer_ = Timer::periodic(arc_scan::kStatusCheckInterval, [weak] {
    if (auto self = weak.lock()) self->runScan(true);
  });
}

// Starts a scan unless one is running; at most one runs at a time. A timer tick that meets a
// running scan is dropped, as the next tick comes anyway. Any other request sets scanAgain_, and
// several of them during one pass merge into a single follow-up pass.
void ARCActor::runScan(bool fromTimer) {
  if (stopping_) return;
  if (scanRunning_) {
    if (!fromTimer) scanAgain_ = true;
    arc_scan::scanLog().fine(std::string("Status scan already running; ") +
                         (fromTimer ? "timer tick skipped" : "follow-up scheduled"));
    return;
  }
  scanRunning_ = true;
  Completer<void> done;
  // Set before scanLoop starts, so that scanDone_ stands for the running scan from its first step;
  // scanLoop clears it at the end.
  scanDone_ = done.future();
  scanLoop(shared_from_this(), fromTimer, done);
}

// Runs the passes one after the other until no follow-up is asked for. `self` is held by value, so
// the actor outlives each suspension. The retry queue is worked only in a scan the timer started,
// then also in that scan's follow-up passes.
Future<void> ARCActor::scanLoop(std::shared_ptr<ARCActor> self, bool fromTimer, Completer<void> done) {
  std::exception_ptr failure;
  try {
    do {
      // Cleared before the pass and not after it: a request that arrives while the pass is
      // suspended must still be seen by the loop condition.
      self->scanAgain_ = false;
      Future<void> nonTerminal = self->checkNonTerminalTransactions();
      co_await nonTerminal;
      Future<void> failed = self->checkRecentFailedTransactions();
      co_await failed;
      if (fromTimer) {
        Future<void> retried = self->processRetryQueue();
        co_await retried;
      }
    } while (self->scanAgain_ && !self->stopping_);
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached after success and failure alike; otherwise one exception would leave scanRunning_ set
  // and block later scans. The state is reset before `done` completes, so whoever waits on it
  // finds the actor idle and can start a new scan.
  self->scanRunning_ = false;
  self->scanDone_.reset();
  done.complete();
  if (failure) {
    if (EventLoop* loop = EventLoop::current()) loop->reportUncaughtError(failure);
  }
}

// Reads the rows of the four unsettled statuses, asks about each in turn, and for those still open
// looks for a proof or a spent input. Pending rows wait longer after each check without a change;
// rows in the other three statuses are checked in each pass. An exception ends the pass before the
// clean-up, so the waits stay as they are.
Future<void> ARCActor::checkNonTerminalTransactions() {
  if (!arcService_) co_return;
  std::optional<std::string> failure;
  try {
    auto storage = storage_;
    std::vector<BitcoinTransaction> rows;
    for (TransactionStatus status : {TransactionStatus::pending, TransactionStatus::broadcast,
                                     TransactionStatus::seenOnNetwork, TransactionStatus::orphaned}) {
      Future<std::vector<BitcoinTransaction>> read = storage->getTransactionsByStatus(status);
      std::vector<BitcoinTransaction> part = co_await read;
      rows.insert(rows.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    if (rows.empty()) co_return;

    std::set<std::string> pendingTxids;
    std::set<std::string> checkedTxids;
    std::int64_t counted = 0;
    for (const BitcoinTransaction& row : rows) {
      if (!arc_scan::hasWallet(row)) continue;
      // A stop ends the pass here, before the clean-up below could drop the
      // waits of rows it never reached.
      if (stopping_) co_return;
      const std::string walletId = *row.walletId;
      const bool pending = row.status == TransactionStatus::pending;
      if (pending) {
        // Noted before the wait is tested: a row skipped below is still pending, and the clean-up
        // at the end must keep its wait.
        pendingTxids.insert(row.txid);
        auto waiting = backoffs_.find(row.txid);
        // A wait that ends exactly now is over. A first miss at 30 s sets 90 s: the tick at 60 s
        // skips the row and the one at 90 s checks it.
        if (waiting != backoffs_.end() && waiting->second.nextCheckAt.isAfter(loopNow())) continue;
      }
      checkedTxids.insert(row.txid);
      arc_scan::scanLog().fine("  Checking tx " + arc_scan::shortId(row.txid) + "... stored=" +
                           std::string(enumName(row.status)) + " wallet=" + walletId);

      Future<bool> resolved = failsResolvedDeferredRow(walletId, row);
      const bool failedRow = co_await resolved;
      ++counted;
      // A row failed here needs no question to the processor, but it still counts as checked in
      // the log line.
      if (failedRow) continue;

      Future<StatusCheck> checking = checkAndUpdateTransactionStatus(row.txid, walletId, row.status);
      StatusCheck check = co_await checking;
      if (check.networkStatus == "NOT_FOUND") {
        Future<std::optional<StatusCheck>> resent = resendHandedOver(walletId, row);
        std::optional<StatusCheck> resubmitted = co_await resent;
        // When a resend gave a result of its own, that result replaces NOT_FOUND, and the steps
        // below judge the row by it.
        if (resubmitted) check = std::move(*resubmitted);
      }
      // Still open means no answer at all (the request failed), a transaction the processor does
      // not know, or one it has only in flight.
      const bool unsettled = !check.networkStatus || *check.networkStatus == "NOT_FOUND" ||
                             DeferredNetworkStatus::isInFlight(*check.networkStatus);
      // Only pending and broadcast rows take this path. The proof comes first: a verified one
      // settles the row and counts as a change, and only without it are the inputs checked for
      // another spend.
      if (check.outcome != CheckOutcome::changed &&
          (row.status == TransactionStatus::broadcast || pending) && unsettled) {
        Future<bool> proven = findsProofOf(walletId, row.txid, row.createdAt);
        if (co_await proven) {
          check.outcome = CheckOutcome::changed;
        } else {
          Future<void> inputs = checksSpentInputs(walletId, row.txid, row.rawHex, row.createdAt);
          co_await inputs;
        }
      }
      if (pending) {
        if (check.outcome == CheckOutcome::changed) {
          backoffs_.erase(row.txid);
        } else {
          auto previous = backoffs_.find(row.txid);
          // Any outcome but `changed` is a miss, a failed request included. The first miss stores
          // 1 and a wait of 60 s, the second 2 and 120 s; a change erases the entry, so counting
          // starts again at 1.
          const std::int64_t misses = (previous == backoffs_.end() ? 0 : previous->second.misses) + 1;
          backoffs_[row.txid] = Backoff{loopNow() + arc_scan::backoffWait(misses), misses};
        }
      }
    }

    std::erase_if(backoffs_, [&](const auto& entry) { return pendingTxids.count(entry.first) == 0; });
    // Kept for rows checked in this pass and for pending rows that were only waiting; without the
    // pending set, a waiting row would lose its entry between two checks.
    std::erase_if(nextResend_, [&](const auto& entry) {
      return pendingTxids.count(entry.first) == 0 && checkedTxids.count(entry.first) == 0;
    });
    dropProofLookUpsOutside(checkedTxids);
    if (counted > 0) {
      arc_scan::scanLog().info("Checked " + std::to_string(counted) + " of " + std::to_string(rows.size()) +
                           " non-terminal transaction(s)");
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) arc_scan::scanLog().warning("Failed to check non-terminal transactions: " + *failure);
}

Future<void> ARCActor::checkRecentFailedTransactions() {
  if (!arcService_ || stopping_) co_return;
  const DateTime now = loopNow();
  // Empty until the first scan, which therefore always goes ahead. After a re-check at 30 s, the
  // scan at 1800 s is only 1770 s later and returns; the one at 1830 s runs.
  if (lastFailedRecheck_ && (now - *lastFailedRecheck_) < arc_scan::kFailedRecheckInterval) co_return;
  // Set before the read, so a read that fails also waits the full interval before the next try.
  lastFailedRecheck_ = now;
  std::optional<std::string> failure;
  try {
    auto storage = storage_;
    Future<std::vector<BitcoinTransaction>> read = storage->getTransactionsByStatusSince(
        TransactionStatus::failed, now - Duration::hours(arc_scan::kFailedRecheckWindowHours), arc_scan::kFailedRecheckCap);
    std::vector<BitcoinTransaction> rows = co_await read;
    std::int64_t counted = 0;
    for (const BitcoinTransaction& row : rows) {
      if (stopping_) break;
      if (!arc_scan::hasWallet(row)) continue;
      Future<StatusCheck> checking = checkAndUpdateTransactionStatus(row.txid, *row.walletId, row.status);
      co_await checking;
      ++counted;
    }
    if (counted > 0) {
      arc_scan::scanLog().info("Re-checked " + std::to_string(counted) +
                           " recently failed transaction(s) against ARC (window " +
                           std::to_string(arc_scan::kFailedRecheckWindowHours) + "h, cap " +
                           std::to_string(arc_scan::kFailedRecheckCap) + ")");
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) arc_scan::scanLog().warning("Failed to re-check recently failed transactions: " + *failure);
}

// Asks the processor about one transaction and applies the answer. The strings are taken by value
// because a coroutine may resume after the caller's arguments are gone. A 404 counts as an answer
// and is recorded as NOT_FOUND; any other failure records nothing and returns with `error` set and
// no network status.
Future<ARCActor::StatusCheck> ARCActor::checkAndUpdateTransactionStatus(std::string txid, std::string walletId,
                                                                       TransactionStatus stored, bool explicitCheck) {
  if (!arcService_) {
    StatusCheck none;
    none.error = "ARC service not available";
    co_return none;
  }
  auto service = arcService_;
  // C++ allows no co_await inside a catch handler, so the handlers only note what happened and the
  // recording follows after the try block.
  bool notFound = false;
  std::optional<std::string> failure;
  try {
    Future<ArcTransactionResponse> asked = service->getTransaction(txid);
    ArcTransactionResponse report = co_await asked;
    Future<StatusCheck> applied = applyStatusReport(txid, walletId, stored, std::move(report), explicitCheck);
    co_return co_await applied;
  } catch (const ArcException& e) {
    if (e.statusCode() == 404) {
      notFound = true;
    } else {
      failure = errorText(e);
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  StatusCheck check;
  if (notFound) {
    Future<void> recorded =
        recordNetworkStatus(walletId, txid, "NOT_FOUND", explicitCheck, std::nullopt, {}, std::nullopt, "arc");
    co_await recorded;
    check.networkStatus = "NOT_FOUND";
    co_return check;
  }
  arc_scan::scanLog().warning("Failed to check transaction " + txid + ": " + failure.value_or(""));
  check.error = failure;
  co_return check;
}

// Records the reported text first, then acts on it. Orphan, mined and double-spend reports have
// branches of their own that return early; in-flight, seen and rejected ones reach the general
// rule at the end.
Future<ARCActor::StatusCheck> ARCActor::applyStatusReport(std::string txid, std::string walletId,
                                                         TransactionStatus stored, ArcTransactionResponse report,
                                                         bool explicitCheck) {
  using S = ArcTransactionStatus;
  const S status = report.txStatus;
  const std::string wire(report.statusText());
  // With `true`, MINED shows as confirmed in the log line. That value is never written: the mined
  // branch returns before `mapped` is used for an update.
  const std::optional<TransactionStatus> mapped = storedStatusForArc(status, true);
  std::vector<std::string> competing = report.competingTxids.value_or(std::vector<std::string>{});
  arc_scan::scanLog().info("  ARC reports: " + enumText(status) + " (mapped: " +
                       (mapped ? std::string(enumName(*mapped)) : std::string("null")) + ") for " +
                       arc_scan::shortId(txid) + "... (stored: " + std::string(enumName(stored)) + ")");
  Future<void> recorded =
      recordNetworkStatus(walletId, txid, wire, explicitCheck, report.blockHeight, competing, report.reason, "arc");
  co_await recorded;

  StatusCheck check;
  check.networkStatus = wire;
  check.competingTxids = competing;

  if (status == S::seenInOrphanMempool) {
    // A confirmed row keeps its status: only a reverted proof undoes it.
    if (stored != TransactionStatus::orphaned && TransactionRowRules::setsStatus(stored, TransactionStatus::orphaned)) {
      updateTransactionStatusFromArc(walletId, txid, status);
    }
    Future<void> orphan = followOrphanReport(walletId, txid);
    co_await orphan;
    // Counts as a change even when the row was orphaned already, which ends a pending row's wait
    // and skips the scan's own proof and input checks.
    check.outcome = CheckOutcome::changed;
    co_return check;
  }
  // Writes no status here: the report's Merkle path, height and block hash go to handleMinedProof,
  // whose result is passed on in proofStatus.
  if (status == S::mined) {
    forgetOrphanFollowUp(txid);
    Future<void> spent = applyDeferredSpend(txid, walletId);
    co_await spent;
    Future<std::optional<ProofHeaderStatus>> proof =
        handleMinedProof(txid, walletId, report.merklePathHex(), report.blockHeight, report.blockHash);
    check.proofStatus = co_await proof;
    check.outcome = CheckOutcome::changed;
    check.blockHeight = report.blockHeight;
    co_return check;
  }
  if (status == S::doubleSpendAttempted) {
    std::string list;
    for (const auto& t : competing) list += (list.empty() ? "" : ", ") + t;
    arc_scan::scanLog().warning("ARC reports a double spend attempt on " + txid + " (competing: " + list +
                            "); still polling, nothing released");
    check.outcome = CheckOutcome::unchanged;
    // Only a pending row moves. A created row stays as it is, although the mapping to broadcast
    // would let it move.
    if (stored == TransactionStatus::pending) {
      tellWalletCommand(walletId, std::make_shared<UpdateTransactionStatusCommand>(
                                      walletId, UpdateTransactionStatusFields{txid, TransactionStatus::broadcast}));
      check.outcome = CheckOutcome::changed;
    }
    co_return check;
  }
  // UNKNOWN and MINED_IN_STALE_BLOCK end here. The outcome is not `changed`, so a pending row's
  // wait grows.
  if (!mapped) {
    check.outcome = CheckOutcome::unknown;
    co_return check;
  }
  // For example, QUEUED moves a pending row to broadcast and counts as a change; for a row already
  // at broadcast it sends nothing and counts as unchanged.
  const bool changes = arcReportChangesStatus(stored, *mapped);
  if (changes) updateTransactionStatusFromArc(walletId, txid, status);
  // Done even when the stored status stays the same: a row already at seenOnNetwork still gets its
  // orphan state cleared and its deferred spend applied.
  if (status == S::seenOnNetwork || status == S::seenMultipleNodes) {
    forgetOrphanFollowUp(txid);
    Future<void> spent = applyDeferredSpend(txid, walletId);
    co_await spent;
  }
  check.outcome = changes ? CheckOutcome::changed : CheckOutcome::unchanged;
  co_return check;
}

// The next scan then checks the row at once if it is still pending, and its misses count from 1
// again.
void ARCActor::forgetBackoff(const std::string& txid) { backoffs_.erase(txid); }

// ---- what the scan hands on to orphan, proof and held-payment handling ----
// Each is the one place where the scan reaches that handling (built in
// arc_remediation.cc, arc_proofs.cc and arc_held_payments.cc).

Future<void> ARCActor::followOrphanReport(std::string walletId, std::string txid) {
  // Below the limit, a remediation is started and left running, and the ready future lets the
  // caller go on. At the limit, the data source is asked instead, and the caller does wait for
  // that.
  if (orphanAttempts(txid) < kMaxOrphanAttempts) {
    // A remediation waits for parents for seconds; the report is not held up.
    Future<void> started = handleOrphanedTransaction(std::move(txid));
    (void)started;
    return makeReadyFuture();
  }
  return checkOrphanViaDataSource(std::move(walletId), std::move(txid));
}

void ARCActor::forgetOrphanFollowUp(const std::string& txid) { forgetOrphanState(txid); }

Future<bool> ARCActor::failsResolvedDeferredRow(std::string walletId, BitcoinTransaction row) {
  return failResolvedDeferredRow(std::move(walletId), std::move(row));
}

Future<bool> ARCActor::findsProofOf(std::string walletId, std::string txid, DateTime since) {
  Future<std::optional<StoredProofCheck>> looked = lookUpProof(std::move(walletId), std::move(txid), since);
  std::optional<StoredProofCheck> check = co_await looked;
  // No look-up result and a proof that is not verified both give false, which sends the scan on to
  // the input check.
  co_return check && check->verified();
}

Future<void> ARCActor::checksSpentInputs(std::string walletId, std::string txid, std::string rawHex, DateTime since) {
  Future<std::optional<InputConflict>> resolved =
      resolveIfInputSpent(std::move(walletId), std::move(txid), std::move(rawHex), since);
  // The conflict found, if any, is not handed back, so the scan still counts this check as a miss
  // for a pending row.
  co_await resolved;
}

void ARCActor::dropProofLookUpsOutside(const std::set<std::string>& checked) {
  // Keeps the map from growing with transactions that have settled and are no longer scanned.
  std::erase_if(nextProofLookUp_, [&checked](const auto& entry) { return checked.count(entry.first) == 0; });
}

}  // namespace qm::wallet
