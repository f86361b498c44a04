#include "app/ui/wallet/locked_coins_view.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/wallet/coin_widgets_view.h"
#include "app/ui/widgets/start_side.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace {

QLabel* lockIcon(const char* name) {
  auto* icon = new QLabel();
  IconProvider::setPixmap(icon, name, 24, &ColorScheme::primary);
  icon->setFixedWidth(32);
  return icon;
}

QLabel* lockMuted(const QString& text) {
  auto* label = new QLabel();
  setPlainText(*label, text);
  label->setWordWrap(true);
  setTextLook(label, TextRole::bodySmall, std::nullopt,
              [](const Theme& theme) { return qcolor(DesktopTokens::of(theme).mutedText); });
  // At the start in either direction: a line that opens with an amount and
  // "BSV" would stand at the left of a right-to-left card.
  keepAtStart(label);
  return label;
}

}  // namespace

// ---- summary ----

LockedCoinsSummary::LockedCoinsSummary(l10n::Formats formats, std::function<void()> onTap, QWidget* parent)
    : QFrame(parent), formats_(std::move(formats)), onTap_(std::move(onTap)) {
  setObjectName("locked-coins-summary");
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  const l10n::AppLocalizations t(formats_.words());
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 10, 12, 10);
  row->setSpacing(12);
  row->addWidget(lockIcon("lock-clock"), 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  title_ = new QLabel();
  setPlainText(*title_, fromUtf8(t.lockedCoinsTitle()));
  setTextRole(title_, TextRole::titleSmall);
  texts->addWidget(title_);
  lines_ = lockMuted(QString());
  texts->addWidget(lines_);
  row->addLayout(texts, 1);
  auto* chevron = new QLabel();
  IconProvider::setPixmap(chevron, "chevron-right", 20);
  row->addWidget(chevron, 0, Qt::AlignVCenter);
  hide();
}

void LockedCoinsSummary::setFormats(l10n::Formats formats) {
  formats_ = std::move(formats);
  setPlainText(*title_, fromUtf8(l10n::AppLocalizations(formats_.words()).lockedCoinsTitle()));
}

void LockedCoinsSummary::setData(const std::vector<app::LockedCoin>& locks, std::optional<std::int64_t> tip,
                                 const UnlockFees& fees) {
  const std::vector<std::string> lines = lockedCoinsSummaryLines(formats_, locks, tip, fees);
  if (lines.empty()) {
    hide();
    return;
  }
  QStringList shown;
  for (const std::string& line : lines) shown << fromUtf8(line);
  setPlainText(*lines_, shown.join(QLatin1Char('\n')));
  const l10n::AppLocalizations t(formats_.words());
  setAccessibleName(fromUtf8(t.lockedCoinsTitle()));
  setAccessibleDescription(shown.join(QLatin1Char(' ')));
  // Three lines' height from two lines on.
  const int line = lines_->fontMetrics().lineSpacing();
  setMinimumHeight(lockedCoinsSummaryIsTall(lines) ? 20 + line * 4 : 0);
  show();
}

void LockedCoinsSummary::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
}

void LockedCoinsSummary::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) && onTap_) {
    onTap_();
    return;
  }
  QFrame::keyPressEvent(event);
}

void LockedCoinsSummary::paintEvent(QPaintEvent*) {
  auto theme = themeOf(this);
  const DesktopTokens tokens = DesktopTokens::of(*theme);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(qcolor(tokens.border), 1));
  painter.setBrush(qcolor(underMouse() ? tokens.hover : tokens.surface));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  if (hasFocus()) {
    painter.setPen(QPen(qcolor(theme->colors.primary), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
  }
}

// ---- section ----

LockedCoinsSection::LockedCoinsSection(std::unique_ptr<LockedCoinsSectionModel> model,
                                       std::function<l10n::Formats()> formats, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)) {
  setObjectName("lockedCoinsSection");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  listener_ = model_->addListener([this] { render(); });
  followLanguage(this, [this] { render(); });
  render();
}

LockedCoinsSection::~LockedCoinsSection() { model_->removeListener(listener_); }

