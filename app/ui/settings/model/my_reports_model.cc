/*
 * Builds the texts of the reports list, of a report's timeline and of the notice cards, and keeps
 * the list current while the model lives. The free functions work on the data passed to them; the
 * model supplies the outbox's reports and the service's notices. An outbox change goes through
 * `load`, which fetches the reports and then rebuilds, while a change of notices rebuilds from the
 * reports already held. Rows point into the held reports, so replacing those must be followed by a
 * rebuild.
 */
#include "app/ui/settings/model/my_reports_model.h"

#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/texts/trust_safety_text.h"
#include "app/services/trust_safety_services.h"
#include "platform/async/event_loop.h"
#include "platform/net/url.h"

namespace qm::ui {

namespace my_reports_model {

// The two notice types that close a report; "ack" and "warning" do not.
bool isFinal(const app::TrustSafetyNotice& n) { return n.type == "actioned" || n.type == "declined"; }

}  // namespace my_reports_model

// Appending in input order keeps each group in the order of `notices`, which the timeline relies
// on to find the earliest "ack" and the latest final notice.
NoticesByReport groupNotices(const std::vector<app::TrustSafetyNotice>& notices) {
  NoticesByReport out;
  // There can be no more ids than notices, so the map does not rehash while it is filled.
  out.byReport.reserve(notices.size());
  for (const app::TrustSafetyNotice& notice : notices) {
    if (notice.reportId) {
      out.byReport[*notice.reportId].push_back(notice);
    } else {
      out.aboutYou.push_back(notice);
    }
  }
  return out;
}

std::string reportTitle(const l10n::Catalogue& words, const app::ReportMail& report) {
  return l10n::reportedText(words, report);
}

std::string reportSubtitle(const l10n::Formats& formats, const app::ReportMail& report, const DateTime& now) {
  const l10n::AppLocalizations t(formats.words());
  return t.myReportsReasonAndDay(l10n::reportReasonWireText(formats.words(), report.reason),
                                 formats.day(report.createdAt.toLocal(), now.toLocal()));
}

ReportsList buildReportsList(const std::vector<app::ReportMail>& reports,
                             const std::vector<app::TrustSafetyNotice>& notices, const l10n::Formats& formats,
                             const DateTime& now) {
  NoticesByReport grouped = groupNotices(notices);
  ReportsList list;
  list.rows.reserve(reports.size());
  // A shared empty vector lets `own` bind by reference in both cases; a temporary in the
  // conditional below would make it copy each group found.
  static const std::vector<app::TrustSafetyNotice> kNone;
  const l10n::AppLocalizations t(formats.words());
  // Reports share few reasons, stages and days: each text is made once per
  // rebuild.
  std::unordered_map<std::string, std::string> reasonTexts;
  // Keyed by local day number. Reports made at 09:00 and 17:00 on the same day share one entry, so
  // `formats.day` runs once for both.
  std::unordered_map<std::int64_t, std::string> dayTexts;
  std::unordered_map<int, std::string> chipTexts;
  const DateTime localNow = now.toLocal();
  for (const app::ReportMail& report : reports) {
    auto found = grouped.byReport.find(report.reportId);
    // Refers into `grouped`, whose groups must therefore stay untouched until the loop is done.
    const std::vector<app::TrustSafetyNotice>& own = found == grouped.byReport.end() ? kNone : found->second;
    ReportRow row;
    // The address of the caller's element, not of a copy: the list is usable only while `reports`
    // is neither changed nor destroyed.
    row.report = &report;
    row.stage = app::stageOf(report, own);
    row.title = reportTitle(formats.words(), report);
    auto reason = reasonTexts.find(report.reason);
    if (reason == reasonTexts.end()) {
      reason = reasonTexts.emplace(report.reason, l10n::reportReasonWireText(formats.words(), report.reason)).first;
    }
    const DateTime created = report.createdAt.toLocal();
    // The local calendar day, from one look-up of the zone's offset.
    constexpr std::int64_t kDayUs = 86'400'000'000;
    const std::int64_t local = created.microsecondsSinceEpoch() + created.timeZoneOffset().inMicroseconds();
    // Division rounds towards zero, so times before 1970 are shifted to round down instead. One
    // microsecond before local midnight of 1 January 1970 is -1, which gives -86,400,000,000 /
    // 86,400,000,000 = -1. Plain division would give 0 and merge that day with the next.
    const std::int64_t dayKey = local >= 0 ? local / kDayUs : (local - kDayUs + 1) / kDayUs;
    auto day = dayTexts.find(dayKey);
    if (day == dayTexts.end()) day = dayTexts.emplace(dayKey, formats.day(created, localNow)).first;
    row.subtitle = t.myReportsReasonAndDay(reason->second, day->second);
    auto chip = chipTexts.find(static_cast<int>(row.stage));
    if (chip == chipTexts.end()) {
      chip = chipTexts.emplace(static_cast<int>(row.stage), l10n::reportStageShortText(formats.words(), row.stage)).first;
    }
    row.chip = chip->second;
    list.rows.push_back(std::move(row));
  }
  // Moved only after the loop; the rows keep no reference into `grouped`, which ends with this
  // function.
  list.aboutYou = std::move(grouped.aboutYou);
  return list;
}

// Builds the steps in fixed order: reported, sent, received, outcome. `stage` decides which are
// reached, while the notices supply the times, so a step can be reached and still have no time.
// `notices` must hold this report's notices only, since ids are not compared here.
std::vector<TimelineStep> reportTimeline(const app::ReportMail& report,
                                         const std::vector<app::TrustSafetyNotice>& notices,
                                         const l10n::Formats& formats) {
  const l10n::AppLocalizations t(formats.words());
  const app::MyReportStage stage = app::stageOf(report, notices);
  const bool answered = stage == app::MyReportStage::actioned || stage == app::MyReportStage::noBreach;
  std::vector<TimelineStep> steps;
  steps.push_back(TimelineStep{t.myReportsReported(), formats.dateTime(report.createdAt.toLocal()), true});
  // Waiting needs both signs. A report without `sentAt` whose stage is already past waiting counts
  // as delivered, with no time to show.
  if (!report.sentAt && stage == app::MyReportStage::waiting) {
    steps.push_back(TimelineStep{l10n::reportStageText(formats.words(), app::MyReportStage::waiting),
                                 t.myReportsWaitingDetail(), false});
  } else {
    std::optional<std::string> sent;
    if (report.sentAt) sent = formats.dateTime(report.sentAt->toLocal());
    steps.push_back(
        TimelineStep{l10n::reportStageText(formats.words(), app::MyReportStage::delivered), std::move(sent), true});
  }
  // The notices come newest received first: the last "ack" is the earliest
  // received, the first final notice the latest.
  const app::TrustSafetyNotice* ack = nullptr;
  const app::TrustSafetyNotice* final = nullptr;
  for (const app::TrustSafetyNotice& n : notices) {
    // Overwritten at each match, whereas `final` below is set once. With acks received at 12:00
    // and 10:00, listed in that order, `ack` ends on the 10:00 one.
    if (n.type == "ack") ack = &n;
    if (final == nullptr && my_reports_model::isFinal(n)) final = &n;
  }
  std::optional<std::string> received;
  if (ack != nullptr) received = formats.dateTime(ack->createdAt.toLocal());
  // An answered report counts as received even if no "ack" came; the step then has no time.
  steps.push_back(TimelineStep{l10n::reportStageText(formats.words(), app::MyReportStage::received),
                               std::move(received), stage == app::MyReportStage::received || answered});
  if (final == nullptr) {
    steps.push_back(TimelineStep{t.myReportsOutcome(), t.myReportsOutcomeDetail(), answered});
  } else {
    // The title comes from the stage and the time from the final notice.
    steps.push_back(TimelineStep{l10n::reportStageText(formats.words(), stage),
                                 formats.dateTime(final->createdAt.toLocal()), answered});
  }
  return steps;
}

NoticeCardText noticeCardText(const l10n::Formats& formats, const app::TrustSafetyNotice& notice) {
  const l10n::AppLocalizations t(formats.words());
  NoticeCardText card;
  card.kind = t.trustSafetyNoticeKind(notice.type);
  card.warning = notice.type == "warning";
  card.signedLine = t.trustSafetySigned(formats.shortDate(notice.createdAt.toLocal()));
  card.title = notice.title;
  card.about = l10n::noticeAboutText(formats.words(), notice);
  card.body = notice.body;
  for (const std::string& action : notice.actions) card.actions.push_back(t.trustSafetyAction(action));
  // The link is offered only for an address that parses, uses https and names a host. The notice's
  // own text is stored, not the parsed form; in other cases `ruleUrl` stays empty although
  // `ruleText` is still filled.
  if (notice.policyUrl) {
    std::optional<net::Url> url = net::Url::tryParse(*notice.policyUrl);
    if (url && url->isHttps() && !url->host().empty()) card.ruleUrl = *notice.policyUrl;
  }
  card.ruleText = t.trustSafetyReadRule();
  return card;
}

StageChipTone stageChipTone(app::MyReportStage stage) {
  switch (stage) {
    case app::MyReportStage::waiting: return StageChipTone::tertiary;
    case app::MyReportStage::delivered:
    case app::MyReportStage::received: return StageChipTone::secondary;
    case app::MyReportStage::actioned: return StageChipTone::primary;
    case app::MyReportStage::noBreach: return StageChipTone::neutral;
  }
  // Reached only by a value outside the listed stages. Without a `default` label, compilers can
  // warn when a new stage is not handled above.
  return StageChipTone::neutral;
}

MyReportsModel::MyReportsModel(Deps deps, LifeRef life) : deps_(std::move(deps)), life_(std::move(life)) {}

// Both subscriptions capture `this`, so they must end before the members go. The tests cover a
// model that was never started or lacks a subscription.
MyReportsModel::~MyReportsModel() {
  if (stopOutbox_) stopOutbox_();
  if (stopNotices_) stopNotices_();
}

// Subscribing comes before the first load, so a change reported from then on is not missed.
// Marking as read comes last, after the list has been built from the notices.
void MyReportsModel::start() {
  if (deps_.onOutboxChange) stopOutbox_ = deps_.onOutboxChange([this] { load(); });
  if (deps_.onNoticesChange) stopNotices_ = deps_.onNoticesChange([this] { rebuild(); });
  load();
  if (deps_.markAllRead) deps_.markAllRead();
}

void MyReportsModel::load() {
  // A subscription may still fire after the screen's life has ended; nothing is fetched or
  // announced then.
  if (!life_.alive()) return;
  // From here until `rebuild` replaces `list_`, its rows point into the old reports, so nothing
  // that reads the list may come between.
  reports_ = deps_.reports ? deps_.reports() : std::vector<app::ReportMail>{};
  loaded_ = true;
  rebuild();
}

void MyReportsModel::rebuild() {
  // A notices change before the first load is dropped without loss, because `load` rebuilds with
  // the notices of that time.
  if (!life_.alive() || !reports_) return;
  const std::vector<app::TrustSafetyNotice> notices = deps_.notices ? deps_.notices() : std::vector<app::TrustSafetyNotice>{};
  const l10n::Formats formats = deps_.formats();
  const DateTime at = now();
  list_ = buildReportsList(*reports_, notices, formats, at);
  // Kept for `noticesOf`, whose returned reference is therefore valid only until the next rebuild.
  grouped_ = groupNotices(notices);
  ++rebuilds_;
  notifyListeners();
}

const std::vector<app::TrustSafetyNotice>& MyReportsModel::noticesOf(const std::string& reportId) const {
  static const std::vector<app::TrustSafetyNotice> kNone;
  auto found = grouped_.byReport.find(reportId);
  return found == grouped_.byReport.end() ? kNone : found->second;
}

DateTime MyReportsModel::now() const { return deps_.now ? deps_.now() : EventLoop::currentOrThrow().wallNow(); }

std::string MyReportsModel::title() const { return l10n::AppLocalizations(deps_.formats().words()).myReportsTitle(); }
std::string MyReportsModel::intro() const { return l10n::AppLocalizations(deps_.formats().words()).myReportsIntro(); }
std::string MyReportsModel::emptyText() const {
  return l10n::AppLocalizations(deps_.formats().words()).myReportsEmpty();
}
std::string MyReportsModel::aboutYouHeading() const {
  return l10n::AppLocalizations(deps_.formats().words()).myReportsAboutYou();
}

ReportDetail reportDetail(const app::ReportMail& report, const std::vector<app::TrustSafetyNotice>& allNotices,
                          const l10n::Formats& formats, const DateTime& now) {
  const l10n::AppLocalizations t(formats.words());
  ReportDetail detail;
  detail.screenTitle = t.myReportsReportTitle();
  detail.title = reportTitle(formats.words(), report);
  detail.subtitle = reportSubtitle(formats, report, now);
  for (const app::TrustSafetyNotice& n : allNotices) {
    // `reportId` is optional in a notice, and an empty one never equals a report's id, so notices
    // about the user are left out.
    if (n.reportId == report.reportId) detail.notices.push_back(n);
  }
  // Uses the filtered notices, still in service order, as the timeline requires.
  detail.steps = reportTimeline(report, detail.notices, formats);
  detail.noticesHeading = t.myReportsFromTrustSafety();
  return detail;
}

}  // namespace qm::ui
