/*
 * Fills start-up's table of service makers with working services. Each maker builds a service and,
 * where start-up expects a narrower interface, wraps it in an adapter; realOf and service() lead
 * back to the wrapped object, so that services can be joined directly. The makers share state
 * through captured cells: the coordinator's maker fills them, and those for reports, notices and
 * payments read them, so the coordinator has to be made first. Services that reach back to the
 * coordinator through these cells or through People hold it weakly, which leaves its lifetime to
 * its owners.
 */
#include "app/services/startup/real_later_services.h"

#include <utility>

#include "app/models/app_error.h"
#include "app/models/db_provider.h"
#include "app/models/db_service.h"
#include "app/p2p_worker/p2p_host_messages.h"
#include "app/p2p_worker/p2p_isolate_coordinator.h"
#include "app/services/deep_link_router.h"
#include "app/services/directory_service.h"
#include "app/services/identity_account_manager.h"
#include "app/services/identity_databases.h"
#include "app/services/identity_auth_service.h"
#include "app/services/identity_account.h"
#include "app/services/identity_switch_service.h"
#include "app/services/network_folders.h"
#include "app/services/p2p_bridge_actor.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/p2p_coordinator_sources.h"
#include "app/services/p2p_settings_service.h"
#include "app/services/p2p_wallet_request_handlers.h"
#include "app/services/people_coordinator.h"
#include "app/services/presence_service.h"
#include "app/services/sf_inbox_service.h"
#include "app/p2p_worker/payment_messages.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/incoming_payment_tracker.h"
#include "app/services/offline_payment_sender.h"
#include "app/services/offline_payment_service.h"
#include "app/services/offline_payment_flow.h"
#include "app/services/offline_payment_ports.h"
#include "app/services/peer_sessions/offline_payment_seals.h"
#include "app/services/startup/agent_access_start.h"
#include "app/services/startup/peer_session_start.h"
#include "app/services/payment_service.h"
#include "app/services/trust_safety_format.h"
#include "app/services/update_check_service.h"
#include "app/services/trust_safety_services.h"
#include "app/services/network_sync_sources.h"
#include "app/services/network_sync_status_provider.h"
#include "app/services/notification_service.h"
#include "app/services/notification_settings_service.h"
#include "app/services/participant_avatar_service.h"
#include "app/services/profile_sync_service.h"
#include "app/services/startup/startup_controller.h"
#include "app/services/user_profile_service.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"

namespace qm::app {

namespace real_later_services {

using RealCoordinator = p2p_service::TollamereP2PCoordinator;

// The coordinator service as start-up and the screens reach it: events by
// their type name and worker messages as maps.
class CoordinatorAdapter final : public TollamereP2PCoordinator {
 public:
  // Hooks three callbacks onto the real coordinator, for events, worker messages and change
  // notices. All three capture this, so the destructor has to undo each of them before the
  // adapter's members go.
  CoordinatorAdapter(std::shared_ptr<RealCoordinator> real, std::shared_ptr<P2PSettingsService> settings)
      : real_(std::move(real)), settings_(std::move(settings)) {
    // An event keeps nothing but its type's name on this stream. A listener that needs the event's
    // data has to go through service() to the real coordinator's own stream.
    eventsIn_ = real_->events().listen([this](const p2p_service::P2PCoordinatorEventPtr& e) {
      events_.add(std::string(wallet::enumName(e->type)));
    });
    messagesIn_ = real_->p2pMessages().listen([this](const p2p_worker::P2PMessagePtr& m) {
      messages_.add(Value(m->toJson()));
    });
    listener_ = real_->addListener([this] { notifyListeners(); });
  }
  // The order matters: the callbacks are unhooked first, so whatever the real coordinator emits
  // while it is being disposed of no longer reaches an adapter that is half gone. Disposing here
  // also ends the service for others who still hold a pointer from service().
  ~CoordinatorAdapter() override {
    eventsIn_.cancel();
    messagesIn_.cancel();
    real_->removeListener(listener_);
    // The worker ends with the service that start-up made.
    real_->dispose();
  }

