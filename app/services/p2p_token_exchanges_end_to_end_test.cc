// Two coordinator services, each with its worker on a thread of its own
// over one in-memory network and the real token protocols, each with the
// real wallet facade over a scripted wallet worker reached through the
// wallet request handlers. Under the shipped policy a stranger's stamp
// request is answered "stamp_reject", its transfer offer is left
// unanswered, and the target's wallet worker is never asked anything;
// under a policy that allows the peer a stamp runs through both wallets.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/p2p_worker/bellwake_config.h"
#include "app/p2p_worker/p2p_host_messages.h"
#include "app/p2p_worker/payment_messages.h"
#include "app/p2p_worker/p2p_isolate_coordinator.h"
#include "app/p2p_worker/p2p_isolate_test_support.h"
#include "app/p2p_worker/token_messages.h"
#include "app/p2p_worker/token_stamp_protocol.h"
#include "app/p2p_worker/token_transfer_protocol.h"
#include "app/services/coin_services_test_support.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/p2p_coordinator_test_support.h"
#include "app/services/p2p_wallet_request_handlers.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/in_memory_network.h"
#include "platform/p2p/key_pair.h"
#include "testing/fake_relay_server.h"

namespace qm::app::p2p_service {
namespace p2p_token_exchanges_end_to_end_test {

namespace pw = p2p_worker;
using testing::settleUntil;

// Ignores the peer, the text and the map it is given. The tests use it to get past the policy
// check and reach the wallet work behind it, for stamps and transfers alike.
class AllowEveryTokenPeer final : public pw::TokenPeerPolicy {
 public:
  bool allows(const p2p::PeerId&, const std::string&, const ValueMap&) const override { return true; }
};

// A worker whose root runs the real coordinator actor with the token
// protocols it ships (every peer refused), or with the same protocols
// under a policy that allows every peer.
p2p_worker::P2PIsolateOptions tokenWorkerOptions(std::shared_ptr<p2p::InMemoryNetwork> network,
                                                 std::function<void(const std::string&)> logWrite,
                                                 bool allowPeers, bool realRelay = false) {
  p2p_worker::P2PIsolateOptions options;
  options.logWrite = std::move(logWrite);
  // The captures are held by value because the function is called after this one has returned,
  // when the worker builds its coordinator; the shared pointer keeps the common network alive
  // until then.
  options.makeCoordinator = [network, allowPeers, realRelay](pw::SendToMain send,
                                                  pw::RegisterWalletResponseHandler registerHandler) {
    // Handed to the parts and to the root below, so both work with the same slot.
    auto slot = std::make_shared<pw::testing::NetworkActorSlot>();
    pw::P2PCoordinatorParts parts = pw::testing::workerStandInParts(network, slot);
    parts.sendToMain = std::move(send);
    parts.registerWalletResponseHandler = std::move(registerHandler);
    // Null means that the coordinator falls back to the protocols it ships, which refuse every
    // peer. With `allowPeers` the two factories below take their place.
    parts.tokenStampProtocol = nullptr;
    parts.tokenTransferProtocol = nullptr;
    // Null here makes the worker use its own relay client, which the mailbox test needs in order
    // to reach a real relay server over the network.
    if (realRelay) parts.bellwakeActor = nullptr;
    if (allowPeers) {
      parts.tokenStampProtocol = [](const pw::ProtocolContext& context) -> std::shared_ptr<pw::ProtocolHandler> {
        return pw::TokenStampProtocol::create(context.sendToMain, context.host, std::make_shared<AllowEveryTokenPeer>());
      };
      parts.tokenTransferProtocol = [](const pw::ProtocolContext& context) -> std::shared_ptr<pw::ProtocolHandler> {
        return pw::TokenTransferProtocol::create(context.sendToMain, std::make_shared<AllowEveryTokenPeer>());
      };
    }
    return std::make_shared<pw::testing::HostRoutingRoot>(std::move(parts), slot);
  };
  return options;
}

// Records every request and answers none.
qm::testing::FakeWalletReply silentWallet(const ValueMap&) { return {}; }

// A wallet with a token script plug-in: every payment is built (its
// transaction "tx-paid", its witness "tx-paid-witness") and every import
// succeeds.
qm::testing::FakeWalletReply tokenWallet(const ValueMap& m) {
  using qm::app::testing::coinAnswer;
  using qm::app::testing::coinText;
  const std::string type = coinText(m, "type");
  // A type without a branch below falls through to this empty reply, the same answer that
  // silentWallet gives.
  qm::testing::FakeWalletReply reply;
  if (type == "PayInvoice") {
    // The invoice id is echoed from the request, while the transaction ids are fixed, so the tests
    // can look for "tx-paid" and "tx-paid-witness" in the events at the far end of an exchange.
    reply.maps.push_back(coinAnswer("BEEFCreated", {{"invoiceId", Value(coinText(m, "invoiceId"))},
                                                    {"beefBytesBase64", Value("AQID")},
                                                    {"txid", Value("tx-paid")},
                                                    {"amountPaid", Value("0")},
                                                    {"changeAmount", Value("0")},
                                                    {"ancestorCount", Value(0)},
                                                    {"success", Value(true)},
                                                    {"error", Value()},
                                                    {"witnessTxid", Value("tx-paid-witness")}}));
  } else if (type == "CreateInvoice") {
    // The facade pairs an invoice with its request by the message id.
    ValueMapBuilder keys;
    keys.set("type", Value("InvoiceCreated"));
    keys.set("messageId", Value(coinText(m, "messageId")));
    keys.set("walletId", Value(coinText(m, "walletId")));
    keys.set("invoiceId", Value("inv-1"));
    keys.set("addresses", Value(ValueList{Value("addr-receive")}));
    keys.set("amount", Value("546"));
    // One hour after the time at which the tests start their virtual clock, far beyond the 120
    // seconds they allow an exchange.
    keys.set("expiresAt", Value("2026-07-08T10:10:11.000Z"));
    keys.set("success", Value(true));
    keys.set("error", Value());
    reply.maps.push_back(std::move(keys).buildValue());
  } else if (type == "GenerateAddress") {
    // The address is made from the message id, so requests with different ids get different
    // addresses, and the reply carries the id back as `requestId`.
    reply.maps.push_back(coinAnswer("AddressGenerated", {{"requestId", Value(coinText(m, "messageId"))},
                                                         {"walletId", Value(coinText(m, "walletId"))},
                                                         {"address", Value("addr-" + coinText(m, "messageId"))}}));
  } else if (type == "ImportTransaction") {
    reply.maps.push_back(coinAnswer("TransactionImported", {{"walletId", Value(coinText(m, "walletId"))},
                                                            {"transactionId", Value(coinText(m, "transactionId"))},
                                                            {"success", Value(true)}}));
  }
  return reply;
}

// One peer with everything it owns: identity, settings, coordinator with its worker, and, if asked
// for, a wallet facade over a scripted wallet worker. Requests go from the coordinator's handlers
// to the wallet and reach `fake`, while the coordinator's events are gathered in `messages`, where
// listenAddresses() and all() search them. The object must stay where it was built, because its
// callbacks hold `this`.
struct Side {
  Side(EventLoop& loop, std::shared_ptr<p2p::InMemoryNetwork> network, std::uint8_t seed, bool withWallet,
       bool allowPeers = false, qm::testing::FakeWalletWorker::Script script = silentWallet,
       std::optional<pw::BellwakeConfig> relay = std::nullopt)
      : loop(loop), fake(qm::testing::FakeWalletWorker::Options{.script = std::move(script)}) {
    // Seed 1 gives a key of 64 times 'b' and seed 2 one of 64 times 'c'. Two sides on one network
    // need different seeds, since the key material on the next line is also made from this one
    // byte.
    identity->publicKey = std::string(64, static_cast<char>('a' + seed));
    identity->seed = crypto::SecretBytes(crypto::Bytes(32, seed));
    // Without a wallet the pointer stays null, and the handlers' `walletService` function then
    // returns null as well.
    if (withWallet) {
      BitcoinWalletService::Options walletOptions;
      // The service gets a plain pointer to a member of this object. `keychain` is declared before
      // `wallet` and so is destroyed after it.
      walletOptions.keychain = &keychain;
      walletOptions.documentsDirectory = documents.path();
      walletOptions.launcher = walletWorkerLauncher(fake.entry());
      walletOptions.residentMemory = qm::app::testing::fakeResidentMemory;
      wallet = BitcoinWalletService::create(std::move(walletOptions));
      // Run to its end inside the constructor, so the wallet is ready before the handlers and the
      // coordinator are created.
      Future<void> started = wallet->initialize(nullptr, "test");
      loop.runUntilComplete(started);
    }
    // Handlers and coordinator need each other: the coordinator takes the handlers in its options,
    // and the handlers send mailbox messages through the coordinator. The cell is captured empty
    // and filled once the coordinator exists. It holds a weak pointer, so the handlers do not keep
    // the coordinator alive in a circle, and resetting `coordinator` can really end it.
    auto coordinatorCell = std::make_shared<std::weak_ptr<TollamereP2PCoordinator>>();
    handlers = WalletServiceRequests::create(
        {.walletService = [this] { return wallet; },
         .book = nullptr,
         .sendToMailbox =
             [coordinatorCell](std::string folder, Bytes payload, std::int64_t priority, std::string recipient,
                               bool persistent) {
               return coordinatorMailboxSend(*coordinatorCell)(std::move(folder), std::move(payload), priority,
                                                               std::move(recipient), persistent);
             },
         .network = [] { return std::string("test"); }});
    if (relay) settings->bellwake = *relay;
    TollamereP2PCoordinator::Options options;
    options.identity = identity;
    options.settings = settings;
    options.walletRequests = handlers;
    // The presence of a relay configuration also decides which relay client the worker gets, so
    // the settings and the worker cannot disagree about it. `network` is moved because this is its
    // last use here.
    options.launcher = p2pWorkerLauncher(p2p_worker::P2PIsolateCoordinator::workerEntry(
        tokenWorkerOptions(std::move(network), log->writer(), allowPeers, relay.has_value())));
    coordinator = TollamereP2PCoordinator::create(std::move(options));
    *coordinatorCell = coordinator;
    // Collects from before initialize() and start(), so the "started" status with the listen
    // addresses cannot be missed.
    subscription = coordinator->p2pMessages().listen([this](const P2PMessagePtr& m) { messages.push_back(m); });
  }

