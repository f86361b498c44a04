#include "app/services/peer_sessions/coordinator_mailboxes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/p2p_worker/bellwake_mailbox_messages.h"
#include "app/services/p2p_answering_root_for_test.h"
#include "app/services/peer_sessions/peer_session_exception.h"
#include "platform/value/base64.h"

namespace qm::app::peer_sessions {
namespace {

namespace bw = p2p_worker;
using p2p_service::testing::answeringRig;
using p2p_service::testing::answerWith;
using p2p_service::testing::CommandAnswer;
using p2p_service::testing::CoordinatorRig;
using p2p_service::testing::settleValue;
using p2p_worker::P2PIsolateMessage;
using p2p_worker::P2PMessagePtr;

P2PMessagePtr received(std::string sender, std::string folder, crypto::Bytes payload, std::int64_t sequence) {
  return std::make_shared<const bw::BellwakeMessageReceivedEvent>(
      bw::BellwakeMessageReceivedKeys{.bellwakeMessageId = "m" + std::to_string(sequence),
                                      .senderPeerId = std::move(sender),
                                      .payload = Value(base64Encode(payload)),
                                      .folderPath = std::move(folder),
                                      .sequenceNumber = sequence});
}

// Answers a peer-folder read with these messages, then this status under
// the read's id (none: no status at all).
CommandAnswer readAnswer(std::vector<P2PMessagePtr> messages, std::optional<bw::BellwakeStatusKeys> status) {
  return [messages, status](const P2PIsolateMessage& c) {
    std::vector<P2PMessagePtr> out = messages;
    if (status) out.push_back(std::make_shared<const bw::BellwakeStatusEvent>(*status, c.messageId()));
    return out;
  };
}

TEST(CoordinatorPeerMailboxesTest, RetrieveEndsByTheRelaysStatusForItsRequest) {
  struct Case {
    const char* name;
    std::optional<bw::BellwakeStatusKeys> status;
    std::optional<std::string> failure;  // the exception's text
    std::size_t messages;
    Duration atLeast;
  };
  const Case cases[] = {
      {"retrieved", bw::BellwakeStatusKeys{.status = "retrieved"}, std::nullopt, 2, Duration()},
      {"refused 404", bw::BellwakeStatusKeys{.status = "refused", .message = "no such mailbox", .code = 404},
       "PeerSessionException(noBundle): 12D3KooWpeer has no mailbox at signal/v2/bundle", 0, Duration()},
      {"refused 500", bw::BellwakeStatusKeys{.status = "refused", .message = "busy", .code = 500},
       "PeerSessionException(noAnswer): the server refused (500): busy", 0, Duration()},
      {"error", bw::BellwakeStatusKeys{.status = "error", .message = "relay gone"},
       "PeerSessionException(noAnswer): relay gone", 0, Duration()},
      {"unreachable, then nothing", bw::BellwakeStatusKeys{.status = "unreachable", .message = "dial failed"},
       "PeerSessionException(noAnswer): the server did not answer", 0, Duration::seconds(30)},
      {"no status", std::nullopt, "PeerSessionException(noAnswer): the server did not answer", 0,
       Duration::seconds(30)},
  };
  for (const Case& c : cases) {
    const std::vector<P2PMessagePtr> messages = {
        received("12D3KooWpeer", "signal/v2/bundle", {1}, 3),
        received("12D3KooWother", "signal/v2/bundle", {9}, 4),
        received("12D3KooWpeer", "signal/v2/app", {9}, 5),
        received("12D3KooWpeer", "signal/v2/bundle", {2}, 6),
    };
    CoordinatorRig rig(answeringRig({{"BellwakeRetrieveMessages", readAnswer(messages, c.status)}}));
    rig.up();
    CoordinatorPeerMailboxes mailboxes(rig.coordinator);
    const DateTime asked = loopNow();
    std::string error;
    auto read = settleValue(rig, mailboxes.retrieve("12D3KooWpeer", "signal/v2/bundle"), &error);
    EXPECT_GE(loopNow().difference(asked), c.atLeast) << c.name;
    if (c.failure) {
      EXPECT_FALSE(read.has_value()) << c.name;
      EXPECT_EQ(error, *c.failure) << c.name;
      continue;
    }
    ASSERT_TRUE(read.has_value()) << c.name << ": " << error;
    ASSERT_EQ(read->size(), c.messages) << c.name;
    EXPECT_EQ((*read)[0].payload, crypto::Bytes{1}) << c.name;
    EXPECT_EQ((*read)[0].sequence, 3) << c.name;
    EXPECT_EQ((*read)[1].payload, crypto::Bytes{2}) << c.name;
    EXPECT_EQ((*read)[1].sender, "12D3KooWpeer") << c.name;
  }
}

TEST(CoordinatorPeerMailboxesTest, RetrieveAsksForTenFromTheFirstUnderAFreshId) {
  auto asked = std::make_shared<std::vector<std::string>>();
  CoordinatorRig rig(answeringRig({{"BellwakeRetrieveMessages", [](const P2PIsolateMessage& c) {
                                      const auto& r = dynamic_cast<const bw::BellwakeRetrieveMessagesCommand&>(c);
                                      return std::vector<P2PMessagePtr>{std::make_shared<const bw::BellwakeStatusEvent>(
                                          bw::BellwakeStatusKeys{.status = "retrieved",
                                                                 .message = r.targetPeerId.value_or("") + " " +
                                                                            std::to_string(r.maxMessages.value_or(0)) +
                                                                            " " + std::to_string(r.fromSequence.value_or(0))},
                                          c.messageId())};
                                    }}}));
  rig.up();
  CoordinatorPeerMailboxes mailboxes(rig.coordinator);
  EXPECT_TRUE(settleValue(rig, mailboxes.retrieve("12D3KooWpeer", "f")).has_value());
  EXPECT_TRUE(settleValue(rig, mailboxes.retrieve("12D3KooWpeer", "f")).has_value());
  EXPECT_EQ(rig.consoleCount("[P2PCoordinator] 📬 Bellwake status: retrieved - 12D3KooWpeer 10 1"), 2u);
}

TEST(CoordinatorPeerMailboxesTest, RetrieveBeforeTheStartIsNoAnswer) {
  CoordinatorRig rig(answeringRig({}));
  CoordinatorPeerMailboxes mailboxes(rig.coordinator);
  std::string error;
  EXPECT_FALSE(settleValue(rig, mailboxes.retrieve("p", "f"), &error).has_value());
  EXPECT_EQ(error, "PeerSessionException(noAnswer): P2P is not started");
  auto claimed = settleValue(rig, mailboxes.claim("p", "f"));
  ASSERT_TRUE(claimed.has_value());
  EXPECT_FALSE(claimed->has_value());
}

TEST(CoordinatorPeerMailboxesTest, ClaimGivesTheDecodedMessageOrNone) {
  struct Case {
    const char* name;
    CommandAnswer answer;
    std::optional<std::string> sender;  // none: no message
  };
  const Case cases[] = {
      {"a message with its sender",
       answerWith<bw::BellwakeClaimMessageResponse>(bw::BellwakeClaimMessageResponseKeys{
           .success = true, .payload = Value(base64Encode(crypto::Bytes{7, 8})), .senderPeerId = "12D3KooWsender"}),
       "12D3KooWsender"},
      {"a message without a sender",
       answerWith<bw::BellwakeClaimMessageResponse>(
           bw::BellwakeClaimMessageResponseKeys{.success = true, .payload = Value(base64Encode(crypto::Bytes{7, 8}))}),
       "12D3KooWpeer"},
      {"success false", answerWith<bw::BellwakeClaimMessageResponse>(bw::BellwakeClaimMessageResponseKeys{.success = false}),
       std::nullopt},
      {"no payload", answerWith<bw::BellwakeClaimMessageResponse>(bw::BellwakeClaimMessageResponseKeys{.success = true}),
       std::nullopt},
      {"no answer", p2p_service::testing::silentAnswer(), std::nullopt},
  };
  for (const Case& c : cases) {
    CoordinatorRig rig(answeringRig({{"BellwakeClaimMessage", c.answer}}));
    rig.up();
    CoordinatorPeerMailboxes mailboxes(rig.coordinator);
    std::string error;
    auto claimed = settleValue(rig, mailboxes.claim("12D3KooWpeer", "signal/v2/one-time-keys"), &error);
    ASSERT_TRUE(claimed.has_value()) << c.name << ": " << error;
    ASSERT_EQ(claimed->has_value(), c.sender.has_value()) << c.name;
    if (!c.sender) continue;
    EXPECT_EQ((*claimed)->payload, (crypto::Bytes{7, 8})) << c.name;
    EXPECT_EQ((*claimed)->sender, *c.sender) << c.name;
    EXPECT_FALSE((*claimed)->sequence.has_value()) << c.name;
  }
}

TEST(CoordinatorMailboxesTest, OwnMailboxesGoThroughTheCoordinator) {
  CoordinatorRig rig(answeringRig(
      {{"BellwakeCreateMailbox",
        [](const P2PIsolateMessage& c) {
          const auto& create = dynamic_cast<const bw::BellwakeCreateMailboxCommand&>(c);
          const bool asExpected = create.retentionDays == 30 && create.retentionCount == 5 && !create.maxMessages;
          return std::vector<P2PMessagePtr>{std::make_shared<const bw::BellwakeMailboxCreatedResponse>(
              bw::BellwakeDoneKeys{.success = asExpected}, c.messageId())};
        }},
       {"BellwakeGetMailboxInfo",
        answerWith<bw::BellwakeMailboxInfoResponse>(bw::BellwakeMailboxInfoKeys{.success = true, .mailboxType = "claim"})},
       {"BellwakeSendMessage", [](const P2PIsolateMessage& c) {
          const auto& send = dynamic_cast<const bw::BellwakeSendMessageCommand&>(c);
          const bool toSelf = send.recipientPeerId == "12D3KooWScriptedPeer" && send.persistent && send.priority == 1;
          return std::vector<P2PMessagePtr>{std::make_shared<const bw::BellwakeStatusEvent>(
              bw::BellwakeStatusKeys{.status = toSelf ? "sent" : "error"}, c.messageId())};
        }}}));
  CoordinatorMailboxes mailboxes(rig.coordinator);
  EXPECT_FALSE(mailboxes.isStarted());
  rig.up();
  EXPECT_TRUE(mailboxes.isStarted());
  EXPECT_EQ(settleValue(rig, mailboxes.create("signal/v2/app", "public", 5)), true);
  auto info = settleValue(rig, mailboxes.info("signal/v2/one-time-keys", "claim"));
  ASSERT_TRUE(info.has_value() && info->has_value());
  EXPECT_EQ((*info)->mailboxType, "claim");
  EXPECT_EQ((*info)->messageCount, 0);
  EXPECT_EQ(settleValue(rig, mailboxes.sendToSelf("signal/v2/app", crypto::Bytes{1})), true);
}

}  // namespace
}  // namespace qm::app::peer_sessions
