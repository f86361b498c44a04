#include "relay/sf_message.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/log/errors.h"
#include "platform/p2p/key_pair.h"
#include "platform/value/json.h"

namespace qm::relay {
namespace {

p2p::PeerId messageTestPeer(std::uint8_t seed) { return p2p::KeyPair::fromSeed(crypto::Bytes(32, seed)).peerId(); }

SFMessage messageTestSample() {
  return SFMessage("id-1", messageTestPeer(1), messageTestPeer(2), crypto::Bytes{1, 2, 3}, MessagePriority::high,
                   2000, 3, SFMessageFlags{SFMessageFlags::encrypted}, 1000, std::string("work"), 7,
                   MessageFlags{1}, true);
}

TEST(SFMessageTest, TheJsonFormHasAllThirteenKeysInOrderAndReadsBack) {
  const SFMessage m = messageTestSample();
  const std::string json = jsonEncode(m.toJson());
  EXPECT_EQ(json, R"({"messageId":"id-1","recipientPeerId":")" + messageTestPeer(1).toText() +
                      R"(","senderPeerId":")" + messageTestPeer(2).toText() +
                      R"(","payload":"AQID","priority":2,"expiryTimestamp":2000,"hopCount":3,"flags":1,)"
                      R"("createdTimestamp":1000,"folderPath":"work","sequenceNumber":7,"messageFlags":1,"persistent":true})");
  const SFMessage back = SFMessage::fromJson(jsonDecode(json));
  EXPECT_EQ(back.toJson(), m.toJson());
  // Nothing optional: nulls, and "persistent" may be absent.
  const SFMessage plain = SFMessage::withDefaultExpiry("id-2", {}, false, MessagePriority::normal, messageTestPeer(1),
                                                       messageTestPeer(2), 5000);
  EXPECT_EQ(plain.expiryTimestamp, 5000 + 604800000);
  Value minimal = plain.toJson();
  ValueMapBuilder without(minimal.asMap());
  without.remove("persistent");
  const SFMessage read = SFMessage::fromJson(std::move(without).buildValue());
  EXPECT_FALSE(read.persistent);
  EXPECT_FALSE(read.messageFlags.has_value());
  EXPECT_FALSE(read.folderPath.has_value());
}

TEST(SFMessageTest, MalformedMessagesFailWithOneFormatError) {
  const Value good = messageTestSample().toJson();
  struct Case {
    const char* name;
    const char* key;
    Value value;
    const char* inner;
  };
  const Case cases[] = {
      {"hop count 11", "hopCount", Value(11), "Hop count (11) exceeds maximum (10)"},
      {"priority 4", "priority", Value(4), "Invalid priority value: 4 (must be 0-3)"},
      {"no recipient", "recipientPeerId", Value(), "Missing recipientPeerId in JSON"},
      {"no sender", "senderPeerId", Value(), "Missing senderPeerId in JSON"},
      {"a peer id of another kind", "senderPeerId", Value(true), "Invalid peerId format: bool"},
      {"payload not base64", "payload", Value("***"), ""},
      {"text where a number goes", "flags", Value("1"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ValueMapBuilder changed(good.asMap());
    changed.set(c.key, c.value);
    try {
      SFMessage::fromJson(std::move(changed).buildValue());
      FAIL() << "expected a format error";
    } catch (const FormatError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("Failed to parse SFMessage from JSON: "), std::string::npos) << text;
      EXPECT_NE(text.find(c.inner), std::string::npos) << text;
      EXPECT_NE(text.find("\nJSON: "), std::string::npos);
      EXPECT_NE(text.find("\nStack: "), std::string::npos);
    }
  }
  // A peer id as the list of its multihash bytes.
  ValueList bytes;
  const p2p::PeerId listedPeer = messageTestPeer(1);
  for (std::uint8_t b : listedPeer.multihash()) bytes.emplace_back(static_cast<std::int64_t>(b));
  ValueMapBuilder listed(good.asMap());
  listed.set("recipientPeerId", Value(std::move(bytes)));
  EXPECT_EQ(SFMessage::fromJson(std::move(listed).buildValue()).recipientPeerId, messageTestPeer(1));
  // Exactly 10 hops is allowed.
  ValueMapBuilder ten(good.asMap());
  ten.set("hopCount", Value(10));
  EXPECT_EQ(SFMessage::fromJson(std::move(ten).buildValue()).hopCount, 10);
}

TEST(SFMessageTest, FlagsPrioritiesAndTextForms) {
  EXPECT_EQ((SFMessageFlags{1 + 8}).toString(), "encrypted|requireAck");
  EXPECT_EQ(SFMessageFlags{}.toString(), "none");
  EXPECT_EQ((MessageFlags{1 + 4}).toString(), "seen, deleted");
  EXPECT_EQ(MessageFlags{}.toString(), "none");
  const SFMessageFlags flags = SFMessageFlags{}.withFlag(SFMessageFlags::encrypted).withFlag(SFMessageFlags::forwarded);
  EXPECT_TRUE(flags.isForwarded());
  EXPECT_FALSE(flags.withoutFlag(SFMessageFlags::encrypted).isEncrypted());
  EXPECT_EQ(messagePriorityText(messagePriorityFromValue(3)), "MessagePriority.urgent");
  EXPECT_THROW(messagePriorityFromValue(-1), ArgumentError);
  EXPECT_THROW(SFMessage("x", messageTestPeer(1), messageTestPeer(2), {}, MessagePriority::low, 0, 11, {}, 0),
               ArgumentError);
  const SFMessage m = messageTestSample();
  EXPECT_EQ(m.toString(), "SFMessage(id: id-1, from: " + messageTestPeer(2).toText().substr(0, 12) + "..., to: " +
                              messageTestPeer(1).toText().substr(0, 12) +
                              "..., priority: MessagePriority.high, hops: 3, size: 3 bytes)");
  const SFMessage opened = m.withPayload(crypto::Bytes{9}, m.flags.withoutFlag(SFMessageFlags::encrypted));
  EXPECT_EQ(opened, m);  // the same message: equal by id
  EXPECT_EQ(opened.folderPath, m.folderPath);
  EXPECT_EQ(opened.flags.value, 0);

  const StoreAck ack({"id-1", true, std::nullopt, 250});
  EXPECT_EQ(ack.toString(), "StoreAck(messageId: id-1, success: true, eta: 250ms)");
  EXPECT_EQ(StoreAck::fromJson(ack.toJson()).estimatedDeliveryTime, 250);
  const StoreAck refused({"id-2", false, std::string("quota exceeded"), std::nullopt});
  EXPECT_EQ(refused.toString(), "StoreAck(messageId: id-2, success: false, error: quota exceeded)");
  EXPECT_THROW(StoreAck::fromJson(jsonDecode(R"({"success":true})")), FormatError);
  EXPECT_EQ(SendResult::succeeded("id-1", messageTestPeer(3)).toString(),
            "SendResult(success: true, direct: false, server: " + messageTestPeer(3).toText().substr(0, 12) +
                ", messageId: id-1)");
  EXPECT_EQ(SendResult::failure("Store failed").toString(), "SendResult(success: false, error: Store failed)");
}

}  // namespace
}  // namespace qm::relay
