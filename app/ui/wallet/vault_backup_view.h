#pragma once

// `WalletBackupView`: the back-up page over WalletBackupScreen. One
// scrolling column: the title, what a backup brings back, the warning, the
// card that says which phrase opens the file (with whether it was marked
// written down, and the button that shows it), the back-up button (the tour's mark "backupButton"), when a copy was last
// saved, the notice that the newest backup is only inside, the step and
// its bar while busy, the message line, and the kept backups, each tile
// with its lock, its age, its size and its save and delete buttons.
//
// The view holds no rule: it renders the model on each change and forwards
// the presses. The page's lifetime ends when the view goes.

#include <memory>
#include <string>
#include <vector>

#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/navigator.h"
#include "app/ui/style/theme_colour.h"
#include "app/ui/wallet/model/vault_backup_screen.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace qm::ui {

// A rounded frame filled with `fill` (looked up in its theme when it
// paints), for the pages' warning and notice boxes; the caller gives it a
// layout.
QFrame* backupTintedBox(const ThemeColour& fill, QWidget* parent);

// The delete confirmation as a modal card over `navigator`'s pane, the
// delete button in the error colour; closing it answers no.
std::function<Future<bool>(BackupDeleteQuestion)> backupDeleteDialogOn(Navigator& navigator);

class WalletBackupView final : public QWidget {
 public:
  explicit WalletBackupView(WalletBackupScreen::Deps deps, QWidget* parent = nullptr);
  ~WalletBackupView() override;

  WalletBackupScreen& model() { return *model_; }
  QPushButton* backUpButton() const { return backUp_; }
  QPushButton* noticeButton() const { return noticeSave_; }
  QWidget* notice() const { return notice_; }
  QLabel* messageLine() const { return message_; }
  QLabel* savedLine() const { return saved_; }
  QProgressBar* progressBar() const { return bar_; }
  QWidget* phraseCard() const { return phraseCard_; }
  QLabel* phraseLine() const { return phraseLine_; }
  QPushButton* showPhraseButton() const { return showPhrase_; }
  // The tiles' save and delete buttons, in the listed order.
  const std::vector<QPushButton*>& saveButtons() const { return saveButtons_; }
  const std::vector<QPushButton*>& deleteButtons() const { return deleteButtons_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void build();
  void render();
  void renderList();

  Lifetime life_;
  std::unique_ptr<WalletBackupScreen> model_;
  std::uint64_t listener_ = 0;
  QWidget* scroller_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QPushButton* backUp_ = nullptr;
  QWidget* phraseCard_ = nullptr;
  QLabel* phraseLine_ = nullptr;
  QLabel* pointWallets_ = nullptr;
  QLabel* warningText_ = nullptr;
  QPushButton* showPhrase_ = nullptr;
  QLabel* saved_ = nullptr;
  QWidget* notice_ = nullptr;
  QPushButton* noticeSave_ = nullptr;
  QLabel* step_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* message_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* listLayout_ = nullptr;
  std::vector<QPushButton*> saveButtons_;
  std::vector<QPushButton*> deleteButtons_;
  // What the list shows now, so a change of progress does not rebuild it.
  std::optional<std::vector<std::string>> shownList_;
};

}  // namespace qm::ui
