/*
 * Builds the set of closures through which the payment key card reaches the program. Most of them
 * keep only a pointer to the registry and look their service up on each call, so a service that
 * starts later is picked up without rebuilding the card. A missing service reads as "none", except
 * when designating a wallet, which fails with an error. The dialogs, snack bars and formats are
 * passed through from the caller.
 */
#include "app/ui/people/model/payment_key_card_ports.h"

#include <utility>

#include "app/models/db_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/brc100_identity_service.h"
#include "app/services/viru_duz_service.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/services.h"
#include "app/ui/widgets/model/program_services.h"
#include "app/ui/core/share_sheet.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace payment_key_card_ports {

// The clipboard's share port, keeping the clipboard it copies to.
struct OwnedShare {
  // `sheet` is built from the member `clipboard`, since `c` has been moved from by then. This
  // needs `clipboard` declared first and not null.
  explicit OwnedShare(std::shared_ptr<Clipboard> c) : clipboard(std::move(c)), sheet(*clipboard) {}
  std::shared_ptr<Clipboard> clipboard;
  ClipboardShareSheet sheet;
};

}  // namespace payment_key_card_ports

PaymentKeyCardModel::Deps paymentKeyCardPorts(
    Services& services, std::shared_ptr<Clipboard> clipboard, std::shared_ptr<ShareSheet> shareSheet,
    std::function<Future<std::optional<std::size_t>>(WalletChoice)> chooseWallet,
    std::function<void(const std::string& walletId, const std::string& name)> showCode, SnackHandle snacks,
    std::function<l10n::Formats()> formats) {
  // The closures below keep this raw pointer, so `services` must outlive the returned ports.
  Services* registry = &services;
  PaymentKeyCardModel::Deps d;
  d.history = walletHistoryReader(services);
  d.serviceExists = [registry] { return brc100IdentityIn(*registry) != nullptr; };
  d.current = [registry]() -> Future<std::optional<app::Brc100Identity>> {
    auto service = brc100IdentityIn(*registry);
    if (!service) co_return std::nullopt;
    co_return co_await service->current();
  };
  d.designate = [registry](std::string walletId) -> Future<app::Brc100Identity> {
    auto service = brc100IdentityIn(*registry);
    if (!service) throw StateError("The BRC-100 identity service has not started");
    co_return co_await service->designate(std::move(walletId));
  };
  d.getWallet = [](std::string walletId) -> Future<std::optional<app::WalletInfo>> {
    // Found anew on each call. `queries` lives in the coroutine's frame, so awaiting here keeps it
    // alive until the answer comes.
    app::WalletQueryService queries(app::DbService::instance().walletDb());
    co_return co_await queries.getWallet(std::move(walletId));
  };
  d.getAllWallets = []() -> Future<std::vector<app::WalletInfo>> {
    app::WalletQueryService queries(app::DbService::instance().walletDb());
    co_return co_await queries.getAllWallets();
  };
  d.tickViruDuz = [registry] {
    if (auto viruDuz = viruDuzIn(*registry)) {
      // Not waited for: the cycle delivers and polls on its own.
      Future<void> cycle = viruDuz->tick();
      (void)cycle;
    }
  };
  d.chooseWallet = std::move(chooseWallet);
  d.showCode = std::move(showCode);
  d.network = [registry]() -> std::optional<std::string> {
    auto wallet = registry->read<app::BitcoinWalletService>();
    if (!wallet) return std::nullopt;
    return wallet->network();
  };
  d.clipboard = clipboard;
  d.shareSheet = std::move(shareSheet);
  if (!d.shareSheet && clipboard) {
    auto owned = std::make_shared<payment_key_card_ports::OwnedShare>(clipboard);
    // The aliasing pointer points at the sheet but owns the whole `OwnedShare`, so the clipboard
    // lives as long as the sheet. With neither sheet nor clipboard given, the port stays null.
    d.shareSheet = std::shared_ptr<ShareSheet>(owned, &owned->sheet);
  }
  d.snacks = std::move(snacks);
  d.formats = std::move(formats);
  return d;
}

}  // namespace qm::ui
