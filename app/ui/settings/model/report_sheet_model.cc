/*
 * Keeps the choices made on a report sheet, sends the report followed by an optional block, and
 * words the confirmation shown afterwards. The setters ignore input while sending_ is set, and
 * send() works on copies taken at its start. When its steps succeed it hands a ReportSent to
 * deps.close; reportSomething() awaits such a value from showSheet and turns it into a snack
 * message through reportConfirmation().
 */
#include "app/ui/settings/model/report_sheet_model.h"

#include <utility>

#include "app/l10n/app_localizations.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "wallet/model/enum.h"

namespace qm::ui {

namespace report_sheet_model {

// Strips ASCII white space at both ends and keeps it inside. For "  Ann " first is 2 and last is
// 4, giving the 3 characters "Ann". Text of white space alone must return early, since substr
// would throw on npos.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

// The first `limit` code points of UTF-8 text (a byte that starts no code
// point never splits one).
std::string firstCharacters(const std::string& text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Bytes of the form 10xxxxxx continue a code point and are not counted. With "aéb" (4 bytes)
    // and limit 2, the count reaches 2 at the first byte of é, its second byte is skipped, and the
    // cut comes at index 3, before b.
    if ((byte & 0xC0) != 0x80) {
      if (count == limit) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

}  // namespace report_sheet_model

// Leaves id and text untouched; serviceSubject() does not read them for a person.
ReportSubject personSubject(std::string peerId, std::string name) {
  ReportSubject subject;
  subject.kind = app::BlockedKind::person;
  subject.name = std::move(name);
  subject.authorPeerId = std::move(peerId);
  return subject;
}

app::ReportSubject serviceSubject(const ReportSubject& subject) {
  app::ReportSubject out;
  out.kind = subject.kind;
  out.peerId = subject.authorPeerId;
  out.name = subject.name;
  // Only a subject that is not a person carries content, so a report on a person goes out without
  // a content id or text.
  if (subject.kind != app::BlockedKind::person) {
    out.contentId = subject.id;
    out.text = subject.text;
  }
  return out;
}

ReportSheetModel::ReportSheetModel(ReportSubject subject, Deps deps, LifeRef life)
    : subject_(std::move(subject)), deps_(std::move(deps)), life_(std::move(life)) {
  // Reads the members, as the parameters have already been moved from. The answer is fixed here
  // for the life of the sheet; without an isBlocked callback the block is offered.
  offersAlsoBlock_ = !(deps_.isBlocked && deps_.isBlocked(subject_.authorPeerId));
}

std::string ReportSheetModel::title() const {
  const l10n::AppLocalizations t(words());
  return subject_.kind == app::BlockedKind::person ? t.reportSheetTitlePerson(subject_.name) : t.reportSheetTitleNote();
}

std::string ReportSheetModel::question() const {
  const l10n::AppLocalizations t(words());
  return subject_.kind == app::BlockedKind::person ? t.reportWhyPerson() : t.reportWhyNote();
}

std::vector<ReportReasonRow> ReportSheetModel::reasons() const {
  const l10n::AppLocalizations t(words());
  std::vector<ReportReasonRow> rows;
  for (app::ReportReason reason : wallet::enumValues<app::ReportReason>()) {
    // The enumerator's name serves both as the lookup for the translated reason and as the end of
    // the row's key, so renaming one changes both.
    const std::string wire(wallet::enumName(reason));
    rows.push_back(ReportReasonRow{reason, t.reportReason(wire), "reason-" + wire});
  }
  return rows;
}

std::string ReportSheetModel::commentLabel() const { return l10n::AppLocalizations(words()).reportNoteLabel(); }
std::string ReportSheetModel::alsoBlockTitle() const {
  return l10n::AppLocalizations(words()).reportAlsoBlock(subject_.name);
}
std::string ReportSheetModel::alsoBlockHint() const { return l10n::AppLocalizations(words()).reportAlsoBlockHint(); }
std::string ReportSheetModel::whatIsSent() const {
  const l10n::AppLocalizations t(words());
  return subject_.kind == app::BlockedKind::person ? t.reportWhatIsSentPerson() : t.reportWhatIsSentNote();
}
std::string ReportSheetModel::failureLine() const {
  return failed_ ? l10n::AppLocalizations(words()).reportSendFailed() : std::string();
}
std::string ReportSheetModel::cancelText() const { return l10n::AppLocalizations(words()).commonCancel(); }
std::string ReportSheetModel::sendText() const { return l10n::AppLocalizations(words()).reportSend(); }

void ReportSheetModel::chooseReason(app::ReportReason reason) {
  // Choosing the same reason again causes no notification; an unset reason_ differs from every
  // reason, so the first choice always gets through.
  if (sending_ || reason_ == reason) return;
  reason_ = reason;
  notifyListeners();
}

void ReportSheetModel::setComment(std::string text) {
  if (sending_) return;
  // Longer text is cut without an error, and the limit counts code points, not bytes.
  comment_ = report_sheet_model::firstCharacters(text, kReportCommentLimit);
  notifyListeners();
}

void ReportSheetModel::setAlsoBlock(bool on) {
  // Refused when the block was not offered, so the flag cannot be turned on for someone already
  // blocked.
  if (sending_ || !offersAlsoBlock_ || alsoBlock_ == on) return;
  alsoBlock_ = on;
  notifyListeners();
}

Future<void> ReportSheetModel::send() {
  // The only gate before *reason_ is read below, so canSend() has to refuse while no reason is
  // chosen.
  if (!canSend()) co_return;
  const LifeRef life = life_;
  sending_ = true;
  failed_ = false;
  notifyListeners();
  // What the steps need is copied: the sheet may close while they run, and
  // the report and block still go through.
  const Deps deps = deps_;
  const ReportSubject subject = subject_;
  const app::ReportReason reason = *reason_;
  const std::string comment = comment_;
  const bool alsoBlock = alsoBlock_;
  std::exception_ptr failure;
  ReportSent sent;
  try {
    Future<app::ReportDelivery> reported = deps.report(serviceSubject(subject), reason, comment);
    sent.delivery = co_await reported;
    // The block comes second and is skipped when the report throws. `blocked` is set only after
    // the block has finished, so the confirmation never claims one that failed.
    if (alsoBlock) {
      std::string name = report_sheet_model::trimmed(subject.name);
      std::optional<std::string> stored;
      // A name of nothing but white space is passed as nullopt, not as an empty string.
      if (!name.empty()) stored = std::move(name);
      co_await deps.block(subject.authorPeerId, std::move(stored));
      sent.blocked = true;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Logged ahead of the life check, so a failure leaves a trace even if the sheet has closed.
    Logger::get("ReportSheet").warning("Sending the report failed: " + errorText(failure));
    if (!life.alive()) co_return;
    sending_ = false;
    failed_ = true;
    notifyListeners();
    co_return;
  }
  // sending_ stays set on success, so the setters go on refusing input while the sheet closes.
  if (!life.alive()) co_return;
  if (deps.close) deps.close(sent);
}

// Any delivery other than `sent` is worded as saved and stays 6 seconds instead of 4. A saved
// report on a person with blocked true gives reportSavedBlocked(name).
ReportConfirmation reportConfirmation(const l10n::Catalogue& words, const ReportSent& sent, app::BlockedKind kind,
                                      const std::string& name) {
  const l10n::AppLocalizations t(words);
  const bool person = kind == app::BlockedKind::person;
  ReportConfirmation out;
  if (sent.delivery == app::ReportDelivery::sent) {
    out.duration = Duration::seconds(4);
    if (person) out.text = sent.blocked ? t.reportSentBlocked(name) : t.reportSent();
    else out.text = sent.blocked ? t.reportSentNoteBlocked(name) : t.reportSentNote();
  } else {
    out.duration = Duration::seconds(6);
    if (person) out.text = sent.blocked ? t.reportSavedBlocked(name) : t.reportSaved();
    else out.text = sent.blocked ? t.reportSavedNoteBlocked(name) : t.reportSavedNote();
  }
  out.persistent = true;
  out.action = t.myReportsTitle();
  return out;
}

// Returns whether a report was made, not whether a message was shown: false only when the sheet
// ends without a result, true even if the caller has gone. The parameters are taken by value so
// that they last across the await.
Future<bool> reportSomething(ReportFlowDeps deps, ReportSubject subject) {
  Future<std::optional<ReportSent>> shown = deps.showSheet(subject);
  const std::optional<ReportSent> sent = co_await shown;
  if (!sent) co_return false;
  // Without a callerShown callback the caller counts as still on screen.
  if (deps.callerShown && !deps.callerShown()) co_return true;
  const ReportConfirmation confirmation =
      reportConfirmation(deps.formats().words(), *sent, subject.kind, subject.name);
  SnackMessage message;
  message.text = confirmation.text;
  message.duration = confirmation.duration;
  // A message with an action stays until it is closed or its action taken.
  SnackAction action;
  action.label = confirmation.action;
  // An empty std::function throws when called, so a do-nothing one stands in if there is no page
  // to open.
  action.onPressed = deps.openMyReports ? deps.openMyReports : std::function<void()>([] {});
  message.action = std::move(action);
  message.closeLabel = l10n::AppLocalizations(deps.formats().words()).commonClose();
  deps.snacks.show(std::move(message));
  co_return true;
}

}  // namespace qm::ui
