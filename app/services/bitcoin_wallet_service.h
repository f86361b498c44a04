#pragma once

// `BitcoinWalletService`: the one wallet facade of the user-interface side.
// Screens and services reach the wallet worker only through it.
//
// It starts a small actor system on the user-interface loop with two actors,
// "wallet-event-listener" (through which everything from the worker arrives)
// and "wallet-bridge" (WalletBridgeActor, which runs the worker), waits at
// most 30 seconds for the worker's "WalletInitialized", and then offers:
//   - eventStream: every message from the worker after the facade has
//     handled it, in arrival order (the worker's key-store and token requests
//     are answered here and never appear on it; the key-store answers are
//     WorkerKeychainAnswers');
//   - sendCommand / walletRequest: one message out, its answer picked from
//     eventStream by the key the answer repeats; a time-out never cancels the
//     work in the worker;
//   - the active wallet of the network (kept in the keychain), the peer-id
//     and header-backfill settings, the wallet imports under way (kept in the
//     keychain so that an interrupted import resumes at the next start), and
//     the operations with one answer.
//
// The wallet imports, and the history they owe. Every import has a pending
// entry in the keychain from before the worker is told to make its wallet
// until its history is checked whole, and the entry is owed from that
// moment (offline or online: whatever cuts the import off leaves a wallet
// whose history was never checked). A new import is told to the worker only
// once its entry is stored; a write the keychain fails is tried again on
// the loop's clock (kPendingWriteRetryFirst, kPendingWriteRetries), and a
// new import whose entry it never takes starts nothing: its completion
// (success false, ErrorCode importNotStored) says so on its events. One import per wallet runs at a
// time: a resume of a wallet whose import runs joins it. What runs is what
// reached the worker: the bridge answers each import command whether the
// worker got it, and one it did not get (no port while a worker starts
// again, a worker gone) runs nowhere and goes again at the next "ready" or
// end of an import, a new import with its keys, a resume from its entry.
// The facade alone resumes what is owed, and only while the network's one
// state (setNetworkState) answers: at the worker's "ready", when the state
// comes to answer, after an import of the wallet ends, at the foreground.
// A failure that may leave the wallet made keeps the entry owed and is
// tried again while the state answers, after a back-off that starts at
// kImportRetryFirst and doubles up to kImportRetryMost (the loop's clock);
// only failures no outage explains count (an explorer that answered with an
// error or too slowly, chainServiceAnsweredError or chainServiceSlow,
// whatever the state did during the run;
// any other failure when it comes while the state answers, whether or not
// the state went and came back during the run), so a
// back-off is kept through an outage: the state's turn
// from not answering to answering tries at once what is owed and waits out
// no back-off, and a back-off's own try comes at its time (or at that turn,
// when its time passed during the outage); importRetry says what waits, why
// and until when. Only a completed history, the wallet's real absence, its
// deletion or a cancel ends an entry; a worker that could not read whether
// the wallet is made keeps it. A wallet an
// import made becomes the active wallet when none is, as a created one
// does; a wallet being deleted never does, and its import in the worker
// ends; a new import of that wallet the worker never got is dropped, not
// sent again.
//
// The deletion of a wallet is one act (deleteWallet; a DeleteWalletCommand
// handed to sendCommand runs it too), owed as an import is: the wallet's
// id is stored in the keychain entry "pending_wallet_deletions" (beside the
// pending imports) before anything of it is removed, and from then on the
// wallet is listed nowhere (the facade's WalletListRule), is never made
// active nor resumed, loses every key name and its kind, and is sent to the
// worker at each "ready" until the worker answers that it is gone
// (WalletDeleted; the worker answers so for a wallet it does not have). A
// worker's failed answer, or one that never comes (a worker not ready, or
// one that ends), leaves it owed. The entry ends only with that answer and
// no key name of the wallet left: a key that could not go is tried again
// at each start (completeOwedDeletions, which the start-up runs before any
// list is shown). While it is owed, the worker's reads of the wallet's key
// names find nothing and its writes of them are refused, so that nothing
// the worker held or derives writes a name of the wallet back. A restore
// that brings the wallet back (applied at the start, before the record is
// read here) is the person's later word: it ends the wallet's entry
// (wallet_restore_service.h), and a backup leaves out a wallet whose
// deletion is owed (wallet_backup_service.h).
//
// What of the record does not read is never taken for nothing owed, and
// hides only what it names. An entry whose wallet id reads keeps that
// wallet out of every list, also one whose removal this build does not know
// (written by a later build), which is otherwise left byte for byte as it
// was stored and held for that build (the wallets pane names it). A text
// that does not read as a list, or an item of it that names no wallet,
// keeps no wallet out (but the one a single entry written outside a list
// names, held as a removal not known): the other wallets are listed, usable
// and can be deleted, the rule notes that the pane says the record was kept
// as it was, nothing is deleted on its word, and its text is never written
// over (an item that does not read is written back byte for byte with the
// list; a text that is no list is kept aside, byte for byte under a name of
// its own, by the first deletion's write, which stores a list in its place,
// and read with the record ever after: owed_wallet_deletion.h). Only a
// record the keychain does not read (locked: read again once the keychain's
// own look finds the record's entry open and tells; or unreadable, read
// again every kOwedDeletionsReadRetry) may hide any wallet: until it reads,
// no wallet is listed (the rule holds the lists, saying why), none is made
// active, and a deletion is refused before anything is asked of the person
// (deletionRefusal).
//
// The facade owns the wallet list rule (wallet_list_rule.h), put in force
// when the facade is made and taken out at its shutdown. The rule also
// holds the wallets none of whose keys is on this device
// (checkWalletKeys): they are listed so, and never made active, paid from
// nor paid into.
//
// The stored list is never written over unread: while the keychain fails
// its read, saves wait (this run's entries stay in memory) and the read is
// tried again before the next save, at "ready" and at the foreground; the
// entries read are merged with this run's. A new import is not told to the
// worker meanwhile: it waits for the read (tried again on the write's bound,
// kPendingWriteRetryFirst doubled kPendingWriteRetries times, and at each
// of those chances) and the write of its entry, and when the list does not
// read within that bound it starts nothing, as one whose write failed
// (success false, ErrorCode importNotStored). A resume goes on at once.
// Only a keychain that does not read the list holds imports so: a stored
// text that does not read as a list holds nothing back. It is kept aside,
// byte for byte under a name of its own, by the first write, which stores a
// list in its place, and read with the list ever after; a single entry
// written outside a list is owed as any and carried by that list
// (pending_wallet_import.h). An item of the list that does not read is
// written back as it was stored.
//
// Key material answered to the worker stays in SecretBytes; no log line or
// text form holds it. Everything runs on the user-interface loop; make it
// with create() and keep it for the application's run.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/models/app_error.h"
#include "app/models/node_config.h"
#include "app/models/wallet_policy.h"
#include "app/services/keychain_storage_impl.h"
#include "app/services/network_state.h"
#include "app/services/node_config_service.h"
#include "app/services/owed_wallet_deletion.h"
#include "app/services/pending_wallet_import.h"
#include "app/services/read_model_lag.h"
#include "app/services/secure_storage_service.h"
#include "app/services/wallet_bridge_actor.h"
#include "app/services/wallet_list_rule.h"
#include "app/services/wallet_request.h"
#include "app/services/wallet_service_failure.h"
#include "app/services/worker_keychain_answers.h"
#include "app/wallet_worker/wallet_message_registry.h"
#include "platform/async/async_mutex.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/value/bigint.h"
#include "platform/crypto/secret.h"
#include "platform/value/value.h"
#include "wallet/model/payment_privacy.h"

