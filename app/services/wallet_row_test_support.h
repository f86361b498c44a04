#pragma once

// A wallet's row in a wallet database, as the worker's projection writes it
// when the wallet is made: for tests that list wallets as the screens do.

#include <string>

#include "platform/db/database.h"
#include "platform/log/datetime.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::app::testing {

// Puts the row of a wallet named "Wallet <id>" of that type and network,
// made at `createdAt`, with no balance.
inline void putWalletRow(db::Database& walletDb, const std::string& walletId, const std::string& walletType,
                         const std::string& network, DateTime createdAt) {
  wallet::WalletMetadataEntity row;
  row.walletId = walletId;
  row.name = "Wallet " + walletId;
  row.walletType = walletType;
  row.network = network;
  row.createdAt = createdAt;
  row.lastAccessedAt = createdAt;
  row.confirmedBalance = "0";
  row.unconfirmedBalance = "0";
  wallet::walletMetadataEntitys(walletDb).put(row);
}

}  // namespace qm::app::testing
