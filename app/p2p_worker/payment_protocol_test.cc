/*
 * Runs payments, broken exchanges and time-outs on a virtual clock, then checks what each wallet
 * side was sent, in which order, and what the protocols still hold. A test starts a PaymentWorld,
 * replaces a wallet callback or puts a raw host or a scripted payee in place of one side, and then
 * moves the loop: runUntilComplete for one future, runUntilIdle for work that is due now, advance
 * for time-outs. Sessions, wallet records and logs pile up in a world, so the tables that need one
 * build it afresh per case. The last tests leave the world out and drive WalletRequests and
 * PaymentSession directly. Texts, key order and time limits are compared exactly, so a change to
 * any of them shows up here.
 */
#include "app/p2p_worker/payment_protocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/p2p_worker/payment_test_support.h"
#include "platform/log/errors.h"
#include "platform/p2p/circuit_relay.h"
#include "platform/p2p/hole_punch.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/identify.h"
#include "testing/fake_circuit_relay.h"

namespace qm::app::p2p_worker {
namespace {

using testing::FakeWalletSide;
using testing::PaymentWorld;
using testing::ScriptedAnswer;
using testing::ScriptedRandom;
using testing::scriptedId;

using Types = std::vector<std::string>;

// Value::map yields a Value, while frames, sessions and scripts take a ValueMap; this does the
// conversion in one place. The tests wrap a result in Value again where they compare it or look up
// a key with [].
ValueMap paymentMap(std::initializer_list<std::pair<std::string, Value>> entries) { return Value::map(entries).asMap(); }

// A payee that answers from a script instead of running the protocol: the
// first stream's "payment_request" with `invoice`, the second stream's
// "beef_payment" with `status`, then, when set, `network` on the same stream
// after `networkDelay`, reading the payer's answer to it.
struct ScriptedPayee {
  // The first frame of each stream, in order of arrival. For a single payment that makes [0] the
  // request and [1] the package.
  std::vector<ValueMap> received;
  // What the payer sent back after `network`. It stays empty when `network` is unset, and also
  // when the stream fails before the answer has been read.
  std::vector<ValueMap> afterNetwork;
  // Echoes the request's amount and requestId, so that an unchanged script passes the payer's
  // check of the amount. Both finds are dereferenced unchecked: a request without one of these
  // keys must not reach this default. The expiry is one minute after 05:06:07.123, the time at
  // which the world's clock starts.
  std::function<ValueMap(const ValueMap& request)> invoice = [](const ValueMap& request) {
    return paymentMap({{"type", "invoice_response"},
                       {"requestId", *request.find("requestId")},
                       {"invoiceId", "inv-9"},
                       {"addresses", Value::list({"addr-9"})},
                       {"amount", *request.find("amount")},
                       {"expiresAt", "2026-03-04T05:07:07.123Z"},
                       {"network", "main"}});
  };
  // Reports a broadcast payment and has no "final" key, which the payer takes as settled: it
  // completes on this status and does not wait for a network outcome. The txid is that of the
  // package, so the package must carry one.
  std::function<ValueMap(const ValueMap& beef)> status = [](const ValueMap& beef) {
    return paymentMap({{"type", "payment_status"},
                       {"success", true},
                       {"txid", *beef.find("txid")},
                       {"broadcasted", true},
                       {"arcStatus", "broadcasting"},
                       {"networkStatus", "SEEN_ON_NETWORK"}});
  };
  // Unset means that the stream is closed right after the status, so a payer told to wait gets
  // nothing more on it.
  std::optional<ValueMap> network;
  // Virtual time. Five seconds fall well inside the minute for which a payer waits on the stream,
  // and inside the 90 seconds by which the table of payer cases moves the clock.
  Duration networkDelay = Duration::seconds(5);
};

// Serves one stream and keeps no state between streams: the type of the frame decides the answer,
// so the request and the package may come on separate streams. Script and stream are taken by
// value because the coroutine outlives the handler that started it; its frame has to own both
// across each co_await.
Future<void> serveScripted(std::shared_ptr<ScriptedPayee> script, std::shared_ptr<p2p::Stream> stream) {
  try {
    const ProtocolMessage message = co_await MessageFrame::read(stream);
    script->received.push_back(message.payload);
    const Value* type = message.payload.find("type");
    // A missing or non-text type counts as a request and gets the invoice, so this branch never
    // reads the value as text unless it is text.
    const bool beef = type != nullptr && type->isText() && type->asText() == "beef_payment";
    const ValueMap reply = beef ? script->status(message.payload) : script->invoice(message.payload);
    // Taken from the frame once and used for both writes. The payer puts a sessionId in each frame
    // it opens a stream with; a frame without one would be a null dereference here.
    const Value sessionId = *message.payload.find("sessionId");
    // The session id is added here, not in the script, so the cases can write their answers
    // without knowing the id that the payer has drawn.
    co_await MessageFrame::write(stream, 1, Value(reply).with("sessionId", sessionId).asMap());
    if (beef && script->network) {
      // The wait lets the payer take the status first and settle into waiting. The case "final
      // false, then the network outcome" relies on this to see PaymentSentEvent before
      // PaymentCompletedEvent.
      co_await delay(script->networkDelay);
      co_await MessageFrame::write(stream, 1, Value(*script->network).with("sessionId", sessionId).asMap());
      // The write side must stay open until the payer has answered. If the payer has closed
      // instead, the read throws and the catch below resets the stream.
      const ProtocolMessage answer = co_await MessageFrame::read(stream);
      script->afterNetwork.push_back(answer.payload);
    }
    // Ends this side's writing alone; what has been written can still be read by the payer.
    stream->closeWrite();
  } catch (const std::exception&) {
    // The coroutine is started with unawaited, so nobody would take an exception from it.
    // Resetting turns a failure here into an end of the stream that the payer can see.
    stream->reset();
  }
}

// Puts the script in the place of the payee's own protocol by setting the host's handler for the
// same protocol string, so it has to run before the payment starts. The returned pointer is shared
// with the handler: a test changes the callbacks through it beforehand and reads the received
// frames afterwards.
std::shared_ptr<ScriptedPayee> scriptPayee(PaymentWorld& world) {
  auto script = std::make_shared<ScriptedPayee>();
  world.payee.host->setHandler(std::string(kPaymentProtocol.protocolString),
                               [script](std::shared_ptr<p2p::Stream> stream) {
                                 // The handler returns at once and the coroutine goes on by
                                 // itself, so a payer's second stream can be served while the
                                 // first one is still winding down.
                                 unawaited(serveScripted(script, std::move(stream)));
                               });
  return script;
}

// Folds a failure into one line, "stage code error", with "-" for a stage or code that is not set:
// a refused package reads "settle - BEEF invalid". A missing event gives "no failure", so a
// comparison prints a readable difference where a dereference would crash.
std::string describeFailure(const std::shared_ptr<const PaymentFailedEvent>& failed) {
  if (!failed) return "no failure";
  return failed->stage.value_or("-") + " " + failed->code.value_or("-") + " " + failed->error;
}

// ---- end to end ----

TEST(PaymentProtocol, APaymentCompletesOnBothSidesWithEveryEventInOrder) {
  // The reference run: the later tests change one thing against this course of events. The payer
  // is asked to pay 1000 sats with the request id "req-client-1", which comes back in the
  // completion of both sides.
  PaymentWorld world;
  const std::string sessionId = world.loop->runUntilComplete(world.pay(1000, "Lunch"));
  // The future of pay ends with the payer's own work. The payee may still have steps queued at
  // that moment, so they are drained before its events and session count are read.
  world.loop->runUntilIdle();

  EXPECT_TRUE(sessionId.starts_with("pay_")) << sessionId;
  // Four characters of "pay_" and 32 hex digits, which stand for 16 random bytes; the newId check
  // further down shows the same shape with known bytes.
  EXPECT_EQ(sessionId.size(), 4u + 32u);
  // Commands and events go through the same channel to the wallet side, so one list shows their
  // order against each other: the invoice is announced before the wallet is asked to pay it, and
  // the package is announced as sent before the payment completes.
  EXPECT_EQ(world.payer.wallet.types(), (Types{"PaymentInvoiceReceivedEvent", "WalletPayInvoiceCommand",
                                               "PaymentBeefSentEvent", "PaymentCompletedEvent"}));
  EXPECT_EQ(world.payee.wallet.types(), (Types{"WalletCreateInvoiceCommand", "PaymentValidatingEvent",
                                               "WalletValidateBEEFCommand", "PaymentCompletedEvent"}));

  // What each wallet was asked.
  const auto create = world.payee.wallet.last<WalletCreateInvoiceCommand>();
  ASSERT_TRUE(create);
  // The request named no wallet, so the payee asks with an empty id and logs it as "(default)".
  // The wallet that answers is named in the reply, and from then on the session uses that one.
  EXPECT_EQ(create->walletId, "");
  EXPECT_EQ(create->amount, "1000");
  EXPECT_EQ(create->description, "Lunch");
  EXPECT_TRUE(create->split);
  EXPECT_TRUE(create->correlationId.starts_with("req_"));
  const auto pay = world.payer.wallet.last<WalletPayInvoiceCommand>();
  ASSERT_TRUE(pay);
  // messageId and correlationId are drawn anew on each run and are taken out; the rest is compared
  // as a whole, so a key that is added or lost fails too. Note that the amount is text in this
  // command while the event below carries amountSats as a number.
  EXPECT_EQ(Value(pay->toJson()).without("messageId").without("correlationId"),
            Value::map({{"type", "WalletPayInvoiceCommand"},
                        {"walletId", "w-payer"},
                        {"invoiceId", "inv-1"},
                        {"addresses", Value::list({"addr-1"})},
                        {"amount", "1000"},
                        {"counterpartyMarker", world.payee.peerText()},
                        {"network", "main"},
                        {"memo", "Lunch"}}));
  const auto validate = world.payee.wallet.last<WalletValidateBEEFCommand>();
  ASSERT_TRUE(validate);
  // Validation goes to the wallet that created the invoice, "w-payee", and not again to the empty
  // id of the create command. Otherwise a change of the default wallet in between could send the
  // package to a wallet that does not know the invoice.
  EXPECT_EQ(validate->walletId, "w-payee");
  EXPECT_EQ(validate->invoiceId, "inv-1");
  EXPECT_EQ(validate->beef, "BEEF-inv-1");
  EXPECT_EQ(validate->fromCounterparty, world.payer.peerText());
  EXPECT_EQ(validate->memo, "Lunch");

  // The events.
  const auto invoiced = world.payer.wallet.last<PaymentInvoiceReceivedEvent>();
  ASSERT_TRUE(invoiced);
  EXPECT_EQ(Value(invoiced->toJson()).without("messageId"),
            Value::map({{"type", "PaymentInvoiceReceivedEvent"},
                        {"sessionId", sessionId},
                        {"invoiceId", "inv-1"},
                        {"addresses", Value::list({"addr-1"})},
                        {"amountSats", 1000}}));
  const auto sent = world.payer.wallet.last<PaymentBeefSentEvent>();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->txid, "tx-1");
  EXPECT_EQ(sent->invoiceId, "inv-1");
  EXPECT_EQ(world.payee.wallet.last<PaymentValidatingEvent>()->txid, "tx-1");
  for (const FakeWalletSide* side : {&world.payer.wallet, &world.payee.wallet}) {
    const auto completed = side->last<PaymentCompletedEvent>();
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->sessionId, sessionId);
    EXPECT_EQ(completed->txid, "tx-1");
    EXPECT_EQ(completed->requestId, "req-client-1");
  }
  // Nothing is left behind.
  EXPECT_EQ(world.payer.protocol->sessionCount(), 0u);
  EXPECT_EQ(world.payee.protocol->sessionCount(), 0u);
  EXPECT_EQ(world.payer.protocol->waitingWalletRequests(), 0u);
  EXPECT_EQ(world.payee.protocol->waitingWalletRequests(), 0u);
  EXPECT_TRUE(world.logged("[PaymentProtocol] Initiating payment from wallet: w-payer"));
  EXPECT_TRUE(world.logged("[PaymentProtocol] Using wallet ID: w-payer"));
  EXPECT_TRUE(world.logged("[PaymentProtocol] Using wallet ID: (default)"));
  EXPECT_TRUE(world.logged("[PaymentProtocol] Incoming payment stream from " + world.payer.peerText()));
  EXPECT_TRUE(world.logged("[PaymentProtocol] Response received for session: " + sessionId));
  std::size_t completedLines = 0;
  // Adds a bool per line. Both protocols log into the same capture and each writes this line once,
  // hence two.
  for (const std::string& m : world.logs.messages()) completedLines += m == "[PaymentProtocol] ✅ Payment completed: tx-1";
  EXPECT_EQ(completedLines, 2u);
  EXPECT_TRUE(world.logged("[" + sessionId + "] 📝 Invoice created with wallet: w-payee"));
  EXPECT_TRUE(world.logged("[" + sessionId + "] Receiver ARC status: broadcasting"));
  // Each state change was printed.
  bool printed = false;
  for (const std::string& line : world.console.lines()) {
    printed = printed || line == "[" + sessionId + "] State: PaymentState.beefSent → PaymentState.completed";
  }
  EXPECT_TRUE(printed);
}

