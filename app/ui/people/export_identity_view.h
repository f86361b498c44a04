#pragma once

// `ExportIdentityView`: the recovery-phrase export over ExportIdentityModel:
// the title bar with its close cross; a spinner until the warning is
// accepted; then either the no-phrase view or the banner, the phrase card
// (a hidden box that asks for the owner before it reveals; the words in
// monospace with copy, hide and the written-down button) and the security
// tips. The words are put into the label only while revealed and taken out
// when hidden or closed; copies taken from the label go out as secrets.
//
// `openExportIdentity` shows it as a dialog of the kit over a pane (280 to
// 520 wide, at most 85 % of the window high; a click outside closes it)
// after its warning, which a click outside does not close.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/core/navigator.h"
#include "app/ui/people/identity_view_deps.h"
#include "app/ui/people/model/export_identity_model.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace qm::app {
class IdentityAccount;
}

namespace qm::l10n {
class AppLocalizations;
}

namespace qm::ui {

class ExportIdentityView : public QWidget {
 public:
  // Written in the language `formats` gives, and again when it changes.
  ExportIdentityView(std::unique_ptr<ExportIdentityModel> model, std::function<l10n::Formats()> formats,
                     QWidget* parent = nullptr);
  ~ExportIdentityView() override;

  ExportIdentityModel& model() { return *model_; }
  QWidget* currentBody() const;
  QToolButton* closeButton() const { return close_; }
  QPushButton* revealBox() const { return reveal_; }
  QLabel* wordsLabel() const { return words_; }
  QPushButton* copyButton() const { return copy_; }
  QPushButton* hideButton() const { return hide_; }
  QPushButton* writtenDownButton() const { return writtenDown_; }
  QLabel* writtenDownLine() const { return writtenDownLine_; }
  QPushButton* goBackButton() const { return goBack_; }

 protected:
  void showEvent(QShowEvent* event) override;
  // As tall as the sheet allows: the phrase, the tips and the banner fill
  // it rather than scrolling in a short box.
  QSize sizeHint() const override { return QSize(520, 4000); }
  bool hasHeightForWidth() const override { return false; }

 private:
  QWidget* buildNoPhrase();
  QWidget* buildPhrase();
  // Runs `write` now and again after each change of language.
  void written(std::function<void(const l10n::AppLocalizations&)> write);
  // After a change of language.
  void writeAgain();
  void render();

  std::unique_ptr<ExportIdentityModel> model_;
  std::function<l10n::Formats()> formats_;
  std::vector<std::function<void(const l10n::AppLocalizations&)>> writers_;
  std::uint64_t listener_ = 0;
  bool warned_ = false;
  QWidget* titleBar_ = nullptr;
  QLabel* title_ = nullptr;
  QToolButton* close_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QWidget* waiting_ = nullptr;
  QWidget* noPhrase_ = nullptr;
  QWidget* phrase_ = nullptr;
  QPushButton* goBack_ = nullptr;
  QPushButton* reveal_ = nullptr;
  QWidget* revealed_ = nullptr;
  QLabel* words_ = nullptr;
  QPushButton* copy_ = nullptr;
  QPushButton* hide_ = nullptr;
  QPushButton* writtenDown_ = nullptr;
  QLabel* writtenDownLine_ = nullptr;
};

// The warning as a dialog over `navigator` that a click outside does not
// close: true for "I Understand", false for Cancel.
std::function<Future<std::optional<bool>>(IdentityExportWarning)> identityExportWarningOn(Navigator& navigator);

// Shows the export of `identity` over `navigator`'s pane; completes when it
// closes.
Future<void> openExportIdentity(IdentityViewDeps deps, Navigator& navigator,
                                std::shared_ptr<const app::IdentityAccount> identity);

}  // namespace qm::ui
