/*
 * Runs the token stamp and token transfer exchanges between the peers of a TokenWorld and checks
 * what each side's scripted wallet is sent, what is answered on the streams and what is logged. A
 * test either starts an exchange with initiateStamp or initiateTransfer, or plays one side by hand
 * with a raw peer and handmade frames. The loop has to be run after that, by settle or exchange,
 * before events and session counts mean anything, because follow-up streams and time-outs happen
 * there. The last tests leave the peers out and drive WalletRequests and the stamp protocol's path
 * to the wallet on a bare virtual event loop.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/p2p_worker/token_test_support.h"
#include "platform/log/errors.h"

namespace qm::app::p2p_worker {
namespace {

using testing::stampCommandKeys;
using testing::stampRequestFrame;
using testing::TokenWorld;
using testing::transferCommandKeys;
using testing::transferOfferFrame;

// Gives a marker text for a missing or non-text key instead of throwing, so a failed comparison
// shows which of the two it was. The null test comes first in both conditions and guards the
// dereference.
std::string textOf(const ValueMap& m, std::string_view key) {
  const Value* v = m.find(key);
  return v != nullptr && v->isText() ? v->asText() : std::string(v == nullptr ? "(absent)" : "(not text)");
}

// ---- who may start an exchange ----

TEST(TokenProtocols, TheShippedPolicyRefusesEveryStrangerAndTheWalletIsNeverAsked) {
  // With false, b's policy turns a away; tests that need the exchange between a and b to go
  // through pass true.
  TokenWorld world(false);
  // The protocols made without a policy refuse too.
  auto plain = TokenStampProtocol::create([](P2PMessagePtr) {}, world.b.host, nullptr);
  (void)plain;

  // A stamp request: "stamp_reject", nothing asked of the issuer's wallet.
  const std::string stampId = world.loop->runUntilComplete(world.a.stamp->initiateStamp(
      world.a.host, world.b.peerId(), InitiateTokenStampCommand(stampCommandKeys(world.b.peerText()))));
  // The session id came back although the request is going to be refused: initiateStamp does not
  // report the issuer's verdict. The refusal shows up only as an event and a log line, once the
  // loop has run.
  world.settle();
  EXPECT_TRUE(world.b.wallet.sent.empty());
  EXPECT_TRUE(world.logged("[TokenStamp] Stamp request rejected: Stamp requests are not accepted"));
  const auto holderFailed = world.a.wallet.all<TokenStampFailedEvent>();
  ASSERT_EQ(holderFailed.size(), 1u);
  EXPECT_EQ(holderFailed[0]->sessionId, stampId);
  EXPECT_EQ(holderFailed[0]->error, "Stamp requests are not accepted");
  // A refused request must leave no session behind on the issuer, or refused strangers would pile
  // up state there.
  EXPECT_EQ(world.b.stamp->sessionCount(), 0u);

  // A transfer offer: no answer, the recipient reports the refusal and its
  // wallet is never asked.
  Future<std::string> offered = world.a.transfer->initiateTransfer(
      world.a.host, world.b.peerId(), InitiateTokenTransferCommand(transferCommandKeys(world.b.peerText())));
  // Unlike the stamp, a transfer that gets no answer to its offer fails its own future, so the
  // caller sees the refusal as an exception. The recipient's reason does not travel back; it is
  // found in the recipient's own event below.
  EXPECT_THROW(world.loop->runUntilComplete(offered), std::exception);
  world.settle();
  EXPECT_TRUE(world.b.wallet.commandTypes().empty());
  const auto refused = world.b.wallet.all<TokenTransferFailedEvent>();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]->error, "Transfer offers are not accepted");
  EXPECT_EQ(refused[0]->tokenUuid, "uuid-1");
  EXPECT_EQ(world.b.transfer->sessionCount(), 0u);
  EXPECT_TRUE(world.a.wallet.commandTypes().empty());
  // Both were asked about the stranger.
  EXPECT_EQ(world.b.policy->asked, (std::vector<std::string>{world.a.peerText(), world.a.peerText()}));
}

TEST(TokenProtocols, AnAllowedStampRunsToBothEnds) {
  TokenWorld world(true);
  const std::string id = world.loop->runUntilComplete(world.a.stamp->initiateStamp(
      world.a.host, world.b.peerId(), InitiateTokenStampCommand(stampCommandKeys(world.b.peerText()))));
  // The id is known before the stamp is finished: the issuer still has to build the transaction,
  // send the BEEF on a stream of its own and receive the holder's status. This wait covers those
  // steps.
  world.settle(Duration::seconds(2));
  // The order counts as well as the set: the issuer's wallet checks the request first and builds
  // the stamp transaction only after that. The holder's wallet has a single task, the import.
  EXPECT_EQ(world.b.wallet.commandTypes(),
            (std::vector<std::string>{"WalletValidateStampRequestCommand", "WalletBuildStampTxCommand"}));
  EXPECT_EQ(world.a.wallet.commandTypes(), (std::vector<std::string>{"WalletImportTokenBeefCommand"}));
  // What the issuer's wallet built has to reach the holder's import unchanged, with the issuer
  // named as the sender.
  const auto import = world.a.wallet.all<WalletImportTokenBeefCommand>().at(0);
  EXPECT_EQ(import->beefBase64, "BEEF-stamp");
  EXPECT_EQ(import->transferTxid, "tx-stamp");
  EXPECT_EQ(import->senderPeerId, world.b.peerText());
  const auto received = world.a.wallet.all<TokenStampReceivedEvent>();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]->sessionId, id);
  EXPECT_EQ(received[0]->tokenIdHex, "ab01");
  EXPECT_EQ(received[0]->txid, "tx-stamp");
  EXPECT_EQ(received[0]->witnessTxid, "tx-stamp-witness");
  EXPECT_EQ(received[0]->newStampCount, 1);
  EXPECT_EQ(received[0]->issuerPeerId, world.b.peerText());
  // The two ends report different events for one session: the holder "received", the issuer
  // "completed". Both must carry the same id, and each must come exactly once.
  const auto completed = world.b.wallet.all<TokenStampCompletedEvent>();
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0]->sessionId, id);
  EXPECT_EQ(completed[0]->txid, "tx-stamp");
  EXPECT_TRUE(world.a.wallet.all<TokenStampFailedEvent>().empty());
  EXPECT_TRUE(world.b.wallet.all<TokenStampFailedEvent>().empty());
  EXPECT_TRUE(world.logged("[TokenStamp] ✅ Stamp completed: tx-stamp"));
}

TEST(TokenProtocols, AnAllowedTransferRunsToBothEnds) {
  TokenWorld world(true);
  InitiateTokenTransferKeys keys = transferCommandKeys(world.b.peerText());
  // Both fields are optional parts of the token's description. They are set here so their way can
  // be followed: the amount 5 must turn up in the sender's build command and in the recipient's
  // received event, and the name "Gold" in that event.
  keys.amount = 5;
  keys.tokenName = "Gold";
  const std::string id = world.loop->runUntilComplete(
      world.a.transfer->initiateTransfer(world.a.host, world.b.peerId(), InitiateTokenTransferCommand(keys)));
  world.settle();
  // The first two commands run before the recipient answers, since its accept carries the address
  // and the funding hash. The last two run once the BEEF has come. The sender's only command, the
  // build, falls between these pairs.
  EXPECT_EQ(world.b.wallet.commandTypes(),
            (std::vector<std::string>{"WalletGetReceiveAddressCommand", "WalletProvisionWitnessFundingCommand",
                                      "WalletImportTokenBeefCommand", "WalletBuildWitnessTxCommand"}));
  EXPECT_EQ(world.a.wallet.commandTypes(), (std::vector<std::string>{"WalletBuildTokenTransferCommand"}));
  const auto build = world.a.wallet.all<WalletBuildTokenTransferCommand>().at(0);
  // "addr-r" and "fund-hash" are answers of the recipient's wallet that came over in the
  // "transfer_accept" frame, so these two checks prove that the sender builds from the accept.
  EXPECT_EQ(build->recipientAddress, "addr-r");
  EXPECT_EQ(build->witnessFundingTxHash, "fund-hash");
  EXPECT_EQ(build->tokenFundingTxHex, "0500");
  EXPECT_EQ(build->parentTokenTxHex, "0300");
  EXPECT_EQ(build->amount, 5);
  EXPECT_EQ(build->walletId, "");
  // The witness names the transfer's txid and the funding kept at
  // acceptance.
  const auto witness = world.b.wallet.all<WalletBuildWitnessTxCommand>().at(0);
  EXPECT_EQ(witness->tokenTxHex, "tx-transfer");
  // The sender was given the hash of this funding; the recipient uses the hex itself. The session
  // therefore has to hold it from the accept until the BEEF arrives on a later stream.
  EXPECT_EQ(witness->witnessFundingTxHex, "fund-hex");
  EXPECT_EQ(witness->parentTokenTxHex, "0300");
  EXPECT_EQ(witness->tokenChangePKH, "pkh-1");
  EXPECT_EQ(witness->archetype, "RNFT");
  const auto received = world.b.wallet.all<TokenTransferReceivedEvent>();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]->sessionId, id);
  EXPECT_EQ(received[0]->transferTxid, "tx-transfer");
  EXPECT_EQ(received[0]->witnessTxid, "tx-witness");
  EXPECT_EQ(received[0]->senderPeerId, world.a.peerText());
  EXPECT_EQ(received[0]->amount, 5);
  EXPECT_EQ(received[0]->tokenName, "Gold");
  // Nobody set any artwork, so the field must stay unset and not become an empty text.
  EXPECT_FALSE(received[0]->artworkHex);
  const auto completed = world.a.wallet.all<TokenTransferCompletedEvent>();
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0]->transferTxid, "tx-transfer");
  EXPECT_EQ(completed[0]->tokenUuid, "uuid-1");
  // The recipient forgot the ended session.
  EXPECT_EQ(world.b.transfer->sessionCount(), 0u);
}

TEST(TokenProtocols, OpenIncomingExchangesAreLimitedPerPeerAndInAll) {
  TokenWorld world(false);
  // Lets every raw peer past the policy, so that the refusals below can come only from the limits.
  world.b.policy->everyone = true;
  // The recipient's wallet never gives an address: every offer stays open.
  world.b.wallet.script = [](const P2PIsolateMessage&) { return std::optional<P2PMessagePtr>(); };
  // Opens a new stream for each offer and does not wait for an answer, because none would come.
  // The loop is run only until idle: if 30 seconds were to pass, the wallet waits would time out
  // and end the open offers this test counts.
  auto offerFrom = [&](const std::shared_ptr<p2p::Host>& from, const std::string& id) {
    auto stream = world.open(from, world.b, kTokenTransferProtocol);
    world.loop->runUntilComplete(MessageFrame::write(stream, kTokenTransferProtocol.id, transferOfferFrame(id)));
    world.loop->runUntilIdle();
  };
  auto one = world.rawPeer(10);
  // Offers tok_0 to tok_2 each reach the wallet with one address command and stay there. tok_3 is
  // the fourth from the same peer and is refused before the wallet is asked, hence 3 commands and
  // one failure.
  for (int i = 0; i < 4; ++i) offerFrom(one, "tok_" + std::to_string(i));
  EXPECT_EQ(world.b.wallet.commandTypes().size(), 3u);
  auto failures = world.b.wallet.all<TokenTransferFailedEvent>();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0]->sessionId, "tok_3");
  EXPECT_EQ(failures[0]->error, "Too many transfer offers from you at once");

  // 61 more from other peers fill the 64; the 65th is refused.
  int made = 3;
  // Starts from the 3 offers already open. Seeds 11 to 30 add three each, which makes 63, and seed
  // 31 adds the last one; the inner test on `made` stops it there. No peer goes above three, so
  // the limit per peer plays no part.
  for (std::uint8_t seed = 11; made < 64; ++seed) {
    auto peer = world.rawPeer(seed);
    for (int i = 0; i < 3 && made < 64; ++i, ++made)
      offerFrom(peer, "tok_" + std::to_string(seed) + "_" + std::to_string(i));
  }
  EXPECT_EQ(world.b.wallet.commandTypes().size(), 64u);
  // This peer has no open offer of its own, so only the total can refuse it. The command count
  // staying at 64 shows that the wallet was not asked.
  offerFrom(world.rawPeer(200), "tok_last");
  EXPECT_EQ(world.b.wallet.commandTypes().size(), 64u);
  failures = world.b.wallet.all<TokenTransferFailedEvent>();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[1]->error, "Too many transfer offers at once");

  // Stamp requests are counted on their own and refused with an answer.
  world.b.wallet.script = [](const P2PIsolateMessage&) { return std::optional<P2PMessagePtr>(); };
  // The same peer still has three open transfer offers and the transfer total is full, yet these
  // three stamp requests must get in. They stay open because the wallet never answers their check.
  for (int i = 0; i < 3; ++i) {
    auto stream = world.open(one, world.b, kTokenStampProtocol);
    world.loop->runUntilComplete(
        MessageFrame::write(stream, kTokenStampProtocol.id, stampRequestFrame("stmp_" + std::to_string(i))));
    world.loop->runUntilIdle();
  }
  // With stmp_0 to stmp_2 still open this is the fourth at once. A refused transfer offer is met
  // with silence, but here the requester gets a "stamp_reject" with its session id and the reason.
  const std::optional<ValueMap> fourth = world.exchange(one, world.b, kTokenStampProtocol, stampRequestFrame("stmp_9"));
  ASSERT_TRUE(fourth);
  EXPECT_EQ(textOf(*fourth, "type"), "stamp_reject");
  EXPECT_EQ(textOf(*fourth, "sessionId"), "stmp_9");
  EXPECT_EQ(textOf(*fourth, "reason"), "Too many stamp requests from you at once");
}

TEST(TokenProtocols, APeerThatSendsNothingIsCutOffAfterThirtySeconds) {
  TokenWorld world(true);
  auto stream = world.open(world.a.host, world.b, kTokenStampProtocol);
  // 29 seconds and then 2 more bracket the 30-second limit: nothing may be logged at 29, and the
  // error must be there by 31. Checking on both sides also catches a limit that has become too
  // short.
  world.settle(Duration::seconds(29));
  EXPECT_FALSE(world.loggedStart("[TokenStamp] Error handling stream: "));
  world.settle(Duration::seconds(2));
  EXPECT_TRUE(world.loggedStart("[TokenStamp] Error handling stream: "));
  // Without a message there is no session id to file anything under, so the cut-off must leave no
  // session.
  EXPECT_EQ(world.b.stamp->sessionCount(), 0u);
  // Closed only now, so that the error above comes from the time-out and not from this end hanging
  // up.
  stream->close();
}

// ---- the stamp's edge cases ----

TEST(TokenProtocols, StampEdgeCases) {
  {
    // A request without "threshold": rejected with the reader's text.
    TokenWorld world(true);
    // The raw peer goes on b's list of allowed peers; otherwise the policy would refuse it first
    // and the missing key would never be looked at.
    auto raw = world.rawPeer(30);
    world.b.policy->allowed.insert(raw->peerId().toText());
    const std::optional<ValueMap> answer = world.exchange(
        raw, world.b, kTokenStampProtocol, Value(stampRequestFrame("stmp_1")).without("threshold").asMap());
    ASSERT_TRUE(answer);
    EXPECT_EQ(textOf(*answer, "type"), "stamp_reject");
    // Only the key's name is looked for, so the reader may word its complaint freely. The event
    // below must repeat the same text as the answer, whatever it is.
    EXPECT_NE(textOf(*answer, "reason").find("threshold"), std::string::npos) << textOf(*answer, "reason");
    EXPECT_TRUE(world.b.wallet.commandTypes().empty());
    const auto failed = world.b.wallet.all<TokenStampFailedEvent>();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]->error, textOf(*answer, "reason"));
  }
  {
    // A second request past idle gets no answer; the first went on.
    TokenWorld world(true);
    auto raw = world.rawPeer(31);
    world.b.policy->allowed.insert(raw->peerId().toText());
    // The accept goes out after the wallet's check, and the build that follows takes another 5
    // seconds. The second request therefore meets a session that is under way and not one that has
    // already ended.
    world.b.wallet.delay = Duration::seconds(5);
    const std::optional<ValueMap> first =
        world.exchange(raw, world.b, kTokenStampProtocol, stampRequestFrame("stmp_2"));
    ASSERT_TRUE(first);
    EXPECT_EQ(textOf(*first, "type"), "stamp_accept");
    const std::optional<ValueMap> second =
        world.exchange(raw, world.b, kTokenStampProtocol, stampRequestFrame("stmp_2"));
    EXPECT_FALSE(second);
    // One check in all: the repeated request neither restarted the session nor opened another one
    // beside it.
    EXPECT_EQ(world.b.wallet.all<WalletValidateStampRequestCommand>().size(), 1u);
  }
  {
    // A "stamp_beef" for the holder's session from another peer reaches a
    // fresh session of that peer, which ignores it and times out.
    TokenWorld world(true);
    // The slow issuer keeps the holder's own session in requestSent while the other peer's frame
    // arrives. The check and the build take 20 seconds each, about 40 together, which fits into
    // the 45 seconds given further down.
    world.b.wallet.delay = Duration::seconds(20);
    Future<std::string> started = world.a.stamp->initiateStamp(
        world.a.host, world.b.peerId(), InitiateTokenStampCommand(stampCommandKeys(world.b.peerText())));
    const std::string id = world.loop->runUntilComplete(started);
    auto raw = world.rawPeer(32);
    world.a.policy->allowed.insert(raw->peerId().toText());
    const ValueMap beef = Value::map({{"type", "stamp_beef"},
                                      {"sessionId", id},
                                      {"beefBase64", "X"},
                                      {"txid", "t"},
                                      {"witnessTxid", "w"},
                                      {"newStampCount", 1}})
                              .asMap();
    // The frame is complete and names a real session id; only its sender is wrong. Sessions are
    // filed under peer and id together, so knowing the id alone does not lead to the holder's
    // session, and its wallet is not asked to import.
    EXPECT_FALSE(world.exchange(raw, world.a, kTokenStampProtocol, beef));
    EXPECT_TRUE(world.a.wallet.commandTypes().empty());
    const auto own = world.a.stamp->stampSession(TokenExchange::sessionKey(world.b.peerText(), id));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->state(), TokenStampState::requestSent);
    const auto other = world.a.stamp->stampSession(TokenExchange::sessionKey(raw->peerId().toText(), id));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->state(), TokenStampState::idle);
    // The real stamp still completes.
    world.settle(Duration::seconds(45));
    EXPECT_EQ(world.a.wallet.all<TokenStampReceivedEvent>().size(), 1u);
    // Together with the 45 seconds above this makes 75, past the 60 after which the other peer's
    // idle session fails. The loop below searches for that failure by its text and does not depend
    // on its position.
    world.settle(Duration::seconds(30));
    bool idleTimedOut = false;
    for (const auto& f : world.a.wallet.all<TokenStampFailedEvent>()) {
      idleTimedOut = idleTimedOut || f->error == "Timeout in state TokenStampState.idle";
    }
    EXPECT_TRUE(idleTimedOut);
  }
  {
    // An unknown session's first message that is no request: no answer, and
    // its session fails after 60 seconds.
    TokenWorld world(true);
    EXPECT_FALSE(
        world.exchange(world.a.host, world.b, kTokenStampProtocol,
                       Value::map({{"type", "stamp_status"}, {"sessionId", "stmp_7"}, {"success", true}}).asMap()));
    // At 59 seconds the session must still be silent, and by 61 it must have failed exactly once.
    // The state named in the error shows that the status message did not move it out of idle.
    world.settle(Duration::seconds(59));
    EXPECT_TRUE(world.b.wallet.all<TokenStampFailedEvent>().empty());
    world.settle(Duration::seconds(2));
    const auto failed = world.b.wallet.all<TokenStampFailedEvent>();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]->sessionId, "stmp_7");
    EXPECT_EQ(failed[0]->error, "Timeout in state TokenStampState.idle");
  }
  {
    // Two stamps started in one millisecond are kept apart.
    TokenWorld world(true);
    // Both calls are made before the loop runs again, so the virtual clock shows the same time for
    // both. An id made from the time alone would be equal, and as the peer is the same too, the
    // two sessions would share one key.
    Future<std::string> first = world.a.stamp->initiateStamp(
        world.a.host, world.b.peerId(), InitiateTokenStampCommand(stampCommandKeys(world.b.peerText())));
    Future<std::string> second = world.a.stamp->initiateStamp(
        world.a.host, world.b.peerId(), InitiateTokenStampCommand(stampCommandKeys(world.b.peerText())));
    const std::string one = world.loop->runUntilComplete(first);
    const std::string two = world.loop->runUntilComplete(second);
    EXPECT_NE(one, two);
    EXPECT_TRUE(one.starts_with("stmp_"));
    EXPECT_TRUE(two.starts_with("stmp_"));
    world.settle(Duration::seconds(2));
    EXPECT_EQ(world.a.wallet.all<TokenStampReceivedEvent>().size(), 2u);
    EXPECT_EQ(world.b.wallet.all<TokenStampCompletedEvent>().size(), 2u);
  }
}

// A raw issuer: accepts the request on stream 1 and sends `beef` on a
// stream of its own to the holder; returns the holder's answer, if any.
std::optional<ValueMap> stampBeefFromRawIssuer(TokenWorld& world, const ValueMap& beefWithoutId,
                                               std::string* sessionId) {
  auto issuer = world.rawPeer(40);
  // The issuer opens the stream that carries the BEEF, so to the holder it is an incoming peer and
  // the holder's policy has to allow it.
  world.a.policy->allowed.insert(issuer->peerId().toText());
  auto accepted = std::make_shared<std::string>();
  issuer->setHandler(std::string(kTokenStampProtocol.protocolString), [accepted](std::shared_ptr<p2p::Stream> s) {
    // The handler itself cannot wait, so the reading and writing run in a coroutine that is
    // started and left alone. The stream and the text are parameters and not captures: parameters
    // are kept in the coroutine's own frame, while this lambda object is gone after the statement,
    // long before the first read may finish.
    unawaited([](std::shared_ptr<p2p::Stream> s, std::shared_ptr<std::string> accepted) -> Future<void> {
      const ProtocolMessage request = co_await MessageFrame::read(s);
      *accepted = request.payload.find("sessionId")->asText();
      // Named before the wait: a braced temporary inside it trips g++ 12.
      ValueMap accept = Value::map({{"type", "stamp_accept"}, {"sessionId", *accepted}}).asMap();
      co_await MessageFrame::write(s, kTokenStampProtocol.id, std::move(accept));
      s->closeWrite();
    }(std::move(s), accepted));
  });
  InitiateTokenStampKeys keys = stampCommandKeys(issuer->peerId().toText());
  *sessionId = world.loop->runUntilComplete(
      world.a.stamp->initiateStamp(world.a.host, issuer->peerId(), InitiateTokenStampCommand(keys)));
  // initiateStamp makes the session id, so the frame can get it only now. This is also why callers
  // pass the frame without one and receive the id through `sessionId`.
  return world.exchange(issuer, world.a, kTokenStampProtocol,
                        Value(beefWithoutId).with("sessionId", Value(*sessionId)).asMap());
}

TEST(TokenProtocols, StampBeefAndStatusEdgeCases) {
  {
    // A "stamp_beef" without "witnessTxid" is not answered; the holder logs
    // it and later times out.
    TokenWorld world(true);
    std::string id;
    const std::optional<ValueMap> answer = stampBeefFromRawIssuer(
        world, Value::map({{"type", "stamp_beef"}, {"beefBase64", "X"}, {"txid", "t"}, {"newStampCount", 1}}).asMap(),
        &id);
    // A request that cannot be read is rejected with an answer, but a broken BEEF gets none; the
    // log is the only trace until the time-out.
    EXPECT_FALSE(answer);
    EXPECT_TRUE(world.loggedStart("[TokenStamp] Error handling stream: "));
    EXPECT_TRUE(world.a.wallet.commandTypes().empty());
    // The broken frame neither ended the session nor moved it on, so the time-out counted from the
    // request still applies. The error naming requestSent proves it.
    world.settle(Duration::seconds(61));
    const auto failed = world.a.wallet.all<TokenStampFailedEvent>();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]->error, "Timeout in state TokenStampState.requestSent");
  }
  {
    // A holder's "stamp_status" false without "error": "Stamp failed at
    // holder" on the issuer.
    TokenWorld world(true);
    auto holder = world.rawPeer(41);
    world.b.policy->allowed.insert(holder->peerId().toText());
    // The holder needs a handler although it makes the request itself, because the BEEF comes back
    // on a stream that the issuer opens.
    holder->setHandler(std::string(kTokenStampProtocol.protocolString), [](std::shared_ptr<p2p::Stream> s) {
      unawaited([](std::shared_ptr<p2p::Stream> s) -> Future<void> {
        const ProtocolMessage beef = co_await MessageFrame::read(s);
        ValueMap status =
            Value::map(
                {{"type", "stamp_status"}, {"sessionId", beef.payload.find("sessionId")->asText()}, {"success", false}})
                .asMap();
        co_await MessageFrame::write(s, kTokenStampProtocol.id, std::move(status));
        s->closeWrite();
      }(std::move(s)));
    });
    const std::optional<ValueMap> accepted =
        world.exchange(holder, world.b, kTokenStampProtocol, stampRequestFrame("stmp_5"));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(textOf(*accepted, "type"), "stamp_accept");
    // The accept is only the first half. The BEEF, the holder's status and the issuer's failure
    // event all come after it and need the loop to run on.
    world.settle(Duration::seconds(2));
    const auto failed = world.b.wallet.all<TokenStampFailedEvent>();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]->error, "Stamp failed at holder");
    // A status of false must end the session as failed only; a completed event beside it would
    // report one stamp both ways.
    EXPECT_TRUE(world.b.wallet.all<TokenStampCompletedEvent>().empty());
  }
}

// ---- the transfer's edge cases ----

// A raw recipient that accepts every offer and answers the BEEF with
// `status` (its "sessionId" filled in); remembers the offer.
std::shared_ptr<p2p::Host> rawRecipient(TokenWorld& world, ValueMap status, std::shared_ptr<ValueMap> offer) {
  auto host = world.rawPeer(50);
  // The sender uses one stream for the offer and another for the BEEF, so this handler runs twice
  // per transfer and reads one frame each time. `status` is copied into each run, while `offer` is
  // shared so that the test can look at it afterwards.
  host->setHandler(std::string(kTokenTransferProtocol.protocolString), [status, offer](std::shared_ptr<p2p::Stream> s) {
    unawaited([](std::shared_ptr<p2p::Stream> s, ValueMap status, std::shared_ptr<ValueMap> offer) -> Future<void> {
      const ProtocolMessage in = co_await MessageFrame::read(s);
      const std::string id = in.payload.find("sessionId")->asText();
      ValueMap reply;
      if (in.payload.find("type")->asText() == "transfer_offer") {
        *offer = in.payload;
        reply = Value::map({{"type", "transfer_accept"},
                            {"sessionId", id},
                            {"recipientAddress", "addr-raw"},
                            {"witnessFundingTxHash", "fund-raw"}})
                    .asMap();
      } else {
        // Whatever is not an offer is taken for the BEEF. The id is copied from the frame just
        // read, because the table of cases cannot know it beforehand.
        reply = Value(status).with("sessionId", Value(id)).asMap();
      }
      co_await MessageFrame::write(s, kTokenTransferProtocol.id, reply);
      s->closeWrite();
    }(std::move(s), status, offer));
  });
  return host;
}

TEST(TokenProtocols, TransferSenderEdgeCases) {
  // `error` is null exactly when `completed` is true; the loop uses it to choose between expecting
  // one failure with that text and expecting none.
  struct Case {
    const char* name;
    ValueMap status;
    bool completed;
    const char* error;
  };
  const Case cases[] = {
      {"success without witnessTxid", Value::map({{"type", "transfer_status"}, {"success", true}}).asMap(), true,
       nullptr},
      {"failure without error", Value::map({{"type", "transfer_status"}, {"success", false}}).asMap(), false,
       "Transfer rejected"},
      {"failure with error",
       Value::map({{"type", "transfer_status"}, {"success", false}, {"error", "No funds"}}).asMap(), false, "No funds"},
  };
  for (const Case& c : cases) {
    // A new world for each case keeps the events apart; the counts of 0 and 1 below would
    // otherwise add up over the cases.
    TokenWorld world(true);
    auto offer = std::make_shared<ValueMap>();
    auto recipient = rawRecipient(world, c.status, offer);
    // This must return normally in the failing cases too. Once the offer has been accepted, a bad
    // status is reported by an event and not through the future.
    world.loop->runUntilComplete(world.a.transfer->initiateTransfer(
        world.a.host, recipient->peerId(),
        InitiateTokenTransferCommand(transferCommandKeys(recipient->peerId().toText()))));
    world.settle();
    // Only its five keys without a description.
    EXPECT_EQ(offer->keys(),
              (std::vector<std::string>{"type", "sessionId", "archetype", "tokenIdHex", "tokenUuid", "programName"}))
        << c.name;
    EXPECT_EQ(world.a.wallet.all<TokenTransferCompletedEvent>().size(), c.completed ? 1u : 0u) << c.name;
    const auto failed = world.a.wallet.all<TokenTransferFailedEvent>();
    if (c.error != nullptr) {
      ASSERT_EQ(failed.size(), 1u) << c.name;
      EXPECT_EQ(failed[0]->error, c.error) << c.name;
    } else {
      EXPECT_TRUE(failed.empty()) << c.name;
    }
  }
}

TEST(TokenProtocols, TransferRecipientEdgeCases) {
  {
    // An offer without "tokenUuid" is accepted and completed, but no
    // received event goes out.
    TokenWorld world(true);
    auto sender = world.rawPeer(60);
    world.b.policy->allowed.insert(sender->peerId().toText());
    const std::optional<ValueMap> accept = world.exchange(
        sender, world.b, kTokenTransferProtocol, Value(transferOfferFrame("tok_1")).without("tokenUuid").asMap());
    ASSERT_TRUE(accept);
    EXPECT_EQ(textOf(*accept, "type"), "transfer_accept");
    EXPECT_EQ(textOf(*accept, "recipientAddress"), "addr-r");
    EXPECT_EQ(textOf(*accept, "witnessFundingTxHash"), "fund-hash");
    // The same peer and the same "tok_1" lead back to the session opened by the offer. The
    // "transfer_status" comes as the answer on this second stream.
    const std::optional<ValueMap> status = world.exchange(sender, world.b, kTokenTransferProtocol,
                                                          Value::map({{"type", "transfer_beef"},
                                                                      {"sessionId", "tok_1"},
                                                                      {"beefBase64", "B"},
                                                                      {"transferTxid", "tx-t"},
                                                                      {"parentTokenTxHex", "0300"},
                                                                      {"tokenChangePKH", "pkh"}})
                                                              .asMap());
    ASSERT_TRUE(status);
    EXPECT_EQ(textOf(*status, "type"), "transfer_status");
    EXPECT_TRUE(status->find("success")->asBool());
    EXPECT_EQ(textOf(*status, "witnessTxid"), "tx-witness");
    EXPECT_TRUE(world.b.wallet.all<TokenTransferReceivedEvent>().empty());
    EXPECT_TRUE(world.b.wallet.all<TokenTransferFailedEvent>().empty());
  }
  {
    // A second offer past idle gets no answer.
    TokenWorld world(true);
    auto sender = world.rawPeer(61);
    world.b.policy->allowed.insert(sender->peerId().toText());
    ASSERT_TRUE(world.exchange(sender, world.b, kTokenTransferProtocol, transferOfferFrame("tok_2")));
    // The first offer was answered with an accept, so the session is past idle and the repeat is
    // dropped. The single address command below shows that it did not reach the wallet again.
    EXPECT_FALSE(world.exchange(sender, world.b, kTokenTransferProtocol, transferOfferFrame("tok_2")));
    EXPECT_EQ(world.b.wallet.all<WalletGetReceiveAddressCommand>().size(), 1u);
  }
  {
    // An offer with only its five keys: the received event has the
    // description unset.
    TokenWorld world(true);
    auto sender = world.rawPeer(62);
    world.b.policy->allowed.insert(sender->peerId().toText());
    ASSERT_TRUE(world.exchange(sender, world.b, kTokenTransferProtocol, transferOfferFrame("tok_3")));
    ASSERT_TRUE(world.exchange(sender, world.b, kTokenTransferProtocol,
                               Value::map({{"type", "transfer_beef"},
                                           {"sessionId", "tok_3"},
                                           {"beefBase64", "B"},
                                           {"transferTxid", "tx-t"},
                                           {"parentTokenTxHex", "0300"},
                                           {"tokenChangePKH", "pkh"}})
                                   .asMap()));
    const auto received = world.b.wallet.all<TokenTransferReceivedEvent>();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]->tokenUuid, "uuid-1");
    // Each test asks whether the field is set, not whether its value is zero: an amount or
    // decimals of 0 filled in by default would fail here.
    EXPECT_FALSE(received[0]->amount || received[0]->tokenName || received[0]->decimals ||
                 received[0]->identityAnchorTxId);
  }
  {
    // The wallet gives no address: the offer fails and is not answered.
    TokenWorld world(true);
    // Answers only the address command, with an error, and leaves any other command unanswered.
    // The correlation id has to be copied from the command, since it is how the answer finds its
    // wait; without it the offer would end by time-out and with another text.
    world.b.wallet.script = [](const P2PIsolateMessage& c) -> std::optional<P2PMessagePtr> {
      if (const auto* a = dynamic_cast<const WalletGetReceiveAddressCommand*>(&c)) {
        return std::make_shared<WalletGetReceiveAddressResponse>(
            WalletGetReceiveAddressResponseKeys{.correlationId = a->correlationId, .error = "Locked"});
      }
      return std::nullopt;
    };
    auto sender = world.rawPeer(63);
    world.b.policy->allowed.insert(sender->peerId().toText());
    EXPECT_FALSE(world.exchange(sender, world.b, kTokenTransferProtocol, transferOfferFrame("tok_4")));
    const auto failed = world.b.wallet.all<TokenTransferFailedEvent>();
    ASSERT_EQ(failed.size(), 1u);
    // The wallet said just "Locked"; the prefix comes from the exception it was turned into. The
    // event and the log line carry the same text.
    EXPECT_EQ(failed[0]->error, "Exception: Locked");
    EXPECT_TRUE(world.logged("[tok_4] Failed to generate address/funding: Exception: Locked"));
  }
}

TEST(TokenProtocols, WalletRequestsOfUnknownCommandsAndLateAnswers) {
  EXPECT_THROW(TokenStampProtocol::walletCommandFor(Value::map({{"command", "pay"}}).asMap(), "c", ""), ArgumentError);
  EXPECT_THROW(TokenTransferProtocol::walletCommandFor(Value::map({{"command", "pay"}}).asMap(), "c", ""),
               ArgumentError);
  // A silent wallet: the check times out after 30 seconds with the
  // protocol's text, and a later answer completes nothing.
  TokenWorld world(true);
  world.b.wallet.script = [](const P2PIsolateMessage&) { return std::optional<P2PMessagePtr>(); };
  // The answer arrives only when the 30-second wait is over, because the verdict on a request
  // follows the wallet's check. A silent wallet thus leads to a rejection and not to an open
  // stream.
  const std::optional<ValueMap> answer =
      world.exchange(world.a.host, world.b, kTokenStampProtocol, stampRequestFrame("stmp_8"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(textOf(*answer, "type"), "stamp_reject");
  EXPECT_NE(textOf(*answer, "reason").find("Wallet command timeout: validate_stamp_request"), std::string::npos)
      << textOf(*answer, "reason");
  // A wait that timed out must also be taken off the books, or silent wallets would make the list
  // grow.
  EXPECT_EQ(world.b.stamp->waitingWalletRequests(), 0u);
}

// The shared wallet-request core's outcomes: an answer, a failure, the
// 30-second time-out (after which an answer completes nothing), and a wait
// that outlives the core still ending at its time-out.
TEST(TokenProtocols, TheWalletRequestCoreEndsEveryWaitOnce) {
  // `act` is what happens to the wait, `after` is the virtual time at which the wait has to end
  // (zero for at once), and `outcome` is either "value" or the full error text.
  struct Case {
    const char* name;
    // Takes the owning pointer by reference so that the last case can destroy the core while its
    // wait is still open.
    std::function<void(std::unique_ptr<WalletRequests>&, const std::string& id)> act;
    Duration after;
    const char* outcome;
  };
  const Case cases[] = {
      {"answered", [](auto& core, const std::string& id) { EXPECT_TRUE(core->complete(id, token_values::answerOf({{"ok", true}}))); },
       Duration(), "value"},
      {"failed",
       [](auto& core, const std::string& id) {
         EXPECT_TRUE(core->fail(id, std::make_exception_ptr(NamedError("Exception", "refused"))));
       },
       Duration(), "Exception: refused"},
      {"silent", [](auto&, const std::string&) {}, Duration::seconds(30),
       "TimeoutException after 0:00:30.000000: Wallet command timeout: validate_stamp_request"},
      {"the core gone", [](auto& core, const std::string&) { core.reset(); }, Duration::seconds(30),
       "TimeoutException after 0:00:30.000000: Wallet command timeout: validate_stamp_request"},
  };
  for (const Case& c : cases) {
    // Time moves only through advance, so the 30 seconds pass at once and can be met to the
    // millisecond.
    auto loop = EventLoop::createVirtual();
    std::vector<std::string> ids;
    auto core = std::make_unique<WalletRequests>([](P2PMessagePtr) {}, secureRandomFill());
    // The builder is called with the new id during send itself; the test relies on this when it
    // reads ids right afterwards without running the loop.
    Future<ValueMap> waiting = core->send("validate_stamp_request", [&ids](const std::string& id) {
      ids.push_back(id);
      return std::make_shared<WalletGetReceiveAddressCommand>(WalletIdKeys{.walletId = "w", .correlationId = id});
    });
    ASSERT_EQ(ids.size(), 1u) << c.name;
    EXPECT_TRUE(core->isWaiting(ids[0])) << c.name;
    c.act(core, ids[0]);
    // In the 30-second cases the wait must still be open at 29.999 seconds and be over at 30.000.
    // In the immediate cases it must be over already at the first check.
    loop->advance(c.after - Duration::milliseconds(1));
    EXPECT_EQ(waiting.isCompleted(), c.after == Duration()) << c.name;
    loop->advance(Duration::milliseconds(1));
    ASSERT_TRUE(waiting.isCompleted()) << c.name;
    EXPECT_EQ(waiting.hasError() ? errorText(waiting.error()) : std::string("value"), c.outcome) << c.name;
    // The core is null in the last case. In the others a second answer must find nothing, because
    // a wait can end only once.
    if (core) {
      EXPECT_EQ(core->waiting(), 0u) << c.name;
      EXPECT_FALSE(core->complete(ids[0], ValueMap())) << c.name;
    }
  }
}

// Only the id itself reaches a wait: texts near it (shorter, longer, one
// digit changed, empty) complete, fail or find nothing; and waits of
// different commands time out with their own command's name.
TEST(TokenProtocols, TheWalletRequestCoreMatchesOnlyTheWholeId) {
  auto loop = EventLoop::createVirtual();
  auto core = std::make_unique<WalletRequests>([](P2PMessagePtr) {}, secureRandomFill());
  std::vector<std::string> ids;
  auto build = [&ids](const std::string& id) {
    ids.push_back(id);
    return std::make_shared<WalletGetReceiveAddressCommand>(WalletIdKeys{.walletId = "w", .correlationId = id});
  };
  // The first and third wait are for the same command, so only the id can tell them apart.
  Future<ValueMap> first = core->send("get_receive_address", build);
  Future<ValueMap> second = core->send("provision_witness_funding", build);
  Future<ValueMap> third = core->send("get_receive_address", build);
  ASSERT_EQ(ids.size(), 3u);
  // A reference into the vector, valid because no further send makes `ids` grow after this point.
  const std::string& id = ids[0];
  std::string changed = id;
  // Ensures a real change whatever the last character is: an id ending in 0 gets a 1, any other
  // gets a 0.
  changed.back() = changed.back() == '0' ? '1' : '0';
  // The last entry swaps the four characters "req_" at the front for capitals and keeps the rest,
  // so a comparison that ignores case would be caught.
  const std::string nearIds[] = {"", "req_", id.substr(0, id.size() - 1), id + "0", changed, "REQ_" + id.substr(4)};
  for (const std::string& near : nearIds) {
    EXPECT_FALSE(core->isWaiting(near)) << near;
    EXPECT_FALSE(core->complete(near, ValueMap())) << near;
    EXPECT_FALSE(core->fail(near, std::make_exception_ptr(NamedError("Exception", "x")))) << near;
  }
  // The six texts were each tried with complete and fail, twelve attempts in all, and none may
  // have removed one of the three waits.
  EXPECT_EQ(core->waiting(), 3u);
  EXPECT_TRUE(core->isWaiting(id));
  // All three were sent without any time passing between them, so one step ends them together.
  loop->advance(WalletRequests::kWait);
  const std::pair<Future<ValueMap>*, const char*> outcomes[] = {
      {&first, "get_receive_address"}, {&second, "provision_witness_funding"}, {&third, "get_receive_address"}};
  for (const auto& [waiting, name] : outcomes) {
    ASSERT_TRUE(waiting->isCompleted()) << name;
    EXPECT_EQ(errorText(waiting->error()),
              std::string("TimeoutException after 0:00:30.000000: Wallet command timeout: ") + name);
  }
  EXPECT_EQ(core->waiting(), 0u);
}

}  // namespace

// The stamp sessions' way to the wallet (the protocol's friend).
struct TokenWalletRequestBench {
  // Calls the protocol's own sendToWalletIsolate with the real command mapping, so the test takes
  // the same path as a session. The struct stands between two unnamed namespaces, because inside
  // one it would be a different type from the friend the protocol names.
  static Future<ValueMap> send(TokenStampProtocol& protocol, ValueMap request, std::string walletId) {
    return protocol.sendToWalletIsolate(std::move(request), std::move(walletId), &TokenStampProtocol::walletCommandFor);
  }
};

namespace {

// Stamp checks answered one after the other each give their own wallet's
// answer, also when an answer for the same wallet came just before.
TEST(TokenProtocols, EachStampCheckAnswersItsOwnWallet) {
  auto loop = EventLoop::createVirtual();
  registerP2PIsolateMessageTypes();
  // The callback needs the protocol that create is still making, so it goes through this slot,
  // which is filled right afterwards. It is declared before the protocol and captured by
  // reference, and so outlives it.
  std::weak_ptr<TokenStampProtocol> target;
  auto protocol = TokenStampProtocol::create(
      [&target](P2PMessagePtr command) {
        // The answer is given from inside the sending callback, so the wait has to be on record
        // before the command is handed out; otherwise the answer would find nothing.
        const auto* check = dynamic_cast<const WalletValidateStampRequestCommand*>(command.get());
        // Leaves only the callback when it fails. The command then stays unanswered, and the
        // isCompleted check in the loop below stops the test.
        ASSERT_NE(check, nullptr);
        auto answer = std::make_shared<const WalletValidateStampRequestResponse>(WalletValidateStampRequestResponseKeys{
            .correlationId = check->correlationId, .success = true, .walletId = "answer-" + check->walletId});
        if (auto p = target.lock()) p->handleWalletResponse(std::move(answer));
      },
      nullptr, nullptr);
  target = protocol;
  const ValueMap request = Value::map({{"command", "validate_stamp_request"},
                                       {"tokenIdHex", "ab01"},
                                       {"prevTokenTxHex", "0100"},
                                       {"prevWitnessTxHex", "0200"},
                                       {"stampMetadata", "meta"},
                                       {"stampCount", 0},
                                       {"threshold", 3}})
                               .asMap();
  // Covers a repeat of each wallet and changes in both directions. The request is the same every
  // time, so an answer remembered by request alone would show at the third step as "answer-w1"
  // where "answer-w2" is due.
  const char* const wallets[] = {"w1", "w1", "w2", "w1", "w2", "w2"};
  for (const char* wallet : wallets) {
    Future<ValueMap> answer = TokenWalletRequestBench::send(*protocol, request, wallet);
    loop->runUntilIdle();
    ASSERT_TRUE(answer.isCompleted()) << wallet;
    EXPECT_EQ(textOf(answer.get(), "walletId"), std::string("answer-") + wallet) << wallet;
    // Just the wallet id is left in the map: the correlation id and the success flag of the
    // response must not be passed on to the session.
    EXPECT_EQ(answer.get().size(), 1u) << wallet;
  }
  EXPECT_EQ(protocol->waitingWalletRequests(), 0u);
}

}  // namespace
}  // namespace qm::app::p2p_worker
