#include "app/wallet_worker/worker_payment_inputs.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/held_payment_messages.h"
#include "app/wallet_worker/key_messages.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/log/errors.h"
#include "platform/value/hex.h"
#include "testing/tz_guard.h"
#include "wallet/actors/coordinator_messages.h"
#include "wallet/storage/bitcoin_utxo_entity.h"
#include "wallet/storage/vaduzored_schemas.h"

namespace qm::app::worker {
namespace {

constexpr const char* kAnchorKey = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
constexpr const char* kSenderKey = "02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5";

TEST(WorkerPaymentInputsTest, Type42DerivationsAreReadInOrderOrRefusedWhole) {
  const TextMap full = {{"anchorPublicKey", kAnchorKey},
                        {"anchorContext", "c0ffee"},
                        {"senderPublicKey", kSenderKey},
                        {"invoiceNumber", "2-3241645161d8-a b"}};
  const TextMap noContext = {
      {"anchorPublicKey", kAnchorKey}, {"senderPublicKey", kSenderKey}, {"invoiceNumber", "inv-2"}};
  const TextMap noInvoice = {{"anchorPublicKey", kAnchorKey}, {"senderPublicKey", kSenderKey}};

  const std::vector<wallet::Type42Derivation> read = parseType42Derivations({full, noContext});
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].invoiceNumber(), "2-3241645161d8-a b");
  EXPECT_EQ(read[0].anchorContext(), std::optional<std::string>("c0ffee"));
  EXPECT_EQ(read[1].invoiceNumber(), "inv-2");
  EXPECT_EQ(read[1].anchorContext(), std::nullopt);

  try {
    parseType42Derivations({full, noInvoice});
    FAIL() << "an entry without an invoice number was read";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.message().rfind("not a type-42 derivation: ", 0), 0u) << e.message();
    EXPECT_NE(e.message().find(kSenderKey), std::string::npos) << "the entry is named: " << e.message();
  }
}

TEST(WorkerPaymentInputsTest, ArchiveStampCarriesHeaderThenOneOutputPerFileHash) {
  const std::vector<wallet::OutputSpecPtr> specs = timestampOutputSpecs("arch-7", {"00ff", "ABcd01"});
  ASSERT_EQ(specs.size(), 3u);
  auto chunksOf = [](const wallet::OutputSpecPtr& spec) {
    auto data = std::dynamic_pointer_cast<const wallet::OPReturnOutputSpec>(spec);
    EXPECT_TRUE(data != nullptr);
    EXPECT_FALSE(data->separateOutputs());
    EXPECT_EQ(spec->amount(), BigInt(0));
    return data->dataChunks();
  };
  const std::vector<Bytes> header = chunksOf(specs[0]);
  ASSERT_EQ(header.size(), 2u);
  EXPECT_EQ(std::string(header[0].begin(), header[0].end()), "tollamere.ts.v1");
  EXPECT_EQ(std::string(header[1].begin(), header[1].end()), "arch-7");
  EXPECT_EQ(specs[0]->label(), std::optional<std::string>("Timestamp header"));
  EXPECT_EQ(chunksOf(specs[1]), std::vector<Bytes>{hexDecode("00ff")});
  EXPECT_EQ(chunksOf(specs[2]), std::vector<Bytes>{hexDecode("abcd01")});
  EXPECT_EQ(specs[2]->label(), std::optional<std::string>("File hash"));

  EXPECT_EQ(timestampInvoiceId("arch-7", 1767225600123), "ts-arch-7-1767225600123");

  struct Case {
    const char* name;
    std::string hash;
  };
  const Case bad[] = {{"odd length", "abc"}, {"not hex", "zz"}};
  for (const Case& c : bad) {
    EXPECT_THROW(timestampOutputSpecs("arch-7", {"00", c.hash}), FormatError) << c.name;
  }
}

TEST(WorkerPaymentInputsTest, LockTimeIsLocalWithThreeFractionDigitsAndNoZone) {
  qm::testing::TzGuard zone("UTC-2");
  EXPECT_EQ(channelLockTimeText(1767225600), "2026-01-01T02:00:00.000");
}

