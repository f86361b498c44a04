#include "app/wallet_worker/wallet_message_registry.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "platform/log/errors.h"
#include "wallet/model/loop_local.h"

namespace qm::app::worker {
namespace {

struct RegistryNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct RegistryFactories {
  std::unordered_map<std::string, WalletMessageFactory, RegistryNameHash, std::equal_to<>> byType;
};

RegistryFactories& registryFactories() { return wallet::loopLocal<RegistryFactories>(); }

}  // namespace

void WalletMessageRegistry::registerAll(std::span<const WalletMessageType> entries) {
  auto& factories = registryFactories().byType;
  for (const WalletMessageType& entry : entries) factories.insert_or_assign(std::string(entry.type), entry.factory);
}

WalletMessagePtr WalletMessageRegistry::fromJson(const ValueMap& map) {
  const Value* type = map.find("type");
  if (type == nullptr || type->isNull()) throw ArgumentError("Message JSON missing \"type\" field");
  if (!type->isText()) throw TypeError("type must be String, got " + std::string(type->kindName()));
  const auto& factories = registryFactories().byType;
  const auto found = factories.find(std::string_view(type->asText()));
  if (found == factories.end()) {
    throw ArgumentError("Unknown message type: " + type->asText() +
                        ". Register it with WalletMessageRegistry.register()");
  }
  return found->second(map);
}

bool WalletMessageRegistry::isRegistered(std::string_view type) {
  return registryFactories().byType.contains(type);
}

std::size_t WalletMessageRegistry::size() { return registryFactories().byType.size(); }

std::vector<std::string> WalletMessageRegistry::types() {
  std::vector<std::string> names;
  for (const auto& [type, factory] : registryFactories().byType) names.push_back(type);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qm::app::worker
