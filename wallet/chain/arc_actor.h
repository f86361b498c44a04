#pragma once

// `ARCActor` ("arc-actor"): the wallet library's one road to an ARC
// transaction processor. Every other actor reaches it by messages only.
//
// The road of a broadcast: the package's unproven ancestors are submitted
// first (without callback headers), then the subject, each in Extended
// Format when every parent is at hand (from the package or the read model)
// and raw otherwise; the subject carries a status-callback token when
// callbacks are on (a token that cannot be minted leaves the submission to
// polling). The answer goes to the wallet aggregate through the wallet
// manager ("wallet-manager") as commands; the actor never writes the read
// model. A settled first answer is replied at once; one still in flight is
// handed to the submission watcher ("arc-actor-submission-watcher"), and the
// asker's reply follows when the watcher settles it. A broadcast that fails
// is answered `BroadcastFailedMessage` and, when allowed, stored in the
// durable queue "arc_broadcast_retry" for a later pass.
//
// Stop work sets the actor stopping for good: followed submissions are
// answered at once from their first answers, in hand-over order, before
// `ArcWorkStoppedMessage`; later broadcasts are still submitted but not
// followed, announced or queued.
//
// Following: every 30 seconds a status scan asks the processor about each
// stored transaction that has not settled (pending rows back off while
// nothing changes; broadcast rows never do) and, at most every 30 minutes,
// about recently failed ones; the same tick works the retry queue. Reports
// change stored statuses only forward (TransactionRowRules), and "MINED"
// never does: only a proof verified against the local headers confirms.
// A status callback is only a trigger: the actor asks the processor itself
// about each txid a wallet holds and applies that answer, so a forged
// envelope cannot fail, void or release anything.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/log/datetime.h"
#include "runtime/actor.h"
#include "runtime/queue.h"
#include "platform/value/value.h"
#include "wallet/chain/arc_messages.h"
#include "wallet/chain/arc_service.h"
#include "wallet/chain/broadcast_callbacks.h"
#include "wallet/chain/blockchain_data_source.h"
#include "wallet/chain/deferred_payment_network_result.h"
#include "wallet/chain/header_chain_messages.h"
#include "wallet/chain/spv_messages.h"
#include "wallet/chain/stored_proof_check.h"
#include "wallet/chain/teranode_merkle_proof_source.h"
#include "platform/log/datetime.h"
#include "wallet/model/arc_transaction_status.h"
#include "wallet/model/beef.h"
#include "wallet/model/bitcoin_transaction.h"

namespace qm::db {
class Database;
}

namespace qm::wallet {

class ReadModelStorage;
// The outcome of checking a proof against the stored headers
// (wallet/model/proof_header_check.h, whose header-lookup alias clashes with
// the read model's, so it is named opaquely here).
enum class ProofHeaderStatus;

struct ARCActorOptions {
  // The processor settings; none leaves the actor without a processor.
  std::optional<ArcServiceConfig> config = std::nullopt;
  // The wallet's embedded database, home of the retry queue; none disables
  // the queue.
  std::shared_ptr<db::Database> database = nullptr;
  std::shared_ptr<ReadModelStorage> storage = nullptr;
  runtime::ActorRefPtr walletManager = nullptr;
  // The block explorer asked about orphans and spent inputs; none skips both.
  std::shared_ptr<BlockchainDataSource> blockExplorer = nullptr;
  // The merkle-proof service asked about unknown and in-flight transactions.
  std::shared_ptr<TeranodeMerkleProofSource> proofSource = nullptr;
};

class ARCActor : public runtime::Actor, public std::enable_shared_from_this<ARCActor> {
 public:
  static constexpr const char* kRetryQueueName = "arc_broadcast_retry";

  explicit ARCActor(ARCActorOptions options);

  Future<void> preStart() override;
  Future<void> onMessage(runtime::MessagePtr message) override;
  Future<void> postStop() override;

 private:
  struct Following {
    ArcAnswerPtr firstAnswer;
    std::function<Future<void>(ArcAnswerPtr)> continuation;
  };
  struct Callbacks {
    BroadcastCallbackConfig config;
    std::shared_ptr<CallbackTokenSigner> signer;
  };
  // What a broadcast's reply is built from once its submission settles.
  struct Settling {
    runtime::ActorRefPtr sender;
    std::string walletId;
    std::string txid;
    std::string rawTxHex;
    ArcAnswerPtr firstAnswer;
  };
  using BeefPtr = std::shared_ptr<const BEEF>;

