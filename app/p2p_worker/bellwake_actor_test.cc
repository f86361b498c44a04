// The relay actor's set-up: its folder and topic helpers, creation and
// start of the client, the watch over the server connections, the server
// notifications, the dispatch and the stop; with the real relay client
// against loopback relay servers, and a scripted client where a server
// cannot give the case.

#include "app/p2p_worker/bellwake_actor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/p2p_worker/bellwake_actor_test_support.h"
#include "app/p2p_worker/p2p_coordinator_actor.h"
#include "app/p2p_worker/p2p_worker_test_support.h"

namespace qm::app::p2p_worker {
namespace {

using testing::RelayActorWorld;

// A path loses its first segment when that segment reads as a peer id, so the same folder is named
// alike whoever's mailbox the notification came from. With the own id in front, "<own>/inbox"
// becomes "inbox", while "wallet/payment-results" stays whole because "wallet" is no id.
TEST(BellwakeActorFolders, NotificationFoldersLoseOnlyAPeerIdAsFirstSegment) {
  const std::string own = testing::relayPeerOf(testing::kRelayOwnSeed).toText();
  const std::string other = testing::relayPeerOf(0x70).toText();
  struct Case {
    const char* name;
    std::string path;
    std::string folder;
  };
  // The two "a text beginning" rows show that the opening characters decide: "12D3KooWanything" is
  // cut off without having to be a full id. In the row with two ids only the first goes, so the
  // second stays as part of the folder. A leading slash makes the first segment empty, which is no
  // id, and the path comes back unchanged, slash included.
  const Case cases[] = {
      {"the own inbox", own + "/inbox", "inbox"},
      {"another peer id's folder", other + "/bsv/tx-status", "bsv/tx-status"},
      {"a text beginning 12D3KooW", "12D3KooWanything/inbox", "inbox"},
      {"a text beginning Qm", "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG/wallet/x", "wallet/x"},
      {"only the first segment", own + "/" + other + "/inbox", other + "/inbox"},
      {"a first segment that is no peer id", "wallet/payment-results", "wallet/payment-results"},
      {"a path without a slash", "inbox", "inbox"},
      {"a path with a leading slash", "/inbox", "/inbox"},
      {"an empty path", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(notificationFolder(c.path, own), c.folder) << c.name;
  // The topic is a fixed prefix, the owner and the folder joined by slashes. Slashes and spaces in
  // the folder are kept as they are, and the owner may be any text, as "owner" and "a b/c" on the
  // next line show.
  EXPECT_EQ(sharedFolderTopic(own, "bsv/tx-status"), "/bellwake/mailbox/" + own + "/bsv/tx-status");
  EXPECT_EQ(sharedFolderTopic("owner", "a b/c"), "/bellwake/mailbox/owner/a b/c");
}

// ---- creation and start ----

TEST(BellwakeActorSetUp, ACreateWithThreeServersGivesThreePreferencesOfWeightFifty) {
  RelayActorWorld world(3);
  world.spawn();
  const auto created = world.create();
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->success);
  EXPECT_FALSE(created->error);
  // Comparing the whole list also proves that a create sends exactly one status event and that
  // nothing is reported as started yet.
  EXPECT_EQ(world.statuses(), (std::vector<std::string>{"initialized: Bellwake client created with 3 server(s)"}));
  EXPECT_TRUE(world.actor->isInitialized());
  EXPECT_FALSE(world.actor->isStarted());

  const relay::SFClientConfig& config = world.actor->client()->config();
  ASSERT_EQ(config.servers.size(), 3u);
  // The priority follows the order of the servers in the command, counted from 1: index 0 gives 1
  // and index 2 gives 3. The weight is the same for all of them, so the priority alone tells the
  // servers apart.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(config.servers[i].serverId.toText(), world.serverPeerId(i)) << i;
    EXPECT_EQ(config.servers[i].priority, static_cast<std::int64_t>(i + 1)) << i;
    EXPECT_EQ(config.servers[i].weight, 50) << i;
  }
  EXPECT_EQ(config.maxRetries, 3);
  EXPECT_EQ(config.connectionTimeout, Duration::seconds(5));
  EXPECT_EQ(config.messageTimeout, Duration::seconds(5));
  EXPECT_EQ(config.retryBaseDelay, Duration::seconds(1));
  EXPECT_EQ(config.retryMaxDelay, Duration::seconds(30));
  // Retrieval on a timer is switched off in the client although an interval is still set. Reads in
  // this suite come from a command, a notification or a redial.
  EXPECT_FALSE(config.autoRetrieval);
  EXPECT_EQ(config.retrievalInterval, Duration::minutes(5));

  // A create must leave each server ready to be dialled by id alone: its address stands in the
  // peer store, and its connection carries the tag "bellwake-server". The first log line holds the
  // whole id followed by dots, the second only its first 20 characters.
  for (std::size_t i = 0; i < 3; ++i) {
    const p2p::PeerId server = world.servers[i].host->peerId();
    EXPECT_EQ(world.host->peerStore().addresses(server),
              (std::vector<p2p::Multiaddr>{world.servers[i].host->listenAddresses().at(0)}))
        << i;
    EXPECT_TRUE(world.host->connectionManager().tags(server).contains("bellwake-server")) << i;
    EXPECT_TRUE(world.logged("[BellwakeActor] Added server " + server.toText() + "... to peerstore")) << i;
    EXPECT_TRUE(world.logged("[BellwakeActor] Protected Bellwake server connection: " + server.toText().substr(0, 20) +
                             "..."))
        << i;
  }
  for (const char* line : {"[BellwakeActor] Creating Bellwake client with 3 server(s)...",
                           "[BellwakeActor] ✅ Bellwake client created",
                           "[BellwakeActor] ✅ Private mailbox notification handler registered",
                           "[BellwakeActor] ✅ Notification listener registered"}) {
    EXPECT_TRUE(world.logged(line)) << line;
  }
}

TEST(BellwakeActorSetUp, AStartBeforeACreateOrAfterAFailedOneIsRefused) {
  // Each row breaks one field of the create command. An empty createError means that the wording
  // is left open; the test then still demands a failure with some error text, and uses that text
  // for the status and log checks.
  struct Case {
    const char* name;
    std::function<void(internal::CreateBellwakeClientCommand&)> spoil;  // null: no create at all
    std::string createError;
  };
  const Case cases[] = {
      {"no create", nullptr, ""},
      {"a seed of 31 bytes",
       [](internal::CreateBellwakeClientCommand& c) { c.identitySeed = testing::relaySeedOf(0x51, 31); },
       "Invalid argument(s): Ed25519 seed must be 32 bytes, got 31"},
      {"a server id that is no peer id", [](internal::CreateBellwakeClientCommand& c) { c.servers[0].peerId = "nobody"; },
       ""},
      {"a server address that does not parse",
       [](internal::CreateBellwakeClientCommand& c) { c.servers[0].address = "not an address"; }, ""},
      {"a time-out the client refuses",
       [](internal::CreateBellwakeClientCommand& c) { c.messageTimeout = Duration(); },
       "Invalid argument(s): Invalid client configuration"},
  };
  for (const Case& c : cases) {
    // Every case gets a world of its own, because the checks read the logs and the sent events,
    // and lines left over from an earlier case would satisfy them.
    RelayActorWorld world;
    world.spawn();
    if (c.spoil) {
      auto command = world.createCommand();
      c.spoil(*command);
      const auto created = world.create(command);
      ASSERT_TRUE(created) << c.name;
      EXPECT_FALSE(created->success) << c.name;
      ASSERT_TRUE(created->error) << c.name;
      if (!c.createError.empty()) {
        EXPECT_EQ(*created->error, c.createError) << c.name;
      }
      // The text in the answer, in the status event and in the log must be the same error, so the
      // expected lines are built from the answer itself.
      EXPECT_EQ(world.statuses(), (std::vector<std::string>{"error: Failed to create Bellwake client: " + *created->error}))
          << c.name;
      EXPECT_TRUE(world.logs.contains("[BellwakeActor] ❌ Failed to create client: " + *created->error)) << c.name;
      EXPECT_FALSE(world.actor->isInitialized()) << c.name;
      // The failed create has already sent its error status. Clearing it here lets the last check
      // of the loop speak about the start alone.
      world.sent.clear();
    }
    // A refused start answers the asker but sends no status event. The refusal is the same whether
    // no create came or one failed, since a failed create leaves no client behind.
    const auto started = world.start();
    ASSERT_TRUE(started) << c.name;
    EXPECT_FALSE(started->success) << c.name;
    EXPECT_EQ(started->error, "Client not initialized") << c.name;
    EXPECT_TRUE(world.logged("[BellwakeActor] ⚠️  Cannot start: client not initialized")) << c.name;
    EXPECT_TRUE(world.sent.empty()) << c.name << ": no status event";
  }
}

TEST(BellwakeActorSetUp, TheClientIsHandedOutOnlyOnceItExists) {
  RelayActorWorld world;
  world.spawn();
  // The cast yields null for an answer of another type as well as for no answer, so the assertion
  // after it covers both. Before a create the actor still answers, with a null client and
  // available set to false.
  auto before = std::dynamic_pointer_cast<const internal::GetSFClientResponse>(
      world.ask(std::make_shared<internal::GetSFClientCommand>()));
  ASSERT_TRUE(before);
  EXPECT_FALSE(before->client);
  EXPECT_FALSE(before->available);
  ASSERT_TRUE(world.create()->success);
  auto after = std::dynamic_pointer_cast<const internal::GetSFClientResponse>(
      world.ask(std::make_shared<internal::GetSFClientCommand>()));
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->available);
  ASSERT_TRUE(after->client);
  // The pointer is the actor's own client and not a second one, so whoever asks shares its state
  // and its connections with the actor.
  EXPECT_EQ(after->client, world.actor->client()->sfClient());
  // Told without a sender: nothing to answer, nothing breaks.
  world.tell(std::make_shared<internal::GetSFClientCommand>());
  EXPECT_TRUE(world.actor->isInitialized());
}

TEST(BellwakeActorSetUp, AStartWatchesTheServersAndWarnsWithoutPublishSubscribe) {
  RelayActorWorld world(2);
  world.spawn();
  ASSERT_TRUE(world.create()->success);
  const auto started = world.start();
  ASSERT_TRUE(started);
  EXPECT_TRUE(started->success);
  EXPECT_EQ(world.statuses(), (std::vector<std::string>{"initialized: Bellwake client created with 2 server(s)",
                                                        "started: Bellwake client started and listening for messages"}));
  EXPECT_TRUE(world.actor->isStarted());
  // The watch over the connections comes with a successful start. After a failing start the
  // accessor gives null, as a later test checks, so it must not be used before the actor has
  // started.
  ASSERT_TRUE(world.actor->reconnect());
  EXPECT_TRUE(world.logged("[BellwakeActor] ✅ Watching 2 Bellwake server connection(s)"));
  // A missing publish-subscribe is a warning and no failure: the start still succeeds and reports
  // "started", only without presence changes from the client.
  EXPECT_TRUE(world.loggedAt(Level::WARNING,
                             "[BellwakeActor] ⚠️ contactPresenceChanges is null after start() - PubSub may not have "
                             "been passed"));
  EXPECT_TRUE(world.logged("[BellwakeActor] ✅ Bellwake client started"));
  // Both status events are reports of their own.
  for (const auto& s : world.sentOf<BellwakeStatusEvent>()) EXPECT_FALSE(s->messageId().empty());
}

TEST(BellwakeActorSetUp, AFailingStartIsReportedAndLeavesTheClientNotStarted) {
  RelayActorWorld world;
  world.spawnScripted();
  ASSERT_TRUE(world.create()->success);
  // The failure is set after the create, so that only the start meets it. The text "no listener"
  // returns as "Bad state: no listener", because the error's own prefix is kept in the answer and
  // in the status.
  world.scripted->failStart = "no listener";
  const auto started = world.start();
  ASSERT_TRUE(started);
  EXPECT_FALSE(started->success);
  EXPECT_EQ(started->error, "Bad state: no listener");
  EXPECT_EQ(world.statuses().back(), "error: Failed to start Bellwake client: Bad state: no listener");
  EXPECT_FALSE(world.actor->isStarted());
  // No watch over the servers is left behind, so a client that did not start causes no redials.
  EXPECT_FALSE(world.actor->reconnect());
}

// ---- server notifications ----

TEST(BellwakeActorNotifications, AServerPushReadsTheNotifiedFolderFromThatServer) {
  RelayActorWorld world;
  world.ready();
  // The announcement has to be switched on before the message is stored, as it is the store that
  // sets it off. The actor itself is never told to read here; the push alone must lead to the
  // retrieval.
  world.server().notifyOnStore(true);
  // A message to the own inbox, whose store the server announces.
  world.tell(std::make_shared<BellwakeSendMessageCommand>(
      BellwakeSendMessageKeys{.recipientPeerId = world.ownPeerId(), .payload = Value(base64Encode(std::string("hi")))}));
  // The send, the store, the push and the read all need turns of the loop, and the test clock
  // moves only when it is advanced. One second leaves room for the whole chain.
  world.loop->advance(Duration::seconds(1));
  EXPECT_TRUE(world.logged("[BellwakeActor] 📬 Notification: private - inbox"));
  EXPECT_TRUE(world.logged("[BellwakeActor] 📬 Server peer ID: " + world.serverPeerId()));
  EXPECT_TRUE(world.logged("[BellwakeActor] 🎯 Using specific server: " + world.serverPeerId()));
  const auto received = world.sentOf<BellwakeMessageReceivedEvent>();
  ASSERT_EQ(received.size(), 1u);
  // The payload travels as text and is not decoded on the way: "hi" goes out as "aGk=" and must
  // arrive as "aGk=".
  EXPECT_EQ(received[0]->payload.asText(), base64Encode(std::string("hi")));
  EXPECT_EQ(received[0]->senderPeerId, world.ownPeerId());
  ASSERT_EQ(world.statuses().size(), 2u);
  EXPECT_EQ(world.statuses()[1], "retrieved: Retrieved 1 message(s) from inbox");
}

TEST(BellwakeActorNotifications, EachNotificationReadsItsFolderWithItsServerOrAnyServer) {
  RelayActorWorld world;
  world.readyScripted();
  const std::string own = world.ownPeerId();
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> server;
    std::string folder;
    std::string serverLine;
  };
  const std::string server = world.serverPeerId();
  // The expected folder and the expected server are independent of each other.
  // "12D3KooWxyz/bsv/tx-status" loses its first segment and is read from the named server; "inbox"
  // without a server leaves the choice open and is logged as "none (gossipsub)".
  const Case cases[] = {
      {"own inbox from a server", own + "/inbox", server, "inbox", server},
      {"a peer id's shared folder", "12D3KooWxyz/bsv/tx-status", server, "bsv/tx-status", server},
      {"a folder that is no peer id", "wallet/payment-results", server, "wallet/payment-results", server},
      {"without a server", "inbox", std::nullopt, "inbox", "none (gossipsub)"},
  };
  for (const Case& c : cases) {
    // The world is shared by all cases, so the list of reads is emptied each time and the count of
    // one belongs to the case at hand.
    world.scripted->retrieves.clear();
    relay::MailboxNotification n;
    n.mailboxPath = c.path;
    n.serverPeerId = c.server;
    world.scripted->notificationsOut.add(n);
    world.loop->runUntilIdle();
    ASSERT_EQ(world.scripted->retrieves.size(), 1u) << c.name;
    const relay::RetrieveOptions& read = world.scripted->retrieves[0];
    EXPECT_EQ(read.folderPath, c.folder) << c.name;
    // A peer id in the path is dropped and does not become the target of the read, not even when
    // it is another peer's. Failures are asked for as exceptions, so a failed read cannot pass for
    // an empty folder.
    EXPECT_FALSE(read.targetPeerId) << c.name;
    EXPECT_TRUE(read.throwOnFailure) << c.name;
    // The server is turned into text inside an optional, so that "no server" compares equal to the
    // case's nullopt and an id compares by its text form.
    EXPECT_EQ(read.fromServer ? std::optional(read.fromServer->toText()) : std::nullopt, c.server) << c.name;
    EXPECT_TRUE(world.logged("[BellwakeActor] 📬 Server peer ID: " + c.serverLine)) << c.name;
  }
}

