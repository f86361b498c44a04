#pragma once

// Administering the own mailboxes on a relay server over
// "/sf-network/admin/1.0.0": create, delete, list, details, limits, and
// other peers' access. One request per stream, one frame each way.
//
// A server's answer is bounded: the whole exchange waits at most the
// client's message time-out (the stream's opening at most its connection
// time-out), and an answer announcing more than 1 MiB is refused before its
// body is read; a silent or hostile server cannot hold the relay actor or
// make it allocate without end.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/crypto/bytes.h"
#include "platform/log/datetime.h"
#include "platform/log/errors.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/value.h"
#include "relay/mailbox_address.h"
#include "relay/server_selector.h"
#include "relay/sf_config.h"
#include "runtime/message_family.h"

namespace qm::p2p {
class Host;
}

namespace qm::relay {

inline constexpr char kAdminProtocol[] = "/sf-network/admin/1.0.0";
// Ample for any administration answer.
inline constexpr std::size_t kMaxAdminAnswer = 1u << 20;

class MailboxManagementError : public Error {
 public:
  explicit MailboxManagementError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  // "MailboxManagementError: " + the message.
  std::string toString() const override { return "MailboxManagementError: " + message_; }

 private:
  std::string message_;
};

// A mailbox the server does not know.
class MailboxNotFound : public MailboxManagementError {
 public:
  using MailboxManagementError::MailboxManagementError;
};

struct MailboxInfo {
  MailboxAddress address;
  std::int64_t messageCount = 0;
  DateTime createdAt;
  DateTime lastAccessedAt;
  std::int64_t maxMessages = 0;
  std::int64_t retentionDays = 0;
  std::optional<std::int64_t> retentionCount;

  // "address" (a full path) and "type" required; the numbers 0 and the
  // times the epoch when absent. TypeError or ArgumentError otherwise, a
  // time outside the years 0001 to 9999 among them.
  static MailboxInfo fromJson(const Value& json);
  // The same with "folderPath" in place of "address", owned by `owner`.
  static MailboxInfo fromListEntry(const Value& json, const p2p::PeerId& owner);
  Value toJson() const;
};

struct ACLEntry {
  std::string peerId;
  AccessMode accessMode = AccessMode::readOnly;
  DateTime grantedAt;

