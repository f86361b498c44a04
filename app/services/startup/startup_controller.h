#pragma once

// `StartupController`: brings the application up in a fixed order and hands
// its long-lived services to the screens, then stops them again.
//
// `initialize` opens the vault (the identities in the keychain), asks the
// first-run question when there is no usable identity (and waits for the
// answer without limit), opens the configuration, wallet and identity
// databases, applies a staged restore, creates and starts every service in
// turn, and returns the 33 providers. Progress is published as `status`,
// and once the vault has waited on the keychain for longer than a moment
// (kKeychainMoment, on the loop's clock) as `waitingForKeychain`, since a
// locked keyring keeps the start there for as long as the desktop's prompt
// to unlock it is open. A keychain that could not be opened ends the start
// at the vault as a keychain that could not be read (a locked one stays
// locked), its own failure kept as the cause.
// An identity restored from a phrase the person entered has its phrase marked
// written down (PhraseSavedStore) as soon as it is made.
// Before a first-run question on a device whose documents hold databases,
// the vault looks whether the wallet database holds wallets none of whose
// keys the keychain has (WalletListRule::findWithoutKeys: the keychain was
// emptied or its collection deleted, while the wallets stayed), so that the
// question says so and leads to a restore (walletsWithoutKeys). A look that
// could not be made (a listing the keychain refused, a database that would
// not open) says nothing: what could not be read is not gone.
// Optional stages (the wallet, the peer-to-peer side, its wiring) print
// their failure and start-up goes on; any other failure ends `initialize`
// with the error, which the root shows on the error screen.
//
// What start-up prints are plain console lines (console_line.h), each with
// its mark; none holds a recovery phrase, a seed or a key. The services
// built by later parts of the application come through `LaterServices`.
//
// One controller per process; everything runs on the user-interface loop.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/services/restore_report.h"
#include "app/services/startup/current_slot.h"
#include "app/services/startup/later_services.h"
#include "app/services/startup/peer_session_start.h"
#include "app/services/startup/startup_provider.h"
#include "app/services/startup/startup_step.h"
#include "app/services/startup/startup_texts.h"
#include "app/services/wallet_backup_service.h"
#include "app/services/wallet_bridge_actor.h"
#include "app/services/wallet_restore_service.h"
#include "platform/async/future.h"
#include "platform/async/listener_list.h"
#include "platform/async/timer.h"
#include "platform/log/duration.h"

namespace qm::host {
class DeviceAuthenticator;
class Preferences;
class SecureStorage;
}  // namespace qm::host

namespace qm::app {

class AppLockAssist;
class AppLockService;
class AppLockTexts;
class AppNodeConfigService;
class BitcoinWalletService;
class DatabaseService;
class DbProvider;
class DbService;
class GetStartedStore;
class HeaderHistoryPolicy;
class IdentityAccount;
class IdentityAccountManager;
class NetworkPolicy;
class PendingRestore;
class SecureStorageService;
class Brc100IdentityPublisher;

namespace inbox_services {
class SFInboxService;
}
namespace peer_sessions {
class AppGuard;
class OwnerKeys;
}  // namespace peer_sessions

class StartupController {
 public:
  struct Options {
    // The keychain as opened for this desktop, or the failure of opening it
    // (start-up then ends at the vault with that failure).
    std::shared_ptr<host::SecureStorage> keychain;
    std::exception_ptr keychainError;
    // The preferences, or the failure of reading their file (start-up then
    // ends at the vault with it; the file is left as it is).
    std::shared_ptr<host::Preferences> preferences;
    std::exception_ptr preferencesError;
    // The three folders of this user (host::Folders), and the folder holding
    // "assets/headers/...".
    std::filesystem::path documents;
    std::filesystem::path applicationSupport;
    std::filesystem::path temporary;
    std::filesystem::path assets;
    // The store `main` loaded; null: one over `preferences`, loaded here.
    std::shared_ptr<GetStartedStore> getStarted;
    // Runs the wallet worker; the process's resident memory in bytes.
    WalletWorkerLauncher launcher;
    std::function<std::int64_t()> residentMemory;
    // The app lock's way of authenticating and its reason texts.
    std::shared_ptr<host::DeviceAuthenticator> authenticator;
    std::shared_ptr<const AppLockTexts> lockTexts;
    // The window's help when nothing can prompt (the offer of a wallet
    // password, the wait after wrong answers); none refuses those cases.
    std::weak_ptr<AppLockAssist> lockAssist;
    std::shared_ptr<const StartupTexts> texts;
    LaterServices later = inertLaterServices();
    // The networks offered; the build's when null. Must outlive the controller.
    const NetworkPolicy* networks = nullptr;
    // The database service and the shared database service; the process's
    // when null.
    DbService* databases = nullptr;
    DatabaseService* databaseService = nullptr;
    // How start-up prepares the shared database service and shutdown stops
    // the wallet: the services' own `initialize` and `shutdown` when null.
    // Neither of those fails on its own today; tests make them fail here to
    // show what start-up and shutdown do then.
    std::function<Future<void>(DatabaseService& service, const DbService& databases)> initializeDatabaseService;
    std::function<Future<void>(BitcoinWalletService& wallet)> stopWallet;
  };

