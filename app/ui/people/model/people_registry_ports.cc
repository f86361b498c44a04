/*
 * Connects the contact page and the add-contact page to the running services. Each fill function
 * writes closures into the page's ports; these hold a registry pointer and look up their service
 * when called, while profile sync is read once, as the ports are filled. Small helpers shared by
 * both pages find the coordinator and answer the block look-up. When a service is missing,
 * yes-or-no ports answer false, the payment key and directory look-ups give none, and the pings,
 * the bundle and the contact store throw.
 */
#include "app/ui/people/model/people_registry_ports.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/db_provider.h"
#include "app/p2p_worker/p2p_host_messages.h"
#include "app/models/db_service.h"
#include "app/services/blocks.h"
#include "app/services/brc100_identity_publisher.h"
#include "app/services/contact_service.h"
#include "app/services/directory_service.h"
#include "app/services/network_folders.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/participant_avatar_service.h"
#include "app/services/peer_sessions/coordinator_mailboxes.h"
#include "app/services/peer_sessions/payment_sessions.h"
#include "app/services/presence_service.h"
#include "app/services/profile_sync_service.h"
#include "app/services/startup/later_services.h"
#include "app/ui/core/services.h"
#include "app/ui/widgets/model/program_services.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace people_registry_ports {

using Coordinator = app::p2p_service::TollamereP2PCoordinator;

std::shared_ptr<Coordinator> coordinatorOf(Services* registry) {
  return serviceBehind<Coordinator, app::TollamereP2PCoordinator>(*registry);
}

std::shared_ptr<app::identity_services::DirectoryService> directoryOf(Services* registry) {
  return serviceBehind<app::identity_services::DirectoryService, app::DirectoryService>(*registry);
}

// Returns a closure, not an answer, so a block made after the page opened is seen at the next
// call. Without a `Blocks` service nobody counts as blocked.
std::function<bool(const std::string&)> blockedIn(Services* registry) {
  return [registry](const std::string& peerId) {
    auto blocks = registry->read<app::Blocks>();
    return blocks && blocks->isBlocked(peerId);
  };
}

}  // namespace people_registry_ports

// Sets only the ports that need a service; the other fields of `deps` are left as the caller had
// them.
void fillContactDetailServicePorts(ContactDetailScreen::Deps& deps, Services& services) {
  namespace p = people_registry_ports;
  Services* registry = &services;
  deps.profileSync = registry->read<app::ProfileSyncService>();
  deps.p2pStarted = [registry] {
    auto c = p::coordinatorOf(registry);
    return c && c->isStarted();
  };
  // Stricter than `p2pStarted`: a coordinator that has started but has no peer id yet gives false
  // here and true there.
  deps.p2pKnowsOwnPeerId = [registry] {
    auto c = p::coordinatorOf(registry);
    return c && c->isStarted() && c->peerId().has_value();
  };
  // There are three outcomes: no coordinator throws, a ping without an event returns the answer
  // with its default values, and an event is copied over. Missing addresses become an empty list,
  // so the page need not tell the two apart.
  deps.pingPeer = [registry](std::string peerId) -> Future<PeerPingAnswer> {
    auto c = p::coordinatorOf(registry);
    if (!c) throw StateError("P2P not available");
    auto event = co_await c->pingPeer(std::move(peerId));
    PeerPingAnswer answer;
    if (!event) co_return answer;
    answer.success = event->success;
    answer.error = event->error;
    answer.latencyMs = event->latencyMs;
    answer.addresses = event->addresses.value_or(std::vector<std::string>{});
    co_return answer;
  };
  // Follows the same three outcomes as `pingPeer`, with a round-trip time and no addresses.
  deps.streamPingPeer = [registry](std::string peerId) -> Future<StreamPingAnswer> {
    auto c = p::coordinatorOf(registry);
    if (!c) throw StateError("P2P not available");
    auto event = co_await c->streamPingPeer(std::move(peerId));
    StreamPingAnswer answer;
    if (!event) co_return answer;
    answer.success = event->success;
    answer.error = event->error;
    answer.roundTripMs = event->roundTripMs;
    co_return answer;
  };
  deps.verifiedBundle = [registry](std::string peerId) -> Future<double_ratchet::PreKeyBundle> {
    auto c = p::coordinatorOf(registry);
    if (!c) throw StateError("P2P system not started");
    auto mailboxes = std::make_shared<app::peer_sessions::CoordinatorPeerMailboxes>(c);
    // The folder is built from the network current at the time of the call, so after a network
    // switch the next call looks in the new network's folder.
    const std::string folder =
        app::NetworkFolders::forNetwork("signal/v2/bundle", app::NetworkFolders::current().network());
    co_return co_await app::peer_sessions::verifiedBundleOf(mailboxes, std::move(peerId), folder);
  };
  deps.fetchPaymentKey = [registry](std::string peerId) -> Future<std::optional<std::string>> {
    auto publisher = identityPublisherIn(*registry);
    if (!publisher) co_return std::nullopt;
    co_return co_await publisher->fetchKey(std::move(peerId));
  };
  // Does nothing when there is no avatar service, as there is then no cache to clear.
  deps.forgetCachedAvatar = [registry](const std::string& peerId) {
    if (auto avatars = registry->read<app::ParticipantAvatarService>()) avatars->clearCacheForPeer(peerId);
  };
  deps.isOnline = [registry](const std::string& peerId) {
    auto presence = presenceIn(*registry);
    return presence && presence->isOnline(peerId);
  };
  deps.isBlocked = p::blockedIn(registry);
}

void fillAddContactServicePorts(AddContactScreen::Deps& deps, Services& services) {
  namespace p = people_registry_ports;
  Services* registry = &services;
  // A `DbProvider` in the registry takes precedence; the process-wide `DbService` is asked only
  // when there is none. If the chosen source has no database the call throws, and the other one is
  // not tried.
  deps.openContacts = [registry]() -> Future<std::shared_ptr<app::ContactService>> {
    std::shared_ptr<db::Database> database;
    if (auto provider = registry->read<app::DbProvider>()) {
      database = app::DbProvider::dbOf(*provider);
    } else {
      database = app::DbService::instance().identityDb();
    }
    if (!database) throw StateError("Identity Db database not initialized");
    // The contact service gets a weak reference, so a page that is still open does not keep the
    // identity database alive. Once its owners let go of it, `lock()` gives null.
    std::weak_ptr<db::Database> held = database;
    co_return std::make_shared<app::ContactService>(app::IdentityDbSource([held] { return held.lock(); }));
  };
  deps.profileSync = registry->read<app::ProfileSyncService>();
  deps.p2pReady = [registry] {
    auto c = p::coordinatorOf(registry);
    return c && c->isStarted() && c->peerId().has_value();
  };
  // None means that there is no directory service, which the page can tell apart from a search
  // that found nothing.
  deps.browse = [registry](std::optional<std::string> query, std::optional<std::string> cursor)
      -> Future<std::optional<app::p2p_service::DirectoryBrowseResult>> {
    auto directory = p::directoryOf(registry);
    if (!directory) co_return std::nullopt;
    co_return co_await directory->browse(std::move(query), std::move(cursor));
  };
  deps.trackContact = [registry](const std::string& peerId) {
    if (auto presence = presenceIn(*registry)) presence->trackContact(peerId);
  };
  deps.isBlocked = p::blockedIn(registry);
}

}  // namespace qm::ui
