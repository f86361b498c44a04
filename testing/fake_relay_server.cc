#include "testing/fake_relay_server.h"

#include <set>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/p2p/host.h"
#include "platform/value/json.h"
#include "relay/message_sender.h"
#include "relay/access_frame.h"
#include "relay/relay_frame.h"
#include "relay/sf_client.h"

namespace qm::testing {

struct FakeRelayServer::State {
  FakeRelayServer* owner = nullptr;
  p2p::Host* host = nullptr;
  std::map<std::pair<std::string, std::string>, std::vector<Stored>> boxes;
  std::map<std::pair<std::string, std::string>, relay::MailboxType> types;
  std::set<std::string> delivered;
  std::int64_t nextSequence = 1;

  relay::MailboxType typeOf(const std::string& owner, const std::string& folder) const {
    const auto it = types.find({owner, folder});
    return it == types.end() ? relay::MailboxType::privateBox : it->second;
  }
};

namespace {

Future<void> fakeRelayPush(std::shared_ptr<FakeRelayServer::State> state, p2p::PeerId recipient, std::string folder) {
  try {
    std::vector<std::string> protocols{relay::kMailboxNotifyProtocol};
    const auto stream = co_await state->host->newStream(recipient, std::move(protocols), Duration::seconds(10));
    relay::MailboxNotification n;
    n.mailboxPath = folder;
    n.mailboxType = state->typeOf(recipient.toText(), folder);
    n.messageCount = static_cast<std::int64_t>(state->boxes[{recipient.toText(), folder}].size());
    n.timestamp = EventLoop::currentOrThrow().wallNow().millisecondsSinceEpoch();
    const std::string json = jsonEncode(n.toJson());
    co_await relay::writeRelayFrame(stream, crypto::Bytes(json.begin(), json.end()));
    stream->close();
  } catch (const std::exception&) {
  }
}

crypto::Bytes fakeRelayJson(const Value& v) {
  const std::string text = jsonEncode(v);
  return crypto::Bytes(text.begin(), text.end());
}

crypto::Bytes fakeRelayRefusal(std::optional<std::string> error, std::optional<std::int64_t> status) {
  ValueMapBuilder m;
  if (error) m.set("error", Value(*error));
  m.set("status", status ? Value(*status) : Value());
  return fakeRelayJson(std::move(m).buildValue());
}

// Writes one answer frame, with the fault switches applied: late on the
// loop's clock, cut after two bytes, or announcing 4 GiB.
Future<void> fakeRelayWriteAnswer(std::weak_ptr<FakeRelayServer::State> weak, std::shared_ptr<p2p::Stream> stream,
                                  crypto::Bytes answer) {
  Duration late;
  bool cut = false;
  bool oversized = false;
  if (auto state = weak.lock(); state && state->owner != nullptr) {
    late = state->owner->answerDelay();
    cut = state->owner->breaksFrames();
    oversized = state->owner->announcesOversized();
  }
  if (late > Duration()) co_await delay(late);
  crypto::Bytes frame = relay::relayFrame(answer);
  if (oversized) {
    frame = {0xff, 0xff, 0xff, 0xff};
    frame.insert(frame.end(), answer.begin(), answer.end());
  } else if (cut) {
    frame.resize(2);
  }
  co_await stream->write(std::move(frame));
  stream->close();
}

// Who may read a mailbox: its owner always; anyone a public one.
bool fakeRelayMayRead(const FakeRelayServer::State& state, const std::string& asker, const std::string& owner,
                      const std::string& folder) {
  return asker == owner || state.typeOf(owner, folder) == relay::MailboxType::publicBox;
}

crypto::Bytes fakeRelayAnswer(FakeRelayServer::State& state, const p2p::PeerId& askerId, const Value& request) {
  const std::string asker = askerId.toText();
  const std::string op = request.requireText("operationType");
  if (auto refusal = state.owner->accessRefusal()) return fakeRelayRefusal(refusal->first, refusal->second);
  auto folderOf = [&](const Value& r) {
    const Value* f = r.get("folderPath");
    return f != nullptr && f->isText() && !f->asText().empty() ? f->asText() : std::string("inbox");
  };
  if (op == "retrieve" || op == "claim") {
    const std::string owner = request.requireText("peerId");
    const std::string folder = folderOf(request);
    const auto box = state.boxes.find({owner, folder});
    const relay::MailboxType type = state.typeOf(owner, folder);
    if (op == "claim") {
      if (type != relay::MailboxType::claim) return fakeRelayRefusal(std::string("not a claim mailbox"), 403);
      std::vector<relay::SFMessage> taken;
      if (box != state.boxes.end() && !box->second.empty()) {
        taken.push_back(box->second.front().message);
        box->second.erase(box->second.begin());
      }
      return relay::AccessFrame::encodeRetrieveResponse(taken, false);
    }
    if (box == state.boxes.end() && owner != asker) return fakeRelayRefusal(std::string("mailbox not found"), 404);
    if (!fakeRelayMayRead(state, asker, owner, folder)) return fakeRelayRefusal(std::string("access denied"), 403);
    std::vector<relay::SFMessage> messages;
    if (box != state.boxes.end()) {
      for (const auto& stored : box->second) {
        relay::SFMessage m = stored.message;
        m.sequenceNumber = stored.sequenceNumber;
        messages.push_back(std::move(m));
      }
    }
    return relay::AccessFrame::encodeRetrieveResponse(messages, false);
  }
  if (op == "markDelivered" || op == "deleteMessages") {
    std::set<std::string> ids;
    for (const Value& id : request.requireList("messageIds")) ids.insert(id.asText());
    std::int64_t count = 0;
    for (auto& [key, box] : state.boxes) {
      if (key.first != asker) continue;  // only the owner's own mailboxes
      if (op == "markDelivered") {
        for (const auto& stored : box) {
          if (ids.contains(stored.message.messageId) && state.delivered.insert(stored.message.messageId).second) ++count;
        }
      } else {
        const auto before = box.size();
        std::erase_if(box, [&](const FakeRelayServer::Stored& s) { return ids.contains(s.message.messageId); });
        count += static_cast<std::int64_t>(before - box.size());
      }
    }
    if (op == "markDelivered") return fakeRelayJson(relay::MarkDeliveredAck({true, count, std::nullopt}).toJson());
    return fakeRelayJson(relay::DeleteMessagesAck({true, count, std::nullopt}).toJson());
  }
  if (op == "expunge") {
    std::int64_t count = 0;
    for (auto& [key, box] : state.boxes) {
      if (key.first != asker) continue;
      const auto before = box.size();
      std::erase_if(box, [&](const FakeRelayServer::Stored& s) { return state.delivered.contains(s.message.messageId); });
      count += static_cast<std::int64_t>(before - box.size());
    }
    return fakeRelayJson(relay::ExpungeAck({true, count, std::nullopt}).toJson());
  }
  return fakeRelayRefusal(std::string("unknown operation"), 400);
}

Future<void> fakeRelayAccess(std::weak_ptr<FakeRelayServer::State> weak, std::shared_ptr<p2p::Stream> stream) {
  try {
    const crypto::Bytes body = co_await relay::readRelayFrame(stream);
    auto state = weak.lock();
    if (!state || state->owner == nullptr) co_return;
    const Value request = jsonDecode(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    crypto::Bytes answer = fakeRelayAnswer(*state, stream->remotePeer(), request);
    co_await fakeRelayWriteAnswer(weak, stream, std::move(answer));
  } catch (const std::exception&) {
    stream->reset();
  }
}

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
      if (server.notifies()) unawaited(fakeRelayPush(state, message.recipientPeerId, folder));
    }
    server.countSubmission();
    co_await fakeRelayWriteAnswer(weak, stream, fakeRelayJson(ack.toJson()));
  } catch (const std::exception&) {
    stream->reset();
  }
}

}  // namespace