  Future<void> initialize(DiagnosticsConfig diagnostics) override {
    // Before the settings' first load the worker would get the built-in
    // defaults in place of the stored relays.
    std::shared_ptr<P2PSettingsService> settings = settings_;
    // Without a settings service there is nothing to wait for, and initialisation starts straight
    // away.
    if (settings) {
      Future<void> loading = settings->loaded();
      co_await loading;
    }
    // The local pointer keeps the real coordinator in being until its initialisation has finished.
    std::shared_ptr<RealCoordinator> real = real_;
    Future<void> initializing = real->initialize(diagnostics);
    co_await initializing;
  }
  Future<void> start() override { return real_->start(); }
  Future<void> stop() override { return real_->stop(); }
  Future<void> suspend() override { return real_->suspend(); }
  Future<void> resume() override { return real_->resume(); }
  void setWalletService(std::shared_ptr<BitcoinWalletService> wallet) override {
    real_->setWalletService(std::move(wallet));
  }
  // Passes on the wrapped inbox and not the adapter. A null inbox is handed through as null.
  void setInboxService(std::shared_ptr<SFInboxService> inbox) override {
    real_->setInboxService(inbox ? inbox->service() : nullptr);
  }
  std::optional<std::string> peerId() const override { return real_->peerId(); }
  BroadcastStream<std::string> events() override { return events_.stream(); }
  BroadcastStream<Value> p2pMessages() override { return messages_.stream(); }
  // Turns the map form of a command into the worker's typed message. Anything but a map is refused
  // with an ArgumentError before it is parsed, and the caller gets that exception directly.
  void sendCommand(Value command) override {
    if (!command.isMap()) throw ArgumentError("A command is a map");
    real_->sendCommand(p2p_worker::P2PIsolateMessage::fromJson(command.asMap()));
  }
  bool isRunning() const override { return real_->isStarted(); }
  std::int64_t connectedPeers() const override { return real_->connectedPeers(); }
  std::optional<std::string> reachability() const override { return real_->reachability(); }
  bool isSuspended() const override { return real_->isSuspended(); }
  // The real coordinator keeps its error as an optional AppError. Here it becomes an exception
  // pointer, with null for no error, so a caller tests the pointer before rethrowing it.
  std::exception_ptr lastError() const override {
    if (const std::optional<AppError>& error = real_->lastError()) return std::make_exception_ptr(*error);
    return nullptr;
  }
  Future<bool> bellwakeSendMessage(std::string folderPath, Bytes payload, std::int64_t priority,
                                   std::string recipientPeerId) override {
    return real_->bellwakeSendMessage(std::move(folderPath), std::move(payload), priority, std::move(recipientPeerId));
  }
  Future<void> bellwakeRetrieveMessages(std::string folderPath) override {
    return real_->bellwakeRetrieveMessages(std::move(folderPath));
  }
  // The way back to the full coordinator, used by realOf for the makers that need more than this
  // interface offers.
  std::shared_ptr<RealCoordinator> service() const override { return real_; }

 private:
  std::shared_ptr<RealCoordinator> real_;
  std::shared_ptr<P2PSettingsService> settings_;
  StreamController<std::string> events_;
  StreamController<Value> messages_;
  StreamSubscription<p2p_service::P2PCoordinatorEventPtr> eventsIn_;
  StreamSubscription<p2p_worker::P2PMessagePtr> messagesIn_;
  std::uint64_t listener_ = 0;
};

// Passes change notices of the real settings on to this adapter's listeners. The destructor
// unhooks the listener but does not dispose of the settings, since the notification service is
// given the same object.
class NotificationSettingsAdapter final : public NotificationSettingsService {
 public:
  explicit NotificationSettingsAdapter(std::shared_ptr<inbox_services::NotificationSettingsService> real)
      : real_(std::move(real)) {
    listener_ = real_->addListener([this] { notifyListeners(); });
  }
  ~NotificationSettingsAdapter() override { real_->removeListener(listener_); }
  std::shared_ptr<inbox_services::NotificationSettingsService> service() const override { return real_; }

 private:
  std::shared_ptr<inbox_services::NotificationSettingsService> real_;
  std::uint64_t listener_ = 0;
};

// Null in gives null out, so the makers can hand the result on without a check of their own. The
// overloads for notifications and for the coordinator work the same way.
std::shared_ptr<inbox_services::NotificationSettingsService> realOf(
    const std::shared_ptr<NotificationSettingsService>& settings) {
  return settings ? settings->service() : nullptr;
}

class NotificationsAdapter final : public NotificationService {
 public:
  explicit NotificationsAdapter(std::shared_ptr<inbox_services::NotificationService> real) : real_(std::move(real)) {
    listener_ = real_->addListener([this] { notifyListeners(); });
  }
  // Unlike the settings adapter, this one ends the real service with itself. The listener goes
  // first, so a change notice sent during dispose() does not come back here.
  ~NotificationsAdapter() override {
    real_->removeListener(listener_);
    real_->dispose();
  }
  Future<void> initialize() override { return real_->initialize(); }
  std::shared_ptr<inbox_services::NotificationService> service() const override { return real_; }
  // The body comes before the title in this signature. Both are strings, so swapped arguments
  // would compile; setting the notice's fields by name keeps them apart.
  Future<void> addNotification(std::string body, std::string title) override {
    // A local pointer holds the real service until the notification has been added, so the waiting
    // coroutine does not depend on the adapter's member.
    std::shared_ptr<inbox_services::NotificationService> real = real_;
    inbox_services::NewNotification notice;
    notice.title = std::move(title);
    notice.body = std::move(body);
    Future<AppNotification> adding = real->addNotification(std::move(notice));
    co_await adding;
  }

