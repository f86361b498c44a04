/*
 * Shows one agent payment request with a countdown, its limits as meters and four answers, and
 * gives the caller a future that completes once the sheet has gone. The widgets are built once,
 * and write() fills them from the model's texts at the start and after a language change. A
 * one-second timer asks the model whether to go on, and then either renews the countdown or
 * closes. The buttons and the clock meet in close(), where the first call wins and later ones are
 * ignored. The function at the end puts the sheet in an overlay and ties its closing to the
 * future.
 */
#include "app/ui/agent/agent_approval_sheet.h"

#include <algorithm>

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "app/ui/agent/agent_widgets.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/text_look.h"

namespace qm::ui {

// A thin bar filled in proportion, held to empty..full.
class ApprovalMeterBar : public QWidget {
 public:
  explicit ApprovalMeterBar(QWidget* parent) : QWidget(parent) { setFixedHeight(6); }
  // Out-of-range values are folded in here: 1.4 becomes 1.0 and is painted as a full bar, while
  // -0.2 becomes 0 and leaves only the track. fill() returns the value after this step.
  void setFill(double fill) {
    fill_ = std::clamp(fill, 0.0, 1.0);
    update();
  }
  double fill() const { return fill_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto theme = themeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF all = rect();
    // The desktop's border colour, as the activity screen's limit bars: a
    // scheme without an outline variant falls back to its text colour,
    // which would make every meter look full.
    p.setBrush(qcolor(DesktopTokens::of(*theme).border));
    p.drawRoundedRect(all, 3, 3);
    if (fill_ <= 0) return;
    QRectF part = all;
    part.setWidth(all.width() * fill_);
    // The bar grows from the reading side. At a width of 200 and a fill of 0.25 the part is 50
    // wide: it covers 0 to 50 from left to right, and 150 to 200 from right to left.
    if (layoutDirection() == Qt::RightToLeft) part.moveRight(all.right());
    // Exactly full already takes the error colour, as does anything above, since the clamp has
    // made it 1.0. A fill of 0.99 still has the primary colour.
    p.setBrush(qcolor(fill_ >= 1.0 ? theme->colors.error : theme->colors.primary));
    p.drawRoundedRect(part, 3, 3);
  }

 private:
  double fill_ = 0;
};

namespace agent_approval_sheet {

QLabel* label(QWidget* parent, TextRole role, bool wrap = true) {
  auto* l = new QLabel(parent);
  l->setWordWrap(wrap);
  setTextRole(l, role);
  return l;
}

QLabel* mutedLabel(QWidget* parent, TextRole role) {
  auto* l = new QLabel(parent);
  l->setWordWrap(true);
  // The colour is given as a function of the theme and not as a fixed value, so it can be worked
  // out again for another theme.
  setTextLook(l, role, std::nullopt, [](const Theme& theme) { return qcolor(theme.colors.onSurfaceVariant); });
  return l;
}

// A round avatar with the agent icon.
QLabel* avatar(QWidget* parent) {
  auto* a = new QLabel(parent);
  a->setFixedSize(40, 40);
  a->setAlignment(Qt::AlignCenter);
  IconProvider::setPixmap(a, "agent", 22);
  return a;
}

}  // namespace agent_approval_sheet

AgentApprovalSheet::AgentApprovalSheet(std::shared_ptr<app::agent::AgentApprovalRequest> request,
                                       std::function<l10n::Formats()> formats,
                                       AgentApprovalSheetModel::ConfirmSend confirmSend, QWidget* parent)
    : QWidget(parent), model_(std::move(request), std::move(formats), std::move(confirmSend)) {
  setObjectName("agentApprovalSheet");
  // build() has to come before write(), which dereferences nearly every label, meter and button
  // without a check.
  build();
  write();
  followLanguage(this, [this] { write(); });
  // The timer's callback holds a guarded pointer, so a tick that arrives after the sheet has gone
  // does nothing. The destructor cancels the timer as well.
  QPointer<AgentApprovalSheet> self(this);
  tick_ = Timer::periodic(Duration::seconds(1), [self] {
    if (self) self->onTick();
  });
}

AgentApprovalSheet::~AgentApprovalSheet() { tick_.cancel(); }

// Counts the meters from the top, starting at 0. The result is the clamped fill, so it lies
// between 0 and 1.
double AgentApprovalSheet::meterFill(int i) const { return meters_[std::size_t(i)]->fill(); }

void AgentApprovalSheet::build() {
  using namespace agent_approval_sheet;
  // The constructor has already moved its request into the model, so it is read back from there.
  // The note's two labels are made only when there is a note, and write() tests note_ before it
  // uses them.
  const bool hasNote = model_.request()->note.has_value();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 20);
  column->setSpacing(14);

