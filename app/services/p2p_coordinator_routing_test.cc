// The coordinator service's routing of what the worker sends, told to its
// event listener as the bridge tells it: pending answers by id, relay
// statuses and relay mail, worker statuses, wallet requests, the events
// that are only logged, and the waits that count only later messages.

#include "app/services/p2p_coordinator_service.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/p2p_coordinator_test_support.h"
#include "app/services/p2p_event_listener_actor.h"
#include "platform/value/json.h"

namespace qm::app::p2p_service {
namespace {

using p2p_worker::CatalogueMessage;
using p2p_worker::keysOf;
namespace key = p2p_worker::key;
using testing::CoordinatorRig;
using testing::settleFor;
using testing::settleUntil;
using Peer = TollamereP2PCoordinatorTestPeer;

// Stand-ins for messages of families declared elsewhere, with the keys the
// routing reads; the routing goes by their "type".
struct RelayStatusKeys {
  std::string status;
  std::optional<std::string> message{};
};
// The routing knows this message by kType and reads it by key name, so the names in keyTable must
// be the ones handleRelayStatus asks for: "status" and "message". The class name matters only for
// the log.
class TestRelayStatus final : public CatalogueMessage<TestRelayStatus, RelayStatusKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeStatus";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::text("status", &Keys::status), key::optText("message", &Keys::message)); }
};

struct RelayMessageKeys {
  std::string bellwakeMessageId;
  std::string senderPeerId;
  std::string payload;
  std::optional<std::string> folderPath{};
  // The mail test sends 2, so a priority that was lost and fell back to this default would show.
  std::int64_t priority = 1;
};
class TestRelayMessage final : public CatalogueMessage<TestRelayMessage, RelayMessageKeys> {
 public:
  static constexpr std::string_view kType = "BellwakeMessageReceived";
  using CatalogueMessage::CatalogueMessage;
  // The key names are what routeRelayMessage looks up. A name changed here alone would make the
  // routing see a missing value, not a compile error.
  static auto keyTable() {
    return keysOf(key::text("bellwakeMessageId", &Keys::bellwakeMessageId),
                  key::text("senderPeerId", &Keys::senderPeerId), key::text("payload", &Keys::payload),
                  key::optText("folderPath", &Keys::folderPath), key::integer("priority", &Keys::priority));
  }
};

struct SessionKeys {
  std::string sessionId;
};
class TestStampCompleted final : public CatalogueMessage<TestStampCompleted, SessionKeys> {
 public:
  // One of the types in the routing's token list. It differs from the class name on purpose of the
  // log test: "Handling event" shows TestStampCompleted, the token line shows this text.
  static constexpr std::string_view kType = "TokenStampCompletedEvent";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::text("sessionId", &Keys::sessionId)); }
};

// A request type and the full console line expected for it, prefix included.
struct WalletRequestCase {
  std::string_view type;
  std::string_view line;
};
// Written out again instead of read from the routing's table, so a changed line or a dropped type
// there fails a test. The order matters as well: index N here and in kWalletResponseTypes must
// name the same request.
constexpr std::array<WalletRequestCase, 10> kWalletRequestCases = {{
    {"WalletCreateInvoiceCommand", "[P2PCoordinator] 💼 Wallet command: Create Invoice"},
    {"WalletPayInvoiceCommand", "[P2PCoordinator] 💼 Wallet command: Pay Invoice"},
    {"WalletValidateBEEFCommand", "[P2PCoordinator] 💼 Wallet command: Validate BEEF"},
    {"WalletGetReceiveAddressCommand", "[P2PCoordinator] 🪙 Wallet command: Get Receive Address"},
    {"WalletProvisionWitnessFundingCommand", "[P2PCoordinator] 🪙 Wallet command: Provision Witness Funding"},
    {"WalletBuildTokenTransferCommand", "[P2PCoordinator] 🪙 Wallet command: Build Token Transfer"},
    {"WalletImportTokenBeefCommand", "[P2PCoordinator] 🪙 Wallet command: Import Token BEEF"},
    {"WalletBuildWitnessTxCommand", "[P2PCoordinator] 🪙 Wallet command: Build Witness TX"},
    {"WalletValidateStampRequestCommand", "[P2PCoordinator] 🪙 Wallet command: Validate Stamp Request"},
    {"WalletBuildStampTxCommand", "[P2PCoordinator] 🪙 Wallet command: Build Stamp TX"},
}};
// Same order as the request table. Index 3, for example, is the receive address in both.
constexpr std::array<std::string_view, 10> kWalletResponseTypes = {
    "WalletCreateInvoiceResponse",       "WalletPayInvoiceResponse",       "WalletValidateBEEFResponse",
    "WalletGetReceiveAddressResponse",   "WalletProvisionWitnessFundingResponse",
    "WalletBuildTokenTransferResponse",  "WalletImportTokenBeefResponse",  "WalletBuildWitnessTxResponse",
    "WalletValidateStampRequestResponse", "WalletBuildStampTxResponse"};

