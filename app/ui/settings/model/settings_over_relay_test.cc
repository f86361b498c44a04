// The mailbox screen and the online-status switch over the real coordinator
// service: its worker on a thread of its own, whose real relay actor speaks
// to a loopback relay server on the in-memory network; the virtual clock
// throughout.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "app/models/console_line.h"
#include "app/p2p_worker/bellwake_config.h"
#include "app/p2p_worker/p2p_isolate_coordinator.h"
#include "app/p2p_worker/p2p_isolate_test_support.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/p2p_coordinator_test_support.h"
#include "app/ui/settings/model/mailbox_settings_model.h"
#include "app/ui/settings/model/privacy_switches_model.h"
#include "platform/async/event_loop.h"
#include "platform/host/preferences.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/in_memory_network.h"
#include "relay/document_handler.h"
#include "relay/store_frame.h"
#include "testing/fake_relay_server.h"

namespace qm::ui {
namespace settings_over_relay_test {

using app::p2p_service::TollamereP2PCoordinator;
using app::p2p_service::testing::settleFor;
using app::p2p_service::testing::settleUntil;

inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// One identity's coordinator service and worker, its relay on the same
// in-memory network.
class RelayRig {
 public:
  RelayRig() {
    serverHost = std::make_shared<p2p::Host>(p2p::memoryHostOptions(*network, 0x61));
    loop->runUntilComplete(serverHost->start());
    relay = std::make_unique<qm::testing::FakeRelayServer>(*serverHost);
    identity->publicKey = std::string(64, 'b');
    identity->seed = crypto::SecretBytes(crypto::Bytes(32, 2));
    settings->bellwake.servers = {app::p2p_worker::BellwakeServerInfo{
        .peerId = serverHost->peerId().toText(), .address = serverHost->listenAddresses().at(0).toText(), .priority = 1}};
    TollamereP2PCoordinator::Options options;
    options.identity = identity;
    options.settings = settings;
    auto adjust = [](app::p2p_worker::P2PCoordinatorParts& parts) {
      app::p2p_worker::testing::realRelayParts(/*documents=*/true)(parts);
    };
    options.launcher = app::p2p_service::p2pWorkerLauncher(
        app::p2p_worker::P2PIsolateCoordinator::workerEntry(
            app::p2p_worker::testing::hostRoutingOptions(network, log->writer(), adjust)),
        [](Worker&) {});
    coordinator = TollamereP2PCoordinator::create(std::move(options));
  }
  ~RelayRig() {
    coordinator->dispose();
    settleFor(*loop, Duration::seconds(10));
    relay.reset();
    serverHost->stop();
    loop->runUntilIdle();
  }

  // Runs the future to its end, the clock waiting (in real time) for the
  // worker's answers while it is open.
  template <class T>
  T wait(Future<T> future, std::source_location where = std::source_location::current()) {
    settle(future, where);
    return future.get();
  }
  void wait(Future<void> future, std::source_location where = std::source_location::current()) {
    settle(future, where);
    future.get();
  }
  template <class F>
  void settle(F& future, std::source_location where) {
    EventLoop::ExternalWork answer = loop->beginExternalWork();
    settleUntil(*loop, [&] {
      if (future.isCompleted()) answer.release();
      return future.isCompleted();
    }, Duration::seconds(120));
    if (!future.isCompleted()) throw StateError("not completed, line " + std::to_string(where.line()));
  }
  void up() {
    wait(coordinator->initialize());
    wait(coordinator->start());
    ASSERT_TRUE(coordinator->isStarted());
  }
  // Puts a message into the identity's own mailbox of `folder`.
  void putOwn(const std::string& folder) {
    const p2p::PeerId peer = p2p::PeerId::fromText(*coordinator->peerId());
    const DateTime now = loop->wallNow().toUtc();
    relay->store(relay::SFMessage("put-1", peer, peer, crypto::Bytes{1, 2, 3}, relay::MessagePriority::normal,
                                  now.millisecondsSinceEpoch() + 86'400'000, 0, relay::SFMessageFlags{0},
                                  now.millisecondsSinceEpoch(), folder));
  }
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    while (const SnackMessage* m = queue->current()) {
      out.push_back(m->text);
      queue->dismiss();
    }
    return out;
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2026, 7, 8, 9, 10, 11, 0));
  app::ConsoleCapture console;
  LogCapture logs;
  std::shared_ptr<p2p::InMemoryNetwork> network = p2p::InMemoryNetwork::create();
  std::shared_ptr<p2p::Host> serverHost;
  std::unique_ptr<qm::testing::FakeRelayServer> relay;
  std::shared_ptr<app::p2p_service::testing::FakeP2PIdentity> identity =
      std::make_shared<app::p2p_service::testing::FakeP2PIdentity>();
  std::shared_ptr<app::p2p_service::testing::FakeP2PSettings> settings =
      std::make_shared<app::p2p_service::testing::FakeP2PSettings>();
  std::shared_ptr<app::p2p_worker::testing::WorkerLog> log = std::make_shared<app::p2p_worker::testing::WorkerLog>();
  std::shared_ptr<TollamereP2PCoordinator> coordinator;
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  Lifetime life;
};

