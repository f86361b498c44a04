// The relay actor's mailbox commands with the real relay client against a
// loopback relay server on the in-memory network (a scripted client where
// only it can show the case): send, read with its retries, followed folders
// and announced deliveries, mark delivered, delete, expunge and claim.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/p2p_worker/bellwake_actor.h"
#include "app/p2p_worker/bellwake_actor_test_support.h"
#include "platform/value/json.h"

namespace qm::app::p2p_worker {
namespace {

using testing::relayBytes;
using testing::relayMessage;
using testing::relayPeerOf;
using testing::RelayActorWorld;

// Drives the actor through a RelayActorWorld: a test brings it to the wanted state, prepares the
// relay server, tells the actor a command, moves the virtual clock and then compares the messages
// sent, the log lines and the server's mailboxes. Many tests run a table of cases with a new world
// for each, so nothing carries over between them. Because time moves only through the loop, retry
// waits and server delays are checked to the millisecond. The constant is the peer number most
// stored messages come from.
constexpr std::uint8_t kMailboxSender = 0x70;

// Without keys this is a plain read of the inbox: no folder, no target peer and no start sequence.
// Tests that compare ids keep the returned command.
std::shared_ptr<BellwakeRetrieveMessagesCommand> mailboxRead(BellwakeRetrieveMessagesKeys keys = {}) {
  return std::make_shared<BellwakeRetrieveMessagesCommand>(std::move(keys));
}

// ---- read ----

TEST(BellwakeActorRetrieve, AReadBeforeTheStartSendsNothingAtAll) {
  // Two states before the start are covered: after spawn there is no client, and after the
  // creation there is one that is not started. The log lines differ in the _client value, which is
  // how the test knows that both reads were turned away for the right state.
  RelayActorWorld world;
  world.spawn();
  world.tell(mailboxRead());
  ASSERT_TRUE(world.create()->success);
  // Drops what the creation sent, so the check below sees the second read alone.
  world.sent.clear();
  world.tell(mailboxRead());
  EXPECT_TRUE(world.sent.empty());
  EXPECT_TRUE(world.logged("[BellwakeActor] ❌ Cannot retrieve: client not started (_isStarted=false, _client=false)"));
  EXPECT_TRUE(world.logged("[BellwakeActor] ❌ Cannot retrieve: client not started (_isStarted=false, _client=true)"));
}

// Shows which reads make a folder followed: those of the own mailbox without a start sequence, and
// no others. None of these folders gets a topic subscription.
TEST(BellwakeActorRetrieve, PlainReadsOfTheOwnMailboxAreFollowed) {
  const std::string other = relayPeerOf(kMailboxSender).toText();
  struct Case {
    const char* name;
    BellwakeRetrieveMessagesKeys keys;
    // What readFolders must hold after the reads. An absent value stands for the inbox, since the
    // actor keeps the folder as the command gave it.
    std::vector<std::optional<std::string>> followed;
  };
  const Case cases[] = {
      {"the inbox", {}, {std::nullopt}},
      {"a named folder", {.folderPath = "wallet/payment-results"}, {"wallet/payment-results"}},
      {"a read from a sequence", {.folderPath = "wallet/payment-results", .fromSequence = 3}, {}},
      {"another peer's mailbox", {.targetPeerId = other}, {}},
  };
  for (const Case& c : cases) {
    RelayActorWorld world;
    world.ready();
    world.tell(mailboxRead(c.keys));
    // The same read a second time must not add the folder again.
    world.tell(mailboxRead(c.keys));
    EXPECT_EQ(world.actor->readFolders(), c.followed) << c.name;
    EXPECT_TRUE(world.actor->announcedFolders().empty()) << c.name;
  }
}

// The two blocks differ in whether the world has publish-subscribe. With it, a second read must
// not subscribe again; without it, the second read tries again and warns again.
TEST(BellwakeActorRetrieve, TheTxStatusFolderIsFollowedOnOneTopicOrWarnedAboutWithoutPublishSubscribe) {
  {
    RelayActorWorld world(1, true);
    world.ready();
    world.tell(mailboxRead({.folderPath = "bsv/tx-status"}));
    world.tell(mailboxRead({.folderPath = "bsv/tx-status"}));
    const std::string topic = "/bellwake/mailbox/" + world.ownPeerId() + "/bsv/tx-status";
    // A count of one after two reads proves that the existing watch was found.
    EXPECT_EQ(world.loggedCount("[BellwakeActor] 📡 Following deliveries to bsv/tx-status on " + topic), 1u);
    EXPECT_EQ(world.actor->announcedFolders(), (std::vector<std::string>{"bsv/tx-status"}));
    // Other folders are not followed on a topic.
    world.tell(mailboxRead({.folderPath = "wallet/payment-results"}));
    EXPECT_EQ(world.actor->announcedFolders().size(), 1u);
  }
  {
    RelayActorWorld world;
    world.ready();
    world.tell(mailboxRead({.folderPath = "bsv/tx-status"}));
    world.tell(mailboxRead({.folderPath = "bsv/tx-status"}));
    const std::string warning =
        "[BellwakeActor] No PubSub: deliveries to bsv/tx-status are read only when the app reads it";
    std::size_t warned = 0;
    for (const LogRecord& r : world.logs.records()) warned += r.level == Level::WARNING && r.message == warning;
    // One warning for each read: a failed subscription leaves nothing behind that would keep the
    // next read from trying.
    EXPECT_EQ(warned, 2u);
    EXPECT_TRUE(world.actor->announcedFolders().empty());
  }
}

// Announcements go out at 0, 300 and 600 milliseconds. The timer set by the first fires at 1000,
// and the other two neither add a read nor push it back.
TEST(BellwakeActorRetrieve, ThreeAnnouncementsWithinOneSecondGiveOneReadASecondAfterTheFirst) {
  RelayActorWorld world(1, true);
  world.ready();
  world.tell(mailboxRead({.folderPath = "bsv/tx-status"}));
  // Lets the publish-subscribe meshes form first, so that the announcements reach the actor's
  // subscription. The status of the opening read is then cleared away.
  world.settleMeshes();
  world.sent.clear();
  p2p::GossipSub& announcer = *world.servers[0].pubSub;
  const std::string topic = sharedFolderTopic(world.ownPeerId(), "bsv/tx-status");
  for (int i = 0; i < 3; ++i) {
    // The text is arbitrary: the actor does not look into an announcement.
    announcer.publish(topic, relayBytes("{\"delivered\":" + std::to_string(i) + "}"));
    world.loop->advance(Duration::milliseconds(300));
  }
  // 0.9 seconds after the first: nothing read yet.
  EXPECT_TRUE(world.sent.empty());
  // The clock goes from 900 to 1050 milliseconds, past the one second mark. The mailbox is empty,
  // so the read shows as a status with 0 messages.
  world.loop->advance(Duration::milliseconds(150));
  EXPECT_EQ(world.loggedCount("[BellwakeActor] 📬 Delivery announced in bsv/tx-status: reading it"), 1u);
  EXPECT_EQ(world.statuses(), (std::vector<std::string>{"retrieved: Retrieved 0 message(s) from bsv/tx-status"}));
  // Enough time for a second read to show up, had the other two announcements left one pending.
  world.loop->advance(Duration::seconds(5));
  EXPECT_EQ(world.statuses().size(), 1u);
  // A later announcement reads again.
  announcer.publish(topic, relayBytes("{}"));
  // Proves that the pending mark was cleared by the first read; if it stayed, this announcement
  // would be ignored.
  world.loop->advance(Duration::seconds(2));
  EXPECT_EQ(world.statuses().size(), 2u);
}

// Five messages cover the cases in the announced folder: m1 sealed for this peer, m2 and m4 sealed
// for another, m3 flagged as compressed, and m5 plain. Just m1 and m5 may reach the app, and the
// other three must be gone from the server.
TEST(BellwakeActorRetrieve, TxStatusMessagesThatDidNotOpenOrAreCompressedAreDroppedAndDeleted) {
  RelayActorWorld world;
  world.ready();
  const p2p::PeerId own = world.host->peerId();
  const p2p::PeerId stranger = relayPeerOf(0x71);
  const std::string folder = "bsv/tx-status";
  // Sealed with the own peer as recipient, so the client can open it and the payload arrives as
  // plain text.
  auto sealedForUs = [&](const std::string& id, const std::string& text) {
    return relayMessage(id, own, kMailboxSender, testing::relaySealFor(kMailboxSender, own, folder, id, text), folder,
                        relay::SFMessageFlags::encrypted);
  };
  // Stored in the own mailbox but sealed for the stranger, so the client cannot open it and the
  // message keeps its encrypted flag.
  auto sealedForSomeoneElse = [&](const std::string& id, const std::string& inFolder) {
    return relayMessage(id, own, kMailboxSender,
                        testing::relaySealFor(kMailboxSender, stranger, inFolder, id, "not for you"), inFolder,
                        relay::SFMessageFlags::encrypted);
  };
  // Droppable messages stand between good ones, so the test would also notice a loop that stopped
  // at the first drop.
  world.server().store(sealedForUs("m1", R"({"txid":"aa"})"));
  world.server().store(sealedForSomeoneElse("m2", folder));
  world.server().store(relayMessage("m3", own, kMailboxSender, relayBytes("zipped"), folder,
                                    relay::SFMessageFlags::compressed));
  world.server().store(sealedForSomeoneElse("m4", folder));
  world.server().store(relayMessage("m5", own, kMailboxSender, relayBytes(R"({"txid":"bb"})"), folder));
  const auto read = mailboxRead({.folderPath = folder});
  world.tell(read);

  const auto received = world.sentOf<BellwakeMessageReceivedEvent>();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0]->bellwakeMessageId, "m1");
  EXPECT_EQ(received[0]->payload.asText(), base64Encode(std::string(R"({"txid":"aa"})")))
      << "opened with the key from the identity seed";
  EXPECT_EQ(received[1]->bellwakeMessageId, "m5");
  for (const auto& r : received) {
    EXPECT_EQ(r->folderPath, folder);
    EXPECT_EQ(r->senderPeerId, relayPeerOf(kMailboxSender).toText());
    EXPECT_EQ(r->priority, 1);
    EXPECT_TRUE(r->sequenceNumber);
    // The events have ids of their own; the status below is what carries the id of the read.
    EXPECT_NE(r->messageId(), read->messageId());
  }
  const auto status = world.only<BellwakeStatusEvent>();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->messageId(), read->messageId());
  // Five and not two: the count takes in the three dropped messages.
  EXPECT_EQ(status->message, "Retrieved 5 message(s) from bsv/tx-status");
  // The answer comes after the messages it counts.
  EXPECT_EQ(world.sent.back(), status);
  for (const std::string line : {"[BellwakeActor] Dropped m2 in bsv/tx-status: did not open",
                                 "[BellwakeActor] Dropped m3 in bsv/tx-status: compressed",
                                 "[BellwakeActor] Dropped m4 in bsv/tx-status: did not open"}) {
    // The two reasons are logged differently, so the lines also show which check each message
    // failed.
    EXPECT_TRUE(world.loggedAt(Level::WARNING, line)) << line;
  }
  std::vector<std::string> left;
  // Read from the server itself, since the deletion is neither awaited nor answered by the actor.
  for (const auto& stored : world.server().mailbox(own, folder)) left.push_back(stored.message.messageId);
  EXPECT_EQ(left, (std::vector<std::string>{"m1", "m5"}));

  // A sealed message in another folder is handed on as it is.
  world.sent.clear();
  // The same kind of message as m2, but in the inbox, where the drop rule does not apply: the
  // sealed bytes must come through unchanged.
  world.server().store(sealedForSomeoneElse("m6", "inbox"));
  world.tell(mailboxRead());
  const auto sealed = world.only<BellwakeMessageReceivedEvent>();
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->bellwakeMessageId, "m6");
  EXPECT_EQ(sealed->payload.asText(),
            base64Encode(testing::relaySealFor(kMailboxSender, stranger, "inbox", "m6", "not for you")));
}

