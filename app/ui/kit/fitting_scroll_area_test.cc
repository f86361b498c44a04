#include "app/ui/kit/fitting_scroll_area.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>

#include "app/ui/kit/plain_text.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/wait_until.h"

namespace qm::ui {
namespace {

using testing::shownPart;
using testing::waitUntil;

const QString kLongLine =
    "A sentence long enough to wrap onto a second line in a narrow card, and a third in a narrower";

// The whole rectangle of `widget` in `outer`'s coordinates.
QRect wholeOf(QWidget* widget, QWidget* outer) { return QRect(widget->mapTo(outer, QPoint(0, 0)), widget->size()); }

// A body of wrapped lines, in a face `scale` times the area's.
QWidget* wrappedLines(int count, double scale, std::vector<QLabel*>& lines) {
  auto* body = new QWidget();
  auto* layout = new QVBoxLayout(body);
  layout->setSpacing(4);
  for (int i = 0; i < count; ++i) {
    auto* line = new QLabel(body);
    line->setWordWrap(true);
    QFont font = line->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    line->setFont(font);
    setPlainText(*line, kLongLine);
    layout->addWidget(line);
    lines.push_back(line);
  }
  return body;
}

// A body of rows of a fixed height, whose height follows no width.
QWidget* fixedRows(int count, std::vector<QLabel*>& rows) {
  auto* body = new QWidget();
  auto* layout = new QVBoxLayout(body);
  for (int i = 0; i < count; ++i) {
    auto* row = new QLabel(body);
    setPlainText(*row, QString("Row %1").arg(i + 1));
    row->setFixedHeight(48);
    layout->addWidget(row);
    rows.push_back(row);
  }
  return body;
}

// A card as a sheet holds it: the area over a button, the whole as high as
// it asks to be at its width, and made so again whenever its layout asks
// (as the overlay does).
struct Card : QObject {
  Card(QWidget* body, int width) : width(width) {
    auto* layout = new QVBoxLayout(&holder);
    area = new FittingScrollArea(&holder);
    area->setWidget(body);
    layout->addWidget(area);
    button = new QPushButton("OK", &holder);
    layout->addWidget(button);
    holder.installEventFilter(this);
    fit();
    holder.show();
  }
  void fit() { holder.resize(width, holder.heightForWidth(width)); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &holder && event->type() == QEvent::LayoutRequest) fit();
    return false;
  }

