#include "app/ui/wallet/backup_restore_view.h"

#include <QtCore/QEvent>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/theme.h"
#include "app/ui/wallet/vault_backup_view.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace {

// A fact row: the label muted in a column 110 wide, the value beside it,
// both aligned at the top. The value may hold wallet names: plain text.
QWidget* restoreFactRow(const RestoreFact& fact, const ThemeColour& muted, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 2, 0, 2);
  line->setSpacing(8);
  QLabel* label = colouredLabel(fromUtf8(fact.label), TextRole::bodyMedium, muted, row, true);
  label->setFixedWidth(110);
  line->addWidget(label, 0, Qt::AlignTop);
  QLabel* value = roleLabel(QString(), TextRole::bodyMedium, row, true);
  setOutsideText(*value, fromUtf8(fact.value));
  line->addWidget(value, 1, Qt::AlignTop);
  return row;
}

QPushButton* restoreWideButton(const QString& text, ButtonKind kind, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  setButtonKind(button, kind);
  button->setFixedHeight(52);
  return button;
}

}  // namespace

WalletRestoreView::WalletRestoreView(WalletRestoreScreen::Deps deps, std::function<void()> close, QWidget* parent)
    : QWidget(parent),
      model_(std::make_unique<WalletRestoreScreen>(std::move(deps), life_.ref())),
      close_(std::move(close)) {
  setObjectName("walletRestore");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroller = new QScrollArea(this);
  scroller->setWidgetResizable(true);
  scroller->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroller);
  auto* page = new QWidget();
  column_ = new QVBoxLayout(page);
  column_->setContentsMargins(24, 20, 24, 24);
  column_->setSpacing(14);
  scroller->setWidget(page);
  title_ = roleLabel(QString(), TextRole::titleLarge, page);
  title_->setObjectName("restoreTitle");
  column_->addWidget(title_);
  message_ = colouredLabel(QString(), TextRole::bodyMedium, &ColorScheme::error, page, true);
  message_->setObjectName("restoreMessage");
  column_->addWidget(message_);
  column_->addStretch(1);
  scroller->setAccessibleName(fromUtf8(l10n::AppLocalizations(model_->formats().words()).walletRestoreTitle()));
  listener_ = model_->addListener([this] { render(); });
  render();
}

WalletRestoreView::~WalletRestoreView() {
  life_.end();
  model_->removeListener(listener_);
  model_->dispose();
}

void WalletRestoreView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange) {
    if (message_ != nullptr) setTextColour(message_, &ColorScheme::error);
    if (title_ != nullptr) render();
  }
}

void WalletRestoreView::render() {
  const l10n::AppLocalizations t(model_->formats().words());
  title_->setText(fromUtf8(t.walletRestoreTitle()));
  choose_ = nullptr;
  restore_ = nullptr;
  another_ = nullptr;
  done_ = nullptr;
  QWidget* next = nullptr;
  switch (model_->stage()) {
    case RestoreStage::pick:
    case RestoreStage::opening: next = pickView(); break;
    case RestoreStage::review:
    case RestoreStage::restoring: next = reviewView(); break;
    case RestoreStage::done: next = doneView(); break;
  }
  // The old view may hold the button whose press led here: it goes once the
  // press is over.
  if (stage_ != nullptr) {
    stage_->hide();
    column_->removeWidget(stage_);
    stage_->setParent(nullptr);
    stage_->deleteLater();
  }
  stage_ = next;
  column_->insertWidget(1, stage_);
  message_->setVisible(model_->message().has_value());
  // A failure's words can come from a file or a file system: plain text.
  setOutsideText(*message_, fromUtf8(model_->message().value_or(std::string())));
}

QWidget* WalletRestoreView::pickView() {
  const l10n::AppLocalizations t(model_->formats().words());
  auto* view = new QWidget();
  view->setObjectName("restorePick");
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  column->addWidget(roleLabel(fromUtf8(t.walletRestorePickIntro()), TextRole::bodyLarge, view, true));
  const bool opening = model_->stage() == RestoreStage::opening;
  choose_ = restoreWideButton(fromUtf8(opening ? t.walletRestoreOpening() : t.walletRestoreChooseFile()),
                              ButtonKind::filled, view);
  choose_->setObjectName("restoreChoose");
  choose_->setEnabled(!opening);
  if (opening) {
    auto* inner = new QHBoxLayout(choose_);
    inner->setContentsMargins(16, 0, 16, 0);
    inner->addWidget(new ProgressCircle(18, 2, choose_), 0, Qt::AlignLeading | Qt::AlignVCenter);
    inner->addStretch(1);
  } else {
    choose_->setIcon(IconProvider::icon("folder-open", &ColorScheme::onPrimary));
  }
  connect(choose_, &QPushButton::clicked, this, [this] {
    Future<void> picking = model_->pick();
    picking.onComplete([](const Future<void>&) {});
  });
  column->addWidget(choose_);
  return view;
}

