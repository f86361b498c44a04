#pragma once

// `AppLockGate`: wraps the application's page stack and, while the app lock
// service reports `locked`, replaces it with the lock screen. The page is
// hidden, not merely covered: it keeps its state, receives no input and
// leaves the accessibility tree until the service unlocks. The gate follows
// `locked` whenever it changes; each locking shows a new lock screen, which
// asks for authentication once after its first frame.
//
// `LockScreen` draws `LockScreenModel` on an opaque `AppBackground`: the
// emblem (88, primary colour), the title, the status row (the network's
// state as every place names it: the one green and "Still online" while
// something outside answers, else the state's word in the hint colour, or
// the error colour for a network error), the error line while refused, and
// the full-width Unlock button 52 high.
//
// `Emblem` is the emblem in one colour; `AppBackground` fills with the
// theme's window colour and draws the background picture recoloured to the
// primary colour (see background_recolour.h) at its strength (1.3 times it
// in a light theme), cached per primary colour and size; it takes no input
// and is not in the accessibility tree.

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/l10n/formats.h"
#include "app/ui/style/theme_colour.h"

class QLabel;
class QPushButton;

namespace qm::app {
class AppLockService;
class NetworkStateSource;
}  // namespace qm::app

namespace qm::ui {

class LockScreenModel;
using app::NetworkStateSource;

class Emblem : public QWidget {
 public:
  // In `colour`, looked up in the emblem's theme when it paints.
  Emblem(int size, ThemeColour colour, QWidget* parent = nullptr);
  void setColour(ThemeColour colour);
  QColor colour() const { return colour_.in(this); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ThemeColour colour_;
};

class AppBackground : public QWidget {
 public:
  // Carries `content` (owned from now on), filling it.
  AppBackground(QWidget* content, double strength, QWidget* parent = nullptr);
  double strength() const { return strength_; }
  QWidget* content() const { return content_; }
  // The recoloured picture for `primary` at `size`, from the cache when it
  // was made before.
  static QImage recoloured(QColor primary, QSize size);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* content_;
  double strength_;
};

class LockScreen : public QWidget {
 public:
  LockScreen(std::shared_ptr<app::AppLockService> lock, std::shared_ptr<NetworkStateSource> network,
             l10n::Formats formats, QWidget* parent = nullptr);
  ~LockScreen() override;

  LockScreenModel& model() { return *model_; }
  QPushButton* unlockButton() const { return button_; }
  QLabel* errorLabel() const { return error_; }
  QLabel* statusLabel() const { return status_; }
  QColor dotColour() const;
  // Shows every text again in the language of `formats`.
  void setFormats(l10n::Formats formats);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();

  std::unique_ptr<LockScreenModel> model_;
  l10n::Formats formats_;
  std::uint64_t listener_ = 0;
  bool painted_ = false;
  Emblem* emblem_;
  QLabel* title_;
  QWidget* dot_;
  QLabel* status_;
  QLabel* error_;
  QPushButton* button_;
};

class AppLockGate : public QWidget {
 public:
  // Wraps `page` (owned from now on; null counts as an empty view).
  // Texts in the language of `formats`.
  AppLockGate(std::shared_ptr<app::AppLockService> lock, std::shared_ptr<NetworkStateSource> network, QWidget* page,
              l10n::Formats formats, QWidget* parent = nullptr);
  ~AppLockGate() override;

  QWidget* page() const { return page_; }
  // The lock screen while locked, else null.
  LockScreen* lockScreen() const { return screen_; }
  // Called when an unlock on the lock screen was refused (this screen's and
  // every later one's).
  void setOnRefused(std::function<void()> onRefused);
  // The language of the lock screen shown now and of every later one.
  void setFormats(l10n::Formats formats);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void follow();

  std::shared_ptr<app::AppLockService> lock_;
  std::shared_ptr<NetworkStateSource> network_;
  l10n::Formats formats_;
  std::uint64_t listener_ = 0;
  QWidget* page_;
  LockScreen* screen_ = nullptr;
  std::function<void()> onRefused_;
};

}  // namespace qm::ui
