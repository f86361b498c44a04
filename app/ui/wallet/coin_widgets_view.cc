/*
 * Builds the coin screens' widgets from Qt parts and leaves the rules to the model types. A click
 * or an edit is turned into a callback with the wanted number or plan; the stepper's value and the
 * plan held here change when the owner hands the new one back through setState or setPlan. Texts
 * are registered with FixedTexts, and those that depend on a value are written again by a function
 * passed to follow. The card and the spread bar look up their colours while painting. The bar also
 * compares its present inputs with those of its last picture, so the picture is redrawn when they
 * differ.
 */
#include "app/ui/wallet/coin_widgets_view.h"

#include <algorithm>

#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtCore/QRegularExpression>
#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QToolButton>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/start_side.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace {

// The class name is ignored: SpreadBar declares no Q_OBJECT, so its meta-object goes by its base's
// name and the type has to be found by dynamic_cast. Null means that this factory does not answer
// for the object, and Qt goes on looking elsewhere.
QAccessibleInterface* spreadBarAccessible(const QString&, QObject* object) {
  if (auto* bar = dynamic_cast<SpreadBar*>(object)) return new QAccessibleWidget(bar, QAccessible::Graphic);
  return nullptr;
}

// The theme's divider colour is optional; without one the border colour of the desktop tokens
// stands in.
QColor dividerOf(const Theme& theme) {
  return theme.divider.color ? qcolor(*theme.divider.color) : qcolor(DesktopTokens::of(theme).border);
}

QColor variantInk(const Theme& theme) { return qcolor(theme.colors.onSurfaceVariant); }

using T = const l10n::AppLocalizations&;

}  // namespace

QFont coinDigitsFont(double pixelSize, const QString& text) {
  // Rounds to the nearest whole pixel, 13.5 to 14, and holds the result at 1 or more, since Qt
  // refuses a pixel size of zero.
  const int pixels = std::max(1, static_cast<int>(pixelSize + 0.5));
  // The first letter of another script decides for the whole text. Figures, signs and spaces are
  // not letters and pass, so "1,250 sats" keeps the monospaced face, and so does an empty text.
  for (QChar c : text) {
    if (c.isLetter() && c.script() != QChar::Script_Latin && c.script() != QChar::Script_Common) {
      QFont font = QApplication::font();
      font.setPixelSize(pixels);
      return font;
    }
  }
  // The families are tried in order; the style hint and the fixed pitch steer Qt's font matching
  // when none of them is installed.
  QFont font;
  font.setFamilies({QStringLiteral("Menlo"), QStringLiteral("Courier New"), QStringLiteral("monospace")});
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setPixelSize(pixels);
  return font;
}

// ---- CoinPageBar ----

CoinPageBar::CoinPageBar(std::function<l10n::Formats()> formats, std::function<void()> onBack, QWidget* parent)
    : QWidget(parent), onBack_(std::move(onBack)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 8, 16, 8);
  layout->setSpacing(8);
  back_ = new QToolButton(this);
  back_->setObjectName("pageBack");
  back_->setIcon(IconProvider::icon("arrow-back"));
  back_->setAutoRaise(true);
  const FixedTexts said(std::move(formats));
  said.add([this](T t) {
    const QString back = fromUtf8(t.commonBack());
    back_->setToolTip(back);
    back_->setAccessibleName(back);
  });
  // Null because every text written here is already registered; PiecesStepper and SplitSizeOptions
  // pass a function at this place for texts that depend on their value or plan.
  said.follow(this, nullptr);
  // onBack_ is called without a test here and in eventFilter, so the owner must pass a callable:
  // an empty std::function throws when called.
  QObject::connect(back_, &QToolButton::clicked, this, [this] { onBack_(); });
  layout->addWidget(back_);
  title_ = new QLabel(this);
  setTextRole(title_, TextRole::titleLarge);
  layout->addWidget(title_, 1);
}

