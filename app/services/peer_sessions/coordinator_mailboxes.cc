#include "app/services/peer_sessions/coordinator_mailboxes.h"

#include <exception>
#include <utility>

#include "app/models/worker_answer.h"
#include "app/p2p_worker/bellwake_mailbox_messages.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/peer_sessions/peer_session_exception.h"
#include "platform/crypto/random.h"
#include "platform/log/errors.h"
#include "platform/value/base64.h"

namespace qm::app::peer_sessions {

namespace bw = p2p_worker;
using p2p_worker::P2PMessagePtr;

namespace {

std::optional<crypto::Bytes> payloadBytes(const Value& payload) {
  if (!payload.isText()) return std::nullopt;
  try {
    return base64Decode(payload.asText());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// ---- own mailboxes ----

bool CoordinatorMailboxes::isStarted() const { return coordinator_->isStarted() && coordinator_->peerId().has_value(); }

Future<bool> CoordinatorMailboxes::create(std::string folder, std::string mailboxType,
                                          std::optional<int> retentionCount) {
  auto coordinator = coordinator_;
  std::optional<std::int64_t> count;
  if (retentionCount) count = *retentionCount;
  const bool created =
      co_await coordinator->createBellwakeMailbox(std::move(folder), std::move(mailboxType), kMailboxRetentionDays, count);
  co_return created;
}

Future<bool> CoordinatorMailboxes::delete_(std::string folder, std::string mailboxType) {
  auto coordinator = coordinator_;
  const bool deleted = co_await coordinator->deleteBellwakeMailbox(std::move(folder), std::move(mailboxType));
  co_return deleted;
}

Future<std::optional<MailboxInfo>> CoordinatorMailboxes::info(std::string folder, std::string mailboxType) {
  auto coordinator = coordinator_;
  const std::optional<ValueMap> answer =
      co_await coordinator->getBellwakeMailboxInfo(std::move(folder), std::move(mailboxType));
  if (!answer) co_return std::nullopt;
  MailboxInfo info;
  if (const Value* type = answer->find("mailboxType"); type != nullptr && type->isText()) info.mailboxType = type->asText();
  if (const Value* count = answer->find("messageCount"); count != nullptr && count->isInt()) {
    info.messageCount = count->asInt();
  }
  co_return info;
}

Future<bool> CoordinatorMailboxes::sendToSelf(std::string folder, crypto::Bytes payload) {
  auto coordinator = coordinator_;
  const std::string self = coordinator->peerId().value_or("");
  const bool sent = co_await coordinator->bellwakeSendMessage(std::move(folder), std::move(payload), 1, self, true);
  co_return sent;
}

// ---- another peer's mailboxes ----

Future<std::vector<MailboxMessage>> CoordinatorPeerMailboxes::retrieve(std::string peerId, std::string folder) {
  auto coordinator = coordinator_;
  if (!coordinator->isStarted()) throw PeerSessionException(PeerSessionFailure::noAnswer, "P2P is not started");
  struct Read {
    std::vector<MailboxMessage> messages;
    std::exception_ptr failure;
    Completer<bool> ended;
  };
  auto read = std::make_shared<Read>();
  const std::string requestId = crypto::uuidV4();
  // Listening before asking, so nothing of the answer is missed.
  StreamSubscription<P2PMessagePtr> subscription =
      coordinator->p2pMessages().listen([read, requestId, peerId, folder](const P2PMessagePtr& message) {
        if (read->ended.isCompleted()) return;
        if (auto received = std::dynamic_pointer_cast<const bw::BellwakeMessageReceivedEvent>(message)) {
          if (received->senderPeerId != peerId || received->folderPath.value_or("") != folder) return;
          if (auto bytes = payloadBytes(received->payload)) {
            read->messages.push_back(MailboxMessage{std::move(*bytes), received->senderPeerId, received->sequenceNumber});
          }
          return;
        }
        auto status = std::dynamic_pointer_cast<const bw::BellwakeStatusEvent>(message);
        if (!status || status->messageId() != requestId) return;
        const std::string text = status->message.value_or("");
        if (status->status == "retrieved") {
          read->ended.complete(true);
        } else if (status->status == "refused") {
          const std::int64_t code = status->code.value_or(0);
          read->failure = std::make_exception_ptr(
              code == 404 ? PeerSessionException(PeerSessionFailure::noBundle, peerId + " has no mailbox at " + folder)
                          : PeerSessionException(PeerSessionFailure::noAnswer,
                                                 "the server refused (" + std::to_string(code) + "): " + text));
          read->ended.complete(false);
        } else if (status->status == "error") {
          read->failure = std::make_exception_ptr(PeerSessionException(PeerSessionFailure::noAnswer, text));
          read->ended.complete(false);
        }
      });
  Future<void> asked = coordinator->bellwakeRetrieveMessagesFromPeer(folder, requestId, peerId);
  co_await asked;
  bool timedOut = false;
  try {
    Future<bool> bounded = qm::timeout(read->ended.future(), kRetrieveTimeout);
    co_await bounded;
  } catch (const TimeoutError&) {
    timedOut = true;
  }
  subscription.cancel();
  if (timedOut) throw PeerSessionException(PeerSessionFailure::noAnswer, "the server did not answer");
  if (read->failure) std::rethrow_exception(read->failure);
  co_return std::move(read->messages);
}

Future<std::optional<MailboxMessage>> CoordinatorPeerMailboxes::claim(std::string peerId, std::string folder) {
  auto coordinator = coordinator_;
  auto answer = co_await coordinator->bellwakeClaimFromPeer(std::move(folder), peerId);
  if (!answer || refusalOf(*answer)) co_return std::nullopt;
  auto bytes = payloadBytes(answer->payload);
  if (!bytes) co_return std::nullopt;
  co_return MailboxMessage{std::move(*bytes), answer->senderPeerId.value_or(peerId), std::nullopt};
}

}  // namespace qm::app::peer_sessions
