#pragma once

// The short messages the wallet screens send to the window's snack queue.

#include <string>
#include <utility>

#include "app/ui/core/snack_queue.h"

namespace qm::ui {

// A plain message of the usual duration.
inline SnackMessage plainSnack(std::string text) {
  SnackMessage message;
  message.text = std::move(text);
  return message;
}

}  // namespace qm::ui
