// The channel adapter's journaled events, outboxes, settlement timer,
// restart and disposal.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "wallet/actors/channel_p2p_adapter_test_support.h"

namespace qm::wallet::coordinator {
namespace {

using testing::ChannelAdapterFixture;
using testing::eventsOf;

// Drives the adapter through journaled events, peer messages and a clock the tests move by hand,
// then checks what it sent, published and mailed to the manager. The helpers build the events; the
// first two tests are tables of cases run in order against one adapter, while the last arms one of
// each kind of timer and disposes of the adapter. Because cases share the adapter and its clock,
// each uses channel ids of its own, and an outbox left pending by one case can send during a later
// one.
class ChannelJournalTest : public ChannelAdapterFixture {
 protected:
  void SetUp() override { startAdapter(); }

  // Sends only the user's command and returns its request id for matching against the answer.
  // Nothing is recorded until the test journals the payment with recordPayment, and the command
  // must come first so that the request is waiting by then.
  std::string pay(const std::string& channelId, std::int64_t amount) {
    auto command = std::make_shared<ChannelPayCommand>(
        ChannelPayCommandFields{.channelId = channelId, .walletId = "wc", .amountSats = amount});
    request(command);
    return command->requestId;
  }
  // The initiator picks the path in onChannelClosing: "client" fills the outbox and attaches the
  // last payment, and any other text takes the server's path.
  void closing(const std::string& channelId, const std::string& initiator) {
    journal(std::make_shared<const wallet::ChannelClosingEvent>(
        channelId, wallet::ChannelClosingFields{.reason = std::string("done"), .initiator = initiator}));
  }
  // The two final balances add up to 20'000, the funding used in these cases: a server share of
  // 1'000 leaves the client 19'000.
  void closed(const std::string& channelId, std::int64_t finalServer) {
    journal(std::make_shared<const wallet::ChannelClosedEvent>(
        channelId, wallet::ChannelClosedFields{.settlementTxId = "st",
                                               .finalClientBalanceSats = BigInt(20'000 - finalServer),
                                               .finalServerBalanceSats = BigInt(finalServer),
                                               .settlementTxHex = std::string("5e")}));
  }
  // The channel must already be known as a client channel, or onFundingSent ignores the event and
  // nothing is sent.
  void fundingSent(const std::string& channelId) {
    journal(std::make_shared<const wallet::FundingSentEvent>(
        channelId, wallet::FundingSentFields{.fundingTxId = "f1", .fundingOutputIndex = 0, .fundingTxHex = "0100"}));
  }
  // The position in `published` of the first event of class E, or -1.
  template <class E>
  int firstIndexOf() const {
    for (std::size_t i = 0; i < published.size(); ++i) {
      if (std::dynamic_pointer_cast<const E>(published[i])) return static_cast<int>(i);
    }
    // A missing event gives -1, which is smaller than any real position, so a test comparing
    // positions must first check that the event it expects earlier is there.
    return -1;
  }
  // The seconds (from now) at which a message of `type` went out, watched
  // second by second for `seconds`.
  std::vector<std::int64_t> sendTimes(const std::string& type, std::int64_t seconds) {
    // Starts from the number already sent, so the first send is left out, and moves the clock one
    // second at a time so that each resend is credited to the right second. It counts by message
    // type and not by channel; another channel's pending message of the same type would show up in
    // the result.
    std::vector<std::int64_t> times;
    std::size_t seen = sent(type).size();
    for (std::int64_t s = 1; s <= seconds; ++s) {
      advance(Duration::seconds(1));
      const std::size_t now = sent(type).size();
      for (; seen < now; ++seen) times.push_back(s);
    }
    return times;
  }
};

TEST_F(ChannelJournalTest, JournaledEventsBecomePeerMessagesAndCoordinatorEvents) {
  struct Case {
    std::string name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"a payment of 1,000 sats is pending, sent, and answered by its deadline after 20 seconds",
       [this] {
         this->clientChannel("ch-p1");
         // Asked before the payment is recorded, so that onPaymentRecorded finds the waiting
         // request and stores its id with the payment.
         const std::string payId = this->pay("ch-p1", 1'000);
         // The arguments after the channel are the sequence, the amount and the new client and
         // server balances: 20'000 less 1'000 leaves 19'000 and 1'000.
         this->recordPayment("ch-p1", 1, 1'000, 19'000, 1'000);
         EXPECT_EQ(eventsOf<ChannelPaymentPendingEvent>(this->published).size(), 1u);
         auto updates = this->sent("payment_update");
         ASSERT_EQ(updates.size(), 1u);
         EXPECT_EQ(intOf(updates[0]->payload, "amountSats"), 1'000);
         EXPECT_EQ(updates[0]->peerId, "peer-s");
         // One second short of the 20-second deadline there is no error yet; the next second
         // brings exactly one.
         this->advance(Duration::seconds(19));
         EXPECT_TRUE(this->errors().empty());
         this->advance(Duration::seconds(1));
         auto got = eventsOf<ErrorEvent>(this->published);
         ASSERT_EQ(got.size(), 1u);
         EXPECT_EQ(got[0]->error, "Channel ch-p1: the server has not acknowledged the payment of 1000 sats within 20 s. "
                                  "It is still sent, and goes with the close.");
         EXPECT_EQ(got[0]->requestId, payId);
         // Still resent; a late acknowledgement answers no request.
         EXPECT_GT(this->sent("payment_update").size(), 1u);
         // The deadline has already answered the request, so this acknowledgement must still
         // confirm the payment, but without a request id. It also ends the resends, which would
         // otherwise run on into the next cases.
         this->receive("peer-s", "payment_ack", Value::map({{"channelId", "ch-p1"}, {"sequenceNumber", 1}}).asMap());
         auto paid = eventsOf<ChannelPaymentEvent>(this->published);
         ASSERT_EQ(paid.size(), 1u);
         EXPECT_EQ(paid[0]->requestId, std::nullopt);
       }},
      {"a payment of 0 sats is sent but neither published nor timed",
       [this] {
         this->clientChannel("ch-p0");
         this->recordPayment("ch-p0", 1, 0, 20'000, 0);
         EXPECT_EQ(this->sent("payment_update").size(), 1u);
         EXPECT_TRUE(eventsOf<ChannelPaymentPendingEvent>(this->published).empty());
         EXPECT_EQ(this->adapter->unconfirmedPayments("ch-p0"), 0u);
         // 25 seconds is past the 20-second deadline, so a timer wrongly armed for 0 sats would
         // have reported an error by now.
         this->advance(Duration::seconds(25));
         EXPECT_TRUE(this->errors().empty());
         // Empties this channel's outbox. Otherwise its update would be resent during the next
         // case, which counts payment_update messages over 2 seconds.
         this->receive("peer-s", "payment_ack", Value::map({{"channelId", "ch-p0"}, {"sequenceNumber", 1}}).asMap());
       }},
      {"two payments before an acknowledgement: only the newer is resent, its acknowledgement confirms both",
       [this] {
         this->clientChannel("ch-p2");
         this->recordPayment("ch-p2", 1, 100, 19'900, 100);
         // The balances build on the first payment: 19'900 less 200 is 19'700 for the client, and
         // 100 plus 200 is 300 for the server.
         this->recordPayment("ch-p2", 2, 200, 19'700, 300);
         const std::size_t before = this->sent("payment_update").size();
         // The first resend comes 2 seconds after the latest payment. Exactly one more message
         // shows that the older payment was replaced in the outbox and not queued beside the
         // newer.
         this->advance(Duration::seconds(2));
         auto updates = this->sent("payment_update");
         ASSERT_EQ(updates.size(), before + 1);
         EXPECT_EQ(intOf(updates.back()->payload, "proposedSequence"), 2);
         // Acknowledging sequence 2 also covers sequence 1, since the later balances include the
         // earlier payment; both are therefore confirmed.
         this->receive("peer-s", "payment_ack", Value::map({{"channelId", "ch-p2"}, {"sequenceNumber", 2}}).asMap());
         EXPECT_EQ(eventsOf<ChannelPaymentEvent>(this->published).size(), 2u);
       }},
      {"a close covering an unacknowledged payment confirms it before the channel's ChannelClosedEvent",
       [this] {
         this->clientChannel("ch-cov");
         const std::string payId = this->pay("ch-cov", 1'000);
         this->recordPayment("ch-cov", 1, 1'000, 19'000, 1'000);
         // The settlement pays the server exactly the payment's total of 1'000, the smallest
         // amount that still covers it.
         this->closed("ch-cov", 1'000);
         const int payment = this->firstIndexOf<ChannelPaymentEvent>();
         const int close = this->firstIndexOf<ChannelClosedEvent>();
         // firstIndexOf returns -1 for a missing event, which would pass the comparison below.
         ASSERT_GE(payment, 0);
         EXPECT_LT(payment, close);
         EXPECT_EQ(eventsOf<ChannelPaymentEvent>(this->published)[0]->requestId, payId);
         EXPECT_FALSE(this->adapter->knows("ch-cov"));
       }},
      {"a close not covering it reports the payment missing from the settlement",
       [this] {
         this->clientChannel("ch-short");
         const std::string payId = this->pay("ch-short", 1'000);
         this->recordPayment("ch-short", 1, 1'000, 19'000, 1'000);
         // A final server balance of 0 is below the payment's total of 1'000, so the payment is
         // reported as missing. The deadline has not passed, so this error is the first answer and
         // carries the request id.
         this->closed("ch-short", 0);
         auto got = eventsOf<ErrorEvent>(this->published);
         ASSERT_EQ(got.size(), 1u);
         EXPECT_EQ(got[0]->error,
                   "Channel ch-short closed without the payment of 1000 sats: the settlement pays the server 0 sats");
         EXPECT_EQ(got[0]->requestId, payId);
       }},
      {"a client's close carries its last payment, and none without one",
       [this] {
         this->clientChannel("ch-close1");
         // Even a payment of 0 sats is kept as the last payment, so the close must carry it.
         this->recordPayment("ch-close1", 1, 0, 20'000, 0);
         this->closing("ch-close1", "client");
         auto closes = this->sent("channel_close");
         ASSERT_EQ(closes.size(), 1u);
         const Value* payment = closes[0]->payload.find("payment");
         ASSERT_TRUE(payment != nullptr && payment->isMap());
         EXPECT_EQ(intOf(payment->asMap(), "proposedSequence"), 1);
         this->clientChannel("ch-close2");
         this->closing("ch-close2", "client");
         ASSERT_EQ(this->sent("channel_close").size(), 2u);
         EXPECT_FALSE(this->sent("channel_close")[1]->payload.contains("payment"));
         // Restored from a journal without a signed latest payment.
         (*this->journaledStates)["ch-close3"] = std::make_shared<FullChannelStateResponse>(FullChannelStateFields{
             .channelId = "ch-close3", .walletId = "wc", .status = "open", .role = "client",
             .serverPeerId = std::string("peer-s")});
         // The adapter has not seen this channel before. Its peer comes from the journaled state,
         // restored before the closing event is handled, and that state holds no payment to
         // attach.
         this->closing("ch-close3", "client");
         ASSERT_EQ(this->sent("channel_close").size(), 3u);
         EXPECT_FALSE(this->sent("channel_close")[2]->payload.contains("payment"));
         EXPECT_EQ(this->sent("channel_close")[2]->peerId, "peer-s");
       }},
      {"an opening on the server arms its settlement and announces itself; on the client it answers the request",
       [this] {
         // The lock time is 7'200 seconds away and the margin is 1'800, so settlement is due in
         // 5'400 seconds: the timer is armed but does not fire during this case.
         this->serverChannel("ch-os", this->nowUnix() + 7'200);
         this->journal(std::make_shared<const wallet::ChannelOpenedEvent>(
             "ch-os", wallet::ChannelOpenedFields{.fundingTxId = "f1",
                                                  .initialClientBalanceSats = BigInt(20'000),
                                                  .initialServerBalanceSats = BigInt(0)}));
         EXPECT_TRUE(this->adapter->settlementArmed("ch-os"));
         auto announced = eventsOf<ChannelOpenedEvent>(this->published);
         ASSERT_EQ(announced.size(), 1u);
         // Nobody on the server's side asked for the opening, so its event answers no request.
         EXPECT_EQ(announced[0]->requestId, std::nullopt);
         EXPECT_EQ(announced[0]->fundingAmountSats, 20'000);
         EXPECT_EQ(announced[0]->walletId, "ws");
         auto open = std::make_shared<OpenChannelCommand>(OpenChannelCommandFields{
             .walletId = "wc", .serverPeerId = "peer-s", .fundingAmountSats = 20'000, .durationSeconds = 7'200});
         this->request(open);
         // The adapter chooses the id of the new channel, so the test reads it from the message to
         // the manager. The later events must use this id, or the opening would not find the
         // waiting request.
         const std::string channelId = this->toManager<InitiateChannelMessage>().back()->channelId;
         this->clientChannel(channelId);
         this->fundingSent(channelId);
         // Confirms that an opening is pending, so that the empty outbox checked below is the work
         // of the opened event.
         ASSERT_TRUE(this->adapter->hasOutbox(channelId));
         this->journal(std::make_shared<const wallet::ChannelOpenedEvent>(
             channelId, wallet::ChannelOpenedFields{.fundingTxId = "f1",
                                                    .initialClientBalanceSats = BigInt(20'000),
                                                    .initialServerBalanceSats = BigInt(0)}));
         announced = eventsOf<ChannelOpenedEvent>(this->published);
         ASSERT_EQ(announced.size(), 2u);
         EXPECT_EQ(announced[1]->requestId, open->requestId);
         EXPECT_FALSE(this->adapter->hasOutbox(channelId));
         // Only the server has to settle before the lock time, so the client arms no such timer.
         EXPECT_FALSE(this->adapter->settlementArmed(channelId));
       }},
      {"a built refund changes nothing and is logged at fine level",
       [this] {
         this->clientChannel("ch-rb");
         const std::size_t before = this->published.size();
         // This type is a channel event but is not in handleEvent's list of handled types, so it
         // ends in the log and never reaches a handler.
         this->journal(std::make_shared<const wallet::RefundBuiltEvent>("ch-rb", wallet::RefundBuiltFields{}));
         EXPECT_EQ(this->published.size(), before);
         EXPECT_TRUE(this->logged("Unhandled channel event type: RefundBuiltEvent", Level::FINE));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the recordings are cleared between cases; the adapter keeps its channels, outboxes and
    // timers. The exact counts inside a case rely on this fresh start.
    published.clear();
    managerMail->clear();
    log.clear();
    c.run();
  }
}

TEST_F(ChannelJournalTest, OutboxesResendSettlementsFireAndChannelsResumeAfterARestart) {
  struct Case {
    std::string name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"an unanswered opening goes again after 2, 6, 14, 30, 60 and 90 seconds",
       [this] {
         this->clientChannel("ch-r1");
         this->fundingSent("ch-r1");
         ASSERT_EQ(this->sent("channel_open").size(), 1u);
         // The waits double from 2 seconds and stop growing at 30: 2, 4, 8, 16, 30 and 30 add up
         // to sends at 2, 6, 14, 30, 60 and 90. The window ends at 95, before a send at 120 would
         // be due.
         EXPECT_EQ(this->sendTimes("channel_open", 95), (std::vector<std::int64_t>{2, 6, 14, 30, 60, 90}));
         // The manager's successful answer ends the resends and leaves no opening pending for the
         // later cases.
         this->answer(std::make_shared<ServerOpenRecordedResponse>(
             ServerOpenRecordedResponseFields{.channelId = "ch-r1", .success = true}));
         EXPECT_FALSE(this->adapter->hasOutbox("ch-r1"));
       }},
      {"an opening still pending when the settlement margin begins is dropped at its next resend",
       [this] {
         // The margin is 1'800 seconds, so this lock time places its start 10 seconds from now.
         this->clientChannel("ch-late", this->nowUnix() + 1'800 + 10);
         this->fundingSent("ch-late");
         // Resends at 2 and 6 seconds fall before the margin. The next is due at 14, and by then
         // the margin has begun, so the opening is dropped and the error published instead.
         EXPECT_EQ(this->sendTimes("channel_open", 20), (std::vector<std::int64_t>{2, 6}));
         auto got = eventsOf<ErrorEvent>(this->published);
         ASSERT_EQ(got.size(), 1u);
         EXPECT_EQ(got[0]->error, "Channel ch-late: the server has not opened it, and its settlement margin has begun. "
                                  "channel_open is sent no more; the refund returns the funding after the lock time.");
         EXPECT_FALSE(this->adapter->hasOutbox("ch-late"));
       }},
      {"a payment_ack during a long wait resets a pending close to 2 seconds",
       [this] {
         this->clientChannel("ch-ack");
         this->recordPayment("ch-ack", 1, 0, 20'000, 0);
         this->closing("ch-ack", "client");
         // On the usual schedule the close has gone out at 2, 6, 14 and 30 seconds and would next
         // go at 60, 20 seconds from here.
         this->advance(Duration::seconds(40));
         this->receive("peer-s", "payment_ack", Value::map({{"channelId", "ch-ack"}, {"sequenceNumber", 1}}).asMap());
         // Times count from the acknowledgement. Without the reset, the next close would fall
         // outside this 7-second window and the list would be empty.
         EXPECT_EQ(this->sendTimes("channel_close", 7), (std::vector<std::int64_t>{2, 6}));
       }},
      {"the settlement timer: inside the margin at once, with now at once, armed twice only the second",
       [this] {
         // A lock time 1'000 seconds away is already inside the 1'800-second margin, so the close
         // goes to the manager without waiting.
         this->adapter->settleBeforeLockTime("ch-s1", this->nowUnix() + 1'000);
         this->idle();
         auto closes = this->toManager<CloseChannelMessage>();
         ASSERT_EQ(closes.size(), 1u);
         EXPECT_EQ(closes[0]->reason, "settling 1800 s before the lock time");
         // The lock time is far off; only the last argument makes this one settle immediately.
         this->adapter->settleBeforeLockTime("ch-s2", this->nowUnix() + 100'000, true);
         this->idle();
         EXPECT_EQ(this->toManager<CloseChannelMessage>().size(), 2u);
         this->adapter->settleBeforeLockTime("ch-s3", this->nowUnix() + 3'600);
         // The second call must replace the first timer. The first would fire after 3'600 less
         // 1'800, that is 1'800 seconds; the second after 7'200 less 1'800, that is 5'400.
         this->adapter->settleBeforeLockTime("ch-s3", this->nowUnix() + 7'200);
         this->advance(Duration::seconds(1'800));
         // The clock stands where the replaced timer would have fired, and the count has not
         // moved.
         EXPECT_EQ(this->toManager<CloseChannelMessage>().size(), 2u);
         // Brings the total to 5'400 seconds, exactly when the second timer is due.
         this->advance(Duration::seconds(3'600));
         ASSERT_EQ(this->toManager<CloseChannelMessage>().size(), 3u);
         EXPECT_EQ(this->toManager<CloseChannelMessage>()[2]->channelId, "ch-s3");
         EXPECT_FALSE(this->adapter->settlementArmed("ch-s3"));
       }},
      {"a client closing at sequence 3 sends its close again after a restart",
       [this] {
         (*this->journaledStates)["ch-rc"] = std::make_shared<FullChannelStateResponse>(FullChannelStateFields{
             .channelId = "ch-rc", .walletId = "wc", .status = "closing", .role = "client",
             .clientBalanceSats = BigInt(19'000), .serverBalanceSats = BigInt(1'000), .latestSequenceNumber = 3,
             .serverPeerId = std::string("peer-s"), .latestPaymentTxHex = std::string("aa3"),
             .latestClientSignatureHex = std::string("53")});
         this->adapter->resumeAfterRestart("ch-rc");
         this->idle();
         auto closes = this->sent("channel_close");
         ASSERT_EQ(closes.size(), 1u);
         EXPECT_EQ(closes[0]->peerId, "peer-s");
         EXPECT_EQ(textOf(closes[0]->payload, "reason"), "closing");
         const Value* payment = closes[0]->payload.find("payment");
         ASSERT_TRUE(payment != nullptr && payment->isMap());
         // The journaled state holds the balances, sequence and signature but no amount for the
         // last payment, so the rebuilt payment says 0. The sequence and the total balances still
         // identify the state to settle on.
         EXPECT_EQ(intOf(payment->asMap(), "amountSats"), 0);
         EXPECT_EQ(intOf(payment->asMap(), "proposedSequence"), 3);
         EXPECT_EQ(intOf(payment->asMap(), "proposedServerBalance"), 1'000);
         EXPECT_TRUE(this->logged("Channel ch-rc was closing when the app stopped: its close goes again", Level::INFO));
         // The server's answer must both stop the close from being resent and hand the settlement
         // to the manager.
         this->receive("peer-s", "channel_closed", Value::map({{"channelId", "ch-rc"}, {"settlementTxHex", "5e"}}).asMap());
         EXPECT_FALSE(this->adapter->hasOutbox("ch-rc"));
         EXPECT_EQ(this->toManager<RecordSettlementMessage>().size(), 1u);
       }},
      {"a refundSigned channel with its funding sent is resumed by re-sending its opening",
       [this] {
         (*this->journaledStates)["ch-rs"] = std::make_shared<FullChannelStateResponse>(FullChannelStateFields{
             .channelId = "ch-rs", .walletId = "wc", .status = "refundSigned", .role = "client",
             .fundingSent = true, .serverPeerId = std::string("peer-s")});
         *this->managerRule = [](const runtime::Message& m) -> std::optional<runtime::MessagePtr> {
           // The rule answers only the resend request. Other messages, such as the query for the
           // channel's details that the resumption depends on, get nullopt and are left to the
           // fixture.
           if (!dynamic_cast<const ResendChannelOpenMessage*>(&m)) return std::nullopt;
           return runtime::MessagePtr(std::make_shared<ChannelOpenResentResponse>(ChannelOpenResentResponseFields{
               .channelId = "ch-rs", .walletId = std::string("wc"), .fundingTxId = std::string("f9"),
               .fundingOutputIndex = 1, .fundingTxHex = std::string("0100"), .success = true}));
         };
         this->adapter->resumeAfterRestart("ch-rs");
         this->idle();
         auto resend = this->toManager<ResendChannelOpenMessage>();
         ASSERT_EQ(resend.size(), 1u);
         auto opens = this->sent("channel_open");
         ASSERT_EQ(opens.size(), 1u);
         EXPECT_EQ(opens[0]->peerId, "peer-s");
         EXPECT_EQ(textOf(opens[0]->payload, "fundingTxId"), "f9");
         auto resent = eventsOf<ChannelOpenResentEvent>(this->published);
         ASSERT_EQ(resent.size(), 1u);
         EXPECT_TRUE(resent[0]->success);
         // The restart caused this resend and no user command did, so the event names no request.
         EXPECT_EQ(resent[0]->requestId, std::nullopt);
         *this->managerRule = nullptr;
       }},
      {"replayed events that end in a close resume nothing; a served channel left open is resumed and armed",
       [this] {
         this->replay(std::make_shared<const wallet::RefundBuiltEvent>("ch-ended", wallet::RefundBuiltFields{}));
         // The close comes last in the replay, so this channel has ended and must not be resumed,
         // although an earlier event mentioned it.
         this->replay(std::make_shared<const wallet::ChannelClosedEvent>("ch-ended", wallet::ChannelClosedFields{}));
         (*this->journaledStates)["ch-served"] = std::make_shared<FullChannelStateResponse>(FullChannelStateFields{
             .channelId = "ch-served", .walletId = "ws", .status = "open", .role = "server",
             .lockTimeUnix = this->nowUnix() + 7'200, .clientPeerId = std::string("peer-c")});
         this->replay(std::make_shared<const wallet::ChannelOpenedEvent>("ch-served", wallet::ChannelOpenedFields{}));
         // Resumption waits for a timer after the replayed events, so the clock has to move before
         // a query can be expected.
         this->advance(Duration::seconds(2));
         auto queries = this->toManager<ChannelDetailsQueryMessage>();
         // A single query shows that only the channel left open was looked up; the ended one was
         // not even asked about.
         ASSERT_EQ(queries.size(), 1u);
         EXPECT_EQ(queries[0]->channelId, "ch-served");
         EXPECT_TRUE(this->adapter->settlementArmed("ch-served"));
       }},
      {"resuming a channel twice resumes it once",
       [this] {
         // No journaled state is set for this channel. The case looks only at the number of
         // queries, which must stay at one.
         this->adapter->resumeAfterRestart("ch-twice");
         this->adapter->resumeAfterRestart("ch-twice");
         this->idle();
         EXPECT_EQ(this->toManager<ChannelDetailsQueryMessage>().size(), 1u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    published.clear();
    managerMail->clear();
    log.clear();
    c.run();
  }
}

TEST_F(ChannelJournalTest, NothingFiresAfterDispose) {
  // The lock time lies far beyond the 4'000 seconds waited below, so the settlement margin cannot
  // be what stops the opening from being resent.
  clientChannel("ch-d1", nowUnix() + 100'000);
  fundingSent("ch-d1");                            // a resend timer
  recordPayment("ch-d1", 1, 500, 19'500, 500);    // an acknowledgement deadline
  // Due after 1'800 seconds, well within the wait below, so it would send a close to the manager
  // if it survived.
  adapter->settleBeforeLockTime("ch-d2", nowUnix() + 3'600);  // a settlement timer
  replay(std::make_shared<const wallet::ChannelOpenedEvent>("ch-d3", wallet::ChannelOpenedFields{}));  // a replay timer
  // A queued item behind a resumption whose journal read never answers.
  *managerRule = [](const runtime::Message& m) -> std::optional<runtime::MessagePtr> {
    // An empty message pointer means that the manager never answers, which keeps the resumption,
    // and the work queued behind it, waiting.
    if (dynamic_cast<const ChannelDetailsQueryMessage*>(&m)) return runtime::MessagePtr();
    return std::nullopt;
  };
  adapter->resumeAfterRestart("ch-d4");
  serverChannel("ch-d5");
  // This payment is complete and would normally lead to an AcknowledgePaymentMessage. Queued
  // behind the stuck resumption, it must not be processed after disposal.
  receive("peer-c", "payment_update",
          Value::map({{"channelId", "ch-d5"}, {"amountSats", 1}, {"paymentTxHex", "aa"}, {"clientSignatureHex", "bb"},
                      {"proposedSequence", 1}, {"proposedClientBalance", 1}, {"proposedServerBalance", 1}})
              .asMap());
  adapter->dispose();
  // Counted after dispose returns, so anything published while disposing is not held against the
  // adapter; only later activity would change the numbers.
  const std::size_t events = published.size();
  const std::size_t mail = managerMail->size();
  // Long enough for each armed timer to come due: the resend at 2 seconds, the payment deadline at
  // 20 and the settlement at 1'800.
  advance(Duration::seconds(4'000));
  EXPECT_EQ(published.size(), events);
  EXPECT_EQ(managerMail->size(), mail);
  EXPECT_TRUE(toManager<AcknowledgePaymentMessage>().empty());
  EXPECT_TRUE(toManager<CloseChannelMessage>().empty());
}

}  // namespace
}  // namespace qm::wallet::coordinator
