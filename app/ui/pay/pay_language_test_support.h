#pragma once

// What the payment pages' language tests share: a page made in English, its
// input typed, then its language changed to Arabic and Japanese while it
// stays open, with no English left and what was typed kept.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include "app/ui/testing/language_check.h"

namespace qm::ui::testing {

struct OpenPageCase {
  const char* name;
  std::function<QWidget*()> make;
  // What the case types or presses before the changes; may be empty.
  std::function<void(QWidget*)> type = nullptr;
  // Checked after each change; may be empty.
  std::function<void(QWidget*)> kept = nullptr;
};

// Runs every case with `language` (what the cases' formats read) set to
// English, then to each language in turn.
inline void checkOpenPagesFollowLanguage(std::string& language, const std::vector<OpenPageCase>& cases) {
  for (const OpenPageCase& c : cases) {
    SCOPED_TRACE(c.name);
    language = "en";
    std::unique_ptr<QWidget> view(c.make());
    view->resize(720, 820);
    view->show();
    QApplication::processEvents();
    if (c.type) c.type(view.get());
    QApplication::processEvents();
    const std::vector<std::string> left = leftAfterChanges(
        view.get(), {"ar", "ja"}, [&language](const char* next) { language = next; },
        [&](const char*) {
          if (c.kept) c.kept(view.get());
        });
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

}  // namespace qm::ui::testing
