#pragma once

// `AuthPromptSheet`: the wallet-password sheets over a window, drawn from
// AuthPromptModel: the prompt (the reason, a masked field, Cancel and
// Confirm, the line after a wrong answer), the wait after too many wrong
// answers, the offer to set a wallet password when nothing else can prompt,
// the set-password sheet (two masked fields), and the word that the
// keychain is locked (the reason, what to do, one button that closes it). It sits on the window's
// own overlay, above the lock screen and every pane; a click beside it does
// nothing, Escape cancels.
//
// A typed password goes from the field to the model as secret bytes; the
// fields are cleared as the sheet closes.

#include <QObject>
#include <QPointer>

#include <memory>

#include "app/l10n/formats.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace qm::ui {

class AuthPromptModel;
class OverlayHost;

class AuthPromptSheet : public QObject {
 public:
  AuthPromptSheet(std::shared_ptr<AuthPromptModel> model, QWidget* window, l10n::Formats formats);
  ~AuthPromptSheet() override;

  // The card's content while a sheet shows, else null.
  QWidget* content() const;
  QLineEdit* passwordField() const { return field_; }
  QLineEdit* repeatField() const { return repeat_; }
  QLabel* problemLabel() const { return problem_; }
  QPushButton* confirmButton() const { return confirm_; }
  QPushButton* cancelButton() const { return cancel_; }

 private:
  void render();
  void announce();
  void build();
  void close();
  void submit();

  std::shared_ptr<AuthPromptModel> model_;
  QPointer<QWidget> window_;
  l10n::Formats formats_;
  std::uint64_t listener_ = 0;
  int shownSheet_ = 0;
  // What the console was last told (closed, no problem, at first).
  int announcedSheet_ = 0;
  int announcedProblem_ = 0;
  QPointer<OverlayHost> host_;
  QLineEdit* field_ = nullptr;
  QLineEdit* repeat_ = nullptr;
  QLabel* problem_ = nullptr;
  QPushButton* confirm_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace qm::ui
