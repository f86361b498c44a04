/*
 * Picks the text by the counterparty's kind; each case that finds nothing to show breaks out of
 * the switch to the shared unknown text at the end.
 */
#include "app/ui/shell/model/counterparty_text.h"

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"

namespace qm::ui {

std::string counterpartyText(const app::Counterparty& counterparty, const l10n::Catalogue& words) {
  using Kind = app::CounterpartyKind;
  const l10n::AppLocalizations texts(words);
  switch (counterparty.kind) {
    case Kind::contact:
    case Kind::address:
      // A contact or an address without a label has nothing to show, so it reads as unknown
      // instead of as an empty string.
      if (counterparty.label) return *counterparty.label;
      break;
    case Kind::peer: return l10n::shortPeer(words, counterparty.label.value_or(""));
    case Kind::ownWallet:
      return counterparty.label ? texts.counterpartyOwnWallet(*counterparty.label) : texts.counterpartyOtherOwnWallet();
    case Kind::unknown: break;
  }
  return texts.counterpartyUnknown();
}

std::string counterpartyText(const std::optional<app::Counterparty>& counterparty, const l10n::Catalogue& words) {
  return counterpartyText(counterparty.value_or(app::Counterparty::unknown()), words);
}

}  // namespace qm::ui