void CoinPageBar::setTitle(const QString& title) { setPlainText(*title_, title); }

// The filter sits on the page alone. Qt passes a key press that the focused child ignores up to
// its parents, so it arrives here from below; a child that accepts Escape itself keeps it.
void CoinPageBar::watchBackKeys(QWidget* page) { page->installEventFilter(this); }

bool CoinPageBar::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // The last test adds the platform's own shortcut for going back, such as Alt+Left on Windows.
    if (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Back || key->matches(QKeySequence::Back)) {
      onBack_();
      // True ends the delivery, so neither the page nor its parents handle the same key a second
      // time.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- CoinCard ----

CoinCard::CoinCard(std::optional<QString> title, QWidget* child, ThemeColour background,
                   ThemeColour border, QWidget* parent)
    : QFrame(parent), background_(std::move(background)), border_(std::move(border)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(0);
  // Without a title there is no label and titleLabel() returns null, so callers must check it. A
  // title that is given but empty still makes a label and its gap.
  if (title) {
    title_ = new QLabel(this);
    setPlainText(*title_, *title);
    title_->setWordWrap(true);
    setTextLook(title_, TextRole::titleSmall, 600);
    layout->addWidget(title_);
    layout->addSpacing(12);
  }
  layout->addWidget(child);
  // Maximum makes the height hint an upper bound, so a taller parent leaves empty room instead of
  // stretching the card.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

void CoinCard::paintEvent(QPaintEvent*) {
  auto theme = themeOf(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor fill = background_ ? background_.of(*theme) : qcolor(theme->colors.surface);
  const QColor line = border_ ? border_.of(*theme) : dividerOf(*theme);
  painter.setPen(QPen(line, 1));
  painter.setBrush(fill);
  // A pen one wide is centred on its path, so the path is drawn in by half a pixel. On a card 100
  // wide it runs from 0.5 to 99.5 and the line fills 0 to 1 and 99 to 100; on the bare rectangle
  // its outer half would be cut off.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

// ---- CoinRow ----

CoinRow::CoinRow(const QString& label, const QString& value, bool tabular, QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 3, 0, 3);
  layout->setSpacing(12);
  label_ = new QLabel(this);
  setPlainText(*label_, label);
  label_->setWordWrap(true);
  setTextLook(label_, TextRole::bodyMedium, std::nullopt, variantInk);
  value_ = new QLabel(this);
  setPlainText(*value_, value);
  value_->setWordWrap(true);
  value_->setAlignment(Qt::AlignTrailing | Qt::AlignTop);
  // The label at the row's start and the value at its end in either
  // direction, whatever their texts' own: a count of figures only would
  // otherwise stand next to its label in a right-to-left row.
  keepAtStart(label_);
  keepAtEnd(value_);
  if (tabular) {
    // The digits face: every figure takes the same advance, so amounts line
    // up from row to row.
    value_->setFont(coinDigitsFont(14, value));
  } else {
    setTextRole(value_, TextRole::bodyMedium);
  }
  layout->addWidget(label_, 0, Qt::AlignTop);
  // The stretch of 1 gives the value all the width the label leaves. Both are aligned to the top,
  // so their first lines stay level when one of them wraps.
  layout->addWidget(value_, 1, Qt::AlignTop);
}

void CoinRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The limit depends on the row's width, so it is set anew on each resize, in whole pixels: a row
  // 301 wide allows the label 180.
  label_->setMaximumWidth(std::max(0, width() * 60 / 100));
}

// ---- PiecesStepper ----

PiecesStepper::PiecesStepper(std::function<l10n::Formats()> formats, PiecesStepperState state,
                             std::function<void(std::int64_t)> onChanged, QWidget* parent)
    : QWidget(parent), formats_(std::move(formats)), state_(state), onChanged_(std::move(onChanged)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  minus_ = new QToolButton(this);
  minus_->setObjectName("piecesMinus");
  minus_->setIcon(IconProvider::icon("remove"));
  value_ = new QLabel(this);
  value_->setAlignment(Qt::AlignCenter);
  // A fixed width keeps the buttons in place when the number of digits changes, from 9 to 10 for
  // instance.
  value_->setFixedWidth(48);
  setTextRole(value_, TextRole::titleMedium);
  plus_ = new QToolButton(this);
  plus_->setObjectName("piecesPlus");
  plus_->setIcon(IconProvider::icon("add"));
  const FixedTexts said(formats_);
  said.add([this](T t) {
    minus_->setToolTip(fromUtf8(t.coinsFewerPieces()));
    minus_->setAccessibleName(fromUtf8(t.coinsFewerPieces()));
    plus_->setToolTip(fromUtf8(t.coinsMorePieces()));
    plus_->setAccessibleName(fromUtf8(t.coinsMorePieces()));
  });
  // The value's digits are the language's too.
  said.follow(this, [this] { setState(state_); });
  layout->addWidget(minus_);
  layout->addWidget(value_);
  layout->addWidget(plus_);
  QObject::connect(minus_, &QToolButton::clicked, this, [this] {
    // The click reports the wanted value and leaves state_ alone. At 4 a click on plus calls
    // onChanged_(5), and the label goes on showing 4 until the owner calls setState.
    if (state_.minusEnabled()) onChanged_(state_.value - 1);
  });
  QObject::connect(plus_, &QToolButton::clicked, this, [this] {
    if (state_.plusEnabled()) onChanged_(state_.value + 1);
  });
  setState(state);
}

// Writes the value with the formats of the moment and derives both buttons from the state. It
// calls no callback, so an owner may call it from inside onChanged_ without starting a loop.
void PiecesStepper::setState(PiecesStepperState state) {
  state_ = state;
  setPlainText(*value_, fromUtf8(formats_().integer(state_.value)));
  minus_->setEnabled(state_.minusEnabled());
  plus_->setEnabled(state_.plusEnabled());
}

// ---- SplitSizeOptions ----

SplitSizeOptions::SplitSizeOptions(std::function<l10n::Formats()> formats, const app::CoinSplitPlan& plan,
                                   std::function<void(app::CoinSplitPlan)> onChanged, bool compact, QWidget* parent)
    : QWidget(parent),
      formats_(std::move(formats)),
      plan_(plan),
      onChanged_(std::move(onChanged)),
      compact_(compact),
      model_(plan) {
  const FixedTexts said(formats_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  // The order is shared and must stay the same in titles, radios_, the button ids, the sizes array
  // of the click handler and radio(): 0 is like my coins, 1 per coin, 2 about a size.
  const FixedTexts::Text titles[3] = {[](T t) { return t.coinsSizeLikeMine(); },
                                      [](T t) { return t.coinsSizePerCoin(); },
                                      [](T t) { return t.coinsSizeAbout(); }};
  for (int i = 0; i < 3; ++i) {
    auto* tile = new QVBoxLayout();
    tile->setSpacing(2);
    radios_[i] = new QRadioButton(this);
    said.add([radio = radios_[i], title = titles[i]](T t) {
      radio->setText(fromUtf8(title(t)));
      radio->setAccessibleName(fromUtf8(title(t)));
    });
    group->addButton(radios_[i], i);
    tile->addWidget(radios_[i]);
    auto* second = new QHBoxLayout();
    second->setContentsMargins(0, 0, 0, 0);
    second->setSpacing(8);
    // Under the choice's name in either direction: a spacing turns with the
    // layout where a margin would stay on the left (a layout puts no
    // spacing after it).
    second->addSpacing(24);
    if (i == 0) {
      likeHint_ = new QLabel(this);
      likeHint_->setWordWrap(true);
      setTextLook(likeHint_, TextRole::bodySmall, std::nullopt, variantInk);
      second->addWidget(likeHint_, 1);
    } else if (i == 1) {
      // The stepper gives a bare number; step turns it into a plan. The lambda reads plan_ at the
      // time of the click, so it starts from the last plan set and not from the constructor's.
      stepper_ = new PiecesStepper(formats_, SplitSizeOptionsModel::stepper(plan_), [this](std::int64_t n) {
        onChanged_(SplitSizeOptionsModel::step(plan_, n));
      }, this);
      second->addWidget(stepper_);
      auto* range = new QLabel(this);
      said.label(range, [](T t) {
        return t.coinsSizePerCoinRange(SplitSizeOptionsModel::kMinPieces, SplitSizeOptionsModel::kMaxPieces);
      });
      setTextLook(range, TextRole::bodySmall, std::nullopt, variantInk);
      second->addWidget(range);
      second->addStretch(1);
    } else {
      about_ = new QLineEdit(this);
      about_->setObjectName("pieceSize");
      about_->setFixedWidth(120);
      said.add([this, title = titles[2]](T t) { about_->setAccessibleName(fromUtf8(title(t))); });
      // The pattern takes the figures 0 to 9 and also the empty text, so the field can be cleared.
      // It sets no range: what is typed goes as it stands to the model's editAbout.
      about_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), about_));
      about_->setInputMethodHints(Qt::ImhDigitsOnly);
      // setText does not emit textEdited, so filling the field from code sends the owner no plan.
      about_->setText(fromUtf8(model_.aboutText()));
      about_->installEventFilter(this);
      second->addWidget(about_);
      auto* unit = new QLabel(this);
      said.label(unit, [](T t) { return t.coinsSizeAboutUnit(); });
      setTextLook(unit, TextRole::bodySmall, std::nullopt, variantInk);
      second->addWidget(unit);
      second->addStretch(1);
    }
    tile->addLayout(second);
    layout->addLayout(tile);
  }
  QObject::connect(group, &QButtonGroup::idClicked, this, [this](int id) {
    // While render() is setting the buttons, a signal from the group is not taken for the user's
    // choice.
    if (rendering_) return;
    const app::SplitSize sizes[3] = {app::SplitSize::likeMyCoins, app::SplitSize::perCoin, app::SplitSize::aboutSats};
    // An empty result from choose means there is nothing to report. The group has already moved
    // the mark to the clicked button by now; the next render() sets it by plan_ again.
    if (auto next = SplitSizeOptionsModel::choose(plan_, sizes[id])) onChanged_(*next);
  });
  QObject::connect(about_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (auto next = model_.editAbout(plan_, text.toStdString())) onChanged_(*next);
  });
  said.follow(this, [this] { render(); });
  // Must come after the loop, since render() uses the radios, likeHint_ and stepper_ that the loop
  // creates.
  render();
}

