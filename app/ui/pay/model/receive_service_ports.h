#pragma once

// The ports of the receiving pages over the services of the registry as
// they stand at each use: the wallet facade (network, active wallet, new
// addresses, the validation events), the stored wallets and transactions,
// the identity and its profile, the BRC-100 identity, the payee domain, the
// offline payments' anchor publication, counterparty names and the shared
// address store. A service that is missing reads as absent (no name, no
// key, nothing published). The service headers stay in the source file.

#include <memory>

#include "app/ui/pay/model/address_code_model.h"
#include "app/ui/pay/model/ask_amount_model.h"
#include "app/ui/pay/model/my_code_data.h"
#include "app/ui/pay/model/my_code_model.h"
#include "app/ui/pay/model/payment_arrivals.h"

namespace qm::host {
class Preferences;
}

namespace qm::ui {

class Services;

// Where `MyCodeData::load` reads from; the payee domain from `preferences`
// (none: no domain).
MyCodeData::Sources myCodeSourcesOver(Services& services, std::shared_ptr<host::Preferences> preferences);

// The watch over the facade's validation events, the stored wallets and
// their latest transactions, with the payer's name from the contacts.
PaymentArrivals::Deps paymentArrivalsOver(Services& services);

// Every port of MyCodeModel::Deps but `isTop` and `showReceived` (the page's).
void fillMyCodePorts(MyCodeModel::Deps& deps, Services& services, std::shared_ptr<host::Preferences> preferences);

// Every port of AddressCodeModel::Deps but `copy` and `formats`; addresses
// are recorded in the registry's shared-address store.
void fillAddressCodePorts(AddressCodeModel::Deps& deps, Services& services);

// The identity that signs the links.
AskAmountModel::Deps askAmountPortsOver(Services& services, std::function<l10n::Formats()> formats);

}  // namespace qm::ui
