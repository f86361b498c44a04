#include <gtest/gtest.h>

#include <algorithm>

#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QToolButton>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/widget_page.h"
#include "app/services/wallet_service_failure.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/directions.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/wallet/coin_widgets_view.h"
#include "app/ui/wallet/coins_panel_view.h"
#include "app/ui/wallet/lock_coins_view.h"
#include "app/ui/wallet/locked_coins_view.h"
#include "app/ui/wallet/model/coin_test_support.h"
#include "app/ui/wallet/splitting_screen_view.h"
#include "app/ui/wallet/wallet_routes.h"
#include "app/ui/widgets/amount_field.h"

namespace qm::ui {
namespace {

using testing::unnamedControls;
using testing::waitUntil;

// The bars under `root` (SpreadBar has no meta-object: found by its C++ type).
std::vector<SpreadBar*> barsIn(QWidget* root) {
  std::vector<SpreadBar*> bars;
  for (QWidget* child : root->findChildren<QWidget*>()) {
    if (auto* bar = dynamic_cast<SpreadBar*>(child)) bars.push_back(bar);
  }
  return bars;
}

l10n::Formats englishWords() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }
l10n::Formats wordsIn(const std::string& language) {
  return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
}

app::CoinRecord coinOf(std::string key, std::int64_t sats) {
  return {3, std::move(key), DateTime::utc(2026, 3, 5, 12), sats};
}

// A wallet with one coin that stands out among three ordinary ones and one
// too small to split.
std::vector<app::CoinRecord> walletCoins() {
  return {coinOf("big:0", 500'000), coinOf("s:0", 3'000), coinOf("s:1", 3'000), coinOf("s:2", 2'500),
          coinOf("t:0", 1'500)};
}

// What a view shows in words: the texts, names and tooltips of its shown
// widgets and the choices of its drop-downs, in no order.
std::multiset<std::string> wordsShown(QWidget* root) {
  std::multiset<std::string> words;
  auto add = [&words](const QString& text) {
    if (!text.isEmpty()) words.insert(text.toStdString());
  };
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(root)) continue;
    add(widget->accessibleName());
    add(widget->toolTip());
    if (auto* label = qobject_cast<QLabel*>(widget)) add(label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) add(button->text());
    if (auto* field = qobject_cast<QLineEdit*>(widget)) {
      add(field->text());
      add(field->placeholderText());
    }
    if (auto* box = qobject_cast<QComboBox*>(widget)) {
      for (int i = 0; i < box->count(); ++i) add(box->itemText(i));
    }
  }
  return words;
}

struct PanelRig {
  explicit PanelRig(int width = 1100, std::string language = "en") : language(std::move(language)) {
    CoinsPanelModel::Deps deps;
    deps.loadCoins = [this] {
      ++reads;
      return makeReadyFuture(coins);
    };
    deps.runSplit = [](app::CoinSplitPlan) { return makeReadyFuture(app::BenfordSplitResult{}); };
    deps.openSplitting = [this](SplitRequest request) {
      opened.push_back(request.plan);
      return makeReadyFuture();
    };
    deps.formats = [this] { return wordsIn(this->language); };
    deps.history = [this] { return history; };
    auto model = std::make_unique<CoinsPanelModel>(std::move(deps), life.ref());
    view = std::make_unique<CoinsPanelView>(std::move(model), [this] { return wordsIn(this->language); });
    view->resize(width, 900);
    view->show();
    EXPECT_TRUE(waitUntil([&] { return view->model().distribution().has_value(); }));
    QApplication::processEvents();
  }
  int rows() const { return view->table()->model()->rowCount(); }
  QModelIndex row(int i) const { return view->table()->model()->index(i, 0); }
  std::vector<std::string> chosen() const {
    std::vector<std::string> keys;
    for (const auto& coin : view->model().plan()->chosen()) keys.push_back(coin.key);
    return keys;
  }

  // The language the panel reads in now.
  std::string language;
  // What is known of the wallet's history now.
  WalletHistoryState history;
  Lifetime life;
  std::vector<app::CoinRecord> coins = walletCoins();
  int reads = 0;
  std::vector<app::CoinSplitPlan> opened;
  std::unique_ptr<CoinsPanelView> view;
};

TEST(CoinScreensViewTest, TheCoinsTableTicksAndFilters) {
  PanelRig rig;
  ASSERT_EQ(rig.rows(), 5);
  // The coin that stands out is chosen by the fresh read.
  EXPECT_EQ(rig.chosen(), std::vector<std::string>{"big:0"});
  QAbstractItemModel* rows = rig.view->table()->model();
  EXPECT_EQ(rows->data(rig.row(0), Qt::CheckStateRole).toInt(), Qt::Checked);
  // Only coins of 2,000 satoshis or more take a tick.
  EXPECT_TRUE(rows->flags(rig.row(3)).testFlag(Qt::ItemIsUserCheckable));
  EXPECT_FALSE(rows->flags(rig.row(4)).testFlag(Qt::ItemIsUserCheckable));

  // A click in the check box column ticks the row.
  QListView* table = rig.view->table();
  const QRect second = table->visualRect(rig.row(1));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, QPoint(second.left() + second.width() / 30, second.center().y()));
  EXPECT_EQ(rig.chosen(), (std::vector<std::string>{"big:0", "s:0"}));
  EXPECT_EQ(rows->data(rig.row(1), Qt::CheckStateRole).toInt(), Qt::Checked);
  // A click on the too-small coin changes nothing.
  const QRect small = table->visualRect(rig.row(4));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, QPoint(small.left() + small.width() / 30, small.center().y()));
  EXPECT_EQ(rig.chosen(), (std::vector<std::string>{"big:0", "s:0"}));
  // Unticking every coin brings back the tick hint and takes the button away.
  rows->setData(rig.row(0), static_cast<int>(Qt::Unchecked), Qt::CheckStateRole);
  rows->setData(rig.row(1), static_cast<int>(Qt::Unchecked), Qt::CheckStateRole);
  QApplication::processEvents();
  EXPECT_TRUE(rig.chosen().empty());
  EXPECT_EQ(rig.view->sizeOptions(), nullptr);
  EXPECT_FALSE(rig.view->splitButton()->isVisible());

  // "Review split" chooses exactly the coins that stand out.
  ASSERT_NE(rig.view->reviewButton(), nullptr);
  QTest::mouseClick(rig.view->reviewButton(), Qt::LeftButton);
  EXPECT_EQ(rig.chosen(), std::vector<std::string>{"big:0"});
  QApplication::processEvents();
  EXPECT_TRUE(rig.view->splitButton()->isVisible());
  EXPECT_TRUE(rig.view->splitButton()->isEnabled());

  // The drop-down: "Can be split" hides the coin under 2,000.
  QComboBox* filter = rig.view->filter();
  ASSERT_EQ(filter->count(), 3);
  EXPECT_EQ(filter->itemText(2).toStdString(), "Can be split");
  filter->setCurrentIndex(2);
  emit filter->activated(2);
  EXPECT_EQ(rig.view->model().filter(), CoinFilter::canSplit);
  EXPECT_EQ(rig.rows(), 4);
  filter->setCurrentIndex(1);
  emit filter->activated(1);
  EXPECT_EQ(rig.rows(), 1);

  // The split opens the splitting screen with the plan and reads again.
  const int readsBefore = rig.reads;
  QTest::mouseClick(rig.view->splitButton(), Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] { return rig.reads == readsBefore + 1; }));
  ASSERT_EQ(rig.opened.size(), 1u);
  EXPECT_EQ(rig.opened[0].chosen().size(), 1u);
}

