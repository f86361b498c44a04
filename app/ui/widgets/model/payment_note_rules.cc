/*
 * Derives a note's payer from a transaction's marker and then the panel's state from the block and
 * report lists, keeping no state of its own.
 */
#include "app/ui/widgets/model/payment_note_rules.h"

#include "app/services/blocks.h"
#include "app/services/wallet_transfer_service.h"

namespace qm::ui {

std::optional<std::string> notePayerOf(const std::optional<std::string>& marker, bool received) {
  if (!received || !marker || marker->empty()) return std::nullopt;
  if (app::WalletTransferService::walletOfMarker(marker)) return std::nullopt;
  return marker;
}

PaymentNoteState paymentNoteState(const app::Blocks& blocks, const std::optional<std::string>& payerPeerId,
                                  const std::optional<std::string>& transactionId, bool canReport) {
  // An empty id is no id: it names nobody to block or report.
  const bool knownPayer = payerPeerId && !payerPeerId->empty();
  const bool knownTransaction = transactionId && !transactionId->empty();
  PaymentNoteState state;
  // The block is asked first, so a reported note from a blocked payer shows as blocked.
  if (knownPayer && blocks.isBlocked(*payerPeerId)) {
    state.hidden = NoteHidden::blocked;
  } else if (knownTransaction && blocks.isHidden(app::BlockedKind::message, *transactionId)) {
    state.hidden = NoteHidden::reported;
  }
  // Needs `hidden` settled above: a hidden note offers no report button, even with both ids known
  // and reports possible.
  state.reportButton = !state.hidden && canReport && knownPayer && knownTransaction;
  return state;
}

}  // namespace qm::ui
