#include "app/ui/pay/pay_parts.h"

#include <QtGui/QFontDatabase>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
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

PayPageBar::PayPageBar(const l10n::Formats& formats, const QString& title, std::function<void()> onBack,
                       QWidget* parent)
    : QWidget(parent), onBack_(std::move(onBack)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 8, 16, 8);
  layout->setSpacing(8);
  back_ = new QToolButton(this);
  back_->setObjectName("pageBack");
  back_->setIcon(IconProvider::icon("arrow-back"));
  back_->setAutoRaise(true);
  QObject::connect(back_, &QToolButton::clicked, this, [this] {
    if (onBack_) onBack_();
  });
  layout->addWidget(back_);
  title_ = new QLabel(this);
  title_->setObjectName("pageTitle");
  setTextRole(title_, TextRole::titleLarge);
  layout->addWidget(title_, 1);
  write(formats, title);
}

void PayPageBar::write(const l10n::Formats& formats, const QString& title) {
  const QString back = fromUtf8(l10n::AppLocalizations(formats.words()).commonBack());
  back_->setToolTip(back);
  back_->setAccessibleName(back);
  setPlainText(*title_, title);
}

void followPayPageBar(const PayFixedTexts& texts, std::function<l10n::Formats()> formats, PayPageBar* bar,
                      QWidget* page, PayFixedTexts::Text title) {
  texts.add([formats = std::move(formats), bar, page, title = std::move(title)](const l10n::AppLocalizations& t) {
    const QString name = fromUtf8(title(t));
    bar->write(formats(), name);
    if (auto* scroller = page->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly)) {
      scroller->setAccessibleName(name);
    }
  });
}

void PayPageBar::watchBackKeys(QWidget* page) { page->installEventFilter(this); }

bool PayPageBar::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && onBack_) {
    onBack_();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

PayErrorBox::PayErrorBox(QWidget* parent) : QFrame(parent) {
  setObjectName("payErrorBox");
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 4, 0, 4);
  line->setSpacing(8);
  icon_ = new QLabel(this);
  icon_->setFixedSize(20, 20);
  line->addWidget(icon_, 0, Qt::AlignTop);
  text_ = new QLabel(this);
  text_->setObjectName("payErrorText");
  text_->setWordWrap(true);
  setTextLook(text_, TextRole::bodyMedium, std::nullopt, [](const Theme& th) { return qcolor(th.colors.error); });
  line->addWidget(text_, 1);
  hide();
}

void PayErrorBox::setMessage(const std::optional<std::string>& message) {
  IconProvider::setPixmap(icon_, "error-outline", 20, &ColorScheme::error);
  setPlainText(*text_, fromUtf8(message.value_or("")));
  setVisible(message.has_value());
}

QLabel* formLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  setPlainText(*label, text);
  label->setWordWrap(true);
  // The label role's own colour is the buttons' ink: the form's ink here.
  setTextLook(label, TextRole::labelLarge, std::nullopt, [](const Theme& th) { return qcolor(th.colors.onSurface); });
  return label;
}

QWidget* spinnerPage(QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  layout->addStretch(1);
  layout->addWidget(new ProgressCircle(32, 3, page), 0, Qt::AlignHCenter);
  layout->addStretch(1);
  return page;
}

QFont fixedWidthFont(int pixelSize) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setStyleHint(QFont::Monospace);
  if (pixelSize > 0) font.setPixelSize(pixelSize);
  return font;
}

}  // namespace qm::ui
