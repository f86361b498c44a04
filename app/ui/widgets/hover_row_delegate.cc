#include "app/ui/widgets/hover_row_delegate.h"

#include <algorithm>
#include <cmath>

#include <QtCore/QItemSelectionModel>
#include <QtCore/QVariantAnimation>
#include <QtGui/QHelpEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolTip>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/motion.h"
#include "app/ui/style/text_sides.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/desktop_widgets.h"

namespace qm::ui {

void HoverRowDelegate::setWords(const l10n::Catalogue& l10n) {
  moreLabel_ = fromUtf8(l10n::AppLocalizations(l10n).desktopRowActions());
}

HoverRowDelegate::HoverRowDelegate(const l10n::Catalogue& l10n, Options options, QTableView* view)
    : QStyledItemDelegate(view),
      view_(view),
      options_(std::move(options)),
      moreLabel_(fromUtf8(l10n::AppLocalizations(l10n).desktopRowActions())),
      fadeAnimation_(new QVariantAnimation(this)) {
  view->setItemDelegate(this);
  view->setShowGrid(false);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setMouseTracking(true);
  view->verticalHeader()->hide();
  view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view->verticalHeader()->setDefaultSectionSize(options_.rowHeight);
  viewportObject_ = view->viewport();
  view->viewport()->installEventFilter(this);
  fadeAnimation_->setDuration(static_cast<int>(HoverRowState::kSelectionFade.inMilliseconds()));
  fadeAnimation_->setStartValue(0.0);
  fadeAnimation_->setEndValue(1.0);
  QObject::connect(fadeAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    fade_ = value.toDouble();
    view_->viewport()->update();
  });
  QObject::connect(fadeAnimation_, &QVariantAnimation::finished, this, [this] {
    fadingIn_.clear();
    fadingOut_.clear();
  });
  if (view->selectionModel()) {
    QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this](const QItemSelection& s, const QItemSelection& d) { selectionChanged(s, d); });
  }
}

HoverRowDelegate::~HoverRowDelegate() = default;

bool HoverRowDelegate::rowSelected(int row) const {
  if (!view_->selectionModel() || !view_->model()) return false;
  return view_->selectionModel()->isRowSelected(row, QModelIndex());
}

double HoverRowDelegate::selectionShown(int row) const {
  if (fadingIn_.contains(row)) return fade_;
  if (fadingOut_.contains(row)) return 1.0 - fade_;
  return rowSelected(row) ? 1.0 : 0.0;
}

bool HoverRowDelegate::rowShowsMore(int row) const {
  if (!options_.actions || row < 0) return false;
  HoverRowState state(static_cast<bool>(options_.onTap), true, rowSelected(row));
  state.setHovered(row == hoveredRow_);
  return state.showsMoreButton();
}

QRect HoverRowDelegate::moreButtonRect(int row) const {
  if (!view_->model() || !rowShowsMore(row)) return {};
  const int last = view_->model()->columnCount() - 1;
  const QRect cell = view_->visualRect(view_->model()->index(row, last));
  const QRect first = view_->visualRect(view_->model()->index(row, 0));
  const QRect rowRect = cell.united(first);
  const bool rtl = view_->layoutDirection() == Qt::RightToLeft;
  const int x = rtl ? rowRect.left() + 2 : rowRect.right() + 1 - 2 - kMoreSize;
  return QRect(x, rowRect.top() + (rowRect.height() - 1 - kMoreSize) / 2, kMoreSize, kMoreSize);
}

const DesktopTokens& HoverRowDelegate::tokens() const {
  auto theme = themeOf(view_);
  // A theme without its own tokens derives them on each call: once per theme
  // here, not once per cell.
  if (theme != tokensTheme_) {
    tokensTheme_ = theme;
    tokens_ = DesktopTokens::of(*theme);
  }
  return tokens_;
}

QColor HoverRowDelegate::rowFill(const QStyleOptionViewItem& option, int row) const {
  const QColor base = option.palette.color(QPalette::Base);
  const QColor over = qcolor(hoverRowFill(tokens(), selectionShown(row), row == hoveredRow_));
  const double a = over.alphaF();
  auto mix = [a](double under, double top) { return under + (top - under) * a; };
  return QColor::fromRgbF(static_cast<float>(mix(base.redF(), over.redF())),
                          static_cast<float>(mix(base.greenF(), over.greenF())),
                          static_cast<float>(mix(base.blueF(), over.blueF())));
}

