#include "app/wallet_worker/worker_payment_handlers.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/channel_messages.h"
#include "app/wallet_worker/held_payment_messages.h"
#include "app/wallet_worker/invoice_messages.h"
#include "app/wallet_worker/key_messages.h"
#include "app/wallet_worker/worker_payment_handlers_test_support.h"
#include "platform/value/base64.h"
#include "testing/tz_guard.h"
#include "wallet/storage/bitcoin_utxo_entity.h"
#include "wallet/storage/payment_channel_entity.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::app::worker::testing {
namespace {

// ---- channels ----

TEST_F(PaymentHandlersTest, ChannelEdgeCases) {
  // One row of the table: run feeds the messages in, types is compared with the complete list of
  // what was sent, and check looks at the contents. Because the list is complete, an extra message
  // fails the case as well as a missing one.
  struct Case {
    const char* name;
    std::function<void(PaymentHandlersTest&)> run;
    std::vector<std::string> types;  // the messages sent, in order
    std::function<void(PaymentHandlersTest&)> check;
  };
  // The builders below share one story, a channel funded with 10000 satoshis, so that a case needs
  // to name only the channel id.
  auto request = [](std::string channelId) {
    return std::make_shared<lib::ChannelRequestReceivedEvent>(lib::ChannelRequestReceivedEventFields{
        .channelId = std::move(channelId),
        .clientPeerId = "peer-client",
        .clientPubKey = kSenderKey,
        .clientAddress = "mfWxJ45yp2SFn7UciZyNpvDKrzbhyfKrY8",
        .fundingAmountSats = 10000,
        .lockTimeUnix = 1767225600,
        .context = "coffee"});
  };
  // The first argument is none because this event answers no request; the settlement test further
  // down passes a request id in that place.
  auto opened = [](std::string channelId) {
    return std::make_shared<lib::ChannelOpenedEvent>(
        std::nullopt, lib::ChannelOpenedEventFields{.walletId = "w1", .channelId = std::move(channelId),
                                                    .fundingTxId = "f00d", .fundingAmountSats = 10000});
  };
  // The figures fit the funding of 10000: after paying 500, the client has 9500 and the server
  // 500.
  auto payment = [](std::string channelId) {
    return std::make_shared<lib::ChannelPaymentEvent>(
        std::nullopt, lib::ChannelPaymentEventFields{.walletId = "w1", .channelId = std::move(channelId),
                                                     .amountSats = 500, .sequenceNumber = 3,
                                                     .newClientBalanceSats = 9500, .newServerBalanceSats = 500});
  };
  auto peerMessage = [](std::string type, ValueMap payload) {
    return std::make_shared<ChannelP2PMessageReceived>(ChannelP2PMessageReceivedKeys{
        .senderPeerId = "peer-server", .messageType = std::move(type), .payload = std::move(payload)});
  };
  auto payloadOf = [](std::string channelId) { return mapOf({{"channelId", Value(channelId)}}); };

  const Case cases[] = {
      {"a peer's request, its acceptance and the opening as server",
       [&](PaymentHandlersTest& t) {
         // The lock time is rendered as a text without a zone, so the expected value depends on
         // the local zone. Fixing it to UTC turns 1767225600 into midnight at the start of 2026 on
         // every machine.
         qm::testing::TzGuard zone("UTC0");
         t.libraryEvent(request("ch-1"));
         t.tell(std::make_shared<AcceptChannelRequestCommand>(
             AcceptChannelRequestCommandKeys{.requestId = "ch-1", .walletId = "w-serve"}));
         // By now the acceptance has removed the stored request, so the role and peer in the
         // opening message can only come from the track that the request created.
         t.libraryEvent(opened("ch-1"));
       },
       {"IncomingChannelRequest", "ChannelOpened", "ChannelStateChanged"},
       [](PaymentHandlersTest& t) {
         auto incoming = t.lastSent<IncomingChannelRequestEvent>();
         EXPECT_EQ(incoming->requestId, "ch-1");
         EXPECT_EQ(incoming->lockTime, "2026-01-01T00:00:00.000");
         EXPECT_EQ(incoming->context, std::optional<std::string>("coffee"));
         // The command must combine two sources: the wallet from the acceptance, and the key and
         // lock time from the peer's request.
         auto accept = t.lastTold<lib::AcceptChannelCommand>();
         ASSERT_TRUE(accept);
         EXPECT_EQ(accept->walletId, "w-serve");
         EXPECT_EQ(accept->clientPubKey, kSenderKey);
         EXPECT_EQ(accept->lockTimeUnix, 1767225600);
         auto open = t.lastSent<ChannelOpenedEvent>();
         EXPECT_EQ(open->role, "server");
         EXPECT_EQ(open->counterpartyPeerId, "peer-client");
         auto state = t.lastSent<ChannelStateChangedEvent>();
         EXPECT_EQ(state->previousState, std::optional<std::string>("initiating"));
         EXPECT_EQ(state->state, "open");
         EXPECT_EQ(state->fundingTxId, std::optional<std::string>("f00d"));
       }},
      {"opening as client asks a day; the outgoing request makes the client track",
       [&](PaymentHandlersTest& t) {
         // No duration is given, so the library must be told the default of 86400 seconds.
         t.tell(std::make_shared<OpenChannelCommand>(
             OpenChannelCommandKeys{.walletId = "w1", .serverPeerId = "peer-server", .fundingAmountSats = 8000}));
         // The test plays the library's part and sends the outgoing request itself. This creates
         // the client track with the balance 8000 but sends nothing, which is why the expected
         // list holds only the later closing.
         t.libraryEvent(std::make_shared<lib::P2PMessageToSendEvent>(lib::P2PMessageToSendEventFields{
             .peerId = "peer-server",
             .messageType = "channel_request",
             .payload = mapOf({{"channelId", Value("ch-2")}, {"fundingAmountSats", Value(std::int64_t{8000})}})}));
         t.libraryEvent(std::make_shared<lib::P2PMessageToSendEvent>(lib::P2PMessageToSendEventFields{
             .peerId = "peer-server", .messageType = "channel_close", .payload = payloadOf("ch-2")}));
       },
       {"ChannelStateChanged"},
       [](PaymentHandlersTest& t) {
         auto open = t.lastTold<lib::OpenChannelCommand>();
         ASSERT_TRUE(open);
         EXPECT_EQ(open->durationSeconds, 86400);
         auto state = t.lastSent<ChannelStateChangedEvent>();
         // The earlier state "initiating" and the balance show that the closing found the track
         // made by the outgoing request; no row was stored for this channel.
         EXPECT_EQ(state->state, "closing");
         EXPECT_EQ(state->previousState, std::optional<std::string>("initiating"));
         EXPECT_EQ(state->clientBalanceSats, 8000);
         EXPECT_EQ(state->counterpartyPeerId, std::optional<std::string>("peer-server"));
       }},
      {"a payment on a served channel is received",
       [&](PaymentHandlersTest& t) {
         // Only a row is stored, with no track in memory, so the handler must learn the role
         // "server" from the database before it can choose the received message.
         t.addChannel("ch-3", "w1", "server", std::nullopt);
         t.libraryEvent(payment("ch-3"));
       },
       {"ChannelPaymentReceived"},
       [](PaymentHandlersTest& t) { EXPECT_EQ(t.lastSent<ChannelPaymentReceivedEvent>()->newServerBalanceSats, 500); }},
      {"a payment on a channel nobody knows is reported as sent, with a warning",
       [&](PaymentHandlersTest& t) { t.libraryEvent(payment("ch-unknown")); },
       {"ChannelPaymentSent"},
       [](PaymentHandlersTest& t) {
         // The balance comes from the event itself, so it is right even though there is no track
         // to update.
         EXPECT_EQ(t.lastSent<ChannelPaymentSentEvent>()->newClientBalanceSats, 9500);
         EXPECT_TRUE(t.logs.contains("⚠️ Payment on untracked channel ch-unknown; reporting as sent"));
       }},
      {"two closings of one channel report one change",
       [&](PaymentHandlersTest& t) {
         t.addChannel("ch-4", "w1", "client", std::nullopt);
         // The first closing loads the track from the row and moves it from "open" to "closing".
         // The second finds "closing" in the cached track and sends nothing, though it is still
         // passed to the library.
         t.tell(peerMessage("channel_close", payloadOf("ch-4")));
         t.tell(peerMessage("channel_close", payloadOf("ch-4")));
       },
       {"ChannelStateChanged"},
       [](PaymentHandlersTest& t) {
         EXPECT_EQ(t.lastSent<ChannelStateChangedEvent>()->previousState, std::optional<std::string>("open"));
         // Each message also reached the library, as a message without a reply.
         EXPECT_EQ(t.library->sentOf<lib::P2PMessageReceived>().size(), 2u);
       }},
      {"a closing of a channel with neither track nor row",
       [&](PaymentHandlersTest& t) {
         // Neither source knows this channel, so the message is built from the id and the state
         // alone, and the checks below pin the defaults of the remaining fields.
         t.libraryEvent(std::make_shared<lib::ChannelClosedEvent>(
             std::nullopt, lib::ChannelClosedEventFields{.walletId = "w1", .channelId = "ch-none"}));
       },
       {"ChannelStateChanged"},
       [](PaymentHandlersTest& t) {
         auto state = t.lastSent<ChannelStateChangedEvent>();
         EXPECT_EQ(state->state, "closed");
         EXPECT_EQ(state->previousState, std::nullopt);
         EXPECT_EQ(state->clientBalanceSats, 0);
         EXPECT_EQ(state->serverBalanceSats, 0);
         EXPECT_EQ(state->fundingTxId, std::nullopt);
         EXPECT_EQ(state->counterpartyPeerId, std::nullopt);
       }},
      {"accepting twice, or what was never asked",
       [&](PaymentHandlersTest& t) {
         // One request and three acceptances: the first uses the request up, the second finds it
         // gone, and the third names an id that was never requested. That gives two errors and
         // exactly one command to the library.
         t.libraryEvent(request("ch-5"));
         t.tell(std::make_shared<AcceptChannelRequestCommand>(
             AcceptChannelRequestCommandKeys{.requestId = "ch-5", .walletId = "w1"}));
         t.tell(std::make_shared<AcceptChannelRequestCommand>(
             AcceptChannelRequestCommandKeys{.requestId = "ch-5", .walletId = "w1"}));
         t.tell(std::make_shared<AcceptChannelRequestCommand>(
             AcceptChannelRequestCommandKeys{.requestId = "ch-never", .walletId = "w1"}));
       },
       {"IncomingChannelRequest", "ChannelError", "ChannelError"},
       [](PaymentHandlersTest& t) {
         auto errors = t.sentOf<ChannelErrorEvent>();
         EXPECT_EQ(errors[0]->channelId, std::optional<std::string>("ch-5"));
         EXPECT_EQ(errors[0]->requestId, std::optional<std::string>("ch-5"));
         EXPECT_EQ(errors[0]->errorCode, "request_not_found");
         EXPECT_EQ(errors[0]->message, "No pending channel request found");
         EXPECT_EQ(errors[1]->requestId, std::optional<std::string>("ch-never"));
         EXPECT_EQ(t.library->sentOf<lib::AcceptChannelCommand>().size(), 1u);
       }},
      {"settling a channel with nothing to settle",
       [&](PaymentHandlersTest& t) {
         t.addChannel("ch-6", "w1", "server", std::string(""));
         t.tell(std::make_shared<BroadcastSettlementCommand>(BroadcastSettlementCommandKeys{.channelId = "ch-6"}));
       },
       {"WalletError"},
       [](PaymentHandlersTest& t) {
         const std::string error = t.lastSent<WalletErrorEvent>()->error;
         // Searching with rfind from position 0 and expecting 0 tests that the text starts with
         // this prefix. The cause behind it is checked separately, so its exact wording may vary.
         EXPECT_EQ(error.rfind("Settlement broadcast failed for ch-6: ", 0), 0u) << error;
         EXPECT_NE(error.find("nothing to settle"), std::string::npos) << error;
         // The handler must fail on its own checks before asking, so nothing at all may have
         // reached the library.
         EXPECT_TRUE(t.library->sent.empty());
       }},
      {"a refund that is no transaction never reaches the library",
       [&](PaymentHandlersTest& t) {
         t.tell(std::make_shared<BroadcastRefundCommand>(
             BroadcastRefundCommandKeys{.channelId = "ch-7", .refundTxHex = "not a transaction"}));
       },
       {"WalletError"},
       [](PaymentHandlersTest& t) {
         // The text fails to parse, and the exception from parsing is reported in the same way as
         // a failed broadcast. Only the prefix is compared, not the parser's own message.
         const std::string error = t.lastSent<WalletErrorEvent>()->error;
         EXPECT_EQ(error.rfind("Refund broadcast failed for ch-7: ", 0), 0u) << error;
         EXPECT_TRUE(t.library->sent.empty());
       }},
      {"a peer's error without a text",
       [&](PaymentHandlersTest& t) { t.tell(peerMessage("channel_error", payloadOf("ch-8"))); },
       {"ChannelError"},
       [](PaymentHandlersTest& t) {
         auto error = t.lastSent<ChannelErrorEvent>();
         EXPECT_EQ(error->errorCode, "peer_error");
         // The payload holds only the channel id, so the handler's fallback text must appear. The
         // request id stays empty, because this is not a reply to a request.
         EXPECT_EQ(error->message, "Unknown channel error");
         EXPECT_EQ(error->channelId, std::optional<std::string>("ch-8"));
         EXPECT_EQ(error->requestId, std::nullopt);
       }},
      {"a peer's rejection drops the track and keeps the request",
       [&](PaymentHandlersTest& t) {
         t.libraryEvent(request("ch-9"));
         // The rejection erases the track but leaves the pending request, so the acceptance that
         // follows is still told to the library and causes no second error.
         t.tell(peerMessage("channel_reject", payloadOf("ch-9")));
         t.tell(std::make_shared<AcceptChannelRequestCommand>(
             AcceptChannelRequestCommandKeys{.requestId = "ch-9", .walletId = "w1"}));
       },
       {"IncomingChannelRequest", "ChannelError"},
       [](PaymentHandlersTest& t) {
         auto error = t.lastSent<ChannelErrorEvent>();
         EXPECT_EQ(error->errorCode, "channel_rejected");
         EXPECT_EQ(error->message, "Rejected by peer");
         // One command proves that the request was still there; had it been dropped, a
         // "request_not_found" error would have been sent instead.
         EXPECT_EQ(t.library->sentOf<lib::AcceptChannelCommand>().size(), 1u);
       }},
      {"a payload whose channel id is no text is refused by the dispatch",
       [&](PaymentHandlersTest& t) {
         // The id is read before any step is queued, so the TypeError leaves the handler and the
         // dispatch reports it as a WalletError naming the message type. No ChannelError is sent.
         t.tell(peerMessage("channel_close", mapOf({{"channelId", Value(std::int64_t{7})}})));
       },
       {"WalletError"},
       [](PaymentHandlersTest& t) {
         EXPECT_EQ(t.lastSent<WalletErrorEvent>()->error.rfind("Error handling ChannelP2PMessageReceived: ", 0), 0u);
       }},
  };
  // All cases share one fixture, so ready() runs before each of them; messages left over from an
  // earlier case would break the comparison of types. The trace adds the case's name to a failure.
  // An ASSERT inside a check leaves only that lambda, and the loop goes on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ready();
    c.run(*this);
    EXPECT_EQ(sentTypes(), c.types);
    c.check(*this);
  }
}

