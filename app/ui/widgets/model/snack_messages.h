#pragma once

// The short messages the shared widgets send: a confirmation (green, gone
// after a short while) and an error with its sentence and, when the error
// carries a technical detail, an action that opens that detail. A message
// with the action stays until dismissed, so the detail can still be opened;
// one without goes after the usual time.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui/core/snack_queue.h"

namespace qm::l10n {
class Catalogue;
}

namespace qm::ui {

// How long a confirmation shows.
inline constexpr Duration kConfirmationDuration = Duration::seconds(2);

// A success message of `text`.
SnackMessage successMessage(std::string text);

struct ErrorSnack {
  // The lead alone for an error without a code, else the lead, a blank and
  // the error's sentence.
  std::string text;
  // The error's technical detail, or none when it has none or an empty one.
  std::optional<std::string> detail;
};

ErrorSnack errorSnack(const l10n::Catalogue& l10n, const std::exception_ptr& error, std::string_view lead);

// The message of `error` in `tone`: with a detail and an `openDetails`, the
// action `errorDetailsShow` that calls it with the detail, and a close
// button; without either, neither.
SnackMessage errorSnackMessage(const l10n::Catalogue& l10n, const std::exception_ptr& error, std::string_view lead,
                               std::function<void(std::string detail)> openDetails,
                               SnackTone tone = SnackTone::Failure);

}  // namespace qm::ui
