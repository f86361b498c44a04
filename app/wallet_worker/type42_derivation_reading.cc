/*
 * Rebuilds each text map as a generic Value map, the form Type42Derivation::fromMap is given here.
 * The caller gets either the complete list or an exception and no partial result, and an empty
 * input gives an empty list.
 */
#include "app/wallet_worker/type42_derivation_reading.h"

#include <sstream>
#include <utility>

#include "platform/log/errors.h"

namespace qm::app::worker {

std::vector<wallet::Type42Derivation> readType42Derivations(const std::vector<TextMap>& entries) {
  std::vector<wallet::Type42Derivation> out;
  out.reserve(entries.size());
  for (const TextMap& entry : entries) {
    ValueMapBuilder map;
    for (const auto& [key, value] : entry) map.set(key, Value(value));
    Value value = std::move(map).buildValue();
    std::optional<wallet::Type42Derivation> derivation = wallet::Type42Derivation::fromMap(value);
    if (!derivation) {
      std::ostringstream text;
      text << value;
      throw FormatError("not a type-42 derivation: " + text.str());
    }
    out.push_back(std::move(*derivation));
  }
  return out;
}

}  // namespace qm::app::worker
