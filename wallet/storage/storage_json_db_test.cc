// The six wallet rows in a real database: every descriptor opens and keeps
// its rows whole, the unique indexes hold, a file written before a property
// existed reads the property's default, and times come back as the same
// instant in local time.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/db/db_errors.h"
#include "platform/log/errors.h"
#include "wallet/model/model_test_support.h"
#include "wallet/storage/storage_json_test_support.h"

namespace qm::wallet {
namespace {

using testing::TempDatabase;

// Returns the descriptors by value, so a test can swap one for a shortened copy and leave the
// entities' own descriptors as they are. Each database here needs the whole set, because the
// entity accessors look their collections up in it.
std::vector<db::CollectionSchema> allSix() {
  return {WalletMetadataEntity::schema(),     AddressEntity::schema(), BitcoinTransactionEntity::schema(),
          TransactionAddressEntity::schema(), InvoiceEntity::schema(), PaymentChannelEntity::schema()};
}

// Writes the entity as a new row and reads it back by its new id.
template <class E>
E putAndRead(db::Database& database, E entity) {
  // Clears any id the caller's entity holds, so the put inserts a row and cannot replace the one
  // stored under that id.
  entity.id = db::kAutoIncrement;
  auto collection = database.collection(E::entityType());
  std::int64_t id = collection.put(entity);
  // The put also writes the assigned id into the entity it was handed, which is why the collection
  // takes a mutable object here.
  EXPECT_EQ(entity.id, id);
  std::optional<E> back = collection.get(id);
  EXPECT_TRUE(back.has_value());
  // A fatal assertion cannot be used in a function that returns a value. When the row is missing,
  // the check above records the failure and a default entity goes back, so the caller's comparison
  // fails without reading an empty optional.
  return back.value_or(E{});
}

// Checks one entity type from two sides: the descriptor has exactly propertyCount properties, and
// a stored row comes back equal in every field its comparison covers. The count is a literal at
// each call, so adding or dropping a property fails here until the number is changed too.
template <class E>
void expectStoredWhole(db::Database& database, E entity, std::size_t propertyCount) {
  SCOPED_TRACE(E::schema().name());
  EXPECT_EQ(E::schema().properties().size(), propertyCount);
  E back = putAndRead(database, entity);
  // putAndRead worked on its own copy, so this entity still has its old id. Taking over the stored
  // id leaves only the other fields to decide the comparison.
  entity.id = back.id;
  EXPECT_EQ(back, entity);
  try {
    // Property ids count from zero, so the count itself is the first id past the end. With 16
    // properties the last id is 15, and asking for 16 must throw with that number in the message.
    E::schema().property(static_cast<std::int64_t>(propertyCount));
    ADD_FAILURE() << "a property past the last one";
  } catch (const db::DatabaseError& e) {
    EXPECT_EQ(e.message(), "Unknown property with id " + std::to_string(propertyCount));
  }
}

TEST(WalletRowsInDatabaseTest, EveryDescriptorOpensAndKeepsItsRowsWhole) {
  TempDatabase database(allSix());
  expectStoredWhole(*database, testing::fullWalletRow(), 16);
  expectStoredWhole(*database, testing::fullAddressRow(), 19);
  BitcoinTransactionEntity positioned = testing::fullTransactionRow();
  // Gives the position a definite number, so the round trip covers a stored value in this column
  // whatever the shared sample row holds.
  positioned.eventPosition = 42;
  expectStoredWhole(*database, positioned, 26);
  expectStoredWhole(*database, testing::fullTransactionAddressRow(), 10);
  expectStoredWhole(*database, testing::fullInvoiceRow(), 13);
  expectStoredWhole(*database, testing::fullChannelRow(), 30);

  // Rows whose optional columns are all absent, and an empty ancestor list.
  expectStoredWhole(*database, WalletMetadataEntity{.walletId = "w2"}, 16);
  // The sparse rows go into the same database as the full ones, so each needs a unique key that
  // differs from the full row's, here through the wallet id.
  expectStoredWhole(*database, AddressEntity{.walletId = "w2"}, 19);
  expectStoredWhole(*database, BitcoinTransactionEntity{.walletId = "w2"}, 26);
  expectStoredWhole(*database, TransactionAddressEntity{.walletId = "w2"}, 10);
  expectStoredWhole(*database, InvoiceEntity{.invoiceId = "inv-2"}, 13);
  PaymentChannelEntity bare{.channelId = "ch-2"};
  expectStoredWhole(*database, bare, 30);
  // This put leaves a third channel row behind, which the count at the end of the test includes.
  EXPECT_TRUE(putAndRead(*database, PaymentChannelEntity{.channelId = "ch-3"}).fundingAncestorTxids.empty());

  // The accessors reach the same collections.
  EXPECT_EQ(walletMetadataEntitys(*database).count(), 2);
  EXPECT_EQ(addressEntitys(*database).count(), 2);
  EXPECT_EQ(bitcoinTransactionEntitys(*database).count(), 2);
  EXPECT_EQ(transactionAddressEntitys(*database).count(), 2);
  EXPECT_EQ(invoiceEntitys(*database).count(), 2);
  // Three rows: the full one, ch-2 and ch-3. The other collections hold one full and one sparse
  // row each.
  EXPECT_EQ(paymentChannelEntitys(*database).count(), 3);
}

// One unique index: `make(wallet, key)` builds a row of that wallet and key.
struct UniqueCase {
  // Compared with the index name the violation error reports, so a refusal by some other index
  // would not pass.
  const char* index;
  // Whether the same key in another wallet is another row.
  bool perWallet;
  // Stores a new row and answers its id; a violation error passes through to the caller.
  std::function<std::int64_t(db::Database&, const std::string& wallet, const std::string& key)> put;
  std::function<std::int64_t(db::Database&)> count;
};

// Hides the entity type behind two closures, so that cases for different entities fit in one
// array. The maker is copied into the put closure because the case outlives this call.
template <class E>
UniqueCase uniqueCase(const char* index, bool perWallet, std::function<E(std::string, std::string)> make) {
  return UniqueCase{
      index,
      perWallet,
      [make](db::Database& database, const std::string& wallet, const std::string& key) {
        E e = make(wallet, key);
        // A fresh id makes each put an insert. Had the sample row's own id been kept, a second put
        // could replace the first row and the unique index would have nothing to refuse.
        e.id = db::kAutoIncrement;
        return database.collection(E::entityType()).put(e);
      },
      [](db::Database& database) { return database.collection(E::entityType()).count(); },
  };
}

TEST(WalletRowsInDatabaseTest, UniqueIndexesRefuseASecondRowUnderANewId) {
  const UniqueCase cases[] = {
      uniqueCase<BitcoinTransactionEntity>("txid_walletId", true,
                                           [](std::string w, std::string k) {
                                             auto e = testing::fullTransactionRow();
                                             e.walletId = w;
                                             e.txid = k;
                                             return e;
                                           }),
      uniqueCase<AddressEntity>("address_walletId", true,
                                [](std::string w, std::string k) {
                                  auto e = testing::fullAddressRow();
                                  e.walletId = w;
                                  e.address = k;
                                  return e;
                                }),
      uniqueCase<WalletMetadataEntity>("walletId", false,
                                       [](std::string, std::string k) {
                                         // The wallet id is itself the unique key of this
                                         // collection, so the separate wallet argument has no
                                         // place and is ignored.
                                         auto e = testing::fullWalletRow();
                                         e.walletId = k;
                                         return e;
                                       }),
      uniqueCase<InvoiceEntity>("invoiceId", false,
                                [](std::string w, std::string k) {
                                  auto e = testing::fullInvoiceRow();
                                  e.walletId = w;
                                  e.invoiceId = k;
                                  return e;
                                }),
      uniqueCase<PaymentChannelEntity>("channelId", false,
                                       [](std::string w, std::string k) {
                                         auto e = testing::fullChannelRow();
                                         e.walletId = w;
                                         e.channelId = k;
                                         return e;
                                       }),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    // A new database for each case, so the counts below start from zero and rows of another case
    // cannot collide.
    TempDatabase database(allSix());
    std::int64_t first = c.put(*database, "w1", "key");
    try {
      // Same wallet and same key under another id must throw; reaching the next line is the
      // failure.
      c.put(*database, "w1", "key");
      ADD_FAILURE() << "a second row under a new id";
    } catch (const db::UniqueViolationError& e) {
      EXPECT_EQ(e.index(), c.index);
    }
    // Keys compare exactly: another case is another key.
    c.put(*database, "w1", "KEY");
    // Where the wallet is part of the index, w1/key, w1/KEY and w2/key are three rows. Where it is
    // not, w2/key clashes with w1/key and two rows remain. The counts also show that a refused put
    // leaves no row behind.
    if (c.perWallet) {
      EXPECT_NE(c.put(*database, "w2", "key"), first);
      EXPECT_EQ(c.count(*database), 3);
    } else {
      EXPECT_THROW(c.put(*database, "w2", "key"), db::UniqueViolationError);
      EXPECT_EQ(c.count(*database), 2);
    }
  }
}

TEST(WalletRowsInDatabaseTest, TransactionAddressRowsShareJoinedKeysWithoutClashing) {
  TempDatabase database(allSix());
  auto rows = transactionAddressEntitys(*database);
  // "a_b" + "_" + "c" and "a" + "_" + "b_c" join to the same text.
  TransactionAddressLink link{"1Addr", "output", 5, 0, std::nullopt};
  // The second and third rows are equal on purpose: the collection has no unique index over these
  // fields, so both must be kept.
  std::vector<TransactionAddressEntity> batch = {
      TransactionAddressEntity::fromLink("a_b", "c", link, testing::localAt()),
      TransactionAddressEntity::fromLink("a", "b_c", link, testing::localAt()),
      TransactionAddressEntity::fromLink("a", "b_c", link, testing::localAt()),
  };
  rows.putAll(batch);
  // The index part alone matches all three rows, since each has the joined key a_b_c. The two
  // filters on the separate columns drop the row of wallet a_b and leave the two of wallet a. A
  // lookup by joined key needs such filters to tell the pairs apart.
  auto found = rows.findAll(rows.where(TransactionAddressEntity::kIndexWalletIdTxidTxid,
                                       db::WhereClause::equalTo({"a_b_c"}))
                                .filter(db::Filter::equalTo("walletId", "a"))
                                .filter(db::Filter::equalTo("txid", "b_c")));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].toLink(), link);
  // The second joined key is built the same way: wallet a, an underscore, then the address.
  EXPECT_EQ(found[0].walletIdAddress, "a_1Addr");
}