// The attempts fall at 0, 2, 6 and 14 seconds. Until the last one has failed nothing is sent; then
// a single status reports the mailbox as unreachable.
TEST(BellwakeActorRetrieve, AFailingOwnReadIsTriedFourTimesTwoFourAndEightSecondsApart) {
  RelayActorWorld world;
  world.ready();
  // With the one server's host stopped, each attempt ends in a RetrieveFailedException, the
  // failure that is retried.
  world.servers[0].host->stop();
  const auto read = mailboxRead();
  world.tell(read);
  // On entry an attempt has just failed and its wait should be in the log. The step then stops one
  // millisecond short of the retry to show that nothing was sent early, and the last millisecond
  // sets it off.
  for (int wait : {2, 4, 8}) {
    bool logged = false;
    for (const std::string& m : world.logs.messages()) {
      logged = logged || (m.starts_with("[BellwakeActor] ⏳ Retrieve of inbox failed (RetrieveFailedException: ") &&
                          m.ends_with("); trying again in " + std::to_string(wait) + "s"));
    }
    EXPECT_TRUE(logged) << wait;
    world.loop->advance(Duration::seconds(wait) - Duration::milliseconds(1));
    EXPECT_TRUE(world.sent.empty()) << wait;
    world.loop->advance(Duration::milliseconds(1));
  }
  const auto status = world.only<BellwakeStatusEvent>();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->messageId(), read->messageId());
  EXPECT_EQ(status->status, "unreachable");
  // Compared by its start, since the rest of the text comes from the client.
  EXPECT_TRUE(status->message->starts_with("Could not read inbox: RetrieveFailedException: ")) << *status->message;
  bool gaveUp = false;
  for (const std::string& m : world.logs.messages()) {
    gaveUp = gaveUp || m.starts_with("[BellwakeActor] ❌ Retrieve of inbox failed 4 times: RetrieveFailedException: ");
  }
  EXPECT_TRUE(gaveUp);
  // Well beyond the 16 seconds that a further doubling would wait.
  world.loop->advance(Duration::seconds(60));
  EXPECT_EQ(world.sent.size(), 1u) << "no fifth attempt";
}

