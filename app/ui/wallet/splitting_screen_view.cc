#include "app/ui/wallet/splitting_screen_view.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/wallet/coin_widgets_view.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace {

QLabel* splitMuted(const QString& text) {
  auto* label = new QLabel();
  setPlainText(*label, text);
  label->setWordWrap(true);
  setTextLook(label, TextRole::bodyMedium, std::nullopt,
              [](const Theme& theme) { return qcolor(DesktopTokens::of(theme).mutedText); });
  return label;
}

QLabel* splitText(const QString& text, TextRole role, Qt::Alignment align = Qt::AlignLeading) {
  auto* label = new QLabel();
  setPlainText(*label, text);
  label->setWordWrap(true);
  label->setAlignment(align);
  setTextRole(label, role);
  return label;
}

}  // namespace

SplittingScreenView::SplittingScreenView(std::unique_ptr<SplittingScreenModel> model,
                                         std::function<l10n::Formats()> formats, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)) {
  setObjectName("splittingScreen");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  SplittingScreenModel* m = model_.get();
  bar_ = new CoinPageBar(formats_, [m] { m->close(); }, this);
  bar_->watchBackKeys(this);
  layout->addWidget(bar_);
  listener_ = model_->addListener([this] { render(); });
  followLanguage(this, [this] { render(); });
  render();
}

SplittingScreenView::~SplittingScreenView() { model_->removeListener(listener_); }

void SplittingScreenView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (started_) return;
  started_ = true;
  unawaited(model_->run());
}

void SplittingScreenView::render() {
  bar_->setTitle(fromUtf8(model_->title()));
  if (body_ != nullptr) {
    // The press that brought the change may have come from the old view.
    body_->hide();
    body_->deleteLater();
  }
  switch (model_->view()) {
    case SplittingView::running: body_ = running(); break;
    case SplittingView::failed: body_ = failed(); break;
    case SplittingView::done: body_ = done(); break;
  }
  layout()->addWidget(body_);
}

QWidget* SplittingScreenView::running() {
  const l10n::AppLocalizations t(formats_().words());
  auto* page = new QWidget();
  page->setObjectName("splitRunning");
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(24, 16, 24, 24);
  layout->setSpacing(12);
  layout->addWidget(splitText(fromUtf8(model_->whatText()), TextRole::titleLarge));
  layout->addWidget(splitMuted(fromUtf8(model_->transactionsText())));
  auto* progress = new QProgressBar();
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  progress->setFixedHeight(4);
  progress->setAccessibleName(fromUtf8(model_->title()));
  layout->addWidget(progress);
  layout->addWidget(splitMuted(fromUtf8(t.coinsSplitLeave())));
  layout->addStretch(1);
  auto* back = new QPushButton(fromUtf8(t.coinsBackToCoins()));
  back->setObjectName("splitBack");
  setButtonKind(back, ButtonKind::outlined);
  back->setFixedHeight(48);
  SplittingScreenModel* m = model_.get();
  QObject::connect(back, &QPushButton::clicked, page, [m] { m->close(); });
  layout->addWidget(back);
  return page;
}

