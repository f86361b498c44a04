#include "platform/p2p/autonat_v2.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "platform/crypto/random.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/p2p/byte_channel.h"
#include "platform/p2p/host.h"
#include "platform/p2p/protobuf.h"

namespace qm::p2p {

namespace {

constexpr std::size_t kMaxAddresses = 64;

Logger& autoNatLogger() { return Logger::get("AutoNAT"); }

crypto::Bytes dialRequestBody(const AutoNatMessage& m) {
  pb::Writer w;
  for (const Multiaddr& a : m.addresses) w.bytes(1, a.toBytes());
  w.fixed64(2, m.nonce);
  return w.take();
}

crypto::Bytes dialResponseBody(const AutoNatMessage& m) {
  pb::Writer w;
  w.varint(1, static_cast<std::uint32_t>(m.status));
  w.varint(2, m.addrIdx);
  w.varint(3, static_cast<std::uint32_t>(m.dialStatus));
  return w.take();
}

crypto::Bytes dialDataRequestBody(const AutoNatMessage& m) {
  pb::Writer w;
  w.varint(1, m.addrIdx);
  w.varint(2, m.numBytes);
  return w.take();
}

crypto::Bytes dialDataResponseBody(const AutoNatMessage& m) {
  pb::Writer w;
  w.bytes(1, m.data);
  return w.take();
}

std::uint32_t narrow(std::uint64_t value, const char* what) {
  if (value > UINT32_MAX) throw FormatError(std::string("AutoNAT ") + what + " out of range");
  return static_cast<std::uint32_t>(value);
}

void readInto(AutoNatMessage& m, crypto::ByteView body) {
  pb::Reader r(body);
  while (auto f = r.next()) {
    switch (m.kind) {
      case AutoNatMessage::Kind::dialRequest:
        if (f->number == 1) {
          if (m.addresses.size() >= kMaxAddresses) throw FormatError("AutoNAT request of too many addresses");
          try {
            m.addresses.push_back(Multiaddr::fromBytes(f->asBytes()));
          } catch (const FormatError&) {
            m.addresses.emplace_back();  // kept in place so that indexes hold
          }
        } else if (f->number == 2) {
          if (f->type != pb::WireType::fixed64) throw FormatError("AutoNAT nonce is not fixed64");
          m.nonce = f->value;
        }
        break;
      case AutoNatMessage::Kind::dialResponse:
        if (f->number == 1) m.status = static_cast<AutoNatResponseStatus>(narrow(f->asUint(), "status"));
        if (f->number == 2) m.addrIdx = narrow(f->asUint(), "address index");
        if (f->number == 3) m.dialStatus = static_cast<AutoNatDialStatus>(narrow(f->asUint(), "dial status"));
        break;
      case AutoNatMessage::Kind::dialDataRequest:
        if (f->number == 1) m.addrIdx = narrow(f->asUint(), "address index");
        if (f->number == 2) m.numBytes = f->asUint();
        break;
      case AutoNatMessage::Kind::dialDataResponse:
        if (f->number == 1) {
          const crypto::ByteView data = f->asBytes();
          m.data.assign(data.begin(), data.end());
        }
        break;
    }
  }
}

}  // namespace

crypto::Bytes encodeAutoNatMessage(const AutoNatMessage& message) {
  crypto::Bytes body;
  switch (message.kind) {
    case AutoNatMessage::Kind::dialRequest:
      body = dialRequestBody(message);
      break;
    case AutoNatMessage::Kind::dialResponse:
      body = dialResponseBody(message);
      break;
    case AutoNatMessage::Kind::dialDataRequest:
      body = dialDataRequestBody(message);
      break;
    case AutoNatMessage::Kind::dialDataResponse:
      body = dialDataResponseBody(message);
      break;
  }
  pb::Writer w;
  w.bytes(static_cast<std::uint32_t>(message.kind), body);
  return w.take();
}

AutoNatMessage decodeAutoNatMessage(crypto::ByteView bytes) {
  pb::Reader r(bytes);
  std::optional<AutoNatMessage> out;
  while (auto f = r.next()) {
    if (f->number < 1 || f->number > 4) continue;
    // Of a oneof, the last one on the wire holds.
    AutoNatMessage m;
    m.kind = static_cast<AutoNatMessage::Kind>(f->number);
    readInto(m, f->asBytes());
    out = std::move(m);
  }
  if (!out) throw FormatError("AutoNAT message of no known kind");
  return std::move(*out);
}

crypto::Bytes encodeAutoNatDialBack(std::uint64_t nonce) {
  pb::Writer w;
  w.fixed64(1, nonce);
  return w.take();
}

std::uint64_t decodeAutoNatDialBack(crypto::ByteView bytes) {
  pb::Reader r(bytes);
  std::optional<std::uint64_t> nonce;
  while (auto f = r.next()) {
    if (f->number != 1) continue;
    if (f->type != pb::WireType::fixed64) throw FormatError("AutoNAT dial-back nonce is not fixed64");
    nonce = f->value;
  }
  if (!nonce) throw FormatError("AutoNAT dial back without a nonce");
  return *nonce;
}

std::string reachabilityName(Reachability reachability) {
  switch (reachability) {
    case Reachability::publicReachable:
      return "public";
    case Reachability::privateOnly:
      return "private";
    case Reachability::unknown:
      break;
  }
  return "unknown";
}

Reachability AutoNatProbe::verdict() const {
  if (status != AutoNatResponseStatus::ok || !tested) return Reachability::unknown;
  if (dialStatus == AutoNatDialStatus::ok && dialledBack) return Reachability::publicReachable;
  if (dialStatus == AutoNatDialStatus::dialError) return Reachability::privateOnly;
  return Reachability::unknown;
}

struct AutoNatClient::State : std::enable_shared_from_this<AutoNatClient::State> {
  Host& host;
  Settings settings;
  // Set when the client goes: a probe still under way touches the host no
  // more.
  bool closed = false;
  // The nonces of the requests under way, and whether each was dialled back.
  std::map<std::uint64_t, bool> pending;
  std::map<Multiaddr, Reachability> verdicts;
  // Ambient rounds.
  Timer timer;
  Duration retry;
  Duration refresh;
  bool ipv4Only = true;
  std::size_t nextServer = 0;
  int ambientProbes = 0;
  int ambientRounds = 0;
  // Whether the round under way (or the last one) asked a server.
  bool askedThisRound = false;
  std::function<void()> onRound;
  // How long the first round waits for a server when none is connected.
  Duration serverWait;
  // The first round's time has come (early rounds only start after it).
  bool firstDue = false;
  // A round is under way, or the first one waits for a server.
  bool running = false;
  bool waitingForServer = false;
  Timer serverWaitTimer;
  // The servers asked while the verdict was unknown: a newly identified one
  // starts a round at once, each at most once, so that peers coming and
  // going cannot make the client ask without end.
  std::vector<PeerId> asked;
  StreamSubscription<PeerId> identified;
  // While the first round waits: what may end the wait early.
  StreamSubscription<PeerId> failedDials;
  StreamSubscription<ConnectionEvent> connectionEvents;

