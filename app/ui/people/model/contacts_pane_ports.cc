/*
 * Binds the people views' models to the running services by filling their Deps structs with small
 * closures. The four fill functions at the end capture a plain pointer to the Services registry,
 * so the registry has to outlive the models that hold those ports. The helpers in the inner
 * namespace do the work: one-shot reads and payments are coroutines that find a service and await
 * its answer, while watches return a function that starts listening and hands back another that
 * stops it. When a service is absent, reads answer with an empty result and payment actions throw.
 * The conversation fillers also fill their nested composer's ports through fillComposerPorts.
 */
#include "app/ui/people/model/contacts_pane_ports.h"

#include <map>
#include <memory>
#include <utility>

#include "app/models/db_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/blocks.h"
#include "app/services/contact_service.h"
#include "app/services/identity_databases.h"
#include "app/services/offline_payment_flow.h"
#include "app/services/offline_payment_service.h"
#include "app/services/payment_notes.h"
#include "app/services/payment_service.h"
#include "app/services/presence_service.h"
#include "app/services/startup/later_services.h"
#include "app/services/startup/startup_controller.h"
#include "app/services/viru_duz_service.h"
#include "app/services/viru_duz_token.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/services.h"
#include "app/ui/pay/model/pay_service_ports.h"
#include "app/ui/widgets/model/program_services.h"
#include "app/wallet_worker/wallet_isolate_messages.h"
#include "platform/crypto/random.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace contacts_pane_ports {

using Watch = std::function<std::function<void()>(std::function<void()>)>;

// The peer id is taken by value because the coroutine may suspend, and a reference to the caller's
// string could dangle by the time it resumes. The query object sits in the coroutine frame, which
// keeps it alive until the awaited list has arrived.
Future<std::vector<app::TransactionInfo>> paymentsWithPeer(std::string peerId, std::int64_t limit) {
  // Throws when no wallet database is open: the caller logs it.
  auto query = std::make_shared<app::WalletQueryService>(app::WalletQueryService::open(app::DbService::instance()));
  Future<std::vector<app::TransactionInfo>> asking = query->paymentsWithPeer(std::move(peerId), limit);
  std::vector<app::TransactionInfo> payments = co_await asking;
  co_return payments;
}

// Null when the registry has no such service; callers turn that into an empty list, a false answer
// or a failure, depending on the port.
std::shared_ptr<app::ViruDuzService> viruDuzOf(Services* registry) {
  return viruDuzIn(*registry);
}

std::shared_ptr<app::OfflinePaymentService> offlineOf(Services* registry) {
  return offlinePaymentsIn(*registry);
}

// Prefers the presence service from identity_services and consults the app-level one just when the
// first is not registered. The two answers are not merged: if the first says offline, that stands.
// With neither present a peer counts as offline.
bool isOnline(Services* registry, const std::string& peerId) {
  if (auto presence = registry->read<app::identity_services::PresenceService>()) return presence->isOnline(peerId);
  auto standIn = registry->read<app::PresenceService>();
  return standIn && standIn->isOnline(peerId);
}

// Returns a starter, not a running watch: nothing is registered until the model calls the result
// with its callback. Blocks are watched on request because the conversation header also shows
// block state, while the contacts list asks for presence alone.
Watch presenceWatch(Services* registry, bool withBlocks) {
  return [registry, withBlocks](std::function<void()> changed) -> std::function<void()> {
    auto watches = std::make_shared<std::vector<ServiceWatch>>();
    // Both presence types are watched because isOnline may answer from either one, and the
    // preferred one can appear after the watch has begun.
    watches->push_back(registry->watch<app::identity_services::PresenceService>(changed));
    watches->push_back(registry->watch<app::PresenceService>(changed));
    if (withBlocks) watches->push_back(registry->watch<app::Blocks>(changed));
    // The registrations are owned by the shared vector, which this closure keeps alive. Emptying
    // it drops them together, and a second call finds an empty vector and does nothing.
    return [watches] { watches->clear(); };
  };
}

// Calls back just for the wallet events that changesWallets accepts, so other traffic on the same
// stream does not make the model reload.
Watch walletWatch(Services* registry) {
  return [registry](std::function<void()> changed) -> std::function<void()> {
    auto wallet = registry->read<app::BitcoinWalletService>();
    // Without a wallet service there is no stream to listen to, yet the caller still gets a
    // callable stop function and needs no special case.
    if (!wallet) return [] {};
    // The subscription is held through a shared pointer because the stop function is a
    // std::function, which has to be copyable; its copies then all cancel the same subscription.
    auto subscription = std::make_shared<StreamSubscription<app::worker::WalletMessagePtr>>(
        wallet->eventStream().listen([changed](const app::worker::WalletMessagePtr& message) {
          // The message pointer is tested before it is dereferenced, so a null message is ignored.
          if (message && app::worker::changesWallets(*message)) changed();
        }));
    return [subscription] { subscription->cancel(); };
  };
}

