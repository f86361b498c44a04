#pragma once

// The ports of the screens of codes that come in, over the services of the
// registry as they stand at each use: the wallet facade's network and active
// wallet, the own peer id, the ViruDuz service and its events, device
// authentication for an amount. The service headers stay in the source file.

#include "app/ui/pay/model/pay_payment_key_model.h"
#include "app/ui/pay/model/scanned_code_flow.h"

namespace qm::ui {

class Services;

// Every port of PayPaymentKeyModel::Deps but the amount field's check, the
// cards, the clipboard, the scanner, the first page and the formats.
void fillPayPaymentKeyPorts(PayPaymentKeyModel::Deps& deps, Services& services);

// The facade, peer id and wallet ports of openScannedCode (the pages and the
// snack queue are the caller's).
void fillScannedCodePorts(ScannedCodePorts& ports, Services& services);

}  // namespace qm::ui
