#include "platform/p2p/yamux.h"

#include <algorithm>
#include <limits>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/p2p/p2p_errors.h"

namespace qm::p2p {

namespace {

constexpr std::uint16_t kYamuxKnownFlags = kYamuxSyn | kYamuxAck | kYamuxFin | kYamuxRst;

std::uint32_t yamuxBigEndian32(crypto::ByteView b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}

void yamuxPut32(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 24);
  out[1] = static_cast<std::uint8_t>(v >> 16);
  out[2] = static_cast<std::uint8_t>(v >> 8);
  out[3] = static_cast<std::uint8_t>(v);
}

std::exception_ptr yamuxResetError() { return std::make_exception_ptr(StreamResetError()); }

}  // namespace

std::array<std::uint8_t, kYamuxHeaderSize> encodeYamuxHeader(const YamuxHeader& header) {
  std::array<std::uint8_t, kYamuxHeaderSize> out{};
  out[0] = 0;
  out[1] = static_cast<std::uint8_t>(header.type);
  out[2] = static_cast<std::uint8_t>(header.flags >> 8);
  out[3] = static_cast<std::uint8_t>(header.flags);
  yamuxPut32(out.data() + 4, header.streamId);
  yamuxPut32(out.data() + 8, header.length);
  return out;
}

YamuxHeader decodeYamuxHeader(crypto::ByteView bytes) {
  if (bytes.size() < kYamuxHeaderSize) throw FormatError("yamux header is too short");
  if (bytes[0] != 0) throw FormatError("unknown yamux version");
  if (bytes[1] > static_cast<std::uint8_t>(YamuxType::goAway)) throw FormatError("unknown yamux frame type");
  YamuxHeader header;
  header.type = static_cast<YamuxType>(bytes[1]);
  header.flags = static_cast<std::uint16_t>((bytes[2] << 8) | bytes[3]);
  if ((header.flags & ~kYamuxKnownFlags) != 0) throw FormatError("unknown yamux flags");
  header.streamId = yamuxBigEndian32(bytes, 4);
  header.length = yamuxBigEndian32(bytes, 8);
  return header;
}

// One stream's state: what arrived and is not yet read, the writes waiting
// for window, and the two windows.
class YamuxStreamCore : public FlowStreamCore, public std::enable_shared_from_this<YamuxStreamCore> {
 public:
  YamuxStreamCore(std::weak_ptr<YamuxSession> session, std::uint32_t id, Direction direction, PeerId local,
                  PeerId remote, const YamuxSettings& settings)
      : FlowStreamCore(direction, std::move(local), std::move(remote), std::string(), settings.initialWindow,
                       settings.maxFrameData),
        session_(std::move(session)),
        id_(id),
        windowSize_(settings.initialWindow),
        receiveWindow_(settings.initialWindow) {}

  // False when the peer sent more than the window it was given.
  bool onData(crypto::Bytes bytes) {
    if (bytes.size() > receiveWindow_) return false;
    receiveWindow_ -= static_cast<std::uint32_t>(bytes.size());
    if (isFailed() || isFinished()) return true;
    if (isReadClosed() || remoteFinished()) {
      consumed(bytes.size());
      return true;
    }
    inbox().push(std::move(bytes));
    return true;
  }

  // False when the window would pass what 32 bits hold.
  bool onWindowUpdate(std::uint32_t delta) {
    if (std::uint64_t{credit()} + delta > std::numeric_limits<std::uint32_t>::max()) return false;
    addCredit(delta);
    return true;
  }

  void onAck() {
    acknowledged_ = true;
    ackTimer_.cancel();
  }

  void onRemoteReset() {
    if (isFinished()) return;
    fail(yamuxResetError());
    finish();
  }

  void awaitAcknowledgement(Duration timeout) {
    if (acknowledged_) return;
    std::weak_ptr<YamuxStreamCore> weak = weak_from_this();
    ackTimer_ = EventLoop::currentOrThrow().startTimer(timeout, [weak, timeout] {
      auto self = weak.lock();
      if (!self || self->acknowledged_ || self->isFinished()) return;
      self->sendReset();
      self->fail(std::make_exception_ptr(TimeoutError("the peer did not acknowledge the new stream", timeout)));
      self->finish();
    });
  }

