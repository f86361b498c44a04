/*
 * Builds the page that follows a wallet import and keeps it in step with its model. The
 * constructor makes the widgets of three sections once (running, failed, waiting for history), and
 * render() then shows the one that fits and fills it from the model. Model notices do not draw
 * directly: they pass through scheduleRender(), which folds a burst of them into one render()
 * queued on the event loop. Clicks and the Escape key go the other way, as calls on the model. The
 * import itself is started from the event loop after the page is first shown, and only once. The
 * small painted widgets at the top exist so that frequent new values cost a repaint and not a new
 * layout.
 */
#include "app/ui/wallet/import_progress_view.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include <QtCore/QMetaObject>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QStaticText>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/theme.h"
#include "app/ui/wallet/import_result_view.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {
namespace {

constexpr int kRingSize = 120;
constexpr double kRingStroke = 8;
constexpr int kBarHeight = 8;
// The mark of a rescan kept until the network answers: neither the green of
// a success nor the orange of what needs the person.
constexpr QRgb kRescanWaitsBlue = 0xFF1E88E5;

// A linear bar with rounded ends.
class TxBarTrack : public QWidget {
 public:
  explicit TxBarTrack(QWidget* parent) : QWidget(parent) { setFixedHeight(kBarHeight); }
  void setValue(double value) {
    // An unchanged value asks for no repaint, so render() may set it every time.
    if (value == value_) return;
    value_ = value;
    update();
  }
  double value() const { return value_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto theme = themeOf(this);
    const QRectF all = rect();
    const double radius = all.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor(theme->colors.surfaceVariant));
    painter.drawRoundedRect(all, radius, radius);
    // Without this return the minimum width below would paint a dot for a bar with nothing done.
    if (value_ <= 0) return;
    QRectF done = all;
    // The filled part is never narrower than it is high, so both round ends keep their shape. On a
    // track 300 wide, a value of 0.01 gives 3, which is raised to 8; a value of 0.5 gives 150. The
    // value is taken as a share from 0 to 1 and is not clamped here.
    done.setWidth(std::max(all.height(), all.width() * value_));
    // In a right-to-left layout the fill keeps its width but sits against the right edge, so it
    // grows leftwards.
    if (layoutDirection() == Qt::RightToLeft) done.moveRight(all.right());
    painter.setBrush(qcolor(theme->colors.primary));
    painter.drawRoundedRect(done, radius, radius);
  }

 private:
  double value_ = 0;
};

}  // namespace

// One line of text that changes often: its height is the font's line and
// its width the place the layout gives it, so a new text only repaints (a
// QLabel would ask for a new layout each time). Too long a text is cut with
// an ellipsis. Plain text, named after what it shows.
class ImportLiveLine : public QWidget {
 public:
  // The fixed vertical policy ties the height to sizeHint(), which depends on the font and not on
  // the text.
  ImportLiveLine(TextRole role, const ThemeColour& colour, Qt::Alignment alignment, QWidget* parent)
      : QWidget(parent), alignment_(alignment) {
    setTextRole(this, role);
    setTextColour(this, colour);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    shown_.setTextFormat(Qt::PlainText);
  }
  // Stores the text before prepare(), which reads text_, and asks only for a repaint.
  // updateGeometry() is left out on purpose: calling it here would bring back the layout pass per
  // change that this class avoids.
  void setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    prepare();
    update();
  }
  const QString& text() const { return text_; }
  // The width is that of twelve average characters whatever the text says, so the hint stays the
  // same from one text to the next.
  QSize sizeHint() const override { return {fontMetrics().averageCharWidth() * 12, fontMetrics().height()}; }
  // A minimum width of 0 lets the layout squeeze the line as far as it needs; prepare() then cuts
  // the text to fit.
  QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }

 protected:
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    // A new font makes the prepared glyphs stale and may change the line's height. This is the one
    // place where the line itself asks for a new layout.
    if (event->type() == QEvent::FontChange) {
      prepare();
      updateGeometry();
    }
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // The cut depends on the width, so it is worked out again from the whole text; a line that
    // grows wider gets its lost characters back.
    prepare();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    // Turns the logical side into the one on screen: a trailing text sits at the right in a
    // left-to-right layout and at the left in a right-to-left one. For the left side x stays 0.
    const Qt::Alignment side = QStyle::visualAlignment(layoutDirection(), alignment_);
    const double w = shown_.size().width();
    double x = 0;
    if (side & Qt::AlignHCenter) {
      x = (width() - w) / 2;
    } else if (side & Qt::AlignRight) {
      x = width() - w;
    }
    painter.drawStaticText(QPointF(x, (height() - shown_.size().height()) / 2), shown_);
  }

 private:
  // Laid out once per text (and width), not at every paint.
  void prepare() {
    // Measures the whole text first and replaces it with a cut one only when it is too wide. With
    // a width of 0 there is no place to fit yet, so the whole text stays until resizeEvent() calls
    // again. The font must be the one paintEvent() sets, or the text would be laid out again while
    // painting.
    shown_.setText(text_);
    shown_.prepare(QTransform(), font());
    if (shown_.size().width() > width() && width() > 0) {
      shown_.setText(fontMetrics().elidedText(text_, Qt::ElideRight, width()));
      shown_.prepare(QTransform(), font());
    }
  }

  Qt::Alignment alignment_;
  // The whole text, never the cut one: the comparison in setText(), the accessible name and each
  // new cut work from it.
  QString text_;
  QStaticText shown_;
};

