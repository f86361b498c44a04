#include "wallet/chain/import_share.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace qm::wallet {
namespace {

// One report of a discovery (AddressDiscoveryService): the chain it is on,
// and what the service says after the lookup.
struct Report {
  int chain;
  std::int64_t nextIndex;
  std::int64_t used;
  std::int64_t history;
};

// The reports of a discovery, chain by chain until `gap` unused addresses
// in a row; `used` holds the used indices of each chain, each with
// `entries` history entries.
std::vector<Report> reportsOf(std::int64_t gap, const std::vector<std::set<std::int64_t>>& used,
                              std::int64_t entries = 1) {
  std::vector<Report> reports;
  for (std::size_t c = 0; c < used.size(); ++c) {
    std::int64_t index = 0;
    std::int64_t run = 0;
    std::int64_t found = 0;
    while (run < gap) {
      if (used[c].contains(index)) {
        ++found;
        run = 0;
      } else {
        ++run;
      }
      ++index;
      reports.push_back(Report{static_cast<int>(c), index, found, found * entries});
    }
  }
  return reports;
}

std::set<std::int64_t> firstOf(std::int64_t n) {
  std::set<std::int64_t> out;
  for (std::int64_t i = 0; i < n; ++i) out.insert(i);
  return out;
}

// Every lookup of every chain raises the share, which stays below the work's
// end until the last lookup, and reaches it there only when nothing was
// found; each chain's lookups move it by a part of its own (at least a 20th
// of what was left as the chain began), so a long chain leaves the chains
// after it theirs; the used addresses are counted over every chain.
TEST(ImportShareTest, EveryChainsLookupsMoveTheShareWithinAPartOfTheirOwn) {
  struct Case {
    const char* name;
    std::int64_t gap;
    std::vector<std::set<std::int64_t>> used;
    std::int64_t entries;
  };
  const Case cases[] = {
      {"no use anywhere", 3, {{}, {}, {}}, 1},
      {"the default gap, no use", 20, {{}, {}, {}}, 1},
      {"use on the receive chain", 3, {{0, 1, 4}, {}, {}}, 2},
      {"use on the change chain only", 3, {{}, {2}, {}}, 1},
      {"use at the last lookup of the delegated chain's run", 3, {{}, {}, {2}}, 1},
      {"use on every chain", 2, {{0}, {1}, {0, 2}}, 3},
      {"a gap of one", 1, {{0}, {}, {}}, 1},
      {"400 used receive and 300 used change addresses", 20, {firstOf(400), firstOf(300), {}}, 1},
      {"400 used receive and 300 used change addresses, two entries each", 20, {firstOf(400), firstOf(300), {}}, 2},
      {"use on the delegated chain only", 20, {{}, {}, firstOf(5)}, 2},
  };
  for (const Case& c : cases) {
    const std::vector<Report> reports = reportsOf(c.gap, c.used, c.entries);
    ImportShare share = ImportShare::ofChains(c.gap);
    EXPECT_EQ(share.share(), ImportShare::kOpened) << c.name;
    double before = share.share();
    std::vector<double> chainStart(ImportShare::kChains, -1);
    std::vector<double> chainEnd(ImportShare::kChains, -1);
    std::size_t ran = 0;
    for (const Report& r : reports) {
      if (chainStart[r.chain] < 0) chainStart[r.chain] = before;
      const double now = share.lookedUp(r.nextIndex, r.used, r.history);
      ++ran;
      EXPECT_GT(now, before) << c.name << ": lookup " << ran;
      if (ran < reports.size()) EXPECT_LT(now, ImportShare::kWorkDone) << c.name << ": lookup " << ran;
      chainEnd[r.chain] = now;
      before = now;
    }
    EXPECT_EQ(ran, reports.size()) << c.name << ": every report taken";
    std::int64_t usedEverywhere = 0;
    for (const auto& chain : c.used) usedEverywhere += static_cast<std::int64_t>(chain.size());
    EXPECT_EQ(share.usedFound(), usedEverywhere) << c.name;
    EXPECT_EQ(share.historyFound(), usedEverywhere * c.entries) << c.name;
    EXPECT_EQ(share.lookups(), static_cast<std::int64_t>(reports.size())) << c.name;
    if (usedEverywhere == 0) {
      EXPECT_DOUBLE_EQ(share.share(), ImportShare::kWorkDone) << c.name << ": nothing left to do";
    } else {
      EXPECT_LT(share.share(), ImportShare::kWorkDone) << c.name << ": the transactions keep their part";
    }
    for (int chain = 0; chain < ImportShare::kChains; ++chain) {
      const double room = ImportShare::kWorkDone - chainStart[chain];
      EXPECT_GE(chainEnd[chain] - chainStart[chain], room / 20) << c.name << ": chain " << chain;
    }
  }
}

// Without use the chains share the bar equally, and each lookup of a chain
// counts alike: the last lookup leaves the share at the work's end.
TEST(ImportShareTest, WithoutUseTheLastLookupReachesTheWorksEnd) {
  const std::int64_t gap = 20;
  const std::vector<Report> reports = reportsOf(gap, {{}, {}, {}});
  const double third = (ImportShare::kWorkDone - ImportShare::kOpened) / 3;
  struct Point {
    std::size_t lookups;
    double share;
  };
  const Point points[] = {
      {1, ImportShare::kOpened + third / 20},       {10, ImportShare::kOpened + third / 2},
      {20, ImportShare::kOpened + third},           {40, ImportShare::kOpened + 2 * third},
      {54, ImportShare::kOpened + 2 * third + third * 14 / 20}, {60, ImportShare::kWorkDone},
  };
  ImportShare share = ImportShare::ofChains(gap);
  std::size_t k = 0;
  std::size_t checked = 0;
  for (const Report& r : reports) {
    share.lookedUp(r.nextIndex, r.used, r.history);
    ++k;
    for (const Point& p : points) {
      if (p.lookups != k) continue;
      EXPECT_NEAR(share.share(), p.share, 1e-12) << "after " << k << " lookups";
      ++checked;
    }
  }
  EXPECT_EQ(checked, std::size(points));
}

// Addresses looked up one each (a single key's one address, a list): each
// lookup takes its part, and what it found keeps the transactions theirs in
// proportion to their work; then fetching and recording spread the rest over
// their counts, and nothing to fetch takes no part of the bar.
TEST(ImportShareTest, TheTransactionsHaveTheShareOfTheirWork) {
  // The figures, worked by hand from the layout: a transaction is worth
  // 2 + 1 lookups, so one address with 3 entries leaves its lookup 1 of
  // 1 + 9 parts of the 0.89 from 0.1 to 0.99 (0.189); the fetch then has 2/3
  // of the 0.801 left (0.534, a third of it each), the recording the 0.267
  // after it (a third of it before each of the next two).
  struct Case {
    const char* name;
    std::int64_t addresses;
    std::int64_t history;  // found at the first address
    double afterLookups;
    std::vector<double> fetched;    // after each fetch
    std::vector<double> recording;  // before each recording
  };
  const Case cases[] = {
      {"one address without history", 1, 0, 0.99, {}, {}},
      {"one address with 3 entries", 1, 3, 0.189, {0.367, 0.545, 0.723}, {0.723, 0.812, 0.901}},
      {"two addresses without history", 2, 0, 0.99, {}, {}},
  };
  for (const Case& c : cases) {
    ImportShare share = ImportShare::ofAddresses(c.addresses);
    double last = share.share();
    for (std::int64_t i = 1; i <= c.addresses; ++i) {
      const double now = share.lookedUp(i, c.history > 0 ? 1 : 0, c.history);
      EXPECT_GT(now, last) << c.name << ": lookup " << i;
      last = now;
    }
    EXPECT_NEAR(share.share(), c.afterLookups, 1e-12) << c.name;
    if (c.history == 0) {
      // Nothing to fetch: the fetch and the recording take no part.
      EXPECT_DOUBLE_EQ(share.fetching(0), 0.99) << c.name;
      EXPECT_DOUBLE_EQ(share.fetched(0), 0.99) << c.name;
      continue;
    }
    ASSERT_EQ(c.fetched.size(), static_cast<std::size_t>(c.history)) << c.name;
    ASSERT_EQ(c.recording.size(), static_cast<std::size_t>(c.history)) << c.name;
    EXPECT_NEAR(share.fetching(c.history), c.afterLookups, 1e-12) << c.name;
    for (std::int64_t d = 1; d <= c.history; ++d) {
      EXPECT_NEAR(share.fetched(d), c.fetched[d - 1], 1e-12) << c.name << ": fetched " << d;
    }
    EXPECT_NEAR(share.recording(c.history), c.fetched.back(), 1e-12) << c.name;
    for (std::int64_t i = 1; i <= c.history; ++i) {
      EXPECT_NEAR(share.recordingTransaction(i), c.recording[i - 1], 1e-12) << c.name << ": recording " << i;
    }
    EXPECT_LT(share.share(), 0.99) << c.name << ": the last recording is still to be done";
    EXPECT_DOUBLE_EQ(share.workDone(), 0.99) << c.name;
  }
}

// A fetch that failed for some transactions records fewer: the share goes
// on from where the fetch ended, and never back.
TEST(ImportShareTest, FewerRecordedThanFetchedNeverGoesBack) {
  ImportShare share = ImportShare::ofAddresses(1);
  share.lookedUp(1, 1, 4);
  share.fetching(4);
  const double fetchedAll = share.fetched(4);
  EXPECT_DOUBLE_EQ(share.recording(1), fetchedAll);
  EXPECT_DOUBLE_EQ(share.recordingTransaction(1), fetchedAll);
  EXPECT_DOUBLE_EQ(share.fetched(2), fetchedAll) << "a late report lowers nothing";
  EXPECT_DOUBLE_EQ(share.workDone(), ImportShare::kWorkDone);
}

}  // namespace
}  // namespace qm::wallet
