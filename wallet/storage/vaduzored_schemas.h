#pragma once

// `VadUzoredSchemas`: the one place that names the collections of the wallet
// database of a network. The twelve read-model collections hold the rows the
// projections write, and a thirteenth keeps each wallet's tally of spent
// coins beside them (DbWalletStorage::coinTallySchema); the same database instance also holds the event
// journal (with the projections' checkpoints) and the durable queue. Every
// opener of a wallet database passes `allSchemas`; a host may add
// collections of its own.

#include <vector>

#include "platform/db/schema.h"

namespace qm::wallet {

class VadUzoredSchemas {
 public:
  // A new list of the twelve read-model descriptors, in this order:
  // BlockHeaderEntity, MerkleProofEntity, AncestorTransactionEntity,
  // PendingReceiveEntity, DeferredPaymentEntity, BitcoinUtxoEntity,
  // BitcoinTransactionEntity, WalletMetadataEntity, AddressEntity,
  // TransactionAddressEntity, InvoiceEntity, PaymentChannelEntity; then the
  // coin tally, WalletCoinTally. Each call builds a new list, so a caller may
  // extend it.
  static std::vector<db::CollectionSchema> walletSchemas();

  // A new list of the twenty descriptors: walletSchemas, then the
  // journal's EventEnvelope, SnapshotEnvelope and ProjectionCheckpoint, then
  // the durable queue's QueueCollection, QueueEntryCollection,
  // QueueLockCollection and QueueMetaCollection.
  static std::vector<db::CollectionSchema> allSchemas();
};

}  // namespace qm::wallet
