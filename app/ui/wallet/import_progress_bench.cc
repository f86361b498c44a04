// 10,000 import progress events through the progress page (its model and
// its view, offscreen), delivered in bursts of 100 with the window's events
// processed after each burst, beside the same events delivered the same way
// to a bare struct. The view lays itself out at most once per burst; the
// ratio of the two is the figure that matters (aim: within 2 times).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <QtCore/QCoreApplication>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/ui/wallet/import_progress_view.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/host/secure_storage.h"

// Qt's keyword macro would rename the fake worker's member.
#pragma push_macro("emit")
#undef emit
#include "app/services/coin_services_test_support.h"

namespace {

using namespace qm;
namespace w = app::worker;

constexpr int kEvents = 10'000;
constexpr int kBurst = 100;

struct ImportBenchFixture {
  ImportBenchFixture() : rig([](const ValueMap&) { return qm::testing::FakeWalletReply{}; }) {}

  std::vector<w::WalletMessagePtr> eventsOf(const std::string& walletId) const {
    std::vector<w::WalletMessagePtr> out;
    out.reserve(kEvents);
    for (int i = 0; i < kEvents; ++i) {
      const bool recording = i >= kEvents / 2;
      out.push_back(std::make_shared<const w::WalletImportProgressEvent>(w::WalletImportProgressKeys{
          .walletId = walletId,
          .phase = "scan",
          .step = recording ? wallet::ImportStep::recording : wallet::ImportStep::fetching,
          .progress = static_cast<double>(i) / kEvents,
          .addressesFound = 40,
          .totalAddresses = 40,
          .addressesLookedUp = 100,
          .transactionsProcessed = recording ? i - kEvents / 2 : i,
          .totalTransactions = kEvents / 2}));
    }
    return out;
  }

  app::testing::CoinServicesRig rig;
  // Made once: each message draws a unique id, which costs more than
  // following it. The stream hands them to the page as the facade would
  // after its filter by wallet id, so one id serves every run.
  std::vector<w::WalletMessagePtr> events = eventsOf("w-bench");
};

ImportBenchFixture& importFixture() {
  static ImportBenchFixture* f = new ImportBenchFixture();
  return *f;
}

// A progress model of the fixture's wallet, started, following `events`.
std::shared_ptr<ui::WalletImportProgressModel> startedModel(ImportBenchFixture& f,
                                                            StreamController<w::WalletMessagePtr>& events,
                                                            ui::Lifetime& life) {
  ui::WalletImportProgressModel::Deps deps;
  auto facade = f.rig.facade;
  deps.wallet = [facade] { return facade; };
  auto stream = events.stream();
  deps.importEvents = [stream](const std::string&) { return stream; };
  deps.formats = [] { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); };
  ui::WalletImportRequest request;
  request.walletName = "Bench";
  request.xpriv = host::secretText("tprvBenchKey");
  auto model = std::make_shared<ui::WalletImportProgressModel>(std::move(request), std::move(deps), life.ref());
  f.rig.loop->runUntilComplete(model->start());
  return model;
}

// The same fields the page keeps, with no page around them.
struct BareImportState {
  double fraction = 0;
  std::int64_t addresses = 0;
  std::int64_t fetched = 0;
  std::int64_t recorded = 0;
  std::int64_t total = 0;
};

void deliverInBursts(ImportBenchFixture& f, StreamController<w::WalletMessagePtr>& events,
                     const std::vector<w::WalletMessagePtr>& all) {
  for (int start = 0; start < kEvents; start += kBurst) {
    for (int i = start; i < start + kBurst; ++i) events.add(all[static_cast<std::size_t>(i)]);
    f.rig.loop->runUntilIdle();
    QCoreApplication::processEvents();
  }
}

void BM_BareImportProgress(benchmark::State& state) {
  ImportBenchFixture& f = importFixture();
  const std::vector<w::WalletMessagePtr>& all = f.events;
  for (auto _ : state) {
    StreamController<w::WalletMessagePtr> events;
    BareImportState bare;
    auto listening = events.stream().listen([&bare](const w::WalletMessagePtr& m) {
      auto p = dynamic_cast<const w::WalletImportProgressEvent*>(m.get());
      if (p == nullptr) return;
      bare.fraction = std::clamp(p->progress, 0.0, 1.0);
      bare.addresses = p->addressesLookedUp;
      if (p->totalTransactions > 0) bare.total = p->totalTransactions;
      if (p->step == wallet::ImportStep::recording) {
        bare.fetched = bare.total;
        bare.recorded = p->transactionsProcessed;
      } else {
        bare.fetched = p->transactionsProcessed;
      }
    });
    deliverInBursts(f, events, all);
    benchmark::DoNotOptimize(bare);
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_BareImportProgress)->Unit(benchmark::kMillisecond);

// The model alone, no view: what following the events costs before any
// drawing.
void BM_ImportProgressModelOnly(benchmark::State& state) {
  ImportBenchFixture& f = importFixture();
  for (auto _ : state) {
    state.PauseTiming();
    ui::Lifetime life;
    StreamController<w::WalletMessagePtr> events;
    auto model = startedModel(f, events, life);
    state.ResumeTiming();
    deliverInBursts(f, events, f.events);
    benchmark::DoNotOptimize(model->fraction());
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_ImportProgressModelOnly)->Unit(benchmark::kMillisecond);

void BM_ImportProgressPage(benchmark::State& state) {
  ImportBenchFixture& f = importFixture();
  std::uint64_t renders = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ui::Lifetime life;
    StreamController<w::WalletMessagePtr> events;
    auto model = startedModel(f, events, life);
    auto view = std::make_unique<ui::WalletImportProgressView>(model);
    view->resize(560, 900);
    view->show();
    QCoreApplication::processEvents();
    const std::uint64_t before = view->renders();
    state.ResumeTiming();
    deliverInBursts(f, events, f.events);
    state.PauseTiming();
    renders += view->renders() - before;
    view.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  state.counters["renders_per_run"] =
      benchmark::Counter(static_cast<double>(renders), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ImportProgressPage)->Unit(benchmark::kMillisecond);

}  // namespace

#pragma pop_macro("emit")
