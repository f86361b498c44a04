// One channel from its opening to its settlement in one actor system: the
// client pays three times through the manager, both sides close, the server
// broadcasts its fully signed latest payment through the ARC actor on the
// loopback processor and hands it to the client, and each wallet records
// its own output of it. Nothing is lost on the way: what the two wallets
// hold afterwards is what the client had less the two transactions' fees.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wallet/actors/payment_channel_ending_test_support.h"

namespace qm::wallet::testing {
namespace payment_channel_whole_test_detail {

class PaymentChannelWholeTest : public PaymentChannelEndingTest {
 protected:
  // The client pays through the manager; the server acknowledges what the
  // client journaled, as the peer adapter carries it across.
  void payThroughTheManager(const Channel& c, std::int64_t amount, std::int64_t sequence) {
    const std::string where = "payment " + std::to_string(sequence) + " of " + std::to_string(amount);
    auto recorded = ask<PaymentRecordedResponse>(std::make_shared<RecordPaymentMessage>(RecordPaymentMessageFields{
        .channelId = c.client, .walletId = "wc", .amountSats = BigInt(amount), .description = "coffee"}));
    ASSERT_TRUE(recorded && recorded->success) << where << ": " << (recorded ? recorded->error.value_or("") : "no reply");
    auto proposals = channelEvents<PaymentRecordedEvent>(c.client);
    ASSERT_FALSE(proposals.empty()) << where;
    const PaymentRecordedEvent& p = *proposals.back();
    ASSERT_EQ(p.sequenceNumber, sequence) << where;
    auto acknowledged = ask<PaymentAcknowledgedResponse>(std::make_shared<AcknowledgePaymentMessage>(
        AcknowledgePaymentMessageFields{.channelId = c.server, .walletId = "ws", .amountSats = p.amountSats,
                                        .paymentTxHex = p.paymentTxHex, .clientSignatureHex = p.clientSignatureHex,
                                        .proposedSequence = p.sequenceNumber,
                                        .proposedClientBalance = p.newClientBalanceSats,
                                        .proposedServerBalance = p.newServerBalanceSats}));
    ASSERT_TRUE(acknowledged && acknowledged->success)
        << where << ": " << (acknowledged ? acknowledged->error.value_or("") : "no reply");
    EXPECT_EQ(acknowledged->sequenceNumber, sequence) << where;
    EXPECT_FALSE(acknowledged->repeat) << where;
  }

  std::shared_ptr<const ChannelClosedResponse> close(const std::string& channelId) {
    return ask<ChannelClosedResponse>(
        std::make_shared<CloseChannelMessage>(CloseChannelMessageFields{.channelId = channelId, .reason = "done"}));
  }

