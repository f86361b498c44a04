// Whatever the relay actor receives, no line it (or the relay client under
// it) logs or prints carries the identity seed or a payload: every command
// and answer of the relay families, the creation command, messages of other
// families, in working and in failing forms, and messages read from the
// mailbox.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/p2p_worker/bellwake_actor.h"
#include "app/p2p_worker/bellwake_actor_test_support.h"
#include "platform/value/hex.h"

namespace qm::app::p2p_worker {
namespace {

using testing::relayBytes;
using testing::relayPeerOf;
using testing::RelayActorWorld;

TEST(BellwakeActorLogs, NoLineCarriesTheSeedOrAPayload) {
  RelayActorWorld world(1, true);
  world.spawn();
  const auto create = world.createCommand();
  ASSERT_TRUE(world.create(create)->success);
  ASSERT_TRUE(world.start()->success);
  const std::string own = world.ownPeerId();
  const std::string other = relayPeerOf(0x76).toText();

  const std::string secretText = "the secret words of a payload";
  const std::string secret = base64Encode(secretText);
  // A text that is not base64, so it reaches the decoders' errors.
  const std::string brokenSecret = "the*secret*words*of*a*payload";
  const std::vector<std::string> forbidden = {
      secretText,
      secret,
      brokenSecret,
      base64Encode(create->identitySeed.view()),
      hexEncode(create->identitySeed.view()),
  };

  // The mailbox holds a message with the secret, plain and sealed.
  world.server().store(testing::relayMessage("m1", world.host->peerId(), 0x76, relayBytes(secretText)));
  world.server().store(testing::relayMessage(
      "m2", world.host->peerId(), 0x76, testing::relaySealFor(0x76, world.host->peerId(), "inbox", "m2", secretText),
      "inbox", relay::SFMessageFlags::encrypted));
  world.server().setMailboxType(relayPeerOf(0x76), "claims", relay::MailboxType::claim);
  world.server().store(testing::relayMessage("c1", relayPeerOf(0x76), 0x77, relayBytes(secretText), "claims"));

  std::vector<P2PMessagePtr> messages;
  for (const std::string& payload : {secret, brokenSecret}) {
    messages.push_back(std::make_shared<BellwakeSendMessageCommand>(
        BellwakeSendMessageKeys{.recipientPeerId = other, .payload = Value(payload)}));
    messages.push_back(std::make_shared<BellwakeSendMessageCommand>(
        BellwakeSendMessageKeys{.recipientPeerId = other, .payload = Value(payload), .priority = 9}));
    messages.push_back(std::make_shared<BellwakePutDocumentCommand>(
        BellwakePutDocumentKeys{.path = "doc", .contentBase64 = Value(payload), .contentType = "text/plain"}));
    messages.push_back(std::make_shared<BellwakeAppendFeedEntryCommand>(
        BellwakeAppendFeedEntryKeys{.path = "feed", .contentBase64 = Value(payload)}));
    // Answers and events are not commands of the actor: logged by type.
    messages.push_back(std::make_shared<BellwakeMessageReceivedEvent>(
        BellwakeMessageReceivedKeys{.bellwakeMessageId = "x", .senderPeerId = other, .payload = Value(payload)}));
    messages.push_back(std::make_shared<BellwakeClaimMessageResponse>(
        BellwakeClaimMessageResponseKeys{.success = true, .payload = Value(payload)}));
    messages.push_back(std::make_shared<BellwakeDocumentResponseEvent>(
        BellwakeDocumentResponseKeys{.status = 200, .contentBase64 = Value(payload)}));
  }
  messages.push_back(std::make_shared<BellwakeCreateFeedCommand>(BellwakeCreateFeedKeys{.path = "feed", .title = "t"}));
  messages.push_back(std::make_shared<BellwakeAppendFeedEntryCommand>(
      BellwakeAppendFeedEntryKeys{.path = "feed", .contentBase64 = Value(secret)}));
  messages.push_back(std::make_shared<BellwakeRetrieveMessagesCommand>());
  messages.push_back(std::make_shared<BellwakeClaimMessageCommand>(
      BellwakeClaimMessageKeys{.targetPeerId = relayPeerOf(0x76).toText(), .folderPath = "claims"}));
  messages.push_back(std::make_shared<BellwakeGetDocumentCommand>(BellwakeGetDocumentKeys{.ownerPeerId = own, .path = "doc"}));
  messages.push_back(std::make_shared<BellwakeGetFeedEntriesCommand>(
      BellwakeGetFeedEntriesKeys{.ownerPeerId = own, .path = "feed"}));
  messages.push_back(std::make_shared<BellwakeBatchGetFeedEntriesCommand>(BellwakeBatchGetFeedEntriesKeys{
      .queries = {Value::map({{"ownerPeerId", own}, {"path", "feed"}, {"note", secret}}).asMap()}}));
  messages.push_back(std::make_shared<DirectoryJoinCommand>(
      DirectoryJoinKeys{.displayName = "Ann", .extras = Value::map({{"note", secret}}).asMap()}));
  messages.push_back(std::make_shared<BellwakeMarkDeliveredCommand>(
      BellwakeMarkDeliveredKeys{.bellwakeMessageIds = {"m1", "m2"}}));
  messages.push_back(std::make_shared<BellwakeDeleteMessagesCommand>(BellwakeDeleteMessagesKeys{.bellwakeMessageIds = {"m1"}}));
  messages.push_back(std::make_shared<BellwakeExpungeCommand>());
  messages.push_back(std::make_shared<BellwakeDeleteOwnDocumentsCommand>());
  // Messages of other families, among them the worker's start with the seed.
  messages.push_back(std::make_shared<InitializeP2PMessage>(testing::testInitializeKeys()));
  messages.push_back(std::make_shared<P2PStatusEvent>(P2PStatusKeys{.status = "x", .message = secret}));
  messages.push_back(std::make_shared<PublishToTopicCommand>(
      PublishToTopicKeys{.topic = "t", .data = Value::map({{"secret", secret}}).asMap()}));

  for (const P2PMessagePtr& m : messages) world.tell(m);
  // A second creation carries the seed once more; a malformed one too.
  world.ask(world.createCommand());
  auto broken = world.createCommand();
  broken->identitySeed = testing::relaySeedOf(0x51, 31);
  world.ask(broken);
  world.loop->advance(Duration::seconds(60));

  // The reads did hand the payload on, so the test saw it pass.
  bool handedOn = false;
  for (const auto& r : world.sentOf<BellwakeMessageReceivedEvent>()) handedOn = handedOn || r->payload.asText() == secret;
  EXPECT_TRUE(handedOn);

  std::vector<std::string> seedForms = forbidden;
  seedForms.push_back(std::string(testing::kTestSeedBase64));
  ASSERT_FALSE(world.logs.lines().empty());
  for (const std::string& line : world.logs.lines()) {
    for (const std::string& f : seedForms) EXPECT_EQ(line.find(f), std::string::npos) << f << " in: " << line;
  }
  for (const std::string& line : world.consoleLines) {
    for (const std::string& f : seedForms) EXPECT_EQ(line.find(f), std::string::npos) << f << " in: " << line;
  }
  // Nor does any status the actor reports.
  for (const auto& s : world.sentOf<BellwakeStatusEvent>()) {
    for (const std::string& f : seedForms) {
      EXPECT_EQ(s->message.value_or("").find(f), std::string::npos) << f << " in: " << *s->message;
    }
  }
}

}  // namespace
}  // namespace qm::app::p2p_worker