  // Title line: avatar, title and subtitle, countdown chip.
  auto* head = new QHBoxLayout();
  head->setSpacing(12);
  head->addWidget(avatar(this), 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout();
  titles->setSpacing(2);
  title_ = label(this, TextRole::titleLarge);
  title_->setObjectName("approvalTitle");
  setTextWeight(title_, 600);
  subtitle_ = mutedLabel(this, TextRole::bodySmall);
  subtitle_->setObjectName("approvalSubtitle");
  titles->addWidget(title_);
  titles->addWidget(subtitle_);
  head->addLayout(titles, 1);
  countdown_ = new QLabel(this);
  countdown_->setObjectName("approvalCountdown");
  setTextLook(countdown_, TextRole::labelMedium, 600,
              [](const Theme& theme) { return qcolor(theme.colors.onTertiaryContainer); });
  countdown_->setContentsMargins(10, 4, 10, 4);
  // A label does not paint its own window colour unless it is told to. Without this the container
  // colour set in the next line would not show behind the countdown.
  countdown_->setAutoFillBackground(true);
  setThemedPalette(countdown_, {{QPalette::Window, &ColorScheme::tertiaryContainer}});
  head->addWidget(countdown_, 0, Qt::AlignTop);
  column->addLayout(head);

  // The payee card.
  auto* card = new QWidget();
  auto* cardRow = new QHBoxLayout(card);
  cardRow->setContentsMargins(0, 0, 0, 0);
  auto* payee = new QVBoxLayout();
  payee->setSpacing(4);
  payeeName_ = label(card, TextRole::titleMedium);
  payeeName_->setObjectName("approvalPayeeName");
  setTextWeight(payeeName_, 600);
  payeeDetail_ = mutedLabel(card, TextRole::bodySmall);
  payee->addWidget(payeeName_);
  payee->addWidget(payeeDetail_);
  cardRow->addLayout(payee, 1);
  amount_ = label(card, TextRole::headlineSmall, false);
  amount_->setObjectName("approvalAmount");
  setTextWeight(amount_, 700);
  cardRow->addWidget(amount_, 0, Qt::AlignVCenter);
  column->addWidget(new agent_widgets::AgentPanel(card, QMargins(16, 12, 16, 12), std::nullopt, std::nullopt, this));

  // The agent's reason, and the note when there is one.
  reasonLabel_ = mutedLabel(this, TextRole::labelMedium);
  reason_ = label(this, TextRole::bodyMedium);
  reason_->setObjectName("approvalReason");
  column->addWidget(reasonLabel_);
  column->addWidget(reason_);
  if (hasNote) {
    noteName_ = mutedLabel(this, TextRole::labelMedium);
    note_ = label(this, TextRole::bodyMedium);
    note_->setObjectName("approvalNote");
    column->addWidget(noteName_);
    column->addWidget(note_);
  }

  // Three meters.
  for (std::size_t i = 0; i < meters_.size(); ++i) {
    auto* line = new QHBoxLayout();
    meterNames_[i] = label(this, TextRole::bodySmall, false);
    meterValues_[i] = mutedLabel(this, TextRole::bodySmall);
    // mutedLabel() turns wrapping on; here it is turned off again so that the value keeps to one
    // line beside its name, which takes the spare width.
    meterValues_[i]->setWordWrap(false);
    line->addWidget(meterNames_[i], 1);
    line->addWidget(meterValues_[i]);
    column->addLayout(line);
    meters_[i] = new ApprovalMeterBar(this);
    column->addWidget(meters_[i]);
  }

  // Four actions: on one line where they fit (placeActions).
  pauseRow_ = new QHBoxLayout();
  column->addLayout(pauseRow_);
  auto* buttons = new QHBoxLayout();
  actions_ = buttons;
  buttons->setSpacing(8);
  noAndPause_ = new QPushButton(this);
  noAndPause_->setObjectName("approvalNoAndPause");
  setButtonKind(noAndPause_, ButtonKind::text);
  {
    const auto theme = themeOf(this);
    setButtonColour(noAndPause_, &ColorScheme::error, &ColorScheme::onError);
  }
  decideLater_ = new QPushButton(this);
  decideLater_->setObjectName("approvalDecideLater");
  setButtonKind(decideLater_, ButtonKind::text);
  no_ = new QPushButton(this);
  no_->setObjectName("approvalNo");
  setButtonKind(no_, ButtonKind::outlined);
  pay_ = new QPushButton(this);
  pay_->setObjectName("approvalPay");
  setButtonKind(pay_, ButtonKind::filled);
  buttons->addWidget(noAndPause_);
  // The stretch keeps the pausing button away from the others. placeActions() relies on it staying
  // in this row, and puts the button back at index 0, in front of it.
  buttons->addStretch(1);
  buttons->addWidget(decideLater_);
  buttons->addWidget(no_);
  buttons->addWidget(pay_);
  column->addLayout(buttons);

  using Answer = app::agent::AgentApprovalAnswer;
  connect(noAndPause_, &QPushButton::clicked, this, [this] { close(Answer::noAndPause); });
  // No value means that the sheet closes without giving the model an answer, which is also what
  // happens when the time runs out.
  connect(decideLater_, &QPushButton::clicked, this, [this] { close(std::nullopt); });
  connect(no_, &QPushButton::clicked, this, [this] { close(Answer::no); });
  connect(pay_, &QPushButton::clicked, this, [this] { pay(); });
  agent_widgets::alignLabels(this);
}

void AgentApprovalSheet::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeActions();
}

