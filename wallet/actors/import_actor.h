#pragma once

// `ImportActor` ("import-actor"): restores a wallet's history from key
// material. It creates the wallet (or opens an existing one and recovers its
// keys), discovers the wallet's used addresses through the block explorer,
// fetches every confirmed transaction of those addresses with its merkle
// proof, records them in block order through the wallet aggregate, and
// reports its progress and outcome as import notifications.
//
// Invariants:
// - one import runs at a time; further requests wait in arrival order, each
//   told as it is queued (a WalletImportQueuedEvent naming the wallet whose
//   import runs), and a request for the wallet that runs or waits already is
//   dropped with a warning; an import that fails releases the actor exactly
//   as one that succeeds, and the oldest waiting request starts then (its
//   first progress says so);
// - the message handler never waits for an import: the import is its own
//   task, and the aggregate's answers reach it through the handler while it
//   waits (a completion is always registered before the command it awaits is
//   told);
// - the fraction an import reports follows its work (ImportShare): each
//   chain's lookups move it within a part of their own, the transactions
//   found have the part their fetching and recording take, none when
//   nothing is fetched, and it never goes back;
// - an address counts as used (the completion's address count, the
//   discovery's counts) only when the explorer gave it a history;
// - every failure of an import becomes one `WalletImportFailedEvent`, a
//   success one `WalletImportCompletedEvent`; what was journaled before a
//   failure stays, and a resumed import continues from there;
// - a new import asked to defer its history makes the wallet (its key in
//   the secure store, the read model holding it) and adds its lock keys,
//   asks the block explorer nothing, and ends with a completion that says
//   the history was deferred;
// - key material is held only in wiping secret buffers and appears in no
//   notification, log line or error text;
// - every wait of an import is raced against its cancel signal (reads of the
//   wallet's coins excepted), a read of the secure store too, which may wait
//   on the keychain's prompt: it is given up and its late answer dropped; a
//   CancelImportMessage for the wallet (its deletion sends one) fires it, and
//   takes a request of that wallet out of the queue, each ending as
//   cancelled; the lookups the import drives (the address scan, the
//   transaction and parent fetches, the search for unmined payments to
//   listed addresses) stop before their next lookup and report nothing
//   more, so no address or transaction of a cancelled wallet is asked for
//   after the one that was in flight;
// - a StopImportsMessage (the library's stop) ends every import before
//   anything it uses goes: the running one is cancelled and awaited, the
//   queue is dropped, and from then on nothing is published or started. The
//   stopped imports are not announced as cancelled: what they owe stays
//   owed for the next start. The work a stopped import drove outlives it
//   only on what it owns (the data source's shared state, its own counters)
//   and reports nothing.
// Logs go to the logger "ImportActor".

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/crypto/secret.h"
#include "platform/log/datetime.h"
#include "platform/log/logger.h"
#include "runtime/actor.h"
#include "runtime/actor_ref.h"
#include "runtime/event.h"
#include "wallet/actors/import_messages.h"
#include "wallet/actors/wallet_import_interface.h"
#include "wallet/core/discovered_address.h"
#include "wallet/model/import_step.h"
#include "wallet/model/secure_storage.h"

namespace qm::bsv {
class Transaction;
}