  // "peerId", "accessMode" and "grantedAt" (milliseconds, in the years 0001
  // to 9999) all required; TypeError or ArgumentError otherwise.
  static ACLEntry fromJson(const Value& json);
  Value toJson() const;
};

// ---- requests: each a JSON object led by "operationType" ----

class MailboxMgmtRequest : public runtime::Message {
 public:
  virtual Value toJson() const = 0;
};

struct MailboxLimits {
  std::optional<std::int64_t> maxMessages = std::nullopt;
  std::optional<std::int64_t> retentionDays = std::nullopt;
  std::optional<std::int64_t> retentionCount = std::nullopt;
};

class CreateMailboxRequest final : public runtime::QueryOf<CreateMailboxRequest, MailboxMgmtRequest> {
 public:
  CreateMailboxRequest(MailboxAddress address, MailboxLimits limits) : address(std::move(address)), limits(limits) {}
  Value toJson() const override;
  MailboxAddress address;
  MailboxLimits limits;
};

class DeleteMailboxRequest final : public runtime::QueryOf<DeleteMailboxRequest, MailboxMgmtRequest> {
 public:
  explicit DeleteMailboxRequest(MailboxAddress address) : address(std::move(address)) {}
  Value toJson() const override;
  MailboxAddress address;
};

class ListMailboxesRequest final : public runtime::QueryOf<ListMailboxesRequest, MailboxMgmtRequest> {
 public:
  explicit ListMailboxesRequest(p2p::PeerId ownerId) : ownerId(std::move(ownerId)) {}
  Value toJson() const override;
  p2p::PeerId ownerId;
};

class GetMailboxInfoRequest final : public runtime::QueryOf<GetMailboxInfoRequest, MailboxMgmtRequest> {
 public:
  explicit GetMailboxInfoRequest(MailboxAddress address) : address(std::move(address)) {}
  Value toJson() const override;
  MailboxAddress address;
};

class UpdateMailboxConfigRequest final : public runtime::QueryOf<UpdateMailboxConfigRequest, MailboxMgmtRequest> {
 public:
  UpdateMailboxConfigRequest(MailboxAddress address, MailboxLimits limits)
      : address(std::move(address)), limits(limits) {}
  Value toJson() const override;
  MailboxAddress address;
  MailboxLimits limits;
};

class GrantAccessRequest final : public runtime::QueryOf<GrantAccessRequest, MailboxMgmtRequest> {
 public:
  GrantAccessRequest(MailboxAddress address, p2p::PeerId targetPeerId, AccessMode accessMode)
      : address(std::move(address)), targetPeerId(std::move(targetPeerId)), accessMode(accessMode) {}
  Value toJson() const override;
  MailboxAddress address;
  p2p::PeerId targetPeerId;
  AccessMode accessMode;
};

class RevokeAccessRequest final : public runtime::QueryOf<RevokeAccessRequest, MailboxMgmtRequest> {
 public:
  RevokeAccessRequest(MailboxAddress address, p2p::PeerId targetPeerId)
      : address(std::move(address)), targetPeerId(std::move(targetPeerId)) {}
  Value toJson() const override;
  MailboxAddress address;
  p2p::PeerId targetPeerId;
};

class ListACLRequest final : public runtime::QueryOf<ListACLRequest, MailboxMgmtRequest> {
 public:
  explicit ListACLRequest(MailboxAddress address) : address(std::move(address)) {}
  Value toJson() const override;
  MailboxAddress address;
};

// ---- the answer ----

struct MailboxOperationResponseFields {
  bool success = false;
  std::optional<std::string> errorMessage = std::nullopt;
  std::optional<Value> data = std::nullopt;
  std::optional<ValueList> mailboxes = std::nullopt;
};
class MailboxOperationResponse final : public runtime::ReplyOf<MailboxOperationResponse>,
                                       public MailboxOperationResponseFields {
 public:
  explicit MailboxOperationResponse(MailboxOperationResponseFields fields = {})
      : MailboxOperationResponseFields(std::move(fields)) {}
  // "success" required; "errorMessage", "data" and "mailboxes" optional.
  static MailboxOperationResponse fromJson(const Value& json);
  // "mailboxes" only when present.
  Value toJson() const;
};

struct AdminFrame {
  static crypto::Bytes encodeRequest(const MailboxMgmtRequest& request);
  // FormatError "Failed to decode mailbox management response: " + the fault.
  static MailboxOperationResponse decodeResponse(crypto::ByteView bytes);
  // Every entry read, or FormatError "Failed to decode mailbox management
  // response: entry <n> of \"data\": " + the first entry's fault; no entry
  // is kept then.
  static std::vector<MailboxInfo> decodeMailboxInfoList(const ValueList& list);
  static std::vector<ACLEntry> decodeACLList(const ValueList& list);
};

class MailboxManager {
 public:
  // The host must outlive the manager. It keeps a selector of its own.
  MailboxManager(SFClientConfig config, p2p::Host& host);

  // Each addresses a mailbox of the host's own peer and fails with
  // MailboxManagementError (or an argument error for a bad folder path,
  // before anything is sent). An answer that does not decode, or a part of
  // it that its reader refuses (one entry of a list among them), fails with
  // FormatError "Failed to decode mailbox management response: " + the
  // fault, and nothing of that answer is kept.
  Future<void> createMailbox(std::string folderPath, MailboxLimits limits, MailboxType type);
  Future<void> deleteMailbox(std::string folderPath, MailboxType type);
  Future<std::vector<MailboxInfo>> listMailboxes();
  // MailboxNotFound "Mailbox not found: " + the full path when the server
  // says "not found".
  Future<MailboxInfo> getMailboxInfo(std::string folderPath, MailboxType type);
  Future<void> updateConfig(std::string folderPath, MailboxLimits limits, MailboxType type);
  Future<void> grantAccess(AccessMode mode, std::string folderPath, p2p::PeerId targetPeerId, MailboxType type);
  Future<void> revokeAccess(std::string folderPath, p2p::PeerId targetPeerId, MailboxType type);
  Future<std::vector<ACLEntry>> listACL(std::string folderPath, MailboxType type);

  ServerSelector& serverSelector() { return selector_; }

 private:
  Future<p2p::PeerId> selectServer();
  Future<MailboxOperationResponse> sendRequest(std::shared_ptr<const MailboxMgmtRequest> request);
  Future<MailboxOperationResponse> exchange(std::shared_ptr<const MailboxMgmtRequest> request);

  SFClientConfig config_;
  p2p::Host& host_;
  ServerSelector selector_;
};

}  // namespace qm::relay
