#pragma once

// A relay server's push about one mailbox of this peer, and the kinds of
// mailbox.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/value/value.h"

namespace qm::relay {

enum class MailboxType { privateBox, shared, publicBox, claim };
// "private", "shared", "public", "claim".
std::string mailboxTypeName(MailboxType type);
// ArgumentError for any other name.
MailboxType mailboxTypeFromName(const std::string& name);

struct MailboxNotification {
  std::string mailboxPath;
  MailboxType mailboxType = MailboxType::privateBox;
  std::int64_t messageCount = 0;
  std::int64_t timestamp = 0;
  std::optional<std::string> serverPeerId;
  std::optional<std::string> ownerPeerId;

  // FormatError for a missing or mistyped field, or an unknown type name.
  static MailboxNotification fromJson(const Value& json);
  Value toJson() const;
  std::string toString() const;
  MailboxNotification withServerPeerId(std::string id) const;
  MailboxNotification withOwnerIfMissing(std::string id) const;
};

}  // namespace qm::relay