  // Returns nothing on success, the error text on failure and "not completed" when the limit
  // passes, so one comparison with nullopt covers all three and prints the cause. Completion is
  // tested first because an unfinished operation has no error to read.
  std::optional<std::string> run(Future<void> operation) {
    settleUntil(loop, [&] { return operation.isCompleted(); }, Duration::seconds(120));
    if (!operation.isCompleted()) return std::string("not completed");
    if (operation.hasError()) return errorText(operation.error());
    return std::nullopt;
  }

  std::vector<std::string> listenAddresses() const {
    std::vector<std::string> out;
    for (const auto& m : messages) {
      const auto* s = dynamic_cast<const p2p_worker::P2PStatusEvent*>(m.get());
      // Other status events, and a "started" one without data, are skipped. Before the side has
      // started the result is therefore empty, which bringUp() checks for.
      if (s == nullptr || s->status != "started" || !s->data) continue;
      if (const Value* list = s->data->find("addresses"); list != nullptr && list->isList()) {
        for (const Value& a : list->asList()) out.push_back(a.asText());
      }
    }
    return out;
  }

  // Filters by dynamic type and keeps the order of arrival. The results share ownership with
  // `messages`, so an event taken from the list stays valid by itself.
  template <class T>
  std::vector<std::shared_ptr<const T>> all() const {
    std::vector<std::shared_ptr<const T>> out;
    for (const auto& m : messages) {
      if (auto t = std::dynamic_pointer_cast<const T>(m)) out.push_back(t);
    }
    return out;
  }

