#pragma once

// The pay link screen and its payee details sheet, made over the registry
// as it stands when the page opens, and the shell's payment-link entry.
//
// Blocking and reporting are offered only where something real stands
// behind them: the block label and action are the shell's entries (empty
// until the blocking screens are connected), the report entry needs a
// report sheet that can send.

#include <functional>
#include <string>

#include "app/services/payment_link.h"
#include "app/ui/core/navigator.h"
#include "app/ui/pay/pay_routes.h"

namespace qm::ui {

struct ShellRoutes;

// The block label (empty: blocking is not offered) and the action that
// blocks or unblocks a person (peer id, name): the shell's entries.
struct PayLinkBlocking {
  std::function<std::string(const std::string& peerId, const std::string& name)> blockLabel;
  std::function<void(const std::string& peerId, const std::string& name)> toggleBlock;
};

// The page of one link.
Route<NoResult> payLinkRoute(PayPageParts parts, PayLinkBlocking blocking, app::PaymentLink link);

// Fills the shell's payment-link entry with the block entries as they are
// now: connect it after them.
void connectPayLinkScreen(ShellRoutes& routes, PayPageParts parts);

}  // namespace qm::ui
