#include "app/ui/wallet/transaction_detail_view.h"

#include <cmath>
#include <QtCore/QEvent>
#include <QtGui/QGuiApplication>
#include <QtCore/QTimer>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <optional>
#include <set>

#include <QtCore/QAbstractTableModel>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTableView>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QToolTip>

#include "app/l10n/app_localizations.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/text_sides.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/theme/theme.h"
#include "app/ui/wallet/held_payment_panel_view.h"
#include "app/ui/widgets/desktop_widgets.h"
#include "app/ui/widgets/hover_row_delegate.h"
#include "app/ui/widgets/payment_note.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace {

constexpr int kGap = 14;

QFont monoFont(int pointDelta = 0) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (pointDelta != 0) font.setPointSize(font.pointSize() + pointDelta);
  return font;
}

QLabel* monoLabel(const QString& text, QWidget* parent, int pointDelta = 0) {
  auto* label = new QLabel(parent);
  setPlainText(*label, text);
  label->setFont(monoFont(pointDelta));
  label->setTextFormat(Qt::PlainText);
  return label;
}

// One line of text cut with an ellipsis where the room ends.
class ElidedLine : public QWidget {
 public:
  ElidedLine(const QString& text, const QFont& font, QWidget* parent) : QWidget(parent), text_(text) {
    setFont(font);
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }
  // The whole text's advance rounded up: an advance rounded down would cut
  // the text it measures.
  QSize sizeHint() const override {
    return {static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text_))) + 1, fontMetrics().height()};
  }
  QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }
  void setColour(const QColor& colour) { colour_ = colour; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(colour_.isValid() ? colour_ : palette().color(QPalette::WindowText));
    const Qt::TextElideMode mode = Qt::ElideRight;
    const QString shown = fontMetrics().elidedText(text_, mode, width());
    painter.drawText(rect(), int(Qt::AlignVCenter | leadingSide(layoutDirection())) | Qt::TextSingleLine, shown);
  }

 private:
  QString text_;
  QColor colour_;
};

// The header's round badge: the arrow on a faint disc of its colour, in
// the badge's theme when it paints. The arrow's picture is drawn once per
// glyph, colour and direction.
class ArrowBadge : public QWidget {
 public:
  ArrowBadge(const char* glyph, ThemeColour colour, QWidget* parent)
      : QWidget(parent), glyph_(glyph), colour_(std::move(colour)) {
    setFixedSize(44, 44);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QColor colour = colour_.in(this);
    const QPixmap arrow = arrowPicture(glyph_, colour);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(colour, 0.16));
    painter.drawEllipse(rect());
    const QSizeF size = arrow.deviceIndependentSize();
    painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), arrow);
  }

 private:
  // As QIcon draws it outside a widget: in the application's direction and
  // at its pixel ratio.
  static QPixmap arrowPicture(const char* glyph, const QColor& colour) {
    // Kept to the process's end, never destroyed after the application.
    static auto& drawn = *new std::map<std::tuple<std::string, QRgb, bool, qreal>, QPixmap>();
    const bool rtl = QGuiApplication::layoutDirection() == Qt::RightToLeft;
    const auto key = std::make_tuple(std::string(glyph), colour.rgba(), rtl, qApp->devicePixelRatio());
    auto it = drawn.find(key);
    if (it == drawn.end()) {
      it = drawn.emplace(key, IconProvider::icon(glyph, ThemeColour::fixed(colour)).pixmap(24, 24)).first;
    }
    return it->second;
  }

  const char* glyph_;
  ThemeColour colour_;
};

// Shows the widget's tooltip after a hover of 600 ms.
class SlowTooltip : public QObject {
 public:
  SlowTooltip(QWidget* target, QString text) : QObject(target), target_(target), text_(std::move(text)) {
    timer_.setSingleShot(true);
    timer_.setInterval(600);
    connect(&timer_, &QTimer::timeout, this,
            [this] { QToolTip::showText(QCursor::pos(), text_, target_); });
    target->installEventFilter(this);
    target->setAccessibleDescription(text_);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Enter) timer_.start();
    if (event->type() == QEvent::Leave) {
      timer_.stop();
      QToolTip::hideText();
    }
    return false;
  }

 private:
  QWidget* target_;
  QString text_;
  QTimer timer_;
};

