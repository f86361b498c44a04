#include "relay/mailbox_manager.h"

#include "platform/async/event_loop.h"
#include "platform/log/logger.h"
#include "platform/log/stack_trace.h"
#include "platform/p2p/host.h"
#include "platform/value/json.h"
#include "relay/relay_frame.h"

namespace qm::relay {

namespace {

Logger& managerLogger() { return Logger::get("MailboxManager"); }

Value adminOptionalInt(const std::optional<std::int64_t>& n) { return n ? Value(*n) : Value(); }

std::int64_t adminIntOrZero(const Value& json, std::string_view key) { return json.optionalInt(key).value_or(0); }

// Milliseconds since the epoch, read as a local time; a server's count
// outside the years 0001 to 9999 makes the entry malformed.
DateTime adminTimeOf(std::int64_t ms, std::string_view key) {
  const std::optional<DateTime> at = DateTime::fromOutsideMilliseconds(ms);
  if (!at) throw ArgumentError(std::string(key), "Not a time in the years 0001 to 9999", std::to_string(ms));
  return *at;
}

DateTime adminTime(const Value& json, std::string_view key) {
  return adminTimeOf(json.optionalInt(key).value_or(0), key);
}

MailboxInfo adminInfo(MailboxAddress address, const Value& json) {
  return MailboxInfo{.address = std::move(address),
                     .messageCount = adminIntOrZero(json, "messageCount"),
                     .createdAt = adminTime(json, "createdAt"),
                     .lastAccessedAt = adminTime(json, "lastAccessedAt"),
                     .maxMessages = adminIntOrZero(json, "maxMessages"),
                     .retentionDays = adminIntOrZero(json, "retentionDays"),
                     .retentionCount = json.optionalInt("retentionCount")};
}

void adminAddressAndType(ValueMapBuilder& m, const MailboxAddress& address) {
  m.set("address", Value(address.fullPath())).set("type", Value(mailboxTypeName(address.type())));
}

void adminLimits(ValueMapBuilder& m, const MailboxLimits& limits) {
  m.set("maxMessages", adminOptionalInt(limits.maxMessages))
      .set("retentionDays", adminOptionalInt(limits.retentionDays))
      .set("retentionCount", adminOptionalInt(limits.retentionCount));
}

ValueMapBuilder adminRequest(const char* operation) {
  ValueMapBuilder m;
  m.set("operationType", Value(operation));
  return m;
}

// A refused operation: the server's text, or the operation's own.
[[noreturn]] void adminRefused(const MailboxOperationResponse& answer, const char* ownText) {
  throw MailboxManagementError(answer.errorMessage.value_or(ownText));
}

// What a reader of an answer's part refuses (a member missing or of the wrong
// type, a name no kind has, a time no date holds) makes the whole answer
// malformed, as a broken frame does.
[[noreturn]] void adminMalformed(const std::string& where, const Error& e) {
  throw FormatError("Failed to decode mailbox management response: " + where + ": " + errorText(e));
}

// Every entry of an answer's list, or FormatError naming the first entry the
// reader refuses: none of the others is kept, since a list without one of
// the mailboxes (or one of the peers given access) would read as complete.
template <class T, class Read>
std::vector<T> adminEntries(const ValueList& list, const char* member, Read read) {
  std::vector<T> out;
  out.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    try {
      out.push_back(read(list[i]));
    } catch (const Error& e) {
      adminMalformed(std::string("entry ") + std::to_string(i + 1) + " of \"" + member + "\"", e);
    }
  }
  return out;
}

}  // namespace

MailboxInfo MailboxInfo::fromJson(const Value& json) {
  const MailboxType type = mailboxTypeFromName(json.requireText("type"));
  return adminInfo(MailboxAddress::parse(json.requireText("address"), type), json);
}

MailboxInfo MailboxInfo::fromListEntry(const Value& json, const p2p::PeerId& owner) {
  const MailboxType type = mailboxTypeFromName(json.requireText("type"));
  return adminInfo(MailboxAddress(owner, json.requireText("folderPath"), type), json);
}