namespace {

QLabel* centredText(QLabel* label) {
  label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  return label;
}

QFrame* statCard(QWidget* parent, const char* name) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(name);
  markCard(frame);
  return frame;
}

// A quiet card: a muted icon and a muted small text beside it (the text's
// label is answered; the card is its parent).
QLabel* noteCard(QWidget* parent, const char* name, const char* icon, QLabel** markOut = nullptr) {
  const ThemeColour muted = &ColorScheme::onSurfaceVariant;
  QFrame* card = statCard(parent, name);
  auto* line = new QHBoxLayout(card);
  line->setContentsMargins(12, 10, 12, 10);
  line->setSpacing(10);
  auto* mark = new QLabel(card);
  IconProvider::setPixmap(mark, icon, 20, muted);
  // Hands the icon's label out for a caller that changes the picture later, as render() does with
  // the waiting card.
  if (markOut != nullptr) *markOut = mark;
  line->addWidget(mark, 0, Qt::AlignTop);
  QLabel* text = colouredLabel(QString(), TextRole::bodySmall, muted, card, true);
  line->addWidget(text, 1);
  return text;
}

// The way on (a filled button with its icon) and the way back beside it,
// centred; both answered, their texts and kinds set when rendered.
std::pair<QPushButton*, QPushButton*> buttonPair(QWidget* parent, QVBoxLayout* column, const char* onName,
                                                 const char* onIcon, const char* backName) {
  // This layout has no parent until addLayout() gives it to the column at the end; the buttons
  // belong to `parent` from the start. The equal stretches on both sides keep the pair centred,
  // also when one button is hidden.
  auto* actions = new QHBoxLayout();
  actions->setSpacing(12);
  actions->addStretch(1);
  auto* on = new QPushButton(parent);
  on->setObjectName(onName);
  setButtonKind(on, ButtonKind::filled);
  on->setIcon(IconProvider::icon(onIcon, &ColorScheme::onPrimary));
  actions->addWidget(on);
  auto* back = new QPushButton(parent);
  back->setObjectName(backName);
  actions->addWidget(back);
  actions->addStretch(1);
  column->addLayout(actions);
  return {on, back};
}

}  // namespace

ImportRing::ImportRing(QWidget* parent) : QWidget(parent) {
  setFixedSize(kRingSize, kRingSize);
  setObjectName("importRing");
  label_.setTextFormat(Qt::PlainText);
}

// The fraction moves more often than the percent text, so the two are checked apart: a new
// fraction alone repaints the arc, and only a new text is laid out again and given to the
// accessible name.
void ImportRing::setValue(double fraction, const QString& text) {
  if (fraction == fraction_ && text == text_) return;
  fraction_ = fraction;
  if (text != text_) {
    text_ = text;
    setAccessibleName(text);
    label_.setText(text);
  }
  update();
}

