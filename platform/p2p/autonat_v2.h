#pragma once

// AutoNAT v2, the client: whether this host can be dialled at an address is
// asked of a connected server, which dials that one address back and sends
// a nonce on a dial-back stream. An address is confirmed only when the
// server says its dial succeeded and the dial back carried the nonce of
// this request (a server's word alone proves nothing). A server may ask for
// an amount of data first (when the address's IP is not the one it sees us
// at, so that nobody makes it dial a stranger for free); the client pays up
// to `maxDialData` bytes and otherwise gives the request up.
//
// Messages on "/libp2p/autonat/2/dial-request" are `Message` protobufs and
// the dial back a `DialBack` answered by a `DialBackResponse`, each prefixed
// by its varint length.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/crypto/bytes.h"
#include "platform/log/duration.h"
#include "platform/p2p/multiaddr.h"
#include "platform/p2p/peer_id.h"

namespace qm::p2p {

class Host;
class Stream;

inline constexpr char kAutoNatDialRequestProtocol[] = "/libp2p/autonat/2/dial-request";
inline constexpr char kAutoNatDialBackProtocol[] = "/libp2p/autonat/2/dial-back";
// The largest data part of one DialDataResponse.
inline constexpr std::size_t kAutoNatDataChunk = 4096;
inline constexpr std::size_t kAutoNatMaxMessage = 8192;

enum class AutoNatDialStatus : std::uint32_t { unused = 0, dialError = 100, dialBackError = 101, ok = 200 };
enum class AutoNatResponseStatus : std::uint32_t {
  internalError = 0,
  requestRejected = 100,
  dialRefused = 101,
  ok = 200,
};

struct AutoNatMessage {
  enum class Kind { dialRequest = 1, dialResponse = 2, dialDataRequest = 3, dialDataResponse = 4 };
  Kind kind = Kind::dialRequest;
  // dialRequest
  std::vector<Multiaddr> addresses;
  std::uint64_t nonce = 0;
  // dialResponse (addrIdx also of a dialDataRequest)
  AutoNatResponseStatus status = AutoNatResponseStatus::internalError;
  std::uint32_t addrIdx = 0;
  AutoNatDialStatus dialStatus = AutoNatDialStatus::unused;
  // dialDataRequest
  std::uint64_t numBytes = 0;
  // dialDataResponse
  crypto::Bytes data;
};

crypto::Bytes encodeAutoNatMessage(const AutoNatMessage& message);
// FormatError for a message that does not read, holds none of the four
// kinds, or more than 64 addresses; addresses this layer cannot read are
// kept out of the list but counted, so that an index still names the
// address sent (an unreadable one reads as an empty address).
AutoNatMessage decodeAutoNatMessage(crypto::ByteView bytes);
crypto::Bytes encodeAutoNatDialBack(std::uint64_t nonce);
// FormatError when the message does not read or carries no nonce.
std::uint64_t decodeAutoNatDialBack(crypto::ByteView bytes);

enum class Reachability { unknown, publicReachable, privateOnly };
// "public", "private", "unknown".
std::string reachabilityName(Reachability reachability);

// One request's outcome.
struct AutoNatProbe {
  // The address the server dialled, when it named one of ours.
  std::optional<Multiaddr> tested;
  std::optional<AutoNatResponseStatus> status;
  std::optional<AutoNatDialStatus> dialStatus;
  // A dial back carried this request's nonce.
  bool dialledBack = false;
  // Why the request gave no answer (a refused data cost, a failed stream).
  std::optional<std::string> error;
  // public: dialled back with our nonce; private: the server could not
  // connect; unknown otherwise.
  Reachability verdict() const;
};

class AutoNatClient {
 public:
  struct Settings {
    // The most bytes paid for one dial back to another IP.
    std::size_t maxDialData = 100000;
    Duration requestTimeout = Duration::seconds(30);
  };

  // Serves the dial-back protocol on `host`, which must outlive the client.
  explicit AutoNatClient(Host& host, Settings settings);
  explicit AutoNatClient(Host& host);
  ~AutoNatClient();
  AutoNatClient(const AutoNatClient&) = delete;
  AutoNatClient& operator=(const AutoNatClient&) = delete;

  // Asks `server` to dial back the first of `addresses` it will (in order of
  // preference). A public verdict confirms the address on the host (it is
  // announced from then on); a private one withdraws it. Never throws: a
  // failure is the probe's error.
  Future<AutoNatProbe> probe(PeerId server, std::vector<Multiaddr> addresses);

  // public once an address was confirmed; private when every verdict so far
  // was private; unknown otherwise.
  Reachability reachability() const;

  // Probes on its own: `first` after this call, then again after `retry`
  // while the reachability is unknown and after `refresh` once it is known.
  // Each round asks one connected peer that serves the dial-request
  // protocol (one not asked yet first, else taking them in turn) about the
  // host's candidate addresses (IPv4 ones only with `ipv4Only`); a round
  // without either asks nothing. The first round, finding no server, waits
  // up to `serverWait` for one before it ends, and no longer than a dial is
  // under way or a connected peer is still to be identified: with neither,
  // nothing may bring one, and it ends at once. While the reachability is
  // unknown after the first round's time, a server newly identified that
  // was not asked yet starts a round at once (each server once).
  void runAmbient(Duration first, Duration retry, Duration refresh, bool ipv4Only,
                  Duration serverWait = Duration());
  // Probes run so far by the ambient rounds.
  int ambientProbes() const;
  // Ambient rounds finished so far, whether or not they found a server.
  int ambientRounds() const;
  // Whether the last ambient round asked a server (an unknown verdict after
  // it is a server's word; after one that found none, nobody's).
  bool lastRoundAskedAServer() const;
  // Called at the end of every ambient round (the verdict then is
  // reachability()).
  void onRound(std::function<void()> listener);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// One dial request over an open dial-request stream: the request for
// `addresses` with `nonce`, the data the server asks for paid (at most
// `maxDialData` bytes in all, however often it asks), then the server's
// answer: the probe's status and, when it names one, the address tested and
// its dial status, or its error when the cost was refused. Each answer is
// awaited at most `requestTimeout` (TimeoutError). FormatError for an
// answer that does not read, of the wrong kind, or naming an address not
// sent. The stream is closed at the end, reset on any failure or refusal.
Future<AutoNatProbe> autoNatDialRequest(std::shared_ptr<Stream> stream, std::vector<Multiaddr> addresses,
                                        std::uint64_t nonce, AutoNatClient::Settings settings);

}  // namespace qm::p2p
