#include "relay/mailbox_notification.h"

#include "platform/log/errors.h"

namespace qm::relay {

MailboxNotification MailboxNotification::fromJson(const Value& json) {
  if (!json.isMap()) throw FormatError("a mailbox notification must be a JSON object");
  auto required = [&](std::string_view key, bool (Value::*is)() const) -> const Value& {
    const Value* v = json.get(key);
    if (v == nullptr || !(v->*is)()) throw FormatError("mailbox notification: \"" + std::string(key) + "\" is required");
    return *v;
  };
  MailboxNotification n;
  n.mailboxPath = required("mailboxPath", &Value::isText).asText();
  try {
    n.mailboxType = mailboxTypeFromName(required("mailboxType", &Value::isText).asText());
  } catch (const ArgumentError& e) {
    throw FormatError(std::string("mailbox notification: ") + e.what());
  }
  n.messageCount = required("messageCount", &Value::isInt).asInt();
  n.timestamp = required("timestamp", &Value::isInt).asInt();
  if (const Value* s = json.get("serverPeerId"); s != nullptr && !s->isNull()) {
    if (!s->isText()) throw FormatError("mailbox notification: \"serverPeerId\" must be text");
    n.serverPeerId = s->asText();
  }
  if (const Value* o = json.get("ownerPeerId"); o != nullptr && o->isText() && !o->asText().empty()) {
    n.ownerPeerId = o->asText();
  }
  return n;
}

Value MailboxNotification::toJson() const {
  ValueMapBuilder m;
  m.set("mailboxPath", Value(mailboxPath)).set("mailboxType", Value(mailboxTypeName(mailboxType)));
  if (ownerPeerId) m.set("ownerPeerId", Value(*ownerPeerId));
  m.set("messageCount", Value(messageCount)).set("timestamp", Value(timestamp));
  if (serverPeerId) m.set("serverPeerId", Value(*serverPeerId));
  return std::move(m).buildValue();
}

std::string MailboxNotification::toString() const {
  const std::string server = serverPeerId ? serverPeerId->substr(0, 12) : "none";
  return "MailboxNotification(" + mailboxTypeName(mailboxType) + ": " + mailboxPath +
         ", count: " + std::to_string(messageCount) + ", server: " + server + "...)";
}

MailboxNotification MailboxNotification::withServerPeerId(std::string id) const {
  MailboxNotification copy = *this;
  copy.serverPeerId = std::move(id);
  return copy;
}

MailboxNotification MailboxNotification::withOwnerIfMissing(std::string id) const {
  if (ownerPeerId) return *this;
  MailboxNotification copy = *this;
  copy.ownerPeerId = std::move(id);
  return copy;
}

}  // namespace qm::relay