  void unread(crypto::Bytes bytes) {
    if (bytes.empty() || isFailed() || isReadClosed()) return;
    // Bytes that were counted when they first arrived: only the order changes.
    unreadCredit_ += bytes.size();
    inbox().pushFront(std::move(bytes));
  }

  std::uint32_t id() const { return id_; }

 private:
  // A read took `bytes` from the inbox.
  void taken(std::size_t bytes) override {
    // Bytes put back after negotiation were already given back once they
    // were first read; do not open the window twice for them.
    const std::size_t again = std::min(unreadCredit_, bytes);
    unreadCredit_ -= again;
    consumed(bytes - again);
  }

  void discarded(std::size_t bytes) override { consumed(bytes); }

  // Opens the peer's window again once half of it was read: fewer updates
  // than one per read, and the writer never waits for a full round trip
  // with a full window in hand.
  void consumed(std::size_t bytes) {
    unacked_ += bytes;
    if (unacked_ < windowSize_ / 2) return;
    const auto delta = static_cast<std::uint32_t>(unacked_);
    unacked_ = 0;
    receiveWindow_ += delta;
    sendFlagged(YamuxType::windowUpdate, 0, delta);
  }

  void sendFlagged(YamuxType type, std::uint16_t flags, std::uint32_t length) {
    auto session = session_.lock();
    if (!session) return;
    const YamuxHeader header{type, flags, id_, length};
    session->sendFrame(header);
  }

  bool canSend() const override { return !session_.expired(); }

  void sendData(crypto::Bytes& bytes, std::size_t offset, std::size_t n,
                std::optional<Completer<void>> done) override {
    auto session = session_.lock();
    if (!session) return;
    const YamuxHeader header{YamuxType::data, 0, id_, static_cast<std::uint32_t>(n)};
    Future<void> sent = session->sendFrame(header, crypto::ByteView(bytes.data() + offset, n));
    if (!done) return;
    // Done once the channel took the frame.
    sent.onComplete([done = std::move(*done)](const Future<void>& f) mutable {
      if (done.isCompleted()) return;
      if (f.hasError()) {
        done.completeError(yamuxResetError());
      } else {
        done.complete();
      }
    });
  }

  void sendFin() override { sendFlagged(YamuxType::data, kYamuxFin, 0); }
  void sendReset() override { sendFlagged(YamuxType::windowUpdate, kYamuxRst, 0); }
  void failed() override { ackTimer_.cancel(); }

  void finished() override {
    ackTimer_.cancel();
    if (auto session = session_.lock()) session->streamFinished(id_);
  }

  std::weak_ptr<YamuxSession> session_;
  std::uint32_t id_;
  std::uint32_t windowSize_;
  std::uint32_t receiveWindow_;
  std::size_t unacked_ = 0;
  std::size_t unreadCredit_ = 0;
  Timer ackTimer_;
  bool acknowledged_ = false;
};

YamuxStream::YamuxStream(std::shared_ptr<YamuxStreamCore> core) : FlowStream(std::move(core)) {}
void YamuxStream::unread(crypto::Bytes bytes) { static_cast<YamuxStreamCore&>(core()).unread(std::move(bytes)); }
std::uint32_t YamuxStream::id() const { return static_cast<const YamuxStreamCore&>(core()).id(); }

YamuxSession::YamuxSession(std::shared_ptr<BufferedReader> reader, bool dialler, PeerId local, PeerId remote,
                           YamuxSettings settings, Events events)
    : reader_(std::move(reader)),
      dialler_(dialler),
      local_(std::move(local)),
      remote_(std::move(remote)),
      settings_(settings),
      events_(std::move(events)),
      nextId_(dialler ? 1 : 2) {}

YamuxSession::~YamuxSession() {
  keepAliveTimer_.cancel();
  pongTimer_.cancel();
}

