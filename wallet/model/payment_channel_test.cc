#include "wallet/model/payment_channel.h"

#include <gtest/gtest.h>

#include "platform/value/json.h"
#include "wallet/model/model_test_support.h"

namespace qm::wallet {
namespace {

using testing::at;

PaymentChannel::Fields fresh() {
  return {.channelId = "ch1",
          .walletId = "w",
          .role = PaymentChannelRole::client,
          .clientPeerId = "peerC",
          .serverPeerId = "peerS",
          .clientPubKeyHex = "02aa",
          .fundingAmountSats = 20000,
          .lockTimeUnix = 1700003600,
          .state = PaymentChannelState::opening,
          .clientBalanceSats = 20000,
          .serverBalanceSats = 0,
          .createdAt = at(1700000000)};
}

TEST(PaymentChannel, FreshChannelJsonLeavesOutAbsentKeys) {
  PaymentChannel channel(fresh());
  EXPECT_EQ(jsonEncode(channel.toJson()),
            R"({"channelId":"ch1","walletId":"w","role":"client","clientPeerId":"peerC","serverPeerId":"peerS",)"
            R"("clientPubKeyHex":"02aa","fundingAmountSats":"20000","lockTimeUnix":1700003600,"state":"opening",)"
            R"("clientBalanceSats":"20000","serverBalanceSats":"0","latestSequenceNumber":0,)"
            R"("fundingAncestorTxids":[],"hasFundingMerkleProof":false,"createdAt":"2023-11-14T22:13:20.000Z"})");
}

TEST(PaymentChannel, FullChannelJsonKeepsTheOrder) {
  PaymentChannel::Fields f = fresh();
  f.role = PaymentChannelRole::server;
  f.serverPubKeyHex = "03bb";
  f.clientAddressB58 = "1Client";
  f.serverAddressB58 = "1Server";
  f.state = PaymentChannelState::closed;
  f.clientBalanceSats = BigInt::parse("18446744073709551616");
  f.fundingTxId = "ftx";
  f.fundingTxHex = "0100";
  f.fundingOutputIndex = 0;
  f.refundTxHex = "0200";
  f.refundClientSigHex = "30c";
  f.refundServerSigHex = "30s";
  f.latestSequenceNumber = 4;
  f.latestPaymentTxHex = "0300";
  f.latestPaymentTxId = "ptx";
  f.settlementTxId = "stx";
  f.fundingAncestorTxids = {"p1", "p2"};
  f.hasFundingMerkleProof = true;
  f.context = "coffee";
  f.closedAt = at(1700000060);
  f.errorMessage = "";
  PaymentChannel channel(f);
  Value json = channel.toJson();
  EXPECT_EQ(json.asMap().keys(),
            (std::vector<std::string>{"channelId",          "walletId",           "role",
                                      "clientPeerId",       "serverPeerId",       "clientPubKeyHex",
                                      "serverPubKeyHex",    "clientAddressB58",   "serverAddressB58",
                                      "fundingAmountSats",  "lockTimeUnix",       "state",
                                      "clientBalanceSats",  "serverBalanceSats",  "fundingTxId",
                                      "fundingTxHex",       "fundingOutputIndex", "refundTxHex",
                                      "refundClientSigHex", "refundServerSigHex", "latestSequenceNumber",
                                      "latestPaymentTxHex", "latestPaymentTxId",  "settlementTxId",
                                      "fundingAncestorTxids", "hasFundingMerkleProof", "context",
                                      "createdAt",          "closedAt",           "errorMessage"}));
  EXPECT_EQ(json["role"], Value("server"));
  EXPECT_EQ(json["state"], Value("closed"));
  EXPECT_EQ(json["clientBalanceSats"], Value("18446744073709551616"));
  EXPECT_EQ(json["fundingOutputIndex"], Value(0));
  EXPECT_EQ(json["fundingAncestorTxids"], Value::list({"p1", "p2"}));
  EXPECT_EQ(json["closedAt"], Value("2023-11-14T22:14:20.000Z"));
  // An empty error text is a text, not an absent one.
  EXPECT_EQ(json["errorMessage"], Value(""));
}

TEST(PaymentChannel, EmptyServerKeyBecomesNone) {
  PaymentChannel::Fields f = fresh();
  f.serverPubKeyHex = "";
  PaymentChannel channel(f);
  EXPECT_EQ(channel.serverPubKeyHex(), std::nullopt);
  EXPECT_EQ(channel.toJson().get("serverPubKeyHex"), nullptr);
  // A copy passes through the same normalisation.
  PaymentChannel keyed = channel.copyWith({.serverPubKeyHex = "03bb"});
  EXPECT_EQ(keyed.serverPubKeyHex(), "03bb");
  EXPECT_EQ(keyed.copyWith({.serverPubKeyHex = ""}).serverPubKeyHex(), std::nullopt);
}

TEST(PaymentChannel, IsClosed) {
  for (PaymentChannelState s : enumValues<PaymentChannelState>()) {
    PaymentChannel::Fields f = fresh();
    f.state = s;
    bool closed = s == PaymentChannelState::closed || s == PaymentChannelState::expired;
    EXPECT_EQ(PaymentChannel(f).isClosed(), closed) << s;
  }
}

TEST(PaymentChannel, StoredNamesReadBackWithTheirFallbacks) {
  EXPECT_EQ(enumByName("server", PaymentChannelRole::client), PaymentChannelRole::server);
  EXPECT_EQ(enumByName("Server", PaymentChannelRole::client), PaymentChannelRole::client);
  EXPECT_EQ(enumByName("open", PaymentChannelState::negotiating), PaymentChannelState::open);
  EXPECT_EQ(enumByName("opened", PaymentChannelState::negotiating), PaymentChannelState::negotiating);
}

}  // namespace
}  // namespace qm::wallet