// The rows of one side, two columns: the lines, the value. A row's texts
// are made the first time it is asked for (when it is painted, read out or
// its action chosen): a transaction may have thousands of inputs.
class IoRowsModel : public QAbstractTableModel {
 public:
  IoRowsModel(std::shared_ptr<const app::TransactionDetailInfo> detail, bool inputs, l10n::Formats formats,
              QObject* parent)
      : QAbstractTableModel(parent),
        detail_(std::move(detail)),
        inputs_(inputs),
        formats_(std::move(formats)),
        count_(inputs ? detail_->inputs.size() : detail_->outputs.size()) {}
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : static_cast<int>(count_); }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 2; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    const DetailIoRow& r = row(index.row());
    return fromUtf8(index.column() == 0 ? r.mainLine : r.value);
  }
  const DetailIoRow& row(int i) const {
    auto made = made_.find(i);
    if (made == made_.end()) {
      const auto at = static_cast<std::size_t>(i);
      made = made_.emplace(i, inputs_ ? inputRow(detail_->inputs[at], formats_) : outputRow(detail_->outputs[at], formats_))
                 .first;
    }
    return made->second;
  }

  // The width of the widest value in `metrics`. Values of as many digits
  // are grouped alike, and the face is monospaced, so one value of each
  // length is measured rather than every row.
  int valueWidth(const QFontMetrics& metrics) const {
    std::set<std::size_t> lengths;
    int widest = 0;
    bool unknownMeasured = false;
    for (std::size_t i = 0; i < count_; ++i) {
      const std::optional<BigInt> sats =
          inputs_ ? detail_->inputs[i].sats : std::optional<BigInt>(detail_->outputs[i].sats);
      if (!sats) {
        if (unknownMeasured) continue;
        unknownMeasured = true;
      } else if (!lengths.insert(digitsOf(*sats)).second) {
        continue;
      }
      widest = std::max(widest, metrics.horizontalAdvance(fromUtf8(row(static_cast<int>(i)).value)));
    }
    return widest;
  }

 private:
  static std::size_t digitsOf(const BigInt& sats) {
    if (const std::optional<std::int64_t> n = sats.tryToInt64(); n && *n >= 0) {
      std::size_t digits = 1;
      for (std::int64_t rest = *n; rest >= 10; rest /= 10) ++digits;
      return digits;
    }
    return sats.toString().size();
  }

  std::shared_ptr<const app::TransactionDetailInfo> detail_;
  bool inputs_;
  l10n::Formats formats_;
  std::size_t count_;
  // The rows made so far, by index (a few screens' worth of thousands).
  mutable std::map<int, DetailIoRow> made_;
};

// Paints a row as two lines (the main line in the monospace face with the
// "Yours" pill, the second line small and muted) and the value at the end;
// a row paying the wallet has a faint primary tint.
class IoRowDelegate : public HoverRowDelegate {
 public:
  IoRowDelegate(const l10n::Catalogue& l10n, Options options, QTableView* view, QString yours)
      : HoverRowDelegate(l10n, std::move(options), view), view_(view), yours_(std::move(yours)) {}

