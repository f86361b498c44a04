#pragma once

// "My reports": the user's reports to Trust & Safety from this identity with
// the stage each reached, the notices about the user themself, and one
// report's detail with its timeline and notices. Everything is local: the
// reports come from the report outbox, the notices from the notices
// service.
//
// The list is rebuilt from both in one pass over the notices: they are
// grouped by report id once per rebuild, so a rebuild stays linear in
// reports plus notices. The list follows the outbox and the notices while
// it is open; opening it marks every notice read, once.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/l10n/formats.h"
#include "app/models/report_mail.h"
#include "app/models/report_reason.h"
#include "app/models/trust_safety_notice.h"
#include "app/services/listenable_service.h"
#include "app/ui/core/lifetime.h"
#include "platform/async/future.h"
#include "platform/log/datetime.h"

namespace qm::ui {

// The notices of each report id, each group in the service's order (newest
// received first), and the notices without a report id ("about you").
struct NoticesByReport {
  std::unordered_map<std::string, std::vector<app::TrustSafetyNotice>> byReport;
  std::vector<app::TrustSafetyNotice> aboutYou;
};
NoticesByReport groupNotices(const std::vector<app::TrustSafetyNotice>& notices);

// What a report is about, and the reason-and-day line under it.
std::string reportTitle(const l10n::Catalogue& words, const app::ReportMail& report);
std::string reportSubtitle(const l10n::Formats& formats, const app::ReportMail& report, const DateTime& now);

// One row of the list; `report` points into the reports the list was built
// from (valid until they change).
struct ReportRow {
  const app::ReportMail* report = nullptr;
  app::MyReportStage stage = app::MyReportStage::waiting;
  std::string title;
  std::string subtitle;
  std::string chip;
};

// The list as shown: the rows newest first and the notices about the user.
struct ReportsList {
  std::vector<ReportRow> rows;
  std::vector<app::TrustSafetyNotice> aboutYou;
};
ReportsList buildReportsList(const std::vector<app::ReportMail>& reports,
                             const std::vector<app::TrustSafetyNotice>& notices, const l10n::Formats& formats,
                             const DateTime& now);

// One step of a report's timeline.
struct TimelineStep {
  std::string title;
  std::optional<std::string> detail;
  bool reached = false;
  bool operator==(const TimelineStep&) const = default;
};
// The four steps of `report` given its notices (service order).
std::vector<TimelineStep> reportTimeline(const app::ReportMail& report,
                                         const std::vector<app::TrustSafetyNotice>& notices,
                                         const l10n::Formats& formats);

// What a notice card shows.
struct NoticeCardText {
  std::string kind;
  // A "warning" notice: a 2-wide border and the kind in the error colour.
  bool warning = false;
  std::string signedLine;
  std::string title;
  std::optional<std::string> about;
  std::string body;
  std::vector<std::string> actions;
  // The rule's address, only when it parses with the scheme "https".
  std::optional<std::string> ruleUrl;
  std::string ruleText;
};
NoticeCardText noticeCardText(const l10n::Formats& formats, const app::TrustSafetyNotice& notice);

// The colours of a stage's chip, by theme role.
enum class StageChipTone { tertiary, secondary, primary, neutral };
StageChipTone stageChipTone(app::MyReportStage stage);

class MyReportsModel : public app::ListenableService {
 public:
  struct Deps {
    // The outbox's reports, newest first (empty without an identity
    // database).
    std::function<std::vector<app::ReportMail>()> reports;
    // The notices, newest received first.
    std::function<std::vector<app::TrustSafetyNotice>()> notices;
    std::function<Future<void>()> markAllRead;
    // Subscribes to the outbox's and the notices' changes; each returns
    // the unsubscribe.
    std::function<std::function<void()>(std::function<void()>)> onOutboxChange;
    std::function<std::function<void()>(std::function<void()>)> onNoticesChange;
    std::function<l10n::Formats()> formats;
    // The current time; the loop's clock when empty.
    std::function<DateTime()> now;
  };

  MyReportsModel(Deps deps, LifeRef life);
  ~MyReportsModel() override;

  // Subscribes, loads and marks every notice read (not awaited).
  void start();

  bool loaded() const { return loaded_; }
  const ReportsList& list() const { return list_; }
  std::string title() const;
  std::string intro() const;
  std::string emptyText() const;
  std::string aboutYouHeading() const;
  // The notices of one report (service order), from the last rebuild.
  const std::vector<app::TrustSafetyNotice>& noticesOf(const std::string& reportId) const;
  // How many times the list was rebuilt.
  std::uint64_t rebuilds() const { return rebuilds_; }

 private:
  void load();
  void rebuild();
  DateTime now() const;

  Deps deps_;
  LifeRef life_;
  std::function<void()> stopOutbox_;
  std::function<void()> stopNotices_;
  std::optional<std::vector<app::ReportMail>> reports_;
  NoticesByReport grouped_;
  ReportsList list_;
  bool loaded_ = false;
  std::uint64_t rebuilds_ = 0;
};

// The detail of one report: header, timeline and notices, read again from
// the notices service on every change.
struct ReportDetail {
  std::string screenTitle;
  std::string title;
  std::string subtitle;
  std::vector<TimelineStep> steps;
  std::string noticesHeading;
  std::vector<app::TrustSafetyNotice> notices;
};
ReportDetail reportDetail(const app::ReportMail& report, const std::vector<app::TrustSafetyNotice>& allNotices,
                          const l10n::Formats& formats, const DateTime& now);

}  // namespace qm::ui
