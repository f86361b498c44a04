#pragma once

// A media service for tests: a peer on a Host of the peer-to-peer layer
// (the in-memory network or TCP alike) serving the six "/corvelle/…/1.0.0"
// protocols. Each stream carries one request frame (a 4-byte big-endian
// length and a JSON object) and gets one answer frame, canned per action
// (the request's "action"; a request without one is answered by its
// protocol id), then the service closes the stream. Fault switches make it
// answer with raw body bytes, stop after a few bytes of the frame, announce
// a length it does not send, or never answer.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/bytes.h"
#include "platform/value/value.h"

namespace qm::p2p {
class Host;
class Stream;
}  // namespace qm::p2p

namespace qm::testing {

class FakeMediaService {
 public:
  // The six protocol ids, in the order rooms, recordings, discovery,
  // sessions, admin, tokens.
  static const std::vector<std::string>& protocols();

  // Serves on `host`, which must outlive the service.
  explicit FakeMediaService(p2p::Host& host);
  ~FakeMediaService();
  FakeMediaService(const FakeMediaService&) = delete;
  FakeMediaService& operator=(const FakeMediaService&) = delete;

  // Every later request for `action` (or, without an action, on that
  // protocol id) is answered with this JSON value. An action without an
  // answer gets {"success": false, "error": "Unknown action: <action>"}.
  void answer(const std::string& action, Value answer);
  // Every later answer's body is these bytes, whatever was asked.
  void answerWithBody(std::optional<crypto::Bytes> body) { rawBody_ = std::move(body); }
  // Write only the first `bytes` bytes of each answer frame, then close.
  void cutAnswersAfter(std::optional<std::size_t> bytes) { cutAfter_ = bytes; }
  // Announce this body length instead of the true one (then write the
  // true body and close).
  void announceLength(std::optional<std::uint32_t> length) { announced_ = length; }
  // Read each request and never answer (the stream stays open until the
  // asker ends it or the service goes).
  void stayQuiet(bool on) { quiet_ = on; }

  struct Received {
    std::string protocol;
    // The request object as it came.
    Value request;
  };
  const std::vector<Received>& received() const { return received_; }
  // The streams it holds open without answering.
  std::size_t heldStreams() const { return held_.size(); }

  struct State;
  // For the stream handler.
  void serve(const std::string& protocol, std::shared_ptr<p2p::Stream> stream, const Value& request);

 private:
  p2p::Host& host_;
  std::shared_ptr<State> state_;
  std::map<std::string, Value> answers_;
  std::optional<crypto::Bytes> rawBody_;
  std::optional<std::size_t> cutAfter_;
  std::optional<std::uint32_t> announced_;
  bool quiet_ = false;
  std::vector<Received> received_;
  std::vector<std::shared_ptr<p2p::Stream>> held_;
};

}  // namespace qm::testing
