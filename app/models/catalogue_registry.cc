#include "app/models/catalogue_registry.h"

#include <algorithm>
#include <functional>
#include <map>
#include <unordered_map>

#include "wallet/model/loop_local.h"

namespace qm::app::catalogue::detail {
namespace {

struct RegistryNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using RegistryNames = std::unordered_map<std::string, AnyFactory, RegistryNameHash, std::equal_to<>>;

struct RegistryTables {
  std::map<const void*, RegistryNames> byCatalogue;
};

RegistryNames& registryNames(const void* catalogue) {
  return wallet::loopLocal<RegistryTables>().byCatalogue[catalogue];
}

}  // namespace

void registryAdd(const void* catalogue, std::string_view type, AnyFactory factory) {
  registryNames(catalogue).insert_or_assign(std::string(type), factory);
}

AnyFactory registryFind(const void* catalogue, std::string_view type) {
  const RegistryNames& names = registryNames(catalogue);
  const auto found = names.find(type);
  return found == names.end() ? nullptr : found->second;
}

std::size_t registrySize(const void* catalogue) { return registryNames(catalogue).size(); }

std::vector<std::string> registryTypes(const void* catalogue) {
  std::vector<std::string> types;
  for (const auto& [type, factory] : registryNames(catalogue)) types.push_back(type);
  std::sort(types.begin(), types.end());
  return types;
}

}  // namespace qm::app::catalogue::detail
