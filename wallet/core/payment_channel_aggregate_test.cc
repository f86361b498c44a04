/*
 * Drives PaymentChannelAggregate inside a local actor system, over journal databases in a
 * temporary directory and on an event loop with a virtual clock. The fixture's helpers send a
 * message, run the loop until an answer or a timeout arrives, and reduce the outcome to something
 * a test can compare: an error text, a state or null. One test takes a channel from request to
 * close on both sides, carrying by hand what the parties would send each other. The others cover
 * the read-only messages, a snapshot of another channel and an append that fails.
 */
#include "wallet/core/payment_channel_aggregate.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/log/logger.h"
#include "runtime/persistent_actor_test_util.h"
#include "wallet/core/aggregate_test_support.h"
#include "wallet/core/channel_commands.h"
#include "wallet/core/channel_events.h"
#include "wallet/core/channel_replies.h"
#include "wallet/core/channel_test_support.h"

namespace qm::wallet {
namespace {

using runtime::EventPtr;
using runtime::MessagePtr;
using testing::ChannelFixture;
using testing::FaultyStore;
using testing::Stray;

// The members build on one another in declaration order: the directory comes before the databases
// opened in it, the databases and the registry before the stores, and the funding transaction
// before the refund that spends it. Destruction runs the other way, so the actor system goes
// before the stores and the loop goes last. Moving a member can break either order.
class PaymentChannelAggregateTest : public ::testing::Test {
 public:
  static constexpr std::int64_t kNow = 1714566600;  // 2024-05-01 12:30 UTC
  static constexpr std::int64_t kLifetime = 2 * 24 * 3600;
  // 1714566600 + 172800 = 1714739400. A request carries only the lifetime and the aggregate adds
  // it to the current time, so kNow must agree with the start time given to the loop below.
  static constexpr std::int64_t kLock = kNow + kLifetime;

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2024, 5, 1, 12, 30));
  db::testing::TempDir dir;
  // The event types are registered before either store receives the registry, since a replacement
  // aggregate has to read its events back from the journal.
  std::shared_ptr<runtime::EventRegistry> registry = [] {
    auto r = std::make_shared<runtime::EventRegistry>();
    registerChannelEventTypes(*r);
    return r;
  }();
  // Each party gets a database of its own. Both aggregates journal to the stream
  // "PaymentChannel_ch", so in one shared database the two histories would collide.
  std::shared_ptr<db::Database> clientDb = open("client");
  std::shared_ptr<db::Database> serverDb = open("server");
  std::shared_ptr<FaultyStore> clientStore = std::make_shared<FaultyStore>(clientDb, registry);
  std::shared_ptr<FaultyStore> serverStore = std::make_shared<FaultyStore>(serverDb, registry);
  std::unique_ptr<runtime::LocalActorSystem> system = std::make_unique<runtime::LocalActorSystem>();
  std::shared_ptr<const SvCryptoService> crypto = std::make_shared<SvCryptoService>();

  ChannelFixture f;
  ChannelTiming timing{.settlementMargin = Duration::seconds(1800), .minimumLifetime = Duration::seconds(2700),
                       .resendAfter = Duration::seconds(5), .resendAtMost = Duration::seconds(60),
                       .confirmWithin = Duration::seconds(30)};
  FeeRate rate{.satoshis = 100, .bytes = 1000};
  bsv::Transaction funding = f.funding();
  std::string fundingId = funding.txid();
  // Carries the same lock time that the aggregate works out for the request, so the refund matches
  // the channel it is recorded in.
  bsv::Transaction refund = f.refund(funding, static_cast<std::uint32_t>(kLock));

  std::shared_ptr<db::Database> open(std::string name) {
    db::Database::Options options;
    options.directory = dir.path();
    options.name = std::move(name);
    options.schemas = runtime::journalSchemas();
    return db::Database::open(std::move(options));
  }

  // The actor's name and the channel id are independent. The journal stream follows the channel
  // id, so an actor under a new name can take up the same channel from the same store. A returned
  // ref does not prove that recovery worked: the snapshot test gets one although its recovery
  // fails.
  std::shared_ptr<runtime::LocalActorRef> spawn(const std::string& name, std::shared_ptr<FaultyStore> store,
                                                const std::string& channelId = "ch") {
    return loop->runUntilComplete(system->spawn(name, [this, store, channelId] {
      return std::make_shared<PaymentChannelAggregate>(channelId, crypto, store);
    }));
  }