  State(Host& h, Settings s) : host(h), settings(s) {}

  Reachability reachability() const {
    bool anyPrivate = false;
    for (const auto& [address, verdict] : verdicts) {
      if (verdict == Reachability::publicReachable) return Reachability::publicReachable;
      anyPrivate = anyPrivate || verdict == Reachability::privateOnly;
    }
    return anyPrivate ? Reachability::privateOnly : Reachability::unknown;
  }

  static Future<AutoNatProbe> probe(std::shared_ptr<State> state, PeerId server, std::vector<Multiaddr> addresses) {
    std::uint64_t nonce = 0;
    do {
      std::array<std::uint8_t, 8> raw{};
      crypto::secureRandomFill(raw);
      std::memcpy(&nonce, raw.data(), raw.size());
    } while (state->pending.contains(nonce));
    state->pending[nonce] = false;
    AutoNatProbe probe;
    try {
      probe = co_await exchange(state, std::move(server), std::move(addresses), nonce);
    } catch (const std::exception& e) {
      probe.error = errorText(e);
    }
    probe.dialledBack = state->pending[nonce];
    state->pending.erase(nonce);
    const Reachability verdict = probe.verdict();
    if (state->closed || !probe.tested || verdict == Reachability::unknown) co_return probe;
    state->verdicts[*probe.tested] = verdict;
    if (verdict == Reachability::publicReachable) {
      state->host.confirmAddress(*probe.tested);
    } else {
      state->host.withdrawAddress(*probe.tested);
    }
    co_return probe;
  }