TEST(BellwakeActorNotifications, AStreamErrorIsReportedAndTheListenerStays) {
  RelayActorWorld world;
  world.readyScripted();
  // An error on the stream is not its end. The listener must report it and keep its subscription,
  // otherwise the notification added afterwards would cause no read.
  world.scripted->notificationsOut.addError(std::make_exception_ptr(StateError("push broke")));
  world.loop->runUntilIdle();
  EXPECT_TRUE(world.loggedAt(Level::WARNING, "[BellwakeActor] ❌ Notification stream error: Bad state: push broke"));
  EXPECT_EQ(world.statuses(), (std::vector<std::string>{"error: Notification stream error: Bad state: push broke"}));
  relay::MailboxNotification n;
  n.mailboxPath = "inbox";
  world.scripted->notificationsOut.add(n);
  world.loop->runUntilIdle();
  EXPECT_EQ(world.scripted->retrieves.size(), 1u);
}

TEST(BellwakeActorNotifications, ANotificationBeforeTheStartReadsNothing) {
  RelayActorWorld world;
  world.spawnScripted();
  ASSERT_TRUE(world.create()->success);
  // This drops the "initialized" status of the create, so that the later check for no events
  // concerns the notification only.
  world.sent.clear();
  relay::MailboxNotification n;
  n.mailboxPath = "inbox";
  // The listener is registered by the create, so a notification can come in before the start. It
  // reaches the read, which refuses because the client is not started; the logged flags show that
  // the client itself exists.
  world.scripted->notificationsOut.add(n);
  world.loop->runUntilIdle();
  EXPECT_TRUE(world.scripted->retrieves.empty());
  EXPECT_TRUE(world.sent.empty());
  EXPECT_TRUE(world.logged("[BellwakeActor] ❌ Cannot retrieve: client not started (_isStarted=false, _client=true)"));
}

