/*
 * Turns the services of the registry into the plain functions that the payment screens' models
 * call. Most ports hold a pointer to the registry, look their service up when called and hand it
 * to a coroutine in pay_service_ports_detail, which awaits the payment and reduces its result to
 * what the screen needs. A missing service becomes a failure for a payment, but a refusal, an
 * empty answer or a no-op for the smaller questions. Wallet reads go to the database instead and
 * need no registry.
 */
#include "app/ui/pay/model/pay_service_ports.h"

#include <memory>
#include <utility>

#include "app/models/db_service.h"
#include "app/models/viru_duz_send.h"
#include "app/services/address_payment_service.h"
#include "app/services/app_lock_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/brc100_identity_publisher.h"
#include "app/services/brc100_identity_service.h"
#include "app/services/payment_service.h"
#include "app/services/viru_duz_service.h"
#include "app/services/viru_duz_token.h"
#include "app/ui/core/services.h"
#include "app/ui/widgets/model/program_services.h"
#include "app/wallet_worker/wallet_isolate_messages.h"
#include "platform/crypto/random.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace pay_service_ports_detail {

// The arguments are taken by value because they must live in the coroutine across the await; the
// shared pointer also keeps the service alive until the send is answered. Only the txid is passed
// on, and it may be absent.
Future<std::optional<std::string>> payOverViruDuz(std::shared_ptr<app::ViruDuzService> viruDuz, std::int64_t amount,
                                                  std::optional<std::string> memo, std::string key,
                                                  std::string wallet) {
  if (!viruDuz) throw app::ViruDuzFailure("ViruDuz is not running", app::ErrorCode::viruDuzNotRunning);
  Future<app::ViruDuzSend> paying = viruDuz->pay(amount, std::move(memo), std::move(key), std::move(wallet));
  app::ViruDuzSend send = co_await paying;
  co_return send.txid;
}

// The transfer service lives until its move ends.
Future<app::WalletTransferResult> moveThrough(std::shared_ptr<app::BitcoinWalletService> wallet, std::string from,
                                              std::string to, std::int64_t sats, std::optional<std::string> note) {
  // Checked before the pointer is moved into the transfer service, so a missing wallet service
  // ends as a coded failure and not in the middle of a move.
  if (!wallet) throw app::WalletTransferFailure("No wallet service", app::ErrorCode::walletNotReady);
  auto transfers = std::make_shared<app::WalletTransferService>(std::move(wallet));
  Future<app::WalletTransferResult> moved = transfers->move(std::move(from), std::move(to), sats, std::move(note));
  app::WalletTransferResult result = co_await moved;
  co_return result;
}

Future<app::PaymentOutcome> payDirectly(std::shared_ptr<app::payment_services::PaymentService> service,
                                        DirectPayment payment) {
  // Unlike the other payment helpers here, this one throws a StateError with no error code, so a
  // caller that sorts failures by code has to allow for it.
  if (!service) throw StateError("No payment service");
  app::payment_services::PaymentService::Payment p;
  p.amount = payment.amount;
  p.peerId = std::move(payment.peerId);
  p.walletId = std::move(payment.walletId);
  p.memo = std::move(payment.memo);
  p.requestId = std::move(payment.requestId);
  p.toWallet = std::move(payment.toWallet);
  Future<app::PaymentOutcome> paying = service->pay(std::move(p));
  app::PaymentOutcome outcome = co_await paying;
  co_return outcome;
}

// The address payment service lives until its payment ends.
Future<AddressHandOver> payAddressThrough(std::shared_ptr<app::BitcoinWalletService> wallet, std::string address,
                                          std::int64_t sats, std::string walletId) {
  if (!wallet) throw app::AddressPaymentFailure("No wallet service", app::ErrorCode::walletNotReady);
  auto payments = std::make_shared<app::AddressPaymentService>(std::move(wallet));
  // The amount is widened to BigInt because the address payment service takes it in that form.
  Future<app::AddressPaymentResult> paying = payments->pay(std::move(address), BigInt(sats), std::move(walletId));
  app::AddressPaymentResult result = co_await paying;
  co_return AddressHandOver{
      result.status == app::AddressPaymentStatus::sent ? AddressSendStatus::sent : AddressSendStatus::retrying,
      result.txid};
}

}  // namespace pay_service_ports_detail

// Opens a query service for this one read. The local shared pointer keeps it alive until the
// awaited result is in.
Future<std::optional<app::WalletInfo>> readStoredWallet(std::string walletId) {
  auto query = std::make_shared<app::WalletQueryService>(app::WalletQueryService::open(app::DbService::instance()));
  Future<std::optional<app::WalletInfo>> read = query->getWallet(std::move(walletId));
  std::optional<app::WalletInfo> wallet = co_await read;
  co_return wallet;
}

// Applies no filter of its own; readStoredWallets() narrows this list to the wallets that can pay.
Future<std::vector<app::WalletInfo>> readListedWallets() {
  auto query = std::make_shared<app::WalletQueryService>(app::WalletQueryService::open(app::DbService::instance()));
  Future<std::vector<app::WalletInfo>> read = query->getAllWallets();
  std::vector<app::WalletInfo> wallets = co_await read;
  co_return wallets;
}

