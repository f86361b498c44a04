/*
 * Draws a screen with four faces in one stack: loading, empty, a board with cards and a table, and
 * a split view with a list beside one item's detail. The view model holds the state; its onChanged
 * callback leads to render(), which rebuilds the widgets of the face in use rather than updating
 * them. Clicks go back to the model, whose changes come round through render() again, so old
 * widgets are released with deleteLater() and handlers copy the ids they need. The two item models
 * live as long as the screen, while their list views and delegates are made anew with each build.
 * Passages between faces are pictures slid over widgets that are already in place.
 */
#include "app/ui/agent/agent_requests_screen.h"

#include <algorithm>
#include <cmath>

#include <QtCore/QEvent>
#include <QtCore/QAbstractListModel>
#include <QtCore/QPointer>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtGui/QShortcut>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyledItemDelegate>

#include "app/l10n/app_localizations.h"
#include "app/ui/agent/agent_widgets.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/pay/code_card.h"
#include "app/ui/qr/qr_encoder.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/motion.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/text_look.h"
#include "platform/async/event_loop.h"
#include "platform/async/timer.h"

namespace qm::ui {

using agent_widgets::PillTone;

using Kind = app::agent::BoardItem::Kind;
using Face = AgentRequestsScreenModel::Face;

namespace agent_requests_screen {

// The delegates place their texts at fixed offsets inside these heights, and buildBoard()
// multiplies the table's one to size the whole view, so a change here has to be checked against
// both.
constexpr int kTableRowHeight = 78;
constexpr int kListRowHeight = 58;
// The weights add up to 22, the divisor in cells(), and serve the header row as stretch factors
// too. Changing one means changing that divisor, or the cells no longer fill the row.
constexpr int kWeights[7] = {2, 4, 3, 3, 3, 3, 4};
constexpr int kGap = 12;

// The seven cells' rectangles inside a row.
std::array<QRect, 7> cells(const QRect& row, bool rightToLeft) {
  std::array<QRect, 7> out;
  // Takes off seven gaps of 12 and the 12 at both ends, then shares the rest by weight. A row 960
  // wide leaves 852: the first cell gets 852 * 2 / 22 = 77, the second 154, the third 116,
  // starting at 12, 101 and 267. Division rounds down, so a few pixels are left over at the end.
  const int usable = row.width() - 7 * kGap - 24;
  int x = row.left() + 12;
  for (int i = 0; i < 7; ++i) {
    const int w = usable * kWeights[i] / 22;
    QRect cell(x, row.top() + 8, w, row.height() - 16);
    // Mirrors the cell about the row's middle. In a row from 0 to 959 the first cell ends at 88,
    // so it moves to 959 - 88 = 871 and ends at 947, as far from the right edge as it was from the
    // left. The order of the array stays the same, so index 6 is the actions cell in both
    // directions.
    if (rightToLeft) cell.moveLeft(row.left() + row.right() - cell.right());
    out[std::size_t(i)] = cell;
    x += w + kGap;
  }
  return out;
}

QColor muted(const Theme& theme) { return qcolor(theme.colors.onSurfaceVariant); }

// Paints a rounded label 20 high, as wide as its text plus 18 but no wider than `at`. The flag
// `rtl` only says that the pill sits at the right end of `at`; the list's delegate passes it
// inverted to put a pill at the far end of the line. It leaves the painter's pen, brush and font
// changed, so callers set their own afterwards.
void paintPill(QPainter& p, const QRect& at, const QString& text, PillTone tone, const Theme& theme,
               const QFont& base, bool rtl) {
  const auto colours = agent_widgets::pillColors(theme.colors, tone);
  QFont font = base;
  font.setPixelSize(11);
  font.setWeight(QFont::DemiBold);
  const QFontMetrics fm(font);
  const int w = std::min(at.width(), fm.horizontalAdvance(text) + 18);
  // The 1 is added because QRect::right() is the last pixel inside, left + width - 1; without it
  // the pill would stop one pixel short of the edge.
  const QRect pill(rtl ? at.right() - w + 1 : at.left(), at.top(), w, 20);
  p.setPen(Qt::NoPen);
  p.setBrush(qcolor(colours.background));
  p.drawRoundedRect(pill, 10, 10);
  p.setPen(qcolor(colours.foreground));
  p.setFont(font);
  // A text 50 wide gets a pill of 68 and is drawn whole. In a cell 60 wide the pill is cut to 60
  // and the text is shortened to 44, which fits the 48 left between the insets.
  const QString shown = fm.horizontalAdvance(text) + 18 <= w ? text : fm.elidedText(text, Qt::ElideRight, w - 16);
  p.drawText(pill.adjusted(6, 0, -6, 0), Qt::AlignCenter, shown);
}

// Makes a wrapping label whose text is set as plain text, so markup in a name or a note is shown
// and not interpreted. `outside` sends the value through outsideText() instead of fromUtf8();
// callers use it for titles, details and values that can hold words from elsewhere.
QLabel* text(QWidget* parent, const std::string& value, TextRole role, std::optional<int> weight = std::nullopt,
             bool mutedText = false, bool outside = false) {
  auto* l = new QLabel(parent);
  l->setWordWrap(true);
  if (mutedText) {
    // The muted colour is given as a function of the theme and not as a finished colour, so the
    // look can be worked out for whichever theme applies.
    setTextLook(l, role, weight, [](const Theme& theme) { return qcolor(theme.colors.onSurfaceVariant); });
  } else {
    setTextRole(l, role);
    if (weight) setTextWeight(l, *weight);
  }
  setPlainText(*l, outside ? outsideText(value) : fromUtf8(value));
  return l;
}

// The height of one line of `text` in `font`, fallback fonts included (the
// font's own metrics know only its own glyphs).
int lineHeight(const QFont& font, const QString& text) {
  // Lays out one line and rounds its height up, because a fraction cut off would clip the glyphs'
  // lowest pixels. An empty text can yield no valid line and counts as 0 here; the font's own
  // height is then the result.
  QTextLayout layout(text, font);
  layout.beginLayout();
  const QTextLine line = layout.createLine();
  const int height = line.isValid() ? int(std::ceil(line.height())) : 0;
  layout.endLayout();
  return std::max(QFontMetrics(font).height(), height);
}

// A label as a button shows it: "&" stands for itself, not for a shortcut.
QString buttonText(const std::string& label) { return fromUtf8(label).replace(QChar('&'), QStringLiteral("&&")); }

QPushButton* button(QWidget* parent, const std::string& label, ButtonKind kind) {
  auto* b = new QPushButton(buttonText(label), parent);
  setButtonKind(b, kind);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

// Empties a layout together with the layouts nested in it. Widgets go with deleteLater(), because
// the button whose click led to the rebuild can be among them and its signal is still being
// delivered. The layout items have no such tie and are deleted at once, a nested layout after its
// own contents have been taken out.
void clear(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    if (QLayout* l = item->layout()) clear(l);
    delete item;
  }
}

}  // namespace agent_requests_screen

namespace ars = agent_requests_screen;

// The rail beside one timeline step: its dot, and the line down to the
// next step.
class TimelineRail : public QWidget {
 public:
  TimelineRail(app::agent::StepStage stage, bool more, QWidget* parent)
      : QWidget(parent), stage_(stage), more_(more) {
    // The width is fixed but the height has only a minimum, so the grid stretches the rail to the
    // height of the step's text beside it.
    setFixedWidth(14);
    setMinimumHeight(22);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto theme = themeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF dot(2, 5, 10, 10);
    if (more_) {
      p.setPen(QPen(qcolor(theme->colors.outlineVariant), 1.5));
      // The line starts 2 below the dot and runs to the widget's bottom, at the dot's centre (x =
      // 7). The grid that holds the rails has no vertical spacing, so the line reaches the next
      // step's cell however tall this step is.
      p.drawLine(QPointF(7, dot.bottom() + 2), QPointF(7, height()));
    }
    using S = app::agent::StepStage;
    if (stage_ == S::todo) {
      p.setPen(QPen(qcolor(theme->colors.outline), 1.5));
      p.setBrush(Qt::NoBrush);
      // Half the pen's width of 1.5 is taken off each side, since a stroke is centred on its path.
      // The ring then covers the same 10 by 10 circle as the filled dots.
      p.drawEllipse(dot.adjusted(0.75, 0.75, -0.75, -0.75));
    } else {
      p.setPen(Qt::NoPen);
      p.setBrush(qcolor(stage_ == S::done ? theme->colors.primary : theme->colors.tertiary));
      p.drawEllipse(dot);
    }
  }

 private:
  app::agent::StepStage stage_;
  bool more_;
};

// ---- the table ---------------------------------------------------------------

class RequestTableModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  // Replaces the rows inside a model reset, so an attached view drops its old indexes and asks for
  // the count again.
  void setRows(std::vector<std::shared_ptr<const RequestRowTexts>> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
  }
  // Does not check the index: the delegate passes the row of an index that came from this model.
  const RequestRowTexts& row(int i) const { return *rows_[std::size_t(i)]; }
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const auto& r = *rows_[std::size_t(index.row())];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
      // The delegate paints from row() and does not use this role. The joined line gives the row
      // one text for assistive technology, which cannot read the painted cells.
      return fromUtf8(r.amount + " · " + r.forText + " · " + r.ref + " · " + r.pill);
    }
    return {};
  }

 private:
  std::vector<std::shared_ptr<const RequestRowTexts>> rows_;
};

// Paints one table row by hand into the rectangles of cells() and finds out what a click fell on
// from the same rectangles, so drawing and clicking agree in both reading directions. It keeps no
// state per row; the outcome of a click goes to `act_` as an item id and a number from hit().
class RequestTableDelegate : public QStyledItemDelegate {
 public:
  RequestTableDelegate(RequestTableModel* rows, std::function<void(const std::string&, int)> act, QObject* parent)
      : QStyledItemDelegate(parent), rows_(rows), act_(std::move(act)) {}