// ---- server connections ----

TEST(BellwakeActorConnections, AClosedServerConnectionIsDialledAgainAndTheFollowedFoldersRead) {
  struct Case {
    const char* name;
    bool readFirst;
  };
  const Case cases[] = {{"with the inbox followed", true}, {"with no followed folder", false}};
  for (const Case& c : cases) {
    RelayActorWorld world;
    world.ready();
    const p2p::PeerId server = world.servers[0].host->peerId();
    if (c.readFirst) {
      // A retrieve command without a folder means the inbox and is remembered as nullopt in the
      // list of read folders. It also opens the connection to the server, which the other case has
      // to do with a dial of its own.
      world.tell(std::make_shared<BellwakeRetrieveMessagesCommand>());
      ASSERT_EQ(world.actor->readFolders(), (std::vector<std::optional<std::string>>{std::nullopt})) << c.name;
    } else {
      world.loop->runUntilComplete(world.host->dial(server, Duration::seconds(5)));
    }
    ASSERT_NE(world.host->connectedness(server), p2p::Connectedness::notConnected) << c.name;
    // Events from the first read are removed, so what is sent from here on is caused by the
    // redial.
    world.sent.clear();
    world.host->hangUp(server);
    world.loop->advance(Duration::seconds(1));
    const std::string shortServer = BellwakeReconnect::shortId(server.toText());
    EXPECT_TRUE(world.logged("Connection to Bellwake server " + shortServer + " closed; dialling again")) << c.name;
    EXPECT_TRUE(world.logged("Connection to Bellwake server " + shortServer + " open again (attempt 1)")) << c.name;
    EXPECT_NE(world.host->connectedness(server), p2p::Connectedness::notConnected) << c.name;
    if (c.readFirst) {
      // The followed folder is read again because messages may have been stored while the
      // connection was down. The remembered nullopt appears as "inbox" in the log and in the
      // status. With no followed folder the redial happens all the same, but nothing is read.
      EXPECT_TRUE(world.logged("[BellwakeActor] 🔁 Reading inbox once after the redial")) << c.name;
      EXPECT_EQ(world.statuses(), (std::vector<std::string>{"retrieved: Retrieved 0 message(s) from inbox"})) << c.name;
    } else {
      EXPECT_TRUE(world.sent.empty()) << c.name;
    }
  }
}

