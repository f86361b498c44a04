/*
 * Builds the pane that shows the payments between the user and one contact: a header, a list of
 * entries under day dividers, and a composer for a new payment. ConversationView owns the
 * ConversationModel and listens to it; a notice leads to render(), which reads the state again and
 * writes it into widgets made once in the constructor. Clicks and typing go the other way, as
 * calls on the model or its composer, and show up through the next notice. Entries are the
 * exception: they are snapshots, built anew when the list version or the language changes.
 * Composer box and list must be destroyed before the model.
 */
#include "app/ui/people/conversation_view.h"

#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QKeySequence>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QValidator>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtGui/QShortcut>

#include <cmath>
#include <variant>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/combo_items.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/pay/model/send_to_address_model.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/desktop_widgets.h"
#include "app/ui/widgets/payment_note.h"
#include "app/ui/widgets/peer_avatar.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace conversation_view_detail {

// Bounds for the width of a payment card. In an entry the card is aligned to the leading edge, so
// it takes its preferred width inside these bounds and does not stretch across the pane.
constexpr int kCardMinWidth = 380;
constexpr int kCardMaxWidth = 560;
// Radius of the avatar beside an entry, so 32 pixels across. It is below the limit of 17 in
// Circle::paintEvent, which gives its letter the smaller 10 pixel font, while the header's radius
// of 17 gets 13.
constexpr int kEntryRadius = 16;
// Opaque ARGB value, the same in each theme; the offline dot takes the muted text token instead.
constexpr QRgb kOnlineDot = 0xFF4CC46A;

// Hands back a lookup, not a colour: the token is read from whichever theme is passed in when the
// colour is needed.
ThemeColour muted() {
  return [](const Theme& theme) { return qcolor(DesktopTokens::of(theme).mutedText); };
}

// Admits only the characters of a satoshi amount in the locale.
class SatsValidator final : public QValidator {
 public:
  SatsValidator(std::string locale, QObject* parent) : QValidator(parent), locale_(std::move(locale)) {}
  // Answers only Acceptable or Invalid, never Intermediate, so a keystroke that admitsSatsText
  // refuses is not taken into the field at all. The cursor position plays no part and the input is
  // left unchanged.
  State validate(QString& input, int&) const override {
    return admitsSatsText(input.toStdString(), locale_) ? Acceptable : Invalid;
  }

 private:
  std::string locale_;
};

// A filled circle with a centred text or icon.
class Circle final : public QWidget {
 public:
  // The fill is kept as a function and called at each paint, so a repaint after a change of theme
  // picks up the new colour without a setter. A radius of 17 fixes the widget at 34 by 34.
  Circle(int radius, std::function<QColor(const Theme&)> fill, QString text, std::string icon, QWidget* parent)
      : QWidget(parent), radius_(radius), fill_(std::move(fill)), text_(std::move(text)), icon_(std::move(icon)) {
    setFixedSize(radius * 2, radius * 2);
  }
  // A presence dot at the bottom end corner.
  void setDot(std::optional<bool> online) {
    // An empty optional means no dot, which is the state until the first call; false still draws
    // one, in the muted colour.
    dot_ = online;
    update();
  }
  void setText(QString text) {
    // The header passes the letter again on each render, so an unchanged one returns here without
    // a repaint.
    if (text == text_) return;
    text_ = std::move(text);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto theme = themeOf(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_(*theme));
    painter.drawEllipse(rect());
    if (!icon_.empty()) {
      // An icon takes precedence and the text is then not drawn. Its side is nearly the radius:
      // 0.95 * 16 = 15.2, rounded to 15.
      const int size = static_cast<int>(std::lround(0.95 * radius_));
      IconProvider::icon(icon_, &ColorScheme::onSecondaryContainer)
          .paint(&painter, QRect((width() - size) / 2, (height() - size) / 2, size, size));
    } else {
      QFont font = this->font();
      font.setPixelSize(radius_ >= 17 ? 13 : 10);
      font.setWeight(QFont::Bold);
      painter.setFont(font);
      painter.setPen(qcolor(theme->colors.onSurface));
      painter.drawText(rect(), Qt::AlignCenter, text_);
    }
    if (dot_) {
      // The inset of 0.75 is half the pen's width, so the ring ends at the widget's edge and is
      // not clipped. With radius 17, d is 10.54 and the left side of the ellipse is 34 - 10.54 -
      // 0.75 = 22.71; its right side is 33.25, and the outer half of the pen reaches 34. Right to
      // left layouts mirror it to the left corner.
      const double d = 0.62 * radius_;
      const bool rtl = layoutDirection() == Qt::RightToLeft;
      painter.setPen(QPen(qcolor(DesktopTokens::of(*theme).background), 1.5));
      painter.setBrush(*dot_ ? QColor::fromRgba(kOnlineDot) : qcolor(DesktopTokens::of(*theme).mutedText));
      painter.drawEllipse(QRectF(rtl ? 0.75 : width() - d - 0.75, height() - d - 0.75, d, d));
    }
  }