void ImportRing::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A new theme or font: made again at the next paint.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
      event->type() == QEvent::FontChange) {
    // A null pixmap is the sign for paintEvent() to draw the track again in the new colours.
    // Setting the same text again drops the label's old layout.
    track_ = QPixmap();
    label_.setText(text_);
  }
}

void ImportRing::paintEvent(QPaintEvent*) {
  const auto theme = themeOf(this);
  // The pen is centred on its path, so the box is drawn in by half the stroke on each side, or the
  // outer half would be clipped. With a size of 120 and a stroke of 8 the circle is 112 across,
  // starting at 4.
  const QRectF box = QRectF(rect()).adjusted(kRingStroke / 2, kRingStroke / 2, -kRingStroke / 2, -kRingStroke / 2);
  const qreal ratio = devicePixelRatioF();
  // The grey track is kept as a picture, since it stays the same while the arc moves. It is made
  // again after a theme change, or when the window gets another pixel ratio, as on a move to a
  // different screen.
  if (track_.isNull() || track_.devicePixelRatio() != ratio) {
    // The pixmap is sized in device pixels: at a ratio of 2 it holds 240 by 240 and, once the
    // ratio is set on it, still draws as 120 by 120.
    track_ = QPixmap(size() * ratio);
    track_.setDevicePixelRatio(ratio);
    track_.fill(Qt::transparent);
    QPainter onTrack(&track_);
    onTrack.setRenderHint(QPainter::Antialiasing);
    onTrack.setPen(QPen(qcolor(theme->colors.surfaceVariant), kRingStroke));
    onTrack.drawEllipse(box);
  }
  QPainter painter(this);
  painter.drawPixmap(0, 0, track_);
  painter.setRenderHint(QPainter::Antialiasing);
  if (fraction_ > 0) {
    QPen arc(qcolor(theme->colors.primary), kRingStroke, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    // Qt counts arcs in sixteenths of a degree, counter-clockwise when positive, from three
    // o'clock. The start of 90 * 16 is therefore twelve o'clock and a negative span runs
    // clockwise: a fraction of 0.25 gives -1440, a quarter turn. In a right-to-left layout the
    // sign is flipped and the arc runs the other way.
    const int span = static_cast<int>(-fraction_ * 360 * 16);
    painter.drawArc(box, 90 * 16, layoutDirection() == Qt::RightToLeft ? -span : span);
  }
  QFont font = painter.font();
  font.setPixelSize(24);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(qcolor(theme->colors.onSurface));
  // Prepared with the very font the painter now has, so that size() below gives the measure that
  // centres the text.
  label_.prepare(QTransform(), font);
  const QSizeF size = label_.size();
  painter.drawStaticText(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), label_);
}