void AgentApprovalSheet::placeActions() {
  // The four buttons side by side, with a gap between the one that pauses
  // every agent and the other three; where a language's labels make them
  // wider than the sheet, that one takes a line of its own above the
  // others, rather than any label being cut.
  const QMargins margins = layout()->contentsMargins();
  const int room = width() - margins.left() - margins.right();
  // Counts four gaps, 32 pixels at a spacing of 8. A sheet 500 wide has 452 left between its
  // margins of 24, so buttons that want 430 together need 462 and the pausing one moves to its own
  // line.
  int needed = actions_->spacing() * 4;
  for (QPushButton* b : {noAndPause_, decideLater_, no_, pay_}) needed += b->sizeHint().width();
  const bool apart = needed > room;
  // Runs on every resize and text change, so it stops when the arrangement is already right.
  // Otherwise each further resize would add another stretch to the upper row.
  if (apart == actionsApart_) return;
  actionsApart_ = apart;
  if (apart) {
    actions_->removeWidget(noAndPause_);
    pauseRow_->addWidget(noAndPause_);
    pauseRow_->addStretch(1);
  } else {
    while (QLayoutItem* item = pauseRow_->takeAt(0)) delete item;
    // The loop above removed the upper row's items, the button's and the stretch's. Deleting a
    // layout item leaves its widget alone, so the button is still a child of the sheet and can be
    // inserted again.
    actions_->insertWidget(0, noAndPause_);
  }
}

void AgentApprovalSheet::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LayoutDirectionChange) agent_widgets::alignLabels(this);
  QWidget::changeEvent(event);
}

void AgentApprovalSheet::write() {
  const auto t = model_.texts();
  // Title, subtitle, payee, reason and note go through outsideText(), while the countdown, the
  // amount and the fixed wording use plain fromUtf8(). Keep a new field on the right side of this
  // split.
  setPlainText(*title_, outsideText(t.title));
  setPlainText(*subtitle_, outsideText(t.subtitle));
  setPlainText(*countdown_, fromUtf8(t.countdown));
  setPlainText(*payeeName_, outsideText(t.payeeName));
  setPlainText(*payeeDetail_, outsideText(t.payeeDetail));
  setPlainText(*amount_, fromUtf8(t.amount));
  setPlainText(*reasonLabel_, fromUtf8(t.reasonLabel));
  setPlainText(*reason_, outsideText(t.reason));
  if (note_ != nullptr && t.note) {
    setPlainText(*noteName_, fromUtf8(t.noteLabel.value_or("")));
    setPlainText(*note_, outsideText(*t.note));
  }
  // Runs over the model's meters and not over the widgets, so the model must not supply more of
  // them than build() has made.
  for (std::size_t i = 0; i < t.meters.size(); ++i) {
    setPlainText(*meterNames_[i], fromUtf8(t.meters[i].label));
    setPlainText(*meterValues_[i], fromUtf8(t.meters[i].value));
    meters_[i]->setFill(t.meters[i].fill);
  }
  noAndPause_->setText(fromUtf8(t.noAndPause));
  decideLater_->setText(fromUtf8(t.decideLater));
  no_->setText(fromUtf8(t.no));
  // A single ampersand in a button's text marks a shortcut key and is not drawn, so "A&B" would
  // read "AB". Doubling it shows the character itself.
  pay_->setText(fromUtf8(t.pay).replace(QChar('&'), QStringLiteral("&&")));
  placeActions();
  // During construction the sheet is not in an overlay yet, so this takes effect only on later
  // calls. The first accessible name is set through the overlay's options.
  if (OverlayHost* host = OverlayHost::around(this)) host->rename(QString(), title_->text());
}