QWidget* SplittingScreenView::failed() {
  const l10n::AppLocalizations t(formats_().words());
  const ThemeColour error = &ColorScheme::error;
  const ThemeColour container = [](const Theme& theme) {
    return qcolor(theme.colors.errorContainer).alpha() != 0 ? qcolor(theme.colors.errorContainer)
                                                             : qcolor(theme.colors.error);
  };
  auto* page = new QWidget();
  page->setObjectName("splitFailed");
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(24, 16, 24, 24);
  layout->setSpacing(12);
  auto* body = new QWidget();
  auto* inner = new QVBoxLayout(body);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(8);
  auto* head = new QHBoxLayout();
  head->setSpacing(10);
  auto* icon = new QLabel();
  icon->setObjectName(model_->offline() ? "offlineIcon" : "errorIcon");
  IconProvider::setPixmap(icon, model_->offline() ? "wifi-off" : "error-outline", 22, error);
  head->addWidget(icon, 0, Qt::AlignTop);
  auto* title = new QLabel();
  title->setObjectName("splitFailureTitle");
  setPlainText(*title, fromUtf8(model_->failureTitle()));
  title->setWordWrap(true);
  setTextLook(title, TextRole::titleSmall, 600, [](const Theme& th) { return qcolor(th.colors.onErrorContainer); });
  head->addWidget(title, 1);
  inner->addLayout(head);
  auto* message = new QLabel();
  setPlainText(*message, fromUtf8(model_->failureMessage()));
  message->setWordWrap(true);
  setTextLook(message, TextRole::bodyMedium, std::nullopt,
              [](const Theme& th) { return qcolor(th.colors.onErrorContainer); });
  inner->addWidget(message);
  layout->addWidget(new CoinCard(std::nullopt, body, container, error.atOpacity(0.4)));
  auto* again = new QPushButton(fromUtf8(t.commonTryAgain()));
  again->setObjectName("splitTryAgain");
  setButtonKind(again, ButtonKind::outlined);
  SplittingScreenModel* m = model_.get();
  QObject::connect(again, &QPushButton::clicked, page, [m] { unawaited(m->run()); });
  layout->addWidget(again, 0, Qt::AlignLeading);
  layout->addStretch(1);
  auto* back = new QPushButton(fromUtf8(t.coinsBackToCoins()));
  back->setObjectName("splitBack");
  setButtonKind(back, ButtonKind::text);
  QObject::connect(back, &QPushButton::clicked, page, [m] { m->close(); });
  layout->addWidget(back, 0, Qt::AlignCenter);
  return page;
}

QWidget* SplittingScreenView::done() {
  const l10n::AppLocalizations t(formats_().words());
  auto* page = new QWidget();
  page->setObjectName("splitDone");
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(24, 16, 24, 24);
  layout->setSpacing(12);
  layout->addStretch(1);
  auto* icon = new QLabel();
  IconProvider::setPixmap(icon, "check-circle", 56, &ColorScheme::primary);
  layout->addWidget(icon, 0, Qt::AlignCenter);
  layout->addWidget(splitText(fromUtf8(t.coinsSplitDone()), TextRole::headlineSmall, Qt::AlignCenter));
  layout->addWidget(splitText(fromUtf8(model_->becameText()), TextRole::bodyLarge, Qt::AlignCenter));
  auto* card = new QWidget();
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(4);
  if (const auto& after = model_->after()) {
    rows->addWidget(new SpreadBar(SpreadBarData::of(formats_(), *after, 16)));
    rows->addSpacing(6);
    rows->addWidget(new CoinRow(fromUtf8(t.coinsLargest()), fromUtf8(model_->largestText()), true));
    rows->addWidget(new CoinRow(fromUtf8(t.coinsRowCoins()), fromUtf8(model_->countText()), true));
  }
  auto* fee = new CoinRow(fromUtf8(t.coinsFeePaid()), fromUtf8(model_->feeText()), true);
  fee->setObjectName("splitFee");
  rows->addWidget(fee);
  auto* framed = new QWidget();
  auto* centre = new QHBoxLayout(framed);
  centre->setContentsMargins(0, 0, 0, 0);
  auto* cardWidget = new CoinCard(fromUtf8(t.coinsSpreadNowTitle()), card);
  cardWidget->setMaximumWidth(520);
  centre->addWidget(cardWidget);
  layout->addWidget(framed);
  layout->addStretch(1);
  auto* finish = new QPushButton(fromUtf8(t.commonDone()));
  finish->setObjectName("splitDoneButton");
  setButtonKind(finish, ButtonKind::filled);
  finish->setFixedHeight(48);
  SplittingScreenModel* m = model_.get();
  QObject::connect(finish, &QPushButton::clicked, page, [m] { m->close(); });
  layout->addWidget(finish);
  return page;
}

}  // namespace qm::ui
