#include "app/ui/shell/settings_pane.h"

#include <algorithm>

#include <QtCore/QEvent>
#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/shell/chrome_row.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/shell/model/settings_pane_model.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/desktop_widgets.h"

namespace qm::ui {

SettingsPane::SettingsPane(DesktopShellModel& shell, QWidget* parent)
    : QWidget(parent), shell_(shell), model_(std::make_unique<SettingsPaneModel>(shell.routes().settingsScreens)) {
  setObjectName(QStringLiteral("settingsPane"));
  auto* columns = new QHBoxLayout(this);
  columns->setContentsMargins(0, 0, 0, 0);
  columns->setSpacing(0);

  auto* scroll = new QScrollArea(this);
  scroll_ = scroll;
  scroll->setObjectName(QStringLiteral("settingsCategories"));
  scroll->setFixedWidth(kColumnWidth);
  scroll->setFrameShape(QFrame::NoFrame);
  // The rows take the focus themselves.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  column_ = new QWidget(scroll);
  column_->setAutoFillBackground(false);
  columnLayout_ = new QVBoxLayout(column_);
  // One pixel clear of the trailing hairline.
  columnLayout_->setContentsMargins(kChromeListPadding, kChromeListPadding, kChromeListPadding + 1, kChromeListPadding);
  // Rows of 28 with 1 above and below each.
  columnLayout_->setSpacing(2);
  columnLayout_->addStretch(1);
  scroll->setWidget(column_);
  column_->installEventFilter(this);
  // The scroll area fills the widget it takes; the column's colour, painted
  // by the pane, shows through instead.
  column_->setAutoFillBackground(false);
  columns->addWidget(scroll);

  right_ = new QHBoxLayout();
  right_->setContentsMargins(0, 0, 0, 0);
  right_->setSpacing(0);
  // What the page leaves beyond its widest, after it: the page itself takes
  // all of the right side up to that (a page laid out narrower than its
  // room would cut what does not fit).
  right_->addStretch(0);
  columns->addLayout(right_, 1);

  model_->setNavigatorReplacing([this] {
    delete content_;
    content_ = nullptr;
  });
  modelListener_ = model_->addListener([this] {
    showNavigator();
    rebuildColumn();
  });
  shellListener_ = shell_.addListener([this] {
    if (std::string(shell_.catalogue().localeName()) == language_) return;
    rebuildColumn();
    // The model's listener shows the new screen.
    model_->remakeForLanguage();
  });
  showNavigator();
  rebuildColumn();
}

SettingsPane::~SettingsPane() {
  shell_.removeListener(shellListener_);
  model_->removeListener(modelListener_);
  model_->setNavigatorReplacing(nullptr);
  // The view goes before its navigator.
  delete content_;
  content_ = nullptr;
}

ChromeRow* SettingsPane::rowOf(const std::string& id) const {
  for (ChromeRow* row : rows_) {
    if (row->property("categoryId").toString().toStdString() == id) return row;
  }
  return nullptr;
}

void SettingsPane::showNavigator() {
  Navigator* navigator = model_->navigator();
  if (navigator == nullptr || (content_ != nullptr && &content_->navigator() == navigator)) return;
  delete content_;
  content_ = new NavigatorView(*navigator, this);
  content_->setObjectName(QStringLiteral("settingsContent"));
  content_->setMaximumWidth(kContentMaxWidth);
  right_->insertWidget(0, content_, 1);
}

void SettingsPane::rebuildColumn() {
  const l10n::Catalogue catalogue = shell_.catalogue();
  language_ = std::string(catalogue.localeName());
  const std::vector<SettingsListEntry> entries = model_->entries(catalogue);
  // The same rows in the same order: relabel in place, so a selection fades.
  bool same = entries.size() == columnItems_.size();
  for (std::size_t i = 0; same && i < entries.size(); ++i) {
    auto* row = dynamic_cast<ChromeRow*>(columnItems_[i]);
    same = entries[i].heading ? row == nullptr : row != nullptr && row->property("categoryId") == fromUtf8(entries[i].id);
  }
  if (!same) {
    for (QWidget* item : columnItems_) delete item;
    columnItems_.clear();
    rows_.clear();
    headings_.clear();
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const SettingsListEntry& entry = entries[i];
    if (entry.heading) {
      auto* box = same ? columnItems_[i] : new QWidget(column_);
      if (same) {
        delete box->findChild<SectionLabel*>();
      } else {
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(10, entry.spaceAbove, 10, 4);
        columnItems_.push_back(box);
        headings_.push_back(box);
        columnLayout_->insertWidget(static_cast<int>(i), box);
      }
      box->layout()->addWidget(new SectionLabel(QLocale().toUpper(fromUtf8(entry.text)), box));
      continue;
    }
    ChromeRow* row = same ? static_cast<ChromeRow*>(columnItems_[i]) : new ChromeRow(entry.icon, fromUtf8(entry.text), column_);
    if (!same) {
      row->setProperty("categoryId", fromUtf8(entry.id));
      row->setOnTap([this, id = entry.id] { model_->select(id); });
      columnItems_.push_back(row);
      rows_.push_back(row);
      columnLayout_->insertWidget(static_cast<int>(i), row);
    }
    row->setLabel(fromUtf8(entry.text));
    row->setSelected(entry.selected);
  }
  // Wide enough for the longest name in this language (a selected row's
  // semi-bold label included), within the bounds.
  int widest = kColumnWidth;
  for (ChromeRow* row : rows_) widest = std::max(widest, row->fullWidth() + 2 * kChromeListPadding + 1);
  columnWidth_ = std::min(widest, kColumnMaxWidth);
  fitColumn();
}

void SettingsPane::fitColumn() {
  // The scroll area shows its bar when the list's least height is more than
  // it has (its bars are outside its viewport's room); the bar then stands
  // beside the rows instead of inside their width.
  const bool scrolls = column_->minimumSizeHint().height() > height();
  const int width = columnWidth_ + (scrolls ? scroll_->verticalScrollBar()->sizeHint().width() : 0);
  if (scroll_->minimumWidth() != width || scroll_->maximumWidth() != width) scroll_->setFixedWidth(width);
  update();
}

void SettingsPane::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitColumn();
}