namespace {

double relativeLuminance(const QColor& c) {
  auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrastOf(const QColor& a, const QColor& b) {
  const double la = relativeLuminance(a);
  const double lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

QColor readableOver(QColor ink, QColor fill, QColor toward, double contrast) {
  if (contrastOf(ink, fill) >= contrast) return ink;
  // Twenty steps at most: the first that reads.
  for (int step = 1; step <= 20; ++step) {
    const double t = step / 20.0;
    const QColor mixed = QColor::fromRgbF(static_cast<float>(ink.redF() + (toward.redF() - ink.redF()) * t),
                                          static_cast<float>(ink.greenF() + (toward.greenF() - ink.greenF()) * t),
                                          static_cast<float>(ink.blueF() + (toward.blueF() - ink.blueF()) * t));
    if (contrastOf(mixed, fill) >= contrast) return mixed;
  }
  return toward;
}

void HoverRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const DesktopTokens& tokens = this->tokens();
  const int row = index.row();
  const QRect r = option.rect;
  const bool hovered = row == hoveredRow_;
  // The table has already drawn the style's row panel under the cell, in
  // the full highlight colour for a selected row; the row's own fill, which
  // fades in over the view's background, covers it.
  painter->fillRect(r, option.palette.color(QPalette::Base));
  painter->fillRect(r, qcolor(hoverRowFill(tokens, selectionShown(row), hovered)));
  painter->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), qcolor(tokens.border.scaleOpacity(0.6)));

  QRect textRect = r.adjusted(kTextPadding, 0, -kTextPadding, -1);
  const bool lastColumn = index.column() == index.model()->columnCount() - 1;
  if (lastColumn && options_.actions) {
    // Room for the "more" button, whether or not it shows now.
    if (option.direction == Qt::RightToLeft) {
      textRect.setLeft(textRect.left() + kMoreSize);
    } else {
      textRect.setRight(textRect.right() - kMoreSize);
    }
  }
  paintContent(painter, option, index, textRect);

  if (lastColumn && rowShowsMore(row)) {
    const QRect more = moreButtonRect(row);
    const QPixmap icon = IconProvider::pixmap("more-horizontal", kMoreIconSize, view_, &DesktopTokens::mutedText);
    painter->drawPixmap(more.center().x() - kMoreIconSize / 2 + 1, more.center().y() - kMoreIconSize / 2 + 1, icon);
  }
}

void HoverRowDelegate::paintContent(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                                    const QRect& content) const {
  const QString text = index.data(Qt::DisplayRole).toString();
  if (text.isEmpty()) return;
  painter->setFont(option.font);
  painter->setPen(qcolor(themeOf(view_)->colors.onSurface));
  const QString shown = option.fontMetrics.elidedText(outsideText(text), Qt::ElideRight, content.width());
  painter->drawText(content, static_cast<int>(leadingSide(option.direction) | Qt::AlignVCenter) | Qt::TextSingleLine,
                    shown);
}

QSize HoverRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  size.setHeight(options_.rowHeight);
  return size;
}

bool HoverRowDelegate::mouseEvent(QMouseEvent* mouse) {
  const QModelIndex index = view_->indexAt(mouse->position().toPoint());
  const int row = index.isValid() ? index.row() : -1;
  if (mouse->type() == QEvent::MouseButtonPress || mouse->type() == QEvent::MouseButtonDblClick) {
    pressedRow_ = row;
    pressedAt_ = mouse->globalPosition().toPoint();
    return true;
  }
  const bool sameRow = row >= 0 && pressedRow_ == row;
  pressedRow_ = -1;
  if (!sameRow) return true;
  if (mouse->button() == Qt::RightButton) {
    if (options_.actions) openMenu(index, mouse->globalPosition().toPoint());
    return true;
  }
  if (mouse->button() != Qt::LeftButton) return true;
  const QRect more = moreButtonRect(row);
  if (!more.isEmpty() && more.contains(mouse->position().toPoint())) {
    openMenu(index, view_->viewport()->mapToGlobal(more.bottomLeft() + QPoint(0, 1)));
    return true;
  }
  HoverRowState state(static_cast<bool>(options_.onTap), static_cast<bool>(options_.actions), rowSelected(row));
  state.press(RowPoint{pressedAt_.x(), pressedAt_.y()});
  const HoverRowState::Click click = state.click(mouse->modifiers().testFlag(Qt::ControlModifier));
  switch (click.kind) {
    case HoverRowState::Click::Kind::menu: openMenu(index, QPoint(click.at.x, click.at.y)); break;
    case HoverRowState::Click::Kind::tap: options_.onTap(index); break;
    case HoverRowState::Click::Kind::nothing: break;
  }
  return true;
}