// 1001 sats do not halve evenly: the fake wallet side gives 501 to the first address and 500 to
// the second. What is tested is that the parts cross the wire and reach the payer's wallet
// unchanged, in order and with their sum intact.
TEST(PaymentProtocol, ASplitInvoiceIsPaidInItsParts) {
  PaymentWorld world;
  // c.split is true because the payer's request lists "split" in its caps; a request without caps
  // leaves it false. The wallet therefore splits for payers that have said they can pay in parts.
  world.payee.wallet.onCreateInvoice = [](const WalletCreateInvoiceCommand& c) {
    return ScriptedAnswer{FakeWalletSide::invoiceFor(c, c.split)};
  };
  world.loop->runUntilComplete(world.pay(1001, ""));
  world.loop->runUntilIdle();
  const auto pay = world.payer.wallet.last<WalletPayInvoiceCommand>();
  ASSERT_TRUE(pay);
  EXPECT_EQ(pay->addresses, (std::vector<std::string>{"addr-1", "addr-2"}));
  ASSERT_TRUE(pay->outputs);
  EXPECT_EQ(Value::list({Value(pay->outputs->at(0)), Value(pay->outputs->at(1))}),
            Value::list({Value::map({{"address", "addr-1"}, {"sats", 501}}),
                         Value::map({{"address", "addr-2"}, {"sats", 500}})}));
  // No memo for an empty description.
  EXPECT_FALSE(pay->memo);
  EXPECT_TRUE(world.payer.wallet.last<PaymentCompletedEvent>());
}

// The payee's wallet says the outcome is still to come: the payer waits on
// the second stream until the payee's "payment_network" arrives there.
TEST(PaymentProtocol, ANotFinalStatusLeavesThePayerWaitingForTheNetworkOnTheStream) {
  PaymentWorld world;
  // The second argument marks the answer as not final. The payee then accepts the package but
  // holds back its own completion until a network result arrives.
  world.payee.wallet.onValidateBeef = [](const WalletValidateBEEFCommand& c) {
    return ScriptedAnswer{FakeWalletSide::validated(c, false)};
  };
  const std::string sessionId = world.loop->runUntilComplete(world.pay(1000));
  world.loop->runUntilIdle();
  EXPECT_EQ(world.payer.wallet.types(), (Types{"PaymentInvoiceReceivedEvent", "WalletPayInvoiceCommand",
                                               "PaymentBeefSentEvent", "PaymentSentEvent"}));
  EXPECT_EQ(world.payer.wallet.last<PaymentSentEvent>()->requestId, "req-client-1");
  EXPECT_FALSE(world.payee.wallet.last<PaymentCompletedEvent>());
  const auto payerSession =
      world.payer.protocol->session(PaymentProtocol::sessionKey(world.payee.peerId(), sessionId));
  ASSERT_TRUE(payerSession);
  // The session is still held, but its own time-out is off. From here the wait is bounded by the
  // read on the stream, which gives up after a minute, as the next test shows.
  EXPECT_TRUE(payerSession->awaitingNetwork());
  EXPECT_FALSE(payerSession->isTimed());
  EXPECT_TRUE(world.logged("[PaymentProtocol] " + sessionId + ": the payee took it; waiting for the network"));

  // Twenty seconds are less than the payer's minute, so the outcome travels on the open stream and
  // no mailbox notice is made. The two checks after the run, on the notice command and on the
  // "telling the payer" line, hold that down.
  world.loop->advance(Duration::seconds(20));
  // Delivered without a request having asked for it: the result is matched to the waiting session
  // by its txid, not by a correlation id.
  world.payee.wallet.answer(std::make_shared<PaymentNetworkResult>(
      PaymentNetworkResultKeys{.txid = "tx-1", .invoiceId = "inv-1", .networkStatus = "MINED", .onNetwork = true}));
  world.loop->runUntilIdle();

  EXPECT_EQ(world.payer.wallet.types().back(), "PaymentCompletedEvent");
  EXPECT_EQ(world.payee.wallet.types().back(), "PaymentCompletedEvent");
  EXPECT_FALSE(world.payee.wallet.last<PaymentNetworkNoticeCommand>());
  EXPECT_EQ(world.payer.protocol->sessionCount(), 0u);
  EXPECT_EQ(world.payee.protocol->sessionCount(), 0u);
  EXPECT_FALSE(world.loggedStart("[PaymentProtocol] " + sessionId + ": telling the payer"));
}

// The network outcome takes longer than the payer waits: it goes out as a
// notice for the payer's mailbox.
TEST(PaymentProtocol, APayerThatHasLeftGetsTheOutcomeAsANotice) {
  PaymentWorld world;
  world.payee.wallet.onValidateBeef = [](const WalletValidateBEEFCommand& c) {
    return ScriptedAnswer{FakeWalletSide::validated(c, false)};
  };
  const std::string sessionId = world.loop->runUntilComplete(world.pay(1000));
  // The payment itself takes next to no virtual time, so 59 seconds stop just short of the payer's
  // 60-second wait and the two further seconds go past it. Checking on both sides pins the limit
  // down instead of merely showing that it ends at some point.
  world.loop->advance(Duration::seconds(59));
  EXPECT_EQ(world.payer.protocol->sessionCount(), 1u);
  world.loop->advance(Duration::seconds(2));
  EXPECT_TRUE(world.logged("[PaymentProtocol] " + sessionId +
                           ": no network answer on the stream (TimeoutException after 0:01:00.000000: Future not "
                           "completed); the payee will use our mailbox"));
  EXPECT_EQ(world.payer.protocol->sessionCount(), 0u);
  // Forgotten without an event.
  EXPECT_EQ(world.payer.wallet.types().back(), "PaymentSentEvent");

  // At 61 seconds the payer has gone, but the payee waits longer for its wallet, up to 240
  // seconds, and can still take the result.
  world.payee.wallet.answer(std::make_shared<PaymentNetworkResult>(
      PaymentNetworkResultKeys{.txid = "tx-1", .networkStatus = "MINED", .onNetwork = true}));
  // The payee tries to reach the payer on the stream first and turns to the mailbox when that
  // fails. The eleven seconds leave that attempt the time to run out.
  world.loop->advance(Duration::seconds(11));

  const auto notice = world.payee.wallet.last<PaymentNetworkNoticeCommand>();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->recipientPeerId, world.payer.peerText());
  // The notice has the same type and keys as the frame that would have gone over the stream, with
  // the session id inside.
  EXPECT_EQ(Value(notice->notice), Value::map({{"type", "payment_network"},
                                               {"sessionId", sessionId},
                                               {"txid", "tx-1"},
                                               {"onNetwork", true},
                                               {"networkStatus", "MINED"}}));
  EXPECT_TRUE(world.loggedStart("[PaymentProtocol] " + sessionId + ": payer not on the stream ("));
  EXPECT_TRUE(world.logged("[PaymentProtocol] " + sessionId + ": telling the payer through its mailbox"));
  // The payee's own session completed with the outcome.
  EXPECT_TRUE(world.payee.wallet.last<PaymentCompletedEvent>());
  EXPECT_EQ(world.payee.protocol->sessionCount(), 0u);
}

TEST(PaymentProtocol, NoNetworkResultIn240SecondsEndsThePayeeQuietly) {
  PaymentWorld world;
  world.payee.wallet.onValidateBeef = [](const WalletValidateBEEFCommand& c) {
    return ScriptedAnswer{FakeWalletSide::validated(c, false)};
  };
  const std::string sessionId = world.loop->runUntilComplete(world.pay(1000));
  // One second past the payee's limit of 240. The payer has long dropped its side, after a minute,
  // so the session that ends here is the payee's last one.
  world.loop->advance(Duration::seconds(241));
  EXPECT_TRUE(world.logged("[PaymentProtocol] " + sessionId + ": no network answer for tx-1; the wallet keeps following it"));
  EXPECT_EQ(world.payee.protocol->sessionCount(), 0u);
  // The validate command is still the last thing sent: neither a completion nor a failure follows,
  // since the outcome is unknown and the wallet goes on following the transaction.
  EXPECT_EQ(world.payee.wallet.types().back(), "WalletValidateBEEFCommand");
  EXPECT_FALSE(world.payee.wallet.last<PaymentNetworkNoticeCommand>());
}

// The fake payer wallet gives both payments the txid "tx-1", so two payee sessions wait for one
// transaction. A lookup that stopped at the first match would leave the other payment hanging
// until its time-out.
TEST(PaymentProtocol, TwoSessionsForOneTxidBothTakeOneNetworkResult) {
  PaymentWorld world;
  world.payee.wallet.onValidateBeef = [](const WalletValidateBEEFCommand& c) {
    return ScriptedAnswer{FakeWalletSide::validated(c, false)};
  };
  // Separate request ids are the means to tell the two completions apart later, as their txids are
  // equal.
  Future<std::string> first = world.pay(1000, "one", std::string("req-a"));
  Future<std::string> second = world.pay(2000, "two", std::string("req-b"));
  world.loop->runUntilComplete(first);
  world.loop->runUntilComplete(second);
  world.loop->runUntilIdle();
  EXPECT_EQ(world.payee.protocol->sessionCount(), 2u);

  // No invoiceId is given, so the txid alone must find both sessions.
  world.payee.wallet.answer(std::make_shared<PaymentNetworkResult>(
      PaymentNetworkResultKeys{.txid = "tx-1", .networkStatus = "SEEN_MULTIPLE_NODES", .onNetwork = true}));
  world.loop->runUntilIdle();
  EXPECT_EQ(world.payee.wallet.all<PaymentCompletedEvent>().size(), 2u);
  // A set, because the order in which the two payers hear of the outcome is not part of the
  // contract. It would also shrink to one entry if a single payment had completed twice, which the
  // comparison below would notice.
  std::set<std::string> requests;
  for (const auto& completed : world.payer.wallet.all<PaymentCompletedEvent>()) requests.insert(*completed->requestId);
  EXPECT_EQ(requests, (std::set<std::string>{"req-a", "req-b"}));
  EXPECT_EQ(world.payee.protocol->sessionCount(), 0u);
  EXPECT_EQ(world.payer.protocol->sessionCount(), 0u);
  // A second result for the same txid finds nobody.
  world.payee.wallet.answer(std::make_shared<PaymentNetworkResult>(
      PaymentNetworkResultKeys{.txid = "tx-1", .onNetwork = false}));
  world.loop->runUntilIdle();
  // The sessions went away when they were settled, so a later result that contradicts the first
  // can neither complete them again nor turn a completed payment into a failed one.
  EXPECT_EQ(world.payee.wallet.all<PaymentCompletedEvent>().size(), 2u);
  EXPECT_TRUE(world.payee.wallet.all<PaymentFailedEvent>().empty());
}