TEST_F(PaymentHandlersTest, ChannelEventsLeaveInOrderPastAFailedStep) {
  // A null pointer fails every cast in the handler, so it must pass without a crash and without a
  // message.
  libraryEvent(nullptr);  // not a channel event: ignored
  // A request, an outgoing request whose amount has the wrong kind (its step
  // fails), then the opening of the first channel.
  PaymentHandlers::onChannelLibraryEvent(
      *instance, std::make_shared<lib::ChannelRequestReceivedEvent>(lib::ChannelRequestReceivedEventFields{
                     .channelId = "ch-a", .clientPeerId = "peer-client", .fundingAmountSats = 4000}));
  // The channel id is valid, so the step is queued; the amount "lots" is a text where a whole
  // number is needed, so the step throws only when it runs. It stands between two steps of another
  // channel to show that they are not affected.
  PaymentHandlers::onChannelLibraryEvent(
      *instance, std::make_shared<lib::P2PMessageToSendEvent>(lib::P2PMessageToSendEventFields{
                     .peerId = "peer-server",
                     .messageType = "channel_request",
                     .payload = mapOf({{"channelId", Value("ch-b")}, {"fundingAmountSats", Value("lots")}})}));
  PaymentHandlers::onChannelLibraryEvent(
      *instance, std::make_shared<lib::ChannelOpenedEvent>(
                     std::nullopt, lib::ChannelOpenedEventFields{.channelId = "ch-a", .fundingTxId = "f1",
                                                                 .fundingAmountSats = 4000}));
  PaymentHandlers::onChannelLibraryEvent(
      *instance, std::make_shared<lib::ChannelClosedEvent>(
                     std::nullopt, lib::ChannelClosedEventFields{.channelId = "ch-a"}));
  // Nothing has run yet: queueing never waits.
  EXPECT_TRUE(sent.empty());
  // Runs the four queued steps. They send one message for the request, none for the failed step,
  // two for the opening and one for the closing, which makes the four expected below.
  loop->runUntilIdle();
  EXPECT_EQ(sentTypes(), (std::vector<std::string>{"IncomingChannelRequest", "ChannelOpened", "ChannelStateChanged",
                                                   "ChannelStateChanged"}));
  auto states = sentOf<ChannelStateChangedEvent>();
  EXPECT_EQ(states[0]->state, "open");
  EXPECT_EQ(states[1]->state, "closed");
  // The closing reports "open" as the earlier state only if the opening step ran before it on the
  // same track, so this checks the order of the effects and not just of the messages.
  EXPECT_EQ(states[1]->previousState, std::optional<std::string>("open"));
  EXPECT_TRUE(logs.contains("❌ Error handling channel event: "));
}

