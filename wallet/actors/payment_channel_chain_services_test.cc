// A channel opened with the real ARC actor on the loopback transaction
// processor and the real SPV actor checking the client's funding BEEF
// against the stored headers.

#include <gtest/gtest.h>

#include "wallet/actors/payment_channel_test_support.h"

namespace qm::wallet::testing {
namespace payment_channel_chain_services_test_detail {

class PaymentChannelChainServicesTest : public PaymentChannelTest {
 protected:
  PaymentChannelChainServicesTest() { realChainServices = true; }
};

TEST_F(PaymentChannelChainServicesTest, OpensThroughTheArcAndSpvActors) {
  Channel c = opened("real");
  auto client = details(c.client);
  auto server = details(c.server);
  ASSERT_TRUE(client && server);
  EXPECT_EQ(client->status, "open");
  EXPECT_EQ(server->status, "open");
  // The client submitted its funding, and the server once more before it
  // opened.
  std::size_t fundingSubmissions = 0;
  for (const auto& submission : fakeArc->submissions()) {
    if (submission.txid == c.fundingTxId) ++fundingSubmissions;
  }
  EXPECT_EQ(fundingSubmissions, 2u);
  ASSERT_TRUE(client->signedRefundTxHex);
  EXPECT_TRUE(spendsFunding(c, *client->signedRefundTxHex));

  // A processor that reports a double spend keeps the next server from
  // opening; nothing is journaled.
  Channel d = refundSigned("contested");
  auto clientOpen = openClient(d);
  ASSERT_TRUE(clientOpen && clientOpen->success) << clientOpen->error.value_or("");
  fakeArc->script(d.fundingTxId, {qm::testing::ArcScriptedAnswer::doubleSpend({std::string(64, 'e')})});
  const std::int64_t journaled = channelJournal(d.server);
  auto refused = openServer(d, details(d.client)->fundingBeefHex);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->success);
  EXPECT_NE(refused->error.value_or("").find("contested"), std::string::npos) << refused->error.value_or("");
  EXPECT_EQ(channelJournal(d.server), journaled);
  EXPECT_EQ(details(d.server)->status, "refundSigned");
}

}  // namespace payment_channel_chain_services_test_detail
}  // namespace qm::wallet::testing