namespace qm::runtime {
class LocalActorSystem;
}

namespace qm::app::worker {
class CoinsLockedEvent;
class CoinsUnlockedEvent;
class InvoiceCreatedEvent;
class BEEFCreatedEvent;
class WalletImportCompletedEvent;
class WalletImportProgressEvent;
class WalletImportQueuedEvent;
}  // namespace qm::app::worker

namespace qm::app {

// What the Benford split answers.
struct BenfordSplitResult {
  // None when the wallet's answer gave a fee that does not read.
  std::optional<BigInt> feeSats;
  std::int64_t newCoins = 0;
  std::int64_t transactions = 0;
};

// The wallets of the wallet database, as the facade needs them to choose an
// active wallet. The start-up wires the wallet query service in.
class WalletDirectory {
 public:
  virtual ~WalletDirectory() = default;
  // Every wallet id, newest first; fails with the database's error when the
  // wallet database is not open.
  virtual Future<std::vector<std::string>> allWalletIdsNewestFirst() = 0;
  // Whether the wallet exists in the wallet database.
  virtual Future<bool> walletExists(std::string walletId) = 0;
};

// How a resume of an import went: it was sent to the worker; an import of
// the wallet runs already and the caller follows that one (nothing was
// sent); or it cannot run now (the network's state does not answer, or an
// address scan of the wallet runs), so the entry stays owed and resumes by
// itself when it can.
enum class ImportStart { started, joined, waiting };

// The login of the local regression-test node; only a "regtest" start carries it.
struct RegtestNodeRpc {
  std::optional<std::string> url;
  std::optional<std::string> user;
  std::optional<crypto::SecretBytes> password;
};

class BitcoinWalletService : public std::enable_shared_from_this<BitcoinWalletService> {
 public:
  struct Options {
    // The keychain; must outlive the facade.
    host::SecureStorage* keychain = nullptr;
    // The application documents directory (the wallet database lives there).
    std::string documentsDirectory;
    // Starts the wallet worker (see WalletBridgeActor).
    WalletWorkerLauncher launcher;
    // The process's resident memory in bytes, for the worker's exit notes.
    std::function<std::int64_t()> residentMemory;
    // The folder holding the application's assets ("assets/headers/...").
    std::string assetsDirectory;
    // The wallets of the database, for the active-wallet choice; may be null
    // (then no wallet is ever chosen for the user).
    std::shared_ptr<WalletDirectory> wallets;
    // Reads every wallet's receive split (wallet id to split); may be null.
    std::function<Future<std::map<std::string, ReceiveSplit>>()> receiveSplitLoader;
    RegtestNodeRpc regtestRpc;
    // The block explorer's host the worker is started with (scheme and host);
    // empty: the build's, blockExplorerHost().
    std::string blockExplorerHost;
    // Forgets the kind and settings of a deleted wallet (its wallet policy);
    // may be null. Its failure is logged.
    std::function<Future<void>(std::string walletId)> forgetWalletKind;
  };

  static std::shared_ptr<BitcoinWalletService> create(Options options);
  ~BitcoinWalletService();

  // ---- start-up and shutdown ----

