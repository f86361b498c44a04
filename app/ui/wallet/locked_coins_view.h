#pragma once

// The wallet's time-locked coins on screen, thin views over
// locked_coins_model.h: `LockedCoinsSummary`, the one-row card on the wallet
// detail screen; `LockedCoinsSection`, the card listing every lock with its
// state and unlock button and the collapsed group of locks too small to
// unlock; `LockedCoinsScreen`, the page holding the section. The section
// and the page write their texts again on a change of language.

#include <functional>
#include <memory>
#include <optional>

#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/wallet/model/locked_coins_model.h"

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace qm::ui {

class CoinPageBar;

// Nothing at all without locks; a tap (click, Enter or Space) calls onTap.
class LockedCoinsSummary : public QFrame {
 public:
  LockedCoinsSummary(l10n::Formats formats, std::function<void()> onTap, QWidget* parent = nullptr);
  void setData(const std::vector<app::LockedCoin>& locks, std::optional<std::int64_t> tip, const UnlockFees& fees);
  // The language to write in from now on: the title at once, the lines at
  // the next setData.
  void setFormats(l10n::Formats formats);
  QLabel* linesLabel() const { return lines_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  l10n::Formats formats_;
  std::function<void()> onTap_;
  QLabel* title_ = nullptr;
  QLabel* lines_;
};

class LockedCoinsSection : public QWidget {
 public:
  LockedCoinsSection(std::unique_ptr<LockedCoinsSectionModel> model, std::function<l10n::Formats()> formats,
                     QWidget* parent = nullptr);
  ~LockedCoinsSection() override;

  LockedCoinsSectionModel& model() { return *model_; }
  // The row of a lock ("lock-" and its key), or null.
  QWidget* row(const std::string& key) const;
  QPushButton* unlockButton(const std::string& key) const;
  QToolButton* tooSmallToggle() const { return tooSmallToggle_; }

 private:
  void render();
  QWidget* lockRow(const LockRow& row, bool dense);

  std::unique_ptr<LockedCoinsSectionModel> model_;
  std::function<l10n::Formats()> formats_;
  std::uint64_t listener_ = 0;
  bool tooSmallOpen_ = false;
  QWidget* card_ = nullptr;
  QToolButton* tooSmallToggle_ = nullptr;
};

class LockedCoinsScreen : public QWidget {
 public:
  // Makes the section's model for the loaded data; `onChanged` goes to its
  // deps (it is safe to call after the screen has gone).
  using SectionFactory =
      std::function<std::unique_ptr<LockedCoinsSectionModel>(LocksRecord data, std::function<void()> onChanged)>;

  LockedCoinsScreen(std::unique_ptr<LockedCoinsScreenModel> model, std::function<l10n::Formats()> formats,
                    SectionFactory section, std::function<void(bool changed)> close, QWidget* parent = nullptr);
  ~LockedCoinsScreen() override;

  LockedCoinsScreenModel& model() { return *model_; }
  LockedCoinsSection* section() const { return section_; }
  CoinPageBar* bar() const { return bar_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();

  std::unique_ptr<LockedCoinsScreenModel> model_;
  std::function<l10n::Formats()> formats_;
  SectionFactory sectionFactory_;
  std::uint64_t listener_ = 0;
  bool started_ = false;
  CoinPageBar* bar_ = nullptr;
  QWidget* waiting_ = nullptr;
  QWidget* scroller_ = nullptr;
  QWidget* content_ = nullptr;
  QLabel* name_ = nullptr;
  LockedCoinsSection* section_ = nullptr;
  Lifetime own_;
};

}  // namespace qm::ui
