#pragma once

// The payment screens' ports over the services of the registry, read at
// each use so a service started later is seen: the stored wallets, device
// authentication for an amount (refused while no lock service runs), the
// payment service, the BRC-100 identity and ViruDuz services and the wallet
// side's events for paying a contact, the transfer service for moving money.
// The service headers stay in the one source file.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/services/wallet_query_service.h"
#include "app/services/wallet_transfer_service.h"
#include "app/ui/pay/model/send_payment_model.h"
#include "app/ui/pay/model/send_to_address_model.h"
#include "platform/async/future.h"

namespace qm::ui {

class Services;

Future<std::optional<app::WalletInfo>> readStoredWallet(std::string walletId);
// Every wallet the lists show, those none of whose keys is on this device
// among them (a choice that leaves them out says which).
Future<std::vector<app::WalletInfo>> readListedWallets();
// The wallets a payment may come from or go into: the stored wallets the
// lists show, but those none of whose keys is on this device.
Future<std::vector<app::WalletInfo>> readStoredWallets();
std::function<Future<bool>(std::int64_t)> confirmSendOver(Services& services);
std::string activeWalletIdOf(Services& services);
bool hasPaymentService(Services& services);
// Every port of SendPaymentModel::Deps but the amount field's check, the
// cards and the formats.
void fillSendPaymentPorts(SendPaymentModel::Deps& deps, Services& services);
std::function<Future<app::WalletTransferResult>(std::string, std::string, std::int64_t, std::optional<std::string>)>
transfersOver(Services& services);
// Pays a plain address through the address payment service over the
// registry's wallet facade; fails with walletNotReady while none runs.
std::function<Future<AddressHandOver>(std::string address, std::int64_t amount, std::string walletId)>
addressPaymentsOver(Services& services);

}  // namespace qm::ui