TEST(PaymentProtocol, AnUnreachablePayeeFailsAtConnectAndAnUndeliveredPackageAtDeliver) {
  {
    PaymentWorld world;
    // With its addresses gone the payer has nothing to dial, so the attempt fails before any frame
    // is written.
    world.payer.host->peerStore().clearAddresses(world.payee.peerId());
    // The future completes with the session id even though the payment fails; the failure itself
    // is told through PaymentFailedEvent. A caller that waits for the id alone does not learn how
    // the payment ended.
    const std::string sessionId = world.loop->runUntilComplete(world.pay(1000));
    const auto failed = world.payer.wallet.last<PaymentFailedEvent>();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->sessionId, sessionId);
    EXPECT_EQ(failed->stage, "connect");
    EXPECT_TRUE(failed->error.starts_with("Peer " + world.payee.peerText() + " is unreachable: ")) << failed->error;
    // Nothing has been paid at this stage, so there is no transaction to name. The second half of
    // the test shows the opposite: the wallet has already paid, and the event has to carry "tx-7".
    EXPECT_FALSE(failed->txid);
    EXPECT_TRUE(world.loggedStart("[PaymentProtocol] Step 1 failed for session " + sessionId + ": Peer "));
    EXPECT_TRUE(world.logged("[PaymentProtocol] ❌ Payment failed at connect: " + failed->error));
  }
  {
    PaymentWorld world;
    // The payee goes away while the payer's wallet pays.
    world.payer.wallet.onPayInvoice = [&world](const WalletPayInvoiceCommand& c) {
      // This runs between the invoice and the second stream, the one moment at which a payment can
      // be made but not delivered. Both steps are needed: stopping the host ends the connection in
      // use, and clearing the addresses keeps the payer from dialling again.
      world.payee.host->stop();
      world.payer.host->peerStore().clearAddresses(world.payee.peerId());
      return ScriptedAnswer{FakeWalletSide::paid(c, "tx-7")};
    };
    world.loop->runUntilComplete(world.pay(1000));
    const auto failed = world.payer.wallet.last<PaymentFailedEvent>();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->stage, "deliver");
    EXPECT_EQ(failed->txid, "tx-7");
    EXPECT_TRUE(failed->error.starts_with("Payment not delivered: Peer " + world.payee.peerText() + " is unreachable: "))
        << failed->error;
  }
}

// Identify as a peer that says where it saw the asker answers it.
Future<void> identifySeenAt(std::shared_ptr<p2p::Stream> stream, crypto::Bytes keyProto, p2p::Multiaddr observed) {
  // The address in observedAddress is the part the payee draws its conclusion from; the key and
  // the version make the answer a proper identify message of the observer's own.
  p2p::IdentifyInfo info;
  info.protocolVersion = p2p::kIdentifyProtocolVersion;
  info.publicKey = std::move(keyProto);
  info.observedAddress = std::move(observed);
  // Identify messages go over the stream with their length in front, so the encoded bytes are
  // wrapped before they are written.
  co_await stream->write(p2p::lengthPrefixed(p2p::encodeIdentify(info)));
  stream->close();
}

// The payee reserves on a relay behind a translator that maps its port per
// destination (two peers saw it at one IP with two ports), so the hole
// punch that the payer's relayed connection brings cannot succeed: the
// connect step is told as soon as the punch gives up (no time-out of its
// own raced it), and fails at "connect" naming the cause, so that the
// payment service can send it to the mailbox at once.
TEST(PaymentProtocol, APayeeReachedOnlyThroughARelayFailsAtConnectAsSoonAsThePunchGivesUp) {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  // No PaymentWorld is built here, so the test registers the message types itself before a wallet
  // message is sent; the WalletRequests test further down does the same.
  registerP2PIsolateMessageTypes();
  const auto relayKey = p2p::seededKeyPair(90);
  p2p::Host relayHost{p2p::tcpHostOptions(relayKey, std::string("relay"))};
  loop->runUntilComplete(relayHost.start());
  qm::testing::FakeCircuitRelay relay(relayHost, *relayKey, {});
  const p2p::Multiaddr relayAddress = relayHost.listenAddresses().at(0).withPeerId(relayHost.peerId());
  // Starts a payer or payee host. An empty relay list still lets the host dial through a relay but
  // reserves no place on one; the payee passes true and so becomes reachable at a circuit address.
  auto side = [&](std::uint8_t seed, bool reserve) {
    p2p::TcpTransportSettings tcp;
    // With port reuse the payee dials both observers from one local port. Different ports reported
    // by them can then only mean a mapping per destination, which is the condition the test wants
    // the host to detect.
    tcp.portReuse = true;
    p2p::HostOptions options = p2p::tcpHostOptions(p2p::seededKeyPair(seed), std::string("side"), tcp);
    options.add(p2p::CircuitRelayOption{true, reserve ? std::vector<p2p::Multiaddr>{relayAddress}
                                                      : std::vector<p2p::Multiaddr>{}})
        .add(p2p::HolePunchingOption{false});
    auto host = std::make_shared<p2p::Host>(std::move(options));
    loop->runUntilComplete(host->start());
    return host;
  };
  // The protocol starts out null, because creating it needs the sending function of the wallet in
  // the same object. The loop below makes the two point at each other once both sides are in their
  // final place.
  testing::PaymentSide payer{side(91, false), {}, nullptr};
  testing::PaymentSide payee{side(92, true), {}, nullptr};
  for (testing::PaymentSide* s : {&payer, &payee}) {
    s->protocol = PaymentProtocol::create(s->wallet.sendToMain());
    s->wallet.protocol = s->protocol;
    // The host keeps its handler for as long as it lives. A weak pointer lets the protocol go away
    // before the host; a stream that comes later is then simply not handled.
    std::weak_ptr<PaymentProtocol> weak = s->protocol;
    s->host->setHandler(std::string(kPaymentProtocol.protocolString), [weak](std::shared_ptr<p2p::Stream> stream) {
      if (auto p = weak.lock()) unawaited(p->handleStream(std::move(stream)));
    });
  }
  // The reservation is made in the background after start. Dialling the circuit address earlier
  // would fail at the relay for lack of a reservation and would not get as far as the hole punch.
  loop->runUntil([&] { return !payee.host->relayClient()->reservations().empty(); });
  std::vector<std::unique_ptr<p2p::Host>> observers;
  for (const std::uint8_t n : {std::uint8_t(93), std::uint8_t(94)}) {
    observers.push_back(std::make_unique<p2p::Host>(p2p::tcpHostOptions(p2p::seededKeyPair(n), std::string("seen"))));
    p2p::Host& observer = *observers.back();
    loop->runUntilComplete(observer.start());
    // Both observers report the same IP with different ports, 41093 and 41094. Equal ports would
    // look like a translator with a stable mapping, and the punch would not be given up for this
    // reason.
    const auto seen = p2p::Multiaddr::fromText("/ip4/203.0.113.9/tcp/" + std::to_string(41000 + n));
    observer.setHandler(p2p::kIdentifyProtocol,
                        [key = p2p::seededKeyPair(n)->publicKeyProto(), seen](std::shared_ptr<p2p::Stream> st) {
                          unawaited(identifySeenAt(std::move(st), key, seen));
                        });
    p2p::introduce(*payee.host, observer);
    loop->runUntilComplete(payee.host->dial(observer.peerId(), Duration::seconds(5)));
  }
  // A completed dial does not mean that identify has run on the new connection, so the loop is
  // moved until the payee has drawn its conclusion from both reports.
  loop->runUntil([&] { return payee.host->mapsPerDestination(); });
  // The payer knows the payee only at its circuit address.
  payer.host->peerStore().addAddress(
      payee.peerId(), relayAddress.encapsulate(p2p::Multiaddr::fromText("/p2p-circuit")).withPeerId(payee.peerId()),
      Duration::hours(1));
  const Duration began = loop->now();
  const std::string sessionId = loop->runUntilComplete(payer.protocol->initiatePayment(
      payer.host, payee.peerId(), BigInt(1000), "Lunch", std::string("req-relay"), std::nullopt, "w-payer"));
  const auto failed = payer.wallet.last<PaymentFailedEvent>();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->sessionId, sessionId);
  EXPECT_EQ(failed->stage, "connect");
  // This code sets a payee that was reached, but only over the relay, apart from one that could
  // not be reached at all, although the error texts start alike.
  EXPECT_EQ(failed->code, std::string("paymentRelayOnly")) << failed->error;
  EXPECT_TRUE(failed->error.starts_with("Peer " + payee.peerText() + " is unreachable: ")) << failed->error;
  // Virtual time, so the bound does not depend on the speed of the machine. Waiting out a connect
  // time-out instead of hearing of the failed punch would move the clock far past it.
  EXPECT_LT(loop->now() - began, Duration::seconds(2));
  // The relayed connection was made and is still there, but as a limited one it does not count as
  // a way to deliver the payment.
  EXPECT_EQ(payer.host->connectedness(payee.peerId()), p2p::Connectedness::limited);
  EXPECT_TRUE(payer.host->holePuncher()->rememberedFailure(payee.peerId()).has_value());
  // Nothing reached the payee's wallet.
  EXPECT_TRUE(payee.wallet.all<WalletCreateInvoiceCommand>().empty());
  // The observers go first, then the three main hosts are stopped, and the last run lets what the
  // stops have queued finish while the hosts and the loop still exist.
  observers.clear();
  for (p2p::Host* h : {payer.host.get(), payee.host.get(), &relayHost}) h->stop();
  loop->runUntilIdle();
}

// ---- the payee's edge cases ----

