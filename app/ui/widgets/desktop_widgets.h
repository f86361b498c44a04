#pragma once

// The shared desktop elements every pane draws with, all coloured from the
// desktop tokens and the theme's colour scheme:
//   - DesktopPanel: a framed block (surface fill, hairline border, corners of
//     8) with an optional header (an upper-case section label and an
//     optional text button) over its body; no title, no header. Its title
//     is never cut: where it does not fit beside the button's name, the
//     button is an arrow, and where it does not fit beside that, the title
//     takes the lines it needs.
//   - SectionLabel: an upper-case heading in the muted colour, elided, or in
//     as many lines as its text needs.
//   - StatusPill: a small rounded marker in one of four tones.
//   - ContactAvatar: a round picture or initial (the first whole character)
//     with an optional presence dot.
//   - Brc100Badge: marks the wallet that holds the BRC-100 payment key.
//   - HoverRow: a list row with hover and selection fills, a tap, and an
//     actions menu (right click, Control-click, the "more" button).
//   - showRowActions: the actions menu, opened without a nested loop.
// The rules live in app/ui/widgets/model/desktop_widget_rules.h.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QtCore/QMargins>
#include <QtCore/QPoint>
#include <QtCore/QStringList>
#include <QtGui/QImage>
#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>

#include "app/ui/widgets/model/desktop_widget_rules.h"
#include "platform/async/future.h"

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QVariantAnimation;

namespace qm::app {
struct Contact;
}
namespace qm::l10n {
class Catalogue;
}

namespace qm::ui {

class SectionLabel : public QWidget {
 public:
  explicit SectionLabel(const QString& text, QWidget* parent = nullptr);
  // The text as drawn: upper-cased.
  QString text() const { return text_; }
  // Shows another text (the same in another language).
  void setText(const QString& text);
  // With `wraps`, a text wider than the label is shown in lines, broken
  // after its " · " separators where it can (the separator at a break is
  // not drawn), else between words, else between characters; the label
  // asks for the lines' height at its width. Without (the default), one
  // line, cut with an ellipsis.
  void setWraps(bool wraps);
  // The lines as drawn at the present width.
  QStringList shownLines() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QFont labelFont() const;
  int heightOf(int lines) const;
  QString text_;
  bool wraps_ = false;
  // The number of lines the last layout asked the height of.
  int linesAsked_ = 1;
};

class DesktopPanel : public QFrame {
 public:
  struct Options {
    std::optional<QString> title;
    std::optional<QString> actionLabel;
    std::function<void()> onAction;
    QMargins padding;
    bool expand = false;
  };
  // Shows `child` (taken over) inside the panel.
  DesktopPanel(Options options, QWidget* child, QWidget* parent = nullptr);

  // The header (null without a title) and its button (null without one).
  QWidget* header() const { return header_; }
  QPushButton* actionButton() const { return action_; }
  QWidget* body() const { return body_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* header_ = nullptr;
  QPushButton* action_ = nullptr;
  QWidget* body_;
};

class StatusPill : public QWidget {
 public:
  StatusPill(const QString& label, PillTone tone, QWidget* parent = nullptr);
  PillTone tone() const { return tone_; }
  QString label() const { return label_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont pillFont() const;
  QString label_;
  PillTone tone_;
};

class ContactAvatar : public QWidget {
 public:
  // `contact` may be null; `online` none shows no dot.
  ContactAvatar(const app::Contact* contact, const QString& name, int size, std::optional<bool> online,
                QWidget* parent = nullptr);
  // The letter shown, or empty when a picture shows.
  QString letter() const { return letter_; }
  bool showsPicture() const { return !picture_.isNull(); }
  std::optional<bool> online() const { return online_; }

  // The dot's square within the avatar, for a layout direction.
  static QRectF dotRect(int size, Qt::LayoutDirection direction);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int size_;
  std::optional<bool> online_;
  QImage picture_;
  QString letter_;
};

class Brc100Badge : public QWidget {
 public:
  Brc100Badge(const l10n::Catalogue& l10n, bool compact, QWidget* parent = nullptr);
  QString text() const { return compact_ ? QStringLiteral("BRC") : QStringLiteral("BRC-100"); }
  bool compact() const { return compact_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont badgeFont() const;
  QMargins padding() const;
  bool compact_;
};

class HoverRow : public QWidget {
 public:
  struct Options {
    std::function<void()> onTap;
    bool selected = false;
    int height = 44;
    RowActions actions;
  };
  // Shows `child` (taken over) in a row. `l10n` gives the "more" button's
  // tooltip.
  HoverRow(const l10n::Catalogue& l10n, Options options, QWidget* child, QWidget* parent = nullptr);
  ~HoverRow() override;

  // The room a row with actions keeps at its end for the "more" button,
  // beside its content: a header over such rows keeps as much at its end so
  // its labels stand over the rows' texts.
  static constexpr int kActionsRoom = 24;

  void setSelected(bool selected);
  const HoverRowState& state() const { return state_; }
  // The "more" button (null without actions).
  QToolButton* moreButton() const { return more_; }
  // How far the selection's fill has faded in (0 to 1).
  double selectionShown() const { return selectionShown_; }
  // The menu of the last opening, until it closes (tests).
  Future<void> lastMenu() const { return lastMenu_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void openMenu(QPoint global);
  void placeMoreButton();
  void refreshMoreButton();

  Options options_;
  HoverRowState state_;
  QToolButton* more_ = nullptr;
  QVariantAnimation* fade_;
  double selectionShown_;
  bool pressedInside_ = false;
  Future<void> lastMenu_ = makeReadyFuture();
};

// Opens the actions menu at the global `position` over `parent`, one item
// per action in order, each 32 high with its 16-pixel icon. Completes when
// the menu has closed; the chosen action's onSelected runs after that, a
// dismissed menu calls nothing. Never a nested event loop.
Future<void> showRowActions(QWidget* parent, QPoint position, std::vector<RowAction> actions);

// The menu that showRowActions has open, or null (tests).
QMenu* openRowActionsMenu();

}  // namespace qm::ui
