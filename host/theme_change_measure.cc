#include "host/theme_change_measure.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QWidget>

#include "app/ui/settings/choice_settings_views.h"
#include "app/ui/theme/theme_manager.h"
#include "platform/host/preferences.h"

#ifdef QM_BENCH_XCB
#include <xcb/xcb.h>
#endif

namespace qm::host {
namespace {

constexpr int kRuns = 10;
// How long the settings pane may take to show its appearance page.
constexpr qint64 kPageWaitMs = 20'000;

// Waits until the X server has handled everything sent so far (the frame
// among it); off X, only Qt's own queue is run.
void frameShown(QWidget& window) {
  window.repaint();
  QCoreApplication::processEvents();
#ifdef QM_BENCH_XCB
  auto* x11 = QGuiApplication::platformName() == "xcb" ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                                      : nullptr;
  if (xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr) {
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  }
#endif
  QCoreApplication::processEvents();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double msSince(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

// The appearance page the settings pane shows, once it is on screen.
ui::ThemeSelectionView* appearancePage(QWidget& window) {
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < kPageWaitMs) {
    // The view has no meta-object of its own, so Qt's typed look-up would
    // take any widget for it.
    for (QWidget* w : window.findChildren<QWidget*>()) {
      auto* page = dynamic_cast<ui::ThemeSelectionView*>(w);
      if (page != nullptr && page->isVisible() && page->rows().size() >= 4) return page;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return nullptr;
}

int measure(QWidget& window) {
  auto* settings = window.findChild<QAbstractButton*>(QStringLiteral("sidebarSettings"));
  if (settings == nullptr) {
    std::fprintf(stderr, "theme-change: the window has no settings row\n");
    return 1;
  }
  settings->click();
  ui::ThemeSelectionView* page = appearancePage(window);
  if (page == nullptr) {
    std::fprintf(stderr, "theme-change: the settings pane showed no appearance page\n");
    return 1;
  }
  frameShown(window);

  // The row of the theme that is not in use (Blue Dark One and Light in
  // turn), pressed as a person would.
  std::vector<double> change;
  int changed = 0;
  for (int i = 0; i <= kRuns; ++i) {
    const QColor before = QApplication::palette().color(QPalette::Window);
    // The pane may build its page again after a change: found each time.
    page = appearancePage(window);
    if (page == nullptr) {
      std::fprintf(stderr, "theme-change: the appearance page went away\n");
      return 1;
    }
    QPushButton* target = page->rows()[i % 2 == 0 ? 3 : 0];
    QElapsedTimer timer;
    timer.start();
    target->click();
    frameShown(window);
    if (i > 0) change.push_back(msSince(timer));
    if (i > 0 && QApplication::palette().color(QPalette::Window) != before) ++changed;
  }

  // The manager alone, followed by nothing.
  auto alone = std::make_shared<ui::ThemeManager>(std::make_shared<InMemoryPreferences>());
  std::vector<double> setOnly;
  for (int i = 0; i <= kRuns; ++i) {
    QElapsedTimer timer;
    timer.start();
    alone->setBuiltIn(i % 2 == 0 ? ui::BuiltInTheme::light : ui::BuiltInTheme::blueDarkOne);
    if (i > 0) setOnly.push_back(msSince(timer));
  }

  // Every widget of the same window unpolished and polished again by its
  // style, then the frame.
  std::vector<double> repolish;
  int widgets = 0;
  for (int i = 0; i <= kRuns; ++i) {
    QElapsedTimer timer;
    timer.start();
    const QList<QWidget*> all = window.findChildren<QWidget*>();
    widgets = static_cast<int>(all.size()) + 1;
    for (QWidget* w : all) {
      w->style()->unpolish(w);
      w->style()->polish(w);
    }
    window.style()->unpolish(&window);
    window.style()->polish(&window);
    frameShown(window);
    if (i > 0) repolish.push_back(msSince(timer));
  }

  const double changeMs = median(change);
  const double setMs = median(setOnly);
  const double repolishMs = median(repolish);
  std::printf("theme change from the appearance page of the main window (press to frame): median %.1f ms (aim: under 250)\n",
              changeMs);
  std::printf("ThemeManager::setBuiltIn alone: median %.3f ms\n", setMs);
  std::printf("bare repolish of the same window and its frame: median %.1f ms\n", repolishMs);
  std::printf("ratio change / bare repolish: %.2f\n", repolishMs > 0 ? changeMs / repolishMs : 0.0);
  std::printf("timed presses that changed the window's theme: %d of %d\n", changed, kRuns);
  std::printf("platform: %s, widgets in the window: %d, runs: %d\n", qPrintable(QGuiApplication::platformName()),
              widgets, kRuns);
  std::fflush(stdout);
  return changed == kRuns ? 0 : 1;
}

}  // namespace

void measureThemeChange(QWidget& window, std::function<void(int status)> done) {
  // After the frame that showed the wallet has been handed over.
  QTimer::singleShot(0, &window, [&window, done = std::move(done)] { done(measure(window)); });
}

}  // namespace qm::host
