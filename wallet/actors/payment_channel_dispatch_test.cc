// The channel manager's frame: the details query, the aggregate table and
// when it drops an aggregate, the aggregate's answers, requests through a
// short-lived receiver, and the stop.

#include <gtest/gtest.h>

#include "wallet/actors/payment_channel_test_support.h"

namespace qm::wallet::testing {
namespace payment_channel_dispatch_test_detail {

// A target that records who asked and answers by rule (null: silence).
struct Target {
  // Shared because the actor is made later from copies of the factory's lambda; the test and the
  // actor then write to and read from the same lists.
  std::shared_ptr<std::vector<std::string>> askers = std::make_shared<std::vector<std::string>>();
  // Holds the references themselves, so a test can ask after the request whether its receiver is
  // still alive.
  std::shared_ptr<std::vector<runtime::ActorRefPtr>> senders = std::make_shared<std::vector<runtime::ActorRefPtr>>();
  // The default rule returns a null message, which the actor does not send. A test replaces the
  // function behind the pointer to make the target answer.
  std::shared_ptr<std::function<runtime::MessagePtr()>> answer =
      std::make_shared<std::function<runtime::MessagePtr()>>([] { return runtime::MessagePtr(); });

  // Captures the three pointers and not the Target. The rule is looked up at each message, so one
  // set after the factory was made still takes effect.
  runtime::ActorFactory factory() const {
    auto a = askers;
    auto s = senders;
    auto rule = answer;
    return [a, s, rule] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [a, s, rule](runtime::testing::ScriptedActor& self, runtime::MessagePtr) {
            const runtime::ActorRefPtr sender = self.context().sender();
            // A message without a sender is neither noted nor answered, as there would be nobody
            // to name or to reply to.
            if (sender) {
              a->push_back(sender->id());
              s->push_back(sender);
              if (runtime::MessagePtr reply = (*rule)()) sender->tell(reply);
            }
            return makeReadyFuture();
          });
    };
  }
};

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class PaymentChannelDispatchTest : public PaymentChannelTest {};

