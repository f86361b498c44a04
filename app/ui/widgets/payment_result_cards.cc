/*
 * Builds and shows the cards that tell how a payment ended, sent or failed. showPaymentSent and
 * showPaymentFailed hand their flow a function that makes a column in the pane's view, puts the
 * card in it and shows it through showCard, which wraps it in a CardFrame on a modal overlay. A
 * button pops the navigator, which closes the card with its result. Both cards make their widgets
 * with empty texts and fill them through one write function, run again when the language changes.
 * ResultMotion draws the animated sign at the top from a single progress value.
 */
#include "app/ui/widgets/payment_result_cards.h"

#include <algorithm>
#include <cmath>

#include <QtCore/QPointer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "app/l10n/app_localizations.h"
#include "app/services/amounts.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/navigator.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/fitting_scroll_area.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/motion.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace pc = payment_card;

namespace {

constexpr int kPadding = 24;
constexpr int kSpacing = 12;
constexpr int kIconSize = 24;
constexpr int kCopySize = 18;

QString qs(const std::string& text) { return fromUtf8(text); }

// The card's content: the column in a scroll area that asks for the
// column's whole height at its width, so the overlay's card fits it, and
// the entry motion once shown (the overlay's card rises and the whole
// overlay, scrim and card, fades in).
class CardFrame final : public QWidget {
 public:
  explicit CardFrame(QWidget* column) {
    setMaximumWidth(pc::kMaxWidth);
    // The card is as high as its column, within the window's share: the
    // area adds no least height of its own (Qt's is the scroll bar's room).
    FittingScrollArea::Options fit;
    fit.minimumHeight = 0;
    auto* scroll = new FittingScrollArea(fit, this);
    // The buttons inside take the focus; the scrolling area itself needs none.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The scroll area becomes the column's parent here, taking it over from the pane's view where
    // column() had put it.
    scroll->setWidget(column);
    // The card paints the background; setWidget() made the column paint one
    // of its own.
    scroll->viewport()->setAutoFillBackground(false);
    column->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    // The entry plays on the first show only; a card that is hidden and shown again simply appears
    // in its place.
    if (entered_) return;
    entered_ = true;
    // The frame's parent is taken as the overlay's card and the grandparent as the whole overlay.
    // Neither exists yet in the constructor, which is why the entry waits for the show event.
    QWidget* card = parentWidget();
    QWidget* overlay = card != nullptr ? card->parentWidget() : nullptr;
    // With reduced motion, or outside an overlay, the card stands in its final place at once and
    // no effect is installed.
    if (overlay == nullptr || motionReduced()) return;
    auto* fade = new QGraphicsOpacityEffect(overlay);
    // Set before the effect is installed, so the overlay is not painted at full strength before
    // the first frame. The overlay owns the effect from then on.
    fade->setOpacity(0);
    overlay->setGraphicsEffect(fade);
    auto* entry = new QVariantAnimation(this);
    entry->setDuration(pc::kEntryMs);
    entry->setStartValue(0.0);
    entry->setEndValue(1.0);
    // The callbacks move the card and change the overlay, neither of which belongs to this frame,
    // so both are held by pointers that turn null when the widget is destroyed.
    QPointer<QWidget> cardRef = card;
    QPointer<QWidget> overlayRef = overlay;
    connect(entry, &QVariantAnimation::valueChanged, this, [cardRef, overlayRef, fade](const QVariant& value) {
      if (!cardRef || !overlayRef) return;
      // Progress from 0 to 1 becomes an opacity and a slide, the slide being a share of the card's
      // height.
      const CardEntryFrame frame = cardEntryAt(value.toDouble());
      fade->setOpacity(frame.opacity);
      // The overlay places the card; the slide is drawn as an offset from
      // that place, kept in the card's own property.
      const int rest = cardRef->property("restY").isValid() ? cardRef->property("restY").toInt() : cardRef->y();
      // The place is noted on the first frame and reused after that. With a rest of 200, a height
      // of 300 and a share of 0.1 the card moves to 230; the next frame still counts from 200, so
      // the offsets do not add up.
      cardRef->setProperty("restY", rest);
      cardRef->move(cardRef->x(), rest + static_cast<int>(std::lround(frame.slideShare * cardRef->height())));
    });
    connect(entry, &QVariantAnimation::finished, this, [cardRef, overlayRef] {
      // Taking the effect off deletes it, and the overlay paints directly again.
      if (overlayRef) overlayRef->setGraphicsEffect(nullptr);
      // An invalid value removes the property, so no old resting place stays behind on the card.
      if (cardRef) cardRef->setProperty("restY", QVariant());
    });
    entry->start(QAbstractAnimation::DeleteWhenStopped);
  }

