/*
 * Runs the application's start-up as one long coroutine and its stop as a list of steps. Start-up
 * reads the identities from the keychain, asks the first-run question when there are none or the
 * app was reinstalled, then opens the databases, starts the wallet and the peer-to-peer side and
 * hands back the list of providers for the screens. Each stage works on what earlier ones stored
 * in the controller or its `Run`, so their order matters. Wallet and peer-to-peer start failures
 * are logged and start-up goes on, while an error in the vault or database steps ends the run
 * through the returned future. Some services also sit in static slots that outlive one controller,
 * and the shutdown takes the agent and offline payment ones out again before it stops the wallet.
 */
#include "app/services/offline_payment_flow.h"
#include "app/services/startup/startup_controller.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "app/agent/agent_access_service.h"
#include "app/l10n/formats.h"
#include "app/models/console_line.h"
#include "app/models/database_service.h"
#include "app/models/db_provider.h"
#include "app/models/db_service.h"
#include "app/models/node_config.h"
#include "app/models/p2p_settings.h"
#include "app/services/amounts.h"
#include "app/services/app_lock_service.h"
#include "app/services/app_node_config_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/crypto_utils.h"
#include "app/services/get_started_store.h"
#include "app/services/identity_account.h"
#include "app/services/identity_account_manager.h"
#include "app/services/network_folders.h"
#include "app/services/network_policy.h"
#include "app/services/notification_service.h"
#include "app/services/notification_settings_service.h"
#include "app/services/p2p_settings_service.h"
#include "app/services/pending_restore.h"
#include "app/services/phrase_saved_store.h"
#include "app/services/reinstall.h"
#include "app/services/restore_report.h"
#include "app/services/secure_storage_service.h"
#include "app/services/startup/header_history_policy.h"
#include "app/services/trust_safety_format.h"
#include "app/services/peer_sessions/owner_keys.h"
#include "app/services/peer_sessions/app_guard.h"
#include "app/services/brc100_identity_publisher.h"
#include "app/services/published_records_check.h"
#include "app/services/viru_duz_service.h"
#include "app/services/brc100_identity_service.h"
#include "app/services/startup/network_state_sources.h"
#include "app/services/startup/wallet_query_directory.h"
#include "app/services/wallet_balance_provider.h"
#include "app/services/wallet_list_rule.h"
#include "app/models/wallet_policy.h"
#include "app/services/wallet_policy_service.h"
#include "app/services/wallet_transfer_service.h"
#include "platform/async/stop_steps.h"
#include "platform/bitcoin/mnemonic.h"
#include "platform/crypto/secret.h"
#include "platform/db/database.h"
#include "platform/host/preferences.h"
#include "platform/host/secure_storage.h"
#include "platform/log/errors.h"
#include "platform/value/json.h"