QWidget* LockedCoinsSection::row(const std::string& key) const {
  if (card_ == nullptr) return nullptr;
  return card_->findChild<QWidget*>(QString::fromStdString("lock-" + key));
}

QPushButton* LockedCoinsSection::unlockButton(const std::string& key) const {
  QWidget* r = row(key);
  return r == nullptr ? nullptr : r->findChild<QPushButton*>(QStringLiteral("unlock"));
}

QWidget* LockedCoinsSection::lockRow(const LockRow& row, bool dense) {
  auto* widget = new QWidget();
  widget->setObjectName(QString::fromStdString(row.id));
  auto* layout = new QHBoxLayout(widget);
  layout->setContentsMargins(dense ? 44 : 0, dense ? 2 : 6, 0, dense ? 2 : 6);
  layout->setSpacing(12);
  if (!dense) layout->addSpacing(32);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  auto* amount = new QLabel();
  // The amount starts with digits and ends in "BSV": marked with the
  // layout's direction, it reads and aligns as the rows' other lines do.
  setOutsideText(*amount, fromUtf8(row.amount));
  amount->setFont(coinDigitsFont(14, amount->text()));
  texts->addWidget(amount);
  texts->addWidget(lockMuted(fromUtf8(row.state)));
  layout->addLayout(texts, 1);
  const l10n::AppLocalizations t(formats_().words());
  if (row.action == LockAction::spinner) {
    auto* spinner = new ProgressCircle(24, 2);
    spinner->setObjectName("unlocking");
    layout->addWidget(spinner, 0, Qt::AlignVCenter);
  } else if (row.action == LockAction::button) {
    auto* unlock = new QPushButton(fromUtf8(t.lockedCoinUnlockButton()));
    unlock->setObjectName("unlock");
    setButtonKind(unlock, ButtonKind::elevated);
    unlock->setEnabled(row.buttonEnabled);
    LockedCoinsSectionModel* m = model_.get();
    const app::LockedCoin coin = row.coin;
    QObject::connect(unlock, &QPushButton::clicked, widget, [m, coin] { unawaited(m->unlock(coin)); });
    layout->addWidget(unlock, 0, Qt::AlignVCenter);
  }
  return widget;
}

void LockedCoinsSection::render() {
  if (card_ != nullptr) {
    card_->hide();
    card_->deleteLater();
    card_ = nullptr;
    tooSmallToggle_ = nullptr;
  }
  if (!model_->shows()) return;
  const l10n::AppLocalizations t(formats_().words());
  auto* body = new QWidget();
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  auto* head = new QHBoxLayout();
  head->setSpacing(12);
  head->addWidget(lockIcon("lock-clock"), 0, Qt::AlignVCenter);
  auto* headTexts = new QVBoxLayout();
  auto* title = new QLabel();
  setPlainText(*title, fromUtf8(t.lockedCoinsTitle()));
  setTextRole(title, TextRole::titleSmall);
  keepAtStart(title);
  headTexts->addWidget(title);
  QLabel* total = lockMuted(fromUtf8(model_->totalText()));
  total->setObjectName(QStringLiteral("locksTotal"));
  headTexts->addWidget(total);
  head->addLayout(headTexts, 1);
  layout->addLayout(head);
  for (const LockRow& row : model_->rows()) layout->addWidget(lockRow(row, false));

  const std::vector<LockRow> small = model_->tooSmallRows();
  if (!small.empty()) {
    auto* group = new QWidget();
    group->setObjectName("locks-too-small");
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->setContentsMargins(0, 6, 0, 0);
    groupLayout->setSpacing(2);
    auto* groupHead = new QHBoxLayout();
    groupHead->setSpacing(12);
    groupHead->addWidget(lockIcon("block"), 0, Qt::AlignTop);
    auto* groupTexts = new QVBoxLayout();
    auto* groupTitle = new QLabel();
    setPlainText(*groupTitle, fromUtf8(model_->tooSmallTitle()));
    groupTitle->setWordWrap(true);
    setTextRole(groupTitle, TextRole::bodyMedium);
    keepAtStart(groupTitle);
    groupTexts->addWidget(groupTitle);
    groupTexts->addWidget(lockMuted(fromUtf8(model_->tooSmallWhy())));
    groupHead->addLayout(groupTexts, 1);
    tooSmallToggle_ = new QToolButton();
    tooSmallToggle_->setObjectName("tooSmallToggle");
    tooSmallToggle_->setAutoRaise(true);
    tooSmallToggle_->setCheckable(true);
    tooSmallToggle_->setChecked(tooSmallOpen_);
    tooSmallToggle_->setIcon(IconProvider::icon(tooSmallOpen_ ? "chevron-up" : "chevron-down"));
    tooSmallToggle_->setAccessibleName(fromUtf8(model_->tooSmallTitle()));
    groupHead->addWidget(tooSmallToggle_, 0, Qt::AlignTop);
    groupLayout->addLayout(groupHead);
    auto* rows = new QWidget();
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    for (const LockRow& row : small) rowsLayout->addWidget(lockRow(row, true));
    rows->setVisible(tooSmallOpen_);
    groupLayout->addWidget(rows);
    QObject::connect(tooSmallToggle_, &QToolButton::toggled, rows, [this, rows](bool open) {
      tooSmallOpen_ = open;
      rows->setVisible(open);
      tooSmallToggle_->setIcon(IconProvider::icon(open ? "chevron-up" : "chevron-down"));
    });
    layout->addWidget(group);
  }
  card_ = new CoinCard(std::nullopt, body);
  this->layout()->addWidget(card_);
}

