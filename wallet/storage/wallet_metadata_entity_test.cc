#include "wallet/storage/wallet_metadata_entity.h"

#include <gtest/gtest.h>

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