struct CorrelationKeys {
  std::string correlationId;
};
// The routing goes by a static type text, so each of the ten requests needs a class of its own.
// The index N makes them from the table; for N = 0 the type is WalletCreateInvoiceCommand.
template <std::size_t N>
class TestWalletCommand final : public CatalogueMessage<TestWalletCommand<N>, CorrelationKeys> {
 public:
  static constexpr std::string_view kType = kWalletRequestCases[N].type;
  using CatalogueMessage<TestWalletCommand<N>, CorrelationKeys>::CatalogueMessage;
  // CorrelationKeys is named in full because the base class depends on N, and a name inherited
  // from such a base is not found without qualification.
  static auto keyTable() { return keysOf(key::text("correlationId", &CorrelationKeys::correlationId)); }
};

struct WalletAnswerKeys {
  std::string correlationId;
  bool success = false;
  std::optional<std::string> error{};
};
// The matching answer for index N, with the keys that an answer to any of the ten requests
// carries: the request's correlation id, the outcome and an optional error text.
template <std::size_t N>
class TestWalletAnswer final : public CatalogueMessage<TestWalletAnswer<N>, WalletAnswerKeys> {
 public:
  static constexpr std::string_view kType = kWalletResponseTypes[N];
  using CatalogueMessage<TestWalletAnswer<N>, WalletAnswerKeys>::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("correlationId", &WalletAnswerKeys::correlationId),
                  key::flag("success", &WalletAnswerKeys::success),
                  key::optText("error", &WalletAnswerKeys::error));
  }
};

template <std::size_t... I>
std::vector<P2PMessagePtr> walletCommands(std::index_sequence<I...>) {
  // The pack expands to one message per index in ascending order, with the correlation ids
  // "corr-0" to "corr-9" when called with ten indices.
  return {std::make_shared<const TestWalletCommand<I>>(CorrelationKeys{"corr-" + std::to_string(I)})...};
}

// The answers' types on the calling loop, where the build has no class of
// them yet.
template <std::size_t... I>
void registerWalletAnswers(std::index_sequence<I...>) {
  const p2p_worker::P2PMessageType entries[] = {p2p_worker::p2pMessageTypeOf<TestWalletAnswer<I>>()...};
  for (const auto& entry : entries) {
    // Types already in the table are skipped, so this can be called more than once and alongside
    // other registrations.
    if (p2p_worker::P2PMessageTable::isRegistered(entry.type)) continue;
    // Registered one by one, each as an array of a single entry, since the check above may leave
    // out some of the ten.
    const p2p_worker::P2PMessageType one[] = {entry};
    p2p_worker::P2PMessageTable::registerAll(one);
  }
}
// The 10 must equal the length of the two wallet tables, which the index is used on.
void registerWalletAnswers() { registerWalletAnswers(std::make_index_sequence<10>()); }

// Tells the message to the service's event listener, as the bridge does,
// and lets it through.
void arrive(CoordinatorRig& rig, P2PMessagePtr message) {
  // Goes through the listener actor and the message stream, not straight into the routing, so the
  // stream's other listeners and the waits hear the message as well. The short settling gives all
  // of them their turn before the test looks at the result.
  Peer::listener(*rig.coordinator)->tell(std::move(message));
  settleFor(*rig.loop, Duration::milliseconds(1));
}

// The data is left out, which also makes this the form for reports that lack their reachability or
// peer count.
P2PMessagePtr workerStatus(std::string status, std::optional<std::string> message) {
  return std::make_shared<const p2p_worker::P2PStatusEvent>(
      p2p_worker::P2PStatusKeys{.status = std::move(status), .message = std::move(message)});
}