// With no coin read, the panel says the wallet has none to spend only while
// its history is checked: else what the history waits for; checked after
// all, it reads the coins again.
TEST(CoinScreensViewTest, NoCoinsOfAHistoryNotCheckedSaysWhatItWaitsFor) {
  PanelRig rig;
  rig.coins.clear();
  rig.history = WalletHistoryState(WalletHistory::owed);
  rig.history.networkAnswers = false;
  rig.view->model().historyChanged();
  Future<void> read = rig.view->model().load();
  ASSERT_TRUE(waitUntil([&] { return read.isCompleted(); }));
  const auto shown = [&] {
    std::vector<std::string> texts;
    for (QLabel* label : rig.view->findChildren<QLabel*>()) {
      if (label->isVisible() && !label->text().isEmpty()) texts.push_back(label->text().toStdString());
    }
    return texts;
  };
  const auto shows = [&](const std::string& text) {
    const std::vector<std::string> texts = shown();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };
  EXPECT_TRUE(waitUntil([&] { return shows("History not checked yet · waits for WhatsOnChain"); }))
      << ::testing::PrintToString(shown());
  const int readsBefore = rig.reads;
  rig.history = WalletHistoryState();
  rig.view->model().historyChanged();
  EXPECT_TRUE(waitUntil([&] { return rig.reads == readsBefore + 1; }));
  EXPECT_TRUE(waitUntil([&] { return shows("This wallet has no coins to spend yet."); }))
      << ::testing::PrintToString(shown());
}

// Changed into another language (Japanese from English; English from
// Arabic, the direction turning back), the panel shows what a fresh start in
// it shows, the drop-down as wide as its new choices need, with the filter
// chosen and the piece size typed kept where they were.
TEST(CoinScreensViewTest, AChangeOfLanguageWritesThePanelAsAFreshStartWould) {
  auto use = [](PanelRig& rig) {
    QComboBox* filter = rig.view->filter();
    filter->setCurrentIndex(2);
    emit filter->activated(2);
    ASSERT_NE(rig.view->sizeOptions(), nullptr);
    QLineEdit* about = rig.view->sizeOptions()->aboutField();
    about->selectAll();
    QTest::keyClicks(about, "5000");
    QApplication::processEvents();
  };
  auto direction = [](const std::string& language) { return language == "ar" ? Qt::RightToLeft : Qt::LeftToRight; };
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"en", "ja"}, {"ar", "en"}}) {
    SCOPED_TRACE(from + " to " + to);
    PanelRig changed(1100, from);
    changed.view->setLayoutDirection(direction(from));
    use(changed);
    SplitSizeOptions* options = changed.view->sizeOptions();
    const std::multiset<std::string> before = wordsShown(changed.view.get());
    changed.language = to;
    changed.view->setLayoutDirection(direction(to));
    announceLanguageChange(changed.view.get());
    QApplication::processEvents();
    EXPECT_EQ(changed.view->sizeOptions(), options) << "the size options stay";
    EXPECT_EQ(options->aboutField()->text().toStdString(), "5000");
    EXPECT_EQ(changed.view->filter()->currentIndex(), 2);
    PanelRig fresh(1100, to);
    fresh.view->setLayoutDirection(direction(to));
    use(fresh);
    EXPECT_NE(wordsShown(changed.view.get()), before);
    EXPECT_EQ(wordsShown(changed.view.get()), wordsShown(fresh.view.get()));
    EXPECT_EQ(changed.view->filter()->width(), fresh.view->filter()->width());
  }
}

// The coins' amounts, shares, dates and states start where their columns'
// labels start, on the side the panel's direction names whatever the
// application's, also a label whose text reads the other way (a word the
// language leaves in English).
TEST(CoinScreensViewTest, TheColumnsTextsStartUnderTheirLabelsInEitherDirection) {
  for (const testing::DirectionCase& c : testing::kDirectionCases) {
    testing::ApplicationDirection application(c.application);
    const std::string language = c.rightToLeft() ? "ar" : "en";
    const l10n::AppLocalizations t(wordsIn(language).words());
    PanelRig rig(1100, language);
    rig.view->setLayoutDirection(c.window);
    QApplication::processEvents();
    const bool rtl = c.rightToLeft();
    QListView* table = rig.view->table();
    const QImage rows = table->viewport()->grab().toImage();
    const QRect row = table->visualRect(rig.row(1));
    // A label's ink and the row's ink under it, from the viewport's start.
    for (const std::string& name :
         {t.coinsColumnAmount(), t.coinsColumnShare(), t.coinsColumnReceived(), t.coinsColumnStatus()}) {
      QLabel* label = nullptr;
      for (QLabel* candidate : rig.view->findChildren<QLabel*>()) {
        if (candidate->text().toStdString() == name) label = candidate;
      }
      ASSERT_NE(label, nullptr) << name;
      const QImage image = label->grab().toImage();
      const testing::InkSpan labelInk = testing::inkSpan(image, image.rect(), 0);
      ASSERT_TRUE(labelInk.found()) << c.name << ": " << name;
      const QPoint origin = label->mapTo(rig.view.get(), QPoint(0, 0)) - table->viewport()->mapTo(rig.view.get(), QPoint(0, 0));
      const int labelStart = rtl ? origin.x() + labelInk.last : origin.x() + labelInk.first;
      // The row's ink in the label's column (the label's width across).
      const QRect column(origin.x(), row.top(), label->width(), row.height());
      const testing::InkSpan textInk = testing::inkSpan(rows, column, 6);
      ASSERT_TRUE(textInk.found()) << c.name << ": " << name;
      const int textStart = rtl ? textInk.last : textInk.first;
      EXPECT_NEAR(textStart, labelStart, 3) << c.name << ": " << name;
    }
  }
}

