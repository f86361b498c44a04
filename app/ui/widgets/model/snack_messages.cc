#include "app/ui/widgets/model/snack_messages.h"

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"

namespace qm::ui {

SnackMessage successMessage(std::string text) {
  SnackMessage message;
  message.text = std::move(text);
  message.tone = SnackTone::Success;
  message.duration = kConfirmationDuration;
  return message;
}

ErrorSnack errorSnack(const l10n::Catalogue& l10n, const std::exception_ptr& error, std::string_view lead) {
  return ErrorSnack{l10n::errorSentence(l10n, error, lead), l10n::errorDetail(error)};
}

SnackMessage errorSnackMessage(const l10n::Catalogue& l10n, const std::exception_ptr& error, std::string_view lead,
                               std::function<void(std::string detail)> openDetails, SnackTone tone) {
  ErrorSnack snack = errorSnack(l10n, error, lead);
  SnackMessage message;
  message.text = std::move(snack.text);
  message.tone = tone;
  // A Details that opens nothing is not offered: the message then goes
  // after the usual time, its sentence whole.
  if (snack.detail && openDetails) {
    const l10n::AppLocalizations words(l10n);
    message.action = SnackAction{words.errorDetailsShow(),
                                 [open = std::move(openDetails), detail = std::move(*snack.detail)] {
                                   if (open) open(detail);
                                 }};
    message.closeLabel = words.commonClose();
  }
  return message;
}

}  // namespace qm::ui
