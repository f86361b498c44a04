#include "platform/p2p/yamux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/p2p_errors.h"
#include "platform/p2p/pipe_channel_test_support.h"

namespace qm::p2p {
namespace {

PeerId yamuxTestPeer(std::uint8_t seed) { return KeyPair::fromSeed(crypto::Bytes(32, seed)).peerId(); }

crypto::Bytes yamuxFrame(YamuxType type, std::uint16_t flags, std::uint32_t id, std::uint32_t length,
                         const crypto::Bytes& body = {}) {
  const auto head = encodeYamuxHeader(YamuxHeader{type, flags, id, length});
  crypto::Bytes out(head.begin(), head.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Everything one side wrote, as it went to the pipe.
class YamuxTap : public ByteChannel {
 public:
  explicit YamuxTap(std::shared_ptr<ByteChannel> inner) : inner_(std::move(inner)) {}
  Future<std::optional<crypto::Bytes>> read() override { return inner_->read(); }
  Future<void> write(crypto::Bytes bytes) override {
    seen.insert(seen.end(), bytes.begin(), bytes.end());
    ++writes;
    return inner_->write(std::move(bytes));
  }
  void close() override {
    closed = true;
    inner_->close();
  }
  crypto::Bytes seen;
  std::size_t writes = 0;
  bool closed = false;

 private:
  std::shared_ptr<ByteChannel> inner_;
};

TEST(YamuxHeaderTest, HeadersRoundTripAndMalformedOnesAreRefused) {
  const std::vector<YamuxHeader> good = {
      {YamuxType::data, 0, 1, 0},
      {YamuxType::windowUpdate, kYamuxSyn, 7, 262144},
      {YamuxType::ping, kYamuxAck, 0, 0xdeadbeef},
      {YamuxType::goAway, 0, 0, 1},
      {YamuxType::data, kYamuxFin | kYamuxRst, 0xfffffffe, 65536},
  };
  for (const YamuxHeader& h : good) {
    const auto bytes = encodeYamuxHeader(h);
    EXPECT_EQ(decodeYamuxHeader(crypto::ByteView(bytes.data(), bytes.size())), h);
  }
  EXPECT_EQ(crypto::toHex(yamuxFrame(YamuxType::windowUpdate, kYamuxSyn, 3, 5)), "000100010000000300000005");
  const std::vector<std::pair<const char*, crypto::Bytes>> bad = {
      {"version 1", crypto::fromHex("010000000000000100000000")},
      {"type 4", crypto::fromHex("000400000000000100000000")},
      {"unknown flag", crypto::fromHex("000000100000000100000000")},
      {"short", crypto::fromHex("0000000000000001000000")},
  };
  for (const auto& [name, bytes] : bad) {
    SCOPED_TRACE(name);
    EXPECT_THROW(decodeYamuxHeader(bytes), FormatError);
  }
}

class YamuxSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tapA = std::make_shared<YamuxTap>(pipe.a);
    tapB = std::make_shared<YamuxTap>(pipe.b);
  }

  std::shared_ptr<YamuxSession> makeSession(std::shared_ptr<ByteChannel> channel, bool dialler,
                                            std::vector<std::shared_ptr<YamuxStream>>& inbound, bool& closed) {
    YamuxSession::Events events;
    events.inboundStream = [&inbound](std::shared_ptr<YamuxStream> s) { inbound.push_back(std::move(s)); };
    events.closed = [&closed] { closed = true; };
    auto session = std::make_shared<YamuxSession>(std::make_shared<BufferedReader>(std::move(channel)), dialler,
                                                  yamuxTestPeer(dialler ? 1 : 2), yamuxTestPeer(dialler ? 2 : 1),
                                                  YamuxSettings{}, std::move(events));
    session->start();
    return session;
  }

  void startBoth() {
    a = makeSession(tapA, true, inboundA, closedA);
    b = makeSession(tapB, false, inboundB, closedB);
  }

  template <class T>
  T run(const Future<T>& future) {
    return loop->runUntilComplete(future);
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  PipeChannelPair pipe;
  std::shared_ptr<YamuxTap> tapA;
  std::shared_ptr<YamuxTap> tapB;
  std::shared_ptr<YamuxSession> a;
  std::shared_ptr<YamuxSession> b;
  std::vector<std::shared_ptr<YamuxStream>> inboundA;
  std::vector<std::shared_ptr<YamuxStream>> inboundB;
  bool closedA = false;
  bool closedB = false;
};

TEST_F(YamuxSessionTest, StreamsCarryBytesBothWaysAndEndWhenBothSidesClose) {
  startBoth();
  auto first = a->openStream();
  auto second = a->openStream();
  EXPECT_EQ(first->id(), 1u);
  EXPECT_EQ(second->id(), 3u);
  run(first->write(textBytes("one")));
  run(second->write(textBytes("two")));
  loop->runUntilIdle();
  ASSERT_EQ(inboundB.size(), 2u);
  EXPECT_EQ(inboundB[0]->direction(), Direction::inbound);
  EXPECT_EQ(bytesText(run(inboundB[0]->read(10))), "one");
  EXPECT_EQ(bytesText(run(inboundB[1]->read(10))), "two");
  // The listener's own streams take even ids.
  auto back = b->openStream();
  EXPECT_EQ(back->id(), 2u);
  run(inboundB[0]->write(textBytes("answer")));
  inboundB[0]->closeWrite();
  first->closeWrite();
  EXPECT_EQ(run(readAllText(first)), "answer");
  EXPECT_TRUE(run(inboundB[0]->read(5)).empty());
  loop->runUntilIdle();
  EXPECT_EQ(a->streamCount(), 2u);  // the second and the listener's
  EXPECT_EQ(b->streamCount(), 2u);
}

// What one step sends goes out in one write: a new stream's opening, its
// first data and its end are one packet, not three.
TEST_F(YamuxSessionTest, TheFramesOfOneStepGoOutInOneWrite) {
  startBoth();
  loop->runUntilIdle();
  const std::size_t before = tapA->writes;
  const std::size_t seenBefore = tapA->seen.size();
  auto stream = a->openStream();
  const Future<void> written = stream->write(textBytes("hello"));
  stream->closeWrite();
  run(written);
  loop->runUntilIdle();
  EXPECT_EQ(tapA->writes - before, 1u);
  crypto::Bytes expected = yamuxFrame(YamuxType::windowUpdate, kYamuxSyn, 1, 0);
  const crypto::Bytes data = yamuxFrame(YamuxType::data, 0, 1, 5, textBytes("hello"));
  const crypto::Bytes fin = yamuxFrame(YamuxType::data, kYamuxFin, 1, 0);
  expected.insert(expected.end(), data.begin(), data.end());
  expected.insert(expected.end(), fin.begin(), fin.end());
  EXPECT_EQ(crypto::Bytes(tapA->seen.begin() + static_cast<std::ptrdiff_t>(seenBefore), tapA->seen.end()), expected);
  ASSERT_EQ(inboundB.size(), 1u);
  EXPECT_EQ(run(readAllText(inboundB[0])), "hello");
}

TEST_F(YamuxSessionTest, ASlowReaderHoldsItsWriterAfterOneWindowThenReleasesIt) {
  startBoth();
  auto stream = a->openStream();
  const crypto::Bytes big(1 << 20, 0x5a);
  Future<void> written = stream->write(big);
  loop->runUntilIdle();
  ASSERT_EQ(inboundB.size(), 1u);
  EXPECT_FALSE(written.isCompleted());
  // One window of data went out, and not a byte more.
  const std::size_t sent = pipe.state->written[0];
  EXPECT_GE(sent, 262144u);
  EXPECT_LT(sent, 262144u + 64 * 1024);
  std::size_t got = 0;
  while (got < big.size()) got += run(inboundB[0]->read(100000)).size();
  run(written);
  EXPECT_EQ(got, big.size());
}

TEST_F(YamuxSessionTest, The257thConcurrentInboundStreamIsResetAndTheOthersWork) {
  startBoth();
  std::vector<std::shared_ptr<YamuxStream>> opened;
  for (int i = 0; i < 257; ++i) opened.push_back(a->openStream());
  loop->runUntilIdle();
  EXPECT_EQ(inboundB.size(), 256u);
  EXPECT_THROW(run(opened.back()->read(1)), StreamResetError);
  run(opened[255]->write(textBytes("still here")));
  EXPECT_EQ(bytesText(run(inboundB[255]->read(20))), "still here");
  // Once one ends, a new one is taken.
  inboundB[0]->reset();
  loop->runUntilIdle();
  auto again = a->openStream();
  loop->runUntilIdle();
  EXPECT_EQ(inboundB.size(), 257u);
  run(again->write(textBytes("x")));
}

TEST_F(YamuxSessionTest, AnOpenNobodyAcknowledgesFailsAfterTenSeconds) {
  a = makeSession(tapA, true, inboundA, closedA);  // nothing answers on the other end
  auto stream = a->openStream();
  Future<crypto::Bytes> reading = stream->read(1);
  loop->advance(Duration::milliseconds(9999));
  EXPECT_FALSE(reading.isCompleted());
  loop->advance(Duration::milliseconds(1));
  EXPECT_THROW(run(reading), TimeoutError);
  EXPECT_EQ(a->streamCount(), 0u);
  EXPECT_FALSE(closedA);
}

// A peer that answers stays; one whose answer does not come within the
// pong wait is dropped then: a silent link ends within the interval and
// the wait (40 seconds).
TEST_F(YamuxSessionTest, KeepAlivePingsAreAnsweredAndASilentPeerIsDropped) {
  startBoth();
  loop->advance(Duration::minutes(5));
  EXPECT_FALSE(closedA);
  EXPECT_FALSE(closedB);

  PipeChannelPair lonely;
  std::vector<std::shared_ptr<YamuxStream>> none;
  bool closed = false;
  auto session = makeSession(lonely.a, true, none, closed);
  auto stream = session->openStream();
  loop->advance(Duration::seconds(30));
  EXPECT_FALSE(closed);  // the first ping is out
  loop->advance(Duration::milliseconds(9999));
  EXPECT_FALSE(closed);
  loop->advance(Duration::milliseconds(1));
  EXPECT_TRUE(closed);  // and not answered within its 10 seconds
  EXPECT_TRUE(session->isClosed());
}

// A link of a fixed rate one way, with no buffer on the way: the bytes of
// each write leave in packets at that rate after every write before it,
// each packet reaching the other side as it leaves, and the write is taken
// once its last packet left.
class YamuxThrottledLink : public ByteChannel {
 public:
  static constexpr std::size_t kPacket = 1460;

  YamuxThrottledLink(std::shared_ptr<ByteChannel> inner, std::int64_t bytesPerSecond)
      : inner_(std::move(inner)), bytesPerSecond_(bytesPerSecond) {}
  Future<std::optional<crypto::Bytes>> read() override { return inner_->read(); }
  Future<void> write(crypto::Bytes bytes) override {
    const Duration now = EventLoop::currentOrThrow().now();
    busyUntil_ = std::max(now, busyUntil_);
    Completer<void> taken;
    for (std::size_t at = 0; at < bytes.size(); at += kPacket) {
      const std::size_t n = std::min(kPacket, bytes.size() - at);
      busyUntil_ = busyUntil_ + Duration::microseconds(static_cast<std::int64_t>(n) * 1000000 / bytesPerSecond_);
      crypto::Bytes packet(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
      const bool last = at + n == bytes.size();
      Timer::oneShot(busyUntil_ - now, [inner = inner_, packet = std::move(packet), last, taken]() mutable {
        (void)inner->write(std::move(packet));
        if (last) taken.complete();
      });
    }
    if (bytes.empty()) taken.complete();
    return taken.future();
  }
  void close() override { inner_->close(); }

 private:
  std::shared_ptr<ByteChannel> inner_;
  std::int64_t bytesPerSecond_;
  Duration busyUntil_;
};

Future<void> yamuxDrain(std::shared_ptr<YamuxStream> stream, std::shared_ptr<std::size_t> got) {
  while (true) {
    const crypto::Bytes bytes = co_await stream->read(65536);
    if (bytes.empty()) co_return;
    *got += bytes.size();
  }
}

// Full windows of data on a slow uplink queue up behind each other; the
// keep-alive still gets through (control frames pass the queued data, and
// the answer's wait starts once the ping is written), so the session lasts
// for as long as the data moves, and after it.
TEST_F(YamuxSessionTest, ASlowLinkFullOfDataKeepsItsSession) {
  struct Case {
    const char* name;
    std::int64_t bytesPerSecond;
    int streams;
    std::size_t bytesPerStream;
  };
  const Case cases[] = {
      {"200 kbit/s, four streams each a window ahead", 25000, 4, 1 << 20},
      {"64 kbit/s, each frame of data taking 8 seconds", 8000, 1, 512 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipeChannelPair raw;
    auto linkA = std::make_shared<YamuxThrottledLink>(raw.a, c.bytesPerSecond);
    auto linkB = std::make_shared<YamuxThrottledLink>(raw.b, c.bytesPerSecond);
    auto got = std::make_shared<std::size_t>(0);
    bool closedDialler = false;
    bool closedListener = false;
    YamuxSession::Events dialling;
    dialling.closed = [&closedDialler] { closedDialler = true; };
    YamuxSession::Events listening;
    listening.inboundStream = [got](std::shared_ptr<YamuxStream> s) { unawaited(yamuxDrain(std::move(s), got)); };
    listening.closed = [&closedListener] { closedListener = true; };
    auto dialler = std::make_shared<YamuxSession>(std::make_shared<BufferedReader>(linkA), true, yamuxTestPeer(1),
                                                  yamuxTestPeer(2), YamuxSettings{}, std::move(dialling));
    auto listener = std::make_shared<YamuxSession>(std::make_shared<BufferedReader>(linkB), false, yamuxTestPeer(2),
                                                   yamuxTestPeer(1), YamuxSettings{}, std::move(listening));
    dialler->start();
    listener->start();
    std::vector<std::shared_ptr<YamuxStream>> streams;
    std::vector<Future<void>> writes;
    for (int i = 0; i < c.streams; ++i) {
      streams.push_back(dialler->openStream());
      writes.push_back(streams.back()->write(crypto::Bytes(c.bytesPerStream, 0x5a)));
      streams.back()->closeWrite();
    }
    const std::size_t total = c.bytesPerStream * static_cast<std::size_t>(c.streams);
    // Well past the time the bytes need at the link's rate, with keep-alive
    // pings (every 30 seconds) all the way.
    const Duration needed = Duration::seconds(static_cast<std::int64_t>(total) / c.bytesPerSecond);
    Duration waited;
    while (*got < total && waited < needed * 2) {
      loop->advance(Duration::seconds(1));
      waited = waited + Duration::seconds(1);
      ASSERT_FALSE(closedDialler || closedListener) << "after " << waited.inSeconds() << " s";
    }
    EXPECT_EQ(*got, total);
    EXPECT_GT(waited, Duration::seconds(60));
    for (const Future<void>& w : writes) EXPECT_TRUE(w.isCompleted() && !w.hasError());
    loop->advance(Duration::minutes(2));
    EXPECT_FALSE(closedDialler || closedListener);
    dialler->close();
    loop->runUntilIdle();
    loop->advance(kYamuxGoAwayGrace);
  }
}

// A channel whose writes wait until the test lets them go (one at a time,
// or all from then on); each write's bytes are kept apart.
class YamuxHeldChannel : public ByteChannel {
 public:
  explicit YamuxHeldChannel(std::shared_ptr<ByteChannel> inner) : inner_(std::move(inner)) {}
  Future<std::optional<crypto::Bytes>> read() override { return inner_->read(); }
  Future<void> write(crypto::Bytes bytes) override {
    writes.push_back(bytes);
    if (passing_) return inner_->write(std::move(bytes));
    held_.emplace_back(std::move(bytes), Completer<void>());
    return held_.back().second.future();
  }
  void close() override { inner_->close(); }
  // The oldest write waiting reaches the other side and is taken.
  void releaseOne() {
    auto [bytes, taken] = std::move(held_.front());
    held_.pop_front();
    (void)inner_->write(std::move(bytes));
    taken.complete();
  }
  void passFromNowOn() {
    passing_ = true;
    while (!held_.empty()) releaseOne();
  }
  void holdFromNowOn() { passing_ = false; }
  std::size_t heldCount() const { return held_.size(); }
  std::vector<crypto::Bytes> writes;

 private:
  std::shared_ptr<ByteChannel> inner_;
  std::deque<std::pair<crypto::Bytes, Completer<void>>> held_;
  bool passing_ = false;
};

// A window of data waits to be written; a new stream's open asked for
// meanwhile leads the next write, ahead of the data still queued, and the
// data goes out a frame at a time in its order.
TEST_F(YamuxSessionTest, ControlFramesGoAheadOfQueuedDataAndDataLeavesAFrameAtATime) {
  auto held = std::make_shared<YamuxHeldChannel>(pipe.a);
  a = makeSession(held, true, inboundA, closedA);
  b = makeSession(tapB, false, inboundB, closedB);
  auto first = a->openStream();
  Future<void> window = first->write(crypto::Bytes(4 * 65536, 0x11));
  loop->runUntilIdle();
  ASSERT_EQ(held->writes.size(), 1u);
  const crypto::Bytes open1 = yamuxFrame(YamuxType::windowUpdate, kYamuxSyn, 1, 0);
  const crypto::Bytes data1 = yamuxFrame(YamuxType::data, 0, 1, 65536, crypto::Bytes(65536, 0x11));
  crypto::Bytes expected = open1;
  expected.insert(expected.end(), data1.begin(), data1.end());
  EXPECT_EQ(held->writes[0], expected) << "the open and one frame of data";

  auto second = a->openStream();
  loop->runUntilIdle();
  held->releaseOne();
  loop->runUntilIdle();
  ASSERT_EQ(held->writes.size(), 2u);
  expected = yamuxFrame(YamuxType::windowUpdate, kYamuxSyn, 3, 0);
  expected.insert(expected.end(), data1.begin(), data1.end());
  EXPECT_EQ(held->writes[1], expected) << "the second open first, then the next frame of data";

  held->passFromNowOn();
  run(window);
  EXPECT_EQ(held->writes.size(), 4u);
  ASSERT_EQ(inboundB.size(), 2u);
  std::size_t got = 0;
  while (got < 4 * 65536) {
    const crypto::Bytes bytes = run(inboundB[0]->read(100000));
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes, crypto::Bytes(bytes.size(), 0x11));
    got += bytes.size();
  }
  EXPECT_FALSE(closedA || closedB);
}

// The wait for a keep-alive answer starts once the ping is written: a ping
// held behind a write that takes long is not counted as unanswered, while
// one that the channel never takes within a whole interval ends the
// connection (nothing moved for that long).
TEST_F(YamuxSessionTest, TheKeepAliveWaitStartsWhenThePingIsWritten) {
  struct Case {
    const char* name;
    bool released;  // the write ahead of the ping is taken at 45 seconds
    bool closedAt60;
  };
  const Case cases[] = {
      {"taken late, then answered", true, false},
      {"never taken", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipeChannelPair raw;
    auto held = std::make_shared<YamuxHeldChannel>(raw.a);
    std::vector<std::shared_ptr<YamuxStream>> inDialler;
    std::vector<std::shared_ptr<YamuxStream>> inListener;
    bool closedDialler = false;
    bool closedListener = false;
    auto dialler = makeSession(held, true, inDialler, closedDialler);
    // The listener pings too seldom to matter here: its pings would wait
    // behind the held write as well.
    YamuxSession::Events events;
    events.inboundStream = [&inListener](std::shared_ptr<YamuxStream> s) { inListener.push_back(std::move(s)); };
    events.closed = [&closedListener] { closedListener = true; };
    YamuxSettings quiet;
    quiet.keepAliveInterval = Duration::hours(1);
    auto listener = std::make_shared<YamuxSession>(std::make_shared<BufferedReader>(raw.b), false, yamuxTestPeer(2),
                                                   yamuxTestPeer(1), quiet, std::move(events));
    listener->start();
    held->passFromNowOn();
    auto stream = dialler->openStream();
    run(stream->write(textBytes("x")));
    loop->runUntilIdle();
    ASSERT_EQ(inListener.size(), 1u);
    held->holdFromNowOn();
    Future<void> window = stream->write(crypto::Bytes(65536, 0x22));
    loop->advance(Duration::seconds(30));  // the first ping is queued behind the data
    loop->advance(Duration::seconds(15));
    EXPECT_FALSE(closedDialler) << "15 seconds after the ping was queued";
    if (c.released) held->passFromNowOn();
    loop->advance(Duration::seconds(15));
    EXPECT_EQ(closedDialler, c.closedAt60);
    loop->advance(Duration::minutes(2));
    EXPECT_EQ(closedDialler, c.closedAt60);
    if (c.released) run(window);
    inListener.clear();
    held->passFromNowOn();
    dialler->close();
    loop->runUntilIdle();
    loop->advance(kYamuxGoAwayGrace);
  }
}

TEST_F(YamuxSessionTest, MalformedFramesEndTheConnectionWithAProtocolErrorGoAway) {
  struct Case {
    const char* name;
    crypto::Bytes bytes;
  };
  crypto::Bytes overWindow = yamuxFrame(YamuxType::windowUpdate, kYamuxSyn, 1, 0);
  const crypto::Bytes beyond = yamuxFrame(YamuxType::data, 0, 1, 262145);
  overWindow.insert(overWindow.end(), beyond.begin(), beyond.end());
  crypto::Bytes twoWindows = yamuxFrame(YamuxType::data, kYamuxSyn, 1, 262144, crypto::Bytes(262144, 1));
  const crypto::Bytes more = yamuxFrame(YamuxType::data, 0, 1, 1, crypto::Bytes(1, 1));
  twoWindows.insert(twoWindows.end(), more.begin(), more.end());
  crypto::Bytes overflow = yamuxFrame(YamuxType::windowUpdate, kYamuxSyn, 1, 0);
  const crypto::Bytes huge = yamuxFrame(YamuxType::windowUpdate, 0, 1, 0xffffffff);
  overflow.insert(overflow.end(), huge.begin(), huge.end());
  const std::vector<Case> cases = {
      {"a data frame larger than the window", overWindow},
      {"data past the window in two frames", twoWindows},
      {"a window update that overflows", overflow},
      {"an unknown frame type", crypto::fromHex("000700000000000100000000")},
      {"a stream opened with the listener's parity", yamuxFrame(YamuxType::windowUpdate, kYamuxSyn, 2, 0)},
      {"a stream frame on id 0", yamuxFrame(YamuxType::data, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipeChannelPair raw;
    auto tap = std::make_shared<YamuxTap>(raw.b);
    std::vector<std::shared_ptr<YamuxStream>> inbound;
    bool closed = false;
    auto session = makeSession(tap, false, inbound, closed);
    raw.b->inject(c.bytes);
    loop->runUntilIdle();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(tap->closed);
    const crypto::Bytes goAway = yamuxFrame(YamuxType::goAway, 0, 0, 1);
    ASSERT_GE(tap->seen.size(), goAway.size());
    EXPECT_TRUE(std::equal(goAway.begin(), goAway.end(), tap->seen.end() - static_cast<std::ptrdiff_t>(goAway.size())));
  }
}

// A channel whose writes are never taken: the peer does not read.
class YamuxStalledChannel : public ByteChannel {
 public:
  explicit YamuxStalledChannel(std::shared_ptr<ByteChannel> inner) : inner_(std::move(inner)) {}
  Future<std::optional<crypto::Bytes>> read() override { return inner_->read(); }
  Future<void> write(crypto::Bytes bytes) override {
    held += bytes.size();
    waiting.emplace_back();
    return waiting.back().future();
  }
  void close() override {
    closed = true;
    for (auto& w : waiting) w.completeError(StateError("closed"));
    waiting.clear();
    inner_->close();
  }
  std::size_t held = 0;
  bool closed = false;
  std::vector<Completer<void>> waiting;

 private:
  std::shared_ptr<ByteChannel> inner_;
};

TEST_F(YamuxSessionTest, APeerThatAsksWithoutEverReadingLosesItsConnection) {
  struct Case {
    const char* name;
    std::function<crypto::Bytes(std::uint32_t)> frame;
    std::size_t opensFirst;
  };
  const Case cases[] = {
      {"pings", [](std::uint32_t i) { return yamuxFrame(YamuxType::ping, kYamuxSyn, 0, i); }, 0},
      {"opens past the limit", [](std::uint32_t i) { return yamuxFrame(YamuxType::windowUpdate, kYamuxSyn, 2 * i + 1, 0); },
       256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipeChannelPair raw;
    auto stalled = std::make_shared<YamuxStalledChannel>(raw.b);
    std::vector<std::shared_ptr<YamuxStream>> inbound;
    bool closed = false;
    auto session = makeSession(stalled, false, inbound, closed);
    // A few are answered (queued behind the write that never completes).
    for (std::uint32_t i = 0; i < c.opensFirst + 10; ++i) raw.b->inject(c.frame(i));
    loop->runUntilIdle();
    EXPECT_FALSE(closed);
    // Thousands more are not.
    for (std::uint32_t i = c.opensFirst + 10; i < c.opensFirst + 5000; ++i) raw.b->inject(c.frame(i));
    loop->runUntilIdle();
    EXPECT_TRUE(closed);
    // The go-away cannot be written either: the channel closes a moment
    // later without it.
    EXPECT_FALSE(stalled->closed);
    loop->advance(kYamuxGoAwayGrace);
    EXPECT_TRUE(stalled->closed);
    EXPECT_LT(stalled->held, 64u * 1024);
    inbound.clear();
  }
}

TEST_F(YamuxSessionTest, TheConnectionsEndFailsEveryStreamOnBothSidesOnce) {
  startBoth();
  auto stream = a->openStream();
  run(stream->write(textBytes("x")));
  loop->runUntilIdle();
  ASSERT_EQ(inboundB.size(), 1u);
  Future<crypto::Bytes> waiting = inboundB[0]->read(10);
  EXPECT_EQ(bytesText(run(waiting)), "x");
  Future<crypto::Bytes> pending = inboundB[0]->read(10);
  a->close();
  loop->runUntilIdle();
  EXPECT_TRUE(closedA);
  EXPECT_TRUE(closedB);
  EXPECT_THROW(run(pending), StreamResetError);
  EXPECT_THROW(run(stream->write(textBytes("y"))), StreamResetError);
  EXPECT_THROW(a->openStream(), StreamResetError);
}

}  // namespace
}  // namespace qm::p2p
