#include "app/wallet_worker/worker_read_queries.h"

#include <optional>
#include <utility>

#include "platform/db/database.h"
#include "platform/db/query.h"
#include "platform/log/errors.h"
#include "platform/value/bigint.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::app::worker {
namespace {

std::optional<wallet::WalletMetadataEntity> queryWalletRow(db::Database& database, const std::string& walletId) {
  auto rows = wallet::walletMetadataEntitys(database);
  return rows.findFirst(rows.query().filter(db::Filter::equalTo("walletId", walletId)));
}

// An absent amount column (fee, total output) counts as zero.
BigInt queryAmount(const std::string& text) { return text.empty() ? BigInt() : BigInt::parse(text); }

}  // namespace

ValueMap walletBalanceData(db::Database& database, const std::string& walletId) {
  std::optional<wallet::WalletMetadataEntity> row = queryWalletRow(database, walletId);
  if (!row) throw NamedError("Exception", "Wallet not found: " + walletId);
  BigInt total = queryAmount(row->confirmedBalance) + queryAmount(row->unconfirmedBalance);
  ValueMapBuilder data;
  data.set("confirmedBalance", row->confirmedBalance)
      .set("unconfirmedBalance", row->unconfirmedBalance)
      .set("totalBalance", total.toString());
  return std::move(data).build();
}

ValueMap transactionListData(db::Database& database, const std::string& walletId, std::int64_t offset,
                             std::int64_t limit) {
  auto rows = wallet::bitcoinTransactionEntitys(database);
  db::Query query = rows.query();
  query.filter(db::Filter::equalTo("walletId", walletId)).sortBy("createdAt", true).offset(offset).limit(limit);
  ValueList transactions;
  for (const wallet::BitcoinTransactionEntity& row : rows.findAll(query)) {
    BigInt input = queryAmount(row.totalInput);
    BigInt output = queryAmount(row.totalOutput);
    BigInt amount = row.isIncoming ? output - input : input - output;
    ValueMapBuilder item;
    item.set("txid", row.txid)
        .set("amount", amount.toString())
        .set("isIncoming", row.isIncoming)
        .set("timestamp", row.createdAt.toIso8601String())
        .set("confirmations", row.confirmations);
    transactions.emplace_back(std::move(item).buildValue());
  }
  ValueMapBuilder data;
  data.set("transactions", Value(std::move(transactions)));
  return std::move(data).build();
}

ValueMap transactionDetailData(db::Database& database, const std::string& txid) {
  auto rows = wallet::bitcoinTransactionEntitys(database);
  std::optional<wallet::BitcoinTransactionEntity> row =
      rows.findFirst(rows.query().filter(db::Filter::equalTo("txid", txid)));
  if (!row) throw NamedError("Exception", "Transaction not found: " + txid);
  ValueMapBuilder data;
  data.set("txid", row->txid)
      .set("blockHeight", row->blockHeight ? Value(*row->blockHeight) : Value())
      .set("confirmations", row->confirmations)
      .set("totalInput", row->totalInput)
      .set("totalOutput", row->totalOutput)
      .set("fee", row->fee)
      .set("rawHex", row->rawHex)
      .set("isIncoming", row->isIncoming)
      .set("isOutgoing", row->isOutgoing);
  return std::move(data).build();
}

bool walletDeleteSettled(db::Database& database, const std::string& walletId) {
  std::optional<wallet::WalletMetadataEntity> row = queryWalletRow(database, walletId);
  return !row || row->isDeleted;
}

}  // namespace qm::app::worker