 protected:
  void paintContent(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                    const QRect& content) const override {
    const auto* model = static_cast<const IoRowsModel*>(index.model());
    const DetailIoRow& r = model->row(index.row());
    const auto theme = themeOf(view_);
    const bool rtl = option.direction == Qt::RightToLeft;
    const Qt::Alignment leading = leadingSide(option.direction);
    const Qt::Alignment trailing = trailingSide(option.direction);
    if (r.ours) painter->fillRect(option.rect, withOpacity(qcolor(theme->colors.primary), 0.06));
    const QFont mono = monoFont();
    if (index.column() == 1) {
      painter->setFont(r.valueUnknown ? option.font : mono);
      painter->setPen(r.valueUnknown ? qcolor(tokens().mutedText) : qcolor(theme->colors.onSurface));
      painter->drawText(content, static_cast<int>(trailing | Qt::AlignVCenter) | Qt::TextSingleLine,
                        fromUtf8(r.value));
      return;
    }
    const int half = content.height() / 2;
    QRect top(content.left(), content.top() + 2, content.width(), half);
    QRect bottom(content.left(), content.top() + half, content.width(), half - 2);
    int pillWidth = 0;
    QFont pillFont = option.font;
    if (pillFont.pixelSize() > 0) {
      pillFont.setPixelSize(std::max(9, pillFont.pixelSize() * 85 / 100));
    } else {
      pillFont.setPointSizeF(pillFont.pointSizeF() * 0.85);
    }
    if (r.ours) pillWidth = QFontMetrics(pillFont).horizontalAdvance(yours_) + 16;
    painter->setFont(mono);
    painter->setPen(qcolor(theme->colors.onSurface));
    const QFontMetrics mf(mono);
    const QString main = mf.elidedText(outsideText(r.mainLine), Qt::ElideRight, top.width() - pillWidth);
    painter->drawText(top, static_cast<int>(leading | Qt::AlignVCenter) | Qt::TextSingleLine, main);
    if (r.ours) {
      const int textWidth = mf.horizontalAdvance(main);
      const int h = QFontMetrics(pillFont).height() + 2;
      QRect pill(rtl ? top.right() - textWidth - 8 - pillWidth + 8 : top.left() + textWidth + 8,
                 top.center().y() - h / 2, pillWidth - 8, h);
      const PillColours colours = pillColours(PillTone::good, theme->colors);
      painter->setRenderHint(QPainter::Antialiasing);
      painter->setPen(Qt::NoPen);
      painter->setBrush(qcolor(colours.fill));
      painter->drawRoundedRect(pill, h / 2.0, h / 2.0);
      painter->setFont(pillFont);
      painter->setPen(qcolor(colours.text));
      painter->drawText(pill, Qt::AlignCenter, yours_);
    }
    painter->setFont(option.font);
    painter->setPen(qcolor(tokens().mutedText));
    painter->drawText(bottom, static_cast<int>(leading | Qt::AlignVCenter) | Qt::TextSingleLine,
                      QFontMetrics(option.font).elidedText(fromUtf8(r.secondLine), Qt::ElideRight, bottom.width()));
  }

 private:
  QTableView* view_;
  QString yours_;
};

// Inputs and outputs: side by side with an arrow from 760 wide, else
// stacked, inputs first.
class IoSection : public QWidget {
 public:
  IoSection(QWidget* inputs, QWidget* outputs, QWidget* parent) : QWidget(parent) {
    layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(kGap);
    arrow_ = new QLabel(this);
    arrow_->setAccessibleName(QStringLiteral("arrow"));
    layout_->addWidget(inputs, 1, Qt::AlignTop);
    layout_->addWidget(arrow_, 0, Qt::AlignVCenter);
    layout_->addWidget(outputs, 1, Qt::AlignTop);
    apply(width());
  }
  bool sideBySide() const { return side_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    apply(width());
  }

 private:
  void apply(int w) {
    side_ = inputsBesideOutputs(w);
    // Drawn here, once the section knows the reading direction of its page.
    IconProvider::setPixmap(arrow_, "arrow-forward", 20);
    layout_->setDirection(side_ ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    arrow_->setVisible(side_);
  }
  QBoxLayout* layout_;
  QLabel* arrow_;
  bool side_ = true;
};

}  // namespace

