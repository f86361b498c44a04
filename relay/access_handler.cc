#include "relay/access_handler.h"

#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/log/stack_trace.h"
#include "platform/value/json.h"

namespace qm::relay {

namespace {

Logger& accessLogger() { return Logger::get("MAA.AccessHandler"); }

[[noreturn]] void accessFailed(const char* text) {
  const std::string error = errorText(std::current_exception());
  accessLogger().severe(text + error, error, currentStackTrace());
  throw;
}

Value accessJson(const crypto::Bytes& body) {
  return jsonDecode(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

// One request frame out, one answer frame back.
Future<crypto::Bytes> accessExchange(std::shared_ptr<p2p::Stream> stream, crypto::Bytes request, std::size_t maxFrame) {
  co_await writeRelayFrame(stream, request);
  co_return co_await readRelayFrame(stream, maxFrame);
}

}  // namespace

Future<RetrieveMessagesResponse> AccessHandler::retrieveMessages(std::shared_ptr<p2p::Stream> stream,
                                                                 p2p::PeerId owner,
                                                                 std::optional<std::string> folderPath,
                                                                 std::optional<std::int64_t> fromSequence,
                                                                 std::optional<std::int64_t> maxMessages,
                                                                 std::size_t maxFrame) {
  try {
    const RetrieveMessagesRequest request({std::move(owner), std::move(folderPath), fromSequence, maxMessages});
    const crypto::Bytes body = co_await accessExchange(stream, AccessFrame::encodeRetrieve(request), maxFrame);
    co_return AccessFrame::decodeRetrieveResponse(body);
  } catch (...) {
    accessFailed("Error retrieving messages: ");
  }
}

Future<RetrieveMessagesResponse> AccessHandler::claimMessage(std::shared_ptr<p2p::Stream> stream, p2p::PeerId owner,
                                                             std::string folderPath, std::size_t maxFrame) {
  try {
    const crypto::Bytes body = co_await accessExchange(stream, AccessFrame::encodeClaim(owner, folderPath), maxFrame);
    co_return AccessFrame::decodeRetrieveResponse(body);
  } catch (...) {
    accessFailed("Error claiming a message: ");
  }
}

Future<MarkDeliveredAck> AccessHandler::markDelivered(std::shared_ptr<p2p::Stream> stream,
                                                      std::vector<std::string> messageIds,
                                                      std::optional<std::string> folderPath, std::size_t maxFrame) {
  try {
    const MarkDeliveredRequest request({std::move(messageIds), std::move(folderPath)});
    const crypto::Bytes body = co_await accessExchange(stream, AccessFrame::encodeMarkDelivered(request), maxFrame);
    co_return MarkDeliveredAck::fromJson(accessJson(body));
  } catch (...) {
    accessFailed("Error marking messages delivered: ");
  }
}

Future<DeleteMessagesAck> AccessHandler::deleteMessages(std::shared_ptr<p2p::Stream> stream,
                                                        std::vector<std::string> messageIds, std::size_t maxFrame) {
  try {
    const DeleteMessagesRequest request(DeleteMessagesRequestFields{std::move(messageIds)});
    const crypto::Bytes body = co_await accessExchange(stream, AccessFrame::encodeDelete(request), maxFrame);
    co_return DeleteMessagesAck::fromJson(accessJson(body));
  } catch (...) {
    accessFailed("Error deleting messages: ");
  }
}

Future<ExpungeAck> AccessHandler::expunge(std::shared_ptr<p2p::Stream> stream, p2p::PeerId owner,
                                          std::optional<std::string> folderPath, std::size_t maxFrame) {
  try {
    const ExpungeRequest request({std::move(owner), std::move(folderPath)});
    const crypto::Bytes body = co_await accessExchange(stream, AccessFrame::encodeExpunge(request), maxFrame);
    co_return ExpungeAck::fromJson(accessJson(body));
  } catch (...) {
    accessFailed("Error expunging messages: ");
  }
}

}  // namespace qm::relay
