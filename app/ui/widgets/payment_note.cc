/*
 * Shows a payer's note in a tinted box, or a line that says why the note is withheld. The
 * constructor makes the labels and the button once; refresh then takes the state from
 * paymentNoteState and switches what is visible. It runs at the end of construction and again when
 * the watched block list changes. reportNote goes by the same state_, so the button and its action
 * follow one rule.
 */
#include "app/ui/widgets/payment_note.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/services/blocks.h"
#include "app/ui/core/navigator.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/widgets/widget_parts.h"
#include "app/ui/style/fonts.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/widgets/model/widget_services.h"

namespace qm::ui {

PaymentNotePanel::PaymentNotePanel(Services& services, const l10n::Catalogue& l10n, Navigator& navigator, Note note,
                                   QWidget* parent)
    : QWidget(parent), services_(services), l10n_(l10n), navigator_(navigator), noteData_(std::move(note)) {
  const l10n::AppLocalizations words(l10n_);
  auto theme = themeOf(this);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(10);
  auto* icon = new QLabel(this);
  IconProvider::setPixmap(icon, "info", 20, &ColorScheme::primary);
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout();
  column->setSpacing(4);
  row->addLayout(column, 1);

  auto* title = new QLabel(this);
  setPlainText(*title, fromUtf8(words.paymentNoteTitle()));
  TextStyle titleStyle = theme->text[TextRole::labelMedium];
  titleStyle.weight = 600;
  title->setFont(fontFor(titleStyle, *theme));
  column->addWidget(title);

  hidden_ = new QLabel(this);
  hidden_->setObjectName("payment-note-hidden");
  hidden_->setWordWrap(true);
  QFont italic = fontFor(theme->text[TextRole::bodyMedium], *theme);
  italic.setItalic(true);
  hidden_->setFont(italic);
  setTextColour(hidden_, &ColorScheme::onSurfaceVariant);
  column->addWidget(hidden_);

  note_ = new QLabel(this);
  note_->setWordWrap(true);
  note_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // The payer wrote this text, so it goes through setOutsideText and not setPlainText, which
  // serves the app's own words. It is set even when the note is withheld, since refresh only
  // switches visibility.
  setOutsideText(*note_, fromUtf8(noteData_.text));
  column->addWidget(note_);

  report_ = new QPushButton(fromUtf8(words.reportThisNote()), this);
  report_->setObjectName("payment-note-report");
  setButtonKind(report_, ButtonKind::text);
  column->addWidget(report_, 0, Qt::AlignLeading);
  QObject::connect(report_, &QPushButton::clicked, this, [this] { reportNote(); });

  // refresh touches both labels and the report button, so the watch and the first call come after
  // all three are made.
  blocksWatch_ = services_.watch<app::Blocks>([this] { refresh(); });
  refresh();
}

PaymentNotePanel::~PaymentNotePanel() = default;

void PaymentNotePanel::refresh() {
  state_ = paymentNoteState(*blocksOf(services_), noteData_.payerPeerId, noteData_.transactionId,
                            reportSheetOf(services_)->canReport());
  const l10n::AppLocalizations words(l10n_);
  // The reason is written only while there is one; otherwise the label keeps its earlier text and
  // is hidden below.
  if (state_.hidden) {
    setPlainText(*hidden_, fromUtf8(*state_.hidden == NoteHidden::blocked ? words.paymentNoteHiddenBlocked()
                                                                         : words.paymentNoteHiddenReported()));
  }
  // The reason and the note have opposite visibility, so exactly one of them takes the place under
  // the title.
  hidden_->setVisible(state_.hidden.has_value());
  note_->setVisible(!state_.hidden);
  report_->setVisible(state_.reportButton);
}

void PaymentNotePanel::reportNote() {
  // The payer's id and the transaction id are read below without a check of their own; the state
  // offers the button only where both are known.
  if (!state_.reportButton) return;
  // A missing or empty name is replaced by the short form of the payer's id, so the report has
  // something to call the payer.
  const std::string name = noteData_.payerName && !noteData_.payerName->empty()
                               ? *noteData_.payerName
                               : l10n::shortPeer(l10n_, *noteData_.payerPeerId);
  ReportSubject subject = noteSubject(name, noteData_.text, *noteData_.transactionId, *noteData_.payerPeerId);
  // The sheet tells of the outcome itself; the block list's change hides the
  // note when it was reported.
  reportSheetOf(services_)->reportSomething(navigator_, std::move(subject));
}

void PaymentNotePanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 8, 8);
  painter.fillPath(shape, qcolor(themeOf(this)->colors.primaryContainer.withOpacity(0.3)));
}

}  // namespace qm::ui