  // The typed answer, or null when none came within a second.
  template <class T>
  std::shared_ptr<const T> ask(const std::shared_ptr<runtime::LocalActorRef>& ref, MessagePtr message) {
    // The answer is often there once the loop is idle. If it is not, moving the virtual clock by 2
    // seconds passes the 1-second limit, so the ask ends without any real waiting.
    auto answer = ref->template ask<T>(std::move(message), Duration::seconds(1));
    loop->runUntilIdle();
    if (!answer.isCompleted()) {
      loop->advance(Duration::seconds(2));
      loop->runUntilIdle();
    }
    // A timeout and an answer that failed both become null, so a caller cannot tell them apart.
    if (!answer.isCompleted() || answer.hasError()) return nullptr;
    return answer.get();
  }
  // The result of a command: "" when it succeeded (the events kept in
  // `events`), else its error text.
  template <class C>
  std::string command(const std::shared_ptr<runtime::LocalActorRef>& ref, typename C::Fields fields) {
    // The command names channel "ch" whichever aggregate `ref` points at.
    auto result = ask<ChannelCommandResult>(ref, std::make_shared<C>("ch", std::move(fields)));
    // This return leaves `events` as the previous command set it. Once a result arrives, `events`
    // is replaced even when the command failed.
    if (!result) return "<no answer>";
    events = result->events;
    return result->success ? "" : result->error.value_or("<no error text>");
  }
  std::shared_ptr<const FullChannelStateResponse> state(const std::shared_ptr<runtime::LocalActorRef>& ref) {
    return ask<FullChannelStateResponse>(ref, std::make_shared<ChannelStateQuery>("ch"));
  }
  // Null means the command would be accepted. A missing answer gets a text of its own so that it
  // cannot pass for acceptance.
  std::optional<std::string> check(const std::shared_ptr<runtime::LocalActorRef>& ref,
                                   std::shared_ptr<const ChannelCommand> command) {
    auto answer = ask<ChannelCommandCheckResponse>(ref, std::make_shared<ChannelCommandCheck>(std::move(command)));
    if (!answer) return "<no answer>";
    return answer->error;
  }
  // The highest sequence number serves as the number of events journaled, since the first event
  // has number 1 and each later one takes the next.
  std::int64_t journaled(const std::shared_ptr<FaultyStore>& store) {
    return loop->runUntilComplete(store->getHighestSequenceNumber("PaymentChannel_ch"));
  }

  // `client` and `server` are the balances before the payment. The 500 satoshis of fee come out of
  // the client's output but not out of its recorded balance: for pay(1'000, 1, F, 0) the
  // transaction pays 1'000 to the server and F - 1'500 to the client, while the new balances are
  // 1'000 and F - 1'000.
  RecordPaymentFields pay(std::int64_t amount, std::int64_t seq, std::int64_t client, std::int64_t server) const {
    const bsv::Transaction p = f.payment(funding, server + amount, client - amount - 500);
    return {.amountSats = amount, .sequenceNumber = seq, .paymentTxHex = p.toHex(), .paymentTxId = p.txid(),
            .clientSignatureHex = f.sign(f.client, p), .newClientBalanceSats = client - amount,
            .newServerBalanceSats = server + amount, .purpose = "tea", .feeRate = rate, .timing = timing};
  }
  // Builds the server's side of the payment `p`. The transaction is read back from the recorded
  // hex, so both signatures cover exactly what the client recorded; the amounts, balances and
  // sequence number are copied unchanged, which keeps the two sides' books equal.
  AcknowledgePaymentFields ack(const RecordPaymentFields& p) const {
    const bsv::Transaction tx = bsv::Transaction::fromHex(p.paymentTxHex);
    const bsv::Transaction signedTx = PaymentChannelBuilder::applyMultisigSignatures(
        f.client.publicKey, bsv::fromHex(f.sign(f.client, tx)), f.server.publicKey, bsv::fromHex(f.sign(f.server, tx)), tx);
    return {.amountSats = p.amountSats, .paymentTxHex = p.paymentTxHex, .clientSignatureHex = p.clientSignatureHex,
            .serverSignatureHex = f.sign(f.server, tx), .fullySignedPaymentTxHex = signedTx.toHex(),
            .sequenceNumber = p.sequenceNumber, .newClientBalanceSats = p.newClientBalanceSats,
            .newServerBalanceSats = p.newServerBalanceSats, .feeRate = rate, .timing = timing};
  }

