#include "app/ui/shell/transaction_inspector_view.h"

#include <algorithm>
#include <cmath>

#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QTextOption>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/text_sides.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/desktop_widgets.h"
#include "app/ui/widgets/payment_note.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace {

constexpr int kLabelWidth = 96;

ThemeColour inspectorMuted() { return &DesktopTokens::mutedText; }

QLabel* mutedLabel(const QString& text, QWidget* parent) {
  return colouredLabel(text, TextRole::bodySmall, inspectorMuted(), parent, true);
}

}  // namespace

TransactionInspectorView::TransactionInspectorView(std::shared_ptr<TransactionInspectorModel> model,
                                                   Services* services, Navigator* navigator, QWidget* parent)
    : QWidget(parent), hold_(std::move(model)), model_(*hold_), services_(services), navigator_(navigator) {
  setObjectName("transactionInspector");
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setSpacing(0);

  auto* header = new QHBoxLayout();
  header->setSpacing(4);
  title_ = new SectionLabel(fromUtf8(model_.title()), this);
  header->addWidget(title_, 1);
  close_ = new QToolButton(this);
  close_->setObjectName("inspectorClose");
  close_->setAutoRaise(true);
  close_->setIcon(IconProvider::icon("close", inspectorMuted()));
  close_->setIconSize(QSize(16, 16));
  close_->setToolTip(fromUtf8(model_.closeTooltip()));
  close_->setAccessibleName(fromUtf8(model_.closeTooltip()));
  connect(close_, &QToolButton::clicked, this, [this] { model_.close(); });
  header->addWidget(close_);
  column->addLayout(header);

  column->addSpacing(4);
  amount_ = new QLabel(this);
  amount_->setObjectName("inspectorAmount");
  amount_->setTextFormat(Qt::PlainText);
  QFont amountFont = monospaceFont(22);
  amountFont.setWeight(QFont::DemiBold);
  amount_->setFont(amountFont);
  column->addWidget(amount_);
  column->addSpacing(4);
  amountLine_ = mutedLabel(QString(), this);
  amountLine_->setObjectName("inspectorAmountLine");
  column->addWidget(amountLine_);

  noteSlot_ = new QWidget(this);
  auto* noteLayout = new QVBoxLayout(noteSlot_);
  noteLayout->setContentsMargins(0, 12, 0, 0);
  column->addWidget(noteSlot_);

  column->addSpacing(18);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("inspectorFacts");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  facts_ = new QWidget(scroll);
  facts_->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  auto* grid = new QGridLayout(facts_);
  grid->setContentsMargins(0, 0, 0, 8);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(10);
  grid->setColumnMinimumWidth(0, kLabelWidth);
  grid->setColumnStretch(1, 1);
  scroll->setWidget(facts_);
  // The area paints what it shows by default; the panel's colour shows
  // through instead.
  facts_->setAutoFillBackground(false);
  column->addWidget(scroll, 1);

  copy_ = new QPushButton(IconProvider::icon("copy", &ColorScheme::primary),
                          fromUtf8(model_.copyLabel()), this);
  copy_->setObjectName("inspectorCopyTxid");
  copy_->setIconSize(QSize(14, 14));
  connect(copy_, &QPushButton::clicked, this, [this] { model_.copyTxid(); });
  column->addWidget(copy_);
  column->addSpacing(8);
  detail_ = new QPushButton(IconProvider::icon("open-in-new", &ColorScheme::primary), QString(), this);
  detail_->setObjectName("inspectorFullDetail");
  detail_->setIconSize(QSize(14, 14));
  connect(detail_, &QPushButton::clicked, this, [this] { model_.openFullDetail(); });
  column->addWidget(detail_);
  column->addSpacing(12);
  hint_ = mutedLabel(fromUtf8(model_.keysHint()), this);
  hint_->setObjectName("inspectorKeysHint");
  column->addWidget(hint_);

  placeTexts();
  listener_ = model_.addListener([this] { refresh(); });
  refresh();
}

void TransactionInspectorView::placeTexts() {
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // 20 at the start, 12 at the end; the hairline sits on the start edge.
  layout()->setContentsMargins(rtl ? 12 : 21, 14, rtl ? 21 : 12, 16);
  // A label places its text by the direction of the text's first letter: an
  // amount line that starts with a figure and "BSV", or a hint that is not
  // translated, would stand at the left of a right-to-left panel. They
  // start at the panel's start edge instead, as the facts do.
  const Qt::Alignment start = leadingSide(layoutDirection());
  amount_->setAlignment(start | Qt::AlignVCenter);
  amountLine_->setAlignment(start | Qt::AlignVCenter);
  hint_->setAlignment(start | Qt::AlignVCenter);
}

void TransactionInspectorView::applyColours() {
  setTextColour(amountLine_, inspectorMuted());
  setTextColour(hint_, inspectorMuted());
  close_->setIcon(IconProvider::icon("close", inspectorMuted()));
  copy_->setIcon(IconProvider::icon("copy", &ColorScheme::primary));
  detail_->setIcon(IconProvider::icon("open-in-new", &ColorScheme::primary));
}

void TransactionInspectorView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (hint_ == nullptr) return;
  if (event->type() == QEvent::LayoutDirectionChange) {
    placeTexts();
    refresh();
    return;
  }
  if (event->type() == QEvent::LanguageChange) {
    // The panel stays open over a change of language, its texts written
    // again in the new one.
    title_->setText(fromUtf8(model_.title()));
    close_->setToolTip(fromUtf8(model_.closeTooltip()));
    close_->setAccessibleName(fromUtf8(model_.closeTooltip()));
    copy_->setText(fromUtf8(model_.copyLabel()));
    hint_->setText(fromUtf8(model_.keysHint()));
    refresh();
    return;
  }
  if (event->type() != QEvent::PaletteChange) return;
  applyColours();
  refresh();
}