 private:
  std::shared_ptr<inbox_services::NotificationService> real_;
  std::uint64_t listener_ = 0;
};

std::shared_ptr<inbox_services::NotificationService> realOf(const std::shared_ptr<NotificationService>& notifications);

// The payment service fed by start-up with the worker's messages as maps.
class PaymentsAdapter final : public PaymentService {
 public:
  explicit PaymentsAdapter(std::shared_ptr<payment_services::PaymentService> real) : real_(std::move(real)) {}
  // Acts on a payment-completed message and drops anything else. The failed and sent handlers
  // below follow the same pattern, each with its own event type.
  void handlePaymentCompleted(const Value& event) override {
    if (auto e = read<p2p_worker::PaymentCompletedEvent>(event)) real_->handlePaymentCompleted(*e);
  }
  void handlePaymentFailed(const Value& event) override {
    if (auto e = read<p2p_worker::PaymentFailedEvent>(event)) real_->handlePaymentFailed(*e);
  }
  void handlePaymentSent(const Value& event) override {
    if (auto e = read<p2p_worker::PaymentSentEvent>(event)) real_->handlePaymentSent(*e);
  }
  void handleNetworkNotice(const ValueMap& notice, std::string senderPeerId) override {
    real_->handleNetworkNotice(notice, senderPeerId);
  }
  std::shared_ptr<payment_services::PaymentService> service() const override { return real_; }

 private:
  // Parses a map into the worker message it describes and returns it if it is a T, otherwise null.
  // A value that is not a map, or a message of another type, is dropped silently: a payment-sent
  // map given to handlePaymentFailed parses, fails the cast and does nothing. A map that cannot be
  // parsed is dropped with a warning, so one bad event does not throw into start-up's event
  // handling.
  template <class T>
  static std::shared_ptr<const T> read(const Value& event) {
    if (!event.isMap()) return nullptr;
    try {
      return std::dynamic_pointer_cast<const T>(p2p_worker::P2PIsolateMessage::fromJson(event.asMap()));
    } catch (const std::exception& e) {
      Logger::get("Startup").warning("An unreadable payment event was dropped: " + errorText(e));
      return nullptr;
    }
  }
  std::shared_ptr<payment_services::PaymentService> real_;
};

// Its end is split in two: dispose() ends the real tracker when the owner calls it, while the
// destructor just unhooks the listener. Destroying the adapter alone does not dispose of the
// tracker.
class TrackerAdapter final : public IncomingPaymentTracker {
 public:
  explicit TrackerAdapter(std::shared_ptr<payment_services::IncomingPaymentTracker> real) : real_(std::move(real)) {
    listener_ = real_->addListener([this] { notifyListeners(); });
  }
  ~TrackerAdapter() override { real_->removeListener(listener_); }
  void dispose() override { real_->dispose(); }
  std::int64_t unseenFor(const std::string& walletId) const override { return real_->unseenFor(walletId); }
  void markSeen(const std::string& walletId) override { real_->markSeen(walletId); }

 private:
  std::shared_ptr<payment_services::IncomingPaymentTracker> real_;
  std::uint64_t listener_ = 0;
};

std::shared_ptr<inbox_services::NotificationService> realOf(const std::shared_ptr<NotificationService>& notifications) {
  return notifications ? notifications->service() : nullptr;
}

// Builds its real service itself, over the manager passed by reference. The adapter holds no
// ownership of that manager.
class IdentityAuthAdapter final : public IdentityAuthService {
 public:
  explicit IdentityAuthAdapter(IdentityAccountManager& identities)
      : real_(std::make_shared<identity_services::IdentityAuthService>(identities)) {}
  std::shared_ptr<identity_services::IdentityAuthService> service() const override { return real_; }

 private:
  std::shared_ptr<identity_services::IdentityAuthService> real_;
};

// What the Trust & Safety notices read of the store-and-forward inbox.
class TrustSafetyInboxOver final : public TrustSafetyInbox {
 public:
  explicit TrustSafetyInboxOver(std::shared_ptr<inbox_services::SFInboxService> inbox) : inbox_(std::move(inbox)) {}
  BroadcastStream<InboxMessage> messages() override { return inbox_->messages(); }
  Future<void> acknowledgeMessage(std::string bellwakeMessageId) override {
    return inbox_->acknowledgeMessage(std::move(bellwakeMessageId));
  }
  Future<void> reportProcessingFailed(std::string bellwakeMessageId, std::string error) override {
    return inbox_->reportProcessingFailed(std::move(bellwakeMessageId), std::move(error));
  }

 private:
  std::shared_ptr<inbox_services::SFInboxService> inbox_;
};

// Offers the same inbox in two forms. service() gives it as the P2PInbox that the coordinator and
// the payment services take, and real() gives the concrete type, which the Trust & Safety notices
// need.
class InboxAdapter final : public SFInboxService {
 public:
  const std::shared_ptr<inbox_services::SFInboxService>& real() const { return real_; }
  explicit InboxAdapter(std::shared_ptr<inbox_services::SFInboxService> real) : real_(std::move(real)) {}
  Future<void> initialize() override { return real_->initialize(); }
  BroadcastStream<InboxMessage> messages() override { return real_->messages(); }
  Future<void> acknowledgeMessage(std::string bellwakeMessageId) override {
    return real_->acknowledgeMessage(std::move(bellwakeMessageId));
  }
  std::shared_ptr<p2p_service::P2PInbox> service() const override { return real_; }

