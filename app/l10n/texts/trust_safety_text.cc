/*
 * Words the reason, subject and stage of a report and the subject of a notice, with no state
 * between calls. A kind of exactly "message" means a payment note, and any other kind is worded as
 * a person. Names given by the data pass through outsideIsolate before they are used, so their
 * writing direction cannot disturb the sentence. The wire reason and the short stage text build on
 * the fuller functions beside them.
 */
#include "app/l10n/texts/trust_safety_text.h"

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"

namespace qm::l10n {

std::string reportReasonText(const Catalogue& catalogue, app::ReportReason reason) {
  // The message is selected by the enumerator's name, so renaming an enumerator also changes what
  // the catalogue is asked for.
  return AppLocalizations(catalogue).reportReason(wallet::enumName(reason));
}

std::string reportReasonWireText(const Catalogue& l10n, std::string_view wire) {
  return reportReasonText(l10n, app::reportReasonFromWire(wire).value_or(app::ReportReason::other));
}

std::string reportedText(const Catalogue& catalogue, const app::ReportMail& report) {
  const AppLocalizations l10n(catalogue);
  const bool note = report.kind == "message";
  // An empty name counts as a missing one, so no sentence is built around nothing.
  if (report.targetName && !report.targetName->empty()) {
    // The name is the reported person's own: isolated by itself, so the
    // sentence around it keeps its language's order.
    const std::string name = outsideIsolate(*report.targetName);
    return note ? l10n.myReportsSubjectNote(name) : name;
  }
  return note ? l10n.myReportsSubjectNoteUnnamed() : l10n.myReportsSubjectPersonUnnamed();
}

std::string reportStageText(const Catalogue& catalogue, app::MyReportStage stage) {
  const AppLocalizations l10n(catalogue);
  switch (stage) {
    case app::MyReportStage::waiting: return l10n.myReportsStageWaiting();
    case app::MyReportStage::delivered: return l10n.myReportsStageDelivered();
    case app::MyReportStage::received: return l10n.myReportsStageReceived();
    case app::MyReportStage::actioned: return l10n.myReportsStageActioned();
    // Leaves the switch for the shared return, which also serves a stage without a case.
    case app::MyReportStage::noBreach: break;
  }
  return l10n.myReportsStageNoBreach();
}

std::string reportStageShortText(const Catalogue& catalogue, app::MyReportStage stage) {
  const AppLocalizations l10n(catalogue);
  switch (stage) {
    case app::MyReportStage::waiting: return l10n.myReportsChipWaiting();
    case app::MyReportStage::delivered: return l10n.myReportsChipDelivered();
    case app::MyReportStage::received: return l10n.myReportsChipReceived();
    // These two have no chip text of their own and use the full stage text, such as "Action
    // taken".
    case app::MyReportStage::actioned:
    case app::MyReportStage::noBreach: break;
  }
  return reportStageText(catalogue, stage);
}

std::optional<std::string> noticeAboutText(const Catalogue& catalogue, const app::TrustSafetyNotice& notice) {
  // Has to come before subjectKind is dereferenced below.
  if (!notice.subjectKind) return std::nullopt;
  const AppLocalizations l10n(catalogue);
  const bool note = *notice.subjectKind == "message";
  // A warning speaks to the reader about their own note or self, so it is settled before the
  // target's name: with the name "Bob" set it still reads "your payment note".
  if (notice.type == "warning") return note ? l10n.trustSafetyAboutYourNote() : l10n.trustSafetyAboutYou();
  if (notice.subjectTargetName && !notice.subjectTargetName->empty()) {
    // The name is the reported person's own, isolated by itself as in a
    // report's title.
    const std::string name = outsideIsolate(*notice.subjectTargetName);
    return note ? l10n.trustSafetyAboutNoteBy(name) : l10n.trustSafetyAboutPerson(name);
  }
  return note ? l10n.trustSafetyAboutReportedNote() : l10n.trustSafetyAboutReportedPerson();
}

}  // namespace qm::l10n