 private:
  int radius_;
  std::function<QColor(const Theme&)> fill_;
  QString text_;
  std::string icon_;
  std::optional<bool> dot_;
};

// The presence dot over an avatar's bottom end corner, ringed in the
// background token.
class PresenceDot final : public QWidget {
 public:
  PresenceDot(int radius, QWidget* avatar) : QWidget(avatar), radius_(radius) {
    // Leaves room for the ring around the dot: for radius 17, 0.62 * 17 + 3 = 13.54, rounded up to
    // 14.
    const int d = static_cast<int>(std::ceil(0.62 * radius + 3));
    setFixedSize(d, d);
    // The dot lies on top of the avatar as its child; mouse events pass through it to the avatar
    // beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    place();
  }
  void setOnline(bool online) {
    online_ = online;
    // Placed again on each call, since the avatar's size or its layout direction may have changed
    // after the constructor placed the dot.
    place();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto theme = themeOf(this);
    painter.setPen(QPen(qcolor(DesktopTokens::of(*theme).background), 1.5));
    painter.setBrush(online_ ? QColor::fromRgba(kOnlineDot) : qcolor(DesktopTokens::of(*theme).mutedText));
    const double d = 0.62 * radius_;
    painter.drawEllipse(QRectF((width() - d) / 2.0, (height() - d) / 2.0, d, d));
  }

 private:
  void place() {
    QWidget* avatar = parentWidget();
    const bool rtl = avatar->layoutDirection() == Qt::RightToLeft;
    // Reaches one pixel past the avatar's corner. For a 34 pixel avatar and a 14 pixel dot, x is
    // 34 - 14 + 1 = 21, so the last column is clipped by the parent. That costs practically
    // nothing, because the ring starts about one pixel inside this widget.
    move(rtl ? -1 : avatar->width() - width() + 1, avatar->height() - height() + 1);
  }
  int radius_;
  bool online_ = false;
};

// A hairline in the border token filling the width.
class Hairline final : public QWidget {
 public:
  explicit Hairline(QWidget* parent) : QWidget(parent) {
    // One pixel high whatever the layout offers; the expanding width lets a layout stretch it.
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), qcolor(DesktopTokens::of(*themeOf(this)).border));
  }
};

// The switch has no default, so a compiler that checks enum switches can point out a tone added
// later without a case here.
PillTone pillTone(ConversationTone tone) {
  switch (tone) {
    case ConversationTone::good: return PillTone::good;
    case ConversationTone::waiting: return PillTone::waiting;
    case ConversationTone::neutral: return PillTone::neutral;
    case ConversationTone::bad: return PillTone::bad;
  }
  // Reached only by a value outside the four enumerators; it keeps the function returning
  // something defined.
  return PillTone::neutral;
}

// Shared by the header's buttons. The name becomes the object name, by which style rules or
// lookups can find the button, and the parent owns the result.
QPushButton* outlined(const QString& label, std::string_view icon, const char* name, QWidget* parent) {
  auto* button = new QPushButton(IconProvider::icon(icon), label, parent);
  button->setObjectName(name);
  button->setIconSize(QSize(15, 15));
  setButtonKind(button, ButtonKind::outlined);
  return button;
}

}  // namespace conversation_view_detail

using namespace conversation_view_detail;

// ---- shared parts ----

QWidget* hairline(QWidget* parent) { return new Hairline(parent); }

QWidget* dayDivider(const QString& text, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName("conversation-day");
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 12, 0, 12);
  layout->setSpacing(12);
  // Both hairlines have the same stretch factor of 1, which keeps the label in the middle whatever
  // its length.
  layout->addWidget(new Hairline(row), 1, Qt::AlignVCenter);
  auto* label = new QLabel(outsideText(text), row);
  label->setTextFormat(Qt::PlainText);
  setTextLook(label, TextRole::bodySmall, QFont::DemiBold, muted());
  layout->addWidget(label);
  layout->addWidget(new Hairline(row), 1, Qt::AlignVCenter);
  return row;
}

QWidget* youAvatar(const QString& you, int radius, QWidget* parent) {
  auto* circle = new Circle(
      radius, [](const Theme& theme) { return withOpacity(qcolor(theme.colors.primary), 0.3); }, you, "", parent);
  // The circle paints its text itself, so assistive tools would find no label in it; the
  // accessible name supplies the word.
  circle->setAccessibleName(you);
  return circle;
}

QWidget* keyAvatar(int radius, QWidget* parent) {
  // The text stays empty because a Circle with an icon does not draw it.
  return new Circle(
      radius, [](const Theme& theme) { return qcolor(theme.colors.secondaryContainer); }, QString(), "key", parent);
}