TEST(BellwakeActorConnections, AServerThatStaysAwayIsDialledFiveTimesThenGivenUp) {
  RelayActorWorld world;
  world.ready();
  const p2p::PeerId server = world.servers[0].host->peerId();
  world.tell(std::make_shared<BellwakeRetrieveMessagesCommand>());
  world.sent.clear();
  world.servers[0].host->stop();
  // The tries are spaced out by waiting times, and 40 seconds are enough for all five of them and
  // the giving up.
  world.loop->advance(Duration::seconds(40));
  const std::string shortServer = BellwakeReconnect::shortId(server.toText());
  std::size_t retries = 0;
  for (const std::string& m : world.logs.messages()) {
    // The opening bracket right after the short id matters: it matches the lines of tries that
    // will be repeated and leaves out the last one, which continues with "after 5 attempts". Five
    // tries therefore give four of these lines and one final line.
    retries += m.starts_with("Cannot dial Bellwake server " + shortServer + " (") ? 1 : 0;
  }
  EXPECT_EQ(retries, 4u);
  bool gaveUp = false;
  for (const std::string& m : world.logs.messages()) {
    gaveUp = gaveUp || (m.starts_with("Cannot dial Bellwake server " + shortServer + " after 5 attempts (") &&
                        m.ends_with("); the next mailbox poll dials again"));
  }
  EXPECT_TRUE(gaveUp);
  EXPECT_TRUE(world.sent.empty()) << "nothing read without the server";
}

