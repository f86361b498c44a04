/*
 * Connects the pay link screen's ports to the program's services. Lambdas that need a service keep
 * a plain pointer to the registry and look the service up at each call, so one registered later is
 * found, and the registry has to outlive the ports. Where a service is missing, the port gives an
 * empty or negative answer, does nothing, or returns a failed future. The small coroutines in the
 * detail namespace hold the service they call until its answer is there.
 */
#include "app/ui/pay/model/pay_link_ports.h"

#include <memory>
#include <utility>

#include "app/services/bitcoin_wallet_service.h"
#include "app/services/blocks.h"
#include "app/services/contact_service.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/presence_service.h"
#include "app/services/profile_sync_service.h"
#include "app/ui/core/services.h"
#include "app/ui/widgets/model/program_services.h"
#include "app/ui/pay/model/pay_service_ports.h"
#include "platform/crypto/random.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace pay_link_ports_detail {

using Coordinator = app::p2p_service::TollamereP2PCoordinator;

// Never gives null: without a registered service each call makes a new one, which only the caller
// then holds.
std::shared_ptr<app::ContactService> contactsOf(Services* registry) {
  if (auto contacts = registry->read<app::ContactService>()) return contacts;
  return std::make_shared<app::ContactService>();
}

// Registers `changed` and returns the function that removes it again. For a missing service that
// function does nothing, so callers can call it without a check.
template <class T>
std::function<void()> listenTo(std::shared_ptr<T> service, std::function<void()> changed) {
  if (!service) return [] {};
  const std::uint64_t id = service->addListener(std::move(changed));
  // The weak pointer keeps a forgotten listener from holding the service alive, and removing a
  // listener after the service is gone does nothing.
  std::weak_ptr<T> held = service;
  return [held, id] {
    if (auto alive = held.lock()) alive->removeListener(id);
  };
}

// The service is taken by value so that the coroutine keeps it alive while the read is pending;
// the one `contactsOf` has just made has no other owner. `save` relies on the same.
Future<std::optional<app::Contact>> contactOf(std::shared_ptr<app::ContactService> contacts, std::string peerId) {
  Future<std::optional<app::Contact>> reading = contacts->getContactByPeerId(std::move(peerId));
  std::optional<app::Contact> contact = co_await reading;
  co_return contact;
}

Future<void> save(std::shared_ptr<app::ContactService> contacts, app::Contact contact) {
  Future<void> saving = contacts->saveContact(std::move(contact));
  co_await saving;
}

Future<app::ProfileFetchResult> fetchProfile(std::shared_ptr<app::ProfileSyncService> sync, std::string peerId) {
  // Without a sync service the answer is a default-built result, not an error.
  if (!sync) co_return app::ProfileFetchResult{};
  Future<app::ProfileFetchResult> fetching = sync->fetchProfileFromBellwake(std::move(peerId));
  app::ProfileFetchResult result = co_await fetching;
  co_return result;
}

Future<std::optional<crypto::Bytes>> fetchAvatar(std::shared_ptr<app::ProfileSyncService> sync, std::string peerId) {
  // A missing service looks the same to the screen as a payee without an avatar.
  if (!sync) co_return std::nullopt;
  Future<std::optional<crypto::Bytes>> fetching = sync->fetchAvatarFromBellwake(std::move(peerId));
  std::optional<crypto::Bytes> bytes = co_await fetching;
  co_return bytes;
}

}  // namespace pay_link_ports_detail