QWidget* WalletRestoreView::reviewView() {
  const l10n::AppLocalizations t(model_->formats().words());
  const ThemeColour muted = &ColorScheme::onSurfaceVariant;
  const RestoreReviewTexts texts = model_->reviewTexts();
  const bool restoring = model_->stage() == RestoreStage::restoring;
  auto* view = new QWidget();
  view->setObjectName("restoreReview");
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);

  // 1. What the backup holds.
  auto* card = new QFrame(view);
  card->setObjectName("restoreCard");
  markCard(card);
  auto* inside = new QVBoxLayout(card);
  inside->setContentsMargins(16, 14, 16, 14);
  inside->setSpacing(6);
  QLabel* made = roleLabel(fromUtf8(texts.made), TextRole::titleMedium, card, true);
  made->setObjectName("restoreMade");
  inside->addWidget(made);
  if (texts.oldFormat) {
    QLabel* old = colouredLabel(fromUtf8(*texts.oldFormat), TextRole::bodySmall, muted, card, true);
    old->setObjectName("restoreOldFormat");
    inside->addWidget(old);
  }
  inside->addSpacing(4);
  for (const RestoreFact& fact : texts.facts) inside->addWidget(restoreFactRow(fact, muted, card));
  if (texts.noKeysFor) {
    QLabel* keyless = colouredLabel(QString(), TextRole::bodySmall, &ColorScheme::tertiary, card, true);
    keyless->setObjectName("restoreNoKeys");
    setOutsideText(*keyless, fromUtf8(*texts.noKeysFor));
    inside->addWidget(keyless);
  }
  column->addWidget(card);

  // 2. What happens to the wallets.
  QLabel* outcome = roleLabel(QString(), TextRole::bodyMedium, view, true);
  outcome->setObjectName("restoreOutcome");
  setOutsideText(*outcome, fromUtf8(texts.outcome));
  column->addWidget(outcome);

  // 3. The restore button, and the bar while it runs.
  restore_ = restoreWideButton(fromUtf8(restoring ? t.walletRestoreRestoring() : t.walletRestoreButton()),
                               ButtonKind::filled, view);
  restore_->setObjectName("restoreRun");
  restore_->setEnabled(!restoring);
  connect(restore_, &QPushButton::clicked, this, [this] {
    Future<void> restoring = model_->restore();
    restoring.onComplete([](const Future<void>&) {});
  });
  column->addWidget(restore_);
  if (restoring) {
    auto* bar = new QProgressBar(view);
    bar->setObjectName("restoreProgress");
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    column->addWidget(bar);
  }

  // 4. Another file.
  another_ = new QPushButton(fromUtf8(t.walletRestoreChooseAnother()), view);
  another_->setObjectName("restoreChooseAnother");
  setButtonKind(another_, ButtonKind::text);
  another_->setEnabled(!restoring);
  connect(another_, &QPushButton::clicked, this, [this] {
    Future<void> picking = model_->pick();
    picking.onComplete([](const Future<void>&) {});
  });
  column->addWidget(another_, 0, Qt::AlignLeading);
  return view;
}

QWidget* WalletRestoreView::doneView() {
  const l10n::AppLocalizations t(model_->formats().words());
  auto* view = new QWidget();
  view->setObjectName("restoreDone");
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 24, 0, 0);
  column->setSpacing(14);
  auto* check = new QLabel(view);
  IconProvider::setPixmap(check, "check-circle", 64, &ColorScheme::primary);
  check->setAlignment(Qt::AlignCenter);
  column->addWidget(check);
  QLabel* headline = roleLabel(fromUtf8(t.walletRestoreDone()), TextRole::headlineSmall, view, true, Qt::AlignCenter);
  column->addWidget(headline);
  QLabel* report = roleLabel(fromUtf8(model_->doneText()), TextRole::bodyMedium, view, true, Qt::AlignCenter);
  report->setObjectName("restoreReport");
  column->addWidget(report);
  if (model_->waitsForNextStart()) {
    QFrame* box = backupTintedBox(&ColorScheme::primaryContainer, view);
    box->setObjectName("restoreReopen");
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(14, 12, 14, 12);
    inner->addWidget(colouredLabel(fromUtf8(t.walletRestoreReopen()), TextRole::bodyMedium,
                                   &ColorScheme::onPrimaryContainer, box, true));
    column->addWidget(box);
  }
  done_ = new QPushButton(fromUtf8(t.commonDone()), view);
  done_->setObjectName("restoreDoneButton");
  setButtonKind(done_, ButtonKind::filled);
  connect(done_, &QPushButton::clicked, this, [this] {
    if (close_) close_();
  });
  column->addWidget(done_, 0, Qt::AlignCenter);
  return view;
}

}  // namespace qm::ui
