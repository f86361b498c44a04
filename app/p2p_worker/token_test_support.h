/*
 * Runs two peers' token protocols against each other on virtual time, with scripted wallets in
 * place of real ones. A message a protocol sends out is recorded on its own side, shown to the
 * script, and any answer is posted back through a timer, so a protocol moves on only while the
 * loop runs. Both hosts are started before either learns the other's address, and teardown stops
 * them before draining the loop. The builders at the end share one set of token values, so
 * hand-written frames and real commands describe the same token.
 */
#pragma once

// Worker hosts on the in-memory network for the token protocol tests: each
// side has a started host serving both token protocols under its own peer
// policy, and a fake wallet side that answers the token wallet commands
// from a script. Everything the protocols send out crosses as its map and
// is read back through the catalogue's registry; the wallet's answers reach
// the protocols as the coordinator's router hands them (an import answer to
// both). Raw hosts speak frames by hand.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/models/console_line.h"
#include "app/p2p_worker/message_frame.h"
#include "app/p2p_worker/p2p_isolate_messages.h"
#include "app/p2p_worker/payment_test_support.h"
#include "app/p2p_worker/token_messages.h"
#include "app/p2p_worker/token_stamp_protocol.h"
#include "app/p2p_worker/token_transfer_protocol.h"
#include "app/p2p_worker/wallet_request_messages.h"
#include "platform/async/event_loop.h"
#include "platform/async/timer.h"
#include "platform/log/logger.h"
#include "platform/p2p/host.h"
#include "platform/p2p/in_memory_network.h"

namespace qm::app::p2p_worker::testing {

// Allows the named peers (by their text) and remembers whom it was asked
// about.
class NamedTokenPeers final : public TokenPeerPolicy {
 public:
  std::set<std::string> allowed;
  bool everyone = false;
  // Mutable because `allows` is const but still has to record each question.
  mutable std::vector<std::string> asked;

  // The question is recorded before it is decided, so `asked` also holds refused peers, in order
  // and with repeats. Left as built, with `allowed` empty and `everyone` false, the policy refuses
  // every peer.
  bool allows(const p2p::PeerId&, const std::string& peerText, const ValueMap&) const override {
    asked.push_back(peerText);
    return everyone || allowed.contains(peerText);
  }
};

// Plays the main side for one peer. An answer carries the correlation id of its command, which is
// what lets the protocol find the request that is waiting for it.
class TokenWalletSide {
 public:
  // Everything the protocols sent out, read back from its map.
  std::vector<P2PMessagePtr> sent;
  // Weak, because the protocols already hold a sender that points back at this object. While a
  // pointer is empty, answers for that protocol are dropped.
  std::weak_ptr<TokenExchange> stamp;
  std::weak_ptr<TokenExchange> transfer;
  // The answer to one command; none answers nothing.
  std::function<std::optional<P2PMessagePtr>(const P2PIsolateMessage&)> script = [](const P2PIsolateMessage& c) {
    // The script sees events as well as wallet commands, so a replacement should return none for
    // what it doesn't know. It can call defaultAnswer for the commands a test has no interest in.
    return defaultAnswer(c);
  };
  // Applies to each answer separately. A full transfer asks five wallet questions one after
  // another (address, funding, transfer, import, witness), so a delay of 2 s adds 10 s of virtual
  // time.
  Duration delay{};
  // When set, answers go this way (as the coordinator's wallet-answer
  // router) instead of straight to the two protocols.
  std::function<void(P2PMessagePtr)> router;

