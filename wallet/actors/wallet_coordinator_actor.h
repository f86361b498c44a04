#pragma once

// `WalletCoordinatorActor` ("wallet-coordinator"): the single entry point of
// the wallet library inside the wallet worker.
//
// Every request of the coordinator vocabulary (coordinator_messages.h)
// arrives here and goes to its handler through one dispatch table; the
// partners' answers arrive as their own messages. Every outcome leaves as a
// `CoordinatorEvent` through `emitEvent`, the only way out: it completes the
// facade's waiter for a reply's (or an ErrorEvent's) request id, then
// publishes the event on the coordinator event stream (`events()`).
//
// Awaited handlers hold the mailbox until they finish (import wallet,
// validate BEEF, import transaction, export transaction, settle BEEF); every
// other handler is started and runs on beside later messages, and its outcome
// leaves as events. A handler that throws becomes an `ErrorEvent` carrying
// the request's id, so no ask hangs; an entry whose handler is not built yet
// answers its reply class with "<request class> is not handled yet".
//
// Events emitted before anything listens are kept (at most 256, the oldest
// dropped with a warning) and reach the first listener, in order, in a task
// queued right after its subscription. Later listeners see only later events.
//
// Announcements: every event the wallet and invoice projections apply passes
// through `announceApplied` (a stream listener, not a message): balance
// changes are published one at a time as `BalanceUpdatedEvent`s when the
// figures changed; confirmations, reverted confirmations and paid invoices
// are published unless the event was re-applied from the journal at start.
//
// Stop: every pending waiter fails with "The coordinator stopped before it
// answered", later `awaitReply` calls fail with "The coordinator has
// stopped", the deadline timer and subscriptions end and the stream closes;
// events emitted later are dropped.
//
// Everything runs on the wallet worker's one event loop; nothing is locked.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/log/logger.h"
#include "platform/value/bigint.h"
#include "runtime/actor.h"
#include "runtime/actor_ref.h"
#include "runtime/event.h"
#include "wallet/actors/coordinator_messages.h"
#include "wallet/actors/wallet_import_interface.h"
#include "wallet/model/bitcoin_utxo.h"
#include "wallet/model/channel_timing.h"

namespace qm::wallet {

class CoinSums;
class ReadModelStorage;
class HeaderSyncReport;
class WalletManagerFailure;
class WalletCommandFailed;
class HeaderSyncStatusMessage;
class SPVValidationResult;
class BEEFValidationResult;
class BEEF;
class DeferredPaymentNetworkResult;
struct BitcoinTransaction;
class CreateWalletMessage;
class WalletImportCompletedEvent;
class BEEFPaymentResponse;
class SplitUTXOsStartedMessage;
}  // namespace qm::wallet

namespace qm::wallet::coordinator {

class ChannelP2PAdapter;

// A wallet's balances as the coordinator reads them from the read model.
struct BalanceFigures {
  BigInt confirmed;    // own available coins with a block height
  BigInt locked;       // held in time locks
  BigInt pending;      // own coins not yet backed by a proof
  BigInt reserved;     // own reserved coins
  BigInt unconfirmed;  // own available coins without a block height
  BigInt watchOnly;    // available and reserved coins the wallet holds no key for

