// The restore summary's outcome, card rows and notice for each kind of
// first-run restore.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/ui/welcome/model/restore_summary_model.h"
#include "platform/host/secure_storage.h"

namespace qm::ui {
namespace {

const char* outcomeName(SummaryOutcome outcome) {
  switch (outcome) {
    case SummaryOutcome::identityOnly: return "identityOnly";
    case SummaryOutcome::failed: return "failed";
    case SummaryOutcome::almost: return "almost";
    case SummaryOutcome::done: return "done";
  }
  return "?";
}

app::FirstRunChoice restored(std::optional<std::string> path, std::vector<std::string> skipped = {}) {
  app::FirstRunChoice choice;
  choice.phrase = host::secretText("abandon about");
  choice.backupPath = std::move(path);
  choice.walletsWithoutKeys = std::move(skipped);
  return choice;
}

app::RestoreReport report(bool profile, std::int64_t contacts, std::int64_t payments, std::int64_t ledger,
                          std::vector<std::string> wallets, std::optional<app::AppError> error = std::nullopt) {
  app::RestoreReport r;
  r.profile = profile;
  r.contacts = contacts;
  r.payments = payments;
  r.ledgerEntries = ledger;
  r.wallets = std::move(wallets);
  r.error = std::move(error);
  return r;
}

TEST(RestoreSummary, OutcomeRowsAndNotice) {
  const l10n::Catalogue en = *l10n::catalogueNamed("en");
  const l10n::AppLocalizations l10n(en);
  const l10n::Formats formats("en", l10n::Locale{"en", "", ""}, en);
  const std::string withHistory = "Wallet with its history";
  constexpr SummaryMark ok = SummaryMark::restored;
  constexpr SummaryMark attention = SummaryMark::attention;
  const std::string skipped = "Skipped · import its phrase in Wallets";
  struct Case {
    const char* name;
    app::FirstRunChoice choice;
    std::optional<app::RestoreReport> report;
    SummaryOutcome outcome;
    std::string title;
    std::vector<SummaryRow> rows;
    std::optional<std::string> notice;
    bool noticeIsError;
  };
  const app::AppError failed(app::ErrorCode::restoreFailed, {}, "The restore failed: disk full");
  const app::AppError damaged(app::ErrorCode::backupDamaged, {}, "row 4 of bitcoin_utxos.json");
  const Case cases[] = {
      {"a phrase without a backup", restored(std::nullopt), std::nullopt, SummaryOutcome::identityOnly,
       "Your identity is back", {}, std::nullopt, false},
      {"a backup restored in full, no ledger entries", restored("/b"),
       report(true, 3, 1234, 0, {"Everyday", "Savings"}), SummaryOutcome::done, "You're back",
       {{ok, "Profile", std::nullopt},
        {ok, "Contacts", "3"},
        {ok, "Payments", "1,234"},
        {ok, "Everyday", withHistory},
        {ok, "Savings", withHistory}},
       std::nullopt, false},
      // A backup without the profile: the row says it is not there and is
      // not ticked, offline or not (nothing of it came from the network).
      {"wallets without keys in the backup, and no profile in it", restored("/b", {"Watch", "Wallet"}),
       report(false, 0, 2, 5, {"Everyday"}), SummaryOutcome::almost, "You're almost back",
       {{SummaryMark::notRestored, "Profile", "Not in this backup"},
        {ok, "Contacts", "0"},
        {ok, "Payments", "2"},
        {ok, "ViruDuz and offline payments", "5"},
        {ok, "Everyday", withHistory},
        {attention, "Watch", skipped},
        {attention, "Wallet", skipped}},
       std::nullopt, false},
      {"a failed staged restore", restored("/b"), report(false, 0, 0, 0, {}, failed), SummaryOutcome::failed,
       "The restore did not finish", {}, l10n::appErrorText(en, failed), true},
      {"another error", restored("/b"), report(true, 1, 1, 0, {}, damaged), SummaryOutcome::almost,
       "You're almost back",
       {{ok, "Profile", std::nullopt}, {ok, "Contacts", "1"}, {ok, "Payments", "1"}},
       l10n::appErrorText(en, damaged), false},
      {"a backup path whose restore did not run", restored("/b", {"Watch"}), std::nullopt,
       SummaryOutcome::identityOnly, "Your identity is back", {}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RestoreSummary summary = restoreSummaryOf(en, formats, c.choice, c.report);
    EXPECT_EQ(outcomeName(summary.outcome), std::string(outcomeName(c.outcome)));
    EXPECT_EQ(summary.title, c.title);
    EXPECT_EQ(summary.rows, c.rows);
    EXPECT_EQ(summary.notice, c.notice);
    EXPECT_EQ(summary.noticeIsError, c.noticeIsError);
    EXPECT_EQ(summary.network.text, "Catching up with the network. Balances can still change.");
    EXPECT_FALSE(summary.network.quiet);
    EXPECT_EQ(summary.openLabel, "Open Quillmoor");
  }
  EXPECT_EQ(l10n::appErrorText(en, failed), "The restore failed.");
}

// The network's line says what the rest of the program says of the network:
// never catching up while it is offline, whatever the outcome.
TEST(RestoreSummary, TheNetworkLineFollowsTheOfflineState) {
  const l10n::Catalogue en = *l10n::catalogueNamed("en");
  const l10n::Formats formats("en", l10n::Locale{"en", "", ""}, en);
  struct Case {
    const char* name;
    std::optional<app::RestoreReport> report;
    bool offline;
    std::string line;
    // Shown with the muted dot: nothing is under way.
    bool quiet;
  };
  const std::string catchingUp = "Catching up with the network. Balances can still change.";
  const std::string offline = "Offline for now. Balances are checked once the network answers.";
  const app::AppError failed(app::ErrorCode::restoreFailed, {}, "The restore failed: disk full");
  const Case cases[] = {
      {"a phrase alone, online", std::nullopt, false, catchingUp, false},
      {"a phrase alone, offline", std::nullopt, true, offline, true},
      {"a backup restored, offline", report(true, 3, 4, 0, {"Everyday"}), true, offline, true},
      {"a failed restore, offline", report(false, 0, 0, 0, {}, failed), true, offline, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> path = c.report ? std::optional<std::string>("/b") : std::nullopt;
    const RestoreSummary summary = restoreSummaryOf(en, formats, restored(path), c.report, c.offline);
    EXPECT_EQ(summary.network.text, c.line);
    EXPECT_EQ(summary.network.quiet, c.quiet);
    EXPECT_EQ(summaryNetworkLine(en, c.offline), summary.network) << "the line a summary that follows the state shows";
  }
}

}  // namespace
}  // namespace qm::ui