  // 0: open, 1: the first action button (copy link or view payment), 2: the menu.
  static int hit(const RequestRowTexts& row, const QRect& rect, QPoint at, bool rightToLeft) {
    // In a row 960 wide starting at 0, the actions cell runs from 779 to 932. A click at x = 910
    // is the menu, one at 800 is the text button if the row has one, and one at 300 opens the
    // item. In a row without a text button, that part of the cell opens the item too.
    const auto cells = ars::cells(rect, rightToLeft);
    const QRect actions = cells[6];
    if (!actions.contains(at)) return 0;
    const bool menu = rightToLeft ? at.x() < actions.left() + 32 : at.x() > actions.right() - 32;
    if (menu) return 2;
    return (row.copyLink || row.viewPayment) ? 1 : 0;
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto& r = rows_->row(index.row());
    const auto theme = themeOf(option.widget);
    const auto tokens = DesktopTokens::of(*theme);
    const bool rtl = option.direction == Qt::RightToLeft;
    // Saved and restored, since the view hands the same painter to one row after another and a
    // left-over font, pen or render hint would show in the next.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_MouseOver) p->fillRect(option.rect, qcolor(tokens.hover));
    p->setPen(qcolor(tokens.border));
    p->drawLine(option.rect.topLeft(), option.rect.topRight());
    const auto cells = ars::cells(option.rect, rtl);
    const QColor normal = qcolor(theme->colors.onSurface);
    const QColor quiet = ars::muted(*theme);
    const QColor lead = r.muted ? quiet : normal;
    // Absolute sides: without AlignAbsolute the painter flips them again for
    // a text that is itself right to left, putting Arabic at the cell's left.
    const Qt::Alignment align = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop | Qt::AlignAbsolute;
    QFont base = option.font;
    // Amount, bold monospaced.
    QFont mono = base;
    mono.setFamily(QStringLiteral("monospace"));
    // The style hint lets Qt pick some fixed-pitch font on a system that has no family of this
    // name.
    mono.setStyleHint(QFont::Monospace);
    QFont bold = mono;
    bold.setWeight(QFont::Bold);
    p->setFont(bold);
    p->setPen(lead);
    p->drawText(cells[0], align, fromUtf8(r.amount));
    // For: two lines at most.
    p->setFont(base);
    const QFontMetrics fm(base);
    const QString note = outsideText(r.forText);
    // Takes the first line of the note and shortens it to twice the cell's width, so that it wraps
    // into two lines at most. The 8 allows for space lost where the first line breaks: a cell 154
    // wide gives 300.
    const QString cut = fm.elidedText(note.section(QChar('\n'), 0, 0), Qt::ElideRight, cells[1].width() * 2 - 8);
    p->drawText(cells[1], align | Qt::TextWordWrap, cut);
    // Ref, muted monospaced at 13.
    QFont small = mono;
    small.setPixelSize(13);
    p->setFont(small);
    p->setPen(quiet);
    p->drawText(cells[2], align, fromUtf8(r.ref));
    // Agent.
    p->setFont(base);
    p->setPen(lead);
    p->drawText(cells[3], align, fm.elidedText(outsideText(r.agent), Qt::ElideRight, cells[3].width()));
    // Status: the pill, then progress and other wallets.
    ars::paintPill(*p, cells[4], fromUtf8(r.pill), r.tone, *theme, base, rtl);
    // Below the pill the contents stack from the top: `y` starts 4 under the pill's 20 and each
    // part present moves it down by its own height. A missing bar or line therefore leaves no
    // hole.
    int y = cells[4].top() + 24;
    QFont tiny = base;
    tiny.setPixelSize(11);
    p->setFont(tiny);
    if (r.progress) {
      const int trackWidth = std::min(120, cells[4].width());
      const QRect track(rtl ? cells[4].right() + 1 - trackWidth : cells[4].left(), y, trackWidth, 4);
      p->setPen(Qt::NoPen);
      p->setBrush(qcolor(DesktopTokens::of(*theme).border));
      p->drawRoundedRect(track, 2, 2);
      QRect fill = track;
      // The progress is taken as a fraction from 0 to 1 and is not limited here: 0.5 of a track
      // 116 wide fills 58. In a right-to-left row the filled part is moved to the track's right
      // end, so it grows in the reading direction.
      fill.setWidth(int(track.width() * *r.progress));
      if (rtl) fill.moveRight(track.right());
      p->setBrush(qcolor(theme->colors.primary));
      p->drawRoundedRect(fill, 2, 2);
      y += 6;
    }
    p->setPen(quiet);
    // Each line as tall as its script needs: Arabic and Thai glyphs come from
    // fallback fonts taller than the Latin one, and a fixed height cut them off.
    if (r.paidOfWanted) {
      const QString text = fromUtf8(*r.paidOfWanted);
      const int line = ars::lineHeight(tiny, text);
      p->drawText(QRect(cells[4].left(), y, cells[4].width(), line), align | Qt::TextDontClip, text);
      y += line;
    }
    if (r.paidInto) {
      const int line = ars::lineHeight(tiny, fromUtf8(*r.paidInto));
      p->drawText(QRect(cells[4].left(), y, cells[4].width(), line), align | Qt::TextDontClip,
                  QFontMetrics(tiny).elidedText(fromUtf8(*r.paidInto), Qt::ElideRight, cells[4].width()));
    }
    // When.
    p->setFont(base);
    p->setPen(lead);
    p->drawText(cells[5], align, fromUtf8(r.when));
    p->setFont(tiny);
    p->setPen(quiet);
    p->drawText(cells[5].adjusted(0, 20, 0, 0), align, fromUtf8(r.whenDetail));
    // Actions: the text button, then ⋯.
    const l10n::Formats formats = formatsOf_ ? formatsOf_() : l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en"));
    const l10n::AppLocalizations t(formats.words());
    p->setFont(base);
    p->setPen(qcolor(theme->colors.primary));
    // Keeps 36 free at the end of the cell: 32 for the menu's dots and a small gap, so that a long
    // wrapped label does not run under them. The two labels below share this rectangle, so a row
    // with both flags set would show one on top of the other.
    const QRect act = rtl ? cells[6].adjusted(36, 0, 0, 0) : cells[6].adjusted(0, 0, -36, 0);
    if (r.copyLink) p->drawText(act, align | Qt::TextWordWrap, fromUtf8(t.agentRequestsCopyLink()));
    if (r.viewPayment) p->drawText(act, align | Qt::TextWordWrap, fromUtf8(t.agentRequestsViewPayment()));
    p->setPen(quiet);
    // The dots are drawn in a box 20 high at the top of the cell, but hit() accepts the whole
    // height of the cell above and below this box, which makes a larger target.
    const QRect dots = rtl ? QRect(cells[6].left(), cells[6].top(), 32, 20)
                           : QRect(cells[6].right() - 32, cells[6].top(), 32, 20);
    p->drawText(dots, Qt::AlignCenter, QStringLiteral("⋯"));
    p->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    // The height does not depend on the row, which lets buildBoard() turn on uniform item sizes
    // and compute the view's height by multiplication.
    return {AgentRequestsScreenModel::kTableWidth, ars::kTableRowHeight};
  }

  bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    // Acts when the button is released; other events are returned as not handled, so the view goes
    // on with its own treatment of them.
    if (event->type() != QEvent::MouseButtonRelease) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const auto& r = rows_->row(index.row());
    // Taken before the call: the screen's notice may make the rows anew
    // inside it.
    const std::string id = r.id;
    // Uses the option's rectangle and direction, the same inputs paint() gets, so a click is
    // measured against the cells as they were drawn.
    const int action = hit(r, option.rect, mouse->position().toPoint(), option.direction == Qt::RightToLeft);
    act_(id, action);
    return true;
  }

  // Asked at each paint and not stored as a value, so the action labels follow the language in
  // use. When it is not set, paint() falls back to English; buildBoard() sets it right after
  // making the delegate.
  std::function<l10n::Formats()> formatsOf_;

 private:
  RequestTableModel* rows_;
  std::function<void(const std::string&, int)> act_;
};

// ---- the list beside the detail -----------------------------------------------

class RequestListModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  // A heading row carries only its title.
  struct Row {
    bool heading = false;
    std::string headingText;
    ListRowTexts item;
  };
  void setRows(std::vector<Row> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
  }
  const Row& row(int i) const { return rows_[std::size_t(i)]; }
  // A valid parent has no children: this is a flat list, and a view that asks below a row has to
  // get 0.
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const auto& r = rows_[std::size_t(index.row())];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
      // A heading has no item, so its own title is the text; an item's line joins title and
      // subtitle.
      return fromUtf8(r.heading ? r.headingText : r.item.title + " · " + r.item.subtitle);
    }
    return {};
  }

 private:
  std::vector<Row> rows_;
};

