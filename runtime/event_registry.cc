#include "runtime/event_registry.h"

#include "platform/log/errors.h"

namespace qm::runtime {

void EventRegistry::registerEvent(const std::string& typeName, Factory factory,
                                  const std::vector<std::string>& aliases) {
  factories_.insert_or_assign(typeName, std::move(factory));
  schemaVersions_.insert_or_assign(typeName, 1);
  for (const auto& alias : aliases) {
    if (alias != typeName) aliases_.insert_or_assign(alias, typeName);
  }
}

std::string EventRegistry::resolve(std::string_view typeName) const {
  auto it = aliases_.find(typeName);
  return it == aliases_.end() ? std::string(typeName) : it->second;
}

const EventRegistry::Factory* EventRegistry::factoryFor(std::string_view typeName) const {
  auto alias = aliases_.find(typeName);
  auto it = alias == aliases_.end() ? factories_.find(typeName) : factories_.find(alias->second);
  return it == factories_.end() ? nullptr : &it->second;
}

bool EventRegistry::isRegistered(std::string_view typeName) const {
  return factories_.find(resolve(typeName)) != factories_.end();
}

int EventRegistry::schemaVersion(std::string_view typeName) const {
  auto it = schemaVersions_.find(typeName);
  return it == schemaVersions_.end() ? 0 : it->second;
}

EventPtr EventRegistry::fromMap(const ValueMap& map) const {
  const std::optional<std::string> type = Value(map).optionalText("type");
  if (!type) throw ArgumentError("Event type not found in map");
  auto it = factories_.find(resolve(*type));
  if (it == factories_.end()) throw ArgumentError("Event type " + *type + " not registered");
  return it->second(map);
}

}  // namespace qm::runtime
