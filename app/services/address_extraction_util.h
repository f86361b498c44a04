#pragma once

// `AddressExtractionUtil`: what one transaction output pays to, as the
// transaction detail shows it: an address where the script has one, the
// script's kind in lower case, and the kind's own details (a time lock's
// height, a multisig script's keys). Time locks are recognised first, since
// their script also carries a key-hash form that would read as a plain
// payment. Never throws: a failure is logged and the output is "unknown".

#include <optional>
#include <string>
#include <string_view>

#include "platform/bitcoin/transaction.h"
#include "platform/value/value.h"

namespace qm::app {

struct OutputScriptInfo {
  std::optional<std::string> address;
  std::string scriptType;
  // A map, or none.
  std::optional<Value> metadata;
};

class AddressExtractionUtil {
 public:
  // The output classified, with addresses in the forms of the address
  // network of `network` (main for a main-network name, test otherwise).
  // Needs the calling thread's event loop (the script registry is per loop).
  static OutputScriptInfo extractOutputInfo(const bsv::TxOutput& output, std::string_view network);
};

}  // namespace qm::app
