/*
 * Checks the helpers that read optional columns and ISO times, then the JSON form of five kinds of
 * row. jsonCase hides the row type behind two std::function members, so one loop can put every
 * JsonFormCase through the same checks. A case holds the JSON of a filled row and of a nearly
 * empty one, both written from rows that have an id, which must be gone when the row is read back.
 * Rules that belong to a single kind of row are checked in the last test.
 */
#include "wallet/storage/storage_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/schema.h"
#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "wallet/storage/storage_json_test_support.h"

namespace qm::wallet {
namespace {

// A nullable integer column has two stored values that read as absent: null and
// db::kAutoIncrement. Their neighbours must survive, so 0, INT64_MAX and kAutoIncrement + 1 come
// back as plain numbers.
TEST(StorageJsonTest, OptionalIntegerColumnsReadNoneForNullAndTheMarker) {
  auto schema = std::make_shared<const db::CollectionSchema>(
      "Probe", std::vector<db::PropertySchema>{db::prop::integer("n", true), db::prop::text("t", true),
                                               db::prop::dateTime("d", true), db::prop::textList("l")});
  struct Case {
    const char* name;
    db::DbValue stored;
    std::optional<std::int64_t> reads;
  };
  const Case cases[] = {
      {"null", db::DbValue(), std::nullopt},
      {"marker", db::DbValue(db::kAutoIncrement), std::nullopt},
      {"zero", db::DbValue(std::int64_t{0}), 0},
      {"largest", db::DbValue(INT64_MAX), INT64_MAX},
      {"marker plus one", db::DbValue(db::kAutoIncrement + 1), db::kAutoIncrement + 1},
  };
  for (const auto& c : cases) {
    db::Row row(schema);
    row.set("n", c.stored);
    EXPECT_EQ(rowOptionalInt(row, "n"), c.reads) << c.name;
  }
  // Nothing was set on this row, so a column that was never written has to read as absent, or as
  // an empty list, without throwing.
  db::Row empty(schema);
  EXPECT_EQ(rowOptionalText(empty, "t"), std::nullopt);
  EXPECT_EQ(rowOptionalTime(empty, "d"), std::nullopt);
  EXPECT_TRUE(rowTextList(empty, "l").empty());
  // An absent text becomes null while an empty text stays an empty text; merging the two would
  // lose the difference on the next read.
  EXPECT_TRUE(dbOptional(std::optional<std::string>()).isNull());
  EXPECT_EQ(dbOptional(std::optional<std::string>("")), db::DbValue(""));
}

TEST(StorageJsonTest, IsoTimesAreReadStrictlyAndNameTheirKey) {
  Value json = Value::map({{"local", "2024-05-01T13:45:07.123"},
                           {"utc", "2024-05-01T13:45:07.123456Z"},
                           {"bad", "yesterday"},
                           {"number", 17},
                           {"none", nullptr}});
  // Without a trailing "Z" the text is taken as local time; with it, as UTC.
  EXPECT_FALSE(requireIsoTime(json, "local").isUtc());
  // Six fraction digits split into 123 milliseconds and 456 microseconds, so nothing below a
  // millisecond may be cut off.
  EXPECT_EQ(requireIsoTime(json, "utc"), DateTime::utc(2024, 5, 1, 13, 45, 7, 123, 456));
  // For the optional reader a null value and a missing key mean the same; the required reader
  // throws TypeError for both further down.
  EXPECT_EQ(optionalIsoTime(json, "none"), std::nullopt);
  EXPECT_EQ(optionalIsoTime(json, "absent"), std::nullopt);
  try {
    requireIsoTime(json, "bad");
    FAIL() << "a text that is no date was read";
  } catch (const FormatError& e) {
    // The message has to quote the key, because the text "yesterday" alone would not tell which
    // field of a row is bad.
    EXPECT_NE(e.message().find("\"bad\""), std::string::npos) << e.message();
  }
  // Optional covers absence only: a text that is present but malformed still throws.
  EXPECT_THROW(optionalIsoTime(json, "bad"), FormatError);
  // TypeError stands for a missing key, a null, a value that is not text, or a container that is
  // not a map. FormatError is kept for text that does not parse, and callers catch the two
  // separately.
  EXPECT_THROW(requireIsoTime(json, "number"), TypeError);
  EXPECT_THROW(requireIsoTime(json, "absent"), TypeError);
  EXPECT_THROW(requireIsoTime(json, "none"), TypeError);
  EXPECT_THROW(requireIsoTime(Value::list({}), "local"), TypeError);
  // Milliseconds are written even when they are zero, giving ".000Z".
  EXPECT_EQ(jsonTime(DateTime::utc(2024, 5, 1)), Value("2024-05-01T00:00:00.000Z"));
  EXPECT_TRUE(jsonTime(std::optional<DateTime>()).isNull());
}

// What the JSON form of one kind of row must do, filled by jsonCase.
struct JsonFormCase {
  std::string name;
  std::vector<std::string> keys;      // in order
  std::vector<std::string> nullKeys;  // of a row whose optional columns are absent
  // Removing this key or giving it a list must make reading throw TypeError, so it has to name a
  // column that may not be absent.
  const char* requiredKey;
  // Written from a row with every column set, so no value in it may be null.
  Value full;
  // Written from a value-initialized row, so exactly the optional columns are null.
  Value sparse;
  // fromJson(json) back to JSON, and whether the rebuilt row equals the row
  // that wrote `json` (columns only) and has no id.
  std::function<Value(const Value&)> reread;
  // The flag picks the remembered row to compare with: the filled one when true, the sparse one
  // when false.
  std::function<bool(const Value&, bool full)> rebuildsEqual;
};

// E is known only inside this function. The lambdas capture their rows by value because the
// returned case outlives the locals here.
template <class E>
JsonFormCase jsonCase(std::string name, E full, std::vector<std::string> keys, std::vector<std::string> nullKeys,
                      const char* requiredKey) {
  E sparse{};
  // A real id is set so that the sparse form also proves that toJson leaves the id out.
  sparse.id = 99;
  // fromJson leaves the id at db::kAutoIncrement, so the expected rows get that id too and the
  // comparison comes down to the columns.
  E fullColumns = full;
  fullColumns.id = db::kAutoIncrement;
  E sparseColumns = sparse;
  sparseColumns.id = db::kAutoIncrement;
  // The values are positional and must follow the field order of JsonFormCase.
  return JsonFormCase{
      std::move(name),
      std::move(keys),
      std::move(nullKeys),
      requiredKey,
      full.toJson(),
      sparse.toJson(),
      [](const Value& json) { return E::fromJson(json).toJson(); },
      [fullColumns, sparseColumns](const Value& json, bool isFull) {
        E back = E::fromJson(json);
        return back.id == db::kAutoIncrement && back == (isFull ? fullColumns : sparseColumns);
      },
  };
}

// Both key lists are in writing order, since the test compares them as vectors. A column added to
// a row's toJson must be added to its list here, and to the null list as well if it may be absent.
std::vector<JsonFormCase> jsonFormCases() {
  using testing::fullAddressRow;
  std::vector<JsonFormCase> cases;
  cases.push_back(jsonCase("wallet", testing::fullWalletRow(),
                           {"walletId", "name", "walletType", "network", "rootAddress", "derivationIndex",
                            "isCreated", "createdAt", "lastAccessedAt", "metadataJson", "aggregateVersion",
                            "confirmedBalance", "unconfirmedBalance", "addressesJson", "publicKeysJson"},
                           {"rootAddress"}, "aggregateVersion"));
  cases.push_back(jsonCase("address", fullAddressRow(),
                           {"walletId", "address", "scriptType", "derivationPath", "derivationIndex", "chain",
                            "isChange", "type42SenderPublicKey", "type42InvoiceNumber", "type42AnchorPublicKey",
                            "type42AnchorContext", "label", "purpose", "firstUsedAt", "lastUsedAt", "usageCount",
                            "balance", "createdAt", "isWatched"},
                           {"derivationPath", "derivationIndex", "chain", "type42SenderPublicKey",
                            "type42InvoiceNumber", "type42AnchorPublicKey", "type42AnchorContext", "label",
                            "firstUsedAt", "lastUsedAt"},
                           "isWatched"));
  cases.push_back(jsonCase("transaction", testing::fullTransactionRow(),
                           {"walletId",     "txid",           "rawHex",     "blockHeight",
                            "blockHash",    "confirmations",  "totalInput", "totalOutput",
                            "fee",          "netAmount",      "isIncoming", "isOutgoing",
                            "status",       "createdAt",      "updatedAt",  "confirmedAt",
                            "broadcastAt",  "counterparty",   "notes",      "receivingAddressesJson",
                            "sendingAddressesJson", "primaryCounterparty", "counterpartyMarker", "lockTime",
                            "version"},
                           {"blockHeight", "blockHash", "updatedAt", "confirmedAt", "broadcastAt", "counterparty",
                            "notes", "primaryCounterparty", "counterpartyMarker", "lockTime", "version"},
                           "receivingAddressesJson"));
  // vout is 0 in the filled row and still has to be written as a number; only the sparse row has
  // it null.
  cases.push_back(jsonCase("transaction address", testing::fullTransactionAddressRow(),
                           {"walletId", "txid", "address", "direction", "amount", "vout", "vin", "createdAt",
                            "walletIdAddress", "walletIdTxid"},
                           {"vout", "vin"}, "walletIdTxid"));
  cases.push_back(jsonCase("invoice", testing::fullInvoiceRow(),
                           {"invoiceId", "walletId", "addressesJson", "amount", "description", "status",
                            "createdAt", "expiresAt", "paidAt", "paymentTxid", "amountReceived", "metadataJson",
                            "outputsJson"},
                           {"description", "expiresAt", "paidAt", "paymentTxid", "amountReceived", "metadataJson",
                            "outputsJson"},
                           "createdAt"));
  return cases;
}

TEST(RowJsonFormsTest, EveryKeyInOrderNullForAbsentAndReadBackWithoutId) {
  for (const auto& c : jsonFormCases()) {
    SCOPED_TRACE(c.name);
    // Comparing the key vectors checks the order as well as the names, for the sparse row too: an
    // absent column keeps its key and is written as null.
    EXPECT_EQ(c.full.asMap().keys(), c.keys);
    EXPECT_EQ(c.sparse.asMap().keys(), c.keys);
    for (const auto& [key, value] : c.full.asMap()) EXPECT_FALSE(value.isNull()) << key;
    std::vector<std::string> nulls;
    for (const auto& [key, value] : c.sparse.asMap()) {
      if (value.isNull()) nulls.push_back(key);
    }
    EXPECT_EQ(nulls, c.nullKeys);
    EXPECT_FALSE(c.full.containsKey("id"));

    EXPECT_TRUE(c.rebuildsEqual(c.full, true));
    EXPECT_TRUE(c.rebuildsEqual(c.sparse, false));
    EXPECT_EQ(c.reread(c.full), c.full);
    // Through JSON text, as a backup file carries it.
    EXPECT_EQ(c.reread(jsonDecode(jsonEncode(c.full))), c.full);

    // without and with return changed copies, so c.full stays intact for the checks that follow.
    EXPECT_THROW(c.reread(c.full.without(c.requiredKey)), TypeError) << c.requiredKey;
    EXPECT_THROW(c.reread(c.full.with(c.requiredKey, Value::list({}))), TypeError) << c.requiredKey;
    // All five kinds have "createdAt", so one probe fits them all. The value is text and passes
    // the type check, then fails as a date.
    EXPECT_THROW(c.reread(c.full.with("createdAt", "01/05/2024")), FormatError);
    // A list around a valid row is still not a map.
    EXPECT_THROW(c.reread(Value::list({c.full})), TypeError);
  }
}

TEST(RowJsonFormsTest, RowSpecificReadingRules) {
  // A wallet keeps its network text as given and is never restored deleted.
  Value wallet = testing::fullWalletRow().toJson().with("network", "main").with("isDeleted", true);
  // "isDeleted" is not among the keys toJson writes; the reader ignores it even when the JSON
  // supplies it.
  WalletMetadataEntity w = WalletMetadataEntity::fromJson(wallet);
  EXPECT_EQ(w.network, "main");
  EXPECT_FALSE(w.isDeleted);
  EXPECT_FALSE(WalletMetadataEntity::fromJson(wallet.without("rootAddress")).rootAddress.has_value());

  // An address's null derivation index reads absent.
  AddressEntity a = AddressEntity::fromJson(testing::fullAddressRow().toJson().with("derivationIndex", nullptr));
  EXPECT_FALSE(a.derivationIndex.has_value());
  // The text "1" is not converted to a number, even for an optional integer.
  EXPECT_THROW(AddressEntity::fromJson(testing::fullAddressRow().toJson().with("chain", "1")), TypeError);

  // A junction row keeps vout 0 as 0; vin and vout may be left out.
  TransactionAddressEntity out = testing::fullTransactionAddressRow();
  // The sample sets both positions; clearing vin leaves a row where a present 0 and an absent
  // value can be told apart.
  out.vin.reset();
  Value outJson = out.toJson();
  EXPECT_EQ(outJson["vout"], Value(0));
  EXPECT_TRUE(outJson["vin"].isNull());
  // A missing key reads the same as a null one.
  TransactionAddressEntity bare = TransactionAddressEntity::fromJson(outJson.without("vout").without("vin"));
  EXPECT_FALSE(bare.vout.has_value());
  EXPECT_FALSE(bare.vin.has_value());

  // An invoice without "paidAt" reads without it.
  EXPECT_FALSE(InvoiceEntity::fromJson(testing::fullInvoiceRow().toJson().without("paidAt")).paidAt.has_value());

  // Times written from UTC keep their "Z" and read back as the same instant.
  BitcoinTransactionEntity t = testing::fullTransactionRow();
  // The sample rows hold local times, so a UTC time is put in here to get the "Z" form.
  t.createdAt = DateTime::utc(2024, 5, 1, 12, 30);
  Value tJson = t.toJson();
  EXPECT_EQ(tJson["createdAt"], Value("2024-05-01T12:30:00.000Z"));
  EXPECT_EQ(BitcoinTransactionEntity::fromJson(tJson).createdAt, t.createdAt);
}

}  // namespace
}  // namespace qm::wallet
