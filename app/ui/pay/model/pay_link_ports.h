#pragma once

// The pay link screen's ports over the services of the registry, each read
// at its use so a service started later is seen: the wallet facade and the
// stored wallets, the payment and ViruDuz services, the contact, presence and
// profile sync services, the coordinator, the block list, the payee-domain
// check and device authentication. The service headers stay in the source
// file.

#include "app/ui/pay/model/pay_link_screen.h"

namespace qm::ui {

class Services;

// Every port of PayLinkScreen::Deps but the menu's, the cards, the formats
// and the clock.
void fillPayLinkPorts(PayLinkScreen::Deps& deps, Services& services);

}  // namespace qm::ui