bool SettingsPane::eventFilter(QObject* watched, QEvent* event) {
  // The list's layout has just taken its new sizes (it handles the request
  // before the filters see it).
  if (watched == column_ && event->type() == QEvent::LayoutRequest) fitColumn();
  return QWidget::eventFilter(watched, event);
}

void SettingsPane::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const DesktopTokens tokens = DesktopTokens::of(*themeOf(this));
  painter.fillRect(rect(), qcolor(tokens.background));
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const int columnWidth = scroll_->width();
  const QRect column(rtl ? width() - columnWidth : 0, 0, columnWidth, height());
  painter.fillRect(column, qcolor(tokens.sidebar));
  const int edge = rtl ? column.left() : column.right();
  painter.fillRect(QRect(edge, 0, 1, height()), qcolor(tokens.border));
}

namespace settings_pane {

// The pane's page: leaving it asks the category shown.
class SettingsPanePage final : public WidgetPage, public LeaveGuard {
 public:
  explicit SettingsPanePage(SettingsPane* pane) : WidgetPage(pane), pane_(pane) {}
  Future<bool> mayLeave() override { return pane_ ? pane_->model().mayLeave() : makeReadyFuture(true); }

 private:
  QPointer<SettingsPane> pane_;
};

}  // namespace settings_pane

void connectSettingsPane(ShellRoutes& routes) {
  if (routes.settingsScreens.empty()) return;
  routes.settings = [](const PageContext&, DesktopShellModel& shell) -> std::unique_ptr<Page> {
    return std::make_unique<settings_pane::SettingsPanePage>(new SettingsPane(shell));
  };
}

}  // namespace qm::ui