QWidget* conversationPill(const std::string& text, ConversationTone tone, QWidget* parent) {
  return new StatusPill(fromUtf8(text), pillTone(tone), parent);
}

QLabel* signedAmount(const std::string& text, bool incoming, QWidget* parent) {
  auto* label = new QLabel(outsideText(text), parent);
  label->setObjectName("conversation-amount");
  label->setTextFormat(Qt::PlainText);
  QFont font = monospaceFont(17);
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
  if (incoming) {
    // Money coming in has one fixed colour in all themes; money going out follows the theme's
    // ordinary text colour below.
    setTextColour(label, ThemeColour::fixed(qcolor(kIncomingAmount)));
  } else {
    setTextLook(label, TextRole::bodyLarge, QFont::DemiBold, [](const Theme& theme) {
      return qcolor(theme.colors.onSurface);
    });
    // The font is set again after the role look, so that the monospace font is the last one
    // applied to the label and not the font of the role.
    label->setFont(font);
  }
  return label;
}

QVBoxLayout* paymentCardColumn(ConversationCard* card, const std::string& amount, bool incoming,
                               const std::string& kind, const std::string& walletLine, const std::string& pill,
                               ConversationTone tone) {
  // Installs the card's layout, so call it once for a card that has none yet: a widget holds only
  // one. The column is returned so that the caller can add more below the first row, as entry()
  // does with a note.
  auto* cardColumn = new QVBoxLayout(card);
  cardColumn->setContentsMargins(14, 12, 14, 12);
  cardColumn->setSpacing(10);
  auto* cardRow = new QHBoxLayout();
  cardRow->setSpacing(0);
  cardRow->addWidget(signedAmount(amount, incoming, card));
  cardRow->addSpacing(14);
  auto* kindColumn = new QVBoxLayout();
  kindColumn->setSpacing(2);
  auto* kindLabel = new QLabel(fromUtf8(kind), card);
  kindLabel->setTextFormat(Qt::PlainText);
  setTextLook(kindLabel, TextRole::bodySmall, std::nullopt, muted());
  kindColumn->addWidget(kindLabel);
  // The middle column has the row's only stretch and this label can be elided, so a long wallet
  // line gives way before the amount or the pill does.
  auto* wallet = new ElidedLabel(card);
  wallet->setText(outsideText(walletLine));
  setTextLook(wallet, TextRole::bodySmall, std::nullopt, muted());
  kindColumn->addWidget(wallet);
  cardRow->addLayout(kindColumn, 1);
  cardRow->addSpacing(10);
  cardRow->addWidget(conversationPill(pill, tone, card), 0, Qt::AlignVCenter);
  cardColumn->addLayout(cardRow);
  return cardColumn;
}

ConversationCard::ConversationCard(std::function<void()> onClick, QWidget* parent)
    : QFrame(parent), onClick_(std::move(onClick)) {
  setObjectName("conversation-card");
  setMinimumWidth(kCardMinWidth);
  setMaximumWidth(kCardMaxWidth);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // An empty callback makes a plain card: no hand cursor, no stop in the Tab order, and the mouse
  // and key handlers fall through to QFrame. The focus policy is Tab only, so a click does not
  // move focus to the card.
  if (onClick_) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
  }
}

void ConversationCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const DesktopTokens tok = DesktopTokens::of(*themeOf(this));
  // The border doubles as the focus mark for keyboard users. A pen of width 1 is centred on its
  // path, so the rectangle is drawn in by half a pixel to put the line on whole pixels and keep it
  // inside the widget.
  painter.setPen(QPen(qcolor(hasFocus() ? themeOf(this)->colors.primary : tok.border), 1));
  painter.setBrush(qcolor(tok.surface));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

void ConversationCard::mouseReleaseEvent(QMouseEvent* event) {
  // Acts on release and only inside the card, so pressing, dragging off and letting go cancels the
  // click. Nothing of the card is touched after the callback, which may lead to the list being
  // rebuilt.
  if (onClick_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    onClick_();
    return;
  }
  QFrame::mouseReleaseEvent(event);
}

void ConversationCard::keyPressEvent(QKeyEvent* event) {
  // Return, the keypad's Enter and Space do what a click does. Other keys go to the base class, so
  // that a parent can still handle them.
  if (onClick_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
    onClick_();
    return;
  }
  QFrame::keyPressEvent(event);
}

BottomList::BottomList(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  area_ = new QScrollArea(this);
  area_->setObjectName("conversation-scroll");
  area_->setFrameShape(QFrame::NoFrame);
  area_->setWidgetResizable(true);
  area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area_->viewport()->setAutoFillBackground(false);
  content_ = new QWidget(area_);
  content_->setAutoFillBackground(false);
  column_ = new QVBoxLayout(content_);
  column_->setContentsMargins(28, 16, 28, 16);
  column_->setSpacing(0);
  // Item 0 of the column is this stretch, and clear() relies on it being there. It takes up the
  // spare height, so a few entries sit at the bottom next to the composer.
  column_->addStretch(1);
  area_->setWidget(content_);
  layout->addWidget(area_);
  // Kept at the bottom when the list grows.
  connect(area_->verticalScrollBar(), &QScrollBar::rangeChanged, this,
          [this](int, int max) { area_->verticalScrollBar()->setValue(max); });
}

