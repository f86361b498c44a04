// The channel adapter's incoming peer messages and their ordering, and the
// coordinator's channel requests with the manager's answers.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "wallet/actors/channel_p2p_adapter_test_support.h"
#include "wallet/core/wallet_commands.h"

namespace qm::wallet::coordinator {
namespace {

using testing::ChannelAdapterFixture;
using testing::eventsOf;

// Plays peers, requesters and the channel manager against one adapter and checks what it
// publishes, sends and tells the manager. Two tests are tables of named cases that run in order on
// the same adapter: the recordings are cleared between cases, but the adapter's channels stay, so
// cases work with channel ids that earlier ones have not used up. The helpers here build payloads
// whose balances add up to a channel of 20,000 sats. The last test moves the clock to see how long
// an unanswered request is remembered.
class ChannelPeerMessagesTest : public ChannelAdapterFixture {
 protected:
  // Runs once per test, not per table case, so what one case leaves in the adapter is still there
  // for the next.
  void SetUp() override { startAdapter(); }

  // The clientPeerId in the payload differs on purpose from the peers that send it, so a case can
  // tell which of the two the adapter believed.
  static ValueMap requestPayload(const std::string& channelId, std::int64_t amount = 5'000) {
    return Value::map({{"channelId", channelId},
                       {"clientPeerId", "peer-written-in-payload"},
                       {"clientPubKey", "02ab"},
                       {"clientAddress", "1Addr"},
                       {"fundingAmountSats", amount},
                       {"lockTimeUnix", 1'900'000'000}})
        .asMap();
  }
  // The client's balance is what remains of 20,000: a server balance of 500 gives 19,500. The
  // amount is independent of it, which lets a case send an amount of 0 with a balance above 0.
  static ValueMap paymentPayload(const std::string& channelId, std::int64_t amount, std::int64_t serverBalance,
                                 std::int64_t sequence = 1) {
    return Value::map({{"channelId", channelId},
                       {"amountSats", amount},
                       {"paymentTxHex", "aa"},
                       {"clientSignatureHex", "bb"},
                       {"proposedSequence", sequence},
                       {"proposedClientBalance", 20'000 - serverBalance},
                       {"proposedServerBalance", serverBalance}})
        .asMap();
  }
  // Builds a message with the channel id and whatever further keys the case names, for messages
  // that need few fields.
  static ValueMap channelOnly(const std::string& channelId, std::vector<std::pair<std::string, Value>> more = {}) {
    ValueMapBuilder b;
    b.set("channelId", Value(channelId));
    for (auto& [k, v] : more) b.set(k, v);
    return std::move(b).build();
  }
  // A pay request answered by the manager, its payment then journaled.
  std::string payAndRecord(const std::string& channelId, std::int64_t sequence, std::int64_t amount,
                           std::int64_t serverBalance) {
    auto pay = std::make_shared<ChannelPayCommand>(
        ChannelPayCommandFields{.channelId = channelId, .walletId = "wc", .amountSats = amount, .description = "tea"});
    // The request comes before the record, so the adapter has a waiting pay request when the
    // payment is journaled. The returned id lets a case check that a later refusal answers this
    // very request.
    request(pay);
    recordPayment(channelId, sequence, amount, 20'000 - serverBalance, serverBalance);
    return pay->requestId;
  }
};

// Covers messages arriving from peers: who may send what for a channel, how repeats are dropped,
// and how acknowledgements, errors and closings change the adapter's outbox and its unconfirmed
// payments.
TEST_F(ChannelPeerMessagesTest, IncomingMessagesAreCheckedAgainstTheCounterpartyAndHandledInOrder) {
  struct Case {
    std::string name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"a request for a new channel is taken from any peer, whatever clientPeerId it writes",
       [this] {
         this->receive("peer-x", "channel_request", requestPayload("ch-new"));
         auto got = eventsOf<ChannelRequestReceivedEvent>(this->published);
         ASSERT_EQ(got.size(), 1u);
         // The event must name the peer the message came from, not the one written in the payload.
         EXPECT_EQ(got[0]->clientPeerId, "peer-x");
         EXPECT_EQ(got[0]->fundingAmountSats, 5'000);
         EXPECT_TRUE(this->adapter->hasPendingRequest("ch-new"));
       }},
      {"a second request for a pending channel is taken only from the same peer",
       [this] {
         this->receive("peer-a", "channel_request", requestPayload("ch-twice"));
         // Another peer's request for the pending id is refused with a warning. Its amount of
         // 9,999 must not show up in any event, which the count of two below confirms.
         this->receive("peer-b", "channel_request", requestPayload("ch-twice", 9'999));
         EXPECT_TRUE(this->logged("Refused channel_request for channel ch-twice from peer-b: its counterparty is peer-a",
                              Level::WARNING));
         // The same peer may change its request: the amount of 6,000 differs from the pending
         // 5,000, so it is announced again and not dropped as a copy.
         this->receive("peer-a", "channel_request", requestPayload("ch-twice", 6'000));
         auto got = eventsOf<ChannelRequestReceivedEvent>(this->published);
         ASSERT_EQ(got.size(), 2u);
         EXPECT_EQ(got[1]->fundingAmountSats, 6'000);
       }},
      {"a repeated request is announced once, and none for a channel already taken up",
       [this] {
         this->receive("peer-a", "channel_request", requestPayload("ch-dup"));
         // Equal in every field to the pending request, so it is dropped with a fine log line and
         // no second event.
         this->receive("peer-a", "channel_request", requestPayload("ch-dup"));
         EXPECT_EQ(eventsOf<ChannelRequestReceivedEvent>(this->published).size(), 1u);
         EXPECT_TRUE(this->logged("Channel ch-dup: channel_request from peer-a dropped; the same request is already "
                                  "waiting for an answer",
                                  Level::FINE));
         // Accepted, though its channel is not journaled yet: a late copy is no new request.
         this->request(std::make_shared<AcceptChannelCommand>(AcceptChannelCommandFields{
             .channelId = "ch-dup", .walletId = "ws", .clientPeerId = "peer-a", .clientPubKey = "02ab",
             .clientAddress = "1Addr", .fundingAmountSats = 5'000, .lockTimeUnix = 1'900'000'000}));
         ASSERT_EQ(this->toManager<AcceptChannelMessage>().size(), 1u);
         // Accepting used up the pending request. If the late copy were taken as new, it would
         // become pending again and could be accepted a second time.
         this->receive("peer-a", "channel_request", requestPayload("ch-dup"));
         EXPECT_FALSE(this->adapter->hasPendingRequest("ch-dup"));
         // Journaled as served, even a different request is no new one.
         this->serverChannel("ch-served");
         // Both the peer and the amount differ here, yet the message is dropped at fine level, not
         // refused with a warning: a channel already served takes no request at all. The single
         // event counted below is still the one for ch-dup.
         this->receive("peer-c", "channel_request", requestPayload("ch-served", 1'234));
         EXPECT_EQ(eventsOf<ChannelRequestReceivedEvent>(this->published).size(), 1u);
         EXPECT_TRUE(this->logged("Channel ch-served: channel_request from peer-c dropped; the channel is already "
                                  "taken up",
                                  Level::FINE));
         EXPECT_EQ(this->toManager<AcceptChannelMessage>().size(), 1u);
       }},
      {"a client refuses what only it sends, and acknowledgements from a stranger",
       [this] {
         this->clientChannel("ch-c");
         // Even the real server, peer-s, is refused, because payment updates travel from client to
         // server and this side is the client.
         this->receive("peer-s", "payment_update", paymentPayload("ch-c", 10, 10));
         EXPECT_TRUE(this->logged("Refused payment_update for channel ch-c from peer-s: this side has no counterparty on "
                              "record who sends it",
                              Level::WARNING));
         // Here the message type is right for a client but the sender is not, so the warning names
         // the expected peer and the manager hears nothing.
         this->receive("peer-z", "payment_ack", channelOnly("ch-c", {{"sequenceNumber", Value(1)}}));
         EXPECT_TRUE(this->logged("Refused payment_ack for channel ch-c from peer-z: its counterparty is peer-s",
                              Level::WARNING));
         EXPECT_TRUE(this->toManager<AcknowledgePaymentMessage>().empty());
       }},
      {"a repeated channel_accept records the acceptance and builds the funding once",
       [this] {
         this->clientChannel("ch-acc");
         // The wallet's mail is not cleared between cases, so the builds are counted from this
         // position on.
         const std::size_t mailBefore = this->walletMail->size();
         const ValueMap accept = channelOnly(
             "ch-acc", {{"serverPubKey", Value("03s1")}, {"serverAddress", Value("1Server")},
                        {"derivationIndex", Value(3)}});
         this->receive("peer-s", "channel_accept", accept);
         // The second copy must not lead to another funding transaction for the same channel; both
         // the recorded acceptance and the build command are counted to show that.
         this->receive("peer-s", "channel_accept", accept);
         EXPECT_EQ(this->toManager<RecordServerAcceptanceMessage>().size(), 1u);
         std::size_t builds = 0;
         for (std::size_t i = mailBefore; i < this->walletMail->size(); ++i) {
           const auto* envelope = dynamic_cast<const WalletCommandMessage*>((*this->walletMail)[i].get());
           // The casts give null for other mail and other commands, so only an envelope that
           // carries a funding build adds 1.
           builds += envelope && dynamic_cast<const BuildFundingTransactionCommand*>(envelope->command.get()) ? 1 : 0;
         }
         EXPECT_EQ(builds, 1u);
       }},
      {"a channel_error without a channel id is taken from anyone and answers nothing",
       [this] {
         // Without a channel id there is no counterparty to compare the sender with and no request
         // to answer, so the error is published with no request id.
         this->receive("peer-anyone", "channel_error", Value::map({{"error", "boom"}}).asMap());
         auto got = eventsOf<ErrorEvent>(this->published);
         ASSERT_EQ(got.size(), 1u);
         EXPECT_EQ(got[0]->error, "Channel error: boom");
         EXPECT_EQ(got[0]->requestId, std::nullopt);
       }},
      {"a channel_error naming an unacknowledged payment answers its pay request and stops its resending",
       [this] {
         this->clientChannel("ch-refused");
         const std::string payId = this->payAndRecord("ch-refused", 1, 1'000, 1'000);
         // Sequence 1 matches the payment just recorded; that is how the refusal finds its amount
         // of 1,000 sats and the id of the pay request.
         this->receive("peer-s", "channel_error",
                   channelOnly("ch-refused", {{"error", Value("no")}, {"sequenceNumber", Value(1)}}));
         auto got = eventsOf<ErrorEvent>(this->published);
         ASSERT_EQ(got.size(), 1u);
         EXPECT_EQ(got[0]->error, "Channel ch-refused: the server refused the payment of 1000 sats: no");
         EXPECT_EQ(got[0]->requestId, payId);
         EXPECT_FALSE(this->adapter->hasOutbox("ch-refused"));
         // The count is taken after the refusal and compared again ten seconds later: a resend
         // timer still running in that time would raise it.
         const std::size_t updates = this->sent("payment_update").size();
         this->advance(Duration::seconds(10));
         EXPECT_EQ(this->sent("payment_update").size(), updates);
       }},
      {"a channel_error after the deadline answered the payment publishes nothing more",
       [this] {
         this->clientChannel("ch-late");
         this->payAndRecord("ch-late", 1, 1'000, 1'000);
         // Lets the confirmation deadline pass, which publishes the one error this payment may
         // cause. The server's refusal then finds the request already answered and must not add a
         // second.
         this->advance(Duration::seconds(20));
         ASSERT_EQ(this->errors().size(), 1u);
         this->receive("peer-s", "channel_error", channelOnly("ch-late", {{"error", Value("no")}, {"sequenceNumber", Value(1)}}));
         EXPECT_EQ(this->errors().size(), 1u);
       }},
      {"a payment_ack for 5 confirms 3, 4 and 5 in order, each with its own figures",
       [this] {
         this->clientChannel("ch-acks");
         // The server's balance is a running total: 100, then 100 + 200 = 300, then 300 + 300 =
         // 600, and the client's falls from 19,900 to 19,700 and 19,400.
         this->recordPayment("ch-acks", 3, 100, 19'900, 100);
         this->recordPayment("ch-acks", 4, 200, 19'700, 300);
         this->recordPayment("ch-acks", 5, 300, 19'400, 600);
         // Only sequence 5 is acknowledged, yet it covers everything before it: three events are
         // expected, in rising order.
         this->receive("peer-s", "payment_ack", channelOnly("ch-acks", {{"sequenceNumber", Value(5)}}));
         auto got = eventsOf<ChannelPaymentEvent>(this->published);
         ASSERT_EQ(got.size(), 3u);
         const std::int64_t sequences[] = {3, 4, 5};
         const std::int64_t amounts[] = {100, 200, 300};
         const std::int64_t servers[] = {100, 300, 600};
         for (std::size_t i = 0; i < 3; ++i) {
           // Each event must carry the figures of its own payment; copying those of sequence 5 to
           // all three would fail on the first two.
           EXPECT_EQ(got[i]->sequenceNumber, sequences[i]);
           EXPECT_EQ(got[i]->amountSats, amounts[i]);
           EXPECT_EQ(got[i]->newServerBalanceSats, servers[i]);
         }
         EXPECT_EQ(this->adapter->unconfirmedPayments("ch-acks"), 0u);
         EXPECT_FALSE(this->adapter->hasOutbox("ch-acks"));
       }},
      {"a channel_closed with an empty settlement stops all resending and records nothing",
       [this] {
         this->clientChannel("ch-empty");
         this->recordPayment("ch-empty", 1, 500, 19'500, 500);
         // Makes sure there is an outbox to begin with; without this, its absence after the
         // closing message would prove nothing.
         ASSERT_TRUE(this->adapter->hasOutbox("ch-empty"));
         this->receive("peer-s", "channel_closed", channelOnly("ch-empty", {{"settlementTxHex", Value("")}}));
         EXPECT_FALSE(this->adapter->hasOutbox("ch-empty"));
         // Resending stops even so, but without a settlement there is nothing to hand to the
         // manager, and the warning says that the channel stays unclosed on this side.
         EXPECT_TRUE(this->toManager<RecordSettlementMessage>().empty());
         EXPECT_TRUE(this->logged("channel_closed for ch-empty carries no settlement: nothing is recorded and the channel "
                              "is not closed on this side",
                              Level::WARNING));
       }},
      {"the closing flag marks only the closing payment of nothing",
       [this] {
         this->serverChannel("ch-flag");
         this->receive("peer-c", "payment_update", paymentPayload("ch-flag", 0, 0));
         // The amount is 0 again but the server's balance is 500, so this is no closing payment:
         // an amount of 0 alone does not set the flag.
         this->receive("peer-c", "payment_update", paymentPayload("ch-flag", 0, 500, 2));
         auto acks = this->toManager<AcknowledgePaymentMessage>();
         ASSERT_EQ(acks.size(), 2u);
         EXPECT_TRUE(acks[0]->closing);
         EXPECT_FALSE(acks[1]->closing);
         // The payload names no wallet; the id comes from the adapter's own record of the channel.
         EXPECT_EQ(acks[0]->walletId, "ws");
       }},
      {"a message for a channel known only from its journal restores it before the check",
       [this] {
         (*this->journaledStates)["ch-journal"] = std::make_shared<FullChannelStateResponse>(FullChannelStateFields{
             .channelId = "ch-journal", .walletId = "ws", .status = "open", .role = "server",
             .clientPeerId = "peer-c", .serverPeerId = ""});
         // The adapter has not seen this channel yet, so the first message makes it ask for the
         // journaled state. The warning can name peer-c only if the restore finished before the
         // sender was checked.
         this->receive("peer-other", "payment_update", paymentPayload("ch-journal", 10, 10));
         EXPECT_TRUE(this->logged("Refused payment_update for channel ch-journal from peer-other: its counterparty is "
                              "peer-c",
                              Level::WARNING));
         EXPECT_EQ(this->toManager<ChannelDetailsQueryMessage>().size(), 1u);
         // The same payload from the journaled client now passes and reaches the manager with the
         // wallet id taken from the journal.
         this->receive("peer-c", "payment_update", paymentPayload("ch-journal", 10, 10));
         ASSERT_EQ(this->toManager<AcknowledgePaymentMessage>().size(), 1u);
         EXPECT_EQ(this->toManager<AcknowledgePaymentMessage>()[0]->walletId, "ws");
       }},
      {"a required key of the wrong type fails the message",
       [this] {
         this->serverChannel("ch-typed");
         ValueMapBuilder bad(paymentPayload("ch-typed", 10, 10));
         // Replaces the integer with the text of the same number: a value that could be converted
         // is still refused, and the manager is told nothing.
         bad.set("amountSats", Value("10"));
         this->receive("peer-c", "payment_update", std::move(bad).build());
         EXPECT_TRUE(this->toManager<AcknowledgePaymentMessage>().empty());
         auto got = eventsOf<ErrorEvent>(this->published);
         ASSERT_EQ(got.size(), 1u);
         EXPECT_EQ(got[0]->source, WalletCoordinatorActor::kLoggerName);
         EXPECT_EQ(got[0]->error, "Invalid argument(s): the message needs \"amountSats\" as an integer");
         // Queued behind a restore, the same fault is only logged.
         (*this->journaledStates)["ch-typed-2"] = std::make_shared<FullChannelStateResponse>(FullChannelStateFields{
             .channelId = "ch-typed-2", .walletId = "ws", .status = "open", .role = "server",
             .clientPeerId = "peer-c"});
         ValueMapBuilder bad2(paymentPayload("ch-typed-2", 10, 10));
         // This time the key is missing altogether. The message waits for a restore first, so its
         // failure appears in the log of the queued work and not as an event.
         bad2.remove("paymentTxHex");
         this->receive("peer-c", "payment_update", std::move(bad2).build());
         EXPECT_TRUE(this->logged("Channel ch-typed-2 work failed: Invalid argument(s): the message needs "
                              "\"paymentTxHex\" as text",
                              Level::WARNING));
       }},
  };
  // The recordings are emptied before each case so that exact counts hold. A failed ASSERT inside
  // a case returns from its lambda only, so the later cases still run, and the trace names the one
  // that failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    published.clear();
    managerMail->clear();
    log.clear();
    c.run();
  }
}

// Adds nothing of its own; it gives the request tests a separate suite name while reusing the
// payload builders and the started adapter.
class ChannelRequestsTest : public ChannelPeerMessagesTest {};

// Covers requests from the coordinator's side: how the manager's answers find the request they
// belong to, and what the requester learns compared with what the peer is told.
TEST_F(ChannelRequestsTest, RequestsDriveTheManagerAndItsAnswersReachPeerAndRequester) {
  struct Case {
    std::string name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"of two payments the first refused, the refusal answers the first request",
       [this] {
         // The rule captures this local by reference, so it has to be removed before the case
         // returns; that is why the case ends by clearing it.
         int n = 0;
         *this->managerRule = [&n](const runtime::Message& m) -> std::optional<runtime::MessagePtr> {
           const auto* pay = dynamic_cast<const RecordPaymentMessage*>(&m);
           if (pay == nullptr) return std::nullopt;
           // The first payment makes n 1, and 1 > 1 is false, so it is refused; the second makes
           // it 2 and succeeds. The error text is set in both answers and matters only in the
           // refusal.
           return std::make_shared<PaymentRecordedResponse>(PaymentRecordedResponseFields{
               .channelId = pay->channelId, .success = ++n > 1, .error = std::string("channel is closing")});
         };
         this->clientChannel("ch-pay2");
         auto first = std::make_shared<ChannelPayCommand>(
             ChannelPayCommandFields{.channelId = "ch-pay2", .walletId = "wc", .amountSats = 10});
         auto second = std::make_shared<ChannelPayCommand>(
             ChannelPayCommandFields{.channelId = "ch-pay2", .walletId = "wc", .amountSats = 20});
         this->ref->tell(first);
         // Both requests are told before the adapter is left to work, so two are waiting for the
         // same channel. The refusal must go to the first by id, not to the latest one.
         this->ref->tell(second);
         this->idle();
         auto got = eventsOf<ErrorEvent>(this->published);
         ASSERT_EQ(got.size(), 1u);
         EXPECT_EQ(got[0]->error, "Channel ch-pay2: the payment was refused: channel is closing");
         EXPECT_EQ(got[0]->requestId, first->requestId);
         EXPECT_EQ(got[0]->walletId, "wc");
         *this->managerRule = nullptr;
       }},
      {"an accept without a pending request is built from the command and carries no context",
       [this] {
         auto accept = std::make_shared<AcceptChannelCommand>(AcceptChannelCommandFields{
             .channelId = "ch-acc", .walletId = "ws", .clientPeerId = "peer-c", .clientPubKey = "02ab",
             .clientAddress = "1Addr", .fundingAmountSats = 7'000, .lockTimeUnix = 1'900'000'000});
         this->request(accept);
         auto told = this->toManager<AcceptChannelMessage>();
         ASSERT_EQ(told.size(), 1u);
         // No channel_request for this id came in earlier in this test, so the peer and the amount
         // can only stem from the command itself.
         EXPECT_EQ(told[0]->clientPeerId, "peer-c");
         EXPECT_EQ(told[0]->fundingAmountSats, BigInt(7'000));
         EXPECT_EQ(told[0]->context, std::nullopt);
         auto got = eventsOf<ChannelAcceptedEvent>(this->published);
         ASSERT_EQ(got.size(), 1u);
         EXPECT_EQ(got[0]->requestId, accept->requestId);
         EXPECT_TRUE(got[0]->success);
       }},
      {"a reject without a pending request sends nothing and still answers",
       [this] {
         auto reject = std::make_shared<RejectChannelCommand>(
             RejectChannelCommandFields{.channelId = "ch-rej", .reason = "busy"});
         this->request(reject);
         // With no pending request the adapter knows no peer to tell, but the requester must still
         // get an answer carrying its own id.
         EXPECT_TRUE(this->sent("channel_reject").empty());
         auto got = eventsOf<ChannelRejectedEvent>(this->published);
         ASSERT_EQ(got.size(), 1u);
         EXPECT_EQ(got[0]->requestId, reject->requestId);
         // With one pending, its peer hears the reason.
         this->receive("peer-r", "channel_request", requestPayload("ch-rej2"));
         this->request(std::make_shared<RejectChannelCommand>(
             RejectChannelCommandFields{.channelId = "ch-rej2", .reason = "busy"}));
         auto rejects = this->sent("channel_reject");
         ASSERT_EQ(rejects.size(), 1u);
         EXPECT_EQ(rejects[0]->peerId, "peer-r");
         EXPECT_EQ(textOf(rejects[0]->payload, "reason"), "busy");
       }},
      {"a manager silent for 60 seconds fails the opening with the ask's time-out",
       [this] {
         *this->managerRule = [](const runtime::Message& m) -> std::optional<runtime::MessagePtr> {
           // Silence for the initiation; the default answers otherwise.
           if (dynamic_cast<const InitiateChannelMessage*>(&m)) return runtime::MessagePtr();
           return std::nullopt;
         };
         auto open = std::make_shared<OpenChannelCommand>(OpenChannelCommandFields{
             .walletId = "wc", .serverPeerId = "peer-s", .fundingAmountSats = 20'000, .durationSeconds = 7'200});
         this->request(open);
         auto initiated = this->toManager<InitiateChannelMessage>();
         ASSERT_EQ(initiated.size(), 1u);
         // The adapter makes up the channel id while opening, so the case reads it from the
         // message to the manager and uses it to match the error text.
         const std::string channelId = initiated[0]->channelId;
         EXPECT_TRUE(channelId.starts_with("ch-")) << channelId;
         // Checks both sides of the limit: nothing has failed after 59 s, and one second more
         // brings the error.
         this->advance(Duration::seconds(59));
         EXPECT_TRUE(this->errors().empty());
         this->advance(Duration::seconds(1));
         auto got = eventsOf<ErrorEvent>(this->published);
         ASSERT_EQ(got.size(), 1u);
         EXPECT_TRUE(got[0]->error.starts_with("Channel " + channelId + ": requesting the channel failed: "))
             << got[0]->error;
         EXPECT_NE(got[0]->error.find("timed out"), std::string::npos) << got[0]->error;
         EXPECT_EQ(got[0]->requestId, open->requestId);
         *this->managerRule = nullptr;
       }},
      {"an ARC without a rate fails the funding: the whole text for the requester, the step for the server",
       [this] {
         *this->feeQuote = FeeRateQuote::failed("policy unavailable");
         auto open = std::make_shared<OpenChannelCommand>(OpenChannelCommandFields{
             .walletId = "wc", .serverPeerId = "peer-s", .fundingAmountSats = 20'000, .durationSeconds = 7'200});
         this->request(open);
         const std::string channelId = this->toManager<InitiateChannelMessage>().at(0)->channelId;
         // Puts the channel on record under the id the adapter chose; the acceptance from peer-s
         // is then checked against a known counterparty.
         this->clientChannel(channelId);
         ASSERT_EQ(this->sent("channel_request").size(), 1u);
         // The acceptance is what starts the building of the funding, and there the failed fee
         // quote is first needed.
         this->receive("peer-s", "channel_accept",
                   channelOnly(channelId, {{"serverPubKey", Value("03s1")},
                                           {"serverAddress", Value("1Server")},
                                           {"derivationIndex", Value(7)}}));
         auto got = eventsOf<ErrorEvent>(this->published);
         ASSERT_EQ(got.size(), 1u);
         EXPECT_EQ(got[0]->error, "Channel " + channelId +
                                      ": building the funding transaction failed: ARC's policy fee rate could not be "
                                      "read (Bad state: policy unavailable); no funding was built");
         EXPECT_EQ(got[0]->requestId, open->requestId);
         auto told = this->sent("channel_error");
         ASSERT_EQ(told.size(), 1u);
         EXPECT_EQ(told[0]->peerId, "peer-s");
         EXPECT_EQ(textOf(told[0]->payload, "error"), "Channel " + channelId + ": building the funding transaction failed");
         // No payment is involved in this failure, so the message must not carry a number that the
         // peer could take for one.
         EXPECT_FALSE(told[0]->payload.contains("sequenceNumber"));
         *this->feeQuote = std::make_shared<FeeRateQuote>(FeeRate{50, 1000});
       }},
      {"a server's failure tells the peer only the step, never the wallet's figures",
       [this] {
         this->serverChannel("ch-srv-fail");
         // The error text holds wallet figures on purpose. The published event repeats it in full
         // for this side, while the peer gets the sentence without its ending.
         this->answer(std::make_shared<PaymentAcknowledgedResponse>(PaymentAcknowledgedResponseFields{
             .channelId = "ch-srv-fail", .sequenceNumber = 3, .success = false,
             .error = std::string("Insufficient funds: need 5000, have 100")}));
         auto got = eventsOf<ErrorEvent>(this->published);
         ASSERT_EQ(got.size(), 1u);
         EXPECT_EQ(got[0]->error,
                   "Channel ch-srv-fail: acknowledging the payment failed: Insufficient funds: need 5000, have 100");
         // Looks through each text field of each message sent, not just the channel_error, so the
         // figures cannot slip out under another key. Values that are not text are read as empty
         // and pass.
         for (const auto& m : this->sent()) {
           for (const auto& [key, value] : m->payload) {
             const std::string text = value.isText() ? value.asText() : "";
             EXPECT_EQ(text.find("5000"), std::string::npos) << key;
             EXPECT_EQ(text.find("Insufficient"), std::string::npos) << key;
           }
         }
         auto told = this->sent("channel_error");
         ASSERT_EQ(told.size(), 1u);
         EXPECT_EQ(told[0]->peerId, "peer-c");
         EXPECT_EQ(textOf(told[0]->payload, "error"), "Channel ch-srv-fail: acknowledging the payment failed");
         // The sequence number is passed on, so the client can tell which payment failed.
         EXPECT_EQ(intOf(told[0]->payload, "sequenceNumber"), 3);
       }},
      {"a failed acknowledgement of sequence 0 names no sequence number",
       [this] {
         this->serverChannel("ch-srv-zero");
         this->answer(std::make_shared<PaymentAcknowledgedResponse>(PaymentAcknowledgedResponseFields{
             .channelId = "ch-srv-zero", .sequenceNumber = 0, .success = false, .error = std::string("x")}));
         auto told = this->sent("channel_error");
         ASSERT_EQ(told.size(), 1u);
         // Sequence 0 stands for no particular payment here, so the key is left out altogether
         // instead of being sent as 0.
         EXPECT_FALSE(told[0]->payload.contains("sequenceNumber"));
       }},
      {"a repeated payment_update gives a second payment_ack",
       [this] {
         this->serverChannel("ch-repeat");
         // The repeat flag marks an update the manager had already acknowledged; the peer
         // evidently asks again, so the acknowledgement is sent once more straight from this
         // answer.
         this->answer(std::make_shared<PaymentAcknowledgedResponse>(PaymentAcknowledgedResponseFields{
             .channelId = "ch-repeat", .sequenceNumber = 2, .repeat = true, .success = true}));
         auto acks = this->sent("payment_ack");
         ASSERT_EQ(acks.size(), 1u);
         EXPECT_EQ(acks[0]->peerId, "peer-c");
         EXPECT_EQ(intOf(acks[0]->payload, "sequenceNumber"), 2);
         // A first acknowledgement is sent from the journal, not here.
         this->answer(std::make_shared<PaymentAcknowledgedResponse>(PaymentAcknowledgedResponseFields{
             .channelId = "ch-repeat", .sequenceNumber = 3, .success = true}));
         // Still one in total: the answer for sequence 3 has no repeat flag and therefore sends
         // nothing itself.
         EXPECT_EQ(this->sent("payment_ack").size(), 1u);
       }},
      {"a close answered as already closed on the client sends nothing and answers a waiting close",
       [this] {
         this->clientChannel("ch-done");
         const runtime::MessagePtr closed = std::make_shared<ChannelClosedResponse>(ChannelClosedResponseFields{
             .channelId = "ch-done", .success = true, .alreadyClosed = true, .settlementTxHex = std::string("ee")});
         // Nobody has asked for a close yet, so the answer must not produce an event. The same
         // answer is given again below, when a request is waiting.
         this->answer(closed);
         EXPECT_TRUE(eventsOf<ChannelClosedEvent>(this->published).empty());
         auto close = std::make_shared<CloseChannelCommand>(CloseChannelCommandFields{.channelId = "ch-done"});
         this->request(close);
         ASSERT_EQ(this->toManager<CloseChannelMessage>().size(), 1u);
         this->answer(closed);
         auto got = eventsOf<ChannelClosedEvent>(this->published);
         ASSERT_EQ(got.size(), 1u);
         // The second answer publishes exactly one event, tied to the waiting request although the
         // channel had been closed before.
         EXPECT_EQ(got[0]->requestId, close->requestId);
         // The one message on record is a channel_request; a channel_close sent for the finished
         // channel would be a second one and fail this.
         EXPECT_TRUE(this->sent().size() == 1u && this->sent()[0]->messageType == "channel_request");
       }},
  };
  // Only the recordings are cleared here. The manager's rule and the fee quote carry over to the
  // next case, so a case that changes them puts them back itself.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    published.clear();
    managerMail->clear();
    log.clear();
    c.run();
  }
}

// Shows the two ways a waiting request is forgotten without an answer: the end of its channel,
// which does not affect every kind of request, and the reply time-out.
TEST_F(ChannelRequestsTest, AWaitingRequestGoesAfterItsReplyTimeOutOrWithItsChannel) {
  clientChannel("ch-wait");
  request(std::make_shared<ChannelPayCommand>(ChannelPayCommandFields{.channelId = "ch-wait", .walletId = "wc", .amountSats = 5}));
  request(std::make_shared<ExpireChannelCommand>(ExpireChannelCommandFields{.channelId = "ch-wait"}));
  // Both requests are unanswered at this point, one payment and one expiry on the same channel.
  EXPECT_EQ(adapter->awaitedRequestCount(), 2u);
  // The end of the channel drops the payment's wait; the expiry's answer may
  // still come after the end was journaled.
  journal(std::make_shared<const wallet::ChannelExpiredEvent>("ch-wait", wallet::ChannelExpiredFields{.observedBy = "x"}));
  EXPECT_EQ(adapter->awaitedRequestCount(), 1u);
  // The clock has not moved since the requests were made, so this is second 119 of their wait; the
  // expiry is still remembered and goes exactly at 120.
  advance(Duration::seconds(119));
  EXPECT_EQ(adapter->awaitedRequestCount(), 1u);
  advance(Duration::seconds(1));
  EXPECT_EQ(adapter->awaitedRequestCount(), 0u);
}

}  // namespace
}  // namespace qm::wallet::coordinator
