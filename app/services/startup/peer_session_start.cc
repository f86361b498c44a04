// The peer-session start: the encrypted peer sessions of the active
// identity, then the services bound to it. Each run replaces what an earlier
// run left in the current-instance slots, old before new, so at most one
// instance of each works, bound to the active identity.

#include <exception>
#include <utility>

#include "app/models/console_line.h"
#include "app/models/db_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/blocked_sender_keys.h"
#include "app/services/brc100_identity_publisher.h"
#include "app/services/brc100_identity_service.h"
#include "app/services/crypto_utils.h"
#include "app/services/directory_service.h"
#include "app/services/identity_account.h"
#include "app/services/identity_account_manager.h"
#include "app/services/message_box_advertiser.h"
#include "app/services/message_box_host_store.h"
#include "app/services/network_folders.h"
#include "app/services/offline_payment_service.h"
#include "app/services/offline_payment_flow.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/payment_anchor_publisher.h"
#include "app/services/payment_anchor_registry.h"
#include "app/services/peer_sessions/app_guard.h"
#include "app/services/peer_sessions/coordinator_mailboxes.h"
#include "app/services/peer_sessions/keychain_secrets.h"
#include "app/services/peer_sessions/old_signal_cleanup.h"
#include "app/services/peer_sessions/owner_keys.h"
#include "app/services/peer_sessions/payment_sessions.h"
#include "app/services/peer_sessions/peer_sessions.h"
#include "app/services/pending_restore.h"
#include "app/services/published_document_store.h"
#include "app/services/published_records_check.h"
#include "app/services/secure_storage_service.h"
#include "app/services/startup/startup_controller.h"
#include "app/services/viru_duz_service.h"
#include "app/services/wallet_query_service.h"
#include "app/services/wallet_recovery.h"
#include "platform/crypto/random.h"
#include "platform/host/secure_storage.h"
#include "platform/log/errors.h"