TransactionDetailView::TransactionDetailView(std::unique_ptr<TransactionDetailModel> model, Services& services,
                                             Navigator& navigator, std::function<l10n::Formats()> formats,
                                             HeldPanelFactory heldPanel, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      services_(services),
      navigator_(navigator),
      formats_(std::move(formats)),
      heldFactory_(std::move(heldPanel)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  scroller_ = new QScrollArea(this);
  scroller_->setWidgetResizable(true);
  scroller_->setFrameShape(QFrame::NoFrame);
  scroller_->setAccessibleName(QStringLiteral("transaction"));
  layout->addWidget(scroller_);
  listener_ = model_->addListener([this] { render(); });
  render();
  model_->load();
}

TransactionDetailView::~TransactionDetailView() {
  model_->removeListener(listener_);
  // A held panel left out of the page it was last in has no owner.
  if (held_ != nullptr && held_->parent() == nullptr) delete held_;
}

void TransactionDetailView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Made again for a new direction too: some parts take their side when
  // they are made.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange ||
      event->type() == QEvent::LayoutDirectionChange) {
    showsSpinner_ = false;
    render();
  }
}

void TransactionDetailView::render() {
  // A load that starts while the first is still awaited changes nothing
  // on the page.
  const bool waiting = model_->loading() && !model_->detail();
  if (waiting && showsSpinner_) return;
  showsSpinner_ = waiting;
  // The held panel outlives the page it sits in.
  if (held_ != nullptr) held_->setParent(nullptr);
  copyTxid_ = nullptr;
  copyRaw_ = nullptr;
  refresh_ = nullptr;
  copyBeef_ = nullptr;
  rawToggle_ = nullptr;
  io_ = nullptr;
  QWidget* page = nullptr;
  if (waiting) {
    page = new QWidget();
    auto* centre = new QVBoxLayout(page);
    centre->addStretch(1);
    centre->addWidget(new ProgressCircle(32, 3, page), 0, Qt::AlignCenter);
    centre->addStretch(1);
  } else if (auto text = model_->placeholderText()) {
    page = new QWidget();
    auto* centre = new QVBoxLayout(page);
    centre->addWidget(roleLabel(fromUtf8(*text), TextRole::bodyLarge, page, true, Qt::AlignCenter));
  } else {
    // The rows are made as they are shown.
    page = buildPage(model_->texts(false));
  }
  // The old page may hold the button whose click led here: it goes once
  // the click is over.
  if (QWidget* old = scroller_->takeWidget()) {
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
  }
  scroller_->setWidget(page);
  page_ = page;
}

QWidget* TransactionDetailView::buildPage(const TransactionDetailTexts& t) {
  auto* outer = new QWidget();
  auto* row = new QHBoxLayout(outer);
  row->setContentsMargins(20, 20, 20, 20);
  auto* column = new QWidget(outer);
  column->setMaximumWidth(kMaxWidth);
  row->addWidget(column, 1, Qt::AlignTop);
  row->addStretch(0);
  auto* v = new QVBoxLayout(column);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(kGap);
  v->addWidget(header(t));
  if (t.heldPanel && heldFactory_) {
    if (held_ == nullptr) {
      TransactionDetailModel* model = model_.get();
      auto onOutcome = [model](std::string text) {
        model->showMessage(text);
        model->load();
      };
      held_ = new HeldPaymentPanelView(heldFactory_(t.headline.tryToInt64().value_or(0), t.payeeText, onOutcome),
                                       [](QWidget* content) -> QWidget* {
                                         DesktopPanel::Options options;
                                         options.padding = QMargins(16, 14, 16, 14);
                                         return new DesktopPanel(options, content);
                                       });
    }
    v->addWidget(held_);
    // A change of parent hides a widget: the panel shows again when it has
    // something to show.
    held_->setVisible(held_->model().state() != HeldPanelState::hidden);
  }
  v->addWidget(facts(t));
  v->addWidget(txidPanel());
  io_ = new IoSection(ioPanel(t.inputsTitle, true, t.inputsTotal), ioPanel(t.outputsTitle, false, t.outputsTotal),
                      column);
  v->addWidget(io_);
  if (t.rawTitle) v->addWidget(rawSection(t));
  v->addStretch(1);
  return outer;
}

