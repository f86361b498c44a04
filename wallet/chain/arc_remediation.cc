// Orphans and spent inputs: the ARC actor's own follow-up of transactions
// that cannot settle. An orphan's missing parents are sent again from the
// wallet's storage and the child after them, three times at most; then the
// block explorer is asked whether the network has it after all. A
// transaction an hour old whose input a confirmed other transaction spent
// (proven against the local headers) can never be mined: it is voided, or
// its held payment failed.

#include <algorithm>
#include <set>
#include <utility>

#include "platform/bitcoin/transaction.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "wallet/chain/arc_actor.h"
#include "wallet/chain/transaction_import_service.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/model/tsc_converter.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet {

namespace {

Logger& remediationLog() { return Logger::get("ARCActor"); }

// With the wait below, one parent can hold the remediation for about ten seconds, plus the time of
// the five questions.
constexpr int kParentAcceptanceTries = 5;
constexpr Duration kParentAcceptanceWait = Duration::seconds(2);
// Counted for each pair of wallet and txid.
constexpr Duration kOrphanSourceInterval = Duration::seconds(300);
// Serves twice: as the age a transaction must reach before its inputs are checked, and as the gap
// between two checks of it.
constexpr Duration kSpendCheckInterval = Duration::hours(1);

// A status not named here, the orphan mempool included, counts as not accepted, and the parent is
// then sent or waited for.
bool remediationAccepted(ArcTransactionStatus status) {
  return status == ArcTransactionStatus::seenOnNetwork || status == ArcTransactionStatus::seenMultipleNodes ||
         status == ArcTransactionStatus::mined || status == ArcTransactionStatus::acceptedByNetwork;
}

std::string remediationJoined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

}  // namespace

// Goes into the log and, for a held payment, into the recorded network status. The spent input is
// written as txid:index.
std::string ARCActor::InputConflict::reason() const {
  return "Input " + spentInput + " is already spent by " + spentBy + ", a confirmed transaction";
}

int ARCActor::orphanAttempts(const std::string& txid) const {
  auto it = orphanAttempts_.find(txid);
  return it == orphanAttempts_.end() ? 0 : it->second;
}

// The source checks are keyed by wallet and txid, so all wallets' entries for this transaction
// have to be searched out.
void ARCActor::forgetOrphanState(const std::string& txid) {
  orphanAttempts_.erase(txid);
  std::erase_if(orphanSourceChecks_, [&txid](const auto& entry) { return entry.first.second == txid; });
}

