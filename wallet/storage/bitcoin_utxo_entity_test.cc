/*
 * Exercises the coin row from three sides: the merge of coin writes into a row, the two ways out
 * of it (back to a coin, or to and from the backup form), and its storage in a temporary database.
 * Coins come from small helpers that all start from one sample, so a case states just what differs
 * from it. The merge, read-back and backup tests work on rows in memory. The database tests go
 * through `write`, or put rows directly to reach the unique index and files with an older schema.
 * Most tests are tables of named cases, and SCOPED_TRACE puts the case name into a failure
 * message.
 */
#include "wallet/storage/bitcoin_utxo_entity.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "wallet/model/model_test_support.h"
#include "wallet/storage/storage_json_test_support.h"

namespace qm::wallet {
namespace {

using testing::at;
using testing::coin;

// Has the length of a real transaction id in hex, so the keys have their real shape: 64 times "a",
// then ":1" for output 1.
const std::string kTxid = std::string(64, 'a');

// The coin most tests start from, with an amount of 1500. It has no block height and no
// confirmation count, which the height cases below rely on.
BitcoinUtxo sample(std::int64_t vout = 1, UTXOStatus status = UTXOStatus::available) {
  return coin(kTxid, vout, 1500, status);
}

// Takes the coin by value, so the change lands in a copy and shared coins such as `confirmed` and
// `reserved` can serve several cases.
BitcoinUtxo with(BitcoinUtxo u, const std::function<void(BitcoinUtxo&)>& change) {
  change(u);
  return u;
}

// Each case writes its coins in turn into one row (the first through
// fromDomain, the others through applyDomain) and checks the row.
TEST(BitcoinUtxoEntity, MergesEachWriteIntoTheStoredRow) {
  // `writes` must hold at least one coin, because the loop below calls `front()` on it without a
  // check.
  struct Case {
    const char* name;
    std::vector<BitcoinUtxo> writes;
    std::function<void(const BitcoinUtxoEntity&)> check;
  };
  // The first write of the height cases: it stores height 800000, and the second write then either
  // clears, keeps or replaces it.
  const BitcoinUtxo confirmed = with(sample(), [](BitcoinUtxo& u) {
    u.blockHeight = 800000;
    u.confirmations = 1;
  });
  const BitcoinUtxo reserved = with(sample(), [](BitcoinUtxo& u) {
    u.status = UTXOStatus::reserved;
    u.statusBeforeReservation = UTXOStatus::available;
    u.reservedByTxId = "spender";
    u.reservationReason = "payment";
    u.reservationExpiresAt = at(1700000120);
    u.reservationPriority = 5;
  });
  // Spent by "spender" 100 seconds after the sample's creation time. Later writes in the cases use
  // later times, so a kept time can be told from an overwritten one.
  const BitcoinUtxo spent = sample().markSpent("spender", at(1700000100));
  const Case cases[] = {
      {"the key of output 0", {sample(0)},
       [](const BitcoinUtxoEntity& e) {
         EXPECT_EQ(e.utxoKey, kTxid + ":0");
         EXPECT_EQ(e.vout, 0);
       }},
      {"the key of output 12", {sample(12)}, [](const BitcoinUtxoEntity& e) { EXPECT_EQ(e.utxoKey, kTxid + ":12"); }},
      {"a new row's fixed columns", {sample()},
       [](const BitcoinUtxoEntity& e) {
         // `fromDomain` does not touch the database, so the id is still the auto-increment marker;
         // a real id is given when the row is put.
         EXPECT_EQ(e.id, db::kAutoIncrement);
         EXPECT_EQ(e.walletId, "w1");
         EXPECT_EQ(e.satoshis, "1500");
         EXPECT_EQ(e.scriptType, "p2pkh");
         EXPECT_EQ(e.category, "funding");
         EXPECT_EQ(e.status, "available");
         EXPECT_TRUE(e.isAvailable);
         // The sample coin has no confirmation count, but the column cannot be absent, so it is
         // stored as 0.
         EXPECT_EQ(e.confirmations, 0);
         EXPECT_EQ(e.createdAt, at(1700000000));
         EXPECT_EQ(e.updatedAt, at(1700000000));
       }},
      {"no height and 0 confirmations clears the height",
       {confirmed, with(sample(), [](BitcoinUtxo& u) { u.confirmations = 0; })},
       [](const BitcoinUtxoEntity& e) {
         // The coin brings no height and 0 is less than 1 confirmation, so the coin counts as
         // unconfirmed again and the stored 800000 goes.
         EXPECT_EQ(e.blockHeight, std::nullopt);
         EXPECT_EQ(e.confirmations, 0);
       }},
      {"no height and no confirmations clears the height", {confirmed, sample()},
       [](const BitcoinUtxoEntity& e) { EXPECT_EQ(e.blockHeight, std::nullopt); }},
      {"no height and 3 confirmations keeps the height",
       {confirmed, with(sample(), [](BitcoinUtxo& u) { u.confirmations = 3; })},
       [](const BitcoinUtxoEntity& e) {
         // With 3 confirmations the coin is in a block whose height this write just does not know,
         // so 800000 stays while the count moves from 1 to 3.
         EXPECT_EQ(e.blockHeight, 800000);
         EXPECT_EQ(e.confirmations, 3);
       }},
      {"a height replaces the stored one",
       {confirmed, with(confirmed, [](BitcoinUtxo& u) { u.blockHeight = 800001; })},
       [](const BitcoinUtxoEntity& e) { EXPECT_EQ(e.blockHeight, 800001); }},
      {"spentAt keeps the first time", {spent, sample().markSpent("other", at(1700000200))},
       [](const BitcoinUtxoEntity& e) {
         // The second spend, by "other" at 1700000200, changes neither the time nor the spender;
         // `updatedAt` alone shows that the write arrived.
         EXPECT_EQ(e.spentAt, at(1700000100));
         EXPECT_EQ(e.spentInTxId, "spender");
         EXPECT_EQ(e.updatedAt, at(1700000200));
       }},
      {"spent then available keeps spentAt and spentInTxId", {spent, sample().markAvailable(at(1700000300))},
       [](const BitcoinUtxoEntity& e) {
         // Availability follows the last write, while the spend columns remain as history. A set
         // `spentAt` therefore does not mean the coin is spent now; `status` tells that.
         EXPECT_EQ(e.status, "available");
         EXPECT_TRUE(e.isAvailable);
         EXPECT_EQ(e.spentAt, at(1700000100));
         EXPECT_EQ(e.spentInTxId, "spender");
       }},
      {"a reservation is written", {sample(), reserved},
       [](const BitcoinUtxoEntity& e) {
         EXPECT_EQ(e.status, "reserved");
         EXPECT_FALSE(e.isAvailable);
         EXPECT_EQ(e.reservedByTxId, "spender");
         EXPECT_EQ(e.reservationReason, "payment");
         EXPECT_EQ(e.reservationExpiresAt, at(1700000120));
         EXPECT_EQ(e.reservationPriority, 5);
         EXPECT_EQ(e.statusBeforeReservation, "available");
       }},
      {"a release clears the reservation columns",
       {reserved, reserved.releaseReservation(UTXOStatus::available, at(1700000130))},
       [](const BitcoinUtxoEntity& e) {
         // Unlike metadata and derivation index, an absent reservation is written through as none,
         // otherwise a released coin would still name its old spender.
         EXPECT_EQ(e.status, "available");
         EXPECT_EQ(e.reservedByTxId, std::nullopt);
         EXPECT_EQ(e.reservationReason, std::nullopt);
         EXPECT_EQ(e.reservationExpiresAt, std::nullopt);
         EXPECT_EQ(e.reservationPriority, std::nullopt);
         EXPECT_EQ(e.statusBeforeReservation, std::nullopt);
       }},
      {"plugin metadata is kept when a write brings none",
       {with(sample(), [](BitcoinUtxo& u) { u.pluginMetadata = Value::map({{"token", "abc"}, {"amount", 5}}); }),
        sample()},
       [](const BitcoinUtxoEntity& e) { EXPECT_EQ(e.pluginMetadataJson, R"({"token":"abc","amount":5})"); }},
      {"the derivation index is kept when a write brings none",
       {with(sample(), [](BitcoinUtxo& u) { u.derivationIndex = 7; }), sample()},
       [](const BitcoinUtxoEntity& e) { EXPECT_EQ(e.derivationIndex, 7); }},
      {"the creation time and key columns are never merged",
       {sample(), with(coin(kTxid, 1, 99, UTXOStatus::pending), [](BitcoinUtxo& u) { u.createdAt = at(1800000000); })},
       [](const BitcoinUtxoEntity& e) {
         // The second coin has the same key but amount 99, status pending and a creation time of
         // 1800000000. Amount and status follow it, the creation time does not.
         EXPECT_EQ(e.createdAt, at(1700000000));
         EXPECT_EQ(e.satoshis, "99");
         EXPECT_EQ(e.status, "pending");
         EXPECT_FALSE(e.isAvailable);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BitcoinUtxoEntity e = BitcoinUtxoEntity::fromDomain(c.writes.front(), "w1");
    // Starts at 1 because the first coin already went in through `fromDomain`.
    for (std::size_t i = 1; i < c.writes.size(); ++i) e.applyDomain(c.writes[i]);
    c.check(e);
  }
}

TEST(BitcoinUtxoEntity, MetadataThatIsNoJsonLeavesTheRowUnchanged) {
  BitcoinUtxoEntity e = BitcoinUtxoEntity::fromDomain(sample(), "w1");
  // The defaulted comparison covers every column, so this copy reveals a change to any one of
  // them.
  const BitcoinUtxoEntity before = e;
  // The coin is also marked spent, so a merge that set status or spend columns before it failed on
  // the metadata would show up as a difference.
  BitcoinUtxo bad = sample().markSpent("x", at(1700000500));
  // Raw bytes have no JSON form, which makes the encoding step throw.
  bad.pluginMetadata = Value::map({{"raw", Value::bytes(std::vector<std::uint8_t>{1, 2})}});
  EXPECT_THROW(e.applyDomain(bad), ArgumentError);
  EXPECT_EQ(e, before);
}

TEST(BitcoinUtxoEntity, ReadsTheCoinBackWithItsFallbacks) {
  BitcoinUtxo full = with(sample(), [](BitcoinUtxo& u) {
    u.status = UTXOStatus::reserved;
    u.blockHeight = 800000;
    u.confirmations = 2;
    u.updatedAt = at(1700000050);
    u.reservedByTxId = "spender";
    u.reservationReason = "payment";
    u.reservationExpiresAt = at(1700000120);
    u.reservationPriority = 5;
    u.statusBeforeReservation = UTXOStatus::pending;
    u.derivationIndex = 4;
    u.pluginMetadata = Value::map({{"token", "abc"}});
  });
  // Sets the reservation columns, height, metadata and index together, so a column lost or swapped
  // on either way breaks the round trip. The status before the reservation is pending, not
  // available, to keep it distinct from the sample's own status.
  EXPECT_TRUE(BitcoinUtxoEntity::fromDomain(full, "w1").toDomain().identical(full));

  struct Case {
    const char* name;
    std::function<void(BitcoinUtxoEntity&)> change;
    std::function<void(const BitcoinUtxo&)> check;
  };
  // Each change puts into the row something that `fromDomain` would not have written. Status names
  // are matched with their case, so "Available" is as unknown as "frozen". The 30-digit amount is
  // beyond a 64-bit integer, which is why amounts are kept as text.
  const Case cases[] = {
      {"an unknown status reads pending", [](BitcoinUtxoEntity& e) { e.status = "frozen"; },
       [](const BitcoinUtxo& u) { EXPECT_EQ(u.status, UTXOStatus::pending); }},
      {"a status of another case reads pending", [](BitcoinUtxoEntity& e) { e.status = "Available"; },
       [](const BitcoinUtxo& u) { EXPECT_EQ(u.status, UTXOStatus::pending); }},
      {"a missing updatedAt reads createdAt", [](BitcoinUtxoEntity& e) { e.updatedAt.reset(); },
       [](const BitcoinUtxo& u) { EXPECT_EQ(u.updatedAt, at(1700000000)); }},
      {"a missing address reads empty", [](BitcoinUtxoEntity& e) { e.address.reset(); },
       [](const BitcoinUtxo& u) { EXPECT_EQ(u.address, ""); }},
      {"an unknown status before the reservation reads none",
       [](BitcoinUtxoEntity& e) { e.statusBeforeReservation = "frozen"; },
       [](const BitcoinUtxo& u) { EXPECT_EQ(u.statusBeforeReservation, std::nullopt); }},
      {"a large amount reads whole", [](BitcoinUtxoEntity& e) { e.satoshis = "123456789012345678901234567890"; },
       [](const BitcoinUtxo& u) { EXPECT_EQ(u.satoshis.toString(), "123456789012345678901234567890"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BitcoinUtxoEntity e = BitcoinUtxoEntity::fromDomain(full, "w1");
    c.change(e);
    c.check(e.toDomain());
  }

  BitcoinUtxoEntity e = BitcoinUtxoEntity::fromDomain(full, "w1");
  e.satoshis = "abc";
  EXPECT_THROW(e.toDomain(), FormatError);
  // Rebuilt so that the amount is valid again; with "abc" still in place, the next check could
  // meet the amount's FormatError instead of the TypeError it expects.
  e = BitcoinUtxoEntity::fromDomain(full, "w1");
  // Valid JSON, but a list where an object is needed, hence TypeError; the lone brace below is not
  // JSON at all, hence FormatError.
  e.pluginMetadataJson = "[1,2]";
  EXPECT_THROW(e.toDomain(), TypeError);
  e.pluginMetadataJson = "{";
  EXPECT_THROW(e.toDomain(), FormatError);
}

TEST(BitcoinUtxoEntity, JsonFormHasTwentyFourKeysInOrder) {
  BitcoinUtxoEntity e = BitcoinUtxoEntity::fromDomain(sample(0), "w1");
  e.address.reset();
  // A made-up id, to show that the backup form does not carry it: the row read back has the
  // auto-increment marker instead.
  e.id = 41;
  // A local time with milliseconds, so the expected text ends in ".123" and has no zone suffix.
  e.createdAt = DateTime::local(2024, 5, 1, 12, 30, 0, 123);
  e.updatedAt.reset();
  Value json = e.toJson();
  const std::vector<std::string> keys = {
      "walletId",         "txid",           "vout",
      "utxoKey",          "satoshis",       "scriptPubKey",
      "address",          "blockHeight",    "confirmations",
      "status",           "createdAt",      "updatedAt",
      "spentAt",          "spentInTxId",    "scriptType",
      "isAvailable",      "category",       "pluginMetadataJson",
      "derivationIndex",  "reservedByTxId", "reservationReason",
      "reservationExpiresAt", "reservationPriority", "statusBeforeReservation"};
  std::vector<std::string> written;
  int nulls = 0;
  for (const auto& [key, value] : json.asMap()) {
    written.push_back(key);
    nulls += value.isNull() ? 1 : 0;
  }
  EXPECT_EQ(written, keys);
  // These are the optional columns, all empty here: address and `updatedAt` were reset above and
  // the sample sets none of the others. An absent value is written as null instead of its key
  // being dropped.
  EXPECT_EQ(nulls, 12);
  EXPECT_EQ(json["vout"], Value(0));
  EXPECT_EQ(json["isAvailable"], Value(true));
  EXPECT_EQ(json["confirmations"], Value(0));
  EXPECT_EQ(json["satoshis"], Value("1500"));
  EXPECT_EQ(json["createdAt"], Value("2024-05-01T12:30:00.123"));

  // Goes through JSON text and not just the value tree, so number kinds and nulls must survive
  // encoding as well.
  BitcoinUtxoEntity back = BitcoinUtxoEntity::fromJson(jsonDecode(jsonEncode(json)));
  EXPECT_EQ(back.id, db::kAutoIncrement);
  // The id is the one column expected to differ; with it evened out, the comparison covers all the
  // rest.
  back.id = e.id;
  EXPECT_EQ(back, e);
}

TEST(BitcoinUtxoEntity, BackupReaderChecksEveryKey) {
  // A form that reads without error, so each failing case below fails because of the one key it
  // changes.
  const Value good = BitcoinUtxoEntity::fromDomain(sample(), "w1").toJson();
  enum class Outcome { available, unavailable, typeError, formatError };
  struct Case {
    const char* name;
    Value json;
    Outcome outcome;
  };
  // The fallback to `isSpendable` is taken for a missing or null `isAvailable`, not for false: a
  // stored false stays false even beside a true `isSpendable`. Kinds are not converted either, so
  // "3" is no count and 1.0 is no output number.
  const Case cases[] = {
      {"the written form", good, Outcome::available},
      {"isSpendable stands in for a missing isAvailable",
       good.without("isAvailable").with("isSpendable", false), Outcome::unavailable},
      {"isSpendable stands in for a null isAvailable",
       good.with("isAvailable", Value()).with("isSpendable", true), Outcome::available},
      {"isAvailable false wins over isSpendable true", good.with("isAvailable", false).with("isSpendable", true),
       Outcome::unavailable},
      {"neither flag", good.without("isAvailable"), Outcome::typeError},
      {"isSpendable as text", good.without("isAvailable").with("isSpendable", "true"), Outcome::typeError},
      {"isAvailable as text", good.with("isAvailable", "true"), Outcome::typeError},
      {"no confirmations", good.without("confirmations"), Outcome::typeError},
      {"confirmations as text", good.with("confirmations", "3"), Outcome::typeError},
      {"vout as a real number", good.with("vout", 1.0), Outcome::typeError},
      {"no wallet id", good.without("walletId"), Outcome::typeError},
      {"a null category", good.with("category", Value()), Outcome::typeError},
      {"an address that is a number", good.with("address", 5), Outcome::typeError},
      {"a created time that is no date", good.with("createdAt", "yesterday"), Outcome::formatError},
      {"a spent time that is no date", good.with("spentAt", "first of May"), Outcome::formatError},
      {"a list instead of a map", Value::list({good}), Outcome::typeError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    switch (c.outcome) {
      case Outcome::available: EXPECT_TRUE(BitcoinUtxoEntity::fromJson(c.json).isAvailable); break;
      case Outcome::unavailable: EXPECT_FALSE(BitcoinUtxoEntity::fromJson(c.json).isAvailable); break;
      case Outcome::typeError: EXPECT_THROW(BitcoinUtxoEntity::fromJson(c.json), TypeError); break;
      case Outcome::formatError: EXPECT_THROW(BitcoinUtxoEntity::fromJson(c.json), FormatError); break;
    }
  }
  // Values are taken as they stand: no check of the key against txid and vout.
  EXPECT_EQ(BitcoinUtxoEntity::fromJson(good.with("utxoKey", "elsewhere:9")).utxoKey, "elsewhere:9");
}

// GoogleTest builds a new fixture object for each test, so every test starts with an empty
// database.
class BitcoinUtxoEntityDb : public ::testing::Test {
 protected:
  testing::TempDatabase db{{BitcoinUtxoEntity::schema()}};
  // Must stay below `db`: members are initialised in declaration order, and this one is made from
  // the open database.
  db::Collection<BitcoinUtxoEntity> rows = bitcoinUtxoEntitys(*db);
};

TEST_F(BitcoinUtxoEntityDb, OneRowPerKeyAndWallet) {
  BitcoinUtxoEntity first = BitcoinUtxoEntity::write(rows, sample(), "w1");
  BitcoinUtxoEntity again = BitcoinUtxoEntity::write(rows, sample().markSpent("s", at(1700000100)), "w1");
  // The second write found the stored row by key and wallet and merged into it, so the id is the
  // same and the count stays at 1.
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(rows.count(), 1);
  EXPECT_EQ(rows.findFirst(BitcoinUtxoEntity::utxoKeyWalletIdEqualTo(rows, kTxid + ":1", "w1"))->status, "spent");

  BitcoinUtxoEntity other = BitcoinUtxoEntity::write(rows, sample(), "w2");
  EXPECT_NE(other.id, first.id);
  EXPECT_EQ(rows.count(), 2);

  // Has the auto-increment id, so putting it asks for a new row, and the unique index refuses that
  // for a pair already stored.
  BitcoinUtxoEntity duplicate = BitcoinUtxoEntity::fromDomain(sample(), "w1");
  EXPECT_THROW(rows.put(duplicate), db::UniqueViolationError);
  EXPECT_EQ(rows.count(), 2);
  // With the stored row's id the same put becomes a replacement. No merge takes place, so the
  // status goes from spent back to available.
  duplicate.id = first.id;
  rows.put(duplicate);
  EXPECT_EQ(rows.count(), 2);
  EXPECT_EQ(rows.get(first.id)->status, "available");
}

TEST_F(BitcoinUtxoEntityDb, WalletQueriesUseTheirIndexes) {
  BitcoinUtxoEntity::write(rows, sample(0), "w1");
  BitcoinUtxoEntity::write(rows, sample(1).markSpent("s", at(1700000100)), "w1");
  BitcoinUtxoEntity::write(rows, coin(std::string(64, 'b'), 0, 7, UTXOStatus::pending), "w1");
  // Shares its key with a row of "w1", so a query that ignored the wallet would return one entry
  // too many.
  BitcoinUtxoEntity::write(rows, sample(0), "w2");
  // Sorted so that the checks do not depend on the order in which a query yields its rows; the
  // expected lists are written in sorted order.
  auto keys = [&](const db::Query& q) {
    std::vector<std::string> out;
    for (const auto& e : rows.findAll(q)) out.push_back(e.walletId + "/" + e.utxoKey);
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::string b0 = std::string(64, 'b') + ":0";
  EXPECT_EQ(keys(BitcoinUtxoEntity::walletIdEqualTo(rows, "w1")),
            (std::vector<std::string>{"w1/" + kTxid + ":0", "w1/" + kTxid + ":1", "w1/" + b0}));
  // Leaves the available and the pending row: the query excludes one status and does not ask for
  // availability.
  EXPECT_EQ(keys(BitcoinUtxoEntity::walletIdEqualToStatusNotEqualTo(rows, "w1", "spent")),
            (std::vector<std::string>{"w1/" + kTxid + ":0", "w1/" + b0}));
  EXPECT_EQ(keys(BitcoinUtxoEntity::walletIdStatusEqualTo(rows, "w1", "spent")),
            (std::vector<std::string>{"w1/" + kTxid + ":1"}));
  EXPECT_EQ(keys(BitcoinUtxoEntity::walletIdTxidEqualTo(rows, "w1", kTxid)),
            (std::vector<std::string>{"w1/" + kTxid + ":0", "w1/" + kTxid + ":1"}));
}

TEST(BitcoinUtxoEntityOldFile, RowsWrittenBeforeAPropertyExistedReadTheDefaults) {
  const char* const left[] = {"confirmations", "status", "isAvailable", "createdAt", "address", "blockHeight"};
  for (const char* property : left) {
    SCOPED_TRACE(property);
    // A file that an older writer made, without the property.
    testing::TempDatabase db({testing::withoutProperty(BitcoinUtxoEntity::schema(), property)});
    db::RowCollection old = db->collection(BitcoinUtxoEntity::schema().name());
    // Filled with the read defaults, the row holds the same values a missing property would later
    // read as. That is why one set of expectations fits every pass, whichever property was left
    // out.
    db::Row row = old.newRow();
    for (const auto& p : old.schema().properties()) {
      if (!p.optional) row.set(p.name, p.readDefault());
    }
    row.set("utxoKey", "k:0").set("walletId", "w1").set("satoshis", "5");
    std::int64_t id = old.put(row);
    // Opens the same file with the full schema, so the property left out now exists but has no
    // stored value in this row.
    db.reopen({BitcoinUtxoEntity::schema()});
    auto rows = bitcoinUtxoEntitys(*db);
    BitcoinUtxoEntity e = *rows.get(id);
    // A missing integer reads as the database's own default, not as the 0 the struct starts with.
    // Code that reads old rows must expect this value as a count.
    EXPECT_EQ(e.confirmations, db::kAutoIncrement);
    EXPECT_EQ(e.status, "");
    EXPECT_FALSE(e.isAvailable);
    EXPECT_EQ(e.createdAt.microsecondsSinceEpoch(), 0);
    EXPECT_FALSE(e.createdAt.isUtc());
    EXPECT_EQ(e.address, std::nullopt);
    EXPECT_EQ(e.blockHeight, std::nullopt);
    // The default text is not a status name, so the coin falls back to pending and is not taken
    // for available.
    EXPECT_EQ(e.toDomain().status, UTXOStatus::pending);
    // Queries see the same defaults.
    EXPECT_EQ(BitcoinUtxoEntity::walletIdStatusEqualTo(rows, "w1", "").count(), 1);
  }
}

TEST_F(BitcoinUtxoEntityDb, TimesStoredFromUtcReadBackLocalAndWriteNoZone) {
  for (const char* zone : testing::kZones) {
    SCOPED_TRACE(zone);
    testing::TzGuard tz(zone);
    // The database outlives a pass, and a second write of the same key would merge, leaving
    // `createdAt` as the pass before wrote it. Clearing makes each zone write a new row.
    rows.clear();
    BitcoinUtxo u = sample();
    // Goes down to 456 microseconds, so a store that kept just milliseconds would fail the
    // comparisons below.
    u.createdAt = DateTime::utc(2024, 5, 1, 12, 30, 0, 123, 456);
    u.updatedAt = u.createdAt;
    // The column stores an absent count as 0, so the coin states 0 itself to be identical after
    // the round trip.
    u.confirmations = 0;
    BitcoinUtxoEntity stored = BitcoinUtxoEntity::write(rows, u, "w1");
    BitcoinUtxoEntity back = *rows.get(stored.id);
    EXPECT_EQ(back, stored);
    EXPECT_FALSE(back.createdAt.isUtc());
    const std::string text = back.toJson()["createdAt"].asText();
    EXPECT_EQ(text, DateTime::utc(2024, 5, 1, 12, 30, 0, 123, 456).toLocal().toIso8601String());
    EXPECT_EQ(text.find('Z'), std::string::npos);
    // The text names no zone, so it leads back to the same instant only if read as local time in
    // the zone that wrote it.
    EXPECT_EQ(DateTime::parse(text), u.createdAt);
    BitcoinUtxo read = back.toDomain();
    BitcoinUtxo expected = u;  // the same coin, its times in local time
    expected.createdAt = u.createdAt.toLocal();
    expected.updatedAt = u.updatedAt.toLocal();
    EXPECT_TRUE(read.identical(expected));
  }
}

}  // namespace
}  // namespace qm::wallet