void AgentApprovalSheet::refresh() {
  const auto t = model_.texts();
  setPlainText(*countdown_, fromUtf8(t.countdown));
}

void AgentApprovalSheet::onTick() {
  if (closing_) return;
  if (model_.tick() == AgentApprovalSheetModel::Tick::close) {
    close(std::nullopt);
  } else {
    refresh();
  }
}

void AgentApprovalSheet::close(std::optional<app::agent::AgentApprovalAnswer> answer) {
  if (closing_) return;
  // Set before anything else, so that a call coming back in through the answer or onClose returns
  // at once. onClose runs last because it starts the removal of the sheet.
  closing_ = true;
  tick_.cancel();
  if (answer) model_.answer(*answer);
  for (QPushButton* b : {noAndPause_, decideLater_, no_, pay_}) b->setEnabled(false);
  if (onClose) onClose();
}

void AgentApprovalSheet::pay() {
  if (closing_ || paying_) return;
  // Ignores further clicks while a confirmation is under way. The clock goes on meanwhile and may
  // close the sheet, which is why the completion handler checks its guarded pointer first.
  paying_ = true;
  QPointer<AgentApprovalSheet> self(this);
  Future<bool> paying = model_.pay();
  paying.onComplete([self](const Future<bool>& done) {
    if (!self) return;
    // Cleared first, so that Pay can be pressed again if the confirmation was refused. An error
    // counts as not paid, and get() is called only after hasError() has ruled one out.
    self->paying_ = false;
    // Answered (here, or elsewhere meanwhile): the sheet goes, as its clock
    // would take it; a refused confirmation leaves it for another answer.
    if ((!done.hasError() && done.get()) || self->model_.request()->answered()) self->close(std::nullopt);
  });
}

Future<void> showAgentApprovalSheet(std::shared_ptr<app::agent::AgentApprovalRequest> request, QWidget* place,
                                    std::function<l10n::Formats()> formats,
                                    AgentApprovalSheetModel::ConfirmSend confirmSend) {
  // Without a place or a request nothing is shown and the future is already complete, so a waiting
  // caller simply goes on.
  if (!place || !request) return makeReadyFuture();
  auto* sheet = new AgentApprovalSheet(std::move(request), std::move(formats), std::move(confirmSend));
  OverlayOptions options;
  options.dismissible = false;
  options.accessibleName = sheet->titleLabel()->text();
  options.placement = OverlayOptions::Placement::Placed;
  options.place = [](QSize covered, QWidget* content) {
    // Leaves 16 pixels on each side but never goes below 280: a covered width of 300 would leave
    // 268, so 280 is used.
    const int width = std::max(280, std::min(AgentApprovalSheet::kWidth, covered.width() - 32));
    // The wrapped labels make the height depend on the width, so it is asked for at the width just
    // chosen. It is then capped at 85 percent: over a covered height of 600, a wanted 520 plus 20
    // is cut to 510.
    const int wanted = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
    const int height = std::min(wanted + 20, covered.height() * 85 / 100);
    return QRect((covered.width() - width) / 2, (covered.height() - height) / 2, width, height);
  };
  auto* host = new OverlayHost(place, sheet, options);
  Completer<void> closed;
  QPointer<OverlayHost> hostRef(host);
  // Called from inside the sheet's own click or timer handler, so the overlay is hidden at once
  // but deleted only later from the event loop. Deleting it here would destroy the sheet while
  // close() is still running.
  sheet->onClose = [hostRef, closed]() mutable {
    if (hostRef) {
      hostRef->restoreFocus();
      hostRef->hide();
      hostRef->deleteLater();
    }
    if (!closed.isCompleted()) closed.complete();
  };
  // A sheet that goes with its window still completes.
  QObject::connect(host, &QObject::destroyed, host, [closed]() mutable {
    // This also runs after an ordinary close, when the deferred deletion takes place. The check
    // keeps the future from being completed twice.
    if (!closed.isCompleted()) closed.complete();
  });
  host->show();
  host->raise();
  // Comes after show(), since a hidden widget cannot take the keyboard focus.
  host->focusContent();
  return closed.future();
}

}  // namespace qm::ui
