#pragma once

// `SPVActor` ("spv-actor"): the wallet library's verifier of received
// transactions. It checks a received transaction against the wallet's own
// block headers (simplified payment verification of the BEEF package that
// carries it), runs its scripts, asks the wallet manager which outputs and
// spent coins are the wallet's, matches the invoice it answers, and answers
// an `SPVValidationResult`. It also checks the structure of packages for the
// coordinator and the funding transaction of a payment channel.
//
// A check never throws to its caller: every failure is a result with valid
// false and a sentence saying what happened; a handler that still fails
// answers its sender by the message's kind and is never handed to the
// runtime's supervision. Only messages told with a sender are answered;
// every message class the actor does not handle is dropped silently.
//
// A header a proof needs comes from the read model, else from the
// header-sync actor (asked for a 10-second fetch, waited on 15 seconds);
// when neither has it the package is retained in the read model and the
// answer says which heights are missing (`awaitingHeader`). A proof that
// contradicts a stored header refuses the package and is kept as a rejected
// proof. Every unproven member between the subject and the proven members
// must spend its parents correctly and not pay out more than it spends.
//
// Asks suspend the handler (ownership 30 s, invoice details 5 s, a header
// 15 s), all on the loop's clock; the actor handles one message at a time.
//
// A receive whose headers are missing is parked: answered `awaitingHeader`,
// stored as a pending receive and run again by the actor itself once the
// headers are held (after a stored header, a backfill below the tip, or the
// coordinator's reference after a restart); its requester, when still among
// the 64 newest waiting, gets the final answer too.
//
// Stored proofs follow the header chain: on each stored header the proofs
// waiting for their header are checked (a verified one confirms the
// transaction in every wallet that holds it unconfirmed; a contradicted one
// reverts the confirmations resting on it), proofs orphaned or rejected
// earlier that verify again restore their confirmations, and a
// reorganisation reverts the confirmations whose proofs left the chain. A
// sweep reverts confirmations that rest on no proof of the active chain.
// The actor never writes transaction rows: it tells the wallets, through the
// wallet manager, and the ARC actor which confirmations it reverted.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/bitcoin/block_header.h"
#include "platform/bitcoin/network.h"
#include "platform/bitcoin/transaction.h"
#include "platform/log/duration.h"
#include "platform/log/errors.h"
#include "platform/value/bigint.h"
#include "runtime/actor.h"
#include "runtime/actor_ref.h"
#include "wallet/chain/beef_ancestry.h"
#include "wallet/chain/header_chain_messages.h"
#include "wallet/chain/spv_messages.h"
#include "wallet/chain/stored_proof_check.h"
#include "wallet/core/beef_ancestor.h"
#include "wallet/core/invoice_check_messages.h"
#include "wallet/core/wallet_queries.h"
#include "wallet/model/output_ownership.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet {

struct SPVActorOptions {
  runtime::ActorRefPtr walletManager = nullptr;
  runtime::ActorRefPtr invoiceCoordinator = nullptr;
  std::shared_ptr<ReadModelStorage> storage = nullptr;
  std::string network = {};
};

class SPVActor : public runtime::Actor {
 public:
  static constexpr const char* kActorName = "spv-actor";
  static constexpr Duration kHeaderFetchTimeout = Duration::seconds(10);
  static constexpr Duration kHeaderAskTimeout = Duration::seconds(15);
  static constexpr Duration kOwnershipTimeout = Duration::seconds(30);
  static constexpr Duration kInvoiceTimeout = Duration::seconds(5);
  static constexpr Duration kAwaitingProofSweepInterval = Duration::minutes(30);
  static constexpr Duration kFullRevertInterval = Duration::hours(1);
  // Consecutive incremental sweeps of reverted confirmations overlap by this.
  static constexpr Duration kRevertSweepOverlap = Duration::minutes(10);
  static constexpr std::size_t kMaxParkedRequesters = 64;
  // Stored parked receives replayed per trigger, and read per page.
  static constexpr std::size_t kReplayBatch = 64;
  // Stored parked receives looked at per trigger at most.
  static constexpr std::size_t kReplayExamineLimit = 1024;

