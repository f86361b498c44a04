#pragma once

// The short messages the wallet screens send to the window's snack queue.

#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "app/ui/core/snack_queue.h"

namespace qm::ui {

// Shows the error message for `error` led by `lead` on the window's queue.
using ShowErrorSnack = std::function<void(const SnackHandle&, const std::exception_ptr&, const std::string& lead)>;

// A plain message of the usual duration.
inline SnackMessage plainSnack(std::string text) {
  SnackMessage message;
  message.text = std::move(text);
  return message;
}

}  // namespace qm::ui