// Calls no callback, so the owner can answer onChanged_ with it directly. The piece-size field is
// left alone, and the user's typing and cursor are not disturbed.
void SplitSizeOptions::setPlan(const app::CoinSplitPlan& plan) {
  plan_ = plan;
  render();
}

QRadioButton* SplitSizeOptions::radio(app::SplitSize size) const {
  switch (size) {
    case app::SplitSize::likeMyCoins: return radios_[0];
    case app::SplitSize::perCoin: return radios_[1];
    default: return radios_[2];
  }
}

bool SplitSizeOptions::eventFilter(QObject* watched, QEvent* event) {
  // A tap in the field chooses its mode.
  if (watched == about_ && event->type() == QEvent::MouseButtonPress && plan_.size() != app::SplitSize::aboutSats) {
    // Reached only in another mode, so a click to move the cursor in a field already chosen
    // reports nothing.
    if (auto next = SplitSizeOptionsModel::choose(plan_, app::SplitSize::aboutSats)) onChanged_(*next);
  }
  // The press is not used up: it goes on to the field, which takes the focus and places the cursor
  // as usual.
  return QWidget::eventFilter(watched, event);
}

void SplitSizeOptions::render() {
  rendering_ = true;
  const l10n::Formats formats = formats_();
  const l10n::AppLocalizations t(formats.words());
  // The group is exclusive, so checking this button clears the one checked before.
  radio(plan_.size())->setChecked(true);
  const std::string size = satsText(formats, plan_.distribution().pieceSats());
  setPlainText(*likeHint_, fromUtf8(compact_ ? t.coinsSizeLikeMineShort(size)
                                             : t.coinsSizeLikeMineHint(size, SplitSizeOptionsModel::kMaxPieces)));
  stepper_->setState(SplitSizeOptionsModel::stepper(plan_));
  rendering_ = false;
}

