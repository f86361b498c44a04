#pragma once

// `PaymentNotePanel`: the note a payer attached to a payment, in a tinted
// box with an info icon and the title "Note": the note as selectable plain
// text with, where reports can be sent and the note's sender and transaction
// are known, a report button; or, for a blocked payer or a reported note, a
// muted line that says why it is not shown. It follows the block list. The
// rules come from paymentNoteState (widgets model).

#include <optional>
#include <string>

#include <QtWidgets/QWidget>

#include "app/l10n/catalogue.h"
#include "app/ui/core/services.h"
#include "app/ui/widgets/model/payment_note_rules.h"

class QLabel;
class QPushButton;

namespace qm::ui {

class Navigator;

class PaymentNotePanel : public QWidget {
 public:
  struct Note {
    std::string text;
    std::optional<std::string> payerPeerId;
    std::optional<std::string> payerName;
    std::optional<std::string> transactionId;
  };
  // `navigator` (the pane's) opens the report sheet; it must outlive the
  // panel.
  PaymentNotePanel(Services& services, const l10n::Catalogue& l10n, Navigator& navigator, Note note,
                   QWidget* parent = nullptr);
  ~PaymentNotePanel() override;

  const PaymentNoteState& state() const { return state_; }
  // The note's text (hidden when the hidden line shows).
  QLabel* noteLabel() const { return note_; }
  // The line in the note's place ("payment-note-hidden").
  QLabel* hiddenLabel() const { return hidden_; }
  // The report button ("payment-note-report").
  QPushButton* reportButton() const { return report_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  void reportNote();

  Services& services_;
  l10n::Catalogue l10n_;
  Navigator& navigator_;
  Note noteData_;
  PaymentNoteState state_;
  QLabel* note_;
  QLabel* hidden_;
  QPushButton* report_;
  ServiceWatch blocksWatch_;
};

}  // namespace qm::ui