// ---- screen ----

LockedCoinsScreen::LockedCoinsScreen(std::unique_ptr<LockedCoinsScreenModel> model,
                                     std::function<l10n::Formats()> formats, SectionFactory section,
                                     std::function<void(bool)> close, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)), sectionFactory_(std::move(section)) {
  setObjectName("lockedCoinsScreen");
  const FixedTexts said(formats_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  LockedCoinsScreenModel* m = model_.get();
  bar_ = new CoinPageBar(formats_, [m, close] { close(m->changed()); }, this);
  bar_->watchBackKeys(this);
  layout->addWidget(bar_);
  waiting_ = new QWidget();
  auto* waitingLayout = new QVBoxLayout(waiting_);
  waitingLayout->addWidget(new ProgressCircle(36, 4), 0, Qt::AlignCenter);
  layout->addWidget(waiting_, 1);
  auto* scroller = new QScrollArea();
  scroller_ = scroller;
  said.add([this, scroller](const l10n::AppLocalizations& t) {
    bar_->setTitle(fromUtf8(t.lockedCoinsTitle()));
    scroller->setAccessibleName(fromUtf8(t.lockedCoinsTitle()));
  });
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidgetResizable(true);
  content_ = new QWidget();
  auto* contentLayout = new QVBoxLayout(content_);
  contentLayout->setContentsMargins(16, 16, 16, 16);
  contentLayout->setSpacing(12);
  name_ = new QLabel();
  setPlainText(*name_, fromUtf8(model_->walletName()));
  setTextRole(name_, TextRole::titleMedium);
  contentLayout->addWidget(name_);
  contentLayout->addStretch(1);
  scroller->setWidget(content_);
  layout->addWidget(scroller, 1);
  scroller->hide();
  listener_ = model_->addListener([this] { render(); });
  said.follow(this, [this] { render(); });
  render();
}

LockedCoinsScreen::~LockedCoinsScreen() { model_->removeListener(listener_); }

void LockedCoinsScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (started_) return;
  started_ = true;
  unawaited(model_->reload());
}

void LockedCoinsScreen::render() {
  const auto& data = model_->data();
  waiting_->setVisible(!data);
  scroller_->setVisible(data.has_value());
  if (!data) return;
  if (section_ == nullptr) {
    LockedCoinsScreenModel* m = model_.get();
    const LifeRef life = own_.ref();
    section_ = new LockedCoinsSection(sectionFactory_(*data,
                                                      [m, life] {
                                                        if (life.alive()) m->attempted();
                                                      }),
                                      formats_);
    static_cast<QVBoxLayout*>(content_->layout())->insertWidget(1, section_);
  } else {
    section_->model().setData(*data);
  }
}

}  // namespace qm::ui