TEST(P2PCoordinatorRouting, AnAnswerCompletesOnlyThePendingAnswerOfItsIdAndOnlyOnce) {
  CoordinatorRig rig;
  rig.up();
  auto pending = Peer::registerEventCompleter(*rig.coordinator, "cmd-9");
  // A second request under an id still waiting is refused.
  EXPECT_THROW(Peer::registerEventCompleter(*rig.coordinator, "cmd-9"), StateError);
  // The second constructor argument is the message id, the only thing that ties an answer to its
  // request. The peer id just makes the answers distinguishable.
  auto answer = [](std::string id, std::string peer) {
    return std::make_shared<const p2p_worker::PeerConnectionsResponseEvent>(
        p2p_worker::PeerConnectionsResponseKeys{.peerId = std::move(peer)}, std::move(id));
  };
  // The right type under another id: the pending answer must stay open.
  arrive(rig, answer("other", "P0"));
  EXPECT_FALSE(pending->future().isCompleted());
  arrive(rig, answer("cmd-9", "P1"));
  ASSERT_TRUE(pending->future().isCompleted());
  EXPECT_EQ(std::dynamic_pointer_cast<const p2p_worker::PeerConnectionsResponseEvent>(pending->future().get())->peerId,
            "P1");
  // Counted after the first answer has taken its entry away. The repeated answer then finds none,
  // so the count must stay the same.
  const std::size_t after = Peer::pendingAnswers(*rig.coordinator);
  arrive(rig, answer("cmd-9", "P2"));
  EXPECT_EQ(Peer::pendingAnswers(*rig.coordinator), after);
  // Every answer is on the stream for its listeners all the same.
  std::size_t onStream = 0;
  for (const auto& m : rig.messages) onStream += m->messageType() == "PeerConnectionsResponse" ? 1 : 0;
  // Three, for "other" and twice "cmd-9": routing an answer does not take it off the stream.
  EXPECT_EQ(onStream, 3u);
}

TEST(P2PCoordinatorRouting, AnAnswerNeverCompletesAWaitWhoseKeyIsItsId) {
  CoordinatorRig rig;
  rig.up();
  // The predicate refuses everything, so before the timeout only a completion by id could end this
  // wait.
  Future<P2PMessagePtr> waiting = Peer::waitForMessage(
      *rig.coordinator, "PeerConnectionsResponseEvent", [](const P2PMessagePtr&) { return false; }, Duration::seconds(5));
  // Read before the loop runs again, so it is the same millisecond the wait was keyed with. The
  // answer below then carries exactly the wait's key as its id.
  const std::string key = std::to_string(loopNow().millisecondsSinceEpoch());
  arrive(rig, std::make_shared<const p2p_worker::PeerConnectionsResponseEvent>(
                  p2p_worker::PeerConnectionsResponseKeys{.peerId = "P"}, key));
  EXPECT_FALSE(waiting.isCompleted());
  // The limit is beyond the wait's five seconds, so the wait ends by its own timeout, as an error.
  settleUntil(*rig.loop, [&] { return waiting.isCompleted(); }, Duration::seconds(10));
  EXPECT_TRUE(waiting.hasError());
}

TEST(P2PCoordinatorRouting, RelayStatusesEndARequestOnlyWhenSentOrFailed) {
  struct Case {
    const char* status;
    bool completes;
    std::optional<std::string> lastError;
  };
  // The cases share one service, and the recorded error stays once it is set. "error" therefore
  // has to come last, or the rows after it would no longer find an empty error.
  const Case cases[] = {
      {"retrieved", false, std::nullopt},
      {"unreachable", false, std::nullopt},
      {"sent", true, std::nullopt},
      {"error", true, "Bellwake: boom"},
  };
  CoordinatorRig rig;
  rig.up();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // A fresh id for each case, because the requests of "retrieved" and "unreachable" stay pending
    // and registering their id again would throw.
    const std::string id = "relay-" + std::to_string(++n);
    auto pending = Peer::registerEventCompleter(*rig.coordinator, id);
    // The text is "boom" each time, so the table also shows that only the status "error" turns it
    // into the last error.
    arrive(rig, std::make_shared<const TestRelayStatus>(RelayStatusKeys{c.status, "boom"}, id));
    EXPECT_EQ(pending->future().isCompleted(), c.completes);
    EXPECT_EQ(rig.lastErrorDetail(), c.lastError);
    EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] 📬 Bellwake status: " + std::string(c.status) + " - boom"));
  }
}

