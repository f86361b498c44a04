#include "app/ui/wallet/stranded_payments_view.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/ui/core/navigator.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/theme.h"
#include "app/ui/wallet/held_payment_panel_view.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

Future<void> showStrandedPaymentsSheet(Navigator& navigator, std::vector<app::OfflinePaymentSend> sends,
                                       StrandedSheetParts parts) {
  Navigator* pane = &navigator;
  SheetBuilder builder = [pane, sends, parts](const PageContext& context) -> QWidget* {
    StrandedPaymentsSheetModel::Deps deps;
    deps.offline = parts.offline;
    deps.names = parts.names;
    deps.confirm = reclaimDialogOn(*pane);
    deps.formats = parts.formats;
    auto model = std::make_unique<StrandedPaymentsSheetModel>(sends, std::move(deps), context.life);
    Navigator* nav = &context.navigator;
    auto* view = new StrandedPaymentsSheetView(std::move(model), [nav] { nav->pop(); });
    view->model().start();
    return view;
  };
  const std::string title = l10n::AppLocalizations(parts.formats().words()).strandedSheetTitle();
  Future<std::optional<NoResult>> shown =
      showAdaptiveSheet<NoResult>(std::move(builder), navigator, std::nullopt, QString(), fromUtf8(title));
  co_await shown;
}

StrandedPaymentsSheetView::StrandedPaymentsSheetView(std::unique_ptr<StrandedPaymentsSheetModel> model,
                                                     std::function<void()> close, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 0, 20, 16);
  column->setSpacing(10);
  title_ = roleLabel(QString(), TextRole::titleMedium, this);
  setTextWeight(title_, QFont::Bold);
  column->addWidget(title_);
  body_ = roleLabel(QString(), TextRole::bodySmall, this, true);
  column->addWidget(body_);
  scroll_ = new QScrollArea(this);
  QScrollArea* scroll = scroll_;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  list_ = new QWidget();
  rows_ = new QVBoxLayout(list_);
  rows_->setContentsMargins(0, 0, 0, 0);
  scroll->setWidget(list_);
  column->addWidget(scroll, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  close_ = new QPushButton(this);
  setButtonKind(close_, ButtonKind::text);
  buttons->addWidget(close_);
  column->addLayout(buttons);
  connect(close_, &QPushButton::clicked, this, [close] {
    if (close) close();
  });
  listener_ = model_->addListener([this] { render(); });
  followLanguage(this, [this] { render(); });
  render();
}

StrandedPaymentsSheetView::~StrandedPaymentsSheetView() { model_->removeListener(listener_); }

