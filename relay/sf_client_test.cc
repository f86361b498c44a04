/*
 * Drives the client against a fake server through a fixture that joins both over an in-memory
 * network. The tests put messages straight into the server's mailboxes or switch on a fault there,
 * run a client call to its end, and check the result, the exception or the captured log lines.
 * Faults stay on until a test switches them off, so the order of those switches decides which
 * failure the next call meets. Two helpers build what the client does not make for itself here: a
 * raw push and a sealed payload.
 */
#include "relay/sf_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/in_memory_network.h"
#include "platform/p2p/memory_host_fixture.h"
#include "platform/log/logger.h"
#include "relay/relay_frame.h"
#include "testing/allocation_count.h"
#include "testing/fake_relay_server.h"

namespace qm::relay {
namespace {

// A coroutine that sends one push as a relay frame on a fresh stream. The text and the peer id are
// taken by value so that they live in the coroutine's frame across each co_await; the host is only
// referenced and must outlive the returned future.
Future<void> clientTestPush(p2p::Host& from, p2p::PeerId to, std::string json) {
  std::vector<std::string> protocols{kMailboxNotifyProtocol};
  const auto stream = co_await from.newStream(to, std::move(protocols), Duration::seconds(5));
  co_await writeRelayFrame(stream, crypto::Bytes(json.begin(), json.end()));
  stream->close();
}

// Appends the low 16 bits, high byte first: 5 becomes 00 05 and 300 becomes 01 2c. Lengths above
// 65535 would lose their upper bits, so fields must stay shorter than that.
void clientTestPut16(crypto::Bytes& out, std::size_t n) {
  out.push_back(static_cast<std::uint8_t>(n >> 8));
  out.push_back(static_cast<std::uint8_t>(n));
}

// Seals `payload` in the bound form for (recipient, folder, id), from the
// sender whose Ed25519 seed is given.
crypto::Bytes clientTestSeal(const crypto::Bytes& senderSeed, const p2p::PeerId& recipient, const std::string& folder,
                             const std::string& id, const std::string& payload) {
  crypto::Bytes plain;
  // Each bound field carries its length in front, so the folder "inbox" goes in as 00 05 and five
  // bytes. The payload added after the loop has no length and runs to the end of the plaintext.
  // Changing the order of the fields changes what the box is bound to.
  for (const std::string& field : {recipient.toText(), folder, id}) {
    clientTestPut16(plain, field.size());
    plain.insert(plain.end(), field.begin(), field.end());
  }
  plain.insert(plain.end(), payload.begin(), payload.end());
  const crypto::Bytes32 recipientPublic = peerIdToX25519PublicKey(recipient);
  // The box pairs the recipient's public key with the sender's secret key, so a payload sealed
  // from another seed does not open as coming from the stated sender.
  const crypto::NaclBox box(crypto::ByteView(recipientPublic.data(), 32), ed25519SeedToX25519(senderSeed));
  const crypto::Bytes nonce(24, 0x33);
  // The output is four marker bytes, the 24-byte nonce in the clear, which the opener needs, and
  // then the box, which therefore begins at offset 28.
  crypto::Bytes out = {0x42, 0x57, 0x45, 0x32};
  out.insert(out.end(), nonce.begin(), nonce.end());
  const crypto::Bytes sealed = box.seal(plain, nonce);
  out.insert(out.end(), sealed.begin(), sealed.end());
  return out;
}

// Gives each test a client host, a server host, the fake server and a client that is configured
// but not started. Tests that need pushes or the timer call start() themselves.
class SFClientTest : public p2p::MemoryHostFixture {
 protected:
  // The server host is made before the client because makeClient reads its peer id and listen
  // address.
  void SetUp() override {
    clientHost = makeHost(clientSeed);
    serverHost = makeHost(40);
    server = std::make_unique<qm::testing::FakeRelayServer>(*serverHost);
    client = makeClient(*clientHost, clientSeed);
  }

  // The seed must be the one the host was made from: the encryptor's X25519 key is derived from
  // it, and messages sealed to the host's peer id open only with the matching key.
  std::unique_ptr<SFClient> makeClient(p2p::Host& host, std::uint8_t seed) {
    SFClientConfig config;
    config.servers = {SFServerPreference{serverHost->peerId(), 1, 50}};
    // Short enough for the timeout test, whose server holds its answer back for 60 seconds.
    config.messageTimeout = Duration::seconds(5);
    auto encryptor = std::make_shared<PayloadEncryptor>(ed25519SeedToX25519(crypto::Bytes(32, seed)));
    auto c = std::make_unique<SFClient>(config, encryptor, host, nullptr);
    c->serverSelector().registerServerAddress(serverHost->peerId(), serverHost->listenAddresses().at(0));
    return c;
  }