// Paints two kinds of rows, headings and items, and opens the item that is clicked. An item's line
// is laid out from both ends: the icon square at the start, the amount with its pill at the far
// end, and the texts in what remains between them.
class RequestListDelegate : public QStyledItemDelegate {
 public:
  RequestListDelegate(RequestListModel* rows, std::function<void(const std::string&)> open, QObject* parent)
      : QStyledItemDelegate(parent), rows_(rows), open_(std::move(open)) {}

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto& row = rows_->row(index.row());
    const auto theme = themeOf(option.widget);
    const auto tokens = DesktopTokens::of(*theme);
    const bool rtl = option.direction == Qt::RightToLeft;
    const Qt::Alignment start = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    QFont base = option.font;
    if (row.heading) {
      QFont f = base;
      f.setPixelSize(11);
      f.setWeight(QFont::DemiBold);
      f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
      p->setFont(f);
      p->setPen(qcolor(theme->colors.tertiary));
      // The heading stands at the bottom of its row, 4 above the edge, so it sits nearer to the
      // items it names than to those before it.
      p->drawText(option.rect.adjusted(14, 0, -14, -4), start | Qt::AlignBottom,
                  fromUtf8(row.headingText).toUpper());
      p->restore();
      return;
    }
    const auto& r = row.item;
    // The mark comes from the row's own data and not from the view's selection state, so it
    // survives the list view being made anew. It wins over the hover colour.
    if (r.selected) {
      p->fillRect(option.rect, qcolor(tokens.selection));
    } else if (option.state & QStyle::State_MouseOver) {
      p->fillRect(option.rect, qcolor(tokens.hover));
    }
    QRect inner = option.rect.adjusted(14, 8, -14, -8);
    // Requests have no icon square, so their texts start at the row's edge. For the other kinds
    // the square takes 28 and a gap of 10, which is the 38 taken off `inner` below.
    if (r.kind != Kind::request) {
      const QRect square = rtl ? QRect(inner.right() - 28, inner.top() + 6, 28, 28)
                               : QRect(inner.left(), inner.top() + 6, 28, 28);
      const Color fill = r.kind == Kind::approval ? theme->colors.tertiaryContainer : theme->colors.secondaryContainer;
      p->setPen(Qt::NoPen);
      p->setBrush(qcolor(fill));
      p->drawRoundedRect(square, 6, 6);
      // The inset of 5 on each side leaves 28 - 10 = 18, the size the icon is asked for, so it is
      // drawn without scaling.
      p->drawPixmap(square.adjusted(5, 5, -5, -5), IconProvider::pixmap(r.kind == Kind::approval ? "clock" : "document",
                                                                        18, option.widget));
      inner = rtl ? inner.adjusted(0, 0, -38, 0) : inner.adjusted(38, 0, 0, 0);
    }
    QFont mono = base;
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    mono.setWeight(QFont::Bold);
    const QFontMetrics mm(mono);
    // With a pill the column is at least 96 wide, so that a short amount does not squeeze the pill
    // below it. An amount 70 wide gives 96 + 4 = 100 with a pill and 74 without one.
    const int amountWidth = std::max(mm.horizontalAdvance(fromUtf8(r.amount)), r.pill ? 96 : 0) + 4;
    const QRect amountRect = rtl ? QRect(inner.left(), inner.top(), amountWidth, 20)
                                 : QRect(inner.right() - amountWidth, inner.top(), amountWidth, 20);
    // The texts get what the amount leaves, less a gap of 8, and both lines are shortened to this
    // width; a long title cannot run into the amount.
    const QRect textRect = rtl ? inner.adjusted(amountWidth + 8, 0, 0, 0) : inner.adjusted(0, 0, -amountWidth - 8, 0);
    QFont title = base;
    title.setWeight(QFont::DemiBold);
    p->setFont(title);
    p->setPen(qcolor(theme->colors.onSurface));
    p->drawText(textRect, start | Qt::AlignTop,
                QFontMetrics(title).elidedText(outsideText(r.title), Qt::ElideRight, textRect.width()));
    QFont sub = base;
    sub.setPixelSize(12);
    p->setFont(sub);
    p->setPen(ars::muted(*theme));
    p->drawText(textRect.adjusted(0, 22, 0, 0), start | Qt::AlignTop,
                QFontMetrics(sub).elidedText(outsideText(r.subtitle), Qt::ElideRight, textRect.width()));
    p->setFont(mono);
    p->setPen(qcolor(theme->colors.onSurface));
    // The amount is aligned to the end of the line, against the texts, so amounts of different
    // lengths line up at the row's far edge.
    p->drawText(amountRect, (rtl ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignTop | Qt::AlignAbsolute, fromUtf8(r.amount));
    if (r.pill) {
      const QRect pillAt(amountRect.left(), amountRect.top() + 20, amountRect.width(), 20);
      // The direction is passed inverted on purpose: left to right, the pill belongs at the right
      // end, under the amount's last digit, and right to left at the left end.
      ars::paintPill(*p, pillAt, fromUtf8(*r.pill), r.tone, *theme, base, !rtl);
    }
    p->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    // Headings are 30 high and items 58, which is why the list view, unlike the table, must not be
    // told that its items have uniform sizes.
    return {AgentRequestsScreenModel::kListWidth, rows_->row(index.row()).heading ? 30 : ars::kListRowHeight};
  }

  bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem&, const QModelIndex& index) override {
    if (event->type() != QEvent::MouseButtonRelease) return false;
    const auto& row = rows_->row(index.row());
    // A click on a heading is reported as handled but opens nothing; its item is empty and has no
    // id to open.
    if (row.heading) return true;
    // Taken before the call: opening makes the rows anew inside it.
    const std::string id = row.item.id;
    open_(id);
    return true;
  }

 private:
  RequestListModel* rows_;
  std::function<void(const std::string&)> open_;
};

// ---- the screen --------------------------------------------------------------

AgentRequestsScreen::AgentRequestsScreen(std::unique_ptr<AgentRequestsScreenModel> model,
                                         AgentRequestsScreenPorts ports, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), ports_(std::move(ports)) {
  // Builds the stack's four pages once; later renders replace what is inside them and switch
  // between them, but the pages themselves stay.
  setObjectName("agentRequestsScreen");
  // The screen itself can take the focus, so that keyPressEvent() gets Escape even when no control
  // inside has it.
  setFocusPolicy(Qt::StrongFocus);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  stack_ = new QStackedWidget(this);
  column->addWidget(stack_);

  loading_ = new QWidget(stack_);
  auto* spin = new QVBoxLayout(loading_);
  auto* bar = new QProgressBar(loading_);
  // A range from 0 to 0 makes Qt's progress bar a busy indicator with no known end.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedWidth(160);
  bar->setAccessibleName(QStringLiteral("…"));
  spin->addStretch(1);
  spin->addWidget(bar, 0, Qt::AlignCenter);
  spin->addStretch(1);
  stack_->addWidget(loading_);

  emptyArea_ = new QScrollArea(stack_);
  emptyArea_->setWidgetResizable(true);
  emptyArea_->setFrameShape(QFrame::NoFrame);
  stack_->addWidget(emptyArea_);

  boardArea_ = new QScrollArea(stack_);
  boardArea_->setWidgetResizable(true);
  boardArea_->setFrameShape(QFrame::NoFrame);
  stack_->addWidget(boardArea_);

  // Both models belong to the screen and not to a view, because each build makes a new list view
  // and sets it on the same model.
  tableModel_ = new RequestTableModel(this);
  listModel_ = new RequestListModel(this);

  split_ = new QWidget(stack_);
  stack_->addWidget(split_);
  // Called before the model has started so that the list column, the back row and the detail area
  // exist from the beginning. It stops after making this frame unless the face is already the
  // split one.
  buildSplit();

  QPointer<AgentRequestsScreen> self(this);
  // Set before start(), so that a change reported from inside start() is drawn as well. The
  // render() after it shows the first state even if start() reports nothing.
  model_->onChanged = [self] {
    if (self) self->render();
  };
  model_->start();
  render();
}

AgentRequestsScreen::~AgentRequestsScreen() {
  // The callback is taken away before end(), since the guarded pointer in it is still set while
  // this destructor runs. A change reported by end() would otherwise render a screen that is being
  // destroyed.
  model_->onChanged = nullptr;
  model_->end();
}

// Asks relative to the screen, so the answer holds even while the screen itself is hidden. It is
// false when the split view is not the stack's current page; resizeEvent() asks only while that
// face is shown.
bool AgentRequestsScreen::listShown() const { return listColumn_ && listColumn_->isVisibleTo(this); }

const app::PaymentRequest* AgentRequestsScreen::requestById(const std::string& id) const {
  // Looks for the request by its item id and gives null when it is no longer there, for instance
  // after a list changed between drawing and click. The pointer is for use at once and not for
  // keeping: requestAction() copies the request before it calls the model.
  for (const auto& r : model_->requests()) {
    if (app::agent::requestItemId(r) == id) return &r;
  }
  return nullptr;
}

void AgentRequestsScreen::requestAction(const std::string& id, int action) {
  const auto* request = requestById(id);
  if (!request) return;
  const app::PaymentRequest r = *request;
  // The numbers are those of the table delegate's hit(): 0 opens the item, 1 is the text button,
  // and anything else falls through to the menu.
  if (action == 0) {
    model_->open(id);
    return;
  }
  if (action == 1) {
    // What the text button does is decided from the request's status at the time of the click, not
    // from the flags the row was drawn with.
    if (r.requestStatus() == app::PaymentRequestStatus::open) {
      model_->copyLink(r);
    } else {
      model_->openPayment(r);
    }
    return;
  }
  const l10n::AppLocalizations t(model_->formatsNow().words());
  auto* menu = new QMenu(this);
  // popup() returns while the menu is still open, so nobody is left to delete it here; it deletes
  // itself on closing. Its actions hold a guarded pointer to the screen and their own copy of the
  // id or request, since the table can be rebuilt meanwhile.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<AgentRequestsScreen> self(this);
  menu->addAction(fromUtf8(t.agentRequestsDetails()), this, [self, id] {
    if (self) self->model_->open(id);
  });
  menu->addAction(fromUtf8(t.agentRequestsShowQr()), this, [self, r] {
    if (self) self->showQr(r);
  });
  menu->addAction(fromUtf8(t.agentRequestsCopyLink()), this, [self, r] {
    if (self) self->model_->copyLink(r);
  });
  // Only an open request offers cancelling, and the action leads to the question in askCancel(),
  // not straight to the model.
  if (r.requestStatus() == app::PaymentRequestStatus::open) {
    QAction* cancel = menu->addAction(fromUtf8(t.agentRequestsCancelRequest()), this, [self, r] {
      if (self) self->askCancel(r);
    });
    cancel->setObjectName("agentRequestsMenuCancel");
  }
  menu->popup(QCursor::pos());
}