  static constexpr std::size_t kProviderCount = 33;
  // How long the vault waits on the keychain before the start says that it
  // waits for it.
  static constexpr Duration kKeychainMoment = Duration::seconds(2);

  explicit StartupController(Options options);
  ~StartupController();
  StartupController(const StartupController&) = delete;
  StartupController& operator=(const StartupController&) = delete;

  // Runs start-up (see the top of this file) and returns the providers.
  // Call once.
  Future<std::vector<StartupProvider>> initialize();
  // The keychain this run was given (null when it could not be opened).
  const std::shared_ptr<host::SecureStorage>& keychain() const { return options_.keychain; }
  // The databases this run opens and closes.
  DbService& databases() const { return *options_.databases; }
  // Delivers the first-run answer; ignored when none is pending or one was
  // delivered.
  void chooseFirstRun(FirstRunChoice choice);
  // Deletes every keychain entry of the application, forgets the leftover
  // identity and count. Does not answer the question.
  Future<void> startFresh();
  // Stops the offline payments and the agent endpoint, the wallet, then the
  // peer-to-peer side, then closes the databases, each step even when one
  // before failed (a failure is printed "Shutdown: <step>: <error>"). Once
  // per controller: every call returns the first call's operation.
  Future<void> shutdown();
  // Forgets the status and controller listeners.
  void dispose();

  // ---- state ----
  StartupStep status() const { return status_; }
  // Whether the vault has waited on the keychain for kKeychainMoment and
  // waits still (a locked keyring may be asking the person to unlock it);
  // the status listeners are told when it turns either way.
  bool waitingForKeychain() const { return waitingForKeychain_; }
  bool awaitingFirstRun() const { return awaitingFirstRun_; }
  const std::optional<FirstRunChoice>& firstRunChoice() const { return firstRunChoice_; }
  const std::shared_ptr<const IdentityAccount>& leftoverIdentity() const { return leftoverIdentity_; }
  std::int64_t leftoverCount() const { return leftoverCount_; }
  // Before a first-run question: how many wallets the wallet database holds
  // none of whose keys is in the keychain; 0 when there are none, after a
  // reinstall, or when that could not be told.
  std::int64_t walletsWithoutKeys() const { return walletsWithoutKeys_; }
  const std::optional<std::vector<StartupProvider>>& providers() const { return providers_; }
  // The restore report of this run's staged restore, or none.
  std::optional<RestoreReport> lastRestoreReport() const;
  // The services the pause and resume of the application reach (null
  // before their stage).
  std::shared_ptr<TollamereP2PCoordinator> coordinator() const { return coordinator_; }
  std::shared_ptr<BitcoinWalletService> walletService() const { return wallet_; }
  PendingRestore& pendingRestore();
  const StartupTexts& texts() const { return *texts_; }
  // The folder backups are unpacked in for review (the welcome flow's).
  const std::filesystem::path& temporaryFolder() const { return options_.temporary; }
  // What a backup or a restore service of this run is made over: the
  // databases open now, the keychain, the preferences and the folders.
  WalletBackupService::Options backupOptions() const;
  WalletRestoreService::Options restoreOptions() const;
  // The get-started store of the process (made over the preferences when
  // none was given).
  std::shared_ptr<GetStartedStore> getStarted();

  // Listeners of `status` (each change) and of the controller (the
  // question asked and answered, the providers ready).
  std::uint64_t addStatusListener(std::function<void()> listener);
  void removeStatusListener(std::uint64_t id);
  std::uint64_t addListener(std::function<void()> listener);
  void removeListener(std::uint64_t id);

