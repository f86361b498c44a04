#include "testing/fake_relay_server.h"

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/p2p/host.h"
#include "platform/value/json.h"
#include "relay/message_sender.h"
#include "relay/relay_frame.h"

namespace qm::testing {

struct FakeRelayServer::State {
  FakeRelayServer* owner = nullptr;
  std::map<std::pair<std::string, std::string>, std::vector<Stored>> boxes;
  std::int64_t nextSequence = 1;
};

namespace {

Future<void> fakeRelaySubmit(std::weak_ptr<FakeRelayServer::State> weak, std::shared_ptr<p2p::Stream> stream) {
  try {
    const crypto::Bytes body = co_await relay::readRelayFrame(stream);
    auto state = weak.lock();
    if (!state) co_return;
    FakeRelayServer& server = *state->owner;
    const relay::SFMessage message =
        relay::SFMessage::fromJson(jsonDecode(std::string_view(reinterpret_cast<const char*>(body.data()), body.size())));
    relay::StoreAck ack;
    ack.messageId = message.messageId;
    if (server.refusingStores()) {
      ack.success = false;
      ack.errorMessage = server.refusal();
    } else {
      const std::string folder = message.folderPath && !message.folderPath->empty() ? *message.folderPath : "inbox";
      state->boxes[{message.recipientPeerId.toText(), folder}].push_back(FakeRelayServer::Stored{message, state->nextSequence++});
      ack.success = true;
      ack.estimatedDeliveryTime = 0;
    }
    server.countSubmission();
    if (server.answerDelay() > Duration()) co_await delay(server.answerDelay());
    const std::string json = jsonEncode(ack.toJson());
    crypto::Bytes frame = relay::relayFrame(crypto::Bytes(json.begin(), json.end()));
    if (server.breaksFrames()) frame.resize(2);
    co_await stream->write(std::move(frame));
    stream->close();
  } catch (const std::exception&) {
    stream->reset();
  }
}

}  // namespace

FakeRelayServer::FakeRelayServer(p2p::Host& host) : host_(host), state_(std::make_shared<State>()) {
  state_->owner = this;
  const std::weak_ptr<State> weak = state_;
  host_.setHandler(relay::kSubmitProtocol,
                   [weak](std::shared_ptr<p2p::Stream> stream) { unawaited(fakeRelaySubmit(weak, std::move(stream))); });
}

FakeRelayServer::~FakeRelayServer() {
  host_.removeHandler(relay::kSubmitProtocol);
  state_->owner = nullptr;
}

std::vector<FakeRelayServer::Stored> FakeRelayServer::mailbox(const p2p::PeerId& recipient,
                                                              const std::string& folder) const {
  const auto it = state_->boxes.find({recipient.toText(), folder});
  return it == state_->boxes.end() ? std::vector<Stored>{} : it->second;
}

void FakeRelayServer::refuseStores(std::optional<std::string> errorMessage) {
  refusing_ = true;
  refusal_ = std::move(errorMessage);
}

void FakeRelayServer::acceptStores() {
  refusing_ = false;
  refusal_.reset();
}

}  // namespace qm::testing