namespace qm::app {

namespace peer_session_start {

using p2p_service::TollamereP2PCoordinator;
using peer_sessions::PaymentSessions;

// Hands out a copy of the context's maker, or one over crypto::uuidV4 when none is set. Each
// service keeps its own copy, so a later change of the context's field does not reach services
// already made.
std::function<std::string()> uuidOf(const PeerSessionContext& context) {
  if (context.uuid) return context.uuid;
  return [] { return crypto::uuidV4(); };
}

// Starts the replay and returns without waiting, so its outcome reaches the console and not the
// caller. The flag goes up before the work begins: a later run, for instance after an identity
// switch, does not replay again, even if this replay failed.
void replayLedgerAfterRestore(const std::shared_ptr<BitcoinWalletService>& wallet) {
  const PeerSessionContext& context = StartupController::peerSessionContext;
  if (StartupController::ledgerReplayed) return;
  // With no staged restore or no report there is nothing to replay. The return comes before the
  // flag is set, so a later run may still replay.
  if (!context.pendingRestore || !context.pendingRestore->lastReport()) return;
  StartupController::ledgerReplayed = true;
  // The device's wallet secrets come first and the keychain's store stands in for them. The
  // keychain is dereferenced here, so one of the two must be set.
  host::SecureStorage& secrets = context.walletSecrets ? *context.walletSecrets : context.keychain->store();
  auto recovery = std::make_shared<WalletRecovery>(wallet, secrets, *context.databases);
  Future<RecoveryReport> replaying = recovery->replayLedger(wallet->network());
  // The recovery lives until its replay ends.
  replaying.onComplete([recovery](const Future<RecoveryReport>& done) {
    // get() throws again whatever the replay failed with. The catch turns that into a console
    // line, so the failure does not leave the completion handler.
    try {
      const RecoveryReport report = done.get();
      consoleLine("[Startup] Ledger replayed after the restore: " + std::to_string(report.paymentsRecovered) +
                  " payment(s) recovered, " + std::to_string(report.paymentsTakenBack) +
                  " payment(s) made taken back");
    } catch (...) {
      consoleLine("⚠️  Ledger replay after the restore failed: " + errorText(std::current_exception()));
    }
  });
}

// Replaces the services that speak for the identity in one stretch with no waiting. The identity
// service comes first because ViruDuz, the advertiser and the publisher are all built over that
// one object. An exception from here passes through startOfflinePayments to whoever awaits the
// run.
void startViruDuz(const std::shared_ptr<const IdentityAccount>& identity,
                  const std::shared_ptr<TollamereP2PCoordinator>& coordinator,
                  const std::shared_ptr<BitcoinWalletService>& wallet,
                  const std::shared_ptr<PublishedDocumentStore>& store) {
  const PeerSessionContext& context = StartupController::peerSessionContext;
  if (auto old = StartupController::viruDuz.clear()) old->dispose();
  // startOfflinePayments has already emptied this slot, so there is normally nothing left here.
  // The line matters if something filled the slot while that coroutine was waiting.
  if (auto old = StartupController::identityPublisher.clear()) old->dispose();

  auto brc100 = std::make_shared<Brc100IdentityService>(wallet, *identity, context.preferences, uuidOf(context));
  StartupController::brc100Identity.set(brc100);

  // Not caught: without the identity database the caller fails.
  std::shared_ptr<db::Database> identityDb = context.databases->identityDb();

  std::shared_ptr<const Blocks> blocks = StartupController::blockList.get();
  auto blocked = std::make_shared<BlockedSenderKeys>(
      blocks, [](std::string peerId) -> Future<std::optional<std::string>> {
        // The publisher is looked up in its slot at each call and not captured, because it is made
        // further down, after ViruDuz has started. Until it is set, a lookup answers at once with
        // no key.
        std::shared_ptr<Brc100IdentityPublisher> publisher = StartupController::identityPublisher.get();
        if (!publisher) return makeReadyFuture(std::optional<std::string>());
        return publisher->fetchKey(std::move(peerId));
      });
  std::shared_ptr<MessageBoxHostStore> hosts = context.messageBoxHosts;
  // The getter shares ownership of the host store and asks it at the time of the call, so the host
  // is not frozen at the value it had during start-up.
  ViruDuzService::HostGetter host = [hosts] { return hosts ? hosts->host() : std::string(); };
  // The replacement happens before the getter's first use, so ViruDuz and the advertiser below
  // read the same host.
  if (context.messageBoxHost) host = context.messageBoxHost;
  ViruDuzService::Options options;
  options.uuid = uuidOf(context);
  options.allowLoopbackHttp = context.allowLoopbackHttp;
  std::shared_ptr<ViruDuzService> viruDuz =
      ViruDuzService::create(std::move(blocked), host, brc100, std::move(identityDb), wallet, std::move(options));
  // Started before it goes into the slot: if start() throws, the slot stays empty and nobody finds
  // a service that is not running.
  viruDuz->start();
  StartupController::viruDuz.set(viruDuz);

  // Made, not started: advertising runs only when the user asks for it.
  MessageBoxAdvertiser::Parts advertising;
  advertising.wallet = wallet;
  advertising.identity = brc100;
  advertising.host = host;
  advertising.balance = MessageBoxAdvertiser::walletBalance(*context.databases);
  advertising.uuid = uuidOf(context);
  StartupController::messageBoxAdvertiser.set(MessageBoxAdvertiser::create(std::move(advertising)));

  Brc100IdentityPublisher::Options publishing;
  publishing.wallet = wallet;
  publishing.store = store;
  publishing.identityService = brc100;
  publishing.identity = identity;
  publishing.preferences = context.preferences;
  publishing.uuid = uuidOf(context);
  auto publisher = std::make_shared<Brc100IdentityPublisher>(std::move(publishing));
  publisher->start();
  // From here on the blocked-sender lookup above finds a publisher and can fetch keys.
  StartupController::identityPublisher.set(publisher);
  (void)coordinator;
  consoleLine("✅ ViruDuz ready");
}

// Retires the old identity's services, then brings up offline payments, ViruDuz, the ledger replay
// and the records check, in that order. A failure of offline payments is printed and the rest
// still starts. The parameters are taken by value so that the coroutine's frame owns them across
// its waits.
Future<void> startOfflinePayments(std::shared_ptr<const IdentityAccount> identity,
                                  std::shared_ptr<p2p_service::P2PInbox> inbox,
                                  std::shared_ptr<TollamereP2PCoordinator> coordinator,
                                  std::shared_ptr<PaymentSessions> paymentSessions) {
  const PeerSessionContext& context = StartupController::peerSessionContext;
  // The records check goes first because it was built over the identity publisher and the offline
  // payments, which are retired next.
  if (auto old = StartupController::recordsCheck.clear()) old->dispose();
  // The slot holds the base type, and dispose() is reached here through the concrete service. An
  // object of another type is simply let go.
  if (auto old = StartupController::offlinePayments.clear()) {
    // Its timer and subscriptions would go on ticking for the identity left.
    if (auto running = std::dynamic_pointer_cast<payment_services::OfflinePaymentService>(old)) running->dispose();
  }
  if (auto old = StartupController::identityPublisher.clear()) old->dispose();
  StartupController::messageBoxAdvertiser.clear();

  std::shared_ptr<BitcoinWalletService> wallet = coordinator->walletService();
  const std::optional<std::string> peerId = coordinator->peerId();
  // One missing part ends the run before any new service is made, and the slots emptied above stay
  // empty. A failed opening in initializePeerSessions arrives here as null paymentSessions.
  if (!wallet || !inbox || !peerId || !paymentSessions) {
    consoleLine("⚠️  Offline payments skipped: wallet, inbox, P2P or peer sessions not ready");
    co_return;
  }

  auto store = std::make_shared<CoordinatorDocumentStore>(coordinator);
  {
    Future<void> migrating = PublicDocumentsMigration::run(store, *context.preferences, *peerId);
    // The run does not wait for the migration. The empty handler takes its outcome, so a failed
    // migration neither stops nor delays the services below.
    migrating.onComplete([](const Future<void>&) {});
  }

  std::exception_ptr failure;
  try {
    DbService* databases = context.databases;
    Future<std::shared_ptr<db::Database>> opening = databases->openDB();
    std::shared_ptr<db::Database> identityDb = co_await opening;
    auto registry = std::make_shared<PaymentAnchorRegistry>(identityDb);
    auto anchors = std::make_shared<PaymentAnchorPublisher>(wallet, store, registry);
    if (!context.offlinePayments) throw StateError("The offline payment service is not part of this build yet");
    OfflinePaymentParts parts;
    parts.identity = identity;
    parts.inbox = inbox;
    parts.identityDb = identityDb;
    parts.coordinator = coordinator;
    parts.paymentSessions = paymentSessions;
    parts.anchorPublisher = anchors;
    parts.registry = registry;
    // The wallets that may issue and publish anchors, and be asked whether
    // they issued one a payment names: those that can be paid into here.
    parts.walletIds = [databases]() -> Future<std::vector<std::string>> {
      // The wallet database is asked for at each call, so it need not be open when the parts are
      // put together. The query lives in the coroutine's frame until its reading is done.
      WalletQueryService query(databases->walletDb());
      Future<std::vector<std::string>> reading = query.idsOfWalletsThatPay();
      co_return co_await reading;
    };
    parts.wallet = wallet;
    parts.peerId = *peerId;
    Future<std::shared_ptr<OfflinePaymentService>> making = context.offlinePayments(std::move(parts));
    std::shared_ptr<OfflinePaymentService> offline = co_await making;
    // The slot is filled after the maker's future has completed. If making fails, the slot stays
    // empty and the records check below gets a null republisher.
    StartupController::offlinePayments.set(offline);
    consoleLine("✅ Offline payments ready");
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) consoleLine("⚠️  Offline payments unavailable: " + errorText(failure));

  // This stands outside the try, so an exception from it fails the whole run, and neither the
  // ledger replay nor the records check follows.
  startViruDuz(identity, coordinator, wallet, store);
  replayLedgerAfterRestore(wallet);

  PublishedRecordsCheck::Options checking;
  // The check is built last because it takes its parts from the slots: startViruDuz has just set
  // the publisher, and the offline payments are there if they could be made.
  checking.identityPublisher = StartupController::identityPublisher.get();
  if (auto directory = StartupController::directory.get()) checking.directory = directory->service();
  checking.identity = identity;
  checking.offlinePayments = std::dynamic_pointer_cast<AnchorRepublisher>(StartupController::offlinePayments.get());
  checking.store = store;
  checking.profiles = context.profiles;
  checking.preferences = context.preferences;
  auto check = std::make_shared<PublishedRecordsCheck>(std::move(checking));
  check->start();
  StartupController::recordsCheck.set(check);
}

}  // namespace peer_session_start

// Opens the identity's peer sessions, then starts the services that need them. The account manager
// is read before the first wait and not afterwards. The account is held by shared pointer, so the
// whole run stays with one identity even if another becomes active meanwhile.
Future<void> StartupController::initializePeerSessions(IdentityAccountManager& identities,
                                                       std::shared_ptr<p2p_service::TollamereP2PCoordinator> coordinator,
                                                       std::shared_ptr<p2p_service::P2PInbox> inbox) {
  std::shared_ptr<const IdentityAccount> identity = identities.currentIdentity();
  if (!identity) {
    consoleLine("⚠️  Peer sessions skipped: identity not available");
    co_return;
  }
  // The identity switch passes just the coordinator, so the inbox is then the one the coordinator
  // already has.
  if (!inbox && coordinator) inbox = coordinator->inboxService();

  // The disposal is waited for, so the new sessions are not opened while the old keys are still
  // winding down.
  if (auto old = ownerKeys.clear()) {
    Future<void> disposing = old->dispose();
    co_await disposing;
  }

  std::shared_ptr<peer_sessions::PaymentSessions> paymentSessions;
  std::exception_ptr failure;
  try {
    // Thrown inside the try on purpose of order: a missing coordinator is reported like any other
    // failure, and the check after the report then ends the run.
    if (!coordinator) throw StateError("P2P system not started");
    const PeerSessionContext& context = peerSessionContext;
    if (!context.keychain) throw StateError("The keychain is not available");
    auto secrets = std::make_shared<peer_sessions::KeychainSecrets>(*context.keychain);
    // The identity seed (CryptoUtils::toPbkdf2Seed of the phrase) was made
    // when the identity was loaded and is kept with its key pair: derived
    // again it would cost a PBKDF2 run of every start for the same bytes.
    // It stays in the wiping type up to the open.
    crypto::SecretBytes seed = identity->seed();
    Future<std::shared_ptr<peer_sessions::PeerSessions>> opening =
        peer_sessions::PeerSessions::open(std::move(seed), secrets);
    std::shared_ptr<peer_sessions::PeerSessions> sessions = co_await opening;

    auto own = std::make_shared<peer_sessions::CoordinatorMailboxes>(coordinator);
    auto peers = std::make_shared<peer_sessions::CoordinatorPeerMailboxes>(coordinator);
    // Read once, so the guard's folders and the old-signal clean-up work on the same network.
    const std::string network = NetworkFolders::current().network();
    // A new guard starts with nobody else holding the identity.
    auto guard = std::make_shared<peer_sessions::AppGuard>(sessions->peerId(), peers, own,
                                                           peer_sessions::PeerSessionFolders(network));
    appGuard.set(guard);
    auto cleanup = std::make_shared<peer_sessions::OldSignalCleanup>(sessions->identityKeyPair().identityKey(),
                                                                    network, own, secrets);
    auto keys = std::make_shared<peer_sessions::OwnerKeys>(sessions, own, guard, cleanup);
    keys->start(coordinator->events());
    // The keys are made over the guard, and the guard gets this callback. A strong pointer in it
    // could tie the two into a cycle that is never freed. Once the keys are gone, the callback
    // answers with a finished future.
    std::weak_ptr<peer_sessions::OwnerKeys> weakKeys = keys;
    guard->setPassAfterMove([weakKeys]() -> Future<void> {
      if (auto k = weakKeys.lock()) return k->run();
      return makeReadyFuture();
    });
    ownerKeys.set(keys);
    // Assigned as the last step of the try, so a failure anywhere before it leaves paymentSessions
    // null.
    paymentSessions = std::make_shared<peer_sessions::PaymentSessions>(sessions, peers, guard);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) consoleLine("⚠️  Peer sessions unavailable: " + errorText(failure));

  if (!coordinator) co_return;
  Future<void> offline =
      peer_session_start::startOfflinePayments(identity, std::move(inbox), coordinator, std::move(paymentSessions));
  co_await offline;
}

}  // namespace qm::app