void fillPayLinkPorts(PayLinkScreen::Deps& deps, Services& services) {
  namespace d = pay_link_ports_detail;
  Services* registry = &services;
  deps.history = walletHistoryReader(services);
  deps.historyChanges = walletHistoryChanges(services);
  deps.network = [registry] {
    auto wallet = registry->read<app::BitcoinWalletService>();
    // An empty network name stands for no wallet service.
    return wallet ? wallet->network() : std::string();
  };
  deps.activeWalletId = [registry] { return activeWalletIdOf(*registry); };
  deps.watchActiveWallet = [registry](std::function<void()> changed) -> std::function<void()> {
    auto wallet = registry->read<app::BitcoinWalletService>();
    if (!wallet) return [] {};
    // `std::function` needs a copyable target. Through the shared pointer, copies of the returned
    // function refer to one subscription, and any of them cancels it.
    auto subscription = std::make_shared<StreamSubscription<std::string>>(
        wallet->activeWalletChanges().listen([changed](const std::string&) { changed(); }));
    return [subscription] { subscription->cancel(); };
  };
  deps.readWallet = readStoredWallet;
  // The direct payment, its events, ViruDuz and authentication are the
  // contact screen's ports.
  SendPaymentModel::Deps send;
  // `send` is filled once, here, and three of its ports are copied out; the local itself is gone
  // when this function returns.
  fillSendPaymentPorts(send, services);
  deps.paymentEvents = send.paymentEvents;
  deps.payDirect = send.payDirect;
  // Unlike the ports copied from `send`, this one fills a new set at each call, so it sees whether
  // ViruDuz is available at the moment of paying and not when the screen was set up.
  deps.payViruDuz = [registry](std::int64_t amount, std::optional<std::string> memo, std::string key,
                               std::string wallet) -> Future<std::optional<std::string>> {
    SendPaymentModel::Deps now;
    fillSendPaymentPorts(now, *registry);
    if (!now.payViruDuz) {
      // The error comes back as a failed future, not as an exception thrown at the call, so the
      // caller meets it where it awaits the payment.
      return makeFailedFuture<std::optional<std::string>>(std::make_exception_ptr(StateError("ViruDuz is not running")));
    }
    return now.payViruDuz(amount, std::move(memo), std::move(key), std::move(wallet));
  };
  deps.viruDuzRunning = [registry] {
    return viruDuzIn(*registry) != nullptr;
  };
  deps.confirmSend = send.confirmSend;
  // Each call gives a new random id, so a caller that wants to repeat the same request has to keep
  // the id it got.
  deps.newRequestId = [] { return crypto::uuidV4(); };
  deps.contactOf = [registry](std::string peerId) { return d::contactOf(d::contactsOf(registry), std::move(peerId)); };
  deps.saveContact = [registry](app::Contact contact) { return d::save(d::contactsOf(registry), std::move(contact)); };
  deps.trackContact = [registry](const std::string& peerId) {
    // Without a presence service the request is dropped, not kept for later.
    if (auto presence = presenceIn(*registry)) presence->trackContact(peerId);
  };
  deps.clearEtag = [registry](const std::string& peerId, const std::string& kind) {
    if (auto sync = registry->read<app::ProfileSyncService>()) sync->clearEtag(peerId, kind);
  };
  deps.fetchProfile = [registry](std::string peerId) {
    return d::fetchProfile(registry->read<app::ProfileSyncService>(), std::move(peerId));
  };
  deps.fetchAvatar = [registry](std::string peerId) {
    return d::fetchAvatar(registry->read<app::ProfileSyncService>(), std::move(peerId));
  };
  deps.p2pReady = [registry] {
    auto coordinator = coordinatorIn(*registry);
    // A started coordinator that is suspended counts as not ready, as does a missing one.
    return coordinator && coordinator->isStarted() && !coordinator->isSuspended();
  };
  deps.watchP2P = [registry](std::function<void()> changed) {
    return d::listenTo(coordinatorIn(*registry), std::move(changed));
  };
  deps.isBlocked = [registry](const std::string& peerId) {
    auto blocks = registry->read<app::Blocks>();
    // Without the block service nobody counts as blocked.
    return blocks && blocks->isBlocked(peerId);
  };
  deps.watchBlocks = [registry](std::function<void()> changed) {
    return d::listenTo(registry->read<app::Blocks>(), std::move(changed));
  };
  // The signature is checked during the call itself; the ready future only gives the result the
  // form the port asks for.
  deps.checkSignature = [](app::PaymentLink link) { return makeReadyFuture(link.signatureValid()); };
  deps.checkDomain = [](std::string domain, std::string network, std::optional<std::string> key,
                        std::optional<std::string> peerId) {
    // The check's fetch options are left at their default, so this port takes only the four values
    // that come from the link.
    return app::PayeeDomain::check(std::move(domain), std::move(network), std::move(key), std::move(peerId));
  };
}

}  // namespace qm::ui
