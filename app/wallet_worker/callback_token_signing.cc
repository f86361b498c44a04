#include "app/wallet_worker/callback_token_signing.h"

#include <utility>

#include "app/wallet_worker/key_storage_messages.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "runtime/actor_message.h"

namespace qm::app::worker {

TokenSignatureRequests::TokenSignatureRequests(std::function<void(CatalogueMessagePtr)> send)
    : send_(std::move(send)), pending_(std::make_shared<std::map<std::string, Completer<Bytes>>>()) {}

Future<Bytes> TokenSignatureRequests::sign(Bytes message) {
  const std::string correlationId = runtime::newCorrelationId();
  Completer<Bytes> completer;
  pending_->emplace(correlationId, completer);
  Future<Bytes> result = completer.future();
  std::weak_ptr<std::map<std::string, Completer<Bytes>>> weakPending = pending_;
  Timer timer = EventLoop::currentOrThrow().startTimer(kTimeout, [weakPending, correlationId]() {
    auto pending = weakPending.lock();
    if (!pending) return;
    auto it = pending->find(correlationId);
    if (it == pending->end()) return;
    Completer<Bytes> waiting = it->second;
    pending->erase(it);
    if (!waiting.isCompleted()) waiting.completeError(TimeoutError(kTimeoutText, kTimeout));
  });
  result.onComplete([timer](const Future<Bytes>&) mutable { timer.cancel(); });
  send_(std::make_shared<const SignCallbackTokenCommand>(
      SignCallbackTokenKeys{.correlationId = correlationId, .message = std::move(message)}));
  return result;
}

void TokenSignatureRequests::handleResponse(const SignCallbackTokenResponse& response) {
  auto it = pending_->find(response.correlationId);
  if (it == pending_->end()) return;
  Completer<Bytes> waiting = it->second;
  pending_->erase(it);
  if (waiting.isCompleted()) return;
  if (!response.signature) {
    waiting.completeError(StateError(response.error.value_or(kUnsignedText)));
    return;
  }
  waiting.complete(*response.signature);
}

}  // namespace qm::app::worker
