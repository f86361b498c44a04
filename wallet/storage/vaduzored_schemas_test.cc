/*
 * Pins down the schema lists of the wallet database: which collections they name and in what
 * order, which indexes each wallet collection declares, and how properties are numbered. Index
 * declarations are turned into short text lines, so a whole collection can be compared at once.
 * The last test opens real temporary databases with the lists and checks which collections can be
 * reached.
 */
#include "wallet/storage/vaduzored_schemas.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/db/db_errors.h"
#include "wallet/storage/storage_json_test_support.h"

namespace qm::wallet {
namespace {

// Keeps order and repeats, so callers can compare positions and also look for duplicate names.
std::vector<std::string> namesOf(const std::vector<db::CollectionSchema>& schemas) {
  std::vector<std::string> out;
  for (const auto& s : schemas) out.push_back(s.name());
  return out;
}

// A descriptor's indexes as one line: "name(part part) flags; ...", a hash
// part marked "#", "unique" and "replace" where set, "by other" for one
// served by another and "unstored" for one the file keeps no index for.
std::string indexLine(const db::CollectionSchema& schema) {
  std::string out;
  for (const auto& ix : schema.indexes()) {
    if (!out.empty()) out += "; ";
    out += ix.name + "(";
    for (std::size_t i = 0; i < ix.parts.size(); ++i) {
      const db::IndexPart& part = ix.parts[i];
      if (i > 0) out += " ";
      // The mark separates a hash part from the other kinds: status_blockHeight(status#
      // blockHeight) has a hash part followed by one that is not.
      out += part.property + (part.kind == db::IndexKind::Hash ? "#" : "");
      // A tilde marks a part that ignores case. No expected line below has one, so a part that
      // turns case-insensitive fails the comparison.
      if (!part.caseSensitive) out += "~";
    }
    out += ")";
    if (ix.unique) out += " unique";
    if (ix.replace) out += " replace";
    // Names the index that answers in place of this one, as in walletId(walletId#) by
    // walletId_status.
    if (!ix.servedBy.empty()) out += " by " + ix.servedBy;
    if (!ix.stored) out += " unstored";
  }
  return out;
}

TEST(VadUzoredSchemas, ListsTheWalletCollectionsThenTheJournalAndTheQueue) {
  const std::vector<std::string> wallet = {
      "BlockHeaderEntity",        "MerkleProofEntity",     "AncestorTransactionEntity", "PendingReceiveEntity",
      "DeferredPaymentEntity",    "BitcoinUtxoEntity",     "BitcoinTransactionEntity",  "WalletMetadataEntity",
      "AddressEntity",            "TransactionAddressEntity", "InvoiceEntity",         "PaymentChannelEntity",
      "WalletCoinTally"};
  // Starts as a copy of the thirteen wallet names; the seven below bring it to twenty.
  std::vector<std::string> all = wallet;
  for (const char* name : {"EventEnvelope", "SnapshotEnvelope", "ProjectionCheckpoint", "QueueCollection",
                           "QueueEntryCollection", "QueueLockCollection", "QueueMetaCollection"}) {
    all.push_back(name);
  }
  EXPECT_EQ(namesOf(VadUzoredSchemas::walletSchemas()), wallet);
  EXPECT_EQ(namesOf(VadUzoredSchemas::allSchemas()), all);
  const std::vector<std::string> names = namesOf(VadUzoredSchemas::allSchemas());
  // A set drops repeats, so a name listed twice would make it smaller than the list.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());

  // Each call is a new list.
  std::vector<db::CollectionSchema> mine = VadUzoredSchemas::walletSchemas();
  // Changes the returned list at both ends, then asks again: a list shared between calls would
  // show the missing first entry or the added last one.
  mine.erase(mine.begin());
  mine.push_back(db::CollectionSchema("HostCollection", {db::prop::text("x")}));
  EXPECT_EQ(namesOf(VadUzoredSchemas::walletSchemas()), wallet);
  std::vector<db::CollectionSchema> every = VadUzoredSchemas::allSchemas();
  every.clear();
  EXPECT_EQ(VadUzoredSchemas::allSchemas().size(), all.size());
}

TEST(VadUzoredSchemas, WalletCollectionsCarryTheirIndexes) {
  // One pair for each wallet collection, in the order of walletSchemas. The text must match
  // indexLine exactly, including the order of the indexes and of their parts, so any change to an
  // index declaration has to be repeated here.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"BlockHeaderEntity", "height(height isOrphaned)"},
      {"MerkleProofEntity", "txid(txid#); blockHash(blockHash#); status_blockHeight(status# blockHeight)"},
      {"AncestorTransactionEntity", "txid(txid#) unique"},
      {"PendingReceiveEntity",
       "walletId_txid(walletId# txid#) unique replace; waiting_neededHeight(waiting neededHeight)"},
      {"DeferredPaymentEntity",
       "walletId_txid(walletId# txid#) unique replace; walletId_state_createdAt(walletId# state# createdAt)"},
      {"BitcoinUtxoEntity",
       "walletId(walletId#) by walletId_status; walletId_status(walletId# status#); walletId_txid(walletId# txid#); txid(txid#) unstored; "
       "utxoKey_walletId(utxoKey# walletId#) unique; status(status#) unstored"},
      {"BitcoinTransactionEntity",
       "walletId(walletId#) by walletId_createdAt; walletId_createdAt(walletId# createdAt); "
       "txid(txid#) by txid_walletId; txid_walletId(txid# walletId#) unique; "
       "status_walletId(status#) by status_blockHeight; status_blockHeight(status# blockHeight); "
       "status_updatedAt(status# updatedAt) unstored; createdAt(createdAt); "
       "primaryCounterparty(primaryCounterparty#) unstored"},
      {"WalletMetadataEntity", "walletId(walletId#) unique"},
      {"AddressEntity",
       "walletId_purpose(walletId# purpose#); address(address#) by address_walletId; "
       "address_walletId(address# walletId#) unique; "
       "derivationIndex(derivationIndex)"},
      {"TransactionAddressEntity",
       "walletId(walletId#) unstored; walletIdTxid(walletIdTxid#); walletIdTxid_txid(walletIdTxid# txid#) unstored"},
      {"InvoiceEntity", "invoiceId(invoiceId#) unique; walletId(walletId#); status(status#); createdAt(createdAt)"},
      {"PaymentChannelEntity",
       "channelId(channelId#) unique; walletId(walletId#); clientPeerId(clientPeerId#); "
       "serverPeerId(serverPeerId#); state(state#)"},
      {"WalletCoinTally", "walletId(walletId#) unique"},
  };
  const std::vector<db::CollectionSchema> schemas = VadUzoredSchemas::walletSchemas();
  // Must stop the test on a mismatch, since the loop uses the same position in both lists.
  ASSERT_EQ(schemas.size(), expected.size());
  for (std::size_t i = 0; i < schemas.size(); ++i) {
    EXPECT_EQ(schemas[i].name(), expected[i].first);
    EXPECT_EQ(indexLine(schemas[i]), expected[i].second) << schemas[i].name();
  }
  // What older files lose as they open: indexes nothing queries.
  for (const db::CollectionSchema& schema : schemas) {
    // Only the junction rows have indexes to drop, and the four names must come in this order. For
    // every other collection the list must be empty, so dropping an index elsewhere fails here.
    const std::vector<std::string> want = schema.name() == "TransactionAddressEntity"
                                              ? std::vector<std::string>{"txid", "address", "direction",
                                                                         "walletIdAddress_address"}
                                              : std::vector<std::string>{};
    EXPECT_EQ(schema.droppedIndexes(), want) << schema.name();
  }
}

TEST(VadUzoredSchemas, EveryDescriptorNumbersItsPropertiesAlphabetically) {
  for (const auto& schema : VadUzoredSchemas::allSchemas()) {
    SCOPED_TRACE(schema.name());
    EXPECT_EQ(schema.idName(), "id");
    const auto& properties = schema.properties();
    // Starts at 1 to compare each name with the one before. Strictly less also rules out a
    // repeated name, and a name sorts before its own extensions, as walletId does before
    // walletIdAddress.
    for (std::size_t i = 1; i < properties.size(); ++i) EXPECT_LT(properties[i - 1].name, properties[i].name);
    // Numbering starts at 0, so the count itself is the first number without a property: with ten
    // properties the last is 9 and 10 must be refused.
    const auto past = static_cast<std::int64_t>(properties.size());
    // Caught by hand because the message is checked too, not just the type.
    try {
      schema.property(past);
      // FAIL records the failure and returns from the test; it does not throw, so the handler
      // below cannot swallow it.
      FAIL() << "property " << past << " was found";
    } catch (const db::DatabaseError& e) {
      EXPECT_EQ(e.message(), "Unknown property with id " + std::to_string(past));
    }
  }
}

TEST(VadUzoredSchemas, ADatabaseOpenedWithAllSchemasHoldsEveryCollection) {
  testing::TempDatabase db(VadUzoredSchemas::allSchemas());
  for (const auto& name : namesOf(VadUzoredSchemas::allSchemas())) {
    EXPECT_TRUE(db->hasCollection(name)) << name;
    // A collection in a new file must be usable as well as listed, and hold no rows.
    EXPECT_EQ(db->collection(name).count(), 0) << name;
  }
  // A host may open it with collections of its own besides.
  std::vector<db::CollectionSchema> more = VadUzoredSchemas::allSchemas();
  // The added collection comes after the standard ones, and the checks below look for one of each.
  more.push_back(db::CollectionSchema("HostCollection", {db::prop::text("x")}));
  // The list is moved into the call, so it is not used again afterwards.
  db.reopen(std::move(more));
  EXPECT_TRUE(db->hasCollection("HostCollection"));
  EXPECT_TRUE(db->hasCollection("QueueMetaCollection"));
  // One opened with the wallet collections alone lacks the journal's.
  db.reopen(VadUzoredSchemas::walletSchemas());
  EXPECT_FALSE(db->hasCollection("EventEnvelope"));
  // Asking for a collection the database was opened without must throw, not create an empty one.
  EXPECT_THROW(db->collection("EventEnvelope"), db::MissingCollectionError);
}

}  // namespace
}  // namespace qm::wallet