// A row written by an older descriptor that lacked `property`: `write` puts
// it under the older descriptor and answers its id, `check` reads it through
// the full one.
struct ShorterCase {
  // Points at the descriptor object the entity type hands out by reference; the case does not own
  // it.
  const db::CollectionSchema* schema;
  const char* property;
  std::function<std::int64_t(db::Database& older)> write;
  std::function<void(db::Database& newer, std::int64_t id)> check;
};

// Builds a case for one entity type. The write closure keeps its own copy of the entity, and the
// check closure loads the row through the full typed collection before handing it on.
template <class E>
ShorterCase shorterCase(const char* property, E entity, std::function<void(const E&)> check) {
  return ShorterCase{
      &E::schema(),
      property,
      [entity](db::Database& older) {
        // Opened by name, not by entity type, so that new rows follow the older descriptor, which
        // lacks the property.
        db::RowCollection rows = older.collection(E::schema().name());
        // The entity's converter fills every property, including the removed one, so it needs a
        // row with the full descriptor. That row is only a source to copy from and is not stored.
        db::Row full(std::make_shared<const db::CollectionSchema>(E::schema()));
        E::entityType().toRow(entity, full);
        db::Row shorter = rows.newRow();
        // Copies by name and walks the shorter row's properties, so the removed one is never asked
        // of a row that lacks it.
        for (const auto& p : shorter.schema().properties()) shorter.set(p.name, full.get(p.name));
        return rows.put(shorter);
      },
      [check](db::Database& newer, std::int64_t id) {
        std::optional<E> back = newer.collection(E::entityType()).get(id);
        // Must be fatal, as the next line dereferences the optional. It leaves only this closure,
        // so the loop goes on to the next case.
        ASSERT_TRUE(back.has_value());
        check(*back);
      },
  };
}

