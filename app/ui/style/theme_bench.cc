// Changing the theme of a window that holds about 500 widgets (a sample page
// of buttons, fields, chips, a list, a card, a dialog and icons, repeated),
// from the call until the window is repainted, beside a bare
// QApplication::setPalette of the same palette on the same window and its
// repaint; the animated change (picture, theme, fade started); and the
// welcome theme's scheme computed from its seed.

#include <benchmark/benchmark.h>

#include <QtCore/QVariantAnimation>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/theme_change.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/shared_component_themes.h"
#include "app/ui/theme/welcome_theme.h"
#include "testing/private_runtime_folder.h"

namespace {

using namespace qm::ui;

// Builds one page whose widgets are parented to the page, its card or its dialog, so deleting the
// page deletes them and a recursive findChildren from the window counts them. The marking calls
// (setTextRole, setButtonKind, markChip and so on) come before the window is first shown, so the
// fixture's first show already covers them.
QWidget* samplePage(QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  auto* heading = new QLabel(QStringLiteral("Everyday spending"), page);
  setTextRole(heading, TextRole::headlineSmall);
  layout->addWidget(heading);
  auto* buttons = new QHBoxLayout();
  const ButtonKind kinds[] = {ButtonKind::elevated, ButtonKind::filled, ButtonKind::outlined, ButtonKind::text};
  for (ButtonKind kind : kinds) {
    auto* b = new QPushButton(QStringLiteral("Send"), page);
    setButtonKind(b, kind);
    buttons->addWidget(b);
  }
  layout->addLayout(buttons);
  auto* field = new QLineEdit(page);
  field->setPlaceholderText(QStringLiteral("Amount in BSV"));
  layout->addWidget(field);
  auto* bad = new QLineEdit(QStringLiteral("0.5 BSVx"), page);
  setFieldError(bad, true);
  layout->addWidget(bad);
  auto* chips = new QHBoxLayout();
  for (const char* text : {"All", "Sent", "Received"}) {
    auto* chip = new QPushButton(QString::fromUtf8(text), page);
    markChip(chip);
    chips->addWidget(chip);
  }
  layout->addLayout(chips);
  auto* list = new QListWidget(page);
  list->addItems({"Ann Example", "Coffee stand", "Rent share", "Bookshop", "Refund"});
  // Row 2 counts from zero, so "Rent share" is the current row and one row is drawn in its
  // selected state.
  list->setCurrentRow(2);
  list->setFixedHeight(120);
  layout->addWidget(list);
  auto* icons = new QHBoxLayout();
  for (const char* name : {"copy", "download", "refresh", "search", "key", "wallet", "lock", "send"}) {
    auto* icon = new QPushButton(page);
    icon->setIcon(IconProvider::icon(name));
    setButtonKind(icon, ButtonKind::text);
    icons->addWidget(icon);
  }
  layout->addLayout(icons);
  auto* card = new QFrame(page);
  markCard(card);
  auto* cardLayout = new QVBoxLayout(card);
  for (const char* text : {"Balance", "0.0421 BSV in 12 coins"}) {
    auto* l = new QLabel(QString::fromUtf8(text), card);
    setTextRole(l, TextRole::bodyMedium);
    cardLayout->addWidget(l);
  }
  layout->addWidget(card);
  auto* dialog = new QFrame(page);
  markDialogSurface(dialog);
  auto* dialogLayout = new QVBoxLayout(dialog);
  auto* title = new QLabel(QStringLiteral("Remove this contact?"), dialog);
  setTextRole(title, TextRole::titleLarge);
  dialogLayout->addWidget(title);
  auto* remove = new QPushButton(QStringLiteral("Remove"), dialog);
  setButtonKind(remove, ButtonKind::elevated);
  dialogLayout->addWidget(remove);
  layout->addWidget(dialog);
  return page;
}

// The state the window benchmarks share: one window, the two themes they switch between, and the
// widget count they report as a counter.
struct Fixture {
  std::unique_ptr<QWidget> window;
  std::shared_ptr<const Theme> themes[2];
  int widgets = 0;
};

// Built on first use and then kept, so the cost of making the themes and pages stays out of the
// timed loops. It needs a living QApplication, and themes[0] is the theme in place when it
// returns.
Fixture& fixture() {
  static Fixture f = [] {
    Fixture out;
    out.themes[0] = withSharedComponentThemes(*desktopTheme(*blueDarkOneTheme()));
    out.themes[1] = withSharedComponentThemes(*desktopTheme(*lightTheme()));
    applyApplicationTheme(out.themes[0]);
    out.window = std::make_unique<QWidget>();
    auto* grid = new QGridLayout(out.window.get());
    int pages = 0;
    // The count is checked only between whole pages, so the window ends at or somewhat above 500
    // widgets. Pages fill rows of four: page index 5 goes to row 5 / 4 = 1, column 5 % 4 = 1.
    while (static_cast<int>(out.window->findChildren<QWidget*>().size()) < 500) {
      grid->addWidget(samplePage(out.window.get()), pages / 4, pages % 4);
      ++pages;
    }
    out.window->resize(1800, 1500);
    out.window->show();
    // Lets the first show, layout and paint happen here, so that the first timed pass does not pay
    // for them.
    QApplication::processEvents();
    out.widgets = static_cast<int>(out.window->findChildren<QWidget*>().size());
    return out;
  }();
  return f;
}

// Brings the work a change leaves pending into the timed pass. Posted events go first, so what
// they alter is in place for the painting; repaint() then paints before it returns, where update()
// would only schedule it.
void finishWork(QWidget* window) {
  QCoreApplication::sendPostedEvents();
  window->repaint();
}

void BM_ThemeChangeOfTheWindow(benchmark::State& state) {
  Fixture& f = fixture();
  // The index runs 1, 0, 1, 0, so from the second pass on each pass switches away from the theme
  // the pass before it applied.
  int next = 1;
  for (auto _ : state) {
    applyApplicationTheme(f.themes[next]);
    finishWork(f.window.get());
    next = 1 - next;
  }
  state.counters["widgets"] = f.widgets;
}
// Measured by the wall clock, for at least two seconds, to even out passes that take milliseconds.
BENCHMARK(BM_ThemeChangeOfTheWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_BareSetPaletteOfTheSamePalette(benchmark::State& state) {
  Fixture& f = fixture();
  // Both palettes are worked out before the loop, so the timing holds only setPalette and the
  // repaint that follows.
  const QPalette palettes[2] = {paletteFor(*f.themes[0]), paletteFor(*f.themes[1])};
  int next = 1;
  for (auto _ : state) {
    QApplication::setPalette(palettes[next]);
    finishWork(f.window.get());
    next = 1 - next;
  }
  state.counters["widgets"] = f.widgets;
}
BENCHMARK(BM_BareSetPaletteOfTheSamePalette)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_AnimatedThemeChangeStart(benchmark::State& state) {
  Fixture& f = fixture();
  int next = 1;
  for (auto _ : state) {
    const auto theme = f.themes[next];
    ThemeChange::run(f.window.get(), [theme] { applyApplicationTheme(theme); }, false);
    finishWork(f.window.get());
    // Jumps the fade to its end, which hides the picture. Otherwise the next pass would start with
    // a fade still running and time the replacement of a picture instead of a fresh start. No fade
    // is under way if the window is not visible, hence the null check.
    if (QVariantAnimation* fade = ThemeChange::fadeOf(f.window.get())) fade->setCurrentTime(fade->duration());
    next = 1 - next;
  }
  state.counters["widgets"] = f.widgets;
}
BENCHMARK(BM_AnimatedThemeChangeStart)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_WelcomeScheme(benchmark::State& state) {
  // DoNotOptimize keeps the unused result alive, so the compiler cannot drop the call being timed.
  for (auto _ : state) benchmark::DoNotOptimize(welcomeScheme());
}
BENCHMARK(BM_WelcomeScheme)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform plugin while QApplication is constructed, so this must come first. A
  // platform already set in the environment wins.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Declared before the application, so it is destroyed after it.
  const qm::testing::PrivateRuntimeFolder runtime;
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  // QApplication and Initialize have each taken the arguments they know out of argv by now;
  // whatever is left ends the run with exit code 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The fixture is a static and outlives `app`, but a QWidget must be destroyed while the
  // application still exists, so the window goes here.
  fixture().window.reset();
  return 0;
}
