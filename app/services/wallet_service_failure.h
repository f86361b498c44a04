#pragma once

// `WalletServiceFailure`: the wallet facade's coded failure. Its message is
// the technical text (for logs and the details view); its code is what the
// screens turn into a sentence. Refusals by the wallet worker carry the
// worker's own code when it sent one.

#include <string>

#include "app/models/app_error.h"

namespace qm::app {

class WalletServiceFailure : public CodedException {
 public:
  WalletServiceFailure(std::string message, ErrorCode code) : CodedException(std::move(message), code) {}
};

}  // namespace qm::app
