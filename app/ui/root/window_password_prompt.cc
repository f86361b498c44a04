/*
 * Keeps one password sheet on the window and builds a new one at each change of language, while
 * the model lives on and carries an open prompt over to the next sheet.
 */
#include "app/ui/root/window_password_prompt.h"

#include <QtWidgets/QWidget>

#include <utility>

#include "app/l10n/app_locale.h"
#include "app/l10n/formats.h"
#include "app/ui/widgets/auth_prompt_sheet.h"
#include "app/ui/widgets/model/auth_prompt_model.h"
#include "platform/host/wallet_password_authenticator.h"

namespace qm::ui {

WindowPasswordPrompt::WindowPasswordPrompt(std::shared_ptr<host::WalletPasswordAuthenticator> authenticator,
                                           QWidget* window, l10n::AppLocale& appLocale)
    : model_(AuthPromptModel::create(std::move(authenticator))), window_(window), appLocale_(appLocale) {
  model_->install();
  makeSheet();
  localeListener_ = appLocale_.addListener([this] { makeSheet(); });
}

WindowPasswordPrompt::~WindowPasswordPrompt() {
  appLocale_.removeListener(localeListener_);
  delete sheet_.data();
}

// Needs a sheet to exist: without a window none is made, and this would dereference null.
AuthPromptSheet& WindowPasswordPrompt::sheet() const { return *sheet_; }

void WindowPasswordPrompt::makeSheet() {
  // The old sheet goes first, clearing its field and leaving the overlay.
  delete sheet_.data();
  if (window_ == nullptr) return;
  const l10n::Formats formats = l10n::Formats::of(appLocale_);
  // An open prompt's reason is text in the previous language; without a counterpart it stays as it
  // was.
  if (shownIn_ && model_->sheet() != AuthPromptModel::Sheet::closed) {
    if (std::optional<std::string> again = lockReasonIn(*shownIn_, formats.words(), model_->reason())) {
      model_->reword(std::move(*again));
    }
  }
  // Set only after the rewording, which needs the old words to look the reason up.
  shownIn_ = formats.words();
  sheet_ = new AuthPromptSheet(model_, window_, formats);
}

}  // namespace qm::ui