  explicit SPVActor(SPVActorOptions options);

  // Loads the best stored height (a failing read leaves it at 0) and, above
  // 0, re-checks the proofs waiting for their header.
  Future<void> preStart() override;
  // Dispatches by class; see the top of the file.
  Future<void> onMessage(runtime::MessagePtr message) override;

  std::int64_t currentHeight() const { return currentHeight_; }

 private:
  friend class SPVActorTestPeer;

  // A header that cannot be had: "no block header at height <h>: <detail>".
  class HeaderUnavailable : public Error {
   public:
    HeaderUnavailable(std::int64_t blockHeight, std::string detail)
        : blockHeight(blockHeight), detail(std::move(detail)) {}
    std::string toString() const override {
      return "no block header at height " + std::to_string(blockHeight) + ": " + detail;
    }
    std::int64_t blockHeight;
    std::string detail;
  };
  // A member proof that contradicts its stored header.
  class ProofRejected : public Error {
   public:
    explicit ProofRejected(std::string reason) : reason(std::move(reason)) {}
    std::string toString() const override { return reason; }
    std::string reason;
  };
  // The wallet manager cannot say which outputs are the wallet's.
  class OwnershipUnavailable : public Error {
   public:
    explicit OwnershipUnavailable(std::string reason) : reason(std::move(reason)) {}
    std::string toString() const override { return reason; }
    std::string reason;
  };

  // What one output's locking script pays to.
  struct OutputLock {
    std::optional<std::string> scriptType = std::nullopt;
    std::optional<std::string> address = std::nullopt;
    std::optional<BareMultisigScript> multisig = std::nullopt;
    std::optional<Value> pluginMetadata = std::nullopt;
    bool isPlugin = false;
    std::optional<std::string> reason = std::nullopt;  // set: the script could not be read

    // The address, then the P2PKH addresses of the multisig keys that have one.
    std::vector<std::string> candidateAddresses(bsv::Network network) const;
  };

  struct InvoiceValidationResult {
    bool ok = false;
    std::optional<std::string> error = std::nullopt;
    BigInt paidAmount = {};
    bool alreadyPaidByThis = false;
  };

  // A member proven against the stored header at its BUMP's height. The
  // text form an answer carries (a ProvenTransaction) is made only for an
  // answer, from the check's cache.
  struct ProvenMember {
    Hash256 txid{};  // display order
    std::size_t bumpIndex = 0;
    std::int64_t blockHeight = 0;
  };

  // Why a member is not proven: exactly one of the three.
  struct MemberFailure {
    std::optional<HeaderUnavailable> unavailable = std::nullopt;
    std::optional<std::string> rejected = std::nullopt;
    std::exception_ptr other = nullptr;
  };
  // A member proof's outcome, for callers that go on after a failure: the
  // member proven, or its failure. The failure sits behind a pointer, so
  // the record of each of the thousands of members a large package proves
  // stays small.
  struct MemberOutcome {
    std::optional<ProvenMember> proven = std::nullopt;
    std::shared_ptr<const MemberFailure> failure = nullptr;
  };

  // What one check learns once for all members of its package: the hex of
  // each BUMP, the header (with its display hash) at each height, and the
  // root each member's BUMP walks it to, walked for all members of a BUMP
  // at once.
  struct ProofCache {
    std::map<std::size_t, SharedText> bumpHex = {};
    std::map<std::int64_t, std::pair<bsv::BlockHeader, std::string>> headers = {};
    std::vector<std::vector<std::size_t>> membersOfBump = {};  // positions, when known before the walks
    std::vector<bool> gathered = {};                           // by position: among membersOfBump
    std::vector<bool> bumpWalked = {};
    std::vector<std::optional<Hash256>> rootAt = {};  // by position; none: the walk failed
    std::vector<const std::pair<bsv::BlockHeader, std::string>*> headerOfBump = {};
  };
  using ProofCachePtr = std::shared_ptr<ProofCache>;