TEST(WalletRowsInDatabaseTest, ARowFromBeforeAPropertyExistedReadsItsDefault) {
  // Microsecond zero marked as local time, the form a missing required time is expected to take.
  const DateTime epoch = DateTime::fromMicrosecondsSinceEpoch(0, false);
  // Each kind of column has its own default: the kAutoIncrement marker for a required integer,
  // false for a flag, empty text, the local epoch for a required time, none for an optional field
  // and an empty list. Code that reads older rows has to expect these values, above all the
  // marker, which is no usable count.
  const ShorterCase cases[] = {
      shorterCase<WalletMetadataEntity>("aggregateVersion", testing::fullWalletRow(),
                                         [](const auto& e) { EXPECT_EQ(e.aggregateVersion, db::kAutoIncrement); }),
      shorterCase<WalletMetadataEntity>("isCreated", testing::fullWalletRow(),
                                         [](const auto& e) { EXPECT_FALSE(e.isCreated); }),
      shorterCase<AddressEntity>("usageCount", testing::fullAddressRow(),
                                  [](const auto& e) { EXPECT_EQ(e.usageCount, db::kAutoIncrement); }),
      shorterCase<AddressEntity>("label", testing::fullAddressRow(),
                                                            [](const auto& e) { EXPECT_FALSE(e.label); }),
      shorterCase<BitcoinTransactionEntity>("receivingAddressesJson", testing::fullTransactionRow(),
                                             [](const auto& e) {
                                               EXPECT_EQ(e.receivingAddressesJson, "");
                                               // Empty text is not a JSON list, yet the conversion
                                               // to the domain object must accept it and give no
                                               // addresses.
                                               EXPECT_TRUE(e.toDomain().receivingAddresses.empty());
                                             }),
      shorterCase<BitcoinTransactionEntity>("createdAt", testing::fullTransactionRow(),
                                             [epoch](const auto& e) {
                                               EXPECT_EQ(e.createdAt, epoch);
                                               EXPECT_FALSE(e.createdAt.isUtc());
                                             }),
      shorterCase<BitcoinTransactionEntity>("lockTime", testing::fullTransactionRow(),
                                             [](const auto& e) { EXPECT_FALSE(e.lockTime.has_value()); }),
      shorterCase<TransactionAddressEntity>("walletIdTxid", testing::fullTransactionAddressRow(),
                                             [](const auto& e) { EXPECT_EQ(e.walletIdTxid, ""); }),
      shorterCase<InvoiceEntity>("metadataJson", testing::fullInvoiceRow(),
                                                            [](const auto& e) {
                                                              EXPECT_FALSE(e.metadataJson.has_value());
                                                              EXPECT_TRUE(e.toDomain().metadata.asMap().empty());
                                                            }),
      shorterCase<PaymentChannelEntity>("fundingAncestorTxids", testing::fullChannelRow(),
                                         [](const auto& e) { EXPECT_TRUE(e.fundingAncestorTxids.empty()); }),
      shorterCase<PaymentChannelEntity>("hasFundingMerkleProof", testing::fullChannelRow(),
                                         [](const auto& e) { EXPECT_FALSE(e.hasFundingMerkleProof); }),
      shorterCase<PaymentChannelEntity>("latestSequenceNumber", testing::fullChannelRow(),
                                         [](const auto& e) { EXPECT_EQ(e.latestSequenceNumber, db::kAutoIncrement); }),
      shorterCase<PaymentChannelEntity>("clientBalanceSats", testing::fullChannelRow(),
                                         [](const auto& e) {
                                           EXPECT_EQ(e.clientBalanceSats, "");
                                           // The row itself loads, but an empty balance text is no
                                           // number, so the failure shows only on conversion to
                                           // the channel object.
                                           EXPECT_THROW(e.toPaymentChannel(), FormatError);
                                         }),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schema->name() + " without " + c.property);
    std::vector<db::CollectionSchema> older;
    for (const auto& schema : allSix()) {
      // Only the collection under test loses its property; the other five keep their full
      // descriptors.
      older.push_back(schema.name() == c.schema->name() ? testing::withoutProperty(schema, c.property) : schema);
    }
    TempDatabase database(older);
    // Proves that the older database really lacks the property. Otherwise the row would keep the
    // sample value and the check would say nothing about defaults.
    ASSERT_FALSE(database->collection(c.schema->name()).schema().propertyNumber(c.property).has_value());
    std::int64_t id = c.write(*database);
    // Opening the file with the full descriptor adds the column.
    database.reopen(allSix());
    c.check(*database, id);
  }
}

