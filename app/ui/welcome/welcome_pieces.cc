/*
 * Builds the small widgets that the first-run screens are assembled from, and supplies the words
 * and number formats they show. The builder functions create their widget under the given parent,
 * so Qt's parent ownership deletes it and callers just place the pointer in a layout. Fonts and
 * colours are read from theme() once, while a widget is built, except in DangerButton, which reads
 * its colours while painting. title(), lead() and sub() share label(), primary() and secondary()
 * share fullWidth(), and the cards and tiles rest on Panel and Badge, which paint themselves from
 * the values handed to them.
 */
#include "app/ui/welcome/welcome_pieces.h"

#include <algorithm>
#include <utility>

#include <QtCore/QEvent>
#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/l10n/app_locale.h"
#include "app/l10n/graphemes.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/welcome_theme.h"
#include "app/ui/welcome/model/welcome_texts.h"
#include "app/ui/widgets/branding.h"
#include "app/ui/widgets/choice_text.h"

namespace qm::ui {

// words() and numbers() fall back separately, so setting one function leaves the other in English.
// The fallback dereferences the result of catalogueNamed("en"), so a catalogue must exist under
// that name.
l10n::Catalogue WelcomeWords::words() const { return catalogue ? catalogue() : *l10n::catalogueNamed("en"); }

l10n::Formats WelcomeWords::numbers() const {
  if (formats) return formats();
  return l10n::Formats("en", l10n::Locale{"en", "", ""}, *l10n::catalogueNamed("en"));
}

namespace welcome {

namespace {

QString q(const std::string& text) { return fromUtf8(text); }

// Copies the role's style out of the theme before changing it, so the shared theme stays as it is.
// An absent weight or size keeps the role's own value: styled(TextRole::labelLarge, 600, 16)
// overrides both, styled(TextRole::bodyLarge) neither.
QFont styled(TextRole role, std::optional<int> weight = std::nullopt, std::optional<double> size = std::nullopt) {
  TextStyle style = theme().text[role];
  if (weight) style.weight = *weight;
  if (size) style.size = *size;
  return fontFor(style, theme());
}

// Changes one role in a copy of the widget's palette and sets the copy back, so the other roles
// keep their colours.
void paint(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(role, colour);
  widget->setPalette(palette);
}

// Word wrap is on, so a long translation grows downwards instead of widening the page. A caller
// that needs a single line turns it off again, as top() does for its step text.
QLabel* label(const std::string& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* out = new QLabel(parent);
  setPlainText(*out, q(text));
  out->setWordWrap(true);
  out->setFont(font);
  paint(out, QPalette::WindowText, colour);
  return out;
}

// A panel painted as a rounded rectangle of one colour with an optional
// border: the style sheet would take the drawing away from the theme's
// style for everything inside.
class Panel : public QFrame {
 public:
  Panel(QColor fill, std::optional<QColor> border, int radius, QWidget* parent)
      : QFrame(parent), fill_(fill), border_(border), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen 1 wide is centred on the path, half of it outside. The inset of 0.5 keeps the border
    // within the widget: at a width of 100 the path runs from 0.5 to 99.5 and the stroke covers 0
    // to 100.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // NoPen has to be set explicitly: a new painter starts with a black pen, which would outline
    // the notices and progress bars that have no border.
    painter.setPen(border_ ? QPen(*border_, 1) : Qt::NoPen);
    painter.setBrush(fill_);
    painter.drawRoundedRect(box, radius_, radius_);
  }