// ---- SpreadBar ----

SpreadBar::SpreadBar(SpreadBarData data, QWidget* parent) : QWidget(parent), data_(std::move(data)) {
  // The static's initialiser runs once, when the first bar is built, so further bars do not
  // install the factory again.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(spreadBarAccessible);
    return true;
  }();
  (void)factoryInstalled;
  setAccessibleName(fromUtf8(data_.label));
  // An interface made while the widget was still being built is a plain
  // widget's: dropped, so the next one asked for comes from the factory.
  if (QAccessibleInterface* early = QAccessible::queryAccessibleInterface(this);
      early != nullptr && early->role() != QAccessible::Graphic) {
    // While the base class is being constructed the object is not yet a SpreadBar to dynamic_cast,
    // so the factory declines and Qt keeps its stock interface for the widget. One that already
    // has the Graphic role is left as it is.
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(early));
  }
  setToolTip(fromUtf8(data_.label));
  // The cast drops the fraction: a height of 12.8 gives 12.
  setFixedHeight(static_cast<int>(data_.height));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SpreadBar::sizeHint() const { return {200, static_cast<int>(data_.height)}; }

SpreadPaint SpreadBar::paintInputs() const {
  SpreadPaint paint;
  paint.values = data_.values;
  paint.highlighted = data_.highlighted;
  // Without a theme the colours keep the defaults of SpreadPaint.
  if (auto theme = themeOf(this)) {
    paint.colours.bar = theme->colors.primary.argb();
    paint.colours.background = theme->colors.surface.argb();
    const Color highest = theme->colors.surfaceContainerHighest;
    // An ARGB of 0 counts as not given, and the surface colour is used for the empty bar instead.
    paint.colours.empty = highest.argb() != 0 ? highest.argb() : theme->colors.surface.argb();
  }
  return paint;
}