namespace agent_requests_screen {

// Both curves run from 0 to 1. Halfway, at 0.5, easing out has reached 1 - 0.125 = 0.875 while
// easing in is at 0.125, so the entering face is nearly in place while the leaving one has hardly
// begun to fade.
double easeOutCubic(double t) { return 1 - std::pow(1 - t, 3); }
double easeInCubic(double t) { return t * t * t; }

// A passage between two faces, drawn over them from pictures of both: the
// entering one fades in while it slides from its side to its place, eased
// out; the leaving one fades out while it slides toward its side, eased in.
// Its time is the loop's clock; the real widgets are in place beneath from
// the start, and the pictures let the pointer through to them.
class FaceTransition final : public QWidget {
 public:
  FaceTransition(QWidget* parent, const QRect& area, QPixmap leaving, QPixmap entering, double leavingTo,
                 double enteringFrom, Duration length, QColor background)
      : QWidget(parent),
        leaving_(std::move(leaving)),
        entering_(std::move(entering)),
        leavingTo_(leavingTo),
        enteringFrom_(enteringFrom),
        length_(length),
        background_(background) {
    setObjectName("agentRequestsTransition");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(area);
    // The time is read from the event loop and not from a wall clock, so progress() and the timer
    // share one clock. Without a loop the start is zero, and progress() counts the passage as
    // finished.
    start_ = EventLoop::current() ? EventLoop::current()->now() : Duration();
    QPointer<FaceTransition> self(this);
    // The timer only asks for repaints; the position is worked out from the time passed. A late or
    // dropped tick therefore makes the motion coarser but not longer. The first tick at or after
    // the end removes the widget.
    frames_ = Timer::periodic(Duration::milliseconds(16), [self] {
      if (!self) return;
      if (self->progress() >= 1.0) {
        self->finish();
        return;
      }
      self->update();
    });
    show();
    raise();
  }
  ~FaceTransition() override { frames_.cancel(); }

  Duration length() const { return length_; }
  double progress() const {
    const EventLoop* loop = EventLoop::current();
    // A length of zero or less counts as done, which also keeps the division below from dividing
    // by zero.
    if (loop == nullptr || length_.inMicroseconds() <= 0) return 1.0;
    const double done = double((loop->now() - start_).inMicroseconds()) / double(length_.inMicroseconds());
    // Limited to 0 to 1, so a tick after the end cannot push the pictures past their places. After
    // 140 of 280 ms the result is 0.5.
    return std::clamp(done, 0.0, 1.0);
  }
  // Turns progress into opacities and shifts, the shifts as fractions of the width. With the
  // leaving face going to -0.04 and the entering one coming from 0.06, progress 0.5 gives shifts
  // of -0.04 * 0.125 = -0.005 and 0.06 * 0.125 = 0.0075: on a width of 1000, 5 to the left and 7.5
  // to the right. paintEvent() and the screen's transitionFrame() both read it here.
  AgentRequestsTransitionFrame frame() const {
    const double p = progress();
    const double in = easeOutCubic(p);
    const double out = easeInCubic(p);
    AgentRequestsTransitionFrame f;
    f.length = length_;
    f.leavingOpacity = 1.0 - out;
    f.leavingShift = leavingTo_ * out;
    f.enteringOpacity = in;
    f.enteringShift = enteringFrom_ * (1.0 - in);
    return f;
  }
  // Jumps to the end: the real faces show.
  void finish() {
    frames_.cancel();
    // Hidden at once but deleted later, because this can run inside the widget's own timer
    // callback. Until it is deleted, the hidden state is what tells finishTransitions() and
    // transitionFrame() that it no longer counts.
    hide();
    deleteLater();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AgentRequestsTransitionFrame f = frame();
    // Shifts are toward the right; a right-to-left page mirrors them.
    const double right = layoutDirection() == Qt::RightToLeft ? -1.0 : 1.0;
    QPainter painter(this);
    // The background is filled first, since the real widgets beneath already show the final state
    // and would shine through the half-transparent pictures.
    painter.fillRect(rect(), background_);
    painter.setOpacity(f.leavingOpacity);
    painter.drawPixmap(QPointF(width() * f.leavingShift * right, 0), leaving_);
    painter.setOpacity(f.enteringOpacity);
    painter.drawPixmap(QPointF(width() * f.enteringShift * right, 0), entering_);
  }

 private:
  QPixmap leaving_;
  QPixmap entering_;
  double leavingTo_;
  double enteringFrom_;
  Duration length_;
  QColor background_;
  Duration start_;
  Timer frames_;
};

}  // namespace agent_requests_screen

bool AgentRequestsScreen::motionIsReduced() const {
  // A port given by the owner of the screen decides; without one the general setting of the style
  // does.
  return ports_.reducedMotion ? ports_.reducedMotion() : motionReduced();
}

void AgentRequestsScreen::finishTransitions() {
  // The passage has no meta-object of its own: found by its type.
  for (auto* child : findChildren<QWidget*>("agentRequestsTransition")) {
    auto* running = dynamic_cast<ars::FaceTransition*>(child);
    // A passage that has finished stays a child until it is deleted, so hidden ones are passed
    // over and not finished twice.
    if (running != nullptr && !running->isHidden()) running->finish();
  }
}

// Gives the state of the running passage, or nothing when the faces are at rest. startTransition()
// ends the earlier passage before it makes a new one, so the first one found that is not hidden is
// the current one.
std::optional<AgentRequestsTransitionFrame> AgentRequestsScreen::transitionFrame() const {
  for (auto* child : findChildren<QWidget*>("agentRequestsTransition")) {
    const auto* running = dynamic_cast<const ars::FaceTransition*>(child);
    if (running != nullptr && !running->isHidden()) return running->frame();
  }
  return std::nullopt;
}

void AgentRequestsScreen::startTransition(QWidget* over, QWidget* entering, const QPixmap& leaving, double leavingTo,
                                          double enteringFrom, Duration length) {
  // Ends an earlier passage first; two at once would lie over each other, the older one showing a
  // face that has already gone.
  finishTransitions();
  QWidget* host = over->parentWidget();
  // Without a loop there is no clock to move by: the end state at once.
  if (host == nullptr || EventLoop::current() == nullptr) return;
  // A page that has just been built may not have the stack's size yet, and its picture would then
  // be taken at the wrong size. When `entering` is `over` itself, it already has its place.
  if (entering != over) entering->setGeometry(QRect(QPoint(0, 0), over->size()));
  const QPixmap to = entering->grab();
  // The new widget is not kept in a field: `host` owns it and it deletes itself at the end. It is
  // a sibling of `over` with the same geometry, so it covers exactly that part and leaves the list
  // in place when only the detail changes.
  new ars::FaceTransition(host, over->geometry(), leaving, to, leavingTo, enteringFrom, length,
                          qcolor(DesktopTokens::of(*themeOf(this)).background));
}

// Brings the widgets in line with the model. The order matters: remember the old face and item,
// take the picture of what is shown, rebuild, switch the page, and only then start the passage,
// which takes its second picture from the rebuilt face. It runs on a change of the model, on
// showing and on a change of language.
void AgentRequestsScreen::render() {
  const Face face = model_->face();
  const Face before = shownFace_;
  const std::optional<std::string> openBefore = shownOpen_;
  shownOpen_ = model_->openItem();
  shownFace_ = face;
  // The face that leaves, pictured before anything is rebuilt: the board
  // and the split view pass into each other in 280 ms, another item's
  // detail cross-fades in 180 ms; at once when motion is reduced.
  const bool moves = isVisible() && !motionIsReduced();
  // Stays null when nothing is to move, and the branches below test that to decide whether a
  // passage starts. First showing, a hidden screen, reduced motion and passages from or to the
  // loading and empty faces all leave it null.
  QPixmap leaving;
  if (moves && before == Face::board && face == Face::split) leaving = boardArea_->grab();
  if (moves && before == Face::split && face == Face::board) leaving = split_->grab();
  // A render that leaves the same item open, such as a new status of it, does not count as a
  // change of detail and swaps without a fade.
  const bool detailChanges = moves && before == Face::split && face == Face::split && openBefore != shownOpen_;
  if (detailChanges) leaving = detailArea_->grab();
  setAccessibleName(fromUtf8(model_->heading()));
  boardArea_->setAccessibleName(accessibleName());
  emptyArea_->setAccessibleName(accessibleName());
  switch (face) {
    case Face::loading:
      stack_->setCurrentWidget(loading_);
      break;
    case Face::empty:
      // The old page is taken out first, because setWidget() would delete it on the spot, possibly
      // while a click on its button is still being handled.
      if (emptyArea_->widget()) emptyArea_->takeWidget()->deleteLater();
      emptyArea_->setWidget(emptyView());
      stack_->setCurrentWidget(emptyArea_);
      break;
    case Face::board:
      buildBoard();
      stack_->setCurrentWidget(boardArea_);
      // Going back to the board, the split view leaves toward the right by 6 percent of the width
      // while the board comes from 4 percent to the left. Opening an item uses the same numbers
      // the other way round, so the two passages read as opposite directions.
      if (!leaving.isNull()) startTransition(stack_, boardArea_, leaving, 0.06, -0.04, Duration::milliseconds(280));
      break;
    case Face::split:
      buildSplit();
      stack_->setCurrentWidget(split_);
      // Between two items there is no shift, only the fade, and it covers the detail area alone.
      if (!leaving.isNull() && detailChanges) {
        startTransition(detailArea_, detailArea_, leaving, 0.0, 0.0, Duration::milliseconds(180));
      } else if (!leaving.isNull()) {
        startTransition(stack_, split_, leaving, -0.04, 0.06, Duration::milliseconds(280));
      }
      // The focus is taken once, at the first split view that is visible, so that Escape works
      // without a click. Doing it at each render would take the focus from a control in use
      // whenever the model changes.
      if (!focusedOnce_ && isVisible()) {
        focusedOnce_ = true;
        setFocus(Qt::OtherFocusReason);
      }
      break;
  }
}