// The active wallet and the channel's wallet are made different on purpose; if they were the same,
// charging the wrong one would go unnoticed.
TEST_F(PaymentHandlersTest, ChannelPaymentAndSettlementAreChargedToTheChannelsOwnWallet) {
  addWallet("w-other", 1);
  addChannel("ch-own", "w-channel", "client", std::string(kSomeTransactionHex));
  setActive("w-other");

  tell(std::make_shared<MakeChannelPaymentCommand>(
      MakeChannelPaymentCommandKeys{.channelId = "ch-own", .amountSats = 250, .description = "tea"}));
  auto pay = lastTold<lib::ChannelPayCommand>();
  ASSERT_TRUE(pay);
  EXPECT_EQ(pay->walletId, "w-channel");
  EXPECT_EQ(pay->amountSats, 250);
  EXPECT_EQ(pay->description, "tea");

  tell(std::make_shared<BroadcastSettlementCommand>(BroadcastSettlementCommandKeys{.channelId = "ch-own"}));
  // The payment and the settlement are both recorded here, the payment first, so the last entry is
  // the broadcast.
  ASSERT_EQ(library->sent.size(), 2u);
  const auto& broadcast = library->sent.back();
  // Unlike the payment, which is only told, the settlement must be asked, because the handler
  // waits for its reply and limits that wait.
  EXPECT_TRUE(broadcast.asked);
  EXPECT_EQ(broadcast.timeout, std::optional<Duration>(Duration::seconds(180)));
  auto request = std::dynamic_pointer_cast<const lib::BroadcastTransactionCommand>(broadcast.request);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->walletId, "w-channel");
  EXPECT_EQ(request->txHex, kSomeTransactionHex);

  // The settlement holds the mailbox until the library answers.
  library->answer(request->requestId, std::make_shared<lib::TransactionBroadcastEvent>(
                                          request->requestId, lib::TransactionBroadcastEventFields{
                                                                  .walletId = "w-channel", .txid = "5e771e", .success = true}));
  // Lets the suspended handler resume with the reply, so that it can write its log line.
  loop->runUntilIdle();
  EXPECT_TRUE(logs.contains("📡 Settlement of ch-own broadcast (txid=5e771e)"));
  // A payment that was told and a settlement that succeeded send nothing to the user-interface
  // side from these handlers; only failures would.
  EXPECT_TRUE(sent.empty());
}

TEST_F(PaymentHandlersTest, RefundIsClaimedWithinThreeMinutesOrReported) {
  tell(std::make_shared<BroadcastRefundCommand>(
      BroadcastRefundCommandKeys{.channelId = "ch-r", .refundTxHex = kSomeTransactionHex}));
  auto claim = lastTold<lib::ClaimChannelRefundCommand>();
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->refundTxHex, kSomeTransactionHex);
  EXPECT_EQ(library->sent.back().timeout, std::optional<Duration>(Duration::seconds(180)));
  // No answer is given, so moving the clock forward by the full 180 seconds makes the wait fail.
  // The test needs no real waiting, because the loop's time is advanced by hand.
  loop->advance(Duration::seconds(180));
  const std::string error = lastSent<WalletErrorEvent>()->error;
  EXPECT_EQ(error.rfind("Refund broadcast failed for ch-r: ", 0), 0u) << error;
  // The cause names the command that got no reply, which shows that the error came from the
  // timeout and not from the check of the transaction text.
  EXPECT_NE(error.find("No reply to ClaimChannelRefundCommand"), std::string::npos) << error;
}

}  // namespace
}  // namespace qm::app::worker::testing