TEST(WorkerPaymentInputsTest, SplitWithoutLargestCountSetsNoCap) {
  SplitUTXOsToBenfordCommand open({.walletId = "w1", .targetUtxoCount = 5});
  const auto fields = benfordSplitFieldsOf(open);
  EXPECT_EQ(fields.walletId, "w1");
  EXPECT_EQ(fields.targetUtxoCount, 5);
  EXPECT_EQ(fields.maxUtxosToSplit, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(fields.utxoKeys, std::nullopt);
  EXPECT_EQ(fields.partSats, std::nullopt);
  EXPECT_EQ(fields.minPartSats, std::nullopt);

  SplitUTXOsToBenfordCommand capped({.walletId = "w1",
                                     .targetUtxoCount = 5,
                                     .maxUtxosToSplit = 2,
                                     .utxoKeys = std::vector<std::string>{"aa:0"},
                                     .partSats = 1200,
                                     .minPartSats = 300});
  const auto cappedFields = benfordSplitFieldsOf(capped);
  EXPECT_EQ(cappedFields.maxUtxosToSplit, 2);
  EXPECT_EQ(cappedFields.utxoKeys, std::optional<std::vector<std::string>>({"aa:0"}));
  EXPECT_EQ(cappedFields.partSats, std::optional<BigInt>(BigInt(1200)));
  EXPECT_EQ(cappedFields.minPartSats, std::optional<BigInt>(BigInt(300)));
}

TEST(WorkerPaymentInputsTest, Brc100OperationMustBeNamedExactlyAndOperandsMustDecode) {
  auto message = [](std::string operation, std::string data, std::optional<std::string> proof) {
    Brc100KeyOperationCommandKeys keys{.walletId = "w1",
                                       .anchorContextHex = "00",
                                       .operation = std::move(operation),
                                       .securityLevel = 2,
                                       .protocolName = "quillmoor test",
                                       .keyID = "1",
                                       .requestId = "r1"};
    keys.dataBase64 = crypto::SecretBytes(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    keys.proofBase64 = std::move(proof);
    return Brc100KeyOperationCommand(std::move(keys));
  };
  EXPECT_EQ(brc100RequestOf(message("GetPublicKey", "", std::nullopt)), std::nullopt);
  EXPECT_EQ(brc100RequestOf(message("getpublickey", "", std::nullopt)), std::nullopt);

  const auto request = brc100RequestOf(message("verifyHmac", "AasC", std::string("/w==")));
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->operation(), wallet::Brc100KeyOperation::verifyHmac);
  EXPECT_EQ(request->data(), (crypto::Bytes{0x01, 0xab, 0x02}));
  EXPECT_EQ(request->proof(), std::optional<crypto::Bytes>(crypto::Bytes{0xff}));
  EXPECT_EQ(request->securityLevel(), 2);
  EXPECT_EQ(request->protocolName(), "quillmoor test");

  struct Case {
    const char* name;
    std::string data;
    std::optional<std::string> proof;
  };
  const Case bad[] = {{"data not base64", "AasC!", std::nullopt},
                      {"data missing padding", "AQ", std::nullopt},
                      {"proof not base64", "", std::string("*")}};
  for (const Case& c : bad) {
    EXPECT_THROW(brc100RequestOf(message("createHmac", c.data, c.proof)), FormatError) << c.name;
  }
}

class TokenListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = db::Database::open(
        {.directory = dir_.path(), .name = "tokens", .schemas = wallet::VadUzoredSchemas::allSchemas()});
  }
  void TearDown() override { database_->close(); }

  void put(std::string walletId, std::string txid, std::string status, std::optional<std::string> metadata,
           std::optional<std::string> spentIn = std::nullopt) {
    wallet::BitcoinUtxoEntity row;
    row.walletId = std::move(walletId);
    row.txid = txid;
    row.vout = 0;
    row.utxoKey = txid + ":0";
    row.satoshis = "18446744073709551617";
    row.scriptPubKey = "51";
    row.status = std::move(status);
    row.pluginMetadataJson = std::move(metadata);
    row.spentInTxId = std::move(spentIn);
    wallet::bitcoinUtxoEntitys(*database_).put(row);
  }

  std::shared_ptr<EventLoop> loop_ = EventLoop::createVirtual();
  db::testing::TempDir dir_;
  std::shared_ptr<db::Database> database_;
};

TEST_F(TokenListingTest, OnlyUnspentAvailableOrPendingCoinsOfThePlugin) {
  const std::string mine = R"({"pluginId":"pushdrop","fields":["a"]})";
  put("w1", "aa", "available", mine);
  put("w1", "bb", "pending", mine);
  put("w1", "cc", "reserved", mine);
  put("w1", "dd", "available", mine, std::string("ee"));
  put("w1", "ff", "available", R"({"pluginId":"other"})");
  put("w1", "gg", "available", R"([{"pluginId":"pushdrop"}])");
  put("w1", "hh", "available", std::nullopt);
  put("w2", "ii", "available", mine);

  const std::vector<TokenOutput> outputs = listTokenOutputs(*database_, "w1", "pushdrop");
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].txid, "aa");
  EXPECT_EQ(outputs[0].status, "available");
  EXPECT_EQ(outputs[0].satoshis, BigInt::parse("18446744073709551617"));
  EXPECT_EQ(outputs[0].lockingScriptHex, "51");
  EXPECT_EQ(outputs[0].metadata.find("pluginId")->asText(), "pushdrop");
  EXPECT_EQ(outputs[1].txid, "bb");
  EXPECT_EQ(outputs[1].status, "pending");

  put("w1", "jj", "available", "{not json");
  EXPECT_THROW(listTokenOutputs(*database_, "w1", "pushdrop"), FormatError);
}

}  // namespace
}  // namespace qm::app::worker