namespace qm::app {

// The slots are static, so a second controller in the same process finds what the first one left
// in them. `runInitialize` clears and disposes the block list, the outbox and the notices before
// it makes new ones, but keeps agent approvals and agent access that are already set.
CurrentSlot<DirectoryService> StartupController::directory;
CurrentSlot<BlockList> StartupController::blockList;
CurrentSlot<ReportOutbox> StartupController::reportOutbox;
CurrentSlot<TrustSafetyNotices> StartupController::notices;
CurrentSlot<AgentApprovals> StartupController::agentApprovals;
CurrentSlot<AgentAccessService> StartupController::agentAccess;
CurrentSlot<OfflinePaymentService> StartupController::offlinePayments;
CurrentSlot<ViruDuzService> StartupController::viruDuz;
CurrentSlot<Brc100IdentityService> StartupController::brc100Identity;
CurrentSlot<Brc100IdentityPublisher> StartupController::identityPublisher;
CurrentSlot<MessageBoxAdvertiser> StartupController::messageBoxAdvertiser;
CurrentSlot<PublishedRecordsCheck> StartupController::recordsCheck;
CurrentSlot<peer_sessions::OwnerKeys> StartupController::ownerKeys;
CurrentSlot<peer_sessions::AppGuard> StartupController::appGuard;
// Holds plain pointers into one controller's objects. Step 34 fills it before the peer sessions
// start, and the destructor takes back the entries that would dangle.
PeerSessionContext StartupController::peerSessionContext;
bool StartupController::ledgerReplayed = false;

namespace {

NamedError startupError(std::string message) { return NamedError("Exception", std::move(message)); }

// The network the stored node configuration names, as the build offers it
// (the build's own for none).
std::string startupNetworkOf(const NetworkPolicy& networks, const std::optional<NodeConfig>& record) {
  // Without a record the policy is asked with nullopt; a record naming "regtest" asks it for
  // "regtest". The view points into the record's own string, so it must not be kept past this
  // call.
  return networks.resolve(record ? std::optional<std::string_view>(record->networkType) : std::nullopt);
}

// A new 12-word phrase from the BIP-39 generator over the loaded word list.
crypto::SecretBytes newRecoveryPhrase() {
  // The word list has to be loaded before the generator draws words from it.
  CryptoUtils::loadWordList();
  // 128 bits of entropy and their 4 checksum bits make 132 bits, which at 11 bits a word is 12
  // words.
  std::string phrase = bsv::bip39::generateMnemonic(128);
  crypto::SecretBytes secret(crypto::textBytes(phrase));
  // The plain string still holds the phrase after the copy into `secret`, so its memory is
  // overwritten before it is freed.
  crypto::wipe(phrase.data(), phrase.size());
  return secret;
}


}  // namespace

// What one run of `initialize` made and keeps for the life of the process.
struct StartupController::Run {
  std::shared_ptr<IdentityAccountManager> identities;
  std::shared_ptr<db::Database> configDb;
  std::shared_ptr<P2PSettingsService> p2pSettings;
  std::shared_ptr<NotificationSettingsService> notificationSettings;
  std::shared_ptr<DbProvider> dbProvider;
  std::shared_ptr<ContactService> contacts;
  std::shared_ptr<SFInboxService> inbox;
  std::shared_ptr<UserProfileService> userProfiles;
  std::shared_ptr<NotificationService> notifications;
  std::shared_ptr<PresenceService> presence;
  std::shared_ptr<DirectoryService> directory;
  std::shared_ptr<IdentitySwitchService> identitySwitch;
  std::shared_ptr<ProfileSyncService> profileSync;
  std::shared_ptr<ParticipantAvatarService> avatars;
  std::shared_ptr<AppNodeConfigService> nodeConfig;
  std::shared_ptr<HeaderHistoryPolicy> headerHistory;
  std::shared_ptr<PaymentService> payments;
  std::shared_ptr<ContentReports> contentReports;
  std::shared_ptr<ThemeManager> themes;
  std::shared_ptr<AppLockService> appLock;
  std::shared_ptr<IdentityAuthService> identityAuth;
  std::shared_ptr<DeepLinkService> deepLinks;
  // `coordinatorEvents` feeds this through a reference, and the report outbox and the notices
  // listen to its stream. Members are destroyed in reverse order, so the subscription declared
  // below goes before the controller it writes to; keep that order.
  StreamController<RelayUpTick> relayUp;
  StreamSubscription<std::string> coordinatorEvents;
  StreamSubscription<Value> p2pMessages;
  StreamSubscription<InboxMessage> inboxMessages;
};

// A null option falls back to the process-wide instance, so the rest of the class can dereference
// these pointers without checking them. The keychain gets no such default: a missing one is an
// error that the run raises itself.
StartupController::StartupController(Options options)
    : options_(std::move(options)),
      texts_(options_.texts ? options_.texts : std::make_shared<StartupTexts>()),
      run_(std::make_unique<Run>()) {
  if (options_.databases == nullptr) options_.databases = &DbService::instance();
  if (options_.databaseService == nullptr) options_.databaseService = &DatabaseService::instance();
  if (options_.networks == nullptr) options_.networks = &NetworkPolicy::build();
  if (!options_.initializeDatabaseService) {
    options_.initializeDatabaseService = [](DatabaseService& service, const DbService& databases) {
      return service.initialize(databases);
    };
  }
  if (!options_.stopWallet) options_.stopWallet = [](BitcoinWalletService& wallet) { return wallet.shutdown(); };
  const std::string documents = options_.documents.string();
  // Set in the constructor so that the folder is known before anything here opens a database. The
  // lambda owns a copy of the path and does not depend on this controller's life.
  options_.databases->setDocumentsDirectory([documents] { return makeReadyFuture(documents); });
}

// The keychain and restore pointers are cleared only while they still point at this controller's
// objects. If a newer controller has already put its own there, the comparison fails and they
// stay.
StartupController::~StartupController() {
  // The timer's callback captures `this`, so it must not fire once the controller is gone.
  keychainMoment_.cancel();
  // The peer-session runs must not reach what this controller owned.
  PeerSessionContext& context = StartupController::peerSessionContext;
  if (context.keychain == secureStorage_.get()) context.keychain = nullptr;
  if (context.pendingRestore == pendingRestore_.get()) context.pendingRestore = nullptr;
  if (run_ && run_->userProfiles) context.profiles = nullptr;
}

// The databases are passed as getters and not as handles, because these options may be built
// before anything is open: staging a backup after the first-run question happens ahead of the
// database steps. The keychain and preferences are borrowed from `options_`, which must outlive
// the restore.
WalletRestoreService::Options StartupController::restoreOptions() const {
  DbService* databases = options_.databases;
  WalletRestoreService::Options restore;
  restore.walletDb = [databases] { return databases->walletDb(); };
  restore.identityDb = [databases] { return databases->identityDb(); };
  restore.configDb = [databases] { return databases->configDb(); };
  restore.keychain = options_.keychain.get();
  restore.preferences = options_.preferences.get();
  restore.temporaryFolder = options_.temporary;
  return restore;
}

// Uses getters for the databases as `restoreOptions` does, so a backup works on the databases open
// when it asks and not on those open when the options were made.
WalletBackupService::Options StartupController::backupOptions() const {
  DbService* databases = options_.databases;
  WalletBackupService::Options backup;
  backup.walletDb = [databases] { return databases->walletDb(); };
  backup.identityDb = [databases] { return databases->identityDb(); };
  backup.keychain = options_.keychain.get();
  backup.preferences = options_.preferences.get();
  backup.documentsFolder = options_.documents;
  backup.temporaryFolder = options_.temporary;
  return backup;
}

// The store made on the first call is kept in `options_`, so later callers and the restore branch
// of start-up share one instance.
std::shared_ptr<GetStartedStore> StartupController::getStarted() {
  if (!options_.getStarted) options_.getStarted = std::make_shared<GetStartedStore>(options_.preferences);
  return options_.getStarted;
}

// Built on first use and then kept. Staging, applying, the peer-session context and
// `lastRestoreReport` must all see the same object, as the report is read back from the one that
// applied the restore.
PendingRestore& StartupController::pendingRestore() {
  if (!pendingRestore_) {
    PendingRestore::Options restore;
    restore.supportFolder = options_.applicationSupport;
    restore.preferences = options_.preferences.get();
    restore.restore = restoreOptions();
    pendingRestore_ = std::make_unique<PendingRestore>(std::move(restore));
  }
  return *pendingRestore_;
}

// Asking does not build the restore object: until something has called `pendingRestore`, the
// answer is nullopt.
std::optional<RestoreReport> StartupController::lastRestoreReport() const {
  if (!pendingRestore_) return std::nullopt;
  return pendingRestore_->lastReport();
}

Future<std::vector<StartupProvider>> StartupController::initialize() { return runInitialize(); }

// Counts overlapping waits, and the one that raises the count from 0 to 1 starts the timer. A
// second wait begun meanwhile finds 1, makes it 2 and leaves the running timer alone. Listeners
// hear of a wait only once it has lasted `kKeychainMoment`.
void StartupController::beginKeychainWait() {
  if (keychainWaits_++ > 0) return;
  keychainMoment_ = Timer::oneShot(kKeychainMoment, [this] {
    waitingForKeychain_ = true;
    statusListeners_.notify();
  });
}

void StartupController::endKeychainWait() {
  // With two waits open, the first end takes the count from 2 to 1 and returns; the second takes
  // it to 0 and cancels the timer.
  if (--keychainWaits_ > 0) return;
  keychainMoment_.cancel();
  // If the flag was not set, the keychain answered before the timer fired. Nobody was told of a
  // wait, so nobody is told that it ended.
  if (!std::exchange(waitingForKeychain_, false)) return;
  statusListeners_.notify();
}

// Wraps a keychain operation so that the wait is counted for exactly as long as it runs. The error
// is caught and held, because `endKeychainWait` has to run on failure too; otherwise the count
// would stay up and the waiting flag could not clear. The caller then gets the same exception or
// the result.
template <class T>
Future<T> StartupController::keychainWait(Future<T> operation) {
  beginKeychainWait();
  std::exception_ptr failure;
  std::optional<T> result;
  try {
    result.emplace(co_await operation);
  } catch (...) {
    failure = std::current_exception();
  }
  endKeychainWait();
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*result);
}