Value MailboxInfo::toJson() const {
  ValueMapBuilder m;
  m.set("address", Value(address.fullPath()))
      .set("type", Value(mailboxTypeName(address.type())))
      .set("messageCount", Value(messageCount))
      .set("createdAt", Value(createdAt.millisecondsSinceEpoch()))
      .set("lastAccessedAt", Value(lastAccessedAt.millisecondsSinceEpoch()))
      .set("maxMessages", Value(maxMessages))
      .set("retentionDays", Value(retentionDays))
      .set("retentionCount", adminOptionalInt(retentionCount));
  return std::move(m).buildValue();
}

ACLEntry ACLEntry::fromJson(const Value& json) {
  return ACLEntry{.peerId = json.requireText("peerId"),
                  .accessMode = accessModeFromName(json.requireText("accessMode")),
                  .grantedAt = adminTimeOf(json.requireInt("grantedAt"), "grantedAt")};
}

Value ACLEntry::toJson() const {
  ValueMapBuilder m;
  m.set("peerId", Value(peerId))
      .set("accessMode", Value(accessModeName(accessMode)))
      .set("grantedAt", Value(grantedAt.millisecondsSinceEpoch()));
  return std::move(m).buildValue();
}

Value CreateMailboxRequest::toJson() const {
  ValueMapBuilder m = adminRequest("createMailbox");
  adminAddressAndType(m, address);
  adminLimits(m, limits);
  return std::move(m).buildValue();
}

Value DeleteMailboxRequest::toJson() const {
  ValueMapBuilder m = adminRequest("deleteMailbox");
  adminAddressAndType(m, address);
  return std::move(m).buildValue();
}

Value ListMailboxesRequest::toJson() const {
  ValueMapBuilder m = adminRequest("listMailboxes");
  m.set("ownerId", Value(ownerId.toText()));
  return std::move(m).buildValue();
}

Value GetMailboxInfoRequest::toJson() const {
  ValueMapBuilder m = adminRequest("getMailboxInfo");
  adminAddressAndType(m, address);
  return std::move(m).buildValue();
}

Value UpdateMailboxConfigRequest::toJson() const {
  ValueMapBuilder m = adminRequest("updateConfig");
  adminAddressAndType(m, address);
  adminLimits(m, limits);
  return std::move(m).buildValue();
}

Value GrantAccessRequest::toJson() const {
  ValueMapBuilder m = adminRequest("grantAccess");
  adminAddressAndType(m, address);
  m.set("targetPeerId", Value(targetPeerId.toText())).set("accessMode", Value(accessModeName(accessMode)));
  return std::move(m).buildValue();
}

Value RevokeAccessRequest::toJson() const {
  ValueMapBuilder m = adminRequest("revokeAccess");
  adminAddressAndType(m, address);
  m.set("targetPeerId", Value(targetPeerId.toText()));
  return std::move(m).buildValue();
}

Value ListACLRequest::toJson() const {
  ValueMapBuilder m = adminRequest("listACL");
  adminAddressAndType(m, address);
  return std::move(m).buildValue();
}

MailboxOperationResponse MailboxOperationResponse::fromJson(const Value& json) {
  MailboxOperationResponseFields f;
  f.success = json.requireBool("success");
  f.errorMessage = json.optionalText("errorMessage");
  if (const Value* d = json.get("data"); d != nullptr && !d->isNull()) f.data = *d;
  if (const ValueList* list = json.optionalList("mailboxes")) f.mailboxes = *list;
  return MailboxOperationResponse(std::move(f));
}

Value MailboxOperationResponse::toJson() const {
  ValueMapBuilder m;
  m.set("success", Value(success))
      .set("errorMessage", errorMessage ? Value(*errorMessage) : Value())
      .set("data", data ? *data : Value());
  if (mailboxes) m.set("mailboxes", Value(*mailboxes));
  return std::move(m).buildValue();
}

crypto::Bytes AdminFrame::encodeRequest(const MailboxMgmtRequest& request) {
  const std::string text = jsonEncode(request.toJson());
  return crypto::Bytes(text.begin(), text.end());
}

MailboxOperationResponse AdminFrame::decodeResponse(crypto::ByteView bytes) {
  try {
    const Value json = jsonDecode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!json.isMap()) throw FormatError("the answer is not a JSON object");
    return MailboxOperationResponse::fromJson(json);
  } catch (const std::exception& e) {
    throw FormatError("Failed to decode mailbox management response: " + errorText(e));
  }
}

std::vector<MailboxInfo> AdminFrame::decodeMailboxInfoList(const ValueList& list) {
  return adminEntries<MailboxInfo>(list, "data", [](const Value& item) { return MailboxInfo::fromJson(item); });
}