TEST(P2PCoordinatorRouting, RelayMailGoesToTheInboxExceptPreKeyMailAndAlwaysGivesAConnectedEvent) {
  // What the inbox does with the mail: none is a service without an inbox, and fails is one that
  // throws while processing.
  enum class Inbox { none, stores, duplicate, fails };
  // handedToInbox says whether the inbox must have seen the mail. A line ending in "r" is
  // completed with the message id of its case when it is checked.
  struct Case {
    const char* folder;
    Inbox inbox;
    bool handedToInbox;
    std::string line;
  };
  const Case cases[] = {
      {"inbox", Inbox::stores, true, "[P2PCoordinator] 📥 Message routed to inbox: r"},
      {"inbox", Inbox::duplicate, true, "[P2PCoordinator] ⏭️ Duplicate message filtered by inbox: r"},
      {"inbox", Inbox::fails, true, "[P2PCoordinator] ❌ Error routing message to inbox: Bad state: full"},
      {"inbox", Inbox::none, false,
       "[P2PCoordinator] ⚠️ Inbox service not available; message left in stream for direct listeners"},
      {"signal/v2/app/regtest", Inbox::stores, false,
       "[P2PCoordinator] 📋 Prekey bundle detected (folder: signal/v2/app/regtest), skipping inbox routing"},
      {"signal/prekeys/mainnet", Inbox::stores, false,
       "[P2PCoordinator] 📋 Prekey bundle detected (folder: signal/prekeys/mainnet), skipping inbox routing"},
      {"signal/v2/bundle", Inbox::stores, false,
       "[P2PCoordinator] 📋 Prekey bundle detected (folder: signal/v2/bundle), skipping inbox routing"},
      {"signal/v2/apps", Inbox::stores, true, "[P2PCoordinator] 📥 Message routed to inbox: r"},
  };
  CoordinatorRig rig;
  rig.up();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + std::to_string(static_cast<int>(c.inbox)));
    // A new inbox for each case, so that its record of received mail starts empty.
    auto inbox = std::make_shared<testing::FakeP2PInbox>();
    inbox->duplicate = c.inbox == Inbox::duplicate;
    // The failure text comes back in the log as "Bad state: full", the way a StateError reads.
    if (c.inbox == Inbox::fails) inbox->failure = "full";
    rig.coordinator->setInboxService(c.inbox == Inbox::none ? nullptr : inbox);
    const std::string id = "r" + std::to_string(++n);
    const std::size_t eventsBefore = rig.events.size();
    arrive(rig, std::make_shared<const TestRelayMessage>(RelayMessageKeys{id, "SENDER", "aGk=", c.folder, 2}));
    EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] 📬 Bellwake message received from SENDER"));
    // The pre-key cases do have an inbox that would store the mail, so an empty record proves that
    // the folder alone kept it away.
    EXPECT_EQ(inbox->received, c.handedToInbox ? std::vector<std::string>{id} : std::vector<std::string>{});
    // Only the lines with an id end in "r". In the first case "...routed to inbox: r" becomes
    // "...routed to inbox: r1"; the other lines are compared as written.
    const std::string line = c.line.back() == 'r' ? c.line.substr(0, c.line.size() - 1) + id : c.line;
    EXPECT_TRUE(rig.consoleHas(line)) << line;
    // Exactly one more event, also when the inbox failed or was skipped.
    ASSERT_EQ(rig.events.size(), eventsBefore + 1);
    const auto& event = rig.events.back();
    EXPECT_EQ(event->type, P2PCoordinatorEventType::connected);
    EXPECT_EQ(event->message, std::string("Bellwake message received"));
    ASSERT_TRUE(event->data.has_value());
    const ValueMap& data = *event->data;
    EXPECT_EQ(data.find("messageId")->asText(), id);
    EXPECT_EQ(data.find("from")->asText(), "SENDER");
    EXPECT_EQ(data.find("folderPath")->asText(), c.folder);
    EXPECT_EQ(data.find("priority")->asInt(), 2);
    ASSERT_TRUE(data.find("payload")->isBytes());
    // The mail carried "aGk=", the base64 of "hi". The event must hold the decoded bytes, not the
    // text.
    EXPECT_EQ(event->data->find("payload")->asBytes(), (Bytes{'h', 'i'}));
  }
}