Future<std::vector<app::WalletInfo>> readStoredWallets() {
  Future<std::vector<app::WalletInfo>> read = readListedWallets();
  // One none of whose keys is here can neither pay nor be paid into.
  co_return app::walletsThatPay(co_await read);
}

std::function<Future<bool>(std::int64_t)> confirmSendOver(Services& services) {
  // The returned function keeps this bare pointer, so the registry must outlive every copy of that
  // function. The same holds for the other ports built in this way below.
  Services* registry = &services;
  return [registry](std::int64_t amount) -> Future<bool> {
    auto lock = registry->read<app::AppLockService>();
    // A missing lock service answers false through a completed future, so the caller sees an
    // ordinary refusal and no payment goes ahead unconfirmed.
    if (!lock) return makeReadyFuture(false);
    return lock->confirmSend(amount);
  };
}

std::string activeWalletIdOf(Services& services) {
  auto wallet = services.read<app::BitcoinWalletService>();
  // Without a wallet service the id is empty and no error is raised, so callers have to check it
  // before using it.
  return wallet ? wallet->activeWalletId() : std::string();
}

bool hasPaymentService(Services& services) { return paymentServiceIn(services) != nullptr; }

void fillSendPaymentPorts(SendPaymentModel::Deps& deps, Services& services) {
  Services* registry = &services;
  deps.readWallet = readStoredWallet;
  deps.history = walletHistoryReader(services);
  deps.historyChanges = walletHistoryChanges(services);
  // Taken once, while the ports are filled, unlike the lookups inside the closures. If no payment
  // service is there at this moment, the field is left as it was.
  if (auto payments = paymentServiceIn(*registry)) deps.paymentEvents = payments->events();
  deps.payDirect = [registry](DirectPayment payment) {
    return pay_service_ports_detail::payDirectly(paymentServiceIn(*registry), std::move(payment));
  };
  deps.fetchPayeeKey = [registry](std::string peerId) -> Future<std::optional<std::string>> {
    auto publisher = identityPublisherIn(*registry);
    // No publisher and no published key look the same to the model: both are an absent key and not
    // a failure.
    if (!publisher) return makeReadyFuture(std::optional<std::string>());
    return publisher->fetchKey(std::move(peerId));
  };
  deps.designatedWallet = [registry]() -> Future<std::optional<std::string>> {
    auto identity = brc100IdentityIn(*registry);
    // A missing identity service likewise reads as no designated wallet.
    if (!identity) return makeReadyFuture(std::optional<std::string>());
    return identity->designatedWallet();
  };
  deps.payViruDuz = [registry](std::int64_t amount, std::optional<std::string> memo, std::string key,
                               std::string wallet) {
    return pay_service_ports_detail::payOverViruDuz(viruDuzIn(*registry), amount, std::move(memo), std::move(key),
                                                    std::move(wallet));
  };
  deps.watchWallets = [registry](std::function<void()> changed) -> std::function<void()> {
    auto wallet = registry->read<app::BitcoinWalletService>();
    // The caller still gets a function it can call to cancel. A wallet service that starts later
    // is not picked up by this watch; it has to be set up again.
    if (!wallet) return [] {};
    // std::function needs a closure that can be copied, so the subscription is held through a
    // shared pointer, and all copies of the cancel function act on the same subscription.
    auto subscription = std::make_shared<StreamSubscription<app::worker::WalletMessagePtr>>(
        wallet->eventStream().listen([changed](const app::worker::WalletMessagePtr& message) {
          // Null messages are skipped, and of the rest only those that change wallets cause a new
          // read.
          if (message && app::worker::changesWallets(*message)) changed();
        }));
    return [subscription] { subscription->cancel(); };
  };
  deps.confirmSend = confirmSendOver(services);
  // Each call gives a new random id, so a caller that wants to repeat the same request must keep
  // the id it was given.
  deps.newRequestId = [] { return crypto::uuidV4(); };
}

std::function<Future<app::WalletTransferResult>(std::string, std::string, std::int64_t, std::optional<std::string>)>
transfersOver(Services& services) {
  Services* registry = &services;
  // The wallet service is looked up for each transfer, and a null result is passed on for
  // moveThrough() to turn into a failure.
  return [registry](std::string from, std::string to, std::int64_t sats, std::optional<std::string> note) {
    return pay_service_ports_detail::moveThrough(registry->read<app::BitcoinWalletService>(), std::move(from),
                                                 std::move(to), sats, std::move(note));
  };
}

}  // namespace qm::ui

namespace qm::ui {

std::function<Future<AddressHandOver>(std::string, std::int64_t, std::string)> addressPaymentsOver(Services& services) {
  Services* registry = &services;
  // The amount stays a 64-bit count of sats up to this point; payAddressThrough() does the
  // conversion and the check for a missing wallet service.
  return [registry](std::string address, std::int64_t sats, std::string walletId) {
    return pay_service_ports_detail::payAddressThrough(registry->read<app::BitcoinWalletService>(), std::move(address),
                                                       sats, std::move(walletId));
  };
}

}  // namespace qm::ui
