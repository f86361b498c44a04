// A host on the real TCP transport, listening on loopback, meets a peer the
// input scripts over a real socket pair: the peer dials the host, or the
// host dials the peer's listener (the first byte says which), and the
// peer then goes as far as the next byte says before it sends what the
// rest of the input holds:
//
//   0  bytes in place of multistream-select;
//   1  multistream-select agreeing on "/noise", then bytes in place of the
//      Noise handshake;
//   2  the handshake with the peer's handshake payload (its identity, its
//      muxers) taken from the input, then sealed bytes;
//   3  a whole handshake (the multiplexers offered in it from the input),
//      then bytes, sealed or not, in place of multistream-select and Yamux;
//   4  a whole upgrade, then identify as the input scripts it: the answer
//      to the host's question (made from the input's fields, or its bytes
//      as they are), pushes, the host's own answer asked for, streams of
//      other protocols, and the clock moved on.
//
// Whatever the peer does, the host neither crashes nor hangs: once the
// peer's socket is closed the host holds no connection to it within its
// handshake time-out, and a dial of the host's ends. The host's identify
// answer reads and carries the host's key; what the peer tells of itself
// with its own key is what the host keeps of its protocols.
//
// Time is the loop's virtual clock; the only real waits are the loopback
// socket's, so an input that stalls costs no real time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/crypto/curve25519.h"
#include "platform/crypto/secret.h"
#include "platform/log/errors.h"
#include "platform/net/tcp.h"
#include "platform/p2p/byte_channel.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/identify.h"
#include "platform/p2p/multistream.h"
#include "platform/p2p/noise.h"
#include "platform/p2p/noise_channel.h"
#include "platform/p2p/tcp_transport.h"
#include "platform/p2p/varint.h"
#include "platform/p2p/yamux.h"
#include "testing/fuzz_check.h"
#include "testing/fuzz_support.h"

namespace {

using namespace qm;
using namespace qm::p2p;
using qm::testing::FuzzReader;

constexpr Duration kHandshakeTimeout = Duration::seconds(5);

struct Rig {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::shared_ptr<KeyPair> hostKey = seededKeyPair(2);
  std::shared_ptr<const KeyPair> peerKey = seededKeyPair(66);
  PeerId peer = peerKey->peerId();
  std::unique_ptr<Host> host;
  std::uint16_t hostPort = 0;
  // Where the host dials the peer.
  std::unique_ptr<net::TcpListener> listener;
  Multiaddr listenerAddress;