// An outage longer than the five tries: the server is given up, and
// nothing dials it while the network stays silent; the first connection
// after it (here a peer reaching this machine) is the network answering,
// and the server is dialled and the followed folders read at that moment.
TEST(BellwakeActorConnections, AfterALongOutageTheNetworkAnsweringRedialsTheServerAndReadsAtOnce) {
  RelayActorWorld world;
  world.ready();
  const p2p::PeerId server = world.servers[0].host->peerId();
  const std::string shortServer = BellwakeReconnect::shortId(server.toText());
  world.tell(std::make_shared<BellwakeRetrieveMessagesCommand>());
  ASSERT_NE(world.host->connectedness(server), p2p::Connectedness::notConnected);
  world.sent.clear();
  // Isolating the host cuts its network while the server keeps running, so the server can answer
  // again later. Two minutes outlast the five tries.
  world.network->isolate(world.host->peerId());
  world.loop->advance(Duration::minutes(2));
  bool gaveUp = false;
  for (const std::string& m : world.logs.messages()) {
    gaveUp = gaveUp || m.starts_with("Cannot dial Bellwake server " + shortServer + " after 5 attempts (");
  }
  ASSERT_TRUE(gaveUp);
  // Being reachable again is not enough: after giving up no timer is left running, and a full
  // minute passes without a dial or a read.
  world.network->rejoin(world.host->peerId());
  world.loop->advance(Duration::minutes(1));
  EXPECT_EQ(world.host->connectedness(server), p2p::Connectedness::notConnected) << "nothing dials on its own";
  EXPECT_TRUE(world.sent.empty());

  // The stranger is no relay server. Its incoming connection only serves as the sign that the
  // network works, and it must be introduced to this host before it can dial it.
  auto stranger = std::make_shared<p2p::Host>(p2p::memoryHostOptions(*world.network, 0x7a));
  world.loop->runUntilComplete(stranger->start());
  p2p::introduce(*stranger, *world.host);
  world.loop->runUntilComplete(stranger->dial(world.host->peerId(), Duration::seconds(5)));
  world.loop->advance(Duration::seconds(1));
  EXPECT_TRUE(world.logged("The network answers again; dialling Bellwake server " + shortServer));
  // The count begins anew after the giving up, so this is attempt 1 and not attempt 6.
  EXPECT_TRUE(world.logged("Connection to Bellwake server " + shortServer + " open again (attempt 1)"));
  EXPECT_NE(world.host->connectedness(server), p2p::Connectedness::notConnected);
  EXPECT_EQ(world.statuses(), (std::vector<std::string>{"retrieved: Retrieved 0 message(s) from inbox"}));
  // The loop runs once more after the stop, so that the work caused by closing the connection is
  // done while the world still exists.
  stranger->stop();
  world.loop->runUntilIdle();
}

