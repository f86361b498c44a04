// The reports list rebuilt from 1,000 reports and 3,000 notices (each
// report's stage, the notices its timeline reads, and its row's texts),
// beside a bare single pass that groups the same notices by report id, in
// the same run. The ratio of the two is the figure that matters (aim:
// within 1.5 times).

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/ui/settings/model/my_reports_model.h"

namespace qm::ui {
namespace my_reports_bench {

constexpr int kReports = 1000;
constexpr int kNotices = 3000;

struct Fixture {
  Fixture() {
    const char* reasons[] = {"spam", "harassment", "hate", "other", "impersonation"};
    const DateTime start = DateTime::utc(2026, 6, 1);
    for (int i = 0; i < kReports; ++i) {
      app::ReportMail m = app::ReportMail::made(
          "report-" + std::to_string(i), {}, i % 4 == 0 ? "message" : "person", reasons[i % 5], "peer-" + std::to_string(i),
          i % 7 == 0 ? std::nullopt : std::optional<std::string>("Person " + std::to_string(i)),
          start.add(Duration::hours(i)));
      if (i % 3 != 0) m.sentAt = start.add(Duration::hours(i) + Duration::minutes(5));
      reports.push_back(std::move(m));
    }
    const char* types[] = {"ack", "actioned", "declined", "warning"};
    // Newest received first, as the notices service keeps them; every
    // tenth notice is about the user.
    for (int n = kNotices - 1; n >= 0; --n) {
      app::TrustSafetyNotice notice;
      notice.noticeId = "notice-" + std::to_string(n);
      notice.type = types[n % 4];
      if (n % 10 != 0) notice.reportId = "report-" + std::to_string((n * 7) % kReports);
      notice.title = "About your report";
      notice.body = "We looked at what you reported and took the steps our rules ask for.";
      notice.createdAt = start.add(Duration::hours(n));
      notice.receivedAt = notice.createdAt;
      notices.push_back(std::move(notice));
    }
  }
  std::vector<app::ReportMail> reports;
  std::vector<app::TrustSafetyNotice> notices;
};

Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

void BM_ReportsListRebuild(benchmark::State& state) {
  Fixture& f = fixture();
  const l10n::Formats formats = english();
  const DateTime now = DateTime::utc(2026, 12, 1);
  for (auto _ : state) {
    ReportsList list = buildReportsList(f.reports, f.notices, formats, now);
    benchmark::DoNotOptimize(list.rows.data());
  }
  state.counters["reports"] = kReports;
  state.counters["notices"] = kNotices;
}
BENCHMARK(BM_ReportsListRebuild)->Unit(benchmark::kMicrosecond);

void BM_BareGroupingPass(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    std::unordered_map<std::string, std::vector<app::TrustSafetyNotice>> byReport;
    std::vector<app::TrustSafetyNotice> aboutYou;
    byReport.reserve(f.notices.size());
    for (const app::TrustSafetyNotice& n : f.notices) {
      if (n.reportId) byReport[*n.reportId].push_back(n);
      else aboutYou.push_back(n);
    }
    benchmark::DoNotOptimize(byReport.size());
    benchmark::DoNotOptimize(aboutYou.data());
  }
}
BENCHMARK(BM_BareGroupingPass)->Unit(benchmark::kMicrosecond);

}  // namespace my_reports_bench
}  // namespace qm::ui
