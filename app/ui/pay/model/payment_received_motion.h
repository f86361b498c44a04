#pragma once

// The payment-received card's one timeline and its texts, without Qt: one
// linear value t from 0 to 1 over 1,400 ms drives every effect through its
// phase and curve, so the view only paints what `CelebrationFrame::at`
// gives. The curves are the common cubic Béziers (ease-out cubic, ease-in,
// ease-out-back) and the elastic out of period 0.4.

#include <cstdint>
#include <optional>
#include <string>

#include "app/ui/pay/model/payment_arrivals.h"

namespace qm::l10n {
class Catalogue;
class Formats;
}  // namespace qm::l10n

namespace qm::ui {

namespace celebration_curves {
// y of the cubic Bézier from (0,0) to (1,1) with control points (x1,y1),
// (x2,y2) at x.
double cubicBezier(double x1, double y1, double x2, double y2, double x);
double easeOutCubic(double x);
double easeIn(double x);
double easeOutBack(double x);
// 2^(−10 x) · sin((x − 0.1) · 2π / 0.4) + 1, with 0 at 0 and 1 at 1.
double elasticOut(double x);
// (t − a) / (b − a) clamped to 0 .. 1.
double phase(double t, double a, double b);
}  // namespace celebration_curves

struct CelebrationFrame {
  static constexpr int kDurationMs = 1400;
  static constexpr int kEntryMs = 280;
  static constexpr double kTapAt = 0.85;

  double circleScale = 0;
  double checkProgress = 0;
  double burstProgress = 0;
  std::int64_t countedSats = 0;
  double groupOpacity = 0;
  double otherUnitOpacity = 0;

  // The frame at t; the burst stays 0 with reduced motion.
  static CelebrationFrame at(double t, std::optional<std::int64_t> amountSats, bool reduceMotion);
  // Entry: opacity and scale (0.85 to 1.0, ease-out-back) at entry progress p.
  static double entryScale(double p);
};

// The texts of the card for one payment.
struct CelebrationTexts {
  std::string title;
  // The counted amount's text at this frame, or celebrationPaid.
  std::string amount;
  // What assistive technology reads: the full amount or celebrationAPayment.
  std::string amountName;
  // "= …" in the other unit; empty without an amount.
  std::string otherUnit;
  // "from …" for the sender chip, empty without a sender.
  std::string from;
  std::string fromLetter;
  std::string nowIn;
  // The shortfall, empty unless less than the asked amount came in.
  std::string asked;
  std::string ok;

  static CelebrationTexts of(const l10n::Formats& formats, const ReceivedPayment& payment,
                             std::optional<std::int64_t> asked, std::int64_t countedSats);
};

// Whether a light tap is due at t: once, at the end of the count.
class CelebrationTap {
 public:
  bool dueAt(double t, bool reduceMotion) {
    if (tapped_ || reduceMotion || t < CelebrationFrame::kTapAt) return false;
    tapped_ = true;
    return true;
  }
  bool tapped() const { return tapped_; }

 private:
  bool tapped_ = false;
};

// After the card closed: inside a get-paid dialog the dialog closes, else
// the caller's navigator returns to its first page.
enum class CelebrationFollowUp { closeDialog, popToFirst };
inline CelebrationFollowUp celebrationFollowUp(bool insideReceiveDialog) {
  return insideReceiveDialog ? CelebrationFollowUp::closeDialog : CelebrationFollowUp::popToFirst;
}

}  // namespace qm::ui