  bool operator==(const BalanceFigures&) const = default;
  // True when all six are zero.
  bool isZero() const;
};

// What the coordinator asks of a peer adapter (proof requests between
// wallets, payment channels). The adapters are objects the coordinator owns
// and calls from its own handler, not actors.
class PeerAdapter {
 public:
  virtual ~PeerAdapter() = default;
  // Called once at start: the coordinator's reference (the adapter's reply
  // address) and its publish operation.
  virtual void attach(runtime::ActorRefPtr coordinator, std::function<void(CoordinatorEventPtr)> publish) = 0;
  // True when the adapter takes peer messages of this type.
  virtual bool handles(const std::string& messageType) const = 0;
  // Takes one peer message; its outcome leaves as published events.
  virtual Future<void> handleP2PMessage(std::string senderPeerId, std::string messageType, ValueMap payload) = 0;
  // Called at stop; the adapter publishes nothing afterwards.
  virtual void dispose() = 0;
  // The wallet to name in events of channels whose wallet the adapter
  // cannot tell: the one created last. Ignored by adapters without such
  // events.
  virtual void setFallbackWallet(const std::string& walletId) { (void)walletId; }
  // Offered every SPV result the coordinator receives: true when it
  // completed a receive check of the adapter's own. Adapters without such
  // checks take none.
  virtual bool handleReceiveResult(const std::shared_ptr<const SPVValidationResult>& result) {
    (void)result;
    return false;
  }
};

// The references, streams and stand-ins the coordinator is built with.
struct WalletCoordinatorConfig {
  runtime::ActorRefPtr walletManager;
  runtime::ActorRefPtr invoiceCoordinator;
  runtime::ActorRefPtr paymentCoordinator;
  runtime::ActorRefPtr spvActor;
  runtime::ActorRefPtr arcActor;
  runtime::ActorRefPtr walletProjection;
  runtime::ActorRefPtr channelManager;
  runtime::ActorRefPtr headerSync;
  runtime::ActorRefPtr benfordCoordinator;
  // The read model. Required.
  std::shared_ptr<ReadModelStorage> storage;
  // Every event the wallet and invoice projections apply, in their order;
  // none: nothing is announced.
  std::optional<BroadcastStream<runtime::EventPtr>> appliedEvents;
  // True for an event that was already in the journal when the library
  // started; none: no event is.
  std::function<bool(const runtime::Event&)> isReplayed;
  // A copy of a wallet's coins that are not spent as they stand at a
  // coin-rows version (ReadModelStorage::coinRowsVersion), or null when the
  // giver keeps none for that version (the wallet projection's kept copy).
  // The balances take it in place of reading every coin; none: they read.
  std::function<std::shared_ptr<const std::vector<BitcoinUtxo>>(const std::string&, std::int64_t)> keptCoins;
  // The sums of such a copy (CoinSums), on the same terms; the balances take
  // them before the copy itself, which they would have to add up.
  std::function<std::shared_ptr<const CoinSums>(const std::string&, std::int64_t)> keptSums;
  // The proof and channel peer adapters; none: peer messages of no adapter
  // are logged and dropped. Without a proof adapter, a coordinator with an
  // SPV actor makes its own (ProofP2PAdapter).
  std::shared_ptr<PeerAdapter> proofAdapter;
  std::shared_ptr<PeerAdapter> channelAdapter;
  // Stand-in offered every request first (a test's scripted handler): when
  // it returns a future, that future is the handling of the request in
  // place of its handler (waited for where the entry is awaited); otherwise,
  // or without a stand-in, the request goes to its handler, and a request
  // whose handler is not built yet is answered with its reply class,
  // success false and "<request class> is not handled yet". The deadline
  // sweep reclaims overdue held payments through it too.
  std::function<std::optional<Future<void>>(const CoordinatorRequestPtr&)> standIn;
  // Replaces the coordinator's own check whether a transaction pays a
  // pending invoice (wallet id, txid, network status), started without
  // waiting, for tests that only follow what the announcements start. None:
  // the coordinator's own check (payInvoiceOfHeldPayment).
  std::function<void(std::string, std::string, std::string)> payInvoiceOfHeldPayment;
  // The failure of the channel a failed held payment funds (wallet id, txid,
  // reason); started without waiting. None: nothing.
  std::function<void(std::string, std::string, std::string)> failChannelOfFunding;
  // The limit of the coordinator's own asks of header sync.
  Duration headerSyncAskTimeout = Duration::seconds(30);

  // -- settings of the wallet life-cycle requests --

