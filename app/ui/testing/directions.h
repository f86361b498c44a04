#pragma once

// Right to left as a screen meets it, for the widget tests and the scenes.
// The program sets the whole application's direction for a right-to-left
// language (its windows follow it, and so does every QPainter, which lays
// text out in the application's direction); a test that sets only its
// window's direction sees a painter that still runs left to right. A view
// is checked in all three of the cases below.

#include <memory>

#include <QtCore/qnamespace.h>

class QFont;
class QString;
class QTextLayout;

namespace qm::ui::testing {

struct DirectionCase {
  const char* name;
  Qt::LayoutDirection application;
  Qt::LayoutDirection window;
  bool rightToLeft() const { return window == Qt::RightToLeft; }
};

inline constexpr DirectionCase kDirectionCases[] = {
    {"left to right", Qt::LeftToRight, Qt::LeftToRight},
    {"a right-to-left window", Qt::LeftToRight, Qt::RightToLeft},
    {"a right-to-left application, as the program in Arabic", Qt::RightToLeft, Qt::RightToLeft},
};

// The application's direction, set while this lives; the one before it is
// set again after.
class ApplicationDirection {
 public:
  explicit ApplicationDirection(Qt::LayoutDirection direction);
  ~ApplicationDirection();
  ApplicationDirection(const ApplicationDirection&) = delete;
  ApplicationDirection& operator=(const ApplicationDirection&) = delete;

 private:
  Qt::LayoutDirection previous_;
};

// `text` laid out as one line (as wide as it needs) of a paragraph written
// in `direction` in `font`, as a label of that direction lays it out: its
// line is `lineAt(0)`, whose cursor places show where each character stands.
std::unique_ptr<QTextLayout> lineIn(Qt::LayoutDirection direction, const QString& text, const QFont& font);
// The same in a right-to-left paragraph.
std::unique_ptr<QTextLayout> rightToLeftLine(const QString& text, const QFont& font);

}  // namespace qm::ui::testing