  // ---- dispatch ----
  Future<void> dispatch(runtime::ActorRefPtr sender, runtime::MessagePtr message);
  Future<void> handleBroadcastTransaction(runtime::ActorRefPtr sender,
                                          std::shared_ptr<const BroadcastTransactionMessage> m);
  Future<void> handleBroadcastBEEF(runtime::ActorRefPtr sender, std::shared_ptr<const BroadcastBEEFMessage> m);
  Future<void> handleSetCallbacks(runtime::ActorRefPtr sender, std::shared_ptr<const SetBroadcastCallbacksMessage> m);
  Future<void> handleStopWork(runtime::ActorRefPtr sender, std::shared_ptr<const StopArcWorkMessage> m);
  Future<void> handleSettled(runtime::ActorRefPtr sender, std::shared_ptr<const SubmissionSettledMessage> m);
  // Messages whose handling is not built yet: logged, answered with nothing.
  Future<void> notYetHandled(runtime::ActorRefPtr sender, const runtime::Message& m);
  void sendErrorResponse(const runtime::Message& message, const runtime::ActorRefPtr& sender,
                         const std::string& error);
  void reply(const runtime::ActorRefPtr& to, runtime::MessagePtr message);

  // ---- start ----
  void initializeARCService();
  void initializeBroadcastQueue();
  // The processor's policy rate; concurrent callers share one request.
  Future<FeeRate> publishedRate();

  // ---- submission ----
  BeefPtr parseBeef(const std::optional<std::string>& beefHex, const std::string& txid);
  static std::vector<std::string> unprovenAncestors(const BeefPtr& beef, const std::string& subjectHex);
  Future<void> submitAncestors(BeefPtr beef, std::vector<std::string> ancestors, std::string txid);
  Future<std::string> submitForm(std::string rawTxHex, BeefPtr beef);
  Future<ArcAnswerPtr> submit(std::string rawTxHex, BeefPtr beef, bool callback = true);
  Future<std::optional<ProofHeaderStatus>> applySubmitAnswer(std::string walletId, std::string txid,
                                                            std::string rawTxHex, ArcAnswerPtr answer,
                                                            bool explicitCheck = false);
  Future<void> applySettledAnswer(std::string walletId, std::string txid, std::string rawTxHex, ArcAnswerPtr answer,
                                  bool explicitCheck = false);
  Future<void> settle(std::string txid, ArcAnswerPtr answer, std::function<Future<void>(ArcAnswerPtr)> continuation);
  Future<void> finishBroadcast(Settling s, ArcAnswerPtr final);
  std::function<Future<void>(ArcAnswerPtr)> replyWhenSettled(Settling s);
  static runtime::MessagePtr submitReply(const std::string& txid, const ArcSubmitResponse& answer);
  void tellWalletCommand(const std::string& walletId, runtime::MessagePtr command);

  // ---- what the submission hands to the following side ----
  void updateTransactionStatusFromArc(const std::string& walletId, const std::string& txid,
                                      ArcTransactionStatus status);
  Future<void> recordNetworkStatus(std::string walletId, std::string txid, std::string status, bool explicitCheck,
                                   std::optional<std::int64_t> blockHeight, std::vector<std::string> competingTxids,
                                   std::optional<std::string> detail, std::string source = "arc");
  Future<void> applyDeferredSpend(std::string txid, std::string walletId);
  Future<std::optional<ProofHeaderStatus>> handleMinedProof(std::string txid, std::string walletId,
                                                           std::optional<std::string> merklePathHex,
                                                           std::optional<std::int64_t> blockHeight,
                                                           std::optional<std::string> blockHash);