  // The wallet import's three ways in. Each returns once the import has
  // taken the work (not when it ends) and fails when it cannot take it; none
  // of them when there is no import (no blockchain data source), and then
  // every import request is refused.
  std::function<Future<void>(XprivImport)> importFromXpriv;
  std::function<Future<void>(WifImport)> importFromWif;
  std::function<Future<void>(ResumedImport)> resumeImport;
  // Ends the import of a wallet, running or waiting (it ends as
  // cancelled); nothing when it has none. A deletion calls it first. None:
  // nothing to end.
  std::function<void(std::string)> cancelImport;
  // What the import reports, for every wallet it imports; none: as without
  // an import.
  std::optional<BroadcastStream<WalletImportNotificationPtr>> importNotifications;
  // The limits of the wallet's answers to a creation, deletion or renaming,
  // and of one unmined payment's validation after an import.
  Duration walletLifecycleAskTimeout = Duration::seconds(30);
  Duration unminedPaymentTimeout = Duration::seconds(180);

  // -- settings of the invoice and payment requests --

  // How long a payment waits for the payment coordinator's package.
  Duration payInvoiceTimeout = Duration::seconds(180);
  // How long an invoice creation waits for the invoice coordinator.
  Duration createInvoiceTimeout = Duration::seconds(60);

  // -- settings of the transaction requests --

  // The limits of the transaction requests' asks: the wallet's answers, and
  // the ARC actor's answer to a broadcast or a received payment's submission.
  Duration transactionWalletAskTimeout = Duration::seconds(30);
  Duration transactionBroadcastTimeout = Duration::seconds(120);

  // -- settings of the received payments and held payments --

  // How long the marking of a received payment's invoice waits for the
  // invoice coordinator.
  Duration invoiceMarkTimeout = Duration::seconds(30);

  // -- settings of the key and address requests --

  // The limits of the wallet's answers: every key and address request but
  // the recording of type-42 destinations, which may derive many keys.
  Duration keyAskTimeout = Duration::seconds(30);
  Duration type42DestinationsAskTimeout = Duration::seconds(60);

  // -- settings of the coin requests (lock, unlock, unlock fee) --

  // The limits of the wallet's fresh lock address, of the payment
  // coordinator's lock or unlock package, of ARC's fee rate for a quote and
  // of ARC's answer to the broadcast of a lock or an unlock.
  Duration lockAddressTimeout = Duration::seconds(30);
  Duration lockPaymentTimeout = Duration::seconds(180);
  Duration unlockFeeQuoteTimeout = Duration::seconds(180);
  Duration lockBroadcastTimeout = Duration::seconds(120);

  // -- settings of the split requests --

  // The limits of the wallet's answers: a split (the Benford coordinator
  // answers once every coin was tried and every broadcast answered) and the
  // release of a reservation.
  Duration splitAskTimeout = Duration::seconds(900);
  Duration releaseAskTimeout = Duration::seconds(30);

  // -- settings of the payment channels --

  // The channel events journaled after start-up, and those already in the
  // journal that the channel projection applies while it catches up; none:
  // the channel adapter follows none. With a channel manager and no channel
  // adapter given, the coordinator makes its own (ChannelP2PAdapter) from
  // these, the channel timing and its partners.
  std::optional<BroadcastStream<runtime::EventPtr>> channelEvents;
  std::optional<BroadcastStream<runtime::EventPtr>> replayedChannelEvents;
  // None: a node without channel timing resends at the fixed 2 s up to 30 s
  // and arms no settlement timer.
  std::optional<ChannelTiming> channelTiming;
};

class WalletCoordinatorActor : public runtime::Actor, public std::enable_shared_from_this<WalletCoordinatorActor> {
 public:
  static constexpr const char* kActorName = "wallet-coordinator";
  static constexpr std::size_t kStartupBufferLimit = 256;
  static constexpr const char* kLoggerName = "WalletCoordinatorActor";

  // Subscribes to the applied events at once, so events applied while the
  // other actors start are announced too (buffered until someone listens).
  explicit WalletCoordinatorActor(WalletCoordinatorConfig config);
  ~WalletCoordinatorActor() override;

  // Hands the own reference to the adapters, SPV and header sync, and
  // starts the 60-second deadline sweep (first run 60 seconds after start).
  Future<void> preStart() override;
  Future<void> onMessage(runtime::MessagePtr message) override;
  Future<void> postStop() override;

  // The coordinator event stream: every call gives a view of the same one.
  BroadcastStream<CoordinatorEventPtr> events();