// Creates every section up front and connects the buttons; which section is seen, and nearly all
// texts, are left to render(). The listener and the first render() come last because render() uses
// the widgets made here without checking them for null.
WalletImportProgressView::WalletImportProgressView(std::shared_ptr<WalletImportProgressModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  setObjectName("walletImportProgress");
  // The page must be able to take the focus itself for keyPressEvent() to get Escape when no child
  // has it.
  setFocusPolicy(Qt::StrongFocus);
  const ThemeColour muted = &ColorScheme::onSurfaceVariant;
  const ThemeColour error = &ColorScheme::error;

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* bar = new QHBoxLayout();
  bar->setContentsMargins(8, 8, 16, 8);
  bar->setSpacing(8);
  leading_ = new QToolButton(this);
  leading_->setObjectName("importLeading");
  leading_->setAutoRaise(true);
  leading_->setIconSize(QSize(22, 22));
  // Asks the model at the moment of the click, so one button serves as close while the import runs
  // and as back afterwards. keyPressEvent() makes the same choice.
  connect(leading_, &QToolButton::clicked, this, [this] {
    if (model_->running()) {
      model_->closePressed();
    } else {
      model_->back();
    }
  });
  bar->addWidget(leading_);
  title_ = roleLabel(fromUtf8(model_->pageTitle()), TextRole::titleLarge, this);
  bar->addWidget(title_, 1);
  outer->addLayout(bar);

  setAccessibleName(fromUtf8(model_->pageTitle()));
  auto* scroll = new QScrollArea(this);
  scroll_ = scroll;
  scroll->setAccessibleName(fromUtf8(model_->pageTitle()));
  // The model writes in the language in use: on a change the page's texts
  // are written again, the import going on.
  followLanguage(this, [this] {
    // render() writes the leading button's accessible name only when the running state changes.
    // Emptying the remembered state forces that write, or the name would stay in the old language.
    leadingRunning_.reset();
    render();
  });
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(24, 8, 24, 24);
  column->setSpacing(12);
  QLabel* name = centredText(roleLabel(QString(), TextRole::headlineSmall, body, true));
  // The wallet's name is written once, here; render() does not touch it.
  setOutsideText(*name, fromUtf8(model_->walletName()));
  name->setObjectName("importWalletName");
  column->addWidget(name);
  source_ = centredText(colouredLabel(QString(), TextRole::bodyMedium, muted, body, true));
  column->addWidget(source_);

  // Ring, step line, figures and bars are all children of this widget, so hiding it hides them
  // together while each keeps its own visibility for the next time.
  running_ = new QWidget(body);
  auto* runningColumn = new QVBoxLayout(running_);
  runningColumn->setContentsMargins(0, 8, 0, 0);
  runningColumn->setSpacing(10);
  ring_ = new ImportRing(running_);
  runningColumn->addWidget(ring_, 0, Qt::AlignHCenter);
  // Where no lookup runs, nothing has a share done to show.
  turning_ = new ProgressCircle(48, 4.0, running_);
  turning_->setObjectName("importTurning");
  runningColumn->addWidget(turning_, 0, Qt::AlignHCenter);
  step_ = new ImportLiveLine(TextRole::titleMedium, &ColorScheme::onSurface, Qt::AlignHCenter, running_);
  step_->setObjectName("importStep");
  runningColumn->addWidget(step_);
  elapsed_ = new ImportLiveLine(TextRole::bodySmall, muted, Qt::AlignHCenter, running_);
  runningColumn->addWidget(elapsed_);

  stats_ = new QWidget(running_);
  auto* stats = new QHBoxLayout(stats_);
  stats->setContentsMargins(0, 0, 0, 0);
  stats->setSpacing(8);
  // The icons go by position: render() fills cell i from entry i of the model's stats(), so the
  // two orders must match.
  const char* icons[3] = {"search", "receipt", "wallet"};
  for (int i = 0; i < 3; ++i) {
    QFrame* stat = statCard(stats_, "importStat");
    auto* cell = new QVBoxLayout(stat);
    cell->setContentsMargins(8, 10, 8, 10);
    cell->setSpacing(2);
    auto* icon = new QLabel(stat);
    IconProvider::setPixmap(icon, icons[i], 28, &ColorScheme::primary);
    cell->addWidget(icon, 0, Qt::AlignHCenter);
    statValues_[i] = new ImportLiveLine(TextRole::titleLarge, &ColorScheme::onSurface, Qt::AlignHCenter, stat);
    cell->addWidget(statValues_[i]);
    statLabels_[i] = centredText(roleLabel(QString(), TextRole::bodySmall, stat, true));
    cell->addWidget(statLabels_[i]);
    stats->addWidget(stat, 1);
  }
  runningColumn->addWidget(stats_);

  bars_ = new QWidget(running_);
  auto* barsColumn = new QVBoxLayout(bars_);
  barsColumn->setContentsMargins(0, 4, 0, 0);
  barsColumn->setSpacing(4);
  // Row 0 is the fetched bar and row 1 the recorded one; render() relies on this order.
  for (int i = 0; i < 2; ++i) {
    auto* head = new QHBoxLayout();
    barLabels_[i] = roleLabel(QString(), TextRole::bodyMedium, bars_);
    head->addWidget(barLabels_[i], 1);
    barCounts_[i] = new ImportLiveLine(TextRole::bodySmall, muted, Qt::AlignTrailing, bars_);
    head->addWidget(barCounts_[i], 1);
    barsColumn->addLayout(head);
    barTracks_[i] = new TxBarTrack(bars_);
    barsColumn->addWidget(barTracks_[i]);
    if (i == 0) barsColumn->addSpacing(8);
  }
  barNote_ = colouredLabel(QString(), TextRole::bodySmall, muted, bars_, true);
  QFont italic = barNote_->font();
  italic.setItalic(true);
  barNote_->setFont(italic);
  barsColumn->addWidget(barNote_);
  runningColumn->addWidget(bars_);
  refusals_ = centredText(colouredLabel(QString(), TextRole::bodySmall, error, running_, true));
  runningColumn->addWidget(refusals_);
  column->addWidget(running_);

  failure_ = new QWidget(body);
  auto* failureColumn = new QVBoxLayout(failure_);
  failureColumn->setContentsMargins(0, 16, 0, 0);
  failureColumn->setSpacing(12);
  auto* errorIcon = new QLabel(failure_);
  IconProvider::setPixmap(errorIcon, "error", 80, error);
  failureColumn->addWidget(errorIcon, 0, Qt::AlignHCenter);
  failedTitle_ = centredText(colouredLabel(QString(), TextRole::titleLarge, error, failure_, true));
  failureColumn->addWidget(failedTitle_);
  auto* errorCard = new QFrame(failure_);
  // The style rule selects by this name, so the two must stay equal; the selector also keeps the
  // background off the label inside the frame.
  errorCard->setObjectName("importErrorCard");
  setThemedStyleSheet(errorCard, QStringLiteral("QFrame#importErrorCard { background: %1; border-radius: 12px; }"),
                      {&ColorScheme::errorContainer});
  auto* errorLine = new QVBoxLayout(errorCard);
  errorLine->setContentsMargins(14, 12, 14, 12);
  errorText_ = colouredLabel(QString(), TextRole::bodyMedium, &ColorScheme::onErrorContainer, errorCard, true);
  // Lets the person mark and copy the error text.
  errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  errorLine->addWidget(errorText_);
  failureColumn->addWidget(errorCard);
  // What stays of the import, and how to go on.
  kept_ = centredText(roleLabel(QString(), TextRole::bodyMedium, failure_, true));
  kept_->setObjectName("importKept");
  failureColumn->addWidget(kept_);
  std::tie(retry_, back_) = buttonPair(failure_, failureColumn, "importTryAgain", "refresh", "importGoBack");
  connect(retry_, &QPushButton::clicked, this, [this] { model_->retry(); });
  connect(back_, &QPushButton::clicked, this, [this] { model_->back(); });
  column->addWidget(failure_);

  // The wallet kept, its history waiting for the network: a success.
  waits_ = new QWidget(body);
  waits_->setObjectName("importHistoryWaits");
  auto* waitsColumn = new QVBoxLayout(waits_);
  waitsColumn->setContentsMargins(0, 16, 0, 0);
  waitsColumn->setSpacing(12);
  // A wallet added is a success; a rescan that waits is kept, not done.
  auto* badge = model_->rescan() ? new ImportOutcomeBadge(QColor::fromRgba(kRescanWaitsBlue), "clock", waits_)
                                 : new ImportOutcomeBadge(QColor::fromRgba(kImportSuccessGreen), "check-circle", waits_);
  // The badge is picked from rescan() once, while building; render() does not change it later.
  waitsColumn->addWidget(badge, 0, Qt::AlignHCenter);
  waitsTitle_ = centredText(roleLabel(QString(), TextRole::headlineSmall, waits_, true));
  waitsTitle_->setObjectName("importWaitsTitle");
  waitsColumn->addWidget(waitsTitle_);
  waitsKept_ = centredText(roleLabel(QString(), TextRole::bodyMedium, waits_, true));
  waitsKept_->setObjectName("importWaitsKept");
  waitsColumn->addWidget(waitsKept_);
  // The icon's label is kept in waitsMark_, because render() switches it between the offline and
  // the history mark.
  waitsReason_ = noteCard(waits_, "importWaitsReason", "wifi-off", &waitsMark_);
  waitsColumn->addWidget(waitsReason_->parentWidget());
  std::tie(openWallet_, waitsBack_) = buttonPair(waits_, waitsColumn, "importOpenWallet", "wallet", "importWaitsBack");
  connect(openWallet_, &QPushButton::clicked, this, [this] { model_->openWallet(); });
  connect(waitsBack_, &QPushButton::clicked, this, [this] { model_->back(); });
  column->addWidget(waits_);

  // The stretch takes up the spare height, which puts the slow note at the bottom of the page.
  column->addStretch(1);
  slowText_ = noteCard(body, "importSlowNote", "info");
  slow_ = slowText_->parentWidget();
  column->addWidget(slow_);

  // The body was made without a parent; from here the scroll area owns it.
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);

  // The listener only schedules, so a notice never redraws from inside the model's own call. The
  // direct render() after it fills the page before it is first painted.
  listener_ = model_->addListener([this] { scheduleRender(); });
  render();
}

