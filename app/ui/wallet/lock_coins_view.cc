#include "app/ui/wallet/lock_coins_view.h"

#include <QtCore/QEvent>
#include <QtCore/QRegularExpression>
#include <QtGui/QPixmap>
#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/wallet/coin_widgets_view.h"
#include "app/ui/widgets/amount_field.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

LockCoinsView::LockCoinsView(std::unique_ptr<LockCoinsModel> model, std::function<l10n::Formats()> formats,
                             AmountField* amount, std::function<void()> back, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)), amount_(amount) {
  setObjectName("lockCoins");
  using T = const l10n::AppLocalizations&;
  const FixedTexts said(formats_);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  bar_ = new CoinPageBar(formats_, std::move(back), this);
  bar_->watchBackKeys(this);
  outer->addWidget(bar_);
  auto* scroller = new QScrollArea();
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidgetResizable(true);
  said.add([this, scroller](T t) {
    bar_->setTitle(fromUtf8(t.lockCoinsTitle()));
    scroller->setAccessibleName(fromUtf8(t.lockCoinsTitle()));
  });
  auto* form = new QWidget();
  auto* layout = new QVBoxLayout(form);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(12);

  auto* name = new QLabel();
  setPlainText(*name, fromUtf8(model_->walletName()));
  setTextRole(name, TextRole::titleMedium);
  layout->addWidget(name);
  QLabel* intro = roleLabel(QString(), TextRole::bodyMedium, form, true);
  said.label(intro, [](T t) { return t.lockCoinsIntro(); });
  layout->addWidget(intro);
  // The field keeps the amount typed through a change of language.
  said.add([this](T t) {
    amount_->setFormats(formats_());
    amount_->setLabel(t.lockCoinsAmountLabel());
  });
  layout->addWidget(amount_);

  auto* blocksLabel = new QLabel();
  // The label role's own colour is the buttons' ink: the form's ink here.
  setTextLook(blocksLabel, TextRole::labelLarge, std::nullopt,
              [](const Theme& th) { return qcolor(th.colors.onSurface); });
  layout->addWidget(blocksLabel);
  blocks_ = new QLineEdit();
  blocks_->setObjectName("lock-blocks");
  said.field(blocksLabel, blocks_, [](T t) { return t.lockCoinsBlocksLabel(); });
  blocksLabel->setBuddy(blocks_);
  blocks_->setInputMethodHints(Qt::ImhDigitsOnly);
  // Digits, with spaces around them (they are ignored), nine at most.
  blocks_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral(" *[0-9]{0,9} *")), blocks_));
  blocks_->setText(fromUtf8(model_->blocksText()));
  QObject::connect(blocks_, &QLineEdit::textEdited, this,
                   [this](const QString& text) { model_->setBlocksText(text.toStdString()); });
  layout->addWidget(blocks_);
  blocksError_ = new QLabel();
  blocksError_->setObjectName("blocksError");
  blocksError_->setWordWrap(true);
  setTextLook(blocksError_, TextRole::bodySmall, std::nullopt, [](const Theme& th) { return qcolor(th.colors.error); });
  layout->addWidget(blocksError_);
  auto* help = new QLabel();
  said.label(help, [](T t) { return t.lockCoinsBlocksHelp(); });
  setTextLook(help, TextRole::bodySmall, std::nullopt,
              [](const Theme& th) { return qcolor(DesktopTokens::of(th).mutedText); });
  layout->addWidget(help);

  reading_ = new QProgressBar();
  reading_->setRange(0, 0);
  reading_->setTextVisible(false);
  reading_->setFixedHeight(4);
  layout->addWidget(reading_);
  height_ = new QLabel();
  height_->setObjectName("lockHeightLine");
  height_->setWordWrap(true);
  layout->addWidget(height_);

  auto* buttonRow = new QHBoxLayout();
  lock_ = new QPushButton();
  said.button(lock_, [](T t) { return t.lockCoinsButton(); });
  lock_->setObjectName("lockButton");
  setButtonKind(lock_, ButtonKind::filled);
  QObject::connect(lock_, &QPushButton::clicked, this, [this] { unawaited(model_->submit()); });
  buttonRow->addWidget(lock_);
  // The spinner takes the icon's place inside the button while a lock runs.
  spinner_ = new ProgressCircle(18, 2, lock_);
  spinner_->hide();
  buttonRow->addStretch(1);
  layout->addLayout(buttonRow);
  layout->addStretch(1);
  scroller->setWidget(form);
  outer->addWidget(scroller, 1);

  // The spinner stands where the icon is in either direction.
  lock_->installEventFilter(this);
  listener_ = model_->addListener([this] { render(); });
  said.follow(this, [this] { render(); });
  render();
}

LockCoinsView::~LockCoinsView() { model_->removeListener(listener_); }

QWidget* LockCoinsView::lockSpinner() const { return spinner_; }

void LockCoinsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (started_) return;
  started_ = true;
  unawaited(model_->open());
}

void LockCoinsView::render() {
  LockCoinsModel& m = *model_;
  amount_->setEnabled(!m.busy());
  blocks_->setEnabled(!m.busy());
  const std::optional<std::string> problem = m.blocksError();
  setPlainText(*blocksError_, fromUtf8(problem.value_or("")));
  blocksError_->setVisible(problem.has_value());
  setFieldError(blocks_, problem.has_value());
  const LockHeightLine line = m.heightLine();
  reading_->setVisible(line == LockHeightLine::reading);
  height_->setVisible(line == LockHeightLine::noChainHeight || line == LockHeightLine::unlocksAt);
  if (line == LockHeightLine::noChainHeight) {
    setPlainText(*height_, fromUtf8(l10n::AppLocalizations(formats_().words()).lockCoinsNoChainHeight()));
    setTextLook(height_, TextRole::bodyMedium, std::nullopt, [](const Theme& th) { return qcolor(th.colors.error); });
  } else if (line == LockHeightLine::unlocksAt) {
    setPlainText(*height_, fromUtf8(m.heightText()));
    setTextLook(height_, TextRole::bodyLarge, std::nullopt, [](const Theme& th) { return qcolor(th.colors.onSurface); });
  }
  lock_->setEnabled(m.canLock());
  const ThemeColour ink = m.canLock() ? &ColorScheme::onPrimary : &ColorScheme::onSurface;
  if (m.busy()) {
    // A blank icon keeps the label where it was; the spinner covers it.
    QPixmap blank(lock_->iconSize());
    blank.fill(Qt::transparent);
    lock_->setIcon(QIcon(blank));
    placeSpinner();
  } else {
    lock_->setIcon(IconProvider::icon("lock-clock", ink));
  }
  spinner_->setVisible(m.busy());
}

bool LockCoinsView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lock_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutDirectionChange)) {
    placeSpinner();
  }
  return QWidget::eventFilter(watched, event);
}

// Where the button's style puts the icon: the icon and the label centred
// together, the icon first in reading order.
void LockCoinsView::placeSpinner() {
  const QSize icon = lock_->iconSize();
  const int label = lock_->fontMetrics().horizontalAdvance(lock_->text());
  const int together = icon.width() + 4 + label;
  int x = (lock_->width() - together) / 2;
  if (lock_->layoutDirection() == Qt::RightToLeft) x = lock_->width() - x - icon.width();
  const int side = 18;
  spinner_->setGeometry(x + (icon.width() - side) / 2, (lock_->height() - side) / 2, side, side);
  spinner_->raise();
}

}  // namespace qm::ui