std::vector<ACLEntry> AdminFrame::decodeACLList(const ValueList& list) {
  return adminEntries<ACLEntry>(list, "data", [](const Value& item) { return ACLEntry::fromJson(item); });
}

MailboxManager::MailboxManager(SFClientConfig config, p2p::Host& host)
    : config_(std::move(config)), host_(host), selector_(host) {}

Future<p2p::PeerId> MailboxManager::selectServer() {
  try {
    // The first configured server, connected or not: opening the stream
    // dials it.
    if (!config_.servers.empty()) co_return config_.servers.front().serverId;
    const std::optional<p2p::PeerId> chosen = co_await selector_.selectServer(config_.servers);
    if (!chosen) throw MailboxManagementError("No available servers found");
    co_return *chosen;
  } catch (const std::exception& e) {
    throw MailboxManagementError("Failed to select server: " + errorText(e));
  }
}

Future<MailboxOperationResponse> MailboxManager::exchange(std::shared_ptr<const MailboxMgmtRequest> request) {
  const p2p::PeerId server = co_await selectServer();
  std::shared_ptr<p2p::Stream> stream;
  std::exception_ptr failure;
  std::optional<MailboxOperationResponse> answer;
  try {
    std::vector<std::string> protocols{kAdminProtocol};
    Future<std::shared_ptr<p2p::Stream>> opening = host_.newStream(server, std::move(protocols), config_.connectionTimeout);
    stream = co_await std::move(opening);
    const std::shared_ptr<p2p::Stream> s = stream;
    auto run = [](std::shared_ptr<p2p::Stream> s, crypto::Bytes body) -> Future<MailboxOperationResponse> {
      co_await writeRelayFrame(s, body);
      crypto::Bytes prefix;
      try {
        prefix = co_await readRelayExact(s, 4);
      } catch (const StateError&) {
        throw MailboxManagementError("Failed to read response length");
      }
      const std::uint32_t length = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                                   (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
      if (length > kMaxAdminAnswer) {
        throw MailboxManagementError("Mailbox management response of " + std::to_string(length) +
                                     " bytes exceeds the limit of " + std::to_string(kMaxAdminAnswer) + " bytes");
      }
      crypto::Bytes answerBytes;
      try {
        answerBytes = co_await readRelayExact(s, length);
      } catch (const StateError&) {
        throw MailboxManagementError("Failed to read complete response");
      }
      co_return AdminFrame::decodeResponse(answerBytes);
    };
    Future<MailboxOperationResponse> running = run(s, AdminFrame::encodeRequest(*request));
    answer = co_await qm::timeout(std::move(running), config_.messageTimeout);
  } catch (const TimeoutError&) {
    failure = std::make_exception_ptr(MailboxManagementError("Mailbox management request timed out"));
  } catch (...) {
    failure = std::current_exception();
  }
  if (stream) {
    try {
      stream->close();
    } catch (const std::exception&) {
    }
  }
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*answer);
}

Future<MailboxOperationResponse> MailboxManager::sendRequest(std::shared_ptr<const MailboxMgmtRequest> request) {
  try {
    co_return co_await exchange(std::move(request));
  } catch (const std::exception& e) {
    managerLogger().severe("Error sending mailbox management request: " + errorText(e), errorText(e),
                           currentStackTrace());
    throw;
  }
}

Future<void> MailboxManager::createMailbox(std::string folderPath, MailboxLimits limits, MailboxType type) {
  MailboxAddress address(host_.peerId(), folderPath, type);
  managerLogger().fine("Creating mailbox: " + folderPath + " (type: " + mailboxTypeName(type) + ")");
  const MailboxOperationResponse answer =
      co_await sendRequest(std::make_shared<CreateMailboxRequest>(address, limits));
  if (!answer.success) adminRefused(answer, "Failed to create mailbox");
  managerLogger().info("Created mailbox: " + address.fullPath());
}

Future<void> MailboxManager::deleteMailbox(std::string folderPath, MailboxType type) {
  MailboxAddress address(host_.peerId(), folderPath, type);
  managerLogger().fine("Deleting mailbox: " + folderPath);
  const MailboxOperationResponse answer = co_await sendRequest(std::make_shared<DeleteMailboxRequest>(address));
  if (!answer.success) adminRefused(answer, "Failed to delete mailbox");
  managerLogger().info("Deleted mailbox: " + address.fullPath());
}