  // Answers each known command with success and fixed texts that tests can look for further on:
  // "addr-r" and "fund-hash" come back as the recipientAddress and witnessFundingTxHash of the
  // recipient's transfer_accept. Events match no cast and get no answer.
  static std::optional<P2PMessagePtr> defaultAnswer(const P2PIsolateMessage& command) {
    if (const auto* c = dynamic_cast<const WalletValidateStampRequestCommand*>(&command)) {
      return std::make_shared<WalletValidateStampRequestResponse>(WalletValidateStampRequestResponseKeys{
          .correlationId = c->correlationId, .success = true, .walletId = c->walletId});
    }
    if (const auto* c = dynamic_cast<const WalletBuildStampTxCommand*>(&command)) {
      return std::make_shared<WalletBuildStampTxResponse>(
          WalletBuildStampTxResponse::succeeded(*c, "BEEF-stamp", "tx-stamp", "tx-stamp-witness"));
    }
    if (const auto* c = dynamic_cast<const WalletImportTokenBeefCommand*>(&command)) {
      return std::make_shared<WalletImportTokenBeefResponse>(
          WalletErrorResponseKeys{.correlationId = c->correlationId, .success = true});
    }
    if (const auto* c = dynamic_cast<const WalletGetReceiveAddressCommand*>(&command)) {
      return std::make_shared<WalletGetReceiveAddressResponse>(
          WalletGetReceiveAddressResponseKeys{.correlationId = c->correlationId, .success = true, .address = "addr-r"});
    }
    if (const auto* c = dynamic_cast<const WalletProvisionWitnessFundingCommand*>(&command)) {
      return std::make_shared<WalletProvisionWitnessFundingResponse>(
          WalletProvisionWitnessFundingResponseKeys{.correlationId = c->correlationId,
                                                    .success = true,
                                                    .fundingTxHex = "fund-hex",
                                                    .fundingTxHash = "fund-hash"});
    }
    if (const auto* c = dynamic_cast<const WalletBuildTokenTransferCommand*>(&command)) {
      return std::make_shared<WalletBuildTokenTransferResponse>(WalletBeefTxidResponseKeys{
          .correlationId = c->correlationId, .success = true, .beefBase64 = "BEEF-transfer", .txid = "tx-transfer"});
    }
    if (const auto* c = dynamic_cast<const WalletBuildWitnessTxCommand*>(&command)) {
      return std::make_shared<WalletBuildWitnessTxResponse>(WalletBuildWitnessTxResponseKeys{
          .correlationId = c->correlationId, .success = true, .witnessTxid = "tx-witness"});
    }
    return std::nullopt;
  }

  // The sender captures this object by plain pointer, so the object must stay at the same address
  // for as long as a protocol may send through it.
  SendToMain sendToMain() {
    return [this](P2PMessagePtr message) { intake(std::move(message)); };
  }

  // The wallet commands among what was sent, by type.
  std::vector<std::string> commandTypes() const {
    std::vector<std::string> out;
    for (const P2PMessagePtr& m : sent) {
      // Selection is by the "Wallet" prefix of the type name. Order of sending and repeats are
      // kept, so a test can compare the whole sequence.
      const std::string type(m->messageType());
      if (type.starts_with("Wallet")) out.push_back(type);
    }
    return out;
  }
  template <class M>
  std::vector<std::shared_ptr<const M>> all() const {
    std::vector<std::shared_ptr<const M>> out;
    for (const P2PMessagePtr& m : sent) {
      // The cast keeps only messages of type M, in the order sent; the results share ownership
      // with `sent`.
      if (auto typed = std::dynamic_pointer_cast<const M>(m)) out.push_back(typed);
    }
    return out;
  }

 private:
  void intake(P2PMessagePtr message) {
    // Going through the map and back means a field lost in either direction shows up in the test,
    // as it would between isolates. The message is recorded before the script runs, so a script
    // can already find it in `sent`.
    const P2PMessagePtr read = P2PIsolateMessage::fromJson(message->toJson());
    sent.push_back(read);
    const std::optional<P2PMessagePtr> answer = script(*read);
    if (!answer) return;
    const ValueMap map = (*answer)->toJson();
    std::weak_ptr<TokenExchange> targets[] = {stamp, transfer};
    // The lambda copies the targets, the map and the router instead of capturing this object. An
    // answer in flight therefore keeps the router that was set when its command was sent, and is
    // harmless to a protocol that has since gone.
    Timer::oneShot(delay, [t0 = targets[0], t1 = targets[1], map, route = router] {
      const P2PMessagePtr routed = P2PIsolateMessage::fromJson(map);
      if (route) return route(routed);
      // Both protocols get every answer, so each has to ignore those that belong to the other.
      if (auto p = t0.lock()) p->handleWalletResponse(routed);
      if (auto p = t1.lock()) p->handleWalletResponse(routed);
    });
  }
};

struct TokenSide {
  std::shared_ptr<p2p::Host> host;
  std::shared_ptr<NamedTokenPeers> policy = std::make_shared<NamedTokenPeers>();
  // Declared before the protocols so that it is destroyed after them, since they send through a
  // pointer to it.
  TokenWalletSide wallet;
  std::shared_ptr<TokenStampProtocol> stamp;
  std::shared_ptr<TokenTransferProtocol> transfer;