 private:
  bool entered_ = false;
};

// The card's column, made inside the pane's view until the overlay adopts
// it, so its colours and direction are the pane's from the start.
QWidget* column(QVBoxLayout*& layout, const Navigator& navigator) {
  // The caller adds its card through the layout handed back by reference, and the returned widget
  // is what goes into the frame.
  auto* widget = new QWidget(NavigatorView::of(navigator));
  layout = new QVBoxLayout(widget);
  layout->setContentsMargins(kPadding, 4, kPadding, kPadding);
  layout->setSpacing(kSpacing);
  return widget;
}

// The button takes the whole width it is given, at a fixed height.
QPushButton* fullButton(const QString& text, ButtonKind kind, int height, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  setButtonKind(button, kind);
  button->setFixedHeight(height);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return button;
}

// A rounded box in one colour of the theme.
class FilledBox final : public QWidget {
 public:
  FilledBox(QWidget* parent, std::function<Color(const Theme&)> colour, double radius)
      : QWidget(parent), colour_(std::move(colour)), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The colour is looked up at each paint, so the box follows a change of theme without being
    // told.
    painter.setBrush(qcolor(colour_(*themeOf(this))));
    // A negative radius asks for fully rounded ends: half the present height, so a box 28 high
    // gets a radius of 14.
    const double r = radius_ < 0 ? height() / 2.0 : radius_;
    painter.drawRoundedRect(QRectF(rect()), r, r);
  }

 private:
  std::function<Color(const Theme&)> colour_;
  double radius_;
};

QLabel* iconLabel(std::string_view name, int size, const ThemeColour& colour, QWidget* parent) {
  auto* label = new QLabel(parent);
  IconProvider::setPixmap(label, name, size, colour);
  label->setFixedSize(size, size);
  return label;
}

// Shows a card in the caller's pane and completes with what it closed with.
template <class T>
Future<std::optional<T>> showCard(const PaymentCardContext& context, std::function<QWidget*(const PageContext&)> build,
                                  const QString& label) {
  OverlayOptions options;
  // The card is not dismissible: it offers its own buttons as the way out, and they decide the
  // result.
  options.dismissible = false;
  options.barrierLabel = label;
  options.accessibleName = label;
  options.background = &ColorScheme::surfaceContainerHigh;
  // The caller's builder makes the column, and the frame around it adds the scrolling and the
  // entry motion, so both cards get these the same way.
  return showModalCard<T>(
      [build = std::move(build)](const PageContext& page) -> QWidget* { return new CardFrame(build(page)); },
      *context.navigator, std::move(options));
}

}  // namespace

// --- ResultMotion -------------------------------------------------------------

ResultMotion::ResultMotion(Kind kind, QWidget* parent)
    : QWidget(parent), kind_(kind), animation_(new QVariantAnimation(this)) {
  animation_->setDuration(kind == Kind::sent ? pc::kSentMotionMs : pc::kFailedMotionMs);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  // The animation only stores its progress and asks for a repaint; the paint methods work out each
  // frame from value_ alone.
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    value_ = v.toDouble();
    update();
  });
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setFixedHeight(kind == Kind::sent ? pc::kSentBoxHeight : pc::kDiscDiameter);
}

ResultMotion::~ResultMotion() = default;

QSize ResultMotion::sizeHint() const {
  return kind_ == Kind::sent ? QSize(pc::kSentBoxWidth, pc::kSentBoxHeight)
                             : QSize(pc::kDiscDiameter, pc::kDiscDiameter);
}

void ResultMotion::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (motionReduced()) {
    // With reduced motion the sign jumps to its last frame, the same picture the animation ends
    // on.
    animation_->stop();
    value_ = 1;
    update();
    return;
  }
  // Starts only from the beginning and only when not already running. After a finished run value_
  // is 1, so showing the widget again keeps the last frame and does not replay it.
  if (value_ == 0 && animation_->state() != QAbstractAnimation::Running) animation_->start();
}

