#pragma once

// Two worker hosts on the in-memory network for the payment tests and the
// benchmark: each side has a started host, its PaymentProtocol serving
// incoming payment streams, and a fake wallet side that answers the
// catalogue's wallet commands from a script (at once, later, never, or
// with another correlation id). Everything the protocol sends out crosses
// as the map form and is read back through the catalogue's registry, as it
// would between the loops; so do the fake wallet's answers.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/models/console_line.h"
#include "app/p2p_worker/message_frame.h"
#include "app/p2p_worker/p2p_isolate_messages.h"
#include "app/p2p_worker/payment_messages.h"
#include "app/p2p_worker/payment_protocol.h"
#include "app/p2p_worker/wallet_request_messages.h"
#include "platform/async/event_loop.h"
#include "platform/async/timer.h"
#include "platform/log/logger.h"
#include "platform/p2p/host.h"
#include "platform/p2p/in_memory_network.h"
#include "platform/p2p/key_pair.h"

namespace qm::app::p2p_worker::testing {

// What a fake wallet answers: the answer's map (built from the command),
// how long after the command it arrives, or no answer at all.
struct ScriptedAnswer {
  std::optional<P2PMessagePtr> answer;
  Duration delay{};
};

// The random source of a test: each draw fills its bytes with the next
// value of the script, then with values counting up from 200.
struct ScriptedRandom {
  std::shared_ptr<std::deque<std::uint8_t>> values = std::make_shared<std::deque<std::uint8_t>>();
  std::shared_ptr<int> draws = std::make_shared<int>(0);

  RandomFill fill() const {
    return [values = values, draws = draws](std::span<std::uint8_t> out) {
      std::uint8_t value = static_cast<std::uint8_t>(200 + *draws);
      if (!values->empty()) {
        value = values->front();
        values->pop_front();
      }
      ++*draws;
      for (std::uint8_t& b : out) b = value;
    };
  }
};

// The id made from 16 bytes of `value`.
inline std::string scriptedId(std::string_view prefix, std::uint8_t value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(prefix);
  id.push_back('_');
  for (int i = 0; i < 16; ++i) {
    id.push_back(kHex[value >> 4]);
    id.push_back(kHex[value & 0x0f]);
  }
  return id;
}

class FakeWalletSide {
 public:
  // Every message the protocol sent out, as read back from its map.
  std::vector<P2PMessagePtr> sent;
  std::weak_ptr<PaymentProtocol> protocol;

  std::function<ScriptedAnswer(const WalletCreateInvoiceCommand&)> onCreateInvoice = [](const auto& c) {
    return ScriptedAnswer{invoiceFor(c)};
  };
  std::function<ScriptedAnswer(const WalletPayInvoiceCommand&)> onPayInvoice = [](const auto& c) {
    return ScriptedAnswer{paid(c)};
  };
  std::function<ScriptedAnswer(const WalletValidateBEEFCommand&)> onValidateBeef = [](const auto& c) {
    return ScriptedAnswer{validated(c)};
  };

  // The default answers: an invoice of one address ("addr-1") that expires
  // in ten minutes, or of two parts when split is asked and the amount is
  // even; a payment "BEEF-<invoice>" with txid "tx-1"; a valid package,
  // broadcast and seen on the network, final.
  static P2PMessagePtr invoiceFor(const WalletCreateInvoiceCommand& c, bool split = false) {
    WalletCreateInvoiceResponseKeys keys{.correlationId = c.correlationId,
                                         .success = true,
                                         .walletId = c.walletId.empty() ? "w-payee" : c.walletId,
                                         .invoiceId = "inv-1",
                                         .addresses = std::vector<std::string>{"addr-1"},
                                         .expiresAt = (loopNow().toUtc() + Duration::minutes(10)).toIso8601String(),
                                         .network = "main"};
    if (split) {
      const std::int64_t total = std::stoll(c.amount);
      keys.addresses = std::vector<std::string>{"addr-1", "addr-2"};
      keys.outputs = std::vector<ValueMap>{Value::map({{"address", "addr-1"}, {"sats", total - total / 2}}).asMap(),
                                           Value::map({{"address", "addr-2"}, {"sats", total / 2}}).asMap()};
    }
    return std::make_shared<WalletCreateInvoiceResponse>(std::move(keys));
  }
  static P2PMessagePtr paid(const WalletPayInvoiceCommand& c, std::string txid = "tx-1") {
    return std::make_shared<WalletPayInvoiceResponse>(WalletPayInvoiceResponseKeys{
        .correlationId = c.correlationId, .success = true, .beef = "BEEF-" + c.invoiceId, .txid = std::move(txid)});
  }
  static P2PMessagePtr validated(const WalletValidateBEEFCommand& c, bool final = true) {
    return std::make_shared<WalletValidateBEEFResponse>(WalletValidateBEEFResponseKeys{.correlationId = c.correlationId,
                                                                                       .success = true,
                                                                                       .valid = true,
                                                                                       .txid = "tx-1",
                                                                                       .broadcasted = true,
                                                                                       .networkStatus = "SEEN_ON_NETWORK",
                                                                                       .networkFinal = final});
  }