TEST(PaymentProtocol, EdgeCasesOfServingStreams) {
  // Each case gets a world of its own from the loop at the end. Where a case plays the payer by
  // hand, it writes frames from a raw host, which can send what the real payer never would.
  struct Case {
    const char* name;
    std::function<void(PaymentWorld&)> run;
  };
  const Case cases[] = {
      {"a first frame without sessionId gets a new pay id, and every answer carries it",
       [](PaymentWorld& world) {
         auto raw = world.rawPeer(9);
         const ValueMap reply = testing::exchangeFrame(
             world, raw,
             paymentMap({{"type", "payment_request"}, {"requestId", "r1"}, {"amount", "500"}, {"caps", Value::list({"split"})}}));
         EXPECT_EQ(Value(reply)["type"], Value("invoice_response"));
         const std::string id = Value(reply)["sessionId"].asText();
         EXPECT_TRUE(id.starts_with("pay_") && id.size() == 36u) << id;
         // Sessions are kept under peer id and session id together. The check shows that the payee
         // filed the session under the id it has just made up and reported, so that the payer's
         // next stream will find it.
         EXPECT_TRUE(world.payee.protocol->session(PaymentProtocol::sessionKey(raw->peerId(), id)));
         EXPECT_EQ(Value(reply)["requestId"], Value("r1"));
         EXPECT_EQ(Value(reply)["amount"], Value("500"));
       }},
      {"a beef_payment for an unknown session",
       [](PaymentWorld& world) {
         auto raw = world.rawPeer(9);
         const ValueMap reply = testing::exchangeFrame(
             world, raw,
             paymentMap({{"type", "beef_payment"}, {"sessionId", "pay_x"}, {"beef", "B"}, {"txid", "t"}}));
         EXPECT_EQ(Value(reply), Value::map({{"type", "payment_status"},
                                             {"success", false},
                                             {"error", "No payment request for this session"},
                                             {"sessionId", "pay_x"}}));
         EXPECT_EQ(world.payee.protocol->sessionCount(), 0u);
         // The refusal is given without a session and without asking the wallet: a stray package
         // costs the payee one frame.
         EXPECT_TRUE(world.payee.wallet.sent.empty());
       }},
      {"the payer of a session the payee no longer holds fails at settle",
       [](PaymentWorld& world) {
         // Fails the payee's session from inside the payer's wallet callback, so the invoice is
         // already out but the package has not yet been sent.
         world.payer.wallet.onPayInvoice = [&world](const WalletPayInvoiceCommand& c) {
           // The payee's session is gone by the time the package comes.
           const auto invoiced = world.payer.wallet.last<PaymentInvoiceReceivedEvent>();
           world.payee.protocol->session(PaymentProtocol::sessionKey(world.payer.peerId(), invoiced->sessionId))
               ->fail("gone");
           return ScriptedAnswer{FakeWalletSide::paid(c)};
         };
         world.loop->runUntilComplete(world.pay(1000));
         const auto failed = world.payer.wallet.last<PaymentFailedEvent>();
         // The payee's text reaches the payer's event as it stands and without a code. The stage
         // is "settle" because the payer had already moved on to beefSent.
         EXPECT_EQ(describeFailure(failed), "settle - No payment request for this session");
       }},
      {"a refused invoice is answered with the wallet's error and code, and the session is forgotten",
       [](PaymentWorld& world) {
         world.payee.wallet.onCreateInvoice = [](const WalletCreateInvoiceCommand& c) {
           return ScriptedAnswer{std::make_shared<WalletCreateInvoiceResponse>(WalletCreateInvoiceResponseKeys{
               .correlationId = c.correlationId, .success = false, .error = "No wallets available"})};
         };
         auto raw = world.rawPeer(9);
         const ValueMap reply = testing::exchangeFrame(
             world, raw,
             paymentMap({{"type", "payment_request"}, {"sessionId", "pay_r"}, {"requestId", "r1"}, {"amount", "500"}}));
         // The wallet gave a text and no code; "walletNone" was derived from that text. It travels
         // in the frame so that the payer does not have to read the text itself.
         EXPECT_EQ(Value(reply), Value::map({{"type", "payment_error"},
                                             {"requestId", "r1"},
                                             {"error", "No wallets available"},
                                             {"code", "walletNone"},
                                             {"sessionId", "pay_r"}}));
         // The payee's own stage is "connect": its session is still idle while the invoice is
         // being made, and idle maps to that stage, whichever side it is on. The payer of the same
         // refusal fails at "request".
         EXPECT_EQ(describeFailure(world.payee.wallet.last<PaymentFailedEvent>()), "connect walletNone No wallets available");
         EXPECT_EQ(world.payee.protocol->sessionCount(), 0u);
         EXPECT_TRUE(world.logged("[pay_r] ❌ Error creating invoice: No wallets available"));
         // A wallet code named in the refusal wins over its text.
         world.payee.wallet.onCreateInvoice = [](const WalletCreateInvoiceCommand& c) {
           // The reverse of the case above: a code and no text. The code is passed on untouched
           // and the text falls back to a general one.
           return ScriptedAnswer{std::make_shared<WalletCreateInvoiceResponse>(WalletCreateInvoiceResponseKeys{
               .correlationId = c.correlationId, .success = false, .errorCode = "walletNotReady"})};
         };
         const ValueMap coded = testing::exchangeFrame(
             world, raw, paymentMap({{"type", "payment_request"}, {"sessionId", "pay_s"}, {"amount", "500"}}));
         EXPECT_EQ(Value(coded)["error"], Value("Failed to create invoice"));
         EXPECT_EQ(Value(coded)["code"], Value("walletNotReady"));
         EXPECT_TRUE(Value(coded)["requestId"].isNull());
       }},
      {"the payer of a refused invoice fails at request",
       [](PaymentWorld& world) {
         world.payee.wallet.onCreateInvoice = [](const WalletCreateInvoiceCommand& c) {
           return ScriptedAnswer{std::make_shared<WalletCreateInvoiceResponse>(WalletCreateInvoiceResponseKeys{
               .correlationId = c.correlationId, .success = false, .error = "No wallets available"})};
         };
         world.loop->runUntilComplete(world.pay(1000));
         // The payer turns the payee's "walletNone" into a code of its own, since the missing
         // wallet is the recipient's and not the one of the user who reads the message.
         EXPECT_EQ(describeFailure(world.payer.wallet.last<PaymentFailedEvent>()),
                   "request paymentPayeeNoWallet Recipient could not create an invoice: No wallets available");
         EXPECT_EQ(world.payer.protocol->sessionCount(), 0u);
       }},
      {"a beef_payment body above 1048576 bytes is refused by the payee's reader",
       [](PaymentWorld& world) {
         auto raw = world.rawPeer(9);
         // Opens a proper session first, so that the end of the case can show that a refused frame
         // on another stream leaves it alone.
         testing::exchangeFrame(world, raw,
                                paymentMap({{"type", "payment_request"}, {"sessionId", "pay_big"}, {"amount", "500"}}));
         auto stream = testing::openPaymentStream(world, raw);
         // The header announces 1048577 bytes, one more than allowed, yet only 100 follow. The
         // refusal must therefore come from the announced length, before the reader collects or
         // waits for a body of that size.
         crypto::Bytes header = {0x54, 0x4C, 0x01, 0x01, 0x00, 0x10, 0x00, 0x01};
         header.insert(header.end(), 100, '{');
         ignore(stream->write(header));
         Future<crypto::Bytes> end = stream->read(8);
         world.loop->runUntilIdle();
         ASSERT_TRUE(end.isCompleted());
         // A reset shows as an error and an orderly close as an empty read. Either will do here;
         // what matters is that the stream has ended.
         EXPECT_TRUE(end.hasError() || end.get().empty());
         EXPECT_TRUE(world.logged(
             "[PaymentProtocol] Error handling stream: ProtocolException: Frame too large: 1048577 bytes, at most 1048576"));
         // The session waits on, for its own time-out.
         EXPECT_TRUE(world.payee.protocol->session(PaymentProtocol::sessionKey(raw->peerId(), "pay_big")));
       }},
      {"a payer whose package is too large for a frame fails at settle",
       [](PaymentWorld& world) {
         // 1,100,000 characters exceed the frame limit of 1,048,576 before the other fields are
         // even counted. By then the wallet has paid, so the error says that the payment was sent
         // but not confirmed, not that it failed to pay.
         world.payer.wallet.onPayInvoice = [](const WalletPayInvoiceCommand& c) {
           return ScriptedAnswer{std::make_shared<WalletPayInvoiceResponse>(WalletPayInvoiceResponseKeys{
               .correlationId = c.correlationId, .success = true, .beef = std::string(1'100'000, 'A'), .txid = "tx-1"})};
         };
         world.loop->runUntilComplete(world.pay(1000));
         const auto failed = world.payer.wallet.last<PaymentFailedEvent>();
         ASSERT_TRUE(failed);
         EXPECT_EQ(failed->stage, "settle");
         EXPECT_TRUE(failed->error.starts_with(
             "Payment sent but not confirmed by the recipient: ProtocolException: Frame too large: "))
             << failed->error;
       }},
      {"a peer that opens a stream and sends nothing is closed after 30 seconds",
       [](PaymentWorld& world) {
         auto raw = world.rawPeer(9);
         auto stream = testing::openPaymentStream(world, raw);
         Future<crypto::Bytes> end = stream->read(8);
         // 29 seconds and then one more: the stream has to be open just before the limit and
         // closed exactly at it.
         world.loop->advance(Duration::seconds(29));
         EXPECT_FALSE(end.isCompleted());
         world.loop->advance(Duration::seconds(1));
         ASSERT_TRUE(end.isCompleted());
         EXPECT_TRUE(end.hasError() || end.get().empty());
         EXPECT_TRUE(world.logged(
             "[PaymentProtocol] Error handling stream: TimeoutException after 0:00:30.000000: Future not completed"));
         EXPECT_EQ(world.payee.protocol->sessionCount(), 0u);
         EXPECT_TRUE(world.payee.wallet.sent.empty());
       }},
      {"a first frame without a text type is no payment request",
       [](PaymentWorld& world) {
         auto raw = world.rawPeer(9);
         // The type is the number 7. It is not converted to text, and the frame is answered like a
         // package for a session that does not exist, with no session made.
         const ValueMap reply =
             testing::exchangeFrame(world, raw, paymentMap({{"sessionId", "pay_t"}, {"type", 7}, {"amount", "5"}}));
         EXPECT_EQ(Value(reply)["error"], Value("No payment request for this session"));
         EXPECT_EQ(world.payee.protocol->sessionCount(), 0u);
       }},
      {"a payment request without a valid amount closes the stream; its session ends by its time-out",
       [](PaymentWorld& world) {
         auto raw = world.rawPeer(9);
         auto stream = testing::openPaymentStream(world, raw);
         testing::writeFrame(world, stream, paymentMap({{"type", "payment_request"}, {"sessionId", "pay_a"}, {"amount", "ten"}}));
         Future<crypto::Bytes> end = stream->read(8);
         world.loop->runUntilIdle();
         EXPECT_TRUE(end.isCompleted());
         EXPECT_TRUE(world.loggedStart("[PaymentProtocol] Error handling stream: FormatException"));
         // The amount is parsed after the session has been made, so the exception ends the stream
         // but leaves an idle session behind. Its own time-out clears it 60 seconds later, which
         // is why the failure below names PaymentState.idle.
         EXPECT_EQ(world.payee.protocol->sessionCount(), 1u);
         world.loop->advance(Duration::seconds(60));
         EXPECT_EQ(world.payee.protocol->sessionCount(), 0u);
         EXPECT_EQ(describeFailure(world.payee.wallet.last<PaymentFailedEvent>()),
                   "connect - Timeout in state PaymentState.idle");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaymentWorld world;
    c.run(world);
  }
}

TEST(PaymentProtocol, AdmissionKeeps64PayeeSessionsAnd3PerPeer) {
  PaymentWorld world;
  auto request = [](const std::string& sessionId) {
    return paymentMap({{"type", "payment_request"}, {"sessionId", sessionId}, {"requestId", "r-" + sessionId},
                       {"amount", "100"}});
  };
  std::vector<std::shared_ptr<p2p::Host>> peers;
  // Seeds 10 to 31 give 22 peers. At three requests each they could open 66 sessions, two more
  // than the total limit, while none of them goes past its own share in the loop below.
  for (std::uint8_t seed = 10; seed < 32; ++seed) peers.push_back(world.rawPeer(seed));

  // A peer's fourth live request is refused while another peer is admitted.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Value(testing::exchangeFrame(world, peers[0], request("pay_0_" + std::to_string(i))))["type"],
              Value("invoice_response"));
  }
  const ValueMap fourth = testing::exchangeFrame(world, peers[0], request("pay_0_3"));
  EXPECT_EQ(Value(fourth), Value::map({{"type", "payment_error"},
                                       {"requestId", "r-pay_0_3"},
                                       {"error", "Too many payment requests from you at once"},
                                       {"code", "paymentNoInvoice"},
                                       {"sessionId", "pay_0_3"}}));
  EXPECT_TRUE(world.logged("[PaymentProtocol] Refused a payment request from " + peers[0]->peerId().toText() +
                           ": Too many payment requests from you at once"));

  // Up to 64 live payee sessions; the 65th request is refused.
  int admitted = 3;
  // Notes the number of sessions admitted before each refusal along with its text. An early
  // refusal would read "63 ..." and show at once where the count went wrong.
  std::vector<std::string> refusals;
  for (std::size_t p = 1; p < peers.size(); ++p) {
    for (int i = 0; i < 3; ++i) {
      const ValueMap reply = testing::exchangeFrame(world, peers[p], request("pay_" + std::to_string(p) + "_" + std::to_string(i)));
      if (Value(reply)["type"] == Value("invoice_response")) {
        ++admitted;
      } else {
        refusals.push_back(std::to_string(admitted) + " " + Value(reply)["error"].asText());
      }
    }
  }
  // Peer 0 holds three and the other 21 peers ask for 63 more, 66 in all; 64 get an invoice and
  // the last two requests are turned away by the total limit, not by the limit per peer.
  EXPECT_EQ(admitted, 64);
  EXPECT_EQ(refusals, (std::vector<std::string>{"64 Too many payment requests at once",
                                                "64 Too many payment requests at once"}));
  EXPECT_EQ(world.payee.protocol->sessionCount(), 64u);
  // The refusals left the admitted sessions as they were.
  EXPECT_TRUE(world.payee.protocol->session(PaymentProtocol::sessionKey(peers[0]->peerId(), "pay_0_0")));

  // Once they time out, requests are admitted again.
  world.loop->advance(Duration::seconds(61));
  // The sessions had sent an invoice and waited for a package, so they ended at 60 seconds. Peer 0
  // had used up its share as well; that it may ask again shows that both counts go down when a
  // session ends.
  EXPECT_EQ(world.payee.protocol->sessionCount(), 0u);
  EXPECT_EQ(Value(testing::exchangeFrame(world, peers[0], request("pay_again")))["type"], Value("invoice_response"));
}