  // The event of `requestId` once the coordinator publishes it. Never
  // throws: after the stop, a future failed with CoordinatorFailure "The
  // coordinator has stopped"; for an id already awaited, one failed with
  // StateError "A reply to request <id> is already awaited; each request
  // needs its own requestId" (the first waiter stays).
  Future<CoordinatorEventPtr> awaitReply(const std::string& requestId);
  // Drops the waiter of `requestId`, if any.
  void forgetReply(const std::string& requestId);
  // True while a waiter for `requestId` exists.
  bool awaitsReply(const std::string& requestId) const;
  // The number of waiters.
  std::size_t awaitedReplyCount() const { return awaitedReplies_.size(); }

  // Publishes one event (see the top of this file). Does nothing once the
  // stream is closed.
  void emitEvent(CoordinatorEventPtr event);

  // The wallet's balances from the read model: coins of script plug-ins are
  // left out except for `locked`, which counts every time-locked coin;
  // spent and voided coins count nowhere.
  Future<BalanceFigures> balancesOf(std::string walletId);

  // Sets the stop flag of the announcements and waits for the balance
  // announcement in progress, if any.
  Future<void> stopAnnouncements();

  // The last status header sync reported; none before the first report.
  const std::optional<HeaderSyncStatus>& headerSyncStatus() const { return headerSyncStatus_; }

 private:
  struct Handlers;
  friend struct Handlers;

  // Runs the handler of `message`; an awaited one is waited for, the others
  // run on. Any failure becomes an ErrorEvent.
  Future<void> dispatch(runtime::MessagePtr message);
  void reportHandlerFailure(const runtime::Message& message, std::exception_ptr error);
  void runDetached(runtime::MessagePtr message, Future<void> handling);

  template <class T>
  Future<void> handleLater(std::shared_ptr<const T> request);

  void flushStartupEvents();
  void closeAwaitedReplies();

  // Announcements.
  void announceApplied(const runtime::EventPtr& event);
  static std::optional<std::string> walletWhoseBalanceMoved(const runtime::Event& event);
  Future<void> announceAfter(Future<void> previous, std::string walletId);
  Future<void> announceBalance(std::string walletId);

  // The deadline sweep of held payments.
  void onDeadlineTick();
  Future<void> sweepDeadlines();
  Future<void> reclaim(std::shared_ptr<const ReclaimDeferredPaymentCommand> command);

  // Header requests.
  Future<void> handleStoreHeaders(std::shared_ptr<const StoreHeadersCommand> command);
  Future<void> handleGetHeaderSyncStatus(std::shared_ptr<const GetHeaderSyncStatusQuery> query);
  void handleHeaderSyncReport(const HeaderSyncReport& report);

  void handleWalletFailure(const std::string& source, const std::optional<std::string>& walletId,
                           const std::string& request, const std::string& error);
  Future<void> handleP2PMessage(std::shared_ptr<const P2PMessageReceived> message);

  // ---- wallet life-cycle requests (coordinator_wallet_requests.cc) ----

  // What a creation ended with: no error on success; the root address when
  // the wallet answered one.
  struct WalletCreation {
    std::optional<std::string> error = std::nullopt;
    std::string rootAddress = {};
    // With an error: the wallet was made all the same (WalletCreatedEvent's
    // walletKept), or whether it was could not be told (walletUnknown).
    bool kept = false;
    bool unknown = false;
  };
  // The live import of one wallet, from its request until its end is
  // answered: the request it answers, its subscription to the wallet's
  // notifications (ended once the import has reported its end), and the
  // requests for the same wallet that came while it ran and follow it.
  struct ImportInProgress {
    std::string requestId;
    std::shared_ptr<StreamSubscription<WalletImportNotificationPtr>> subscription;
    std::vector<std::string> joined = {};
  };

