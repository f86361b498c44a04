#pragma once

// The payment screens, made over the services of the registry as it stands
// when each opens, and connected to the shell's routes: the send flow (the
// sheet of ways to pay, the contact picker, paying a contact), moving money
// between own wallets and, with an address payment port, paying a plain
// address.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/l10n/formats.h"
#include "app/models/contact.h"
#include "app/models/error_code.h"
#include "app/ui/core/navigator.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/pay/model/send_flow.h"
#include "app/ui/pay/model/send_to_address_model.h"

namespace qm::ui {

class Clipboard;
class Services;
struct PaymentCardContext;
struct ShellRoutes;

struct PayPageParts {
  Services& services;
  SnackHandle snacks;
  std::function<l10n::Formats()> formats;
  std::shared_ptr<Clipboard> clipboard;
};

// Where a payment page's result cards show: over `navigator`'s pane for
// the page of `life`, in the language in use.
PaymentCardContext paymentCardsOf(const PayPageParts& parts, Navigator* navigator, LifeRef life);

// What paying a plain address needs of the address payment service.
struct AddressPaymentPort {
  std::function<std::optional<app::ErrorCode>(std::string_view text, std::string_view network)> problemWith;
  std::function<Future<AddressHandOver>(std::string address, std::int64_t amount, std::string walletId)> pay;
};

// The confirmation before paying an address (true only for Send) and the
// result after, as dialogs over `navigator`'s pane.
Future<bool> confirmAddressDialog(Navigator& navigator, AddressConfirmTexts texts);
Future<void> addressResultDialog(Navigator& navigator, AddressResultTexts texts);

// The address payment service over the registry's wallet facade.
AddressPaymentPort addressPaymentPortOver(Services& services);

// The pages, each a page of the whole pane width.
Route<app::Contact> contactPickerRoute(PayPageParts parts);
Route<NoResult> sendPaymentRoute(PayPageParts parts, std::string walletId, app::Contact contact,
                                 std::string balance);
Route<bool> sendToAddressRoute(PayPageParts parts, AddressPaymentPort port, std::string walletId,
                               std::string initialAddress = "");
Route<bool> moveMoneyRoute(PayPageParts parts, std::string sourceId, std::optional<std::string> targetId = {});

// The send flow's ports over the registry; `payPaymentKey` and
// `sendToAddress` are the shell's entries (empty ones are not offered).
SendFlowPorts sendFlowPorts(PayPageParts parts, std::function<AnyRoute(const app::WalletInfo&)> payPaymentKey,
                            std::optional<AddressPaymentPort> addresses);

// Fills the shell's send flow and move-money entries, and the
// send-to-address entry when `addresses` is given. Connect it after the
// pay-a-payment-key screen, whose entry the sheet offers.
void connectPayScreens(ShellRoutes& routes, PayPageParts parts, std::optional<AddressPaymentPort> addresses = {});

}  // namespace qm::ui