  SendToMain sendToMain() {
    return [this](P2PMessagePtr message) { intake(std::move(message)); };
  }

  // Hands an answer to the protocol as the router would, through its map.
  void answer(P2PMessagePtr message, Duration delay = Duration()) {
    const ValueMap map = message->toJson();
    std::weak_ptr<PaymentProtocol> target = protocol;
    Timer::oneShot(delay, [target, map] {
      if (auto p = target.lock()) p->handleWalletResponse(P2PIsolateMessage::fromJson(map));
    });
  }

  // The types of what was sent, in order; wallet commands included.
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const P2PMessagePtr& m : sent) out.emplace_back(m->messageType());
    return out;
  }
  template <class M>
  std::vector<std::shared_ptr<const M>> all() const {
    std::vector<std::shared_ptr<const M>> out;
    for (const P2PMessagePtr& m : sent) {
      if (auto typed = std::dynamic_pointer_cast<const M>(m)) out.push_back(typed);
    }
    return out;
  }
  template <class M>
  std::shared_ptr<const M> last() const {
    const auto found = all<M>();
    return found.empty() ? nullptr : found.back();
  }

 private:
  void intake(P2PMessagePtr message) {
    const P2PMessagePtr read = P2PIsolateMessage::fromJson(message->toJson());
    sent.push_back(read);
    ScriptedAnswer scripted;
    if (const auto* c = dynamic_cast<const WalletCreateInvoiceCommand*>(read.get())) {
      scripted = onCreateInvoice(*c);
    } else if (const auto* p = dynamic_cast<const WalletPayInvoiceCommand*>(read.get())) {
      scripted = onPayInvoice(*p);
    } else if (const auto* v = dynamic_cast<const WalletValidateBEEFCommand*>(read.get())) {
      scripted = onValidateBeef(*v);
    } else {
      return;
    }
    if (scripted.answer) answer(*scripted.answer, scripted.delay);
  }
};

// A started host on the network with the identity of 32 bytes of `seed`.
inline std::shared_ptr<p2p::Host> paymentHost(p2p::InMemoryNetwork& network, std::uint8_t seed) {
  p2p::HostOptions options;
  options.add(p2p::IdentityOption{std::make_shared<p2p::KeyPair>(p2p::KeyPair::fromSeed(crypto::Bytes(32, seed)))})
      .add(p2p::ConnectionManagerOption{})
      .add(p2p::TransportOption{"memory", network.transport()})
      .add(p2p::ListenAddressOption{p2p::Multiaddr::fromText("/memory/0")});
  return std::make_shared<p2p::Host>(std::move(options));
}

// One side: a host, its protocol and its fake wallet.
struct PaymentSide {
  std::shared_ptr<p2p::Host> host;
  FakeWalletSide wallet;
  std::shared_ptr<PaymentProtocol> protocol;

  const p2p::PeerId& peerId() const { return host->peerId(); }
  std::string peerText() const { return host->peerId().toText(); }
};