// The listener holds a bare `this`, and the shared model may outlive the page, so it has to be
// taken off here.
WalletImportProgressView::~WalletImportProgressView() { model_->removeListener(listener_); }

QWidget* WalletImportProgressView::ring() const { return ring_; }

void WalletImportProgressView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events come again whenever the page is hidden and shown; the flag keeps the import from
  // being started a second time.
  if (started_) return;
  started_ = true;
  // After the first frame, as the page is shown.
  std::weak_ptr<WalletImportProgressModel> weak = model_;
  QMetaObject::invokeMethod(
      this,
      [weak] {
        // The queued call holds the model weakly, so it does not prolong its life. As the page is
        // the call's context object, Qt drops the call if the page is destroyed first.
        if (auto model = weak.lock()) ignore(model->start());
      },
      Qt::QueuedConnection);
}

void WalletImportProgressView::keyPressEvent(QKeyEvent* event) {
  // Only a bare Escape counts; with a modifier held, or for another key, the event goes to the
  // base class.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    if (model_->running()) {
      model_->closePressed();
    } else {
      model_->back();
    }
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void WalletImportProgressView::scheduleRender() {
  // While a render is queued, further notices add nothing: a hundred in one burst end in one
  // render(), which reads the model's latest state. What lay between is not drawn.
  if (pending_) return;
  pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before render(), so that a notice arriving during the render queues another one
        // and is not lost.
        pending_ = false;
        render();
      },
      Qt::QueuedConnection);
}

