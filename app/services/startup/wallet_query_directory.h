#pragma once

// The wallets of the open wallet database as the wallet facade asks for
// them when it picks the active wallet: a wallet query service over the
// wallet database that the database service holds at each call (so it
// follows a reopened database), failing as the database service does when
// none is open.

#include <memory>

#include "app/services/bitcoin_wallet_service.h"

namespace qm::app {

class DbService;

// `databases` must outlive the directory.
std::shared_ptr<WalletDirectory> walletQueryDirectory(const DbService& databases);

}  // namespace qm::app