  // Starts the wallet side and completes once the worker has confirmed its
  // start. Fails with TimeoutError "Wallet isolate initialization timeout"
  // after 30 seconds, with the worker's refusal (a WorkerRefusal "Wallet
  // isolate initialization failed: <error>", "null" for none) when it
  // refuses, or with a step's own failure; each releases what was started
  // (no worker left running). A second call only logs.
  Future<void> initialize(NodeConfigService* nodeSettings, std::string network,
                          std::optional<NodeConfig> nodeConfig = std::nullopt);
  // Stops the worker (at most 30 seconds), the actors and the actor system,
  // then closes eventStream. Before the start it only stops what was
  // started before it: the record of the deletions under way is not read
  // again, nor the active wallet on the keychain's opening, even while the
  // facade itself lives on.
  Future<void> shutdown();

  bool isInitialized() const { return initialized_; }
  const std::string& network() const { return network_; }

  // ---- events and requests ----

  WalletEvents eventStream() const { return events_.stream(); }
  // The messages kept as sync state, in the order of their last arrival:
  // the last "initializing" status and, since it, the last "fully_initialized"
  // or "p2p_error" status and the last of each header sync event.
  std::vector<worker::WalletMessagePtr> syncStateEvents() const;
  std::optional<std::int64_t> blockHeight() const { return blockHeight_; }
  // The worker's last report that the wallet's read model stopped at a
  // journal event it could not apply; none while it applies events (and
  // from each start of the worker until it reports again).
  const std::optional<ReadModelLag>& readModelBehind() const { return readModelLag_; }

  // Hands a message to the bridge (payments first get the sending privacy of
  // their wallet; a deletion runs deleteWallet, whose failure is logged).
  // StateError "Wallet service not initialized" before the start.
  void sendCommand(worker::WalletMessagePtr message);
  // The message unchanged unless it is a payment without privacy; such a
  // payment gets the privacy of its wallet's receive split (the active wallet
  // when it names none; `automatic` for a wallet without a split) as a copy
  // with the same message id.
  static worker::WalletMessagePtr withSendingPrivacy(const worker::WalletMessagePtr& message,
                                                     const std::map<std::string, ReceiveSplit>& receiveSplits,
                                                     const std::string& activeWalletId);
  // Sends a transaction status check when started; nothing otherwise.
  void triggerTransactionStatusCheck();

  // walletRequest over this facade's eventStream and sendCommand.
  template <class T>
  Future<std::shared_ptr<const T>> request(worker::WalletMessagePtr message, std::function<bool(const T&)> match,
                                           std::optional<Duration> timeout = kWalletRequestTimeout) {
    auto self = shared_from_this();
    return walletRequest<T>(std::move(message), eventStream(), std::move(match),
                            [self](worker::WalletMessagePtr m) { self->sendCommand(std::move(m)); }, timeout);
  }

  // The built-in header window of the main network; none for other networks
  // or when the asset cannot be read (logged).
  std::optional<Bytes> loadHeaderCheckpoint(std::string_view network) const;

  // ---- active wallet, settings, imports ----

  static std::string activeWalletKeyFor(std::string_view network);
  const std::string& activeWalletId() const { return activeWalletId_; }
  // The stored active wallet of the network, or none.
  Future<std::optional<std::string>> getActiveWalletId();
  // Holds the id at once, writes it to the keychain, then tells the worker
  // and activeWalletChanges. The keychain's failure is passed on; a wallet
  // that may not be active (left out, or without its keys here) is refused
  // with a CodedException walletKeysNotHere (walletNone when left out) and
  // changes nothing.
  Future<void> setActiveWalletId(std::string walletId);
  // Checks which wallets have their keys here (checkWalletKeys), then: the
  // stored id, else the newest wallet of the database with its keys here,
  // passing over a wallet being deleted and one without keys; nothing when
  // none (and nothing while the keychain fails the read of the wallet
  // deletions under way: the choice is made once they read). A keychain
  // that could not make the read (locked, or could not be read) leaves the
  // active wallet not known: nothing is written and no other wallet is made
  // active, and it is done again once the keychain opens.
  Future<void> restoreActiveWallet();
  // Finds which wallets of the database have none of their keys on this
  // device (listing the keychain's names, which asks for no unlock) and
  // sets the rule so; when that changed, a WalletStatus of
  // wallet_keys_checked on eventStream has the lists read again. A listing
  // the keychain refuses leaves the rule as it was (logged). Never fails.
  Future<void> checkWalletKeys();
  // None of the wallet's keys is on this device, as the last check found.
  bool keysNotHere(const std::string& walletId) const { return lists_->keysNotHere(walletId); }
  // False while the last restoreActiveWallet could not read the stored id,
  // or waits for the wallet deletions under way to read.
  bool activeWalletKnown() const { return !activeWalletUnread_ && !activeWalletWaits_; }
  BroadcastStream<std::string> activeWalletChanges() const { return activeWalletChanges_.stream(); }

  void updatePeerId(std::string peerId);
  void setHeaderBackfillAllowed(bool allowed);
  // Asks the worker to try the header download and the Bitcoin peers again
  // (after a start that reached neither); it reports with its statuses,
  // "network_retried" last. Nothing before the start.
  void retryNetwork();
  bool headerBackfillAllowed() const { return headerBackfillAllowed_; }

