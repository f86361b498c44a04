#pragma once

// `YesNoQuestion`: what a confirmation dialog of the settings and trust
// screens shows. The dialog answers true for the confirming button, false
// for Cancel and none when it was closed any other way; every answer but
// true counts as no.

#include <functional>
#include <optional>
#include <string>

#include "platform/async/future.h"

namespace qm::ui {

struct YesNoQuestion {
  std::string title;
  std::string text;
  std::string cancel;
  std::string confirm;
  // The confirming button is drawn in the error colour (it destroys data).
  bool destructive = false;
  // The confirming button is a filled one (else a text button).
  bool filledConfirm = true;
  bool operator==(const YesNoQuestion&) const = default;
};

using AskYesNo = std::function<Future<std::optional<bool>>(YesNoQuestion)>;

}  // namespace qm::ui