QWidget* AgentRequestsScreen::emptyView() {
  const l10n::AppLocalizations t(model_->formatsNow().words());
  // One page serves two cases: with no agents it invites to connect one, otherwise it says that
  // there are no requests. The flag picks the heading and the button's label; the rest is the
  // same.
  const bool noAgents = model_->noAgents();
  auto* page = new QWidget();
  page->setObjectName("agentRequestsEmpty");
  auto* outer = new QHBoxLayout(page);
  auto* body = new QWidget(page);
  body->setMaximumWidth(760);
  outer->addStretch(1);
  // The stretch of 10 against 1 on either side gives the body most of the width until it reaches
  // its maximum; the space beyond that is shared by the sides, which keeps it in the middle.
  outer->addWidget(body, 10);
  outer->addStretch(1);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(24, 48, 24, 48);
  column->setSpacing(14);
  auto* badge = new QLabel(body);
  badge->setFixedSize(56, 56);
  badge->setAlignment(Qt::AlignCenter);
  IconProvider::setPixmap(badge, "agent", 30);
  badge->setAutoFillBackground(true);
  setThemedPalette(badge, {{QPalette::Window, &ColorScheme::primaryContainer}});
  column->addWidget(badge, 0, Qt::AlignHCenter);
  auto* heading = ars::text(body, noAgents ? t.agentRequestsEmptyNoAgents() : t.agentRequestsEmptyNoRequests(),
                            TextRole::headlineSmall, 700);
  heading->setObjectName("agentRequestsEmptyHeading");
  heading->setAlignment(Qt::AlignHCenter);
  column->addWidget(heading);
  auto* intro = ars::text(body, t.agentRequestsEmptyIntro(), TextRole::bodyMedium, std::nullopt, true);
  intro->setAlignment(Qt::AlignHCenter);
  intro->setMaximumWidth(520);
  auto* introRow = new QHBoxLayout();
  introRow->addStretch(1);
  introRow->addWidget(intro, 10);
  introRow->addStretch(1);
  column->addLayout(introRow);
  auto* tilesRow = new QHBoxLayout();
  tilesRow->setSpacing(12);
  struct Tile {
    const char* icon;
    std::string title;
    std::string text;
  };
  const Tile tiles[] = {{"clock", t.agentRequestsEmptyApprovals(), t.agentRequestsEmptyApprovalsText()},
                        {"document", t.agentRequestsEmptyDrafts(), t.agentRequestsEmptyDraftsText()},
                        {"north-east", t.agentRequestsPaymentRequests(), t.agentRequestsEmptyRequestsText()}};
  for (const auto& tile : tiles) {
    auto* inner = new QWidget();
    auto* lines = new QVBoxLayout(inner);
    lines->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(inner);
    IconProvider::setPixmap(icon, tile.icon, 20);
    lines->addWidget(icon);
    lines->addWidget(ars::text(inner, tile.title, TextRole::titleSmall, 600));
    lines->addWidget(ars::text(inner, tile.text, TextRole::bodySmall, std::nullopt, true));
    // Takes up the height left under a short text, so the tiles' icons and titles stay level at
    // the top when one text wraps to more lines than another.
    lines->addStretch(1);
    tilesRow->addWidget(new agent_widgets::AgentPanel(inner, QMargins(14, 12, 14, 12), std::nullopt, std::nullopt, body), 1);
  }
  column->addLayout(tilesRow);
  auto* connect = ars::button(body, noAgents ? t.agentRequestsConnectAgent() : t.agentRequestsAgentSettings(),
                              ButtonKind::filled);
  connect->setObjectName("agentRequestsEmptyAction");
  QObject::connect(connect, &QPushButton::clicked, this, [this] {
    if (ports_.openAccess) ports_.openAccess();
  });
  column->addWidget(connect, 0, Qt::AlignHCenter);
  // Without a way to the access screen the button is left out.
  connect->setVisible(static_cast<bool>(ports_.openAccess));
  column->addStretch(1);
  return page;
}

QWidget* AgentRequestsScreen::tiles() {
  auto* row = new QWidget();
  const bool inRow = AgentRequestsScreenModel::tilesInRow(width());
  // Remembered so that resizeEvent() can compare and rebuild the board when the tiles should
  // change between row and column, and not at every pixel of a resize.
  tilesInRow_ = inRow;
  QBoxLayout* layout = inRow ? static_cast<QBoxLayout*>(new QHBoxLayout(row)) : new QVBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  for (const auto& tile : model_->tiles()) {
    auto* t = new agent_widgets::SummaryTile(fromUtf8(tile.label), fromUtf8(tile.value), fromUtf8(tile.caption),
                                             tile.highlighted, row);
    layout->addWidget(t, 1);
  }
  return row;
}

// Makes one card with its two answers. The same widgets serve approvals and drafts; the kind
// chooses the icon, the colours and which calls of the model the buttons make.
QWidget* AgentRequestsScreen::needsYouCard(const NeedsYouCard& card) {
  auto* inner = new QWidget();
  auto* row = new QHBoxLayout(inner);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* icon = new QLabel(inner);
  icon->setFixedSize(36, 36);
  icon->setAlignment(Qt::AlignCenter);
  IconProvider::setPixmap(icon, card.kind == Kind::approval ? "clock" : "document", 20);
  icon->setAutoFillBackground(true);
  setThemedPalette(icon, {{QPalette::Window, card.kind == Kind::approval ? &ColorScheme::tertiaryContainer
                                                                         : &ColorScheme::secondaryContainer}});
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* lines = new QVBoxLayout();
  lines->setSpacing(2);
  lines->addWidget(ars::text(inner, card.line, TextRole::titleSmall, 600, false, true));
  if (!card.detail.empty()) lines->addWidget(ars::text(inner, card.detail, TextRole::bodySmall, std::nullopt, true, true));
  auto* note = ars::text(inner, card.note, TextRole::bodySmall);
  if (card.kind == Kind::approval) {
    setTextLook(note, TextRole::bodySmall, std::nullopt, [](const Theme& theme) { return qcolor(theme.colors.tertiary); });
  }
  lines->addWidget(note);
  row->addLayout(lines, 1);
  auto* amount = ars::text(inner, card.amount + " " + card.unit, TextRole::titleLarge, 700);
  amount->setWordWrap(false);
  row->addWidget(amount, 0, Qt::AlignVCenter);
  auto* secondary = ars::button(inner, card.secondary, ButtonKind::outlined);
  auto* primary = ars::button(inner, card.primary, ButtonKind::filled);
  // Both buttons are switched together from the card's data, so the model can hold off either
  // answer for a card.
  secondary->setEnabled(card.enabled);
  primary->setEnabled(card.enabled);
  secondary->setObjectName(QString::fromStdString("card-secondary-" + card.id));
  primary->setObjectName(QString::fromStdString("card-primary-" + card.id));
  row->addWidget(secondary, 0, Qt::AlignVCenter);
  row->addWidget(primary, 0, Qt::AlignVCenter);
  // Copied out of the card, which belongs to a list made for this one build and is gone by the
  // time a button is pressed.
  const std::string id = card.id;
  const Kind kind = card.kind;
  QPointer<AgentRequestsScreen> self(this);
  // An approval's id goes to the model as it is; a draft's loses its first two characters first,
  // so an id of two marks and 42 is passed as 42. A draft's id therefore has to be at least two
  // characters long, since substr() throws when the start lies past the end.
  connect(secondary, &QPushButton::clicked, this, [self, id, kind] {
    if (!self) return;
    if (kind == Kind::approval) {
      self->model_->answer(id, app::agent::AgentApprovalAnswer::no);
    } else {
      (void)self->model_->decline(id.substr(2));
    }
  });
  connect(primary, &QPushButton::clicked, this, [self, id, kind] {
    if (!self) return;
    if (kind == Kind::approval) {
      (void)self->model_->approve(id);
    } else {
      (void)self->model_->send(id.substr(2));
    }
  });
  auto* panel = new agent_widgets::AgentPanel(inner, QMargins(14, 12, 14, 12), std::nullopt, std::nullopt);
  panel->setCursor(Qt::PointingHandCursor);
  panel->setObjectName(QString::fromStdString("card-" + id));
  return panel;
}