  // Every member's proof, in package order, and the cache they were proven
  // with.
  struct MemberProofs {
    std::vector<std::pair<std::size_t, MemberOutcome>> outcomes = {};
    ProofCachePtr cache = nullptr;
    // The answer's form of a member proven with this cache.
    ProvenTransaction describe(const BEEF& beef, const ProvenMember& member) const;
  };

  // A (walletId, txid) pair.
  using WalletTxid = std::pair<std::string, std::string>;
  struct VerifiedProof {
    MerkleProof proof;
    StoredProofCheck check;
  };
  // By txid, in the order first verified.
  using VerifiedProofs = std::vector<std::pair<std::string, VerifiedProof>>;
  // Confirmed rows by txid, txids in the order first met, rows newest first.
  using RowsByTxid = std::vector<std::pair<std::string, std::vector<BitcoinTransaction>>>;
  struct UnstoredPark {
    std::shared_ptr<const ReceiveTransactionMessage> message;
    runtime::ActorRefPtr requester;
    std::int64_t neededHeight = 0;
  };

  using DetailsPtr = std::shared_ptr<const InvoiceDetailsResponse>;
  using OwnershipPtr = std::shared_ptr<const WalletOwnershipResponse>;

  // ---- dispatch and answers ----
  Future<void> handleReceiveTransaction(runtime::ActorRefPtr sender, std::shared_ptr<const ReceiveTransactionMessage> m);
  Future<void> handleValidateBEEF(runtime::ActorRefPtr sender, std::shared_ptr<const ValidateBEEFMessage> m);
  Future<void> handleValidateCounterpartyTransaction(runtime::ActorRefPtr sender,
                                                     std::shared_ptr<const ValidateCounterpartyTransactionMessage> m);
  Future<void> handleSetCoordinator(runtime::ActorRefPtr sender, std::shared_ptr<const SetCoordinatorForSPVMessage> m);
  Future<void> handleSetArcActor(runtime::ActorRefPtr sender, std::shared_ptr<const SetArcActorForSPVMessage> m);
  Future<void> handleSetHeaderSyncActor(runtime::ActorRefPtr sender,
                                        std::shared_ptr<const SetHeaderSyncActorMessage> m);
  Future<void> handleBlockHeaderStored(runtime::ActorRefPtr sender, std::shared_ptr<const BlockHeaderStoredMessage> m);
  Future<void> handleHeadersBackfilled(runtime::ActorRefPtr sender,
                                       std::shared_ptr<const BlockHeadersBackfilledMessage> m);
  Future<void> handleHeaderChainReorganized(runtime::ActorRefPtr sender,
                                            std::shared_ptr<const HeaderChainReorganizedMessage> m);
  void sendErrorResponse(const runtime::Message& message, const runtime::ActorRefPtr& sender,
                         const std::string& error);
  void tellFromSelf(const runtime::ActorRefPtr& to, runtime::MessagePtr message);

  // ---- receives and parked receives ----
  Future<void> runReceive(std::shared_ptr<const ReceiveTransactionMessage> m, runtime::ActorRefPtr requester);
  Future<void> parkReceive(std::shared_ptr<const ReceiveTransactionMessage> m, runtime::ActorRefPtr requester,
                           std::int64_t neededHeight);
  Future<void> resolveParked(std::shared_ptr<const ReceiveTransactionMessage> m, std::string outcome);
  Future<void> replayParkedReceives(std::int64_t tipHeight);
  // "<walletId>|<txid>", the wallet id empty when there is none.
  static std::string parkKey(const std::optional<std::string>& walletId, const std::string& txid);
  runtime::ActorRefPtr takeParkedRequester(const std::string& key);