 private:
  QColor fill_;
  std::optional<QColor> border_;
  int radius_;
};

// A circle (or rounded square) with a picture or a glyph in it.
class Badge : public QWidget {
 public:
  // A radius of half the size gives a circle, as in avatar() with 44 and 22; a smaller one gives a
  // rounded square. The size is fixed so that a layout cannot stretch the shape.
  Badge(int size, int radius, QColor fill, QColor ink, QWidget* parent)
      : QWidget(parent), radius_(radius), fill_(fill), ink_(ink) {
    setFixedSize(size, size);
  }
  // Neither setter asks for a repaint, so both belong right after construction, before the badge
  // is shown.
  void setGlyph(QString glyph, QFont font) {
    glyph_ = std::move(glyph);
    font_ = std::move(font);
  }
  void setPicture(QPixmap picture) { picture_ = std::move(picture); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius_, radius_);
    painter.fillPath(shape, fill_);
    // A picture wins over a glyph, and the early return skips the text. With neither set, just the
    // filled shape appears, which icon() uses as its tile.
    if (!picture_.isNull()) {
      // Clips to the same path that was filled; otherwise the picture's square corners would stick
      // out past the rounding.
      painter.setClipPath(shape);
      painter.drawPixmap(rect(), picture_.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
      return;
    }
    painter.setPen(ink_);
    painter.setFont(font_);
    painter.drawText(rect(), Qt::AlignCenter, glyph_);
  }

 private:
  int radius_;
  QColor fill_;
  QColor ink_;
  QString glyph_;
  QFont font_;
  QPixmap picture_;
};

// A label of one line that shows as much of its text as fits, then "…".
class ElidedLabel : public QLabel {
 public:
  ElidedLabel(QString full, QWidget* parent) : QLabel(parent), full_(std::move(full)) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Ignored makes the layout disregard the horizontal size hint. That hint follows the shortened
    // text set by fit(), so honouring it would let the label and the layout keep changing each
    // other's width.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(24);
    // The visible text may be cut, so the whole of it stays available in the tooltip and to screen
    // readers.
    setToolTip(full_);
    setAccessibleName(full_);
    fit();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // fit() starts from full_ again, so words cut at a narrow width come back when the label
    // widens.
    fit();
  }
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    // oneLine() sets the font after construction; the change arrives here, and the text is cut
    // again with the new font's metrics.
    if (event->type() == QEvent::FontChange) fit();
  }

 private:
  void fit() { setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(width(), 1))); }
  QString full_;
};

// A filled button in the error colours: the theme's style draws filled
// buttons in the primary colour only.
class DangerButton : public QPushButton {
 public:
  DangerButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    const ColorScheme& colors = theme().colors;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = qcolor(colors.error);
    QColor ink = qcolor(colors.onError);
    // Disabled is tested first, so a disabled button does not get the pressed shade. It also drops
    // the error colours for onSurface, at 12% opacity for the fill and 38% for the text.
    if (!isEnabled()) {
      fill = qcolor(colors.onSurface);
      fill.setAlphaF(0.12f);
      ink = qcolor(colors.onSurface);
      ink.setAlphaF(0.38f);
    } else if (isDown()) {
      // A factor of 112 divides the colour's brightness by 1.12, a slightly darker shade while the
      // button is held down.
      fill = fill.darker(112);
    }
    // Half the height gives fully round ends: 26 at the minimum height of 52. It is worked out at
    // each paint, so a taller button keeps the shape.
    const qreal radius = height() / 2.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    // This paintEvent replaces the style's drawing, focus mark included, so keyboard users depend
    // on this ring. Its pen is 2 wide on a rectangle inset by 1, which keeps it within the button,
    // and the radius shrinks by the same 1 to follow the edge.
    if (hasFocus()) {
      painter.setPen(QPen(qcolor(colors.onSurface), 2));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(rect().adjusted(16, 0, -16, 0), Qt::AlignCenter | Qt::TextWordWrap, text());
  }
};

QPushButton* fullWidth(const std::string& text, ButtonKind kind, std::function<void()> action, QWidget* parent) {
  auto* button = new QPushButton(q(text), parent);
  setButtonKind(button, kind);
  button->setMinimumHeight(kButtonHeight);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  button->setFont(styled(TextRole::labelLarge, 600, 16));
  // Tested before the action is moved into the lambda below; after the move, the variable no
  // longer tells whether an action was given.
  button->setEnabled(static_cast<bool>(action));
  // The button is also the context object, so the connection and the action stored in it go away
  // with the button.
  if (action) QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
  return button;
}

}  // namespace