FakeRelayServer::FakeRelayServer(p2p::Host& host) : host_(host), state_(std::make_shared<State>()) {
  state_->owner = this;
  state_->host = &host;
  const std::weak_ptr<State> weak = state_;
  host_.setHandler(relay::kAccessProtocol,
                   [weak](std::shared_ptr<p2p::Stream> stream) { unawaited(fakeRelayAccess(weak, std::move(stream))); });
  host_.setHandler(relay::kSubmitProtocol,
                   [weak](std::shared_ptr<p2p::Stream> stream) { unawaited(fakeRelaySubmit(weak, std::move(stream))); });
}

FakeRelayServer::~FakeRelayServer() {
  host_.removeHandler(relay::kSubmitProtocol);
  host_.removeHandler(relay::kAccessProtocol);
  state_->owner = nullptr;
}

std::vector<FakeRelayServer::Stored> FakeRelayServer::mailbox(const p2p::PeerId& recipient,
                                                              const std::string& folder) const {
  const auto it = state_->boxes.find({recipient.toText(), folder});
  return it == state_->boxes.end() ? std::vector<Stored>{} : it->second;
}

void FakeRelayServer::store(const relay::SFMessage& message) {
  const std::string folder = message.folderPath && !message.folderPath->empty() ? *message.folderPath : "inbox";
  state_->boxes[{message.recipientPeerId.toText(), folder}].push_back(Stored{message, state_->nextSequence++});
}

void FakeRelayServer::setMailboxType(const p2p::PeerId& owner, const std::string& folder, relay::MailboxType type) {
  state_->types[{owner.toText(), folder}] = type;
}

void FakeRelayServer::refuseAccess(std::optional<std::string> error, std::optional<std::int64_t> status) {
  accessRefusal_ = std::make_pair(std::move(error), status);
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