// The local pointer holds the service, registered or made here, until the read has finished.
Future<std::vector<app::Contact>> allContacts(Services* registry) {
  std::shared_ptr<app::ContactService> contacts = registry->read<app::ContactService>();
  if (!contacts) contacts = std::make_shared<app::ContactService>();
  Future<std::vector<app::Contact>> reading = contacts->getAllContacts();
  std::vector<app::Contact> all = co_await reading;
  co_return all;
}

// No ViruDuz service means no counterparties, so the contacts list can still be built from the
// rest.
Future<std::vector<app::ViruDuzActivity>> keyCounterparties(Services* registry) {
  std::shared_ptr<app::ViruDuzService> viruDuz = viruDuzOf(registry);
  if (!viruDuz) co_return std::vector<app::ViruDuzActivity>{};
  Future<std::vector<app::ViruDuzActivity>> reading = viruDuz->counterparties();
  std::vector<app::ViruDuzActivity> keys = co_await reading;
  co_return keys;
}

// The key is moved into the service call, so it has to arrive by value. An absent service gives an
// empty activity list, which lets a key conversation finish loading with nothing in it.
Future<std::vector<app::ViruDuzActivity>> activityWith(Services* registry, std::string key) {
  std::shared_ptr<app::ViruDuzService> viruDuz = viruDuzOf(registry);
  if (!viruDuz) co_return std::vector<app::ViruDuzActivity>{};
  Future<std::vector<app::ViruDuzActivity>> reading = viruDuz->activityWith(std::move(key));
  std::vector<app::ViruDuzActivity> activity = co_await reading;
  co_return activity;
}

// The result maps a string to each offline send for this peer, and is empty when offline payments
// are not running.
Future<std::map<std::string, app::OfflinePaymentSend>> offlineSends(Services* registry, std::string peerId) {
  // The sends are read through the concrete payment_services type, so the general pointer is cast
  // down. The cast gives null both for an absent service and for another implementation, and one
  // check covers both.
  auto real = std::dynamic_pointer_cast<app::payment_services::OfflinePaymentService>(offlineOf(registry));
  if (!real) co_return std::map<std::string, app::OfflinePaymentSend>{};
  Future<std::map<std::string, app::OfflinePaymentSend>> reading = real->sendsTo(std::move(peerId));
  std::map<std::string, app::OfflinePaymentSend> sends = co_await reading;
  co_return sends;
}

// Unlike the reads above, this throws without a service: an empty result would look like a reclaim
// that had happened.
Future<app::OfflinePaymentSend> reclaim(Services* registry, std::string paymentId) {
  std::shared_ptr<app::OfflinePaymentService> offline = offlineOf(registry);
  if (!offline) throw StateError("No offline-payment service");
  Future<app::OfflinePaymentSend> reclaiming = offline->reclaim(std::move(paymentId));
  app::OfflinePaymentSend send = co_await reclaiming;
  co_return send;
}

// Finds the note for a transaction, passing along the note the caller's row already carries, if
// there is one, for the lookup to use.
Future<std::optional<std::string>> noteFor(Services* registry, std::string txid, std::optional<std::string> rowNote) {
  std::shared_ptr<app::PaymentNoteLookup> notes = registry->read<app::PaymentNoteLookup>();
  if (!notes) {
    // The fallback is built for this one lookup. It gets the wallet database as a function, so the
    // database is fetched when the lookup asks for it and not when the object is made.
    notes = std::make_shared<app::PaymentNotes>(app::identityDatabasesOf(app::DbService::instance()),
                                                [] { return app::DbService::instance().walletDb(); });
  }
  Future<std::optional<std::string>> reading = notes->forTransaction(std::move(txid), std::move(rowNote));
  std::optional<std::string> note = co_await reading;
  co_return note;
}

// Copies the composer's plain payment into the service's own request type, with the sats widened
// to BigInt and the strings moved. A payment the service reports as failed comes back as an
// outcome, while a missing service throws; the composer handles the two separately.
Future<app::PaymentOutcome> payContact(Services* registry, ContactPayment payment) {
  auto service = paymentServiceIn(*registry);
  if (!service) throw StateError("No payment service");
  app::payment_services::PaymentService::Payment p;
  p.amount = BigInt(payment.amount);
  p.peerId = std::move(payment.peerId);
  p.walletId = std::move(payment.walletId);
  p.memo = std::move(payment.note);
  p.requestId = std::move(payment.requestId);
  Future<app::PaymentOutcome> paying = service->pay(std::move(p));
  app::PaymentOutcome outcome = co_await paying;
  co_return outcome;
}

