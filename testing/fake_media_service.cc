#include "testing/fake_media_service.h"

#include <exception>
#include <utility>

#include "platform/async/future.h"
#include "platform/p2p/host.h"
#include "platform/value/json.h"
#include "relay/relay_frame.h"

namespace qm::testing {

struct FakeMediaService::State {
  FakeMediaService* owner = nullptr;
};

namespace {

// The largest request the service reads.
constexpr std::size_t kFakeMediaMaxRequest = std::size_t{1} << 20;

Future<void> fakeMediaServe(std::weak_ptr<FakeMediaService::State> weak, std::string protocol,
                            std::shared_ptr<p2p::Stream> stream) {
  Value request;
  try {
    const crypto::Bytes body = co_await relay::StreamUtils::readLengthPrefixedFrame(stream, kFakeMediaMaxRequest);
    request = jsonDecode(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  } catch (const std::exception&) {
    stream->reset();
    co_return;
  }
  const std::shared_ptr<FakeMediaService::State> state = weak.lock();
  if (!state || state->owner == nullptr) {
    stream->reset();
    co_return;
  }
  state->owner->serve(protocol, stream, request);
}

Future<void> fakeMediaWrite(std::shared_ptr<p2p::Stream> stream, crypto::Bytes frame) {
  try {
    co_await stream->write(std::move(frame));
    stream->close();
  } catch (const std::exception&) {
    stream->reset();
  }
}

}  // namespace

const std::vector<std::string>& FakeMediaService::protocols() {
  static const std::vector<std::string> ids = {"/corvelle/rooms/1.0.0",     "/corvelle/recordings/1.0.0",
                                               "/corvelle/discovery/1.0.0", "/corvelle/sessions/1.0.0",
                                               "/corvelle/admin/1.0.0",     "/corvelle/tokens/1.0.0"};
  return ids;
}

FakeMediaService::FakeMediaService(p2p::Host& host) : host_(host), state_(std::make_shared<State>()) {
  state_->owner = this;
  const std::weak_ptr<State> weak = state_;
  for (const std::string& protocol : protocols()) {
    host_.setHandler(protocol, [weak, protocol](std::shared_ptr<p2p::Stream> stream) {
      unawaited(fakeMediaServe(weak, protocol, std::move(stream)));
    });
  }
}

FakeMediaService::~FakeMediaService() {
  for (const std::string& protocol : protocols()) host_.removeHandler(protocol);
  for (const auto& stream : held_) stream->reset();
  state_->owner = nullptr;
}

void FakeMediaService::answer(const std::string& action, Value answer) { answers_[action] = std::move(answer); }

void FakeMediaService::serve(const std::string& protocol, std::shared_ptr<p2p::Stream> stream, const Value& request) {
  received_.push_back({protocol, request});
  if (quiet_) {
    held_.push_back(std::move(stream));
    return;
  }
  const Value* action = request.isMap() ? request.get("action") : nullptr;
  const std::string name = action != nullptr && action->isText() ? action->asText() : protocol;
  crypto::Bytes body;
  if (rawBody_) {
    body = *rawBody_;
  } else {
    const auto canned = answers_.find(name);
    const Value answer = canned != answers_.end()
                             ? canned->second
                             : Value::map({{"success", false}, {"error", "Unknown action: " + name}});
    const std::string text = jsonEncode(answer);
    body.assign(text.begin(), text.end());
  }
  crypto::Bytes frame = relay::relayFrame(body);
  if (announced_) {
    const std::uint32_t n = *announced_;
    frame[0] = static_cast<std::uint8_t>(n >> 24);
    frame[1] = static_cast<std::uint8_t>(n >> 16);
    frame[2] = static_cast<std::uint8_t>(n >> 8);
    frame[3] = static_cast<std::uint8_t>(n);
  }
  if (cutAfter_ && *cutAfter_ < frame.size()) frame.resize(*cutAfter_);
  unawaited(fakeMediaWrite(std::move(stream), std::move(frame)));
}

}  // namespace qm::testing