// One bad answer, then a good read: the messages and the status must look as if the first attempt
// had worked, with the id of the original command.
TEST(BellwakeActorRetrieve, ARetryThatSucceedsAnswersWithTheCommandsId) {
  RelayActorWorld world;
  world.ready();
  world.server().store(relayMessage("m1", world.host->peerId(), kMailboxSender, relayBytes("hello")));
  // Applies to the next access alone, so the retry gets the server's real answer. Bytes that are
  // no retrieve answer count as a failed read and not as an error, which is why a retry follows.
  world.server().answerNextAccessWith(relayBytes("not a retrieve answer"));
  const auto read = mailboxRead();
  world.tell(read);
  // The failed first attempt is not reported to the app, only logged.
  EXPECT_TRUE(world.sent.empty());
  world.loop->advance(Duration::seconds(2));
  ASSERT_EQ(world.sentOf<BellwakeMessageReceivedEvent>().size(), 1u);
  const auto status = world.only<BellwakeStatusEvent>();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->messageId(), read->messageId());
  EXPECT_EQ(status->message, "Retrieved 1 message(s) from inbox");
}

// Uses the scripted client, because the options passed on each attempt are what has to be
// compared.
TEST(BellwakeActorRetrieve, TheNamedServerIsUsedOnTheFirstAttemptOnly) {
  RelayActorWorld world;
  world.readyScripted();
  int calls = 0;
  // Fails the first call with the exception that is retried and gives the second an empty list.
  world.scripted->onRetrieve = [&calls](relay::RetrieveOptions) -> Future<std::vector<relay::SFMessage>> {
    if (++calls == 1) {
      return makeFailedFuture<std::vector<relay::SFMessage>>(
          std::make_exception_ptr(relay::RetrieveFailedException("Retrieval timed out")));
    }
    return makeReadyFuture(std::vector<relay::SFMessage>{});
  };
  world.tell(mailboxRead({.fromServerPeerId = world.serverPeerId()}));
  // Exactly the first retry delay, so the second attempt has run when the calls are counted.
  world.loop->advance(Duration::seconds(2));
  ASSERT_EQ(world.scripted->retrieves.size(), 2u);
  ASSERT_TRUE(world.scripted->retrieves[0].fromServer);
  EXPECT_EQ(world.scripted->retrieves[0].fromServer->toText(), world.serverPeerId());
  // Left empty on the retry, so the client is free to choose another server.
  EXPECT_FALSE(world.scripted->retrieves[1].fromServer);
  // Logged on both attempts, although the second does not use the server: the line is written
  // before the attempt number is looked at.
  EXPECT_EQ(world.loggedCount("[BellwakeActor] 🎯 Using specific server: " + world.serverPeerId()), 2u);
  EXPECT_EQ(world.statuses(), (std::vector<std::string>{"retrieved: Retrieved 0 message(s) from inbox"}));
}

