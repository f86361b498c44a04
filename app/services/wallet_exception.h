#pragma once

// `WalletException`: the coded failure of the application's wallet and
// identity operations (an identity that cannot be created, for one). Text
// form "WalletException: " + message. The message carries error texts, so
// nothing that could show a recovery phrase, a seed or a key may be put in
// it.

#include <string>

#include "app/models/app_error.h"

namespace qm::app {

class WalletException : public CodedException {
 public:
  WalletException(std::string message, ErrorCode code, ErrorArgs args = {})
      : CodedException(std::move(message), code, std::move(args)) {}

  std::string toString() const override { return "WalletException: " + message(); }
};

}  // namespace qm::app