  static void schedule(const std::shared_ptr<State>& state, Duration after) {
    const std::weak_ptr<State> weak = state;
    state->timer.cancel();
    state->timer = Timer::oneShot(after, [weak] {
      if (auto s = weak.lock(); s && !s->closed) unawaited(round(s));
    });
  }

  bool serves(const PeerId& peer) {
    const std::vector<std::string> told = host.peerStore().protocols(peer);
    return std::find(told.begin(), told.end(), kAutoNatDialRequestProtocol) != told.end();
  }

  // While the verdict is unknown, a server identified after the first
  // round's time is asked at once (the first round may be waiting for it),
  // unless a round is under way or it was asked already.
  void noteIdentified(const PeerId& peer) {
    if (closed || !firstDue || reachability() != Reachability::unknown) return;
    if (running && !waitingForServer) return;
    if (std::find(asked.begin(), asked.end(), peer) != asked.end() || !serves(peer)) return;
    serverWaitTimer.cancel();
    waitingForServer = false;
    running = false;
    schedule(shared_from_this(), Duration());
  }

  // Whether what is under way may still bring a server: a dial, or a
  // connected peer whose identify has not been read (a peer identified
  // without serving brings none). A peer that connects unasked later is no
  // reason to wait: a server identified after the first round is asked at
  // once anyway. Each identify awaited ends in waitEndsEarly.
  bool serverMayCome() {
    if (host.dialling()) return true;
    for (const ConnectionInfo& c : host.connections()) {
      const Future<std::vector<Multiaddr>> told = host.identifiedAddresses(c.id);
      if (told.isCompleted()) continue;
      const std::weak_ptr<State> weak = weak_from_this();
      told.onComplete([weak](const Future<std::vector<Multiaddr>>&) {
        if (const auto s = weak.lock()) s->waitEndsEarly();
      });
      return true;
    }
    return false;
  }

  // The first round's wait ends unknown as soon as no server may come of
  // what is under way (each dial that fails, connection that opens or
  // closes, or identify read asks again).
  void waitEndsEarly() {
    if (closed || !waitingForServer || serverMayCome()) return;
    // From the loop, not from within the host's notice.
    endWaitAfter(Duration());
  }

  void endWaitAfter(Duration after) {
    const std::weak_ptr<State> weak = weak_from_this();
    serverWaitTimer.cancel();
    serverWaitTimer = Timer::oneShot(after, [weak] {
      const auto s = weak.lock();
      if (!s || s->closed || !s->waitingForServer) return;
      s->waitingForServer = false;
      s->endRound();
    });
  }

  static Future<void> round(std::shared_ptr<State> state) {
    state->firstDue = true;
    state->running = true;
    state->askedThisRound = false;
    std::vector<Multiaddr> addresses;
    for (const Multiaddr& a : state->host.addressCandidates()) {
      if (!state->ipv4Only || a.components().at(0).protocol == "ip4") addresses.push_back(a);
    }
    std::vector<PeerId> servers;
    for (const ConnectionInfo& c : state->host.connections()) {
      if (std::find(servers.begin(), servers.end(), c.remotePeer) != servers.end()) continue;
      if (state->serves(c.remotePeer)) servers.push_back(c.remotePeer);
    }
    if (servers.empty() && state->ambientRounds == 0 && state->serverWait > Duration() && state->serverMayCome()) {
      // At the first round the servers may still be connecting: it waits
      // for one (noteIdentified) a bounded time before it ends unknown, or
      // until nothing under way may bring one (waitEndsEarly).
      state->waitingForServer = true;
      state->endWaitAfter(state->serverWait);
      co_return;
    }
    if (!addresses.empty() && !servers.empty()) {
      // A server not asked yet goes first.
      const auto fresh = std::find_if(servers.begin(), servers.end(), [&](const PeerId& p) {
        return std::find(state->asked.begin(), state->asked.end(), p) == state->asked.end();
      });
      const PeerId server = fresh != servers.end() ? *fresh : servers[state->nextServer++ % servers.size()];
      if (fresh != servers.end()) state->asked.push_back(server);
      ++state->ambientProbes;
      state->askedThisRound = true;
      const AutoNatProbe probe = co_await State::probe(state, server, std::move(addresses));
      if (probe.error) autoNatLogger().fine("AutoNAT probe of " + server.toText() + " gave no answer: " + *probe.error);
    }
    if (state->closed) co_return;
    state->endRound();
  }

