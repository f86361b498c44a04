#include "app/p2p_worker/bellwake_conversions.h"

#include <algorithm>
#include <cctype>

#include "app/p2p_worker/peer_values.h"
#include "platform/log/errors.h"
#include "platform/value/base64.h"

namespace qm::app::p2p_worker {
namespace {

std::string lowerCased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

ValueList feedEntriesOf(const std::vector<relay::FeedEntry>& entries) {
  ValueList out;
  out.reserve(entries.size());
  for (const relay::FeedEntry& e : entries) out.emplace_back(feedEntryOf(e));
  return out;
}

}  // namespace

relay::MailboxType mailboxTypeOfText(const std::string& text) {
  const std::string lower = lowerCased(text);
  if (lower == "private") return relay::MailboxType::privateBox;
  if (lower == "shared") return relay::MailboxType::shared;
  if (lower == "public") return relay::MailboxType::publicBox;
  if (lower == "claim") return relay::MailboxType::claim;
  throw ArgumentError("Invalid mailbox type: " + text);
}

relay::AccessMode accessModeOfText(const std::string& text) {
  const std::string lower = lowerCased(text);
  if (lower == "readonly") return relay::AccessMode::readOnly;
  if (lower == "writeonly") return relay::AccessMode::writeOnly;
  if (lower == "readwrite") return relay::AccessMode::readWrite;
  throw ArgumentError("Invalid access mode: " + text);
}

relay::DocumentVisibility documentVisibilityOfText(const std::string& text) {
  if (text == "private") return relay::DocumentVisibility::privateDoc;
  if (text == "shared") return relay::DocumentVisibility::shared;
  if (text == "public") return relay::DocumentVisibility::publicDoc;
  throw ArgumentError("name", "No enum value with that name", "\"" + text + "\"");
}

ValueMap mailboxSummaryOf(const relay::MailboxInfo& info) {
  ValueMapBuilder out;
  out.set("folderPath", Value(info.address.folderPath()));
  out.set("type", Value(relay::mailboxTypeName(info.address.type())));
  out.set("messageCount", Value(info.messageCount));
  out.set("createdAt", Value(info.createdAt.millisecondsSinceEpoch()));
  out.set("maxMessages", Value(info.maxMessages));
  out.set("retentionDays", Value(info.retentionDays));
  out.set("retentionCount", info.retentionCount ? Value(*info.retentionCount) : Value());
  return std::move(out).build();
}

BellwakeACLEntry aclEntryOf(const relay::ACLEntry& entry) {
  return BellwakeACLEntry{.peerId = entry.peerId,
                          .accessMode = relay::accessModeName(entry.accessMode),
                          .grantedAtMs = entry.grantedAt.millisecondsSinceEpoch()};
}

ValueMap directoryEntryOf(const relay::DirectoryEntryInfo& entry) {
  ValueMapBuilder out;
  out.set("peerId", Value(entry.peerId));
  out.set("displayName", Value(entry.displayName));
  out.set("bio", peer_values::optionalText(entry.bio));
  out.set("avatarHash", peer_values::optionalText(entry.avatarHash));
  out.set("listedAt", Value(entry.listedAt));
  out.set("updatedAt", Value(entry.updatedAt));
  return std::move(out).build();
}

ValueMap feedEntryOf(const relay::FeedEntry& entry) {
  ValueMapBuilder out;
  out.set("sequence", Value(entry.seq));
  out.set("entryType", peer_values::optionalText(entry.type));
  out.set("contentBase64", Value(base64Encode(entry.content)));
  out.set("contentHash", Value(entry.hash));
  out.set("createdAt", Value(entry.createdAt));
  if (entry.createdBy) out.set("createdBy", Value(*entry.createdBy));
  return std::move(out).build();
}

ValueMap feedResultOf(const relay::BatchFeedResult& result) {
  ValueMapBuilder out;
  out.set("entries", Value(feedEntriesOf(result.entries)));
  out.set("hasMore", Value(result.hasMore));
  if (result.error) out.set("error", Value(*result.error));
  return std::move(out).build();
}

}  // namespace qm::app::p2p_worker