  // The first wait before an owed history is tried again after a failure,
  // doubled at each failure that follows, and the longest wait.
  static constexpr Duration kImportRetryFirst = Duration::seconds(30);
  static constexpr Duration kImportRetryMost = Duration::minutes(30);
  // A write of the pending list the keychain fails is tried again after
  // this wait, doubled at each try, this many times; after that at the next
  // save, "ready", foreground and stop. A new import whose save waits for
  // the stored list to read has its read tried again on the same bound.
  static constexpr Duration kPendingWriteRetryFirst = Duration::seconds(1);
  static constexpr int kPendingWriteRetries = 3;
  // While the keychain cannot read the deletions under way (not a locked
  // keychain, whose own look tells when it opens), they are read again after
  // this wait, until they read.
  static constexpr Duration kOwedDeletionsReadRetry = Duration::seconds(5);

  // The network's one state, which decides when an owed history is looked
  // up; its listeners' every call is a chance to resume, and a turn from
  // not answering to answering resumes what waits out no back-off (a
  // back-off is kept through the outage). Without one (tests of other
  // things) the network counts as answering.
  void setNetworkState(std::shared_ptr<NetworkStateSource> source);
  // Whether the network's state answers now (NetworkStateFacts::answers;
  // "starting" and "alone" do not): the one test by which the facade looks
  // an owed history up, for a place that must agree with it (an import
  // that would look its history up now, or defer it).
  bool networkAnswers() const;

  // Starts an import from exactly one of xpriv and wif and answers the new
  // wallet id at once. StateError before the start; ArgumentError "Provide
  // exactly one of xpriv or wif" otherwise. The pending entry, owed from
  // the start, is stored before the worker is told, so no step of the
  // import can be cut off without it. With `deferHistory` the worker makes
  // the wallet with its keys and looks no history up; it resumes by itself
  // when the network answers.
  std::string startWalletImport(std::int64_t gapLimit, std::vector<crypto::SecretBytes> lockKeyWifs,
                                std::string walletName, std::optional<crypto::SecretBytes> wif,
                                std::optional<crypto::SecretBytes> xpriv, bool deferHistory = false);
  // The person's resume (Try again, Rescan History, Resume import): joined
  // while an import of the wallet runs (nothing sent; follow it through
  // walletImportEvents), waiting while it cannot run (the entry is marked
  // owed and resumes by itself), started otherwise. The back-off of earlier
  // failures does not hold the person back. StateError before the start.
  ImportStart resumeWalletImport(std::int64_t gapLimit, std::string walletId, std::string walletName);
  // Reads the stored list (until a read succeeds) and resumes every pending import
  // that does not run, is not waiting out its back-off and may run now (the
  // network answers); answers the number pending afterwards, 0 before the
  // start. The foreground calls it.
  Future<std::size_t> resumePendingImports();
  bool isImportPending(const std::string& walletId) const;
  // The wallet's pending entry says that its history is owed.
  bool historyOwed(const std::string& walletId) const;
  // An import of the wallet was handed to the worker, reached it, and has
  // not ended.
  bool importRunning(const std::string& walletId) const;
  // The wallet was deleted in this run, or its deletion is owed from an
  // earlier one (read from the record).
  bool walletDeleted(const std::string& walletId) const;
  std::vector<PendingWalletImport> pendingImports() const;

  // An owed history that waits out a back-off after imports whose failures
  // no outage explains; none while nothing answers.
  struct ImportRetryState {
    int failures = 0;                        // in a row, each one no outage explains
    DateTime nextTryAt;                      // local time (loopNow()) it is tried again by itself
    std::optional<std::string> lastError;    // the worker's error text of the last failure
    std::optional<ErrorCode> lastErrorCode;  // its code, when it carried one
    std::int64_t transactionsFailed = 0;     // transactions the last import could not bring in (0 when it failed outright)
  };
  // The back-off the wallet's owed history waits out now: none when nothing
  // is owed, while it runs, while the network's state does not answer (the
  // back-off is kept, and shown again once it answers unless its time
  // passed meanwhile) and once the wait is over.
  std::optional<ImportRetryState> importRetry(const std::string& walletId) const;

  // The import of the wallet that runs in the worker now; none while none runs.
  struct RunningImportState {
    DateTime startedAt;              // local time this run of the import began (a joined page shows its elapsed from here)
    std::optional<double> fraction;  // the highest progress fraction (0..1) the worker has reported for this run; never goes back
    // The worker holds this run back behind another wallet's import: it
    // said so, and has reported no progress of the run since (its first
    // progress is its start). Nothing of the wallet is looked up meanwhile.
    bool waitsTurn = false;
    // While it waits: the wallet whose import runs ahead of it, and that
    // wallet's name as its pending entry holds it; none when not known.
    std::optional<std::string> waitsBehind = std::nullopt;
    std::optional<std::string> waitsBehindName = std::nullopt;
    // The run's last progress report (its step and counts); null before the
    // first.
    std::shared_ptr<const worker::WalletImportProgressEvent> lastProgress = nullptr;
  };
  // None while no import of the wallet runs (an address scan is no import).
  std::optional<RunningImportState> runningImport(const std::string& walletId) const;

  // The wallet id of each change of the pending entries or of what runs: an
  // entry added, read from the store, owed, resumed, ended or removed; a
  // back-off armed or over; a run that starts, waits its turn in the worker,
  // is started there, reports a higher fraction or ends.
  BroadcastStream<std::string> pendingImportChanges() const { return pendingImportChanges_.stream(); }
  // The import's events: progress, its wait for its turn, confirmations,
  // completion and errors of that wallet.
  WalletEvents walletImportEvents(std::string walletId) const;
  // Looks the addresses' history up; answers the first completion of that
  // wallet, with no time limit. WalletServiceFailure walletNotReady before
  // the start.
  Future<std::shared_ptr<const worker::WalletImportCompletedEvent>> scanAddresses(std::vector<std::string> addresses,
                                                                                   std::string walletId,
                                                                                   std::string walletName);