  // ---- the merkle-proof life cycle ----
  Future<void> loadCurrentChainState();
  ProofHeaderLookup headerLookup() const;
  // Checks the proof's BUMP; a verified check is stored as the txid's
  // verified proof unless the stored row already says exactly that.
  Future<StoredProofCheck> checkProof(MerkleProof proof);
  // None when the proof still verifies; the check otherwise.
  Future<std::optional<StoredProofCheck>> recheckProof(MerkleProof proof);
  Future<void> markOrphaned(MerkleProof proof);
  Future<void> markRejected(MerkleProof proof);
  Future<void> recheckUnverifiedProofs(std::int64_t tipHeight);
  // The number of wallets told.
  Future<std::size_t> confirmFromVerifiedProofs(VerifiedProofs verified, std::set<WalletTxid> justReverted = {});
  Future<void> reviveProofs(std::int64_t fromHeight, std::int64_t toHeight, std::set<WalletTxid> justReverted = {});
  Future<void> reportOutputsAwaitingProof(std::set<std::string> touched);
  Future<void> sweepOutputsAwaitingProof();
  // The txids whose fresh proof some wallet output awaits.
  Future<std::set<std::string>> logOutputsAwaitingProof();

  // ---- reverted confirmations ----
  Future<void> revertRejectedConfirmations(std::set<std::string> justReverted);
  Future<void> revertRejectedConfirmationsSince(std::optional<DateTime> since, std::set<std::string> justReverted);
  // Tells each distinct wallet once, in list order.
  void revertConfirmation(const std::string& txid, const std::vector<std::string>& walletIds,
                          const std::optional<MerkleProof>& proof, const std::string& reason);
  void noteReverted(const std::vector<BitcoinTransaction>& rows);
  void tellRevertedToArc(std::vector<std::string> txids);
  static RowsByTxid confirmedRowsOf(const std::vector<BitcoinTransaction>& rows);
  // Newest `createdAt` first, stable among equal times.
  static std::vector<BitcoinTransaction> newestFirst(std::vector<BitcoinTransaction> rows);

  // ---- headers for proofs ----
  Future<bsv::BlockHeader> getBlockHeader(std::int64_t height);
  Future<bool> headersHeldFor(BeefPtr beef, std::string txid);
  Future<bool> rowHeadersHeld(PendingReceive row);

  // ---- structure, proofs, ancestry and retention ----
  Future<ProvenMember> verifyProvenMember(BeefPtr beef, std::size_t position, ProofCachePtr cache);
  Future<MemberOutcome> tryVerifyMember(BeefPtr beef, std::size_t position, ProofCachePtr cache);
  // The member's proof against a header already in `cache`; none when the
  // header at its height is not there yet. Throws as verifyProvenMember.
  // `bumpIndex` is the member's entry in `bumps` when the caller knows it.
  static std::optional<ProvenMember> proveWithCachedHeader(const BEEF& beef, std::size_t position,
                                                           ProofCache& cache,
                                                           std::optional<std::size_t> bumpIndex = std::nullopt);
  // Every member with a BUMP but `skip`, in package order, with its outcome;
  // with `stopAtRejection` the list ends at the first contradicted proof.
  Future<MemberProofs> proveMembers(BeefPtr beef, std::optional<std::size_t> skip, bool stopAtRejection);
  // The first unproven ancestor the subject's walk finds outside the
  // package, or an unproven member without inputs; none when every walk
  // ends at a proven member. `proven` holds lower-case txid text.
  static std::optional<std::string> checkAncestorCoverage(const BEEF& beef, const std::string& subjectTxid,
                                                          const std::set<std::string>& proven);
  static std::optional<std::string> checkAncestorCoverage(const BEEF& beef, const std::string& subjectTxid,
                                                          const beef_ancestry::PackageTxids& proven);
  Future<void> retainBeef(BeefPtr beef);
  Future<void> retainContradictedBeef(BeefPtr beef, std::string txid, std::string reason);
  Future<SPVValidationResultPtr> retainUntilHeaders(BeefPtr beef, std::string txid,
                                                    std::optional<std::string> walletId,
                                                    std::set<std::int64_t> missing, std::string detail,
                                                    bool willRetry);