TEST(P2PCoordinatorRouting, WorkerStatusesBecomeTheServicesState) {
  CoordinatorRig rig;
  rig.up();
  arrive(rig, workerStatus("error", "broke"));
  EXPECT_EQ(rig.coordinator->lastError(), AppError(ErrorCode::p2pFailed, {}, "broke"));
  EXPECT_EQ(rig.eventTexts().back(), "❌ P2P Error: broke");
  arrive(rig, workerStatus("error", std::nullopt));
  // Without a text the recorded error has only its code. "Unknown error" appears in the event
  // alone.
  EXPECT_EQ(rig.coordinator->lastError(), AppError(ErrorCode::p2pFailed));
  EXPECT_EQ(rig.eventTexts().back(), "❌ P2P Error: Unknown error");
  EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] 📊 Isolate status: error - null"));
  // Counted after both errors, since from here on no status may produce an event.
  const std::size_t events = rig.events.size();
  arrive(rig, workerStatus("isolate_error", "P2P isolate error: [x, y]"));
  EXPECT_TRUE(rig.consoleHas(
      "[P2PCoordinator] ⚠️ Uncaught error in the P2P isolate (it keeps running): P2P isolate error: [x, y]"));
  // These have no branch of their own in the routing: they are logged and nothing else. Even a
  // "stopped" that nobody asked for leaves the service started.
  for (const char* other : {"bridge_ready", "initialized", "started", "stopped", "stats", "info"}) {
    arrive(rig, workerStatus(other, "m"));
  }
  EXPECT_EQ(rig.events.size(), events);
  EXPECT_TRUE(rig.coordinator->isStarted());
}

// The host's AutoNAT verdict, as the network actor reports it, is kept for
// the network status and told to the listeners; a stop forgets it.
TEST(P2PCoordinatorRouting, TheReachabilityReportIsKeptUntilTheStop) {
  CoordinatorRig rig;
  rig.up();
  // Taken after the start, so only notifications caused by the reports are counted.
  const int before = rig.notifications;
  EXPECT_EQ(rig.coordinator->reachability(), std::nullopt);
  // Puts the verdict in the data, where the routing reads it. The message text repeats it but is
  // only logged.
  const auto verdict = [](const char* name) -> P2PMessagePtr {
    ValueMapBuilder data;
    data.set("reachability", Value(std::string(name)));
    return std::make_shared<const p2p_worker::P2PStatusEvent>(p2p_worker::P2PStatusKeys{
        .status = "reachability", .message = std::string("Reachability: ") + name, .data = std::move(data).build()});
  };
  const std::size_t events = rig.events.size();
  arrive(rig, verdict("unknown"));
  EXPECT_EQ(rig.coordinator->reachability(), std::optional<std::string>("unknown"));
  arrive(rig, verdict("private"));
  EXPECT_EQ(rig.coordinator->reachability(), std::optional<std::string>("private"));
  // One notification for each of the two verdicts.
  EXPECT_EQ(rig.notifications - before, 2);
  // Without its data the report changes nothing; no coordinator event comes
  // of either.
  arrive(rig, workerStatus("reachability", "m"));
  EXPECT_EQ(rig.coordinator->reachability(), std::optional<std::string>("private"));
  EXPECT_EQ(rig.events.size(), events);
  // The stop has to forget the verdict: it described a network that no longer runs.
  EXPECT_EQ(rig.run(rig.coordinator->stop()), std::nullopt);
  EXPECT_EQ(rig.coordinator->reachability(), std::nullopt);
}

// The worker's count of the peers connected is kept for the network's
// state and told to the listeners; a report without a count changes
// nothing, and the count reads 0 once the peer network is stopped.
TEST(P2PCoordinatorRouting, ThePeersConnectedAreKeptWhileStarted) {
  CoordinatorRig rig;
  rig.up();
  // The count travels as an integer in the data. The routing ignores a value of another kind, and
  // the message text is only for the log.
  const auto peers = [](std::int64_t count) -> P2PMessagePtr {
    ValueMapBuilder data;
    data.set("peers", Value(count));
    return std::make_shared<const p2p_worker::P2PStatusEvent>(p2p_worker::P2PStatusKeys{
        .status = "peers", .message = "Connected peers: " + std::to_string(count), .data = std::move(data).build()});
  };
  EXPECT_EQ(rig.coordinator->connectedPeers(), 0);
  const int before = rig.notifications;
  const std::size_t events = rig.events.size();
  arrive(rig, peers(3));
  EXPECT_EQ(rig.coordinator->connectedPeers(), 3);
  arrive(rig, peers(1));
  // The later report replaces the count, it does not add to it: after 3 and then 1 the service
  // reads 1.
  EXPECT_EQ(rig.coordinator->connectedPeers(), 1);
  EXPECT_EQ(rig.notifications - before, 2);
  // This report has no data, so the count of 1 must survive it.
  arrive(rig, workerStatus("peers", "m"));
  EXPECT_EQ(rig.coordinator->connectedPeers(), 1);
  EXPECT_EQ(rig.events.size(), events) << "no coordinator event comes of it";
  EXPECT_EQ(rig.run(rig.coordinator->stop()), std::nullopt);
  EXPECT_EQ(rig.coordinator->connectedPeers(), 0);
}

