/*
 * Connects the payment-key page and the scanned-code flow to the app's services through small
 * closures. Most closures look their service up in the registry when called, so a service that
 * starts or goes away later is seen at the next use, and a missing one gives an empty or false
 * answer. Paying is the exception: without the ViruDuz service it fails. The helpers in the detail
 * namespace translate the service's own types into those the page knows.
 */
#include "app/ui/pay/model/code_service_ports.h"

#include <memory>
#include <utility>

#include "app/models/viru_duz_send.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/startup/later_services.h"
#include "app/services/viru_duz_service.h"
#include "app/services/viru_duz_token.h"
#include "app/ui/core/services.h"
#include "app/ui/widgets/model/program_services.h"
#include "app/ui/pay/model/pay_service_ports.h"

namespace qm::ui {

namespace code_service_ports_detail {

// The arguments are taken by value because this is a coroutine: its frame then keeps the service
// and the strings alive while the payment is awaited. A missing service is thrown inside the
// coroutine, so the caller meets it in the same place as a failed payment.
Future<KeySend> payKey(std::shared_ptr<app::ViruDuzService> viruDuz, std::int64_t amount,
                       std::optional<std::string> memo, std::string key, std::string wallet) {
  if (!viruDuz) throw app::ViruDuzFailure("ViruDuz is not running", app::ErrorCode::viruDuzNotRunning);
  Future<app::ViruDuzSend> paying = viruDuz->pay(amount, std::move(memo), std::move(key), std::move(wallet));
  app::ViruDuzSend send = co_await paying;
  co_return KeySend{send.paymentId, send.txid};
}

// The first active wallet the facade announces.
Future<std::string> nextActive(std::shared_ptr<app::BitcoinWalletService> wallet) {
  // An empty string is the answer both when there is no facade and when the stream ends without
  // announcing a wallet, so callers have one case to test for.
  if (!wallet) co_return std::string();
  auto subscription = std::make_shared<StreamSubscription<std::string>>(wallet->activeWalletChanges().subscribe());
  std::optional<std::string> next = co_await subscription->next();
  // One announcement is enough; without the cancel the subscription would go on listening after
  // its answer was given.
  subscription->cancel();
  co_return next.value_or(std::string());
}

// The switch has no default, so a compiler can warn when a status is added and not mapped. A value
// outside the enumeration ends as failed.
KeySendStatus statusOf(app::ViruDuzStatus status) {
  switch (status) {
    case app::ViruDuzStatus::built:
      return KeySendStatus::built;
    case app::ViruDuzStatus::broadcast:
      return KeySendStatus::broadcast;
    case app::ViruDuzStatus::delivered:
      return KeySendStatus::delivered;
    case app::ViruDuzStatus::received:
      return KeySendStatus::received;
    case app::ViruDuzStatus::failed:
      return KeySendStatus::failed;
  }
  return KeySendStatus::failed;
}

}  // namespace code_service_ports_detail

void fillPayPaymentKeyPorts(PayPaymentKeyModel::Deps& deps, Services& services) {
  // The closures copy this pointer, so the registry must outlive the ports filled here.
  Services* registry = &services;
  // The history reader, its change source and the send confirmation are made once, now, from the
  // registry, unlike the closures that look a service up at each call.
  deps.history = walletHistoryReader(services);
  deps.historyChanges = walletHistoryChanges(services);
  deps.network = [registry] {
    auto wallet = registry->read<app::BitcoinWalletService>();
    return wallet ? wallet->network() : std::string();
  };
  deps.readWallet = readStoredWallet;
  deps.viruDuzRunning = [registry] { return viruDuzIn(*registry) != nullptr; };
  deps.watch = [registry](std::function<void(const KeySendEvent&)> listener) -> std::function<void()> {
    auto viruDuz = viruDuzIn(*registry);
    // With no service running the caller still gets a function it can call to stop. The listener
    // is not attached later by itself: once the service runs, watch has to be called again.
    if (!viruDuz) return [] {};
    // Held by shared pointer because std::function needs a copyable target, and every copy of the
    // stop function must cancel the same subscription.
    auto subscription = std::make_shared<StreamSubscription<app::ViruDuzEventPtr>>(
        viruDuz->events().listen([listener](const app::ViruDuzEventPtr& event) {
          if (!event) return;
          KeySendEvent seen;
          seen.paymentId = event->paymentId;
          seen.status = code_service_ports_detail::statusOf(event->status);
          seen.txid = event->txid;
          seen.problem = event->problem;
          listener(seen);
        }));
    return [subscription] { subscription->cancel(); };
  };
  // The service is looked up at the moment of paying; a null result is passed on, and payKey turns
  // it into the failure.
  deps.pay = [registry](std::int64_t amount, std::optional<std::string> memo, std::string key, std::string wallet) {
    return code_service_ports_detail::payKey(viruDuzIn(*registry), amount, std::move(memo),
                                             std::move(key), std::move(wallet));
  };
  deps.confirmSend = confirmSendOver(services);
}

void fillScannedCodePorts(ScannedCodePorts& ports, Services& services) {
  Services* registry = &services;
  ports.network = [registry] {
    auto wallet = registry->read<app::BitcoinWalletService>();
    return wallet ? wallet->network() : std::string();
  };
  ports.ownPeerId = [registry] {
    auto coordinator = registry->read<app::TollamereP2PCoordinator>();
    // No coordinator and a coordinator without a peer id yet both read as an empty string.
    return coordinator ? coordinator->peerId().value_or(std::string()) : std::string();
  };
  ports.activeWalletId = [registry] {
    auto wallet = registry->read<app::BitcoinWalletService>();
    return wallet ? wallet->activeWalletId() : std::string();
  };
  ports.walletsReady = [registry] {
    auto wallet = registry->read<app::BitcoinWalletService>();
    return wallet && wallet->isInitialized();
  };
  ports.nextActiveWallet = [registry] {
    // The facade found at this call is the one waited on, and nextActive holds it until an
    // announcement comes.
    return code_service_ports_detail::nextActive(registry->read<app::BitcoinWalletService>());
  };
  ports.readWallet = readStoredWallet;
}

}  // namespace qm::ui