// One round of repair: read the child from storage, collect its parents, make sure the network has
// each one, and only then send the child again. Expected failures are logged and end the round;
// the caller gets no result and can see the outcome only in orphanAttempts_.
Future<void> ARCActor::handleOrphanedTransaction(std::string txid) {
  // Counted before anything else, so a round that ends early, for example because the child is not
  // stored, uses up an attempt as well. The limit is only printed here; this method does not test
  // it.
  const int attempt = orphanAttempts(txid) + 1;
  orphanAttempts_[txid] = attempt;
  auto& log = remediationLog();
  std::optional<std::string> failure;
  try {
    auto storage = storage_;
    auto service = arcService_;
    // Thrown inside the try block so that it ends in the single warning at the bottom instead of
    // reaching the caller.
    if (!service) throw StateError("ARC service not available");
    std::optional<BitcoinTransaction> child;
    if (storage) {
      Future<std::optional<BitcoinTransaction>> read = storage->getTransaction(txid);
      child = co_await read;
    }
    if (!child || child->rawHex.empty()) {
      log.warning("Orphan remediation: child tx " + txid + " not found in storage");
      co_return;
    }
    const bsv::Transaction parsed = bsv::Transaction::fromHex(child->rawHex);
    log.info("Orphan remediation: " + txid + " has " + std::to_string(parsed.inputs.size()) + " input(s)");
    std::vector<std::string> parents;
    for (std::size_t i = 0; i < parsed.inputs.size(); ++i) {
      const std::string previous = parsed.inputs[i].prevout.txidHex();
      log.info("Orphan remediation: " + txid + " input[" + std::to_string(i) + "] = " + previous + ":" +
               std::to_string(parsed.inputs[i].prevout.index));
      // Several inputs may spend outputs of one parent, which must be handled only once. Inputs
      // A:0, A:1 and B:0 give the parents {A, B}, in the order of first use.
      if (!previous.empty() && std::find(parents.begin(), parents.end(), previous) == parents.end()) {
        parents.push_back(previous);
      }
    }
    if (parents.empty()) {
      log.warning("Orphan remediation: no parent txids found for " + txid);
      co_return;
    }
    log.info("Orphan remediation: " + txid + " (attempt " + std::to_string(attempt) + "/" +
             std::to_string(kMaxOrphanAttempts) + ") \u2014 " + std::to_string(parents.size()) +
             " unique parent(s): {" + remediationJoined(parents) + "}");
    // One parent that fails does not end the loop. The others are still sent, so the next round
    // has less left to do.
    bool allAccepted = true;
    for (const auto& parent : parents) {
      std::optional<std::string> parentFailure;
      try {
        bool known = false;
        std::optional<std::string> askFailure;
        // Has its own try block because a failed question says nothing final about the parent:
        // known stays false and the parent is sent from storage.
        try {
          Future<ArcTransactionResponse> asked = service->getTransaction(parent);
          const ArcTransactionResponse status = co_await asked;
          log.info("Orphan remediation: parent " + parent + " current status: " + std::string(status.statusText()));
          known = remediationAccepted(status.txStatus);
        } catch (const std::exception& e) {
          askFailure = errorText(e);
        }
        if (askFailure) log.info("Orphan remediation: parent " + parent + " not known to ARC (" + *askFailure + ")");
        if (known) {
          log.info("Orphan remediation: parent " + parent + " already accepted \u2014 no rebroadcast needed");
          continue;
        }
        std::optional<BitcoinTransaction> stored;
        if (storage) {
          Future<std::optional<BitcoinTransaction>> read = storage->getTransaction(parent);
          stored = co_await read;
        }
        // Without its raw form the parent cannot be sent, so the child has to wait; the remaining
        // parents are still handled.
        if (!stored || stored->rawHex.empty()) {
          log.info("Orphan remediation: parent " + parent + " not in local storage \u2014 skipping");
          allAccepted = false;
          continue;
        }
        std::optional<std::string> sendFailure;
        // An error in sending does not settle the matter, since the parent may be on the network
        // all the same. The wait below decides.
        try {
          Future<ArcAnswerPtr> sent = submit(stored->rawHex, nullptr);
          ArcAnswerPtr answer = co_await sent;
          log.info("Orphan remediation: broadcast parent " + parent + " \u2014 response: " +
                   std::string(answer->statusText()));
        } catch (const std::exception& e) {
          sendFailure = errorText(e);
        }
        if (sendFailure) log.warning("Orphan remediation: parent " + parent + " broadcast error: " + *sendFailure);
        Future<bool> waited = waitForParentAcceptance(parent);
        if (!(co_await waited)) {
          log.warning("Orphan remediation: parent " + parent + " not yet accepted by network");
          allAccepted = false;
        }
      } catch (const std::exception& e) {
        parentFailure = errorText(e);
      }
      if (parentFailure) {
        log.warning("Orphan remediation: failed processing parent " + parent + ": " + *parentFailure);
        allAccepted = false;
      }
    }
    // A child sent ahead of a parent would only be an orphan again. The attempt count is left as
    // it is, so this round counts.
    if (!allAccepted) {
      log.warning("Orphan remediation: not all parents accepted for " + txid +
                  " \u2014 deferring child rebroadcast to next cycle");
      co_return;
    }
    log.info("Orphan remediation: all parents accepted, rebroadcasting child " + txid);
    std::optional<std::string> childFailure;
    try {
      Future<ArcAnswerPtr> sent = submit(child->rawHex, nullptr);
      ArcAnswerPtr answer = co_await sent;
      log.info("Orphan remediation: child " + txid + " submit response \u2014 status: " +
               std::string(answer->statusText()) + ", txid: " + answer->txid +
               ", message: " + answer->reason.value_or("null"));
      // Any answer other than the orphan mempool ends the orphan state and clears the count, so a
      // later orphan report starts again at attempt 1.
      if (answer->txStatus != ArcTransactionStatus::seenInOrphanMempool) {
        orphanAttempts_.erase(txid);
        log.info("Orphan remediation: " + txid + " resolved");
      }
    } catch (const std::exception& e) {
      childFailure = errorText(e);
    }
    // A submit that threw may still have reached the network, for example when only the reply was
    // lost. The status is therefore asked before the round is taken as failed.
    if (childFailure) {
      log.warning("Orphan remediation: child " + txid + " submit threw \u2014 " + *childFailure);
      std::optional<std::string> queryFailure;
      try {
        Future<ArcTransactionResponse> asked = service->getTransaction(txid);
        const ArcTransactionResponse status = co_await asked;
        log.info("Orphan remediation: child " + txid + " status query \u2014 status: " +
                 std::string(status.statusText()) + ", blockHeight: " +
                 (status.blockHeight ? std::to_string(*status.blockHeight) : std::string("null")));
        // Stricter than after a submit: here only an accepted status clears the count.
        if (remediationAccepted(status.txStatus)) {
          orphanAttempts_.erase(txid);
          log.info("Orphan remediation: " + txid + " resolved via status check");
        }
      } catch (const std::exception& e) {
        queryFailure = errorText(e);
      }
      if (queryFailure) {
        log.warning("Orphan remediation: child " + txid + " status query also failed \u2014 " + *queryFailure);
      }
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) log.warning("Orphan remediation failed for " + txid + ": " + *failure);
}

// Asks first and waits afterwards, so a parent that is already accepted costs no delay. A failed
// question uses up a try like an unaccepted status does. The last try is also followed by the wait
// before false is returned.
Future<bool> ARCActor::waitForParentAcceptance(std::string parentTxid) {
  auto service = arcService_;
  auto& log = remediationLog();
  for (int attempt = 1; attempt <= kParentAcceptanceTries; ++attempt) {
    std::optional<std::string> failure;
    bool accepted = false;
    try {
      Future<ArcTransactionResponse> asked = service->getTransaction(parentTxid);
      const ArcTransactionResponse status = co_await asked;
      const std::string logForm = enumText(status.txStatus);
      if (remediationAccepted(status.txStatus)) {
        log.info("Orphan remediation: parent " + parentTxid + " accepted (" + logForm + ")");
        accepted = true;
      } else {
        log.info("Orphan remediation: parent " + parentTxid + " status: " + logForm + ", waiting... (" +
                 std::to_string(attempt) + "/" + std::to_string(kParentAcceptanceTries) + ")");
      }
    } catch (const std::exception& e) {
      failure = errorText(e);
    }
    if (accepted) co_return true;
    if (failure) log.warning("Orphan remediation: failed to check parent " + parentTxid + " status: " + *failure);
    Future<void> waited = delay(kParentAcceptanceWait);
    co_await waited;
  }
  co_return false;
}

// Asks the block explorer about a transaction that ARC calls orphaned, and only logs what it says.
// Whatever is recorded or confirmed happens inside checkViaDataSource.
Future<void> ARCActor::checkOrphanViaDataSource(std::string walletId, std::string txid) {
  if (!blockExplorer_) co_return;
  const DateTime now = runtime::actorNow();
  const std::pair<std::string, std::string> key{walletId, txid};
  auto last = orphanSourceChecks_.find(key);
  if (last != orphanSourceChecks_.end() && now - last->second < kOrphanSourceInterval) co_return;
  // Stamped before the await, so a second call for the same wallet and transaction returns at once
  // while the first is still running.
  orphanSourceChecks_[key] = now;
  Future<DeferredPaymentNetworkFields> checked = checkViaDataSource(walletId, txid);
  const DeferredPaymentNetworkFields result = co_await checked;
  remediationLog().info("ARC calls " + txid + " orphaned; the data source says " +
                        (result.success ? result.networkStatus.value_or("null")
                                        : "nothing (" + result.error.value_or("null") + ")"));
}

// Fetches the raw transaction, compares its id, then asks for a merkle proof, and records
// NOT_FOUND, SEEN_ON_NETWORK or MINED accordingly. success means the explorer gave a usable
// answer, not that the transaction is confirmed; confirmed is set only from the proof check at the
// end.
Future<DeferredPaymentNetworkFields> ARCActor::checkViaDataSource(std::string walletId, std::string txid) {
  DeferredPaymentNetworkFields result;
  result.txid = txid;
  result.walletId = walletId;
  auto explorer = blockExplorer_;
  if (!explorer) {
    result.error = "No blockchain data source is configured";
    co_return result;
  }
  std::string rawHex;
  // A coroutine cannot await inside a catch handler, so the handlers only note what happened and
  // the recording follows after them.
  bool notFound = false;
  std::optional<std::string> failure;
  try {
    Future<std::string> fetched = explorer->getRawTransaction(txid);
    rawHex = co_await fetched;
  } catch (const DataSourceException& e) {
    if (e.notFound()) {
      notFound = true;
    } else {
      failure = errorText(e);
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (notFound) {
    Future<void> recorded = recordNetworkStatus(walletId, txid, "NOT_FOUND", true, std::nullopt, {}, std::nullopt,
                                                "dataSource");
    co_await recorded;
    // That the network does not have the transaction is a valid answer, so this counts as success;
    // only a failed lookup sets error.
    result.success = true;
    result.networkStatus = "NOT_FOUND";
    result.source = "dataSource";
    co_return result;
  }
  if (failure) {
    result.error = "Data source lookup failed: " + *failure;
    co_return result;
  }
  std::optional<std::string> parsedTxid;
  try {
    // The id is computed from the returned bytes, so an answer for another transaction is noticed
    // by the comparison below, before anything is recorded or spent.
    parsedTxid = bsv::Transaction::fromHex(rawHex).txid();
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) {
    result.error = "The data source returned an unparseable transaction for " + txid + ": " + *failure;
    co_return result;
  }
  if (*parsedTxid != txid) {
    result.error = "The data source returned a different transaction for " + txid;
    co_return result;
  }
  Future<void> spent = applyDeferredSpend(txid, walletId, rawHex);
  co_await spent;
  if (storage_) {
    Future<std::optional<BitcoinTransaction>> read = storage_->getTransaction(txid, walletId);
    std::optional<BitcoinTransaction> row = co_await read;
    // Moves only rows that are behind. A confirmed one must not fall back to seen, and one already
    // marked as seen needs no second command.
    if (row && row->status != TransactionStatus::seenOnNetwork && row->status != TransactionStatus::confirmed) {
      updateTransactionStatusFromArc(walletId, txid, ArcTransactionStatus::seenOnNetwork);
    }
  }
  std::optional<MerkleProofData> proof;
  try {
    Future<MerkleProofData> fetchedProof = explorer->getMerkleProof(txid);
    proof = co_await fetchedProof;
  } catch (const std::exception& e) {
    // Having no proof is normal for a transaction that is not mined yet, so this is logged at a
    // low level and the result becomes SEEN_ON_NETWORK, not an error.
    failure = errorText(e);
  }
  if (failure) {
    remediationLog().fine("Data source has no merkle proof for " + txid + " (unconfirmed or unavailable): " +
                          *failure);
    failure.reset();
  }
  result.success = true;
  result.source = "dataSource";
  if (!proof) {
    Future<void> recorded = recordNetworkStatus(walletId, txid, "SEEN_ON_NETWORK", true, std::nullopt, {},
                                                std::nullopt, "dataSource");
    co_await recorded;
    result.networkStatus = "SEEN_ON_NETWORK";
    co_return result;
  }
  // MINED is recorded on the explorer's word, before the proof is checked. The wallet is confirmed
  // only by handleMinedProof below, which compares the proof with the local headers.
  Future<void> recorded =
      recordNetworkStatus(walletId, txid, "MINED", true, proof->blockHeight, {}, std::nullopt, "dataSource");
  co_await recorded;
  result.networkStatus = "MINED";
  result.blockHeight = proof->blockHeight;
  std::optional<ProofHeaderStatus> status;
  try {
    // handleMinedProof takes BUMP hex, so the explorer's TSC proof is converted first. A proof
    // that cannot be converted throws and is reported as malformed.
    const std::string bumpHex = TscConverter().convertToBump(*proof).toHex();
    Future<std::optional<ProofHeaderStatus>> handled =
        handleMinedProof(txid, walletId, bumpHex, proof->blockHeight, std::nullopt);
    status = co_await handled;
  } catch (const std::exception& e) {
    failure = "The data source merkle proof for " + txid + " is invalid: " + errorText(e);
  }
  if (failure) {
    remediationLog().severe(*failure);
    status = static_cast<ProofHeaderStatus>(StoredProofCheck::Status::malformed);
    result.error = failure;
  }
  // An unknown header gives a proofStatus with confirmed still false; the proof then waits in
  // pendingProofs_ and can confirm later without a new lookup.
  if (status) {
    // Filled in only to borrow statusName() and verified() for the bare status value.
    StoredProofCheck named;
    named.status = static_cast<StoredProofCheck::Status>(*status);
    result.proofStatus = named.statusName();
    result.confirmed = named.verified();
  }
  co_return result;
}

// Looks for a proven conflict and acts on it in one of three ways, depending on whether the wallet
// holds a deferred payment for the transaction. The conflict is returned in all three, and nullopt
// when it was too early to check or none was proven.
Future<std::optional<ARCActor::InputConflict>> ARCActor::resolveIfInputSpent(std::string walletId, std::string txid,
                                                                             std::string rawHex, DateTime since) {
  const DateTime now = runtime::actorNow();
  // At exactly one hour the check is made.
  if (now - since < kSpendCheckInterval) co_return std::nullopt;
  auto next = nextSpendCheck_.find(txid);
  if (next != nextSpendCheck_.end() && next->second > now) co_return std::nullopt;
  // Set before the search, so calls made during the await are turned away and a search that could
  // not reach the explorer is also repeated only after an hour. The time is kept per txid, not per
  // wallet.
  nextSpendCheck_[txid] = now + kSpendCheckInterval;
  Future<std::optional<InputConflict>> found = findSpentInput(txid, rawHex);
  std::optional<InputConflict> conflict = co_await found;
  if (!conflict) co_return std::nullopt;
  remediationLog().warning(txid + " in wallet " + walletId + " can never be mined: " + conflict->reason());
  std::optional<DeferredPayment> payment;
  if (storage_) {
    Future<std::optional<DeferredPayment>> read = storage_->getDeferredPayment(walletId, txid);
    payment = co_await read;
  }
  // Without a held payment the transaction is voided. An outstanding payment gets INPUT_SPENT
  // recorded, its transaction marked failed and the input marked as spent by the other
  // transaction. A payment in any other state is left alone and no command is sent.
  if (!payment) {
    tellWalletCommand(walletId, std::make_shared<VoidUnsettledTransactionCommand>(
                                    walletId, VoidUnsettledTransactionFields{txid, conflict->spentInput,
                                                                             conflict->spentBy}));
  } else if (payment->state == DeferredPaymentState::outstanding) {
    Future<void> recorded = recordNetworkStatus(walletId, txid, "INPUT_SPENT", true, std::nullopt, {},
                                                conflict->reason() + "; this payment can never be mined",
                                                "dataSource");
    co_await recorded;
    tellWalletCommand(walletId, std::make_shared<UpdateTransactionStatusCommand>(
                                    walletId, UpdateTransactionStatusFields{txid, TransactionStatus::failed}));
    tellWalletCommand(walletId, std::make_shared<SpendUTXOCommand>(
                                    walletId, SpendUTXOFields{conflict->spentInput, conflict->spentBy,
                                                              conflict->spenderHeight}));
  }
  co_return conflict;
}

// Returns the first input that another transaction, proven against the local headers, has spent.
// nullopt means no conflict was proven, which includes inputs that could not be checked, so it
// must not be read as proof that the inputs are unspent.
Future<std::optional<ARCActor::InputConflict>> ARCActor::findSpentInput(std::string txid, std::string rawHex) {
  auto explorer = blockExplorer_;
  if (!explorer || rawHex.empty()) co_return std::nullopt;
  std::optional<bsv::Transaction> parsed;
  try {
    parsed = bsv::Transaction::fromHex(rawHex);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  auto storage = storage_;
  // Captures a copy of the storage handle instead of the actor, so the lookup does not depend on
  // the actor's own member.
  ImportHeaderLookup headerAt = [storage](std::int64_t height) -> Future<std::optional<bsv::BlockHeader>> {
    if (!storage) return makeReadyFuture(std::optional<bsv::BlockHeader>());
    return storage->getBlockHeaderByHeight(height);
  };
  TransactionImportService importer(explorer, headerAt, true);
  for (const auto& input : parsed->inputs) {
    const std::string previous = input.prevout.txidHex();
    const std::int64_t vout = input.prevout.index;
    const std::string outpoint = previous + ":" + std::to_string(vout);
    std::optional<std::string> failure;
    // Each input has its own try block, so an explorer error at one does not keep the following
    // ones from being checked.
    try {
      Future<std::optional<OutputSpender>> asked = explorer->getOutputSpender(previous, vout);
      std::optional<OutputSpender> spender = co_await asked;
      // The transaction under check may itself be named as the spender, which is no conflict. An
      // unconfirmed spender does not count either, since it may still fail to be mined.
      if (!spender || spender->txid == txid || !spender->confirmed) continue;
      Future<ImportedTransaction> imported = importer.importTransaction(spender->txid);
      const ImportedTransaction proven = co_await imported;
      // The explorer's word that the spender is confirmed is not enough; its proof has to match a
      // local header, as the outcome is a voided or failed transaction.
      if (!proven.headerVerified) continue;
      // The proven spender's own inputs are searched for the same txid and index. If the explorer
      // named a transaction that does not spend this output, nothing matches and the search goes
      // on with the next input.
      for (const auto& spent : proven.transaction().inputs) {
        if (spent.prevout.txidHex() == previous && spent.prevout.index == input.prevout.index) {
          co_return InputConflict{outpoint, spender->txid, proven.blockHeight};
        }
      }
    } catch (const std::exception& e) {
      failure = errorText(e);
    }
    if (failure) {
      remediationLog().fine("Could not check input " + outpoint + " of " + txid + " for a spend elsewhere: " +
                            *failure);
    }
  }
  co_return std::nullopt;
}

}  // namespace qm::wallet
