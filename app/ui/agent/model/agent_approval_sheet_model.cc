/*
 * Turns one waiting payment request into the texts and meters the owner sees, and carries the
 * owner's answer back to it. Nothing is cached: texts() and tick() work from the request, the
 * language and the clock as they are at the call. The request is shared with other places that may
 * answer it first, so tick() looks at its answered state, and the confirmation step looks both
 * before the prompt and after it.
 */
#include "app/ui/agent/model/agent_approval_sheet_model.h"

#include <algorithm>

#include "app/agent/agent_text.h"
#include "app/l10n/app_localizations.h"
#include "app/services/amounts.h"
#include "platform/async/event_loop.h"

namespace qm::ui {

// The request and the callback are taken by value, so the coroutine keeps both alive while it
// waits, even when the caller is gone.
Future<bool> confirmThenApprove(std::shared_ptr<app::agent::AgentApprovalRequest> request,
                                std::function<Future<bool>(std::int64_t amountSats)> confirmSend) {
  // Checked before the prompt, so the owner is not asked to confirm a payment that already has its
  // answer.
  if (!request || request->answered() || !confirmSend) co_return false;
  bool confirmed = false;
  try {
    Future<bool> asking = confirmSend(request->amountSats);
    confirmed = co_await asking;
  } catch (...) {
    confirmed = false;
  }
  // Answered elsewhere (the other place, its time-out) while the prompt was
  // open: that answer stands.
  if (!confirmed || request->answered()) co_return false;
  // There is no wait between the check above and this line, so on the loop's thread no other
  // answer can slip in between.
  request->answer(app::agent::AgentApprovalAnswer::yes);
  co_return true;
}

AgentApprovalSheetModel::AgentApprovalSheetModel(std::shared_ptr<app::agent::AgentApprovalRequest> request,
                                                 std::function<l10n::Formats()> formats, ConfirmSend confirmSend,
                                                 std::function<DateTime()> now)
    : request_(std::move(request)),
      formats_(std::move(formats)),
      confirmSend_(std::move(confirmSend)),
      now_(std::move(now)) {}

DateTime AgentApprovalSheetModel::now() const {
  if (now_) return now_();
  return EventLoop::currentOrThrow().wallNow().toLocal();
}

double AgentApprovalSheetModel::meterFill(std::int64_t total, std::int64_t limit) {
  // Tested before the total, which also keeps the division below from dividing by zero: 0 of 0
  // gives 1.0.
  if (limit <= 0) return 1.0;
  if (total <= 0) return 0.0;
  return std::clamp(static_cast<double>(total) / static_cast<double>(limit), 0.0, 1.0);
}

ApprovalSheetTexts AgentApprovalSheetModel::texts() const {
  // Fetched once per call, so all texts of one result are in the same language.
  const l10n::Formats formats = formats_();
  const l10n::AppLocalizations l10n(formats.words());
  const auto& r = *request_;
  const auto sats = [&](std::int64_t n) { return app::Amounts::withUnit(formats, n, app::AmountUnit::sats); };
  ApprovalSheetTexts t;
  t.title = l10n.approvalTitle(r.clientName);
  t.subtitle = l10n.approvalSubtitle(r.walletLabel, app::agent::spendRuleText(formats, r.why));
  t.countdown = l10n.approvalCountdown(formats.countdown(r.expiresAt - now()));
  t.payeeName = app::agent::agentPayeeName(formats, r.payee);
  t.payeeDetail = app::agent::agentPayeeDetail(formats, r.payee);
  t.amount = sats(r.amountSats);
  t.reasonLabel = l10n.approvalReasonLabel();
  t.reason = l10n.approvalReasonQuoted(r.agentReason);
  if (r.note) {
    t.noteLabel = l10n.approvalNoteLabel();
    t.note = *r.note;
  }
  t.meters[0] = {l10n.approvalToday(), l10n.approvalMeterSats(formats.integer(r.dayTotal), sats(r.dayLimit)),
                 meterFill(r.dayTotal, r.dayLimit)};
  t.meters[1] = {l10n.approvalThisWeek(), l10n.approvalMeterSats(formats.integer(r.weekTotal), sats(r.weekLimit)),
                 meterFill(r.weekTotal, r.weekLimit)};
  t.meters[2] = {l10n.approvalThisHour(), l10n.approvalMeterPayments(r.hourCount, r.hourLimit),
                 meterFill(r.hourCount, r.hourLimit)};
  t.noAndPause = l10n.approvalNoAndPause();
  t.decideLater = l10n.approvalDecideLater();
  t.no = l10n.approvalNo();
  t.pay = l10n.approvalPay(t.amount);
  return t;
}

AgentApprovalSheetModel::Tick AgentApprovalSheetModel::tick() const {
  // Strictly after: at the answer-by time itself the sheet still redraws, showing 0:00.
  if (request_->answered() || now().isAfter(request_->expiresAt)) return Tick::close;
  return Tick::redraw;
}

void AgentApprovalSheetModel::answer(app::agent::AgentApprovalAnswer answer) const { request_->answer(answer); }

// Not a coroutine itself: it hands copies of both members on, so the model may be destroyed while
// the prompt is open.
Future<bool> AgentApprovalSheetModel::pay() const {
  return confirmThenApprove(request_, confirmSend_);
}

}  // namespace qm::ui