TEST(BellwakeActorConnections, AClosedConnectionToAnotherPeerStartsNoDial) {
  RelayActorWorld world;
  world.ready();
  auto stranger = std::make_shared<p2p::Host>(p2p::memoryHostOptions(*world.network, 0x7a));
  world.loop->runUntilComplete(stranger->start());
  p2p::introduce(*world.host, *stranger);
  world.loop->runUntilComplete(world.host->dial(stranger->peerId(), Duration::seconds(5)));
  world.host->hangUp(stranger->peerId());
  // The wait is as long as the one that covers all five tries to a lost server, so a wrongly
  // started series of redials would show itself in the log.
  world.loop->advance(Duration::seconds(40));
  for (const std::string& m : world.logs.messages()) {
    EXPECT_FALSE(m.starts_with("Connection to Bellwake server") || m.starts_with("Cannot dial")) << m;
  }
  stranger->stop();
}

TEST(BellwakeActorConnections, StoppingTheActorEndsTheRedials) {
  RelayActorWorld world;
  world.ready();
  const p2p::PeerId server = world.servers[0].host->peerId();
  world.loop->runUntilComplete(world.host->dial(server, Duration::seconds(5)));
  world.servers[0].host->stop();
  world.loop->advance(Duration::seconds(1));
  // A retry must be waiting at this moment, or the silence after the stop would prove nothing. One
  // second is enough for the first dial to fail and the next to be scheduled.
  ASSERT_TRUE(world.actor->reconnect()->hasPendingRetry(server.toText()));
  world.stopActor();
  EXPECT_TRUE(world.actor->reconnect()->isStopped());
  // Failed dials from before the stop are in the log already, so only the lines added after this
  // point are searched.
  const std::size_t before = world.logs.messages().size();
  world.loop->advance(Duration::seconds(60));
  for (std::size_t i = before; i < world.logs.messages().size(); ++i) {
    EXPECT_FALSE(world.logs.messages()[i].starts_with("Cannot dial")) << world.logs.messages()[i];
  }
}

// ---- dispatch and stop ----

