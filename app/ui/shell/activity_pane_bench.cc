// The activity pane's scrolling over 100,000 rows: the rows are read through
// the table's fetchMore (2,500 pages of 40) from an in-memory page source,
// then the vertical scroll bar moves by 3 rows 2,000 times after 100 steps
// of warm-up, each step timed around the update, layout, paint and flush.
// Beside it, the same steps in a bare QTableView over a trivial model of
// 100,000 rows of the same texts. Each reports p50, p99 and the maximum of a
// step in milliseconds (gate: no step over 16 ms; aim: within 2 times of the
// bare table), and the pane also the process's resident memory with the
// rows loaded (gate: under 300 MB).

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QtCore/QAbstractTableModel>
#include <QtCore/QElapsedTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTableView>

#include "app/models/db_service.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/shell/activity_pane.h"
#include "app/ui/shell/model/activity_test_support.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/process_memory.h"
#include "testing/private_runtime_folder.h"
#include "wallet/storage/bitcoin_transaction_entity.h"

#ifdef QM_BENCH_XCB
#include <xcb/xcb.h>
#endif

namespace {

using namespace qm;
using namespace qm::ui;

constexpr int kRows = 100'000;
constexpr int kWarmUp = 100;
constexpr int kSteps = 2'000;
constexpr int kStepRows = 3;
constexpr int kRowHeight = 34;

// Slices of one list, newest first, without filtering.
class SlicePages final : public ActivityPageSource {
 public:
  explicit SlicePages(std::vector<app::TransactionInfo> rows) : rows_(std::move(rows)) {}
  Future<app::ActivityPage> page(std::int64_t limit, std::int64_t offset, std::optional<app::ActivityPosition>,
                                 std::optional<bool>, bool) override {
    const auto first = std::min<std::size_t>(static_cast<std::size_t>(offset), rows_.size());
    const auto last = std::min<std::size_t>(first + static_cast<std::size_t>(limit), rows_.size());
    return makeReadyFuture(app::ActivityPage{
        std::vector<app::TransactionInfo>(rows_.begin() + static_cast<std::ptrdiff_t>(first),
                                          rows_.begin() + static_cast<std::ptrdiff_t>(last)),
        std::nullopt});
  }

 private:
  std::vector<app::TransactionInfo> rows_;
};

std::vector<app::TransactionInfo> sampleRows() {
  const char* statuses[] = {"confirmed", "seenOnNetwork", "broadcast", "failed"};
  std::vector<app::TransactionInfo> rows;
  rows.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    rows.push_back(ui::testing::transaction(ui::testing::TxSpec{
        .txid = ui::testing::txidOf(i),
        .walletId = i % 3 == 0 ? "w2" : "w1",
        .incoming = i % 2 == 0,
        .outgoing = i % 2 != 0,
        .amount = 1000 + i * 7,
        .status = statuses[i % 4],
        .confirmations = i % 4 == 0 ? 3 : 0,
        .marker = "12D3KooWPeer" + std::to_string(i % 50)}));
  }
  return rows;
}

struct Steps {
  double p50 = 0;
  double p99 = 0;
  double max = 0;
  // The slowest step's time on this thread's processor: far below `max`
  // means the step waited for the machine, not for its own work.
  double maxCpu = 0;
};

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct ThreadCounts {
  long minorFaults = 0;
  long majorFaults = 0;
  long preempted = 0;
  long waited = 0;
};

ThreadCounts threadCounts() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return ThreadCounts{usage.ru_minflt, usage.ru_majflt, usage.ru_nivcsw, usage.ru_nvcsw};
}

// What ran during a step: the events the application delivered, by type,
// and for timers by receiver, so a slow step can be told apart (a timer's
// cache clean-up, a relayout, a page arriving) from one the machine held up.
class StepProbe final : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const int type = static_cast<int>(event->type());
    if (type == QEvent::Timer) {
      ++timers[watched->metaObject()->className()];
    } else {
      ++events[type];
    }
    return false;
  }
  std::string summary() const {
    std::string out;
    for (const auto& [type, count] : events) out += " e" + std::to_string(type) + "x" + std::to_string(count);
    for (const auto& [name, count] : timers) out += " timer:" + name + "x" + std::to_string(count);
    return out;
  }
  void clear() {
    events.clear();
    timers.clear();
  }
  std::map<int, int> events;
  std::map<std::string, int> timers;
};

struct StepRecord {
  double ms = 0;
  double cpuMs = 0;
  long minorFaults = 0;
  long majorFaults = 0;
  long preempted = 0;
  long waited = 0;
  // The step's two parts: the scroll bar's move with what it calls at
  // once, and the frame (the update processed: layout, paint and flush).
  double moveMs = 0;
  double frameMs = 0;
  int rowsBefore = 0;
  int rowsAfter = 0;
  std::string ran;
};

