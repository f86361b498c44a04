/*
 * Supplies fixed sample data whose optional columns are filled, so a column that a writer or
 * reader drops shows up as a difference. The rows take their times from localAt with a different
 * offset for each time column of a row, which also exposes two columns being swapped. TempDatabase
 * keeps one folder across reopen, so a test can write with a schema from withoutProperty and then
 * open the same data with the full one.
 */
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
#include "wallet/storage/address_entity.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/invoice_entity.h"
#include "wallet/storage/payment_channel_entity.h"
#include "wallet/storage/transaction_address_entity.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::wallet::testing {

// A one-input, one-output transaction with the given version and lock time.
inline bsv::Transaction sampleTransaction(std::uint32_t version, std::uint32_t lockTime) {
  bsv::Transaction tx;
  tx.version = version;
  tx.lockTime = lockTime;
  bsv::TxInput in;
  // Identical bytes make the txid read the same in either byte order.
  in.prevout.txid.fill(0x11);
  in.prevout.index = 3;
  // One below the maximum sequence: with the maximum in every input, Bitcoin would ignore the
  // transaction's lock time.
  in.sequence = 0xFFFFFFFE;
  tx.inputs.push_back(in);
  bsv::TxOutput out;
  out.satoshis = 1234;
  // The 40 hex digits are the 20 bytes that the push length 14 (hex) calls for; changing their
  // number would break the script.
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
  // The amounts agree with each other: 5000 in, less the fee of 200, leaves 4800 out. Keep that
  // sum when changing one of them.
  tx.totalInput = 5000;
  tx.totalOutput = 4800;
  tx.fee = 200;
  tx.netAmount = 4800;
  tx.sendingAddresses = {"1Sender"};
  tx.receivingAddresses = {"1Receiver"};
  // The time goes down to microseconds, so a step that cuts it to milliseconds changes the value.
  tx.createdAt = DateTime::utc(2024, 5, 1, 12, 30, 0, 123, 456);
  tx.updatedAt = DateTime::utc(2024, 5, 1, 12, 31);
  return tx;
}

// A local time (as rows read from the database hold) `seconds` after
// 2024-05-01T12:30:00.123456Z, away from any clock change.
inline DateTime localAt(std::int64_t seconds = 0) {
  // The offset is scaled to microseconds: localAt(60) adds 60000000 and gives 12:31:00.123456 UTC.
  // The false asks for a local time rather than a UTC one.
  return DateTime::fromMicrosecondsSinceEpoch(1714566600123456 + seconds * 1000000, false);
}

// Rows with every column set (optional ones included) and an id, as read
// back from the database.
inline WalletMetadataEntity fullWalletRow() {
  WalletMetadataEntity e;
  // A set id lets a test see whether it is left out of the JSON and reset on reading.
  e.id = 7;
  e.walletId = "w1";
  e.name = "Savings";
  e.walletType = "hd";
  e.network = "mainnet";
  e.rootAddress = "1Root";
  e.derivationIndex = 4;
  e.isCreated = true;
  e.createdAt = localAt();
  e.lastAccessedAt = localAt(60);
  e.metadataJson = R"({"utxoCount":2})";
  e.aggregateVersion = 12;
  e.confirmedBalance = "1500";
  // Balances are texts, and this one is negative so that the sign has to survive too.
  e.unconfirmedBalance = "-20";
  e.addressesJson = R"(["1Root"])";
  e.publicKeysJson = "[]";
  return e;
}

inline AddressEntity fullAddressRow() {
  AddressEntity e;
  e.id = 8;
  e.walletId = "w1";
  e.address = "1Addr";
  e.scriptType = "p2pkh";
  e.derivationPath = "m/0/3";
  e.derivationIndex = 3;
  // Zero is a present value in this optional column and must not turn into an absent one.
  e.chain = 0;
  e.isChange = false;
  e.type42SenderPublicKey = "02" + std::string(64, 'a');
  e.type42InvoiceNumber = "2-3241645161d8-x y";
  e.type42AnchorPublicKey = "03" + std::string(64, 'b');
  e.type42AnchorContext = "0a0b";
  e.label = "rent";
  e.purpose = "receive";
  e.firstUsedAt = localAt(1);
  e.lastUsedAt = localAt(2);
  e.usageCount = 2;
  e.balance = "900";
  e.createdAt = localAt();
  e.isWatched = true;
  return e;
}

inline BitcoinTransactionEntity fullTransactionRow() {
  BitcoinTransactionEntity e;
  e.id = 9;
  e.walletId = "w1";
  e.txid = std::string(64, 'c');
  e.rawHex = "0100";
  e.blockHeight = 800000;
  e.blockHash = std::string(64, '0');
  e.confirmations = 6;
  e.totalInput = "5000";
  e.totalOutput = "4800";
  e.fee = "200";
  // Negative because the sample is outgoing; it is the output total without the fee.
  e.netAmount = "-4800";
  e.isIncoming = false;
  e.isOutgoing = true;
  e.status = "confirmed";
  e.createdAt = localAt();
  e.updatedAt = localAt(10);
  e.confirmedAt = localAt(20);
  e.broadcastAt = localAt(5);
  e.counterparty = "1Payee";
  e.notes = "dinner";
  e.receivingAddressesJson = R"(["1Payee"])";
  e.sendingAddressesJson = R"(["1Mine"])";
  e.primaryCounterparty = "1Payee";
  e.counterpartyMarker = "peer-1";
  // A lock time of 0 is set, not absent.
  e.lockTime = 0;
  e.version = 1;
  return e;
}