void BottomList::clear() {
  // Stops at one item to keep the stretch at index 0, and takes index 1 each time because the rest
  // move up. The layout item is ours after takeAt() and is deleted at once. The widget is deleted
  // later, since clearing may be set off from a handler of a button or card inside that very
  // widget.
  while (column_->count() > 1) {
    QLayoutItem* item = column_->takeAt(1);
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
}

void BottomList::add(QWidget* item) {
  // Entries are made without a parent; from here on the content widget owns them.
  item->setParent(content_);
  column_->addWidget(item);
}

// Covers the case where the list is scrolled up but its range has not changed: rangeChanged is
// then not emitted and the handler in the constructor does not run.
void BottomList::toBottom() { area_->verticalScrollBar()->setValue(area_->verticalScrollBar()->maximum()); }

// ---- the composer ----

ComposerBox::ComposerBox(ConversationComposer& composer, std::function<l10n::Formats()> formats, QWidget* parent)
    : QFrame(parent), composer_(composer), formats_(std::move(formats)) {
  setObjectName("conversation-composer");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(12, 12, 12, 12);
  outer->setSpacing(10);
  auto* first = new QHBoxLayout();
  first->setSpacing(0);
  title_ = new QLabel(this);
  title_->setTextFormat(Qt::PlainText);
  setTextLook(title_, TextRole::bodySmall, std::nullopt, muted());
  first->addWidget(title_);
  first->addSpacing(12);
  amount_ = new QLineEdit(this);
  amount_->setObjectName("composer-amount");
  amount_->setFixedWidth(170);
  amount_->setFont(monospaceFont(13));
  amount_->setPlaceholderText(QStringLiteral("0"));
  // Only a hint to on-screen keyboards; what the field accepts is decided by the validator.
  amount_->setInputMethodHints(Qt::ImhDigitsOnly);
  // A line edit does not take ownership of its validator, so the field is made its parent to have
  // it freed.
  amount_->setValidator(new SatsValidator(formats_().formattingLocale(), amount_));
  // textEdited is emitted for the user's edits and not for setText(), so the text that render()
  // writes is not sent back to the composer and no loop arises. The note field works the same way.
  connect(amount_, &QLineEdit::textEdited, this, [this](const QString& text) { composer_.setAmount(text.toStdString()); });
  first->addWidget(amount_);
  first->addSpacing(6);
  unit_ = new QLabel(this);
  unit_->setTextFormat(Qt::PlainText);
  setTextLook(unit_, TextRole::bodySmall, std::nullopt, muted());
  first->addWidget(unit_);
  first->addSpacing(10);
  note_ = new QLineEdit(this);
  note_->setObjectName("composer-note");
  connect(note_, &QLineEdit::textEdited, this, [this](const QString& text) { composer_.setNote(text.toStdString()); });
  first->addWidget(note_, 1);
  outer->addLayout(first);

  auto* second = new QHBoxLayout();
  second->setSpacing(0);
  from_ = new QLabel(this);
  from_->setTextFormat(Qt::PlainText);
  setTextLook(from_, TextRole::bodySmall, std::nullopt, muted());
  second->addWidget(from_);
  second->addSpacing(8);
  wallets_ = new QComboBox(this);
  wallets_->setObjectName("composer-wallet");
  wallets_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  wallets_->setFrame(false);
  // activated reports a choice by the user only, not an index set from code, so refilling the box
  // in render() does not choose a wallet. The wallet id travels as item data; a row without one is
  // ignored.
  connect(wallets_, &QComboBox::activated, this, [this](int index) {
    const QString id = wallets_->itemData(index).toString();
    if (!id.isEmpty()) composer_.chooseWallet(id.toStdString());
  });
  second->addWidget(wallets_);
  second->addSpacing(12);
  // The line says why a payment cannot go (a history not checked, a wallet
  // short of coins) in whole sentences: it wraps, as on the other pay
  // screens, and is never cut.
  status_ = new QLabel(this);
  status_->setObjectName("composer-status");
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  // An explicit small minimum lets this label shrink and wrap when the pane is narrow, so a long
  // sentence does not force the whole row wider.
  status_->setMinimumWidth(40);
  status_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  second->addWidget(status_, 1);
  second->addSpacing(8);
  // The hint and the shortcut are made from this one sequence, so the keys shown and the keys that
  // work cannot drift apart. NativeText writes them in the platform's way; on macOS Qt::CTRL
  // stands for the Command key.
  const QKeySequence sequence(Qt::CTRL | Qt::Key_Return);
  hint_ = new QLabel(sequence.toString(QKeySequence::NativeText), this);
  hint_->setObjectName("composer-shortcut");
  hint_->setTextFormat(Qt::PlainText);
  setTextLook(hint_, TextRole::bodySmall, std::nullopt, muted());
  second->addWidget(hint_);
  second->addSpacing(8);
  pay_ = new QPushButton(this);
  pay_->setObjectName("composer-pay");
  setButtonKind(pay_, ButtonKind::filled);
  // The button and both key shortcuts make the same call, so whatever the composer checks before
  // paying holds for all three ways in.
  connect(pay_, &QPushButton::clicked, this, [this] { composer_.shortcut(); });
  auto* payLayout = new QHBoxLayout(pay_);
  payLayout->setContentsMargins(0, 0, 0, 0);
  // Sits in a layout on the button itself, so it stays centred where the label was. render() shows
  // it and blanks the label while the composer is busy.
  spinner_ = new ProgressCircle(14, 2, pay_);
  payLayout->addWidget(spinner_, 0, Qt::AlignCenter);
  spinner_->hide();
  second->addWidget(pay_);
  outer->addLayout(second);

  shortcut_ = new QShortcut(sequence, this);
  // Active only while focus is in this box or one of its children, so the keys do not pay when
  // focus is elsewhere, for example on a card in the list.
  shortcut_->setContext(Qt::WidgetWithChildrenShortcut);
  connect(shortcut_, &QShortcut::activated, this, [this] { composer_.shortcut(); });
  // The keypad's Enter as well.
  auto* keypad = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), this);
  keypad->setContext(Qt::WidgetWithChildrenShortcut);
  connect(keypad, &QShortcut::activated, this, [this] { composer_.shortcut(); });

  // Registered after all the widgets exist, because render() writes to them without checking for
  // null. The direct call at the end gives the first fill.
  listener_ = composer_.addListener([this] { render(); });
  followLanguage(this, [this] { render(); });
  render();
}

