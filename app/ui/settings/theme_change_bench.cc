// A theme change from the appearance page: a window holding a table of
// 10,000 transaction rows beside the appearance page, the theme manager
// followed by the window as the program does (motion reduced, so the change
// is applied at once rather than faded). Timed, 10 times each after one
// warm-up, from the press of a theme row to the first frame painted in the
// new theme (the X server has handled the frame when a display exists);
// beside it, ThemeManager::setBuiltIn alone (no window following) and a
// bare repolish of the same window (every widget unpolished and polished
// again by its style, then the frame). Prints the medians in milliseconds
// and the ratio of the theme change to the bare repolish (aim: the change
// under 250 ms).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <QtCore/QElapsedTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QStandardItemModel>
#include <QtGui/qguiapplication_platform.h>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTableView>

#include "app/ui/settings/choice_settings_views.h"
#include "app/ui/style/theme_follower.h"
#include "app/ui/theme/theme_manager.h"
#include "app/l10n/catalogue.h"
#include "platform/async/event_loop.h"
#include "platform/host/preferences.h"

#ifdef QM_BENCH_XCB
#include <xcb/xcb.h>
#endif

namespace theme_change_bench {

using namespace qm;
using namespace qm::ui;

constexpr int kRows = 10'000;
constexpr int kRuns = 10;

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

std::unique_ptr<QStandardItemModel> transactions() {
  auto model = std::make_unique<QStandardItemModel>(kRows, 4);
  for (int row = 0; row < kRows; ++row) {
    model->setItem(row, 0, new QStandardItem(QString("2026-11-%1 12:%2").arg(1 + row % 28).arg(row % 60, 2, 10, QChar('0'))));
    model->setItem(row, 1, new QStandardItem(QString("Payment %1").arg(row)));
    model->setItem(row, 2, new QStandardItem(QString::number((row * 7919) % 100000) + " sats"));
    model->setItem(row, 3, new QStandardItem(row % 9 == 0 ? "broadcast" : "confirmed"));
  }
  return model;
}

int run(int argc, char** argv) {
  qputenv("QUILLMOOR_REDUCE_MOTION", "1");
  // Under Xvfb the caller names the xcb platform; without a display the
  // offscreen one still gives the figures (without the server's part).
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  auto loop = EventLoop::createVirtual();
  auto preferences = std::make_shared<host::InMemoryPreferences>();
  auto manager = std::make_shared<ThemeManager>(preferences);
  const std::unique_ptr<QStandardItemModel> rows = transactions();

  QWidget window;
  auto* layout = new QHBoxLayout(&window);
  auto* table = new QTableView(&window);
  table->setModel(rows.get());
  layout->addWidget(table, 2);
  auto formats = [] { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); };
  auto* page = new ThemeSelectionView(std::make_unique<ThemeSelectionScreen>(ThemeSelectionScreen::Deps{manager, nullptr, formats}));
  layout->addWidget(page, 1);
  ThemeFollower follower(manager, &window);
  window.resize(1280, 800);
  window.show();
  frameShown(window);

  // The row of the theme that is not in use (Light and Blue Dark One in turn).
  auto press = [&page](int run) {
    const std::vector<QPushButton*>& buttons = page->rows();
    QPushButton* target = buttons[run % 2 == 0 ? 3 : 0];
    target->click();
  };
  std::vector<double> change;
  int changed = 0;
  for (int i = 0; i <= kRuns; ++i) {
    const QColor before = QApplication::palette().color(QPalette::Window);
    QElapsedTimer timer;
    timer.start();
    press(i);
    frameShown(window);
    if (i > 0) change.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    if (i > 0 && QApplication::palette().color(QPalette::Window) != before) ++changed;
  }

  // The manager alone: the window no longer follows it.
  auto alone = std::make_shared<ThemeManager>(preferences);
  std::vector<double> setOnly;
  for (int i = 0; i <= kRuns; ++i) {
    QElapsedTimer timer;
    timer.start();
    alone->setBuiltIn(i % 2 == 0 ? BuiltInTheme::light : BuiltInTheme::blueDarkOne);
    if (i > 0) setOnly.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
  loop->runUntilIdle();

  std::vector<double> repolish;
  for (int i = 0; i <= kRuns; ++i) {
    QElapsedTimer timer;
    timer.start();
    for (QWidget* w : window.findChildren<QWidget*>()) {
      w->style()->unpolish(w);
      w->style()->polish(w);
    }
    window.style()->unpolish(&window);
    window.style()->polish(&window);
    frameShown(window);
    if (i > 0) repolish.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
  const double changeMs = median(change);
  const double setMs = median(setOnly);
  const double repolishMs = median(repolish);
  std::printf("theme change from the appearance page (press to frame): median %.1f ms (aim: under 250)\n", changeMs);
  std::printf("ThemeManager::setBuiltIn alone: median %.3f ms\n", setMs);
  std::printf("bare repolish of the same window and its frame: median %.1f ms\n", repolishMs);
  std::printf("ratio change / bare repolish: %.2f\n", repolishMs > 0 ? changeMs / repolishMs : 0.0);
  std::printf("timed presses that changed the window's theme: %d of %d\n", changed, kRuns);
  std::printf("platform: %s, rows: %d, runs: %d\n", qPrintable(QGuiApplication::platformName()), kRows, kRuns);
  return 0;
}

}  // namespace theme_change_bench

int main(int argc, char** argv) { return theme_change_bench::run(argc, argv); }
