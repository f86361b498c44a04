/*
 * Fills the given registry by passing it in turn to the wallet, invoice and channel registration
 * functions, keeping no state.
 */
#include "wallet/actors/event_type_registry.h"

#include "wallet/core/channel_events.h"
#include "wallet/core/invoice_events.h"
#include "wallet/core/wallet_events.h"

namespace qm::wallet {

void registerEventTypes(runtime::EventRegistry& registry) {
  registerWalletEventTypes(registry);
  registerInvoiceEventTypes(registry);
  registerChannelEventTypes(registry);
}

}  // namespace qm::wallet