void SpreadBar::setData(SpreadBarData data) {
  // Compared before the move, because afterwards the old label is gone and `data` has been moved
  // from.
  const bool relabel = data.label != data_.label;
  data_ = std::move(data);
  if (relabel) {
    setAccessibleName(fromUtf8(data_.label));
    setToolTip(fromUtf8(data_.label));
  }
  setFixedHeight(static_cast<int>(data_.height));
  // Only asks for a paint event; paintEvent then decides whether the picture is still good. The
  // label is not among the paint inputs, so a new label alone does not redraw the strip.
  update();
}

void SpreadBar::paintOn(QPainter& painter, const QRectF& rect) const {
  // Missing values or highlights are drawn as empty ones. The static objects give the references
  // below something lasting to bind to, without copying the lists.
  static const std::vector<std::int64_t> kNone;
  static const std::set<std::size_t> kNoIndex;
  const SpreadPaint paint = paintInputs();
  const auto& values = paint.values ? *paint.values : kNone;
  const auto& highlighted = paint.highlighted ? *paint.highlighted : kNoIndex;
  for (const SpreadRect& r : spreadRects(values, highlighted, rect.width(), rect.height(), paint.colours)) {
    // spreadRects counts from 0,0, so the origin of `rect` is added: with rect.x() at 10 a segment
    // at 5 is filled from 15.
    painter.fillRect(QRectF(rect.x() + r.x, rect.y() + r.y, r.width, r.height), QColor::fromRgba(r.colour));
  }
}

