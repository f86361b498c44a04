// The contacts pane's load over a wallet database of 100,000 transactions
// with 1,000 contacts: one newest-payment query per contact (limit 1, one
// after the other, through the real wallet query), the sort and every row's
// texts; beside the 1,000 bare queries of the same peers in the same run.
// The ratio of the two is the figure that matters (aim: within 1.2 times).
//
// Every transaction names one of the 1,000 peers, newest first in turn, so
// each query stops at the first row of its peer as the pane's does.
//
// Files go to /dev/shm when it exists (QM_DB_BENCH_DIR overrides).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/models/db_service.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/people/model/contacts_pane_model.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/db_wallet_storage.h"

namespace qm::ui {
namespace contacts_pane_bench {

constexpr int kTransactions = 100000;
constexpr int kContacts = 1000;
constexpr std::int64_t kStartUs = 1700000000000000;

std::string peerOf(int i) { return "12D3KooWbenchPeer" + std::to_string(i) + "xYzAbCdEfGh"; }

wallet::BitcoinTransaction transactionOf(int i) {
  wallet::BitcoinTransaction t;
  char txid[65];
  std::snprintf(txid, sizeof txid, "%064d", i);
  t.txid = txid;
  t.rawHex = "";
  t.status = wallet::TransactionStatus::confirmed;
  t.confirmations = 1;
  const bool incoming = i % 3 != 0;
  t.totalInput = BigInt(incoming ? 0 : 5000 + i);
  t.totalOutput = BigInt(4800 + i);
  t.fee = BigInt(incoming ? 0 : 200);
  t.netAmount = BigInt(incoming ? 4800 + i : -(1200 + i));
  t.createdAt = DateTime::fromMicrosecondsSinceEpoch(kStartUs + std::int64_t{i} * 1000000, true);
  t.updatedAt = t.createdAt;
  t.counterpartyMarker = peerOf(i % kContacts);
  return t;
}

Future<bool> fill(wallet::DbWalletStorage* storage) {
  auto wallet = storage->storeWallet("w-main", "Main", Value::emptyMap(), std::string("test"));
  co_await wallet;
  for (int i = 0; i < kTransactions; ++i) {
    auto tx = storage->storeTransaction("w-main", transactionOf(i));
    co_await tx;
  }
  co_return true;
}

struct Fixture {
  Fixture() {
    db = db::Database::open({.directory = dir.path(), .name = "bench", .schemas = app::DbService::walletSchemas()});
    wallet::DbWalletStorage storage(db);
    std::function<Future<bool>()> filling = [&storage] { return fill(&storage); };
    loop->runUntilComplete(storage.writeAsOne(filling));
    for (int i = 0; i < kContacts; ++i) {
      app::Contact contact;
      contact.name = "Person " + std::to_string(kContacts - i);
      contact.peerId = peerOf(i);
      contacts.push_back(std::move(contact));
    }
  }
  ~Fixture() { db->close(); }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  db::testing::TempDir dir = db::testing::benchmarkTempDir();
  std::shared_ptr<db::Database> db;
  std::vector<app::Contact> contacts;
};

Fixture& fixture() {
  static Fixture* made = new Fixture;
  return *made;
}

l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

Future<std::size_t> bareQueries(std::shared_ptr<app::WalletQueryService> query, const std::vector<app::Contact>* contacts) {
  std::size_t found = 0;
  for (const app::Contact& contact : *contacts) {
    Future<std::vector<app::TransactionInfo>> asking = query->paymentsWithPeer(contact.peerId, 1);
    std::vector<app::TransactionInfo> rows = co_await asking;
    found += rows.size();
  }
  co_return found;
}

void BM_PaneLoad(benchmark::State& state) {
  Fixture& f = fixture();
  auto query = std::make_shared<app::WalletQueryService>(f.db);
  Lifetime life;
  for (auto _ : state) {
    ContactsPaneModel::Deps deps;
    std::vector<app::Contact> contacts = f.contacts;
    deps.contacts = [contacts] { return makeReadyFuture(contacts); };
    deps.paymentsWithPeer = [query](std::string peerId, std::int64_t limit) {
      return query->paymentsWithPeer(std::move(peerId), limit);
    };
    deps.formats = english;
    const DateTime now = DateTime::fromMicrosecondsSinceEpoch(kStartUs + std::int64_t{kTransactions} * 1000000, true);
    deps.now = [now] { return now; };
    ContactsPaneModel pane(std::move(deps), life.ref());
    f.loop->runUntilComplete(pane.load());
    std::size_t texts = 0;
    for (const app::Contact* contact : pane.shownContacts()) texts += pane.rowTexts(*contact).line.size();
    if (pane.contacts().size() != static_cast<std::size_t>(kContacts) || pane.lastPayment(peerOf(0)) == nullptr) {
      state.SkipWithError("the pane did not load every contact with its payment");
    }
    benchmark::DoNotOptimize(texts);
  }
}
BENCHMARK(BM_PaneLoad)->Unit(benchmark::kMillisecond);

void BM_PaneLoad_BareQueries(benchmark::State& state) {
  Fixture& f = fixture();
  auto query = std::make_shared<app::WalletQueryService>(f.db);
  for (auto _ : state) {
    const std::size_t found = f.loop->runUntilComplete(bareQueries(query, &f.contacts));
    if (found != static_cast<std::size_t>(kContacts)) state.SkipWithError("a query found nothing");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_PaneLoad_BareQueries)->Unit(benchmark::kMillisecond);

}  // namespace contacts_pane_bench
}  // namespace qm::ui