TEST(P2PCoordinatorRouting, AnErrorStatusDoesNotEndAWaitForAnotherStatus) {
  CoordinatorRig rig;
  rig.up();
  // The predicate names the one status it wants. The error below passes the same listener and is
  // refused, which leaves the wait open for the "stopped" that follows.
  Future<P2PMessagePtr> waiting = Peer::waitForMessage(
      *rig.coordinator, "P2PStatusEvent",
      [](const P2PMessagePtr& m) {
        const auto* s = dynamic_cast<const p2p_worker::P2PStatusEvent*>(m.get());
        return s != nullptr && s->status == "stopped";
      },
      Duration::seconds(5));
  arrive(rig, workerStatus("error", "broke"));
  EXPECT_FALSE(waiting.isCompleted());
  arrive(rig, workerStatus("stopped", "P2P services stopped"));
  ASSERT_TRUE(waiting.isCompleted());
  EXPECT_FALSE(waiting.hasError());
}

TEST(P2PCoordinatorRouting, AStatusThatCameBeforeTheWaitDoesNotCompleteIt) {
  CoordinatorRig rig;
  rig.up();
  auto isStats = [](const P2PMessagePtr& m) {
    const auto* s = dynamic_cast<const p2p_worker::P2PStatusEvent*>(m.get());
    return s != nullptr && s->status == "stats";
  };
  // Delivered before anyone waits. A wait subscribes when it begins and does not look back, so
  // this message must not count for it.
  arrive(rig, workerStatus("stats", "P2P statistics"));
  Future<P2PMessagePtr> late = Peer::waitForMessage(*rig.coordinator, "P2PStatusEvent", isStats, Duration::seconds(5));
  // Read right after the wait began, so the difference checked below is the wait's own duration.
  const DateTime start = loopNow();
  settleUntil(*rig.loop, [&] { return late.isCompleted(); }, Duration::seconds(10));
  ASSERT_TRUE(late.hasError());
  EXPECT_EQ(errorText(late.error()), "TimeoutException after 0:00:05.000000: Future not completed");
  // Exactly the timeout given: the early message neither ended the wait nor shortened it.
  EXPECT_EQ(loopNow() - start, Duration::seconds(5));
  EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] ⏰ Waiting for event of type P2PStatusEvent with timeout 5s..."));
  EXPECT_TRUE(rig.consoleHas(
      "[P2PCoordinator] ⏱️  Timeout waiting for event: TimeoutException after 0:00:05.000000: Future not completed"));
  // The same predicate and the same status as before; only the order differs, and now the wait
  // succeeds.
  Future<P2PMessagePtr> inTime = Peer::waitForMessage(*rig.coordinator, "P2PStatusEvent", isStats, Duration::seconds(5));
  arrive(rig, workerStatus("stats", "P2P statistics"));
  ASSERT_TRUE(inTime.isCompleted());
  EXPECT_FALSE(inTime.hasError());
  EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] ✅ Successfully received expected event"));
  // Neither wait is left behind.
  EXPECT_EQ(Peer::pendingAnswers(*rig.coordinator), 0u);
}

