#pragma once

// What the peer-session start (`StartupController::initializePeerSessions`)
// reaches besides its arguments: the shared keychain service, the
// preferences, the databases, the message-box host setting, the staged
// restore of the process and the makers of services that are given rather
// than built here. The start-up controller fills it before its first run;
// tests fill it themselves. Everything here must outlive the runs.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/future.h"

namespace qm::db {
class Database;
}
namespace qm::host {
class Preferences;
class SecureStorage;
}  // namespace qm::host

namespace qm::app {

class BitcoinWalletService;
class DbService;
class IdentityAccount;
class MessageBoxHostStore;
class OfflinePaymentService;
class OwnProfilePublisher;
class PaymentAnchorPublisher;
class PaymentAnchorRegistry;
class PendingRestore;
class SecureStorageService;

namespace p2p_service {
class P2PInbox;
class TollamereP2PCoordinator;
}  // namespace p2p_service
namespace peer_sessions {
class PaymentSessions;
}

// What an offline payment service is made over.
struct OfflinePaymentParts {
  std::shared_ptr<const IdentityAccount> identity;
  std::shared_ptr<p2p_service::P2PInbox> inbox;
  std::shared_ptr<db::Database> identityDb;
  std::shared_ptr<p2p_service::TollamereP2PCoordinator> coordinator;
  std::shared_ptr<peer_sessions::PaymentSessions> paymentSessions;
  std::shared_ptr<PaymentAnchorPublisher> anchorPublisher;
  std::shared_ptr<PaymentAnchorRegistry> registry;
  // The ids of the listed wallets that can be paid into here (walletsThatPay),
  // in the list's order; fails when the wallet database is not open, or as
  // the lists do while they are held.
  std::function<Future<std::vector<std::string>>()> walletIds;
  std::shared_ptr<BitcoinWalletService> wallet;
  std::string peerId;
};

struct PeerSessionContext {
  SecureStorageService* keychain = nullptr;
  // The device's wallet secrets (the ledger replay's).
  host::SecureStorage* walletSecrets = nullptr;
  host::Preferences* preferences = nullptr;
  DbService* databases = nullptr;
  // Null: no staged restore can have been applied.
  PendingRestore* pendingRestore = nullptr;
  // The message-box host setting; null: no host (ViruDuz then has none).
  std::shared_ptr<MessageBoxHostStore> messageBoxHosts;
  // The own profile for the records check; may be null.
  std::shared_ptr<OwnProfilePublisher> profiles;
  // Makes and initialises the offline payment service; null while this
  // build has none (its part then prints its failure and the run goes on).
  std::function<Future<std::shared_ptr<OfflinePaymentService>>(OfflinePaymentParts parts)> offlinePayments;
  // Random v4 UUIDs unless a test gives its own.
  std::function<std::string()> uuid;
  // Plain http to a loopback message-box host (tests' fake servers only).
  bool allowLoopbackHttp = false;
  // The message-box host ViruDuz and the advertiser read, in place of the
  // host setting's (tests' loopback fake servers only: the setting takes
  // https hosts only, and the program never sets this).
  std::function<std::string()> messageBoxHost;
};

}  // namespace qm::app
