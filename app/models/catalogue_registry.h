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

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value/value.h"

namespace qm::app::catalogue {

namespace detail {

// The registry tables of the calling loop, one per catalogue (named by the
// address of a tag of its own); readers are kept as untyped function
// pointers and given back to the typed registry that stored them.
using AnyFactory = void (*)();
void registryAdd(const void* catalogue, std::string_view type, AnyFactory factory);
AnyFactory registryFind(const void* catalogue, std::string_view type);
std::size_t registrySize(const void* catalogue);
std::vector<std::string> registryTypes(const void* catalogue);

}  // namespace detail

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
    for (const Entry& entry : entries) {
      detail::registryAdd(tag(), entry.type, reinterpret_cast<detail::AnyFactory>(entry.factory));
    }
  }
  // The reader registered under the name, or nullptr.
  static Factory find(std::string_view type) {
    return reinterpret_cast<Factory>(detail::registryFind(tag(), type));
  }
  // Whether the calling loop's registry knows the name.
  static bool isRegistered(std::string_view type) { return detail::registryFind(tag(), type) != nullptr; }
  // How many names the calling loop's registry holds.
  static std::size_t size() { return detail::registrySize(tag()); }
  // Every name the calling loop's registry holds, in ascending order.
  static std::vector<std::string> types() { return detail::registryTypes(tag()); }

 private:
  static const void* tag() {
    static const char catalogue = 0;
    return &catalogue;
  }
};

}  // namespace qm::app::catalogue