bool HoverRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) {
  if (event->type() == QEvent::ToolTip && index.isValid()) {
    const QRect more = moreButtonRect(index.row());
    if (!more.isEmpty() && more.contains(event->pos())) {
      QToolTip::showText(event->globalPos(), moreLabel_, view, more);
      return true;
    }
  }
  return QStyledItemDelegate::helpEvent(event, view, option, index);
}

bool HoverRowDelegate::eventFilter(QObject* watched, QEvent* event) {
  if (watched != viewportObject_.data()) return QStyledItemDelegate::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseMove: {
      const QModelIndex at = view_->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
      setHoveredRow(at.isValid() ? at.row() : -1);
      break;
    }
    case QEvent::Leave:
      // Also sent while the view is being destroyed: only the viewport is
      // touched.
      if (hoveredRow_ != -1) {
        hoveredRow_ = -1;
        static_cast<QWidget*>(watched)->update();
      }
      break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
      // The rows' clicks are the delegate's: the view neither selects nor
      // edits on them (selection stays the owner's).
      return mouseEvent(static_cast<QMouseEvent*>(event));
    default: break;
  }
  return QStyledItemDelegate::eventFilter(watched, event);
}

void HoverRowDelegate::setHoveredRow(int row) {
  if (row == hoveredRow_) return;
  hoveredRow_ = row;
  view_->viewport()->update();
}

void HoverRowDelegate::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  fadeAnimation_->stop();
  fadingIn_.clear();
  fadingOut_.clear();
  if (!motionReduced()) {
    for (const QModelIndex& index : selected.indexes()) fadingIn_.insert(index.row());
    for (const QModelIndex& index : deselected.indexes()) fadingOut_.insert(index.row());
    fade_ = 0.0;
    fadeAnimation_->start();
  } else {
    fade_ = 1.0;
  }
  view_->viewport()->update();
}

void HoverRowDelegate::openMenu(const QModelIndex& index, QPoint global) {
  if (!options_.actions) return;
  // Asked now, so the list reflects the row's state at this moment.
  std::vector<RowAction> actions = options_.actions(index);
  lastMenu_ = showRowActions(view_, global, std::move(actions));
}

// ---- HoverRowHeader --------------------------------------------------------

HoverRowHeader::HoverRowHeader(Options options, QTableView* view)
    : QHeaderView(Qt::Horizontal, view), options_(options) {
  view->setHorizontalHeader(this);
  setStyleSheet(QStringLiteral("QHeaderView { background: transparent; border: none; }"));
}

QRect HoverRowHeader::labelRect(const QRect& rect, int logical) const {
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const int padding = HoverRowDelegate::kTextPadding;
  QRect label = rect.adjusted(padding, 0, -padding, 0);
  auto startBy = [&](int room) { rtl ? label.setRight(label.right() - room) : label.setLeft(label.left() + room); };
  auto endBy = [&](int room) { rtl ? label.setLeft(label.left() + room) : label.setRight(label.right() - room); };
  if (logical == 0) startBy(options_.endInset);
  if (logical == count() - 1) endBy(options_.endInset + (options_.actionsRoom ? HoverRowDelegate::kMoreSize : 0));
  return label;
}

void HoverRowHeader::paintSection(QPainter* painter, const QRect& rect, int logical) const {
  if (!rect.isValid() || model() == nullptr) return;
  const DesktopTokens tokens = DesktopTokens::of(*themeOf(this));
  painter->save();
  painter->fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), qcolor(tokens.border));
  painter->fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), qcolor(tokens.border));
  const QRect label = labelRect(rect, logical);
  const QVariant aligned = model()->headerData(logical, Qt::Horizontal, Qt::TextAlignmentRole);
  const Qt::Alignment given = aligned.isValid() ? Qt::Alignment(aligned.toInt()) : Qt::Alignment(Qt::AlignLeading);
  const Qt::Alignment side = textSide(layoutDirection(), given & Qt::AlignHorizontal_Mask);
  QFont font = this->font();
  font.setPixelSize(11);
  font.setWeight(QFont::DemiBold);
  painter->setFont(font);
  painter->setPen(qcolor(tokens.mutedText));
  const QString text = model()->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString();
  painter->drawText(label, static_cast<int>(side | Qt::AlignVCenter) | Qt::TextSingleLine,
                    QFontMetrics(font).elidedText(text, Qt::ElideRight, label.width()));
  painter->restore();
}

}  // namespace qm::ui
