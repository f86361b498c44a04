// This side's part of the transaction that ends a channel: which of the
// channel's transactions counts as the return leg, how it is recorded in
// the wallet (once per txid, a pending coin per output to this side), and
// when the network counts as holding it.

#include <gtest/gtest.h>

#include "wallet/actors/payment_channel_ending_test_support.h"

namespace qm::wallet::testing {
namespace payment_channel_return_leg_test_detail {

// Fixture for the return leg. The first test opens and pays one channel, then calls the manager's
// inner steps directly through PaymentChannelEndingTestPeer with transactions built here. The
// second goes through the public close message and varies what the network answers. Both judge the
// result by the wallet's mail, coins and transactions and by the channel's state.
class PaymentChannelReturnLegTest : public PaymentChannelEndingTest {
 protected:
  // A transaction spending the channel's funding output (signed or not)
  // paying `outputs`.
  static bsv::Transaction spendOf(const Channel& c, std::vector<bsv::TxOutput> outputs, bool withScript = true) {
    bsv::Transaction tx;
    bsv::TxInput input;
    // The outpoint is worked out from the funding hex itself, so the spend points at the channel's
    // real funding output.
    input.prevout.txid = bsv::Transaction::fromHex(c.fundingTxHex).hash();
    input.prevout.index = static_cast<std::uint32_t>(c.fundingOutputIndex);
    // A few bytes stand in for a signature. Recording a leg does not verify the script, and
    // choosing a leg only asks whether one is there.
    if (withScript) input.unlockingScript = bsv::Script(bsv::Bytes{0x00, 0x01, 0x01});
    tx.inputs.push_back(input);
    tx.outputs = std::move(outputs);
    return tx;
  }
  static bsv::TxOutput to(const std::string& address, std::uint64_t satoshis) {
    return bsv::TxOutput{satoshis, bsv::Address::fromString(address).lockingScript()};
  }
};

// The cases share one channel and its wallet and must run in the order listed: the third expects
// the transaction that the second has recorded.
TEST_F(PaymentChannelReturnLegTest, ReturnLegTable) {
  Channel c = opened("leg");
  const Paid paid = pay(c, 3'000);
  auto client = details(c.client);
  auto server = details(c.server);
  // Both sides must hold what the cases read: the client its signed refund, the server its signed
  // latest payment. Stopping here avoids reading through empty optionals later.
  ASSERT_TRUE(client && client->signedRefundTxHex && server && server->latestPaymentTxHex);
  const std::string refundTxId = bsv::Transaction::fromHex(*client->signedRefundTxHex).txid();

  const bsv::Transaction nothingToServer = spendOf(c, {to(c.clientAddress, 19'000)});
  // The peer's output sits between the two to the server. An implementation that numbered its own
  // coins 0 and 1 would be caught, because the right indexes are 0 and 2.
  const bsv::Transaction twiceToServer =
      spendOf(c, {to(c.serverAddress, 7'000), to(c.clientAddress, 5'000), to(c.serverAddress, 6'000)});

  struct Case {
    const char* name;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"a settlement paying this side nothing is recorded with received 0 and no coin",
       [&] {
         // The mail count is taken first, so that only commands caused by this recording are
         // counted and searched.
         const std::size_t before = walletMail->size();
         const std::string txid = run(PaymentChannelEndingTestPeer::recordReturnLeg(
             *channelManager, c.server, server, nothingToServer, c.serverAddress));
         idle();
         EXPECT_EQ(txid, nothingToServer.txid());
         ASSERT_EQ(walletCommands("RecordImportedTransactionCommand", before), 1u);
         EXPECT_EQ(walletCommands("ReceiveUTXOCommand", before), 0u);
         // Looks through all the new mail because the import need not be the last command. The
         // assertion above has already made sure that there is exactly one.
         for (std::size_t i = before; i < walletMail->size(); ++i) {
           if (auto r = std::dynamic_pointer_cast<const RecordImportedTransactionCommand>((*walletMail)[i].command)) {
             EXPECT_EQ(r->walletReceivedSats, 0);
             EXPECT_TRUE(r->walletReceivingAddresses.empty());
             EXPECT_EQ(r->sendingAddresses, std::vector<std::string>{"channel:" + c.server});
             // The input total is the channel's funding of 20000 and the output total is 19000, so
             // the wallet can see that 1000 went to the fee.
             EXPECT_EQ(r->totalInputSats, 20'000);
             EXPECT_EQ(r->totalOutputSats, 19'000);
             ASSERT_EQ(r->ancestors.size(), 1u);
             EXPECT_EQ(r->ancestors[0].txid, c.fundingTxId);
             // The marker names the other party, so the server's wallet records the client.
             EXPECT_EQ(r->counterpartyMarker, std::optional<std::string>("peer-client"));
             EXPECT_FALSE(r->blockHeight.has_value());
           }
         }
         EXPECT_TRUE(walletTransaction("ws", txid).has_value());
         EXPECT_TRUE(coinsOf("ws", txid).empty());
         EXPECT_TRUE(logged("(0 sats to " + c.serverAddress + ", unproven)", Level::INFO));
       }},
      {"two outputs to this side give two pending coins at their own indexes",
       [&] {
         const std::string txid = run(PaymentChannelEndingTestPeer::recordReturnLeg(
             *channelManager, c.server, server, twiceToServer, c.serverAddress));
         idle();
         const std::vector<BitcoinUtxo> coins = coinsOf("ws", txid);
         ASSERT_EQ(coins.size(), 2u);
         // Keyed by output index, so the comparison does not depend on the order in which the
         // wallet lists its coins.
         std::map<std::int64_t, std::int64_t> byIndex;
         for (const BitcoinUtxo& coin : coins) {
           EXPECT_EQ(coin.status, UTXOStatus::pending) << coin.vout;
           EXPECT_EQ(coin.address, c.serverAddress);
           byIndex[coin.vout] = coin.satoshis.toInt64();
         }
         // Only the outputs of 7000 and 6000 become coins. The 5000 at index 1 belongs to the
         // client and must not appear, which also gives the 13000 in the log line.
         EXPECT_EQ(byIndex, (std::map<std::int64_t, std::int64_t>{{0, 7'000}, {2, 6'000}}));
         EXPECT_TRUE(logged("(13000 sats to " + c.serverAddress + ", unproven)", Level::INFO));
       }},
      {"a txid the wallet holds sends no wallet command",
       [&] {
         // The previous case recorded this same transaction, so the early check finds its txid.
         // The call still returns it, but the mail count must not move.
         const std::size_t before = walletMail->size();
         const std::string txid = run(PaymentChannelEndingTestPeer::recordReturnLeg(
             *channelManager, c.server, server, twiceToServer, c.serverAddress));
         EXPECT_EQ(txid, twiceToServer.txid());
         EXPECT_EQ(walletMail->size(), before);
       }},
      {"preferTxId naming a transaction the channel holds only unsigned gives no return leg",
       [&] {
         // The client's latest payment is its own unsigned copy; its refund
         // is signed and would count without the preference.
         EXPECT_EQ(PaymentChannelEndingTestPeer::returnLegHex(*channelManager, *client, true, paid.txid), std::nullopt);
         EXPECT_EQ(PaymentChannelEndingTestPeer::returnLegHex(*channelManager, *client, true, std::nullopt),
                   client->signedRefundTxHex);
         // With the refund ruled out, only the unsigned payment remains, and that never counts.
         EXPECT_EQ(PaymentChannelEndingTestPeer::returnLegHex(*channelManager, *client, false, std::nullopt),
                   std::nullopt);
         // Naming the refund's txid selects it even though the latest payment comes first in the
         // list.
         EXPECT_EQ(PaymentChannelEndingTestPeer::returnLegHex(*channelManager, *client, true, refundTxId),
                   client->signedRefundTxHex);
         // The server's fully signed latest payment is its leg.
         EXPECT_EQ(PaymentChannelEndingTestPeer::returnLegHex(*channelManager, *server, false, std::nullopt),
                   paid.signedHex);
       }},
      {"a candidate that does not parse is skipped with a warning",
       [&] {
         // Copies the server's real state and damages only the payment hex, so the empty result
         // and the warning both come from that one field.
         FullChannelStateFields broken = *server;
         broken.latestPaymentTxHex = "00zz";
         EXPECT_EQ(PaymentChannelEndingTestPeer::returnLegHex(*channelManager, FullChannelStateResponse(broken), true,
                                                              std::nullopt),
                   std::nullopt);
         EXPECT_TRUE(logged("Channel " + c.server + ": a candidate settlement transaction does not parse: ",
                            Level::WARNING));
       }},
      {"the funding-spend BEEF holds the funding and the spend, unproven, in that order",
       [&] {
         const std::optional<std::string> hex = PaymentChannelEndingTestPeer::fundingSpendBeef(*server, paid.signedHex);
         ASSERT_TRUE(hex);
         // The result is parsed back, so the order, the flags and the absence of proofs are
         // checked on the structure and not on one long string.
         const BEEF beef = BEEF::parse(bsv::fromHex(*hex));
         EXPECT_TRUE(beef.bumps.empty());
         ASSERT_EQ(beef.transactions.size(), 2u);
         EXPECT_EQ(bsv::toHex(beef.transactions[0]), c.fundingTxHex);
         EXPECT_EQ(bsv::toHex(beef.transactions[1]), paid.signedHex);
         EXPECT_EQ(beef.hasBump, (std::vector<bool>{false, false}));
         // The first four bytes, eight hex digits, are the version marker by which a reader
         // recognises the format.
         EXPECT_EQ(hex->substr(0, 8), "0100beef");
         // Without the funding hex there is no parent to pack, so the result is empty even though
         // the spend itself is present.
         FullChannelStateFields noFunding = *server;
         noFunding.fundingTxHex = std::nullopt;
         EXPECT_EQ(PaymentChannelEndingTestPeer::fundingSpendBeef(FullChannelStateResponse(noFunding), paid.signedHex),
                   std::nullopt);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.act();
  }
}

// Closes a paid channel from the server's side under four network answers. Being accepted for
// submission is not enough: the answer must mean that the network really holds the settlement.
TEST_F(PaymentChannelReturnLegTest, OnlyTheNetworkHoldingTheSettlementCounts) {
  struct Case {
    const char* name;
    std::optional<qm::testing::ArcScriptedAnswer> answer;  // none: SEEN_ON_NETWORK
    std::string error;                                     // empty: the close succeeds
  };
  // The first two rows are answers that count as held. An orphan is waiting for an input the node
  // does not know, and a double spend may lose to its rival, so neither may be recorded as
  // received.
  const Case cases[] = {
      {"seen on the network", std::nullopt, ""},
      {"seen by several nodes", qm::testing::ArcScriptedAnswer::status("SEEN_MULTIPLE_NODES"), ""},
      {"orphan mempool", qm::testing::ArcScriptedAnswer::status("SEEN_IN_ORPHAN_MEMPOOL"),
       "ARC reports it in the orphan mempool, so one of its inputs is unknown or already spent"},
      {"double spend", qm::testing::ArcScriptedAnswer::doubleSpend({std::string(64, 'd')}),
       "is contested: ARC reports another spend of its inputs"},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The counter gives every case its own channel, since a closed or closing one cannot serve the
    // next case.
    Channel c = opened("arc" + std::to_string(n++));
    const Paid paid = pay(c, 2'500);
    // The answer is tied to the payment's txid and has to be in place before the close submits it.
    if (k.answer) fakeArc->script(paid.txid, {*k.answer});
    auto closed = ask<ChannelClosedResponse>(
        std::make_shared<CloseChannelMessage>(CloseChannelMessageFields{.channelId = c.server, .reason = "done"}));
    ASSERT_TRUE(closed);
    // Holds in the failing cases too: an unfavourable answer does not make the same close submit
    // the transaction again.
    EXPECT_EQ(submissionsOf(paid.txid), 1u);
    if (k.error.empty()) {
      EXPECT_TRUE(closed->success) << closed->error.value_or("");
      EXPECT_EQ(closed->settlementTxId, std::optional<std::string>(paid.txid));
      EXPECT_EQ(details(c.server)->status, "closed");
      continue;
    }
    EXPECT_FALSE(closed->success);
    // The full error is longer than either part, so the test looks inside it for the label naming
    // the settlement and the channel, and for the reason.
    const std::string label = "settlement " + paid.txid + " of channel " + c.server;
    EXPECT_NE(closed->error.value_or("").find(label), std::string::npos) << closed->error.value_or("");
    EXPECT_NE(closed->error.value_or("").find(k.error), std::string::npos) << closed->error.value_or("");
    EXPECT_TRUE(logged("Closing channel " + c.server + " failed: ", Level::WARNING));
    // Nothing is recorded for a transaction the network does not hold.
    EXPECT_FALSE(walletTransaction("ws", paid.txid).has_value());
    // The channel stays in "closing" and does not become "closed", so its state does not claim an
    // ending that the network has not confirmed.
    EXPECT_EQ(details(c.server)->status, "closing");
  }
}

}  // namespace payment_channel_return_leg_test_detail
}  // namespace qm::wallet::testing