// The listener captures this box, so it must be gone before the box is. The composer is held by
// reference and has to be alive here, which is why ConversationView deletes the box before its
// model is destroyed.
ComposerBox::~ComposerBox() { composer_.removeListener(listener_); }

// Copies the composer's whole state into the widgets. It can run at any time and any number of
// times, also in the middle of the user's typing, and it works out the words anew so that a change
// of language shows.
void ComposerBox::render() {
  const l10n::AppLocalizations t(formats_().words());
  title_->setText(outsideText(composer_.title()));
  unit_->setText(fromUtf8(t.contactsPaneSats()));
  amount_->setAccessibleName(fromUtf8(composer_.title()));
  note_->setPlaceholderText(fromUtf8(composer_.noteHint()));
  note_->setAccessibleName(fromUtf8(composer_.noteHint()));
  from_->setText(fromUtf8(t.contactsPaneFrom()));
  wallets_->setAccessibleName(fromUtf8(t.contactsPaneFrom()));
  // Written only on a difference, because setText() moves the cursor to the end. When a 5 typed
  // inside 12 makes 152 and the composer holds the same text, the cursor stays after the 5. The
  // note below is treated alike.
  if (amount_->text().toStdString() != composer_.amountText()) amount_->setText(fromUtf8(composer_.amountText()));
  if (note_->text().toStdString() != composer_.noteText()) note_->setText(fromUtf8(composer_.noteText()));
  // Written in place while the wallets stay the same, so that a change of
  // a balance leaves an open list open.
  std::vector<ComboItem> choices;
  std::optional<int> chosen;
  for (const app::WalletInfo& wallet : composer_.wallets()) {
    // The size before the push is the index the row will get: the second wallet finds one choice
    // in the list and gets index 1. With no wallet chosen, or one no longer listed, chosen stays
    // empty.
    if (composer_.walletId() && wallet.walletId == *composer_.walletId()) chosen = static_cast<int>(choices.size());
    choices.push_back({outsideText(composer_.walletChoice(wallet)), fromUtf8(wallet.walletId)});
  }
  setComboItems(*wallets_, choices, chosen);
  // While a payment is under way the fields are locked, so the amount, note and wallet shown
  // cannot be edited meanwhile.
  const bool busy = composer_.busy();
  amount_->setEnabled(!busy);
  note_->setEnabled(!busy);
  wallets_->setEnabled(!busy);
  pay_->setEnabled(!busy);
  pay_->setText(busy ? QString() : fromUtf8(t.contactsPanePay()));
  // Set apart from the label, which is blank while busy, so that the button still has a name for
  // assistive tools.
  pay_->setAccessibleName(fromUtf8(t.contactsPanePay()));
  spinner_->setVisible(busy);
  status_->setText(outsideText(composer_.statusLine()));
  // Both branches set the look, since the label is reused: without the second, the error colour
  // would stay on after the error had gone.
  if (composer_.statusIsError()) {
    setTextLook(status_, TextRole::bodySmall, std::nullopt, [](const Theme& theme) { return qcolor(theme.colors.error); });
  } else {
    setTextLook(status_, TextRole::bodySmall, std::nullopt, muted());
  }
}

void ComposerBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const DesktopTokens tok = DesktopTokens::of(*themeOf(this));
  painter.setPen(QPen(qcolor(tok.border), 1));
  painter.setBrush(qcolor(tok.surface));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// ---- the conversation ----

ConversationView::ConversationView(app::Contact contact, ConversationModel::Deps deps, Parts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)) {
  setObjectName("conversation");
  // The model comes first because the header below already asks it for the name, the contact and
  // which buttons to offer. It is given a reference to life_, which the destructor ends before
  // anything else.
  model_ = std::make_unique<ConversationModel>(std::move(contact), std::move(deps), life_.ref());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  header_ = new QWidget(this);
  header_->setObjectName("conversation-header");
  auto* headerColumn = new QVBoxLayout(header_);
  headerColumn->setContentsMargins(0, 0, 0, 0);
  headerColumn->setSpacing(0);
  auto* headerRow = new QHBoxLayout();
  headerRow->setContentsMargins(20, 10, 16, 10);
  headerRow->setSpacing(0);
  // With services the avatar is a PeerAvatar with a separate PresenceDot on top. Without them it
  // is a Circle showing the first letter, which paints its own dot, so dot_ is set only in the
  // first case. render() and renderHeader() tell the two apart by a cast.
  if (parts_.services != nullptr) {
    avatar_ = new PeerAvatar(*parts_.services, parts_.formats().words(), model_->contact().peerId, 17, model_->name(),
                             header_);
    dot_ = new PresenceDot(17, avatar_);
  } else {
    avatar_ = new Circle(
        17, [](const Theme& theme) { return qcolor(theme.colors.primaryContainer); },
        fromUtf8(model_->name()).left(1).toUpper(), "", header_);
  }
  headerRow->addWidget(avatar_);
  headerRow->addSpacing(12);
  auto* who = new QVBoxLayout();
  who->setSpacing(2);
  name_ = new QLabel(header_);
  name_->setObjectName("conversation-name");
  name_->setTextFormat(Qt::PlainText);
  setTextLook(name_, TextRole::titleMedium, QFont::DemiBold);
  // Sized to its text, so a name in another script than the window's stands
  // at the reading start.
  auto* nameRow = new QHBoxLayout();
  nameRow->setSpacing(0);
  nameRow->addWidget(name_);
  nameRow->addStretch(1);
  who->addLayout(nameRow);
  auto* line = new QHBoxLayout();
  line->setSpacing(0);
  presence_ = new QLabel(header_);
  presence_->setTextFormat(Qt::PlainText);
  setTextLook(presence_, TextRole::bodySmall, std::nullopt, muted());
  line->addWidget(presence_);
  peerId_ = new QPushButton(header_);
  peerId_->setObjectName("conversation-peer-id");
  peerId_->setFlat(true);
  setButtonKind(peerId_, ButtonKind::text);
  peerId_->setFont(monospaceFont(12));
  peerId_->setCursor(Qt::PointingHandCursor);
  connect(peerId_, &QPushButton::clicked, this, [this] { model_->copyPeerId(); });
  line->addWidget(peerId_);
  line->addStretch(1);
  who->addLayout(line);
  headerRow->addLayout(who, 1);
  profile_ = outlined(QString(), "person-outline", "conversation-profile", header_);
  connect(profile_, &QPushButton::clicked, this, [this] { model_->openProfile(); });
  // Whether the profile, report and block buttons are offered is asked once, here; render() does
  // not look at it again.
  profile_->setVisible(model_->offersProfile());
  headerRow->addWidget(profile_);
  headerRow->addSpacing(8);
  report_ = outlined(QString(), "flag", "conversation-report", header_);
  connect(report_, &QPushButton::clicked, this, [this] { model_->report(); });
  report_->setVisible(model_->offersReport());
  headerRow->addWidget(report_);
  headerRow->addSpacing(8);
  block_ = outlined(QString(), "block", "conversation-block", header_);
  connect(block_, &QPushButton::clicked, this, [this] { model_->toggleBlock(); });
  block_->setVisible(model_->offersBlock());
  headerRow->addWidget(block_);
  headerColumn->addLayout(headerRow);
  headerColumn->addWidget(new Hairline(header_));
  column->addWidget(header_);

  // The spinner, the empty text and the list share the same place in the column, each with stretch
  // 1. render() shows exactly one of them.
  loading_ = new QWidget(this);
  auto* loadingLayout = new QVBoxLayout(loading_);
  loadingLayout->addStretch();
  loadingLayout->addWidget(new ProgressCircle(24, 2.5, loading_), 0, Qt::AlignHCenter);
  loadingLayout->addStretch();
  column->addWidget(loading_, 1);
  empty_ = new QLabel(this);
  empty_->setObjectName("conversation-empty");
  empty_->setTextFormat(Qt::PlainText);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setWordWrap(true);
  setTextLook(empty_, TextRole::bodyMedium, std::nullopt, muted());
  column->addWidget(empty_, 1);
  list_ = new BottomList(this);
  column->addWidget(list_, 1);

  auto* composerRow = new QHBoxLayout();
  composerRow->setContentsMargins(20, 4, 20, 18);
  composer_ = new ComposerBox(model_->composer(), parts_.formats, this);
  composerRow->addWidget(composer_);
  column->addLayout(composerRow);

  // The order matters: widgets first, then the listener, then a first render, and open() last. Any
  // notice that opening sets off then finds a complete view.
  listener_ = model_->addListener([this] { render(); });
  followLanguage(this, [this] { render(); });
  render();
  model_->open();
}