Future<std::vector<MailboxInfo>> MailboxManager::listMailboxes() {
  const p2p::PeerId own = host_.peerId();
  managerLogger().fine("Listing mailboxes for " + own.toText());
  const MailboxOperationResponse answer = co_await sendRequest(std::make_shared<ListMailboxesRequest>(own));
  if (!answer.success) adminRefused(answer, "Failed to list mailboxes");
  std::vector<MailboxInfo> out;
  if (answer.mailboxes) {
    out = adminEntries<MailboxInfo>(*answer.mailboxes, "mailboxes",
                                    [&own](const Value& entry) { return MailboxInfo::fromListEntry(entry, own); });
  } else if (answer.data) {
    if (!answer.data->isList()) throw MailboxManagementError("Mailbox list data is not a list");
    out = AdminFrame::decodeMailboxInfoList(answer.data->asList());
  }
  co_return out;
}

Future<MailboxInfo> MailboxManager::getMailboxInfo(std::string folderPath, MailboxType type) {
  MailboxAddress address(host_.peerId(), folderPath, type);
  managerLogger().fine("Getting info for mailbox: " + folderPath);
  const MailboxOperationResponse answer = co_await sendRequest(std::make_shared<GetMailboxInfoRequest>(address));
  if (!answer.success) {
    if (answer.errorMessage && answer.errorMessage->find("not found") != std::string::npos) {
      throw MailboxNotFound("Mailbox not found: " + address.fullPath());
    }
    adminRefused(answer, "Failed to get mailbox info");
  }
  if (!answer.data) throw MailboxManagementError("No data returned for mailbox info");
  try {
    co_return MailboxInfo::fromJson(*answer.data);
  } catch (const Error& e) {
    adminMalformed("\"data\"", e);
  }
}

Future<void> MailboxManager::updateConfig(std::string folderPath, MailboxLimits limits, MailboxType type) {
  MailboxAddress address(host_.peerId(), folderPath, type);
  managerLogger().fine("Updating config for " + folderPath);
  const MailboxOperationResponse answer =
      co_await sendRequest(std::make_shared<UpdateMailboxConfigRequest>(address, limits));
  if (!answer.success) adminRefused(answer, "Failed to update config");
  managerLogger().info("Updated config for " + address.fullPath());
}

Future<void> MailboxManager::grantAccess(AccessMode mode, std::string folderPath, p2p::PeerId targetPeerId,
                                         MailboxType type) {
  MailboxAddress address(host_.peerId(), folderPath, type);
  const std::string target = targetPeerId.toText();
  managerLogger().fine("Granting " + accessModeText(mode) + " access to " + target + " for " + folderPath);
  const MailboxOperationResponse answer =
      co_await sendRequest(std::make_shared<GrantAccessRequest>(address, targetPeerId, mode));
  if (!answer.success) adminRefused(answer, "Failed to grant access");
  managerLogger().info("Granted " + accessModeText(mode) + " access to " + target + " for " + address.fullPath());
}

Future<void> MailboxManager::revokeAccess(std::string folderPath, p2p::PeerId targetPeerId, MailboxType type) {
  MailboxAddress address(host_.peerId(), folderPath, type);
  const std::string target = targetPeerId.toText();
  managerLogger().fine("Revoking access from " + target + " for " + folderPath);
  const MailboxOperationResponse answer =
      co_await sendRequest(std::make_shared<RevokeAccessRequest>(address, targetPeerId));
  if (!answer.success) adminRefused(answer, "Failed to revoke access");
  managerLogger().info("Revoked access from " + target + " for " + address.fullPath());
}

Future<std::vector<ACLEntry>> MailboxManager::listACL(std::string folderPath, MailboxType type) {
  MailboxAddress address(host_.peerId(), folderPath, type);
  managerLogger().fine("Listing ACL for " + folderPath);
  const MailboxOperationResponse answer = co_await sendRequest(std::make_shared<ListACLRequest>(address));
  if (!answer.success) adminRefused(answer, "Failed to list ACL");
  if (!answer.data) co_return std::vector<ACLEntry>{};
  if (!answer.data->isList()) throw MailboxManagementError("Access list data is not a list");
  co_return AdminFrame::decodeACLList(answer.data->asList());
}

}  // namespace qm::relay