TEST(PaymentProtocol, ItsOwnPaymentsToAPeerTakeNoPlaceOfThatPeersRequests) {
  PaymentWorld world;
  // The payee pays the payer three times; the payer holds the streams, so
  // the three payer sessions stay live on the payee's protocol.
  auto held = std::make_shared<std::vector<std::shared_ptr<p2p::Stream>>>();
  world.payer.host->setHandler(std::string(kPaymentProtocol.protocolString),
                               [held](std::shared_ptr<p2p::Stream> stream) { held->push_back(std::move(stream)); });
  std::vector<Future<std::string>> own;
  for (int i = 0; i < 3; ++i) {
    // The payee's protocol acts as the payer here. Its sessions carry the same peer id as the
    // requests that will come in from that peer, which is what could mix up the two counts.
    own.push_back(world.payee.protocol->initiatePayment(world.payee.host, world.payer.peerId(), BigInt(10), "",
                                                        std::nullopt, std::nullopt, ""));
  }
  world.loop->runUntilIdle();
  // An assertion that stops the test: if the three own sessions were not live, the admissions
  // below would succeed for the wrong reason.
  ASSERT_EQ(world.payee.protocol->sessionCount(), 3u);

  // The payer's own three requests are still admitted; its fourth is not.
  auto request = [](const std::string& sessionId) {
    return paymentMap({{"type", "payment_request"}, {"sessionId", sessionId}, {"amount", "100"}});
  };
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Value(testing::exchangeFrame(world, world.payer.host, request("pay_in_" + std::to_string(i))))["type"],
              Value("invoice_response"))
        << i;
  }
  // The limit still applies to the requests of that peer, so three own payments neither use up its
  // places nor add to them.
  EXPECT_EQ(Value(testing::exchangeFrame(world, world.payer.host, request("pay_in_3")))["error"],
            Value("Too many payment requests from you at once"));
  // Three payments of its own and three requests admitted; the refused fourth left no session.
  EXPECT_EQ(world.payee.protocol->sessionCount(), 6u);
  // Nobody answers the held streams, so these payments end by time-out. Running them to their end
  // keeps no coroutine waiting when the world is torn down.
  for (Future<std::string>& f : own) world.loop->runUntilComplete(f);
}

// ---- the payer's edge cases, against a scripted payee ----

