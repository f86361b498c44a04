/*
 * Shows the state of a link to one peer and keeps it current while the widget is visible. Show and
 * hide events start and stop the model, whose listener calls render; render copies the headline,
 * hint, connection rows and last line from the model into widgets the constructor made once. Only
 * the connection rows are built anew each time. The button asks the model to refresh and does not
 * touch the labels itself.
 */
#include "app/ui/widgets/peer_link_view.h"

#include <QtGui/QFontDatabase>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace peer_link_view_detail {

QColor toneColour(const Theme& theme, PeerLinkTone tone) {
  switch (tone) {
    case PeerLinkTone::muted: return qcolor(theme.colors.onSurfaceVariant);
    case PeerLinkTone::relayed: return qcolor(theme.colors.tertiary);
    case PeerLinkTone::direct: return qcolor(theme.colors.primary);
  }
  // Reached only for a value outside the enumerators; the colour is then an invalid QColor.
  return {};
}

QWidget* connectionRow(const PeerConnectionRow& row, QWidget* parent) {
  auto* box = new QFrame(parent);
  // The style sheet selects by this name because QLabel derives from QFrame: a bare QFrame rule
  // would also give each label in the box its own border and background.
  box->setObjectName("peerConnectionRow");
  // A thin outline keeps the box apart from a card of the same colour.
  setThemedStyleSheet(
      box, QStringLiteral("QFrame#peerConnectionRow { background: %1; border: 1px solid %2; border-radius: 8px; }"),
      {&ColorScheme::surfaceContainerHighest, &ColorScheme::outlineVariant});
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(12, 8, 12, 8);
  column->setSpacing(2);
  auto* summary = new QLabel(box);
  setPlainText(*summary, fromUtf8(row.summary));
  summary->setWordWrap(true);
  setTextRole(summary, TextRole::bodyMedium);
  column->addWidget(summary);
  // Relay and protocols are optional; an absent one gets no label at all, so the column keeps no
  // gap for it.
  if (row.relay) {
    auto* relay = new QLabel(box);
    setOutsideText(*relay, fromUtf8(*row.relay));
    setTextLook(relay, TextRole::bodySmall, std::nullopt, [](const Theme& th) { return qcolor(th.colors.onSurfaceVariant); });
    column->addWidget(relay);
  }
  auto* address = new QLabel(box);
  address->setObjectName("peerConnectionAddress");
  setPlainText(*address, withoutBidiControls(fromUtf8(row.address)));
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(11);
  address->setFont(mono);
  // Keeps the address reading from the left in a right-to-left language too, where the label would
  // otherwise inherit the mirrored direction.
  address->setLayoutDirection(Qt::LeftToRight);
  address->setWordWrap(true);
  address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  column->addWidget(address);
  if (row.protocols) {
    auto* protocols = new QLabel(box);
    setOutsideText(*protocols, fromUtf8(*row.protocols));
    setTextRole(protocols, TextRole::bodySmall);
    column->addWidget(protocols);
  }
  return box;
}

}  // namespace peer_link_view_detail

// formats_ is taken from deps in the initialiser list because the body moves deps into the model;
// reading it after that would use a moved-from object.
PeerLinkView::PeerLinkView(std::string peerId, Duration interval, PeerLinkModel::Deps deps, QWidget* parent)
    : QWidget(parent), formats_(deps.formats()) {
  setObjectName("peerLinkView");
  model_ = std::make_unique<PeerLinkModel>(std::move(peerId), interval, std::move(deps), life_.ref());
  const l10n::AppLocalizations t(formats_.words());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* headline = new QHBoxLayout();
  headline->setSpacing(8);
  icon_ = new QLabel(this);
  icon_->setFixedSize(20, 20);
  headline->addWidget(icon_, 0, Qt::AlignVCenter);
  label_ = new QLabel(this);
  label_->setObjectName("peerLinkHeadline");
  label_->setWordWrap(true);
  headline->addWidget(label_, 1);
  again_ = new QToolButton(this);
  again_->setObjectName("peerLinkCheckAgain");
  again_->setAutoRaise(true);
  again_->setIconSize(QSize(18, 18));
  again_->setIcon(IconProvider::icon("refresh"));
  again_->setToolTip(fromUtf8(t.peerLinkCheckAgain()));
  again_->setAccessibleName(fromUtf8(t.peerLinkCheckAgain()));
  QObject::connect(again_, &QToolButton::clicked, this, [this] { unawaited(model_->refresh()); });
  headline->addWidget(again_, 0, Qt::AlignVCenter);
  column->addLayout(headline);
  hint_ = new QLabel(this);
  hint_->setWordWrap(true);
  setTextLook(hint_, TextRole::bodySmall, std::nullopt, [](const Theme& th) { return qcolor(th.colors.onSurfaceVariant); });
  column->addWidget(hint_);
  list_ = new QVBoxLayout();
  list_->setSpacing(8);
  column->addLayout(list_);
  checked_ = new QLabel(this);
  checked_->setObjectName("peerLinkChecked");
  checked_->setWordWrap(true);
  setTextRole(checked_, TextRole::bodySmall);
  column->addWidget(checked_);
  listener_ = model_->addListener([this] { render(); });
  followLanguage(this, [this] { render(); });
  // Comes last, since render writes to the labels and to list_, which have to exist by then.
  render();
}

// Stops the model here as well as in hideEvent: once this destructor has run, hiding in the
// QWidget destructor no longer reaches the override. The listener captures this, so it is removed
// while model_ is still alive.
PeerLinkView::~PeerLinkView() {
  model_->stop();
  model_->removeListener(listener_);
  life_.end();
}

// Qt can send show and hide events repeatedly, for instance when a window is minimised and
// restored, so start and stop are not limited to one call each.
void PeerLinkView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_->start();
}

void PeerLinkView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  model_->stop();
}

void PeerLinkView::render() {
  const PeerLinkHeadline headline = model_->headline();
  const PeerLinkTone tone = headline.tone;
  // The tone is captured by value, so the lambda does not depend on render's locals after it
  // returns.
  IconProvider::setPixmap(icon_, headline.icon, 20,
                          [tone](const Theme& th) { return peer_link_view_detail::toneColour(th, tone); });
  setPlainText(*label_, fromUtf8(headline.label));
  setTextLook(label_, TextRole::titleSmall, std::nullopt,
              [tone](const Theme& th) { return peer_link_view_detail::toneColour(th, tone); });
  setPlainText(*hint_, fromUtf8(headline.hint));
  // A hidden label takes no room in the column, and its spacing goes too, so an empty hint leaves
  // no blank line.
  hint_->setVisible(!headline.hint.empty());
  // Old rows are deleted from the event loop, not on the spot. rows_ is emptied at once, so it
  // never keeps a pointer to a row that is due to go: with two rows before and one now, both old
  // ones are scheduled and rows_ ends with the new one.
  for (QWidget* row : rows_) row->deleteLater();
  rows_.clear();
  for (const PeerConnectionRow& row : model_->rows()) {
    QWidget* shown = peer_link_view_detail::connectionRow(row, this);
    list_->addWidget(shown);
    rows_.push_back(shown);
  }
  const std::optional<std::string> checked = model_->checkedLine();
  // Without a value the text is cleared as well as hidden, so checkedLabel() does not return a
  // label with an outdated line.
  setPlainText(*checked_, fromUtf8(checked.value_or("")));
  checked_->setVisible(checked.has_value());
}

}  // namespace qm::ui