// Collects the reads that end without a retry. Refusals keep the relay's reason and its status
// where there is one, texts that are no peer id become errors, and another peer's mailbox with no
// server reads as empty and not as unreachable.
TEST(BellwakeActorRetrieve, RefusalsErrorsAndOtherPeersMailboxes) {
  const std::string other = relayPeerOf(kMailboxSender).toText();
  struct Case {
    const char* name;
    std::function<void(RelayActorWorld&)> arrange;
    BellwakeRetrieveMessagesKeys keys;
    std::string status;
    std::string message;
    std::optional<std::int64_t> code;
  };
  // The two error cases give only the start of the message, because the rest is the parser's text.
  // A code is expected just for the refusals that had a status.
  const Case cases[] = {
      {"a refusal with a status", [](RelayActorWorld& w) { w.server().refuseAccess("access denied", 403); }, {},
       "refused", "access denied", 403},
      {"a refusal without one", [](RelayActorWorld& w) { w.server().refuseAccess("quota", std::nullopt); }, {},
       "refused", "quota", std::nullopt},
      {"another peer's unknown mailbox", [](RelayActorWorld&) {}, {.targetPeerId = other}, "refused",
       "mailbox not found", 404},
      {"another peer's mailbox with no server", [](RelayActorWorld& w) { w.servers[0].host->stop(); },
       {.targetPeerId = other}, "retrieved", "Retrieved 0 message(s) from inbox", std::nullopt},
      {"a target that is no peer id", [](RelayActorWorld&) {}, {.targetPeerId = "nobody"}, "error",
       "Retrieval error: ", std::nullopt},
      {"a server that is no peer id", [](RelayActorWorld&) {}, {.fromServerPeerId = "nobody"}, "error",
       "Retrieval error: ", std::nullopt},
  };
  for (const Case& c : cases) {
    RelayActorWorld world;
    world.ready();
    c.arrange(world);
    const auto read = mailboxRead(c.keys);
    world.tell(read);
    // Longer than the 14 seconds of a full series of retries, so a second answer to the same
    // command would be seen.
    world.loop->advance(Duration::seconds(30));
    // The answer; a redial later may read the followed inbox again, with
    // ids of its own.
    std::shared_ptr<const BellwakeStatusEvent> status;
    // Picks the status by the id of the command, and fails if two statuses have it.
    for (const auto& s : world.sentOf<BellwakeStatusEvent>()) {
      if (s->messageId() == read->messageId()) {
        EXPECT_FALSE(status) << c.name << ": answered twice";
        status = s;
      }
    }
    ASSERT_TRUE(status) << c.name;
    EXPECT_EQ(status->status, c.status) << c.name;
    EXPECT_TRUE(status->message->starts_with(c.message)) << c.name << ": " << *status->message;
    EXPECT_EQ(status->code, c.code) << c.name;
  }
}