void YamuxSession::start() {
  std::weak_ptr<YamuxSession> weak = weak_from_this();
  keepAliveTimer_ = EventLoop::currentOrThrow().startPeriodicTimer(settings_.keepAliveInterval, [weak] {
    if (auto self = weak.lock()) self->keepAlive();
  });
  readLoop();
}

Future<void> YamuxSession::readLoop() {
  // The loop keeps the session alive for as long as the connection lasts.
  std::shared_ptr<YamuxSession> self = shared_from_this();
  std::shared_ptr<BufferedReader> reader = reader_;
  try {
    while (!closed_) {
      if (co_await reader->atEnd()) break;
      const crypto::Bytes head = co_await reader->readExact(kYamuxHeaderSize, "yamux frame header");
      const YamuxHeader header = decodeYamuxHeader(head);
      crypto::Bytes body;
      if (header.type == YamuxType::data && header.length > 0) {
        // Never buffer more than any window allows, whatever the header says.
        if (header.length > settings_.initialWindow) throw FormatError("yamux data frame larger than the window");
        body = co_await reader->readExact(header.length, "yamux frame data");
      }
      if (closed_) break;
      handleFrame(header, std::move(body));
    }
  } catch (const FormatError&) {
    fail(YamuxGoAway::protocolError);
    co_return;
  } catch (...) {
    // The channel failed (a socket error, a message that does not open).
  }
  end();
}

void YamuxSession::handleFrame(const YamuxHeader& header, crypto::Bytes body) {
  if (header.type == YamuxType::ping) {
    handlePing(header);
    return;
  }
  if (header.type == YamuxType::goAway) {
    remoteGoneAway_ = true;
    return;
  }
  const std::uint32_t id = header.streamId;
  if (id == 0) throw FormatError("yamux stream frame on the session's id");
  if ((header.flags & kYamuxSyn) != 0) {
    const bool peersParity = (id % 2 == 1) != dialler_;
    if (!peersParity || streams_.count(id) != 0) throw FormatError("yamux stream opened with a bad id");
    if (inboundCount_ >= settings_.maxInboundStreams || remoteGoneAway_) {
      if (++repliesWaiting_ > kYamuxMaxRepliesWaiting) throw FormatError("yamux peer opens streams and never reads");
      const YamuxHeader refuse{YamuxType::windowUpdate, kYamuxRst, id, 0};
      sendFrame(refuse);
      return;
    }
    auto core = newStream(id, Direction::inbound);
    ++inboundCount_;
    const YamuxHeader ack{YamuxType::windowUpdate, kYamuxAck, id, 0};
    sendFrame(ack);
    auto stream = std::make_shared<YamuxStream>(core);
    if (events_.streamCountChanged) events_.streamCountChanged();
    if (header.type == YamuxType::data && !core->onData(std::move(body))) {
      throw FormatError("yamux data beyond the window");
    }
    if ((header.flags & kYamuxFin) != 0) core->onFin();
    if ((header.flags & kYamuxRst) != 0) core->onRemoteReset();
    if (events_.inboundStream) events_.inboundStream(std::move(stream));
    return;
  }
  auto it = streams_.find(id);
  if (it == streams_.end()) {
    // A stream already ended on this side: what is still in flight for it
    // is dropped.
    return;
  }
  std::shared_ptr<YamuxStreamCore> core = it->second;
  if ((header.flags & kYamuxAck) != 0) core->onAck();
  if (header.type == YamuxType::windowUpdate) {
    if (!core->onWindowUpdate(header.length)) throw FormatError("yamux window update overflows the window");
  } else if (!body.empty()) {
    if (!core->onData(std::move(body))) throw FormatError("yamux data beyond the window");
  }
  if ((header.flags & kYamuxFin) != 0) core->onFin();
  if ((header.flags & kYamuxRst) != 0) core->onRemoteReset();
}

void YamuxSession::handlePing(const YamuxHeader& header) {
  if ((header.flags & kYamuxSyn) != 0) {
    if (++repliesWaiting_ > kYamuxMaxRepliesWaiting) throw FormatError("yamux peer pings and never reads");
    const YamuxHeader pong{YamuxType::ping, kYamuxAck, 0, header.length};
    sendFrame(pong);
  } else if ((header.flags & kYamuxAck) != 0 && pingOutstanding_ == header.length) {
    pingOutstanding_.reset();
    pongTimer_.cancel();
  }
}

