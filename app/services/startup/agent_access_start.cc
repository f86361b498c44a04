/*
 * Wraps the agent approvals and the agent access service in the interfaces that start-up works
 * with, and gathers what the agent tools need. The wrappers forward calls inward and pass the
 * inner object's change notices on to their own listeners. `realAgentAccess` prepares the settings
 * store and the policies at once, but leaves the tools to a factory that is handed the service
 * itself. Most parts that may end or be replaced during the run are reached through weak pointers
 * or slots and looked up at each use, so their absence gives an empty answer.
 */
#include "app/services/startup/agent_access_start.h"

#include <utility>

#include "app/agent/agent_access_service.h"
#include "app/agent/agent_approvals.h"
#include "app/agent/agent_call_log.h"
#include "app/agent/agent_drafts.h"
#include "app/agent/agent_tools.h"
#include "app/agent/app_agent_environment.h"
#include "app/agent/device_agent_access_store.h"
#include "app/models/db_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/identity_account_manager.h"
#include "app/services/identity_databases.h"
#include "app/services/offline_payment_flow.h"
#include "app/services/offline_payment_service.h"
#include "app/services/payee_domain.h"
#include "app/services/payment_notes.h"
#include "app/services/payment_requests.h"
#include "app/services/startup/startup_controller.h"
#include "app/services/secure_storage_service.h"
#include "app/services/wallet_policy_service.h"
#include "platform/log/errors.h"

namespace qm::app {

namespace agent_access_start {

class Approvals final : public AgentApprovals {
 public:
  explicit Approvals(std::shared_ptr<agent::AgentApprovals> real) : real_(std::move(real)) {
    listener_ = real_->addListener([this] { notifyListeners(); });
  }
  // The callback holds a plain `this`, while the inner object is shared through `service()` and
  // may live longer than this wrapper. Without the removal a later change would call into a
  // destroyed object.
  ~Approvals() override { real_->removeListener(listener_); }
  std::shared_ptr<agent::AgentApprovals> service() const override { return real_; }

 private:
  std::shared_ptr<agent::AgentApprovals> real_;
  std::uint64_t listener_ = 0;
};

// Besides forwarding, this wrapper ends the inner service: its destructor disposes of it even when
// others still hold a pointer to it.
class Access final : public AgentAccessService {
 public:
  explicit Access(std::shared_ptr<agent::AgentAccessService> real) : real_(std::move(real)) {
    listener_ = real_->addListener([this] { notifyListeners(); });
  }
  ~Access() override {
    // The listener goes first, so that nothing `dispose` announces reaches a wrapper that is
    // already being destroyed.
    real_->removeListener(listener_);
    real_->dispose();
  }
  std::shared_ptr<agent::AgentAccessService> service() const override { return real_; }
  bool enabled() const override { return real_->enabled(); }
  bool isRunning() const override { return real_->isRunning(); }
  // Every start also settles the agent payments that an earlier run, or a
  // send that broke off, left without their end.
  Future<void> load() override { return loadAndSettle(real_); }
  Future<void> start() override { return real_->start(); }
  void dispose() override { real_->dispose(); }

 private:
  // Static, with the pointer taken by value, so that the coroutine's own frame keeps the service
  // alive. The wrapper may be destroyed while the load is still waiting.
  static Future<void> loadAndSettle(std::shared_ptr<agent::AgentAccessService> real) {
    Future<void> loading = real->load();
    // A failed load throws here and reaches the caller through the returned future;
    // `settleUnfinished` is then not called.
    co_await loading;
    real->settleUnfinished();
  }

