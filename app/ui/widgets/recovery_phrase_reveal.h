#pragma once

// `RecoveryPhraseReveal`: a bordered panel (radius 8, the highest surface
// colour) that keeps a recovery phrase hidden until the user clicks it and
// passes the app lock's authentication (see RecoveryPhraseRevealModel), then
// shows the words in cells 124 wide, numbered in the locale's digits,
// selectable with mouse and keyboard, with a context menu of ours (Copy in
// the catalogue's words), and a Hide button. Its texts are those of the
// formats it is given at the time: a change of language writes them again
// where it stands, hidden or revealed.

#include <QFrame>

#include <functional>
#include <memory>

#include "app/l10n/formats.h"
#include "platform/crypto/secret.h"

class QLabel;
class QPushButton;

namespace qm::app {
class AppLockService;
}

namespace qm::ui {

class Clipboard;
class RecoveryPhraseRevealModel;

class RecoveryPhraseReveal : public QFrame {
 public:
  RecoveryPhraseReveal(crypto::SecretBytes phrase, std::function<void()> onRevealed,
                       std::shared_ptr<app::AppLockService> lock, std::function<l10n::Formats()> formats,
                       QWidget* parent = nullptr);
  ~RecoveryPhraseReveal() override;

  RecoveryPhraseRevealModel& model() { return *model_; }
  // Runs when a reveal was refused.
  void setOnRefused(std::function<void()> onRefused);
  // Where a copied word goes: the clipboard port, as sensitive. Without one
  // a word goes to the desktop's clipboard as it is.
  void setClipboard(std::shared_ptr<Clipboard> clipboard);

  QWidget* hiddenArea() const { return hidden_; }
  QWidget* wordsArea() const { return words_; }
  QPushButton* hideButton() const { return hide_; }
  // The word labels while revealed.
  QList<QLabel*> wordLabels() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void render();

  std::unique_ptr<RecoveryPhraseRevealModel> model_;
  std::shared_ptr<Clipboard> clipboard_;
  std::function<l10n::Formats()> formats_;
  std::uint64_t listener_ = 0;
  QWidget* hidden_;
  QLabel* reveal_;
  QLabel* watching_;
  QWidget* revealed_;
  QWidget* words_;
  QPushButton* hide_;
};

}  // namespace qm::ui