  // Events of the latest command that was answered; see command().
  std::vector<EventPtr> events;
};

// The two aggregates never talk to each other: each value one side needs from the other is read
// from a state or a local variable and put into the next command. Commands use ASSERT_EQ because
// every later step builds on the state the earlier ones left.
TEST_F(PaymentChannelAggregateTest, AWholeChannelBetweenClientAndServer) {
  auto client = spawn("client-ch", clientStore);
  auto server = spawn("server-ch", serverStore);

  // Request and acceptance.
  ASSERT_EQ(command<RequestChannelCommand>(
                client, {.walletId = "wc", .serverPeerId = "peerS", .clientPubKeyHex = f.client.publicKeyHex,
                         .clientAddressB58 = f.client.address, .derivationIndex = 1,
                         .fundingAmountSats = f.fundingAmount, .durationSeconds = kLifetime, .context = "tea",
                         .timing = timing}),
            "");
  ASSERT_EQ(events.size(), 1u);
  // The request is the first event of an empty stream, so versions start at 1.
  EXPECT_EQ(events[0]->version(), 1);
  auto c = state(client);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->success);
  EXPECT_EQ(c->status, "pending");
  EXPECT_EQ(c->role, "client");
  EXPECT_EQ(c->lockTimeUnix, kLock);
  // The client's request has no field for its own peer id, so the state shows an empty one; the
  // server learns it in its acceptance.
  EXPECT_EQ(c->clientPeerId, "");
  EXPECT_EQ(c->serverPeerId, "peerS");
  EXPECT_EQ(c->clientBalanceSats, BigInt(f.fundingAmount));

  // The lock time comes from the client's state and is not computed a second time. Both sides must
  // hold the same number, because the refund they both sign is locked to it.
  ASSERT_EQ(command<AcceptChannelCommand>(
                server, {.walletId = "ws", .clientPeerId = "peerC", .clientPubKeyHex = f.client.publicKeyHex,
                         .clientAddressB58 = f.client.address, .serverPubKeyHex = f.server.publicKeyHex,
                         .serverAddressB58 = f.server.address, .derivationIndex = 7,
                         .fundingAmountSats = f.fundingAmount, .lockTimeUnix = *c->lockTimeUnix, .context = "tea",
                         .serverPeerId = "peerS", .timing = timing}),
            "");
  auto s = state(server);
  EXPECT_EQ(s->status, "accepted");
  EXPECT_EQ(s->role, "server");
  EXPECT_EQ(s->walletId, "ws");
  EXPECT_EQ(s->derivationIndex, 7);
  ASSERT_EQ(command<RecordServerAcceptanceCommand>(
                client, {.serverPubKeyHex = *s->serverPubKeyHex, .serverAddressB58 = *s->serverAddressB58}),
            "");
  EXPECT_EQ(state(client)->status, "accepted");

  // The refund, built and countersigned.
  ASSERT_EQ(command<RecordRefundBuiltCommand>(
                client, {.fundingTxId = fundingId, .fundingOutputIndex = 0, .fundingTxHex = funding.toHex(),
                         .refundTxHex = refund.toHex(), .clientSignatureHex = f.sign(f.client, refund),
                         .fundingInputSats = 105'500}),
            "");
  EXPECT_EQ(state(client)->fundingInputSats, 105'500);
  const std::string serverSignature = f.sign(f.server, refund);
  ASSERT_EQ(command<RequestRefundSignatureCommand>(
                server, {.fundingTxId = fundingId, .fundingOutputIndex = 0, .refundTxHex = refund.toHex(),
                         .serverSignatureHex = serverSignature, .fundingTxHex = funding.toHex()}),
            "");
  EXPECT_EQ(state(server)->status, "refundSigned");
  // The server was given the refund and its own signature but not the client's, so it has no
  // complete refund to keep.
  EXPECT_FALSE(state(server)->signedRefundTxHex);
  // The client already holds its own signature from RecordRefundBuiltCommand. The server's is the
  // missing second one, and with it the aggregate can put together the signed refund.
  ASSERT_EQ(command<ProvideRefundSignatureCommand>(client, {.serverSignatureHex = serverSignature}), "");
  c = state(client);
  EXPECT_EQ(c->status, "refundSigned");
  ASSERT_TRUE(c->signedRefundTxHex);
  // The kept refund is complete: both signatures satisfy the 2-of-2.
  EXPECT_NO_THROW(PaymentChannelBuilder::verifyMultisigSpend(f.fundingAmount, f.multisig(),
                                                             bsv::Transaction::fromHex(*c->signedRefundTxHex)));

  // Funding started and sent; the channel opened on both sides.
  const std::string beef = ChannelFixture::beefOf(funding);
  // The channel is opened only after the client holds a complete refund, so its funding can be
  // recovered after the lock time even if the server stops answering.
  ASSERT_EQ(command<StartFundingBroadcastCommand>(client, {.fundingTxId = fundingId}), "");
  ASSERT_EQ(command<RecordFundingInWalletCommand>(client, {.fundingTxId = fundingId}), "");
  ASSERT_EQ(command<RecordFundingSentCommand>(client, {.fundingTxId = fundingId, .fundingBeefHex = beef}), "");
  c = state(client);
  EXPECT_TRUE(c->fundingSent);
  EXPECT_TRUE(c->fundingRecordedInWallet);
  EXPECT_EQ(c->fundingBeefHex, beef);
  ASSERT_EQ(command<OpenChannelCommand>(client, {.fundingTxId = fundingId, .fundingOutputIndex = 0,
                                                 .fundingTxHex = funding.toHex(), .fundingBeefHex = beef}),
            "");
  ASSERT_EQ(command<OpenChannelCommand>(server, {.fundingTxId = fundingId, .fundingOutputIndex = 0,
                                                 .fundingTxHex = funding.toHex(), .fundingBeefHex = beef}),
            "");
  EXPECT_EQ(state(client)->status, "open");
  EXPECT_EQ(state(server)->status, "open");
  // RecordFundingInWalletCommand went to the client alone, and opening the channel does not set
  // this flag.
  EXPECT_FALSE(state(server)->fundingRecordedInWallet);

  // Two payments, recorded and acknowledged.
  const auto first = pay(1'000, 1, f.fundingAmount, 0);
  ASSERT_EQ(command<RecordPaymentCommand>(client, first), "");
  const auto firstAck = ack(first);
  ASSERT_EQ(command<AcknowledgePaymentCommand>(server, firstAck), "");
  // Starts from the balances the first payment left. Its transaction pays the server 5'000 in
  // total, not just the 4'000 added, because each payment spends the same funding output and takes
  // the place of the one before.
  const auto second = pay(4'000, 2, f.fundingAmount - 1'000, 1'000);
  ASSERT_EQ(command<RecordPaymentCommand>(client, second), "");
  const auto secondAck = ack(second);
  ASSERT_EQ(command<AcknowledgePaymentCommand>(server, secondAck), "");
  c = state(client);
  s = state(server);
  // 1'000 + 4'000 = 5'000 has moved to the server on both sides, and the two balances still add up
  // to the funding amount. The 500 satoshis of fee do not show here.
  for (const auto& side : {c, s}) {
    EXPECT_EQ(side->clientBalanceSats, BigInt(f.fundingAmount - 5'000));
    EXPECT_EQ(side->serverBalanceSats, BigInt(5'000));
    EXPECT_EQ(side->latestSequenceNumber, 2);
    EXPECT_EQ(side->fundingAmountSats, BigInt(f.fundingAmount));
  }
  // The client keeps the payment as it recorded it, with its own signature beside it, while the
  // server keeps the transaction that carries both signatures.
  EXPECT_EQ(c->latestPaymentTxHex, second.paymentTxHex);
  EXPECT_EQ(c->latestClientSignatureHex, second.clientSignatureHex);
  EXPECT_EQ(s->latestPaymentTxHex, secondAck.fullySignedPaymentTxHex);
  // The server's payment is fully signed and spends the funding output.
  EXPECT_NO_THROW(PaymentChannelBuilder::verifyMultisigSpend(f.fundingAmount, f.multisig(),
                                                             bsv::Transaction::fromHex(*s->latestPaymentTxHex)));

  // Closing and closed.
  ASSERT_EQ(command<CloseChannelCommand>(server, {.reason = "settled by the server"}), "");
  ASSERT_EQ(command<CloseChannelCommand>(client, {.reason = "settled by the server"}), "");
  for (const auto& ref : {client, server}) {
    ASSERT_EQ(command<FinalizeCloseCommand>(ref, {.settlementTxId = "settle", .finalClientBalanceSats = 95'000,
                                                  .finalServerBalanceSats = 5'000}),
              "");
    auto closed = state(ref);
    EXPECT_EQ(closed->status, "closed");
    EXPECT_EQ(closed->serverBalanceSats, BigInt(5'000));
  }
  // Each successful command journaled one event. Client: request, acceptance, refund built, refund
  // signature, three funding steps, opening, two payments, closing and closed make 12. Server:
  // acceptance, refund signature, opening, two acknowledgements, closing and closed make 7.
  EXPECT_EQ(journaled(clientStore), 12);
  EXPECT_EQ(journaled(serverStore), 7);

  // A replacement recovers the same channel from the journal.
  const auto before = state(client);
  // The first actor is stopped before another opens the same stream, so two aggregates never write
  // to one journal.
  loop->runUntilComplete(system->stop(client));
  auto again = spawn("client-ch-2", clientStore);
  auto recovered = state(again);
  ASSERT_TRUE(recovered);
  // The casts narrow the comparison to the channel's fields, leaving out what belongs to the
  // single response message.
  EXPECT_EQ(static_cast<const FullChannelStateFields&>(*recovered), static_cast<const FullChannelStateFields&>(*before));
  EXPECT_EQ(recovered->status, "closed");
  EXPECT_EQ(recovered->signedRefundTxHex, c->signedRefundTxHex);
}

// Checks the answers for a channel without events, then that a check decides a command without
// leaving a trace, and last what happens to messages without a sender or of an unknown class.
TEST_F(PaymentChannelAggregateTest, QueryAndCheck) {
  auto ref = spawn("channel-ch", clientStore);
  // A channel without events is still answered, with success false and zero balances; null would
  // mean that the aggregate did not answer at all.
  auto fresh = state(ref);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->success);
  EXPECT_EQ(fresh->status, "unknown");
  EXPECT_EQ(fresh->walletId, "");
  EXPECT_TRUE(fresh->clientBalanceSats.isZero() && fresh->serverBalanceSats.isZero());
  EXPECT_EQ(fresh->error, "Channel not found: ch has no events");
  auto claim = std::make_shared<ClaimRefundCommand>("ch", ClaimRefundFields{.refundTxHex = refund.toHex(),
                                                                            .medianTimePast = kLock + 1});
  EXPECT_EQ(check(ref, claim), "Channel not found: ch has no events");

  ASSERT_EQ(command<RequestChannelCommand>(
                ref, {.walletId = "wc", .serverPeerId = "peerS", .clientPubKeyHex = f.client.publicKeyHex,
                      .clientAddressB58 = f.client.address, .fundingAmountSats = f.fundingAmount,
                      .durationSeconds = kLifetime, .timing = timing}),
            "");
  // Before the lock time the claim would be refused; after it accepted.
  auto early = std::make_shared<ClaimRefundCommand>("ch", ClaimRefundFields{.refundTxHex = refund.toHex(),
                                                                            .medianTimePast = kLock});
  // The median time past must be greater than the lock time, not equal to it: at 1714739400 the
  // claim is refused, and at 1714739401, the time in `claim`, it is accepted.
  EXPECT_EQ(check(ref, early), "Bad state: Channel not yet expired on the network: the chain's median time past " +
                                   std::to_string(kLock) + " has not passed the lock time " + std::to_string(kLock));
  EXPECT_EQ(check(ref, claim), std::nullopt);
  // Neither check journaled or changed anything.
  EXPECT_EQ(journaled(clientStore), 1);
  EXPECT_EQ(state(ref)->status, "pending");

  // A plain tell without sender is ignored.
  LogCapture capture;
  // The capture starts right before these two messages, so an empty record list shows that they
  // are dropped without even a log line.
  ref->tell(std::make_shared<ChannelStateQuery>("ch"));
  ref->tell(std::make_shared<ChannelCommandCheck>(claim));
  loop->runUntilIdle();
  EXPECT_TRUE(capture.records().empty());

  // A command of an unknown class is refused with its class name.
  auto stray = ask<ChannelCommandResult>(ref, std::make_shared<Stray>());
  // The failure result is tied to the command through its id, which appears in the correlation id,
  // the metadata and the text form.
  ASSERT_TRUE(stray);
  EXPECT_FALSE(stray->success);
  EXPECT_EQ(stray->error, "Invalid argument(s): Unknown command type: Stray");
  EXPECT_TRUE(stray->events.empty());
  EXPECT_EQ(stray->correlationId(), "channel-command-result-" + stray->commandId);
  EXPECT_EQ(Value(stray->metadataMap()), Value::map({{"commandId", stray->commandId}}));
  EXPECT_EQ(stray->toString(), "ChannelCommandResult.failed(" + stray->commandId +
                                   ": Invalid argument(s): Unknown command type: Stray)");
}

// A snapshot that names another channel must stop the recovery, because its balances would
// otherwise be taken for this channel's.
TEST_F(PaymentChannelAggregateTest, ASnapshotOfAnotherChannelFailsRecovery) {
  // The level is opened up before the spawn so that the record of the failed recovery reaches the
  // capture.
  Logger::get("ledgewain.PersistentActor").setLevel(Level::ALL);
  LogCapture capture;
  // Set before the spawn, since recovery reads it there. The map is complete and its amounts add
  // up (1 = 1 + 0), which leaves the channel id, "b" against "a", as the reason for the refusal.
  clientStore->snapshot = runtime::SnapshotData{
      .state = Value::map({{"channelId", "b"}, {"status", "open"}, {"fundingAmountSats", "1"},
                          {"clientBalanceSats", "1"}, {"serverBalanceSats", "0"}, {"latestSequenceNumber", 0},
                          {"version", 7}}),
      .sequenceNumber = 7};
  auto ref = spawn("channel-a", clientStore, "a");
  EXPECT_TRUE(capture.contains(
      "Channel a: snapshot at 7 cannot be restored (refusing to recover from the events after it alone): Bad state: "
      "Snapshot at 7 belongs to channel b, not a"));
  // Nothing is answered from a state that is not the journal's.
  EXPECT_FALSE(state(ref));
  // Loggers are shared by the whole process, so the level is put back for the tests that follow.
  Logger::get("ledgewain.PersistentActor").setLevel(std::nullopt);
}

// After a failed append the aggregate can no longer be sure that its state matches the journal, so
// it refuses further work until a replacement recovers from the stream.
TEST_F(PaymentChannelAggregateTest, AFailedAppendTakesTheAggregateOutOfService) {
  LogCapture capture;
  auto ref = spawn("channel-ch", clientStore);
  const RequestChannelFields request{.walletId = "wc", .serverPeerId = "peerS",
                                     .clientPubKeyHex = f.client.publicKeyHex, .clientAddressB58 = f.client.address,
                                     .fundingAmountSats = f.fundingAmount, .durationSeconds = kLifetime,
                                     .timing = timing};
  clientStore->failNext = std::make_exception_ptr(runtime::ConcurrencyException("stream moved"));
  EXPECT_EQ(command<RequestChannelCommand>(ref, request), "ConcurrencyException: stream moved");
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(PaymentChannelAggregate::isRetiring(ref));
  // The store is not the one refusing here: the error comes from the aggregate, which turns the
  // command away as out of service.
  EXPECT_TRUE(command<RequestChannelCommand>(ref, request)
                  .starts_with("AggregateOutOfServiceException: RequestChannelCommand not processed: "
                               "PaymentChannel_ch is out of service"));
  // Queries are not answered any more.
  EXPECT_FALSE(state(ref));
  // Two commands failed, but only one SEVERE record is expected.
  int severe = 0;
  for (const auto& r : capture.records()) severe += r.level == Level::SEVERE ? 1 : 0;
  EXPECT_EQ(severe, 1);
  // Retired, and a replacement serves from the journal.
  loop->runUntilComplete(PaymentChannelAggregate::retire(ref));
  EXPECT_FALSE(ref->isAlive());
  auto replacement = spawn("channel-ch", clientStore);
  // The same request now succeeds as the first command of a new channel, which shows that the
  // failed append left no event behind.
  EXPECT_EQ(command<RequestChannelCommand>(replacement, request), "");
  EXPECT_EQ(state(replacement)->status, "pending");
}

}  // namespace
}  // namespace qm::wallet
