// The detail page of a transaction with 1,000 inputs and 1,000 outputs:
// loading it (the query, the page's texts) and building and laying out its
// view offscreen, beside the bare detail query in the same run. The ratio of
// the two is the figure that matters (aim: within 1.5 times). The input and
// output rows make their texts when they are first shown, so an unpainted
// page makes only the few it measures for the width of the value column.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLayout>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/models/db_service.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/navigator.h"
#include "app/ui/core/services.h"
#include "app/ui/wallet/transaction_detail_view.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/transaction.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "testing/private_runtime_folder.h"
#include "testing/regtest_chain.h"
#include "wallet/storage/address_entity.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace {

using namespace qm;

constexpr int kSides = 1000;

class BenchPage final : public ui::Page {};

l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

struct Fixture {
  Fixture()
      : loop(EventLoop::createVirtual()),
        db(db::Database::open({dir.path(), "wallet_bench", app::DbService::walletSchemas()})),
        navigator(ui::AnyRoute(ui::Route<ui::NoResult>{
            "root", [](const ui::PageContext&) { return std::make_unique<BenchPage>(); }, nullptr})) {
    const auto mine = testing::RegtestChain::key(1);
    const auto theirs = testing::RegtestChain::key(2);
    wallet::WalletMetadataEntity w;
    w.walletId = "w";
    w.name = "Bench";
    w.walletType = "hd";
    w.network = "test";
    w.confirmedBalance = "0";
    w.unconfirmedBalance = "0";
    wallet::walletMetadataEntitys(*db).put(w);
    wallet::AddressEntity a;
    a.walletId = "w";
    a.address = mine.address.toString();
    a.scriptType = "p2pkh";
    a.purpose = "receive";
    a.balance = "0";
    wallet::addressEntitys(*db).put(a);
    bsv::Transaction tx;
    for (int i = 0; i < kSides; ++i) {
      bsv::TxInput input;
      char hex[65];
      std::snprintf(hex, sizeof hex, "%064x", i + 1);
      input.prevout.txid = bsv::hashFromDisplayHex(hex);
      input.prevout.index = static_cast<std::uint32_t>(i % 4);
      tx.inputs.push_back(input);
      tx.outputs.push_back(bsv::TxOutput{static_cast<std::uint64_t>(1000 + i),
                                         (i % 2 == 0 ? mine : theirs).lockingScript()});
    }
    txid = tx.txid();
    wallet::BitcoinTransactionEntity row;
    row.walletId = "w";
    row.txid = txid;
    row.rawHex = tx.toHex();
    row.netAmount = "-500000";
    row.totalInput = "0";
    row.totalOutput = "1499500";
    row.fee = "0";
    row.isOutgoing = true;
    row.status = "broadcast";
    wallet::bitcoinTransactionEntitys(*db).put(row);
  }

  std::unique_ptr<EventLoop> loop;
  db::testing::TempDir dir;
  std::shared_ptr<db::Database> db;
  ui::Services services;
  ui::Navigator navigator;
  std::string txid;
};

Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

void BM_BareTransactionDetail(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto detail = f.loop->runUntilComplete(app::WalletQueryService(f.db).getTransactionDetail(f.txid, "w"));
    benchmark::DoNotOptimize(detail);
  }
}
BENCHMARK(BM_BareTransactionDetail)->Unit(benchmark::kMillisecond);

void BM_TransactionDetailPage(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    ui::Lifetime life;
    ui::TransactionDetailModel::Deps deps;
    auto database = f.db;
    deps.query = [database] { return app::WalletQueryService(database); };
    deps.formats = english;
    auto model = std::make_unique<ui::TransactionDetailModel>(f.txid, "w", std::move(deps), life.ref());
    ui::TransactionDetailModel* raw = model.get();
    auto view = std::make_unique<ui::TransactionDetailView>(std::move(model), f.services, f.navigator, english,
                                                            nullptr);
    f.loop->runUntil([raw] { return !raw->loading(); }, Duration::seconds(60));
    view->resize(1200, 900);
    view->layout()->activate();
    // What Qt's own loop would do next: the pending layouts and the
    // deletion of the page shown while loading. Without it Qt's queue of
    // posted events grows with every turn, and each widget destroyed
    // searches it.
    QCoreApplication::sendPostedEvents();
    benchmark::DoNotOptimize(view.get());
  }
}
BENCHMARK(BM_TransactionDetailPage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const qm::testing::PrivateRuntimeFolder runtime;
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