TEST(BellwakeActorDispatch, EachMessageIsLoggedByItsTypesAndAnUnknownOneByItsTypeAlone) {
  RelayActorWorld world;
  world.spawn();
  InitializeP2PKeys keys = testing::testInitializeKeys();
  world.tell(std::make_shared<InitializeP2PMessage>(keys));
  // The list is compared as a whole and in order, so an extra line fails the test too. The message
  // was not wrapped in an envelope, which is why the message type and the payload type are the
  // same.
  const std::vector<std::string> lines = {"[BellwakeActor] 📨 ========== BELLWAKE MESSAGE ==========",
                                          "[BellwakeActor] 📨 Message type: InitializeP2PMessage",
                                          "[BellwakeActor] 📨 Is LocalMessage: false",
                                          "[BellwakeActor] 📨 Payload type: InitializeP2PMessage",
                                          "[BellwakeActor] 📨 ========================================",
                                          "[BellwakeActor] ❌ Unknown message type: InitializeP2PMessage"};
  std::vector<std::string> actorLines;
  for (const std::string& m : world.logs.messages()) {
    // The "Matched" lines are collected as well, although none is expected: a handler that took
    // the message by mistake would appear in the list and break the comparison.
    if (m.starts_with("[BellwakeActor] 📨") || m.starts_with("[BellwakeActor] ❌") ||
        m.starts_with("[BellwakeActor] ✅ Matched")) {
      actorLines.push_back(m);
    }
  }
  EXPECT_EQ(actorLines, lines);
  EXPECT_TRUE(world.sent.empty());
  // The initialize message carries key material, so the dispatch may log types but never the
  // content. Neither the seed's text nor a line with the message's value may appear.
  for (const std::string& line : world.logs.lines()) {
    EXPECT_EQ(line.find(std::string(testing::kTestSeedBase64)), std::string::npos) << line;
    EXPECT_EQ(line.find("Message value"), std::string::npos) << line;
  }

  // A command wrapped once more in an envelope is unwrapped and matched.
  world.logs.clear();
  world.tell(std::make_shared<runtime::LocalMessage>(
      std::make_shared<runtime::LocalMessage>(std::make_shared<PresenceQueryCommand>(
          ContactKeys{.contactPeerId = "12D3KooWnobody"}, std::optional<std::string>("5_5")))));
  EXPECT_TRUE(world.logged("[BellwakeActor] 📨 Is LocalMessage: true"));
  EXPECT_TRUE(world.logged("[BellwakeActor] 📨 Payload type: PresenceQueryCommand"));
  EXPECT_TRUE(world.logged("[BellwakeActor] ✅ Matched PresenceQueryCommand"));
  const auto answer = world.only<PresenceQueryResponseEvent>();
  ASSERT_TRUE(answer);
  // The answer repeats the id of the query, "5_5", which is how the asker pairs the two. No client
  // was created here, and the query is still answered, with the state "unknown".
  EXPECT_EQ(answer->messageId(), "5_5");
  EXPECT_EQ(answer->state, "unknown");
}

TEST(BellwakeActorDispatch, AnErrorEscapingAHandlerIsReportedWithAFreshId) {
  RelayActorWorld world;
  world.readyScripted();
  // The contact id does not parse, so the handler fails before it reaches the client, and the list
  // of tracked contacts stays empty.
  const auto track = std::make_shared<PresenceTrackCommand>(
      PresenceTrackKeys{.contactPeerId = "not a peer", .serverPeerId = world.serverPeerId()});
  world.tell(track);
  const auto status = world.only<BellwakeStatusEvent>();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, "error");
  // The error status has an id of its own, so it is not taken for the answer to the track command.
  EXPECT_NE(status->messageId(), track->messageId());
  bool logged = false;
  for (const LogRecord& r : world.logs.records()) {
    // The log record must hold the same text as the status and a stack trace too, which the status
    // event does not show.
    logged = logged || (r.message == "[BellwakeActor] ❌ Error: " + status->message.value_or("?") && r.stackTrace);
  }
  EXPECT_TRUE(logged);
  EXPECT_TRUE(world.scripted->tracked.empty());
  // The actor goes on.
  world.tell(std::make_shared<PresenceTrackCommand>(
      PresenceTrackKeys{.contactPeerId = world.ownPeerId(), .serverPeerId = world.serverPeerId()}));
  EXPECT_EQ(world.scripted->tracked.size(), 1u);
}