  const p2p::PeerId& peerId() const { return host->peerId(); }
  std::string peerText() const { return host->peerId().toText(); }
};

// The holder or sender (seed 1) and the issuer or recipient (seed 2) on one
// virtual loop, each knowing the other; `allowing` lets each side's policy
// allow the other.
struct TokenWorld {
  // Declared first and so destroyed last, after the hosts and protocols that run on it.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2026, 3, 4, 5, 6, 7, 123));
  std::shared_ptr<p2p::InMemoryNetwork> network = p2p::InMemoryNetwork::create();
  // In place before the constructor body starts the hosts, so lines logged during set-up are
  // captured too.
  LogCapture logs;
  ConsoleCapture console;
  TokenSide a;
  TokenSide b;
  std::vector<std::shared_ptr<p2p::Host>> raws;

  // Message types are registered first because the wallet sides read messages back through the
  // registry. With `allowing` false both policies stay empty and each side refuses the other.
  explicit TokenWorld(bool allowing) {
    registerP2PIsolateMessageTypes();
    setUp(a, 1);
    setUp(b, 2);
    // Needs both hosts to exist, hence after both setUp calls.
    know(a.host, b);
    know(b.host, a);
    if (allowing) {
      a.policy->allowed.insert(b.peerText());
      b.policy->allowed.insert(a.peerText());
    }
  }
  // The hosts are stopped and the loop drained while all members are still alive; members are
  // destroyed only after this body ends.
  ~TokenWorld() {
    for (auto& raw : raws) raw->stop();
    a.host->stop();
    b.host->stop();
    loop->runUntilIdle();
  }

  void setUp(TokenSide& side, std::uint8_t seed) {
    side.host = paymentHost(*network, seed);
    loop->runUntilComplete(side.host->start());
    side.stamp = TokenStampProtocol::create(side.wallet.sendToMain(), side.host, side.policy);
    side.transfer = TokenTransferProtocol::create(side.wallet.sendToMain(), side.policy);
    side.wallet.stamp = side.stamp;
    side.wallet.transfer = side.transfer;
    // The host's handlers hold the protocols weakly, so a test can drop a side's protocol and the
    // handler won't keep it alive; a stream arriving after that is not handled.
    std::weak_ptr<TokenStampProtocol> stamp = side.stamp;
    std::weak_ptr<TokenTransferProtocol> transfer = side.transfer;
    side.host->setHandler(std::string(kTokenStampProtocol.protocolString), [stamp](std::shared_ptr<p2p::Stream> s) {
      if (auto p = stamp.lock()) unawaited(p->handleStream(std::move(s)));
    });
    side.host->setHandler(std::string(kTokenTransferProtocol.protocolString),
                          [transfer](std::shared_ptr<p2p::Stream> s) {
                            if (auto p = transfer.lock()) unawaited(p->handleStream(std::move(s)));
                          });
  }
  void know(const std::shared_ptr<p2p::Host>& host, const TokenSide& other) {
    // Uses the other host's first listen address and gives the entry one hour, which matters to a
    // test that advances the clock further than that.
    host->peerStore().addAddress(other.peerId(), other.host->listenAddresses().at(0), Duration::hours(1));
  }
  // A host that knows both sides, and that both sides know.
  std::shared_ptr<p2p::Host> rawPeer(std::uint8_t seed) {
    // Seeds 1 and 2 are taken by the two sides, so a raw peer needs another. Neither policy is
    // told about it: a test that wants it accepted must allow it.
    auto host = paymentHost(*network, seed);
    loop->runUntilComplete(host->start());
    know(host, a);
    know(host, b);
    a.host->peerStore().addAddress(host->peerId(), host->listenAddresses().at(0), Duration::hours(1));
    b.host->peerStore().addAddress(host->peerId(), host->listenAddresses().at(0), Duration::hours(1));
    // Kept so that the destructor can stop it with the others.
    raws.push_back(host);
    return host;
  }