// Builds a whole new page and swaps it in at the end, so the old page stays until the new one is
// complete. It runs at each render of the board and when a resize changes how the tiles lie.
void AgentRequestsScreen::buildBoard() {
  const l10n::Formats formats = model_->formatsNow();
  const l10n::AppLocalizations t(formats.words());
  const int scrollY = boardArea_->verticalScrollBar() ? 0 : 0;
  (void)scrollY;
  auto* page = new QWidget();
  page->setObjectName("agentRequestsBoard");
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(24, 20, 24, 24);
  column->setSpacing(16);

  auto* header = new QHBoxLayout();
  auto* titles = new QVBoxLayout();
  titles->addWidget(ars::text(page, model_->heading(), TextRole::headlineSmall, 700));
  titles->addWidget(ars::text(page, model_->intro(), TextRole::bodyMedium, std::nullopt, true));
  header->addLayout(titles, 1);
  header->addWidget(new agent_widgets::StatusPill(fromUtf8(model_->accessPill()), model_->accessTone(), page), 0,
                    Qt::AlignTop);
  column->addLayout(header);
  column->addWidget(tiles());

  const auto cards = model_->needsYouCards();
  // The label about the order, and the tertiary colour of the section's title, appear only when
  // there are cards; without any, the section shows the all-clear lines instead.
  auto* accent = cards.empty() ? nullptr : new QLabel(fromUtf8(t.agentRequestsOldestFirst()));
  if (accent) setTextLook(accent, TextRole::labelSmall, std::nullopt, [](const Theme& th) { return qcolor(th.colors.tertiary); });
  column->addWidget(new agent_widgets::SectionLabel(
      fromUtf8(t.agentRequestsNeedsYou()),
      cards.empty() ? std::nullopt : std::optional<ThemeColour>(&ColorScheme::tertiary), accent, page));
  if (cards.empty()) {
    auto* clear = new QHBoxLayout();
    auto* check = new QLabel(page);
    IconProvider::setPixmap(check, "check", 20);
    clear->addWidget(check, 0, Qt::AlignTop);
    auto* words = new QVBoxLayout();
    words->addWidget(ars::text(page, t.agentRequestsAllClear(), TextRole::bodyMedium, 700));
    words->addWidget(ars::text(page, t.agentRequestsAllClearText(), TextRole::bodySmall, std::nullopt, true));
    clear->addLayout(words, 1);
    column->addLayout(clear);
  }
  for (const auto& card : cards) {
    auto* panel = needsYouCard(card);
    panel->setParent(page);
    column->addWidget(panel);
  }

  // The tabs.
  auto* tabs = new QWidget(page);
  auto* tabRow = new QHBoxLayout(tabs);
  tabRow->setContentsMargins(0, 0, 0, 0);
  tabRow->setSpacing(0);
  const auto labels = model_->tabLabels();
  for (std::size_t i = 0; i < labels.size(); ++i) {
    auto* b = new QPushButton(ars::buttonText(labels[i]), tabs);
    b->setCheckable(true);
    markChip(b);
    // The joined shape depends on the place: of three labels the first is the start, the last the
    // end and the second the middle.
    setButtonJoin(b, i == 0 ? ButtonJoin::start : i + 1 == labels.size() ? ButtonJoin::end : ButtonJoin::middle);
    b->setChecked(std::size_t(model_->tab()) == i);
    b->setObjectName(QString("requestTab-%1").arg(i));
    // The index doubles as the enum value, here and in the checked state above, so the model's
    // labels must come in the order of the enum.
    const auto tab = static_cast<app::agent::RequestTab>(i);
    connect(b, &QPushButton::clicked, this, [this, tab] { model_->setTab(tab); });
    tabRow->addWidget(b);
  }
  column->addWidget(new agent_widgets::SectionLabel(fromUtf8(t.agentRequestsPaymentRequests()), std::nullopt, tabs, page));

  // The table, 960 wide at least, scrolling sideways below.
  auto* tableArea = new QScrollArea(page);
  tableArea->setObjectName("agentRequestsTableArea");
  tableArea->setFrameShape(QFrame::NoFrame);
  tableArea->setWidgetResizable(true);
  // The area scrolls sideways only. Up and down the board's own area scrolls, which works because
  // the table is given the height of all its rows.
  tableArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tableArea->setFocusPolicy(Qt::NoFocus);
  auto* tablePanel = new QWidget();
  tablePanel->setMinimumWidth(AgentRequestsScreenModel::kTableWidth);
  auto* tableColumn = new QVBoxLayout(tablePanel);
  tableColumn->setContentsMargins(0, 0, 0, 0);
  tableColumn->setSpacing(0);
  auto* head = new QWidget(tablePanel);
  head->setFixedHeight(30);
  auto* headRow = new QHBoxLayout(head);
  // The margins, the gap and the stretch factors repeat what cells() uses, so that the headings
  // stand over the painted columns. The seventh heading is empty and only holds the place of the
  // actions.
  headRow->setContentsMargins(12, 0, 12, 0);
  headRow->setSpacing(ars::kGap);
  const std::string heads[] = {t.agentRequestsColAmount(), t.agentRequestsColFor(), t.agentRequestsColRef(),
                               t.agentRequestsColAgent(),  t.agentRequestsColStatus(), t.agentRequestsColWhen(), ""};
  for (int i = 0; i < 7; ++i) {
    auto* h = ars::text(head, heads[i], TextRole::labelSmall, 600, true);
    h->setWordWrap(false);
    headRow->addWidget(h, ars::kWeights[i]);
  }
  tableColumn->addWidget(head);
  // The list view of the old page can still be attached to this model and gets the reset too. When
  // the build was set off by a click in that view, its delegate is still on the stack, which is
  // why it copied the id beforehand.
  tableModel_->setRows(model_->tableRows());
  table_ = new QListView(tablePanel);
  table_->setObjectName("agentRequestsTable");
  table_->setAccessibleName(fromUtf8(t.agentRequestsPaymentRequests()));
  table_->setModel(tableModel_);
  // Owned by the table view, so it goes with the page; the item model it points to lives longer.
  auto* delegate = new RequestTableDelegate(
      tableModel_, [this](const std::string& id, int action) { requestAction(id, action); }, table_);
  delegate->formatsOf_ = [this] { return model_->formatsNow(); };
  table_->setItemDelegate(delegate);
  table_->setUniformItemSizes(true);
  // Without mouse tracking the view hears of moves only while a button is held, and the hover
  // colour would not follow the pointer.
  table_->setMouseTracking(true);
  table_->setFrameShape(QFrame::NoFrame);
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  const int rows = tableModel_->rowCount();
  // High enough for all rows, so the view has nothing to scroll itself: 5 rows give 5 * 78 + 2 =
  // 392.
  table_->setFixedHeight(std::max(0, rows) * ars::kTableRowHeight + 2);
  table_->setVisible(rows > 0);
  tableColumn->addWidget(table_);
  if (const auto message = model_->tableMessage()) {
    auto* m = ars::text(tablePanel, *message, TextRole::bodyMedium, std::nullopt, true);
    m->setObjectName("agentRequestsTableMessage");
    m->setContentsMargins(12, 16, 12, 16);
    tableColumn->addWidget(m);
  }
  tableArea->setWidget(tablePanel);
  // Taken from the panel's size hint after the table and any message are in it; measured earlier,
  // the height would leave them out.
  tableArea->setFixedHeight(tablePanel->sizeHint().height() + 18);
  column->addWidget(new agent_widgets::AgentPanel(tableArea, QMargins(0, 0, 0, 0), std::nullopt, std::nullopt, page));

  auto* footer = new QHBoxLayout();
  footer->addWidget(ars::text(page, model_->footerText(), TextRole::bodySmall, std::nullopt, true), 1);
  auto* toggle = ars::button(page, model_->showAllLabel(), ButtonKind::text);
  toggle->setObjectName("agentRequestsShowAll");
  connect(toggle, &QPushButton::clicked, this, [this] { model_->toggleShowAll(); });
  footer->addWidget(toggle);
  column->addLayout(footer);
  column->addStretch(1);

  // Read before the old page is taken out, since the bar's range collapses without a page. It is
  // set again after the new page is in, and the bar limits it to the new range if the page has
  // become shorter.
  const int keep = boardArea_->verticalScrollBar()->value();
  if (QWidget* old = boardArea_->takeWidget()) old->deleteLater();
  boardArea_->setWidget(page);
  // Labels of names, figures and times align by the reading direction, not by their own text's.
  agent_widgets::alignLabels(page);
  boardArea_->verticalScrollBar()->setValue(keep);
}

