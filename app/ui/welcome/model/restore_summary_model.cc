#include "app/ui/welcome/model/restore_summary_model.h"

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"

namespace qm::ui {

SummaryOutcome summaryOutcome(const app::FirstRunChoice& choice, const std::optional<app::RestoreReport>& report) {
  if (!report) return SummaryOutcome::identityOnly;
  if (report->error && report->error->code() == app::ErrorCode::restoreFailed) return SummaryOutcome::failed;
  if (report->error || !choice.walletsWithoutKeys.empty()) return SummaryOutcome::almost;
  return SummaryOutcome::done;
}

SummaryNetworkLine summaryNetworkLine(const l10n::Catalogue& catalogue, bool offline) {
  const l10n::AppLocalizations l10n(catalogue);
  if (offline) return {l10n.welcomeSummaryOffline(), true};
  return {l10n.welcomeSummaryCatchingUp(), false};
}

RestoreSummary restoreSummaryOf(const l10n::Catalogue& catalogue, const l10n::Formats& formats,
                                const app::FirstRunChoice& choice, const std::optional<app::RestoreReport>& report,
                                bool offline) {
  const l10n::AppLocalizations l10n(catalogue);
  RestoreSummary out;
  out.outcome = summaryOutcome(choice, report);
  switch (out.outcome) {
    case SummaryOutcome::identityOnly:
      out.title = l10n.welcomeSummaryIdentityTitle();
      out.lead = l10n.welcomeSummaryIdentityLead();
      break;
    case SummaryOutcome::failed:
      out.title = l10n.welcomeSummaryFailedTitle();
      out.lead = l10n.welcomeSummaryFailedLead();
      break;
    case SummaryOutcome::almost:
      out.title = l10n.welcomeSummaryAlmostTitle();
      out.lead = l10n.welcomeSummaryAlmostLead();
      break;
    case SummaryOutcome::done:
      out.title = l10n.welcomeSummaryDoneTitle();
      out.lead = l10n.welcomeSummaryDoneLead();
      break;
  }
  if (report && out.outcome != SummaryOutcome::failed) {
    // The profile is restored only when the backup held it. Start-up reads
    // nothing of the identity's own profile from the network before this
    // screen, so a profile the backup lacked has not come back: said so,
    // not ticked.
    if (report->profile) {
      out.rows.push_back({SummaryMark::restored, l10n.welcomeSummaryProfile(), std::nullopt});
    } else {
      out.rows.push_back({SummaryMark::notRestored, l10n.welcomeSummaryProfile(), l10n.welcomeSummaryProfileNotInBackup()});
    }
    out.rows.push_back({SummaryMark::restored, l10n.welcomeSummaryContacts(), formats.integer(report->contacts)});
    out.rows.push_back({SummaryMark::restored, l10n.welcomeSummaryPayments(), formats.integer(report->payments)});
    if (report->ledgerEntries > 0) {
      out.rows.push_back({SummaryMark::restored, l10n.welcomeSummaryLedger(), formats.integer(report->ledgerEntries)});
    }
    for (const std::string& wallet : report->wallets) {
      out.rows.push_back({SummaryMark::restored, wallet, l10n.welcomeWalletWithHistory()});
    }
    for (const std::string& wallet : choice.walletsWithoutKeys) {
      out.rows.push_back({SummaryMark::attention, wallet, l10n.welcomeSummarySkipped()});
    }
  }
  if (report && report->error) {
    out.notice = l10n::appErrorText(catalogue, *report->error);
    out.noticeIsError = out.outcome == SummaryOutcome::failed;
  }
  out.network = summaryNetworkLine(catalogue, offline);
  out.openLabel = l10n.welcomeSummaryOpen();
  return out;
}

}  // namespace qm::ui