  Future<void> handleCreateWallet(std::shared_ptr<const CreateWalletCommand> command);
  Future<WalletCreation> createWallet(std::shared_ptr<const CreateWalletMessage> message);
  Future<void> handleImportWallet(std::shared_ptr<const ImportWalletCommand> command);
  void onImportNotification(const std::string& requestId, const WalletImportNotificationPtr& notification);
  Future<void> completeImport(std::string requestId, std::shared_ptr<const WalletImportCompletedEvent> completed);
  // Ends the import of `requestId` with a failure: whether the wallet is
  // made (its row in the read model) goes with it, so that whoever asked
  // knows its history, not the wallet, is what failed.
  Future<void> failImport(std::string requestId, std::string walletId, std::string error,
                          std::optional<OlvaneErrorCode> code);
  // Publishes the end of the wallet's import as the answer to `requestId`,
  // and answers every request that joined it with the same end (told to
  // their waiters only: the import ended once).
  void finishImport(const std::string& requestId, ImportCompleteEventFields fields);
  // How many of the unmined payments (BEEF hex) the wallet took, validated
  // one after another.
  Future<std::int64_t> checkUnminedPayments(std::string walletId, std::vector<std::string> beefs);
  // Ends the wallet's import subscription when it belongs to `requestId`;
  // the import stays known until its end is answered.
  void stopFollowingImport(const std::string& walletId, const std::string& requestId);
  void cancelImports();
  Future<void> handleDeleteWallet(std::shared_ptr<const DeleteWalletCommand> command);
  Future<void> handleRenameWallet(std::shared_ptr<const RenameWalletCommand> command);

  std::map<std::string, ImportInProgress> importSubscriptions_;
  std::int64_t unminedScanCount_ = 0;

  // ---- invoice and payment requests (coordinator_payment_requests.cc) ----

  // Publishes one PaymentReadyEvent: the payment coordinator's package, or
  // the failure when it refuses or stays silent for payInvoiceTimeout.
  Future<void> handlePayInvoice(std::shared_ptr<const PayInvoiceCommand> request);
  // Publishes one InvoiceCreatedEvent from the invoice coordinator's answer
  // (createInvoiceTimeout).
  Future<void> handleCreateInvoice(std::shared_ptr<const CreateInvoiceCommand> request);
  // Starts the settlement check of a held payment that the network reports
  // seen or mined: the configured replacement, or payInvoiceOfHeldPayment.
  void startInvoiceSettlementCheck(std::string walletId, std::string txid, std::string networkStatus);
  // Marks the first pending invoice of the wallet (in the read model's
  // order) that the transaction pays in full, counting only its P2PKH
  // addresses (all of its addresses when it has no outputs), each address
  // once; tells the invoice coordinator and publishes nothing. A failure is
  // only logged. Never throws.
  Future<void> payInvoiceOfHeldPayment(std::string walletId, std::string txid, std::string networkStatus);

  // ---- transaction requests (coordinator_transaction_requests.cc) ----
 public:
  // A transaction handed to the SPV actor, kept under its "receive-<n>" key
  // until the final result: answered as a received payment or as an import.
  struct PendingReceive {
    std::string walletId;
    bool answersPayment = false;
    std::optional<std::string> invoiceId;
    std::optional<std::string> requestId;
  };
  // A counterparty's package waiting for its structural check, kept under
  // its "beef-validation-<n>" key.
  struct PendingBeefValidation {
    std::string walletId;
    std::string beefHex;
    std::optional<std::string> invoiceId;
    std::optional<std::string> fromCounterparty;
    std::optional<std::string> memo;
    std::string requestId;
  };
  const std::map<std::string, PendingReceive>& pendingReceives() const { return pendingReceives_; }
  const std::map<std::string, PendingBeefValidation>& pendingBeefValidations() const {
    return pendingBeefValidations_;
  }

