#pragma once

// Helpers of the catalogue's tests: a loop with a virtual clock, the map
// form of a message without its time, and the two checks every part of the
// catalogue runs over its messages.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/wallet_worker/wallet_isolate_message.h"
#include "app/wallet_worker/wallet_message_registry.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/secret.h"
#include "platform/value/value.h"

namespace qm::app::worker::testing {

// A virtual loop whose clock stands at 2026-03-04 05:06:07.123 UTC.
inline std::unique_ptr<EventLoop> catalogueLoop() {
  return EventLoop::createVirtual(DateTime::utc(2026, 3, 4, 5, 6, 7, 123));
}

// The map form without "timestamp" (the one key a rebuilt message does not
// keep).
inline Value withoutTime(const WalletIsolateMessageBase& message) {
  return Value(message.toJson()).without("timestamp");
}

// A map from an initializer list.
inline ValueMap mapOf(std::initializer_list<std::pair<std::string, Value>> entries) {
  return Value::map(entries).asMap();
}

}  // namespace qm::app::worker::testing

namespace qm::app::worker::testing {

// The keys of a map form after the envelope.
inline Value ownKeys(const ValueMap& map) {
  return Value(map).without("type").without("messageId").without("timestamp");
}

// SecretBytes of a text.
inline crypto::SecretBytes secretOf(std::string_view text) {
  return crypto::SecretBytes(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The own keys of a message that its reader cannot do without: each key of
// its map form is left out in turn, and the key is required when the map no
// longer decodes. The calling loop's registry must know the type.
inline std::set<std::string> requiredKeysOf(const WalletIsolateMessageBase& message) {
  const Value map(message.toJson());
  std::set<std::string> required;
  const Value own = ownKeys(map.asMap());
  for (const auto& [k, v] : own.asMap()) {
    try {
      WalletMessageRegistry::fromJson(map.without(k).asMap());
    } catch (const std::exception&) {
      required.insert(k);
    }
  }
  return required;
}

// Each message, built with every key set, is written and read back as the
// same class, equal in every key but the time, with its id, and with no key
// written as null.
inline void expectEveryKeyReadBack(const std::vector<WalletMessagePtr>& messages) {
  for (const WalletMessagePtr& sent : messages) {
    const std::string type(sent->messageType());
    const ValueMap map = sent->toJson();
    const WalletMessagePtr read = WalletMessageRegistry::fromJson(map);
    const auto& readMessage = *read;
    const auto& sentMessage = *sent;
    EXPECT_EQ(typeid(readMessage), typeid(sentMessage)) << type;
    EXPECT_EQ(withoutTime(*read), withoutTime(*sent)) << type;
    EXPECT_EQ(read->messageId(), sent->messageId()) << type;
    for (const auto& [k, v] : map) EXPECT_FALSE(v.isNull()) << type << " " << k;
  }
}

// The messages are exactly those of `required`, and each requires exactly
// the keys listed for its type.
inline void expectRequiredKeys(const std::vector<WalletMessagePtr>& messages,
                               const std::map<std::string, std::set<std::string>>& required) {
  EXPECT_EQ(messages.size(), required.size());
  for (const WalletMessagePtr& message : messages) {
    const std::string type(message->messageType());
    ASSERT_TRUE(required.contains(type)) << type;
    EXPECT_EQ(requiredKeysOf(*message), required.at(type)) << type;
  }
}

}  // namespace qm::app::worker::testing