QWidget* TransactionDetailView::header(const TransactionDetailTexts& t) {
  const l10n::Formats formats = formats_();
  const l10n::AppLocalizations l10n(formats.words());
  const ThemeColour green = ThemeColour::fixed(qcolor(kPillGood));
  auto* body = new QWidget();
  auto* row = new QHBoxLayout(body);
  row->setSpacing(16);

  auto* badge = new ArrowBadge(t.incoming ? "arrow-south-west" : "arrow-north-east",
                               t.incoming ? green : ThemeColour(&ColorScheme::primary), body);
  row->addWidget(badge, 0, Qt::AlignTop);

  auto* column = new QVBoxLayout();
  column->setSpacing(6);
  auto* titleRow = new QHBoxLayout();
  QFont titleFont = roleLabel(QString(), TextRole::titleMedium, body)->font();
  titleFont.setBold(true);
  // The pill right after the title; the title gives way first.
  auto* title = new ElidedLine(outsideText(t.title), titleFont, body);
  title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  titleRow->addWidget(title);
  titleRow->addWidget(new StatusPill(fromUtf8(t.pill.text), t.pill.tone, body), 0, Qt::AlignVCenter);
  titleRow->addStretch(1);
  column->addLayout(titleRow);

  auto* amounts = new QHBoxLayout();
  amounts->setSpacing(12);
  QLabel* amount = monoLabel(fromUtf8(t.amount), body, 6);
  if (t.incoming) setTextColour(amount, green);
  amounts->addWidget(amount, 0, Qt::AlignBaseline);
  amounts->addWidget(colouredLabel(fromUtf8(t.amountBsv), TextRole::bodyMedium,
                                   &DesktopTokens::mutedText, body),
                     0, Qt::AlignBaseline);
  if (t.amountUsd) {
    amounts->addWidget(colouredLabel(fromUtf8(*t.amountUsd), TextRole::bodyMedium,
                                     &DesktopTokens::mutedText, body),
                       0, Qt::AlignBaseline);
  }
  amounts->addStretch(1);
  column->addLayout(amounts);
  if (model_->note()) {
    PaymentNotePanel::Note note{*model_->note(), t.notePayer, t.counterpartyName, model_->txid()};
    auto* panel = new PaymentNotePanel(services_, formats.words(), navigator_, std::move(note), body);
    panel->setMaximumWidth(560);
    column->addWidget(panel);
  }
  row->addLayout(column, 1);

  auto* buttons = new QVBoxLayout();
  copyTxid_ = new QPushButton(IconProvider::icon("copy"), fromUtf8(l10n.txDetailCopyTxid()), body);
  connect(copyTxid_, &QPushButton::clicked, this, [this] { model_->copyTxid(); });
  copyRaw_ = new QPushButton(fromUtf8(l10n.txDetailCopyRaw()), body);
  copyRaw_->setEnabled(t.canCopyRaw);
  connect(copyRaw_, &QPushButton::clicked, this, [this] { model_->copyRaw(); });
  refresh_ = new QToolButton(body);
  refresh_->setIcon(IconProvider::icon("refresh"));
  refresh_->setToolTip(fromUtf8(l10n.txDetailRefresh()));
  refresh_->setAccessibleName(fromUtf8(l10n.txDetailRefresh()));
  connect(refresh_, &QToolButton::clicked, this, [this] { model_->load(); });
  auto* top = new QHBoxLayout();
  top->addWidget(copyTxid_);
  top->addWidget(copyRaw_);
  top->addWidget(refresh_);
  buttons->addLayout(top);
  buttons->addStretch(1);
  row->addLayout(buttons);

  DesktopPanel::Options options;
  options.padding = QMargins(18, 16, 18, 16);
  return new DesktopPanel(options, body);
}

