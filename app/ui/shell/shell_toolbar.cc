#include "app/ui/shell/shell_toolbar.h"

#include <QtGui/QKeySequence>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/shell/chrome_row.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/shell/model/shell_chrome.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/text_sides.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace {


// The sequence as this desktop writes it.
std::string nativeKeys(const std::string& portable) {
  return QKeySequence::fromString(fromUtf8(portable), QKeySequence::PortableText)
      .toString(QKeySequence::NativeText)
      .toStdString();
}

QToolButton* iconButton(const char* icon, const char* name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setIcon(IconProvider::icon(icon));
  button->setIconSize(QSize(18, 18));
  button->setAutoRaise(true);
  button->setFixedSize(30, 30);
  button->setFocusPolicy(Qt::TabFocus);
  return button;
}

void setTip(QWidget* widget, const std::string& tip) {
  widget->setToolTip(fromUtf8(tip));
  widget->setAccessibleName(fromUtf8(tip));
}

}  // namespace

// ---- the search box ----

ToolbarSearchBox::ToolbarSearchBox(QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("toolbarSearch"));
  setFixedSize(kWidth, kHeight);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
}

void ToolbarSearchBox::setTexts(const QString& text, const QString& keys) {
  setText(text);
  keys_ = keys;
  setAccessibleName(text);
  setAccessibleDescription(keys);
  update();
}

void ToolbarSearchBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  auto theme = themeOf(this);
  const DesktopTokens tokens = DesktopTokens::of(*theme);
  QPainterPath shape;
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  shape.addRoundedRect(box, 8, 8);
  painter.fillPath(shape, qcolor(underMouse() ? tokens.hover : tokens.background));
  painter.setPen(QPen(hasFocus() ? qcolor(theme->colors.primary) : qcolor(tokens.border), 1));
  painter.drawPath(shape);

  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QColor muted = qcolor(tokens.mutedText);
  constexpr int kPad = 10;
  constexpr int kIcon = 16;
  const QPixmap icon = IconProvider::pixmap("search", kIcon, this, &DesktopTokens::mutedText);
  painter.drawPixmap(QRect(rtl ? width() - kPad - kIcon : kPad, (height() - kIcon) / 2, kIcon, kIcon), icon);

  painter.setFont(chromeFont(this, TextRole::bodySmall, 400));
  const QFontMetrics metrics = painter.fontMetrics();
  const int keysWidth = metrics.horizontalAdvance(keys_);
  painter.setPen(muted);
  QRect keysRect(rtl ? kPad : width() - kPad - keysWidth, 0, keysWidth, height());
  painter.drawText(keysRect, Qt::AlignVCenter | Qt::AlignHCenter, keys_);
  const int textStart = kPad + kIcon + 8;
  const int textWidth = width() - textStart - kPad - keysWidth - 8;
  if (textWidth <= 0) return;
  QRect textRect(rtl ? width() - textStart - textWidth : textStart, 0, textWidth, height());
  painter.drawText(textRect, static_cast<int>(Qt::AlignVCenter | leadingSide(layoutDirection())) | Qt::TextSingleLine,
                   metrics.elidedText(text(), Qt::ElideRight, textWidth));
}

// ---- the toolbar ----