namespace qm::wallet {

class AddressDiscoveryService;
class BlockchainDataSource;
class ImportShare;
class LockKeyAddedResponse;
class ReadModelStorage;
class TransactionImportService;
class TransactionRecordedResponse;
class UnminedPaymentFinder;
class UTXOReceivedResponse;
class WalletCommand;
struct ImportedTransaction;

struct ImportActorDependencies {
  std::shared_ptr<BlockchainDataSource> dataSource;
  std::shared_ptr<ReadModelStorage> storage;
  std::shared_ptr<SecureStorage> secureStorage;
  runtime::ActorRefPtr walletManager;
  // The wallet projection "projection-wallet-projection", or null: without
  // one no barrier waits, and each transaction waits for the aggregate's
  // answer instead.
  runtime::ActorRefPtr walletProjection = nullptr;
  // Publishes one notification; never waits, never fails.
  std::function<void(WalletImportNotificationPtr)> notify;
  // The wall clock of the unmined-payment finder's lock-time check; the
  // loop's when empty.
  std::function<DateTime()> clock = nullptr;
};

class ImportActor : public runtime::Actor, public std::enable_shared_from_this<ImportActor> {
 public:
  static constexpr const char* kActorName = "import-actor";
  // How long the aggregate's answers are awaited.
  static constexpr Duration kAskTimeout = Duration::seconds(30);
  // The unmined ancestors collected for one unmined payment.
  static constexpr std::size_t kUnminedAncestorLimit = 25;
  // Parent transactions read at once.
  static constexpr std::size_t kParentWorkers = 6;

  explicit ImportActor(ImportActorDependencies dependencies);
  ~ImportActor() override;

  Future<void> onMessage(runtime::MessagePtr message) override;
  // A stop that did not go through StopImportsMessage (a restart, a stop of
  // this actor alone) cancels as that message does, without waiting.
  Future<void> postStop() override;

  // The coarse phase of a step: "setup" while the wallet is made or
  // opened, "discovery" while its addresses are looked up, "import" while
  // its transactions are fetched and recorded, "finalize" from then on.
  static std::string phaseOf(ImportStep step);

 private:
  friend class ImportActorProbe;

  // The keys phase 2 discovers from: a WIF key, else an extended private key.
  struct ImportKeys {
    std::optional<crypto::SecretBytes> wif;
    std::optional<crypto::SecretBytes> xpriv;
  };
  using Request = std::shared_ptr<const ImportWalletMessage>;
  using RecordedAnswer = std::shared_ptr<const TransactionRecordedResponse>;
  using LockKeyAnswer = std::shared_ptr<const LockKeyAddedResponse>;

  // ---- frame: queue, phases, progress, barrier, cancellation ----
  Future<void> handleImportWallet(std::shared_ptr<const ImportWalletMessage> request);
  Future<void> handleLockKeyAdded(std::shared_ptr<const LockKeyAddedResponse> response);
  Future<void> handleTransactionRecorded(std::shared_ptr<const TransactionRecordedResponse> response);
  Future<void> handleUTXOReceived(std::shared_ptr<const UTXOReceivedResponse> response);
  Future<void> handleCancelImport(std::shared_ptr<const CancelImportMessage> request);
  Future<void> handleStopImports(std::shared_ptr<const StopImportsMessage> request);
  // Marks the actor stopped, drops the queue and fires the running import's
  // cancel signal.
  void beginStop();

  void enqueueImport(Request request);
  void startImport(Request request);
  Future<void> runImport(Request request);
  void reportProgress(ImportStep step, const std::string& message, std::int64_t addressesFound,
                      std::int64_t totalAddresses, std::int64_t transactionsProcessed, double progress,
                      std::int64_t totalTransactions);
  void completeImport(const std::string& walletId);
  // The end of an import asked to defer the history: one completion with
  // `historyDeferred` and no counts.
  void completeDeferred(const std::string& walletId);
  void notifyImportFailed(const std::string& walletId, const std::string& error, bool cancelled = false,
                          std::optional<OlvaneErrorCode> code = std::nullopt);
  void releaseImport(const std::string& walletId);
  void publish(WalletImportNotificationPtr notification);
  // Told to the wallet manager inside a WalletCommandMessage, the import
  // actor as sender.
  void tellWallet(const std::string& walletId, std::shared_ptr<const WalletCommand> command);
  // None when applied (or without a wallet projection); else the reason the
  // wait ended. Started before the command whose event it waits for.
  Future<std::optional<std::string>> awaitApplied(std::function<Future<bool>()> alreadyApplied,
                                                   std::function<bool(const runtime::EventPtr&)> matches);
  // The future's outcome, or ImportCancelledException when the running
  // import's cancel signal fires first (the future's late outcome is then
  // dropped). Without a running import, the future itself.
  template <class T>
  Future<T> cancellable(Future<T> future);
  // Whether the running import's cancel signal has fired, for the work it
  // drives to ask between two lookups: that work outlives the import's end
  // at the cancel, and stops before its next lookup. The test stays with
  // this import (a later import has a signal of its own); without a running
  // import it answers false.
  std::function<bool()> cancelledTest() const;