  std::shared_ptr<agent::AgentAccessService> real_;
  std::uint64_t listener_ = 0;
};

// The keychain service over the keychain, kept alive with it.
std::shared_ptr<SecureStorageService> keychainService(std::shared_ptr<host::SecureStorage> keychain) {
  if (!keychain) return nullptr;
  // `SecureStorageService` is built on a reference to the store, so both are kept in one object.
  // The store is declared first and is therefore destroyed last.
  struct Held {
    std::shared_ptr<host::SecureStorage> store;
    SecureStorageService service;
  };
  // Taken before the pointer is moved from in the next statement. The move hands over ownership
  // but leaves the store where it is, so the reference stays good.
  host::SecureStorage& store = *keychain;
  auto held = std::make_shared<Held>(Held{std::move(keychain), SecureStorageService(store)});
  // The returned pointer shares ownership of the whole `Held` but points at its service, so the
  // keychain lives as long as any copy of it.
  return std::shared_ptr<SecureStorageService>(held, &held->service);
}

// Peer payments while no payment service runs (its stage gave a stand-in):
// a failure the pay tool reports, rather than a call through nothing.
class NoPeerPayments final : public agent::AgentPeerPayer {
 public:
  Future<PaymentOutcome> pay(BigInt, std::optional<std::string>, std::string, std::string,
                             std::optional<std::string>) override {
    return makeFailedFuture<PaymentOutcome>(std::make_exception_ptr(StateError("The payment service is not running")));
  }
};

// The environment over the run's services. The peer-to-peer, ViruDuz and
// offline-payment services are read at each use: they start later than the
// agent access, and restart with the identity.
std::shared_ptr<agent::AgentEnvironment> environmentOver(const AgentAccessParts& parts) {
  // The lambdas below keep this plain pointer, so the database service has to outlive the
  // environment.
  DbService* databases = parts.databases ? parts.databases : &DbService::instance();
  agent::AppAgentEnvironment::Services e;
  // Weak, so that the environment does not keep a closed wallet service alive. Once it is gone the
  // network reads as an empty string and the history as a default `WalletHistoryState`.
  std::weak_ptr<BitcoinWalletService> wallet = parts.wallet;
  e.network = [wallet]() -> std::string {
    auto w = wallet.lock();
    return w ? w->network() : std::string();
  };
  e.walletQueries = [databases] { return WalletQueryService::open(*databases); };
  // As the screens read it, over the network's one test the facade asks.
  e.history = [wallet](const std::string& walletId) {
    auto w = wallet.lock();
    return w ? walletHistoryOf(*w, walletId, w->networkAnswers()) : WalletHistoryState();
  };
  e.contacts = parts.contacts;
  e.notes = std::make_shared<PaymentNotes>(identityDatabasesOf(*databases),
                                           [databases]() -> std::shared_ptr<db::Database> {
                                             // A wallet database that cannot be opened becomes a
                                             // null pointer here, so the exception does not escape
                                             // into the notes.
                                             try {
                                               return databases->walletDb();
                                             } catch (const std::exception&) {
                                               return nullptr;
                                             }
                                           });
  // Unlike the services read from slots, the payer is chosen once, when the environment is made. A
  // payment service that appears later is not picked up by this environment.
  std::shared_ptr<payment_services::PaymentService> payments = parts.payments ? parts.payments->service() : nullptr;
  e.payments = payments ? agent::peerPayerOf(std::move(payments)) : std::make_shared<NoPeerPayments>();
  std::weak_ptr<TollamereP2PCoordinator> coordinator = parts.coordinator;
  e.peerId = [coordinator]() -> std::optional<std::string> {
    auto c = coordinator.lock();
    return c ? c->peerId() : std::nullopt;
  };
  // Captures nothing: the slot is read at each call, so a service restarted for another identity
  // is found, and null is returned while there is none.
  e.viruDuz = []() -> std::shared_ptr<agent::AgentKeyPayer> {
    std::shared_ptr<ViruDuzService> running = StartupController::viruDuz.get();
    return running ? agent::keyPayerOf(std::move(running)) : nullptr;
  };
  e.offlinePayments = []() -> std::shared_ptr<agent::AgentAnchorPublisher> {
    // The slot holds a more general type. The cast gives null both for an empty slot and for an
    // instance of another class, and the two cases are answered alike.
    auto running =
        std::dynamic_pointer_cast<payment_services::OfflinePaymentService>(StartupController::offlinePayments.get());
    return running ? agent::anchorPublisherOf(std::move(running)) : nullptr;
  };
  std::weak_ptr<IdentityAccountManager> identities = parts.identities;
  e.identity = [identities]() -> std::shared_ptr<const IdentityAccount> {
    auto manager = identities.lock();
    return manager ? manager->currentIdentity() : nullptr;
  };
  e.payeeDomains = std::make_shared<PayeeDomainSettings>(parts.preferences);
  return std::make_shared<agent::AppAgentEnvironment>(std::move(e));
}

}  // namespace agent_access_start

std::shared_ptr<AgentApprovals> realAgentApprovals() {
  return std::make_shared<agent_access_start::Approvals>(agent::AgentApprovals::create());
}

std::shared_ptr<AgentAccessService> realAgentAccess(std::shared_ptr<db::Database> configDb,
                                                    std::shared_ptr<AgentApprovals> approvals, AgentAccessParts parts) {
  agent::DeviceAgentAccessStore store(parts.preferences, agent_access_start::keychainService(parts.keychain));
  // Each call makes a new policy service over the same configuration database, which the captured
  // pointer keeps open to it.
  agent::AgentAccessService::Policies policies = [configDb] { return WalletPolicyService(configDb); };
  std::shared_ptr<agent::AgentApprovals> realApprovals = approvals ? approvals->service() : nullptr;
  // The factory can run after this function has returned, so it captures the database, the
  // approvals and `parts` by value.
  agent::AgentAccessService::MakeTools makeTools =
      [configDb, realApprovals, parts](agent::AgentAccessService& service) -> std::shared_ptr<agent::AgentToolCalls> {
    // `.access` is a plain pointer to the service that asked for the tools, so the tools must not
    // use it after that service has gone.
    return agent::AgentTools::create(agent::AgentTools::Services{
        .environment = agent_access_start::environmentOver(parts),
        .access = &service,
        .policies = WalletPolicyService(configDb),
        .calls = std::make_shared<agent::AgentCallLog>(configDb),
        .drafts = std::make_shared<agent::AgentDrafts>(configDb),
        .requests = std::make_shared<PaymentRequests>(configDb),
        .approvals = realApprovals,
    });
  };
  return std::make_shared<agent_access_start::Access>(
      agent::AgentAccessService::create(std::move(policies), std::move(store), std::move(makeTools)));
}

}  // namespace qm::app