  // The wallet's balance as its read model shows it to the user: confirmed
  // plus unconfirmed coins, reserved ones left out.
  BigInt walletBalance(const std::string& walletId) {
    BigInt total;
    for (const BitcoinUtxo& coin : run(readModel->getUTXOs(walletId))) {
      if (coin.status == UTXOStatus::available || coin.status == UTXOStatus::pending) total += coin.satoshis;
    }
    return total;
  }
};

TEST_F(PaymentChannelWholeTest, OpenThreePaymentsCloseAndSettleLeaveBothWalletsWhole) {
  const std::int64_t funding = 20'000;
  Channel c = opened("whole", funding);
  ASSERT_EQ(details(c.client)->status, "open");
  ASSERT_EQ(details(c.server)->status, "open");

  // What the client had before it funded the channel: the coin of fund()
  // (funding plus 5,000). The funding transaction's fee left it then.
  const bsv::Transaction fundingTx = bsv::Transaction::fromHex(c.fundingTxHex);
  std::int64_t fundingOutputs = 0;
  for (const auto& output : fundingTx.outputs) fundingOutputs += static_cast<std::int64_t>(output.satoshis);
  const std::int64_t fundingFee = c.fundingInputSats - fundingOutputs;
  ASSERT_GT(fundingFee, 0);
  ASSERT_EQ(c.fundingInputSats, funding + 5'000);

  const std::int64_t amounts[] = {1'000, 2'000, 3'000};
  std::int64_t sequence = 0;
  for (const std::int64_t amount : amounts) payThroughTheManager(c, amount, ++sequence);
  const std::int64_t paid = 6'000;
  for (const std::string& side : {c.client, c.server}) {
    auto state = details(side);
    EXPECT_EQ(state->latestSequenceNumber, 3) << side;
    EXPECT_EQ(state->serverBalanceSats, BigInt(paid)) << side;
    EXPECT_EQ(state->clientBalanceSats, BigInt(funding - paid)) << side;
  }

  // The client closes first and waits; the server settles.
  auto clientClose = close(c.client);
  ASSERT_TRUE(clientClose && clientClose->success) << (clientClose ? clientClose->error.value_or("") : "no reply");
  EXPECT_EQ(clientClose->settlementTxId, std::nullopt);
  EXPECT_EQ(details(c.client)->status, "closing");

  auto serverClose = close(c.server);
  ASSERT_TRUE(serverClose && serverClose->success) << (serverClose ? serverClose->error.value_or("") : "no reply");
  ASSERT_TRUE(serverClose->settlementTxId.has_value());
  const std::string settlementTxId = *serverClose->settlementTxId;
  EXPECT_EQ(details(c.server)->status, "closed");
  auto serverClosed = channelEvents<ChannelClosedEvent>(c.server);
  ASSERT_EQ(serverClosed.size(), 1u);
  ASSERT_TRUE(serverClosed[0]->settlementTxHex.has_value());
  const std::string settlementHex = *serverClosed[0]->settlementTxHex;
  const bsv::Transaction settlement = bsv::Transaction::fromHex(settlementHex);
  EXPECT_EQ(settlement.txid(), settlementTxId);
  EXPECT_EQ(settlement.inputs[0].sequence, 3u);
  EXPECT_TRUE(spendsFunding(c, settlementHex));
  EXPECT_EQ(submissionsOf(settlementTxId), 1u);

  // The server hands the settlement over, as the peer adapter does from the
  // server's close.
  auto handedOver = ask<ChannelClosedResponse>(std::make_shared<RecordSettlementMessage>(
      RecordSettlementMessageFields{.channelId = c.client, .settlementTxHex = settlementHex}));
  ASSERT_TRUE(handedOver && handedOver->success) << (handedOver ? handedOver->error.value_or("") : "no reply");
  EXPECT_EQ(handedOver->settlementTxId, std::optional(settlementTxId));
  EXPECT_EQ(details(c.client)->status, "closed");
  // The client does not broadcast what the server already did.
  EXPECT_EQ(submissionsOf(settlementTxId), 1u);

  // Both sides journaled the same end, and each wallet its return leg.
  const std::int64_t settlementFee = funding - [&] {
    std::int64_t out = 0;
    for (const auto& output : settlement.outputs) out += static_cast<std::int64_t>(output.satoshis);
    return out;
  }();
  ASSERT_GT(settlementFee, 0);
  struct Side {
    std::string name;
    std::string channelId;
    std::string walletId;
    std::string address;
    std::int64_t returned;
  };
  const Side sides[] = {
      {"client", c.client, "wc", c.clientAddress, funding - paid - settlementFee},
      {"server", c.server, "ws", c.serverAddress, paid},
  };
  BigInt returnedToBoth;
  for (const Side& s : sides) {
    SCOPED_TRACE(s.name);
    auto closed = channelEvents<ChannelClosedEvent>(s.channelId);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0]->settlementTxId, settlementTxId);
    EXPECT_EQ(closed[0]->finalServerBalanceSats, BigInt(paid));
    auto state = details(s.channelId);
    EXPECT_TRUE(state->returnLegRecordedInWallet);
    ASSERT_TRUE(walletTransaction(s.walletId, settlementTxId).has_value());
    const std::vector<BitcoinUtxo> coins = coinsOf(s.walletId, settlementTxId);
    ASSERT_EQ(coins.size(), 1u);
    EXPECT_EQ(coins[0].address, s.address);
    EXPECT_EQ(coins[0].satoshis, BigInt(s.returned));
    EXPECT_EQ(coins[0].status, UTXOStatus::pending);
    returnedToBoth += coins[0].satoshis;
  }
  EXPECT_EQ(returnedToBoth, BigInt(funding - settlementFee));

  // Whole: the two wallets hold what the client started with, less the fee
  // of the funding and the fee of the settlement.
  EXPECT_EQ(walletBalance("wc") + walletBalance("ws"), BigInt(c.fundingInputSats - fundingFee - settlementFee));
  EXPECT_EQ(walletBalance("ws"), BigInt(paid));
}

}  // namespace payment_channel_whole_test_detail
}  // namespace qm::wallet::testing