void YamuxSession::keepAlive() {
  if (closed_) return;
  if (pingOutstanding_) {
    // No answer for a whole interval, or the ping not even taken by the
    // channel in that time: the peer or the path is gone.
    end();
    return;
  }
  pingOutstanding_ = nextPing_++;
  const std::uint32_t ping = *pingOutstanding_;
  pongTimer_.cancel();
  const YamuxHeader header{YamuxType::ping, kYamuxSyn, 0, ping};
  // The answer's wait starts once the ping is written: on a slow uplink
  // the ping may still wait for the slice of data before it, and that
  // wait says nothing of the peer.
  std::weak_ptr<YamuxSession> weak = weak_from_this();
  Future<void> sent = sendFrame(header);
  sent.onComplete([weak, ping](const Future<void>& written) {
    auto self = weak.lock();
    if (self && !written.hasError()) self->pingWritten(ping);
  });
}

void YamuxSession::pingWritten(std::uint32_t ping) {
  // Answered already (a pong may be read before the write's completion is
  // heard), or a later ping is out.
  if (closed_ || pingOutstanding_ != ping) return;
  std::weak_ptr<YamuxSession> weak = weak_from_this();
  pongTimer_.cancel();
  pongTimer_ = Timer::oneShot(settings_.keepAliveTimeout, [weak, ping] {
    auto self = weak.lock();
    // Unanswered in time: the peer or the path is gone.
    if (self && !self->closed_ && self->pingOutstanding_ == ping) self->end();
  });
}

std::shared_ptr<YamuxStreamCore> YamuxSession::newStream(std::uint32_t id, Direction direction) {
  auto core = std::make_shared<YamuxStreamCore>(weak_from_this(), id, direction, local_, remote_, settings_);
  streams_.emplace(id, core);
  return core;
}

std::shared_ptr<YamuxStream> YamuxSession::openStream() {
  if (closed_ || remoteGoneAway_) throw StreamResetError();
  if (nextId_ > std::numeric_limits<std::uint32_t>::max() - 2) throw StreamResetError();
  const std::uint32_t id = nextId_;
  nextId_ += 2;
  auto core = newStream(id, Direction::outbound);
  const YamuxHeader open{YamuxType::windowUpdate, kYamuxSyn, id, 0};
  sendFrame(open);
  core->awaitAcknowledgement(settings_.openTimeout);
  if (events_.streamCountChanged) events_.streamCountChanged();
  return std::make_shared<YamuxStream>(core);
}

void YamuxSession::streamFinished(std::uint32_t id) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  if (it->second->direction() == Direction::inbound) --inboundCount_;
  streams_.erase(it);
  if (events_.streamCountChanged) events_.streamCountChanged();
}

Future<void> YamuxSession::sendFrame(const YamuxHeader& header, crypto::ByteView body) {
  if (closed_) return makeFailedFuture<void>(yamuxResetError());
  const auto head = encodeYamuxHeader(header);
  Completer<void> done;
  Future<void> taken = done.future();
  if (header.type == YamuxType::data) {
    data_.insert(data_.end(), head.begin(), head.end());
    data_.insert(data_.end(), body.begin(), body.end());
    dataFrames_.push_back(QueuedData{head.size() + body.size(), std::move(done)});
  } else {
    control_.insert(control_.end(), head.begin(), head.end());
    controlWaiters_.push_back(std::move(done));
  }
  if (!flushing_) {
    flushing_ = true;
    // Not at once: the frames the same step goes on to send (a new
    // stream's opening and its first data, a stream's data and its end)
    // join this one in one write, so one packet where there were several.
    EventLoop::currentOrThrow().scheduleMicrotask([self = shared_from_this()] {
      if (self->closed_) {
        self->flushing_ = false;
        return;
      }
      self->flushLoop();
    });
  }
  return taken;
}