ShellToolbar::ShellToolbar(DesktopShellModel& shell, Services& services, QWidget* parent)
    : QWidget(parent), shell_(shell), services_(services) {
  setObjectName(QStringLiteral("shellToolbar"));
  setFixedHeight(kHeight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 12, 1);
  row->setSpacing(4);

  toggle_ = iconButton("sidebar", "toolbarToggleSidebar", this);
  back_ = iconButton("chevron-left", "toolbarBack", this);
  forward_ = iconButton("chevron-right", "toolbarForward", this);
  connect(toggle_, &QToolButton::clicked, this, [this] { shell_.toggleSidebar(); });
  connect(back_, &QToolButton::clicked, this, [this] { shell_.back(); });
  connect(forward_, &QToolButton::clicked, this, [this] { shell_.forward(); });
  row->addWidget(toggle_);
  row->addWidget(back_);
  row->addWidget(forward_);
  row->addSpacing(8);

  section_ = colouredLabel(QString(), TextRole::bodyMedium, &DesktopTokens::mutedText, this);
  section_->setObjectName(QStringLiteral("toolbarSection"));
  // A chevron pointing the way the path reads: drawn, not a character, so
  // it turns with the bar's direction whenever that changes, and no line
  // layout mirrors it back.
  separator_ = new QLabel(this);
  separator_->setObjectName(QStringLiteral("toolbarSeparator"));
  IconProvider::setPixmap(separator_, "chevron-right", 16, &DesktopTokens::mutedText);
  title_ = new ElidedLabel(this);
  title_->setObjectName(QStringLiteral("toolbarTitle"));
  title_->setFont(chromeFont(this, TextRole::bodyMedium, 600));
  // As wide as its text; the only part that shrinks when room runs short.
  title_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  row->addWidget(section_);
  row->addWidget(separator_);
  row->addWidget(title_);

  search_ = new ToolbarSearchBox(this);
  connect(search_, &QAbstractButton::clicked, this, [this] { shell_.openPalette(); });
  // Equal stretches keep the box centred between the title and the buttons.
  row->addStretch(1);
  row->addWidget(search_);
  row->addStretch(1);

  agents_ = new QPushButton(this);
  agents_->setObjectName(QStringLiteral("toolbarAgentRequests"));
  agents_->setIcon(IconProvider::icon("agent"));
  setButtonKind(agents_, ButtonKind::outlined);
  connect(agents_, &QPushButton::clicked, this, [this] { shell_.openAgentRequests(); });
  receive_ = new QPushButton(this);
  receive_->setObjectName(QStringLiteral("toolbarReceive"));
  receive_->setIcon(IconProvider::icon("arrow-south-west"));
  setButtonKind(receive_, ButtonKind::outlined);
  connect(receive_, &QPushButton::clicked, this, [this] { shell_.receive(); });
  send_ = new QPushButton(this);
  send_->setObjectName(QStringLiteral("toolbarSend"));
  // On the filled button the arrow takes the button's text colour.
  send_->setIcon(IconProvider::icon("arrow-north-east", &ColorScheme::onPrimary));
  setButtonKind(send_, ButtonKind::filled);
  connect(send_, &QPushButton::clicked, this, [this] { shell_.send(); });
  for (QPushButton* button : {agents_, receive_, send_}) {
    button->setFocusPolicy(Qt::TabFocus);
    button->setCursor(Qt::PointingHandCursor);
    row->addWidget(button);
  }

  listener_ = shell_.addListener([this] { sync(); });
  waiting_ = services_.watch<AgentRequestsWaiting>([this] { sync(); });
  sync();
}

ShellToolbar::~ShellToolbar() { shell_.removeListener(listener_); }

void ShellToolbar::sync() {
  const l10n::Catalogue catalogue = shell_.catalogue();
  const ToolbarContent content = toolbarContent(shell_, catalogue, agentWaitingOver(services_), nativeKeys);
  setTip(toggle_, content.toggleTip);
  setTip(back_, content.backTip);
  setTip(forward_, content.forwardTip);
  back_->setEnabled(content.canGoBack);
  forward_->setEnabled(content.canGoForward);
  setPlainText(*section_, fromUtf8(content.section));
  section_->setVisible(!content.section.empty());
  separator_->setVisible(content.separator);
  title_->setText(fromUtf8(content.title));
  search_->setTexts(fromUtf8(content.searchText), fromUtf8(content.searchKeys));
  search_->setVisible(content.showsSearch);
  if (content.agentRequests) {
    agents_->setText(fromUtf8(*content.agentRequests) + QStringLiteral("  ") + QString::number(content.agentWaiting));
    agents_->setAccessibleName(agents_->text());
  }
  agents_->setVisible(ownAgentButton_ && content.agentRequests.has_value());
  receive_->setText(fromUtf8(content.receiveLabel));
  receive_->setVisible(content.showsReceive);
  send_->setText(fromUtf8(content.sendLabel));
  send_->setVisible(content.showsSend);
}

void ShellToolbar::useAgentRequestsControl(QWidget* control) {
  auto* row = qobject_cast<QBoxLayout*>(layout());
  if (row == nullptr || control == nullptr) return;
  ownAgentButton_ = false;
  agents_->hide();
  control->setParent(this);
  row->insertWidget(row->indexOf(agents_), control);
}

void ShellToolbar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const DesktopTokens tokens = DesktopTokens::of(*themeOf(this));
  painter.fillRect(rect(), qcolor(tokens.toolbar));
  painter.fillRect(QRect(0, height() - 1, width(), 1), qcolor(tokens.border));
}

}  // namespace qm::ui
