#pragma once

// `AskAmountModel`: the ask-for-an-amount page's state. Typing an amount
// (and optionally a note) turns the user's payment link into a request for
// that amount; the code shows the signed link once the identity signed it;
// an arrival marks the code paid until the amount changes again. Any
// validated incoming payment counts: arrivals are not matched to the ask.
//
// Use on the user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/services/listenable_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/pay/model/my_code_data.h"
#include "app/ui/pay/model/payment_arrivals.h"

namespace qm::l10n {
class Formats;
}

namespace qm::ui {

class AskAmountModel : public app::ListenableService {
 public:
  static constexpr std::size_t kMaxNote = 100;

  struct Deps {
    std::function<std::shared_ptr<const app::IdentityAccount>()> identity;
    std::function<l10n::Formats()> formats;
  };

  AskAmountModel(MyCodeData data, Deps deps, LifeRef life);

  const MyCodeData& data() const { return data_; }
  const std::optional<std::int64_t>& amount() const { return amount_; }
  const std::string& note() const { return note_; }
  const std::optional<ReceivedPayment>& paid() const { return paid_; }
  // Bumped by clear: the amount field starts again empty.
  int fieldGeneration() const { return fieldGeneration_; }

  // A changed amount forgets the payment that arrived.
  void onAmountChanged(std::optional<std::int64_t> sats);
  // Cut at 100 characters.
  void setNote(std::string note);
  void clear();
  // Marks the code paid; the caller shows the card with `amount()` asked.
  void onArrival(ReceivedPayment payment);

  std::optional<app::PaymentLink> amountLink() const;
  // The QR text: signed when cached, else unsigned while signing runs (a
  // redraw follows while the page lives).
  std::optional<std::string> codeText();
  std::string subtitle(const l10n::Formats& formats) const;
  std::string missing(const l10n::Formats& formats) const;
  // The status line's text, none while waiting (myCodeWaiting shows).
  std::optional<std::string> paidText(const l10n::Formats& formats) const;
  // What the live region announces: the paid text or myCodeWaiting.
  std::string statusText(const l10n::Formats& formats) const;
  // The signed text for the share button; fails when signing fails.
  Future<std::string> signedForShare() const;

  static std::string paidTextOf(const l10n::Formats& formats, const ReceivedPayment& payment);

 private:
  MyCodeData data_;
  Deps deps_;
  LifeRef life_;
  std::optional<std::int64_t> amount_;
  std::string note_;
  std::optional<ReceivedPayment> paid_;
  int fieldGeneration_ = 0;
};

}  // namespace qm::ui