// There is no `std::optional<void>`, so the void case needs its own body. It has to stand before
// `runInitialize`, whose use would otherwise instantiate the general template first.
template <>
Future<void> StartupController::keychainWait(Future<void> operation) {
  beginKeychainWait();
  std::exception_ptr failure;
  try {
    co_await operation;
  } catch (...) {
    failure = std::current_exception();
  }
  endKeychainWait();
  if (failure) std::rethrow_exception(failure);
}

// Holds references into `options_` and `*run_` across every suspension, so the controller must
// stay alive until the returned future completes. The numbered steps rely on each other from top
// to bottom; before moving one, check which `run` fields it reads.
Future<std::vector<StartupProvider>> StartupController::runInitialize() {
  Run& run = *run_;
  DbService& databases = *options_.databases;
  const LaterServices& later = options_.later;
  auto standIn = [&later](const char* name) { return later.standIns.count(name) != 0; };

  // 1-2: the vault.
  emitStatus(StartupStep::openingVault);
  // With both errors set, the preferences error is the one the caller sees, as it is thrown first.
  if (options_.preferencesError) std::rethrow_exception(options_.preferencesError);
  // A keychain that could not be opened is a vault that could not be read,
  // whatever failed on the way (its file, the service that did not answer):
  // said as such, it keeps what failed as its cause.
  if (options_.keychainError) {
    std::rethrow_exception(host::secureStorageReadFailure("The keychain could not be opened", options_.keychainError));
  }
  if (!options_.keychain) throw StateError("No keychain was given");
  secureStorage_ = std::make_unique<SecureStorageService>(*options_.keychain);
  run.identities = std::make_shared<IdentityAccountManager>(*secureStorage_);
  std::vector<std::shared_ptr<const IdentityAccount>> loaded;
  {
    Future<std::vector<std::shared_ptr<const IdentityAccount>>> loading =
        keychainWait(run.identities->loadAllIdentities());
    loaded = co_await loading;
  }

  // 3: a reinstall leaves identities in the keychain and no database.
  bool reinstalled = false;
  // Asked only when identities were found. An empty keychain leads to the first-run question in
  // any case, so the folder need not be examined for it here.
  if (!loaded.empty()) reinstalled = co_await Reinstall::detected(options_.documents);

  // 4-5: the first-run question.
  if (loaded.empty() || reinstalled) {
    if (reinstalled) {
      consoleLine("[Startup] Reinstalled: the keychain kept " + std::to_string(loaded.size()) + " identities.");
      // What the welcome can show about the earlier installation. With three identities kept, the
      // count is 3 and the identity is the current one; `startFresh` resets both.
      leftoverIdentity_ = run.identities->currentIdentity();
      leftoverCount_ = static_cast<std::int64_t>(loaded.size());
    } else {
      Future<std::int64_t> looking = storedWalletsWithoutKeys();
      walletsWithoutKeys_ = co_await looking;
    }
    // The promise must exist before listeners are told. A listener may answer from inside the
    // notification, and `chooseFirstRun` drops an answer when there is no pending question.
    pendingAnswer_.emplace();
    awaitingFirstRun_ = true;
    notifyListeners();
    Future<FirstRunChoice> answering = pendingAnswer_->future();
    FirstRunChoice choice = co_await answering;
    // Also read at step 17, where its presence means the person took part in this run and needs no
    // notification about the restore.
    firstRunChoice_ = choice;
    awaitingFirstRun_ = false;
    notifyListeners();

    const bool restoring = choice.phrase.has_value();
    // A choice with a phrase restores that identity; one without gets a newly generated phrase.
    // The rest of the branch is shared, so both ways end in the same `createIdentityAccount` call.
    crypto::SecretBytes phrase = restoring ? *choice.phrase : newRecoveryPhrase();
    Future<std::shared_ptr<const IdentityAccount>> creating =
        keychainWait(run.identities->createIdentityAccount(std::move(phrase), true));
    std::shared_ptr<const IdentityAccount> created = co_await creating;
    if (!created) throw startupError("[Startup] Could not create the identity.");
    // The backup is only set aside here, under the public key of the identity just made. Its
    // contents are applied at step 11 of this same run, once the databases they go into are open.
    if (choice.backupPath) co_await pendingRestore().stage(*choice.backupPath, created->publicKey());
    if (restoring) {
      std::shared_ptr<GetStartedStore> store = getStarted();
      // A restored identity does not belong to a newcomer, so the getting-started hints are
      // hidden.
      co_await store->setHidden(true);
    }
    if (restoring && choice.phraseTyped) {
      // The person entered the phrase that opened this identity; the rule
      // and its reason are the phrase store's.
      PhraseSavedStore phrases(options_.preferences);
      Future<void> marking = phrases.markEnteredPhraseWrittenDown(created->publicKey());
      co_await marking;
    }
    consoleLine(restoring ? "[Startup] Identity restored from its phrase." : "[Startup] New identity created.");
  } else {
    // Identities were loaded but none is current. Going on would leave no key with which to open
    // the identity database, so the run ends here.
    if (!run.identities->currentIdentity()) {
      throw startupError("[Startup] Default identity or mnemonic is null for isolate seed generation.");
    }
    consoleLine("[Startup] Using existing identity for isolate seed.");
  }

  // 6: the active identity; the older single-identity entry goes.
  std::shared_ptr<const IdentityAccount> identity = run.identities->currentIdentity();
  if (!identity) throw startupError("[Startup] Could not create the identity.");
  const std::string identityKey = identity->publicKey();
  {
    // Runs on every start, not just after a migration, and counts as a keychain wait so that a
    // slow keychain shows here too.
    Future<void> forgetting =
        keychainWait(secureStorage_->deleteEntry(std::string(SecureStorageService::kLegacyIdentityKey)));
    co_await forgetting;
  }

  // 7-10: the databases.
  emitStatus(StartupStep::openingVault);
  // The order is forced by the names: the configuration database holds the node record, the record
  // gives the network, and the network picks the wallet database. The identity database depends on
  // the public key instead.
  run.configDb = co_await databases.openConfigDB();
  consoleLine("✅ Config database opened");
  // On a fresh installation there is no record. `nodeRecord` is then empty, the network comes from
  // the policy's default, and the wallet is later started with the same empty record.
  std::optional<NodeConfig> nodeRecord = nodeConfigs(*run.configDb).findFirst(nodeConfigs(*run.configDb).query());
  const std::string network = startupNetworkOf(*options_.networks, nodeRecord);
  co_await databases.openWalletDB(network);
  consoleLine("✅ Wallet database opened for network: " + network);
  // Folder names depend on the network. This has to be set before the inbox listener of step 32
  // compares incoming paths with `paymentResults()`.
  NetworkFolders::current().setNetwork(network);
  co_await databases.openIdentityDB(identityKey);
  consoleLine("✅ Identity database opened for " + identityKey.substr(0, 8) + "...");

  // 11: a staged restore.
  std::optional<RestoreReport> report;
  // Applied before the settings and services below are made, so that they read the restored data
  // and not what was there before. The stage may come from this run's first-run answer or from an
  // earlier run; with none, `report` stays empty.
  if (pendingRestore().isStaged()) {
    emitStatus(StartupStep::restoringBackup);
    report = co_await pendingRestore().applyIfAny(identity->seedWords(), identityKey, network);
  }

  // 12-14: settings, the shared databases, the coordinator.
  run.p2pSettings = later.p2pSettings(run.configDb);
  run.notificationSettings = later.notificationSettings(run.configDb);
  {
    Future<void> preparing = options_.initializeDatabaseService(*options_.databaseService, databases);
    co_await preparing;
  }
  run.dbProvider = std::make_shared<DbProvider>(databases);
  co_await run.dbProvider->initialize();
  run.contacts = later.contacts();
  coordinator_ = later.coordinator(*run.identities, run.p2pSettings);

  // 15-16: the inbox and the notifications.
  emitStatus(StartupStep::openingInbox);
  run.inbox = later.inbox(coordinator_, run.notificationSettings);
  // The inbox is built with the coordinator and the coordinator needs the inbox, so the second
  // half of the link is made here, before the inbox starts.
  coordinator_->setInboxService(run.inbox);
  Future<void> inboxStarting = run.inbox->initialize();
  run.userProfiles = later.userProfiles();
  co_await inboxStarting;
  if (!standIn("inbox")) consoleLine("✅ S&F Inbox Service initialized");
  run.notifications = later.notifications(run.notificationSettings);
  co_await run.notifications->initialize();
  if (!standIn("notifications")) consoleLine("✅ Notification Service initialized");
  // Both were made over the identity open now; a switch brings them over.
  if (auto settings = run.notificationSettings->service()) settings->followIdentitySwitches(run.dbProvider);
  if (auto notices = run.notifications->service()) notices->followIdentitySwitches(run.dbProvider);

  // 17: a restore staged in an earlier run becomes a notification.
  if (report && !firstRunChoice_) {
    // A restore that carries an error gets the title for a partial one, and below the error's own
    // sentence is joined to the report text.
    const std::string title =
        report->error ? texts_->restoreNotificationPartlyTitle() : texts_->restoreNotificationTitle();
    std::string body = texts_->restoreBackText(*report);
    if (report->error) body = l10n::twoSentences(texts_->words(), body, texts_->errorText(*report->error));
    co_await run.notifications->addNotification(std::move(body), title);
  }

  // 18-22: presence, the directory, identity switching, profiles.
  run.presence = later.presence(coordinator_, run.contacts);
  run.directory = later.directory(coordinator_);
  // Published before its `initialize` is awaited, so code that runs during that suspension already
  // finds this directory and not one left by an earlier run.
  StartupController::directory.set(run.directory);
  co_await run.directory->initialize(identityKey);
  run.identitySwitch = later.identitySwitch(*run.identities, run.dbProvider, run.directory, coordinator_);
  const DiagnosticsConfig diagnostics = DiagnosticsConfig::disabled();
  run.profileSync = later.profileSync(coordinator_, run.userProfiles);
  run.avatars = later.avatars(run.profileSync, run.userProfiles);

  // 23-25: the wallet.
  emitStatus(StartupStep::startingWallet);
  consoleLine("💰 Initializing Bitcoin wallet infrastructure...");
  run.nodeConfig = AppNodeConfigService::create(run.configDb, options_.networks);
  {
    BitcoinWalletService::Options wallet;
    wallet.keychain = options_.keychain.get();
    wallet.documentsDirectory = options_.documents.string();
    wallet.launcher = options_.launcher;
    wallet.residentMemory = options_.residentMemory;
    wallet.assetsDirectory = options_.assets.string();
    wallet.wallets = walletQueryDirectory(databases);
    std::shared_ptr<db::Database> configDb = run.configDb;
    // Reads the policies from the database on each call, so a changed split is picked up the next
    // time it is asked for. The captured pointer keeps the configuration database object alive as
    // long as the loader. Should two policies name one wallet, the later row wins.
    wallet.receiveSplitLoader = [configDb]() -> Future<std::map<std::string, ReceiveSplit>> {
      std::map<std::string, ReceiveSplit> splits;
      auto policies = walletPolicys(*configDb);
      for (const WalletPolicy& policy : policies.findAll(policies.query())) {
        splits[policy.walletId] = policy.receiveSplitSetting();
      }
      return makeReadyFuture(std::move(splits));
    };
    wallet.forgetWalletKind = [configDb](std::string walletId) {
      return WalletPolicyService(configDb).forget(std::move(walletId));
    };
    wallet_ = BitcoinWalletService::create(std::move(wallet));
  }
  // The sync status is made before the wallet starts, so it hears the
  // worker's first event; the facade reads the network's one state from it
  // and the coordinator, as the screens do.
  syncStatus_ = later.syncStatus(coordinator_, wallet_);
  wallet_->setNetworkState(networkStateSourceOf(coordinator_, syncStatus_));
  std::shared_ptr<BitcoinWalletService> walletService = wallet_;
  // The callback holds its own reference to the wallet facade, so the policy can call it at any
  // time. It starts before the wallet is initialized, which lets its decision be there when the
  // worker boots.
  run.headerHistory =
      std::make_shared<HeaderHistoryPolicy>([walletService](bool allowed) { walletService->setHeaderBackfillAllowed(allowed); });
  run.headerHistory->start();
  {
    std::exception_ptr failure;
    try {
      // The value is not used. An exception thrown here goes to the handler below, which skips the
      // wallet's start but not the rest of start-up.
      databases.walletDb();
      // A deletion an earlier run left under way is completed before any
      // list is shown and before the worker asks for a key: the wallet is
      // listed nowhere again, whatever stopped it.
      Future<void> completing = wallet_->completeOwedDeletions();
      co_await completing;
      // Deliberately not awaited: the worker boots while the later steps run, so providers can be
      // returned before the wallet is up.
      Future<void> booting = wallet_->initialize(run.nodeConfig.get(), network, nodeRecord);
      // The facade reports its own failure; the wallet stays handed out.
      booting.onComplete([](const Future<void>&) {});
      // Kept so that shutdown can wait for a boot still under way. It stays empty if an earlier
      // line of this block threw, and the stop then has nothing to wait for.
      walletBoot_ = booting;
      consoleLine("✅ Bitcoin wallet infrastructure ready (booting in background)");
      co_await wallet_->restoreActiveWallet();
      const std::string active = wallet_->activeWalletId();
      // Tells three cases apart: a wallet id, no wallet chosen ("none"), and an empty id whose
      // reason is that the choice could not be read.
      consoleLine("🔑 Active wallet: " + (!active.empty()                ? active
                                          : wallet_->activeWalletKnown() ? std::string("none")
                                                                         : std::string("not known yet (the keychain could not be read)")));
    } catch (...) {
      failure = std::current_exception();
    }
    // `wallet_` stays set after a failure. The coordinator, the payments and the providers below
    // take it without asking whether the start succeeded.
    if (failure) {
      consoleLine("⚠️  Bitcoin wallet initialization failed: " + errorText(failure));
      consoleLine("📱 Continuing without Bitcoin wallet features");
    }
  }

  // 26-28: the peer-to-peer side.
  emitStatus(StartupStep::connecting);
  consoleLine("🔗 Initializing P2P networking...");
  bool p2pReady = false;
  {
    std::exception_ptr failure;
    try {
      co_await coordinator_->initialize(diagnostics);
      co_await coordinator_->start();
      // Set as soon as the coordinator has started, before the relay is chosen. A failure in
      // presence tracking is therefore logged but leaves the flag true, and the peer id and peer
      // sessions below still go ahead.
      p2pReady = true;
      consoleLine("✅ P2P system ready (running in isolate)");
      std::optional<std::vector<std::string>> relays;
      // No stored list means the default relay, while a stored list of "a" and "b" means "a". A
      // list stored empty is not the same as none: it throws, and the handler below logs it
      // without ending start-up.
      if (const std::optional<P2PSettings>& stored = run.p2pSettings->settings()) relays = stored->bellwakeServerPeerIds;
      std::string relay;
      if (!relays) {
        relay = DefaultRelayServer::current().peerId;
      } else if (relays->empty()) {
        throw StateError("No element");
      } else {
        relay = relays->front();
      }
      co_await run.presence->startTracking(relay);
      if (!standIn("presence")) consoleLine("✅ Presence tracking started");
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      consoleLine("⚠️  P2P initialization failed: " + errorText(failure));
      consoleLine("📱 Continuing in offline mode - P2P features disabled");
    }
  }
  try {
    // Done whether or not the peer-to-peer side came up, with its own handler, so a failure here
    // does not stop the payment steps.
    coordinator_->setWalletService(wallet_);
    if (!standIn("coordinator")) consoleLine("✅ P2P coordinator connected to wallet service");
  } catch (const std::exception& e) {
    consoleLine("⚠️  P2P-wallet wiring failed: " + errorText(e));
  }
  if (p2pReady) {
    // The wallet gets a peer id only when the coordinator started and really has one; otherwise
    // its earlier value is left alone.
    if (std::optional<std::string> peerId = coordinator_->peerId()) wallet_->updatePeerId(*peerId);
  }

  // 29-32: payments.
  emitStatus(StartupStep::settingUpPayments);
  consoleLine("💸 Initializing P2P SPV payment service...");
  {
    std::shared_ptr<TollamereP2PCoordinator> coordinator = coordinator_;
    // The offline payments are looked up in their slot at the time of use, not captured now, so a
    // service set later is found and one cleared by shutdown is no longer reached through this
    // closure.
    run.payments = later.payments(
        run.notifications, [] { return StartupController::offlinePayments.get(); },
        [walletService](std::string walletId, std::string txid) {
          return releaseHeldPayment(walletService, std::move(walletId), std::move(txid));
        },
        [coordinator](Value command) { coordinator->sendCommand(std::move(command)); },
        [texts = texts_] { return texts->words(); });
  }
  {
    std::shared_ptr<PaymentService> payments = run.payments;
    run.p2pMessages = coordinator_->p2pMessages().listen([payments](const Value& message) {
      // A message that is not a map, or whose "type" is missing or not text, is ignored before
      // anything is read from it. Other types fall through the chain below without effect.
      const Value* type = message.isMap() ? message.asMap().find("type") : nullptr;
      if (type == nullptr || !type->isText()) return;
      if (type->asText() == "PaymentCompletedEvent") {
        consoleLine("[Startup] 💰 Payment completed event received");
        payments->handlePaymentCompleted(message);
      } else if (type->asText() == "PaymentFailedEvent") {
        consoleLine("[Startup] ❌ Payment failed event received");
        payments->handlePaymentFailed(message);
      } else if (type->asText() == "PaymentSentEvent") {
        payments->handlePaymentSent(message);
      }
    });
    std::shared_ptr<SFInboxService> inbox = run.inbox;
    run.inboxMessages = run.inbox->messages().listen([payments, inbox](const InboxMessage& message) {
      // The folder is worked out again for each message, so the filter follows the network that is
      // current when the message arrives. Messages for other folders are neither handled nor
      // acknowledged here.
      if (message.folderPath != NetworkFolders::current().paymentResults()) return;
      try {
        const std::string text(message.payload.begin(), message.payload.end());
        // The payload comes from a peer and may be anything. A decoding error is logged with the
        // sender and stays inside this handler, so one bad notice does not disturb the stream.
        Value decoded = jsonDecode(text);
        if (decoded.isMap()) {
          const Value* type = decoded.asMap().find("type");
          if (type != nullptr && type->isText() && type->asText() == "payment_network") {
            payments->handleNetworkNotice(decoded.asMap(), message.senderPeerId);
          }
        }
      } catch (const std::exception& e) {
        consoleLine("[Startup] Unreadable payment notice from " + message.senderPeerId + ": " + errorText(e));
      }
      // Stands outside the `try`, so an unreadable notice or one of another type is acknowledged
      // as well. Just a message without an id is skipped, since there is nothing to acknowledge
      // by.
      if (!message.bellwakeMessageId.empty()) {
        Future<void> acknowledging = inbox->acknowledgeMessage(message.bellwakeMessageId);
        acknowledging.onComplete([](const Future<void>&) {});
      }
    });
  }
  if (!standIn("payments")) consoleLine("✅ P2P SPV payment service ready");

  // 33: trust and safety; a second run replaces the instances of the first.
  if (auto old = StartupController::blockList.clear()) old->dispose();
  if (auto old = StartupController::reportOutbox.clear()) old->dispose();
  if (auto old = StartupController::notices.clear()) old->dispose();
  std::shared_ptr<BlockList> blocks = later.blockList(run.dbProvider);
  // The slot is filled before the list has loaded, so a reader during the await below gets the new
  // instance, though perhaps not yet its entries.
  StartupController::blockList.set(blocks);
  co_await blocks->load();
  // Turns the coordinator's "started" event into a tick for the outbox and the notices, which get
  // the stream below. The lambda refers to `run.relayUp` directly and so must not outlive `Run`.
  run.coordinatorEvents = coordinator_->events().listen([&relayUp = run.relayUp](const std::string& type) {
    if (type == "started") relayUp.add(RelayUpTick{});
  });
  {
    std::shared_ptr<TollamereP2PCoordinator> coordinator = coordinator_;
    // Reports go out only while the Trust & Safety peer id is set (a build
    // setting, empty unless given) and the peer-to-peer side runs; else
    // they are kept.
    std::function<bool()> maySendNow = [coordinator] {
      // Evaluated each time the outbox asks, so a coordinator that stops or starts later changes
      // the answer. With no peer id set it is false however well the connection runs.
      return !trustSafetyPeerIdSetting().empty() && coordinator->isRunning();
    };
    std::shared_ptr<ReportOutbox> outbox = later.reportOutbox(
        maySendNow, run.dbProvider, run.relayUp.stream(),
        [coordinator](std::string recipient, Bytes payload, std::string folder, std::int64_t priority) {
          // The outbox gives recipient, payload, folder, priority; the coordinator takes folder,
          // payload, priority, recipient. Two of these are strings, so swapping them would still
          // compile.
          return coordinator->bellwakeSendMessage(std::move(folder), std::move(payload), priority, std::move(recipient));
        });
    outbox->start();
    StartupController::reportOutbox.set(outbox);
    run.contentReports = later.contentReports(blocks, outbox);
    std::shared_ptr<TrustSafetyNotices> trustNotices =
        later.notices(run.dbProvider, run.inbox, run.relayUp.stream(),
                      [coordinator] { return coordinator->bellwakeRetrieveMessages("trust-safety"); });
    // Its start waits for the trust-and-safety transport, which is off.
    StartupController::notices.set(trustNotices);
  }

  // 34: peer sessions.
  emitStatus(StartupStep::settingUpEncryption);
  {
    // Filled before `initializePeerSessions` below, which is the point from which the sessions may
    // read it. The pointers are borrowed: the controller and the databases must outlive their use.
    PeerSessionContext& context = StartupController::peerSessionContext;
    context.keychain = secureStorage_.get();
    context.walletSecrets = options_.keychain.get();
    context.preferences = options_.preferences.get();
    context.databases = &databases;
    context.pendingRestore = &pendingRestore();
    // The records check republishes the own profile through the services
    // the screens use.
    context.profiles = ownProfilePublisher(run.userProfiles, run.profileSync);
  }
  if (p2pReady) {
    // Awaited, so when the providers are returned this step is over. An exception from it is not
    // caught here and ends start-up, unlike a failed peer-to-peer start.
    co_await later.initializePeerSessions(*run.identities, coordinator_, run.inbox);
  } else {
    consoleLine("⚠️  Peer sessions skipped: P2P system not started");
  }

  // 35-39: theme, app lock, sign-in, deep links, agent access.
  run.themes = co_await later.themeManager();
  run.appLock = AppLockService::load(options_.preferences, options_.authenticator, options_.lockTexts);
  run.appLock->setAssist(options_.lockAssist);
  run.identityAuth = later.identityAuth(*run.identities);
  run.deepLinks = later.deepLinks();
  co_await run.deepLinks->initialize();
  // Approvals come first because agent access is built with them. Both are made only if their slot
  // is empty, so a second run goes on with the instances it finds.
  if (!StartupController::agentApprovals) StartupController::agentApprovals.set(later.agentApprovals());
  if (!StartupController::agentAccess) {
    AgentAccessParts parts;
    parts.preferences = options_.preferences;
    parts.keychain = options_.keychain;
    parts.wallet = wallet_;
    parts.contacts = run.contacts;
    parts.payments = run.payments;
    parts.coordinator = coordinator_;
    parts.identities = run.identities;
    parts.databases = &databases;
    StartupController::agentAccess.set(
        later.agentAccess(run.configDb, StartupController::agentApprovals.get(), std::move(parts)));
  }
  // An access service kept from an earlier run and still running is neither loaded nor started
  // again. Loading is awaited, so `start` works on what has been loaded.
  if (std::shared_ptr<AgentAccessService> access = StartupController::agentAccess.get(); !access->isRunning()) {
    Future<void> loading = access->load();
    co_await loading;
    // The endpoint comes up on its own: a port held by another program is
    // the service's start error, shown on the agent screens, and start-up
    // goes on without it.
    Future<void> starting = access->start();
    starting.onComplete([](const Future<void>& done) {
      if (done.hasError()) consoleLine("[AgentAccess] Start failed: " + errorText(done.error()));
    });
  }

  // 40: the providers.
  std::vector<StartupProvider> list;
  list.reserve(kProviderCount);
  using K = ProviderKind;
  // This aliasing form with an empty owner makes a pointer that owns nothing: its use count is 0
  // and it deletes nothing. The database service belongs to someone else and has to outlive the
  // providers.
  std::shared_ptr<DatabaseService> sharedDatabases(std::shared_ptr<void>(), options_.databaseService);
  std::shared_ptr<TollamereP2PCoordinator> coordinator = coordinator_;
  // A copy, because the factories below are kept in the providers and may be called after this
  // coroutine has ended. A captured `later` would refer back into the controller.
  LaterServices factories = later;
  list.push_back(StartupProvider::of("IdentityAccountManager", K::value, run.identities));
  list.push_back(StartupProvider::of("IdentityAuthService", K::value, run.identityAuth));
  list.push_back(StartupProvider::of("DeepLinkService", K::value, run.deepLinks));
  list.push_back(StartupProvider::of("DatabaseService", K::value, sharedDatabases));
  list.push_back(StartupProvider::of("DbProvider", K::listenable, run.dbProvider));
  list.push_back(StartupProvider::of("TollamereP2PCoordinator", K::listenable, coordinator_));
  list.push_back(StartupProvider::of("ContactService", K::value, run.contacts));
  list.push_back(StartupProvider::of("PresenceService", K::listenable, run.presence));
  list.push_back(StartupProvider::of("DirectoryService", K::listenable, run.directory));
  list.push_back(StartupProvider::of("IdentitySwitchService", K::value, run.identitySwitch));
  list.push_back(StartupProvider::of("BitcoinWalletService", K::value, wallet_));
  // Handed over as a way to make the object and a way to dispose it, where the entries made with
  // `of` carry an instance that exists already. The captured facade pointer keeps the wallet
  // service alive for it.
  list.push_back(StartupProvider::created<WalletBalanceProvider>(
      "WalletBalanceProvider", [walletService] { return WalletBalanceProvider::create(walletService); },
      [](WalletBalanceProvider& p) { p.dispose(); }));
  list.push_back(StartupProvider::created<IncomingPaymentTracker>(
      "IncomingPaymentTracker", [factories, walletService] { return factories.incomingPayments(walletService); },
      [](IncomingPaymentTracker& t) { t.dispose(); }));
  list.push_back(StartupProvider::of("HeaderHistoryPolicy", K::listenable, run.headerHistory));
  list.push_back(StartupProvider::of("NetworkSyncStatusProvider", K::listenable, syncStatus_));
  list.push_back(StartupProvider::of("PaymentService", K::value, run.payments));
  list.push_back(StartupProvider::of("AgentAccessService", K::listenable, StartupController::agentAccess.get()));
  list.push_back(StartupProvider::of("AgentApprovals", K::listenable, StartupController::agentApprovals.get()));
  list.push_back(StartupProvider::of("ThemeManager", K::listenable, run.themes));
  list.push_back(StartupProvider::of("AppLockService", K::listenable, run.appLock));
  list.push_back(StartupProvider::of("UserProfileService", K::value, run.userProfiles));
  list.push_back(StartupProvider::of("ProfileSyncService", K::value, run.profileSync));
  list.push_back(StartupProvider::of("ParticipantAvatarService", K::listenable, run.avatars));
  list.push_back(StartupProvider::of("P2PSettingsService", K::listenable, run.p2pSettings));
  list.push_back(StartupProvider::of("NodeConfigService", K::listenable, run.nodeConfig));
  list.push_back(StartupProvider::of("NotificationService", K::listenable, run.notifications));
  list.push_back(StartupProvider::of("NotificationSettingsService", K::listenable, run.notificationSettings));
  list.push_back(StartupProvider::of("BlockList", K::listenable, blocks));
  // The same object as the entry above, listed again under its base type for those who ask for
  // `Blocks`. The cast shares ownership, so both entries keep one instance alive.
  list.push_back(StartupProvider::of("Blocks", K::listenable, std::static_pointer_cast<Blocks>(blocks)));
  list.push_back(StartupProvider::of("ReportOutbox", K::listenable, StartupController::reportOutbox.get()));
  list.push_back(StartupProvider::of("ContentReports", K::value, run.contentReports));
  list.push_back(StartupProvider::of("TrustSafetyNotices", K::listenable, StartupController::notices.get()));
  list.push_back(StartupProvider::created<UpdateCheckService>(
      "UpdateCheckService",
      [factories] {
        std::shared_ptr<UpdateCheckService> check = factories.updateCheck();
        // Started inside the factory, so no update check runs until this provider is made.
        check->start();
        return check;
      },
      [](UpdateCheckService& u) { u.dispose(); }));
  // Stored before the notification, so a listener that looks at the providers in its callback
  // finds the full list.
  providers_ = list;
  notifyListeners();
  co_return list;
}

