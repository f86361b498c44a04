#pragma once

// `PaymentReceivedCard`: the card that celebrates a payment that came in
// while a code was shown: a check mark popping into a circle inside a burst
// of dots, the amount counting up, who paid, the wallet it went into and
// the shortfall against an asked amount. One linear 1,400 ms animation
// drives every effect through `CelebrationFrame`; with reduced motion the
// card is complete at once, without dots and without the light tap.
//
// `showPaymentReceived` puts it over the window on a barrier that does not
// close it, gives the medium impact, and after OK runs the follow-up:
// closing the get-paid dialog, or returning the caller's navigator to its
// first page.

#include <cstdint>
#include <functional>
#include <optional>

#include <QtGui/QColor>
#include <QtWidgets/QFrame>

#include "app/l10n/formats.h"
#include "app/ui/pay/model/payment_arrivals.h"
#include "app/ui/pay/model/payment_received_motion.h"

class QLabel;
class QPainter;
class QPushButton;
class QVariantAnimation;
class QGraphicsOpacityEffect;

namespace qm::ui {

class Haptics;

// The check mark along its path, the first `progress` of its length.
void paintCheck(QPainter& painter, const QRectF& square, double progress, const QColor& colour);
// The 22 dots flying out and fading.
void paintBurst(QPainter& painter, const QRectF& area, double progress, const QColor (&colours)[4]);

// The circle with its check inside the dot burst (180 × 140).
class CelebrationMark : public QWidget {
 public:
  explicit CelebrationMark(QWidget* parent = nullptr);
  void setFrame(const CelebrationFrame& frame);
  QSize sizeHint() const override { return {180, 140}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CelebrationFrame frame_;
};

class PaymentReceivedCard : public QFrame {
 public:
  struct Options {
    bool reduceMotion = false;
    Haptics* haptics = nullptr;
  };

  // `formats` is read at each writing: the card writes its texts again in
  // the language in use on a change of it.
  PaymentReceivedCard(ReceivedPayment payment, std::optional<std::int64_t> asked,
                      std::function<l10n::Formats()> formats, Options options, std::function<void()> onDone,
                      QWidget* parent = nullptr);

  // Shows the frame at t (tests and scenes step the timeline by hand).
  void showAt(double t);
  double t() const { return t_; }
  bool tapped() const { return tap_.tapped(); }
  QLabel* titleLabel() const { return title_; }
  QLabel* amountLabel() const { return amount_; }
  QLabel* otherUnitLabel() const { return otherUnit_; }
  QLabel* askedLabel() const { return asked_; }
  QPushButton* okButton() const { return ok_; }
  CelebrationMark* mark() const { return mark_; }
  QVariantAnimation* animation() const { return animation_; }

 private:
  // The texts that do not count up, in the language in use.
  void write();

  ReceivedPayment payment_;
  std::optional<std::int64_t> asked_sats_;
  std::function<l10n::Formats()> formats_;
  Options options_;
  CelebrationTap tap_;
  double t_ = 0;
  CelebrationMark* mark_;
  QLabel* title_;
  QLabel* amount_;
  QLabel* otherUnit_;
  QWidget* group_;
  QLabel* from_;
  QLabel* nowIn_;
  QLabel* asked_;
  QPushButton* ok_;
  QVariantAnimation* animation_;
  QGraphicsOpacityEffect* groupFade_;
  QGraphicsOpacityEffect* otherFade_;
};

struct ShowPaymentReceivedOptions {
  std::optional<std::int64_t> asked;
  bool reduceMotion = false;
  Haptics* haptics = nullptr;
  // The follow-up after OK: closing the get-paid dialog when the caller is
  // inside one, else returning the navigator to its first page.
  std::function<void()> closeDialog;
  std::function<void()> popToFirst;
};

// Over `over`'s window; returns the card (owned by the overlay).
PaymentReceivedCard* showPaymentReceived(QWidget* over, const ReceivedPayment& payment,
                                         std::function<l10n::Formats()> formats, ShowPaymentReceivedOptions options);

}  // namespace qm::ui