void StrandedPaymentsSheetView::render() {
  // The sheet's own texts, in the language in use (again after a change).
  const QString title = fromUtf8(model_->title());
  setPlainText(*title_, title);
  setPlainText(*body_, fromUtf8(model_->body()));
  scroll_->setAccessibleName(title);
  close_->setText(fromUtf8(model_->closeText()));
  if (OverlayHost* host = OverlayHost::around(this)) host->rename(QString(), title);
  while (QLayoutItem* item = rows_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  reclaimButtons_.clear();
  const ThemeColour primary = &ColorScheme::primary;
  const ThemeColour error = &ColorScheme::error;
  for (const StrandedRow& r : model_->rows()) {
    auto* row = new QWidget(list_);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 6, 0, 6);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    // Lines that carry outside text (a name, a note) read in the page's
    // direction whatever they start with.
    QLabel* title = roleLabel(QString(), TextRole::bodyLarge, row, true);
    setOutsideText(*title, fromUtf8(r.title));
    texts->addWidget(title);
    QLabel* sent = roleLabel(QString(), TextRole::bodySmall, row, true);
    setOutsideText(*sent, fromUtf8(r.sentLine));
    texts->addWidget(sent);
    QLabel* status = r.settled ? colouredLabel(fromUtf8(r.statusText), TextRole::bodySmall, primary, row, true)
                               : roleLabel(fromUtf8(r.statusText), TextRole::bodySmall, row, true);
    if (r.settled) {
      QFont font = status->font();
      font.setWeight(QFont::DemiBold);
      status->setFont(font);
    }
    texts->addWidget(status);
    if (r.error) texts->addWidget(colouredLabel(fromUtf8(*r.error), TextRole::bodySmall, error, row, true));
    line->addLayout(texts, 1);
    QPushButton* reclaim = nullptr;
    switch (r.end) {
      case StrandedRowEnd::spinner: line->addWidget(new ProgressCircle(18, 2, row)); break;
      case StrandedRowEnd::errorMark:
      case StrandedRowEnd::infoMark:
      case StrandedRowEnd::checkMark: {
        auto* icon = new QLabel(row);
        const char* name = r.end == StrandedRowEnd::errorMark  ? "error"
                           : r.end == StrandedRowEnd::infoMark ? "info"
                                                               : "check-circle";
        IconProvider::setPixmap(icon, name, 20, r.end == StrandedRowEnd::errorMark ? error : primary);
        icon->setAccessibleName(QString::fromLatin1(name));
        line->addWidget(icon);
        break;
      }
      case StrandedRowEnd::reclaimButton: {
        reclaim = new QPushButton(fromUtf8(r.reclaimLabel), row);
        setButtonKind(reclaim, ButtonKind::text);
        reclaim->setEnabled(r.reclaimEnabled);
        const std::string id = r.paymentId;
        connect(reclaim, &QPushButton::clicked, this, [this, id] { model_->reclaim(id); });
        line->addWidget(reclaim);
        break;
      }
      case StrandedRowEnd::nothing: break;
    }
    reclaimButtons_.push_back(reclaim);
    rows_->addWidget(row);
  }
  rows_->addStretch(1);
}

StrandedPaymentsBanner::StrandedPaymentsBanner(std::unique_ptr<StrandedPaymentsBannerModel> model, QWidget* parent)
    : QFrame(parent), model_(std::move(model)) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 12, 12, 12);
  row->setSpacing(12);
  icon_ = new QLabel(this);
  row->addWidget(icon_, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  title_ = roleLabel(QString(), TextRole::titleSmall, this);
  subtitle_ = roleLabel(QString(), TextRole::bodySmall, this, true);
  texts->addWidget(title_);
  texts->addWidget(subtitle_);
  row->addLayout(texts, 1);
  auto* chevron = new QLabel(this);
  // Mirrored in a right-to-left line, as it points along it.
  IconProvider::setPixmap(chevron, "chevron-right", 20);
  row->addWidget(chevron);
  listener_ = model_->addListener([this] { render(); });
  followLanguage(this, [this] { render(); });
  render();
  model_->load();
}

StrandedPaymentsBanner::~StrandedPaymentsBanner() { model_->removeListener(listener_); }

void StrandedPaymentsBanner::render() {
  setVisible(model_->shows());
  if (!model_->shows()) return;
  const ThemeColour fill = &ColorScheme::tertiaryContainer;
  const ThemeColour on = &ColorScheme::onTertiaryContainer;
  setThemedStyleSheet(this, QStringLiteral("StrandedPaymentsBanner { background: %1; border-radius: 12px; }"), {fill});
  setAutoFillBackground(true);
  followTheme(this, "palette", [this, fill, on] {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, fill.in(this));
    palette.setColor(QPalette::WindowText, on.in(this));
    setPalette(palette);
  });
  IconProvider::setPixmap(icon_, model_->icon(), 24, on);
  setPlainText(*title_, fromUtf8(model_->title()));
  setPlainText(*subtitle_, fromUtf8(model_->subtitle()));
  setTextColour(title_, on);
  setTextColour(subtitle_, on);
  setAccessibleName(fromUtf8(model_->title()));
}

void StrandedPaymentsBanner::mouseReleaseEvent(QMouseEvent* event) {
  QFrame::mouseReleaseEvent(event);
  if (rect().contains(event->position().toPoint())) model_->open();
}

void StrandedPaymentsBanner::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
    model_->open();
    return;
  }
  QFrame::keyPressEvent(event);
}

}  // namespace qm::ui