// The payer (seed 1) and the payee (seed 2), each knowing the other's
// address, on one loop with a virtual clock.
struct PaymentWorld {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2026, 3, 4, 5, 6, 7, 123));
  std::shared_ptr<p2p::InMemoryNetwork> network = p2p::InMemoryNetwork::create();
  LogCapture logs;
  ConsoleCapture console;
  PaymentSide payer;
  PaymentSide payee;

  explicit PaymentWorld(RandomFill payerRandom = secureRandomFill(), RandomFill payeeRandom = secureRandomFill()) {
    registerP2PIsolateMessageTypes();
    setUp(payer, 1, std::move(payerRandom));
    setUp(payee, 2, std::move(payeeRandom));
    know(payer, payee);
    know(payee, payer);
  }
  ~PaymentWorld() {
    payer.host->stop();
    payee.host->stop();
    loop->runUntilIdle();
  }

  void setUp(PaymentSide& side, std::uint8_t seed, RandomFill random) {
    side.host = paymentHost(*network, seed);
    loop->runUntilComplete(side.host->start());
    side.protocol = PaymentProtocol::create(side.wallet.sendToMain(), std::move(random));
    side.wallet.protocol = side.protocol;
    std::weak_ptr<PaymentProtocol> weak = side.protocol;
    side.host->setHandler(std::string(kPaymentProtocol.protocolString), [weak](std::shared_ptr<p2p::Stream> stream) {
      if (auto p = weak.lock()) unawaited(p->handleStream(std::move(stream)));
    });
  }
  static void know(PaymentSide& side, const PaymentSide& other) {
    side.host->peerStore().addAddress(other.peerId(), other.host->listenAddresses().at(0), Duration::hours(1));
  }
  // Another host that knows the payee, to speak raw frames with it.
  std::shared_ptr<p2p::Host> rawPeer(std::uint8_t seed) {
    auto host = paymentHost(*network, seed);
    loop->runUntilComplete(host->start());
    host->peerStore().addAddress(payee.peerId(), payee.host->listenAddresses().at(0), Duration::hours(1));
    return host;
  }

  // Starts a payment of `amount` from the payer to the payee.
  Future<std::string> pay(std::int64_t amount, std::string description = "Lunch",
                          std::optional<std::string> requestId = std::string("req-client-1"),
                          std::optional<std::string> toWallet = std::nullopt, std::string walletId = "w-payer") {
    return payer.protocol->initiatePayment(payer.host, payee.peerId(), BigInt(amount), std::move(description),
                                           std::move(requestId), std::move(toWallet), std::move(walletId));
  }
  bool logged(std::string_view line) const {
    for (const std::string& m : logs.messages()) {
      if (m == line) return true;
    }
    return false;
  }
  bool loggedStart(std::string_view start) const {
    for (const std::string& m : logs.messages()) {
      if (m.starts_with(start)) return true;
    }
    return false;
  }
};

// A stream to the payee for the payment protocol, opened by a raw peer.
inline std::shared_ptr<p2p::Stream> openPaymentStream(PaymentWorld& world, const std::shared_ptr<p2p::Host>& from) {
  std::vector<std::string> protocols{std::string(kPaymentProtocol.protocolString)};
  return world.loop->runUntilComplete(from->newStream(world.payee.peerId(), protocols, Duration::seconds(5)));
}
inline void writeFrame(PaymentWorld& world, const std::shared_ptr<p2p::Stream>& stream, ValueMap payload) {
  world.loop->runUntilComplete(MessageFrame::write(stream, kPaymentProtocol.id, std::move(payload)));
}
inline ValueMap readFrame(PaymentWorld& world, const std::shared_ptr<p2p::Stream>& stream) {
  return world.loop->runUntilComplete(MessageFrame::read(stream)).payload;
}
// One frame written on a new stream and its reply.
inline ValueMap exchangeFrame(PaymentWorld& world, const std::shared_ptr<p2p::Host>& from, ValueMap payload) {
  auto stream = openPaymentStream(world, from);
  writeFrame(world, stream, std::move(payload));
  ValueMap reply = readFrame(world, stream);
  stream->close();
  return reply;
}

}  // namespace qm::app::p2p_worker::testing
