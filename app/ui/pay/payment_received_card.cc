/*
 * Draws and runs the celebration of an incoming payment. A time t from 0 to 1 goes into
 * PaymentReceivedCard::showAt, which asks CelebrationFrame how that moment looks and passes the
 * answer on: the drawing to CelebrationMark, the counted sum to the amount label, the opacities to
 * two effects. write() fills the texts that do not depend on t, so a change of language needs
 * both. showPaymentReceived builds the card, puts it into an overlay host and ties the OK button
 * to removing the host and running the follow-up.
 */
#include "app/ui/pay/payment_received_card.h"

#include <cmath>
#include <numbers>

#include <QtCore/QEasingCurve>
#include <QtCore/QLine>
#include <QtCore/QPointer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QFontDatabase>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "app/ui/core/haptics.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace payment_received_card_detail {

QColor role(const QWidget* widget, Color ColorScheme::*member) { return qcolor(themeOf(widget)->colors.*member); }

// Qt 6.4 has no switch for tabular figures: a face whose digits share one
// advance keeps the count from jumping.
QFont countingFont(int pixelSize) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(pixelSize);
  font.setWeight(QFont::ExtraBold);
  return font;
}

}  // namespace payment_received_card_detail

// The mark is two straight legs through three points given as fractions of the square's width, so
// it scales with the circle around it; the height is not read. For a width of 84 the legs are
// about 18.4 and 35.7 long. Progress 0.5 then means 27 of 54: the whole first leg and about 8.6 of
// the second.
void paintCheck(QPainter& painter, const QRectF& square, double progress, const QColor& colour) {
  if (progress <= 0) return;
  const double w = square.width();
  const QPointF o = square.topLeft();
  QPainterPath path(o + QPointF(0.28 * w, 0.52 * w));
  path.lineTo(o + QPointF(0.44 * w, 0.67 * w));
  path.lineTo(o + QPointF(0.73 * w, 0.36 * w));
  QPainterPath part(path.pointAtPercent(0));
  const double length = path.length();
  // Progress above 1 counts as 1, so the point asked for stays on the path.
  const double upTo = std::min(1.0, progress) * length;
  // The corner is kept whole: a part ends on the second leg only once the
  // first is drawn.
  const double corner = QLineF(path.elementAt(0), path.elementAt(1)).length();
  if (upTo <= corner) {
    part.lineTo(path.pointAtPercent(path.percentAtLength(upTo)));
  } else {
    part.lineTo(QPointF(path.elementAt(1)));
    part.lineTo(path.pointAtPercent(path.percentAtLength(upTo)));
  }
  QPen pen(colour, 0.09 * w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  // The path is open but drawPath would still fill it with the current brush, which the circle
  // drawn before has left set.
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(part);
}

// The dots look random but follow from i alone, so each repaint finds them on the same courses. At
// progress 0 and 1 nothing is drawn, which leaves the finished card without dots.
void paintBurst(QPainter& painter, const QRectF& area, double progress, const QColor (&colours)[4]) {
  if (progress <= 0 || progress >= 1) return;
  const QPointF c = area.center();
  const double e = celebration_curves::easeOutCubic(progress);
  const double fade = 1 - celebration_curves::easeIn(progress);
  painter.setPen(Qt::NoPen);
  for (int i = 0; i < 22; ++i) {
    // Spreads the reach of the dots: k lies between 0 and 33 and differs for each of the 22. Dot 0
    // has k = 0 and travels from 40 to 92 from the centre, dot 11 has k = 33 and travels from 40
    // to 125.
    const int k = (37 * i) % 34;
    // Even steps round the circle are about 0.286 radians. Even dots are pushed on by 0.12 and odd
    // ones back by 0.08, so the gaps alternate between about 0.086 and 0.486 and the dots fly in
    // loose pairs.
    const double angle = i / 22.0 * 2 * std::numbers::pi + (i % 2 == 0 ? 0.12 : -0.08);
    const double distance = (k + 52) * e + 40;
    const QPointF centre = c + distance * QPointF(std::cos(angle), std::sin(angle));
    QColor colour = colours[i % 4];
    // Multiplies the colour's own alpha, so a translucent theme colour does not become more solid
    // by the fade.
    colour.setAlphaF(static_cast<float>(colour.alphaF() * fade));
    // The starting radii are 2.5, 3.5, 4.5 and 5.5, and each dot shrinks to 60 % of its own on the
    // way. Since 13 * i and i leave the same remainder by 4, each of the four colours has one
    // size.
    const double radius = (((13 * i) % 4) + 2.5) * (1 - 0.4 * progress);
    painter.setBrush(colour);
    painter.drawEllipse(centre, radius, radius);
  }
}

CelebrationMark::CelebrationMark(QWidget* parent) : QWidget(parent) {
  setFixedSize(180, 140);
  setAccessibleName(QString());
}

// Painting happens later, in paintEvent, which reads the stored frame; several frames set before a
// repaint lead to one drawing of the last.
void CelebrationMark::setFrame(const CelebrationFrame& frame) {
  frame_ = frame;
  update();
}

void CelebrationMark::paintEvent(QPaintEvent*) {
  using payment_received_card_detail::role;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ColorScheme& colours = themeOf(this)->colors;
  const QColor burst[4] = {qcolor(colours.primary), qcolor(colours.tertiary), qcolor(colours.secondary),
                           qcolor(colours.primaryContainer)};
  // The burst goes first and so lies beneath the circle. At full scale the circle's radius is 42
  // while the dots start 40 from the centre, so they come out from under its edge.
  paintBurst(painter, QRectF(rect()), frame_.burstProgress, burst);
  // A negative scale is raised to 0, and then just the burst is drawn. A scale above 1 is let
  // through, so the circle may swell past 84.
  const double side = 84 * std::max(0.0, frame_.circleScale);
  if (side <= 0) return;
  const QPointF c = QRectF(rect()).center();
  const QColor primary = qcolor(colours.primary);
  // A soft glow of the same colour.
  for (int ring = 3; ring >= 1; --ring) {
    // The rings are filled discs laid over each other, 15, 10 and 5 wider in radius than the
    // circle. Their alpha of 0.08 adds up towards the middle, which makes the edge soft: one layer
    // outermost, three next to the circle.
    QColor glow = primary;
    glow.setAlphaF(0.08f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    const double r = side / 2 + ring * 5;
    painter.drawEllipse(c, r, r);
  }
  painter.setBrush(primary);
  painter.drawEllipse(c, side / 2, side / 2);
  paintCheck(painter, QRectF(c.x() - side / 2, c.y() - side / 2, side, side), frame_.checkProgress,
             qcolor(colours.onPrimary));
}

PaymentReceivedCard::PaymentReceivedCard(ReceivedPayment payment, std::optional<std::int64_t> asked,
                                         std::function<l10n::Formats()> formats, Options options,
                                         std::function<void()> onDone, QWidget* parent)
    : QFrame(parent),
      payment_(std::move(payment)),
      asked_sats_(asked),
      formats_(std::move(formats)),
      options_(options) {
  setObjectName("payment-received-card");
  setMaximumWidth(360);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 16, 24, 20);
  column->setSpacing(8);
  mark_ = new CelebrationMark(this);
  column->addWidget(mark_, 0, Qt::AlignHCenter);
  title_ = new QLabel(this);
  title_->setAlignment(Qt::AlignCenter);
  QFont titleFont = title_->font();
  titleFont.setPixelSize(16);
  titleFont.setWeight(QFont::Medium);
  title_->setFont(titleFont);
  const ThemeColour muted = &ColorScheme::onSurfaceVariant;
  setTextColour(title_, muted);
  column->addWidget(title_);
  amount_ = new QLabel(this);
  amount_->setAlignment(Qt::AlignCenter);
  amount_->setTextFormat(Qt::PlainText);
  amount_->setAccessibleDescription(QString());
  column->addWidget(amount_);
  otherUnit_ = new QLabel(this);
  otherUnit_->setAlignment(Qt::AlignCenter);
  setTextColour(otherUnit_, muted);
  otherFade_ = new QGraphicsOpacityEffect(otherUnit_);
  otherUnit_->setGraphicsEffect(otherFade_);
  column->addWidget(otherUnit_);
  // The payer, the wallet and the shortfall share one parent so that a single opacity effect fades
  // them together.
  group_ = new QWidget(this);
  auto* groupColumn = new QVBoxLayout(group_);
  groupColumn->setContentsMargins(0, 4, 0, 4);
  groupColumn->setSpacing(6);
  from_ = new QLabel(group_);
  from_->setObjectName("from-chip");
  from_->setTextFormat(Qt::PlainText);
  setThemedStyleSheet(from_,
                      QString("QLabel#from-chip { background: %1; color: %2; border-radius: 14px; padding: 4px 12px; }"),
                      {&ColorScheme::secondaryContainer, &ColorScheme::onSecondaryContainer});
  from_->setMaximumWidth(300);
  // At least twice its corners' radius: a style sheet draws a box lower than
  // that with square corners.
  from_->setMinimumHeight(28);
  groupColumn->addWidget(from_, 0, Qt::AlignHCenter);
  nowIn_ = new QLabel(group_);
  nowIn_->setTextFormat(Qt::PlainText);
  nowIn_->setAlignment(Qt::AlignCenter);
  setTextColour(nowIn_, muted);
  groupColumn->addWidget(nowIn_);
  asked_ = new QLabel(group_);
  asked_->setAlignment(Qt::AlignCenter);
  asked_->setWordWrap(true);
  setTextColour(asked_, &ColorScheme::tertiary);
  groupColumn->addWidget(asked_);
  groupFade_ = new QGraphicsOpacityEffect(group_);
  group_->setGraphicsEffect(groupFade_);
  column->addWidget(group_);
  ok_ = new QPushButton(this);
  ok_->setDefault(true);
  setButtonKind(ok_, ButtonKind::filled);
  QObject::connect(ok_, &QPushButton::clicked, this, [onDone] {
    if (onDone) onDone();
  });
  column->addWidget(ok_);
  // The animation is plain time, linear from 0 to 1. An easing curve here would bend the curves
  // that CelebrationFrame applies to each part.
  animation_ = new QVariantAnimation(this);
  animation_->setDuration(CelebrationFrame::kDurationMs);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  animation_->setEasingCurve(QEasingCurve::Linear);
  QObject::connect(animation_, &QVariantAnimation::valueChanged, this,
                   [this](const QVariant& value) { showAt(value.toDouble()); });
  // The counting amount is written by showAt and the rest by write(), so both run here and on a
  // change of language. Passing t_ again keeps the moment reached, and a running animation simply
  // goes on from it.
  write();
  followLanguage(this, [this] {
    write();
    showAt(t_);
  });
  // With reduced motion the animation is never started. Otherwise the first frame is set by hand,
  // so the card does not appear with unset opacities before the animation's first value.
  if (options_.reduceMotion) {
    showAt(1);
  } else {
    showAt(0);
    animation_->start();
  }
}

// Works with the full sum, taking 0 when the payment has no amount, so the texts do not change
// while the number counts. Lines with an empty text are hidden and leave no gap in the layout.
void PaymentReceivedCard::write() {
  const CelebrationTexts texts =
      CelebrationTexts::of(formats_(), payment_, asked_sats_, payment_.amountSats.value_or(0));
  setPlainText(*title_, fromUtf8(texts.title));
  // The changing number is hidden from assistive technology: the element is
  // named by the full amount.
  amount_->setAccessibleName(fromUtf8(texts.amountName));
  setPlainText(*otherUnit_, fromUtf8(texts.otherUnit));
  otherUnit_->setVisible(!texts.otherUnit.empty());
  from_->setText(fromUtf8(texts.fromLetter) + QStringLiteral("  ") + outsideText(texts.from));
  from_->setVisible(!texts.from.empty());
  nowIn_->setText(outsideText(texts.nowIn));
  nowIn_->setVisible(!texts.nowIn.empty());
  setPlainText(*asked_, fromUtf8(texts.asked));
  asked_->setVisible(!texts.asked.empty());
  ok_->setText(fromUtf8(texts.ok));
  // showPaymentReceived makes the host after the card and reads its name from the title label.
  // This renaming therefore serves later changes of language, and the null check covers a card
  // standing without a host.
  if (OverlayHost* host = OverlayHost::around(this)) host->rename(fromUtf8(texts.title), fromUtf8(texts.title));
}

void PaymentReceivedCard::showAt(double t) {
  t_ = t;
  const CelebrationFrame frame = CelebrationFrame::at(t, payment_.amountSats, options_.reduceMotion);
  mark_->setFrame(frame);
  const CelebrationTexts texts = CelebrationTexts::of(formats_(), payment_, asked_sats_, frame.countedSats);
  // Each frame starts again at 36, because the text to fit changes as the number counts.
  int size = 36;
  amount_->setFont(payment_received_card_detail::countingFont(size));
  amount_->setText(fromUtf8(texts.amount));
  // Shrunk to fit the card's width.
  const int room = std::max(120, maximumWidth() - 48);
  // The label is measured again after each step of 2. A text 400 wide at size 36 is about 311 wide
  // at 28 and stops there; at 14 the shrinking ends whether or not the text fits.
  while (size > 14 && amount_->fontMetrics().horizontalAdvance(amount_->text()) > room) {
    size -= 2;
    amount_->setFont(payment_received_card_detail::countingFont(size));
  }
  groupFade_->setOpacity(frame.groupOpacity);
  otherFade_->setOpacity(frame.otherUnitOpacity);
  // dueAt stands first in the condition, so tap_ is told of each time shown even when there are no
  // haptics.
  if (tap_.dueAt(t, options_.reduceMotion) && options_.haptics) options_.haptics->impact(HapticImpact::Light);
}

PaymentReceivedCard* showPaymentReceived(QWidget* over, const ReceivedPayment& payment,
                                         std::function<l10n::Formats()> formats, ShowPaymentReceivedOptions options) {
  if (options.haptics) options.haptics->impact(HapticImpact::Medium);
  QWidget* window = over->window();
  // The OK callback needs the host, but the host is built around the finished card. The shared
  // holder is captured empty and filled once the host exists; the QPointer in it turns null if the
  // host is destroyed earlier.
  auto hostRef = std::make_shared<QPointer<OverlayHost>>();
  const bool insideDialog = static_cast<bool>(options.closeDialog);
  // Captures a copy of the options, since OK is pressed long after this function has returned.
  auto followUp = [options, insideDialog] {
    if (celebrationFollowUp(insideDialog) == CelebrationFollowUp::closeDialog) {
      if (options.closeDialog) options.closeDialog();
    } else if (options.popToFirst) {
      options.popToFirst();
    }
  };
  auto* card = new PaymentReceivedCard(payment, options.asked, formats, {options.reduceMotion, options.haptics},
                                       [hostRef, followUp] {
                                         // Hidden at once: the follow-up closes the
                                         // window's top dialog, which is no longer
                                         // this card.
                                         if (*hostRef) {
                                           (*hostRef)->hide();
                                           (*hostRef)->deleteLater();
                                         }
                                         followUp();
                                       });
  OverlayOptions overlay;
  overlay.dismissible = false;
  // Reads the title that the card's constructor has already written, so the card has to be made
  // before these options.
  overlay.barrierLabel = card->titleLabel()->text();
  overlay.accessibleName = overlay.barrierLabel;
  overlay.background = &ColorScheme::surfaceContainerHigh;
  auto* host = new OverlayHost(window, card, overlay);
  *hostRef = host;
  host->show();
  if (!options.reduceMotion) {
    // The 280 ms entry fades the card in (widgets cannot be scaled in place).
    auto* fade = new QGraphicsOpacityEffect(card);
    card->setGraphicsEffect(fade);
    auto* entry = new QVariantAnimation(card);
    entry->setDuration(CelebrationFrame::kEntryMs);
    entry->setStartValue(0.0);
    entry->setEndValue(1.0);
    entry->setEasingCurve(QEasingCurve::Linear);
    QObject::connect(entry, &QVariantAnimation::valueChanged, card, [fade](const QVariant& v) {
      fade->setOpacity(v.toDouble());
    });
    // Removing the effect also deletes it. The last value has been delivered by the time finished
    // is sent, so the other lambda no longer uses the deleted pointer.
    QObject::connect(entry, &QVariantAnimation::finished, card, [card] { card->setGraphicsEffect(nullptr); });
    entry->start(QAbstractAnimation::DeleteWhenStopped);
  }
  // The pointer is good for as long as the host lives: pressing OK schedules the host's deletion,
  // and the card goes with it.
  return card;
}

}  // namespace qm::ui