  // ---- operations with one answer ----
  // Each that pays from a wallet or is paid into one (an invoice, a receive
  // address, a payment, a lock of coins) fails with WalletServiceFailure
  // walletKeysNotHere, asking nothing of the worker, for a wallet none of
  // whose keys is on this device (keysNotHere). An answer that says it did
  // not succeed fails the operation with its refusal (refusalOf: its text,
  // "null" for none, and code): a WalletServiceFailure "Invoice creation
  // failed: <error>", a StateError "Token funding payment failed: <error>",
  // a WalletServiceFailure "The wallet gave no address: <error>" (also for
  // an answer without an address), a StateError of the error, or "no BEEF",
  // for transactionBeef (also for an answer without a package), and for
  // renameWallet the AppError walletRenameRefused with the error as detail;
  // payAddress, lockCoins and unlockCoins return the answer whatever it
  // says for the caller to read through refusalOf.

  Future<std::shared_ptr<const worker::InvoiceCreatedEvent>> createInvoice(BigInt amount, std::string walletId);
  Future<std::shared_ptr<const worker::BEEFCreatedEvent>> sendPayment(std::vector<ValueMap> outputSpecs,
                                                                     std::string walletId);
  Future<std::string> newReceiveAddress(std::string walletId);
  // Has the worker build (and hold) a payment of `amount` to one address
  // for `invoiceId`; its answer, successful or not, within `limit`.
  Future<std::shared_ptr<const worker::BEEFCreatedEvent>> payAddress(std::string walletId, std::string invoiceId,
                                                                    std::string address, BigInt amount,
                                                                    std::string counterpartyMarker,
                                                                    std::optional<std::string> memo, Duration limit);
  // None when renamed, otherwise the AppError to show.
  Future<std::optional<AppError>> renameWallet(std::string walletId, std::string name);
  Future<std::shared_ptr<const worker::CoinsLockedEvent>> lockCoins(std::string walletId, std::int64_t lockHeight,
                                                                    std::int64_t sats);
  Future<std::shared_ptr<const worker::CoinsUnlockedEvent>> unlockCoins(std::string walletId, std::string utxoKey);
  Future<std::optional<std::int64_t>> quoteUnlockFee(std::int64_t lockingScriptLength);
  Future<std::string> transactionBeef(std::string walletId, std::string txid);
  // Splits the coins into pieces of about `partSats` (none: the worker picks
  // the sizes for `targetUtxoCount` pieces per coin, and no piece size is
  // sent). WalletServiceFailure "Benford split failed: <error>" when the
  // worker reports a failure, TimeoutError after 300 seconds without an
  // answer.
  Future<BenfordSplitResult> splitUTXOsToBenford(std::optional<std::int64_t> partSats, std::int64_t targetUtxoCount,
                                                 std::vector<std::string> utxoKeys, std::string walletId);
  // The extended public key of the wallet's root (from its stored extended
  // private key, else its phrase), or none; never asks the worker.
  Future<std::optional<std::string>> getXPub(std::string walletId);

  // Reloads the receive splits; with a loader given, every change of the
  // wallet policies (WalletPolicyService) reloads them too.
  Future<void> reloadReceiveSplits();

  // ---- deleting a wallet (bitcoin_wallet_service_deletions.cc) ----

  // The one act of deleting a wallet, for every screen that deletes one (see
  // the paragraph on deletions): stores the deletion, then the wallet leaves
  // every list (a WalletStatus of wallet_deletion_recorded on eventStream
  // has them read again), another wallet becomes active when it was the
  // active one (the newest other, or none), the worker is told (when it has
  // a port; else at its "ready"), every key name of the wallet is tried and
  // its kind forgotten. Answers the keys that stayed, tried again at each
  // start; empty when every one went. Fails with the keychain's failure when
  // it stays locked (it is asked to unlock first), the record could not be
  // read (deletionRefusal) or the deletion could not be stored (a
  // stored text that does not read as a list is kept aside first, and a
  // failure to keep it stores nothing): nothing of the wallet was removed or
  // changed then. Works before the start too (the worker is told once it
  // is ready).
  Future<std::vector<KeychainStorageImpl::KeyLeft>> deleteWallet(std::string walletId,
                                                                 std::optional<std::string> reason = std::nullopt);
  // Why a deletion would be refused now, before anything of a wallet is
  // touched: the failure deleteWallet would fail with while the keychain
  // does not read the record of the deletions under way (keychainLocked,
  // keychainUnreadable; the record is read now when it was not yet); none
  // when a deletion could be stored. A page asks this before it asks the
  // person anything. Never fails.
  Future<std::exception_ptr> deletionRefusal();
  // Completes what the record of an earlier run holds, for the start-up to
  // await before any list is shown: its wallets leave every list (and
  // restoreActiveWallet makes none of them active), their key names are
  // tried again and their kinds forgotten; the worker of the entry's network
  // is told at its "ready"; an entry ends as the act's does. A record that
  // does not read keeps out only what it names (see the paragraph on
  // deletions). One the keychain does not read is read again before the
  // next deletion, at "ready", once the keychain opens and, while it cannot
  // read it, every kOwedDeletionsReadRetry. Never fails; a second call only
  // tries the key names again.
  Future<void> completeOwedDeletions();
  // A deletion of the wallet is stored and not ended.
  bool deletionOwed(const std::string& walletId) const;
  // A phrase import's write of its phrase beside the new wallet's key (the
  // import page's), from the moment it has the wallet's id: when the import
  // ends with no wallet made, the phrase's entries are removed once that
  // write has ended, and tried again at each start until they are gone.
  void holdImportedPhraseWrite(const std::string& walletId, Future<void> written);

