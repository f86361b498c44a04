#pragma once

// Rows of a demonstration wallet written straight into a wallet database,
// and routes that open nothing, for the wallet detail screen's tests, its
// screenshot scenes and its benchmark (never linked into the program).

#include <cstdint>
#include <optional>
#include <string>

#include "app/ui/wallet/model/wallet_detail_screen.h"
#include "platform/db/database.h"
#include "platform/log/datetime.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/bitcoin_utxo_entity.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::ui::demo {

inline void putWallet(db::Database& walletDb, const std::string& id, const std::string& name, DateTime createdAt) {
  wallet::WalletMetadataEntity row;
  row.walletId = id;
  row.name = name;
  row.walletType = "hd";
  row.network = "test";
  row.confirmedBalance = "0";
  row.unconfirmedBalance = "0";
  row.createdAt = createdAt;
  row.lastAccessedAt = createdAt;
  wallet::walletMetadataEntitys(walletDb).put(row);
}

// A transaction of `net` satoshis (received when not negative).
inline void putTransaction(db::Database& walletDb, const std::string& walletId, const std::string& txid,
                           std::int64_t net, const std::string& status, DateTime createdAt,
                           std::optional<std::string> counterparty = std::nullopt) {
  wallet::BitcoinTransactionEntity row;
  row.walletId = walletId;
  row.txid = txid;
  row.netAmount = std::to_string(net);
  row.totalInput = "0";
  row.totalOutput = "0";
  row.fee = "0";
  row.isIncoming = net >= 0;
  row.isOutgoing = net < 0;
  row.status = status;
  row.createdAt = createdAt;
  row.primaryCounterparty = std::move(counterparty);
  wallet::bitcoinTransactionEntitys(walletDb).put(row);
}

// A spendable coin "<txid>:<vout>" of `sats` with its confirmations;
// `lockHeight` makes it a time-locked coin instead.
inline void putCoin(db::Database& walletDb, const std::string& walletId, const std::string& txid, int vout,
                    std::int64_t sats, std::int64_t confirmations, DateTime receivedAt,
                    std::optional<std::int64_t> lockHeight = std::nullopt, const std::string& status = "available") {
  wallet::BitcoinUtxoEntity row;
  row.walletId = walletId;
  row.txid = txid;
  row.vout = vout;
  row.utxoKey = txid + ":" + std::to_string(vout);
  row.satoshis = std::to_string(sats);
  row.scriptPubKey = std::string(50, 'a');
  row.status = status;
  row.isAvailable = status == "available";
  row.confirmations = confirmations;
  row.createdAt = receivedAt;
  if (lockHeight) {
    row.pluginMetadataJson = R"({"pluginId":"hodlocker","lockHeight":)" + std::to_string(*lockHeight) + "}";
  }
  wallet::bitcoinUtxoEntitys(walletDb).put(row);
}

// Every entry connected; none opens anything or reports money moved.
inline WalletDetailRoutes quietRoutes() {
  WalletDetailRoutes routes;
  routes.getPaidCode = [](const std::string&, const std::string&) {};
  routes.sendFlow = [](const std::string&) {};
  routes.sendToAddress = [](const std::string&) { return makeReadyFuture(false); };
  routes.moveMoney = [](const std::string&) { return makeReadyFuture(false); };
  routes.exportKeys = [](const std::string&, const std::string&) { return makeReadyFuture(); };
  routes.explorePaths = [](const std::string&, const std::string&) { return makeReadyFuture(); };
  routes.importProgress = [](const RescanRequest&) { return makeReadyFuture(); };
  routes.lockCoins = [](LockCoinsInput) { return makeReadyFuture(false); };
  routes.lockedCoins = [](LockedCoinsInput) { return makeReadyFuture(false); };
  routes.coinsPanel = true;
  return routes;
}

}  // namespace qm::ui::demo
