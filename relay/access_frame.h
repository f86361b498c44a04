#pragma once

// The mailbox access protocol's frames ("/sf-network/access/1.0.0"): the
// five requests as JSON objects led by "operationType", the retrieve and
// claim answer (a refusal object, or a binary header and message records),
// and the three acknowledgements.
//
// Every length inside a retrieve answer is checked against the bytes that
// remain before it is used, so an answer cannot make the reader run past
// its end or allocate what it announces.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/bytes.h"
#include "platform/log/errors.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/value.h"
#include "relay/sf_message.h"

namespace qm::relay {

inline constexpr char kAccessProtocol[] = "/sf-network/access/1.0.0";

struct RetrieveMessagesRequest {
  p2p::PeerId owner;
  std::optional<std::string> folderPath;
  std::optional<std::int64_t> fromSequence;
  std::optional<std::int64_t> maxMessages;
  Value toJson() const;
};

struct MarkDeliveredRequest {
  std::vector<std::string> messageIds;
  std::optional<std::string> folderPath;
  Value toJson() const;
};

struct DeleteMessagesRequest {
  std::vector<std::string> messageIds;
  Value toJson() const;
};

struct ExpungeRequest {
  p2p::PeerId owner;
  std::optional<std::string> folderPath;
  Value toJson() const;
};

struct RetrieveMessagesResponse {
  std::vector<SFMessage> messages;
  bool hasMore = false;
  std::string toString() const;
};

// The server would not give the messages.
class RetrieveRefusedException : public Error {
 public:
  RetrieveRefusedException(std::string error, std::optional<std::int64_t> status)
      : error_(std::move(error)), status_(status) {}
  const std::string& error() const { return error_; }
  const std::optional<std::int64_t>& status() const { return status_; }
  // "RetrieveRefusedException(" + status or "-" + "): " + error.
  std::string toString() const override;

 private:
  std::string error_;
  std::optional<std::int64_t> status_;
};

class RetrieveFailedException : public Error {
 public:
  explicit RetrieveFailedException(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  std::string toString() const override { return "RetrieveFailedException: " + message_; }

 private:
  std::string message_;
};

struct MarkDeliveredAck {
  bool success = false;
  std::int64_t updatedCount = 0;
  std::optional<std::string> errorMessage;
  Value toJson() const;
  static MarkDeliveredAck fromJson(const Value& json);
};

// The acknowledgement of a delete or an expunge.
struct DeletedCountAck {
  bool success = false;
  std::int64_t deletedCount = 0;
  std::optional<std::string> errorMessage;
  Value toJson() const;
  // FormatError when "success" is missing.
  static DeletedCountAck fromJson(const Value& json);
};
using DeleteMessagesAck = DeletedCountAck;
using ExpungeAck = DeletedCountAck;

struct AccessFrame {
  static crypto::Bytes encodeRetrieve(const RetrieveMessagesRequest& request);
  static crypto::Bytes encodeClaim(const p2p::PeerId& owner, const std::string& folderPath);
  static crypto::Bytes encodeMarkDelivered(const MarkDeliveredRequest& request);
  static crypto::Bytes encodeDelete(const DeleteMessagesRequest& request);
  static crypto::Bytes encodeExpunge(const ExpungeRequest& request);

  // Throws RetrieveRefusedException for a refusal; FormatError for a body
  // whose lengths run past its end or whose records do not read.
  static RetrieveMessagesResponse decodeRetrieveResponse(crypto::ByteView body);
  // The binary answer as a server writes it.
  static crypto::Bytes encodeRetrieveResponse(const std::vector<SFMessage>& messages, bool hasMore);
};

}  // namespace qm::relay