  // ---- remediation, proofs and held payments ----
  // The tests drive these entry points directly, as the status scan does.
  friend class ArcFollowUpProbe;
  // A proof whose header is not stored yet, with the wallets waiting for it.
  struct PendingProof {
    std::vector<std::string> wallets;  // insertion order, each once
    std::string bumpHex;
    std::optional<std::int64_t> claimedHeight;
  };
  // An input of a wallet transaction that a confirmed other transaction spent.
  struct InputConflict {
    std::string spentInput;  // "<txid>:<vout>"
    std::string spentBy;
    std::int64_t spenderHeight = 0;
    std::string reason() const;
  };
  // Orphans and spent inputs (arc_remediation.cc). The status report starts
  // a remediation while a transaction has had fewer than three, and asks the
  // explorer once they are used up; a seen or mined report forgets both.
  static constexpr int kMaxOrphanAttempts = 3;
  int orphanAttempts(const std::string& txid) const;
  void forgetOrphanState(const std::string& txid);
  Future<void> handleOrphanedTransaction(std::string txid);
  Future<bool> waitForParentAcceptance(std::string parentTxid);
  Future<void> checkOrphanViaDataSource(std::string walletId, std::string txid);
  Future<DeferredPaymentNetworkFields> checkViaDataSource(std::string walletId, std::string txid);
  Future<std::optional<InputConflict>> resolveIfInputSpent(std::string walletId, std::string txid, std::string rawHex,
                                                           DateTime since);
  Future<std::optional<InputConflict>> findSpentInput(std::string txid, std::string rawHex);
  // Proofs (arc_proofs.cc).
  Future<std::optional<ProofHeaderStatus>> handleMinedReport(std::string txid, std::string walletId,
                                                            ArcAnswerPtr answer);
  Future<ProofHeaderStatus> applyProofCheck(std::string txid, PendingProof proof,
                                            std::optional<std::string> arcBlockHash = std::nullopt);
  void confirmVerified(const std::string& txid, const PendingProof& proof, const StoredProofCheck& check);
  bool confirmedRecently(const std::string& walletId, const std::string& txid);
  Future<std::optional<StoredProofCheck>> lookUpProof(std::string walletId, std::string txid, DateTime since,
                                                      bool explicitCheck = false);
  Future<void> recheckPendingProofs();
  Future<void> onHeadersArrived();
  Future<void> handleHeaderStored(runtime::ActorRefPtr sender, std::shared_ptr<const BlockHeaderStoredMessage> m);
  Future<void> handleCheckPendingUTXOs(runtime::ActorRefPtr sender,
                                       std::shared_ptr<const CheckStoragePendingUTXOsMessage> m);
  Future<void> handleConfirmationsReverted(runtime::ActorRefPtr sender,
                                           std::shared_ptr<const TransactionConfirmationsRevertedMessage> m);
  void restartRescanTimer();
  // Held payments (arc_held_payments.cc).
  Future<void> handleBroadcastDeferredPayment(runtime::ActorRefPtr sender,
                                              std::shared_ptr<const BroadcastDeferredPaymentMessage> m);
  Future<void> handleCheckDeferredPayment(runtime::ActorRefPtr sender,
                                          std::shared_ptr<const CheckDeferredPaymentStatusMessage> m);
  Future<DeferredPaymentNetworkFields> checkDeferredPayment(std::string walletId, std::string txid);
  Future<DeferredPaymentNetworkFields> checkDeferredPaymentNow(std::string walletId, std::string txid);
  static bool unsettled(const std::optional<std::string>& networkStatus);
  Future<void> applyDeferredSpend(std::string txid, std::string walletId, std::optional<std::string> rawHex);
  Future<bool> showsSpendOutstanding(std::string walletId, std::string txid, std::optional<std::string> rawHex);
  // Called by the status scan for each stored row before asking the
  // processor; true when it failed the row (its held payment is resolved).
  Future<bool> failResolvedDeferredRow(std::string walletId, BitcoinTransaction row);

  // ---- retry queue ----
  Future<bool> enqueueForRetry(std::string txid, std::string walletId, std::string rawTxHex,
                               std::optional<std::string> beefHex);