void ResultMotion::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (kind_ == Kind::sent) {
    paintSent(painter);
  } else {
    paintFailed(painter);
  }
}

void ResultMotion::paintSent(QPainter& painter) {
  const Theme& theme = *themeOf(this);
  // The sign of the reading direction is passed to sentMotionAt, so the arrow's path can be
  // mirrored in right-to-left layouts.
  const int s = layoutDirection() == Qt::RightToLeft ? -1 : 1;
  const SentMotionFrame frame = sentMotionAt(value_, s);
  const QPointF centre(width() / 2.0, height() / 2.0);
  // The ring is drawn before the disc, so the disc covers whatever part of it lies inside.
  if (frame.ring) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withOpacity(qcolor(theme.colors.primary), frame.ringOpacity), pc::kRingWidth));
    const double r = frame.ringDiameter / 2.0;
    painter.drawEllipse(centre, r, r);
  }
  const double radius = pc::kDiscDiameter / 2.0;
  painter.setPen(Qt::NoPen);
  painter.setBrush(qcolor(theme.colors.primaryContainer));
  painter.drawEllipse(centre, radius, radius);
  QPainterPath disc;
  disc.addEllipse(centre, radius, radius);
  // The arrow is visible only within the disc. The clip has to be set before the painter is moved
  // and turned, because its path is given in the widget's coordinates.
  painter.setClipPath(disc);
  painter.translate(centre + QPointF(frame.dx, frame.dy));
  // Turning after the move makes the arrow rotate about its own centre, not about the corner of
  // the widget.
  painter.rotate(frame.turnDegrees);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Painted on this widget, the icon mirrors itself in right-to-left layouts.
  const int half = pc::kArrowSize / 2;
  // The origin now lies at the arrow's centre, so its square starts half a size to the left and
  // above.
  IconProvider::icon("send", &ColorScheme::onPrimaryContainer)
      .paint(&painter, QRect(-half, -half, pc::kArrowSize, pc::kArrowSize));
}

void ResultMotion::paintFailed(QPainter& painter) {
  const Theme& theme = *themeOf(this);
  // The shake shifts the centre sideways; the disc and the mark are both placed from it and so
  // move as one.
  const QPointF centre(width() / 2.0 + failedShakeAt(value_), height() / 2.0);
  const double radius = pc::kDiscDiameter / 2.0;
  painter.setPen(Qt::NoPen);
  painter.setBrush(qcolor(theme.colors.errorContainer));
  painter.drawEllipse(centre, radius, radius);
  const QPixmap mark =
      IconProvider::pixmap("exclamation", pc::kExclamationSize, this, &ColorScheme::onErrorContainer);
  // The target is in logical units and the source in the pixmap's own pixels, so a pixmap made for
  // a dense screen is still drawn at its intended size.
  painter.drawPixmap(QRectF(centre.x() - pc::kExclamationSize / 2.0, centre.y() - pc::kExclamationSize / 2.0,
                            pc::kExclamationSize, pc::kExclamationSize),
                     mark, QRectF(mark.rect()));
}

// --- PaymentSentCard ----------------------------------------------------------

