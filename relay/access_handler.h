#pragma once

// The mailbox access exchanges, one per operation, each on an open stream:
// the request frame out, one frame back, decoded. A failure is logged with
// the operation's text and raised again.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/p2p/stream.h"
#include "relay/access_frame.h"
#include "relay/relay_frame.h"

namespace qm::relay {

struct AccessHandler {
  static Future<RetrieveMessagesResponse> retrieveMessages(std::shared_ptr<p2p::Stream> stream, p2p::PeerId owner,
                                                           std::optional<std::string> folderPath,
                                                           std::optional<std::int64_t> fromSequence,
                                                           std::optional<std::int64_t> maxMessages,
                                                           std::size_t maxFrame = kDefaultMaxFrameBody);
  static Future<RetrieveMessagesResponse> claimMessage(std::shared_ptr<p2p::Stream> stream, p2p::PeerId owner,
                                                       std::string folderPath,
                                                       std::size_t maxFrame = kDefaultMaxFrameBody);
  static Future<MarkDeliveredAck> markDelivered(std::shared_ptr<p2p::Stream> stream,
                                                std::vector<std::string> messageIds,
                                                std::optional<std::string> folderPath,
                                                std::size_t maxFrame = kDefaultMaxFrameBody);
  static Future<DeleteMessagesAck> deleteMessages(std::shared_ptr<p2p::Stream> stream,
                                                  std::vector<std::string> messageIds,
                                                  std::size_t maxFrame = kDefaultMaxFrameBody);
  static Future<ExpungeAck> expunge(std::shared_ptr<p2p::Stream> stream, p2p::PeerId owner,
                                    std::optional<std::string> folderPath, std::size_t maxFrame = kDefaultMaxFrameBody);
};

}  // namespace qm::relay