// Counts the wallets whose database rows have no matching keys in the keychain, to shape the
// first-run question. It opens the configuration and wallet databases for this, ahead of the steps
// that open them for the run. Any failure gives 0.
Future<std::int64_t> StartupController::storedWalletsWithoutKeys() {
  std::int64_t count = 0;
  std::exception_ptr failure;
  try {
    // A device with no database yet holds no wallet: nothing is opened (nor
    // made) for the question.
    Future<bool> noDatabase = Reinstall::detected(options_.documents);
    if (co_await noDatabase) co_return 0;
    DbService& databases = *options_.databases;
    std::shared_ptr<db::Database> configDb = co_await databases.openConfigDB();
    const std::optional<NodeConfig> record = nodeConfigs(*configDb).findFirst(nodeConfigs(*configDb).query());
    // Uses the same network rule as the main run, so the wallets counted are those of the network
    // that start-up will open.
    co_await databases.openWalletDB(startupNetworkOf(*options_.networks, record));
    Future<std::set<std::string>> finding =
        WalletListRule::findWithoutKeys(walletQueryDirectory(databases), *options_.keychain);
    count = static_cast<std::int64_t>((co_await finding).size());
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Not known is not gone: the question is asked as on any first run.
    consoleLine("[Startup] ⚠️ Could not tell whether wallets are stored here without their keys: " +
                errorText(failure));
    co_return 0;
  }
  if (count > 0) {
    consoleLine("[Startup] " + std::to_string(count) +
                " wallets are stored here without their keys in the keychain: the welcome leads to a restore.");
  }
  co_return count;
}