  // Builds an unsealed message from otherPeer to the given mailbox owner. With no flags set the
  // payload is read as it stands, and with no folder named the message lands in the inbox.
  SFMessage plainMessage(const std::string& id, const p2p::PeerId& to, const std::string& text) {
    return SFMessage(id, to, otherPeer, p2p::textBytes(text), MessagePriority::normal, 1, 0, {}, 1);
  }

  std::uint8_t clientSeed = 30;
  // Members are destroyed in reverse order, so the client and the server go before the hosts they
  // were given by reference. Keep the hosts declared first.
  std::unique_ptr<p2p::Host> clientHost;
  std::unique_ptr<p2p::Host> serverHost;
  std::unique_ptr<qm::testing::FakeRelayServer> server;
  std::unique_ptr<SFClient> client;
  // Made from seed 31, which the sealing test repeats to act as this peer.
  p2p::PeerId otherPeer = p2p::KeyPair::fromSeed(crypto::Bytes(32, 31)).peerId();
};

TEST_F(SFClientTest, ASentMessageIsRetrievedMarkedDeletedAndExpunged) {
  const SendResult sent =
      run(client->sendMessage(std::nullopt, p2p::textBytes("to myself"), false, MessagePriority::normal,
                              clientHost->peerId()));
  ASSERT_TRUE(sent.success);
  // Stored directly at the server, so the read below has one message that went through the
  // client's send and one that did not.
  server->store(plainMessage("second", clientHost->peerId(), "again"));
  const auto messages = run(client->retrieveMessages());
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(p2p::bytesText(messages[0].payload), "to myself");
  EXPECT_EQ(messages[0].messageId, sent.messageId);
  // The two messages part ways here: the first is marked delivered and the second deleted. Each
  // call reports one message, as does the expunge after them, and then nothing is left to read.
  EXPECT_EQ(run(client->markMessagesDelivered({messages[0].messageId}, std::nullopt))->updatedCount, 1);
  EXPECT_EQ(run(client->deleteMessages({"second"}))->deletedCount, 1);
  EXPECT_EQ(run(client->expungeMessages(std::nullopt))->deletedCount, 1);
  EXPECT_TRUE(run(client->retrieveMessages()).empty());
  EXPECT_TRUE(clientHost->connectionManager().tags(serverHost->peerId()).contains("bellwake-sf-server"));
}

TEST_F(SFClientTest, OthersPrivateMailboxesAreRefusedByThePeerWhoAsksNotTheIdItWrites) {
  server->store(plainMessage("secret", otherPeer, "not yours"));
  // throwOnFailure keeps its default, yet the 403 still arrives as an exception: a refusal is
  // reported whatever that option says.
  RetrieveOptions options;
  options.targetPeerId = otherPeer;
  try {
    run(client->retrieveMessages(options));
    FAIL() << "expected a refusal";
  } catch (const RetrieveRefusedException& e) {
    EXPECT_EQ(e.status(), 403);
  }
  // A public mailbox is anyone's to read.
  server->setMailboxType(otherPeer, "inbox", MailboxType::publicBox);
  EXPECT_EQ(run(client->retrieveMessages(options)).size(), 1u);
  // A claim mailbox gives one message per claim, then none.
  server->store(plainMessage("c1", otherPeer, "one"));
  // "c1" names no folder and so sits in the inbox, while "c2" is stored in "offers". The claim
  // must return "c2", which shows that it takes from the named folder and not from the owner's
  // other mail.
  server->setMailboxType(otherPeer, "offers", MailboxType::claim);
  server->store(SFMessage("c2", otherPeer, otherPeer, p2p::textBytes("two"), MessagePriority::low, 1, 0, {}, 1,
                          std::string("offers")));
  const auto claimed = run(client->claimMessage("offers", otherPeer));
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->messageId, "c2");
  // "c2" was the only message in "offers", so a second claim finds nothing and gives an empty
  // optional, not an exception.
  EXPECT_FALSE(run(client->claimMessage("offers", otherPeer)).has_value());
}

TEST_F(SFClientTest, FailuresOfReadsFollowThrowOnFailure) {
  // 60 seconds is well past the client's 5-second timeout. By default that reads as an empty list,
  // the same as an empty mailbox; only the strict options below make the two distinguishable.
  server->answerAfter(Duration::seconds(60));
  EXPECT_TRUE(run(client->retrieveMessages()).empty());
  RetrieveOptions strict;
  strict.throwOnFailure = true;
  try {
    run(client->retrieveMessages(strict));
    FAIL();
  } catch (const RetrieveFailedException& e) {
    EXPECT_EQ(e.message(), "Retrieval timed out");
  }
  // The delay is lifted before access is refused, otherwise the read would time out and return an
  // empty list without meeting the 404.
  server->answerAfter(Duration());
  server->refuseAccess(std::nullopt, 404);
  EXPECT_THROW(run(client->retrieveMessages()), RetrieveRefusedException);
  // The refusal goes away before the frames are broken, so that the claim fails on the bad frame
  // and not on the 404.
  server->allowAccess();
  server->setMailboxType(otherPeer, "offers", MailboxType::claim);
  server->breakFrames(true);
  try {
    run(client->claimMessage("offers", otherPeer));
    FAIL();
  } catch (const RetrieveFailedException& e) {
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // detail after it free.
    EXPECT_EQ(e.message().rfind("Claim failed: ", 0), 0u) << e.message();
  }
  // Frames are still broken here. A delete reports that as an empty optional, where the claim
  // above threw.
  EXPECT_FALSE(run(client->deleteMessages({"x"})).has_value());
}

TEST_F(SFClientTest, PushesFromConfiguredServersAreDeliveredWithServerAndOwnerFilledIn) {
  // Started before the send, so that the client is taking pushes when the server stores the
  // message.
  run(client->start());
  std::vector<MailboxNotification> got;
  auto listening = client->notifications().listen([&](const MailboxNotification& n) { got.push_back(n); });
  server->notifyOnStore(true);
  run(client->sendMessage(std::string("work"), p2p::textBytes("x"), false, MessagePriority::normal,
                          clientHost->peerId()));
  loop->runUntilIdle();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].mailboxPath, "work");
  EXPECT_EQ(got[0].serverPeerId, serverHost->peerId().toText());
  EXPECT_EQ(got[0].ownerPeerId, clientHost->peerId().toText());
  // Another peer pushing, or a push of an unknown type: nothing delivered.
  auto stranger = makeHost(41);
  p2p::introduce(*stranger, *clientHost);
  // This push is well formed and of a known type, so its sender is the only reason to drop it. The
  // next one comes from the configured server and differs in its type, which tests the other check
  // alone.
  run(clientTestPush(*stranger, clientHost->peerId(),
                     R"({"mailboxPath":"inbox","mailboxType":"private","messageCount":1,"timestamp":1})"));
  p2p::introduce(*serverHost, *clientHost);
  run(clientTestPush(*serverHost, clientHost->peerId(),
                     R"({"mailboxPath":"inbox","mailboxType":"odd","messageCount":1,"timestamp":1})"));
  loop->runUntilIdle();
  // Still the one notification from the send, so neither later push got through.
  EXPECT_EQ(got.size(), 1u);
  listening.cancel();
}

