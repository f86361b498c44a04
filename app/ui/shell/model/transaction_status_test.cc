/*
 * Runs stored status texts and confirmation counts through both pill mappings and compares text
 * and tone with a table. The wallet path is checked in two steps, first the TransactionStatus and
 * then the pill made from it; the pane's path is checked in one. A second test pins a few English
 * texts literally.
 */
#include "app/ui/shell/model/transaction_status.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/l10n/app_localizations.h"
#include "app/services/wallet_query_service.h"

namespace qm::ui {
namespace {

using Text = std::string (l10n::AppLocalizations::*)() const;
using L = l10n::AppLocalizations;

// Every stored status text, at 0 and at 1 confirmation, through both
// mappings: the wallet screens' pill and the activity pane's pill, each with
// the key of its text and its tone. Checked in every catalogue locale, so a
// key that shares its English text with another is still told apart where
// a translation differs.
TEST(TransactionStatusTest, BothMappingsOverEveryStatusText) {
  struct Case {
    std::optional<std::string> status;
    std::int64_t confirmations;
    app::TransactionStatus walletStatus;
    // A pointer to a text method instead of a string, so one row serves all locales and the text
    // is fetched from the catalogue under test.
    Text walletText;
    PillTone walletTone;
    Text paneText;
    PillTone paneTone;
  };
  using S = app::TransactionStatus;
  const PillTone good = PillTone::good, waiting = PillTone::waiting, bad = PillTone::bad, neutral = PillTone::neutral;
  const Case cases[] = {
      {"seenOnNetwork", 0, S::onNetwork, &L::txDetailStatusOnNetwork, neutral, &L::desktopTxOnNetwork, neutral},
      {"broadcast", 0, S::broadcasting, &L::txDetailStatusBroadcasting, neutral, &L::desktopTxBroadcasting, neutral},
      {"orphaned", 0, S::warning, &L::txDetailStatusOrphaned, waiting, &L::desktopTxOrphaned, waiting},
      {"failed", 0, S::failed, &L::txStatusFailed, bad, &L::txStatusFailed, bad},
      {"reclaimed", 0, S::reclaimed, &L::txStatusReclaimed, neutral, &L::txStatusReclaimed, neutral},
      // Stored "confirmed" without a confirmation: confirmed for the wallet
      // screens, pending for the pane.
      {"confirmed", 0, S::confirmed, &L::txStatusConfirmed, good, &L::txStatusPending, waiting},
      {"created", 0, S::pending, &L::txStatusPending, waiting, &L::txStatusPending, waiting},
      {"signed", 0, S::pending, &L::txStatusPending, waiting, &L::txStatusPending, waiting},
      {"pending", 0, S::pending, &L::txStatusPending, waiting, &L::txStatusPending, waiting},
      {"", 0, S::pending, &L::txStatusPending, waiting, &L::txStatusPending, waiting},
      {std::nullopt, 0, S::pending, &L::txStatusPending, waiting, &L::txStatusPending, waiting},
      // One confirmation wins over every stored text.
      {"seenOnNetwork", 1, S::confirmed, &L::txStatusConfirmed, good, &L::txStatusConfirmed, good},
      {"broadcast", 1, S::confirmed, &L::txStatusConfirmed, good, &L::txStatusConfirmed, good},
      {"orphaned", 1, S::confirmed, &L::txStatusConfirmed, good, &L::txStatusConfirmed, good},
      {"failed", 1, S::confirmed, &L::txStatusConfirmed, good, &L::txStatusConfirmed, good},
      {"reclaimed", 1, S::confirmed, &L::txStatusConfirmed, good, &L::txStatusConfirmed, good},
      {"confirmed", 1, S::confirmed, &L::txStatusConfirmed, good, &L::txStatusConfirmed, good},
      {"created", 1, S::confirmed, &L::txStatusConfirmed, good, &L::txStatusConfirmed, good},
      {std::nullopt, 1, S::confirmed, &L::txStatusConfirmed, good, &L::txStatusConfirmed, good},
  };
  for (std::string_view locale : l10n::catalogueLocaleNames()) {
    // The name comes from the catalogue's own list, so the result is used without a check.
    const l10n::Catalogue catalogue = *l10n::catalogueNamed(locale);
    const L l10n(catalogue);
    for (const Case& c : cases) {
      // Names the failing row within the two loops, for example "en orphaned at 0". "(none)" keeps
      // a missing status apart from the empty one.
      const std::string name = std::string(locale) + " " + c.status.value_or("(none)") + " at " +
                               std::to_string(c.confirmations);
      const app::TransactionStatus status = transactionStatusOf(c.status, c.confirmations);
      EXPECT_EQ(status, c.walletStatus) << name;
      // Uses the status computed above, not the expected one, so a wrong first step usually fails
      // here too.
      EXPECT_EQ(desktopTransactionStatusPill(catalogue, status), (StatusPillSpec{(l10n.*c.walletText)(), c.walletTone}))
          << name;
      app::TransactionInfo tx;
      // TransactionInfo holds a plain string, so a missing status becomes empty; the pane reads
      // both as pending.
      tx.status = c.status.value_or("");
      tx.confirmations = c.confirmations;
      EXPECT_EQ(activityStatusPill(catalogue, tx), (StatusPillSpec{(l10n.*c.paneText)(), c.paneTone})) << name;
    }
  }
}

// The table takes its expected texts from the same catalogue as the code, so it would not notice a
// changed English wording; these literals do.
TEST(TransactionStatusTest, EnglishPillTexts) {
  const l10n::Catalogue en = *l10n::catalogueNamed("en");
  // The count keeps its default; one confirmation would turn each pane text below into the
  // confirmed one.
  app::TransactionInfo tx;
  tx.status = "seenOnNetwork";
  EXPECT_EQ(activityStatusPill(en, tx).text, "On network");
  tx.status = "orphaned";
  EXPECT_EQ(activityStatusPill(en, tx).text, "Orphaned");
  // The table ties this pill and the pane's to different text keys, yet in English both read
  // "Orphaned".
  EXPECT_EQ(desktopTransactionStatusPill(en, app::TransactionStatus::warning).text, "Orphaned");
  EXPECT_EQ(desktopTransactionStatusPill(en, app::TransactionStatus::broadcasting).text, "Broadcasting");
}

}  // namespace
}  // namespace qm::ui