ConversationView::~ConversationView() {
  // Ends life_ and the listening first, so that tearing down the rest cannot call render(). The
  // deletes below are needed because model_ is a member and is destroyed before the QWidget base
  // deletes its children; left to that, the composer box would call removeListener() on a composer
  // already gone.
  life_.end();
  model_->removeListener(listener_);
  // The composer and the cards use the model: they go before it.
  delete composer_;
  delete list_;
}

void ConversationView::renderHeader() {
  const l10n::AppLocalizations t(parts_.formats().words());
  name_->setText(outsideText(model_->name()));
  // The letter is of the name shown, which follows the language for a
  // contact without a name of its own.
  if (auto* peer = dynamic_cast<PeerAvatar*>(avatar_)) {
    peer->setFallbackName(model_->name());
  } else if (auto* circle = dynamic_cast<Circle*>(avatar_)) {
    circle->setText(fromUtf8(model_->name()).left(1).toUpper());
  }
  presence_->setText(fromUtf8(model_->presenceLine()));
  peerId_->setText(outsideText(model_->shortPeerId()));
  // The button names what a click will do, not the present state: a blocked contact gets the
  // unblock text.
  block_->setText(fromUtf8(model_->blocked() ? t.blockedUnblock() : t.contactsPaneBlock()));
  // The header's fixed texts too: the view stays through a change of
  // language.
  peerId_->setToolTip(fromUtf8(t.contactsPaneCopyPeerId()));
  peerId_->setAccessibleName(fromUtf8(t.contactsPaneCopyPeerId()));
  profile_->setText(fromUtf8(t.contactsPaneProfile()));
  report_->setText(fromUtf8(t.reportShort()));
  setButtonColour(peerId_, &DesktopTokens::mutedText, &DesktopTokens::mutedText);
}