// ---- send ----

TEST(BellwakeActorSend, SendsAndTheirAnswers) {
  // Decoded by the actor before sending, so the stored message is compared with the plain bytes
  // further down.
  const std::string payload = base64Encode(std::string("to the inbox"));
  // "arrange" prepares the server and "change" alters the keys of an otherwise valid command;
  // either may be null. "messageStart" is a prefix, as ids and parser texts vary.
  struct Case {
    const char* name;
    bool started;
    std::function<void(RelayActorWorld&)> arrange;
    std::function<void(BellwakeSendMessageKeys&)> change;
    std::string status;
    std::string messageStart;
  };
  // The last case is turned down by the server and reads "Failed to send: ", while the cases with
  // bad keys fail before anything is sent and read "Send error: ".
  const Case cases[] = {
      {"not started", false, nullptr, nullptr, "error", "Client not started"},
      {"sent", true, nullptr, nullptr, "sent", "Message sent: "},
      {"a priority of 4", true, nullptr, [](BellwakeSendMessageKeys& k) { k.priority = 4; }, "error",
       "Send error: Invalid argument(s): Invalid priority value: 4 (must be 0-3)"},
      {"a payload that is not base64", true, nullptr, [](BellwakeSendMessageKeys& k) { k.payload = Value("*not*"); },
       "error", "Send error: "},
      {"a recipient that is no peer id", true, nullptr,
       [](BellwakeSendMessageKeys& k) { k.recipientPeerId = "nobody"; }, "error", "Send error: "},
      {"a server that refuses", true, [](RelayActorWorld& w) { w.server().refuseStores("mailbox full"); }, nullptr,
       "error", "Failed to send: "},
  };
  for (const Case& c : cases) {
    RelayActorWorld world;
    if (c.started) {
      world.ready();
    } else {
      // Spawned without a creation, so there is no client at all.
      world.spawn();
    }
    if (c.arrange) c.arrange(world);
    // None of the optional keys is left out, so the sent case can check that folder, priority and
    // persistence all reach the server.
    BellwakeSendMessageKeys keys{.recipientPeerId = relayPeerOf(kMailboxSender).toText(),
                                 .payload = Value(payload),
                                 .folderPath = "wallet/payment-results",
                                 .priority = 2,
                                 .persistent = true};
    if (c.change) c.change(keys);
    const auto command = std::make_shared<BellwakeSendMessageCommand>(keys);
    world.tell(command);
    // Time for sends that do not settle at once; after it exactly one status is expected.
    world.loop->advance(Duration::seconds(10));
    const auto status = world.only<BellwakeStatusEvent>();
    ASSERT_TRUE(status) << c.name;
    EXPECT_EQ(status->messageId(), command->messageId()) << c.name;
    EXPECT_EQ(status->status, c.status) << c.name;
    EXPECT_TRUE(status->message->starts_with(c.messageStart)) << c.name << ": " << *status->message;
    if (c.status == "sent") {
      const auto stored = world.server().mailbox(relayPeerOf(kMailboxSender), "wallet/payment-results");
      ASSERT_EQ(stored.size(), 1u) << c.name;
      // The id told to the app must be the one the server stored, as the app has no other handle
      // on the message.
      EXPECT_EQ(*status->message, "Message sent: " + stored[0].message.messageId) << c.name;
      EXPECT_EQ(stored[0].message.payload, relayBytes("to the inbox")) << c.name;
      // The value 2 in the command stands for high on the relay's side.
      EXPECT_EQ(stored[0].message.priority, relay::MessagePriority::high) << c.name;
      EXPECT_TRUE(stored[0].message.persistent) << c.name;
      EXPECT_TRUE(world.logged("[BellwakeActor] 📤 Sending message to " + keys.recipientPeerId + "... (persistent: true)"))
          << c.name;
    }
  }
}

