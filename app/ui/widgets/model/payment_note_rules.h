#pragma once

// The rules of the payment-note panel: whose note it is, whether it is
// replaced by a line that says why it is not shown (the payer is blocked, or
// the user reported the note), and whether it offers a report button (only
// for a note with a known sender and transaction, and only where reports can
// be sent).

#include <optional>
#include <string>

namespace qm::app {
class Blocks;
}

namespace qm::ui {

// The payer's peer id of a transaction: the counterparty marker of a
// received transaction when it is not empty and names no own wallet (a
// marker beginning "self:"); otherwise none.
std::optional<std::string> notePayerOf(const std::optional<std::string>& marker, bool received);

enum class NoteHidden { blocked, reported };

struct PaymentNoteState {
  // Why the note is not shown, or none when it is.
  std::optional<NoteHidden> hidden;
  // Whether the report button shows under the note.
  bool reportButton = false;
};

// The panel's state for a note from `payerPeerId` about `transactionId`
// (either may be unknown); `canReport` tells whether reports can be sent.
PaymentNoteState paymentNoteState(const app::Blocks& blocks, const std::optional<std::string>& payerPeerId,
                                  const std::optional<std::string>& transactionId, bool canReport);

}  // namespace qm::ui
