// The stand-ins of the services this build does not have yet. None claims
// success: the coordinator refuses to start, so start-up takes its offline
// path, and the rest do nothing and answer empty. The peer-to-peer settings
// are the real service over the configuration database.

#include <algorithm>

#include "app/services/p2p_settings_service.h"
#include "app/services/startup/later_services.h"
#include "platform/log/errors.h"

namespace qm::app {

namespace {

// Nothing adds to `messages_`, so a subscriber gets a valid stream that stays silent rather than
// an error.
class InertInbox final : public SFInboxService {
 public:
  Future<void> initialize() override { return makeReadyFuture(); }
  BroadcastStream<InboxMessage> messages() override { return messages_.stream(); }
  Future<void> acknowledgeMessage(std::string) override { return makeReadyFuture(); }

 private:
  StreamController<InboxMessage> messages_;
};

// Starting fails, but stopping, suspending and resuming succeed, so code that winds the
// peer-to-peer side down needs no special case for a coordinator that never ran.
class InertCoordinator final : public TollamereP2PCoordinator {
 public:
  Future<void> initialize(DiagnosticsConfig) override {
    // The error travels in the returned future and not as a throw from the call, so a caller meets
    // it where it waits for the result.
    return makeFailedFuture<void>(std::make_exception_ptr(StateError("The peer-to-peer side is not part of this build yet")));
  }
  Future<void> start() override { return notStarted<void>(); }
  Future<void> stop() override { return makeReadyFuture(); }
  Future<void> suspend() override { return makeReadyFuture(); }
  Future<void> resume() override { return makeReadyFuture(); }
  // The service passed in is dropped, so this object does not prolong the wallet's life.
  void setWalletService(std::shared_ptr<BitcoinWalletService>) override {}
  void setInboxService(std::shared_ptr<SFInboxService>) override {}
  std::optional<std::string> peerId() const override { return std::nullopt; }
  BroadcastStream<std::string> events() override { return events_.stream(); }
  BroadcastStream<Value> p2pMessages() override { return messages_.stream(); }
  // Returns void and so has no future to carry the failure; it throws at once, unlike the calls
  // around it.
  void sendCommand(Value) override { throw StateError("P2P service not started"); }
  Future<bool> bellwakeSendMessage(std::string, Bytes, std::int64_t, std::string) override {
    return notStarted<bool>();
  }
  Future<void> bellwakeRetrieveMessages(std::string) override { return notStarted<void>(); }