  // ---- current-instance slots ----
  static CurrentSlot<DirectoryService> directory;
  static CurrentSlot<BlockList> blockList;
  static CurrentSlot<ReportOutbox> reportOutbox;
  static CurrentSlot<TrustSafetyNotices> notices;
  static CurrentSlot<AgentApprovals> agentApprovals;
  static CurrentSlot<AgentAccessService> agentAccess;
  static CurrentSlot<OfflinePaymentService> offlinePayments;
  static CurrentSlot<ViruDuzService> viruDuz;
  static CurrentSlot<Brc100IdentityService> brc100Identity;
  static CurrentSlot<Brc100IdentityPublisher> identityPublisher;
  static CurrentSlot<MessageBoxAdvertiser> messageBoxAdvertiser;
  static CurrentSlot<PublishedRecordsCheck> recordsCheck;
  static CurrentSlot<peer_sessions::OwnerKeys> ownerKeys;
  // The process's current app guard of the peer sessions.
  static CurrentSlot<peer_sessions::AppGuard> appGuard;

  // ---- the peer sessions and the identity-bound payment services ----
  // What the runs reach besides their arguments (filled by `initialize`
  // before its first run unless already filled).
  static PeerSessionContext peerSessionContext;
  // Sets up the peer sessions of the active identity and the services bound
  // to it (offline payments, ViruDuz, the identity publication, the
  // published-records check), disposing of what an earlier run left in the
  // slots. Called by start-up once the peer-to-peer side is up and by the
  // identity switch after it restarted that side. Without `inbox`, the
  // coordinator's inbox is used. Failures of the peer sessions, of the
  // offline payments and of the ledger replay are printed; a missing
  // identity database and failures of the ViruDuz service, the identity
  // publisher and the records check reach the caller.
  static Future<void> initializePeerSessions(IdentityAccountManager& identities,
                                             std::shared_ptr<p2p_service::TollamereP2PCoordinator> coordinator,
                                             std::shared_ptr<p2p_service::P2PInbox> inbox = nullptr);
  // Whether the ledger was replayed after a restore in this process (at
  // most once); tests set it back.
  static bool ledgerReplayed;

 private:
  struct Run;
  void emitStatus(StartupStep step);
  // `operation`, a wait of the vault on the keychain (waitingForKeychain).
  template <class T>
  Future<T> keychainWait(Future<T> operation);
  void beginKeychainWait();
  void endKeychainWait();
  void notifyListeners();
  Future<void> runShutdown();
  // Waits for a boot still under way (its failure is the boot's), then
  // stops the wallet.
  static Future<void> stopWalletAfterBoot(std::shared_ptr<BitcoinWalletService> wallet,
                                          std::optional<Future<void>> boot,
                                          std::function<Future<void>(BitcoinWalletService&)> stopWallet);
  Future<std::vector<StartupProvider>> runInitialize();
  // walletsWithoutKeys' count, opening the configuration and wallet
  // databases when the documents hold any; 0 when it could not be told.
  Future<std::int64_t> storedWalletsWithoutKeys();

  Options options_;
  std::shared_ptr<const StartupTexts> texts_;
  std::unique_ptr<SecureStorageService> secureStorage_;
  std::unique_ptr<PendingRestore> pendingRestore_;
  StartupStep status_ = StartupStep::starting;
  // The vault's waits on the keychain under way, whether they have outlasted
  // the moment, and the timer of that moment.
  int keychainWaits_ = 0;
  bool waitingForKeychain_ = false;
  Timer keychainMoment_;
  bool awaitingFirstRun_ = false;
  std::optional<FirstRunChoice> firstRunChoice_;
  std::shared_ptr<const IdentityAccount> leftoverIdentity_;
  std::int64_t leftoverCount_ = 0;
  std::int64_t walletsWithoutKeys_ = 0;
  std::optional<std::vector<StartupProvider>> providers_;
  std::optional<Completer<FirstRunChoice>> pendingAnswer_;
  bool answered_ = false;
  std::shared_ptr<TollamereP2PCoordinator> coordinator_;
  std::shared_ptr<BitcoinWalletService> wallet_;
  std::shared_ptr<NetworkSyncStatusProvider> syncStatus_;
  std::optional<Future<void>> walletBoot_;
  std::optional<Future<void>> shutdown_;
  std::unique_ptr<Run> run_;
  ListenerList statusListeners_;
  ListenerList listeners_;
};

}  // namespace qm::app