// Makes the widget for one payment, without a parent; BottomList::add() gives it one. What it
// shows is fixed here from the model's card, so a later change appears only when render() builds
// the list again.
QWidget* ConversationView::entry(const ConversationPayment& payment) {
  const PaymentCard look = model_->card(payment);
  auto* item = new QWidget();
  item->setObjectName("conversation-entry");
  auto* row = new QHBoxLayout(item);
  row->setContentsMargins(0, 8, 0, 8);
  row->setSpacing(0);
  const l10n::AppLocalizations t(parts_.formats().words());
  QWidget* avatar = nullptr;
  // Three cases: the contact's own avatar for incoming money, a letter circle for the same when
  // there are no services, and the user's circle for outgoing money.
  if (look.incoming && parts_.services != nullptr) {
    avatar = new PeerAvatar(*parts_.services, parts_.formats().words(), model_->contact().peerId, kEntryRadius,
                            model_->name(), item);
  } else if (look.incoming) {
    avatar = new Circle(
        kEntryRadius, [](const Theme& theme) { return qcolor(theme.colors.primaryContainer); },
        fromUtf8(model_->name()).left(1).toUpper(), "", item);
  } else {
    avatar = youAvatar(fromUtf8(t.contactsPaneYou()), kEntryRadius, item);
  }
  row->addWidget(avatar, 0, Qt::AlignTop);
  row->addSpacing(12);
  auto* column = new QVBoxLayout();
  column->setSpacing(6);
  auto* whoLine = new QHBoxLayout();
  whoLine->setSpacing(8);
  auto* who = new QLabel(outsideText(look.who), item);
  who->setTextFormat(Qt::PlainText);
  setTextLook(who, TextRole::bodyMedium, QFont::DemiBold);
  whoLine->addWidget(who, 0, Qt::AlignBaseline);
  auto* time = new QLabel(fromUtf8(look.time), item);
  time->setTextFormat(Qt::PlainText);
  setTextLook(time, TextRole::bodySmall, std::nullopt, muted());
  whoLine->addWidget(time, 0, Qt::AlignBaseline);
  whoLine->addStretch(1);
  column->addLayout(whoLine);
  std::function<void()> open;
  // If transactions cannot be opened, the function stays empty and the card becomes one that
  // cannot be clicked. Otherwise it holds its own copy of the payment, as the reference passed in
  // may not last until the click. The bare model pointer is valid because the cards are destroyed
  // before the model.
  if (model_->opensTransactions()) {
    ConversationModel* model = model_.get();
    const ConversationPayment copy = payment;
    open = [model, copy] { model->openTransaction(copy); };
  }
  auto* card = new ConversationCard(open, item);
  QVBoxLayout* cardColumn =
      paymentCardColumn(card, look.amount, look.incoming, look.kind, look.walletLine, look.pill, look.tone);
  // The full note panel needs both services and a navigator. If either is missing, the note is
  // still shown, as a plain wrapped label.
  if (look.note && parts_.services != nullptr && parts_.navigator != nullptr) {
    PaymentNotePanel::Note note;
    note.text = *look.note;
    // Filled only for incoming money, where the contact is the one who paid; for outgoing money
    // the field keeps its default.
    if (look.incoming) note.payerPeerId = model_->contact().peerId;
    note.payerName = model_->name();
    note.transactionId = payment.tx.txid;
    cardColumn->addWidget(new PaymentNotePanel(*parts_.services, parts_.formats().words(), *parts_.navigator,
                                               std::move(note), card));
  } else if (look.note) {
    auto* note = new QLabel(outsideText(*look.note), card);
    // By default a QLabel renders text that looks like markup as rich text; this shows the note
    // exactly as characters.
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    cardColumn->addWidget(note);
  }
  // Gives the card one spoken line: an amount of +500, a kind of Received and a pill of Done would
  // read "+500 Received, Done".
  card->setAccessibleName(outsideText(look.amount + " " + look.kind + ", " + look.pill));
  column->addWidget(card, 0, Qt::AlignLeading);
  // Offered only if the payment also carries its send, which the click needs. While a reclaim runs
  // a spinner stands in place of the button, so it cannot be pressed twice from here.
  if (look.reclaimable && payment.send) {
    if (look.reclaiming) {
      column->addWidget(new ProgressCircle(18, 2, item), 0, Qt::AlignLeading);
    } else {
      auto* reclaim = new QPushButton(fromUtf8(t.contactsPaneReclaim()), item);
      reclaim->setObjectName("conversation-reclaim");
      setButtonKind(reclaim, ButtonKind::outlined);
      ConversationModel* model = model_.get();
      const app::OfflinePaymentSend send = *payment.send;
      // The send is copied for the same reason as the payment above. With the entry as context
      // object the connection ends when the entry is destroyed. The result is dropped on purpose,
      // and this handler shows nothing of it.
      connect(reclaim, &QPushButton::clicked, item, [model, send] { ignore(model->reclaim(send)); });
      column->addWidget(reclaim, 0, Qt::AlignLeading);
    }
  }
  row->addLayout(column, 1);
  return item;
}

void ConversationView::render() {
  renderHeader();
  // Only one of these two lines has an effect, depending on which kind of avatar the constructor
  // made.
  if (auto* circle = dynamic_cast<Circle*>(avatar_)) circle->setDot(model_->online());
  if (dot_ != nullptr) static_cast<PresenceDot*>(dot_)->setOnline(model_->online());
  const bool loaded = model_->loaded();
  const bool empty = model_->payments().empty();
  loading_->setVisible(!loaded);
  empty_->setVisible(loaded && empty);
  empty_->setText(outsideText(model_->emptyText()));
  list_->setVisible(loaded && !empty);
  // The entries are written in the language they are made in: made again on
  // a change of it, as on a change of the list.
  const std::string language(parts_.formats().words().localeName());
  // The header, the presence and the visibilities above are renewed on each notice, the entries
  // only past this point. Otherwise a contact merely going online would rebuild all the cards,
  // losing the keyboard focus in them and possibly the scroll position. It follows that anything
  // shown in an entry must raise the list version when it changes.
  if (model_->listVersion() == shownPayments_ && language == shownLanguage_) return;
  // Noted before the refill, so that a render() set off while the entries are being made finds
  // them equal and does not start a second refill.
  shownPayments_ = model_->listVersion();
  shownLanguage_ = language;
  // The items mix days and payments; the first function turns a day into the text of its divider,
  // the second a payment into its widget.
  list_->refill(
      model_->items(), [this](const ConversationDay& day) { return fromUtf8(model_->dayLabel(day)); },
      [this](const ConversationPayment& item) { return entry(item); });
}

void ConversationView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), qcolor(DesktopTokens::of(*themeOf(this)).background));
}

}  // namespace qm::ui