 private:
  // No argument mentions `T`, so each caller has to name it, as in `notStarted<bool>()`. One
  // helper keeps the error text the same for every result type.
  template <class T>
  static Future<T> notStarted() {
    return makeFailedFuture<T>(std::make_exception_ptr(StateError("P2P system not started")));
  }
  StreamController<std::string> events_;
  StreamController<Value> messages_;
};

// No contacts, nothing stored: the program's start does not hand out the
// address book yet.
class InertContacts final : public ContactService {
 public:
  // The base class gets an empty database source. The three methods overridden here answer without
  // touching it.
  InertContacts() : ContactService(IdentityDbSource()) {}
  Future<std::vector<Contact>> getAllContacts() override { return makeReadyFuture(std::vector<Contact>()); }
  // A ready future holding an empty optional: the lookup succeeds and finds nobody, which a caller
  // can tell from a failed lookup.
  Future<std::optional<Contact>> getContactByPeerId(std::string) override {
    return makeReadyFuture(std::optional<Contact>());
  }
  // Completes without an error although nothing is kept, so a contact saved here is missing from
  // the next `getAllContacts`.
  Future<void> saveContact(Contact) override { return makeReadyFuture(); }
};

class InertNotifications final : public NotificationService {
 public:
  Future<void> initialize() override { return makeReadyFuture(); }
  // Nothing is kept: there is no notification list to show yet.
  Future<void> addNotification(std::string, std::string) override { return makeReadyFuture(); }
};

class InertPresence final : public PresenceService {
 public:
  Future<void> startTracking(std::string) override { return makeReadyFuture(); }
};

class InertDirectory final : public DirectoryService {
 public:
  Future<void> initialize(std::string) override { return makeReadyFuture(); }
};

// Payment events are accepted and dropped. These handlers return void, so the sender gets no sign
// that nothing was recorded.
class InertPayments final : public PaymentService {
 public:
  void handlePaymentCompleted(const Value&) override {}
  void handlePaymentFailed(const Value&) override {}
  void handlePaymentSent(const Value&) override {}
  void handleNetworkNotice(const ValueMap&, std::string) override {}
};

// Answers as an empty list would: no peer is blocked and nothing is hidden, whether or not `load`
// has been called.
class InertBlockList final : public BlockList {
 public:
  bool isBlocked(std::string_view) const override { return false; }
  bool isHidden(BlockedKind, std::string_view) const override { return false; }
  std::vector<std::string> blockedPeerIds() const override { return {}; }
  Future<void> load() override { return makeReadyFuture(); }
  void dispose() override {}
};

class InertOutbox final : public ReportOutbox {
 public:
  void start() override {}
  void dispose() override {}
};

class InertNotices final : public TrustSafetyNotices {
 public:
  void dispose() override {}
};

class InertDeepLinks final : public DeepLinkService {
 public:
  Future<void> initialize() override { return makeReadyFuture(); }
};

// `isRunning` stays false even after `start` has completed, so a finished start must not be read
// as a running service.
class InertAgentAccess final : public AgentAccessService {
 public:
  bool isRunning() const override { return false; }
  Future<void> load() override { return makeReadyFuture(); }
  Future<void> start() override { return makeReadyFuture(); }
};

class InertUpdateCheck final : public UpdateCheckService {
 public:
  void start() override {}
};

}  // namespace

// Fills a set of factories and creates no service itself; an instance comes into being when its
// factory is called, and a new one on each call. The result is a plain value, so a caller can
// replace single factories with real ones before using it.
LaterServices inertLaterServices() {
  LaterServices s;
  // Written by hand: nothing derives these names from the factories below, so the two have to be
  // kept in step.
  s.standIns = {"inbox", "notifications", "coordinator", "presence", "payments"};
  // The database pointer is moved on into the service, which makes this one of the few factories
  // here that use their argument.
  s.p2pSettings = [](std::shared_ptr<db::Database> configDb) { return P2PSettingsService::create(std::move(configDb)); };
  s.notificationSettings = [](auto) { return std::make_shared<NotificationSettingsService>(); };
  s.contacts = [] { return std::make_shared<InertContacts>(); };
  // The manager's type is spelled out because a plain `auto` parameter would take it by value,
  // that is, as a copy. Arguments marked `auto` are ignored, whatever their type.
  s.coordinator = [](IdentityAccountManager&, auto) { return std::make_shared<InertCoordinator>(); };
  s.inbox = [](auto, auto) { return std::make_shared<InertInbox>(); };
  // Where the service class can be created as it is, the factory returns it directly and no inert
  // subclass is needed.
  s.userProfiles = [] { return std::make_shared<UserProfileService>(); };
  s.notifications = [](auto) { return std::make_shared<InertNotifications>(); };
  s.presence = [](auto, auto) { return std::make_shared<InertPresence>(); };
  s.directory = [](auto) { return std::make_shared<InertDirectory>(); };
  s.identitySwitch = [](IdentityAccountManager&, auto, auto, auto) { return std::make_shared<IdentitySwitchService>(); };
  // No document store yet: every read gives its failure value.
  s.profileSync = [](auto, auto) { return std::make_shared<ProfileSyncService>(nullptr, nullptr); };
  s.avatars = [](auto, auto) { return std::make_shared<NoAvatars>(); };
  s.payments = [](auto, auto, auto, auto, auto) { return std::make_shared<InertPayments>(); };
  s.blockList = [](auto) { return std::make_shared<InertBlockList>(); };
  s.reportOutbox = [](auto, auto, auto, auto) { return std::make_shared<InertOutbox>(); };
  s.contentReports = [](auto, auto) { return std::make_shared<ContentReports>(); };
  s.notices = [](auto, auto, auto, auto) { return std::make_shared<InertNotices>(); };
  // There are no sessions to prepare, so the step is finished as soon as it is called and a
  // waiting start-up goes straight on.
  s.initializePeerSessions = [](IdentityAccountManager&, auto, auto) { return makeReadyFuture(); };
  // The theme manager itself is made at once; the ready future only fits it to a factory whose
  // result is waited for.
  s.themeManager = [] { return makeReadyFuture(std::make_shared<ThemeManager>()); };
  s.identityAuth = [](IdentityAccountManager&) { return std::make_shared<IdentityAuthService>(); };
  s.deepLinks = [] { return std::make_shared<InertDeepLinks>(); };
  s.agentApprovals = [] { return std::make_shared<AgentApprovals>(); };
  // Takes the same number of arguments as `realAgentAccess`, but drops the database, the approvals
  // and the parts it is given.
  s.agentAccess = [](auto, auto, auto) { return std::make_shared<InertAgentAccess>(); };
  s.incomingPayments = [](auto) { return std::make_shared<IncomingPaymentTracker>(); };
  s.syncStatus = [](auto, auto) { return std::make_shared<NetworkSyncStatusProvider>(); };
  s.updateCheck = [] { return std::make_shared<InertUpdateCheck>(); };
  return s;
}

}  // namespace qm::app
