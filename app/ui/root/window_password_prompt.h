#pragma once

// `WindowPasswordPrompt`: the wallet-password prompt of the program's
// window. It fills the authenticator's prompt with `AuthPromptModel` and
// draws that model's sheets over the window, in the application's language;
// a change of language makes the sheet anew, so an open prompt shows again
// in the new language, its field empty, its reason written again by the
// same catalogue text.
//
// Use on the user-interface loop's thread. The window and the language must
// outlive it.

#include <QtCore/QPointer>

#include <cstdint>
#include <memory>
#include <optional>

#include "app/l10n/catalogue.h"

class QWidget;

namespace qm::host {
class WalletPasswordAuthenticator;
}

namespace qm::l10n {
class AppLocale;
}  // namespace qm::l10n

namespace qm::ui {

class AuthPromptModel;
class AuthPromptSheet;

class WindowPasswordPrompt {
 public:
  WindowPasswordPrompt(std::shared_ptr<host::WalletPasswordAuthenticator> authenticator, QWidget* window,
                       l10n::AppLocale& appLocale);
  ~WindowPasswordPrompt();
  WindowPasswordPrompt(const WindowPasswordPrompt&) = delete;
  WindowPasswordPrompt& operator=(const WindowPasswordPrompt&) = delete;

  const std::shared_ptr<AuthPromptModel>& model() const { return model_; }
  // The sheet of the language shown now.
  AuthPromptSheet& sheet() const;

 private:
  void makeSheet();

  std::shared_ptr<AuthPromptModel> model_;
  QPointer<QWidget> window_;
  l10n::AppLocale& appLocale_;
  std::uint64_t localeListener_ = 0;
  // The catalogue the sheet shown now was written in.
  std::optional<l10n::Catalogue> shownIn_;
  // A child of the window, which deletes it when it goes first.
  QPointer<AuthPromptSheet> sheet_;
};

}  // namespace qm::ui
