#include "wallet/storage/wallet_metadata_entity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "wallet/storage/storage_json_test_support.h"

namespace qm::wallet {
namespace {

using testing::localAt;

TEST(WalletMetadataEntityTest, FirstWriteBuildsTheRowFromTheMap) {
  Value metadata = Value::map({{"walletType", "xpub"},
                               {"derivationIndex", "4"},
                               {"aggregateVersion", 9.0},
                               {"confirmedBalance", 1500},
                               {"addressesJson", Value::list({"1A"})},
                               {"free", "kept"}});
  WalletMetadataEntity row =
      WalletMetadataEntity::forStore(std::nullopt, "w1", "Savings", metadata, " LiveNet ", "1Root", localAt());
  EXPECT_EQ(row.id, db::kAutoIncrement);
  EXPECT_EQ(row.walletId, "w1");
  EXPECT_EQ(row.name, "Savings");
  EXPECT_EQ(row.walletType, "xpub");
  EXPECT_EQ(row.network, "mainnet");
  EXPECT_EQ(row.rootAddress, "1Root");
  EXPECT_EQ(row.derivationIndex, 4);
  EXPECT_EQ(row.aggregateVersion, 9);
  EXPECT_TRUE(row.isCreated);
  EXPECT_FALSE(row.isDeleted);
  EXPECT_EQ(row.createdAt, localAt());
  EXPECT_EQ(row.lastAccessedAt, localAt());
  EXPECT_EQ(row.confirmedBalance, "1500");
  EXPECT_EQ(row.unconfirmedBalance, "0");
  EXPECT_EQ(row.addressesJson, R"(["1A"])");
  EXPECT_EQ(row.publicKeysJson, "");
  EXPECT_EQ(row.metadataJson,
            R"({"walletType":"xpub","derivationIndex":4,"aggregateVersion":9,"confirmedBalance":"1500",)"
            R"("addressesJson":"[\"1A\"]","free":"kept"})");

  WalletMetadataEntity bare =
      WalletMetadataEntity::forStore(std::nullopt, "w2", "Bare", Value::emptyMap(), std::nullopt, std::nullopt,
                                     localAt());
  EXPECT_EQ(bare.walletType, "hd");
  EXPECT_EQ(bare.network, "testnet");
  EXPECT_FALSE(bare.rootAddress.has_value());
  EXPECT_EQ(bare.derivationIndex, 0);
  EXPECT_EQ(bare.aggregateVersion, 0);
  EXPECT_EQ(bare.confirmedBalance, "0");
  EXPECT_EQ(bare.addressesJson, "");
  EXPECT_EQ(bare.metadataJson, "{}");
}

TEST(WalletMetadataEntityTest, LaterWritesMergeAndKeepWhatTheFirstWriteDecided) {
  Value first = Value::map({{"walletType", "hd"},
                            {"derivationIndex", 1},
                            {"aggregateVersion", 2},
                            {"confirmedBalance", "10"},
                            {"unconfirmedBalance", "5"},
                            {"addressesJson", "[\"1A\"]"},
                            {"publicKeysJson", "[\"02aa\"]"},
                            {"kept", true}});
  WalletMetadataEntity stored =
      WalletMetadataEntity::forStore(std::nullopt, "w1", "Old", first, "regtest", "1Root", localAt());
  stored.id = 3;

  Value second = Value::map({{"walletType", "wif"},
                             {"derivationIndex", 7},
                             {"aggregateVersion", 8},
                             {"confirmedBalance", "0020"},
                             {"addressesJson", "[]"},
                             {"publicKeysJson", "[]"},
                             {"utxoCount", "3"}});
  WalletMetadataEntity row =
      WalletMetadataEntity::forStore(stored, "w1", "New", second, std::nullopt, std::nullopt, localAt(60));
  EXPECT_EQ(row.id, 3);
  EXPECT_EQ(row.name, "New");
  EXPECT_EQ(row.network, "regtest");
  EXPECT_EQ(row.rootAddress, "1Root");
  EXPECT_EQ(row.createdAt, localAt());
  EXPECT_EQ(row.lastAccessedAt, localAt(60));
  EXPECT_EQ(row.walletType, "hd");
  EXPECT_EQ(row.derivationIndex, 1);
  EXPECT_EQ(row.aggregateVersion, 2);
  EXPECT_EQ(row.addressesJson, "[\"1A\"]");
  EXPECT_EQ(row.publicKeysJson, "[\"02aa\"]");
  EXPECT_EQ(row.confirmedBalance, "20");
  EXPECT_EQ(row.unconfirmedBalance, "5");
  Value merged = jsonDecode(row.metadataJson);
  EXPECT_EQ(merged["walletType"], Value("wif"));
  EXPECT_EQ(merged["derivationIndex"], Value(7));
  EXPECT_EQ(merged["confirmedBalance"], Value("20"));
  EXPECT_EQ(merged["utxoCount"], Value(3));
  EXPECT_EQ(merged["kept"], Value(true));

  WalletMetadataEntity moved =
      WalletMetadataEntity::forStore(stored, "w1", "New", Value::emptyMap(), "main", "1Other", localAt(60));
  EXPECT_EQ(moved.network, "mainnet");
  EXPECT_EQ(moved.rootAddress, "1Other");

  for (const char* unreadable : {"", "not json", "[1,2]"}) {
    WalletMetadataEntity odd = stored;
    odd.metadataJson = unreadable;
    WalletMetadataEntity out = WalletMetadataEntity::forStore(odd, "w1", "New", Value::map({{"a", 1}}),
                                                              std::nullopt, std::nullopt, localAt(60));
    EXPECT_EQ(out.metadataJson, R"({"a":1})") << unreadable;
  }
}

TEST(WalletMetadataEntityTest, TheMetadataTextJustWrittenReadsAsItsJsonDecodes) {
  // A rewrite leaves its text remembered with the value it was written
  // from; every kind a map may hold must read back as a fresh decode would.
  const std::vector<Value> updates = {
      Value::map({{"utxoCount", 3}, {"lastUpdated", "2024-06-01T00:00:00.000Z"}}),
      Value::map({{"confirmedBalance", "20"}, {"note", "caf\u00e9 \"quoted\" \\ tab\t"}}),
      Value::map({{"flags", Value::list({Value(true), Value(false), Value(), Value(-7)})},
                  {"nested", Value::map({{"inner", Value::map({{"deep", "x"}})}, {"n", 0}})}}),
      Value::map({{"rate", 0.5}, {"whole", 2.0}}),
      Value::map({{"big", std::numeric_limits<std::int64_t>::max()}, {"small", std::numeric_limits<std::int64_t>::min()}}),
      Value::emptyMap(),
  };
  WalletMetadataEntity stored =
      WalletMetadataEntity::forStore(std::nullopt, "w1", "Old", Value::map({{"kept", true}}), "main", "1Root", localAt());
  std::size_t checked = 0;
  for (const Value& update : updates) {
    stored = WalletMetadataEntity::forStore(stored, "w1", "Old", update, std::nullopt, std::nullopt, localAt(60));
    const Value remembered = decodeWalletMetadataJson(stored.metadataJson);
    const Value decoded = jsonDecode(stored.metadataJson);
    // Equal entries, and in the same order.
    EXPECT_EQ(remembered, decoded) << stored.metadataJson;
    EXPECT_EQ(jsonEncode(remembered), jsonEncode(decoded));
    ++checked;
  }
  EXPECT_EQ(checked, updates.size());
}

TEST(WalletMetadataEntityTest, ADeletedRowIsReplacedUnderItsIdAndARefusedMapDecidesNothing) {
  WalletMetadataEntity deleted = testing::fullWalletRow();
  deleted.isDeleted = true;
  WalletMetadataEntity row =
      WalletMetadataEntity::forStore(deleted, "w1", "Fresh", Value::emptyMap(), std::nullopt, std::nullopt,
                                     localAt(99));
  EXPECT_EQ(row.id, deleted.id);
  EXPECT_FALSE(row.isDeleted);
  EXPECT_EQ(row.name, "Fresh");
  EXPECT_EQ(row.createdAt, localAt(99));
  EXPECT_EQ(row.aggregateVersion, 0);
  EXPECT_EQ(row.network, "testnet");
  EXPECT_FALSE(row.rootAddress.has_value());

  EXPECT_THROW(WalletMetadataEntity::forStore(testing::fullWalletRow(), "w1", "x",
                                              Value::map({{"confirmedBalance", 1.5}}), std::nullopt, std::nullopt,
                                              localAt()),
               ArgumentError);
}

}  // namespace
}  // namespace qm::wallet