// ---- mark delivered, delete, expunge ----

TEST(BellwakeActorMarkDelivered, TheAnswerIsASuccessOnlyWhenTheRelayMarked) {
  // The rule under test: success is reported only when the relay acknowledged and said that it
  // marked. A missing acknowledgement and one that says it failed are both failures with a count
  // of 0.
  struct Case {
    const char* name;
    bool started;
    std::function<void(RelayActorWorld&)> arrange;
    bool success;
    std::int64_t updated;
    std::optional<std::string> error;
  };
  // Builds the relay's own acknowledgement as JSON bytes, so a case can make the server say
  // something its mailbox would not.
  auto ack = [](bool success, std::int64_t count, std::optional<std::string> text) {
    return relayBytes(jsonEncode(relay::MarkDeliveredAck({success, count, std::move(text)}).toJson()));
  };
  // The last acknowledgement claims 2 updated messages together with a failure. The answer must
  // still say 0, and the actor supplies a text because the relay gave none.
  const Case cases[] = {
      {"not started", false, nullptr, false, 0, "Client not started"},
      {"acknowledged", true, nullptr, true, 2, std::nullopt},
      {"no acknowledgement", true, [](RelayActorWorld& w) { w.server().answerAfter(Duration::seconds(10)); }, false, 0,
       "Mark delivered operation returned null"},
      {"an acknowledgement that says it failed", true,
       [ack](RelayActorWorld& w) { w.server().answerNextAccessWith(ack(false, 0, "mailbox locked")); }, false, 0,
       "mailbox locked"},
      {"one that failed without a text", true,
       [ack](RelayActorWorld& w) { w.server().answerNextAccessWith(ack(false, 2, std::nullopt)); }, false, 0,
       "Mark delivered was refused by the relay server"},
  };
  for (const Case& c : cases) {
    RelayActorWorld world;
    if (c.started) {
      world.ready();
    } else {
      world.spawn();
    }
    const p2p::PeerId own = world.host->peerId();
    world.server().store(relayMessage("m1", own, kMailboxSender, relayBytes("a")));
    world.server().store(relayMessage("m2", own, kMailboxSender, relayBytes("b")));
    // After the messages are stored, so a delayed or replaced answer affects the command under
    // test.
    if (c.arrange) c.arrange(world);
    const auto command = std::make_shared<BellwakeMarkDeliveredCommand>(
        BellwakeMarkDeliveredKeys{.bellwakeMessageIds = {"m1", "m2"}, .folderPath = "inbox"});
    world.tell(command);
    // Longer than the 10 seconds by which the server delays its answer in one case, so a late
    // acknowledgement would also have arrived and must not bring a second answer.
    world.loop->advance(Duration::seconds(20));
    const auto answer = world.only<BellwakeMarkDeliveredResponse>();
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->messageId(), command->messageId()) << c.name;
    EXPECT_EQ(answer->success, c.success) << c.name;
    EXPECT_EQ(answer->updatedCount, c.updated) << c.name;
    EXPECT_EQ(answer->error, c.error) << c.name;
  }
}