TEST(CoinScreensViewTest, TheSplitCardStandsBesideFrom920Wide) {
  struct Case {
    int width;
    bool side;
  };
  for (const Case c : {Case{919, false}, Case{920, true}}) {
    SCOPED_TRACE(c.width);
    PanelRig rig(c.width);
    EXPECT_EQ(rig.view->sideBySide(), c.side);
    QApplication::processEvents();
    const QRect main = rig.view->mainColumn()->geometry();
    const QRect aside = rig.view->aside()->geometry();
    if (c.side) {
      EXPECT_EQ(aside.width(), 340);
      EXPECT_EQ(aside.top(), main.top());
      EXPECT_GE(aside.left() - main.right() - 1, 20);
    } else {
      EXPECT_GE(aside.top(), main.bottom());
    }
  }
}

TEST(CoinScreensViewTest, AccessibilityLintIsCleanAndTheBarCarriesItsLabel) {
  PanelRig rig;
  EXPECT_EQ(unnamedControls(rig.view.get()), std::vector<std::string>{});
  const std::vector<SpreadBar*> bars = barsIn(rig.view.get());
  ASSERT_FALSE(bars.empty());
  EXPECT_EQ(bars.front()->accessibleName().toStdString(), "Largest coin holds 98% of the balance");
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(bars.front());
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->role(), QAccessible::Graphic);
  EXPECT_EQ(face->text(QAccessible::Name).toStdString(), "Largest coin holds 98% of the balance");
}

TEST(CoinScreensViewTest, TheSpreadPainterFillsTheRectangles) {
  // One amber coin and one ordinary one, 100 wide: the first 80 pixels are
  // amber up to the gap, the rest in the bar colour.
  SpreadBarData data;
  data.values = std::make_shared<const std::vector<std::int64_t>>(std::vector<std::int64_t>{800, 200});
  data.highlighted = std::make_shared<const std::set<std::size_t>>(std::set<std::size_t>{0});
  data.height = 10;
  data.label = "spread";
  SpreadBar bar(data);
  const SpreadPaint paint = bar.paintInputs();
  // The fills alone, and the whole bar: the same fills, its rounded ends
  // clipped.
  struct Way {
    const char* name;
    void (SpreadBar::*paint)(QPainter&, const QRectF&) const;
    bool cornersClipped;
  };
  for (const Way way : {Way{"the fills", &SpreadBar::paintOn, false}, Way{"the whole bar", &SpreadBar::paintBar, true}}) {
    SCOPED_TRACE(way.name);
    QImage image(100, 10, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    (bar.*way.paint)(painter, QRectF(0, 0, 100, 10));
    painter.end();
    EXPECT_EQ(image.pixel(10, 5), kCoinWarningColour);
    EXPECT_EQ(image.pixel(79, 5), paint.colours.background);
    EXPECT_EQ(image.pixel(90, 5), paint.colours.bar);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), way.cornersClipped ? 0 : 255);
    EXPECT_EQ(qAlpha(image.pixel(99, 9)), way.cornersClipped ? 0 : 255);
    EXPECT_EQ(qAlpha(image.pixel(50, 0)), 255);
  }
}

// The bar paints its picture again only when the repaint rule says so (new
// value or highlight objects, other colours) or its size or direction changed.
TEST(CoinScreensViewTest, TheBarKeepsItsPictureUntilTheRepaintRuleAsksAgain) {
  SpreadBarData data;
  data.values = std::make_shared<const std::vector<std::int64_t>>(std::vector<std::int64_t>{800, 200});
  data.highlighted = std::make_shared<const std::set<std::size_t>>(std::set<std::size_t>{0});
  data.height = 10;
  data.label = "spread";
  SpreadBar bar(data);
  bar.resize(100, 10);
  struct Step {
    const char* name;
    std::function<void()> change;
    int paints;
  };
  const Step steps[] = {
      {"the first paint", [] {}, 1},
      {"painted again unchanged", [] {}, 1},
      {"the same objects handed again", [&] { bar.setData(data); }, 1},
      {"an equal but new list",
       [&] {
         data.values = std::make_shared<const std::vector<std::int64_t>>(*data.values);
         bar.setData(data);
       },
       2},
      {"another width", [&] { bar.resize(120, 10); }, 3},
      {"right to left", [&] { bar.setLayoutDirection(Qt::RightToLeft); }, 4},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const QImage shown = bar.grab().toImage();
    EXPECT_EQ(bar.paints(), step.paints);
    ASSERT_FALSE(shown.isNull());
  }
  // Right to left, the amber coin is at the right end.
  const QImage shown = bar.grab().toImage();
  EXPECT_EQ(shown.pixel(shown.width() - 10, 5), kCoinWarningColour);
  EXPECT_EQ(shown.pixel(10, 5), bar.paintInputs().colours.bar);
}

