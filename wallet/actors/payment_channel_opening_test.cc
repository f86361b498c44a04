// Opening a channel from the client's side: initiating, the server's
// acceptance, funding (recorded in the wallet first, then broadcast, never
// before the fully signed refund), the server's open, a funding that failed
// for good and the data of "channel_open" sent again.

#include <gtest/gtest.h>

#include "wallet/actors/payment_channel_test_support.h"
#include "wallet/core/channel_test_support.h"
#include "wallet/model/deferred_payment.h"

namespace qm::wallet::testing {
namespace payment_channel_opening_test_detail {

// Walks a channel through its opening with one channel manager serving both ends, the client on
// wallet "wc" and the server on wallet "ws". The fixture's helpers bring a channel to a stage
// (accepted, refundSigned, opened); a test then sends the next message and compares the reply with
// what was journaled, broadcast, mailed to the wallet and logged. The rule behind arcRule decides
// how a broadcast is answered, and a null answer leaves the opening waiting. Checks that nothing
// happened compare counts taken before and after a step. The table's cases share one fixture, so
// channels made by one case are still there for the next.
class PaymentChannelOpeningTest : public PaymentChannelTest {};

std::string errorOf(const std::optional<std::string>& error) { return error.value_or("<none>"); }

// Follows one complete opening and then reads its traces from both sides: channel details,
// broadcasts, the BEEF, the server's journal, the SPV check, the wallet's record and the refund.
TEST_F(PaymentChannelOpeningTest, BothSidesOpenAndTheClientHoldsAFullySignedRefund) {
  Channel c = opened("whole");
  auto client = details(c.client);
  auto server = details(c.server);
  // Both details are dereferenced below, so the test has to stop here if either side is absent.
  ASSERT_TRUE(client && server);
  EXPECT_EQ(client->status, "open");
  EXPECT_EQ(server->status, "open");
  EXPECT_EQ(client->fundingTxId, c.fundingTxId);
  EXPECT_EQ(server->fundingTxId, c.fundingTxId);
  // Two separate facts: the wallet can hold the funding while it is still unsent, as the retry
  // case in the table shows.
  EXPECT_TRUE(client->fundingSent);
  EXPECT_TRUE(client->fundingRecordedInWallet);
  // The client broadcast with its BEEF; the server submitted the same
  // funding once more before it opened.
  ASSERT_EQ(broadcasts->size(), 2u);
  EXPECT_EQ(broadcasts->at(0).message->txid, c.fundingTxId);
  // The wallet id tells the two submissions apart: "wc" is the client's and comes first, "ws" is
  // the server's. Both carry the same funding, the client as BEEF and the server as raw hex.
  EXPECT_EQ(broadcasts->at(0).message->walletId, "wc");
  EXPECT_EQ(broadcasts->at(0).message->beefHex, c.clientBeefHex);
  // The client's broadcast does not ask for automatic retries; a refusal comes back to the
  // opening, which reports it and leaves the retry to a new open message.
  EXPECT_FALSE(broadcasts->at(0).message->retryOnFailure);
  EXPECT_EQ(broadcasts->at(1).message->walletId, "ws");
  EXPECT_EQ(broadcasts->at(1).message->rawTxHex, c.fundingTxHex);
  // The BEEF carries the wallet's proven parent first, then the funding.
  const BEEF beef = BEEF::parse(bsv::fromHex(c.clientBeefHex));
  // Exactly two transactions: the parent at index 0 and the funding at index 1. The checks below
  // index into the list, hence the assertion.
  ASSERT_EQ(beef.transactions.size(), 2u);
  // The parent is mined and comes with a merkle path. The funding is not mined yet, so it has none
  // and has to be proven through its parent.
  EXPECT_EQ(beef.hasBump, (std::vector<bool>{true, false}));
  EXPECT_EQ(bsv::toHex(beef.transactions[1]), c.fundingTxHex);
  // The server's open journaled the funding's ancestors.
  auto opens = channelEvents<ChannelOpenedEvent>(c.server);
  ASSERT_EQ(opens.size(), 1u);
  // The funding's own txid is left out: the BEEF holds two transactions, but only the parent's
  // txid is expected here.
  EXPECT_EQ(opens[0]->fundingAncestorTxids,
            (std::vector<std::string>{bsv::Transaction::fromBytes(beef.transactions[0]).txid()}));
  // The SPV check named the client's peer.
  ASSERT_EQ(spvChecks->size(), 1u);
  EXPECT_EQ(spvChecks->at(0)->counterpartyPeerId, "peer-client");
  // The wallet holds the funding, recorded as a channel funding.
  auto recorded = run(readModel->getTransaction(c.fundingTxId, std::string("wc")));
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->counterpartyMarker, "peer-server");
  // The fully signed refund spends the funding output under the interpreter.
  ASSERT_TRUE(client->signedRefundTxHex);
  // The flag or the presence of a hex string would not prove that the client can get its money
  // back; running the refund against the funding output does.
  EXPECT_TRUE(spendsFunding(c, *client->signedRefundTxHex));
  // The data of "channel_open" can be rebuilt.
  auto resent = ask<ChannelOpenResentResponse>(
      std::make_shared<ResendChannelOpenMessage>(ResendChannelOpenMessageFields{.channelId = c.client}));
  // The reply may be null when the message type is not the expected one, so the failure text
  // guards against that before it reads the error.
  ASSERT_TRUE(resent && resent->success) << errorOf(resent ? resent->error : std::nullopt);
  EXPECT_EQ(resent->walletId, "wc");
  EXPECT_EQ(resent->fundingTxId, c.fundingTxId);
  EXPECT_EQ(resent->fundingTxHex, c.fundingTxHex);
  EXPECT_EQ(resent->fundingBeef, c.clientBeefHex);
}

// Freezes the opening between the broadcast and its answer by having the broadcast rule return no
// message. What the wallet holds at that moment must have been recorded before the broadcast went
// out.
TEST_F(PaymentChannelOpeningTest, TheFundingIsRecordedInTheWalletBeforeItIsBroadcast) {
  Channel c = refundSigned("held");
  *arcRule = [](const BroadcastTransactionMessage&) { return runtime::MessagePtr(); };
  // Counted after refundSigned, so that wallet commands from the earlier stages are not taken for
  // the opening's own.
  const std::size_t mailBefore = walletMail->size();
  const std::size_t before = replies.messages.size();
  // Sent with tell and not with ask, because no reply can come until the test itself answers the
  // broadcast further down.
  channelManagerRef->tell(std::make_shared<OpenChannelMessage>(OpenChannelMessageFields{
                              .channelId = c.client, .fundingTxId = c.fundingTxId,
                              .fundingOutputIndex = c.fundingOutputIndex, .fundingTxHex = c.fundingTxHex}),
                          asker);
  idle();
  // The broadcast is out and unanswered; the wallet already holds the funding.
  ASSERT_EQ(broadcasts->size(), 1u);
  // No reply yet: the client is not told that the channel is funded while the outcome of the
  // broadcast is unknown.
  EXPECT_EQ(repliesSince(before), 0u);
  EXPECT_EQ(walletCommands("RecordOutgoingTransactionCommand", mailBefore), 1u);
  auto recorded = run(readModel->getTransaction(c.fundingTxId, std::string("wc")));
  ASSERT_TRUE(recorded);
  // The wallet holds the very bytes that were broadcast, not just an entry under the same txid.
  EXPECT_EQ(recorded->rawHex, c.fundingTxHex);
  // Answers in place of the broadcaster, through the sender kept with the captured message. This
  // resumes the suspended opening.
  broadcasts->back().sender->tell(std::make_shared<BroadcastSuccessMessage>(c.fundingTxId, "SEEN_ON_NETWORK"));
  idle();
  // One reply in all, counted from before the open message, so an early or a doubled answer would
  // fail here.
  ASSERT_EQ(repliesSince(before), 1u);
  auto opened = std::dynamic_pointer_cast<const ChannelOpenedResponse>(replies.messages.back());
  ASSERT_TRUE(opened && opened->success) << errorOf(opened ? opened->error : std::nullopt);
  EXPECT_EQ(opened->fundingTxId, c.fundingTxId);
  EXPECT_EQ(opened->fundingOutputIndex, c.fundingOutputIndex);
  EXPECT_TRUE(details(c.client)->fundingSent);
}

// Stops one step short of the countersigned refund and tries to open anyway. The refusal has to
// come before both side effects, the wallet's record and the broadcast.
TEST_F(PaymentChannelOpeningTest, NoBroadcastBeforeTheClientHoldsTheFullySignedRefund) {
  // The wallet needs coins here because buildFunding is called directly on an accepted channel.
  fund("wc", 25'000);
  Channel c = accepted("early");
  buildFunding(c);
  // The refund is built, yet the server has not countersigned it, so the channel's status is still
  // "accepted", as the refusal below says.
  ASSERT_TRUE(buildRefund(c)->success);
  auto opened = openClient(c);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->success);
  EXPECT_EQ(opened->error,
            "Bad state: Refund not signed yet: funding is not broadcast before the client holds the countersigned "
            "refund (status=accepted)");
  EXPECT_TRUE(broadcasts->empty());
  // Counted from the start of the test, without a baseline: no funding may have been recorded at
  // any point.
  EXPECT_EQ(walletCommands("RecordOutgoingTransactionCommand"), 0u);
  EXPECT_FALSE(run(readModel->getTransaction(c.fundingTxId, std::string("wc"))));
}

// Runs the edge cases of opening one after another on a single fixture. An ASSERT that fails
// inside a case returns from that case's lambda only, so the remaining cases still run.
TEST_F(PaymentChannelOpeningTest, ClientOpeningTable) {
  struct Case {
    std::string name;
    std::function<void()> run;
  };
  // The order matters for the first two cases. Both expect the manager to have no aggregates at
  // some point, so a case that creates a channel cannot be put before them.
  const Case cases[] = {
      {"no public key in the address answer leaves no aggregate",
       [&t = *this] {
         *t.walletHook = [](const WalletMail& mail, const runtime::ActorRefPtr&) {
           // The hook answers address requests only. It returns false for other wallet mail and
           // true once it has replied itself.
           if (!dynamic_cast<const GenerateAddressCommand*>(mail.command.get())) return false;
           mail.sender->tell(std::make_shared<AddressGeneratedResponse>(AddressGeneratedReplyFields{
               .walletId = mail.walletId, .address = "1BoatSLRHtKNngkdXEeobR76b53LETtpyT", .success = true}));
           return true;
         };
         auto reply = t.ask<ChannelInitiatedResponse>(std::make_shared<InitiateChannelMessage>(
             InitiateChannelMessageFields{.channelId = "ch-nokey", .walletId = "wc", .serverPeerId = "p",
                                          .fundingAmountSats = BigInt(1000), .durationSeconds = 3600}));
         *t.walletHook = nullptr;
         // The hook is taken off before the first assertion. The loop below resets arcRule but not
         // this hook, so an early return with it still set would affect the later cases.
         ASSERT_TRUE(reply);
         EXPECT_FALSE(reply->success);
         EXPECT_EQ(reply->error, "Bad state: Public key not included in address generation response");
         // The public key is checked before a channel comes into being: a refused initiation
         // leaves neither an aggregate nor a journal entry.
         EXPECT_TRUE(t.channelManager->aggregateIds().empty());
         EXPECT_EQ(t.channelJournal("ch-nokey"), 0);
         EXPECT_TRUE(t.logged("Initiating channel ch-nokey failed: Bad state: Public key not included",
                              Level::WARNING));
       }},
      {"durations 2699 and 2700",
       [&t = *this] {
         // The limit is inclusive: 2699 seconds is refused and 2700 is taken.
         auto shortOne = t.ask<ChannelInitiatedResponse>(std::make_shared<InitiateChannelMessage>(
             InitiateChannelMessageFields{.channelId = "ch-2699", .walletId = "wc", .serverPeerId = "p",
                                          .fundingAmountSats = BigInt(1000), .durationSeconds = 2699}));
         ASSERT_TRUE(shortOne);
         EXPECT_FALSE(shortOne->success);
         EXPECT_EQ(shortOne->error,
                   "Invalid argument(s): A channel of 2699 s is shorter than the minimum lifetime of 2700 s");
         // Still empty after the refused duration. The next request creates the first channel of
         // the table.
         EXPECT_TRUE(t.channelManager->aggregateIds().empty());
         auto taken = t.ask<ChannelInitiatedResponse>(std::make_shared<InitiateChannelMessage>(
             InitiateChannelMessageFields{.channelId = "ch-2700", .walletId = "wc", .serverPeerId = "p",
                                          .fundingAmountSats = BigInt(1000), .durationSeconds = 2700}));
         ASSERT_TRUE(taken && taken->success) << errorOf(taken ? taken->error : std::nullopt);
         auto state = t.details("ch-2700");
         // The lock time is the current time plus the duration, with no margin added: at time T it
         // is T + 2700.
         EXPECT_EQ(state->lockTimeUnix, t.nowUnix() + 2700);
         EXPECT_EQ(state->status, "pending");
         EXPECT_EQ(t.channelManager->aggregateIds(), std::vector<std::string>{"ch-2700"});
       }},
      {"a second open after the funding was sent",
       [&t = *this] {
         Channel c = t.refundSigned("twice");
         ASSERT_TRUE(t.openClient(c)->success);
         // Both counts are taken after the first open, so any growth comes from the second one.
         const std::size_t sent = t.broadcasts->size();
         const std::int64_t journaled = t.channelJournal(c.client);
         auto again = t.openClient(c);
         // Asking again is not an error. The client gets a success, but nothing is broadcast or
         // journaled for it.
         ASSERT_TRUE(again && again->success) << errorOf(again ? again->error : std::nullopt);
         EXPECT_EQ(t.broadcasts->size(), sent);
         EXPECT_EQ(t.channelJournal(c.client), journaled);
         EXPECT_TRUE(t.logged("Channel " + c.client + ": its funding is already sent; it opens when the server says it has",
                              Level::INFO));
       }},
      {"an open already open on the same output",
       [&t = *this] {
         Channel c = t.opened("repeat");
         const std::int64_t server = t.channelJournal(c.server), client = t.channelJournal(c.client);
         const std::size_t sent = t.broadcasts->size();
         // All three ways to report an open are repeated, the server's, the client's and the
         // client's record of the server's open. Each must succeed without a new journal entry or
         // broadcast.
         ASSERT_TRUE(t.openServer(c, c.clientBeefHex)->success);
         ASSERT_TRUE(t.openClient(c)->success);
         ASSERT_TRUE(t.recordServerOpened(c)->success);
         EXPECT_EQ(t.channelJournal(c.server), server);
         EXPECT_EQ(t.channelJournal(c.client), client);
         EXPECT_EQ(t.broadcasts->size(), sent);
         EXPECT_TRUE(t.logged("Channel " + c.server + " is already open on funding output " + c.fundingTxId + ":" +
                                  std::to_string(c.fundingOutputIndex) +
                                  ": the open is a repeat and nothing is journaled again",
                              Level::INFO));
       }},
      {"a funding whose inputs the wallet reclaimed",
       [&t = *this] {
         Channel c = t.refundSigned("reclaimed");
         // The wallet's side of a reclaimed payment, stored straight into the read model under the
         // funding's txid, which is how the opening finds it.
         DeferredPayment payment;
         payment.walletId = "wc";
         payment.txid = c.fundingTxId;
         payment.state = DeferredPaymentState::reclaimed;
         payment.resolutionReason = "the payer took it back";
         payment.createdAt = loopNow();
         payment.updatedAt = loopNow();
         t.run(t.readModel->storeDeferredPayment(payment));
         const std::int64_t journaled = t.channelJournal(c.client);
         auto reply = t.openClient(c);
         ASSERT_TRUE(reply);
         EXPECT_FALSE(reply->success);
         // The reason stored with the deferred payment is quoted in the refusal, so the user sees
         // why the inputs are gone.
         EXPECT_EQ(reply->error, "Bad state: The funding transaction " + c.fundingTxId + " of channel " + c.client +
                                     " can no longer be broadcast: wallet wc no longer holds its inputs, because the "
                                     "wallet reclaimed its inputs (the payer took it back). Broadcasting it now would "
                                     "spend inputs the wallet has released and may have spent elsewhere. Open a new "
                                     "channel instead");
         // The refusal comes before anything is journaled or sent, so the channel is exactly as it
         // was.
         EXPECT_EQ(t.channelJournal(c.client), journaled);
         EXPECT_TRUE(t.broadcasts->empty());
       }},
      {"a broadcast failure is journaled, and a retry works",
       [&t = *this] {
         Channel c = t.refundSigned("retry");
         // Baseline for the last check of this case, which counts recordings over both attempts
         // together.
         const std::size_t mail = t.walletMail->size();
         *t.arcRule = [](const BroadcastTransactionMessage& b) -> runtime::MessagePtr {
           return std::make_shared<BroadcastFailedMessage>(b.txid, "ARC refused it", std::nullopt, false);
         };
         auto failed = t.openClient(c);
         ASSERT_TRUE(failed);
         EXPECT_FALSE(failed->success);
         EXPECT_EQ(failed->error, "Bad state: Funding broadcast failed: ARC refused it");
         auto journaled = t.channelEvents<FundingBroadcastFailedEvent>(c.client);
         ASSERT_EQ(journaled.size(), 1u);
         // The event keeps the bare text, while the reply above carries the "Bad state: " prefix.
         // Code that compares the two must allow for that.
         EXPECT_EQ(journaled[0]->error, "Funding broadcast failed: ARC refused it");
         EXPECT_TRUE(journaled[0]->walletRecorded);
         EXPECT_TRUE(t.logged("Funding channel " + c.client + " failed: Bad state: Funding broadcast failed: ARC refused it",
                              Level::WARNING));
         // This pair of flags is what a retry starts from: recorded, not sent. The second attempt
         // therefore broadcasts without recording the funding again.
         EXPECT_TRUE(t.details(c.client)->fundingRecordedInWallet);
         EXPECT_FALSE(t.details(c.client)->fundingSent);
         *t.arcRule = &PaymentChannelTest::seenOnNetwork;
         auto retried = t.openClient(c);
         ASSERT_TRUE(retried && retried->success) << errorOf(retried ? retried->error : std::nullopt);
         EXPECT_TRUE(t.details(c.client)->fundingSent);
         // An absolute count, one refused and one accepted. It relies on the loop clearing the
         // broadcasts between cases.
         EXPECT_EQ(t.broadcasts->size(), 2u);
         // Recorded once, before the first broadcast.
         EXPECT_EQ(t.walletCommands("RecordOutgoingTransactionCommand", mail), 1u);
       }},
      {"a repeated server acceptance with the same and with another key",
       [&t = *this] {
         Channel c = t.accepted("again");
         const std::int64_t journaled = t.channelJournal(c.client);
         auto same = t.ask<ServerAcceptanceRecordedResponse>(std::make_shared<RecordServerAcceptanceMessage>(
             RecordServerAcceptanceMessageFields{.channelId = c.client, .serverPubKey = c.serverPubKey,
                                                 .serverAddress = c.serverAddress}));
         ASSERT_TRUE(same && same->success) << errorOf(same ? same->error : std::nullopt);
         // A repeat with the same key is confirmed without a new entry, so the server's acceptance
         // can be delivered more than once.
         EXPECT_EQ(t.channelJournal(c.client), journaled);
         // The client's own key stands in as a valid key that differs from the accepted one.
         auto other = t.ask<ServerAcceptanceRecordedResponse>(std::make_shared<RecordServerAcceptanceMessage>(
             RecordServerAcceptanceMessageFields{.channelId = c.client, .serverPubKey = c.clientPubKey,
                                                 .serverAddress = c.serverAddress}));
         ASSERT_TRUE(other);
         EXPECT_FALSE(other->success);
         EXPECT_NE(errorOf(other->error).find("was already accepted by " + c.serverPubKey), std::string::npos)
             << errorOf(other->error);
         EXPECT_EQ(t.channelJournal(c.client), journaled);
       }},
      {"the server's open naming the change output instead of the funding output",
       [&t = *this] {
         Channel c = t.refundSigned("output");
         // Needed for the line below: only with exactly two outputs does 1 minus the index name
         // the other one (0 gives 1, 1 gives 0).
         ASSERT_EQ(bsv::Transaction::fromHex(c.fundingTxHex).outputs.size(), 2u);
         const std::int64_t other = 1 - c.fundingOutputIndex;
         ASSERT_TRUE(t.openClient(c)->success);
         const std::int64_t journaled = t.channelJournal(c.client);
         auto reply = t.recordServerOpened(c, other);
         ASSERT_TRUE(reply);
         EXPECT_FALSE(reply->success);
         EXPECT_EQ(reply->error, "Bad state: The server opened channel " + c.client + " on " + c.fundingTxId + ":" +
                                     std::to_string(other) + ", not on its funding " + c.fundingTxId + ":" +
                                     std::to_string(c.fundingOutputIndex));
         EXPECT_EQ(t.channelJournal(c.client), journaled);
         // Sending the funding does not open the client's side. It stays at "refundSigned" until a
         // server's open that names the right output is recorded.
         EXPECT_EQ(t.details(c.client)->status, "refundSigned");
       }},
      {"a funding failed for good, on unsent and on already failed funding",
       [&t = *this] {
         Channel c = t.refundSigned("lost");
         // Reports the failure and checks that nobody is answered. It uses tell because an ask
         // would wait for a reply that does not come.
         const auto fail = [&t, &c](const std::string& reason) {
           const std::size_t before = t.replies.messages.size();
           t.channelManagerRef->tell(std::make_shared<RecordFundingFailedMessage>(RecordFundingFailedMessageFields{
                                         .channelId = c.client, .txid = c.fundingTxId, .reason = reason}),
                                     t.asker);
           t.idle();
           EXPECT_EQ(t.repliesSince(before), 0u);
         };
         const std::int64_t unsent = t.channelJournal(c.client);
         fail("INPUT_SPENT");
         // A funding that was not sent cannot have failed on the network, so the report is ignored
         // and nothing is journaled.
         EXPECT_EQ(t.channelJournal(c.client), unsent);
         ASSERT_TRUE(t.openClient(c)->success);
         fail("INPUT_SPENT");
         EXPECT_TRUE(t.details(c.client)->fundingFailed);
         EXPECT_EQ(t.channelEvents<FundingFailedEvent>(c.client).size(), 1u);
         EXPECT_TRUE(t.logged("Channel " + c.client + ": its funding " + c.fundingTxId +
                                  " can never be mined (INPUT_SPENT); it will not open",
                              Level::WARNING));
         const std::int64_t failed = t.channelJournal(c.client);
         fail("again");
         // A second report, even with another reason, changes nothing; the first reason stands.
         EXPECT_EQ(t.channelJournal(c.client), failed);
       }},
      {"the ancestors of a lone funding and of malformed hex",
       [] {
         // This case needs no actor and captures nothing: it calls the ancestor lookup directly
         // through the test peer.
         ChannelFixture f;
         const bsv::Transaction funding = f.funding();
         // The funding is the only transaction in this BEEF and does not count as its own
         // ancestor, so the list is empty.
         EXPECT_TRUE(PaymentChannelManagerTestPeer::beefAncestorTxids(ChannelFixture::beefOf(funding), funding.txid())
                         .empty());
         // Unreadable input gives an empty list and no exception. The next line has valid hex that
         // ends after four bytes, and the last one has no BEEF at all.
         EXPECT_TRUE(PaymentChannelManagerTestPeer::beefAncestorTxids(std::string("zz-not-hex"), funding.txid()).empty());
         EXPECT_TRUE(PaymentChannelManagerTestPeer::beefAncestorTxids(std::string("0100beef"), funding.txid()).empty());
         EXPECT_TRUE(PaymentChannelManagerTestPeer::beefAncestorTxids(std::nullopt, funding.txid()).empty());
       }},
      {"channel_open asked again of a server",
       [&t = *this] {
         // Asks for the server's end of the channel. Only the client's end can rebuild the
         // message, so the refusal names the role.
         Channel c = t.accepted("resend");
         auto reply = t.ask<ChannelOpenResentResponse>(
             std::make_shared<ResendChannelOpenMessage>(ResendChannelOpenMessageFields{.channelId = c.server}));
         ASSERT_TRUE(reply);
         EXPECT_FALSE(reply->success);
         EXPECT_EQ(reply->channelId, c.server);
         EXPECT_EQ(reply->error, "Bad state: Only the client of channel " + c.server +
                                     " sends channel_open; this node is its server");
       }},
  };
  for (const Case& c : cases) {
    // Adds the case's name to each failure reported while it runs; without it, a failure in a
    // shared helper would not show its case.
    SCOPED_TRACE(c.name);
    c.run();
    *arcRule = &PaymentChannelTest::seenOnNetwork;
    // Later cases check the absolute number of broadcasts, so each has to start from an empty
    // list.
    broadcasts->clear();
  }
}

}  // namespace payment_channel_opening_test_detail
}  // namespace qm::wallet::testing