// The rows share one fixture and one manager, so each uses channel names of its own. A failed
// ASSERT leaves only the lambda it stands in, and the rows after it still run.
TEST_F(PaymentChannelDispatchTest, FrameTable) {
  struct Case {
    std::string name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"the details of a channel without journal",
       [&t = *this] {
         // An unknown channel is answered with a filled-in failure: status "unknown", an empty
         // wallet and zero funding. The empty table at the end shows that the query left no
         // aggregate behind.
         auto answer = t.details("ch-nothing");
         ASSERT_TRUE(answer);
         EXPECT_FALSE(answer->success);
         EXPECT_EQ(answer->status, "unknown");
         EXPECT_EQ(answer->walletId, "");
         EXPECT_EQ(answer->channelId, "ch-nothing");
         EXPECT_EQ(answer->fundingAmountSats, BigInt(0));
         EXPECT_EQ(answer->error, "Bad state: Channel not found: ch-nothing");
         EXPECT_TRUE(t.channelManager->aggregateIds().empty());
       }},
      {"a details query without sender loads an existing channel and says nothing",
       [&t = *this] {
         t.accepted("quiet");
         // A new manager starts with an empty table. The channel can then come only from its
         // journal, which is what this row is about.
         t.stopChannelManager();
         t.startChannelManager();
         EXPECT_TRUE(t.channelManager->aggregateIds().empty());
         const std::size_t before = t.replies.messages.size();
         // Told without a sender. The aggregate is loaded all the same, and the reply count must
         // not move.
         t.channelManagerRef->tell(
             std::make_shared<ChannelDetailsQueryMessage>(ChannelDetailsQueryMessageFields{.channelId = "ch-quiet-client"}));
         t.idle();
         // Only the channel asked about is loaded, although its server side has a journal too.
         EXPECT_EQ(t.channelManager->aggregateIds(), std::vector<std::string>{"ch-quiet-client"});
         EXPECT_EQ(t.repliesSince(before), 0u);
         // Asks again with a sender, to show that the aggregate loaded in silence holds the
         // journaled state.
         auto answer = t.details("ch-quiet-client");
         ASSERT_TRUE(answer && answer->success);
         EXPECT_EQ(answer->status, "accepted");
         EXPECT_EQ(answer->role, "client");
         EXPECT_EQ(answer->walletId, "wc");
       }},
      {"a refusal on a brand-new channel drops its aggregate; on a journaled one keeps it",
       [&t = *this] {
         // Funding of 0 is refused before anything is journaled, so the aggregate made for the
         // request has nothing to keep and must leave the table.
         auto refused = t.ask<ChannelInitiatedResponse>(std::make_shared<InitiateChannelMessage>(
             InitiateChannelMessageFields{.channelId = "ch-short", .walletId = "wc", .serverPeerId = "p",
                                          .fundingAmountSats = BigInt(0), .durationSeconds = 3600}));
         ASSERT_TRUE(refused);
         EXPECT_FALSE(refused->success);
         EXPECT_EQ(refused->error, "Invalid argument(s): Funding amount must be positive");
         const auto left = t.channelManager->aggregateIds();
         EXPECT_EQ(std::find(left.begin(), left.end(), "ch-short"), left.end());
         Channel c = t.accepted("kept");
         const std::int64_t journaled = t.channelJournal(c.client);
         // The channel was already accepted by its server. Offering the client's own key and
         // address stands for a different server, which the aggregate must refuse.
         auto other = t.ask<ServerAcceptanceRecordedResponse>(std::make_shared<RecordServerAcceptanceMessage>(
             RecordServerAcceptanceMessageFields{.channelId = c.client, .serverPubKey = c.clientPubKey,
                                                 .serverAddress = c.clientAddress}));
         ASSERT_TRUE(other);
         EXPECT_FALSE(other->success);
         EXPECT_NE(other->error.value_or("").find("was already accepted by"), std::string::npos) << *other->error;
         // The refusal wrote nothing to the journal, yet the aggregate stays in the table because
         // the channel exists.
         EXPECT_EQ(t.channelJournal(c.client), journaled);
         const auto ids = t.channelManager->aggregateIds();
         EXPECT_NE(std::find(ids.begin(), ids.end(), c.client), ids.end());
         EXPECT_TRUE(t.logged("Failed to record server acceptance: Bad state: Channel " + c.client +
                              " was already accepted by",
                              Level::WARNING));
       }},
      {"an aggregate answering with another class",
       [&t = *this] {
         // Answers with a genuine reply class, but not the one this command expects, to reach the
         // manager's check of the answer's type.
         Target fake;
         *fake.answer = [] { return std::make_shared<ChannelCommandCheckResponse>(); };
         auto ref = t.run(t.system->spawn("fake-aggregate", fake.factory()));
         // Puts the fake straight into the table, so the manager finds it there and "ch-fake"
         // needs no journal.
         PaymentChannelManagerTestPeer::putAggregate(*t.channelManager, "ch-fake", ref);
         auto reply = t.ask<ServerAcceptanceRecordedResponse>(std::make_shared<RecordServerAcceptanceMessage>(
             RecordServerAcceptanceMessageFields{.channelId = "ch-fake", .serverPubKey = "02", .serverAddress = "x"}));
         ASSERT_TRUE(reply);
         EXPECT_FALSE(reply->success);
         EXPECT_EQ(reply->error,
                   "Bad state: Command failed: the aggregate answered ChannelCommandCheckResponse, which is not its "
                   "reply");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

// Follows three requests through their possible ends: time-out, failure and accepted reply. The
// receivers are numbered from the manager's start, so the order of the requests decides the names
// expected, and after each end the receiver must be stopped.
TEST_F(PaymentChannelDispatchTest, RequestsThroughAReceiver) {
  Target silent;
  auto silentRef = run(system->spawn("silent-target", silent.factory()));
  // Accepts a BroadcastSuccessMessage and nothing else. The GetFeeRateMessage sent along is only a
  // filler, since the target does not look at what it receives.
  std::function<bool(const runtime::Message&)> any = [](const runtime::Message& m) {
    return dynamic_cast<const BroadcastSuccessMessage*>(&m) != nullptr;
  };
  // First request after start: receiver 1; it times out and is stopped.
  Future<runtime::MessagePtr> first = PaymentChannelManagerTestPeer::request(
      *channelManager, silentRef, std::make_shared<GetFeeRateMessage>(), any, Duration::seconds(5), "Asking nobody");
  idle();
  ASSERT_EQ(silent.askers->size(), 1u);
  EXPECT_TRUE(silent.askers->at(0).starts_with("channel-request-1-")) << silent.askers->at(0);
  // The name ends in the loop's time in microseconds. The comparison works only before the clock
  // is advanced below.
  EXPECT_EQ(silent.askers->at(0),
            "channel-request-1-" + std::to_string(loopNow().microsecondsSinceEpoch()));
  // Still waiting, so the receiver must be alive; the same reference is checked again after the
  // time-out.
  EXPECT_TRUE(silent.senders->at(0)->isAlive());
  // Moves the test's clock by exactly the limit, and the request must end at that moment: 5
  // seconds, given as 5000 ms in the text.
  advance(Duration::seconds(5));
  ASSERT_TRUE(first.isCompleted());
  try {
    (void)run(first);
    ADD_FAILURE() << "no time-out";
  } catch (const TimeoutError& e) {
    EXPECT_EQ(errorText(e), "TimeoutException: Asking nobody timed out after 5000 ms");
  }
  EXPECT_FALSE(silent.senders->at(0)->isAlive());

  // The next one is receiver 2; a wallet failure ends it with its own text.
  Target failing;
  *failing.answer = [] {
    // The predicate does not accept this class, yet it ends the request at once. The clock is not
    // advanced here, so a time-out cannot be the cause.
    return std::make_shared<WalletManagerFailure>(
        WalletManagerFailureFields{.walletId = "wc", .request = "WalletCommandMessage", .error = "Wallet wc is gone"});
  };
  auto failingRef = run(system->spawn("failing-target", failing.factory()));
  Future<runtime::MessagePtr> second = PaymentChannelManagerTestPeer::request(
      *channelManager, failingRef, std::make_shared<GetFeeRateMessage>(), any, Duration::seconds(5), "Asking");
  idle();
  ASSERT_EQ(failing.askers->size(), 1u);
  EXPECT_TRUE(failing.askers->at(0).starts_with("channel-request-2-")) << failing.askers->at(0);
  ASSERT_TRUE(second.isCompleted());
  try {
    (void)run(second);
    ADD_FAILURE() << "no failure";
  } catch (const StateError& e) {
    // message() is the bare text of the failure, without the "Bad state: " that errorText puts in
    // front.
    EXPECT_EQ(e.message(), "Wallet wc is gone");
  }
  EXPECT_FALSE(failing.senders->at(0)->isAlive());

  // An accepted reply completes the request.
  Target answering;
  *answering.answer = [] { return std::make_shared<BroadcastSuccessMessage>("ab", "MINED"); };
  auto answeringRef = run(system->spawn("answering-target", answering.factory()));
  Future<runtime::MessagePtr> third = PaymentChannelManagerTestPeer::request(
      *channelManager, answeringRef, std::make_shared<GetFeeRateMessage>(), any, Duration::seconds(5), "Asking");
  idle();
  // The request gives back the base message type, and the cast confirms that the target's own
  // reply came through.
  auto success = std::dynamic_pointer_cast<const BroadcastSuccessMessage>(run(third));
  ASSERT_TRUE(success);
  EXPECT_EQ(success->networkStatus, "MINED");
  // Success stops the receiver just as the time-out and the failure did.
  EXPECT_FALSE(answering.senders->at(0)->isAlive());
}

// Two channels with a client and a server side each make four aggregates in the one manager.
TEST_F(PaymentChannelDispatchTest, StopEmptiesTheTableAndStopsEveryAggregate) {
  Channel a = accepted("one");
  Channel b = accepted("two");
  const auto ids = channelManager->aggregateIds();
  EXPECT_EQ(ids.size(), 4u);
  // Keeps the manager at hand through this copy, so its table can still be read after the stop.
  auto manager = channelManager;
  stopChannelManager();
  EXPECT_TRUE(manager->aggregateIds().empty());
  // The aggregates are gone: their names can be taken again.
  for (const std::string& id : {a.client, a.server, b.client, b.server}) {
    // Takes the aggregates' names for new actors. A name still in use would make the spawn throw,
    // so this proves that they have really stopped.
    EXPECT_NO_THROW(run(system->spawn("channel-" + id, replies.factory()))) << id;
  }
}

// A payment or an acknowledgement does not create a channel. Each must get one failure reply that
// names the missing aggregate, not silence.
TEST_F(PaymentChannelDispatchTest, PaymentsOnAChannelWithoutJournalAreRefused) {
  struct Case {
    runtime::MessagePtr message;
    std::string expected;
  };
  const Case cases[] = {
      {std::make_shared<RecordPaymentMessage>(RecordPaymentMessageFields{.channelId = "c", .amountSats = BigInt(5)}),
       "Bad state: Channel aggregate not found: c"},
      {std::make_shared<AcknowledgePaymentMessage>(AcknowledgePaymentMessageFields{.channelId = "c", .proposedSequence = 3}),
       "Bad state: Channel aggregate not found: c"},
  };
  for (const Case& c : cases) {
    const std::size_t before = replies.messages.size();
    channelManagerRef->tell(c.message, asker);
    idle();
    ASSERT_EQ(repliesSince(before), 1u) << c.expected;
    // The two rows are answered with different classes, so the loop reads them through their
    // common base and checks the printed text.
    const auto* reply = dynamic_cast<const ActorResponse*>(replies.messages.back().get());
    ASSERT_TRUE(reply) << c.expected;
    EXPECT_NE(reply->toString().find(c.expected), std::string::npos) << reply->toString();
    EXPECT_NE(reply->toString().find("success: false"), std::string::npos) << reply->toString();
  }
  // Index 1 is the second row's reply, which holds because nothing replied before the loop and
  // each row added exactly one message.
  auto ack = std::dynamic_pointer_cast<const PaymentAcknowledgedResponse>(replies.messages[1]);
  ASSERT_TRUE(ack);
  // The failure carries the proposed sequence 3 back, so the caller can tell which payment was not
  // acknowledged.
  EXPECT_EQ(ack->sequenceNumber, 3);
}

}  // namespace payment_channel_dispatch_test_detail
}  // namespace qm::wallet::testing
