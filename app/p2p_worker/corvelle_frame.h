#pragma once

// The media service's wire: one request and one answer per stream, each a
// 4-byte unsigned big-endian body length and the UTF-8 text of one JSON
// object (no magic, version or type byte). `CorvelleFrame` makes a request
// body and reads an answer body; `CorvelleResponse` holds an answer;
// `exchangeCorvelle` runs one exchange on a fresh stream to the service
// peer for one of the six protocol ids.
//
// The service is a peer like any other, so an exchange is bounded: the
// stream open, the write and the read together end after 30 seconds, and an
// answer whose announced length passes 1 MiB is refused before any of its
// body is read. The coordinator runs its media handlers one at a time, so
// without the first bound one silent service would hold every later
// command of the worker.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/future.h"
#include "platform/crypto/bytes.h"
#include "platform/log/duration.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/value.h"

namespace qm::p2p {
class Host;
}

namespace qm::app::p2p_worker {

// The media service's protocol ids.
namespace corvelle_protocol {
inline constexpr std::string_view kRooms = "/corvelle/rooms/1.0.0";
inline constexpr std::string_view kRecordings = "/corvelle/recordings/1.0.0";
inline constexpr std::string_view kDiscovery = "/corvelle/discovery/1.0.0";
inline constexpr std::string_view kSessions = "/corvelle/sessions/1.0.0";
inline constexpr std::string_view kAdmin = "/corvelle/admin/1.0.0";
inline constexpr std::string_view kTokens = "/corvelle/tokens/1.0.0";
}  // namespace corvelle_protocol

// One answer of the service: its JSON object. The readers fail with a
// TypeError ("<key> must be <kind>, got <kind>") for a value of another
// JSON type than the one asked for; absent and null read as none.
class CorvelleResponse {
 public:
  explicit CorvelleResponse(ValueMap body) : body_(std::move(body)) {}

  // "success" as a flag; false when absent.
  bool success() const;
  // "error" as a text, or none.
  std::optional<std::string> error() const;
  // The value under any key, or none.
  const Value* operator[](std::string_view key) const { return body_.find(key); }

  std::optional<std::string> text(std::string_view key) const;
  std::optional<std::int64_t> integer(std::string_view key) const;
  std::optional<bool> flag(std::string_view key) const;
  // A list of objects, each copied; empty when absent. An element that is
  // no object is a TypeError.
  std::vector<ValueMap> objects(std::string_view key) const;

  const ValueMap& body() const { return body_; }

 private:
  ValueMap body_;
};

struct CorvelleFrame {
  // The UTF-8 bytes of the map's JSON text: the body only, without the
  // length in front.
  static crypto::Bytes encodeRequest(const ValueMap& map);
  // The answer body as a JSON object. FormatError for a text that is not
  // JSON (an empty body among them), TypeError for JSON that is no object.
  static CorvelleResponse decodeResponse(crypto::ByteView bytes);
};

struct CorvelleLimits {
  // The stream open, the request's write and the answer's read together.
  Duration exchange = Duration::seconds(30);
  // The largest answer body taken.
  std::size_t maxAnswer = std::size_t{1} << 20;
};

// One exchange: a new stream from `host` to `peer` for `protocol` (dialled
// with the addresses of the host's peer store), the request written as one
// buffer, one answer read with the relay's stream utilities and decoded;
// the stream is closed afterwards whatever happened (reset when the bound
// ran out). Failures: the host's dial and negotiation errors, a write
// failure, "Bad state: Stream closed after reading N bytes, expected M
// bytes" for an answer that ends early, FormatError "Media service answer
// of N bytes exceeds the limit of M bytes" before the body is read, and
// "TimeoutException after 0:00:30.000000: No answer from the media service"
// at the bound on the loop's clock.
Future<CorvelleResponse> exchangeCorvelle(std::shared_ptr<p2p::Host> host, p2p::PeerId peer, std::string protocol,
                                          const ValueMap& request, CorvelleLimits limits = {});

}  // namespace qm::app::p2p_worker