// The lookups the storage runs, each on the index meant to serve it (a range
// on a hashed part, or a part too many, is refused by the database).
TEST(WalletRowsInDatabaseTest, IndexesServeTheirLookups) {
  TempDatabase database(allSix());
  auto txs = bitcoinTransactionEntitys(*database);
  // Makes a transaction row that differs from the sample only in the fields the lookups use. The
  // minute spreads the times: minute 2 gives offset 120 for createdAt and 121 for updatedAt, so
  // both sort in the same order without being equal.
  auto tx = [](std::string wallet, std::string txid, std::string status, std::optional<std::int64_t> height,
               int minute) {
    BitcoinTransactionEntity e = testing::fullTransactionRow();
    e.id = db::kAutoIncrement;
    e.walletId = std::move(wallet);
    e.txid = std::move(txid);
    e.status = std::move(status);
    e.blockHeight = height;
    e.createdAt = testing::localAt(minute * 60);
    e.updatedAt = testing::localAt(minute * 60 + 1);
    return e;
  };
  std::vector<BitcoinTransactionEntity> rows = {
      tx("w1", "t1", "confirmed", 100, 1), tx("w1", "t2", "confirmed", std::nullopt, 2),
      tx("w1", "t3", "pending", std::nullopt, 3), tx("w2", "t1", "confirmed", 90, 4),
      tx("w1", "t4", "failed", std::nullopt, 5)};
  txs.putAll(rows);
  using W = db::WhereClause;
  // Names each hit as wallet:txid in query order, so one comparison checks both which rows match
  // and how they are sorted.
  auto txids = [&](const db::Query& q) {
    std::vector<std::string> out;
    for (const auto& e : txs.findAll(q)) out.push_back(e.walletId + ":" + e.txid);
    return out;
  };
  using V = std::vector<std::string>;
  // The txid t1 exists in both wallets; the second index part picks one of them.
  EXPECT_EQ(txids(txs.where(BitcoinTransactionEntity::kIndexTxidWalletId, W::equalTo({"t1", "w2"}))), V{"w2:t1"});
  EXPECT_EQ(txids(txs.where(BitcoinTransactionEntity::kIndexTxid, W::equalTo({"t1"}))), (V{"w1:t1", "w2:t1"}));
  // Only the first index part is fixed, and the second, createdAt, gives the order. Newest first,
  // w1 holds t4, t3, t2, t1; the offset skips t4 and the limit stops after t2.
  EXPECT_EQ(txids(txs.where(BitcoinTransactionEntity::kIndexWalletIdCreatedAt, W::equalTo({"w1"}))
                      .descending()
                      .offset(1)
                      .limit(2)),
            (V{"w1:t3", "w1:t2"}));
  // This index does not hold createdAt, so the order comes from the explicit descending sort:
  // minutes 4, 2, 1.
  EXPECT_EQ(txids(txs.where(BitcoinTransactionEntity::kIndexStatusWalletId, W::equalTo({"confirmed"}))
                      .sortBy("createdAt", true)),
            (V{"w2:t1", "w1:t2", "w1:t1"}));
  // The lower bound is inclusive and equals the updatedAt of t2, offset 121, so t2 stays in. The
  // t1 of w1, at 61, falls below it, and the t1 of w2, at 241, comes first.
  EXPECT_EQ(txids(txs.where(BitcoinTransactionEntity::kIndexStatusUpdatedAt,
                            W::greaterThan({"confirmed"}, testing::localAt(2 * 60 + 1), true))
                      .descending()
                      .limit(5)),
            (V{"w2:t1", "w1:t2"}));
  // From height 95 up only the row at 100 matches, as 90 is too low. A null height lies outside
  // the range, so confirmed rows without one need the second clause, and they come before the
  // numbers.
  EXPECT_EQ(txids(txs.where(BitcoinTransactionEntity::kIndexStatusBlockHeight,
                            W::greaterThan({"confirmed"}, std::int64_t{95}, true))
                      .orWhere(W::isNull({"confirmed"}))),
            (V{"w1:t2", "w1:t1"}));
  EXPECT_EQ(txs.where(BitcoinTransactionEntity::kIndexWalletId, W::equalTo({"w1"})).count(), 4);
  // All five rows share the sample's counterparty, which the row maker leaves alone.
  EXPECT_EQ(txs.where(BitcoinTransactionEntity::kIndexPrimaryCounterparty, W::equalTo({"1Payee"})).count(), 5);

  auto addresses = addressEntitys(*database);
  std::vector<AddressEntity> addressRows;
  // Address 1A is stored in two wallets, which the unique index allows because it pairs the
  // address with the wallet id.
  for (const auto& [wallet, address, purpose] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"w1", "1A", "receive"}, {"w1", "1B", "change"}, {"w2", "1A", "receive"}}) {
    AddressEntity e = testing::fullAddressRow();
    e.id = db::kAutoIncrement;
    e.walletId = wallet;
    e.address = address;
    e.purpose = purpose;
    addressRows.push_back(e);
  }
  addresses.putAll(addressRows);
  // A lookup may fix just the leading part of the index: w1 alone finds both purposes, and the
  // next line narrows it to one.
  EXPECT_EQ(addresses.where(AddressEntity::kIndexWalletIdPurpose, W::equalTo({"w1"})).count(), 2);
  EXPECT_EQ(addresses.where(AddressEntity::kIndexWalletIdPurpose, W::equalTo({"w1", "change"})).count(), 1);
  EXPECT_EQ(addresses.where(AddressEntity::kIndexAddressWalletId, W::equalTo({"1A", "w2"})).count(), 1);
  // Answers one value per matching row, here the wallet ids of the two 1A rows.
  EXPECT_EQ(addresses.where(AddressEntity::kIndexAddress, W::equalTo({"1A"})).findProperty("walletId").size(), 2u);
  // An empty prefix puts the range on the first index part. The three rows share the sample's
  // derivation index, so they match together or not at all.
  EXPECT_EQ(addresses.where(AddressEntity::kIndexDerivationIndex, W::greaterThan({}, std::int64_t{2})).count(), 3);

  auto wallets = walletMetadataEntitys(*database);
  WalletMetadataEntity w = testing::fullWalletRow();
  wallets.put(w);
  // The deleted flag is no part of this index; the filter tests it on the rows the index finds.
  EXPECT_EQ(wallets.where(WalletMetadataEntity::kIndexWalletId, W::equalTo({"w1"}))
                .filter(db::Filter::equalTo("isDeleted", false))
                .findProperty("walletId"),
            std::vector<db::DbValue>{db::DbValue("w1")});

  auto invoices = invoiceEntitys(*database);
  InvoiceEntity inv = testing::fullInvoiceRow();
  invoices.put(inv);
  EXPECT_EQ(invoices.where(InvoiceEntity::kIndexInvoiceId, W::equalTo({"inv-1"})).count(), 1);
  EXPECT_EQ(invoices.where(InvoiceEntity::kIndexWalletId, W::equalTo({"w1"})).count(), 1);
  EXPECT_EQ(invoices.where(InvoiceEntity::kIndexStatus, W::equalTo({"paid"})).count(), 1);
  EXPECT_EQ(invoices.where(InvoiceEntity::kIndexCreatedAt, W::greaterThan({}, testing::localAt(-1))).count(), 1);

  auto channels = paymentChannelEntitys(*database);
  PaymentChannelEntity ch = testing::fullChannelRow();
  channels.put(ch);
  for (const char* index : {PaymentChannelEntity::kIndexChannelId, PaymentChannelEntity::kIndexWalletId,
                            PaymentChannelEntity::kIndexClientPeerId, PaymentChannelEntity::kIndexServerPeerId,
                            PaymentChannelEntity::kIndexState}) {
    // Reads the property name from the descriptor, so one loop serves all five indexes without a
    // key written out for each.
    const std::string& part = PaymentChannelEntity::schema().index(index)->parts.at(0).property;
    // Takes the key from the row just stored, so the lookup must find exactly that row.
    const db::DbValue key = channels.toRow(ch).get(part);
    EXPECT_EQ(channels.where(index, W::equalTo({key})).count(), 1) << index;
  }
}

