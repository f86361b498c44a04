#pragma once

// `WalletRestoreView`: the restore page over WalletRestoreScreen. Under the
// title, the view of the current stage: choosing a file (with its spinner
// while the file opens), the review of the opened backup with the restore
// and choose-another buttons, or the outcome with the done button; the
// message line under it in the error colour.
//
// The view holds no rule: it renders the model on each change and forwards
// the presses. When it goes, the page's lifetime ends and the opened
// backup's extracted folder is removed.

#include <functional>
#include <memory>

#include <QtWidgets/QWidget>

#include "app/ui/core/lifetime.h"
#include "app/ui/wallet/model/backup_restore_screen.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace qm::ui {

class WalletRestoreView final : public QWidget {
 public:
  // `close` leaves the page (the done button).
  WalletRestoreView(WalletRestoreScreen::Deps deps, std::function<void()> close, QWidget* parent = nullptr);
  ~WalletRestoreView() override;

  WalletRestoreScreen& model() { return *model_; }
  // Replaces what the done button runs.
  void setClose(std::function<void()> close) { close_ = std::move(close); }
  // The buttons of the stage shown now (null when the stage has none).
  QPushButton* chooseButton() const { return choose_; }
  QPushButton* restoreButton() const { return restore_; }
  QPushButton* chooseAnotherButton() const { return another_; }
  QPushButton* doneButton() const { return done_; }
  QLabel* messageLine() const { return message_; }
  QWidget* stageView() const { return stage_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void render();
  QWidget* pickView();
  QWidget* reviewView();
  QWidget* doneView();

  Lifetime life_;
  std::unique_ptr<WalletRestoreScreen> model_;
  std::function<void()> close_;
  std::uint64_t listener_ = 0;
  QVBoxLayout* column_ = nullptr;
  QLabel* title_ = nullptr;
  QWidget* stage_ = nullptr;
  QLabel* message_ = nullptr;
  QPushButton* choose_ = nullptr;
  QPushButton* restore_ = nullptr;
  QPushButton* another_ = nullptr;
  QPushButton* done_ = nullptr;
};

}  // namespace qm::ui