void AgentRequestsScreen::buildSplit() {
  // The frame is made on the first call alone: the list column, the row with the way back for
  // narrow panes, and the detail area. Later calls find the layout in place and renew what is
  // inside.
  if (!split_->layout()) {
    auto* row = new QHBoxLayout(split_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    listColumn_ = new QWidget(split_);
    listColumn_->setObjectName("agentRequestsListColumn");
    listColumn_->setFixedWidth(AgentRequestsScreenModel::kListWidth);
    auto* lc = new QVBoxLayout(listColumn_);
    lc->setContentsMargins(0, 12, 0, 0);
    row->addWidget(listColumn_);
    auto* right = new QVBoxLayout();
    right->setContentsMargins(0, 0, 0, 0);
    narrowBack_ = new QWidget(split_);
    auto* nb = new QHBoxLayout(narrowBack_);
    nb->setContentsMargins(16, 12, 16, 0);
    right->addWidget(narrowBack_);
    detailArea_ = new QScrollArea(split_);
    detailArea_->setWidgetResizable(true);
    detailArea_->setFrameShape(QFrame::NoFrame);
    detailArea_->setFocusPolicy(Qt::NoFocus);
    right->addWidget(detailArea_, 1);
    row->addLayout(right, 1);
  }
  // While another face is shown there is no detail to fill in, and the constructor's early call
  // ends here.
  if (model_->face() != Face::split) return;
  const l10n::AppLocalizations t(model_->formatsNow().words());
  // Decides between two arrangements. With enough width the list stands beside the detail and
  // carries the way back; otherwise the list is hidden and the narrow row above the detail carries
  // it.
  const bool beside = AgentRequestsScreenModel::listBeside(width());

  // The list column.
  auto* lc = static_cast<QVBoxLayout*>(listColumn_->layout());
  ars::clear(lc);
  auto* back = ars::button(listColumn_, t.agentRequestsAllRequests(), ButtonKind::text);
  back->setObjectName("agentRequestsBack");
  back->setIcon(IconProvider::icon("arrow-back"));
  connect(back, &QPushButton::clicked, this, [this] { model_->back(); });
  lc->addWidget(back, 0, Qt::AlignLeading);
  auto* chips = new QHBoxLayout();
  chips->setContentsMargins(12, 0, 12, 0);
  const auto labels = model_->filterLabels();
  for (std::size_t i = 0; i < labels.size(); ++i) {
    auto* chip = new QPushButton(ars::buttonText(labels[i]), listColumn_);
    chip->setCheckable(true);
    markChip(chip);
    chip->setChecked(std::size_t(model_->listFilter()) == i);
    // As with the board's tabs, the index is the enum value, so the labels must come in the order
    // of the filter's values.
    const auto filter = static_cast<app::agent::ListFilter>(i);
    connect(chip, &QPushButton::clicked, this, [this, filter] { model_->setListFilter(filter); });
    chips->addWidget(chip);
  }
  chips->addStretch(1);
  lc->addLayout(chips);
  std::vector<RequestListModel::Row> rows;
  bool needsHeading = false;
  bool requestsHeading = false;
  // Puts a heading before the first item of each group. An approval, a draft and two requests
  // become six rows: heading, two items, heading, two items. The flags are set once and never
  // cleared, so the items have to arrive grouped; a waiting item after the requests would land
  // under the second heading.
  for (const auto& item : model_->listRows()) {
    const bool waiting = item.kind != Kind::request;
    if (waiting && !needsHeading) {
      needsHeading = true;
      rows.push_back({true, t.agentRequestsNeedsYou(), {}});
    }
    if (!waiting && !requestsHeading) {
      requestsHeading = true;
      rows.push_back({true, t.agentRequestsPaymentRequests(), {}});
    }
    rows.push_back({false, {}, item});
  }
  listModel_->setRows(std::move(rows));
  list_ = new QListView(listColumn_);
  list_->setObjectName("agentRequestsList");
  list_->setAccessibleName(fromUtf8(t.agentRequestsAllRequests()));
  list_->setModel(listModel_);
  list_->setItemDelegate(new RequestListDelegate(listModel_, [this](const std::string& id) { model_->open(id); }, list_));
  list_->setMouseTracking(true);
  list_->setFrameShape(QFrame::NoFrame);
  lc->addWidget(list_, 1);
  // Headings are added only along with an item, so a count of 0 means that the filter lets nothing
  // through.
  if (listModel_->rowCount() == 0) {
    lc->addWidget(ars::text(listColumn_, t.agentRequestsNothingHere(), TextRole::bodyMedium, std::nullopt, true));
  }
  listColumn_->setVisible(beside);

  auto* nb = static_cast<QHBoxLayout*>(narrowBack_->layout());
  ars::clear(nb);
  // The button is made only when it is needed, under the same object name as the one in the list
  // column, so a search by that name among visible widgets works in either arrangement.
  if (!beside) {
    auto* narrow = ars::button(narrowBack_, t.agentRequestsAllRequests(), ButtonKind::text);
    narrow->setObjectName("agentRequestsBack");
    narrow->setIcon(IconProvider::icon("arrow-back"));
    connect(narrow, &QPushButton::clicked, this, [this] { model_->back(); });
    nb->addWidget(narrow, 0, Qt::AlignLeading);
    nb->addStretch(1);
  }
  narrowBack_->setVisible(!beside);

  // The detail, drawn anew.
  if (QWidget* old = detailArea_->takeWidget()) old->deleteLater();
  // With no detail to show, the area is left empty, as its old contents have been taken out above.
  if (const auto d = model_->detail()) {
    auto* holder = new QWidget();
    auto* h = new QHBoxLayout(holder);
    h->setContentsMargins(24, 16, 24, 24);
    detail_ = detailView(*d);
    detail_->setMaximumWidth(AgentRequestsScreenModel::kDetailMaxWidth);
    // The detail fills the pane up to its widest; the space past that stays
    // at the end of the line (right, or left when right to left).
    h->addWidget(detail_, 1, Qt::AlignTop);
    h->addStretch(0);
    detailArea_->setWidget(holder);
    // A label aligns by its own text's direction: a name, an id or a time
    // in Latin letters or digits would sit at the left of a right-to-left
    // detail, away from its Arabic label.
    agent_widgets::alignLabels(holder);
  }
}

int AgentRequestsScreen::factsPerRow(int screenWidth) {
  // The room is the screen's width without the list, if it is shown, and without 72 for the space
  // around, but no more than the widest detail. A fact needs 220 plus a gap of 16, hence 236, and
  // the panel's margins take 24: a room of 528 gives (528 - 24) / 236 = 2. A very narrow screen
  // still gets 1, which also keeps the divisions by this number valid.
  const int room =
      std::min(AgentRequestsScreenModel::kDetailMaxWidth,
               screenWidth - (AgentRequestsScreenModel::listBeside(screenWidth) ? AgentRequestsScreenModel::kListWidth : 0) - 72);
  return std::max(1, (room - 24) / 236);
}

// Builds the detail from top to bottom: kind and status, amount, title, link with its code,
// timeline, facts and actions. It takes what it shows from `d`, and its handlers keep only the id,
// so they act on the request as it is when they are pressed.
QWidget* AgentRequestsScreen::detailView(const DetailTexts& d) {
  const l10n::AppLocalizations t(model_->formatsNow().words());
  auto* page = new QWidget();
  page->setObjectName("agentRequestsDetail");
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto* kind = new QHBoxLayout();
  kind->addWidget(ars::text(page, d.kindLabel, TextRole::labelLarge, 600, true));
  kind->addWidget(new agent_widgets::StatusPill(fromUtf8(d.pill), d.tone, page));
  kind->addStretch(1);
  column->addLayout(kind);
  auto* amount = new QHBoxLayout();
  auto* big = ars::text(page, d.amount, TextRole::displaySmall, 700);
  big->setObjectName("agentRequestsDetailAmount");
  amount->addWidget(big);
  if (d.unit) amount->addWidget(ars::text(page, *d.unit, TextRole::titleMedium, std::nullopt, true), 0, Qt::AlignBottom);
  amount->addStretch(1);
  column->addLayout(amount);
  auto* title = ars::text(page, d.title, TextRole::titleLarge, 600, false, true);
  title->setObjectName("agentRequestsDetailTitle");
  column->addWidget(title);
  column->addWidget(ars::text(page, d.subtitle, TextRole::bodyMedium, std::nullopt, true, true));
  // Only an item with a link gets the code and the copy buttons; for the others the whole panel is
  // left out.
  if (d.link) {
    auto* inner = new QWidget();
    auto* row = new QHBoxLayout(inner);
    auto* qr = new QrSquare(inner);
    qr->setSide(112);
    qr->setMatrix(QrEncoder::encode(*d.link));
    row->addWidget(qr, 0, Qt::AlignTop);
    auto* side = new QVBoxLayout();
    side->addWidget(ars::text(inner, t.agentRequestsPaymentLink(), TextRole::labelMedium, 600, true));
    // Selectable, and scrolling inside its line rather than widening the
    // detail.
    auto* link = new QLineEdit(fromUtf8(*d.link), inner);
    link->setReadOnly(true);
    link->setFrame(false);
    link->setObjectName("agentRequestsDetailLink");
    link->setAccessibleName(fromUtf8(t.agentRequestsPaymentLink()));
    // A link reads from left to right in any language; in a right-to-left page its punctuation
    // would otherwise be moved about.
    link->setLayoutDirection(Qt::LeftToRight);
    // Shows the start of the link; a text set in a line edit leaves the cursor at its end, and a
    // long link would appear scrolled to its tail.
    link->setCursorPosition(0);
    {
      QFont f = link->font();
      f.setStyleHint(QFont::Monospace);
      f.setFamily(QStringLiteral("monospace"));
      link->setFont(f);
    }
    side->addWidget(link);
    auto* buttons = new QHBoxLayout();
    auto* copy = ars::button(inner, t.agentRequestsCopyLink(), ButtonKind::outlined);
    auto* large = ars::button(inner, t.agentRequestsShowQrLarge(), ButtonKind::text);
    const std::string id = d.id;
    connect(copy, &QPushButton::clicked, this, [this, id] {
      // Looked up again at the click. If the request has gone from the model by then, nothing
      // happens.
      if (const auto* r = requestById(id)) model_->copyLink(*r);
    });
    connect(large, &QPushButton::clicked, this, [this, id] {
      if (const auto* r = requestById(id)) showQr(*r);
    });
    buttons->addWidget(copy);
    buttons->addWidget(large);
    buttons->addStretch(1);
    side->addLayout(buttons);
    row->addLayout(side, 1);
    column->addWidget(new agent_widgets::AgentPanel(inner, QMargins(12, 12, 12, 12), std::nullopt, std::nullopt, page));
  }
  column->addWidget(new agent_widgets::SectionLabel(fromUtf8(t.agentRequestsTimeline()), std::nullopt, nullptr, page));
  // The timeline: a rail of dots and lines beside the steps.
  auto* steps = new QWidget(page);
  auto* grid = new QGridLayout(steps);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(0);
  for (std::size_t i = 0; i < d.timeline.size(); ++i) {
    const auto& step = d.timeline[i];
    // The second argument says whether another step follows; the last rail draws its dot without a
    // line.
    auto* rail = new TimelineRail(step.stage, i + 1 < d.timeline.size(), steps);
    grid->addWidget(rail, int(i), 0);
    auto* lines = new QVBoxLayout();
    auto* stepTitle = new QLabel(steps);
    setPlainText(*stepTitle, fromUtf8(step.title));
    // The three looks match the rail's dots: steps still to come are quiet, the current one has
    // the tertiary colour, and finished ones are heavier in the normal colour.
    if (step.stage == app::agent::StepStage::todo) {
      setTextLook(stepTitle, TextRole::bodyMedium, std::nullopt,
                  [](const Theme& th) { return qcolor(th.colors.onSurfaceVariant); });
    } else if (step.stage == app::agent::StepStage::now) {
      setTextLook(stepTitle, TextRole::bodyMedium, 600, [](const Theme& th) { return qcolor(th.colors.tertiary); });
    } else {
      setTextLook(stepTitle, TextRole::bodyMedium, 600);
    }
    lines->addWidget(stepTitle);
    if (!step.detail.empty()) lines->addWidget(ars::text(steps, step.detail, TextRole::bodySmall, std::nullopt, true));
    grid->addLayout(lines, int(i), 1);
  }
  grid->setColumnStretch(1, 1);
  column->addWidget(steps);
  // The facts, 220 wide each, wrapping.
  auto* factsInner = new QWidget();
  auto* facts = new QGridLayout(factsInner);
  facts->setHorizontalSpacing(16);
  facts->setVerticalSpacing(10);
  // As many 220-wide facts on a line as the detail has room for.
  const int perRow = factsPerRow(width());
  // Remembered so that resizeEvent() rebuilds when another number of facts would fit on a line,
  // and not otherwise.
  factsPerRow_ = perRow;
  for (std::size_t i = 0; i < d.facts.size(); ++i) {
    auto* cell = new QWidget(factsInner);
    cell->setFixedWidth(220);
    auto* c = new QVBoxLayout(cell);
    c->setContentsMargins(0, 0, 0, 0);
    c->addWidget(ars::text(cell, d.facts[i].label, TextRole::labelSmall, 600, true));
    auto* value = ars::text(cell, d.facts[i].value, TextRole::bodyMedium, std::nullopt, false, true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (d.facts[i].mono) {
      QFont f = value->font();
      f.setStyleHint(QFont::Monospace);
      f.setFamily(QStringLiteral("monospace"));
      value->setFont(f);
    }
    c->addWidget(value);
    // Wrapped values take the height they need at the cell's width.
    cell->setMinimumHeight(c->totalHeightForWidth(220));
    facts->addWidget(cell, int(i) / perRow, int(i) % perRow, Qt::AlignTop | Qt::AlignLeading);
  }
  column->addWidget(new agent_widgets::AgentPanel(factsInner, QMargins(12, 12, 12, 12), std::nullopt, std::nullopt, page));
  // The actions, wrapping where a language's labels are too wide for one line
  // (one line would widen the detail past its pane).
  auto* actionsRow = new QWidget(page);
  auto* actions = new agent_widgets::FlowLayout(actionsRow, 8);
  for (const auto& a : d.actions) {
    // A plain dangerous action is a text button and an outlined one falls to the last case; both
    // get the error colours further down.
    const ButtonKind kindOf = a.look == ActionLook::filled    ? ButtonKind::filled
                              : a.look == ActionLook::text || a.look == ActionLook::danger ? ButtonKind::text
                                                                                           : ButtonKind::outlined;
    auto* b = ars::button(page, a.label, kindOf);
    b->setObjectName(QString("detailAction-%1").arg(int(a.action)));
    b->setEnabled(a.enabled);
    if (a.look == ActionLook::danger || a.look == ActionLook::dangerOutlined) {
      const auto theme = themeOf(this);
      setButtonColour(b, &ColorScheme::error, &ColorScheme::onError);
    }
    const DetailAction action = a.action;
    const std::string id = d.id;
    connect(b, &QPushButton::clicked, this, [this, action, id] {
      // Cancelling is the one action that does not go straight to the model: it asks first,
      // through askCancel().
      if (action == DetailAction::cancelRequest) {
        if (const auto* r = requestById(id)) askCancel(*r);
        return;
      }
      model_->act(action);
    });
    actions->addWidget(b);
  }
  column->addWidget(actionsRow);
  return page;
}

namespace {

// A dialog over the screen whose content holds nothing typed: made again in
// the language then in use on a change (the person may leave the pane for
// the language settings and come back to it), and closed by `close` from
// any of its makings.
struct ScreenDialog {
  // A shared cell holding a guarded pointer. The close function has to exist before the host does,
  // because the content's buttons are connected to it while the host is being made; copies of the
  // function share the cell and see the host once show() has filled it in. After the host is
  // deleted the pointer is null and closing again does nothing.
  std::shared_ptr<QPointer<OverlayHost>> host = std::make_shared<QPointer<OverlayHost>>();
  std::function<void()> close() const {
    return [host = host] {
      if (OverlayHost* h = *host) {
        // The focus is given back while the host is still shown; hiding it first would let Qt move
        // the focus to some other widget. Deletion is put off because the call usually comes from
        // a button inside the host.
        h->restoreFocus();
        h->hide();
        h->deleteLater();
      }
    };
  }
  void show(QWidget* over, std::function<QWidget*()> make, std::function<QString()> title, bool dismissible) const {
    OverlayOptions options;
    options.dismissible = dismissible;
    // The title is a function because the dialog is made again on a change of language; here it is
    // asked once for the name at opening.
    options.accessibleName = title();
    auto* shown = new OverlayHost(over, madeAgainOnLanguageChange(std::move(make), std::move(title)), options);
    *host = shown;
    // Escape or another dismissal takes the same path as the buttons, so the focus is given back
    // in these cases too.
    shown->onDismiss = close();
    shown->show();
    shown->raise();
    shown->focusContent();
  }
};

}  // namespace

void AgentRequestsScreen::showQr(const app::PaymentRequest& request) {
  const ScreenDialog dialog;
  const std::function<void()> close = dialog.close();
  // The dialog stays open after this method returns and can be rebuilt later, so the functions
  // below hold their own copy and not the caller's reference.
  const app::PaymentRequest r = request;
  // Makes the content from nothing and can be called more than once, so it must not keep widgets
  // from an earlier call. The language is read inside, which is what brings a rebuilt dialog into
  // the new one.
  auto make = [this, r, close]() -> QWidget* {
    const l10n::AppLocalizations t(model_->formatsNow().words());
    auto* content = new QWidget();
    content->setObjectName("agentRequestsQrDialog");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    column->addWidget(ars::text(content, t.agentRequestsRequestRef(r.ref), TextRole::titleLarge, 600));
    auto* white = new QWidget(content);
    white->setAutoFillBackground(true);
    QPalette pal = white->palette();
    // White in a dark theme as well: a scanner needs the code's dark squares on a light ground,
    // with a light margin around them.
    pal.setColor(QPalette::Window, Qt::white);
    white->setPalette(pal);
    auto* wl = new QVBoxLayout(white);
    wl->setContentsMargins(12, 12, 12, 12);
    auto* qr = new QrSquare(white);
    qr->setSide(260);
    qr->setMatrix(QrEncoder::encode(r.link));
    wl->addWidget(qr);
    column->addWidget(white, 0, Qt::AlignHCenter);
    auto* caption = ars::text(content, model_->qrCaption(r), TextRole::bodyMedium, std::nullopt, true, true);
    caption->setAlignment(Qt::AlignHCenter);
    column->addWidget(caption);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* copy = ars::button(content, t.agentRequestsCopyLink(), ButtonKind::text);
    auto* done = ars::button(content, t.commonDone(), ButtonKind::filled);
    done->setObjectName("agentRequestsQrDone");
    buttons->addWidget(copy);
    buttons->addWidget(done);
    column->addLayout(buttons);
    connect(copy, &QPushButton::clicked, this, [this, r] { model_->copyLink(r); });
    // The content is the connection's context, so the connection ends with that making of the
    // dialog.
    connect(done, &QPushButton::clicked, content, close);
    return content;
  };
  auto title = [this, r] {
    return fromUtf8(l10n::AppLocalizations(model_->formatsNow().words()).agentRequestsRequestRef(r.ref));
  };
  dialog.show(this, make, title, true);
}

void AgentRequestsScreen::askCancel(const app::PaymentRequest& request) {
  // Asks before cancelling, with a dialog built like the one for the code. Only the confirming
  // button reaches the model; the other button just closes.
  const ScreenDialog dialog;
  const std::function<void()> close = dialog.close();
  const app::PaymentRequest r = request;
  auto make = [this, r, close]() -> QWidget* {
    const l10n::AppLocalizations t(model_->formatsNow().words());
    auto* content = new QWidget();
    content->setObjectName("agentRequestsCancelDialog");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    column->addWidget(ars::text(content, model_->cancelTitle(r), TextRole::titleLarge, 600));
    column->addWidget(ars::text(content, t.agentRequestsCancelText(), TextRole::bodyMedium, std::nullopt, true));
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* keep = ars::button(content, t.agentRequestsKeepIt(), ButtonKind::text);
    keep->setObjectName("agentRequestsKeepIt");
    auto* cancel = ars::button(content, t.agentRequestsCancelRequest(), ButtonKind::filled);
    cancel->setObjectName("agentRequestsCancelConfirm");
    buttons->addWidget(keep);
    buttons->addWidget(cancel);
    column->addLayout(buttons);
    connect(keep, &QPushButton::clicked, content, close);
    connect(cancel, &QPushButton::clicked, this, [this, r, close] {
      // Closed before the model is called: cancelling can change the model and rebuild the screen,
      // and by then the dialog has given back the focus and is on its way out. The copied request
      // stays valid through the call.
      close();
      (void)model_->cancelConfirmed(r);
    });
    return content;
  };
  // Any other way of closing counts as no.
  dialog.show(this, make, [this, r] { return fromUtf8(model_->cancelTitle(r)); }, true);
}

void AgentRequestsScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Pictures of the old size would slide over the new one.
  finishTransitions();
  // The split view is rebuilt only when its arrangement would differ: the list appears or
  // disappears, or another number of facts fits on a line. Other changes of width are left to the
  // layouts, which spares the list's scroll position.
  if (shownFace_ == Face::split &&
      (AgentRequestsScreenModel::listBeside(width()) != listShown() || factsPerRow(width()) != factsPerRow_)) {
    buildSplit();
  }
  // The board likewise is built again only when the tiles change between row and column.
  if (shownFace_ == Face::board && AgentRequestsScreenModel::tilesInRow(width()) != tilesInRow_) {
    buildBoard();
  }
}

void AgentRequestsScreen::keyPressEvent(QKeyEvent* event) {
  // Escape goes back from the split view alone. On the other faces it is passed on, so a
  // surrounding pane can use it.
  if (event->key() == Qt::Key_Escape && shownFace_ == Face::split) {
    model_->back();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void AgentRequestsScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The words are set into the widgets when they are built, so a new language needs a full render.
  if (event->type() == QEvent::LanguageChange) render();
  if (event->type() == QEvent::LayoutDirectionChange) {
    // For a change of direction the layouts mirror themselves, and only the labels' alignment has
    // to be set again. An area without contents is passed over.
    for (QScrollArea* area : {boardArea_, detailArea_}) {
      if (area != nullptr && area->widget() != nullptr) agent_widgets::alignLabels(area->widget());
    }
  }
}

void AgentRequestsScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Renders made while the screen was hidden did not take the focus; this one does if the split
  // view is up. The face and item are normally the same as before, so no passage starts.
  render();
}

}  // namespace qm::ui