TEST(BellwakeActorStop, TheStopEndsTheClientAndReportsAFailureToStop) {
  struct Case {
    const char* name;
    std::optional<std::string> failStop;
    std::string line;
  };
  const Case cases[] = {
      {"a clean stop", std::nullopt, "[BellwakeActor] ✅ Client stopped"},
      {"a client that fails to stop", std::string("stuck"), "[BellwakeActor] ⚠️  Error stopping client: Bad state: stuck"},
  };
  for (const Case& c : cases) {
    RelayActorWorld world;
    world.readyScripted();
    // The failure is set once the client is running, so only the stop meets it. The actor's stop
    // completes in both cases, and a client that fails is asked once and not again.
    world.scripted->failStop = c.failStop;
    world.stopActor();
    EXPECT_TRUE(world.logged("[BellwakeActor] Stopping...")) << c.name;
    EXPECT_TRUE(world.logged(c.line)) << c.name;
    EXPECT_EQ(world.scripted->stops, 1) << c.name;
    // Nothing is heard from the client after the stop.
    relay::MailboxNotification n;
    n.mailboxPath = "inbox";
    // The scripted stream still accepts entries after the stop, so the missing read shows that the
    // actor has let go of its subscription.
    world.scripted->notificationsOut.add(n);
    world.loop->runUntilIdle();
    EXPECT_TRUE(world.scripted->retrieves.empty()) << c.name;
  }
  // A client never started is not stopped.
  RelayActorWorld world;
  world.spawnScripted();
  ASSERT_TRUE(world.create()->success);
  world.stopActor();
  EXPECT_EQ(world.scripted->stops, 0);
}

// ---- in the coordinator ----

TEST(BellwakeActorInTheCoordinator, TheCoordinatorMakesTheRelayActorWhenNoFactoryIsGiven) {
  testing::WorkerWorld world;
  relay::ScopedConsoleLines quiet{nullptr};
  auto serverHost = testing::startedMemoryHost(*world.loop, *world.network, 0x66);
  auto server = std::make_unique<qm::testing::FakeRelayServer>(*serverHost);
  P2PCoordinatorParts parts = testing::standInParts(world);
  parts.bellwakeActor = nullptr;
  const auto told = world.told;
  auto workers = std::make_shared<std::vector<std::shared_ptr<relay::SFClient>>>();
  // The factory is copied along with the parts and is called later by the coordinator, so it holds
  // the list through a shared pointer. Each call adds the client it was handed, which lets the
  // test see what the coordinator passes on.
  parts.documentFetchActor = [told, workers](SendToMain, std::shared_ptr<relay::SFClient> client) {
    workers->push_back(std::move(client));
    return std::make_shared<testing::StandInActor>("document-fetch", testing::Replies{}, told);
  };
  auto coordinator = world.loop->runUntilComplete(world.system->spawn(
      "p2p-coordinator", [parts] { return std::make_shared<P2PCoordinatorActor>(parts); }));
  InitializeP2PKeys keys = testing::testInitializeKeys();
  keys.config.enablePubSub = false;
  // The configured server is the loopback one, with the address it really listens on, so its host
  // had to be started before these keys are filled in.
  keys.bellwakeConfig->servers = {BellwakeServerInfo{.peerId = serverHost->peerId().toText(),
                                                     .address = serverHost->listenAddresses().at(0).toText(),
                                                     .priority = 1}};
  coordinator->tell(std::make_shared<InitializeP2PMessage>(std::move(keys)));
  world.loop->runUntilIdle();
  EXPECT_TRUE(world.logged("[P2PCoordinator] ✅ Bellwake client created"));
  EXPECT_TRUE(world.logged("[P2PCoordinator] ✅ Bellwake client started"));
  // The factory ran four times, once for each fetch worker, and the first worker was given a real
  // client and not null. That means the client existed before the workers were made.
  ASSERT_EQ(workers->size(), 4u);
  EXPECT_TRUE(workers->front());
  std::vector<std::string> relayStatuses;
  for (const P2PMessagePtr& m : world.sent) {
    if (const auto* s = dynamic_cast<const BellwakeStatusEvent*>(m.get())) relayStatuses.push_back(s->status);
  }
  EXPECT_EQ(relayStatuses, (std::vector<std::string>{"initialized", "started"}));
  // The order of the tear-down matters: the actors stop first, the loop then finishes their
  // pending work, and the list releases its hold on the client. The fake server goes before its
  // host, because it was built on that host.
  world.loop->runUntilComplete(world.system->shutdown());
  world.loop->runUntilIdle();
  workers->clear();
  server.reset();
  serverHost->stop();
}

}  // namespace
}  // namespace qm::app::p2p_worker
