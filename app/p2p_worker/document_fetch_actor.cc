#include "app/p2p_worker/document_fetch_actor.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/log/stack_trace.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/base64.h"
#include "relay/sf_client.h"
#include "runtime/message_dispatch.h"

namespace qm::app::p2p_worker {
namespace {

Logger& fetchLog() { return Logger::get("DocumentFetchActor"); }
void fetchInfo(const std::string& line) { fetchLog().info("[DocumentFetchActor] " + line); }
// A failure line, then the stack where it was met as a line of its own.
void fetchFailure(const std::string& line) {
  fetchInfo(line);
  fetchLog().info(currentStackTrace());
}

// "<first 12 characters of the owner>.../doc/<path>".
std::string documentShown(const std::string& owner, const std::string& path) {
  return owner.substr(0, 12) + ".../doc/" + path;
}

}  // namespace

DocumentFetchActor::DocumentFetchActor(SendToMain sendToMain, std::shared_ptr<relay::SFClient> client)
    : sendToMain_(std::move(sendToMain)), client_(std::move(client)) {}

Future<void> DocumentFetchActor::preStart() {
  fetchInfo("Worker started");
  return makeReadyFuture();
}

Future<void> DocumentFetchActor::onMessage(runtime::MessagePtr message) {
  // The table sees the payload of an envelope, so a read told inside one
  // is served like a bare one.
  using Table = runtime::MessageTable<Future<void>(DocumentFetchActor&)>;
  static const Table table = Table(runtime::UnknownMessage::ignored)
                                 .on<BellwakeGetDocumentCommand>(&DocumentFetchActor::handleGetDocument)
                                 .on<BellwakeHeadDocumentCommand>(&DocumentFetchActor::handleHeadDocument)
                                 .otherwise([](DocumentFetchActor&, const runtime::Message& m) {
                                   fetchLog().warning("[DocumentFetchActor] Unknown message type: " + m.typeName());
                                   return makeReadyFuture();
                                 });
  if (!message) co_return;
  co_await table.dispatch(*this, *message);
}

Future<void> DocumentFetchActor::handleGetDocument(std::shared_ptr<const BellwakeGetDocumentCommand> command) {
  BellwakeDocumentResponseKeys result{.status = 500};
  std::string failure;
  try {
    fetchInfo("📄 Getting document: " + documentShown(command->ownerPeerId, command->path));
    p2p::PeerId owner = p2p::PeerId::fromText(command->ownerPeerId);
    if (!client_) throw StateError("No relay client");
    auto pending = client_->getDocument(std::move(owner), command->path, command->ifNoneMatch);
    const std::optional<relay::DocumentResponse> got = co_await std::move(pending);
    if (!got) {
      fetchInfo("❌ Get document returned null");
    } else {
      fetchInfo("✅ Get document status: " + std::to_string(got->status));
      result.status = got->status;
      result.etag = got->etag;
      result.contentType = got->contentType;
      result.lastModified = got->lastModified;
      if (got->content) result.contentBase64 = Value(base64Encode(*got->content));
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (!failure.empty()) {
    fetchFailure("❌ Failed to get document: " + failure);
    result = BellwakeDocumentResponseKeys{.status = 500};
  }
  sendToMain_(std::make_shared<BellwakeDocumentResponseEvent>(std::move(result), command->messageId()));
}

Future<void> DocumentFetchActor::handleHeadDocument(std::shared_ptr<const BellwakeHeadDocumentCommand> command) {
  BellwakeDocumentMetadataKeys result;
  std::string failure;
  try {
    fetchInfo("🔍 Head document: " + documentShown(command->ownerPeerId, command->path));
    p2p::PeerId owner = p2p::PeerId::fromText(command->ownerPeerId);
    if (!client_) throw StateError("No relay client");
    auto pending = client_->headDocument(std::move(owner), command->path);
    const std::optional<relay::DocumentMetadata> head = co_await std::move(pending);
    if (!head) {
      fetchInfo("❌ Head document returned null (not found)");
    } else {
      fetchInfo("✅ Head document: " + std::to_string(head->contentLength) + " bytes, etag: " + head->etag);
      result = BellwakeDocumentMetadataKeys{.etag = head->etag,
                                            .contentType = head->contentType,
                                            .lastModified = head->lastModified,
                                            .contentLength = head->contentLength};
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (!failure.empty()) {
    fetchFailure("❌ Failed to head document: " + failure);
    result = BellwakeDocumentMetadataKeys{};
  }
  sendToMain_(std::make_shared<BellwakeDocumentMetadataEvent>(std::move(result), command->messageId()));
}

}  // namespace qm::app::p2p_worker