PaymentSentCard::PaymentSentCard(std::function<l10n::Formats()> formats, std::int64_t amount,
                                 const SentRecipient& recipient, SentRoute route,
                                 const std::optional<std::string>& transactionId, std::function<void()> onClose,
                                 Clipboard* clipboard, SnackHandle snacks, QWidget* parent)
    : QWidget(parent) {
  const Theme& theme = *themeOf(parent);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kSpacing);

  motion_ = new ResultMotion(ResultMotion::Kind::sent, this);
  layout->addWidget(motion_);

  // The labels start out empty; write below gives them their texts, so the wording has one source.
  QLabel* title = colouredLabel(QString(), TextRole::titleSmall, &ColorScheme::onSurfaceVariant, this, true,
                                Qt::AlignCenter);
  layout->addWidget(title);

  auto* amountLabel = new FitLabel(this);
  QFont big = fontFor(theme.text[TextRole::headlineMedium], theme);
  big.setBold(true);
  amountLabel->setFont(big);
  setTextColour(amountLabel, &ColorScheme::onSurface);
  layout->addWidget(amountLabel);

  QLabel* to = roleLabel(QString(), TextRole::bodyLarge, this, true, Qt::AlignCenter);
  layout->addWidget(to);

  // Only the icon is used from this look-up. It is chosen once, while write fetches the headline
  // and the detail again for each language.
  const RouteTexts routeLook =
      sentRouteTexts(l10n::AppLocalizations(formats().words()), route, recipient.now(), true);
  auto* box = new FilledBox(this, [](const Theme& t) { return t.colors.surfaceContainerHighest; }, 16);
  auto* boxLayout = new QHBoxLayout(box);
  boxLayout->setContentsMargins(14, 12, 14, 12);
  boxLayout->setSpacing(12);
  boxLayout->addWidget(iconLabel(routeLook.icon, kIconSize, &ColorScheme::primary, box), 0, Qt::AlignTop);
  auto* boxTexts = new QVBoxLayout();
  boxTexts->setSpacing(2);
  QLabel* headline = roleLabel(QString(), TextRole::titleSmall, box, true);
  boxTexts->addWidget(headline);
  QLabel* detail = colouredLabel(QString(), TextRole::bodySmall, &ColorScheme::onSurfaceVariant, box, true);
  boxTexts->addWidget(detail);
  boxLayout->addLayout(boxTexts, 1);
  layout->addWidget(box);

  // Without an id this row is not made. write checks the same condition before it touches the
  // label and the copy button.
  if (transactionId) {
    auto* row = new QHBoxLayout();
    row->setSpacing(4);
    txid_ = new MixedFaceLabel(this);
    txid_->setFont(fontFor(theme.text[TextRole::bodySmall], theme));
    setTextColour(txid_, &ColorScheme::onSurfaceVariant);
    row->addWidget(txid_, 1);
    copy_ = new QToolButton(this);
    copy_->setAutoRaise(true);
    copy_->setIcon(IconProvider::icon("copy"));
    copy_->setIconSize(QSize(kCopySize, kCopySize));
    // The clipboard gets the full id, although the label shows a shortened one.
    const std::string full = *transactionId;
    connect(copy_, &QToolButton::clicked, this, [clipboard, snacks, full, formats] {
      if (clipboard != nullptr) clipboard->writeText(full);
      SnackMessage message;
      // The formats are asked for at the click, so the message is in the language in use then.
      message.text = l10n::AppLocalizations(formats().words()).paymentResultTxidCopied();
      snacks.show(std::move(message));
    });
    row->addWidget(copy_);
    layout->addLayout(row);
  }

  ok_ = fullButton(QString(), ButtonKind::filled, pc::kButtonHeight, this);
  // An empty callback is allowed; the button then does nothing.
  connect(ok_, &QPushButton::clicked, this, [onClose = std::move(onClose)] {
    if (onClose) onClose();
  });
  layout->addWidget(ok_);

  // The card holds no choice: its texts are written in the language in use,
  // again on a change; the amount takes that language's formats, the
  // recipient's name and the id stay as they came (a recipient the system
  // wrote is written again).
  auto write = [this, formats, amount, recipient, route, transactionId, title, amountLabel, to, headline, detail] {
    const l10n::Formats now = formats();
    const l10n::AppLocalizations words(now.words());
    title->setText(qs(words.paymentResultSent()));
    amountLabel->setText(qs(app::Amounts::format(now, amount)));
    // The name is asked for on each run, since one that the system wrote can differ by language.
    // It is isolated for the sentence, so a name in the other writing direction does not reorder
    // the words around it.
    const std::string who = recipient.now();
    to->setText(qs(words.paymentResultTo(isolated(qs(who)).toStdString())));
    const RouteTexts texts = sentRouteTexts(words, route, who, true);
    headline->setText(qs(texts.headline));
    detail->setText(qs(texts.detail));
    if (transactionId) {
      // The id in a monospaced face, the words around it in the sentence's
      // own (a monospaced face would draw Arabic letters unjoined). The id
      // reads left to right inside a right-to-left sentence too.
      const QString id = qs(now.ltr(shortTransactionId(*transactionId)));
      // The marker stands in for the id while the sentence is made, which shows where the
      // translation puts it. If the sentence is "Transaction " and the marker, it is found at 12;
      // an id of 13 characters replaces it, and the monospaced face covers 13 characters from 12.
      const QString marker = QStringLiteral("\u0001");
      const QString sentence = qs(words.paymentResultTransaction(marker.toStdString()));
      const auto at = sentence.indexOf(marker);
      // When the marker is not found in the sentence, the id is put in the ordinary way and the
      // range is empty, so no part gets the monospaced face.
      if (at < 0) {
        txid_->setText(qs(words.paymentResultTransaction(id.toStdString())), 0, 0, monospaceFont(12));
      } else {
        QString shown = sentence;
        shown.replace(at, marker.size(), id);
        txid_->setText(shown, static_cast<int>(at), static_cast<int>(id.size()), monospaceFont(12));
      }
      // The button shows only an icon, so its purpose is given in the tooltip and the accessible
      // name.
      copy_->setToolTip(qs(words.paymentResultCopyTxid()));
      copy_->setAccessibleName(qs(words.paymentResultCopyTxid()));
    }
    ok_->setText(qs(words.commonOk()));
    // The overlay was named when it was opened, so a change of language has to rename it too.
    // Where no overlay is around the card, this step is skipped.
    if (OverlayHost* host = OverlayHost::around(this)) {
      host->rename(qs(words.paymentResultSent()), qs(words.paymentResultSent()));
    }
  };
  // The first run has to come after all widgets are made, because write uses them directly. The
  // same function is then registered for later changes.
  write();
  followLanguage(this, write);
}