  void endRound() {
    running = false;
    const std::shared_ptr<State> state = shared_from_this();
    ++state->ambientRounds;
    schedule(state, state->reachability() == Reachability::unknown ? state->retry : state->refresh);
    if (state->onRound) {
      const std::function<void()> told = state->onRound;
      told();
    }
  }

  static Future<void> answerDialBack(std::weak_ptr<State> weak, std::shared_ptr<Stream> stream) {
    try {
      auto reader = std::make_shared<BufferedReader>(streamChannel(stream));
      const crypto::Bytes body = co_await readLengthPrefixed(reader, kAutoNatMaxMessage, "AutoNAT dial back");
      const std::uint64_t nonce = decodeAutoNatDialBack(body);
      const auto state = weak.lock();
      if (!state || !state->pending.contains(nonce)) {
        // Not a nonce of ours: nothing to confirm and nothing to answer.
        stream->reset();
        co_return;
      }
      state->pending[nonce] = true;
      // DialBackResponse with status OK (0, the default, so no field).
      co_await stream->write(lengthPrefixed(crypto::Bytes{}));
      stream->close();
    } catch (const std::exception& e) {
      autoNatLogger().fine("AutoNAT dial back not answered: " + errorText(e));
      stream->reset();
    }
  }

  static Future<AutoNatProbe> exchange(std::shared_ptr<State> state, PeerId server, std::vector<Multiaddr> addresses,
                                       std::uint64_t nonce) {
    std::vector<std::string> protocols{kAutoNatDialRequestProtocol};
    const std::shared_ptr<Stream> stream =
        co_await state->host.newStream(server, std::move(protocols), state->settings.requestTimeout);
    co_return co_await autoNatDialRequest(stream, std::move(addresses), nonce, state->settings);
  }
};

namespace {

Future<void> sendAutoNat(const std::shared_ptr<Stream>& stream, const AutoNatMessage& message) {
  co_await stream->write(lengthPrefixed(encodeAutoNatMessage(message)));
}

}  // namespace

Future<AutoNatProbe> autoNatDialRequest(std::shared_ptr<Stream> stream, std::vector<Multiaddr> addresses,
                                        std::uint64_t nonce, AutoNatClient::Settings settings) {
  AutoNatProbe probe;
  try {
    AutoNatMessage request;
    request.kind = AutoNatMessage::Kind::dialRequest;
    request.addresses = addresses;
    request.nonce = nonce;
    co_await sendAutoNat(stream, request);
    auto reader = std::make_shared<BufferedReader>(streamChannel(stream));
    // What this request has paid so far: a server that asks again is paid
    // only up to the same bound in all.
    std::uint64_t paid = 0;
    for (;;) {
      Future<crypto::Bytes> reading = readLengthPrefixed(reader, kAutoNatMaxMessage, "AutoNAT answer");
      const crypto::Bytes body = co_await qm::timeout(std::move(reading), settings.requestTimeout);
      const AutoNatMessage answer = decodeAutoNatMessage(body);
      if (answer.kind == AutoNatMessage::Kind::dialDataRequest) {
        if (answer.addrIdx >= addresses.size()) throw FormatError("AutoNAT data asked for an address not sent");
        const std::uint64_t left = paid >= settings.maxDialData ? 0 : settings.maxDialData - paid;
        if (answer.numBytes > left) {
          // The cost is refused: the request is given up.
          probe.tested = addresses[answer.addrIdx];
          probe.error = "the server asked " + std::to_string(answer.numBytes) + " bytes to dial " +
                        addresses[answer.addrIdx].toText() + ", more than " + std::to_string(left) +
                        (paid > 0 ? " left of " + std::to_string(settings.maxDialData) : "");
          stream->reset();
          co_return probe;
        }
        // Exactly what was asked, in chunks of at most the largest part.
        AutoNatMessage data;
        data.kind = AutoNatMessage::Kind::dialDataResponse;
        for (std::uint64_t sent = 0; sent < answer.numBytes;) {
          const std::uint64_t part = std::min<std::uint64_t>(kAutoNatDataChunk, answer.numBytes - sent);
          data.data.assign(static_cast<std::size_t>(part), 0);
          co_await sendAutoNat(stream, data);
          sent += part;
          paid += part;
        }
        continue;
      }
      if (answer.kind != AutoNatMessage::Kind::dialResponse) throw FormatError("AutoNAT answer of the wrong kind");
      probe.status = answer.status;
      if (answer.status == AutoNatResponseStatus::ok) {
        if (answer.addrIdx >= addresses.size()) throw FormatError("AutoNAT answer names an address not sent");
        probe.tested = addresses[answer.addrIdx];
        probe.dialStatus = answer.dialStatus;
      }
      break;
    }
    stream->close();
  } catch (...) {
    stream->reset();
    throw;
  }
  co_return probe;
}

AutoNatClient::AutoNatClient(Host& host) : AutoNatClient(host, Settings{}) {}

AutoNatClient::AutoNatClient(Host& host, Settings settings) : state_(std::make_shared<State>(host, settings)) {
  const std::weak_ptr<State> weak = state_;
  host.setHandler(kAutoNatDialBackProtocol,
                  [weak](std::shared_ptr<Stream> stream) { unawaited(State::answerDialBack(weak, std::move(stream))); });
}

AutoNatClient::~AutoNatClient() {
  state_->closed = true;
  state_->timer.cancel();
  state_->serverWaitTimer.cancel();
  state_->identified.cancel();
  state_->failedDials.cancel();
  state_->connectionEvents.cancel();
  state_->host.removeHandler(kAutoNatDialBackProtocol);
}

Future<AutoNatProbe> AutoNatClient::probe(PeerId server, std::vector<Multiaddr> addresses) {
  return State::probe(state_, std::move(server), std::move(addresses));
}

Reachability AutoNatClient::reachability() const { return state_->reachability(); }

void AutoNatClient::runAmbient(Duration first, Duration retry, Duration refresh, bool ipv4Only, Duration serverWait) {
  state_->retry = retry;
  state_->refresh = refresh;
  state_->ipv4Only = ipv4Only;
  state_->serverWait = serverWait;
  const std::weak_ptr<State> weak = state_;
  state_->identified.cancel();
  state_->identified = state_->host.identifiedPeers().listen([weak](const PeerId& peer) {
    if (const auto s = weak.lock()) s->noteIdentified(peer);
  });
  state_->failedDials.cancel();
  state_->failedDials = state_->host.failedDials().listen([weak](const PeerId&) {
    if (const auto s = weak.lock()) s->waitEndsEarly();
  });
  state_->connectionEvents.cancel();
  state_->connectionEvents = state_->host.connectionEvents().listen([weak](const ConnectionEvent&) {
    if (const auto s = weak.lock()) s->waitEndsEarly();
  });
  State::schedule(state_, first);
}

int AutoNatClient::ambientProbes() const { return state_->ambientProbes; }
int AutoNatClient::ambientRounds() const { return state_->ambientRounds; }
bool AutoNatClient::lastRoundAskedAServer() const { return state_->askedThisRound; }
void AutoNatClient::onRound(std::function<void()> listener) { state_->onRound = std::move(listener); }

}  // namespace qm::p2p