TEST(SettingsOverRelay, MailboxKindsChangeOnlyWhenEmpty) {
  RelayRig r;
  std::shared_ptr<TollamereP2PCoordinator> c = r.coordinator;
  MailboxSettingsModel::Deps d;
  d.p2pStarted = [c] { return c->isStarted(); };
  d.listMailboxes = [c] { return c->listBellwakeMailboxes(); };
  d.changeType = [c](std::string current, std::string path, std::string next) {
    return c->changeBellwakeMailboxType(std::move(current), std::move(path), std::move(next));
  };
  d.ask = [](YesNoQuestion) { return makeReadyFuture(std::optional<bool>(true)); };
  d.snacks = r.queue->handle();
  d.formats = english;
  MailboxSettingsModel model(std::move(d), r.life.ref());
  // Before the peer-to-peer side starts: the error view and its retry.
  r.wait(model.load());
  EXPECT_EQ(model.error(), "P2P not started");
  r.up();
  ASSERT_TRUE(r.wait(c->createBellwakeMailbox("notes", "private", 30)));
  ASSERT_TRUE(r.wait(c->createBellwakeMailbox("empty", "private", 30)));
  r.putOwn("notes");
  r.wait(model.load());
  ASSERT_FALSE(model.error().has_value()) << *model.error();
  auto cardOf = [&](const std::string& path) -> std::optional<MailboxCard> {
    for (const MailboxCard& card : model.cards()) {
      if (card.folderPath == path) return card;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(cardOf("notes").has_value());
  ASSERT_TRUE(cardOf("empty").has_value());
  EXPECT_EQ(cardOf("notes")->kind, "private");

  // A mailbox holding a message is refused and keeps it.
  r.wait(model.changeType(cardOf("notes")->map, "public"));
  EXPECT_EQ(r.shown(), std::vector<std::string>{"Failed to change mailbox type"});
  EXPECT_EQ(r.relay->mailbox(p2p::PeerId::fromText(*c->peerId()), "notes").size(), 1u);
  EXPECT_EQ(cardOf("notes")->kind, "private");

  // An empty one changes, and the reload shows its new kind.
  r.wait(model.changeType(cardOf("empty")->map, "public"));
  EXPECT_EQ(r.shown(), std::vector<std::string>{"Mailbox \"empty\" changed to public"});
  ASSERT_TRUE(cardOf("empty").has_value());
  EXPECT_EQ(cardOf("empty")->kind, "public");
  EXPECT_FALSE(model.loading());
}

TEST(SettingsOverRelay, ThePresenceDocumentIsStoredOnlyFor2xx) {
  RelayRig r;
  r.up();
  std::shared_ptr<TollamereP2PCoordinator> c = r.coordinator;
  host::InMemoryPreferences preferences;
  std::vector<std::string> errors;
  PrivacySwitchesModel::Deps d;
  d.listed = [] { return false; };
  d.putDocument = [c](crypto::Bytes content, std::string type, std::string path) -> Future<std::optional<std::int64_t>> {
    std::optional<relay::DocumentPutResponse> answer =
        co_await c->bellwakePutDocument(std::move(content), std::move(type), std::move(path));
    if (!answer) co_return std::nullopt;
    co_return answer->status;
  };
  d.readPresencePreference = [&preferences] { return preferences.getBool(kPresencePreference); };
  d.writePresencePreference = [&preferences](bool on) { return preferences.setBool(kPresencePreference, on); };
  d.snacks = r.queue->handle();
  d.errorSnack = [&errors](const std::exception_ptr&, const std::string& lead) {
    errors.push_back(lead);
    SnackMessage m;
    m.text = lead;
    return m;
  };
  d.formats = english;
  PrivacySwitchesModel model(std::move(d), r.life.ref());
  r.wait(model.load());
  EXPECT_TRUE(model.presenceVisible());

  r.wait(model.togglePresenceVisibility(false));
  EXPECT_FALSE(model.presenceVisible());
  EXPECT_EQ(preferences.getBool(kPresencePreference), false);
  EXPECT_TRUE(errors.empty());
  const std::vector<Value> puts = r.relay->requests(relay::kDocumentProtocol);
  ASSERT_FALSE(puts.empty());

  // The store answering 500: neither the switch nor the preference changes.
  relay::StoreFrameResponse refusal;
  refusal.status = 500;
  r.relay->answerNextWith(relay::kDocumentProtocol, refusal.toJson());
  r.wait(model.togglePresenceVisibility(true));
  EXPECT_FALSE(model.presenceVisible());
  EXPECT_EQ(preferences.getBool(kPresencePreference), false);
  EXPECT_EQ(errors, std::vector<std::string>{"Your online status could not be changed."});
  EXPECT_FALSE(model.busy());
}

}  // namespace settings_over_relay_test
}  // namespace qm::ui