// --- PaymentFailedCard --------------------------------------------------------

PaymentFailedCard::PaymentFailedCard(std::function<l10n::Formats()> formats, FailedCardRequest request,
                                     std::function<void(FailedChoice)> onChoice, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kSpacing);

  motion_ = new ResultMotion(ResultMotion::Kind::failed, this);
  layout->addWidget(motion_);

  QLabel* headline = colouredLabel(QString(), TextRole::titleLarge, &ColorScheme::onSurface, this, true,
                                   Qt::AlignCenter);
  // The label's own font is taken and made bold, so the size and family of its text role are kept.
  QFont bold = headline->font();
  bold.setBold(true);
  headline->setFont(bold);
  layout->addWidget(headline);

  QLabel* text = colouredLabel(QString(), TextRole::bodyMedium, &ColorScheme::onSurfaceVariant, this, true,
                               Qt::AlignCenter);
  layout->addWidget(text);

  // Stays null when the pill is not made, and write tests for that before setting the text.
  QLabel* pillText = nullptr;
  if (request.nothingLeftWallet) {
    // The radius of -1 gives the box fully rounded ends at whatever height the text needs.
    auto* pill = new FilledBox(this, [](const Theme& t) { return t.colors.secondaryContainer; }, -1);
    pill_ = pill;
    auto* pillLayout = new QHBoxLayout(pill);
    pillLayout->setContentsMargins(12, 6, 14, 6);
    pillLayout->setSpacing(6);
    const ThemeColour on = &ColorScheme::onSecondaryContainer;
    // Centred on one line; a longer translation wraps inside the card's
    // width rather than being cut.
    pillText = colouredLabel(QString(), TextRole::labelMedium, on, pill, true);
    // Equal stretches on both sides keep the lock and the text together in the middle.
    pillLayout->addStretch(1);
    pillLayout->addWidget(iconLabel("lock", 16, on, pill));
    pillLayout->addWidget(pillText);
    pillLayout->addStretch(1);
    layout->addWidget(pill);
  }

  // The three buttons share this function and differ only in the choice they pass; an empty
  // callback is allowed.
  auto choose = [onChoice = std::move(onChoice)](FailedChoice choice) {
    if (onChoice) onChoice(choice);
  };
  tryAgain_ = fullButton(QString(), ButtonKind::filled, pc::kButtonHeight, this);
  connect(tryAgain_, &QPushButton::clicked, this, [choose] { choose(FailedChoice::retry); });
  layout->addWidget(tryAgain_);
  // The button exists only when the request brings another way. That is tested here, before the
  // request is moved into write, and write calls request.alternative only if the button was made.
  if (request.alternative) {
    alternative_ = fullButton(QString(), ButtonKind::outlined, pc::kAlternativeHeight, this);
    connect(alternative_, &QPushButton::clicked, this, [choose] { choose(FailedChoice::alternative); });
    layout->addWidget(alternative_);
  }
  close_ = new QPushButton(this);
  setButtonKind(close_, ButtonKind::text);
  connect(close_, &QPushButton::clicked, this, [choose] { choose(FailedChoice::close); });
  layout->addWidget(close_, 0, Qt::AlignHCenter);

  // Written in the language in use, again on a change: the card's own texts,
  // the reason and the other way's label. A name from outside stands
  // isolated in the sentence around it.
  auto write = [this, formats, request = std::move(request), headline, text, pillText] {
    const l10n::Formats now = formats();
    const l10n::AppLocalizations words(now.words());
    // A missing recipient stays missing, so failedHeadline can word the headline without a name.
    const std::optional<std::string> to =
        request.to ? std::optional<std::string>(isolated(qs(request.to->now())).toStdString()) : std::nullopt;
    headline->setText(qs(failedHeadline(words, request.mayHaveArrived, to)));
    // The reason is a function of the formats, so it too changes with the language; without one
    // the label is empty.
    text->setText(qs(request.message ? request.message(now) : std::string()));
    if (pillText != nullptr) pillText->setText(qs(words.paymentResultNothingLeft()));
    tryAgain_->setText(qs(words.commonTryAgain()));
    if (alternative_ != nullptr) alternative_->setText(qs(request.alternative(now)));
    close_->setText(qs(words.commonClose()));
    if (OverlayHost* host = OverlayHost::around(this)) {
      // The overlay takes the short label and not the headline, the same one it was opened with in
      // showPaymentFailed.
      const QString label = qs(failedLabel(words, request.mayHaveArrived));
      host->rename(label, label);
    }
  };
  write();
  followLanguage(this, write);
}

