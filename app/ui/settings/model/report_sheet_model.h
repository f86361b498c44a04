#pragma once

// The report sheet's model: what one open sheet shows and does while the
// user picks a reason, adds a comment and, for a person not blocked yet,
// chooses to block them in the same step.
//
// Editing (no reason) -> ready (a reason chosen) -> sending -> closed with a
// `ReportSent`; a failed send makes the sheet editable again with the
// failure line, keeping the reason, the comment and the also-block choice.
// While sending every control is disabled, so one sheet sends at most one
// report. A send that fails is logged as "Sending the report failed: " and
// the error (log name "ReportSheet"); the user sees only `reportSendFailed`.
//
// `reportConfirmation` is the message the caller's screen shows after the
// sheet closed with a report.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/models/report_reason.h"
#include "app/services/listenable_service.h"
#include "app/services/trust_safety_services.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/widgets/model/widget_services.h"
#include "platform/async/future.h"
#include "platform/log/duration.h"

namespace qm::ui {

// The person's subject of a report: kind person, the peer id (in
// `authorPeerId`) and the shown name; no content.
ReportSubject personSubject(std::string peerId, std::string name);

// The service's form of a subject.
app::ReportSubject serviceSubject(const ReportSubject& subject);

// What a sheet that sent a report closes with.
struct ReportSent {
  bool blocked = false;
  app::ReportDelivery delivery = app::ReportDelivery::sent;
  bool operator==(const ReportSent&) const = default;
};

// The comment field admits this many characters.
inline constexpr int kReportCommentLimit = 1000;

// One radio row of the reasons.
struct ReportReasonRow {
  app::ReportReason reason = app::ReportReason::other;
  std::string text;
  // "reason-" followed by the wire name.
  std::string objectName;
};

class ReportSheetModel : public app::ListenableService {
 public:
  struct Deps {
    std::function<bool(const std::string& peerId)> isBlocked;
    // The content-reports service: seals, keeps and sends the report.
    std::function<Future<app::ReportDelivery>(app::ReportSubject, app::ReportReason, std::string comment)> report;
    // Blocks a person (peer id, trimmed name or none).
    std::function<Future<void>(std::string peerId, std::optional<std::string> name)> block;
    // Closes the sheet's dialog with the result.
    std::function<void(ReportSent)> close;
    std::function<l10n::Formats()> formats;
  };

  ReportSheetModel(ReportSubject subject, Deps deps, LifeRef life);

  // ---- texts ----
  std::string title() const;
  std::string question() const;
  std::vector<ReportReasonRow> reasons() const;
  std::string commentLabel() const;
  // Whether the also-block row shows: only for a person not blocked when
  // the sheet opened.
  bool offersAlsoBlock() const { return offersAlsoBlock_; }
  std::string alsoBlockTitle() const;
  std::string alsoBlockHint() const;
  std::string whatIsSent() const;
  // The failure line, empty unless the last attempt failed.
  std::string failureLine() const;
  std::string cancelText() const;
  std::string sendText() const;

  // ---- state ----
  const ReportSubject& subject() const { return subject_; }
  const std::optional<app::ReportReason>& reason() const { return reason_; }
  const std::string& comment() const { return comment_; }
  bool alsoBlock() const { return alsoBlock_; }
  bool sending() const { return sending_; }
  bool failed() const { return failed_; }
  bool canSend() const { return reason_.has_value() && !sending_; }
  bool canCancel() const { return !sending_; }

  // ---- input (ignored while sending) ----
  void chooseReason(app::ReportReason reason);
  // The text as typed, cut to the field's limit of characters.
  void setComment(std::string text);
  void setAlsoBlock(bool on);

  // Sends the report (and blocks when chosen); does nothing without a
  // reason or while sending.
  Future<void> send();

 private:
  l10n::Catalogue words() const { return deps_.formats().words(); }

  ReportSubject subject_;
  Deps deps_;
  LifeRef life_;
  bool offersAlsoBlock_ = false;
  std::optional<app::ReportReason> reason_;
  std::string comment_;
  bool alsoBlock_ = false;
  bool sending_ = false;
  bool failed_ = false;
};

// The confirmation after a sheet closed with `sent`: text, 4 seconds when
// sent and 6 when saved, kept until closed, with the action "My reports".
struct ReportConfirmation {
  std::string text;
  Duration duration;
  bool persistent = true;
  std::string action;
};
ReportConfirmation reportConfirmation(const l10n::Catalogue& words, const ReportSent& sent, app::BlockedKind kind,
                                      const std::string& name);

// What `reportSomething` needs of the caller's screen.
struct ReportFlowDeps {
  // Shows the sheet for the subject and waits for it: none when it closed
  // without a report (Cancel, or closed any other way).
  std::function<Future<std::optional<ReportSent>>(ReportSubject)> showSheet;
  // Whether the screen that started the report is still shown.
  std::function<bool()> callerShown;
  SnackHandle snacks;
  // Pushes the user's reports on the caller's navigator.
  std::function<void()> openMyReports;
  std::function<l10n::Formats()> formats;
};

// Opens the sheet; true when a report was sent or saved (also when the
// caller is gone by then and no confirmation shows), false otherwise.
Future<bool> reportSomething(ReportFlowDeps deps, ReportSubject subject);

}  // namespace qm::ui
