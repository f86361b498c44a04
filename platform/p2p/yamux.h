#pragma once

// Yamux: many streams over one secured connection. Every frame has a 12-byte
// header (version 0, type, flags, stream id, length; big-endian); data
// frames carry `length` bytes. Each stream has a receive window the reader
// opens as it consumes, so a slow reader holds its writer and no buffer
// grows without bound. The dialler's streams have odd ids, the listener's
// even ones; stream 0 carries pings and the go-away.
//
// Control frames (pings and their answers, window updates, stream opens,
// acknowledgements and resets, the go-away) go out ahead of data: data
// leaves in slices of about one frame, so on a slow uplink a keep-alive
// answer or a window update waits for at most one slice, never for a
// window of every stream. Frames of one stream keep their order (an open
// before its data, the data before its end); a reset may pass data still
// queued for its stream, which the peer drops as it would after the reset.

#include <array>
#include <cstdint>
#include <deque>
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
#include "platform/p2p/byte_channel.h"
#include "platform/p2p/flow_stream_core.h"
#include "platform/p2p/peer_id.h"
#include "platform/p2p/stream.h"

namespace qm::p2p {

inline constexpr char kYamuxProtocolId[] = "/yamux/1.0.0";
inline constexpr std::size_t kYamuxHeaderSize = 12;
// Replies to a peer's pings and refused opens that may wait unwritten; one
// more ends the connection (a peer keeping to the protocol has one or two).
inline constexpr std::size_t kYamuxMaxRepliesWaiting = 256;
// How long the go-away that ends a connection may wait to be written before
// the channel closes without it.
inline constexpr Duration kYamuxGoAwayGrace = Duration::seconds(1);

enum class YamuxType : std::uint8_t { data = 0, windowUpdate = 1, ping = 2, goAway = 3 };

enum YamuxFlag : std::uint16_t { kYamuxSyn = 1, kYamuxAck = 2, kYamuxFin = 4, kYamuxRst = 8 };

// The go-away codes.
enum class YamuxGoAway : std::uint32_t { normal = 0, protocolError = 1, internalError = 2 };

struct YamuxHeader {
  YamuxType type = YamuxType::data;
  std::uint16_t flags = 0;
  std::uint32_t streamId = 0;
  std::uint32_t length = 0;

  bool operator==(const YamuxHeader&) const = default;
};

std::array<std::uint8_t, kYamuxHeaderSize> encodeYamuxHeader(const YamuxHeader& header);
// FormatError for a version other than 0, an unknown type or unknown flags.
YamuxHeader decodeYamuxHeader(crypto::ByteView bytes);

struct YamuxSettings {
  // Concurrent streams the peer may open; one more is reset at once.
  std::size_t maxInboundStreams = 256;
  std::uint32_t initialWindow = 262144;
  // The largest data frame this side sends.
  std::uint32_t maxFrameData = 65536;
  Duration keepAliveInterval = Duration::milliseconds(30000);
  // How long a keep-alive ping may wait for its answer, counted from when
  // the channel took the ping, before the connection ends (the peer or the
  // path is gone): with the interval, a link that went silent is noticed
  // within the two together. A ping the channel has not taken by the next
  // interval ends the connection too: nothing moved for that long.
  Duration keepAliveTimeout = Duration::milliseconds(10000);
  // How long an outbound stream waits for the peer's acknowledgement.
  Duration openTimeout = Duration::milliseconds(10000);
};

class YamuxStreamCore;

// A stream of a session as its user holds it (see `FlowStream` for letting
// go of one).
class YamuxStream : public FlowStream {
 public:
  explicit YamuxStream(std::shared_ptr<YamuxStreamCore> core);

  // Set once the stream's protocol is agreed.
  void setProtocol(std::string protocol) { core().setProtocol(std::move(protocol)); }
  // Puts bytes read past the protocol negotiation back in front.
  void unread(crypto::Bytes bytes);
  std::uint32_t id() const;
};

// One multiplexed connection. Made over a secured channel whose reader may
// already hold bytes; `start` runs its reading until the channel ends.
class YamuxSession : public std::enable_shared_from_this<YamuxSession> {
 public:
  struct Events {
    // A stream the peer opened (acknowledged already); its protocol is not
    // yet negotiated.
    std::function<void(std::shared_ptr<YamuxStream>)> inboundStream;
    // The number of open streams changed.
    std::function<void()> streamCountChanged;
    // The connection ended (once), for whatever reason.
    std::function<void()> closed;
  };

  YamuxSession(std::shared_ptr<BufferedReader> reader, bool dialler, PeerId local, PeerId remote,
               YamuxSettings settings, Events events);
  ~YamuxSession();

  void start();
  // A new stream, usable at once (what is written follows the opening
  // frame). When the peer does not acknowledge it within the open time-out
  // it is reset and its reads and writes fail with TimeoutError; a refused
  // one fails them with StreamResetError. StreamResetError at once when the
  // connection ended or the peer said it takes no new streams.
  std::shared_ptr<YamuxStream> openStream();
  // Sends a go-away and ends the connection: every stream fails.
  void close();
  bool isClosed() const { return closed_; }
  std::size_t streamCount() const { return streams_.size(); }

  // Sends `header` (and `body` for data): a data frame after every data
  // frame queued before, any other after every other queued before and
  // ahead of queued data. Completes once the channel took it.
  Future<void> sendFrame(const YamuxHeader& header, crypto::ByteView body = {});
  void streamFinished(std::uint32_t id);
  const YamuxSettings& settings() const { return settings_; }

 private:
  Future<void> readLoop();
  Future<void> flushLoop();
  void handleFrame(const YamuxHeader& header, crypto::Bytes body);
  void handlePing(const YamuxHeader& header);
  void keepAlive();
  void pingWritten(std::uint32_t ping);
  // Takes every queued frame for a last write (the go-away follows them).
  crypto::Bytes takeQueued();
  void fail(YamuxGoAway code);
  void end(bool closeChannel = true);
  std::shared_ptr<YamuxStreamCore> newStream(std::uint32_t id, Direction direction);

  std::shared_ptr<BufferedReader> reader_;
  bool dialler_;
  PeerId local_;
  PeerId remote_;
  YamuxSettings settings_;
  Events events_;
  std::uint32_t nextId_;
  std::map<std::uint32_t, std::shared_ptr<YamuxStreamCore>> streams_;
  std::size_t inboundCount_ = 0;
  // A data frame waiting in `data_`: its size with its header, and who
  // waits for it to be taken.
  struct QueuedData {
    std::size_t size;
    Completer<void> done;
  };
  // Control frames not yet written, and their waiters.
  crypto::Bytes control_;
  std::vector<Completer<void>> controlWaiters_;
  // Data frames not yet written: the bytes from `dataHead_` on.
  crypto::Bytes data_;
  std::size_t dataHead_ = 0;
  std::deque<QueuedData> dataFrames_;
  bool flushing_ = false;
  bool remoteGoneAway_ = false;
  bool closed_ = false;
  Timer keepAliveTimer_;
  Timer pongTimer_;
  std::optional<std::uint32_t> pingOutstanding_;
  std::uint32_t nextPing_ = 1;
  // Answers the peer's own frames called for (pongs, refusals of streams
  // past the limit) still waiting to be written: a peer that keeps asking
  // and never reads would otherwise grow the queue without end.
  std::size_t repliesWaiting_ = 0;
};

}  // namespace qm::p2p
