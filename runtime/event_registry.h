#pragma once

// The event registry: turns a stored map form back into an event by its type
// name. Each type is registered under its canonical name with a factory and
// may have aliases (older or class names) that resolve to it, so journal rows
// written under any of them are read.
//
// A registry is an ordinary object: the owner of the journal (one per event
// loop) fills it once at start-up, before any journal entry is read, and
// hands it to the serializer and the event store. Registries of different
// owners never see each other's types.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/value/value.h"
#include "runtime/event.h"

namespace qm::runtime {

class EventRegistry {
 public:
  using Factory = std::function<EventPtr(const ValueMap&)>;

  // Stores `factory` under `typeName` with schema version 1 and maps each
  // alias that differs from the name to it. Registering a name again
  // replaces its factory.
  void registerEvent(const std::string& typeName, Factory factory, const std::vector<std::string>& aliases = {});

  // The same for a factory that builds a concrete event class.
  template <class E, class F>
  void registerType(const std::string& typeName, F factory, const std::vector<std::string>& aliases = {}) {
    registerEvent(
        typeName, [f = std::move(factory)](const ValueMap& map) -> EventPtr { return std::shared_ptr<const E>(f(map)); },
        aliases);
  }
  // The same under the type name an EventOf declaration gives the class.
  template <class E, class F>
    requires requires { E::kType; }
  void registerType(F factory, const std::vector<std::string>& aliases = {}) {
    registerType<E>(std::string(E::kType), std::move(factory), aliases);
  }

  // The canonical name of an alias; any other name unchanged.
  std::string resolve(std::string_view typeName) const;
  // The factory fromMap would use for a map whose "type" is `typeName`
  // (aliases resolved), or nullptr when none is registered. A reader of many
  // rows of one type looks it up once.
  const Factory* factoryFor(std::string_view typeName) const;
  bool isRegistered(std::string_view typeName) const;
  // The schema version recorded for a canonical name (always 1), or 0.
  int schemaVersion(std::string_view typeName) const;

  // Rebuilds an event from its map form by the "type" entry. Throws
  // ArgumentError "Event type not found in map" when the entry is absent or
  // null, TypeError when it is not text, ArgumentError
  // "Event type <type> not registered" (the name as it stood in the map) when
  // no factory is known; a factory's own error passes unchanged.
  EventPtr fromMap(const ValueMap& map) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_map<std::string, Factory, Hash, std::equal_to<>> factories_;
  std::unordered_map<std::string, int, Hash, std::equal_to<>> schemaVersions_;
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> aliases_;
};

}  // namespace qm::runtime
