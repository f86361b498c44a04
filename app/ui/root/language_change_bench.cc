// A change of language in the program's window: the application over a
// real start-up controller (a stored identity, the wallet worker faked), the
// overview open, 1280 by 800. Timed from the choice, as the language page
// makes it, to the first frame painted in the new language, going between
// English and Arabic (so the direction turns too); beside it, in the same
// run, a relayout of the same window without a change (every layout
// invalidated and asked again, to the first frame painted). The ratio of the two is the cost a
// change of language adds to laying the window out (aim: within 3 times,
// and the change under 100 ms).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QEventLoop>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLayout>

#include "app/l10n/app_locale.h"
#include "app/l10n/locale.h"
#include "app/services/startup/startup_test_support.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/main_window.h"
#include "app/ui/root/app_root_model.h"
#include "app/ui/root/root_test_support.h"
#include "app/ui/root/root_views.h"
#include "app/ui/settings/model/language_screen.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/testing/paint_counter.h"
#include "app/ui/testing/ui_test_environment.h"

namespace language_change_bench {

using qm::ui::testing::PaintCounter;

// The program's window with the overview open, made once for both
// benchmarks over the start-up rig of the main.
struct Window {
  explicit Window(qm::app::testing::StartupRig& rig)
      : model(*rig.controller, qm::ui::AppRootModel::Hooks{}, &locale.override()) {
    locale.resolveCurrent();
    model.setAppLocale(&locale);
    const qm::ui::testing::OpenedApplication opened = qm::ui::testing::openApplication(window, model, 1280, 800);
    if (!opened.reached || opened.shell == nullptr) return;
    opened.shell->shellModel().go("overview");
    settle();
    window.installEventFilter(&counter);
    ready = true;
  }
  ~Window() {
    window.removeEventFilter(&counter);
    window.close();
  }

  // Processes events until the window has painted a frame after `before`.
  void untilPainted(int before) { qm::ui::testing::untilPainted(counter, before); }
  static void settle() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
  }

  qm::l10n::AppLocale locale{nullptr, [] { return std::vector<std::string>{"en"}; }};
  qm::ui::QtLocaleListener direction{locale};
  qm::ui::AppRootModel model;
  qm::ui::MainWindow window{qm::ui::SnackQueue::create()};
  PaintCounter counter;
  bool ready = false;
};

Window* shown = nullptr;

Window& window() { return *shown; }

void BM_LanguageChangeWithTheOverviewOpen(benchmark::State& state) {
  Window& w = window();
  if (!w.ready) {
    state.SkipWithError("the application did not open");
    return;
  }
  bool arabic = false;
  for (auto _ : state) {
    arabic = !arabic;
    const int before = w.counter.paints;
    qm::Future<void> applied = qm::ui::LanguageScreen::apply(w.locale, qm::l10n::Locale::parse(arabic ? "ar" : "en"));
    applied.onComplete([](const qm::Future<void>&) {});
    w.untilPainted(before);
  }
  qm::Future<void> back = qm::ui::LanguageScreen::apply(w.locale, qm::l10n::Locale::parse("en"));
  back.onComplete([](const qm::Future<void>&) {});
  Window::settle();
}
BENCHMARK(BM_LanguageChangeWithTheOverviewOpen)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_RelayoutOfTheSameWindow(benchmark::State& state) {
  Window& w = window();
  if (!w.ready) {
    state.SkipWithError("the application did not open");
    return;
  }
  for (auto _ : state) {
    const int before = w.counter.paints;
    // Every layout of the window computed again, each widget placed anew, as
    // the change does but with every text as it was.
    for (QWidget* widget : w.window.findChildren<QWidget*>()) {
      if (widget->layout() != nullptr) widget->layout()->invalidate();
      QCoreApplication::postEvent(widget, new QEvent(QEvent::LayoutRequest));
    }
    w.window.update();
    w.untilPainted(before);
  }
}
BENCHMARK(BM_RelayoutOfTheSameWindow)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace language_change_bench

int main(int argc, char** argv) {
  return qm::ui::testing::runInUiEnvironment(argc, argv, [&argc, argv] {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    qm::app::testing::StartupRig rig(&qm::ui::testing::uiLoop());
    qm::ui::testing::prepareReturningStart(rig);
    rig.make();
    {
      auto made = std::make_unique<language_change_bench::Window>(rig);
      language_change_bench::shown = made.get();
      benchmark::RunSpecifiedBenchmarks();
      language_change_bench::shown = nullptr;
    }
    rig.run(rig.controller->shutdown());
    benchmark::Shutdown();
    return 0;
  });
}