TEST_F(SFClientTest, ConfigurationAndAutoRetrieval) {
  SFClientConfig invalid;
  invalid.autoRetrieval = true;
  // A zero interval is invalid together with auto-retrieval, and the constructor throws instead of
  // leaving it to start().
  invalid.retrievalInterval = Duration();
  try {
    SFClient bad(invalid, nullptr, *clientHost, nullptr);
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_NE(std::string(e.what()).find("Invalid client configuration"), std::string::npos);
  }
  EXPECT_EQ(client->toString(),
            "SFClient(peer: " + clientHost->peerId().toText().substr(0, 12) + "..., servers: 1, autoRetrieval: false)");
  client->startAutoRetrieval();
  client->startAutoRetrieval();  // once only
  EXPECT_NE(client->toString().find("autoRetrieval: true"), std::string::npos);
  // One stop ends it even after two starts, so the starts are not counted.
  client->stopAutoRetrieval();
  EXPECT_NE(client->toString().find("autoRetrieval: false"), std::string::npos);
  run(client->stop());  // never started: nothing
  run(client->start());
  run(client->start());
  EXPECT_TRUE(client->isStarted());
}

TEST_F(SFClientTest, AnEmptyAnswerStillProtectsAndShortIdsAreLoggedWhole) {
  LogCapture logs;
  EXPECT_TRUE(run(client->retrieveMessages()).empty());
  // The server's connection is tagged although the read brought no messages, so the tag depends on
  // the answer and not on its contents.
  EXPECT_TRUE(clientHost->connectionManager().tags(serverHost->peerId()).contains("bellwake-sf-server"));
  // An id of three characters checks that the log line copes with ids too short to be cut.
  server->store(plainMessage("abc", clientHost->peerId(), "short id"));
  ASSERT_EQ(run(client->retrieveMessages()).size(), 1u);
  EXPECT_TRUE(logs.contains("✅ [SFClient] Message 0: ID=abc, Folder=null")) << "the whole short id";
  EXPECT_TRUE(logs.contains("✅ [SFClient] Retrieved 1 messages from inbox"));
}

