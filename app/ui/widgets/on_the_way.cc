/*
 * Draws a line of text with an info icon behind it that acts as a button, and opens the sheet that
 * explains coins on the way. A click runs showOnTheWay, which takes its texts from the formats in
 * use and writes them again when the language changes. For the link itself, linesAt breaks or cuts
 * the text for a width and heightOf turns a number of lines into pixels; painting and layout both
 * rest on these two. resizeEvent keeps the present line count in linesAsked_, from which the size
 * hints take their height.
 */
#include "app/ui/widgets/on_the_way.h"

#include <algorithm>
#include <cstdint>

#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "app/l10n/app_localizations.h"
#include "app/services/amounts.h"
#include "app/ui/core/navigator.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/text_sides.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/widgets/dialog_card.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace {

// When the conversion yields nothing, the amount becomes the end of the 64-bit range on its own
// side of zero, so the formatter gets a number in every case.
std::int64_t satsOf(const BigInt& amount) {
  // Every amount a wallet holds fits 64 bits many times over.
  return amount.tryToInt64().value_or(amount.isNegative() ? INT64_MIN : INT64_MAX);
}

}  // namespace

// The amount comes by reference, so textsIn takes a copy: the builder and the language callback
// carry it along for as long as they live.
Future<void> showOnTheWay(Navigator& navigator, std::function<l10n::Formats()> formats, const BigInt& amount) {
  // The title, the body and Close in the language of `now`.
  auto textsIn = [amount](const l10n::Formats& now) {
    const l10n::AppLocalizations words(now.words());
    return DialogCardTexts{words.onTheWayTitle(app::Amounts::format(now, satsOf(amount))), words.onTheWayBody(),
                           words.commonClose(), std::string()};
  };
  const DialogCardTexts texts = textsIn(formats());
  const QString title = fromUtf8(texts.title);
  const QString close = fromUtf8(texts.first);
  // Everything is captured by value, because the builder is moved into the sheet and makes the
  // card from there.
  SheetBuilder builder = [texts, formats, textsIn](const PageContext& context) -> QWidget* {
    auto* text = new QLabel();
    setPlainText(*text, fromUtf8(texts.body));
    text->setWordWrap(true);
    text->setMaximumWidth(380);
    setTextRole(text, TextRole::bodyMedium);
    auto* card = new DialogCard("clock", fromUtf8(texts.title), text);
    Navigator* pane = &context.navigator;
    QPushButton* closeButton = card->addButton(fromUtf8(texts.first));
    // The card is the connection's context, so the connection ends with the card.
    QObject::connect(closeButton, &QPushButton::clicked, card, [pane] { pane->pop(); });
    followLanguage(card, [card, text, closeButton, formats, textsIn] {
      // The labels hold finished strings, so a change of language has to fetch the formats again
      // and write each text anew, the overlay's name included.
      const DialogCardTexts now = textsIn(formats());
      card->setTitle(fromUtf8(now.title));
      setPlainText(*text, fromUtf8(now.body));
      closeButton->setText(fromUtf8(now.first));
      if (OverlayHost* host = OverlayHost::around(card)) host->rename(fromUtf8(now.first), QString());
    });
    return card;
  };
  Future<std::optional<NoResult>> shown = showAdaptiveSheet<NoResult>(std::move(builder), navigator, std::nullopt,
                                                                      close, title);
  // The sheet's result carries nothing; waiting for it keeps the returned future open until the
  // sheet has closed.
  co_await shown;
}

OnTheWayLink::OnTheWayLink(Navigator& navigator, std::function<l10n::Formats()> formats, const QString& text, BigInt amount,
                           ThemeColour iconColour, QWidget* parent)
    : QAbstractButton(parent),
      navigator_(navigator),
      formats_(std::move(formats)),
      amount_(std::move(amount)),
      iconColour_(std::move(iconColour)) {
  setText(text);
  setAccessibleName(text);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  // A line that shares its row: it gives up width rather than push what
  // follows it out of the row.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // The future is kept so that lastDialog() can tell when the sheet has closed; another click
  // replaces it.
  QObject::connect(this, &QAbstractButton::clicked, this,
                   [this] { lastDialog_ = showOnTheWay(navigator_, formats_, amount_); });
}

// Both the line breaking and hasHeightForWidth() depend on wraps_, so the layout has to ask again
// and the text has to be painted again.
void OnTheWayLink::setWraps(bool wraps) {
  wraps_ = wraps;
  updateGeometry();
  update();
}