 private:
  explicit BitcoinWalletService(Options options);

  Future<void> initializeSteps(NodeConfigService* nodeSettings, std::optional<NodeConfig> nodeConfig);
  // Stops the worker, the listener actor and the actor system, each step
  // whatever an earlier one did (a failed one is logged), and clears
  // `initialized`. Never fails.
  Future<void> release();
  // Asks the bridge to stop the worker (at most 30 seconds; no answer is
  // logged and the stop goes on), then stops the bridge.
  Future<void> stopWorker();
  std::shared_ptr<const worker::InitializeWalletMessage> buildStartMessage(NodeConfigService* nodeSettings,
                                                                          const std::optional<NodeConfig>& nodeConfig);
  void handleEventFromIsolate(const worker::WalletMessagePtr& message);
  // The answers to the worker's key-storage requests, made at the first.
  WorkerKeychainAnswers& keychainAnswers();
  void tellBridge(runtime::MessagePtr message);
  void rememberSyncState(const worker::WalletMessagePtr& message);
  Future<void> startSyncProgressMonitoring();
  void tellIsolateActiveWallet();
  // Throws WalletServiceFailure walletKeysNotHere for a wallet none of whose
  // keys is here (keysNotHere); nothing for none (the active wallet).
  void refuseWithoutKeys(const std::string& walletId) const;
  Future<void> activateIfNoneActive(std::string walletId);
  // ---- imports (bitcoin_wallet_service_imports.cc) ----
  // What the facade handed to the worker for a wallet: an import, or an
  // address scan (which owes nothing and ends no entry).
  enum class Running { import, scan };
  // One piece of work handed to the worker for a wallet.
  struct RunningWork {
    Running kind = Running::import;
    // Local time it was handed over.
    DateTime startedAt;
    // The highest progress fraction the worker reported for it.
    std::optional<double> fraction;
    // The hand-over it came with: a late word that a send failed ends only
    // the run it is about.
    std::uint64_t send = 0;
    // The worker said it waits its turn (behind that wallet's import, when
    // named), and has reported no progress of it since.
    bool waitsTurn = false;
    std::optional<std::string> waitsBehind = std::nullopt;
    // Its last progress report.
    std::shared_ptr<const worker::WalletImportProgressEvent> lastProgress = nullptr;
  };
  // How a save of the pending list ended: written; held back, as the stored
  // list could not be read yet (written after the read that succeeds); or
  // failed after its retries.
  enum class SaveOutcome { stored, heldBack, failed };
  // An entry's failures in a row, the earliest time (the loop's clock) it
  // is tried again by itself, and what the last failure said.
  struct ImportRetry {
    int failures = 0;
    Duration notBefore;
    DateTime nextTryAt;
    std::optional<std::string> lastError;
    std::optional<ErrorCode> lastErrorCode;
    std::int64_t transactionsFailed = 0;
  };
  PendingWalletImport& markImportPending(const std::string& walletId, const std::string& walletName,
                                         std::int64_t gapLimit, bool historyOwed);
  // Stores the whole list (after the stored one was read, so nothing of an
  // earlier run is overwritten); completes once a write holding the list as
  // it is now has ended, or once it is held back because the stored list
  // still cannot be read (written after the read that succeeds). A failure
  // is logged, never thrown.
  Future<SaveOutcome> savePendingImports();
  Future<void> writePendingImports();
  // One write of the list as it is now; the keychain's failure, or none.
  Future<std::optional<std::string>> writePendingImportsOnce();
  // The read of the stored list, shared by everyone who waits for it; a
  // read the keychain failed is tried again by the next call.
  Future<void> loadPendingImports();
  Future<void> readPendingImports();
  // Merges the stored entries into this run's and lets a save write.
  void takeStoredImports(std::vector<PendingWalletImport> stored);
  // Tells the worker once `stored` has completed; a new import whose entry
  // the keychain did not take, or that waited in vain for the stored list
  // to read, is not started (its completion says why, importNotStored).
  Future<void> sendImportWhenStored(Future<SaveOutcome> stored,
                                    std::shared_ptr<const worker::ImportWalletCommand> command);
  // For a new import whose save was held back: reads the stored list again
  // (kPendingWriteRetryFirst, doubled, kPendingWriteRetries times, or at
  // once when another chance reads it) and then saves; heldBack when it
  // never read (or the facade stopped), else the save's outcome.
  Future<SaveOutcome> storeOnceTheListReads(std::string walletId);
  // Completes once the stored list has been read (at once when it was).
  Future<void> pendingListRead();
  // Hands the message to the bridge as a DeliverWalletIsolateCommand; why
  // the worker did not get it, or none when it did.
  Future<std::optional<std::string>> deliverToWorker(worker::WalletMessagePtr message);
  // Hands the command to the bridge and hears whether the worker got it; a
  // command it did not get leaves nothing running and is sent again at the
  // next "ready" or end of an import.
  Future<void> deliverImport(std::shared_ptr<const worker::ImportWalletCommand> command);
  // Hands an owed deletion to the worker; one it did not get goes again at
  // the next chance (sendOwedDeletions), one it got waits for its answer.
  Future<void> deliverDeletion(std::shared_ptr<const worker::DeleteWalletCommand> command);
  void onImportNotDelivered(const std::shared_ptr<const worker::ImportWalletCommand>& command, std::uint64_t send,
                            const std::string& why, bool readyPassed);
  // Sends the owed deletions not handed over since the last "ready", then
  // again the new imports the worker never got (their keys are in the
  // commands kept); an import of a wallet being deleted is dropped instead.
  void resendUndelivered();
  // ---- deletions (bitcoin_wallet_service_deletions.cc) ----
  // One owed deletion as this run holds it: the stored entry, the key names
  // the last pass left (none before a pass of this run has ended), and the
  // "ready" count at its last hand-over to the worker (none: not handed
  // over, or the worker did not get it).
  struct OwedDeletion {
    OwedWalletDeletion stored;
    std::optional<std::vector<std::string>> keysLeft = std::nullopt;
    std::optional<std::uint64_t> handedOverAt = std::nullopt;
  };
  OwedDeletion* owedDeletion(const std::string& walletId);
  // The read of the record, shared by everyone who waits for it; a read the
  // keychain failed is tried again by the next call.
  Future<void> loadOwedDeletions();
  Future<void> readOwedDeletions();
  // Writes the record as it is now, one write at a time; the keychain's
  // failure is thrown. StateError when the stored record was never read.
  Future<void> storeOwedDeletions();
  // storeOwedDeletions, its failure answered (none: stored).
  Future<std::exception_ptr> tryStoreOwedDeletions();
  // storeOwedDeletions, its failure logged (the stored record then holds
  // more than is owed, which the next start completes again).
  Future<void> storeOwedDeletionsLogged();
  // One pass over the key names (and kinds) of every entry.
  Future<void> removeEveryOwedKey();
  // From the stored deletion on: the wallet leaves every list and every
  // piece of this run's work on it.
  void takeUpDeletion(const OwedWalletDeletion& entry);
  // One pass over the entry's key names; the names that stayed. Ends the
  // entry when nothing is left and the worker has answered.
  Future<std::vector<KeychainStorageImpl::KeyLeft>> removeOwedKeys(std::string walletId);
  Future<void> forgetKind(std::string walletId);
  // Ends the entry when the worker has answered and no key name is left.
  void endIfDone(const std::string& walletId);
  // Makes another wallet (the newest other, or none) the active one when
  // the deleted one is.
  Future<void> leaveActiveWallet(std::string walletId);
  // Hands the entry to the worker when it is one to send now; answers
  // whether it did.
  bool sendOwedDeletion(OwedDeletion& owed);
  void sendOwedDeletions();
  // Tries the record again after kOwedDeletionsReadRetry (a keychain that
  // could not read it, not a locked one).
  void armOwedDeletionsRead();
  // Listens, once, for the keychain to serve again (its look finds what it
  // refused open): the active wallet and a record refused as locked are read
  // again then.
  void listenForKeychainOpening();
  // Reads the record refused as locked again once the keychain says without
  // a prompt that the record's entry is no longer locked (each read asks the
  // person to unlock it); while it stays so the keychain tells again.
  Future<void> readOwedDeletionsOnceOpen();
  // The one log line of what of the record does not read, and what it
  // keeps out.
  std::string owedRecordUnreadLine() const;
  // Holds the lists while the keychain fails the record's read (any wallet
  // may be one being deleted) and notes a record that does not read whole;
  // once it reads, lets them list again, has them read again and chooses
  // the active wallet that waited.
  void showListsAsRead();
  // Whether the key name is one a deletion owes removal of: the worker's
  // reads of it find nothing, its writes are refused.
  bool nameOwedRemoval(const std::string& key) const;
  // After the import ended with no wallet made: the phrase's entries go,
  // once the import page's write of them has ended.
  Future<void> removePhraseOfWalletNotMade(std::string walletId);
  void sendResume(const PendingWalletImport& entry);
  void networkChanged();
  // Resumes what may run now; answers how many were sent.
  std::size_t resumeWhatMayRun(bool ignoreBackOff);
  void armImportRetry(Duration at);
  void backOff(const std::string& walletId, const worker::WalletImportCompletedEvent& failed);
  void tellImportChange(const std::string& walletId);
  void onImportQueued(const worker::WalletImportQueuedEvent& event);
  void onImportProgress(const std::shared_ptr<const worker::WalletImportProgressEvent>& event);
  void onImportFinished(const worker::WalletImportCompletedEvent& event);
  void onWalletDeleted(const std::string& walletId);
  void onWalletDeleteFailed(const std::string& walletId);
  void onWorkerExited();
  Future<void> onReady();

