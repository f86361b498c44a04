#pragma once

// `ThemeFollower`: keeps the application's theme on the theme manager's.
// The applied theme is the desktop form of the manager's current theme with
// the shared component settings; it is applied at once when the follower is
// made, and on every notification of the manager through the 200 ms change
// over `window` (at once with reduced motion). The application root makes
// one and keeps it while its window lives.

#include <cstdint>
#include <memory>

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "app/ui/theme/theme.h"

namespace qm::ui {

class ThemeManager;

// The theme the application shows for a chosen theme.
std::shared_ptr<const Theme> applicationThemeFor(const Theme& chosen);

class ThemeFollower {
 public:
  ThemeFollower(std::shared_ptr<ThemeManager> manager, QWidget* window);
  ~ThemeFollower();
  ThemeFollower(const ThemeFollower&) = delete;
  ThemeFollower& operator=(const ThemeFollower&) = delete;

 private:
  void follow();

  std::shared_ptr<ThemeManager> manager_;
  QPointer<QWidget> window_;
  std::uint64_t listener_ = 0;
};

}  // namespace qm::ui
