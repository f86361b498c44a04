#pragma once

// The envelope of everything that crosses between the user-interface loop and
// the wallet worker's loop.
//
// Only plain maps cross between the two loops. Every map is the written form
// of one message object and names the object's class in its "type"; the
// message's own keys follow "type", "messageId" and "timestamp". A message is
// immutable once built: a changed message is a new object made from the old
// one's fields and its messageId.
//
// messageId is the handle by which answers are matched, so two messages of
// one process never share a made id: the id's text form is "<milliseconds
// since the epoch>_<0 to 999,998>", and within one millisecond no random part
// is drawn twice (a crowded millisecond lends the next one its spare parts).
//
// timestamp is the moment the object was built, on the clock of the calling
// thread's event loop (virtual in tests), as local time; a reader never takes
// it from a map, so a rebuilt message carries the time of its decoding.
//
// Secrets (recovery phrases, keys, passwords) that a message carries are held
// in SecretBytes and left out of its text form (`toString`); only the map
// form that crosses to the other loop holds them.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/log/datetime.h"
#include "platform/value/value.h"
#include "runtime/actor_message.h"

namespace qm::app::worker {

class WalletIsolateMessageBase : public runtime::Message {
 public:
  const std::string& messageId() const { return messageId_; }
  const DateTime& timestamp() const { return timestamp_; }

  // The registered "type" name of the message.
  virtual std::string_view messageType() const = 0;
  // The map form: "type", "messageId", "timestamp", then the message's keys
  // in the order of its table. Holds secrets in the clear (it is the form
  // that crosses to the other loop); never log it.
  virtual ValueMap toJson() const = 0;
  // The written value of one of the message's own keys, null for a key it
  // does not have or does not write.
  virtual Value valueOf(std::string_view key) const = 0;
  // The text form for logs and errors: the type and the keys, every secret
  // shown as "<redacted>".
  std::string toString() const;

 protected:
  // A message with the given id, or a fresh one when none (or null) is given;
  // its timestamp is now.
  explicit WalletIsolateMessageBase(std::optional<std::string> messageId);
  // The envelope keys as the start of the map form.
  ValueMapBuilder envelope() const;
  // The message's keys with every secret redacted (toString's body).
  virtual ValueMap textForm() const = 0;

 private:
  // A new message id in the form above; different from every id made before
  // it in this process within the same millisecond.
  static std::string generateId();
  friend std::string generateMessageIdForPeerCatalogue();

  std::string messageId_;
  DateTime timestamp_;
};

std::ostream& operator<<(std::ostream& out, const WalletIsolateMessageBase& message);

// The base of the wallet catalogue proper: commands and queries to the
// worker, events and answers from it.
class WalletIsolateMessage : public WalletIsolateMessageBase {
 protected:
  using WalletIsolateMessageBase::WalletIsolateMessageBase;
};

// The bases of the payment-channel family of the catalogue. They share only
// their names with the wallet aggregate's commands and events.
class WalletCommand : public WalletIsolateMessageBase {
 protected:
  using WalletIsolateMessageBase::WalletIsolateMessageBase;
};
class WalletEvent : public WalletIsolateMessageBase {
 protected:
  using WalletIsolateMessageBase::WalletIsolateMessageBase;
};

// The same id maker, for the peer-to-peer worker's catalogue, whose default
// ids take the same form.
std::string generateMessageIdForPeerCatalogue();

// The reader's messageId: the text under "messageId", none when absent or
// null (a fresh id is then made); TypeError for another kind.
std::optional<std::string> readMessageId(const ValueMap& map);

}  // namespace qm::app::worker
