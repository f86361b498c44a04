#pragma once

// `CatalogueRegistry<Base>`: the names of one catalogue's message types and
// the readers that turn a map that crossed between the loops back into its
// message object.
//
// A catalogue is named by its base class (derived from CatalogueMessageBase),
// so two catalogues never share a registry even where they share a type name.
// Each event loop has its own registry per catalogue (every loop that reads
// the catalogue registers the same tables at its start), created empty on
// first use and never emptied; only that loop touches it. How a map's "type"
// is read, and the texts of its failures, are each catalogue's own.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/value/value.h"
#include "wallet/model/loop_local.h"

namespace qm::app::catalogue {

template <class Base>
class CatalogueRegistry {
 public:
  using MessagePtr = std::shared_ptr<const Base>;
  using Factory = MessagePtr (*)(const ValueMap& map);

  // One registered type: its "type" text and the reader of its maps.
  struct Entry {
    std::string_view type;
    Factory factory;
  };

  // The entry of a catalogue class: its kType and its fromJson.
  template <class D>
  static constexpr Entry entryOf() {
    return {D::kType, [](const ValueMap& map) -> MessagePtr { return D::fromJson(map); }};
  }

  // Adds every entry to the calling loop's registry; an entry for a name
  // already present replaces the earlier reader. StateError without a loop.
  static void registerAll(std::span<const Entry> entries) {
    auto& byType = table().byType;
    for (const Entry& entry : entries) byType.insert_or_assign(std::string(entry.type), entry.factory);
  }
  // The reader registered under the name, or nullptr.
  static Factory find(std::string_view type) {
    const auto& byType = table().byType;
    const auto found = byType.find(type);
    return found == byType.end() ? nullptr : found->second;
  }
  // Whether the calling loop's registry knows the name.
  static bool isRegistered(std::string_view type) { return table().byType.contains(type); }
  // How many names the calling loop's registry holds.
  static std::size_t size() { return table().byType.size(); }
  // Every name the calling loop's registry holds, in ascending order.
  static std::vector<std::string> types() {
    std::vector<std::string> names;
    for (const auto& [type, factory] : table().byType) names.push_back(type);
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Table {
    std::unordered_map<std::string, Factory, NameHash, std::equal_to<>> byType;
  };
  static Table& table() { return wallet::loopLocal<Table>(); }
};

}  // namespace qm::app::catalogue