TransactionInspectorView::~TransactionInspectorView() { model_.removeListener(listener_); }

void TransactionInspectorView::refresh() {
  amount_->setText(fromUtf8(model_.amountText()));
  setTextColour(amount_, model_.amountIncoming() ? ThemeColour::fixed(qcolor(kIncomingAmount))
                                                 : ThemeColour(&ColorScheme::onSurface));
  // The counterparty's text inside the line comes from outside.
  amountLine_->setText(outsideText(model_.amountLine()));
  const QString detailLabel = fromUtf8(model_.fullDetailLabel());
  detail_->setText(detailLabel);
  detail_->setVisible(!detailLabel.isEmpty());
  rebuildNote();
  rebuildFacts();
}

void TransactionInspectorView::rebuildNote() {
  QLayout* layout = noteSlot_->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const std::optional<InspectorNote> note = model_.notePanel();
  noteSlot_->setVisible(note.has_value());
  if (!note) return;
  if (services_ != nullptr && navigator_ != nullptr) {
    PaymentNotePanel::Note panelNote{note->text, note->payer, note->counterparty, note->txid};
    layout->addWidget(new PaymentNotePanel(*services_, model_.words(), *navigator_, std::move(panelNote), noteSlot_));
  } else {
    QLabel* text = roleLabel(QString(), TextRole::bodySmall, noteSlot_, true);
    setOutsideText(*text, fromUtf8(note->text));
    layout->addWidget(text);
  }
}

void TransactionInspectorView::rebuildFacts() {
  auto* grid = static_cast<QGridLayout*>(facts_->layout());
  while (QLayoutItem* item = grid->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (int row = 0; row < grid->rowCount(); ++row) grid->setRowStretch(row, 0);
  // Labels and values start at the panel's start edge, whatever the
  // direction of their own text.
  const Qt::Alignment start = leadingSide(layoutDirection());
  int row = 0;
  for (const InspectorFact& fact : model_.facts()) {
    QLabel* label = colouredLabel(fromUtf8(fact.label), TextRole::bodySmall, inspectorMuted(), facts_, true,
                                  start | Qt::AlignTop);
    label->setFixedWidth(kLabelWidth);
    grid->addWidget(label, row, 0, Qt::AlignTop);
    QWidget* value = nullptr;
    switch (fact.kind) {
      case InspectorFact::Kind::pill:
        value = new StatusPill(fromUtf8(model_.input().status.text), model_.input().status.tone, facts_);
        break;
      case InspectorFact::Kind::txid: {
        // A read-only text that breaks the id anywhere (it has no spaces)
        // and copies a selection of it as it is.
        auto* id = new QPlainTextEdit(facts_);
        id->setObjectName("inspectorTxidValue");
        id->setReadOnly(true);
        id->setFrameShape(QFrame::NoFrame);
        id->setWordWrapMode(QTextOption::WrapAnywhere);
        id->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        id->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        id->viewport()->setAutoFillBackground(false);
        id->setStyleSheet("QPlainTextEdit { background: transparent; }");
        id->document()->setDocumentMargin(0);
        id->setFont(monospaceFont(12));
        // At the start edge as the other values, in either direction: a
        // document otherwise aligns the id by its own letters, left.
        QTextOption option = id->document()->defaultTextOption();
        option.setAlignment(start);
        id->document()->setDefaultTextOption(option);
        id->setPlainText(fromUtf8(fact.value));
        id->setAccessibleName(fromUtf8(fact.label));
        setTextColour(id, &ColorScheme::onSurface);
        const QFontMetricsF metrics(id->font());
        const qreal room = kWidth - 33 - kLabelWidth - 4;
        const int perLine = std::max(1, static_cast<int>(room / metrics.horizontalAdvance(QLatin1Char('0'))));
        const auto lines = static_cast<int>((fact.value.size() + static_cast<std::size_t>(perLine) - 1) /
                                            static_cast<std::size_t>(perLine));
        id->setFixedHeight(static_cast<int>(std::ceil(std::max(1, lines) * metrics.lineSpacing())) + 4);
        value = id;
        break;
      }
      case InspectorFact::Kind::text: {
        QLabel* text = roleLabel(QString(), TextRole::bodySmall, facts_, true, start | Qt::AlignTop);
        setOutsideText(*text, fromUtf8(fact.value));
        value = text;
        break;
      }
    }
    value->setProperty("factLabel", fromUtf8(fact.label));
    grid->addWidget(value, row, 1, fact.kind == InspectorFact::Kind::pill ? Qt::AlignTop | Qt::AlignLeading : Qt::AlignTop);
    ++row;
  }
  grid->setRowStretch(row, 1);
}

QString TransactionInspectorView::factText(const QString& label) const {
  for (QWidget* child : facts_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (child->property("factLabel").toString() != label) continue;
    if (auto* text = qobject_cast<QLabel*>(child)) return text->text();
    if (auto* id = qobject_cast<QPlainTextEdit*>(child)) return id->toPlainText();
    if (auto* pill = dynamic_cast<StatusPill*>(child)) return pill->label();
  }
  return {};
}

void TransactionInspectorView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const DesktopTokens tokens = DesktopTokens::of(*themeOf(this));
  painter.fillRect(rect(), qcolor(tokens.sidebar));
  const int edge = layoutDirection() == Qt::RightToLeft ? width() - 1 : 0;
  painter.fillRect(QRect(edge, 0, 1, height()), qcolor(tokens.border));
}

}  // namespace qm::ui
