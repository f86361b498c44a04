/*
 * Returns an event's own data map with the wallet id removed.
 */
#include "wallet/core/wallet_event.h"

namespace qm::wallet {

ValueMap WalletEvent::getWalletEventData() const {
  ValueMapBuilder data(getEventData());
  data.remove("walletId");
  return std::move(data).build();
}

}  // namespace qm::wallet