TEST_F(SFClientTest, AMessageThatDoesNotOpenStaysSealedWhileTheOthersOpen) {
  const crypto::Bytes senderSeed(32, 31);  // otherPeer's
  // Two flags are set so that the test can tell clearing the encrypted bit from clearing them all:
  // an opened message must keep requireAck.
  const SFMessageFlags sealedFlags{SFMessageFlags::encrypted | SFMessageFlags::requireAck};
  server->store(SFMessage("m1", clientHost->peerId(), otherPeer,
                          clientTestSeal(senderSeed, clientHost->peerId(), "inbox", "m1", "first"),
                          MessagePriority::normal, 1, 0, sealedFlags, 1));
  // Sealed by a key that is not the sender's.
  server->store(SFMessage("m2", clientHost->peerId(), otherPeer,
                          clientTestSeal(crypto::Bytes(32, 77), clientHost->peerId(), "inbox", "m2", "second"),
                          MessagePriority::normal, 1, 0, sealedFlags, 1));
  // Placed after the message that fails, to show that the client carries on with the rest of the
  // batch.
  server->store(SFMessage("m3", clientHost->peerId(), otherPeer,
                          clientTestSeal(senderSeed, clientHost->peerId(), "inbox", "m3", "third"),
                          MessagePriority::normal, 1, 0, sealedFlags, 1));
  LogCapture logs;
  const auto messages = run(client->retrieveMessages());
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(p2p::bytesText(messages[0].payload), "first");
  EXPECT_EQ(messages[0].flags.value, SFMessageFlags::requireAck);
  EXPECT_TRUE(messages[1].flags.isEncrypted());
  // "m2" was stored second, so index 1 is the server's own copy. Equal bytes show that the sealed
  // payload comes back untouched, and its encrypted flag tells the caller so.
  EXPECT_EQ(messages[1].payload, server->mailbox(clientHost->peerId())[1].message.payload);
  EXPECT_EQ(p2p::bytesText(messages[2].payload), "third");
  // Counts the warnings and checks the id in each, so a warning about "m1" or "m3" fails the test
  // as surely as a missing one.
  std::size_t warnings = 0;
  for (const std::string& line : logs.messages()) {
    if (line.find("did not open, returning it sealed: ") != std::string::npos) {
      ++warnings;
      EXPECT_NE(line.find("message m2 "), std::string::npos) << line;
    }
  }
  EXPECT_EQ(warnings, 1u);
}

TEST_F(SFClientTest, AnAnnouncedFourGibibyteAnswerFailsThatReadOnlyAndAllocatesNothingOfItsSize) {
  server->store(plainMessage("kept", clientHost->peerId(), "still here"));
  server->announceOversized(true);
  RetrieveOptions strict;
  strict.throwOnFailure = true;
  {
    // Lives in its own block so that it covers the failing read and nothing after it.
    qm::testing::AllocationCount count;
    try {
      run(client->retrieveMessages(strict));
      FAIL() << "expected a failure";
    } catch (const RetrieveFailedException& e) {
      // 4294967295 is the largest value a 32-bit length can hold, and the limit is 16 MiB. The
      // message naming both shows that the announced length was compared with the limit.
      EXPECT_NE(e.message().find("Relay frame of 4294967295 bytes exceeds the limit of 16777216 bytes"),
                std::string::npos)
          << e.message();
    }
    EXPECT_LT(count.stop(), 1u << 20);
  }
  // The server still announces the oversized frame, so these calls fail too, each in its own way:
  // marking gives an empty optional and claiming throws.
  EXPECT_FALSE(run(client->markMessagesDelivered({"kept"}, std::nullopt)).has_value());
  EXPECT_THROW(run(client->claimMessage("offers", otherPeer)), RetrieveFailedException);
  // The client goes on once the server answers sanely.
  server->announceOversized(false);
  // Strict options again, so that a lingering failure would throw here and not pass for an empty
  // mailbox.
  const auto messages = run(client->retrieveMessages(strict));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(p2p::bytesText(messages[0].payload), "still here");
}

