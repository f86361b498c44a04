#pragma once

// `HoverRowDelegate`: the hover row's rules painted and hit-tested by a
// delegate, so a long list is one table view with fixed 34-pixel rows and no
// widget per row. Each row is filled as a HoverRow is (hover under the
// selection fading over 200 ms, a bottom hairline), its display texts are
// painted as text from outside (plain, isolated), and a row with actions
// shows the "more" button in its last column while hovered or selected.
// Clicks follow HoverRowState: a plain click taps, a Control-click or a
// right click opens the actions menu (where the row has actions), the "more"
// button opens it under itself. Selection stays the owner's: the delegate
// consumes clicks and reports taps; the owner selects.

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <QtCore/QPersistentModelIndex>
#include <QtCore/QPointer>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QStyledItemDelegate>

#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/model/desktop_widget_rules.h"
#include "platform/async/future.h"

class QTableView;
class QVariantAnimation;
class QItemSelection;

namespace qm::l10n {
class Catalogue;
}

namespace qm::ui {

class HoverRowDelegate : public QStyledItemDelegate {
 public:
  static constexpr int kRowHeight = 34;
  static constexpr int kMoreSize = 22;
  static constexpr int kMoreIconSize = 16;
  static constexpr int kTextPadding = 12;

  struct Options {
    // A plain click on a row. A screen's model tells its change at once,
    // and its view makes the rows anew before the model's call returns: what
    // the call needs of the row (its key) is copied out before it, and
    // nothing of the row is read after it.
    std::function<void(const QModelIndex&)> onTap;
    // The actions of a row, asked when its menu opens; none: rows without
    // actions.
    std::function<std::vector<RowAction>(const QModelIndex&)> actions;
    // The height of the view's rows.
    int rowHeight = kRowHeight;
  };

  // Paints `view` (which it sets up: rows of the options' height, whole-row
  // selection, no grid, mouse tracking) and becomes its delegate.
  HoverRowDelegate(const l10n::Catalogue& l10n, Options options, QTableView* view);
  ~HoverRowDelegate() override;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

  // The "more" button's name in the language of `l10n` (after a change).
  void setWords(const l10n::Catalogue& l10n);

  // The row under the pointer, or -1.
  int hoveredRow() const { return hoveredRow_; }
  // The "more" button's square in the viewport for a row (empty when the
  // row shows none).
  QRect moreButtonRect(int row) const;
  // The menu of the last opening, until it closes (tests).
  Future<void> lastMenu() const { return lastMenu_; }
  // How far a row's selection fill shows (0 to 1).
  double selectionShown(int row) const;
  // The colour a row's texts stand on: the view's base under the row's
  // hover and selection fills as they show now.
  QColor rowFill(const QStyleOptionViewItem& option, int row) const;

 protected:
  // Draws one cell's content inside `content` (the cell less its padding and,
  // in the last column, the "more" button's room), over the row's fills. By
  // default: the display text, plain, on one line.
  virtual void paintContent(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                            const QRect& content) const;
  // The desktop tokens of the view's theme, derived once per theme.
  const DesktopTokens& tokens() const;

 private:
  // A press, release or double click on the viewport; always consumed.
  bool mouseEvent(QMouseEvent* mouse);
  bool rowShowsMore(int row) const;
  bool rowSelected(int row) const;
  void setHoveredRow(int row);
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
  void openMenu(const QModelIndex& index, QPoint global);

  // The delegate is the view's child, so the view outlives it.
  QTableView* view_;
  // Compared with the watched object only: while the view is being
  // destroyed, its viewport still sends events through the filter.
  QPointer<QObject> viewportObject_;
  mutable std::shared_ptr<const Theme> tokensTheme_;
  mutable DesktopTokens tokens_;
  Options options_;
  QString moreLabel_;
  int hoveredRow_ = -1;
  int pressedRow_ = -1;
  QPoint pressedAt_;
  std::set<int> fadingIn_;
  std::set<int> fadingOut_;
  double fade_ = 1.0;
  QVariantAnimation* fadeAnimation_;
  Future<void> lastMenu_ = makeReadyFuture();
};

// `ink` moved toward `toward` just far enough that its contrast against
// `fill` (the ratio of their relative luminances, as WCAG defines it)
// reaches `contrast`; as it is when it already does. A coloured text keeps
// its colour where it can and stays readable over a row's tint.
QColor readableOver(QColor ink, QColor fill, QColor toward, double contrast);

// The column labels of a hover-row table, each where its column's texts
// are: kTextPadding in from the column's sides, `endInset` more at the row's
// two ends, and in the last column clear of the rows' "more" button when
// the rows have actions. A label the model aligns trailing (Qt::AlignTrailing
// in the header's TextAlignmentRole) ends where its column's texts end; the
// others start where theirs start. Leading and trailing follow the view's
// direction whatever the painter's (the application's). Small, semi-bold
// and muted between two hairlines, in the colours of the theme in effect.
class HoverRowHeader final : public QHeaderView {
 public:
  struct Options {
    // Room at the row's start and end beyond the cells' padding.
    int endInset = 0;
    // The last column keeps the "more" button's room.
    bool actionsRoom = false;
  };

  // Becomes `view`'s horizontal header.
  HoverRowHeader(Options options, QTableView* view);

  // Where the label of `logical` is drawn in a section at `rect`.
  QRect labelRect(const QRect& rect, int logical) const;

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logical) const override;

 private:
  Options options_;
};

}  // namespace qm::ui