  // ---- the received-transaction check ----
  Future<SPVValidationResultPtr> validateReceivedTransaction(std::string txid, BeefPtr beef,
                                                             std::optional<std::string> walletId,
                                                             std::optional<std::string> invoiceId,
                                                             bool willRetry = true);
  Future<SPVValidationResultPtr> runChecks(std::string txid, BeefPtr beef, std::optional<std::string> walletId,
                                           std::optional<std::string> invoiceId, bool willRetry,
                                           std::shared_ptr<ValueList> unreadable);
  bool validateTransactionSpendsCorrectly(const BEEF& beef, const std::string& txid) const;
  // Why an unproven member on the way to the proven ones (or the subject)
  // must not be believed; none when the chain holds.
  std::optional<std::string> checkUnprovenChain(const BEEF& beef, const std::string& txid, bool subjectProven,
                                                const std::vector<BeefAncestor>& ancestors) const;
  static std::optional<BigInt> calculateTransactionFee(const bsv::Transaction& subject, const BEEF& beef);
  Value buildTransactionData(const bsv::Transaction& subject, const BEEF& beef, std::size_t position,
                             const ValueList& spendable, const std::vector<BeefAncestor>& ancestors) const;

  // ---- output locks, ownership and invoices ----
  OutputLock decodeOutputLock(const bsv::TxOutput& output) const;
  Future<OwnershipPtr> askWalletOwnership(std::string walletId, bsv::Transaction tx, std::vector<OutputLock> locks);
  static ValueList extractSpentUTXOs(const bsv::Transaction& tx, const WalletOwnershipResponse* ownership);
  struct SortedOutputs {
    ValueList matched = {};
    ValueList spendable = {};
  };
  SortedOutputs extractSpendableUTXOs(const bsv::Transaction& tx, const std::string& txid,
                                      const std::vector<OutputLock>& locks, const WalletOwnershipResponse* ownership,
                                      const std::optional<std::string>& walletId,
                                      const InvoiceDetailsResponse* invoice) const;
  static bool matchesP2MSInvoiceOutput(const std::vector<std::string>& publicKeys, int threshold,
                                       const std::vector<OutputSpecPtr>& outputs);
  Future<DetailsPtr> getInvoiceDetails(std::string invoiceId);
  static InvoiceValidationResult validateInvoicePayment(const std::string& invoiceId,
                                                        const InvoiceDetailsResponse& details,
                                                        const std::string& txid, const ValueList& matched);

  bsv::Network addressNetwork() const;

  runtime::ActorRefPtr walletManager_;
  runtime::ActorRefPtr invoiceCoordinator_;
  std::shared_ptr<ReadModelStorage> storage_;
  std::string network_;
  runtime::ActorRefPtr arcActor_;
  runtime::ActorRefPtr headerSyncActor_;
  std::int64_t currentHeight_ = 0;
  runtime::ActorRefPtr coordinator_;
  std::optional<std::int64_t> awaitedHeight_;
  // Oldest first; at most kMaxParkedRequesters.
  std::vector<std::pair<std::string, runtime::ActorRefPtr>> parkedRequesters_;
  std::set<std::string> parkedKeys_;
  // In the order parked.
  std::vector<std::pair<std::string, UnstoredPark>> unstoredParks_;
  std::optional<DateTime> lastAwaitingProofSweep_;
  std::map<WalletTxid, DateTime> revertedMarks_;
  std::optional<DateTime> revertSweepSince_;
  std::optional<DateTime> lastFullRevertSweep_;
};

}  // namespace qm::wallet
