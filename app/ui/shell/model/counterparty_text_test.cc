/*
 * Checks both overloads of counterpartyText against one table of kinds in English and Arabic, then
 * with an empty optional.
 */
#include "app/ui/shell/model/counterparty_text.h"

#include <gtest/gtest.h>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"

namespace qm::ui {
namespace {

using app::Counterparty;
using Kind = app::CounterpartyKind;

TEST(CounterpartyText, EachKindInEnglishAndArabic) {
  const l10n::Catalogue en = *l10n::catalogueNamed("en");
  const l10n::Catalogue ar = *l10n::catalogueNamed("ar");
  const l10n::AppLocalizations arTexts(ar);
  struct Case {
    Counterparty value;
    std::string english;
    std::string arabic;
  };
  // The peer row traces the shortening: of "12D3KooWAbc987654" the last six characters, "987654",
  // are kept. In Arabic U+2066 and U+2069 isolate them left to right, with the ellipsis outside
  // the isolate.
  const Case cases[] = {
      {{Kind::contact, "Alice"}, "Alice", "Alice"},
      {{Kind::address, "1PlainAddr"}, "1PlainAddr", "1PlainAddr"},
      {Counterparty::peer("12D3KooWAbc987654"), "peer …987654", arTexts.counterpartyPeer("\u2066987654\u2069…")},
      {{Kind::ownWallet, "Savings"}, "Savings · my wallet", arTexts.counterpartyOwnWallet("Savings")},
      {{Kind::ownWallet, std::nullopt}, "Another wallet · my wallet", arTexts.counterpartyOtherOwnWallet()},
      {Counterparty::unknown(), "Unknown", arTexts.counterpartyUnknown()},
  };
  for (const Case& c : cases) {
    // The streamed value names the row that failed, since both expectations share these lines for
    // the whole table.
    EXPECT_EQ(counterpartyText(c.value, en), c.english) << c.value.toString();
    EXPECT_EQ(counterpartyText(c.value, ar), c.arabic) << c.value.toString();
  }
  EXPECT_EQ(counterpartyText(std::optional<Counterparty>(), en), "Unknown");
  EXPECT_EQ(counterpartyText(std::optional<Counterparty>(), ar), arTexts.counterpartyUnknown());
}

}  // namespace
}  // namespace qm::ui