TEST(PaymentProtocol, EdgeCasesOfThePayersSession) {
  // Each case changes the script and states the outcome at the payer. A payment that completes, or
  // is merely dropped, has an empty failure text, and the two are told apart by the last entry of
  // payerEvents.
  struct Case {
    const char* name;
    std::function<void(ScriptedPayee&)> script;
    std::string failure;  // "stage code error", or empty for none
    Types payerEvents;    // the events after PaymentInvoiceReceivedEvent's place, in order
  };
  // Makes a status callback out of fixed keys and adds the txid of the package it answers. The map
  // is built once and copied into the callback, which outlives this call.
  auto status = [](std::initializer_list<std::pair<std::string, Value>> keys) {
    return [m = paymentMap(keys)](const ValueMap& beef) { return Value(m).with("txid", *beef.find("txid")).asMap(); };
  };
  const Case cases[] = {
      {"an invoice for 1001 sats for a payment of 1000",
       [](ScriptedPayee& s) {
         // The default callback is copied into the new one before it is replaced, so a case can
         // change a single key of a valid invoice. Capturing it by reference would make the
         // callback call itself.
         s.invoice = [old = s.invoice](const ValueMap& r) { return Value(old(r)).with("amount", "1001").asMap(); };
       },
       "request paymentNoInvoice Recipient sent an invoice for 1001 sats, not the 1000 sats of this payment",
       {"PaymentFailedEvent"}},
      {"an invoice with an amount that is no text",
       [](ScriptedPayee& s) {
         // The number is right but the type is not: an amount that is not text is refused even
         // when it prints the same, which is why the message names 1000 twice.
         s.invoice = [old = s.invoice](const ValueMap& r) { return Value(old(r)).with("amount", 1000).asMap(); };
       },
       "request paymentNoInvoice Recipient sent an invoice for 1000 sats, not the 1000 sats of this payment",
       {"PaymentFailedEvent"}},
      {"an invoice without addresses",
       [](ScriptedPayee& s) {
         s.invoice = [old = s.invoice](const ValueMap& r) { return Value(old(r)).with("addresses", Value::emptyList()).asMap(); };
       },
       "request paymentNoInvoice Recipient sent an invoice with no payment address",
       {"PaymentFailedEvent"}},
      {"an invoice whose parts pay one address twice",
       [](ScriptedPayee& s) {
         // The address list is fine and the parts add up to 1000, so the repeated address in the
         // parts is the one thing left to refuse.
         s.invoice = [old = s.invoice](const ValueMap& r) {
           return Value(old(r))
               .with("addresses", Value::list({"a1", "a2"}))
               .with("outputs", Value::list({Value::map({{"address", "a1"}, {"sats", 500}}),
                                             Value::map({{"address", "a1"}, {"sats", 500}})}))
               .asMap();
         };
       },
       "request paymentNoInvoice Recipient sent an invoice in parts that cannot be paid: two parts pay the same address",
       {"PaymentFailedEvent"}},
      {"a payment_error with code walletNone",
       [](ScriptedPayee& s) {
         s.invoice = [](const ValueMap&) {
           return paymentMap({{"type", "payment_error"}, {"error", "no wallet here"}, {"code", "walletNone"}});
         };
       },
       "request paymentPayeeNoWallet Recipient could not create an invoice: no wallet here",
       {"PaymentFailedEvent"}},
      {"a payment_error with another code",
       [](ScriptedPayee& s) {
         // The text alone would be classified as a missing wallet, as the next but one entry
         // shows. A code that is present takes precedence, and one other than walletNone becomes
         // paymentNoInvoice.
         s.invoice = [](const ValueMap&) {
           return paymentMap({{"type", "payment_error"}, {"error", "No wallets available"}, {"code", "insufficientFunds"}});
         };
       },
       "request paymentNoInvoice Recipient could not create an invoice: No wallets available",
       {"PaymentFailedEvent"}},
      {"a payment_error without a code, classified by its text",
       [](ScriptedPayee& s) {
         s.invoice = [](const ValueMap&) { return paymentMap({{"type", "payment_error"}, {"error", "No wallets available"}}); };
       },
       "request paymentPayeeNoWallet Recipient could not create an invoice: No wallets available",
       {"PaymentFailedEvent"}},
      {"an answer to the request that is no invoice",
       [](ScriptedPayee& s) { s.invoice = [](const ValueMap&) { return paymentMap({{"type", "ack"}}); }; },
       "request - No invoice was received from the recipient",
       {"PaymentFailedEvent"}},
      {"an unbroadcast status",
       [status](ScriptedPayee& s) {
         // success says that the payee took the package, not that the network has it. Without a
         // sign of a broadcast the payer reports the payment as unconfirmed, and "no broadcast"
         // stands in for a reason the payee did not give.
         s.status = status({{"type", "payment_status"}, {"success", true}, {"broadcasted", false},
                            {"arcStatus", "validated_only"}});
       },
       "settle paymentUnconfirmed Payment sent, but the recipient could not put it on the network: no broadcast",
       {"WalletPayInvoiceCommand", "PaymentBeefSentEvent", "PaymentFailedEvent"}},
      {"an unbroadcast status with a broadcast error",
       [status](ScriptedPayee& s) {
         s.status = status({{"type", "payment_status"}, {"success", true}, {"broadcasted", false},
                            {"arcStatus", "validated_only"}, {"networkStatus", "QUEUED"}, {"broadcastError", "ARC down"}});
       },
       "settle paymentUnconfirmed Payment sent, but the recipient could not put it on the network: ARC down",
       {"WalletPayInvoiceCommand", "PaymentBeefSentEvent", "PaymentFailedEvent"}},
      {"a failed status",
       [status](ScriptedPayee& s) {
         s.status = status({{"type", "payment_status"}, {"success", false}, {"error", "BEEF invalid"}});
       },
       "settle - BEEF invalid",
       {"WalletPayInvoiceCommand", "PaymentBeefSentEvent", "PaymentFailedEvent"}},
      {"MINED without final",
       [status](ScriptedPayee& s) {
         // One good sign is enough: networkStatus "MINED" outweighs broadcasted false and
         // validated_only, and without a "final" key the payment completes at once.
         s.status = status({{"type", "payment_status"}, {"success", true}, {"broadcasted", false},
                            {"arcStatus", "validated_only"}, {"networkStatus", "MINED"}});
       },
       "",
       {"WalletPayInvoiceCommand", "PaymentBeefSentEvent", "PaymentCompletedEvent"}},
      {"MINED with final false",
       [status](ScriptedPayee& s) {
         // An explicit final false keeps the payer waiting even for a mined payment. The script
         // sends nothing more, so the session ends without a further event, and PaymentSentEvent
         // remains the last.
         s.status = status({{"type", "payment_status"}, {"success", true}, {"broadcasted", false},
                            {"arcStatus", "validated_only"}, {"networkStatus", "MINED"}, {"final", false}});
       },
       "",
       {"WalletPayInvoiceCommand", "PaymentBeefSentEvent", "PaymentSentEvent"}},
      {"final false, then a refused network status",
       [status](ScriptedPayee& s) {
         // Together with the network map below this gives two answers on one stream: first "taken,
         // not final", then a refusal. The payer has already reported the payment as sent and must
         // still be able to report it as failed.
         s.status = status({{"type", "payment_status"}, {"success", true}, {"broadcasted", true},
                            {"arcStatus", "broadcasting"}, {"final", false}});
         s.network = paymentMap({{"type", "payment_network"}, {"txid", "tx-1"}, {"onNetwork", false},
                                 {"networkStatus", "REJECTED"}});
       },
       "settle paymentRefusedByNetwork The network refused payment tx-1: REJECTED",
       {"WalletPayInvoiceCommand", "PaymentBeefSentEvent", "PaymentSentEvent", "PaymentFailedEvent"}},
      {"final false, then the network outcome",
       [status](ScriptedPayee& s) {
         s.status = status({{"type", "payment_status"}, {"success", true}, {"broadcasted", true},
                            {"arcStatus", "broadcasting"}, {"final", false}});
         s.network = paymentMap({{"type", "payment_network"}, {"txid", "tx-1"}, {"onNetwork", true}});
       },
       "",
       {"WalletPayInvoiceCommand", "PaymentBeefSentEvent", "PaymentSentEvent", "PaymentCompletedEvent"}},
      {"a payment_network out of turn gets no answer; the session times out",
       [](ScriptedPayee& s) {
         // A network outcome in the place of the status comes before the payer is waiting for one.
         // It is ignored, not taken as success, and the session runs into its time-out in
         // beefSent.
         s.status = [](const ValueMap& beef) {
           return paymentMap({{"type", "payment_network"}, {"txid", *beef.find("txid")}, {"onNetwork", true}});
         };
       },
       "settle - Timeout in state PaymentState.beefSent",
       {"WalletPayInvoiceCommand", "PaymentBeefSentEvent", "PaymentFailedEvent"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaymentWorld world;
    std::shared_ptr<ScriptedPayee> payee = scriptPayee(world);
    c.script(*payee);
    world.loop->runUntilComplete(world.pay(1000));
    // Longer than the script's five-second delay and the 60-second waits, so each case has reached
    // its end before the events are read.
    world.loop->advance(Duration::seconds(90));
    const auto failed = world.payer.wallet.last<PaymentFailedEvent>();
    // The table writes "no failure expected" as an empty text, while describeFailure would return
    // "no failure" for a null event, hence the choice here.
    EXPECT_EQ(failed ? describeFailure(failed) : std::string(), c.failure);
    Types events = world.payer.wallet.types();
    // Invoices that fail their checks send no invoice event.
    if (!events.empty() && events.front() == "PaymentInvoiceReceivedEvent") events.erase(events.begin());
    EXPECT_EQ(events, c.payerEvents);
    if (payee->network) {
      // The payer acknowledges the network outcome once, a refusal as well as a success, so the
      // payee knows that no mailbox notice is needed.
      ASSERT_EQ(payee->afterNetwork.size(), 1u);
      EXPECT_EQ(Value(payee->afterNetwork[0]).without("sessionId"), Value::map({{"type", "ack"}}));
    }
    // After 90 seconds nothing of the payment is left, a payer that waited
    // on the network included.
    EXPECT_EQ(world.payer.protocol->sessionCount(), 0u);
  }
}

TEST(PaymentProtocol, ThePayersRequestCarriesItsFields) {
  PaymentWorld world;
  std::shared_ptr<ScriptedPayee> payee = scriptPayee(world);
  // No request id is given, so the protocol draws one with "req_" in front; an empty last argument
  // means that the payer names no wallet of its own.
  world.loop->runUntilComplete(world.pay(1000, "Lunch", std::nullopt, std::string("w-savings"), ""));
  ASSERT_GE(payee->received.size(), 2u);
  const Value request(payee->received[0]);
  // keys() gives the keys in the order in which they were set, so this fixes the layout of the
  // frame as well as its contents.
  EXPECT_EQ(request.asMap().keys(),
            (std::vector<std::string>{"type", "sessionId", "requestId", "amount", "description", "toWallet", "caps"}));
  EXPECT_TRUE(request["requestId"].asText().starts_with("req_"));
  EXPECT_EQ(request["amount"], Value("1000"));
  EXPECT_EQ(request["toWallet"], Value("w-savings"));
  EXPECT_EQ(request["caps"], Value::list({"split"}));
  const Value beef(payee->received[1]);
  EXPECT_EQ(beef.asMap().keys(), (std::vector<std::string>{"type", "sessionId", "requestId", "invoiceId", "beef", "txid"}));
  EXPECT_EQ(beef["sessionId"], request["sessionId"]);
  EXPECT_EQ(beef["invoiceId"], Value("inv-9"));
  EXPECT_EQ(beef["beef"], Value("BEEF-inv-9"));
  EXPECT_TRUE(world.logged("[PaymentProtocol] Initiating payment from wallet: (default)"));
  // Without a toWallet the request has none, and the description is there
  // even when empty.
  PaymentWorld other;
  // A second world, because the first one's payee has already recorded a payment and would mix the
  // two requests.
  std::shared_ptr<ScriptedPayee> otherPayee = scriptPayee(other);
  other.loop->runUntilComplete(other.pay(5, ""));
  const Value bare(otherPayee->received.at(0));
  EXPECT_FALSE(bare.containsKey("toWallet"));
  EXPECT_EQ(bare["description"], Value(""));
}

// ---- the payee's session ----

TEST(PaymentProtocol, EdgeCasesOfThePayeesSession) {
  const std::string accented = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "é";
    return s;
  }();
  // The letter takes two bytes in UTF-8, so 280 characters are 560 bytes. A limit counted in bytes
  // would leave 140 letters and fail the case.
  const std::string accented280 = accented.substr(0, 280 * 2);
  // Must equal the time at which the world's clock starts, as the expected expiries are worked out
  // from it: the cap is 05:07:07.123, one minute later.
  const DateTime now = DateTime::utc(2026, 3, 4, 5, 6, 7, 123);
  const std::string cap = (now + Duration::seconds(60)).toIso8601String();
  struct Case {
    const char* name;
    Value description;
    std::optional<std::string> walletExpiry;
    std::string expectedDescription;
    std::string expectedExpiry;
  };
  // The offset case in numbers: 07:06:17.123 at +02:00 is 05:06:17.123 in UTC, ten seconds ahead
  // and so under the cap. It is kept but rewritten. The blanks include the wide space U+3000,
  // which trimming must also remove.
  const Case cases[] = {
      {"300 characters after trimming", Value("  " + accented + " \n"), std::nullopt, accented280, cap},
      {"only blanks", Value(" \t\u3000 "), std::nullopt, "", cap},
      {"no description", Value(), std::nullopt, "", cap},
      {"an expiry 10 minutes ahead is cut", Value("x"), (now + Duration::minutes(10)).toIso8601String(), "x", cap},
      {"an expiry 30 seconds ahead stays", Value("x"), (now + Duration::seconds(30)).toIso8601String(), "x",
       (now + Duration::seconds(30)).toIso8601String()},
      {"an expiry with an offset is written in UTC", Value("x"), "2026-03-04T07:06:17.123+02:00", "x",
       "2026-03-04T05:06:17.123Z"},
      {"an unparsable expiry", Value("x"), "soon", "x", cap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaymentWorld world;
    // Starts from a complete, valid answer and replaces the expiry alone. Cases that do not set
    // one get a date in 2030, so that the cap has to take effect there too.
    world.payee.wallet.onCreateInvoice = [expiry = c.walletExpiry](const WalletCreateInvoiceCommand& command) {
      auto invoice = std::dynamic_pointer_cast<const WalletCreateInvoiceResponse>(FakeWalletSide::invoiceFor(command));
      WalletCreateInvoiceResponseKeys keys = invoice->keys();
      keys.expiresAt = expiry.value_or("2030-01-01T00:00:00.000Z");
      return ScriptedAnswer{std::make_shared<WalletCreateInvoiceResponse>(keys)};
    };
    auto raw = world.rawPeer(9);
    ValueMapBuilder request;
    request.set("type", Value("payment_request"));
    request.set("sessionId", Value("pay_d"));
    request.set("amount", Value("700"));
    // The description is left out for a null value rather than sent as null, so the case tests a
    // request without the key.
    if (!c.description.isNull()) request.set("description", c.description);
    const ValueMap reply = testing::exchangeFrame(world, raw, std::move(request).build());
    const auto create = world.payee.wallet.last<WalletCreateInvoiceCommand>();
    ASSERT_TRUE(create);
    EXPECT_EQ(create->description, c.expectedDescription);
    EXPECT_FALSE(create->split);
    EXPECT_EQ(Value(reply)["expiresAt"], Value(c.expectedExpiry));
    // requestId is in the answer although the request had none; split and outputs play no part, as
    // the request listed no caps.
    EXPECT_EQ(Value(reply).asMap().keys(), (std::vector<std::string>{"type", "requestId", "invoiceId", "addresses",
                                                                     "amount", "expiresAt", "network", "sessionId"}));
  }
}

TEST(PaymentProtocol, ThePayeesSessionTimesOutWithoutAPackage) {
  PaymentWorld world;
  auto raw = world.rawPeer(9);
  testing::exchangeFrame(world, raw, paymentMap({{"type", "payment_request"}, {"sessionId", "pay_t"},
                                                 {"requestId", "r9"}, {"amount", "700"}, {"toWallet", "w-shop"}}));
  // The named wallet is asked; the wallet's own choice is kept.
  EXPECT_EQ(world.payee.wallet.last<WalletCreateInvoiceCommand>()->walletId, "w-shop");
  // Stops one second before the 60-second limit of the session, then steps onto it, so that a
  // shorter and a longer limit would both be noticed.
  world.loop->advance(Duration::seconds(59));
  EXPECT_EQ(world.payee.protocol->sessionCount(), 1u);
  world.loop->advance(Duration::seconds(1));
  EXPECT_EQ(world.payee.protocol->sessionCount(), 0u);
  const auto failed = world.payee.wallet.last<PaymentFailedEvent>();
  // The stage is "settle" and the state invoiceSent: the payee had done its part and waited for
  // the package.
  EXPECT_EQ(describeFailure(failed), "settle - Timeout in state PaymentState.invoiceSent");
  EXPECT_EQ(failed->requestId, "r9");
  EXPECT_EQ(failed->sessionId, "pay_t");
  // The later package is answered as for an unknown session.
  const ValueMap late = testing::exchangeFrame(
      world, raw, paymentMap({{"type", "beef_payment"}, {"sessionId", "pay_t"}, {"invoiceId", "inv-1"},
                              {"beef", "B"}, {"txid", "tx-1"}}));
  EXPECT_EQ(Value(late)["error"], Value("No payment request for this session"));
  EXPECT_TRUE(world.payee.wallet.all<WalletValidateBEEFCommand>().empty());
}

TEST(PaymentProtocol, APackageWithoutTxidOrWithAnInvalidBeefIsRefused) {
  struct Case {
    const char* name;
    ValueMap beef;
    std::function<ScriptedAnswer(const WalletValidateBEEFCommand&)> wallet;
    std::string error;
  };
  // The wallet did its work and judged the package bad: success is true and valid is false. That
  // differs from the next helper, where the wallet itself failed and the error text comes from an
  // exception.
  auto invalid = [](const WalletValidateBEEFCommand& c) {
    return ScriptedAnswer{std::make_shared<WalletValidateBEEFResponse>(WalletValidateBEEFResponseKeys{
        .correlationId = c.correlationId, .success = true, .valid = false, .txid = "tx-1"})};
  };
  auto broken = [](const WalletValidateBEEFCommand& c) {
    return ScriptedAnswer{std::make_shared<WalletValidateBEEFResponse>(
        WalletValidateBEEFResponseKeys{.correlationId = c.correlationId, .success = false})};
  };
  // The first two cases leave the wallet at its default, which accepts packages, so their refusals
  // come from the session's own checks of txid and package.
  const Case cases[] = {
      {"no txid", paymentMap({{"type", "beef_payment"}, {"beef", "B"}}), nullptr,
       "The payment carries no transaction id"},
      {"no package", paymentMap({{"type", "beef_payment"}, {"txid", "tx-1"}}), nullptr,
       "The payment carries no BEEF package"},
      {"an invalid package", paymentMap({{"type", "beef_payment"}, {"beef", "B"}, {"txid", "tx-1"}}), invalid,
       "BEEF validation failed"},
      {"a wallet that failed", paymentMap({{"type", "beef_payment"}, {"beef", "B"}, {"txid", "tx-1"}}), broken,
       "Exception: Failed to validate BEEF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaymentWorld world;
    if (c.wallet) world.payee.wallet.onValidateBeef = c.wallet;
    auto raw = world.rawPeer(9);
    testing::exchangeFrame(world, raw, paymentMap({{"type", "payment_request"}, {"sessionId", "pay_v"}, {"amount", "7"}}));
    const ValueMap reply = testing::exchangeFrame(world, raw, Value(c.beef).with("sessionId", "pay_v").asMap());
    EXPECT_EQ(Value(reply), Value::map({{"type", "payment_status"}, {"success", false}, {"error", c.error},
                                        {"sessionId", "pay_v"}}));
    // The payer's frame and the payee's event carry the same text, so the two sides can be matched
    // when a payment is looked into.
    EXPECT_EQ(describeFailure(world.payee.wallet.last<PaymentFailedEvent>()), "settle - " + c.error);
    EXPECT_EQ(world.payee.protocol->sessionCount(), 0u);
  }
}

// ---- wallet requests ----

TEST(PaymentProtocol, WalletAnswersCompleteOnlyTheirOwnRequest) {
  // Four ways for an answer to be of no use. They must look alike from outside: the wait goes on
  // to its full 30 seconds and ends as a wallet time-out.
  struct Case {
    const char* name;
    std::function<ScriptedAnswer(const WalletCreateInvoiceCommand&)> wallet;
  };
  const Case cases[] = {
      {"an answer with another request's correlation id",
       [](const WalletCreateInvoiceCommand& c) {
         auto invoice = std::dynamic_pointer_cast<const WalletCreateInvoiceResponse>(FakeWalletSide::invoiceFor(c));
         WalletCreateInvoiceResponseKeys keys = invoice->keys();
         keys.correlationId = "req_00000000000000000000000000000000";
         return ScriptedAnswer{std::make_shared<WalletCreateInvoiceResponse>(keys)};
       }},
      {"an answer after the 30-second wait",
       [](const WalletCreateInvoiceCommand& c) {
         // One second after the wait has ended. The answer arrives while the clock moves on at the
         // end of the loop body, where it must not revive the session or add an event.
         return ScriptedAnswer{FakeWalletSide::invoiceFor(c), Duration::seconds(31)};
       }},
      {"no answer", [](const WalletCreateInvoiceCommand&) { return ScriptedAnswer{}; }},
      {"a success that lacks its expiry",
       [](const WalletCreateInvoiceCommand& c) {
         // Success without an expiry is not a complete answer. It is not taken as an invoice, and
         // the request goes on waiting as if nothing had come.
         auto invoice = std::dynamic_pointer_cast<const WalletCreateInvoiceResponse>(FakeWalletSide::invoiceFor(c));
         WalletCreateInvoiceResponseKeys keys = invoice->keys();
         keys.expiresAt.reset();
         return ScriptedAnswer{std::make_shared<WalletCreateInvoiceResponse>(keys)};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaymentWorld world;
    world.payee.wallet.onCreateInvoice = c.wallet;
    auto raw = world.rawPeer(9);
    auto stream = testing::openPaymentStream(world, raw);
    testing::writeFrame(world, stream, paymentMap({{"type", "payment_request"}, {"sessionId", "pay_w"}, {"amount", "7"}}));
    Future<ProtocolMessage> reply = MessageFrame::read(stream);
    world.loop->advance(Duration::seconds(29));
    EXPECT_FALSE(reply.isCompleted());
    // The unusable answers have arrived by now, except for the late one, and the request still
    // waits.
    EXPECT_EQ(world.payee.protocol->waitingWalletRequests(), 1u);
    world.loop->advance(Duration::seconds(1));
    ASSERT_TRUE(reply.isCompleted());
    EXPECT_EQ(Value(reply.get().payload), Value::map({{"type", "payment_error"},
                                                      {"requestId", Value()},
                                                      {"error", "TimeoutException after 0:00:30.000000: Wallet command timeout: create_invoice"},
                                                      {"code", "walletNoAnswer"},
                                                      {"sessionId", "pay_w"}}));
    EXPECT_EQ(world.payee.protocol->waitingWalletRequests(), 0u);
    // A late answer changes nothing.
    world.loop->advance(Duration::seconds(5));
    // Still the one failure from the time-out.
    EXPECT_EQ(world.payee.wallet.all<PaymentFailedEvent>().size(), 1u);
    EXPECT_EQ(world.payee.protocol->sessionCount(), 0u);
  }
}

// The wallet refuses after the invoice has arrived, so the stage is "pay" in each case. The cases
// differ in where the code comes from: given by the wallet, read from its text, or "unknown" when
// there is neither.
TEST(PaymentProtocol, AWalletThatCannotPayFailsThePayerAtPay) {
  struct Case {
    const char* name;
    std::function<ScriptedAnswer(const WalletPayInvoiceCommand&)> wallet;
    std::string failure;
    Duration after;
  };
  const Case cases[] = {
      {"a refusal with its code",
       [](const WalletPayInvoiceCommand& c) {
         return ScriptedAnswer{std::make_shared<WalletPayInvoiceResponse>(WalletPayInvoiceResponseKeys{
             .correlationId = c.correlationId, .success = false, .error = "Not enough coins", .errorCode = "insufficientFunds"})};
       },
       "pay insufficientFunds Not enough coins", Duration()},
      {"a refusal without a text",
       [](const WalletPayInvoiceCommand& c) {
         return ScriptedAnswer{std::make_shared<WalletPayInvoiceResponse>(
             WalletPayInvoiceResponseKeys{.correlationId = c.correlationId, .success = false})};
       },
       "pay unknown Failed to pay invoice", Duration()},
      {"a refusal whose text reveals the code",
       [](const WalletPayInvoiceCommand& c) {
         return ScriptedAnswer{std::make_shared<WalletPayInvoiceResponse>(WalletPayInvoiceResponseKeys{
             .correlationId = c.correlationId, .success = false, .error = "Insufficient funds for 1000 sats"})};
       },
       "pay insufficientFunds Insufficient funds for 1000 sats", Duration()},
      {"no answer in 30 seconds",
       [](const WalletPayInvoiceCommand&) { return ScriptedAnswer{}; },
       "pay walletNoAnswer TimeoutException after 0:00:30.000000: Wallet command timeout: pay_invoice", Duration::seconds(31)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaymentWorld world;
    world.payer.wallet.onPayInvoice = c.wallet;
    const std::string sessionId = world.loop->runUntilComplete(world.pay(1000));
    world.loop->advance(c.after);
    EXPECT_EQ(world.payer.wallet.all<PaymentFailedEvent>().size(), 1u);
    EXPECT_EQ(describeFailure(world.payer.wallet.last<PaymentFailedEvent>()), c.failure);
    EXPECT_TRUE(world.loggedStart("[" + sessionId + "] ❌ Error paying invoice: "));
    EXPECT_EQ(world.payer.protocol->sessionCount(), 0u);
  }
}

TEST(PaymentProtocol, IdsThatClashWithLiveOnesAreDrawnAgain) {
  ScriptedRandom random;
  // Session ids 5, then 5 again (taken) and 7; request ids 7, then 7 again
  // (taken by the first payment) and 8.
  *random.values = {5, 7, 5, 7, 7, 8};
  // A payment draws its session id first and its request id second. The first takes 5 and 7; the
  // second draws 5 (taken) and 7, then 7 (taken) and 8. Session id 7 and request id 7 do not
  // clash, as the two kinds are checked apart.
  PaymentWorld world(random.fill());
  // The payee holds the streams and never answers, so both payments stay
  // live.
  auto held = std::make_shared<std::vector<std::shared_ptr<p2p::Stream>>>();
  world.payee.host->setHandler(std::string(kPaymentProtocol.protocolString),
                               [held](std::shared_ptr<p2p::Stream> stream) { held->push_back(std::move(stream)); });
  // Without a request id the protocol has to draw one itself; a given id would leave the last
  // values of the script unused.
  Future<std::string> first = world.pay(1, "", std::nullopt);
  Future<std::string> second = world.pay(2, "", std::nullopt);
  // Runs what is due without moving the clock to the time-outs, so both sessions are still live
  // when they are looked up.
  world.loop->runUntilIdle();
  const auto one = world.payer.protocol->session(PaymentProtocol::sessionKey(world.payee.peerId(), scriptedId("pay", 5)));
  const auto two = world.payer.protocol->session(PaymentProtocol::sessionKey(world.payee.peerId(), scriptedId("pay", 7)));
  ASSERT_TRUE(one);
  ASSERT_TRUE(two);
  EXPECT_EQ(one->requestId(), scriptedId("req", 7));
  EXPECT_EQ(two->requestId(), scriptedId("req", 8));
  world.loop->runUntilComplete(first);
  world.loop->runUntilComplete(second);
}

TEST(WalletRequests, ACorrelationIdThatIsStillWaitingIsDrawnAgain) {
  auto loop = EventLoop::createVirtual();
  registerP2PIsolateMessageTypes();
  ScriptedRandom random;
  *random.values = {1, 1, 2};
  std::vector<P2PMessagePtr> sent;
  WalletRequests requests([&sent](P2PMessagePtr m) { sent.push_back(std::move(m)); }, random.fill());
  // A second core on the loop draws from the same script and sees the ids
  // of the first.
  WalletRequests others([&sent](P2PMessagePtr m) { sent.push_back(std::move(m)); }, random.fill());
  // The builder is handed the id that was drawn and must put it into the command, since the answer
  // is matched to its request by that id.
  auto build = [](const std::string& id) {
    return std::make_shared<WalletGetReceiveAddressCommand>(WalletIdKeys{.walletId = "", .correlationId = id});
  };
  // Takes 1. The next call draws 1 as well, finds it waiting in the other core and goes on to 2;
  // without that shared view one answer could fit two requests.
  Future<ValueMap> first = requests.send("get_receive_address", build);
  Future<ValueMap> second = others.send("get_receive_address", build);
  // Checked before the loop has run: send hands the command over at once, not on a later turn.
  ASSERT_EQ(sent.size(), 2u);
  const std::string firstId = std::dynamic_pointer_cast<const WalletGetReceiveAddressCommand>(sent[0])->correlationId;
  const std::string secondId = std::dynamic_pointer_cast<const WalletGetReceiveAddressCommand>(sent[1])->correlationId;
  EXPECT_EQ(firstId, scriptedId("req", 1));
  EXPECT_EQ(secondId, scriptedId("req", 2));
  // Each core completes its own wait only.
  EXPECT_FALSE(others.complete(firstId, ValueMap()));
  EXPECT_TRUE(requests.complete(firstId, Value::map({{"address", "a"}}).asMap()));
  // The return value tells whether a wait was found. The first completion removed it, so a
  // repeated answer is turned down and cannot replace the result.
  EXPECT_FALSE(requests.complete(firstId, ValueMap()));
  loop->runUntilIdle();
  EXPECT_EQ(Value(first.get()), Value::map({{"address", "a"}}));
  EXPECT_FALSE(second.isCompleted());
  loop->advance(Duration::seconds(30));
  ASSERT_TRUE(second.isCompleted());
  try {
    second.get();
    ADD_FAILURE() << "completed";
  } catch (const TimeoutError& e) {
    EXPECT_EQ(e.toString(), "TimeoutException after 0:00:30.000000: Wallet command timeout: get_receive_address");
  }
  EXPECT_EQ(others.waiting(), 0u);
  // A builder that fails sends nothing and leaves nothing waiting.
  // Its id is no wait of the requests while it builds, nor after.
  std::string refusedId;
  bool waitingWhileBuilt = true;
  // The builder looks at its own id while it runs. The id becomes a wait after the command has
  // been built, so a builder that throws leaves nothing to clean up; the error lands in the future
  // and is not thrown at the caller.
  Future<ValueMap> refused = requests.send("x", [&](const std::string& id) -> P2PMessagePtr {
    refusedId = id;
    waitingWhileBuilt = requests.isWaiting(id);
    throw ArgumentError("Unknown command type: x");
  });
  EXPECT_TRUE(refused.hasError());
  EXPECT_EQ(requests.waiting(), 0u);
  EXPECT_FALSE(waitingWhileBuilt);
  EXPECT_FALSE(requests.isWaiting(refusedId));
  EXPECT_FALSE(requests.complete(refusedId, ValueMap()));
  // A time-out left over from the refused request would fire within this span; the number of
  // commands sent must stay at two.
  loop->advance(Duration::seconds(30));
  EXPECT_EQ(sent.size(), 2u);
}

TEST(PaymentProtocol, WalletCommandsAreBuiltFromTheSessionsMaps) {
  auto loop = EventLoop::createVirtual();
  // Values of the wrong kind fall back instead of failing: a null description becomes empty text,
  // and a split that is the text "yes" and not true counts as false.
  const auto create = std::dynamic_pointer_cast<const WalletCreateInvoiceCommand>(PaymentProtocol::walletCommandFor(
      paymentMap({{"command", "create_invoice"}, {"amount", "12"}, {"description", Value()}, {"split", "yes"}}), "req_c",
      "w"));
  ASSERT_TRUE(create);
  EXPECT_EQ(create->description, "");
  EXPECT_FALSE(create->split);
  EXPECT_EQ(create->walletId, "w");
  EXPECT_EQ(create->correlationId, "req_c");
  const auto validate = std::dynamic_pointer_cast<const WalletValidateBEEFCommand>(PaymentProtocol::walletCommandFor(
      paymentMap({{"command", "validate_beef"}, {"invoiceId", "i"}, {"beef", "B"}, {"fromCounterparty", "p"}}), "req_v",
      ""));
  ASSERT_TRUE(validate);
  EXPECT_EQ(validate->fromCounterparty, "p");
  EXPECT_FALSE(validate->memo);
  try {
    PaymentProtocol::walletCommandFor(paymentMap({{"command", "refund"}}), "req_x", "");
    ADD_FAILURE() << "built";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.toString(), "Invalid argument(s): Unknown command type: refund");
  }
  // The fill writes i * 17, so the 16 bytes run 0x00, 0x11, 0x22 up to 0xff (15 * 17 = 255). The
  // id shows them as lower-case hex, two digits each with a leading zero kept.
  EXPECT_EQ(PaymentProtocol::newId("pay", [](std::span<std::uint8_t> out) {
              for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 17);
            }),
            "pay_00112233445566778899aabbccddeeff");
}

// ---- the session alone ----

TEST(PaymentSession, StatusesThatReachTheNetwork) {
  struct Case {
    const char* name;
    ValueMap status;
    bool reached;
  };
  // Each of the first five maps carries a single good sign, which is enough. Texts are compared
  // exactly, so "mined" in lower case does not count, and broadcasted has to be a bool, not the
  // text "true".
  const Case cases[] = {
      {"broadcasted", paymentMap({{"broadcasted", true}}), true},
      {"broadcasting", paymentMap({{"broadcasted", false}, {"arcStatus", "broadcasting"}}), true},
      {"seen", paymentMap({{"networkStatus", "SEEN_ON_NETWORK"}}), true},
      {"seen by several", paymentMap({{"networkStatus", "SEEN_MULTIPLE_NODES"}}), true},
      {"mined", paymentMap({{"networkStatus", "MINED"}}), true},
      {"validated only", paymentMap({{"broadcasted", false}, {"arcStatus", "validated_only"}}), false},
      {"queued", paymentMap({{"networkStatus", "QUEUED"}}), false},
      {"another case", paymentMap({{"networkStatus", "mined"}}), false},
      {"broadcasted as text", paymentMap({{"broadcasted", "true"}}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(PaymentSession::reachedNetwork(c.status), c.reached) << c.name;
}

TEST(PaymentSession, InvoiceExpiryIsCappedAtAMinute) {
  const DateTime now = DateTime::utc(2026, 3, 4, 5, 6, 7, 123);
  struct Case {
    const char* name;
    std::optional<std::string> expiresAt;
    std::string expected;
  };
  // The cap only ever shortens: an earlier expiry is kept, even one that has already passed, while
  // text that gives no usable date is treated like an absent one and gets now plus 60 seconds.
  const Case cases[] = {
      {"ten minutes", "2026-03-04T05:16:07.123Z", "2026-03-04T05:07:07.123Z"},
      {"thirty seconds", "2026-03-04T05:06:37.123Z", "2026-03-04T05:06:37.123Z"},
      {"exactly the cap", "2026-03-04T05:07:07.123Z", "2026-03-04T05:07:07.123Z"},
      {"in the past", "2026-03-04T05:00:00.000Z", "2026-03-04T05:00:00.000Z"},
      {"unparsable", "tomorrow", "2026-03-04T05:07:07.123Z"},
      {"before year 1, which no date of outside input names", "-000001-01-01T00:00:00Z", "2026-03-04T05:07:07.123Z"},
      {"absent", std::nullopt, "2026-03-04T05:07:07.123Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(invoiceExpiry(c.expiresAt, now), c.expected) << c.name;
  // A local "now" gives the same UTC text.
  EXPECT_EQ(invoiceExpiry(std::nullopt, now.toLocal()), "2026-03-04T05:07:07.123Z");
}

TEST(PaymentSession, StagesFollowTheStateAFailureCameFrom) {
  auto loop = EventLoop::createVirtual();
  ConsoleCapture console;
  LogCapture logs;
  const p2p::PeerId peer = p2p::KeyPair::fromSeed(crypto::Bytes(32, 4)).peerId();
  std::vector<std::string> failures;
  // Makes a session without a protocol around it. The wallet callback returns a future that never
  // completes, and the failure callback records the stage as the session reports it at that
  // moment, which is what the cases compare.
  auto make = [&](bool asPayee) {
    PaymentSession::Callbacks callbacks;
    callbacks.sendToWallet = [](PaymentSession&, ValueMap) { return Completer<ValueMap>().future(); };
    callbacks.onCompleted = [](PaymentSession&) {};
    callbacks.onFailed = [&failures](PaymentSession& s, const std::string& error) {
      failures.push_back(s.failureStage() + " " + error);
    };
    callbacks.onFinished = [](PaymentSession&) {};
    return PaymentSession::create("pay_s", peer, asPayee, std::move(callbacks));
  };
  struct Case {
    // The path holds the states to pass through after idle, since the states are reached one by
    // one; an empty path leaves the session idle.
    const char* name;
    bool asPayee;
    std::vector<PaymentState> path;
    std::string stage;
  };
  const Case cases[] = {
      {"idle", false, {}, "connect"},
      {"requestSent", false, {PaymentState::requestSent}, "request"},
      {"invoiceReceived", false, {PaymentState::requestSent, PaymentState::invoiceReceived}, "pay"},
      {"beefSent", false, {PaymentState::requestSent, PaymentState::invoiceReceived, PaymentState::beefSent}, "settle"},
      {"invoiceSent", true, {PaymentState::invoiceSent}, "settle"},
      {"validating", true, {PaymentState::invoiceSent, PaymentState::validating}, "settle"},
  };
  for (const Case& c : cases) {
    failures.clear();
    auto session = make(c.asPayee);
    for (PaymentState s : c.path) session->transitionTo(s);
    // The clock does not move during the transitions, so 60 seconds are enough to time out
    // whichever state came last.
    loop->advance(Duration::seconds(60));
    EXPECT_EQ(failures, (std::vector<std::string>{c.stage + " Timeout in state " + wallet::enumText(c.path.empty() ? PaymentState::idle : c.path.back())}))
        << c.name;
    // A failed session fails no more.
    session->fail("again", "deliver");
    EXPECT_EQ(failures.size(), 1u) << c.name;
    EXPECT_EQ(session->failureStage(), c.stage) << c.name;
  }
  // An explicit stage wins; a completed session cannot fail.
  failures.clear();
  auto explicitStage = make(false);
  explicitStage->transitionTo(PaymentState::requestSent);
  // The state requestSent would give "request"; the stage passed in replaces it, and the code is
  // kept next to it. The protocol reports "deliver", a stage that is not among those derived from
  // a state above, so it needs this way in.
  explicitStage->fail("no route", "connect", ErrorCode::paymentUnreachable);
  EXPECT_EQ(failures, (std::vector<std::string>{"connect no route"}));
  EXPECT_EQ(explicitStage->code(), ErrorCode::paymentUnreachable);

  // A payment_network out of turn: no answer, no change.
  auto payer = make(false);
  payer->transitionTo(PaymentState::requestSent);
  payer->transitionTo(PaymentState::invoiceReceived);
  payer->transitionTo(PaymentState::beefSent);
  const auto answer =
      loop->runUntilComplete(payer->handleMessage(paymentMap({{"type", "payment_network"}, {"onNetwork", true}})));
  // An empty answer means that nothing is written back. The message is dropped and the state stays
  // at beefSent, so the session still waits for a proper status.
  EXPECT_FALSE(answer);
  EXPECT_EQ(payer->state(), PaymentState::beefSent);
  // settleNetwork does nothing for a session that does not await it.
  payer->settleNetwork(false, "REJECTED");
  // A refusal given here would otherwise fail a payment whose status has not yet come.
  EXPECT_EQ(payer->state(), PaymentState::beefSent);
  // A message without a text type is refused.
  try {
    loop->runUntilComplete(payer->handleMessage(paymentMap({{"type", 3}})));
    ADD_FAILURE() << "answered";
  } catch (const TypeError& e) {
    // The text names the field and the type that was found, so a malformed frame can be recognised
    // from the log line alone.
    EXPECT_EQ(e.toString(), "type must be String, got int");
  }
}

}  // namespace
}  // namespace qm::app::p2p_worker