 private:
  Future<void> handleBroadcastTransaction(std::shared_ptr<const BroadcastTransactionCommand> command);
  Future<void> handleImportTransaction(std::shared_ptr<const ImportTransactionCommand> command);
  Future<void> handleValidateBEEF(std::shared_ptr<const ValidateBEEFCommand> command);
  Future<void> handleExportTransaction(std::shared_ptr<const ExportTransactionQuery> query);
  Future<void> exportTransaction(std::shared_ptr<const ExportTransactionQuery> query);
  Future<void> recordHandedAddressesThenImport(std::shared_ptr<const ImportTransactionCommand> command,
                                               std::string txid, std::shared_ptr<const BEEF> beef);
  void receiveImport(const ImportTransactionCommand& command, const std::string& txid,
                     std::shared_ptr<const BEEF> beef);
  Future<std::optional<std::string>> recordHandedAddresses(std::string walletId,
                                                           std::vector<Type42Derivation> derivations);
  void validateBEEF(const ValidateBEEFCommand& command);
  Future<void> recordType42AddressesThenValidate(std::shared_ptr<const ValidateBEEFCommand> command);
  // The SPV actor's answers to what the requests above handed it.
  Future<void> handleBEEFValidationResult(std::shared_ptr<const BEEFValidationResult> result);
  Future<void> handleSPVValidationResult(std::shared_ptr<const SPVValidationResult> result);
  Future<void> answerReceivedPayment(std::shared_ptr<const SPVValidationResult> result, std::string walletId,
                                     std::optional<std::string> invoiceId, std::optional<std::string> requestId);
  Future<void> emitTransactionImported(std::shared_ptr<const SPVValidationResult> result,
                                       std::optional<std::string> requestId);
  Future<std::optional<std::string>> awaitImportApplied(std::string walletId, std::string txid);

  std::map<std::string, PendingReceive> pendingReceives_;
  std::uint64_t receiveCount_ = 0;
  std::map<std::string, PendingBeefValidation> pendingBeefValidations_;
  std::uint64_t beefValidationCount_ = 0;

  // ---- key and address requests (coordinator_key_requests.cc) ----

  Future<void> handleGenerateAddress(std::shared_ptr<const GenerateAddressCommand> command);
  Future<void> handleRegisterWatchAddress(std::shared_ptr<const RegisterWatchAddressCommand> command);
  Future<void> handleRecordType42Addresses(std::shared_ptr<const RecordType42AddressesCommand> command);
  Future<void> handleRecordType42Destinations(std::shared_ptr<const RecordType42DestinationsCommand> command);
  Future<void> handleDeriveType42Destination(std::shared_ptr<const DeriveType42DestinationCommand> command);
  Future<void> handleBrc100KeyOperation(std::shared_ptr<const Brc100KeyOperationCommand> command);
  Future<void> handleIssueAnchorKey(std::shared_ptr<const IssueAnchorKeyCommand> command);
  Future<void> handleSignWithAnchorKey(std::shared_ptr<const SignWithAnchorKeyCommand> command);

  // Also used by the transaction requests. None once the read model holds every one of `addresses` for the wallet,
  // or once the wallet projection applied a journaled event that `test`
  // accepts; else why the wait ended without (at most 32 seconds). None at
  // once for no addresses. Never throws.
  Future<std::optional<std::string>> awaitAddressRows(std::string walletId, std::vector<std::string> addresses,
                                                      std::function<bool(const runtime::EventPtr&)> test);

  // ---- coin requests (coordinator_coin_requests.cc) ----

  // Time locks: each publishes exactly one reply; the lock and the unlock
  // broadcast what the payment coordinator built (broadcastBuilt).
  Future<void> handleLockCoins(std::shared_ptr<const LockCoinsCommand> request);
  Future<void> handleUnlockCoins(std::shared_ptr<const UnlockCoinsCommand> request);
  Future<void> handleQuoteUnlockFee(std::shared_ptr<const QuoteUnlockFeeCommand> request);
  // The one rule of every answer to a lock: success exactly when there is
  // no error; the other values as given.
  static CoordinatorEventPtr lockAnswer(const LockCoinsCommand& request, std::optional<std::string> error,
                                        std::optional<OlvaneErrorCode> code = std::nullopt,
                                        std::optional<std::string> ownerAddress = std::nullopt,
                                        std::optional<std::string> txid = std::nullopt);
  // Broadcasts the package of `response` through the ARC actor: none once
  // it is accepted, else the sentence that says why not. Never throws.
  Future<std::optional<std::string>> broadcastBuilt(std::string walletId,
                                                    std::shared_ptr<const BEEFPaymentResponse> response);
  // The ARC actor's answer to `message`, a failure answer included.
  Future<runtime::MessagePtr> askBroadcastAnswer(runtime::MessagePtr message);