// Stores the row with a creation time given in UTC and checks what comes
// back: the same instant as a local time, written without "Z".
template <class E>
void expectLocalTimeBack(db::Database& database, E entity, const DateTime& utc, const std::string& localText) {
  SCOPED_TRACE(E::schema().name());
  entity.createdAt = utc;
  E back = putAndRead(database, entity);
  // Equality compares the instant: one side is marked UTC and the other local, yet they must be
  // equal.
  EXPECT_EQ(back.createdAt, utc);
  EXPECT_FALSE(back.createdAt.isUtc());
  EXPECT_EQ(back.createdAt.toIso8601String(), localText);
  // The JSON check is compiled only for entities that offer toJson; for others the database round
  // trip is the whole test.
  if constexpr (requires { back.toJson(); }) {
    Value json = back.toJson();
    EXPECT_EQ(json["createdAt"], Value(localText));
    // The text has no zone mark, so it is read as local time. It gives the same instant only while
    // the zone it was written in is still set.
    DateTime again = E::fromJson(json).createdAt;
    EXPECT_EQ(again, utc);
    EXPECT_FALSE(again.isUtc());
  }
}

TEST(WalletRowsInDatabaseTest, TimesStoredFromUtcReadBackAsTheSameInstantInLocalTime) {
  // Milliseconds and microseconds are both nonzero, so a store that kept only whole milliseconds
  // would fail the text comparison.
  const DateTime utc = DateTime::utc(2024, 5, 1, 12, 30, 0, 123, 456);
  struct Zone {
    const char* tz;
    const char* localText;
  };
  // The expected texts follow from 12:30 UTC: four hours less is 08:30, and five and a half hours
  // more is 18:00.
  const Zone zones[] = {
      {testing::kZones[0], "2024-05-01T08:30:00.123456"},  // daylight time, UTC-4
      {testing::kZones[1], "2024-05-01T18:00:00.123456"},  // UTC+5:30
  };
  for (const auto& zone : zones) {
    SCOPED_TRACE(zone.tz);
    // Set before anything is stored and kept for the whole pass, because storing, loading and
    // formatting all depend on the current zone.
    testing::TzGuard guard(zone.tz);
    // The sample rows have the same unique keys in each pass, so a database shared between zones
    // would refuse them the second time.
    TempDatabase database(allSix());
    expectLocalTimeBack(*database, testing::fullWalletRow(), utc, zone.localText);
    expectLocalTimeBack(*database, testing::fullAddressRow(), utc, zone.localText);
    expectLocalTimeBack(*database, testing::fullTransactionRow(), utc, zone.localText);
    expectLocalTimeBack(*database, testing::fullTransactionAddressRow(), utc, zone.localText);
    expectLocalTimeBack(*database, testing::fullInvoiceRow(), utc, zone.localText);
    expectLocalTimeBack(*database, testing::fullChannelRow(), utc, zone.localText);

    // An optional time too.
    BitcoinTransactionEntity tx = testing::fullTransactionRow();
    // The sample transaction is already stored for this wallet, and the unique index on txid and
    // wallet would refuse a second row with its txid.
    tx.txid = "other";
    tx.confirmedAt = utc;
    BitcoinTransactionEntity back = putAndRead(*database, tx);
    EXPECT_EQ(back.confirmedAt, utc);
    EXPECT_EQ(back.toJson()["confirmedAt"], Value(zone.localText));
  }
}

}  // namespace
}  // namespace qm::wallet
