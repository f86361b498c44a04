#pragma once

// The application error code the user interface shows for a wallet-library
// error code. Beside the application's codes so that both workers and the
// user-interface loop map library failures the same way.

#include <exception>
#include <optional>
#include <string_view>

#include "app/models/error_code.h"
#include "wallet/core/olvane_error.h"

namespace qm::app {

// The code shown for `code`; none for none. Every library code has one.
std::optional<ErrorCode> errorCodeOfOlvane(std::optional<wallet::OlvaneErrorCode> code);

// The code shown for a library failure that arrived as `code` and its
// `text`: the code's, else keychainLocked or keychainUnreadable where the
// text is a locked keychain's refusal or a read the keychain could not make
// (which crossed the wallet's actors as text alone, a reply's error), else
// none.
std::optional<ErrorCode> errorCodeOfOlvane(std::optional<wallet::OlvaneErrorCode> code,
                                           std::optional<std::string_view> text);
// The same of anything thrown: its library code, and its text form.
std::optional<ErrorCode> errorCodeOfFailure(const std::exception_ptr& failure);

}  // namespace qm::app
