/*
 * Builds the collection lists a wallet database is opened with. The longer list starts from the
 * shorter one and appends the journal and the queue, so a collection added to the wallet list
 * reaches both.
 */
#include "wallet/storage/vaduzored_schemas.h"

#include "runtime/journal_records.h"
#include "runtime/queue_collections.h"
#include "wallet/storage/address_entity.h"
#include "wallet/storage/ancestor_transaction_entity.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/bitcoin_utxo_entity.h"
#include "wallet/storage/block_header_entity.h"
#include "wallet/storage/db_wallet_storage.h"
#include "wallet/storage/deferred_payment_entity.h"
#include "wallet/storage/invoice_entity.h"
#include "wallet/storage/merkle_proof_entity.h"
#include "wallet/storage/payment_channel_entity.h"
#include "wallet/storage/pending_receive_entity.h"
#include "wallet/storage/transaction_address_entity.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::wallet {

std::vector<db::CollectionSchema> VadUzoredSchemas::walletSchemas() {
  // The order is part of the result: the tests compare it position by position, so a new schema
  // also needs its place in their expected lists.
  return {BlockHeaderEntity::schema(),        MerkleProofEntity::schema(),     AncestorTransactionEntity::schema(),
          PendingReceiveEntity::schema(),     DeferredPaymentEntity::schema(), BitcoinUtxoEntity::schema(),
          BitcoinTransactionEntity::schema(), WalletMetadataEntity::schema(),  AddressEntity::schema(),
          TransactionAddressEntity::schema(), InvoiceEntity::schema(),         PaymentChannelEntity::schema(),
          DbWalletStorage::coinTallySchema()};
}

std::vector<db::CollectionSchema> VadUzoredSchemas::allSchemas() {
  // This list belongs to the call, so appending to it leaves later calls of walletSchemas
  // unchanged.
  std::vector<db::CollectionSchema> all = walletSchemas();
  // The journal schemas keep the order in which journalSchemas gives them and come before the four
  // queue ones.
  for (auto& schema : runtime::journalSchemas()) all.push_back(std::move(schema));
  all.push_back(runtime::queueCollectionSchema());
  all.push_back(runtime::queueEntryCollectionSchema());
  all.push_back(runtime::queueLockCollectionSchema());
  all.push_back(runtime::queueMetaCollectionSchema());
  return all;
}

}  // namespace qm::wallet