// Reads the whole state from the model again and writes it into the widgets, with no record of
// what changed. Setters of the painted widgets skip equal values, so repeated calls stay cheap for
// them. Only the section in use is filled; the others keep their old texts until they are shown.
void WalletImportProgressView::render() {
  // Counts the passes, so that a caller can see how many a burst of events has cost.
  ++renders_;
  const WalletImportProgressModel& m = *model_;
  const bool running = m.running();
  // The remembered state is empty at first, and an empty optional differs from both true and
  // false, so the first pass always sets the icon and the name.
  if (leadingRunning_ != running) {
    leadingRunning_ = running;
    leading_->setIcon(IconProvider::icon(running ? "close" : "arrow-back", &ColorScheme::onSurface));
    leading_->setAccessibleName(fromUtf8(running ? m.closeLabel() : m.barBackLabel()));
  }
  // The title names what runs, then the page's end.
  const QString title = fromUtf8(m.pageTitle());
  // The title changes seldom; the check spares the label and the two accessible names a write on
  // each pass.
  if (title_->text() != title) {
    title_->setText(title);
    setAccessibleName(title);
    scroll_->setAccessibleName(title);
  }
  source_->setText(fromUtf8(m.sourceLine()));
  const bool failed = m.failed();
  const bool waits = m.historyWaits();
  running_->setVisible(!failed && !waits);
  failure_->setVisible(failed);
  waits_->setVisible(waits);
  if (waits) {
    waitsTitle_->setText(fromUtf8(m.waitsTitle()));
    setPlainText(*waitsKept_, fromUtf8(m.keptText().value_or("")));
    const std::optional<std::string> reason = m.waitsReason();
    // The card is the label's parent and is hidden as a whole, so no empty frame with an icon
    // remains when there is no reason to give.
    waitsReason_->parentWidget()->setVisible(reason.has_value());
    waitsReason_->setText(fromUtf8(reason.value_or("")));
    // The offline mark only beside what the network does not answer; the
    // history's own line (checking, waiting its turn) has the history's.
    IconProvider::setPixmap(waitsMark_, m.waitsForNetwork() ? "wifi-off" : "history", 20,
                            &ColorScheme::onSurfaceVariant);
    // Whether this label exists settles three things: if the open button is seen, if the back
    // button is outlined or filled, and which colour the back icon needs to stand out on it.
    const std::optional<std::string> open = m.openWalletLabel();
    openWallet_->setVisible(open.has_value());
    openWallet_->setText(fromUtf8(open.value_or("")));
    // The one filled button is the way on: Open Wallet where it is offered.
    setButtonKind(waitsBack_, open ? ButtonKind::outlined : ButtonKind::filled);
    // The back button shows a check where it leaves the flow, and an arrow where it leads back.
    const bool done = m.backLeavesFlow();
    waitsBack_->setIcon(IconProvider::icon(done ? "check" : "arrow-back",
                                           open ? &ColorScheme::primary : &ColorScheme::onPrimary));
    waitsBack_->setText(fromUtf8(m.backLabel()));
  } else if (!failed) {
    const bool lookup = m.showsLookup();
    // Exactly one of the two is seen: the ring with its share done during a lookup, the turning
    // circle otherwise.
    ring_->setVisible(lookup);
    turning_->setVisible(!lookup);
    stats_->setVisible(lookup);
    const QString percent = fromUtf8(m.percentText());
    ring_->setValue(m.fraction(), percent);
    step_->setText(fromUtf8(m.stepText()));
    elapsed_->setText(fromUtf8(m.elapsedText()));
    const auto stats = m.stats();
    for (int i = 0; i < 3; ++i) {
      // In each pair the first part is the label and the second the figure.
      statValues_[i]->setText(fromUtf8(stats[i].second));
      statLabels_[i]->setText(fromUtf8(stats[i].first));
    }
    const std::optional<ImportTxBar> fetched = m.fetchedBar();
    const std::optional<ImportTxBar> recorded = m.recordedBar();
    bars_->setVisible(lookup && fetched.has_value());
    if (fetched && recorded) {
      // These point into the two local optionals above, which outlive the loop.
      const ImportTxBar* shown[2] = {&*fetched, &*recorded};
      for (int i = 0; i < 2; ++i) {
        barLabels_[i]->setText(fromUtf8(shown[i]->label));
        barCounts_[i]->setText(fromUtf8(shown[i]->count));
        // The cast holds because the constructor put a TxBarTrack in both places; that type is
        // known only inside this file.
        static_cast<TxBarTrack*>(barTracks_[i])->setValue(shown[i]->value);
        // The track paints no text, so its label and count together serve as its accessible name.
        barTracks_[i]->setAccessibleName(fromUtf8(shown[i]->label + " " + shown[i]->count));
      }
      // The note under the bars comes from the recorded bar alone.
      barNote_->setVisible(recorded->note.has_value());
      barNote_->setText(fromUtf8(recorded->note.value_or("")));
    }
    const std::optional<std::string> refused = m.refusalsText();
    refusals_->setVisible(refused.has_value());
    refusals_->setText(fromUtf8(refused.value_or("")));
  } else {
    failedTitle_->setText(fromUtf8(m.failedTitle()));
    errorText_->setText(fromUtf8(m.errorText().value_or("")));
    const std::optional<std::string> kept = m.keptText();
    kept_->setVisible(kept.has_value());
    setPlainText(*kept_, fromUtf8(kept.value_or("")));
    const std::optional<std::string> retry = m.retryLabel();
    retry_->setVisible(retry.has_value());
    retry_->setText(fromUtf8(retry.value_or("")));
    // The one filled button is the way on: Try again where it is offered,
    // else Go Back.
    setButtonKind(back_, retry ? ButtonKind::outlined : ButtonKind::filled);
    back_->setIcon(IconProvider::icon("arrow-back", retry ? &ColorScheme::primary : &ColorScheme::onPrimary));
    back_->setText(fromUtf8(m.backLabel()));
  }
  const std::optional<std::string> slow = m.slowNote();
  // Set outside the branches above, since the note lies below the three sections and can appear
  // with each of them.
  slow_->setVisible(slow.has_value());
  slowText_->setText(fromUtf8(slow.value_or("")));
}

}  // namespace qm::ui