TEST(P2PCoordinatorRouting, WalletRequestsGoToTheirHandlersWithTheirLines) {
  auto handlers = std::make_shared<testing::RecordingWalletRequests>();
  CoordinatorRig rig(testing::CoordinatorRigConfig{.walletRequests = handlers});
  rig.up();
  std::vector<std::string> expected;
  for (const P2PMessagePtr& command : walletCommands(std::make_index_sequence<10>())) {
    // The expected list is built from the commands as they are sent, so the comparison below
    // checks the order as well as the types.
    arrive(rig, command);
    expected.emplace_back(command->messageType());
  }
  EXPECT_EQ(handlers->requests, expected);
  for (const auto& c : kWalletRequestCases) EXPECT_TRUE(rig.consoleHas(std::string(c.line))) << c.line;
  arrive(rig, std::make_shared<const TestWalletCommand<0>>(CorrelationKeys{"x"}));
  // The eleventh request repeats the first type. Requests are not merged by type, so the handler
  // must get it again.
  EXPECT_EQ(handlers->requests.size(), 11u);
}

TEST(P2PCoordinatorRouting, WithoutWalletHandlersEveryRequestIsAnsweredNotAvailable) {
  // The types are registered twice: here as part of preparing the worker, and below on the test's
  // own loop, as registration holds for the loop it is made on.
  CoordinatorRig rig(testing::CoordinatorRigConfig{.prepareWorker = [] { registerWalletAnswers(); }});
  registerWalletAnswers();
  rig.up();
  for (const P2PMessagePtr& command : walletCommands(std::make_index_sequence<10>())) arrive(rig, command);
  // After the start's initialise, start and expunge.
  settleUntil(*rig.loop, [&] { return rig.seen().size() >= 13; });
  const std::vector<std::string> seen = rig.seen();
  // Three messages from the start plus one answer for each of the ten requests.
  ASSERT_EQ(seen.size(), 13u);
  // The first answer is at index 3, after the start's three messages, and the answers keep the
  // order of the requests.
  for (std::size_t i = 0; i < kWalletResponseTypes.size(); ++i) EXPECT_EQ(seen[i + 3], kWalletResponseTypes[i]);
}

TEST(P2PCoordinatorRouting, TheNotAvailableAnswerKeepsTheCorrelationId) {
  // Index 3 is the receive address request, so the answer's type must be
  // WalletGetReceiveAddressResponse.
  const TestWalletCommand<3> command(CorrelationKeys{"corr-7"});
  const std::optional<ValueMap> answer = UnavailableWalletRequests::unavailableResponse(command);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->find("type")->asText(), "WalletGetReceiveAddressResponse");
  EXPECT_EQ(answer->find("correlationId")->asText(), "corr-7");
  EXPECT_FALSE(answer->find("success")->asBool());
  EXPECT_EQ(answer->find("error")->asText(), "Wallet service not available");
  // Only its presence as text is checked; the value is not fixed by the request.
  EXPECT_TRUE(answer->find("messageId")->isText());
  // A message that is not a wallet request gets no answer at all, instead of one with a made-up
  // type.
  EXPECT_FALSE(UnavailableWalletRequests::unavailableResponse(p2p_worker::GetStatsCommand()).has_value());
}

struct NoticeKeys {
  std::string payerPeerId;
};
// Known to the routing by its type alone. It goes to sendPaymentNetworkNotice, which takes no
// callback, so unlike a wallet request it expects no answer.
class TestNotice final : public CatalogueMessage<TestNotice, NoticeKeys> {
 public:
  static constexpr std::string_view kType = "PaymentNetworkNoticeCommand";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::text("payerPeerId", &Keys::payerPeerId)); }
};

TEST(P2PCoordinatorRouting, PaymentNoticesGoToTheirHandler) {
  auto handlers = std::make_shared<testing::RecordingWalletRequests>();
  CoordinatorRig rig(testing::CoordinatorRigConfig{.walletRequests = handlers});
  rig.up();
  arrive(rig, std::make_shared<const TestNotice>(NoticeKeys{"PAYER"}));
  // Recorded among the notices, which shows that it took the separate path and not that of the
  // requests.
  EXPECT_EQ(handlers->notices, std::vector<std::string>{"PaymentNetworkNoticeCommand"});
}

