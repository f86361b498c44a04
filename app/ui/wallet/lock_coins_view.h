#pragma once

// `LockCoinsView`: the page that time-locks part of a wallet's balance, a
// thin view over LockCoinsModel: the wallet's name, the explanation, the
// amount field, the blocks field with its help and problem lines, the line
// with the unlock height, and the lock button (a spinner while locking).
// The chain height is read on the first show. A change of language writes
// every text again in the new one; what was typed stays.

#include <functional>
#include <memory>

#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/wallet/model/lock_coins_model.h"
#include "platform/value/bigint.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace qm::ui {

class AmountField;
class CoinPageBar;
class ProgressCircle;

class LockCoinsView : public QWidget {
 public:
  // `amount` is the amount field, made by the caller so that the model's
  // amountValid can ask it; taken over, its label and language the page's.
  LockCoinsView(std::unique_ptr<LockCoinsModel> model, std::function<l10n::Formats()> formats, AmountField* amount,
                std::function<void()> back, QWidget* parent = nullptr);
  ~LockCoinsView() override;

  LockCoinsModel& model() { return *model_; }
  AmountField* amountField() const { return amount_; }
  QLineEdit* blocksField() const { return blocks_; }
  QLabel* blocksError() const { return blocksError_; }
  QLabel* heightLine() const { return height_; }
  QProgressBar* heightProgress() const { return reading_; }
  QPushButton* lockButton() const { return lock_; }
  // The small spinner inside the lock button, shown while a lock runs.
  QWidget* lockSpinner() const;
  CoinPageBar* bar() const { return bar_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void render();
  void placeSpinner();

  std::unique_ptr<LockCoinsModel> model_;
  std::function<l10n::Formats()> formats_;
  std::uint64_t listener_ = 0;
  bool started_ = false;
  CoinPageBar* bar_ = nullptr;
  AmountField* amount_ = nullptr;
  QLineEdit* blocks_ = nullptr;
  QLabel* blocksError_ = nullptr;
  QLabel* height_ = nullptr;
  QProgressBar* reading_ = nullptr;
  QPushButton* lock_ = nullptr;
  ProgressCircle* spinner_ = nullptr;
};

}  // namespace qm::ui