// Between steps, untimed: waits until the X server has handled every request
// so far (the previous frame's image among them) and lets Qt read its
// answers, as the interval of a display's refresh would. Steps taken back to
// back instead (QM_SCROLL_BACK_TO_BACK set) each wait for the server to
// finish with the step before: that measures how soon the server runs, not
// the frame. Nothing to wait for off X (the offscreen platform).
void letTheDisplayCatchUp() {
#ifdef QM_BENCH_XCB
  static const bool backToBack = qEnvironmentVariableIsSet("QM_SCROLL_BACK_TO_BACK");
  if (backToBack) return;
  // The offscreen platform may answer as an X11 application with no
  // connection to any server.
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) return;
  xcb_connection_t* connection = x11->connection();
  if (connection == nullptr) return;
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  QCoreApplication::processEvents();
#endif
}

// Moves `table` down by three rows per step, wrapping at the end. The
// slowest steps are written to the error stream with what ran in them.
Steps scroll(QTableView& table, const char* name) {
  QScrollBar* bar = table.verticalScrollBar();
  std::vector<StepRecord> records;
  records.reserve(kSteps);
  StepProbe probe;
  QCoreApplication::instance()->installEventFilter(&probe);
  for (int step = 0; step < kWarmUp + kSteps; ++step) {
    letTheDisplayCatchUp();
    probe.clear();
    StepRecord record;
    record.rowsBefore = table.model()->rowCount();
    const ThreadCounts countsBefore = threadCounts();
    const double cpuBefore = threadCpuMs();
    QElapsedTimer timer;
    timer.start();
    int next = bar->value() + kStepRows * kRowHeight;
    if (next > bar->maximum()) next = 0;
    bar->setValue(next);
    // All of the rows area, as when the handle jumps farther than a screen:
    // the worst frame a step can give.
    table.viewport()->update();
    const qint64 moved = timer.nsecsElapsed();
    QCoreApplication::processEvents();
    record.ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    record.moveMs = static_cast<double>(moved) / 1e6;
    record.frameMs = record.ms - record.moveMs;
    record.cpuMs = threadCpuMs() - cpuBefore;
    const ThreadCounts countsAfter = threadCounts();
    record.minorFaults = countsAfter.minorFaults - countsBefore.minorFaults;
    record.majorFaults = countsAfter.majorFaults - countsBefore.majorFaults;
    record.preempted = countsAfter.preempted - countsBefore.preempted;
    record.waited = countsAfter.waited - countsBefore.waited;
    record.rowsAfter = table.model()->rowCount();
    if (step >= kWarmUp) {
      record.ran = probe.summary();
      records.push_back(std::move(record));
    }
  }
  QCoreApplication::instance()->removeEventFilter(&probe);
  std::vector<double> times;
  times.reserve(records.size());
  for (const StepRecord& r : records) times.push_back(r.ms);
  std::sort(times.begin(), times.end());
  std::sort(records.begin(), records.end(), [](const StepRecord& a, const StepRecord& b) { return a.ms > b.ms; });
  const auto print = [name](const char* what, const StepRecord& r) {
    std::fprintf(stderr,
                 "%s %s step: %.2f ms wall (move %.2f, frame %.2f), %.2f ms cpu, %ld minor faults, "
                 "%ld major, %ld preempted, %ld waits, rows %d->%d;%s\n",
                 name, what, r.ms, r.moveMs, r.frameMs, r.cpuMs, r.minorFaults, r.majorFaults,
                 r.preempted, r.waited, r.rowsBefore, r.rowsAfter, r.ran.c_str());
  };
  for (std::size_t i = 0; i < std::min<std::size_t>(5, records.size()); ++i) print("slow", records[i]);
  print("median", records[records.size() / 2]);
  return Steps{times[times.size() / 2], times[times.size() * 99 / 100], times.back(), records.front().cpuMs};
}

void report(benchmark::State& state, const Steps& steps) {
  state.counters["p50_ms"] = steps.p50;
  state.counters["p99_ms"] = steps.p99;
  state.counters["max_ms"] = steps.max;
  state.counters["max_step_cpu_ms"] = steps.maxCpu;
}

