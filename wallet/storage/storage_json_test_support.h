#pragma once

// Helpers of the wallet storage tests: sample records and transactions, a
// database in a temporary folder, and a descriptor with one property left out
// (what an older file was written with).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bitcoin/transaction.h"
#include "platform/db/database.h"
#include "platform/db/schema.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/log/datetime.h"
#include "wallet/model/bitcoin_transaction.h"

namespace qm::wallet::testing {

// A one-input, one-output transaction with the given version and lock time.
inline bsv::Transaction sampleTransaction(std::uint32_t version, std::uint32_t lockTime) {
  bsv::Transaction tx;
  tx.version = version;
  tx.lockTime = lockTime;
  bsv::TxInput in;
  in.prevout.txid.fill(0x11);
  in.prevout.index = 3;
  in.sequence = 0xFFFFFFFE;
  tx.inputs.push_back(in);
  bsv::TxOutput out;
  out.satoshis = 1234;
  out.lockingScript = bsv::Script::fromHex("76a914" + std::string(40, 'a') + "88ac");
  tx.outputs.push_back(out);
  return tx;
}

// A pending record of an incoming transaction without raw hex, lock time or
// version, created and updated at fixed UTC times.
inline BitcoinTransaction sampleRecord() {
  BitcoinTransaction tx;
  tx.walletId = "w1";
  tx.txid = std::string(64, 'c');
  tx.status = TransactionStatus::pending;
  tx.totalInput = 5000;
  tx.totalOutput = 4800;
  tx.fee = 200;
  tx.netAmount = 4800;
  tx.sendingAddresses = {"1Sender"};
  tx.receivingAddresses = {"1Receiver"};
  tx.createdAt = DateTime::utc(2024, 5, 1, 12, 30, 0, 123, 456);
  tx.updatedAt = DateTime::utc(2024, 5, 1, 12, 31);
  return tx;
}

// A database in its own temporary folder, opened with the given schemas.
class TempDatabase {
 public:
  explicit TempDatabase(std::vector<db::CollectionSchema> schemas) { reopen(std::move(schemas)); }
  ~TempDatabase() {
    if (db_) db_->close();
  }

  db::Database& operator*() const { return *db_; }
  db::Database* operator->() const { return db_.get(); }
  const std::shared_ptr<db::Database>& get() const { return db_; }

  // Closes the file and opens it again with other schemas.
  void reopen(std::vector<db::CollectionSchema> schemas) {
    if (db_) db_->close();
    db_.reset();
    db_ = db::Database::open({.directory = dir_.path(), .name = "wallet", .schemas = std::move(schemas)});
  }

 private:
  db::testing::TempDir dir_;
  std::shared_ptr<db::Database> db_;
};

// The descriptor without the property `left` and the indexes that use it.
inline db::CollectionSchema withoutProperty(const db::CollectionSchema& schema, std::string_view left) {
  std::vector<db::PropertySchema> properties;
  for (const auto& p : schema.properties()) {
    if (p.name != left) properties.push_back(p);
  }
  std::vector<db::IndexSchema> indexes;
  for (const auto& ix : schema.indexes()) {
    bool uses = false;
    for (const auto& part : ix.parts) uses = uses || part.property == left;
    if (!uses) indexes.push_back(ix);
  }
  return db::CollectionSchema(schema.name(), std::move(properties), std::move(indexes));
}

}  // namespace qm::wallet::testing
