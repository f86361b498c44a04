#pragma once

// The payment result cards: `showPaymentSent` and `showPaymentFailed` end
// every payment the payment screens start. Each shows one modal card over
// the caller's pane (its navigator's overlay) and waits until it closes; the
// scrim does not close it and carries the card's headline as its label.
//
// A card enters in 260 ms on the ease-out-cubic curve, fading in while it
// rises from 6 % of its height below; it is at most 360 wide, its corners
// rounded by 28, in the theme's high surface-container colour, and its
// column scrolls when the window is too low. The sent card tells how the
// payment travelled, how much went to whom and under which transaction id;
// the failed card tells why, whether the wallet was charged, and offers to
// try again, to pay another way or to close. The caller decides what a
// choice does.
//
// The motions at the top of the cards play once on Qt's animation clock;
// with reduced motion (app/ui/style/motion.h) they show their end state at
// once: the arrow at rest in the disc with no ring, a still disc.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/core/haptics.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/widgets/model/payment_result.h"
#include "platform/async/future.h"

class QAbstractButton;
class QPushButton;
class QToolButton;
class QVariantAnimation;

namespace qm::ui {

class Clipboard;
class MixedFaceLabel;
class Navigator;

// Where a card shows and what it may use: the caller's pane, the caller's
// lifetime, the language in use (an open card follows a change of it), and
// the ports (each may be absent).
struct PaymentCardContext {
  Navigator* navigator = nullptr;
  LifeRef caller;
  std::function<l10n::Formats()> formats;
  Haptics* haptics = nullptr;
  Clipboard* clipboard = nullptr;
  SnackHandle snacks;
};

// Medium feedback, the sent card; after it closes, the caller's navigator
// back to its first route when the caller is still shown.
Future<void> showPaymentSent(PaymentCardContext context, SentRoute route, std::int64_t amount,
                             SentRecipient recipient, std::optional<std::string> transactionId);

// Heavy feedback, the failed card; the chosen FailedChoice, or `close` when
// the card closed otherwise.
Future<FailedChoice> showPaymentFailed(PaymentCardContext context, FailedCardRequest request);

// A one-shot motion: the animation value runs from 0 to 1 once, from its
// first showing; with reduced motion it is 1 at once.
class ResultMotion : public QWidget {
 public:
  enum class Kind { sent, failed };
  ResultMotion(Kind kind, QWidget* parent = nullptr);
  ~ResultMotion() override;
  double value() const { return value_; }
  QVariantAnimation* animation() const { return animation_; }
  QSize sizeHint() const override;

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void paintSent(QPainter& painter);
  void paintFailed(QPainter& painter);

  Kind kind_;
  double value_ = 0;
  QVariantAnimation* animation_;
};

class PaymentSentCard : public QWidget {
 public:
  PaymentSentCard(std::function<l10n::Formats()> formats, std::int64_t amount, const SentRecipient& recipient,
                  SentRoute route,
                  const std::optional<std::string>& transactionId, std::function<void()> onClose,
                  Clipboard* clipboard = nullptr, SnackHandle snacks = {}, QWidget* parent = nullptr);

  QPushButton* okButton() const { return ok_; }
  // The transaction-id row's text and copy button (null without an id).
  MixedFaceLabel* transactionLabel() const { return txid_; }
  QToolButton* copyButton() const { return copy_; }
  ResultMotion* motion() const { return motion_; }

 private:
  QPushButton* ok_ = nullptr;
  MixedFaceLabel* txid_ = nullptr;
  QToolButton* copy_ = nullptr;
  ResultMotion* motion_ = nullptr;
};

class PaymentFailedCard : public QWidget {
 public:
  PaymentFailedCard(std::function<l10n::Formats()> formats, FailedCardRequest request,
                    std::function<void(FailedChoice)> onChoice, QWidget* parent = nullptr);

  QPushButton* tryAgainButton() const { return tryAgain_; }
  // Null without an alternative.
  QPushButton* alternativeButton() const { return alternative_; }
  QPushButton* closeButton() const { return close_; }
  // Null when the wallet may have been charged.
  QWidget* nothingLeftPill() const { return pill_; }
  ResultMotion* motion() const { return motion_; }

 private:
  QPushButton* tryAgain_ = nullptr;
  QPushButton* alternative_ = nullptr;
  QPushButton* close_ = nullptr;
  QWidget* pill_ = nullptr;
  ResultMotion* motion_ = nullptr;
};

}  // namespace qm::ui