// The header declares this, so the helpers above can call it. The result of welcomeTheme() is
// dereferenced, so a theme has to exist whenever a builder or DangerButton's painting runs.
const Theme& theme() { return *welcomeTheme(); }

QFont bodyFont(int weight) { return styled(TextRole::bodyLarge, weight); }

// The host must not have a layout yet, since one is installed on it here. The nesting is host,
// scroll area, page, row, column; callers add their widgets to the returned layout and can take
// the column itself through content, which may be null.
QVBoxLayout* centredColumn(QWidget* host, QWidget** content) {
  auto* outer = new QVBoxLayout(host);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(host);
  scroll->setFrameShape(QFrame::NoFrame);
  // The page follows the viewport's width, which lets wrapped labels reflow instead of asking for
  // sideways scrolling.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  auto* page = new QWidget(scroll);
  auto* row = new QHBoxLayout(page);
  row->setContentsMargins(24, 24, 24, 24);
  auto* column = new QWidget(page);
  column->setObjectName("welcomeColumn");
  column->setMaximumWidth(kColumnMaxWidth);
  row->addStretch(1);
  // The column takes nearly all the width until it reaches its limit, and the two side stretches
  // then share the rest. In a viewport 1000 wide the margins leave 952, the column gets 460 and
  // 246 remains on either side.
  row->addWidget(column, 100);
  row->addStretch(1);
  // The page needs its layout before this call; with a layout added after setWidget(), it would
  // not become visible.
  scroll->setWidget(page);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(14);
  if (content != nullptr) *content = column;
  return layout;
}

QLabel* title(const std::string& text, QWidget* parent) {
  return label(text, styled(TextRole::headlineSmall, 700), qcolor(theme().colors.onSurface), parent);
}

QLabel* lead(const std::string& text, QWidget* parent) {
  return label(text, styled(TextRole::bodyLarge), qcolor(theme().colors.onSurfaceVariant), parent);
}

// Repeats the steps of label() because the text has to be a ChoiceText tied to the button, while
// label() creates a plain QLabel.
QLabel* choiceLead(const std::string& text, QAbstractButton* button, QWidget* parent) {
  auto* out = new ChoiceText(button, parent);
  setPlainText(*out, q(text));
  out->setFont(styled(TextRole::bodyLarge));
  paint(out, QPalette::WindowText, qcolor(theme().colors.onSurfaceVariant));
  return out;
}

QLabel* sub(const std::string& text, QWidget* parent) {
  return label(text, styled(TextRole::bodySmall), qcolor(theme().colors.onSurfaceVariant), parent);
}

QLabel* oneLine(const std::string& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* out = new ElidedLabel(q(text), parent);
  out->setFont(font);
  paint(out, QPalette::WindowText, colour);
  return out;
}

QPushButton* primary(const std::string& text, std::function<void()> action, QWidget* parent) {
  return fullWidth(text, ButtonKind::filled, std::move(action), parent);
}

QPushButton* secondary(const std::string& text, std::function<void()> action, QWidget* parent) {
  // The tonal variant: the kit's elevated kind, drawn on the container tone.
  return fullWidth(text, ButtonKind::elevated, std::move(action), parent);
}

// Unlike fullWidth(), this sets no height, size policy or font, so the button keeps what its kind
// and the style give it.
QPushButton* textButton(const std::string& text, std::function<void()> action, QWidget* parent) {
  auto* button = new QPushButton(q(text), parent);
  setButtonKind(button, ButtonKind::text);
  button->setEnabled(static_cast<bool>(action));
  if (action) QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
  return button;
}

