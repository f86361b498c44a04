#pragma once

// The language, appearance and update pages over their models: each
// follows its service and has no Save action.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/settings/model/language_screen.h"
#include "app/ui/settings/model/theme_selection_screen.h"
#include "app/ui/settings/model/update_settings_screen.h"

class QCheckBox;
class QLabel;
class QShowEvent;
class QPushButton;
class QVBoxLayout;

namespace qm::ui {

class ProgressCircle;

class LanguageView : public QWidget {
 public:
  LanguageView(l10n::AppLocale& locale, std::function<l10n::Formats()> formats, QWidget* parent = nullptr);
  ~LanguageView() override;
  // The rows in order: the device row first.
  const std::vector<QPushButton*>& rows() const { return rows_; }

 protected:
  // The page is made again in the language chosen: shown, it brings the
  // checked row into view rather than opening at the top of the list.
  void showEvent(QShowEvent* event) override;

 private:
  void sync();
  void showChecked();
  bool shown_ = false;

  std::unique_ptr<LanguageScreen> model_;
  std::uint64_t listener_ = 0;
  QLabel* failure_ = nullptr;
  std::vector<QPushButton*> rows_;
  std::vector<QLabel*> checks_;
};

// A preview of a theme's colours, 64 by 40: its page background, a strip
// of its surface, a bar of its text colour and dots of its primary and
// secondary colours; the desktop surface without a theme.
class ThemeSwatch : public QWidget {
 public:
  explicit ThemeSwatch(std::shared_ptr<const Theme> theme, QWidget* parent = nullptr);
  QSize sizeHint() const override { return QSize(64, 40); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<const Theme> theme_;
};

class ThemeSelectionView : public QWidget {
 public:
  ThemeSelectionView(std::unique_ptr<ThemeSelectionScreen> model, QWidget* parent = nullptr);
  ~ThemeSelectionView() override;
  // The four built-in rows, then the pack's.
  const std::vector<QPushButton*>& rows() const { return rows_; }
  ThemeSelectionScreen& model() { return *model_; }

 private:
  void build();

  std::unique_ptr<ThemeSelectionScreen> model_;
  std::uint64_t listener_ = 0;
  QVBoxLayout* builtIn_ = nullptr;
  QVBoxLayout* custom_ = nullptr;
  std::vector<QPushButton*> rows_;
};

class UpdateSettingsView : public QWidget {
 public:
  UpdateSettingsView(std::unique_ptr<UpdateSettingsScreen> model, QWidget* parent = nullptr);
  ~UpdateSettingsView() override;
  QPushButton* checkButton() const { return check_; }
  QPushButton* getItButton() const { return getIt_; }
  QLabel* latestTitle() const { return latestTitle_; }
  QLabel* latestSubtitle() const { return latestSubtitle_; }

 private:
  void sync();

  std::unique_ptr<UpdateSettingsScreen> model_;
  std::uint64_t listener_ = 0;
  QLabel* versionTitle_ = nullptr;
  QLabel* versionSubtitle_ = nullptr;
  QLabel* latestIcon_ = nullptr;
  QLabel* latestTitle_ = nullptr;
  QLabel* latestSubtitle_ = nullptr;
  QPushButton* getIt_ = nullptr;
  QPushButton* check_ = nullptr;
  ProgressCircle* checking_ = nullptr;
  QCheckBox* auto_ = nullptr;
};

}  // namespace qm::ui