  // What the scripted wallet worker was asked, past its start.
  std::vector<std::string> walletRequests() const {
    std::vector<std::string> out;
    // The requests that belong to the wallet's own life cycle are dropped, so a test can compare
    // the whole list, in order, with what the exchange alone should cause.
    for (const std::string& type : fake.receivedTypes()) {
      if (type != "InitializeWallet" && type != "Shutdown") out.push_back(type);
    }
    return out;
  }

  // Only a reference: the loop has to outlive the side, which is why the tests create it first.
  EventLoop& loop;
  db::testing::TempDir documents;
  host::InMemorySecureStorage keychain;
  qm::testing::FakeWalletWorker fake;
  std::shared_ptr<BitcoinWalletService> wallet;
  std::shared_ptr<WalletServiceRequests> handlers;
  std::shared_ptr<testing::FakeP2PIdentity> identity = std::make_shared<testing::FakeP2PIdentity>();
  std::shared_ptr<testing::FakeP2PSettings> settings = std::make_shared<testing::FakeP2PSettings>();
  std::shared_ptr<p2p_worker::testing::WorkerLog> log = std::make_shared<p2p_worker::testing::WorkerLog>();
  std::shared_ptr<TollamereP2PCoordinator> coordinator;
  std::vector<P2PMessagePtr> messages;
  StreamSubscription<P2PMessagePtr> subscription;
};

// Runs the loop, waiting in real time for the workers' threads, until
// `done` holds.
bool waitAcrossThreads(EventLoop& loop, const std::function<bool()>& done, Duration limit) {
  EventLoop::ExternalWork work = loop.beginExternalWork();
  // `done` runs more than once per round and should have no side effects. The work is released as
  // soon as the condition holds, so the loop is no longer told to expect something from outside
  // while settleUntil finishes.
  const bool held = settleUntil(loop, [&] {
    if (done()) work.release();
    return done();
  }, limit);
  // Needed when the limit passes without `done` holding, as the work is then still open; after a
  // success this is a repeated release.
  work.release();
  return held;
}

// A fatal assertion in here returns from this function alone. Callers therefore ask
// HasFatalFailure() afterwards and stop, or they would go on with sides that are half started.
void bringUp(Side& holder, Side& target) {
  for (Side* side : {&holder, &target}) {
    ASSERT_EQ(side->run(side->coordinator->initialize()), std::nullopt);
    ASSERT_EQ(side->run(side->coordinator->start()), std::nullopt);
    side->coordinator->setWalletService(side->wallet);
  }
  // The target's addresses come from its "started" event, so both sides must be running before
  // this point. Only the holder is told where the other one is, since the holder opens the
  // exchange.
  ValueList addresses;
  for (const std::string& text : target.listenAddresses()) addresses.push_back(Value(text));
  ASSERT_FALSE(addresses.empty());
  holder.coordinator->sendCommand(std::make_shared<const pw::AddPeerAddressesCommand>(
      pw::AddPeerAddressesKeys{.peerId = *target.coordinator->peerId(), .addresses = addresses}));
}

// The order matters: both coordinators stop while both sides still exist, and the loop then gets
// time to finish what that set off. Only afterwards do the subscriptions, wallets and coordinators
// go, and the last settling runs what their release leaves behind.
void bringDown(EventLoop& loop, Side& a, Side& b) {
  for (Side* side : {&a, &b}) {
    EXPECT_EQ(side->run(side->coordinator->stop()), std::nullopt);
    side->coordinator->dispose();
  }
  testing::settleFor(loop, Duration::seconds(10));
  for (Side* side : {&a, &b}) {
    side->subscription.cancel();
    // A side built without a wallet has a null pointer here and is passed over.
    if (side->wallet && side->wallet->isInitialized()) loop.runUntilComplete(side->wallet->shutdown());
    side->coordinator.reset();
  }
  testing::settleFor(loop, Duration::seconds(1));
}

// The count starts at 0, so one successful stamp must be reported as number 1, still below the
// threshold of 3.
pw::InitiateTokenStampKeys stampOf(std::string issuer) {
  return {.issuerPeerId = std::move(issuer),
          .tokenIdHex = "ab01",
          .prevTokenTxHex = "0100",
          .prevWitnessTxHex = "0200",
          .stampMetadata = "meta",
          .stampCount = 0,
          .threshold = 3};
}

TEST(P2PTokenExchangesEndToEnd, AnAllowedStampRunsThroughBothWallets) {
  auto loop = EventLoop::createVirtual(DateTime::utc(2026, 7, 8, 9, 10, 11, 0));
  ConsoleCapture console;
  LogCapture logs;
  auto network = p2p::InMemoryNetwork::create();
  Side holder(*loop, network, 1, true, true, tokenWallet);
  Side issuer(*loop, network, 2, true, true, tokenWallet);
  bringUp(holder, issuer);
  if (::testing::Test::HasFatalFailure()) return;

  holder.coordinator->sendCommand(
      std::make_shared<const pw::InitiateTokenStampCommand>(stampOf(*issuer.coordinator->peerId())));
  // The two events come from two workers on separate threads, and either may arrive first. Waiting
  // for just one would leave the check of the other to chance.
  const bool ended = waitAcrossThreads(*loop, [&] {
    return !holder.all<pw::TokenStampReceivedEvent>().empty() && !issuer.all<pw::TokenStampCompletedEvent>().empty();
  }, Duration::seconds(120));
  // Failure events are reported before the assertion on `ended`, which would otherwise end the
  // test without telling why the exchange broke off.
  for (const auto& failed : holder.all<pw::TokenStampFailedEvent>()) ADD_FAILURE() << "holder: " << failed->error;
  for (const auto& failed : issuer.all<pw::TokenStampFailedEvent>()) ADD_FAILURE() << "issuer: " << failed->error;
  if (!ended) {
    for (const std::string& line : console.lines()) ADD_FAILURE() << line;
    for (const std::string& line : issuer.log->snapshot()) ADD_FAILURE() << line;
  }
  ASSERT_TRUE(ended);
  // Index 0 exists because `ended` required a non-empty list.
  const auto received = holder.all<pw::TokenStampReceivedEvent>()[0];
  EXPECT_EQ(received->tokenIdHex, "ab01");
  EXPECT_EQ(received->txid, "tx-paid");
  EXPECT_EQ(received->witnessTxid, "tx-paid-witness");
  EXPECT_EQ(received->newStampCount, 1);
  EXPECT_EQ(issuer.all<pw::TokenStampCompletedEvent>()[0]->txid, "tx-paid");
  // The issuer's wallet built the stamp; the holder's imported it.
  EXPECT_EQ(issuer.walletRequests(), std::vector<std::string>{"PayInvoice"});
  // The whole list is compared, so an extra request to either wallet fails the test just as a
  // missing one does.
  EXPECT_EQ(holder.walletRequests(), std::vector<std::string>{"ImportTransaction"});

  bringDown(*loop, holder, issuer);
}

TEST(P2PTokenExchangesEndToEnd, AnAllowedTransferRunsThroughBothWallets) {
  auto loop = EventLoop::createVirtual(DateTime::utc(2026, 7, 8, 9, 10, 11, 0));
  ConsoleCapture console;
  LogCapture logs;
  auto network = p2p::InMemoryNetwork::create();
  Side sender(*loop, network, 1, true, true, tokenWallet);
  Side recipient(*loop, network, 2, true, true, tokenWallet);
  bringUp(sender, recipient);
  if (::testing::Test::HasFatalFailure()) return;

  sender.coordinator->sendCommand(std::make_shared<const pw::InitiateTokenTransferCommand>(
      pw::InitiateTokenTransferKeys{.recipientPeerId = *recipient.coordinator->peerId(),
                                    .archetype = "RNFT",
                                    .tokenIdHex = "ab01",
                                    .tokenUuid = "uuid-1",
                                    .programName = "prog",
                                    .parentTokenTxHex = "0300",
                                    .prevWitnessTxHex = "0400",
                                    .tokenChangePKH = "pkh-1",
                                    .tokenFundingTxHex = "0500"}));
  // The two events alone are not enough, as the recipient's wallet may still be at work when they
  // arrive. The sixth request, the PayInvoice for the witness, is the last one expected, and
  // waiting for it keeps the comparison of the full list below from running too early.
  const bool ended = waitAcrossThreads(*loop, [&] {
    return !sender.all<pw::TokenTransferCompletedEvent>().empty() &&
           !recipient.all<pw::TokenTransferReceivedEvent>().empty() && recipient.walletRequests().size() >= 6;
  }, Duration::seconds(120));
  for (const auto& failed : sender.all<pw::TokenTransferFailedEvent>()) ADD_FAILURE() << "sender: " << failed->error;
  for (const auto& failed : recipient.all<pw::TokenTransferFailedEvent>()) ADD_FAILURE() << "recipient: " << failed->error;
  if (!ended) {
    for (const std::string& t : recipient.walletRequests()) ADD_FAILURE() << "recipient wallet: " << t;
    for (const std::string& t : sender.walletRequests()) ADD_FAILURE() << "sender wallet: " << t;
    for (const std::string& line : console.lines()) ADD_FAILURE() << "console: " << line;
  }
  ASSERT_TRUE(ended);
  // The id given in the command must come back on both sides, which ties the two events to this
  // one transfer.
  EXPECT_EQ(sender.all<pw::TokenTransferCompletedEvent>()[0]->tokenUuid, "uuid-1");
  EXPECT_EQ(recipient.all<pw::TokenTransferReceivedEvent>()[0]->tokenUuid, "uuid-1");
  // The sender's wallet built the transfer; the recipient's gave a receive
  // address, funded the witness to two addresses of its own, imported the
  // transfer and built the witness.
  EXPECT_EQ(sender.walletRequests(), std::vector<std::string>{"PayInvoice"});
  EXPECT_EQ(recipient.walletRequests(),
            (std::vector<std::string>{"CreateInvoice", "GenerateAddress", "GenerateAddress", "PayInvoice",
                                      "ImportTransaction", "PayInvoice"}));

  bringDown(*loop, sender, recipient);
}

// The payee's notice of a payment's network outcome reaches the payer's
// mailbox on a relay server through the worker's own relay client.
TEST(P2PTokenExchangesEndToEnd, APaymentNoticeReachesThePayersMailboxOnTheRelay) {
  auto loop = EventLoop::createVirtual(DateTime::utc(2026, 7, 8, 9, 10, 11, 0));
  ConsoleCapture console;
  LogCapture logs;
  auto network = p2p::InMemoryNetwork::create();
  auto serverHost = std::make_shared<p2p::Host>(p2p::memoryHostOptions(*network, 0x61));
  loop->runUntilComplete(serverHost->start());
  auto server = std::make_unique<qm::testing::FakeRelayServer>(*serverHost);
  pw::BellwakeConfig relay;
  // Built from the running host's own id and address, so the host has to be started first; at(0)
  // throws if it does not listen anywhere.
  relay.servers = {pw::BellwakeServerInfo{.peerId = serverHost->peerId().toText(),
                                          .address = serverHost->listenAddresses().at(0).toText(),
                                          .priority = 0}};
  {
    // No wallet is needed, because the notice goes out through the mailbox path alone. The
    // enclosing block destroys the payee before the relay server and its host are taken down.
    Side payee(*loop, network, 2, false, false, silentWallet, relay);
    ASSERT_EQ(payee.run(payee.coordinator->initialize()), std::nullopt);
    ASSERT_EQ(payee.run(payee.coordinator->start()), std::nullopt);

    // The payer exists just as a peer id derived from a seed and does not run in this test. The
    // notice can therefore arrive only by being stored on the relay under that id.
    const p2p::PeerId payer = p2p::KeyPair::fromSeed(crypto::Bytes(32, 0x09)).peerId();
    const ValueMap notice =
        Value::map({{"type", "payment_network"}, {"sessionId", "pay_1"}, {"txid", "tx"}, {"onNetwork", true}}).asMap();
    // Called on the handlers directly. From there the notice takes the route set up in the
    // constructor: through the cell to the coordinator, on to its worker, and from the worker's
    // relay client to the server.
    payee.handlers->sendPaymentNetworkNotice(std::make_shared<const pw::PaymentNetworkNoticeCommand>(
        pw::PaymentNetworkNoticeKeys{.recipientPeerId = payer.toText(), .notice = notice}));
    const bool stored = waitAcrossThreads(*loop, [&] {
      return !server->mailbox(payer, "wallet/payment-results").empty();
    }, Duration::seconds(60));
    if (!stored) {
      for (const std::string& line : console.lines()) ADD_FAILURE() << "console: " << line;
    }
    ASSERT_TRUE(stored);
    // The wait ends as soon as the mailbox is not empty; this also rules out a notice stored twice
    // by then.
    EXPECT_EQ(server->mailbox(payer, "wallet/payment-results").size(), 1u);
    EXPECT_TRUE(std::find(console.lines().begin(), console.lines().end(),
                          "[P2PCoordinator] 📤 Bellwake send to " + payer.toText() + " (persistent: true)") !=
                console.lines().end());

    // The same order as in bringDown(), for a single side and without a wallet.
    EXPECT_EQ(payee.run(payee.coordinator->stop()), std::nullopt);
    payee.coordinator->dispose();
    testing::settleFor(*loop, Duration::seconds(10));
    payee.subscription.cancel();
    payee.coordinator.reset();
    testing::settleFor(*loop, Duration::seconds(1));
  }
  // The server works on the host it was given by reference, so it is destroyed before the host
  // stops; the loop then runs what the stop left queued.
  server.reset();
  serverHost->stop();
  loop->runUntilIdle();
}

TEST(P2PTokenExchangesEndToEnd, UnderTheShippedPolicyAStrangerMakesTheTargetsWalletDoNothing) {
  auto loop = EventLoop::createVirtual(DateTime::utc(2026, 7, 8, 9, 10, 11, 0));
  ConsoleCapture console;
  LogCapture logs;
  auto network = p2p::InMemoryNetwork::create();
  // Both sides take the default `allowPeers` of false. The stranger has no wallet, while the
  // target has a working one, so an empty request list at the end is due to the refusal and not to
  // a missing wallet.
  Side stranger(*loop, network, 1, false);
  Side target(*loop, network, 2, true);
  for (Side* side : {&stranger, &target}) {
    ASSERT_EQ(side->run(side->coordinator->initialize()), std::nullopt);
    ASSERT_EQ(side->run(side->coordinator->start()), std::nullopt);
    side->coordinator->setWalletService(side->wallet);
  }
  const std::string targetId = *target.coordinator->peerId();
  ValueList addresses;
  for (const std::string& text : target.listenAddresses()) addresses.push_back(Value(text));
  ASSERT_FALSE(addresses.empty());
  stranger.coordinator->sendCommand(std::make_shared<const pw::AddPeerAddressesCommand>(
      pw::AddPeerAddressesKeys{.peerId = targetId, .addresses = addresses}));

  stranger.coordinator->sendCommand(std::make_shared<const pw::InitiateTokenStampCommand>(
      pw::InitiateTokenStampKeys{.issuerPeerId = targetId,
                                 .tokenIdHex = "ab01",
                                 .prevTokenTxHex = "0100",
                                 .prevWitnessTxHex = "0200",
                                 .stampMetadata = "meta",
                                 .stampCount = 0,
                                 .threshold = 3}));
  // The refusal comes back to the asking side as its own failure event. Waiting for it here ends
  // the stamp exchange before the transfer starts, so the two do not overlap.
  ASSERT_TRUE(waitAcrossThreads(*loop, [&] { return !stranger.all<pw::TokenStampFailedEvent>().empty(); },
                                Duration::seconds(60)));
  EXPECT_EQ(stranger.all<pw::TokenStampFailedEvent>()[0]->error, "Stamp requests are not accepted");

  stranger.coordinator->sendCommand(std::make_shared<const pw::InitiateTokenTransferCommand>(
      pw::InitiateTokenTransferKeys{.recipientPeerId = targetId,
                                    .archetype = "RNFT",
                                    .tokenIdHex = "ab01",
                                    .tokenUuid = "uuid-1",
                                    .programName = "prog",
                                    .parentTokenTxHex = "0300",
                                    .prevWitnessTxHex = "0400",
                                    .tokenChangePKH = "pkh-1",
                                    .tokenFundingTxHex = "0500"}));
  // Here the refusal shows on the target's side first: it reports the offer as failed locally,
  // unlike the stamp, whose refusal was seen at the stranger.
  ASSERT_TRUE(waitAcrossThreads(*loop, [&] { return !target.all<pw::TokenTransferFailedEvent>().empty(); },
                                Duration::seconds(60)));
  EXPECT_EQ(target.all<pw::TokenTransferFailedEvent>()[0]->error, "Transfer offers are not accepted");
  // The offer is never answered: the sender gives up on its own.
  ASSERT_TRUE(waitAcrossThreads(*loop, [&] { return !stranger.all<pw::TokenTransferFailedEvent>().empty(); },
                                Duration::seconds(60)));
  // The id matches the failure to the offer sent above, as the event is raised by the stranger's
  // own time-out and not by a reply.
  EXPECT_EQ(stranger.all<pw::TokenTransferFailedEvent>()[0]->tokenUuid, "uuid-1");

  // Neither exchange reached the target's wallet.
  EXPECT_TRUE(target.walletRequests().empty());
  EXPECT_TRUE(target.all<pw::TokenStampCompletedEvent>().empty());

  // Teardown in the order that bringDown() explains; the stranger's null wallet is skipped by the
  // check in the second loop.
  for (Side* side : {&stranger, &target}) {
    EXPECT_EQ(side->run(side->coordinator->stop()), std::nullopt);
    side->coordinator->dispose();
  }
  testing::settleFor(*loop, Duration::seconds(10));
  for (Side* side : {&stranger, &target}) {
    side->subscription.cancel();
    if (side->wallet && side->wallet->isInitialized()) loop->runUntilComplete(side->wallet->shutdown());
    side->coordinator.reset();
  }
  testing::settleFor(*loop, Duration::seconds(1));
}

}  // namespace p2p_token_exchanges_end_to_end_test
}  // namespace qm::app::p2p_service