// Lines before the last count as line spacing, the last as the font's height or the icon's,
// whichever is more. With a spacing of 17 and a font height of 16, three lines take 2 * 17 + 16 =
// 50. Zero lines count as one.
int OnTheWayLink::heightOf(int lines) const {
  const QFontMetrics metrics = fontMetrics();
  return (std::max(1, lines) - 1) * metrics.lineSpacing() + std::max(metrics.height(), kIconSize);
}

QSize OnTheWayLink::sizeHint() const {
  // Measured as the lines are broken, so that at this width the text takes
  // one line.
  return QSize(textWidth(font(), text()) + kGap + kIconSize, heightOf(linesAsked_));
}

// Room for an ellipsis and the icon is the least the link accepts, so a layout can squeeze the
// text but still shows the icon.
QSize OnTheWayLink::minimumSizeHint() const {
  return QSize(fontMetrics().horizontalAdvance(QStringLiteral("…")) + kGap + kIconSize, heightOf(linesAsked_));
}

QStringList OnTheWayLink::shownLines() const { return linesAt(width()); }

int OnTheWayLink::heightForWidth(int width) const { return heightOf(static_cast<int>(linesAt(width).size())); }

QStringList OnTheWayLink::linesAt(int width) const {
  // The width left for text beside the icon: of 100 pixels, 100 - 4 - 14 = 82. It stays at least
  // 1, so a very narrow link never asks for a negative width.
  const int room = std::max(1, width - kGap - kIconSize);
  if (wraps_) {
    // Across the whole width, but the last line leaves the icon its room.
    const QStringList breaks = {QStringLiteral(" \u00B7 "), QStringLiteral(" ")};
    QStringList lines = brokenLines(font(), text(), std::max(1, width), breaks);
    // A last line too wide to stand beside the icon is taken off and broken again at the smaller
    // room. At width 100, a last line of 90 exceeds 82 and is split further. This relies on
    // brokenLines giving at least one line.
    if (textWidth(font(), lines.back()) > room) lines.append(brokenLines(font(), lines.takeLast(), room, breaks));
    return lines;
  }
  if (fontMetrics().horizontalAdvance(text()) <= room) return {text()};
  return {fontMetrics().elidedText(text(), Qt::ElideRight, room)};
}

void OnTheWayLink::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  const QStringList lines = shownLines();
  // Unwrapped there is exactly one line, and it differs from the text only when it was cut; the
  // tooltip then carries the whole text and is otherwise cleared.
  setToolTip(!wraps_ && lines.front() != text() ? text() : QString());
  // Wrapped, a width that needs another number of lines asks for their
  // height.
  if (static_cast<int>(lines.size()) == linesAsked_) return;
  // Stored before the layout is asked again, because the size hints read it. The return above
  // stops the exchange once the count has settled.
  linesAsked_ = static_cast<int>(lines.size());
  updateGeometry();
}

void OnTheWayLink::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor ink = palette().color(QPalette::WindowText);
  const QStringList lines = shownLines();
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QFontMetrics metrics = fontMetrics();
  const int lineHeight = std::max(metrics.height(), kIconSize);
  // The block of lines is centred in the height; when it is taller than the link it starts at the
  // top, so the first line stays visible.
  const int top = std::max(0, (height() - heightOf(static_cast<int>(lines.size()))) / 2);
  painter.setPen(ink);
  QRect textRect;
  for (int i = 0; i < lines.size(); ++i) {
    const int textWidth = metrics.horizontalAdvance(lines[i]);
    // The rectangle is just as wide as its line and sits at the leading edge. The last one remains
    // after the loop and gives the icon its place.
    textRect = QRect(rtl ? width() - textWidth : 0, top + i * metrics.lineSpacing(), textWidth, lineHeight);
    painter.drawText(textRect, static_cast<int>(Qt::AlignVCenter | leadingSide(layoutDirection())) | Qt::TextSingleLine,
                     lines[i]);
  }
  // The icon after the end of the last line.
  const QRect iconRect(rtl ? textRect.left() - kGap - kIconSize : textRect.right() + 1 + kGap,
                       textRect.top() + (lineHeight - kIconSize) / 2, kIconSize, kIconSize);
  const ThemeColour iconInk = iconColour_ ? iconColour_ : ThemeColour(&ColorScheme::onSurfaceVariant);
  painter.drawPixmap(iconRect, IconProvider::pixmap("info", kIconSize, this, iconInk));
  if (hasFocus()) {
    QPen focus(palette().color(QPalette::Highlight));
    painter.setPen(focus);
    // A one-pixel pen draws the right and bottom edges one pixel outside the rectangle, so it is
    // made smaller by one to stay within the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

}  // namespace qm::ui