  // ---- split requests (coordinator_split_requests.cc) ----

  // Publishes one UTXOSplitCompleteEvent from the Benford coordinator's
  // answer, reached through the wallet manager (splitAskTimeout).
  Future<void> handleSplitUTXOs(std::shared_ptr<const SplitUTXOsCommand> command);
  // Publishes one UTXOsReleasedEvent once the wallet released the
  // reservation and the read model shows the last coin released.
  Future<void> handleReleaseUTXOs(std::shared_ptr<const ReleaseUTXOsCommand> command);
  // Publishes the UTXOSplitStartedEvent of the Benford coordinator's notice.
  Future<void> handleSplitUTXOsStarted(std::shared_ptr<const SplitUTXOsStartedMessage> message);

  // ---- received payments and held payments (coordinator_receive.cc, coordinator_settlement.cc,
  // coordinator_deferred_requests.cc) ----
 public:
  // A received payment whose submission to the ARC actor is running, kept
  // under its txid while the ask runs.
  struct PaymentAtNetwork {
    std::optional<std::string> invoiceId;
    std::optional<std::string> requestId;
    std::string walletId;
  };
  const std::map<std::string, PaymentAtNetwork>& paymentsAtNetwork() const { return paymentsAtNetwork_; }

 private:
  // None when the invoice the payment names was marked paid (or none was
  // due), else why not, logged as a warning. Never throws.
  Future<std::optional<std::string>> markInvoicePaid(std::shared_ptr<const SPVValidationResult> result,
                                                     std::string networkStatus);
  // Waits, output by output, until the read model shows each integer-indexed
  // spendable output of the payment available; a lag is only logged.
  Future<void> awaitPaymentOutputs(std::string walletId, std::string txid, ValueList outputs);
  void handleBroadcastAccepted(const std::string& txid, const std::string& networkStatus);

  std::map<std::string, PaymentAtNetwork> paymentsAtNetwork_;

  // The settlement of one package (coordinator_settlement.cc), kept under
  // the settled txid until every broadcast it sent was answered or its
  // 60-second timer ran out.
  struct PendingSettlement {
    std::string walletId;
    std::string requestId;
    std::set<std::string> outstanding;
    std::vector<std::string> submitted;
    std::vector<std::pair<std::string, std::string>> failures;  // txid, error; in arrival order
    std::int64_t skippedCount = 0;
    std::uint64_t number = 0;
    std::optional<Timer> timer;
  };

 public:
  // True while a settlement of `txid` is pending (for inspection).
  bool settlementPending(const std::string& txid) const { return pendingSettlements_.contains(txid); }
  // The number of txids pending settlements sent and wait for.
  std::size_t settlementBroadcastCount() const { return settlementOfTxid_.size(); }

 private:
  Future<void> handleSettleBEEF(std::shared_ptr<const SettleBEEFCommand> command);
  Future<void> keepSettledAncestors(std::string walletId, std::string txid, std::shared_ptr<const BEEF> beef);
  void completeSettlementIfDone(const std::string& settledTxid);
  void onSettlementTimeout(const std::string& settledTxid, std::uint64_t number);
  void handleBroadcastSucceeded(const std::string& txid);
  void handleBroadcastFailed(const std::string& txid, const std::string& error);
  void cancelSettlements();

  std::map<std::string, PendingSettlement> pendingSettlements_;
  std::map<std::string, std::string> settlementOfTxid_;
  std::uint64_t settlementCount_ = 0;