void StartupController::chooseFirstRun(FirstRunChoice choice) {
  // Only the first answer to a question that has been asked counts. A call before the question, or
  // a second press of the button, returns without effect and does not complete the promise twice.
  if (!pendingAnswer_ || answered_ || pendingAnswer_->isCompleted()) return;
  answered_ = true;
  pendingAnswer_->complete(std::move(choice));
}

Future<void> StartupController::startFresh() {
  // May be called before the run has made the storage, so it is made here from the same keychain
  // when missing.
  if (!secureStorage_) {
    if (!options_.keychain) throw StateError("No keychain was given");
    secureStorage_ = std::make_unique<SecureStorageService>(*options_.keychain);
  }
  co_await secureStorage_->deleteEverything();
  // Cleared after the deletion has succeeded. If that throws, the leftover identity and count
  // stay, matching a keychain that may still hold items.
  leftoverIdentity_ = nullptr;
  leftoverCount_ = 0;
  consoleLine("[Startup] Deleted the keychain items kept from before the reinstall.");
}

Future<void> StartupController::shutdown() {
  // The first call starts the stop and keeps its future; later calls get the same one, so the
  // steps run once however many callers ask.
  if (!shutdown_) shutdown_ = runShutdown();
  return *shutdown_;
}

Future<void> StartupController::runShutdown() {
  // What exists at this moment is stopped; each step runs whatever the one
  // before did.
  std::shared_ptr<BitcoinWalletService> wallet = wallet_;
  std::shared_ptr<TollamereP2PCoordinator> coordinator = coordinator_;
  DbService* databases = options_.databases;
  std::vector<StopStep> steps;
  // The offline payments tick against the wallet and the relay: stopped
  // before either is.
  steps.push_back({"offline payments", [] {
                     // Taking the instance out of the slot first means that nobody can fetch it
                     // while it is being disposed. The slot's type is a base, and the cast finds
                     // the running implementation; any other instance is simply released.
                     if (auto offline = StartupController::offlinePayments.clear()) {
                       if (auto running = std::dynamic_pointer_cast<payment_services::OfflinePaymentService>(offline)) {
                         running->dispose();
                       }
                     }
                     return makeReadyFuture();
                   }});
  // The agent endpoint closes first, with force: a tool call still running
  // would otherwise reach a wallet and databases about to close.
  steps.push_back({"agent endpoint", []() -> Future<void> {
                     auto access = StartupController::agentAccess.clear();
                     if (!access) return makeReadyFuture();
                     access->dispose();
                     // The agents' last-seen times still in memory are on
                     // disk before the wallet and the databases stop.
                     std::shared_ptr<agent::AgentAccessService> real = access->service();
                     // A null `real` means no actual agent service stands behind the slot, and
                     // there are no times to wait for.
                     return real ? real->seenWritten() : makeReadyFuture();
                   }});
  if (wallet) {
    // A worker still booting would be left running by a stop that comes
    // first; the boot is bounded by the facade's own 30 seconds.
    std::optional<Future<void>> boot = walletBoot_;
    std::function<Future<void>(BitcoinWalletService&)> stopWallet = options_.stopWallet;
    steps.push_back({"wallet", [wallet, boot, stopWallet] { return stopWalletAfterBoot(wallet, boot, stopWallet); }});
  }
  // Comes after the wallet and before the databases: both workers have had their stop before the
  // storage is closed under them.
  if (coordinator) steps.push_back({"P2P", [coordinator] { return coordinator->stop(); }});
  steps.push_back({"databases", [databases] { return databases->closeAll(); }});
  // Captures `this`, unlike the steps above, so the controller must not be destroyed before the
  // shutdown future completes.
  steps.push_back({"sync status", [this] {
                     if (syncStatus_) syncStatus_->dispose();
                     return makeReadyFuture();
                   }});
  StopStepFailed failed = [](const std::string& step, const std::exception_ptr& error) {
    consoleLine("Shutdown: " + step + ": " + errorText(error));
  };
  Future<std::exception_ptr> stopping = runStopSteps(std::move(steps), failed);
  // The error handed back is dropped, as the handler above has logged it. Callers of `shutdown`
  // therefore do not see a failed step as a failed future.
  co_await stopping;
}