// The log is the one place where the outcome of a delete can be seen, so each case is checked by
// its line, and nothing at all may be sent.
TEST(BellwakeActorDelete, DeletionsAreNeverAnsweredOnlyLogged) {
  struct Case {
    const char* name;
    bool started;
    std::function<void(RelayActorWorld&)> arrange;
    std::string line;
  };
  const Case cases[] = {
      {"not started", false, nullptr, "[BellwakeActor] ⚠️  Cannot delete messages: client not started"},
      {"one of two found", true, nullptr, "[BellwakeActor] 🗑️ Deleted 1 of 2 message(s) on the server"},
      {"no answer", true, [](RelayActorWorld& w) { w.server().answerAfter(Duration::seconds(10)); },
       "[BellwakeActor] ❌ Delete of 2 message(s) got no answer; the next retrieval offers them again and they are "
       "deleted then"},
  };
  for (const Case& c : cases) {
    RelayActorWorld world;
    if (c.started) {
      world.ready();
    } else {
      world.spawn();
    }
    world.server().store(relayMessage("m1", world.host->peerId(), kMailboxSender, relayBytes("a")));
    if (c.arrange) c.arrange(world);
    // Two ids with only "m1" in the mailbox: the count asked for and the count deleted differ,
    // which the line "1 of 2" must show.
    world.tell(std::make_shared<BellwakeDeleteMessagesCommand>(
        BellwakeDeleteMessagesKeys{.bellwakeMessageIds = {"m1", "gone"}}));
    world.loop->advance(Duration::seconds(20));
    EXPECT_TRUE(world.sent.empty()) << c.name;
    EXPECT_TRUE(world.logged(c.line)) << c.name;
  }
}

// Covers an expunge with and without a folder. With two messages in two folders, the count of 2
// proves that an absent folder means all of them and not the inbox.
TEST(BellwakeActorExpunge, AnExpungeOfAllFoldersAndItsFailures) {
  struct Case {
    const char* name;
    bool started;
    std::optional<std::string> folder;
    std::function<void(RelayActorWorld&)> arrange;
    bool success;
    std::int64_t deleted;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"not started", false, std::nullopt, nullptr, false, 0, "Client not started"},
      {"all folders", true, std::nullopt, nullptr, true, 2, std::nullopt},
      {"no acknowledgement", true, "inbox",
       [](RelayActorWorld& w) { w.server().answerAfter(Duration::seconds(10)); }, false, 0,
       "Expunge operation returned null"},
      {"an acknowledgement that says it failed", true, std::nullopt,
       [](RelayActorWorld& w) {
         // A count of 0 with a failure and its reason: the text "read only" must reach the answer
         // unchanged.
         w.server().answerNextAccessWith(
             relayBytes(jsonEncode(relay::DeletedCountFields{false, 0, std::string("read only")}.toJson())));
       },
       false, 0, "read only"},
  };
  for (const Case& c : cases) {
    RelayActorWorld world;
    if (c.started) {
      world.ready();
    } else {
      world.spawn();
    }
    const p2p::PeerId own = world.host->peerId();
    world.server().store(relayMessage("m1", own, kMailboxSender, relayBytes("a")));
    world.server().store(relayMessage("m2", own, kMailboxSender, relayBytes("b"), "wallet/payment-results"));
    // Both messages are marked as delivered before the expunge, in one command without a folder
    // although they lie in different ones. The answer to it is then cleared, so that the expunge's
    // answer stands alone.
    if (c.started) {
      world.tell(std::make_shared<BellwakeMarkDeliveredCommand>(
          BellwakeMarkDeliveredKeys{.bellwakeMessageIds = {"m1", "m2"}}));
      world.sent.clear();
    }
    // Has to come after the marking: answerNextAccessWith replaces the answer to the next access,
    // and the mark command would use it up.
    if (c.arrange) c.arrange(world);
    const auto command = std::make_shared<BellwakeExpungeCommand>(BellwakeExpungeKeys{.folderPath = c.folder});
    world.tell(command);
    world.loop->advance(Duration::seconds(20));
    const auto answer = world.only<BellwakeExpungeResponse>();
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->messageId(), command->messageId()) << c.name;
    EXPECT_EQ(answer->success, c.success) << c.name;
    EXPECT_EQ(answer->deletedCount, c.deleted) << c.name;
    EXPECT_EQ(answer->error, c.error) << c.name;
    if (c.started && !c.folder) {
      // The log names all folders when the command has none.
      EXPECT_TRUE(world.logged("[BellwakeActor] 🗑️ Expunging messages from all folders...")) << c.name;
    }
  }
}

