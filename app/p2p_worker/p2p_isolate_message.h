#pragma once

// `P2PIsolateMessage`: the base of everything that crosses between the
// user-interface loop and the peer-to-peer worker's loop, and the registry
// that rebuilds a message from its map (`P2PIsolateMessage::fromJson`).
//
// Every map is the written form of one message and starts with "type" (the
// message's type text) and "messageId"; the message's own keys follow in the
// order of its table. Only the relay mailbox, relay document, feed,
// directory, presence and connection messages also write "timestamp" (they
// derive from P2PTimestampedMessage); no reader takes it back, so a rebuilt
// message carries the time of its decoding. Bytes travel as standard base64
// text inside the maps.
//
// A reader requires a text "messageId" unless its family says a missing or
// null one gives a fresh id (the timestamped families do). Fresh ids come
// from the process's one id maker (app/models/catalogue_message.h), the same
// as the wallet catalogue's. Messages are immutable once built; secrets (the
// identity seed) are held in SecretBytes and shown as "<redacted>" in the
// text form, the only form to log.
//
// This catalogue's registry is its own: a type text that the wallet
// worker's catalogue also has ("ChannelP2PMessageReceived") never reaches the
// other's reader.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "app/models/catalogue_message.h"
#include "app/models/catalogue_registry.h"
#include "platform/value/value.h"

namespace qm::app::p2p_worker {

class P2PIsolateMessage : public catalogue::CatalogueMessageBase {
 public:
  static constexpr bool kWritesTimestamp = false;
  static constexpr bool kRequiresMessageId = true;

  // Rebuilds one message from its map by its "type": TypeError "type must be
  // String, got <kind>" when "type" is absent or not text, ArgumentError
  // "Unknown message type: <type>" for a type the calling loop has not
  // registered, otherwise the type's reader's message or failure (nothing is
  // partly read). Registers and changes nothing.
  static std::shared_ptr<const P2PIsolateMessage> fromJson(const ValueMap& map);

 protected:
  explicit P2PIsolateMessage(std::optional<std::string> messageId) : CatalogueMessageBase(std::move(messageId)) {}
};

// The base of the families whose maps carry "timestamp" and whose readers
// give a fresh id where "messageId" is missing or null.
class P2PTimestampedMessage : public P2PIsolateMessage {
 public:
  static constexpr bool kWritesTimestamp = true;
  static constexpr bool kRequiresMessageId = false;

 protected:
  using P2PIsolateMessage::P2PIsolateMessage;
};

using P2PMessagePtr = std::shared_ptr<const P2PIsolateMessage>;
using P2PMessageTable = catalogue::CatalogueRegistry<P2PIsolateMessage>;
using P2PMessageType = P2PMessageTable::Entry;

// The entry of a catalogue class: its "type" and its reader.
template <class D>
constexpr P2PMessageType p2pMessageTypeOf() {
  return P2PMessageTable::entryOf<D>();
}

// Declaring this catalogue's classes (see app/models/catalogue_message.h).
namespace key = catalogue::key;
using catalogue::keysOf;
using catalogue::NoKeys;
using catalogue::recordFromJson;
using catalogue::recordToJson;

template <class D, class K, class Base = P2PIsolateMessage>
using CatalogueMessage = catalogue::CatalogueMessage<D, K, Base>;

}  // namespace qm::app::p2p_worker
