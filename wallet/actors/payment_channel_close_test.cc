// The cooperative end of a channel: the server settles with its fully
// signed latest payment; the client closes its side and waits for the
// settlement the server hands over, which it takes only when it is one of
// the channel's payments and no worse for it than the latest.

#include <gtest/gtest.h>

#include "wallet/actors/payment_channel_ending_test_support.h"

namespace qm::wallet::testing {
namespace payment_channel_close_test_detail {

// Sends the two messages that end a channel through the actor, as a caller would, and returns the
// reply. The tests then read the journals, the wallets and the log for what the reply does not
// tell.
class PaymentChannelCloseTest : public PaymentChannelEndingTest {
 protected:
  std::shared_ptr<const ChannelClosedResponse> close(const std::string& channelId) {
    return ask<ChannelClosedResponse>(
        std::make_shared<CloseChannelMessage>(CloseChannelMessageFields{.channelId = channelId, .reason = "done"}));
  }
  std::shared_ptr<const ChannelClosedResponse> handOver(const std::string& channelId, const std::string& hex) {
    return ask<ChannelClosedResponse>(std::make_shared<RecordSettlementMessage>(
        RecordSettlementMessageFields{.channelId = channelId, .settlementTxHex = hex}));
  }
  // Writes the outputs in the format the refusal text uses. The two must stay alike to the
  // character, or the expected errors below no longer match.
  static std::string outputsOf(const bsv::Transaction& tx) {
    std::string text;
    for (const auto& output : tx.outputs) {
      text += (text.empty() ? "" : ",") + std::to_string(output.satoshis) + ":" + output.lockingScript.toHex();
    }
    return text;
  }
};

// The rows run in order on the same two channels, and each starts from the status the rows before
// it left behind. Moving or dropping a row changes what the later ones see.
TEST_F(PaymentChannelCloseTest, CloseAndSettlementTable) {
  // Channel a: paid three times; b: never paid.
  Channel a = opened("close-a");
  // The amounts add up on the server's side: 1000, then 3000, then 6000. The end of the test
  // relies on these sums.
  const Paid first = pay(a, 1'000);
  const Paid second = pay(a, 2'000);
  const Paid third = pay(a, 3'000);
  Channel b = opened("close-b");

  // Settlements the client must refuse: each differs from a payment of the
  // channel in one way the check looks at (their signatures are never
  // reached).
  bsv::Transaction later = bsv::Transaction::fromHex(third.signedHex);
  // One above the latest sequence, with the payment otherwise unchanged, so only the sequence
  // comparison can refuse it.
  later.inputs[0].sequence += 1;
  bsv::Transaction twoInputs = bsv::Transaction::fromHex(third.signedHex);
  twoInputs.inputs.push_back(twoInputs.inputs[0]);
  // Points the copied input at another output. The first input stays as it was, so the number of
  // inputs is all that is wrong.
  twoInputs.inputs[1].prevout.index += 1;
  bsv::Transaction moreToServer = bsv::Transaction::fromHex(third.signedHex);
  // Moves one satoshi from the client's output to the server's. The total stays the same, and 6001
  // against a balance of 6000 is just over the limit.
  moreToServer.outputs[0].satoshis += 1;
  moreToServer.outputs[1].satoshis -= 1;
  // Builds the full expected text from the altered transaction. The sequence is written as 3
  // because channel a has three payments.
  const auto refusal = [&](const bsv::Transaction& tx) {
    return "Bad state: Settlement " + tx.txid() + " of channel " + a.client +
           " is not one of its payments up to the latest (sequence 3): " + outputsOf(tx);
  };

  struct Case {
    const char* name;
    // Called only in the loop, so building the table sends nothing; the expected texts are put
    // together before the first row runs.
    std::function<std::shared_ptr<const ChannelClosedResponse>()> act;
    // Compared as the beginning of the reply's error. The row with the unparsable text needs this,
    // as its error ends in the parser's own words.
    std::string error;  // empty: success
    std::optional<std::string> settlementTxId;
    bool alreadyClosed = false;
    std::optional<std::string> settlementTxHex = std::nullopt;
    std::string status = {};  // of the channel afterwards
  };
  // Channel a goes through the whole close: the client moves to "closing", the server settles,
  // four hand-overs to the client and one to the server are refused, and the second payment is
  // taken. The last three rows show that a closed channel answers again without changing.
  const Case cases[] = {
      {"a server holding no fully signed payment fails its close", [&] { return close(b.server); },
       "Bad state: Channel " + b.server +
           " is closing and this server holds no fully signed payment to settle it with: nothing is recorded in "
           "wallet ws and the channel is not finalised.",
       std::nullopt, false, std::nullopt, "closing"},
      {"a client with payments records nothing and waits in closing", [&] { return close(a.client); }, "",
       std::nullopt, false, std::nullopt, "closing"},
      {"the server settles with its latest payment", [&] { return close(a.server); }, "", third.txid, false,
       std::nullopt, "closed"},
      {"a settlement with a later sequence is refused", [&] { return handOver(a.client, later.toHex()); },
       refusal(later), std::nullopt, false, std::nullopt, "closing"},
      {"a settlement with two inputs is refused", [&] { return handOver(a.client, twoInputs.toHex()); },
       refusal(twoInputs), std::nullopt, false, std::nullopt, "closing"},
      {"a settlement paying the server one satoshi more is refused",
       [&] { return handOver(a.client, moreToServer.toHex()); }, refusal(moreToServer), std::nullopt, false,
       std::nullopt, "closing"},
      {"a settlement that does not parse is refused", [&] { return handOver(a.client, "0badbeef"); },
       "Bad state: The settlement of channel " + a.client + " does not parse: ", std::nullopt, false, std::nullopt,
       "closing"},
      {"a settlement handed to a server is refused", [&] { return handOver(a.server, third.signedHex); },
       "Bad state: Only a client is handed its settlement; this side of channel " + a.server + " is the server",
       std::nullopt, false, std::nullopt, "closed"},
      {"an earlier payment handed over is taken", [&] { return handOver(a.client, second.signedHex); }, "",
       second.txid, false, std::nullopt, "closed"},
      {"a settlement after closed is answered without txid", [&] { return handOver(a.client, third.signedHex); }, "",
       std::nullopt, false, std::nullopt, "closed"},
      {"closing a closed channel on the server gives its settlement again", [&] { return close(a.server); }, "",
       third.txid, true, third.signedHex, "closed"},
      {"closing a closed channel on the client gives neither", [&] { return close(a.client); }, "", std::nullopt,
       true, std::nullopt, "closed"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Counted before the row acts. No row may add a payment to this client: it already has three,
    // so its close must not offer one of nothing.
    const std::size_t paymentsOfA = channelEvents<PaymentRecordedEvent>(a.client).size();
    auto reply = k.act();
    ASSERT_TRUE(reply);
    EXPECT_EQ(channelEvents<PaymentRecordedEvent>(a.client).size(), paymentsOfA);
    if (!k.error.empty()) {
      EXPECT_FALSE(reply->success);
      EXPECT_EQ(reply->error.value_or("").substr(0, k.error.size()), k.error) << reply->error.value_or("");
    } else {
      EXPECT_TRUE(reply->success) << reply->error.value_or("");
    }
    EXPECT_EQ(reply->settlementTxId, k.settlementTxId);
    EXPECT_EQ(reply->alreadyClosed, k.alreadyClosed);
    EXPECT_EQ(reply->settlementTxHex, k.settlementTxHex);
    // The reply names the channel the row acted on, which spares the table a column for it.
    const std::string& channelId = reply->channelId;
    EXPECT_EQ(details(channelId)->status, k.status);
  }

  // The server broadcast its latest payment once, recorded its output and
  // finalised with the balances it pays; the client took the earlier one.
  EXPECT_EQ(submissionsOf(third.txid), 1u);
  EXPECT_TRUE(spendsFunding(a, third.signedHex));
  auto serverClosed = channelEvents<ChannelClosedEvent>(a.server);
  // A single event shows that the repeated close did not finalise the channel a second time.
  ASSERT_EQ(serverClosed.size(), 1u);
  EXPECT_EQ(serverClosed[0]->settlementTxId, third.txid);
  // 1000 + 2000 + 3000 = 6000 for the server; the remaining 14000 of the 20000 funded are the
  // client's.
  EXPECT_EQ(serverClosed[0]->finalServerBalanceSats, BigInt(6'000));
  EXPECT_EQ(serverClosed[0]->finalClientBalanceSats, BigInt(14'000));
  EXPECT_EQ(serverClosed[0]->settlementTxHex, std::optional<std::string>(third.signedHex));
  auto clientClosed = channelEvents<ChannelClosedEvent>(a.client);
  ASSERT_EQ(clientClosed.size(), 1u);
  EXPECT_EQ(clientClosed[0]->settlementTxId, second.txid);
  // The first two payments only, 1000 + 2000. The client's latest balance says 6000, so this shows
  // that the figure is taken from the settlement accepted.
  EXPECT_EQ(clientClosed[0]->finalServerBalanceSats, BigInt(3'000));
  // The client records the settlement but leaves the broadcast to the server, so nothing was
  // submitted for it.
  EXPECT_EQ(submissionsOf(second.txid), 0u);
  // The server's side keeps its money in wallet ws and the client's in wc; each holds the
  // transaction its own side settled with.
  EXPECT_TRUE(walletTransaction("ws", third.txid).has_value());
  EXPECT_TRUE(walletTransaction("wc", second.txid).has_value());
  EXPECT_TRUE(details(a.server)->returnLegRecordedInWallet);
  EXPECT_TRUE(details(a.client)->returnLegRecordedInWallet);
  // The client's close answered with success, so only the log tells that it was still waiting for
  // the settlement.
  EXPECT_TRUE(logged("Channel " + a.client +
                         " is closing and its server has not handed over the settlement it broadcast: nothing is "
                         "recorded in wallet wc and the channel is not finalised.",
                     Level::WARNING));
  (void)first;
}

// Accepts two outcomes. Whether or not the payment of nothing is recorded, the close must succeed
// and leave the client in "closing"; what differs is the proof, a warning in the log or a payment
// in the journal.
TEST_F(PaymentChannelCloseTest, AClientWithoutPaymentsOffersAPaymentOfNothingFirst) {
  Channel c = opened("nothing");
  auto reply = close(c.client);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->success) << reply->error.value_or("");
  // A client does not settle by itself, so there is no id to give yet.
  EXPECT_EQ(reply->settlementTxId, std::nullopt);
  auto state = details(c.client);
  EXPECT_EQ(state->status, "closing");
  auto payments = channelEvents<PaymentRecordedEvent>(c.client);
  auto closing = channelEvents<ChannelClosingEvent>(c.client);
  // One closing event is expected on either path; the version comparison at the end reads it.
  ASSERT_EQ(closing.size(), 1u);
  if (payments.empty()) {
    // Payments are not taken yet: the close goes on and says so.
    EXPECT_TRUE(logged("Channel " + c.client +
                           ": the payment of nothing to close with was not recorded; the server has nothing to settle "
                           "with",
                       Level::WARNING));
    return;
  }
  ASSERT_EQ(payments.size(), 1u);
  // The zero amount and the purpose "close" tell this payment from one a user made.
  EXPECT_EQ(payments[0]->amountSats, BigInt(0));
  EXPECT_EQ(payments[0]->purpose, std::optional<std::string>("close"));
  // Recorded while the channel was still open.
  EXPECT_LT(payments[0]->version(), closing[0]->version());
}

}  // namespace payment_channel_close_test_detail
}  // namespace qm::wallet::testing