  // ---- status scans, fee quotes, retries and status callbacks ----
  enum class CheckOutcome { changed, unchanged, unknown };
  // What checking one transaction found.
  struct StatusCheck {
    CheckOutcome outcome = CheckOutcome::unknown;
    std::optional<std::string> networkStatus;  // the reported wire text
    std::optional<std::int64_t> blockHeight;
    std::optional<ProofHeaderStatus> proofStatus;
    std::optional<std::string> error;
    std::vector<std::string> competingTxids;
  };
  // The wait of a pending transaction whose checks changed nothing.
  struct Backoff {
    DateTime nextCheckAt;
    std::int64_t misses = 0;
  };
  // Fee quote: answers the sender (arc_retry.cc).
  Future<void> handleGetFeeRate(runtime::ActorRefPtr sender);
  Future<std::shared_ptr<const FeeRateQuote>> quoteFeeRate();
  // Retry queue (arc_retry.cc).
  Future<void> processRetryQueue();
  Future<void> retryBroadcast(ValueMap payload);
  Future<std::optional<StatusCheck>> resendHandedOver(std::string walletId, BitcoinTransaction transaction);
  static bool isFinal(const std::string& rawHex, std::optional<std::int64_t> bestHeight, const DateTime& now);
  Future<std::optional<std::int64_t>> bestHeightOrNull();
  // Status scans (arc_status_scan.cc). runScan never overlaps itself and
  // callers do not wait for it.
  void startStatusMonitoring();
  void runScan(bool fromTimer = false);
  static Future<void> scanLoop(std::shared_ptr<ARCActor> self, bool fromTimer, Completer<void> done);
  Future<void> checkNonTerminalTransactions();
  Future<void> checkRecentFailedTransactions();
  Future<StatusCheck> checkAndUpdateTransactionStatus(std::string txid, std::string walletId,
                                                      TransactionStatus stored, bool explicitCheck = false);
  Future<StatusCheck> applyStatusReport(std::string txid, std::string walletId, TransactionStatus stored,
                                        ArcTransactionResponse report, bool explicitCheck = false);
  // Status callbacks (arc_callbacks.cc).
  Future<void> handleApplyBroadcastStatus(runtime::ActorRefPtr sender,
                                          std::shared_ptr<const ApplyBroadcastStatusMessage> m);
  Future<std::shared_ptr<const BroadcastStatusAppliedMessage>> applyBroadcastStatus(
      std::shared_ptr<const ApplyBroadcastStatusMessage> m);
  // Where the scan hands a report on to orphan, proof and held-payment
  // handling (arc_status_scan.cc).
  Future<void> followOrphanReport(std::string walletId, std::string txid);
  void forgetOrphanFollowUp(const std::string& txid);
  Future<bool> failsResolvedDeferredRow(std::string walletId, BitcoinTransaction row);
  Future<bool> findsProofOf(std::string walletId, std::string txid, DateTime since);
  Future<void> checksSpentInputs(std::string walletId, std::string txid, std::string rawHex, DateTime since);
  void dropProofLookUpsOutside(const std::set<std::string>& checked);
  // Drops a txid's scan back-off, so its next scan checks it (a reverted
  // confirmation).
  void forgetBackoff(const std::string& txid);

  // State, in declaration order.
  runtime::ActorRefPtr walletManager_;
  std::optional<ArcServiceConfig> config_;
  std::shared_ptr<ReadModelStorage> storage_;
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<ArcService> arcService_;
  // The one policy request in flight, shared with its completion callback.
  std::shared_ptr<std::optional<Future<FeeRate>>> policyRequest_ = std::make_shared<std::optional<Future<FeeRate>>>();
  std::optional<Timer> statusTimer_;
  bool scanRunning_ = false;
  std::optional<Future<void>> scanDone_;
  bool stopping_ = false;
  std::optional<Timer> rescanTimer_;
  std::shared_ptr<runtime::Queue<ValueMap>> retryQueue_;
  runtime::ActorRefPtr watcher_;
  std::int64_t followCount_ = 0;
  std::map<std::int64_t, Following> following_;  // numbers only grow: insertion order
  std::optional<Callbacks> callbacks_;
  // ---- status scans and resubmission ----
  std::optional<DateTime> lastFailedRecheck_;
  bool scanAgain_ = false;
  std::map<std::string, Backoff> backoffs_;
  std::map<std::string, DateTime> nextResend_;
  // Remediation, proofs and held payments.
  std::shared_ptr<BlockchainDataSource> blockExplorer_;
  std::shared_ptr<TeranodeMerkleProofSource> proofSource_;
  std::map<std::string, int> orphanAttempts_;
  std::map<std::pair<std::string, std::string>, DateTime> orphanSourceChecks_;  // (walletId, txid)
  std::map<std::string, DateTime> nextSpendCheck_;
  std::map<std::string, PendingProof> pendingProofs_;
  std::vector<std::string> pendingProofOrder_;  // txids of pendingProofs_ in insertion order
  std::map<std::pair<std::string, std::string>, DateTime> recentConfirmations_;  // (walletId, txid)
  std::map<std::string, DateTime> nextProofLookUp_;
  std::map<std::pair<std::string, std::string>, DateTime> deferredSpendClaims_;  // (walletId, txid)
};

}  // namespace qm::wallet
