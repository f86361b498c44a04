#pragma once

// The application error code the user interface shows for a wallet-library
// error code. Beside the application's codes so that both workers and the
// user-interface loop map library failures the same way.

#include <optional>

#include "app/models/error_code.h"
#include "wallet/core/olvane_error.h"

namespace qm::app {

// The code shown for `code`; none for none. Every library code has one.
std::optional<ErrorCode> errorCodeOfOlvane(std::optional<wallet::OlvaneErrorCode> code);

}  // namespace qm::app