void SpreadBar::paintBar(QPainter& painter, const QRectF& rect) const {
  static const std::vector<std::int64_t> kNone;
  static const std::set<std::size_t> kNoIndex;
  constexpr double kRadius = 6;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The segments run in reading order.
  if (layoutDirection() == Qt::RightToLeft) {
    // Mirrors about the middle of `rect`: x becomes 2 * rect.x() + width - x. With a rect at 10
    // and 100 wide, 10 goes to 110 and 110 to 10.
    painter.translate(rect.x() * 2 + rect.width(), 0);
    painter.scale(-1, 1);
  }
  QPainterPath corners;
  corners.addRoundedRect(rect, kRadius, kRadius);
  const SpreadPaint paint = paintInputs();
  const auto& values = paint.values ? *paint.values : kNone;
  const auto& highlighted = paint.highlighted ? *paint.highlighted : kNoIndex;
  // Only the fills that reach into the rounded ends are clipped: a clip on
  // every fill of a bar of ten thousand coins costs more than the fills.
  bool clipped = false;
  for (const SpreadRect& r : spreadRects(values, highlighted, rect.width(), rect.height(), paint.colours)) {
    // In a bar 200 wide a segment from 6 to 194 needs no clip, while one from 0 to 3 or from 190
    // to 200 does.
    const bool atAnEnd = r.x < kRadius || r.x + r.width > rect.width() - kRadius;
    // The clip is touched only when the need differs from the previous fill's, so a run of inner
    // segments costs no clip changes.
    if (atAnEnd != clipped) {
      if (atAnEnd) {
        painter.setClipPath(corners);
      } else {
        painter.setClipping(false);
      }
      clipped = atAnEnd;
    }
    painter.fillRect(QRectF(rect.x() + r.x, rect.y() + r.y, r.width, r.height), QColor::fromRgba(r.colour));
  }
  // Takes back the mirroring, the clip and the antialiasing together, so the caller's painter is
  // as it was at save().
  painter.restore();
}

void SpreadBar::paintEvent(QPaintEvent*) {
  const SpreadPaint next = paintInputs();
  const qreal ratio = devicePixelRatioF();
  // The picture is measured in device pixels, rounded: 103 wide at a ratio of 1.25 is 128.75 and
  // gives 129.
  const QSize pixels(static_cast<int>(width() * ratio + 0.5), static_cast<int>(height() * ratio + 0.5));
  const bool mirrored = layoutDirection() == Qt::RightToLeft;
  // The test for a first paint stands first, so *painted_ is not read while it is still empty. The
  // ratio is compared as well, for a move to a screen of another scale.
  const bool stale = !painted_ || spreadShouldRepaint(*painted_, next) || picture_.size() != pixels ||
                     picture_.devicePixelRatio() != ratio || picturedMirrored_ != mirrored;
  // A widget without area is skipped, since Qt cannot paint on a null pixmap; the old picture and
  // its record stay as they are.
  if (stale && !pixels.isEmpty()) {
    QPixmap picture(pixels);
    // Set before painting, so that paintBar can work in the widget's logical coordinates and still
    // fill every device pixel.
    picture.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined; transparent lets the parent show through outside the
    // rounded corners.
    picture.fill(Qt::transparent);
    QPainter onPicture(&picture);
    paintBar(onPicture, QRectF(rect()));
    // The painter must let go of the pixmap before it is moved into picture_.
    onPicture.end();
    picture_ = std::move(picture);
    // Recorded together with the picture, so the next paint event compares against what the
    // picture really shows.
    painted_ = next;
    picturedMirrored_ = mirrored;
    ++paints_;
  }
  QPainter painter(this);
  painter.drawPixmap(0, 0, picture_);
}

}  // namespace qm::ui