 private:
  std::shared_ptr<inbox_services::SFInboxService> real_;
};

class DirectoryAdapter final : public DirectoryService {
 public:
  // The service reads the preferences by reference: they live as long.
  DirectoryAdapter(std::shared_ptr<identity_services::DirectoryService> real, std::shared_ptr<host::Preferences> preferences)
      : real_(std::move(real)), preferences_(std::move(preferences)) {
    listener_ = real_->addListener([this] { notifyListeners(); });
  }
  // The identity switch also holds the real directory, so the directory can outlive this adapter.
  // Leaving the listener in place would then call into a destroyed object.
  ~DirectoryAdapter() override { real_->removeListener(listener_); }
  Future<void> initialize(std::string identityKey) override { return real_->initialize(std::move(identityKey)); }
  std::shared_ptr<identity_services::DirectoryService> service() const override { return real_; }

 private:
  std::shared_ptr<identity_services::DirectoryService> real_;
  std::shared_ptr<host::Preferences> preferences_;
  std::uint64_t listener_ = 0;
};

class PresenceAdapter final : public PresenceService {
 public:
  explicit PresenceAdapter(std::shared_ptr<identity_services::PresenceService> real) : real_(std::move(real)) {
    listener_ = real_->addListener([this] { notifyListeners(); });
  }
  // The real service can be shared through service(), so the listener is taken off here before
  // this adapter goes.
  ~PresenceAdapter() override { real_->removeListener(listener_); }
  Future<void> startTracking(std::string relayPeerId) override { return real_->startTracking(std::move(relayPeerId)); }
  bool isOnline(const std::string& peerId) const override { return real_->isOnline(peerId); }
  std::shared_ptr<identity_services::PresenceService> service() const override { return real_; }

 private:
  std::shared_ptr<identity_services::PresenceService> real_;
  std::uint64_t listener_ = 0;
};

class IdentitySwitchAdapter final : public IdentitySwitchService {
 public:
  IdentitySwitchAdapter(std::shared_ptr<identity_services::DirectoryService> directory,
                        std::shared_ptr<DbProvider> databases, std::shared_ptr<UserProfileService> profiles,
                        std::unique_ptr<identity_services::IdentitySwitchService> real)
      : directory_(std::move(directory)),
        databases_(std::move(databases)),
        profiles_(std::move(profiles)),
        real_(std::move(real)) {}
  // The pointer stays owned by the adapter and is valid as long as the adapter lives.
  identity_services::IdentitySwitchService* service() override { return real_.get(); }

 private:
  // Kept alive for the switch, which holds them by reference.
  std::shared_ptr<identity_services::DirectoryService> directory_;
  std::shared_ptr<DbProvider> databases_;
  std::shared_ptr<UserProfileService> profiles_;
  // Declared last and so destroyed first, while the directory, databases and profiles it refers to
  // still exist. Moving this member above them would reverse that.
  std::unique_ptr<identity_services::IdentitySwitchService> real_;
};

// The coordinator as the directory, presence and identity switch services see it. It is held
// weakly and locked anew for each call, so these services do not keep it alive. When it is gone,
// questions get a neutral answer, tracking requests are dropped and reinitialize() fails.
class People final : public identity_services::PeopleCoordinator {
 public:
  explicit People(std::weak_ptr<RealCoordinator> coordinator) : coordinator_(std::move(coordinator)) {}

  Future<bool> joinDirectory(std::optional<std::string> bio, std::string displayName) override {
    auto c = coordinator_.lock();
    // The caller cannot tell this false from one the coordinator itself returned; leaveDirectory()
    // below answers in the same way.
    if (!c) return makeReadyFuture(false);
    return c->joinDirectory(std::move(bio), std::move(displayName));
  }
  Future<bool> leaveDirectory() override {
    auto c = coordinator_.lock();
    if (!c) return makeReadyFuture(false);
    return c->leaveDirectory();
  }
  Future<std::optional<p2p_service::DirectoryBrowseResult>> browseDirectory(
      std::optional<std::string> cursor, std::optional<std::string> search) override {
    auto c = coordinator_.lock();
    if (!c) return makeReadyFuture(std::optional<p2p_service::DirectoryBrowseResult>());
    return c->browseDirectory(std::move(cursor), std::move(search));
  }
  // Subscribes to the coordinator on the first call that finds it alive and keeps that one
  // subscription. Further callers share the stream behind it, so a change is not added twice. If
  // the coordinator is gone, the caller still gets a stream, and the next call tries to subscribe
  // again.
  BroadcastStream<identity_services::PresenceChange> presenceChanges() override {
    if (!presenceIn_) {
      if (auto c = coordinator_.lock()) {
        presenceIn_ = c->presenceChanges().listen(
            [this](const std::shared_ptr<const p2p_worker::PresenceChangeEvent>& e) {
              presence_.add({e->contactPeerId, e->state});
            });
      }
    }
    return presence_.stream();
  }
  void trackContactPresence(std::string contactPeerId, std::string serverPeerId) override {
    if (auto c = coordinator_.lock()) c->trackContactPresence(std::move(contactPeerId), std::move(serverPeerId));
  }
  Future<std::string> queryContactPresence(std::string contactPeerId) override {
    auto c = coordinator_.lock();
    if (!c) return makeReadyFuture(std::string("unknown"));
    return c->queryContactPresence(std::move(contactPeerId));
  }
  // A missing coordinator gives a failed future here and not a quiet success, because a caller
  // that waits for the restart would otherwise go on as if it had happened.
  Future<void> reinitialize() override {
    auto c = coordinator_.lock();
    if (!c) return makeFailedFuture<void>(std::make_exception_ptr(StateError("P2P system not started")));
    return c->reinitialize();
  }