  std::shared_ptr<p2p::Stream> open(const std::shared_ptr<p2p::Host>& from, const TokenSide& to,
                                    const PeerProtocol& protocol) {
    std::vector<std::string> protocols{std::string(protocol.protocolString)};
    return loop->runUntilComplete(from->newStream(to.peerId(), protocols, Duration::seconds(5)));
  }
  // One frame on a new stream and the reply, or none when the stream ends
  // without one.
  std::optional<ValueMap> exchange(const std::shared_ptr<p2p::Host>& from, const TokenSide& to,
                                   const PeerProtocol& protocol, ValueMap payload) {
    // Opening and writing are outside the try, so their failures reach the test; only a failed
    // read turns into no reply.
    auto stream = open(from, to, protocol);
    loop->runUntilComplete(MessageFrame::write(stream, protocol.id, std::move(payload)));
    std::optional<ValueMap> reply;
    try {
      reply = loop->runUntilComplete(MessageFrame::read(stream), Duration::seconds(40)).payload;
    } catch (const std::exception&) {
    }
    stream->close();
    return reply;
  }
  void settle(Duration d = Duration::seconds(1)) { loop->advance(d); }

  bool logged(std::string_view line) const {
    for (const std::string& m : logs.messages()) {
      if (m == line) return true;
    }
    return false;
  }
  // For lines whose end a test can't know in advance, such as one that goes on with an error text.
  bool loggedStart(std::string_view start) const {
    for (const std::string& m : logs.messages()) {
      if (m.starts_with(start)) return true;
    }
    return false;
  }
};

inline InitiateTokenStampKeys stampCommandKeys(std::string issuer) {
  return {.issuerPeerId = std::move(issuer),
          .tokenIdHex = "ab01",
          .prevTokenTxHex = "0100",
          .prevWitnessTxHex = "0200",
          .stampMetadata = "meta",
          .stampCount = 0,
          .threshold = 3};
}

inline InitiateTokenTransferKeys transferCommandKeys(std::string recipient) {
  return {.recipientPeerId = std::move(recipient),
          .archetype = "RNFT",
          .tokenIdHex = "ab01",
          .tokenUuid = "uuid-1",
          .programName = "prog",
          .parentTokenTxHex = "0300",
          .prevWitnessTxHex = "0400",
          .tokenChangePKH = "pkh-1",
          .tokenFundingTxHex = "0500"};
}

// Carries the same values as stampCommandKeys, with stampCount 0 and threshold 3 as integers. The
// session id is the caller's, so a test can repeat or invent one.
inline ValueMap stampRequestFrame(std::string sessionId) {
  return Value::map({{"type", "stamp_request"},
                     {"sessionId", std::move(sessionId)},
                     {"tokenIdHex", "ab01"},
                     {"prevTokenTxHex", "0100"},
                     {"prevWitnessTxHex", "0200"},
                     {"stampMetadata", "meta"},
                     {"stampCount", 0},
                     {"threshold", 3}})
      .asMap();
}

// Holds just the four token fields that a real offer writes even when unset; the optional ones,
// such as amount and artwork, are left out.
inline ValueMap transferOfferFrame(std::string sessionId) {
  return Value::map({{"type", "transfer_offer"},
                     {"sessionId", std::move(sessionId)},
                     {"archetype", "RNFT"},
                     {"tokenIdHex", "ab01"},
                     {"tokenUuid", "uuid-1"},
                     {"programName", "prog"}})
      .asMap();
}

}  // namespace qm::app::p2p_worker::testing