void BM_ActivityPaneScroll100k(benchmark::State& state) {
  auto loop = EventLoop::createVirtual();
  auto snacks = SnackQueue::create();
  auto pages = std::make_shared<SlicePages>(sampleRows());
  auto model = std::make_unique<ActivityPaneModel>(
      ui::testing::fakeActivityDeps(pages, std::make_shared<ui::testing::RecordingResolver>(), "en",
                                    snacks->handle(), std::make_shared<FakeClipboardBackend>()),
      std::vector<app::WalletInfo>{ui::testing::walletNamed("w1", "Everyday"),
                                   ui::testing::walletNamed("w2", "Savings")});
  ActivityPane pane(std::move(model), nullptr, nullptr);
  pane.resize(1200, 800);
  pane.show();
  loop->runUntilIdle();
  QAbstractItemModel* rows = pane.table()->model();
  QElapsedTimer loading;
  loading.start();
  while (rows->canFetchMore(QModelIndex())) {
    rows->fetchMore(QModelIndex());
    loop->runUntilIdle();
  }
  QCoreApplication::processEvents();
  const double loadSeconds = static_cast<double>(loading.nsecsElapsed()) / 1e9;
  Steps steps;
  for (auto _ : state) steps = scroll(*pane.table(), "pane");
  report(state, steps);
  state.counters["rows"] = rows->rowCount();
  state.counters["load_s"] = loadSeconds;
  state.counters["rss_mb"] = static_cast<double>(host::residentMemoryBytes().value_or(0)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ActivityPaneScroll100k)->Iterations(1)->Unit(benchmark::kMillisecond);

// The check against the real store: the same 100,000 rows written through
// the wallet storage into a wallet database, then read into the pane through
// fetchMore from the program's own page source. Reports the load's time.
void BM_ActivityPaneLoadFromStore100k(benchmark::State& state) {
  auto loop = EventLoop::createVirtual();
  db::testing::TempDir dir;
  std::shared_ptr<db::Database> database =
      db::Database::open({dir.path(), "activity_bench", app::DbService::walletSchemas()});
  const std::vector<app::TransactionInfo> rows = sampleRows();
  database->writeTxnSync([&] {
    auto store = wallet::bitcoinTransactionEntitys(*database);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const app::TransactionInfo& tx = rows[i];
      wallet::BitcoinTransactionEntity row;
      row.walletId = tx.walletId;
      row.txid = tx.txid;
      row.netAmount = tx.amount.toString();
      row.totalInput = "0";
      row.totalOutput = "0";
      row.fee = "0";
      row.isIncoming = tx.isIncoming;
      row.isOutgoing = tx.isOutgoing;
      row.status = tx.status;
      row.counterpartyMarker = tx.counterpartyMarker;
      // Newest first is the first row.
      row.createdAt = tx.time - Duration::seconds(static_cast<std::int64_t>(i));
      store.put(row);
    }
    return 0;
  });
  auto snacks = SnackQueue::create();
  auto pages =
      std::make_shared<WalletDatabasePages>([database] { return app::WalletQueryService(database); });
  for (auto _ : state) {
    app::WalletQueryService::clearCaches();
    auto model = std::make_unique<ActivityPaneModel>(
        ui::testing::fakeActivityDeps(pages, std::make_shared<ui::testing::RecordingResolver>(), "en",
                                      snacks->handle(), std::make_shared<FakeClipboardBackend>()),
        std::vector<app::WalletInfo>{ui::testing::walletNamed("w1", "Everyday"),
                                     ui::testing::walletNamed("w2", "Savings")});
    ActivityPane pane(std::move(model), nullptr, nullptr);
    pane.resize(1200, 800);
    pane.show();
    QElapsedTimer loading;
    loading.start();
    loop->runUntilIdle();
    QAbstractItemModel* table = pane.table()->model();
    while (table->canFetchMore(QModelIndex())) {
      table->fetchMore(QModelIndex());
      loop->runUntilIdle();
    }
    QCoreApplication::processEvents();
    state.counters["load_s"] = static_cast<double>(loading.nsecsElapsed()) / 1e9;
    state.counters["rows"] = table->rowCount();
  }
}
BENCHMARK(BM_ActivityPaneLoadFromStore100k)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same texts, one QStringList per row, in a model that does nothing else.
class TrivialModel final : public QAbstractTableModel {
 public:
  TrivialModel() {
    texts_.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
      texts_.push_back({QStringLiteral("Nov 14 22:13"), QStringLiteral("Peer %1").arg(i % 50),
                        i % 3 == 0 ? QStringLiteral("Savings") : QStringLiteral("Everyday"),
                        QStringLiteral("Confirmed"), QStringLiteral("+%L1").arg(1000 + i * 7)});
    }
  }
  int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : kRows; }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 5; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole) return QVariant();
    return texts_[static_cast<std::size_t>(index.row())][index.column()];
  }

 private:
  std::vector<QStringList> texts_;
};

void BM_BareTableScroll100k(benchmark::State& state) {
  TrivialModel model;
  QTableView table;
  table.setModel(&model);
  table.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  table.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table.verticalHeader()->setDefaultSectionSize(kRowHeight);
  table.resize(1200, 800);
  table.show();
  QCoreApplication::processEvents();
  Steps steps;
  for (auto _ : state) steps = scroll(table, "bare");
  report(state, steps);
}
BENCHMARK(BM_BareTableScroll100k)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const qm::testing::PrivateRuntimeFolder runtime;
  QApplication app(argc, argv);
  // The program's style and theme, for the pane and the bare table alike.
  qm::ui::applyApplicationTheme(qm::ui::desktopTheme(*qm::ui::blueDarkOneTheme()));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