QWidget* TransactionDetailView::facts(const TransactionDetailTexts& t) {
  const ThemeColour muted = &DesktopTokens::mutedText;
  auto* strip = new QWidget();
  strip->setObjectName(QStringLiteral("transactionFacts"));
  auto* grid = new QGridLayout(strip);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(0);
  for (std::size_t i = 0; i < t.facts.size(); ++i) {
    const DetailFact& fact = t.facts[i];
    auto* cell = new QWidget(strip);
    auto* column = new QVBoxLayout(cell);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(2);
    column->addWidget(colouredLabel(fromUtf8(fact.label), TextRole::labelSmall, muted, cell));
    // A date, a height or a count cut short says nothing: each value keeps
    // its whole width, as its label does, and the columns share the rest.
    // Its width asked of it when laid out, in the face it has by then.
    auto* value = new ElidedLine(fromUtf8(fact.value), monoFont(), cell);
    value->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    column->addWidget(value);
    if (fact.note) column->addWidget(colouredLabel(fromUtf8(*fact.note), TextRole::labelSmall, muted, cell));
    column->addStretch(1);
    grid->addWidget(cell, 0, static_cast<int>(i));
    grid->setColumnStretch(static_cast<int>(i), 1);
  }
  DesktopPanel::Options options;
  return new DesktopPanel(options, strip);
}

QWidget* TransactionDetailView::txidPanel() {
  const l10n::AppLocalizations l10n(formats_().words());
  auto* body = new QWidget();
  auto* row = new QHBoxLayout(body);
  row->setSpacing(10);
  auto* label = new SectionLabel(fromUtf8(l10n.txDetailTxid()), body);
  row->addWidget(label);
  // Selectable on one line; a read-only line scrolls sideways by itself
  // where the room ends instead of cutting.
  auto* txid = new QLineEdit(fromUtf8(model_->txid()), body);
  txid->setReadOnly(true);
  txid->setFrame(false);
  txid->setFont(monoFont());
  txid->setAccessibleName(fromUtf8(l10n.txDetailTxid()));
  QPalette plain = txid->palette();
  plain.setColor(QPalette::Base, Qt::transparent);
  txid->setPalette(plain);
  txid->setCursorPosition(0);
  // Next to its label in either direction: a line edit otherwise aligns the
  // id by its own letters, at the left. The page's direction, not the
  // line's: the panel is made before it joins the page.
  txid->setAlignment(leadingSide(layoutDirection()) | Qt::AlignVCenter);
  txid->setMinimumWidth(0);
  row->addWidget(txid, 1);
  auto* copy = new QToolButton(body);
  copy->setIcon(IconProvider::icon("copy"));
  copy->setToolTip(fromUtf8(l10n.txDetailCopyTxid()));
  copy->setAccessibleName(fromUtf8(l10n.txDetailCopyTxid()));
  connect(copy, &QToolButton::clicked, this, [this] { model_->copyTxid(); });
  row->addWidget(copy);
  copyBeef_ = new QPushButton(fromUtf8(l10n.txDetailCopyBeef()), body);
  if (model_->copyingBeef()) {
    auto* spinner = new ProgressCircle(14, 2, copyBeef_);
    spinner->move(8, 8);
    copyBeef_->setEnabled(false);
    copyBeef_->setText(QStringLiteral("    ") + copyBeef_->text());
  } else {
    copyBeef_->setIcon(IconProvider::icon("server"));
  }
  new SlowTooltip(copyBeef_, fromUtf8(l10n.txDetailBeefTooltip()));
  connect(copyBeef_, &QPushButton::clicked, this, [this] { model_->copyBeef(); });
  row->addWidget(copyBeef_);
  DesktopPanel::Options options;
  options.padding = QMargins(16, 10, 16, 10);
  return new DesktopPanel(options, body);
}