// --- Showing ------------------------------------------------------------------

Future<void> showPaymentSent(PaymentCardContext context, SentRoute route, std::int64_t amount,
                             SentRecipient recipient, std::optional<std::string> transactionId) {
  const l10n::AppLocalizations words(context.formats().words());
  // This names the overlay as it opens; the card renames it when the language changes.
  const QString label = qs(words.paymentResultSent());
  // All captures are copies, so the function does not depend on this call's arguments still being
  // there when the flow runs it.
  auto show = [context, route, amount, recipient, transactionId, label] {
    auto build = [context, route, amount, recipient, transactionId](const PageContext& page) -> QWidget* {
      QVBoxLayout* layout = nullptr;
      QWidget* body = column(layout, page.navigator);
      Navigator* navigator = &page.navigator;
      // The page's life is held beside the navigator pointer, and the pointer is used only while
      // the page is alive; a late click after that does nothing.
      const LifeRef life = page.life;
      layout->addWidget(new PaymentSentCard(
          context.formats, amount, recipient, route, transactionId,
          [navigator, life] {
            if (life.alive()) navigator->pop();
          },
          context.clipboard, context.snacks, body));
      return body;
    };
    return detail::waitClosed(showCard<NoResult>(context, build, label));
  };
  return paymentSentFlow(context.haptics, *context.navigator, context.caller, show);
}

Future<FailedChoice> showPaymentFailed(PaymentCardContext context, FailedCardRequest request) {
  const l10n::AppLocalizations words(context.formats().words());
  // Worked out before the request is moved into show, since it still reads from it.
  const QString label = qs(failedLabel(words, request.mayHaveArrived));
  auto show = [context, request = std::move(request), label] {
    // The builder holds its own copy of the request, from which the card takes another.
    auto build = [context, request](const PageContext& page) -> QWidget* {
      QVBoxLayout* layout = nullptr;
      QWidget* body = column(layout, page.navigator);
      Navigator* navigator = &page.navigator;
      const LifeRef life = page.life;
      layout->addWidget(new PaymentFailedCard(
          context.formats, request,
          [navigator, life](FailedChoice choice) {
            // The choice travels through the pop and becomes the result of the card's future.
            if (life.alive()) navigator->pop(choice);
          },
          body));
      return body;
    };
    // The result is optional, empty when the card closed without a choice; paymentFailedFlow turns
    // it into the plain FailedChoice that the caller gets.
    return showCard<FailedChoice>(context, build, label);
  };
  return paymentFailedFlow(context.haptics, show);
}

}  // namespace qm::ui