// Amounts take the monospaced face unless their words are of another script
// than Latin, which that face would draw one letter per cell.
TEST(CoinScreensViewTest, TheDigitsFaceOfAmounts) {
  struct Case {
    const char* text;
    bool monospaced;
  };
  const Case cases[] = {
      {"2,400,000", true},
      {"2,400,000 sats", true},
      {"\u0660\u066B\u0662\u0665 BSV", true},
      {"\u0662\u066C\u0664\u0660\u0660 \u0633\u0627\u062A\u0648\u0634\u064A", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const QFont font = coinDigitsFont(18, QString::fromUtf8(c.text));
    EXPECT_EQ(font.pixelSize(), 18);
    EXPECT_EQ(font.families().contains(QStringLiteral("Menlo")), c.monospaced);
  }
}

// The stepper and the size field stand 24 in from their choice's start,
// under its name, in either direction.
TEST(CoinScreensViewTest, TheSizeOptionsStandUnderTheirChoicesInEitherDirection) {
  const auto distribution = qm::ui::testing::distributionOf({{"big:0", 500'000}, {"a:0", 3'000}, {"b:0", 3'000}});
  const app::CoinSplitPlan plan(distribution, {"big:0"});
  for (const testing::DirectionCase& c : testing::kDirectionCases) {
    testing::ApplicationDirection application(c.application);
    SplitSizeOptions options(englishWords, plan, [](app::CoinSplitPlan) {}, true);
    options.setLayoutDirection(c.window);
    options.resize(320, options.sizeHint().height());
    options.show();
    QApplication::processEvents();
    const auto startOf = [&](QWidget* w) {
      const QRect r(w->mapTo(&options, QPoint(0, 0)), w->size());
      return c.rightToLeft() ? options.width() - 1 - r.right() : r.left();
    };
    EXPECT_EQ(startOf(options.stepper()) - startOf(options.radio(app::SplitSize::perCoin)), 24) << c.name;
    EXPECT_EQ(startOf(options.aboutField()) - startOf(options.radio(app::SplitSize::aboutSats)), 24) << c.name;
  }
}

// A fact row's label stands at its start and its value at its end in either
// direction, also a value of figures only, which has no direction of its
// own.
TEST(CoinScreensViewTest, AFactRowsValueStandsAtItsEndInEitherDirection) {
  for (const testing::DirectionCase& c : testing::kDirectionCases) {
    testing::ApplicationDirection application(c.application);
    CoinRow row(QStringLiteral("Transactions"), QStringLiteral("1"), true);
    row.setLayoutDirection(c.window);
    row.resize(320, row.sizeHint().height());
    row.show();
    QApplication::processEvents();
    const bool rtl = c.rightToLeft();
    const QImage image = row.grab().toImage();
    const QRect value(row.valueLabel()->geometry());
    const QRect label(row.labelLabel()->geometry());
    const testing::InkSpan valueInk = testing::inkSpan(image, value, 0);
    const testing::InkSpan labelInk = testing::inkSpan(image, label, 0);
    ASSERT_TRUE(valueInk.found() && labelInk.found()) << c.name;
    EXPECT_LE(testing::endGap(valueInk, value, rtl), 3) << c.name;
    EXPECT_GT(testing::startGap(valueInk, value, rtl), 40) << c.name;
    EXPECT_LE(testing::startGap(labelInk, label, rtl), 3) << c.name;
  }
}

TEST(CoinScreensViewTest, TheStepperAndTheSizeOptions) {
  const auto distribution = qm::ui::testing::distributionOf({{"big:0", 500'000}, {"a:0", 3'000}, {"b:0", 3'000}});
  app::CoinSplitPlan plan(distribution, {"big:0"});
  std::vector<app::CoinSplitPlan> reported;
  SplitSizeOptions options(englishWords, plan, [&](app::CoinSplitPlan next) { reported.push_back(next); }, true);
  options.show();

  // The stepper while "like my coins" is chosen switches to pieces per coin.
  QTest::mouseClick(options.stepper()->plusButton(), Qt::LeftButton);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported.back().size(), app::SplitSize::perCoin);
  EXPECT_EQ(reported.back().perCoin(), plan.perCoin() + 1);

  // Its bounds.
  struct Bound {
    std::int64_t value;
    bool minus;
    bool plus;
  };
  for (const Bound b : {Bound{2, false, true}, Bound{3, true, true}, Bound{50, true, false}}) {
    SCOPED_TRACE(b.value);
    PiecesStepper stepper(englishWords, {b.value, 2, 50}, [](std::int64_t) {});
    EXPECT_EQ(stepper.minusButton()->isEnabled(), b.minus);
    EXPECT_EQ(stepper.plusButton()->isEnabled(), b.plus);
    EXPECT_FALSE(stepper.minusButton()->accessibleName().isEmpty());
  }

  // A tap in the piece-size field chooses its mode.
  options.setPlan(plan);
  QLineEdit* field = options.aboutField();
  reported.clear();
  QTest::mouseClick(field, Qt::LeftButton);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported.back().size(), app::SplitSize::aboutSats);
  EXPECT_EQ(reported.back().aboutSats(), plan.aboutSats());

  // "500" typed gives a plan of the floor, 1,000; the field keeps "500"
  // when the owner hands back that plan.
  field->selectAll();
  QTest::keyClicks(field, "500");
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back().size(), app::SplitSize::aboutSats);
  EXPECT_EQ(reported.back().aboutSats(), 1'000);
  options.setPlan(reported.back());
  EXPECT_EQ(field->text().toStdString(), "500");
  EXPECT_TRUE(options.radio(app::SplitSize::aboutSats)->isChecked());
  // Letters are not taken.
  QTest::keyClicks(field, "x");
  EXPECT_EQ(field->text().toStdString(), "500");
}

// ---- the lock form ----

struct LockRig {
  explicit LockRig(std::string language = "en") : language(std::move(language)), queue(SnackQueue::create()) {
    auto formats = [this] { return wordsIn(this->language); };
    auto report = std::make_shared<LockCoinsModel*>(nullptr);
    auto* amount = new AmountField(formats(), [report](std::optional<std::int64_t> sats) {
      if (*report != nullptr) (*report)->setSats(sats);
    });
    amount->setBalance(BigInt(1'000'000));
    LockCoinsModel::Deps deps;
    deps.spendable = BigInt(1'000'000);
    deps.chainTipHeight = [this] { return tipRead.future(); };
    deps.onLock = [this](std::int64_t sats, std::int64_t height) {
      locked.emplace_back(sats, height);
      lockAnswer = Completer<std::shared_ptr<const app::worker::CoinsLockedEvent>>();
      return lockAnswer.future();
    };
    deps.confirm = [this](ReclaimConfirmation) { return makeReadyFuture(confirmAnswer); };
    QPointer<AmountField> field = amount;
    deps.amountValid = [field] { return field && !field->validate(); };
    deps.close = [](bool) {};
    deps.snacks = queue->handle();
    deps.formats = formats;
    auto model = std::make_unique<LockCoinsModel>("Savings", std::move(deps), life.ref());
    *report = model.get();
    view = std::make_unique<LockCoinsView>(std::move(model), formats, amount, [] {});
    view->resize(700, 800);
    view->show();
    QApplication::processEvents();
  }
  void typeBlocks(const QString& text) {
    view->blocksField()->selectAll();
    view->blocksField()->del();
    QTest::keyClicks(view->blocksField(), text);
  }

  // The language the form reads in now.
  std::string language;
  Lifetime life;
  std::shared_ptr<SnackQueue> queue;
  Completer<std::optional<std::int64_t>> tipRead;
  bool confirmAnswer = false;
  Completer<std::shared_ptr<const app::worker::CoinsLockedEvent>> lockAnswer;
  std::vector<std::pair<std::int64_t, std::int64_t>> locked;
  std::unique_ptr<LockCoinsView> view;
};

TEST(CoinScreensViewTest, TheLockForm) {
  LockRig rig;
  // Before the height answers: the progress line, the button disabled.
  EXPECT_TRUE(rig.view->heightProgress()->isVisible());
  EXPECT_FALSE(rig.view->lockButton()->isEnabled());
  EXPECT_EQ(rig.view->blocksField()->text().toStdString(), "144");
  rig.tipRead.complete(std::optional<std::int64_t>(800'000));
  ASSERT_TRUE(waitUntil([&] { return rig.view->model().tipLoaded(); }));
  QApplication::processEvents();
  EXPECT_FALSE(rig.view->heightProgress()->isVisible());
  EXPECT_TRUE(rig.view->heightLine()->isVisible());
  EXPECT_EQ(rig.view->heightLine()->text().toStdString().rfind("Unlocks at block 800,144", 0), 0u);
  // No amount yet: still disabled.
  EXPECT_FALSE(rig.view->lockButton()->isEnabled());
  QTest::keyClicks(rig.view->amountField()->lineEdit(), "5000");
  EXPECT_TRUE(rig.view->lockButton()->isEnabled());

  struct Case {
    const char* typed;
    bool valid;
  };
  for (const Case c : {Case{"0", false}, Case{"", false}, Case{"6", true}, Case{"1234567890", true}}) {
    SCOPED_TRACE(c.typed);
    rig.typeBlocks(QString::fromLatin1(c.typed));
    EXPECT_EQ(rig.view->blocksError()->isVisible(), !c.valid);
    EXPECT_EQ(rig.view->heightLine()->isVisible(), c.valid);
    EXPECT_EQ(rig.view->lockButton()->isEnabled(), c.valid);
  }
  // The tenth digit is refused by the field.
  EXPECT_EQ(rig.view->blocksField()->text().toStdString(), "123456789");
  // Nine digits whose lock height reaches 500,000,000 read as no count.
  rig.typeBlocks("499200000");
  EXPECT_TRUE(rig.view->blocksError()->isVisible());
  EXPECT_FALSE(rig.view->lockButton()->isEnabled());
  EXPECT_EQ(rig.view->blocksError()->text().toStdString(), "Enter a whole number of blocks, 1 or more.");
  // Letters are not taken at all.
  rig.typeBlocks("12a");
  EXPECT_EQ(rig.view->blocksField()->text().toStdString(), "12");

  // Cancelling the confirmation locks nothing and keeps the fields.
  QTest::mouseClick(rig.view->lockButton(), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_TRUE(rig.locked.empty());
  EXPECT_EQ(rig.view->blocksField()->text().toStdString(), "12");
  EXPECT_TRUE(rig.view->lockButton()->isEnabled());
  EXPECT_EQ(unnamedControls(rig.view.get()), std::vector<std::string>{});

  // Confirmed: while the lock runs the fields and the button are off and the
  // spinner takes the icon's place in the button.
  rig.confirmAnswer = true;
  EXPECT_FALSE(rig.view->lockSpinner()->isVisible());
  QTest::mouseClick(rig.view->lockButton(), Qt::LeftButton);
  QApplication::processEvents();
  ASSERT_EQ(rig.locked.size(), 1u);
  EXPECT_EQ(rig.locked[0], (std::pair<std::int64_t, std::int64_t>{5'000, 800'012}));
  EXPECT_TRUE(rig.view->lockSpinner()->isVisible());
  EXPECT_EQ(rig.view->lockSpinner()->parentWidget(), rig.view->lockButton());
  EXPECT_TRUE(rig.view->lockButton()->rect().contains(rig.view->lockSpinner()->geometry()));
  EXPECT_FALSE(rig.view->lockButton()->isEnabled());
  EXPECT_FALSE(rig.view->blocksField()->isEnabled());
  EXPECT_FALSE(rig.view->amountField()->isEnabled());
  // Refused: everything back as typed.
  app::worker::CoinsLockedEventKeys refused;
  refused.success = false;
  refused.error = "Insufficient funds";
  rig.lockAnswer.complete(std::make_shared<const app::worker::CoinsLockedEvent>(std::move(refused)));
  ASSERT_TRUE(waitUntil([&] { return !rig.view->model().busy(); }));
  QApplication::processEvents();
  EXPECT_FALSE(rig.view->lockSpinner()->isVisible());
  EXPECT_TRUE(rig.view->lockButton()->isEnabled());
  EXPECT_TRUE(rig.view->blocksField()->isEnabled());
  EXPECT_EQ(rig.view->blocksField()->text().toStdString(), "12");
  EXPECT_EQ(rig.view->amountField()->lineEdit()->text().toStdString(), "5,000");
}

// Changed into Japanese with an amount typed and a count of blocks refused,
// the form shows what a fresh start in Japanese shows, keeping both.
TEST(CoinScreensViewTest, AChangeOfLanguageWritesTheLockFormAsAFreshStartWould) {
  auto use = [](LockRig& rig) {
    rig.tipRead.complete(std::optional<std::int64_t>(800'000));
    ASSERT_TRUE(waitUntil([&] { return rig.view->model().tipLoaded(); }));
    QTest::keyClicks(rig.view->amountField()->lineEdit(), "5000");
    rig.typeBlocks("0");
    QApplication::processEvents();
  };
  LockRig changed;
  use(changed);
  const std::multiset<std::string> english = wordsShown(changed.view.get());
  changed.language = "ja";
  announceLanguageChange(changed.view.get());
  QApplication::processEvents();
  EXPECT_EQ(changed.view->blocksField()->text().toStdString(), "0");
  EXPECT_EQ(changed.view->amountField()->lineEdit()->text().toStdString(), "5,000");
  EXPECT_TRUE(changed.view->blocksError()->isVisible());
  LockRig fresh("ja");
  use(fresh);
  EXPECT_NE(wordsShown(changed.view.get()), english);
  EXPECT_EQ(wordsShown(changed.view.get()), wordsShown(fresh.view.get()));
}

TEST(CoinScreensViewTest, WithoutAChainHeightTheNoticeShows) {
  LockRig rig;
  rig.tipRead.complete(std::optional<std::int64_t>());
  ASSERT_TRUE(waitUntil([&] { return rig.view->model().tipLoaded(); }));
  QApplication::processEvents();
  EXPECT_TRUE(rig.view->heightLine()->isVisible());
  EXPECT_EQ(rig.view->heightLine()->text().toStdString(),
            "The wallet does not know the chain height yet. Try again when it is in sync.");
  EXPECT_FALSE(rig.view->lockButton()->isEnabled());
}

// ---- locked coins ----

app::LockedCoin lockOf(std::string key, std::int64_t sats, std::int64_t height, std::string status = "available") {
  app::LockedCoin coin;
  coin.key = std::move(key);
  coin.sats = BigInt(sats);
  coin.lockHeight = height;
  coin.status = std::move(status);
  coin.scriptBytes = 40;
  return coin;
}

// The locked coins' total, an amount and "BSV" first, starts at the card's
// start edge in either direction.
TEST(CoinScreensViewTest, TheLockedCoinsTotalStartsAtTheStartInEitherDirection) {
  for (const testing::DirectionCase& c : testing::kDirectionCases) {
    testing::ApplicationDirection application(c.application);
    Lifetime life;
    auto queue = SnackQueue::create();
    LocksRecord data;
    data.tip = 800'000;
    data.locks = {lockOf("ready:0", 90'000, 800'000)};
    LockedCoinsSectionModel::Deps deps;
    deps.onUnlock = [](std::string) {
      return makeReadyFuture(std::shared_ptr<const app::worker::CoinsUnlockedEvent>());
    };
    deps.onChanged = [] {};
    deps.snacks = queue->handle();
    deps.formats = englishWords;
    LockedCoinsSection section(std::make_unique<LockedCoinsSectionModel>(data, std::move(deps), life.ref()),
                               englishWords);
    section.setLayoutDirection(c.window);
    section.resize(600, 400);
    section.show();
    QApplication::processEvents();
    auto* total = section.findChild<QLabel*>(QStringLiteral("locksTotal"));
    ASSERT_NE(total, nullptr) << c.name;
    const QImage image = total->grab().toImage();
    const testing::InkSpan ink = testing::inkSpan(image, image.rect(), 0);
    ASSERT_TRUE(ink.found()) << c.name;
    EXPECT_LE(testing::startGap(ink, image.rect(), c.rightToLeft()), 3) << c.name;
    EXPECT_GT(testing::endGap(ink, image.rect(), c.rightToLeft()), 40) << c.name;
  }
}

TEST(CoinScreensViewTest, TheLockedCoinsSectionAndSummary) {
  Lifetime life;
  auto queue = SnackQueue::create();
  LocksRecord data;
  data.tip = 800'000;
  data.fees = {{40, 500}};
  data.locks = {lockOf("ready:0", 90'000, 800'000), lockOf("later:0", 50'000, 800'100),
                lockOf("new:0", 70'000, 800'200, "unproven"), lockOf("dust:0", 500, 700'000)};
  Completer<std::shared_ptr<const app::worker::CoinsUnlockedEvent>> answer;
  int changed = 0;
  LockedCoinsSectionModel::Deps deps;
  deps.onUnlock = [&](std::string) { return answer.future(); };
  deps.onChanged = [&] { ++changed; };
  deps.snacks = queue->handle();
  deps.formats = englishWords;
  LockedCoinsSection section(std::make_unique<LockedCoinsSectionModel>(data, std::move(deps), life.ref()),
                             englishWords);
  section.resize(600, 600);
  section.show();
  QApplication::processEvents();
  ASSERT_NE(section.row("ready:0"), nullptr);
  ASSERT_NE(section.unlockButton("ready:0"), nullptr);
  EXPECT_EQ(section.unlockButton("later:0"), nullptr);
  EXPECT_EQ(section.unlockButton("new:0"), nullptr);
  // The coin worth no more than its fee is in the collapsed group.
  ASSERT_NE(section.findChild<QWidget*>("locks-too-small"), nullptr);
  ASSERT_NE(section.row("dust:0"), nullptr);
  EXPECT_FALSE(section.row("dust:0")->isVisible());
  section.tooSmallToggle()->click();
  EXPECT_TRUE(section.row("dust:0")->isVisible());
  EXPECT_EQ(section.row("dust:0")->findChild<QPushButton*>(), nullptr);
  EXPECT_EQ(unnamedControls(&section), std::vector<std::string>{});

  // One unlock at a time: a spinner on that coin.
  section.unlockButton("ready:0")->click();
  QApplication::processEvents();
  EXPECT_EQ(section.unlockButton("ready:0"), nullptr);
  EXPECT_NE(section.row("ready:0")->findChild<QWidget*>("unlocking"), nullptr);
  answer.complete(std::shared_ptr<const app::worker::CoinsUnlockedEvent>());
  ASSERT_TRUE(waitUntil([&] { return changed == 1; }));

  // The summary: nothing without locks, its lines with them.
  int taps = 0;
  LockedCoinsSummary summary(englishWords(), [&] { ++taps; });
  summary.setData({}, 800'000, {});
  EXPECT_TRUE(summary.isHidden());
  summary.setData(data.locks, data.tip, data.fees);
  EXPECT_FALSE(summary.isHidden());
  EXPECT_EQ(summary.objectName().toStdString(), "locked-coins-summary");
  EXPECT_EQ(summary.linesLabel()->text().count(QLatin1Char('\n')), 3);
  summary.show();
  QTest::mouseClick(&summary, Qt::LeftButton);
  EXPECT_EQ(taps, 1);
}

// The coin pages on a pane's navigator, as the wallet detail screen opens
// them: the locked coins page answers whether an unlock was tried however it
// is left, the lock page answers false when left without locking, and the
// splitting page closes on the navigator's back, the panel reading again.
TEST(CoinScreensViewTest, TheCoinPagesAnswerOnEveryWayBack) {
  Services services;
  auto queue = SnackQueue::create();
  const WalletPageParts parts{services, queue->handle(), englishWords, nullptr};
  Navigator navigator(AnyRoute(Route<NoResult>{
      "root", [](const PageContext&) { return std::make_unique<WidgetPage>(new QWidget()); }, nullptr}));
  NavigatorView pane(navigator);
  pane.resize(900, 700);
  pane.show();
  const auto shown = [&pane]() -> QWidget* {
    for (QWidget* w : pane.findChildren<QWidget*>()) {
      if (w->isVisible() && (dynamic_cast<LockedCoinsScreen*>(w) != nullptr || dynamic_cast<LockCoinsView*>(w) != nullptr ||
                             dynamic_cast<SplittingScreenView*>(w) != nullptr)) {
        return w;
      }
    }
    return nullptr;
  };

  LocksRecord data;
  data.tip = 800'000;
  data.locks = {lockOf("ready:0", 90'000, 800'000)};
  int unlocks = 0;
  LockedCoinsInput locked{"Savings", [&data] { return makeReadyFuture(data); },
                          [&unlocks](std::string) {
                            ++unlocks;
                            app::worker::CoinsUnlockedEventKeys keys;
                            keys.success = true;
                            keys.sats = 89'000;
                            return makeReadyFuture(
                                std::shared_ptr<const app::worker::CoinsUnlockedEvent>(
                                    std::make_shared<const app::worker::CoinsUnlockedEvent>(std::move(keys))));
                          }};
  struct Case {
    const char* name;
    bool unlock;
    bool ownBack;
    bool answer;
  };
  const Case cases[] = {
      {"the navigator's back, nothing tried", false, false, false},
      {"the navigator's back after an unlock", true, false, true},
      {"the page's own back after an unlock", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Future<bool> closed = openLockedCoins(navigator, parts, locked);
    LockedCoinsScreen* page = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      page = dynamic_cast<LockedCoinsScreen*>(shown());
      return page != nullptr && page->section() != nullptr && page->section()->unlockButton("ready:0") != nullptr;
    }));
    if (c.unlock) {
      const int before = unlocks;
      page->section()->unlockButton("ready:0")->click();
      ASSERT_TRUE(waitUntil([&] { return unlocks == before + 1 && queue->current() != nullptr; }));
      EXPECT_EQ(queue->current()->text, "0.00089000 BSV is back in this wallet.");
      queue->dismiss();
    }
    if (c.ownBack) {
      page->bar()->backButton()->click();
    } else {
      navigator.maybePop();
    }
    ASSERT_TRUE(waitUntil([&] { return closed.isCompleted(); }));
    EXPECT_EQ(closed.get(), c.answer);
  }

  // The lock page left by the navigator's back: no lock, false.
  LockCoinsInput lock{"Savings", BigInt(100'000), BigInt(0),
                      [] { return makeReadyFuture(std::optional<std::int64_t>(800'000)); },
                      [](std::int64_t, std::int64_t) {
                        return makeReadyFuture(std::shared_ptr<const app::worker::CoinsLockedEvent>());
                      }};
  Future<bool> lockClosed = openLockCoins(navigator, parts, lock);
  ASSERT_TRUE(waitUntil([&] { return dynamic_cast<LockCoinsView*>(shown()) != nullptr; }));
  navigator.maybePop();
  ASSERT_TRUE(waitUntil([&] { return lockClosed.isCompleted(); }));
  EXPECT_FALSE(lockClosed.get());

  // The splitting page, still running, closed by the navigator's back.
  const auto distribution = qm::ui::testing::distributionOf({{"big:0", 500'000}, {"a:0", 3'000}, {"b:0", 3'000}});
  Completer<app::BenfordSplitResult> split;
  SplitRequest request{app::CoinSplitPlan(distribution, {"big:0"}),
                       [&split](app::CoinSplitPlan) { return split.future(); },
                       [] { return makeReadyFuture(std::vector<app::CoinRecord>{}); }};
  Future<std::optional<NoResult>> splitClosed = navigator.push(splittingRoute(englishWords, request));
  ASSERT_TRUE(waitUntil([&] { return dynamic_cast<SplittingScreenView*>(shown()) != nullptr; }));
  navigator.maybePop();
  ASSERT_TRUE(waitUntil([&] { return splitClosed.isCompleted(); }));
  EXPECT_FALSE(navigator.canPop());
  // The split ends after the page went: nothing to show it on.
  split.complete(app::BenfordSplitResult{BigInt(10), 10, 1});
  QApplication::processEvents();
}

TEST(CoinScreensViewTest, TheSplittingScreenClosesFromEveryView) {
  Lifetime life;
  const auto distribution = qm::ui::testing::distributionOf({{"big:0", 500'000}, {"a:0", 3'000}, {"b:0", 3'000}});
  app::CoinSplitPlan plan(distribution, {"big:0"});
  Completer<app::BenfordSplitResult> split;
  int closes = 0;
  SplittingScreenModel::Deps deps;
  deps.runSplit = [&](app::CoinSplitPlan) { return split.future(); };
  deps.loadCoins = [] {
    return makeFailedFuture<std::vector<app::CoinRecord>>(std::make_exception_ptr(StateError("no coins")));
  };
  deps.close = [&] { ++closes; };
  deps.formats = englishWords;
  SplittingScreenView view(std::make_unique<SplittingScreenModel>(plan, std::move(deps), life.ref()), englishWords);
  view.resize(800, 600);
  view.show();
  QApplication::processEvents();
  EXPECT_EQ(view.body()->objectName().toStdString(), "splitRunning");
  QTest::keyClick(&view, Qt::Key_Escape);
  EXPECT_EQ(closes, 1);
  app::BenfordSplitResult result;
  result.newCoins = 10;
  result.transactions = 1;
  result.feeSats = BigInt(120);
  split.complete(result);
  ASSERT_TRUE(waitUntil([&] { return view.model().view() == SplittingView::done; }));
  QApplication::processEvents();
  EXPECT_EQ(view.body()->objectName().toStdString(), "splitDone");
  // The coins were not readable: only the fee row.
  EXPECT_TRUE(barsIn(view.body()).empty());
  EXPECT_NE(view.body()->findChild<QWidget*>("splitFee"), nullptr);
  QTest::mouseClick(view.body()->findChild<QPushButton*>("splitDoneButton"), Qt::LeftButton);
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(unnamedControls(&view), std::vector<std::string>{});
}

// Offline: the crossed-out wireless icon and its title; "Try again" shows
// the running view before the new attempt ends.
TEST(CoinScreensViewTest, TheSplittingScreenOfflineAndTryAgain) {
  Lifetime life;
  const auto distribution = qm::ui::testing::distributionOf({{"big:0", 500'000}, {"a:0", 3'000}, {"b:0", 3'000}});
  Completer<app::BenfordSplitResult> split;
  SplittingScreenModel::Deps deps;
  deps.runSplit = [&](app::CoinSplitPlan) {
    split = Completer<app::BenfordSplitResult>();
    return split.future();
  };
  deps.loadCoins = [] { return makeReadyFuture(std::vector<app::CoinRecord>{coinOf("p:0", 50'000)}); };
  deps.close = [] {};
  deps.formats = englishWords;
  SplittingScreenView view(
      std::make_unique<SplittingScreenModel>(app::CoinSplitPlan(distribution, {"big:0"}), std::move(deps), life.ref()),
      englishWords);
  view.resize(800, 600);
  view.show();
  QApplication::processEvents();
  split.completeError(std::make_exception_ptr(app::WalletServiceFailure("no fee rate", app::ErrorCode::feeRateUnavailable)));
  ASSERT_TRUE(waitUntil([&] { return view.model().view() == SplittingView::failed; }));
  QApplication::processEvents();
  EXPECT_EQ(view.body()->objectName().toStdString(), "splitFailed");
  EXPECT_NE(view.body()->findChild<QLabel*>("offlineIcon"), nullptr);
  EXPECT_EQ(view.body()->findChild<QLabel*>("splitFailureTitle")->text().toStdString(), "No connection to the network");
  EXPECT_EQ(view.bar()->titleLabel()->text().toStdString(), "Split not done");
  QTest::mouseClick(view.body()->findChild<QPushButton*>("splitTryAgain"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(view.body()->objectName().toStdString(), "splitRunning");
  EXPECT_EQ(view.bar()->titleLabel()->text().toStdString(), "Splitting");
  split.complete(app::BenfordSplitResult{BigInt(90), 10, 1});
  ASSERT_TRUE(waitUntil([&] { return view.model().view() == SplittingView::done; }));
  QApplication::processEvents();
  EXPECT_EQ(view.body()->objectName().toStdString(), "splitDone");
  EXPECT_EQ(barsIn(view.body()).size(), 1u);
  EXPECT_EQ(unnamedControls(&view), std::vector<std::string>{});
}

// The locked coins page, its group of small locks open, and the splitting
// page's result, changed into Japanese, show what they show started in it.
TEST(CoinScreensViewTest, TheCoinPagesFollowAChangeOfLanguage) {
  std::string language = "en";
  auto formats = [&language] { return wordsIn(language); };
  auto queue = SnackQueue::create();
  LocksRecord data;
  data.tip = 800'000;
  data.fees = {{40, 500}};
  data.locks = {lockOf("ready:0", 90'000, 800'000), lockOf("dust:0", 500, 700'000)};
  const auto distribution = qm::ui::testing::distributionOf({{"big:0", 500'000}, {"a:0", 3'000}, {"b:0", 3'000}});
  struct Pages {
    Lifetime life;
    std::unique_ptr<LockedCoinsScreen> locked;
    std::unique_ptr<SplittingScreenView> splitting;
  };
  auto open = [&](Pages& pages) {
    LockedCoinsScreenModel::Deps deps;
    deps.loadLocks = [data] { return makeReadyFuture(data); };
    const LifeRef life = pages.life.ref();
    auto section = [&queue, formats, life](LocksRecord locks, std::function<void()> onChanged) {
      LockedCoinsSectionModel::Deps sectionDeps;
      sectionDeps.onUnlock = [](std::string) {
        return makeReadyFuture(std::shared_ptr<const app::worker::CoinsUnlockedEvent>());
      };
      sectionDeps.onChanged = std::move(onChanged);
      sectionDeps.snacks = queue->handle();
      sectionDeps.formats = formats;
      return std::make_unique<LockedCoinsSectionModel>(std::move(locks), std::move(sectionDeps), life);
    };
    pages.locked = std::make_unique<LockedCoinsScreen>(
        std::make_unique<LockedCoinsScreenModel>("Savings", std::move(deps), life), formats, section, [](bool) {});
    SplittingScreenModel::Deps split;
    split.runSplit = [](app::CoinSplitPlan) { return makeReadyFuture(app::BenfordSplitResult{BigInt(90), 10, 1}); };
    split.loadCoins = [] { return makeReadyFuture(std::vector<app::CoinRecord>{coinOf("p:0", 50'000)}); };
    split.close = [] {};
    split.formats = formats;
    pages.splitting = std::make_unique<SplittingScreenView>(
        std::make_unique<SplittingScreenModel>(app::CoinSplitPlan(distribution, {"big:0"}), std::move(split), life),
        formats);
    for (QWidget* page : {static_cast<QWidget*>(pages.locked.get()), static_cast<QWidget*>(pages.splitting.get())}) {
      page->resize(800, 600);
      page->show();
    }
    ASSERT_TRUE(waitUntil([&] {
      return pages.locked->section() != nullptr && pages.splitting->model().view() == SplittingView::done;
    }));
    pages.locked->section()->tooSmallToggle()->click();
    QApplication::processEvents();
  };
  Pages changed;
  open(changed);
  const std::multiset<std::string> english = wordsShown(changed.locked.get());
  language = "ja";
  announceLanguageChange(changed.locked.get());
  announceLanguageChange(changed.splitting.get());
  QApplication::processEvents();
  EXPECT_TRUE(changed.locked->section()->row("dust:0")->isVisible()) << "the group stays open";
  Pages fresh;
  open(fresh);
  EXPECT_NE(wordsShown(changed.locked.get()), english);
  EXPECT_EQ(wordsShown(changed.locked.get()), wordsShown(fresh.locked.get()));
  EXPECT_EQ(wordsShown(changed.splitting.get()), wordsShown(fresh.splitting.get()));
  EXPECT_EQ(changed.splitting->bar()->titleLabel()->text(), fresh.splitting->bar()->titleLabel()->text());
}

}  // namespace
}  // namespace qm::ui
