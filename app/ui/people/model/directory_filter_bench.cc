// The directory tab receiving 50 pages of 20 entries through its model, with
// every redraw (after each page) filtering the entries received so far
// against a block list of 1,000 peers, beside a bare loop over the same
// entries with one hash-set look-up each, in the same run. The ratio of the
// two is the figure that matters (aim: within 1.5 times).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/ui/people/model/add_contact_screen.h"
#include "platform/async/event_loop.h"

namespace qm::ui {
namespace directory_filter_bench {

constexpr int kPages = 50;
constexpr int kPerPage = 20;
constexpr int kBlocked = 1000;

using app::p2p_service::DirectoryBrowseResult;

struct Fixture {
  Fixture() : loop(EventLoop::createVirtual()) {
    for (int p = 0; p < kPages; ++p) {
      DirectoryBrowseResult page;
      for (int i = 0; i < kPerPage; ++i) {
        const int n = p * kPerPage + i;
        page.entries.push_back(
            {"12D3KooWdirectoryPeer" + std::to_string(n) + "xYzAbCdEf", "Person " + std::to_string(n), std::nullopt});
      }
      if (p + 1 < kPages) page.nextCursor = "cursor-" + std::to_string(p + 1);
      page.totalCount = kPages * kPerPage;
      pages.push_back(std::move(page));
    }
    // Every third received peer is blocked, the rest of the list elsewhere.
    for (int n = 0; n < kBlocked; ++n) {
      blocked.insert(n % 3 == 0 ? "12D3KooWdirectoryPeer" + std::to_string(n) + "xYzAbCdEf"
                                : "12D3KooWelsewhere" + std::to_string(n));
    }
  }
  std::unique_ptr<EventLoop> loop;
  std::vector<DirectoryBrowseResult> pages;
  std::unordered_set<std::string> blocked;
};

// Kept to the process's end: its loop must not go before the loops' registry.
Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

void BM_DirectoryTabFiltering(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    Lifetime life;
    std::size_t served = 0;
    AddContactScreen::Deps deps;
    deps.browse = [&f, &served](std::optional<std::string>, std::optional<std::string>) {
      return makeReadyFuture(std::optional<DirectoryBrowseResult>(f.pages[served++]));
    };
    deps.isBlocked = [&f](const std::string& peerId) { return f.blocked.count(peerId) != 0; };
    deps.formats = english;
    AddContactScreen screen(std::move(deps), life.ref());
    std::size_t shown = 0;
    // The redraw the view makes after each change.
    const auto id = screen.addListener([&] { shown += screen.shownResults().size(); });
    f.loop->runUntilComplete(screen.searchDirectory("person"));
    while (screen.nextCursor()) f.loop->runUntilComplete(screen.loadMoreResults());
    screen.removeListener(id);
    benchmark::DoNotOptimize(shown);
  }
  state.counters["entries"] = static_cast<double>(kPages * kPerPage);
}
BENCHMARK(BM_DirectoryTabFiltering)->Unit(benchmark::kMicrosecond);

void BM_BareHashSetLoop(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    std::vector<app::p2p_service::DirectoryEntryInfo> received;
    std::size_t shown = 0;
    for (const DirectoryBrowseResult& page : f.pages) {
      received.insert(received.end(), page.entries.begin(), page.entries.end());
      for (const auto& entry : received) shown += f.blocked.count(entry.peerId) == 0 ? 1 : 0;
    }
    benchmark::DoNotOptimize(shown);
  }
}
BENCHMARK(BM_BareHashSetLoop)->Unit(benchmark::kMicrosecond);

}  // namespace directory_filter_bench
}  // namespace qm::ui