  Rig() {
    TcpTransportSettings settings;
    settings.handshakeTimeout = kHandshakeTimeout;
    host = std::make_unique<Host>(tcpHostOptions(hostKey, std::string("fuzz-host"), settings));
    loop->runUntilComplete(host->start());
    hostPort = static_cast<std::uint16_t>(std::stoi(host->listenAddresses().at(0).components().at(1).value));
    listener = net::TcpListener::bind("127.0.0.1", 0);
    listenerAddress = Multiaddr::fromText("/ip4/127.0.0.1/tcp/" + std::to_string(listener->port()));
  }
};

Rig& rig() {
  static Rig* const r = new Rig();
  return *r;
}

crypto::Bytes framed16(const crypto::Bytes& message) {
  crypto::Bytes out{static_cast<std::uint8_t>(message.size() >> 8), static_cast<std::uint8_t>(message.size() & 0xff)};
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

Future<crypto::Bytes> readFrame16(std::shared_ptr<BufferedReader> raw) {
  const crypto::Bytes length = co_await raw->readExact(2, "frame length");
  co_return co_await raw->readExact((std::size_t{length[0]} << 8) | length[1], "frame");
}

// A few protocol names of the input's choosing: Yamux, another muxer, or a
// text of its own.
std::vector<std::string> muxersOf(FuzzReader& in) {
  std::vector<std::string> out;
  const std::size_t count = in.choice(4);
  for (std::size_t i = 0; i < count; ++i) {
    switch (in.choice(3)) {
      case 0: out.emplace_back(kYamuxProtocolId); break;
      case 1: out.emplace_back("/mplex/6.7.0"); break;
      default: out.push_back(in.utf8(40)); break;
    }
  }
  return out;
}

// The identify answer the peer gives: fields from the input around the
// peer's own key (or another's), framed as it should be; or the input's
// bytes as they are.
struct ToldIdentity {
  crypto::Bytes bytes;
  std::optional<std::vector<std::string>> protocolsKept;  // when the host must keep them
};

ToldIdentity identifyAnswerOf(FuzzReader& in, const Rig& r) {
  if (in.choice(4) == 0) return ToldIdentity{in.bytes(1 << 15), std::nullopt};
  IdentifyInfo info;
  info.protocolVersion = "ipfs/0.1.0";
  info.agentVersion = in.utf8(64);
  const bool ownKey = in.choice(8) != 0;
  info.publicKey = ownKey ? r.peerKey->publicKeyProto() : seededKeyPair(67)->publicKeyProto();
  const std::size_t addresses = in.byte();
  for (std::size_t i = 0; i < addresses; ++i) {
    const std::uint16_t port = in.u16();
    info.listenAddresses.push_back(Multiaddr::fromText("/ip4/198.51.100." + std::to_string(i % 250) + "/tcp/" +
                                                       std::to_string(port)));
  }
  const std::size_t protocols = in.choice(6);
  for (std::size_t i = 0; i < protocols; ++i) info.protocols.push_back(in.utf8(60));
  if (in.choice(2) == 0) info.observedAddress = Multiaddr::fromText("/ip4/203.0.113.7/tcp/" + std::to_string(in.u16()));
  const crypto::Bytes message = encodeIdentify(info);
  crypto::Bytes framed;
  writeVarint(framed, message.size());
  framed.insert(framed.end(), message.begin(), message.end());
  ToldIdentity told{std::move(framed), std::nullopt};
  if (ownKey && !info.protocols.empty()) told.protocolsKept = info.protocols;
  return told;
}

// The peer's side of its connection: answers the host's identify question.
class PeerSink final : public ConnectionSink {
 public:
  std::optional<std::string> selectProtocol(const std::vector<std::string>& offered, bool) override {
    for (const std::string& p : offered) {
      if (p == kIdentifyProtocol) return p;
    }
    return std::nullopt;
  }
  void inboundStream(std::shared_ptr<p2p::Stream> stream) override {
    asked = true;
    unawaited(answer(std::move(stream), answerBytes));
  }
  void inboundConnection(std::shared_ptr<Connection> connection) override { connection->close(); }
  void connectionClosed(const Connection&) override {}
  void streamCountChanged(const Connection&) override {}

  crypto::Bytes answerBytes;
  bool asked = false;

 private:
  static Future<void> answer(std::shared_ptr<p2p::Stream> stream, crypto::Bytes bytes) {
    try {
      co_await stream->write(std::move(bytes));
      stream->close();
    } catch (const std::exception&) {
      stream->reset();
    }
  }
};

Future<std::string> readToEnd(std::shared_ptr<p2p::Stream> stream) {
  std::string out;
  for (;;) {
    const crypto::Bytes chunk = co_await stream->read(1 << 16);
    if (chunk.empty()) co_return out;
    out.append(chunk.begin(), chunk.end());
  }
}

// What the script found out, checked once the loop has settled.
struct Outcome {
  // What the host must keep of the peer's protocols once it read the
  // peer's answer, unless a push of the peer's told it something else.
  std::optional<std::vector<std::string>> protocolsKept;
  bool pushed = false;
};

// Identify over a whole connection, as the input scripts it.
Future<void> identifyScript(Rig& r, std::shared_ptr<Connection> connection, FuzzReader* in, Outcome* out) {
  for (int n = 0; n < 4 && !in->empty(); ++n) {
    switch (in->choice(4)) {
      case 0: {
        // The host's own answer: its key, in a message that reads. (The
        // connection may have gone meanwhile, for what the peer sent.)
        std::optional<std::string> answer;
        try {
          std::vector<std::string> protocols{kIdentifyProtocol};
          const std::shared_ptr<p2p::Stream> stream = co_await connection->openStream(std::move(protocols));
          answer = co_await readToEnd(stream);
        } catch (const std::exception&) {
        }
        if (!answer) break;
        const crypto::Bytes bytes(answer->begin(), answer->end());
        try {
          std::size_t pos = 0;
          const std::uint64_t length = readVarint(bytes, pos, "identify length");
          QM_FUZZ_CHECK(length == bytes.size() - pos);
          const IdentifyInfo info = decodeIdentify(crypto::ByteView(bytes).subspan(pos));
          QM_FUZZ_CHECK(info.publicKey == r.hostKey->publicKeyProto());
        } catch (const FormatError&) {
          QM_FUZZ_CHECK(!"the host's identify answer reads");
        }
        break;
      }
      case 1: {
        std::vector<std::string> protocols{kIdentifyPushProtocol};
        const crypto::Bytes push = identifyAnswerOf(*in, r).bytes;
        out->pushed = true;
        const std::shared_ptr<p2p::Stream> stream = co_await connection->openStream(std::move(protocols));
        co_await stream->write(push);
        stream->close();
        break;
      }
      case 2: {
        std::vector<std::string> protocols{in->utf8(80)};
        try {
          const std::shared_ptr<p2p::Stream> stream = co_await connection->openStream(std::move(protocols));
          stream->reset();
        } catch (const ProtocolNotSupportedError&) {
        } catch (const FormatError&) {
        }
        break;
      }
      default: {
        // What a timer of the host does meanwhile (its idle clock, a
        // stream's negotiation time-out).
        Timer wait;
        Completer<void> done;
        wait = Timer::oneShot(Duration::seconds(in->byte() % 64), [done]() mutable { done.complete(); });
        co_await done.future();
        break;
      }
    }
  }
}

// The peer's script over the socket: how far it goes, then what it sends.
Future<void> play(Rig& r, std::shared_ptr<net::TcpConnection> tcp, bool peerDials, FuzzReader* in, Outcome* out) {
  const std::size_t stage = in->choice(5);
  if (stage == 4) {
    // A whole upgrade, the peer's side made as the host makes its own.
    auto sink = std::make_shared<PeerSink>();
    const ToldIdentity told = identifyAnswerOf(*in, r);
    sink->answerBytes = told.bytes;
    out->protocolsKept = told.protocolsKept;
    ChannelUpgrade how;
    how.identity = r.peerKey;
    how.direction = peerDials ? Direction::outbound : Direction::inbound;
    how.expected = r.host->peerId();
    how.remoteAddress = Multiaddr::fromText("/ip4/127.0.0.1/tcp/" + std::to_string(tcp->remotePort()));
    how.sink = sink;
    how.negotiationTimeout = kHandshakeTimeout;
    const std::shared_ptr<Connection> connection =
        co_await upgradeByteChannel(tcpByteChannel(tcp), r.peer, std::move(how));
    co_await identifyScript(r, connection, in, out);
    connection->close();
    co_return;
  }
  auto raw = std::make_shared<BufferedReader>(tcpByteChannel(tcp));
  if (stage == 0) {
    co_await raw->channel().write(in->rest());
    co_return;
  }
  std::function<bool(const std::string&)> noiseOnly = [](const std::string& p) { return p == kNoiseProtocolId; };
  if (peerDials) {
    std::vector<std::string> noise{kNoiseProtocolId};
    co_await multistreamSelect(raw, std::move(noise));
  } else {
    co_await multistreamHandle(raw, std::move(noiseOnly));
  }
  if (stage == 1) {
    co_await raw->channel().write(in->rest());
    co_return;
  }

  if (stage == 2) {
    // The handshake by hand, with the payload the input makes.
    const crypto::SecretBytes staticKey(crypto::Bytes(32, 0x44));
    NoiseHandshake hs(peerDials ? NoiseHandshake::Role::initiator : NoiseHandshake::Role::responder, staticKey,
                      crypto::ByteView(), crypto::SecretBytes(crypto::Bytes(32, 0x45)));
    crypto::Bytes payload;
    if (in->choice(2) == 0) {
      payload = in->bytes(4096);
    } else {
      const crypto::Bytes32 staticPublic = hs.localStatic();
      const std::vector<std::string> muxers = muxersOf(*in);
      payload = noiseIdentityPayload(*r.peerKey, crypto::ByteView(staticPublic.data(), staticPublic.size()), muxers);
    }
    if (peerDials) {
      co_await raw->channel().write(framed16(hs.writeMessage({})));
      (void)hs.readMessage(co_await readFrame16(raw));
      co_await raw->channel().write(framed16(hs.writeMessage(payload)));
    } else {
      (void)hs.readMessage(co_await readFrame16(raw));
      co_await raw->channel().write(framed16(hs.writeMessage(payload)));
      (void)hs.readMessage(co_await readFrame16(raw));
    }
    NoiseChannel secured(raw, hs.split());
    co_await secured.write(in->rest());
    co_return;
  }

  if (stage == 3) {
    std::optional<NoiseSecured> secured;
    std::vector<std::string> muxers = muxersOf(*in);
    if (peerDials) {
      NoiseOutboundStart start = noiseStartOutbound();
      co_await raw->channel().write(std::move(start.firstMessage));
      NoiseMuxerOffer offer{std::move(muxers), {}};
      secured = co_await noiseFinishOutbound(raw, std::move(start.handshake), *r.peerKey, r.host->peerId(),
                                             std::move(offer));
    } else {
      secured = co_await noiseSecureInbound(raw, *r.peerKey, std::move(muxers));
    }
    QM_FUZZ_CHECK(secured->remotePeer == r.host->peerId());
    // Sealed, or as they are on the socket (where sealed bytes belong).
    if (in->choice(2) == 0) {
      co_await secured->channel->write(in->rest());
    } else {
      co_await raw->channel().write(in->rest());
    }
    co_return;
  }
}

// Runs the loop until `done` or `limit` of virtual time; the caller checks
// which.
void settle(Rig& r, const std::function<bool()>& done, Duration limit) {
  try {
    r.loop->runUntil(done, limit);
  } catch (const TimeoutError&) {
  } catch (const StateError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 17) return 0;
  qm::testing::fuzzQuietLogs();
  Rig& r = rig();
  FuzzReader in(data, size);
  const bool peerDials = (in.byte() & 1) == 0;

  // What earlier inputs told of the peer is forgotten.
  r.host->peerStore().clearAddresses(r.peer);
  r.host->peerStore().setProtocols(r.peer, {});

  std::optional<Future<void>> dialling;
  Future<std::shared_ptr<net::TcpConnection>> connecting =
      peerDials ? net::TcpConnection::connect("127.0.0.1", r.hostPort, Duration::seconds(5)) : r.listener->accept();
  if (!peerDials) {
    r.host->peerStore().addAddress(r.peer, r.listenerAddress, Duration::hours(1));
    dialling = r.host->dial(r.peer, Duration::seconds(10));
  }
  settle(r, [&] { return connecting.isCompleted(); }, Duration::seconds(10));
  QM_FUZZ_CHECK(connecting.isCompleted() && !connecting.hasError());
  const std::shared_ptr<net::TcpConnection> tcp = connecting.get();

  Outcome outcome;
  Future<void> playing = play(r, tcp, peerDials, &in, &outcome);
  try {
    r.loop->runUntilComplete(playing, Duration::minutes(10));
  } catch (const std::exception&) {
    // The host refused what the peer sent, or the script ran out of input
    // before its next step: either way the peer hangs up now.
  }
  tcp->close();
  // The script ends with its socket (its waits are bounded): nothing of it
  // is left to run in a later input.
  settle(r, [&] { return playing.isCompleted(); }, Duration::minutes(5));
  QM_FUZZ_CHECK(playing.isCompleted());

  // The host lets go of the peer, within its handshake time-out.
  settle(r, [&] { return r.host->connections(r.peer).empty() && (!dialling || dialling->isCompleted()); },
         kHandshakeTimeout + Duration::seconds(1));
  QM_FUZZ_CHECK(r.host->connections(r.peer).empty());
  QM_FUZZ_CHECK(!dialling || dialling->isCompleted());
  if (outcome.protocolsKept && !outcome.pushed && !r.host->peerStore().protocols(r.peer).empty()) {
    QM_FUZZ_CHECK(r.host->peerStore().protocols(r.peer) == *outcome.protocolsKept);
  }
  // Whatever the connection left behind (a go-away's grace, a time-out's
  // timer) ends before the next input, which then starts where this one did.
  r.loop->advance(kHandshakeTimeout + Duration::seconds(1));
  return 0;
}