// ---- claim ----

TEST(BellwakeActorClaim, ClaimsFromAnotherPeersClaimMailbox) {
  // The mailbox belongs to another peer, unlike in the tests above, and what a claim may do
  // depends on the type the server has for the folder.
  const p2p::PeerId owner = relayPeerOf(0x72);
  struct Case {
    const char* name;
    bool started;
    std::function<void(RelayActorWorld&)> arrange;
    std::string target;
    bool success;
    bool payload;
    std::optional<std::int64_t> status;
    std::string errorStart;
  };
  // An empty claim folder succeeds without a payload, while a folder of another type is refused
  // with 403. With no server the claim fails at once, without a status and without retries.
  const Case cases[] = {
      {"not started", false, nullptr, owner.toText(), false, false, std::nullopt, "Client not started"},
      {"one message", true,
       [owner](RelayActorWorld& w) {
         w.server().setMailboxType(owner, "claims/one", relay::MailboxType::claim);
         w.server().store(relayMessage("c1", owner, kMailboxSender, relayBytes("claimed bytes"), "claims/one"));
       },
       owner.toText(), true, true, std::nullopt, ""},
      {"an empty claim folder", true,
       [owner](RelayActorWorld& w) { w.server().setMailboxType(owner, "claims/one", relay::MailboxType::claim); },
       owner.toText(), true, false, std::nullopt, ""},
      {"a folder that is no claim mailbox", true, nullptr, owner.toText(), false, false, 403,
       "RetrieveRefusedException(403): not a claim mailbox"},
      {"no server", true, [](RelayActorWorld& w) { w.servers[0].host->stop(); }, owner.toText(), false, false,
       std::nullopt, "RetrieveFailedException: "},
      {"a target that is no peer id", true, nullptr, "nobody", false, false, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    RelayActorWorld world;
    if (c.started) {
      world.ready();
    } else {
      world.spawn();
    }
    // Null where the server's default state is the case itself, such as a folder that was not made
    // a claim mailbox.
    if (c.arrange) c.arrange(world);
    const auto command = std::make_shared<BellwakeClaimMessageCommand>(
        BellwakeClaimMessageKeys{.targetPeerId = c.target, .folderPath = "claims/one"});
    world.tell(command);
    world.loop->advance(Duration::seconds(20));
    const auto answer = world.only<BellwakeClaimMessageResponse>();
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->messageId(), command->messageId()) << c.name;
    EXPECT_EQ(answer->success, c.success) << c.name;
    // Payload and sender must be there together or not at all, so both are held against the same
    // flag.
    EXPECT_EQ(!answer->payload.isNull(), c.payload) << c.name;
    EXPECT_EQ(answer->senderPeerId.has_value(), c.payload) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
    if (c.success) {
      EXPECT_FALSE(answer->error) << c.name;
    } else {
      ASSERT_TRUE(answer->error) << c.name;
      // An empty errorStart matches any text, so for the target that is no peer id only the
      // presence of an error is checked.
      EXPECT_TRUE(answer->error->starts_with(c.errorStart)) << c.name << ": " << *answer->error;
    }
    if (c.payload) {
      // Compared in base64, the form in which the answer carries the claimed bytes.
      EXPECT_EQ(answer->payload.asText(), base64Encode(std::string("claimed bytes"))) << c.name;
      EXPECT_EQ(answer->senderPeerId, relayPeerOf(kMailboxSender).toText()) << c.name;
      EXPECT_TRUE(world.logged("[BellwakeActor] Claim from claims/one: one message")) << c.name;
    }
  }
}

}  // namespace
}  // namespace qm::app::p2p_worker
