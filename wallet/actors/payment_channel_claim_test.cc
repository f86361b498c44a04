// The end of a channel at its lock time: the client's refund claim, held to
// the chain's median time past and journaled only once the network holds
// the refund, and the expiry, held to this machine's clock, that records
// this side's return leg (a server broadcasting its settlement first).

#include <gtest/gtest.h>

#include "wallet/actors/payment_channel_ending_test_support.h"

namespace qm::wallet::testing {
namespace payment_channel_claim_test_detail {

// Adds the two requests under test. Each helper returns the typed reply, which the tests check for
// null before they read it.
class PaymentChannelClaimTest : public PaymentChannelEndingTest {
 protected:
  // The refund is passed as hex so that a case can hand in an empty, broken or foreign one.
  std::shared_ptr<const ChannelRefundClaimedResponse> claim(const std::string& channelId, const std::string& hex) {
    return ask<ChannelRefundClaimedResponse>(std::make_shared<ClaimRefundMessage>(
        ClaimRefundMessageFields{.channelId = channelId, .refundTxHex = hex}));
  }
  // `observedBy` is fixed to "test", which the expiry table later looks for in the journaled
  // event.
  std::shared_ptr<const ChannelExpiredResponse> expire(const std::string& channelId,
                                                       std::optional<std::string> observed) {
    return ask<ChannelExpiredResponse>(std::make_shared<ExpireChannelMessage>(ExpireChannelMessageFields{
        .channelId = channelId, .observedBy = "test", .settlementOrRefundTxId = std::move(observed)}));
  }
};

// The rows run in order on the same two channels, so each starts from what the earlier ones left:
// the repeat needs the claim before it, and every row after the extra block relies on the median
// time past which that block moved.
TEST_F(PaymentChannelClaimTest, RefundClaimTable) {
  Channel a = opened("claim-a");
  Channel b = opened("claim-b");
  // Equal lock times let one header chain, set up for channel a, serve the claims of both
  // channels.
  ASSERT_EQ(a.lockTime, b.lockTime);
  const std::string refundA = details(a.client)->signedRefundTxHex.value_or("");
  const std::string refundB = details(b.client)->signedRefundTxHex.value_or("");
  ASSERT_FALSE(refundA.empty());
  const std::string refundIdA = bsv::Transaction::fromHex(refundA).txid();
  // A refund of channel b other than its own: it still spends the funding
  // output, so the channel takes it, but the wallet holds no copy of it.
  bsv::Transaction otherRefund = bsv::Transaction::fromHex(refundB);
  // One satoshi less changes the txid but leaves the spent input as it was, which gives a second
  // refund of the same funding output.
  otherRefund.outputs[0].satoshis -= 1;
  const std::string otherId = otherRefund.txid();

  // Without headers nothing is known about the network's time.
  auto early = claim(a.client, refundA);
  ASSERT_TRUE(early);
  // Only the missing headers can be the reason here: the same claim succeeds further down, once
  // the median time past has moved beyond the lock time.
  EXPECT_FALSE(early->success);
  EXPECT_EQ(early->error, std::optional<std::string>(
                              "Bad state: No block headers: the chain's median time past, which the refund's lock "
                              "time is held to, is unknown"));
  headersWithMedianTimePast(a.lockTime);
  // Pins the boundary before the table starts: the first row needs the median to equal the lock
  // time exactly, not merely come close.
  ASSERT_EQ(run(headerChain->medianTimePast())->microsecondsSinceEpoch() / 1'000'000, a.lockTime);

  struct Case {
    const char* name;
    bool oneSecondLater;  // mine a block first
    std::string channelId;
    std::string refundHex;
    // Compared as a prefix, so a row can leave out the parser's own detail that follows "does not
    // parse: ".
    std::string error;           // empty: success
    // Journaling, recording and broadcasting are separate flags because they come apart: the
    // repeated refund is only broadcast, while the foreign one is broadcast and journaled but not
    // recorded.
    bool journals = false;       // a new RefundClaimedEvent
    bool recordsInWallet = false;
    bool broadcasts = false;
  };
  const Case cases[] = {
      {"median time past equal to the lock time", false, a.client, refundA,
       "Bad state: Channel not yet expired on the network: the chain's median time past " +
           std::to_string(a.lockTime) +
           " has not passed the lock time " + std::to_string(a.lockTime)},
      {"one second later", true, a.client, refundA, "", true, true, true},
      {"repeated: the same refund again, nothing journaled", false, a.client, refundA, "", false, false, true},
      {"another refund than the channel's own", false, b.client, otherRefund.toHex(), "", true, false, true},
      {"a refund that does not parse", false, b.client, "0102",
       "Bad state: The refund of channel " + b.client + " does not parse: "},
      {"no refund", false, b.client, "",
       "Bad state: Channel " + b.client +
           " holds no fully signed refund to claim: an absence, not a transaction to invent"},
      {"a server claims", false, a.server, refundA, "Bad state: Only client can claim refund"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Moves the median beyond the lock time, which turns the refusal of the first row into the
    // success of the second with the same refund.
    if (k.oneSecondLater) oneMoreBlock();
    // The empty and the "0102" refunds have no txid to compute, and parsing them here would throw
    // in the test itself. The length test gives them an empty id, and the submission counts are
    // skipped.
    const std::string refundId = k.refundHex.size() > 8 ? bsv::Transaction::fromHex(k.refundHex).txid() : "";
    // The counts are taken before the claim and compared as differences, because earlier rows have
    // already submitted refunds and journaled claims on the same channels.
    const std::size_t submitted = refundId.empty() ? 0 : submissionsOf(refundId);
    const std::size_t claimed = channelEvents<RefundClaimedEvent>(k.channelId).size();
    const std::size_t mail = walletMail->size();
    auto reply = claim(k.channelId, k.refundHex);
    ASSERT_TRUE(reply);
    EXPECT_EQ(channelEvents<RefundClaimedEvent>(k.channelId).size(), claimed + (k.journals ? 1 : 0));
    EXPECT_EQ(walletCommands("RecordImportedTransactionCommand", mail), k.recordsInWallet ? 1u : 0u);
    if (!refundId.empty()) {
      // Also checked for refused rows. The server's claim carries a refund that parses, so an
      // unchanged count shows that the refusal came before the broadcast.
      EXPECT_EQ(submissionsOf(refundId), submitted + (k.broadcasts ? 1 : 0));
    }
    if (!k.error.empty()) {
      EXPECT_FALSE(reply->success);
      EXPECT_EQ(reply->error.value_or("").substr(0, k.error.size()), k.error) << reply->error.value_or("");
      EXPECT_TRUE(logged("Claiming the refund of channel " + k.channelId + " failed: ", Level::WARNING));
      // A refused claim has no refund txid to compare, so the success checks below are left out.
      continue;
    }
    EXPECT_TRUE(reply->success) << reply->error.value_or("");
    EXPECT_EQ(reply->refundTxId, std::optional<std::string>(refundId));
  }
  // The claimed refund is the client's return leg, recorded once.
  EXPECT_TRUE(walletTransaction("wc", refundIdA).has_value());
  EXPECT_TRUE(details(a.client)->returnLegRecordedInWallet);
  // Still one event after two successful claims: the second found the return leg already recorded.
  EXPECT_EQ(channelEvents<ReturnLegRecordedInWalletEvent>(a.client).size(), 1u);
  // The other refund is on the network and journaled, but not in the wallet.
  EXPECT_EQ(channelEvents<RefundClaimedEvent>(b.client).back()->refundTxId, otherId);
  // Looked up in the client's wallet, the one the warning below names.
  EXPECT_FALSE(walletTransaction("wc", otherId).has_value());
  EXPECT_TRUE(logged("Channel " + b.client + ": refund " + otherId +
                         " is broadcast and the claim is journaled, but this side holds no copy of it that pays an "
                         "address of ours, so nothing is recorded in wallet wc.",
                     Level::WARNING));
}

// Expiry on both sides of two channels, each with one payment. The four rows touch four different
// channel ends, so unlike the claim table no row builds on another; only the repeat at the end
// does.
TEST_F(PaymentChannelClaimTest, ExpiryTable) {
  Channel a = opened("expire-a");
  const Paid paidA = pay(a, 4'000);
  Channel b = opened("expire-b");
  const Paid paidB = pay(b, 1'500);
  // Taken from the client's state. The server of the same channel gets this txid too, as one that
  // does not match its latest payment.
  const std::string refundIdB = bsv::Transaction::fromHex(details(b.client)->signedRefundTxHex.value_or("")).txid();

  // Before the lock time nothing expires.
  auto early = expire(a.server, std::nullopt);
  ASSERT_TRUE(early);
  EXPECT_FALSE(early->success);
  EXPECT_EQ(early->error, std::optional<std::string>("Bad state: Channel not yet past lockTime"));
  // Lands one second beyond the lock time: with a lock time of 1000 and a clock at 400, the
  // advance is 601 seconds and the clock reads 1001.
  advance(Duration::seconds(a.lockTime - nowUnix() + 1));

  struct Case {
    const char* name;
    std::string channelId;
    std::optional<std::string> observed;
    // Empty means that no return leg is expected: no wallet command, no recorded flag, and a
    // warning in its place.
    std::optional<std::string> recorded;  // the txid the wallet records
    std::string wallet;
    // True for the server's row alone; the client's refund is recorded without a submission.
    bool broadcasts = false;              // the recorded txid goes to ARC first
    std::string warning = {};
  };
  const Case cases[] = {
      {"server, no txid: its latest payment is broadcast and recorded", a.server, std::nullopt, paidA.txid, "ws",
       true},
      {"server, a txid that is not its latest payment", b.server, refundIdB, std::nullopt, "ws", false,
       "Channel " + b.server +
           " expired and this side holds no fully signed transaction spending its funding output with txid " +
           refundIdB + ": nothing is recorded in wallet ws."},
      {"client, the server's settlement: no signed copy of it", a.client, paidA.txid, std::nullopt, "wc", false,
       "Channel " + a.client +
           " expired and this side holds no fully signed transaction spending its funding output with txid " +
           paidA.txid + ": nothing is recorded in wallet wc."},
      {"client, its refund's txid", b.client, refundIdB, refundIdB, "wc"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::size_t mail = walletMail->size();
    // Without an expected txid there is nothing to count, and the comparison below is skipped as
    // well.
    const std::size_t submitted = k.recorded ? submissionsOf(*k.recorded) : 0;
    auto reply = expire(k.channelId, k.observed);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->success) << reply->error.value_or("");
    auto state = details(k.channelId);
    EXPECT_EQ(state->status, "expired");
    auto expired = channelEvents<ChannelExpiredEvent>(k.channelId);
    // Exactly one: the refused attempt before the lock time left no event behind, and each row
    // expires its channel once.
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired[0]->observedBy, "test");
    // The event keeps the txid as it was observed, even when this side holds no such transaction.
    EXPECT_EQ(expired[0]->settlementOrRefundTxId, k.observed);
    if (k.recorded) {
      EXPECT_EQ(submissionsOf(*k.recorded), submitted + (k.broadcasts ? 1 : 0));
    }
    EXPECT_EQ(walletCommands("RecordImportedTransactionCommand", mail), k.recorded ? 1u : 0u);
    // The flag follows the recording and not the expiry, so an expired channel without a return
    // leg keeps it false.
    EXPECT_EQ(state->returnLegRecordedInWallet, k.recorded.has_value());
    if (k.recorded) {
      EXPECT_TRUE(walletTransaction(k.wallet, *k.recorded).has_value());
    }
    if (!k.warning.empty()) {
      EXPECT_TRUE(logged(k.warning, Level::WARNING));
    }
  }
  (void)paidB;

  // Expired with its return leg recorded: only the aggregate is asked.
  const std::size_t mail = walletMail->size();
  // Counts every submission and not those of one txid, so a broadcast of any transaction would
  // show.
  const std::size_t submitted = fakeArc->submissions().size();
  const std::int64_t journaled = channelJournal(a.server);
  auto again = expire(a.server, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->success) << again->error.value_or("");
  // All mail is compared, not just the import command, so the repeat must send the wallet nothing
  // at all.
  EXPECT_EQ(walletMail->size(), mail);
  EXPECT_EQ(fakeArc->submissions().size(), submitted);
  // An unchanged journal shows that the repeat was answered from the state alone, with no second
  // expiry or return leg event.
  EXPECT_EQ(channelJournal(a.server), journaled);
}

}  // namespace payment_channel_claim_test_detail
}  // namespace qm::wallet::testing
