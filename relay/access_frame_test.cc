#include "relay/access_frame.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/p2p/key_pair.h"
#include "platform/value/json.h"

namespace qm::relay {
namespace {

p2p::PeerId accessTestPeer(std::uint8_t seed) { return p2p::KeyPair::fromSeed(crypto::Bytes(32, seed)).peerId(); }

std::string accessTestText(const crypto::Bytes& b) { return std::string(b.begin(), b.end()); }

SFMessage accessTestMessage(const std::string& id) {
  return SFMessage(id, accessTestPeer(1), accessTestPeer(2), crypto::Bytes{1}, MessagePriority::normal, 2, 0, {}, 1);
}

TEST(AccessFrameTest, RequestsCarryTheirKeysInOrder) {
  const std::string owner = accessTestPeer(1).toText();
  EXPECT_EQ(accessTestText(AccessFrame::encodeRetrieve(RetrieveMessagesRequest({accessTestPeer(1), std::nullopt, std::nullopt, 10}))),
            R"({"operationType":"retrieve","peerId":")" + owner +
                R"(","folderPath":null,"fromSequence":null,"maxMessages":10,"minPriority":null})");
  EXPECT_EQ(accessTestText(AccessFrame::encodeClaim(accessTestPeer(1), "offers")),
            R"({"operationType":"claim","peerId":")" + owner + R"(","folderPath":"offers"})");
  EXPECT_EQ(accessTestText(AccessFrame::encodeMarkDelivered(MarkDeliveredRequest({{"a", "b"}, std::nullopt}))),
            R"({"operationType":"markDelivered","messageIds":["a","b"]})");
  EXPECT_EQ(accessTestText(AccessFrame::encodeMarkDelivered(MarkDeliveredRequest({{"a"}, std::string("work")}))),
            R"({"operationType":"markDelivered","messageIds":["a"],"folderPath":"work"})");
  EXPECT_EQ(accessTestText(AccessFrame::encodeDelete(DeleteMessagesRequest({{"a"}}))), R"({"operationType":"deleteMessages","messageIds":["a"]})");
  EXPECT_EQ(accessTestText(AccessFrame::encodeExpunge(ExpungeRequest({accessTestPeer(1), std::nullopt}))),
            R"({"operationType":"expunge","peerId":")" + owner + R"("})");
}

TEST(AccessFrameTest, RetrieveAnswersReadWithinTheirBytes) {
  EXPECT_TRUE(AccessFrame::decodeRetrieveResponse(AccessFrame::encodeRetrieveResponse({}, false)).messages.empty());
  // Two announced, three sent: the third is ignored.
  crypto::Bytes three = AccessFrame::encodeRetrieveResponse(
      {accessTestMessage("m1"), accessTestMessage("m2"), accessTestMessage("m3")}, true);
  const std::string header3 = R"({"hasMore":true,"messageCount":3})";
  const std::string header2 = R"({"hasMore":true,"messageCount":2})";
  three.erase(three.begin() + 4, three.begin() + 4 + static_cast<std::ptrdiff_t>(header3.size()));
  three.insert(three.begin() + 4, header2.begin(), header2.end());
  const RetrieveMessagesResponse two = AccessFrame::decodeRetrieveResponse(three);
  ASSERT_EQ(two.messages.size(), 2u);
  EXPECT_EQ(two.messages[0].messageId, "m1");
  EXPECT_EQ(two.messages[1].messageId, "m2");
  EXPECT_TRUE(two.hasMore);
  EXPECT_EQ(two.toString(), "RetrieveMessagesResponse(count: 2, hasMore: true)");

  struct Bad {
    const char* name;
    crypto::Bytes body;
  };
  crypto::Bytes recordPastEnd = AccessFrame::encodeRetrieveResponse({accessTestMessage("m1")}, false);
  recordPastEnd.resize(recordPastEnd.size() - 5);
  crypto::Bytes headerPastEnd = {0x00, 0x00, 0x10, 0x00, '{', '}'};
  crypto::Bytes hugeCount = AccessFrame::encodeRetrieveResponse({}, false);
  {
    const std::string h = R"({"hasMore":false,"messageCount":4000000000})";
    hugeCount.assign({0, 0, 0, static_cast<std::uint8_t>(h.size())});
    hugeCount.insert(hugeCount.end(), h.begin(), h.end());
  }
  const Bad bad[] = {
      {"a record length past the end", recordPastEnd},
      {"a header length past the end", headerPastEnd},
      {"a count with no records behind it", hugeCount},
      {"two bytes", crypto::Bytes{0, 0}},
      {"a brace that is not an object", crypto::Bytes{'{', 'x'}},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_THROW(AccessFrame::decodeRetrieveResponse(b.body), FormatError);
  }
}

TEST(AccessFrameTest, RefusalsAndAcknowledgements) {
  try {
    AccessFrame::decodeRetrieveResponse(crypto::Bytes{'{', '"', 's', 't', 'a', 't', 'u', 's', '"', ':', '4', '0', '3', '}'});
    FAIL();
  } catch (const RetrieveRefusedException& e) {
    EXPECT_EQ(e.error(), "retrieve refused");
    EXPECT_EQ(e.status(), 403);
    EXPECT_EQ(std::string(e.what()), "RetrieveRefusedException(403): retrieve refused");
  }
  const std::string withText = R"({"error":"not allowed","status":null})";
  try {
    AccessFrame::decodeRetrieveResponse(crypto::Bytes(withText.begin(), withText.end()));
    FAIL();
  } catch (const RetrieveRefusedException& e) {
    EXPECT_EQ(std::string(e.what()), "RetrieveRefusedException(-): not allowed");
  }
  EXPECT_EQ(DeleteMessagesAck::fromJson(jsonDecode(R"({"success":true})")).deletedCount, 0);
  EXPECT_THROW(DeleteMessagesAck::fromJson(jsonDecode(R"({"deletedCount":3})")), FormatError);
  const MarkDeliveredAck mark = MarkDeliveredAck::fromJson(jsonDecode(R"({"updatedCount":2})"));
  EXPECT_FALSE(mark.success);
  EXPECT_EQ(mark.updatedCount, 2);
  EXPECT_EQ(jsonEncode(ExpungeAck({true, 4, std::nullopt}).toJson()), R"({"success":true,"deletedCount":4})");
  EXPECT_EQ(RetrieveFailedException("Retrieval timed out").toString(), "RetrieveFailedException: Retrieval timed out");
}

}  // namespace
}  // namespace qm::relay
