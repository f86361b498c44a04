#pragma once

// Type-42 derivations as the catalogue carries them (text-to-text maps),
// read into the wallet's derivations before anything reaches the library.

#include <vector>

#include "app/wallet_worker/catalogue_message.h"
#include "wallet/model/type42_derivation.h"

namespace qm::app::worker {

// Each entry in order through Type42Derivation::fromMap. The first entry
// that is not a derivation fails the whole list with FormatError
// "not a type-42 derivation: <the entry's text form>".
std::vector<wallet::Type42Derivation> readType42Derivations(const std::vector<TextMap>& entries);

}  // namespace qm::app::worker