 private:
  std::weak_ptr<RealCoordinator> coordinator_;
  StreamController<identity_services::PresenceChange> presence_;
  std::optional<StreamSubscription<std::shared_ptr<const p2p_worker::PresenceChangeEvent>>> presenceIn_;
};

// Makers often turn the result into a weak pointer. A null coordinator then becomes an empty one,
// which later locks to null.
std::shared_ptr<RealCoordinator> realOf(const std::shared_ptr<TollamereP2PCoordinator>& coordinator) {
  return coordinator ? coordinator->service() : nullptr;
}

}  // namespace real_later_services

std::shared_ptr<identity_services::PeopleCoordinator> peopleCoordinatorOver(
    std::weak_ptr<p2p_service::TollamereP2PCoordinator> coordinator) {
  return std::make_shared<real_later_services::People>(std::move(coordinator));
}

namespace real_services {

// The offline payments of the running identity, over its inbox, its
// database, the coordinator's relay and its payment sessions.
Future<std::shared_ptr<OfflinePaymentService>> makeOfflinePayments(OfflinePaymentParts parts) {
  // The parts carry the inbox as its general interface, while the service needs the
  // store-and-forward type. A different inbox throws, and startOfflinePayments catches that and
  // prints it as offline payments being unavailable.
  auto inbox = std::dynamic_pointer_cast<inbox_services::SFInboxService>(parts.inbox);
  if (!inbox) throw StateError("The inbox is not the store-and-forward inbox");
  std::shared_ptr<payment_services::OfflinePaymentService> service = payment_services::OfflinePaymentService::create(
      parts.identity, std::move(inbox), parts.identityDb, coordinatorOfflinePaymentRelay(parts.coordinator),
      peer_sessions::offlinePaymentSealsOf(parts.paymentSessions), parts.anchorPublisher, parts.registry,
      parts.walletIds, parts.wallet);
  // The service is returned after its initialisation has completed, so start-up does not put a
  // half-ready one into its slot. If initialisation fails, the exception reaches the caller and no
  // service is returned.
  Future<void> starting = service->initialize(parts.peerId);
  co_await starting;
  co_return service;
}

}  // namespace real_services

// Builds the table and a few shared objects; the services themselves are made later, when start-up
// calls the makers. The makers therefore capture pointers and shared cells by value and nothing of
// this function's frame by reference.
LaterServices realLaterServices(RealServiceOptions options) {
  namespace r = real_later_services;
  // Starting from the inert set gives each maker that is not replaced below a working default,
  // such as deepLinks when there is no link source.
  LaterServices s = inertLaterServices();
  s.standIns = {};
  // The makers capture this as a plain pointer, so a DbService given in the options has to outlive
  // the table and the services made from it.
  DbService* databases = options.databases ? options.databases : &DbService::instance();
  std::shared_ptr<host::Preferences> preferences = options.preferences;

  // The database passed in is ignored; the settings service is made over the DbService.
  s.notificationSettings = [databases](std::shared_ptr<db::Database>) -> std::shared_ptr<NotificationSettingsService> {
    return std::make_shared<r::NotificationSettingsAdapter>(inbox_services::NotificationSettingsService::create(*databases));
  };
  s.notifications = [databases](std::shared_ptr<NotificationSettingsService> settings)
      -> std::shared_ptr<NotificationService> {
    auto real = inbox_services::NotificationService::create(identityDatabasesOf(*databases));
    // The settings are attached before the service is wrapped and handed out, so they are in place
    // before anyone can add a notification.
    real->setSettingsService(r::realOf(settings));
    return std::make_shared<r::NotificationsAdapter>(std::move(real));
  };
  // The coordinator service made, and the identity manager it was made
  // over, for the services made after it.
  auto current = std::make_shared<std::weak_ptr<r::RealCoordinator>>();
  auto identitiesCell = std::make_shared<IdentityAccountManager*>(nullptr);
  // One contact service: presence and the avatars read the same.
  auto contacts = std::make_shared<ContactService>(*databases);
  s.contacts = [contacts] { return contacts; };
  s.userProfiles = [databases] { return std::make_shared<UserProfileService>(*databases); };
  // The document store is made over the unwrapped coordinator, since the adapter's interface is
  // too narrow for it.
  s.profileSync = [](std::shared_ptr<TollamereP2PCoordinator> coordinator, std::shared_ptr<UserProfileService> profiles) {
    return std::make_shared<ProfileSyncService>(coordinatorDocumentStore(r::realOf(coordinator)), std::move(profiles));
  };
  s.avatars = [contacts](std::shared_ptr<ProfileSyncService> sync,
                         std::shared_ptr<UserProfileService> profiles) -> std::shared_ptr<ParticipantAvatarService> {
    return std::make_shared<ParticipantAvatarService>(contacts, std::move(sync), std::move(profiles));
  };
  s.syncStatus = [](std::shared_ptr<TollamereP2PCoordinator> coordinator, std::shared_ptr<BitcoinWalletService> wallet) {
    return NetworkSyncStatusProvider::create(syncWalletSourceOf(std::move(wallet)),
                                             syncCoordinatorSourceOf(r::realOf(coordinator)));
  };

  // Makes the wallet request handlers, then the coordinator over them, then fills the cells and
  // wraps the result. The identity manager's address is kept in a cell for later makers, so the
  // manager must outlive the services they build.
  s.coordinator = [options, databases, current, identitiesCell](
                      IdentityAccountManager& identities,
                      std::shared_ptr<P2PSettingsService> settings) -> std::shared_ptr<TollamereP2PCoordinator> {
    *identitiesCell = &identities;
    // The wallet handlers are made before the coordinator they serve: they
    // reach it through this cell, weakly.
    auto cell = std::make_shared<std::weak_ptr<r::RealCoordinator>>();
    p2p_service::WalletServiceRequests::Options requests;
    // The wallet is asked for at each request, so one set on the coordinator later is found.
    // Before the cell is filled, or after the coordinator has gone, the answer is null.
    requests.walletService = [cell]() -> std::shared_ptr<BitcoinWalletService> {
      auto c = cell->lock();
      return c ? c->walletService() : nullptr;
    };
    requests.book = p2p_service::databaseWalletBook(*databases);
    // The sender is built inside the call because the cell is still empty while these options are
    // filled in. Made up front, it would copy an empty weak pointer and would not see the
    // coordinator created below.
    requests.sendToMailbox = [cell](std::string folder, Bytes payload, std::int64_t priority, std::string recipient,
                                    bool persistent) {
      return p2p_service::coordinatorMailboxSend(*cell)(std::move(folder), std::move(payload), priority, std::move(recipient),
                                           persistent);
    };
    // Read at each request and not captured, so the handlers follow the current network.
    requests.network = [] { return NetworkFolders::current().network(); };

    r::RealCoordinator::Options o;
    o.identity = std::make_shared<p2p_service::IdentityAccountsP2PIdentity>(identities);
    // The options may supply their own settings source, built over the same settings service;
    // otherwise the standard one is used.
    o.settings = options.p2pSettings ? options.p2pSettings(settings)
                                     : std::make_shared<p2p_service::SettingsServiceP2PSettings>(settings);
    o.launcher = p2p_service::p2pWorkerLauncher(
        options.p2pEntry ? options.p2pEntry : p2p_worker::P2PIsolateCoordinator::workerEntry(), options.p2pSpawned);
    o.walletRequests = p2p_service::WalletServiceRequests::create(std::move(requests));
    // Both cells are filled straight after this, before the pointer is moved into the adapter. The
    // inner cell belongs to this coordinator's wallet handlers. The outer one is overwritten by
    // each new coordinator, so whoever locks it at the time of use gets the latest.
    std::shared_ptr<r::RealCoordinator> real = r::RealCoordinator::create(std::move(o));
    *cell = real;
    *current = real;
    return std::make_shared<r::CoordinatorAdapter>(std::move(real), std::move(settings));
  };

  s.inbox = [databases](std::shared_ptr<TollamereP2PCoordinator> coordinator,
                        std::shared_ptr<NotificationSettingsService> settings) -> std::shared_ptr<SFInboxService> {
    std::shared_ptr<inbox_services::SFInboxService> real =
        inbox_services::SFInboxService::create(inbox_services::coordinatorInboxRelay(r::realOf(coordinator)),
                                               identityDatabasesOf(*databases));
    // Attached before the inbox is wrapped and handed out, so the settings are there before
    // start-up initialises it.
    real->setNotificationSettingsService(r::realOf(settings));
    return std::make_shared<r::InboxAdapter>(std::move(real));
  };

  s.presence = [](std::shared_ptr<TollamereP2PCoordinator> coordinator,
                  std::shared_ptr<ContactService> contacts) -> std::shared_ptr<PresenceService> {
    // The coordinator goes in through a weak pointer, so tracking presence does not extend its
    // life.
    auto real = std::make_shared<identity_services::PresenceService>(peopleCoordinatorOver(r::realOf(coordinator)),
                                                                     std::move(contacts));
    return std::make_shared<r::PresenceAdapter>(std::move(real));
  };

  s.directory = [preferences](std::shared_ptr<TollamereP2PCoordinator> coordinator) -> std::shared_ptr<DirectoryService> {
    // The preferences are dereferenced here, so the options must carry them by the time this maker
    // runs. The adapter gets its own share of them along with the service.
    auto real = std::make_shared<identity_services::DirectoryService>(peopleCoordinatorOver(r::realOf(coordinator)),
                                                                      *preferences);
    return std::make_shared<r::DirectoryAdapter>(std::move(real), preferences);
  };

  s.identitySwitch = [databases](IdentityAccountManager& identities, std::shared_ptr<DbProvider> provider,
                                 std::shared_ptr<DirectoryService> directory,
                                 std::shared_ptr<TollamereP2PCoordinator> coordinator)
      -> std::shared_ptr<IdentitySwitchService> {
    std::shared_ptr<identity_services::DirectoryService> realDirectory = directory ? directory->service() : nullptr;
    // The switch cannot work without the real directory, so the base object is returned in its
    // place.
    if (!realDirectory) return std::make_shared<IdentitySwitchService>();
    auto profiles = std::make_shared<UserProfileService>(*databases);
    std::weak_ptr<r::RealCoordinator> weak = r::realOf(coordinator);
    IdentityAccountManager* manager = &identities;
    auto real = std::make_unique<identity_services::IdentitySwitchService>(
        identities, *provider, *realDirectory, peopleCoordinatorOver(weak),
        [manager, weak]() -> Future<void> {
          // Runs the whole peer-session start again for the identity that is active by then. No
          // inbox is passed, so the run takes the coordinator's. If the coordinator is gone,
          // lock() gives null and the run reports that peer sessions are unavailable and ends.
          return StartupController::initializePeerSessions(*manager, weak.lock());
        },
        [profiles](std::string key) { return profiles->getUserProfile(std::move(key)); });
    return std::make_shared<r::IdentitySwitchAdapter>(std::move(realDirectory), std::move(provider),
                                                      std::move(profiles), std::move(real));
  };

  s.blockList = [](std::shared_ptr<DbProvider> provider) -> std::shared_ptr<BlockList> {
    return IdentityBlockList::create(std::move(provider));
  };
  // Reports are kept; they are sent only while the Trust & Safety peer id is
  // set and the peer-to-peer side runs.
  s.reportOutbox = [current](std::function<bool()> maySend, std::shared_ptr<DbProvider> provider,
                             BroadcastStream<RelayUpTick> relayUp,
                             std::function<Future<bool>(std::string, Bytes, std::string, std::int64_t)>)
      -> std::shared_ptr<ReportOutbox> {
    // The relay is made over the coordinator that exists at this moment. The outbox therefore has
    // to be made after the coordinator, and one made later is not picked up. The send function
    // start-up offers as the last argument goes unused.
    return IdentityReportOutbox::create(std::move(maySend), std::move(provider), std::move(relayUp),
                                        coordinatorTrustSafetyRelay(current->lock()), trustSafetyPeerIdSetting());
  };

  s.contentReports = [identitiesCell](std::shared_ptr<BlockList> blocks,
                                     std::shared_ptr<ReportOutbox> outbox) -> std::shared_ptr<ContentReports> {
    auto realBlocks = std::dynamic_pointer_cast<IdentityBlockList>(blocks);
    auto realOutbox = std::dynamic_pointer_cast<IdentityReportOutbox>(outbox);
    IdentityAccountManager* identities = *identitiesCell;
    if (!realBlocks || !realOutbox || identities == nullptr) return std::make_shared<ContentReports>();
    return std::make_shared<IdentityContentReports>(
        [] { return reportApp(NetworkFolders::current().network()); }, std::move(realBlocks), std::move(realOutbox),
        [identities]() -> Future<std::optional<Reporter>> {
          // The account is held across the derivation.
          std::shared_ptr<const IdentityAccount> account = identities->currentIdentity();
          Future<std::optional<Reporter>> made = reporterOf(account.get());
          std::optional<Reporter> reporter = co_await made;
          co_return reporter;
        },
        trustSafetySealKeySetting());
  };
  // The notices are read only while the Trust & Safety peer id is set.
  s.notices = [current, identitiesCell](std::shared_ptr<DbProvider> provider, std::shared_ptr<SFInboxService> inbox,
                                        BroadcastStream<RelayUpTick> relayUp,
                                        std::function<Future<void>()>) -> std::shared_ptr<TrustSafetyNotices> {
    auto adapter = std::dynamic_pointer_cast<r::InboxAdapter>(inbox);
    IdentityAccountManager* identities = *identitiesCell;
    if (!adapter || identities == nullptr) return inertLaterServices().notices(provider, inbox, relayUp, nullptr);
    std::weak_ptr<r::RealCoordinator> weak = *current;
    auto notices = IdentityTrustSafetyNotices::create(
        std::move(provider), std::make_shared<r::TrustSafetyInboxOver>(adapter->real()), std::move(relayUp),
        coordinatorTrustSafetyRelay(current->lock()),
        [identities, weak]() -> Future<std::optional<NoticeRecipient>> {
          std::shared_ptr<const IdentityAccount> account = identities->currentIdentity();
          std::optional<std::string> peerId;
          // The peer id is read when a recipient is asked for and not when the notices are made,
          // as the coordinator may not have one yet. It stays empty when the coordinator has gone.
          if (auto c = weak.lock()) peerId = c->peerId();
          Future<std::optional<NoticeRecipient>> made = noticeRecipientOf(account.get(), peerId);
          std::optional<NoticeRecipient> recipient = co_await made;
          co_return recipient;
        },
        trustSafetyPeerIdSetting());
    if (!trustSafetyPeerIdSetting().empty()) {
      // Start-up does not wait for the notices. The empty handler takes the outcome, so a failure
      // to start them does not fail this maker.
      Future<void> starting = notices->start();
      starting.onComplete([](const Future<void>&) {});
    }
    return notices;
  };

  // Joins the payment service to the coordinator, the offline payments and the notifications. The
  // unnamed parameter, a sender of maps, is not used: commands leave as typed messages through the
  // coordinator.
  s.payments = [current](std::shared_ptr<NotificationService> notifications,
                         std::function<std::shared_ptr<OfflinePaymentService>()> offline,
                         std::function<Future<bool>(std::string, std::string)> releaseHeld, std::function<void(Value)>,
                         std::function<l10n::Catalogue()> words) -> std::shared_ptr<PaymentService> {
    payment_services::PaymentService::Collaborators c;
    c.send = [current](std::shared_ptr<const p2p_worker::P2PIsolateMessage> command) {
      auto coordinator = current->lock();
      // Throwing tells the payment service that the command did not go out; a plain return would
      // lose it without a sign.
      if (!coordinator) throw StateError("P2P service not started");
      coordinator->sendCommand(std::move(command));
    };
    // The offline fall-back is the running offline payment service when it
    // sends offline payments.
    c.offlineService = [offline]() -> std::shared_ptr<OfflinePaymentSender> {
      // The running service is asked for at each use, because each peer-session run replaces it. A
      // captured pointer would go on paying through the identity that was left. The result is null
      // while there is none or when it cannot send.
      return std::dynamic_pointer_cast<OfflinePaymentSender>(offline());
    };
    c.releaseHeld = std::move(releaseHeld);
    c.notifications = r::realOf(notifications);
    c.words = std::move(words);
    return std::make_shared<r::PaymentsAdapter>(payment_services::PaymentService::create(std::move(c)));
  };
  s.incomingPayments = [](std::shared_ptr<BitcoinWalletService> wallet) -> std::shared_ptr<IncomingPaymentTracker> {
    // The tracker reaches the wallet weakly, so counting unseen payments does not keep a closed
    // wallet alive. Once the wallet is gone, the source answers with no event stream.
    std::weak_ptr<BitcoinWalletService> weak = wallet;
    return std::make_shared<r::TrackerAdapter>(
        payment_services::IncomingPaymentTracker::create([weak]() -> std::optional<WalletEvents> {
          auto w = weak.lock();
          if (!w) return std::nullopt;
          return w->eventStream();
        }));
  };

  // The owner's approvals and the agent endpoint, kept for the process.
  s.agentApprovals = [] { return realAgentApprovals(); };
  s.agentAccess = [](std::shared_ptr<db::Database> configDb, std::shared_ptr<AgentApprovals> approvals,
                     AgentAccessParts parts) {
    return realAgentAccess(std::move(configDb), std::move(approvals), std::move(parts));
  };

  s.identityAuth = [](IdentityAccountManager& identities) -> std::shared_ptr<IdentityAuthService> {
    return std::make_shared<r::IdentityAuthAdapter>(identities);
  };

  // The release check of this build, over the built-in release settings.
  s.updateCheck = [preferences]() -> std::shared_ptr<UpdateCheckService> {
    return update_services::UpdateCheckService::create(preferences);
  };

  // The router over the desktop's links; with no source (no folder for the
  // socket) the stand-in, which opens nothing.
  if (std::shared_ptr<DeepLinkSource> links = options.linkSource) {
    // The maker shares ownership of the link source, so the source lasts at least as long as the
    // table does.
    s.deepLinks = [links]() -> std::shared_ptr<DeepLinkService> { return std::make_shared<DeepLinkRouter>(links); };
  }

  s.initializePeerSessions = [](IdentityAccountManager& identities, std::shared_ptr<TollamereP2PCoordinator> coordinator,
                                std::shared_ptr<SFInboxService> inbox) {
    PeerSessionContext& context = StartupController::peerSessionContext;
    // Filled in just before the run that needs it, and not overwritten when already set, so a
    // maker supplied by a test stays in use.
    if (!context.offlinePayments) context.offlinePayments = real_services::makeOfflinePayments;
    // Unwraps both adapters, because the peer-session start works on the real coordinator and
    // inbox. A null inbox is passed on as null, and the run then uses the coordinator's own.
    return StartupController::initializePeerSessions(identities, r::realOf(coordinator),
                                                     inbox ? inbox->service() : nullptr);
  };
  return s;
}

}  // namespace qm::app