  // Held (deferred) payments (coordinator_deferred_requests.cc): each
  // request ends in exactly one reply event.
  Future<void> handleReclaimDeferredPayment(std::shared_ptr<const ReclaimDeferredPaymentCommand> request);
  Future<void> handleCancelDeferredPayment(std::shared_ptr<const CancelDeferredPaymentCommand> request);
  Future<void> handleCheckDeferredPaymentStatus(std::shared_ptr<const CheckDeferredPaymentStatusCommand> request);
  Future<void> handleBroadcastDeferredPayment(std::shared_ptr<const BroadcastDeferredPaymentCommand> request);
  // The reclaim's steps after the checks; throws what the handler reports.
  Future<void> reclaimHeldInputs(std::shared_ptr<const ReclaimDeferredPaymentCommand> request,
                                 std::shared_ptr<DeferredPaymentReclaimedEventFields> reply);
  // None when the read model shows what the network's answer journaled,
  // else the items it does not show yet (logged as a warning).
  Future<std::optional<std::string>> awaitNetworkAnswerApplied(std::string walletId, std::string txid,
                                                               std::string rawHex,
                                                               std::shared_ptr<const DeferredPaymentNetworkResult> result,
                                                               DateTime since);
  // The package of a stored transaction with its ancestry, or why none.
  Future<std::pair<std::optional<Bytes>, std::optional<std::string>>> rebuildDeferredBeef(BitcoinTransaction transaction);

  // ---- payment channels (coordinator_channels.cc) ----

  // The seven channel requests go to the channel adapter; each entry
  // returns once the adapter took the request, which it answers later.
  Future<void> handleOpenChannel(std::shared_ptr<const OpenChannelCommand> request);
  Future<void> handleAcceptChannel(std::shared_ptr<const AcceptChannelCommand> request);
  Future<void> handleRejectChannel(std::shared_ptr<const RejectChannelCommand> request);
  Future<void> handleChannelPay(std::shared_ptr<const ChannelPayCommand> request);
  Future<void> handleCloseChannel(std::shared_ptr<const CloseChannelCommand> request);
  Future<void> handleExpireChannel(std::shared_ptr<const ExpireChannelCommand> request);
  Future<void> handleClaimChannelRefund(std::shared_ptr<const ClaimChannelRefundCommand> request);
  // Makes the channel adapter when none is given and a channel manager is
  // configured, and the failed-funding hook when none is given.
  void makeChannelAdapter();
  // Starts the three recovery steps without waiting: report the channels
  // that never finished opening, arm the settlement of served channels,
  // resume client channels that were funding or closing. Nothing without a
  // channel adapter.
  void startChannelRecovery();
  // Each reads every wallet's channels from the read model; a failure ends
  // the step with one warning. Never throws.
  Future<void> reportUnfinishedChannels();
  Future<void> settleServedChannels();
  Future<void> resumeClientChannels();
  // Tells the channel manager RecordFundingFailedMessage for every channel
  // the failed channel-funding payment names ("channel:<channelId>" among
  // its recipient addresses). Never throws.
  Future<void> failChannelOfFunding(std::string walletId, std::string fundingTxid, std::string status);

  // The channel adapter when it is the coordinator's own kind; none: the
  // channel requests are not handled.
  std::shared_ptr<ChannelP2PAdapter> channels_;

  WalletCoordinatorConfig config_;
  Logger& logger_;
  runtime::ActorRefPtr self_;

  StreamController<CoordinatorEventPtr> eventStream_;
  std::optional<std::deque<CoordinatorEventPtr>> startupEvents_{std::in_place};
  // Events waiting for the queued flush of the start-up buffer, so that none
  // overtakes a buffered one.
  std::optional<std::deque<CoordinatorEventPtr>> flushing_;

  std::optional<StreamSubscription<runtime::EventPtr>> appliedSubscription_;
  std::map<std::string, BalanceFigures> announcedBalances_;
  // Wallets with an announcement queued and not yet begun: it reads the
  // balances when it begins, so an event that finds one queued adds none.
  std::set<std::string> queuedAnnouncements_;
  Future<void> announcing_;
  bool announcementsStopped_ = false;
  bool stopped_ = false;

  std::unordered_map<std::string, Completer<CoordinatorEventPtr>> awaitedReplies_;
  bool repliesClosed_ = false;

  std::optional<Timer> deadlineTimer_;
  bool sweeping_ = false;

  std::optional<HeaderSyncStatus> headerSyncStatus_;
};

}  // namespace qm::wallet::coordinator