  int width;
  QWidget holder;
  FittingScrollArea* area = nullptr;
  QPushButton* button = nullptr;
};

// The area asks for its content's whole height at the width it has: lines
// that wrap more at a narrow width, lines in a face taller than the area's
// own (more than the 24 lines of its font a plain scroll area stops at),
// and rows whose height follows no width all show whole, with nothing to
// scroll and the button under them whole too.
TEST(FittingScrollAreaTest, AsksForItsContentsWholeHeightAtItsWidth) {
  struct Case {
    const char* name;
    int width;
    bool wrapped;
    double scale;
  };
  const Case cases[] = {{"wrapped lines, a wide card", 520, true, 1.0},
                        {"wrapped lines, a narrow card", 240, true, 1.0},
                        {"wrapped lines in a tall face", 360, true, 2.5},
                        {"rows of a fixed height", 360, false, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<QLabel*> lines;
    QWidget* body = c.wrapped ? wrappedLines(24, c.scale, lines) : fixedRows(24, lines);
    Card card(body, c.width);
    QCoreApplication::processEvents();
    EXPECT_EQ(card.area->verticalScrollBar()->maximum(), 0);
    EXPECT_GT(card.area->height(), 24 * card.area->fontMetrics().height());
    for (QLabel* line : lines) {
      ASSERT_EQ(shownPart(line, &card.holder), wholeOf(line, &card.holder)) << line->text().toStdString();
      if (c.wrapped) EXPECT_GE(line->height(), line->heightForWidth(line->width())) << "a line squeezed";
    }
    EXPECT_EQ(shownPart(card.button, &card.holder), wholeOf(card.button, &card.holder));
  }
}

// Lines added once the card shows make the area ask for more, and the card
// around it hears of it and grows.
TEST(FittingScrollAreaTest, TellsItsParentWhenItsContentGrows) {
  std::vector<QLabel*> lines;
  QWidget* body = wrappedLines(3, 1.0, lines);
  Card card(body, 360);
  QCoreApplication::processEvents();
  const int before = card.holder.height();
  for (int i = 0; i < 12; ++i) {
    auto* line = new QLabel();
    setPlainText(*line, "A line written later");
    body->layout()->addWidget(line);
    lines.push_back(line);
  }
  ASSERT_TRUE(waitUntil([&] { return card.holder.height() > before + 100; })) << "card " << card.holder.height();
  QCoreApplication::processEvents();
  EXPECT_EQ(card.area->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(shownPart(lines.back(), &card.holder), wholeOf(lines.back(), &card.holder));
}

// A page with a rule of its own for the height its width needs (rows that
// stand taller in a narrow page), which its layout knows nothing of: left
// to the layout, its rows would be pressed to a few pixels each.
class Page final : public QWidget {
 public:
  Page() {
    rows_ = new QVBoxLayout(this);
    for (int i = 0; i < 6; ++i) addRow();
  }
  void addRow() {
    auto* row = new QLabel(QString("Row %1").arg(rows_->count() + 1), this);
    row->setMinimumHeight(4);
    rows_->addWidget(row);
  }
  static int rowNeeds(int width) { return width < 500 ? 60 : 30; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return rows_->count() * rowNeeds(width); }

 private:
  QVBoxLayout* rows_;
};

// A page's area takes the height the pane gives it, leaving the part above
// it its own height, and keeps its content no lower than the content's own
// height for its width: first shown low or tall, made narrower once shown,
// or with rows added once shown, the page is never lower than it needs, and
// only where it needs more than the pane gives does it scroll.
TEST(FittingScrollAreaTest, GivenItsHeightItScrollsRatherThanSqueezeItsContent) {
  struct Case {
    const char* name;
    QSize shown;
    std::optional<QSize> then;
    int added;
    bool scrolls;
  };
  const Case cases[] = {{"shown low", QSize(420, 260), std::nullopt, 0, true},
                        {"shown tall", QSize(420, 1400), std::nullopt, 0, false},
                        {"made narrower once shown", QSize(900, 320), QSize(300, 320), 0, true},
                        {"rows added once shown", QSize(900, 320), std::nullopt, 6, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* above = new QLabel(&window);
    above->setWordWrap(true);
    setPlainText(*above, kLongLine);
    layout->addWidget(above);
    FittingScrollArea::Options options;
    options.height = FittingScrollArea::Options::Height::given;
    auto* area = new FittingScrollArea(options, &window);
    auto* page = new Page();
    area->setWidget(page);
    layout->addWidget(area, 1);
    window.resize(c.shown);
    window.show();
    QCoreApplication::processEvents();
    if (c.then) window.resize(*c.then);
    for (int i = 0; i < c.added; ++i) page->addRow();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_GE(above->height(), above->heightForWidth(above->width())) << "the part above squeezed";
    EXPECT_GE(page->height(), page->heightForWidth(page->width())) << "the page squeezed at " << page->width();
    EXPECT_EQ(area->verticalScrollBar()->maximum() > 0, c.scrolls);
    if (!c.scrolls) EXPECT_EQ(page->height(), area->viewport()->height()) << "the page fills the area";
  }
}

// The least height the area adds to the least of the card around it (a
// window too low for the card's whole height leaves the area that much):
// the one asked for, none at all, or without one Qt's own for a scroll
// area; whatever the content would like.
TEST(FittingScrollAreaTest, ALeastHeightIsWhatTheAreaAddsToItsCardsLeast) {
  const int qtLeast = [] {
    QScrollArea plain;
    plain.setFrameShape(QFrame::NoFrame);
    return plain.minimumSizeHint().height();
  }();
  struct Case {
    const char* name;
    std::optional<int> least;
    int expected;
  };
  const Case cases[] = {{"Qt's own", std::nullopt, qtLeast}, {"80", 80, 80}, {"none", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget holder;
    auto* layout = new QVBoxLayout(&holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* title = new QLabel("Title", &holder);
    title->setFixedHeight(40);
    layout->addWidget(title);
    FittingScrollArea::Options options;
    options.minimumHeight = c.least;
    auto* area = new FittingScrollArea(options, &holder);
    std::vector<QLabel*> rows;
    area->setWidget(fixedRows(10, rows));
    layout->addWidget(area, 1);
    EXPECT_EQ(area->minimumSizeHint().height(), c.expected);
    EXPECT_EQ(holder.minimumSizeHint().height(), 40 + c.expected);
    EXPECT_GT(area->heightForWidth(360), 10 * 48) << "it would still like all its rows";
  }
}

}  // namespace
}  // namespace qm::ui
