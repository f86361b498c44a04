#pragma once

// The envelope of everything that crosses between the user-interface loop and
// the wallet worker's loop.
//
// Only plain maps cross between the two loops. Every map is the written form
// of one message object and names the object's class in its "type"; the
// message's own keys follow "type", "messageId" and "timestamp" (every map of
// this catalogue carries all three). A message is immutable once built: a
// changed message is a new object made from the old one's fields and its
// messageId.
//
// messageId is the handle by which answers are matched, so two messages of
// one process never share a made id (the id maker of app/models'
// catalogue_message.h). A map without "messageId" (or with null) is read
// with a fresh one.
//
// timestamp is the moment the object was built, on the clock of the calling
// thread's event loop (virtual in tests), as local time; a reader never takes
// it from a map, so a rebuilt message carries the time of its decoding.
//
// Secrets (recovery phrases, keys, passwords) that a message carries are held
// in SecretBytes and left out of its text form (`toString`); only the map
// form that crosses to the other loop holds them.

#include <optional>
#include <string>
#include <utility>

#include "app/models/catalogue_message.h"

namespace qm::app::worker {

class WalletIsolateMessageBase : public catalogue::CatalogueMessageBase {
 public:
  static constexpr bool kWritesTimestamp = true;
  static constexpr bool kRequiresMessageId = false;

 protected:
  // A message with the given id, or a fresh one when none is given; its
  // timestamp is now.
  explicit WalletIsolateMessageBase(std::optional<std::string> messageId)
      : CatalogueMessageBase(std::move(messageId)) {}
};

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

using catalogue::readMessageId;

}  // namespace qm::app::worker
