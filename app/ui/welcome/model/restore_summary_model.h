#pragma once

// The restore summary: what a first-run restore from a phrase brought back,
// decided from the welcome flow's choice and the report of the staged
// restore that ran in this start (none when the choice named no backup, or
// when its restore did not run). Plain data and pure functions; no Qt.
//
// The outcome, in this order:
//   no report                                     identityOnly
//   the report's error is restoreFailed           failed
//   another error, or wallets skipped for keys    almost
//   otherwise                                     done
//
// Under the card a line names the network's state: that it is catching up,
// or, while the network is offline for the chain (networkOffline: no
// source of headers answers), that it is offline and balances wait for it. One
// function writes that line and says how quiet it is; the screen only shows
// it.

#include <optional>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/services/restore_report.h"
#include "app/services/startup/startup_step.h"

namespace qm::ui {

enum class SummaryOutcome { identityOnly, failed, almost, done };

SummaryOutcome summaryOutcome(const app::FirstRunChoice& choice, const std::optional<app::RestoreReport>& report);

// How a row of the summary's card is marked: a check for what came back, an
// exclamation mark for what needs the user (a skipped wallet), a plain mark
// for what did not come back and asks nothing of the user (a profile the
// backup did not hold: nothing has come from the network by then either).
enum class SummaryMark { restored, attention, notRestored };

// One row of the summary's card.
struct SummaryRow {
  SummaryMark mark = SummaryMark::restored;
  std::string label;
  std::optional<std::string> value;
  bool operator==(const SummaryRow&) const = default;
};

// The network's line: its text, and whether it is quiet. Offline is quiet
// (nothing is under way: the footer's muted dot); catching up is not (the
// dot of work under way).
struct SummaryNetworkLine {
  std::string text;
  bool quiet = false;
  bool operator==(const SummaryNetworkLine&) const = default;
};

struct RestoreSummary {
  SummaryOutcome outcome = SummaryOutcome::identityOnly;
  std::string title;
  std::string lead;
  // The card's rows; empty when no card is shown (no report, or failed).
  std::vector<SummaryRow> rows;
  // The report's error as a sentence; error style only when failed.
  std::optional<std::string> notice;
  bool noticeIsError = false;
  SummaryNetworkLine network;
  std::string openLabel;
};

// Everything the summary shows, in the catalogue's language, numbers through
// `formats`; `offline`: whether the network is offline now.
RestoreSummary restoreSummaryOf(const l10n::Catalogue& l10n, const l10n::Formats& formats,
                                const app::FirstRunChoice& choice, const std::optional<app::RestoreReport>& report,
                                bool offline = false);
// The network's line alone, for a summary that follows the state;
// `offline`: whether the network is offline now.
SummaryNetworkLine summaryNetworkLine(const l10n::Catalogue& l10n, bool offline);

}  // namespace qm::ui