  // ---- set-up and discovery (import_actor_setup.cc) ----
  Future<void> createWallet(Request request);
  Future<ImportKeys> openExistingWallet(Request request);
  Future<void> addLockKeys(Request request);
  Future<std::vector<DiscoveredAddress>> discoverAddresses(Request request, ImportKeys keys);
  Future<std::vector<DiscoveredAddress>> discoverAddressesForXpriv(Request request, crypto::SecretBytes xpriv);
  Future<std::vector<DiscoveredAddress>> discoverAddressesForWif(Request request, crypto::SecretBytes wif);
  Future<std::vector<DiscoveredAddress>> scanListedAddresses(Request request);
  Future<void> registerAddresses(std::string walletId, std::vector<DiscoveredAddress> addresses);

  // ---- transaction import (import_actor_transactions.cc) ----
  Future<void> importTransactions(Request request, std::vector<DiscoveredAddress> addresses);
  // The number of wallet outputs recorded.
  Future<std::int64_t> processImportedTransaction(ImportedTransaction imported, Request request,
                                                  std::string listingAddress,
                                                  std::shared_ptr<std::vector<DiscoveredAddress>> addresses);
  Future<std::map<std::string, std::string>> fetchParents(std::set<std::string> parentTxids);
  Future<std::vector<std::pair<std::string, std::int64_t>>> findSpentWalletUTXOs(bsv::Transaction tx,
                                                                                 std::string walletId);

  ImportActorDependencies deps_;
  Logger& logger_;
  std::shared_ptr<AddressDiscoveryService> discovery_;
  std::shared_ptr<TransactionImportService> importService_;
  std::shared_ptr<UnminedPaymentFinder> unminedFinder_;

  std::optional<std::string> currentWalletId_;
  std::optional<Completer<void>> cancelSignal_;
  // The running import's task, awaited by a stop.
  std::optional<Future<void>> running_;
  // Set by the stop: nothing is published or started any more.
  bool stopped_ = false;
  // The running import's share done, laid out by its discovery.
  std::shared_ptr<ImportShare> share_;
  std::vector<Request> queue_;
  std::int64_t addressCount_ = 0;
  // Every address the running import looked up so far, used or not.
  std::int64_t addressesLookedUp_ = 0;
  std::int64_t totalTransactions_ = 0;
  std::int64_t processedTransactions_ = 0;
  std::int64_t skippedTransactions_ = 0;
  std::int64_t failedTransactions_ = 0;
  // Why the failed ones were not brought in (commonMissCause of each).
  std::optional<ImportMissCause> missCause_;
  std::vector<std::string> unminedPayments_;
  std::map<std::string, DiscoveredAddress> unusedAddresses_;
  std::map<std::string, Completer<RecordedAnswer>> pendingRecordings_;
  std::optional<Completer<LockKeyAnswer>> pendingLockKey_;
  std::set<std::string> lockKeyAddresses_;
};

template <class T>
Future<T> ImportActor::cancellable(Future<T> future) {
  if (!cancelSignal_) return future;
  Completer<T> result;
  future.onComplete([result](const Future<T>& done) mutable {
    if (!result.isCompleted()) qm::detail::forwardOutcome(done, result);
  });
  cancelSignal_->future().onComplete([result](const Future<void>&) mutable {
    if (!result.isCompleted()) result.completeError(ImportCancelledException());
  });
  return result.future();
}

}  // namespace qm::wallet