Future<void> YamuxSession::flushLoop() {
  std::shared_ptr<YamuxSession> self = shared_from_this();
  // Each write takes every control frame queued and then data up to about
  // one frame: what is queued meanwhile goes in the next, control first.
  // The control buffer and the batch trade places, so their memory is
  // reused write after write instead of being allocated (and faulted in)
  // anew; data alone is written straight from its queue.
  const std::size_t slice = std::max<std::size_t>(settings_.maxFrameData, 1);
  crypto::Bytes batch;
  while (!control_.empty() || !dataFrames_.empty()) {
    // The replies queued so far go out with this write.
    repliesWaiting_ = 0;
    std::vector<Completer<void>> waiters = std::exchange(controlWaiters_, {});
    std::size_t dataBytes = 0;
    while (!dataFrames_.empty() && (dataBytes == 0 || dataBytes + dataFrames_.front().size <= slice)) {
      dataBytes += dataFrames_.front().size;
      waiters.push_back(std::move(dataFrames_.front().done));
      dataFrames_.pop_front();
    }
    const crypto::ByteView dataSlice(data_.data() + dataHead_, dataBytes);
    crypto::ByteView view = dataSlice;
    if (!control_.empty()) {
      batch.clear();
      batch.swap(control_);
      batch.insert(batch.end(), dataSlice.begin(), dataSlice.end());
      view = batch;
    }
    bool ok = true;
    std::optional<Future<void>> written;
    try {
      // The channel takes the bytes before the call returns.
      written = reader_->channel().writeView(view);
    } catch (...) {
      ok = false;
    }
    dataHead_ += dataBytes;
    if (dataHead_ == data_.size()) {
      data_.clear();
      dataHead_ = 0;
    } else if (dataHead_ >= data_.size() / 2) {
      data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(dataHead_));
      dataHead_ = 0;
    }
    if (written) {
      try {
        co_await std::move(*written);
      } catch (...) {
        ok = false;
      }
    }
    for (auto& w : waiters) {
      if (ok) {
        w.complete();
      } else {
        w.completeError(yamuxResetError());
      }
    }
    if (!ok) {
      flushing_ = false;
      end();
      co_return;
    }
  }
  flushing_ = false;
}

crypto::Bytes YamuxSession::takeQueued() {
  crypto::Bytes out = std::exchange(control_, {});
  out.insert(out.end(), data_.begin() + static_cast<std::ptrdiff_t>(dataHead_), data_.end());
  data_.clear();
  dataHead_ = 0;
  return out;
}

void YamuxSession::fail(YamuxGoAway code) {
  if (closed_) return;
  const YamuxHeader goAway{YamuxType::goAway, 0, 0, static_cast<std::uint32_t>(code)};
  const auto head = encodeYamuxHeader(goAway);
  // The go-away goes straight to the channel (after anything queued), then
  // the channel closes whether or not it was taken.
  crypto::Bytes last = takeQueued();
  last.insert(last.end(), head.begin(), head.end());
  std::shared_ptr<BufferedReader> reader = reader_;
  Future<void> written = reader->channel().write(std::move(last));
  end(false);
  written.onComplete([reader](const Future<void>&) { reader->channel().close(); });
  // A peer that does not read would hold the write, and the connection,
  // for ever: it gets a moment, then the channel closes regardless.
  if (!written.isCompleted()) {
    EventLoop::currentOrThrow().startTimer(kYamuxGoAwayGrace, [reader] { reader->channel().close(); });
  }
}

void YamuxSession::close() { fail(YamuxGoAway::normal); }

void YamuxSession::end(bool closeChannel) {
  if (closed_) return;
  closed_ = true;
  keepAliveTimer_.cancel();
  pongTimer_.cancel();
  auto streams = std::exchange(streams_, {});
  inboundCount_ = 0;
  for (auto& [id, core] : streams) core->fail(yamuxResetError());
  auto waiters = std::exchange(controlWaiters_, {});
  for (auto& w : waiters) w.completeError(yamuxResetError());
  auto frames = std::exchange(dataFrames_, {});
  for (auto& f : frames) f.done.completeError(yamuxResetError());
  if (closeChannel) reader_->channel().close();
  if (events_.closed) events_.closed();
}

}  // namespace qm::p2p