  Options options_;
  SecureStorageService keychain_;
  std::optional<WorkerKeychainAnswers> keychainAnswers_;
  std::unique_ptr<runtime::LocalActorSystem> actorSystem_;
  runtime::ActorRefPtr bridge_;
  runtime::ActorRefPtr listener_;
  StreamController<worker::WalletMessagePtr> events_;
  bool initialized_ = false;
  std::string network_ = "test";
  std::string dbDirectory_;
  std::string activeWalletId_;
  // The stored active wallet could not be read; the keychain's opening
  // restores it (keychainOpened_, which also reads a record of the
  // deletions refused as locked).
  bool activeWalletUnread_ = false;
  std::optional<std::uint64_t> keychainOpened_;
  std::optional<std::int64_t> blockHeight_;
  std::optional<ReadModelLag> readModelLag_;
  StreamController<std::string> activeWalletChanges_;
  NodeConfigService* nodeSettings_ = nullptr;
  bool headerBackfillAllowed_ = true;
  std::vector<std::pair<std::string, worker::WalletMessagePtr>> syncState_;
  std::vector<PendingWalletImport> pendingImports_;
  std::optional<Future<void>> pendingImportsLoad_;
  // A read of the stored list has ended (well or not): what this run added
  // may resume.
  bool pendingImportsLoaded_ = false;
  // The stored list was read (a text that does not read as a list is kept
  // aside by the first write): only from then on may a save write over it.
  bool pendingImportsRead_ = false;
  // A save was held back while the stored list could not be read.
  bool pendingImportsHeldBack_ = false;
  // Why the last read of the stored list failed.
  std::string pendingImportsReadError_;
  // The stored items that do not read, written back as they were.
  std::vector<std::string> pendingImportsUnread_;
  // The stored text when it does not read as a list, kept aside by the
  // first write (which then writes a list in its place).
  std::optional<std::string> pendingImportsNotAList_;
  // Completed by the read that succeeds, for the new imports that wait for it.
  std::optional<Completer<void>> listRead_;
  // Entries this run ended before the stored list was read: the read does
  // not bring them back.
  std::set<std::string> endedBeforeRead_;
  // Saves asked for and written, and whether the writer runs: a save
  // completes once a write that began after it has ended.
  std::uint64_t savesAsked_ = 0;
  std::uint64_t savesWritten_ = 0;
  bool writingPendingImports_ = false;
  std::vector<std::pair<std::uint64_t, Completer<SaveOutcome>>> saveWaiters_;
  // The last write failed after its retries (its error kept): the list is
  // written again at the next chance.
  bool pendingImportsUnwritten_ = false;
  std::string pendingImportsWriteError_;
  // What this run handed to the worker and has not heard the end of; a
  // worker that exits takes it with it.
  std::map<std::string, RunningWork> runningImports_;
  std::uint64_t importSends_ = 0;
  // The "ready" statuses heard: a send that failed before a "ready" it did
  // not wait for is sent again at once.
  std::uint64_t readiesSeen_ = 0;
  // New imports the worker never got, kept whole (their keys wipe
  // themselves) until they are sent again.
  std::map<std::string, std::shared_ptr<const worker::ImportWalletCommand>> undelivered_;
  std::map<std::string, ImportRetry> importRetries_;
  // Wallets deleted in this run or owed deletion from an earlier one: never
  // made active, never resumed.
  std::set<std::string> deletedWallets_;
  // The record of the deletions under way, as this run holds it.
  std::vector<OwedDeletion> owedDeletions_;
  std::optional<Future<void>> owedDeletionsLoad_;
  // The stored record was read: only from then on may a write replace it.
  bool owedDeletionsRead_ = false;
  std::string owedDeletionsReadError_;
  // The last read failed because the keychain is locked.
  bool owedDeletionsLocked_ = false;
  // The stored items that do not read (no wallet they name is known),
  // written back byte for byte as they were.
  std::vector<std::string> owedDeletionsUnread_;
  // The record's text when it does not read as a list, kept aside by the
  // first write (which then writes a list in its place); and the texts kept
  // aside from it.
  std::optional<std::string> owedDeletionsNotAList_;
  std::vector<std::string> owedDeletionsKeptAside_;
  // The wallets those texts name as single entries written outside a list,
  // kept out of every list, nothing of them removed.
  std::set<std::string> owedRecordNames_;
  // The wallet list rule this facade owns (in force from its making to its
  // shutdown, unless a later facade's replaced it).
  std::shared_ptr<WalletListRule> lists_ = std::make_shared<WalletListRule>();
  // Reads the record again while the keychain cannot read it (not while it
  // is locked: the keychain tells when it opens), until shutdown
  // (`shutDown_`).
  Timer owedDeletionsRetry_;
  bool shutDown_ = false;
  // The active wallet's choice waits while this facade's rule holds the
  // lists (the keychain fails the record's read).
  bool activeWalletWaits_ = false;
  // completeOwedDeletions was asked, and a read of the record failed since
  // the last that succeeded: the read that succeeds completes them.
  bool completionAsked_ = false;
  bool owedDeletionsReadFailed_ = false;
  AsyncMutex owedDeletionsWrite_;
  // The import pages' writes of an imported phrase, by wallet id.
  std::map<std::string, Future<void>> phraseWrites_;
  Timer importRetryTimer_;
  std::optional<Duration> importRetryAt_;
  std::shared_ptr<NetworkStateSource> networkState_;
  // Whether the state answered at its last change (none before the first):
  // a turn to answering tries what is owed at once.
  std::optional<bool> networkAnswered_;
  std::optional<std::uint64_t> networkListener_;
  StreamController<std::string> pendingImportChanges_;
  std::map<std::string, ReceiveSplit> receiveSplits_;
  // The wallet policy service's change listener that reloads the receive
  // splits; removed with the facade.
  std::optional<std::uint64_t> policyChangesListener_;
};

}  // namespace qm::app