// Completing without an exception is the success signal, since the ViruDuzSend that comes back is
// dropped. The error code on the failure lets the composer choose localized words for it.
Future<void> payKey(Services* registry, KeyPayment payment) {
  std::shared_ptr<app::ViruDuzService> viruDuz = viruDuzOf(registry);
  if (!viruDuz) throw app::ViruDuzFailure("ViruDuz is not running", app::ErrorCode::viruDuzNotRunning);
  Future<app::ViruDuzSend> paying =
      viruDuz->pay(payment.amount, std::move(payment.note), std::move(payment.key), std::move(payment.walletId));
  co_await paying;
}

}  // namespace contacts_pane_ports

// Fills the ports that need services; other members of deps are left as the caller set them.
void fillContactsPanePorts(ContactsPaneModel::Deps& deps, Services& services) {
  namespace r = contacts_pane_ports;
  Services* registry = &services;
  deps.contacts = [registry] { return r::allContacts(registry); };
  deps.paymentsWithPeer = r::paymentsWithPeer;
  deps.keyCounterparties = [registry] { return r::keyCounterparties(registry); };
  deps.watchWallets = r::walletWatch(registry);
  deps.isOnline = [registry](const std::string& peerId) { return r::isOnline(registry, peerId); };
  // False leaves out the block list, so blocking someone does not trigger this watch.
  deps.watchPresence = r::presenceWatch(registry, false);
}

// Serves a conversation with a contact, including its nested composer, so a caller needs one call
// for both.
void fillConversationPorts(ConversationModel::Deps& d, Services& services) {
  namespace r = contacts_pane_ports;
  Services* registry = &services;
  d.paymentsWithPeer = r::paymentsWithPeer;
  d.offlineSends = [registry](std::string peerId) { return r::offlineSends(registry, std::move(peerId)); };
  d.noteFor = [registry](std::string txid, std::optional<std::string> rowNote) {
    return r::noteFor(registry, std::move(txid), std::move(rowNote));
  };
  // Asked anew at each call, so the answer follows offline payments being started or stopped.
  d.offlineRunning = [registry] { return r::offlineOf(registry) != nullptr; };
  d.reclaim = [registry](std::string paymentId) { return r::reclaim(registry, std::move(paymentId)); };
  d.watchWallets = r::walletWatch(registry);
  d.isOnline = [registry](const std::string& peerId) { return r::isOnline(registry, peerId); };
  // Without a block list nobody counts as blocked.
  d.isBlocked = [registry](const std::string& peerId) {
    auto blocks = registry->read<app::Blocks>();
    return blocks && blocks->isBlocked(peerId);
  };
  // True adds the block list, because the header depends on isBlocked as well as isOnline.
  d.watchHeader = r::presenceWatch(registry, true);
  fillComposerPorts(d.composer, services);
}

// Serves a conversation with a bare key, where activity comes from ViruDuz and there is no
// presence or block state to follow.
void fillKeyConversationPorts(KeyConversationModel::Deps& d, Services& services) {
  namespace r = contacts_pane_ports;
  Services* registry = &services;
  d.activityWith = [registry](std::string k) { return r::activityWith(registry, std::move(k)); };
  // Any ViruDuz event triggers the callback, whatever it is about; the model has to read again to
  // learn what changed. With no service at the start of the watch, the stop function does nothing.
  d.watchViruDuz = [registry](std::function<void()> changed) -> std::function<void()> {
    std::shared_ptr<app::ViruDuzService> viruDuz = r::viruDuzOf(registry);
    if (!viruDuz) return [] {};
    auto subscription = std::make_shared<StreamSubscription<app::ViruDuzEventPtr>>(
        viruDuz->events().listen([changed](const app::ViruDuzEventPtr&) { changed(); }));
    return [subscription] { subscription->cancel(); };
  };
  fillComposerPorts(d.composer, services);
}

// Shared by both conversation kinds, so it sets the contact and the key payment ports alike and
// the composer uses the one that fits its recipient. Wallets, formats and onPaid are not set here
// and have to come from the caller.
void fillComposerPorts(ConversationComposer::Deps& d, Services& services) {
  namespace r = contacts_pane_ports;
  Services* registry = &services;
  d.activeWalletId = [registry] { return activeWalletIdOf(*registry); };
  // The confirmation, like the two history ports below, is built once while filling; the lambdas
  // around them look their service up at each call.
  d.confirmSend = confirmSendOver(*registry);
  d.payContact = [registry](ContactPayment payment) { return r::payContact(registry, std::move(payment)); };
  // A fresh random id for each call, which lets the answer to one payment be told apart from
  // another's.
  d.newRequestId = [] { return crypto::uuidV4(); };
  d.viruDuzRunning = [registry] { return r::viruDuzOf(registry) != nullptr; };
  d.payKey = [registry](KeyPayment payment) { return r::payKey(registry, std::move(payment)); };
  d.history = walletHistoryReader(services);
  d.historyChanges = walletHistoryChanges(services);
}

}  // namespace qm::ui
