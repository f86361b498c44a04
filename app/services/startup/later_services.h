#pragma once

// What the start-up controller reaches of the services that other parts of
// the application build: for each, the least interface the controller
// calls, and one factory per service in `LaterServices`, given to the
// controller at construction. The program gives `inertLaterServices()`,
// stand-ins that do nothing and answer empty (no messages, nobody blocked, no
// peer id) and whose peer-to-peer coordinator refuses to start; tests give
// scripted ones.
//
// The class names are the ones the screens read from the provider registry;
// each real service implements its interface here.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/models/contact.h"
#include "app/models/inbox_message.h"
#include "app/services/blocks.h"
#include "app/services/contact_service.h"
#include "app/services/diagnostics_config.h"
#include "app/services/header_sync_facts.h"
#include "app/services/listenable_service.h"
#include "app/services/network_sync_status_provider.h"
#include "app/services/participant_avatar_service.h"
#include "app/services/profile_sync_service.h"
#include "app/services/update_check.h"
#include "app/services/user_profile_service.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/value/value.h"

namespace qm::db {
class Database;
}
namespace qm::host {
class Preferences;
class SecureStorage;
}  // namespace qm::host

namespace qm::app {

class BitcoinWalletService;
class DbProvider;
class DbService;
class IdentityAccountManager;

namespace p2p_service {
class P2PInbox;
class TollamereP2PCoordinator;
}  // namespace p2p_service
namespace identity_services {
class DirectoryService;
class PresenceService;
class IdentityAuthService;
class IdentitySwitchService;
}  // namespace identity_services
namespace inbox_services {
class NotificationService;
class NotificationSettingsService;
}  // namespace inbox_services
namespace payment_services {
class PaymentService;
}
namespace agent {
class AgentAccessService;
class AgentApprovals;
}

// One tick of the relay-up signal: the peer-to-peer side (re)started.
struct RelayUpTick {};

// ---- step 12 ----
// The peer-to-peer settings service is built (app/services/p2p_settings_service.h).
class P2PSettingsService;
class NotificationSettingsService : public ListenableService {
 public:
  // The settings service behind this one (null for a stand-in).
  virtual std::shared_ptr<inbox_services::NotificationSettingsService> service() const { return nullptr; }
};

// ---- step 13 ----
// The contact service is built (app/services/contact_service.h).

// ---- step 15 ----
class SFInboxService {
 public:
  virtual ~SFInboxService() = default;
  virtual Future<void> initialize() = 0;
  // Every message stored, as it is stored.
  virtual BroadcastStream<InboxMessage> messages() = 0;
  virtual Future<void> acknowledgeMessage(std::string bellwakeMessageId) = 0;
  // The inbox service behind this one (null for a stand-in).
  virtual std::shared_ptr<p2p_service::P2PInbox> service() const { return nullptr; }
};
// The user-profile service is built (app/services/user_profile_service.h).

// ---- step 14: the peer-to-peer side ----
class TollamereP2PCoordinator : public ListenableService {
 public:
  // Brings the peer-to-peer worker up; fails when it cannot.
  virtual Future<void> initialize(DiagnosticsConfig diagnostics) = 0;
  virtual Future<void> start() = 0;
  // At most 5 seconds; other failures are thrown.
  virtual Future<void> stop() = 0;
  virtual Future<void> suspend() = 0;
  virtual Future<void> resume() = 0;
  virtual void setWalletService(std::shared_ptr<BitcoinWalletService> wallet) = 0;
  virtual void setInboxService(std::shared_ptr<SFInboxService> inbox) = 0;
  // The own peer id once initialised.
  virtual std::optional<std::string> peerId() const = 0;
  // The coordinator's events by type ("initialized", "started", "stopped",
  // "error", "connected").
  virtual BroadcastStream<std::string> events() = 0;
  // Every message of the worker, as a map with "type".
  virtual BroadcastStream<Value> p2pMessages() = 0;
  // Throws a state error before the start and while suspended.
  virtual void sendCommand(Value command) = 0;
  // Whether the peer-to-peer services run, are suspended, and the last
  // error they met (null when none); not running, not suspended and no
  // error here.
  virtual bool isRunning() const { return false; }
  // How many peers the running peer network is connected to (a relay that
  // holds its reservation among them); 0 while it does not run.
  virtual std::int64_t connectedPeers() const { return 0; }
  // The host's AutoNAT verdict ("public", "private", "unknown"); none
  // before the first round of probes and while stopped.
  virtual std::optional<std::string> reachability() const { return std::nullopt; }
  virtual bool isSuspended() const { return false; }
  virtual std::exception_ptr lastError() const { return nullptr; }
  virtual Future<bool> bellwakeSendMessage(std::string folderPath, Bytes payload, std::int64_t priority,
                                           std::string recipientPeerId) = 0;
  virtual Future<void> bellwakeRetrieveMessages(std::string folderPath) = 0;
  // The coordinator service behind this one (null for a stand-in): the
  // peer sessions and the identity-bound services work over it.
  virtual std::shared_ptr<p2p_service::TollamereP2PCoordinator> service() const { return nullptr; }
};

// ---- steps 16 to 22 ----
class NotificationService : public ListenableService {
 public:
  virtual Future<void> initialize() = 0;
  virtual Future<void> addNotification(std::string body, std::string title) = 0;
  // The notification service behind this one (null for a stand-in).
  virtual std::shared_ptr<inbox_services::NotificationService> service() const { return nullptr; }
};
class PresenceService : public ListenableService {
 public:
  virtual Future<void> startTracking(std::string relayPeerId) = 0;
  // The presence service behind this one (null for a stand-in).
  virtual std::shared_ptr<identity_services::PresenceService> service() const { return nullptr; }
  // Whether the peer's last known state is "online" (nobody here).
  virtual bool isOnline(const std::string& peerId) const {
    (void)peerId;
    return false;
  }
};
class DirectoryService : public ListenableService {
 public:
  virtual Future<void> initialize(std::string identityKey) = 0;
  // The directory service behind this one (null for a stand-in).
  virtual std::shared_ptr<identity_services::DirectoryService> service() const { return nullptr; }
};
class IdentitySwitchService {
 public:
  virtual ~IdentitySwitchService() = default;
  // The identity switch behind this one (null for a stand-in).
  virtual identity_services::IdentitySwitchService* service() { return nullptr; }
};
// The profile sync service is built (app/services/profile_sync_service.h).

// ---- steps 29 to 33 ----
class OfflinePaymentService;
class PaymentService {
 public:
  virtual ~PaymentService() = default;
  virtual void handlePaymentCompleted(const Value& event) = 0;
  virtual void handlePaymentFailed(const Value& event) = 0;
  virtual void handlePaymentSent(const Value& event) = 0;
  virtual void handleNetworkNotice(const ValueMap& notice, std::string senderPeerId) = 0;
  // The payment service behind this one (null for a stand-in).
  virtual std::shared_ptr<payment_services::PaymentService> service() const { return nullptr; }
};
class BlockList : public Blocks {
 public:
  virtual Future<void> load() = 0;
  virtual void dispose() = 0;
};
class ReportOutbox : public ListenableService {
 public:
  virtual void start() = 0;
  virtual void dispose() = 0;
};
class ContentReports {
 public:
  virtual ~ContentReports() = default;
};
class TrustSafetyNotices : public ListenableService {
 public:
  virtual void dispose() = 0;
};

// ---- steps 35 to 39 and the created providers ----
class ThemeManager : public ListenableService {};
class IdentityAuthService {
 public:
  virtual ~IdentityAuthService() = default;
  // The sign-in service behind this one (null for a stand-in).
  virtual std::shared_ptr<identity_services::IdentityAuthService> service() const { return nullptr; }
};
class DeepLinkScreens;
class DeepLinkService {
 public:
  virtual ~DeepLinkService() = default;
  virtual Future<void> initialize() = 0;
  // The screens links open on, once the window has them; a link that came
  // earlier waits for them (the stand-in opens nothing).
  virtual void openOn(std::shared_ptr<DeepLinkScreens> screens) { (void)screens; }
};
class AgentApprovals : public ListenableService {
 public:
  // The owner's approvals behind this one (app/agent; null for the
  // stand-in).
  virtual std::shared_ptr<agent::AgentApprovals> service() const { return nullptr; }
};
class AgentAccessService : public ListenableService {
 public:
  // Closes an open endpoint with force; nothing runs after (the stand-in has
  // none).
  virtual void dispose() {}
  // The agent access service behind this one (app/agent; null for the
  // stand-in).
  virtual std::shared_ptr<agent::AgentAccessService> service() const { return nullptr; }
  // Whether agent access is switched on (off for the stand-in); the service
  // notifies on a change.
  virtual bool enabled() const { return false; }
  virtual bool isRunning() const = 0;
  virtual Future<void> load() = 0;
  virtual Future<void> start() = 0;
};
class IncomingPaymentTracker : public ListenableService {
 public:
  virtual void dispose() {}
  // The incoming payments of a wallet not yet seen (none for the stand-in).
  virtual std::int64_t unseenFor(const std::string& walletId) const {
    (void)walletId;
    return 0;
  }
  // Marks every payment of the wallet seen.
  virtual void markSeen(const std::string& walletId) { (void)walletId; }
};
// What the agent access is made over besides the configuration database
// and the approvals: where its settings and tokens are kept, and the
// services its tools reach (the run's, as start-up made them; any may be
// null when its stage did not run).
struct AgentAccessParts {
  std::shared_ptr<host::Preferences> preferences;
  std::shared_ptr<host::SecureStorage> keychain;
  std::shared_ptr<BitcoinWalletService> wallet;
  std::shared_ptr<ContactService> contacts;
  std::shared_ptr<PaymentService> payments;
  std::shared_ptr<TollamereP2PCoordinator> coordinator;
  std::shared_ptr<IdentityAccountManager> identities;
  // The wallet and identity databases of the process.
  DbService* databases = nullptr;
};

// The identity-bound services of the peer-session start, by the names the
// current-instance slots hold them under.
class ViruDuzService;
class Brc100IdentityService;
class MessageBoxAdvertiser;
class PublishedRecordsCheck;

// The factories, one per service, each taking what the service is built
// over.
struct LaterServices {
  // The services given here as stand-ins ("inbox", "notifications",
  // "coordinator", "presence", "payments"): their steps print no success line.
  std::set<std::string> standIns;
  std::function<std::shared_ptr<P2PSettingsService>(std::shared_ptr<db::Database> configDb)> p2pSettings;
  std::function<std::shared_ptr<NotificationSettingsService>(std::shared_ptr<db::Database> configDb)>
      notificationSettings;
  std::function<std::shared_ptr<ContactService>()> contacts;
  std::function<std::shared_ptr<TollamereP2PCoordinator>(IdentityAccountManager& identities,
                                                         std::shared_ptr<P2PSettingsService> settings)>
      coordinator;
  std::function<std::shared_ptr<SFInboxService>(std::shared_ptr<TollamereP2PCoordinator> coordinator,
                                                std::shared_ptr<NotificationSettingsService> settings)>
      inbox;
  std::function<std::shared_ptr<UserProfileService>()> userProfiles;
  std::function<std::shared_ptr<NotificationService>(std::shared_ptr<NotificationSettingsService> settings)>
      notifications;
  std::function<std::shared_ptr<PresenceService>(std::shared_ptr<TollamereP2PCoordinator> coordinator,
                                                 std::shared_ptr<ContactService> contacts)>
      presence;
  std::function<std::shared_ptr<DirectoryService>(std::shared_ptr<TollamereP2PCoordinator> coordinator)> directory;
  std::function<std::shared_ptr<IdentitySwitchService>(IdentityAccountManager& identities,
                                                       std::shared_ptr<DbProvider> databases,
                                                       std::shared_ptr<DirectoryService> directory,
                                                       std::shared_ptr<TollamereP2PCoordinator> coordinator)>
      identitySwitch;
  std::function<std::shared_ptr<ProfileSyncService>(std::shared_ptr<TollamereP2PCoordinator> coordinator,
                                                    std::shared_ptr<UserProfileService> profiles)>
      profileSync;
  std::function<std::shared_ptr<ParticipantAvatarService>(std::shared_ptr<ProfileSyncService> sync,
                                                          std::shared_ptr<UserProfileService> profiles)>
      avatars;
  // The payment service over the notifications and four functions: the
  // current offline-payment service (null when none runs), the release of a
  // held payment (wallet id, txid → released), the sending of a command to
  // the peer-to-peer worker, and the catalogue of the language the
  // application shows now (the notices it raises read in it).
  std::function<std::shared_ptr<PaymentService>(
      std::shared_ptr<NotificationService> notifications, std::function<std::shared_ptr<OfflinePaymentService>()> offline,
      std::function<Future<bool>(std::string walletId, std::string txid)> releaseHeld,
      std::function<void(Value)> sendCommand, std::function<l10n::Catalogue()> words)>
      payments;
  std::function<std::shared_ptr<BlockList>(std::shared_ptr<DbProvider> databases)> blockList;
  // The outbox over a may-send-now test, the databases, the relay-up signal
  // and a send function (recipient, payload, folder, priority → sent).
  std::function<std::shared_ptr<ReportOutbox>(
      std::function<bool()> maySendNow, std::shared_ptr<DbProvider> databases, BroadcastStream<RelayUpTick> relayUp,
      std::function<Future<bool>(std::string recipient, Bytes payload, std::string folder, std::int64_t priority)>
          send)>
      reportOutbox;
  std::function<std::shared_ptr<ContentReports>(std::shared_ptr<BlockList> blocks,
                                                std::shared_ptr<ReportOutbox> outbox)>
      contentReports;
  std::function<std::shared_ptr<TrustSafetyNotices>(std::shared_ptr<DbProvider> databases,
                                                    std::shared_ptr<SFInboxService> inbox, BroadcastStream<RelayUpTick> relayUp,
                                                    std::function<Future<void>()> fetch)>
      notices;
  // The peer sessions and the identity-bound payment services.
  std::function<Future<void>(IdentityAccountManager& identities, std::shared_ptr<TollamereP2PCoordinator> coordinator,
                             std::shared_ptr<SFInboxService> inbox)>
      initializePeerSessions;
  std::function<Future<std::shared_ptr<ThemeManager>>()> themeManager;
  std::function<std::shared_ptr<IdentityAuthService>(IdentityAccountManager& identities)> identityAuth;
  std::function<std::shared_ptr<DeepLinkService>()> deepLinks;
  std::function<std::shared_ptr<AgentApprovals>()> agentApprovals;
  std::function<std::shared_ptr<AgentAccessService>(std::shared_ptr<db::Database> configDb,
                                                    std::shared_ptr<AgentApprovals> approvals,
                                                    AgentAccessParts parts)>
      agentAccess;
  std::function<std::shared_ptr<IncomingPaymentTracker>(std::shared_ptr<BitcoinWalletService> wallet)> incomingPayments;
  std::function<std::shared_ptr<NetworkSyncStatusProvider>(std::shared_ptr<TollamereP2PCoordinator> coordinator,
                                                           std::shared_ptr<BitcoinWalletService> wallet)>
      syncStatus;
  std::function<std::shared_ptr<UpdateCheckService>()> updateCheck;
};

// The stand-ins of this build. Their coordinator's initialize fails with
// "The peer-to-peer side is not part of this build yet".
LaterServices inertLaterServices();

}  // namespace qm::app
