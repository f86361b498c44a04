#pragma once

// A relay server's push about one mailbox of this peer, and the kinds of
// mailbox.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/value/value.h"
#include "relay/mailbox_address.h"
#include "runtime/message_family.h"

namespace qm::relay {



struct MailboxNotificationFields {
  std::string mailboxPath = {};
  MailboxType mailboxType = MailboxType::privateBox;
  std::int64_t messageCount = 0;
  std::int64_t timestamp = 0;
  std::optional<std::string> serverPeerId = std::nullopt;
  std::optional<std::string> ownerPeerId = std::nullopt;
};
// Declared as a message, so the relay actor can hand it on as it is.
class MailboxNotification final : public runtime::MessageOf<MailboxNotification>, public MailboxNotificationFields {
 public:
  explicit MailboxNotification(MailboxNotificationFields fields = {}) : MailboxNotificationFields(std::move(fields)) {}

  // FormatError for a missing or mistyped field, or an unknown type name.
  static MailboxNotification fromJson(const Value& json);
  Value toJson() const;
  std::string toString() const;
  MailboxNotification withServerPeerId(std::string id) const;
  MailboxNotification withOwnerIfMissing(std::string id) const;
};

}  // namespace qm::relay
