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
#include "runtime/message_family.h"

namespace qm::relay {

inline constexpr char kAccessProtocol[] = "/sf-network/access/1.0.0";

// The requests, answers and acknowledgements are declared as messages (a
// plain struct of fields and the class over it), so the relay actor can
// hand them on as they are.

struct RetrieveMessagesRequestFields {
  p2p::PeerId owner;
  std::optional<std::string> folderPath = std::nullopt;
  std::optional<std::int64_t> fromSequence = std::nullopt;
  std::optional<std::int64_t> maxMessages = std::nullopt;
};
class RetrieveMessagesRequest final : public runtime::QueryOf<RetrieveMessagesRequest>,
                                      public RetrieveMessagesRequestFields {
 public:
  explicit RetrieveMessagesRequest(RetrieveMessagesRequestFields fields)
      : RetrieveMessagesRequestFields(std::move(fields)) {}
  Value toJson() const;
};

struct MarkDeliveredRequestFields {
  std::vector<std::string> messageIds = {};
  std::optional<std::string> folderPath = std::nullopt;
};
class MarkDeliveredRequest final : public runtime::QueryOf<MarkDeliveredRequest>, public MarkDeliveredRequestFields {
 public:
  explicit MarkDeliveredRequest(MarkDeliveredRequestFields fields) : MarkDeliveredRequestFields(std::move(fields)) {}
  Value toJson() const;
};

struct DeleteMessagesRequestFields {
  std::vector<std::string> messageIds = {};
};
class DeleteMessagesRequest final : public runtime::QueryOf<DeleteMessagesRequest>,
                                    public DeleteMessagesRequestFields {
 public:
  explicit DeleteMessagesRequest(DeleteMessagesRequestFields fields) : DeleteMessagesRequestFields(std::move(fields)) {}
  Value toJson() const;
};

struct ExpungeRequestFields {
  p2p::PeerId owner;
  std::optional<std::string> folderPath = std::nullopt;
};
class ExpungeRequest final : public runtime::QueryOf<ExpungeRequest>, public ExpungeRequestFields {
 public:
  explicit ExpungeRequest(ExpungeRequestFields fields) : ExpungeRequestFields(std::move(fields)) {}
  Value toJson() const;
};

struct RetrieveMessagesResponseFields {
  std::vector<SFMessage> messages = {};
  bool hasMore = false;
};
class RetrieveMessagesResponse final : public runtime::ReplyOf<RetrieveMessagesResponse>,
                                       public RetrieveMessagesResponseFields {
 public:
  explicit RetrieveMessagesResponse(RetrieveMessagesResponseFields fields = {})
      : RetrieveMessagesResponseFields(std::move(fields)) {}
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

struct MarkDeliveredAckFields {
  bool success = false;
  std::int64_t updatedCount = 0;
  std::optional<std::string> errorMessage = std::nullopt;
};
class MarkDeliveredAck final : public runtime::ReplyOf<MarkDeliveredAck>, public MarkDeliveredAckFields {
 public:
  explicit MarkDeliveredAck(MarkDeliveredAckFields fields = {}) : MarkDeliveredAckFields(std::move(fields)) {}
  Value toJson() const;
  // A missing "success" reads as false.
  static MarkDeliveredAck fromJson(const Value& json);
};

// What a delete and an expunge acknowledge.
struct DeletedCountFields {
  bool success = false;
  std::int64_t deletedCount = 0;
  std::optional<std::string> errorMessage = std::nullopt;

  Value toJson() const;
  // FormatError when "success" is missing.
  static DeletedCountFields fromJson(const Value& json);
};
class DeleteMessagesAck final : public runtime::ReplyOf<DeleteMessagesAck>, public DeletedCountFields {
 public:
  explicit DeleteMessagesAck(DeletedCountFields fields = {}) : DeletedCountFields(std::move(fields)) {}
  static DeleteMessagesAck fromJson(const Value& json) { return DeleteMessagesAck(DeletedCountFields::fromJson(json)); }
};
class ExpungeAck final : public runtime::ReplyOf<ExpungeAck>, public DeletedCountFields {
 public:
  explicit ExpungeAck(DeletedCountFields fields = {}) : DeletedCountFields(std::move(fields)) {}
  static ExpungeAck fromJson(const Value& json) { return ExpungeAck(DeletedCountFields::fromJson(json)); }
};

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