TEST_F(SFClientTest, RetrieveAnswersWhoseLengthsRunPastTheirEndFailThatReadOnly) {
  server->store(plainMessage("kept", clientHost->peerId(), "still here"));
  const std::string oneMessage = R"({"hasMore":false,"messageCount":1})";
  // The answer starts with a four-byte length, high byte first, and then the JSON header. The
  // header is 34 bytes long, so its length fits in the last byte as 00 00 00 22.
  crypto::Bytes recordPastEnd = {0, 0, 0, static_cast<std::uint8_t>(oneMessage.size())};
  recordPastEnd.insert(recordPastEnd.end(), oneMessage.begin(), oneMessage.end());
  // A record length of 4294967280 with a single byte behind it. The record would start at offset 4
  // + 34 + 4 = 42, and 42 + 4294967280 wraps to 26 in 32 bits, which lies inside the 43-byte body;
  // a bounds check done by such a sum would let it through.
  recordPastEnd.insert(recordPastEnd.end(), {0xff, 0xff, 0xff, 0xf0, '{'});
  struct Case {
    const char* name;
    crypto::Bytes body;
    const char* expected;
  };
  const Case cases[] = {
      {"header longer than what follows", {0x7f, 0xff, 0xff, 0xff, '{', '}'}, "the header length 2147483647 runs past"},
      {"record length past the end", recordPastEnd, "the record length 4294967280 runs past"},
  };
  RetrieveOptions strict;
  strict.throwOnFailure = true;
  for (const Case& c : cases) {
    // Replaces one answer only, which is why the read at the end of the loop gets the stored
    // message again.
    server->answerNextAccessWith(c.body);
    qm::testing::AllocationCount count;
    try {
      run(client->retrieveMessages(strict));
      // ADD_FAILURE records the failure and goes on, where FAIL would return from the test and
      // skip the remaining case.
      ADD_FAILURE() << c.name << ": expected a failure";
    } catch (const RetrieveFailedException& e) {
      EXPECT_NE(e.message().find(c.expected), std::string::npos) << c.name << ": " << e.message();
    }
    EXPECT_LT(count.stop(), 1u << 20) << c.name;
    // The next read works.
    EXPECT_EQ(run(client->retrieveMessages(strict)).size(), 1u) << c.name;
  }
}

TEST_F(SFClientTest, StartingTwiceWarnsAndMakesNoSecondTimer) {
  // Copies the fixture client's configuration to keep its server and timeout, and changes only the
  // auto-retrieval settings.
  SFClientConfig config = client->config();
  config.autoRetrieval = true;
  config.retrievalInterval = Duration::seconds(10);
  SFClient autoClient(config, std::make_shared<PayloadEncryptor>(ed25519SeedToX25519(crypto::Bytes(32, clientSeed))),
                      *clientHost, nullptr);
  autoClient.serverSelector().registerServerAddress(serverHost->peerId(), serverHost->listenAddresses().at(0));
  // Capturing begins before the first start, since both the interval line and the warning are
  // expected from the starts.
  LogCapture logs;
  run(autoClient.start());
  run(autoClient.start());
  EXPECT_TRUE(logs.contains("Client already started"));
  EXPECT_TRUE(logs.contains("Starting auto-retrieval (interval: 10s)"));
  // One timer: one retrieval per period.
  server->store(plainMessage("tick", clientHost->peerId(), "x"));
  // Drops the lines from starting, so that only reads made by the timer are counted.
  logs.clear();
  // Exactly one period: a single timer gives one read, and a second timer from the repeated start
  // would give two.
  loop->advance(Duration::seconds(10));
  loop->runUntilIdle();
  std::size_t reads = 0;
  for (const std::string& line : logs.messages()) reads += line == "📥 [SFClient] retrieveMessages called" ? 1 : 0;
  EXPECT_EQ(reads, 1u);
  run(autoClient.stop());
  EXPECT_FALSE(autoClient.isStarted());
  EXPECT_NE(autoClient.toString().find("autoRetrieval: false"), std::string::npos);
  // Stopped: no more ticks.
  logs.clear();
  // Three periods pass, so a timer that outlived stop() would have had time to log a read.
  loop->advance(Duration::seconds(30));
  loop->runUntilIdle();
  EXPECT_FALSE(logs.contains("retrieveMessages called"));
}

}  // namespace
}  // namespace qm::relay
