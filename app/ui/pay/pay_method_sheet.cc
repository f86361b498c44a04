#include "app/ui/pay/pay_method_sheet.h"

#include <algorithm>
#include <vector>

#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/fitting_scroll_area.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace pay_method_sheet_detail {

std::pair<Color, Color> tintOf(const Theme& theme, int tint) {
  switch (tint) {
    case 1: return {theme.colors.secondaryContainer, theme.colors.onSecondaryContainer};
    case 2: return {theme.colors.tertiaryContainer, theme.colors.onTertiaryContainer};
    default: return {theme.colors.primaryContainer, theme.colors.onPrimaryContainer};
  }
}

class MethodRow : public QPushButton {
 public:
  MethodRow(const PayMethodRow& row, QWidget* parent) : QPushButton(parent) {
    setObjectName("payMethodRow");
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    const int tint = row.tint;
    const ThemeColour fill = [tint](const Theme& theme) { return qcolor(tintOf(theme, tint).first); };
    const ThemeColour ink = [tint](const Theme& theme) { return qcolor(tintOf(theme, tint).second); };
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(12, 10, 12, 10);
    line->setSpacing(12);
    auto* icon = new QLabel(this);
    icon->setFixedSize(40, 40);
    icon->setAlignment(Qt::AlignCenter);
    IconProvider::setPixmap(icon, row.icon, 22, ink);
    setThemedStyleSheet(icon, QStringLiteral("border-radius: 20px; background: %1;"), {fill});
    line->addWidget(icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    title_ = roleLabel(QString(), TextRole::titleSmall, this, true);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    texts->addWidget(title_);
    hint_ = colouredLabel(QString(), TextRole::bodySmall, &ColorScheme::onSurfaceVariant, this, true);
    texts->addWidget(hint_);
    line->addLayout(texts, 1);
    for (QLabel* label : findChildren<QLabel*>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    relabel(row);
  }
  void relabel(const PayMethodRow& row) {
    setAccessibleName(fromUtf8(row.title));
    setAccessibleDescription(fromUtf8(row.hint));
    title_->setText(fromUtf8(row.title));
    hint_->setText(fromUtf8(row.hint));
  }
  QSize sizeHint() const override {
    const int w = layout()->sizeHint().width();
    return {w, heightForWidth(w)};
  }
  QSize minimumSizeHint() const override { return {layout()->minimumSize().width(), 0}; }
  bool hasHeightForWidth() const override { return layout()->hasHeightForWidth(); }
  int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      click();
      return;
    }
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
      const QList<MethodRow*> rows = parentWidget()->findChildren<MethodRow*>(Qt::FindDirectChildrenOnly);
      const int at = static_cast<int>(rows.indexOf(this));
      const int next = std::clamp(at + (event->key() == Qt::Key_Down ? 1 : -1), 0, static_cast<int>(rows.size()) - 1);
      rows[next]->setFocus(Qt::TabFocusReason);
      return;
    }
    QPushButton::keyPressEvent(event);
  }

 private:
  QLabel* title_ = nullptr;
  QLabel* hint_ = nullptr;
};

// The sheet's content: as high as its title and its whole list at its
// width (the list's scroll area asks for all of it); the sheet itself keeps
// within its share of the window, where the list scrolls.
class SheetContent : public QWidget {
 public:
  std::function<PayMethodSheetTexts()> texts;
  QLabel* title = nullptr;
  QScrollArea* scroll = nullptr;
  std::vector<MethodRow*> rows;

  // The texts in the language in use; the rows are the same ways in the same
  // order whatever the language.
  void relabel() {
    const PayMethodSheetTexts now = texts();
    title->setText(fromUtf8(now.title));
    scroll->setAccessibleName(fromUtf8(now.title));
    for (std::size_t i = 0; i < rows.size() && i < now.rows.size(); ++i) rows[i]->relabel(now.rows[i]);
  }

 protected:
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && texts) relabel();
  }
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    if (!rows.empty()) rows.front()->setFocus(Qt::OtherFocusReason);
  }
};

}  // namespace pay_method_sheet_detail

using namespace pay_method_sheet_detail;

QWidget* payMethodSheetContent(const PageContext& context, std::function<PayMethodSheetTexts()> textsNow) {
  const PayMethodSheetTexts texts = textsNow();
  auto* content = new SheetContent();
  content->texts = std::move(textsNow);
  content->setObjectName("payMethodSheet");
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 0, 20, 16);
  column->setSpacing(4);
  QLabel* title = roleLabel(fromUtf8(texts.title), TextRole::titleLarge, content, true);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  QSizePolicy fixed = title->sizePolicy();
  fixed.setVerticalPolicy(QSizePolicy::Fixed);
  title->setSizePolicy(fixed);
  column->addWidget(title);
  content->title = title;
  column->addSpacing(8);
  auto* list = new QWidget();
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  Navigator* sheet = &context.navigator;
  for (const PayMethodRow& row : texts.rows) {
    auto* button = new MethodRow(row, list);
    const PayMethod method = row.method;
    QObject::connect(button, &QPushButton::clicked, button, [sheet, method] { sheet->pop(method); });
    rows->addWidget(button);
    content->rows.push_back(button);
  }
  rows->addStretch(1);
  auto* scroll = new FittingScrollArea(content);
  content->scroll = scroll;
  scroll->setObjectName("payMethodList");
  scroll->setAccessibleName(fromUtf8(texts.title));
  scroll->setWidget(list);
  // The overlay gives the focus to the first control of the sheet: the
  // first row, not the list around it.
  scroll->setFocusPolicy(Qt::NoFocus);
  column->addWidget(scroll, 1);
  return content;
}

Future<std::optional<PayMethod>> showPayMethodSheet(Navigator& navigator, std::function<PayMethodSheetTexts()> texts) {
  const QString name = fromUtf8(texts().title);
  SheetBuilder builder = [texts](const PageContext& context) { return payMethodSheetContent(context, texts); };
  return showAdaptiveSheet<PayMethod>(std::move(builder), navigator, std::nullopt, QString(), name);
}

}  // namespace qm::ui