// Repeats the height, font and action handling of fullWidth() so that it lines up with the other
// buttons, but sets no button kind, because DangerButton paints itself.
QPushButton* danger(const std::string& text, std::function<void()> action, QWidget* parent) {
  auto* button = new DangerButton(q(text), parent);
  button->setMinimumHeight(kButtonHeight);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  button->setFont(styled(TextRole::labelLarge, 600, 16));
  button->setEnabled(static_cast<bool>(action));
  if (action) QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
  return button;
}

// The layout handed back belongs to the panel, so callers add to it but do not delete it. A null
// pointer is accepted when the layout is not needed.
QFrame* card(QWidget* parent, QVBoxLayout** layout) {
  auto* panel = new Panel(qcolor(theme().colors.surfaceContainerHigh), qcolor(theme().colors.outlineVariant), 16,
                          parent);
  panel->setObjectName("welcomeCard");
  auto* inner = new QVBoxLayout(panel);
  inner->setContentsMargins(16, 14, 16, 14);
  inner->setSpacing(10);
  if (layout != nullptr) *layout = inner;
  return panel;
}

QFrame* notice(const std::string& text, bool error, QWidget* parent) {
  const ColorScheme& colors = theme().colors;
  auto* panel = new Panel(qcolor(error ? colors.errorContainer : colors.tertiaryContainer), std::nullopt, 12, parent);
  panel->setObjectName(error ? "welcomeErrorNotice" : "welcomeInfoNotice");
  auto* inner = new QVBoxLayout(panel);
  inner->setContentsMargins(14, 12, 14, 12);
  QLabel* words = label(text, styled(TextRole::bodyMedium, std::nullopt, 13),
                        qcolor(error ? colors.onErrorContainer : colors.onTertiaryContainer), panel);
  words->setObjectName("noticeText");
  inner->addWidget(words);
  return panel;
}