inline TransactionAddressEntity fullTransactionAddressRow() {
  TransactionAddressEntity e;
  e.id = 10;
  e.walletId = "w1";
  e.txid = std::string(64, 'c');
  e.address = "1Addr";
  e.direction = "output";
  e.amount = "4800";
  e.vout = 0;
  // Both positions are set although the direction is "output", because this row must have no empty
  // column. A test that needs a one-sided link clears one of them.
  e.vin = 2;
  e.createdAt = localAt();
  // The two joined keys must match what TransactionAddressEntity::joinedKey builds from the values
  // above; change them together with the wallet id, address or txid.
  e.walletIdAddress = "w1_1Addr";
  e.walletIdTxid = "w1_" + std::string(64, 'c');
  return e;
}

inline InvoiceEntity fullInvoiceRow() {
  InvoiceEntity e;
  e.id = 11;
  e.invoiceId = "inv-1";
  e.walletId = "w1";
  // Despite its name this column holds comma-separated text here, not a JSON array as in the
  // wallet and transaction rows.
  e.addressesJson = "1A,1B";
  e.amount = "2500";
  e.description = "coffee";
  e.status = "paid";
  e.createdAt = localAt();
  e.expiresAt = localAt(3600);
  e.paidAt = localAt(30);
  e.paymentTxid = std::string(64, 'd');
  e.amountReceived = "2500";
  e.metadataJson = R"({"order":"17"})";
  e.outputsJson = R"([{"type":"p2pkh","address":"1A","amount":"2500"}])";
  return e;
}

inline PaymentChannelEntity fullChannelRow() {
  PaymentChannelEntity e;
  e.id = 12;
  e.channelId = "ch-1";
  e.walletId = "w1";
  e.role = "server";
  e.clientPeerId = "peer-c";
  e.serverPeerId = "peer-s";
  e.fundingTxId = std::string(64, 'e');
  e.fundingTxHex = "0200";
  e.fundingOutputIndex = 0;
  e.fundingAmountSats = "100000";
  e.clientPubKeyHex = "02" + std::string(64, '1');
  e.serverPubKeyHex = "03" + std::string(64, '2');
  e.clientAddressB58 = "1Client";
  e.serverAddressB58 = "1Server";
  e.lockTimeUnix = 1714600000;
  e.state = "open";
  // The two balances add up to the funding amount: 90000 + 10000 = 100000.
  e.clientBalanceSats = "90000";
  e.serverBalanceSats = "10000";
  e.latestSequenceNumber = 3;
  e.latestPaymentTxHex = "0300";
  e.latestPaymentTxId = std::string(64, 'f');
  e.refundTxHex = "0400";
  e.refundClientSigHex = "3044";
  e.refundServerSigHex = "3045";
  // Two different entries, so that a lost or reordered element is noticed.
  e.fundingAncestorTxids = {std::string(64, 'a'), std::string(64, 'b')};
  e.context = "shop";
  e.createdAt = localAt();
  e.closedAt = localAt(90);
  e.settlementTxId = std::string(64, '9');
  e.errorMessage = "late";
  e.hasFundingMerkleProof = true;
  return e;
}

// A database in its own temporary folder, opened with the given schemas.
class TempDatabase {
 public:
  // db_ is still empty at this point, so reopen skips the close and just opens the file.
  explicit TempDatabase(std::vector<db::CollectionSchema> schemas) { reopen(std::move(schemas)); }
  ~TempDatabase() {
    // Closes the database while its folder still exists; the members are destroyed only after this
    // body.
    if (db_) db_->close();
  }

  db::Database& operator*() const { return *db_; }
  db::Database* operator->() const { return db_.get(); }
  // The reference follows a reopen, but a copy of the pointer taken before it still refers to the
  // closed database.
  const std::shared_ptr<db::Database>& get() const { return db_; }

  // Closes the file and opens it again with other schemas.
  void reopen(std::vector<db::CollectionSchema> schemas) {
    // The old database is closed first because the new one opens under the same name in the same
    // folder. Dropping the pointer before opening means that, if open throws, no closed database
    // is left here to be closed a second time.
    if (db_) db_->close();
    db_.reset();
    db_ = db::Database::open({.directory = dir_.path(), .name = "wallet", .schemas = std::move(schemas)});
  }

 private:
  // Declared before db_ so that it is destroyed after it: the folder must outlive the database.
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
    // One matching part is enough to drop the whole index: leaving out "txid" also removes an
    // index over "walletIdTxid" and "txid".
    for (const auto& part : ix.parts) uses = uses || part.property == left;
    if (!uses) indexes.push_back(ix);
  }
  // The name is kept, so the result describes the same collection.
  return db::CollectionSchema(schema.name(), std::move(properties), std::move(indexes));
}

}  // namespace qm::wallet::testing