TEST(P2PCoordinatorRouting, TokenAndPeerEventsAreLoggedOnceAndLeftOnTheStream) {
  CoordinatorRig rig;
  rig.up();
  arrive(rig, std::make_shared<const TestStampCompleted>(SessionKeys{"stmp_1"}));
  arrive(rig, std::make_shared<const p2p_worker::PresenceChangeEvent>(
                  p2p_worker::PresenceStateKeys{.contactPeerId = "12D3KooWContactPeer", .state = "online"}));
  arrive(rig, std::make_shared<const p2p_worker::PeerDiscoveredEvent>(p2p_worker::PeerDiscoveredKeys{.peerId = "PEER"}));
  // Being logged must not take the event off the stream, nor put it there a second time.
  std::size_t stamps = 0;
  for (const auto& m : rig.messages) stamps += m->messageType() == "TokenStampCompletedEvent" ? 1 : 0;
  EXPECT_EQ(stamps, 1u);
  EXPECT_EQ(rig.consoleCount("[P2PCoordinator] 🪙 TokenStampCompletedEvent: stmp_1"), 1u);
  // The "Handling event" line carries the class name, whereas the token line above carries the
  // message type.
  EXPECT_EQ(rig.consoleCount("[P2PCoordinator] 🎯 Handling event: TestStampCompleted"), 1u);
  // The first twelve characters of "12D3KooWContactPeer" are "12D3KooWCont".
  EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] 👤 Presence change: 12D3KooWCont... → online"));
  EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] 🔍 Peer discovered: PEER"));
}

TEST(P2PCoordinatorRouting, APeerMessageGivesAConnectedEvent) {
  CoordinatorRig rig;
  rig.up();
  arrive(rig, std::make_shared<const p2p_worker::MessageReceivedEvent>(p2p_worker::MessageReceivedKeys{
                  .senderPeerId = "FROM", .topic = "t", .payload = Value::map({{"k", 1}}).asMap()}));
  const auto& event = rig.events.back();
  // A received message travels as an event of type connected, so its text form is that of a
  // connection. The message field is what tells the two apart.
  EXPECT_EQ(event->toString(), "🔗 P2P Connected");
  EXPECT_EQ(event->message, std::string("Message received"));
  // The keys come out in the order the routing set them. The payload was a map and stays one; only
  // the relay mail's payload goes through the base64 step.
  EXPECT_EQ(jsonEncode(Value(*event->data)), R"({"from":"FROM","topic":"t","payload":{"k":1}})");
}

TEST(P2PEventListener, ForwardsCatalogueMessagesAndDropsTheRest) {
  auto loop = EventLoop::createVirtual();
  ConsoleCapture console;
  runtime::LocalActorSystem system;
  // Shared by the actor and the test, so that the test can listen to it and later close it under
  // the running actor.
  auto incoming = std::make_shared<P2PMessageController>();
  std::vector<P2PMessagePtr> heard;
  auto sub = incoming->stream().listen([&](const P2PMessagePtr& m) { heard.push_back(m); });
  runtime::ActorFactory factory = [incoming]() -> std::shared_ptr<runtime::Actor> {
    return std::make_shared<P2PEventListenerActor>(incoming);
  };
  auto listener = loop->runUntilComplete(system.spawn(P2PEventListenerActor::kName, factory));
  listener->tell(workerStatus("stats", "m"));
  // A message the actor system can deliver but which is no P2PIsolateMessage. It is logged and
  // goes no further.
  listener->tell(std::make_shared<SpawnP2PIsolateCommand>());
  loop->runUntilIdle();
  // Closed only after the loop has run idle, so the first status is already through. The same
  // status sent again now finds the controller closed and must be dropped with a warning, not
  // raise an error.
  incoming->close();
  listener->tell(workerStatus("stats", "m"));
  loop->runUntilIdle();
  loop->runUntilComplete(system.shutdown());
  // Of the three messages told, only the first status was forwarded.
  EXPECT_EQ(heard.size(), 1u);
  // The console is compared as a whole and in order, so one extra or missing line fails the test.
  // The last line comes from the shutdown, which therefore has to finish before the comparison.
  const std::vector<std::string> expected = {
      "[EventListener] ✅ Event listener actor started, ready to receive messages",
      "[EventListener] 📨 Received message (unwrapped from LocalMessage): P2PStatusEvent",
      "[EventListener] 📬 Forwarding P2PIsolateMessage to stream controller",
      "[EventListener] 📨 Received message (unwrapped from LocalMessage): SpawnP2PIsolateCommand",
      "[EventListener] ℹ️  Received non-P2PIsolateMessage: SpawnP2PIsolateCommand",
      "[EventListener] 📨 Received message (unwrapped from LocalMessage): P2PStatusEvent",
      "[EventListener] ⚠️  Controller is closed, cannot forward",
      "[EventListener] 🛑 Actor stopped",
  };
  EXPECT_EQ(console.lines(), expected);
}

}  // namespace
}  // namespace qm::app::p2p_service
