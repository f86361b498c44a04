#pragma once

// The views of adding an identity: the options sheet (create or import) and
// `ImportIdentityMnemonicView`, the page over `ImportIdentityMnemonicScreen`
// whose phrase field is masked on one line while hidden and grows to three
// lines while shown. The field's text is wiped when the page goes. A change
// of language writes the page again where it stands, the field untouched.

#include <functional>
#include <memory>
#include <vector>

#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/core/navigator.h"
#include "app/ui/people/model/identity_import_screen.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace qm::ui {

// The sheet's choice, shown through the adaptive sheet over `navigator` in
// the language `formats` gives, and made again in a new one while open.
Future<std::optional<IdentityImportOptionsSheet::Choice>> showIdentityImportOptions(
    Navigator& navigator, std::function<l10n::Formats()> formats);

class ImportIdentityMnemonicView : public QWidget {
 public:
  ImportIdentityMnemonicView(std::unique_ptr<ImportIdentityMnemonicScreen> model,
                             std::function<l10n::Formats()> formats, QWidget* parent = nullptr);
  ~ImportIdentityMnemonicView() override;

  ImportIdentityMnemonicScreen& model() { return *model_; }
  QLineEdit* hiddenField() const { return hidden_; }
  QPlainTextEdit* shownField() const { return shown_; }

 private:
  // The page's own texts, in the language in use.
  void writeTexts();
  void sync();

  std::unique_ptr<ImportIdentityMnemonicScreen> model_;
  std::function<l10n::Formats()> formats_;
  QScrollArea* scroll_;
  QLabel* title_;
  QLabel* intro_;
  QLabel* label_;
  QLabel* helper_;
  QLabel* securityTitle_;
  // The security card's lines, each after a bullet of its own (the
  // catalogue's bullets are left out of the text); more are made when a
  // language has more, and the ones past its count are hidden.
  void writeSecurityLines(const QString& body);
  QVBoxLayout* securityColumn_;
  std::vector<QLabel*> securityLines_;
  QToolButton* paste_;
  QStackedWidget* fields_;
  QLineEdit* hidden_;
  QPlainTextEdit* shown_;
  QToolButton* reveal_;
  QLabel* error_;
  QPushButton* import_;
  std::uint64_t listener_ = 0;
  bool syncing_ = false;
};

}  // namespace qm::ui