QWidget* line(std::string_view iconName, const QColor& colour, const std::string& text,
              const std::optional<std::string>& second, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  auto* mark = new QLabel(row);
  mark->setObjectName("lineMark");
  mark->setPixmap(IconProvider::icon(iconName, ThemeColour::fixed(colour)).pixmap(18, 18));
  mark->setFixedSize(18, 18);
  // Top alignment keeps the icon beside the first line when the text wraps onto more.
  layout->addWidget(mark, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  QLabel* main = label(text, styled(TextRole::bodyMedium), qcolor(theme().colors.onSurface), row);
  main->setObjectName("lineText");
  texts->addWidget(main);
  // A present but empty string still creates a label; pass nullopt to have no second line.
  if (second) {
    QLabel* below = sub(*second, row);
    below->setObjectName("lineSecond");
    texts->addWidget(below);
  }
  layout->addLayout(texts, 1);
  return row;
}

QWidget* icon(std::string_view name, QWidget* parent) {
  const ColorScheme& colors = theme().colors;
  auto* tile = new Badge(32, 8, qcolor(colors.secondaryContainer), qcolor(colors.onSecondaryContainer), parent);
  auto* glyph = new QLabel(tile);
  glyph->setPixmap(IconProvider::icon(name, ThemeColour::fixed(qcolor(colors.onSecondaryContainer))).pixmap(18, 18));
  // (32 - 18) / 2 = 7 centres the icon. The tile has a fixed size and no layout, so this position
  // holds.
  glyph->setGeometry(7, 7, 18, 18);
  return tile;
}

QWidget* avatar(const std::optional<std::string>& name, const std::optional<std::vector<std::uint8_t>>& picture,
                QWidget* parent) {
  const ColorScheme& colors = theme().colors;
  auto* circle = new Badge(44, 22, qcolor(colors.primaryContainer), qcolor(colors.onPrimaryContainer), parent);
  circle->setObjectName("welcomeAvatar");
  QPixmap image;
  // A missing, an empty and an undecodable picture all end the same way: image stays null and the
  // letter is drawn instead.
  if (picture && !picture->empty()) {
    image.loadFromData(picture->data(), static_cast<uint>(picture->size()));
  }
  if (!image.isNull()) {
    circle->setPicture(image);
  } else {
    const QString letter = q(l10n::avatarLetter(name.value_or(""))).toUpper();
    circle->setGlyph(letter, styled(TextRole::titleMedium, 600));
    circle->setAccessibleName(letter);
  }
  return circle;
}

QWidget* emblem(QWidget* parent) {
  // The application's emblem (compiled in, drawn from its SVG) in the
  // container's ink on the container's tile.
  const ColorScheme& colors = theme().colors;
  auto* mark = new Badge(96, 28, qcolor(colors.primaryContainer), qcolor(colors.onPrimaryContainer), parent);
  mark->setObjectName("welcomeEmblem");
  // Drawn at twice the tile's size, so it stays sharp on a doubled display.
  constexpr int kPixels = 192;
  constexpr int kInset = 36;
  // The emblem is 192 - 2 * 36 = 120 wide, which comes to 60 on the 96 tile with 18 free on each
  // side. The transparent surround lets the badge's fill show through.
  QImage picture(kPixels, kPixels, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  {
    // The inner block ends the painter before the image is turned into a pixmap below.
    QPainter painter(&picture);
    painter.drawImage(QPoint(kInset, kInset),
                      tintedBrandPicture(BrandPicture::emblem, QSize(kPixels - 2 * kInset, kPixels - 2 * kInset),
                                         qcolor(colors.onPrimaryContainer)));
  }
  mark->setPicture(QPixmap::fromImage(picture));
  return mark;
}

QWidget* top(const l10n::Catalogue& catalogue, int step, bool backEnabled, std::function<void()> back,
             QWidget* parent) {
  const l10n::AppLocalizations l10n(catalogue);
  const ColorScheme& colors = theme().colors;
  auto* bar = new QWidget(parent);
  bar->setObjectName("welcomeTop");
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  auto* arrow = new QToolButton(bar);
  arrow->setObjectName("welcomeBack");
  arrow->setIcon(IconProvider::icon("arrow-back", ThemeColour::fixed(qcolor(colors.onSurface))));
  arrow->setIconSize(QSize(22, 22));
  arrow->setAutoRaise(true);
  arrow->setToolTip(q(l10n.commonBack()));
  arrow->setAccessibleName(q(l10n.commonBack()));
  arrow->setEnabled(backEnabled);
  // Unlike the other buttons, the arrow is enabled by backEnabled alone and calls back without
  // testing it, so back must hold a function whenever the arrow is enabled.
  QObject::connect(arrow, &QToolButton::clicked, arrow, [back = std::move(back)] { back(); });
  layout->addWidget(arrow);
  QLabel* header = oneLine(l10n.welcomeRestoreHeader(), styled(TextRole::bodySmall), qcolor(colors.onSurfaceVariant), bar);
  header->setObjectName("welcomeRestoreHeader");
  // The header takes the spare width and is the part that shortens, so the bars and the step text
  // keep their size in a narrow window.
  layout->addWidget(header, 1);
  for (int i = 1; i <= 2; ++i) {
    // Bars up to the current step are coloured: step 1 fills the first, step 2 both.
    auto* progress = new Panel(qcolor(i <= step ? colors.primary : colors.outline), std::nullopt, 2, bar);
    progress->setObjectName(QStringLiteral("welcomeProgress%1").arg(i));
    progress->setFixedSize(28, 4);
    layout->addWidget(progress, 0, Qt::AlignVCenter);
  }
  QLabel* of = sub(stepOfText(catalogue, step), bar);
  of->setWordWrap(false);
  of->setObjectName("welcomeStepOf");
  layout->addWidget(of);
  return bar;
}

}  // namespace welcome
}  // namespace qm::ui