QWidget* TransactionDetailView::ioPanel(const std::string& title, bool inputs, const std::optional<DetailTotal>& total) {
  auto rows = std::make_unique<IoRowsModel>(model_->sharedDetail(), inputs, formats_(), nullptr);
  const l10n::Catalogue words = formats_().words();
  const l10n::AppLocalizations l10n(words);
  const ThemeColour muted = &DesktopTokens::mutedText;
  auto* body = new QWidget();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (rows->rowCount(QModelIndex()) > 0) {
    const int valueWidth = rows->valueWidth(QFontMetrics(monoFont()));
    auto* table = new QTableView(body);
    table->setAccessibleName(fromUtf8(title));
    // Set before the rows arrive, so the table neither sizes a row header
    // for every row nor resizes every row afterwards.
    table->verticalHeader()->hide();
    table->horizontalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(kRowHeight);
    IoRowsModel* model = rows.release();
    model->setParent(table);
    table->setModel(model);
    HoverRowDelegate::Options options;
    options.onTap = [](const QModelIndex&) {};
    options.rowHeight = kRowHeight;
    TransactionDetailModel* owner = model_.get();
    const std::string copyLabel = l10n.commonCopy();
    const std::string copied = l10n.commonCopied();
    options.actions = [model, owner, copyLabel, copied](const QModelIndex& index) {
      std::vector<RowAction> actions;
      const DetailIoRow& r = model->row(index.row());
      if (r.copyText) {
        const std::string text = *r.copyText;
        actions.push_back(RowAction{copyLabel, "copy", [owner, text, copied] { owner->copy(text, copied); }});
      }
      return actions;
    };
    new IoRowDelegate(words, std::move(options), table, fromUtf8(l10n.txDetailYours()));
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    table->horizontalHeader()->resizeSection(1, valueWidth + 2 * HoverRowDelegate::kTextPadding +
                                                    HoverRowDelegate::kMoreSize + 8);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setFrameShape(QFrame::NoFrame);
    // The page scrolls, not the list: the table is as tall as its rows.
    table->setFixedHeight(model->rowCount(QModelIndex()) * kRowHeight);
    column->addWidget(table);
  }
  if (total) {
    auto* line = new QHBoxLayout();
    line->setContentsMargins(12, 8, 12, 4);
    line->addWidget(colouredLabel(fromUtf8(total->label), TextRole::labelLarge, muted, body));
    line->addStretch(1);
    line->addWidget(monoLabel(fromUtf8(total->value), body));
    column->addLayout(line);
  }
  DesktopPanel::Options options;
  options.title = fromUtf8(title);
  return new DesktopPanel(options, body);
}

QWidget* TransactionDetailView::rawSection(const TransactionDetailTexts& t) {
  auto* body = new QWidget();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  rawToggle_ = new QToolButton(body);
  rawToggle_->setText(fromUtf8(*t.rawTitle));
  rawToggle_->setCheckable(true);
  rawToggle_->setChecked(false);
  rawToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  rawToggle_->setIcon(IconProvider::icon("chevron-down"));
  rawToggle_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  markExpansionTile(rawToggle_);
  column->addWidget(rawToggle_);
  QToolButton* toggle = rawToggle_;
  TransactionDetailModel* model = model_.get();
  const QString title = fromUtf8(*t.rawTitle);
  // The hex of a large transaction is long to lay out: its scrolling box is
  // made the first time the section opens.
  connect(rawToggle_, &QToolButton::toggled, body, [body, column, toggle, model, title](bool open) {
    auto* scroll = body->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
    if (open && scroll == nullptr && model->detail()) {
      scroll = new QScrollArea(body);
      scroll->setWidgetResizable(true);
      scroll->setMaximumHeight(kRawMaxHeight);
      scroll->setAccessibleName(title);
      scroll->setFrameShape(QFrame::NoFrame);
      QLabel* raw = monoLabel(fromUtf8(model->detail()->rawHex), nullptr, -1);
      raw->setWordWrap(true);
      raw->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      scroll->setWidget(raw);
      column->addWidget(scroll);
    }
    if (scroll != nullptr) scroll->setVisible(open);
    toggle->setIcon(IconProvider::icon(open ? "chevron-up" : "chevron-down"));
  });
  DesktopPanel::Options options;
  options.padding = QMargins(8, 6, 8, 6);
  return new DesktopPanel(options, body);
}

}  // namespace qm::ui
