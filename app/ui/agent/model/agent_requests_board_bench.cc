// One redraw of the agent requests board, beside the sort every redraw
// also takes.
//
// The lists: 1,000 payment requests (a quarter each open, paid, expired and
// cancelled, made over the last ten days, some with notes, payments and
// other wallets), 20 waiting drafts and 3 waiting approvals. BoardRedraw:
// what the board computes at each drawing: the needs-you items, the table's
// requests for the current tab (the seven-day window and the sort), the
// three tiles (`RequestSummary.of` and their texts) and the texts of every
// table row. SortByCreatedAt: the same 1,000 requests sorted by createdAt,
// newest first, through pointers as the board keeps them. The ratio of the
// two is what the board's rules cost over the step they cannot avoid; the
// board redraws every second while an approval waits. BoardFiguresOnly is
// the redraw without the row texts, to tell the model's rules from the
// locale's formatting.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/agent/agent_approvals.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/ui/agent/model/agent_requests_screen_model.h"
#include "platform/async/event_loop.h"

namespace qm::ui {
namespace {

const DateTime kBenchNow = DateTime::utc(2026, 6, 15, 12).toLocal();

std::vector<app::PaymentRequest> benchRequests() {
  static const char* kStatus[] = {"open", "paid", "expired", "cancelled"};
  std::vector<app::PaymentRequest> out;
  for (int i = 0; i < 1000; ++i) {
    app::PaymentRequest r;
    r.ref = "R" + std::to_string(100000 + i);
    r.walletId = i % 7 == 0 ? "w-day" : "w-agent";
    r.link = "quillmoor:pay?r=" + r.ref;
    r.createdAt = kBenchNow - Duration::minutes(13 * i + 1);
    r.expiresAt = r.createdAt + Duration::hours(24);
    r.status = kStatus[i % 4];
    if (i % 5 != 0) r.amountSats = 1'000 + 37 * i;
    if (i % 3 == 0) r.note = "Invoice " + std::to_string(i);
    if (i % 2 == 0) r.clientName = "Research bot";
    if (i % 4 == 1 || i % 9 == 0) {
      r.paidSats = 500 + i;
      r.paidTxids = {"tx" + std::to_string(i)};
      r.paidWalletIds = {i % 11 == 0 ? "w-gone" : r.walletId};
      r.paidAt = r.createdAt + Duration::minutes(30);
    }
    out.push_back(std::move(r));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.createdAt.isAfter(b.createdAt); });
  return out;
}

std::vector<app::AgentDraft> benchDrafts() {
  std::vector<app::AgentDraft> out;
  for (int i = 0; i < 20; ++i) {
    app::AgentDraft d;
    d.draftId = "dr-" + std::to_string(i);
    d.clientName = "Shopping agent";
    d.walletId = "w-agent";
    d.payeeName = "Dana";
    d.amountSats = 2'000 + i;
    d.agentReason = "Groceries";
    d.createdAt = kBenchNow - Duration::minutes(60 - i);
    d.expiresAt = d.createdAt + Duration::hours(24);
    out.push_back(std::move(d));
  }
  return out;
}

struct BenchScreen {
  BenchScreen() {
    approvals = app::agent::AgentApprovals::create();
    for (int i = 0; i < 3; ++i) {
      app::agent::AgentApprovalRequest::Fields f;
      f.clientName = "Agent " + std::to_string(i);
      f.walletLabel = "Agent wallet";
      f.payee.kind = app::agent::AgentPayeeKind::contact;
      f.payee.id = "12D3KooWAbCdEfGhIjKlMn";
      f.payee.contact = "Dana";
      f.amountSats = 6'000;
      f.agentReason = "Hosting";
      f.why.rule = app::SpendRule::firstToPayee;
      f.expiresAt = kBenchNow + Duration::seconds(300);
      asked.push_back(approvals->ask(app::agent::AgentApprovalRequest::create(f)));
    }
    AgentRequestsDeps deps;
    deps.approvals = approvals;
    deps.accessFacts = [] { return AgentAccessFacts{true, false, 2}; };
    const l10n::Formats english("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en"));
    deps.formats = [english] { return english; };
    deps.now = [] { return kBenchNow; };
    deps.loadDrafts = [] { return makeReadyFuture(benchDrafts()); };
    deps.loadRequests = [] { return makeReadyFuture(benchRequests()); };
    deps.wallets = [] { return makeReadyFuture(std::vector<app::WalletInfo>{}); };
    model = std::make_unique<AgentRequestsScreenModel>(std::move(deps));
    model->start();
    loop->runUntilIdle();
  }
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::shared_ptr<app::agent::AgentApprovals> approvals;
  std::vector<Future<app::agent::AgentApprovalAnswer>> asked;
  std::unique_ptr<AgentRequestsScreenModel> model;
};

// Made once and kept to the end of the process: its loop and the approvals'
// timers are never torn down in the middle of the run.
BenchScreen& benchScreen() {
  static BenchScreen* screen = new BenchScreen();
  return *screen;
}

void BoardRedraw(benchmark::State& state) {
  auto& screen = benchScreen();
  std::size_t rows = 0;
  for (auto _ : state) {
    auto cards = screen.model->needsYouCards();
    auto tiles = screen.model->tiles();
    auto table = screen.model->tableRows();
    rows = table.size();
    benchmark::DoNotOptimize(cards);
    benchmark::DoNotOptimize(tiles);
    benchmark::DoNotOptimize(table);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BoardRedraw)->Unit(benchmark::kMicrosecond);

// The same redraw without the texts: the needs-you items, the table's
// requests and the summary figures alone.
void BoardFiguresOnly(benchmark::State& state) {
  auto& screen = benchScreen();
  const auto& requests = screen.model->requests();
  const auto& drafts = screen.model->drafts();
  for (auto _ : state) {
    const auto pending = screen.approvals->pending();
    auto items = app::agent::needsYouItems(pending, drafts);
    auto shown = app::agent::RequestBoard::filter(requests, app::agent::RequestTab::all, kBenchNow, false);
    auto summary = app::agent::RequestSummary::of(3, static_cast<std::int64_t>(drafts.size()), kBenchNow, requests);
    benchmark::DoNotOptimize(items);
    benchmark::DoNotOptimize(shown);
    benchmark::DoNotOptimize(summary);
  }
}
BENCHMARK(BoardFiguresOnly)->Unit(benchmark::kMicrosecond);

void SortByCreatedAt(benchmark::State& state) {
  const auto& requests = benchScreen().model->requests();
  for (auto _ : state) {
    std::vector<const app::PaymentRequest*> sorted;
    sorted.reserve(requests.size());
    for (const auto& r : requests) sorted.push_back(&r);
    std::sort(sorted.begin(), sorted.end(),
              [](const app::PaymentRequest* a, const app::PaymentRequest* b) { return a->createdAt.isAfter(b->createdAt); });
    benchmark::DoNotOptimize(sorted);
  }
}
BENCHMARK(SortByCreatedAt)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qm::ui