// Takes its arguments by value so that the coroutine owns them across its suspensions, even when
// the step that called it is gone. An empty or completed boot goes straight to the stop. A boot
// that fails while waited for is swallowed, because the wallet still has to be stopped.
Future<void> StartupController::stopWalletAfterBoot(std::shared_ptr<BitcoinWalletService> wallet,
                                                    std::optional<Future<void>> boot,
                                                    std::function<Future<void>(BitcoinWalletService&)> stopWallet) {
  if (boot && !boot->isCompleted()) {
    Future<void> booting = *boot;
    try {
      co_await booting;
    } catch (...) {
    }
  }
  Future<void> stopping = stopWallet(*wallet);
  co_await stopping;
}

// Drops the listeners and nothing else. The wallet, the workers and the databases are stopped by
// `shutdown`, which has to be called separately.
void StartupController::dispose() {
  statusListeners_.clear();
  listeners_.clear();
}

// Repeating the current step tells nobody. Start-up emits `openingVault` twice, once before the
// keychain and once before the databases, and the second call returns at once.
void StartupController::emitStatus(StartupStep step) {
  if (step == status_) return;
  status_ = step;
  statusListeners_.notify();
}

// Reaches the general listeners: the first-run question opening and closing, and the providers
// being ready. Step changes and slow keychain waits go to the status listeners instead, so a
// screen that needs both must register with both.
void StartupController::notifyListeners() { listeners_.notify(); }

// The returned id is what `removeStatusListener` takes. The two lists are separate, so an id from
// `addListener` must not be used here.
std::uint64_t StartupController::addStatusListener(std::function<void()> listener) {
  return statusListeners_.add(std::move(listener));
}

void StartupController::removeStatusListener(std::uint64_t id) {
  statusListeners_.remove(id);
}

std::uint64_t StartupController::addListener(std::function<void()> listener) {
  return listeners_.add(std::move(listener));
}

void StartupController::removeListener(std::uint64_t id) {
  listeners_.remove(id);
}

}  // namespace qm::app
