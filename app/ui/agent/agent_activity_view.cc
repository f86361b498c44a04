/*
 * Shows what agents have done: spending against the limits, filters, a feed grouped by day and the
 * detail of the selected entry. The widgets are built once without text, and refresh() then fills
 * them from the model's view; the spend card and the detail are built anew at each refresh. Clicks
 * go to the model, whose listener leads back to refresh(), so the widgets hold no state of their
 * own that matters. The page's width decides whether the detail stands beside the feed or opens in
 * a sheet over the page. The functions at the end connect the model to services and navigation and
 * wrap the page for the shell or for a route.
 */
#include "app/ui/agent/agent_activity_view.h"

#include <algorithm>
#include <utility>

#include <QtCore/QAbstractListModel>
#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QStyledItemDelegate>

#include "app/agent/agent_access_service.h"
#include "app/models/db_service.h"
#include "app/services/startup/later_services.h"
#include "app/ui/agent/agent_widgets.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/file_panels.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/text_sides.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/error_message.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

using agent_widgets::AgentBadge;
using agent_widgets::AgentPanel;
using agent_widgets::PillTone;
using agent_widgets::SectionLabel;
using agent_widgets::StatusPill;

namespace agent_activity_view_detail {

// Only converts UTF-8. Where the words come from an agent, outsideText or setOutsideText is
// applied as well.
QString q(const std::string& text) { return fromUtf8(text); }

// Works on a copy of the theme's style, so the overrides stay local to the returned font. It
// serves the painting code, which draws text without a label that could carry a look.
QFont roleFont(const QWidget* widget, TextRole role, std::optional<int> weight = std::nullopt,
               std::optional<double> size = std::nullopt) {
  auto theme = themeOf(widget);
  TextStyle style = theme->text[role];
  if (weight) style.weight = *weight;
  if (size) style.size = *size;
  return fontFor(style, *theme);
}

QColor muted(const QWidget* widget) { return qcolor(DesktopTokens::of(*themeOf(widget)).mutedText); }

// Creates a plain-text label, so markup in the words is not interpreted. The muted colour is
// passed as a function of the theme rather than as a fixed colour, which lets the look be worked
// out again for another theme.
QLabel* label(const QString& text, TextRole role, QWidget* parent, std::optional<int> weight = std::nullopt,
              bool mutedText = false, bool wrap = false) {
  auto* l = new QLabel(parent);
  setPlainText(*l, text);
  l->setWordWrap(wrap);
  if (mutedText) {
    setTextLook(l, role, weight, [](const Theme& theme) { return qcolor(DesktopTokens::of(theme).mutedText); });
  } else {
    setTextLook(l, role, weight);
  }
  return l;
}

// A thin bar filled to the usage, coloured by how close the limit is.
class SpendBarLine : public QWidget {
 public:
  SpendBarLine(double fill, AgentSpendLevel level, QWidget* parent) : QWidget(parent), fill_(fill), level_(level) {
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  double fill() const { return fill_; }
  // Reads the theme at each call, so a repaint after a theme change gets the new colour. The
  // return after the switch gives a value the enum does not name the same colour as a low usage.
  QColor barColor() const {
    const ColorScheme& scheme = themeOf(this)->colors;
    switch (level_) {
      case AgentSpendLevel::reached: return qcolor(scheme.error);
      case AgentSpendLevel::near: return qcolor(scheme.tertiary);
      case AgentSpendLevel::below: return qcolor(scheme.primary);
    }
    return qcolor(scheme.primary);
  }

 protected:
  // Draws the empty track over the full width first and the filled part on top. The corner radius
  // of 3 is half the fixed height of 6, which gives round ends.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor(DesktopTokens::of(*themeOf(this)).border));
    painter.drawRoundedRect(QRectF(rect()), 3, 3);
    if (fill_ <= 0) return;
    // fill_ is a fraction of the width: 0.25 of a 200 pixel bar gives 50 pixels. In a
    // right-to-left layout the part is moved to the other end, so it covers 150 to 200 and grows
    // leftwards.
    QRectF filled(0, 0, width() * fill_, height());
    if (layoutDirection() == Qt::RightToLeft) filled.moveRight(width());
    painter.setBrush(barColor());
    painter.drawRoundedRect(filled, 3, 3);
  }

 private:
  double fill_;
  AgentSpendLevel level_;
};

// The feed's items: a day label, or an entry's row.
struct FeedItem {
  // Tells which of the other two fields counts: dayText when true, row when false. The unused one
  // stays empty.
  bool day = false;
  QString dayText;
  AgentActivityRow row;
};

constexpr int kRoleItem = Qt::UserRole + 1;
// These heights are used both for the delegate's size hints and for contentHeight(). The two must
// agree, because in the narrow layout the list gets exactly that height with no scroll bar, and
// taller rows would be cut off.
constexpr int kRowHeight = 60;
constexpr int kDayHeight = 32;

class FeedModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  // Replaces the whole list. A row that carries a day label yields two items, the label and then
  // itself, so three rows of which the first and third start a day become five items. The reset
  // calls must enclose the change, or the view would keep indexes into the old list.
  void setRows(const std::vector<AgentActivityRow>& rows) {
    beginResetModel();
    items_.clear();
    for (const AgentActivityRow& row : rows) {
      if (row.dayLabel) items_.push_back({true, q(*row.dayLabel).toUpper(), {}});
      items_.push_back({false, {}, row});
    }
    endResetModel();
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    // A flat list: an item has no children, so a valid parent gives 0 as Qt's models require.
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
  }
  // Provides text for reading aloud and for display. The delegate paints from the item itself
  // through item(), so changing this text changes what a screen reader says, not the look of a
  // row.
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const FeedItem& item = items_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
      if (item.day) return item.dayText;
      const AgentActivityRow& r = item.row;
      // Joins the parts in the order they appear in the row, skipping an empty second line or
      // amount so that no stray commas are read out. The client name is an agent's own text and is
      // therefore converted by outsideText.
      QStringList parts{q(r.time), outsideText(r.clientName), q(r.title)};
      if (!r.sub.empty()) parts << q(r.sub);
      parts << q(r.pill);
      if (!r.amount.empty()) parts << q(r.amount);
      return parts.join(QStringLiteral(", "));
    }
    return {};
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return {};
    const FeedItem& item = items_[static_cast<std::size_t>(index.row())];
    // A day label is enabled but not selectable, which marks it as a heading among the entries.
    return item.day ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  }
  // Does not check its argument. Callers must pass a row from 0 to rowCount() - 1, as
  // tapFeedItem() makes sure before calling.
  const FeedItem& item(int row) const { return items_[static_cast<std::size_t>(row)]; }
  // Searches for an entry by key and returns its place in the list with the day labels counted, or
  // -1 when it is not there. With a label at 0, key 7 at 1 and key 5 at 2, rowOf(5) gives 2.
  int rowOf(std::int64_t key) const {
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (!items_[i].day && items_[i].row.key == key) return static_cast<int>(i);
    }
    return -1;
  }
  // The height the list needs to show everything without scrolling. Two day labels and three
  // entries need 2 * 32 + 3 * 60 = 244 pixels.
  int contentHeight() const {
    int h = 0;
    for (const FeedItem& item : items_) h += item.day ? kDayHeight : kRowHeight;
    return h;
  }

 private:
  std::vector<FeedItem> items_;
};

// Paints the feed: day labels as section labels, rows with their time,
// badge, two lines, pill and amount.
class FeedDelegate : public QStyledItemDelegate {
 public:
  // Keeps plain pointers to both. The view is the delegate's parent and the page makes it the
  // model's parent too, so neither goes away while the delegate can still paint.
  FeedDelegate(FeedModel* model, QListView* view) : QStyledItemDelegate(view), model_(model), view_(view) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The rows take the viewport's width, whatever it is.
    (void)option;
    return QSize(1, model_->item(index.row()).day ? kDayHeight : kRowHeight);
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const FeedItem& item = model_->item(index.row());
    auto theme = themeOf(view_);
    const DesktopTokens tokens = DesktopTokens::of(*theme);
    const ColorScheme& scheme = theme->colors;
    const bool rtl = view_->layoutDirection() == Qt::RightToLeft;
    const QRect area = option.rect;
    // A rectangle given left to right inside the row, turned around in a
    // right-to-left layout.
    const auto place = [&](int x, int y, int w, int h) {
      // QRect::right() is the last pixel inside, hence the + 1. In a row from 0 to 599, the time
      // column with x = 12 and w = 44 lands at 12 in a left-to-right layout and at 599 + 1 - 12 -
      // 44 = 544 in a mirrored one.
      const int left = rtl ? area.right() + 1 - x - w : area.x() + x;
      return QRect(left, area.y() + y, w, h);
    };
    const int align = static_cast<int>(leadingSide(view_->layoutDirection()));
    const int trailing = static_cast<int>(rtl ? Qt::AlignLeft : Qt::AlignRight);
    // The view passes the same painter from item to item, so its state is saved here and restored
    // on both ways out, including the early return for day labels.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (item.day) {
      QFont font = roleFont(view_, TextRole::labelSmall, 600);
      font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
      painter->setFont(font);
      painter->setPen(qcolor(tokens.mutedText));
      painter->drawText(place(12, 10, area.width() - 24, kDayHeight - 12), align | Qt::AlignVCenter | Qt::TextSingleLine,
                        item.dayText);
      painter->restore();
      return;
    }
    const AgentActivityRow& row = item.row;
    // The selection comes from the row's data, since the list's own selection mode is off. It
    // takes precedence over the hover colour.
    if (row.selected) {
      painter->fillRect(area, qcolor(tokens.selection));
    } else if (option.state & QStyle::State_MouseOver) {
      painter->fillRect(area, qcolor(tokens.hover));
    }
    int x = 12;
    // Time.
    painter->setFont(monospaceFont(11));
    painter->setPen(qcolor(tokens.mutedText));
    painter->drawText(place(x, 0, 44, area.height()), align | Qt::AlignVCenter, q(row.time));
    // x runs along the row as parts are placed: 12 for the time, 64 for the badge and 104 for the
    // text lines. Widening one part moves the following ones by itself.
    x += 44 + 8;
    // Badge.
    const agent_widgets::PillColors badge = agent_widgets::badgeColors(scheme, row.clientId);
    const QRect circle = place(x, (area.height() - 28) / 2, 28, 28);
    painter->setPen(Qt::NoPen);
    painter->setBrush(qcolor(badge.background));
    painter->drawEllipse(circle);
    painter->setFont(roleFont(view_, TextRole::labelSmall, 700, 10.64));
    painter->setPen(qcolor(badge.foreground));
    painter->drawText(circle, Qt::AlignCenter, AgentBadge::initials(q(row.clientName)));
    x += 28 + 12;
    // Amount and pill from the far end.
    const int amountWidth = 92;
    QFont amountFont = monospaceFont(13);
    amountFont.setBold(true);
    amountFont.setStrikeOut(row.struck);
    // The amount's column is set aside even when the amount is empty, so the pills of different
    // rows end at the same edge.
    const QRect amountRect = place(area.width() - 12 - amountWidth, 0, amountWidth, area.height());
    if (!row.amount.empty()) {
      painter->setFont(amountFont);
      painter->setPen(row.struck ? qcolor(tokens.mutedText) : qcolor(scheme.onSurface));
      painter->drawText(amountRect, trailing | Qt::AlignVCenter, q(row.amount));
    }
    painter->setFont(roleFont(view_, TextRole::labelSmall, 600));
    const QFontMetrics pillMetrics = painter->fontMetrics();
    const QString pill = q(row.pill);
    // The pill fits its text plus 18 pixels of padding but stops at 190. A text 200 wide is
    // therefore cut with an ellipsis to 190 - 12 = 178 below.
    const int pillWidth = std::min(pillMetrics.horizontalAdvance(pill) + 18, 190);
    const int pillHeight = pillMetrics.height() + 6;
    // Counted back from the far end. In a row 800 wide with a pill of 80 this gives 800 - 12 - 92
    // - 10 - 80 = 606.
    const int pillX = area.width() - 12 - amountWidth - 10 - pillWidth;
    const QRect pillRect = place(pillX, (area.height() - pillHeight) / 2, pillWidth, pillHeight);
    const agent_widgets::PillColors tone = agent_widgets::pillColors(scheme, row.tone);
    painter->setPen(Qt::NoPen);
    painter->setBrush(qcolor(tone.background));
    painter->drawRoundedRect(QRectF(pillRect), pillHeight / 2.0, pillHeight / 2.0);
    painter->setPen(qcolor(tone.foreground));
    painter->drawText(pillRect, Qt::AlignCenter | Qt::TextSingleLine,
                      pillMetrics.elidedText(pill, Qt::ElideRight, pillWidth - 12));
    // The two lines.
    const int textWidth = std::max(0, pillX - 12 - x);
    QFont titleFont = roleFont(view_, TextRole::bodyMedium, row.quiet ? 400 : 600);
    const QFontMetrics titleMetrics(titleFont);
    painter->setFont(titleFont);
    painter->setPen(row.quiet ? qcolor(tokens.mutedText) : qcolor(scheme.onSurface));
    painter->drawText(place(x, 10, textWidth, titleMetrics.height()), align | Qt::AlignVCenter | Qt::TextSingleLine,
                      titleMetrics.elidedText(q(row.title), Qt::ElideRight, textWidth));
    QFont subFont = roleFont(view_, TextRole::bodySmall);
    const QFontMetrics subMetrics(subFont);
    painter->setFont(subFont);
    painter->setPen(qcolor(tokens.mutedText));
    // The second line starts 2 pixels below the first, which begins at 10 and is as tall as its
    // font. Both positions follow the font, so a larger one pushes the line down instead of
    // overlapping it.
    painter->drawText(place(x, 12 + titleMetrics.height(), textWidth, subMetrics.height()),
                      align | Qt::AlignVCenter | Qt::TextSingleLine,
                      subMetrics.elidedText(q(row.sub), Qt::ElideRight, textWidth));
    painter->restore();
  }

 private:
  FeedModel* model_;
  QListView* view_;
};

// The detail's shaded boxes (the agent's reason, the rule check).
class Box : public QFrame {
 public:
  Box(std::optional<agent_widgets::PillTone> tone, QWidget* parent) : QFrame(parent), tone_(tone) {}
  // With a tone the box takes the matching pill's background, which ties the rule check to the
  // status it explains. Without one it falls back to the neutral hover colour, as for the agent's
  // reason.
  QColor fill() const {
    auto theme = themeOf(this);
    if (tone_) return qcolor(agent_widgets::pillColors(theme->colors, *tone_).background);
    return qcolor(DesktopTokens::of(*theme).hover);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill());
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
  }

 private:
  std::optional<agent_widgets::PillTone> tone_;
};

}  // namespace agent_activity_view_detail

namespace agent_activity_view_detail {

// The detail inside the sheet, inset from its edges.
QWidget* sheetBody(QWidget* detail) {
  // Created without a parent: the scroll area it is set on takes ownership, and the detail goes
  // along as a child of this body.
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(20, 8, 20, 20);
  column->addWidget(detail);
  return body;
}

}  // namespace agent_activity_view_detail

namespace avd = agent_activity_view_detail;

AgentActivityPage::AgentActivityPage(std::unique_ptr<AgentActivityScreen> model, std::shared_ptr<Lifetime> life,
                                     QWidget* parent)
    : QWidget(parent), model_(std::move(model)), life_(std::move(life)) {
  setObjectName(QStringLiteral("agentActivityPage"));
  // The order counts. The widgets must exist before refresh() can fill them, and the listener is
  // attached before start() so that a change reported during the start is not missed. The last
  // refresh() draws the state even if start() reported nothing.
  build();
  listener_ = model_->addListener([this] { refresh(); });
  model_->start();
  refresh();
}

// Ends the shared lifetime and removes the listener while model_ still exists, because members are
// destroyed only after this body. A late notification can then no longer call refresh() on a page
// being taken down.
AgentActivityPage::~AgentActivityPage() {
  if (life_) life_->end();
  model_->removeListener(listener_);
  if (openMenu_) openMenu_->deleteLater();
}

// Makes the two faces of the stack, the loading bar and the content, along with their connections.
// Texts are left empty here on purpose: refresh() sets them, which is also how a change of
// language reaches them.
void AgentActivityPage::build() {
  stack_ = new QStackedLayout(this);
  loading_ = new QWidget(this);
  {
    auto* column = new QVBoxLayout(loading_);
    auto* bar = new QProgressBar(loading_);
    // Equal ends make Qt show a bar that moves without stating progress, since it is not known how
    // long loading takes.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(160);
    bar->setAccessibleName(QStringLiteral("…"));
    column->addStretch(1);
    column->addWidget(bar, 0, Qt::AlignCenter);
    column->addStretch(1);
  }
  stack_->addWidget(loading_);

  content_ = new QWidget(this);
  auto* outer = new QVBoxLayout(content_);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  appBar_ = avd::label({}, TextRole::titleLarge, content_, 600);
  appBar_->setContentsMargins(20, 12, 20, 4);
  outer->addWidget(appBar_);
  scroll_ = new QScrollArea(content_);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  // A container: its controls take the focus, each with its name.
  scroll_->setFocusPolicy(Qt::NoFocus);
  column_ = new QWidget;
  columnLayout_ = new QVBoxLayout(column_);
  columnLayout_->setContentsMargins(20, 16, 20, 16);
  columnLayout_->setSpacing(14);
  scroll_->setWidget(column_);
  outer->addWidget(scroll_, 1);

  // Header.
  top_ = new QWidget(column_);
  auto* header = new QHBoxLayout(top_);
  header->setContentsMargins(0, 0, 0, 0);
  auto* words = new QVBoxLayout;
  words->setSpacing(2);
  heading_ = avd::label({}, TextRole::headlineSmall, top_, 700);
  intro_ = avd::label({}, TextRole::bodyMedium, top_, std::nullopt, true, true);
  words->addWidget(heading_);
  words->addWidget(intro_);
  header->addLayout(words, 1);
  export_ = new QPushButton(top_);
  export_->setObjectName(QStringLiteral("agentActivityExport"));
  setButtonKind(export_, ButtonKind::outlined);
  export_->setIcon(IconProvider::icon("download"));
  connect(export_, &QPushButton::clicked, this, [this] { unawaited(model_->exportCsv()); });
  pause_ = new QPushButton(top_);
  pause_->setObjectName(QStringLiteral("agentActivityPause"));
  connect(pause_, &QPushButton::clicked, this, [this] { unawaited(model_->pauseOrResume()); });
  header->addWidget(export_, 0, Qt::AlignTop);
  header->addWidget(pause_, 0, Qt::AlignTop);
  columnLayout_->addWidget(top_);

  // Spend card.
  card_ = new QWidget(column_);
  card_->setObjectName(QStringLiteral("agentActivitySpendCard"));
  // A QBoxLayout rather than a horizontal one, because rebuildCard() switches its direction when
  // the width no longer allows the limits and tiles side by side.
  cardLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, card_);
  cardLayout_->setContentsMargins(0, 0, 0, 0);
  cardLayout_->setSpacing(12);
  columnLayout_->addWidget(card_);

  // Filter bar.
  auto* filters = new QWidget(column_);
  auto* flow = new agent_widgets::FlowLayout(filters, 8);
  agentMenu_ = new QPushButton(filters);
  agentMenu_->setObjectName(QStringLiteral("agentActivityAgentMenu"));
  periodMenu_ = new QPushButton(filters);
  periodMenu_->setObjectName(QStringLiteral("agentActivityPeriodMenu"));
  for (QPushButton* button : {agentMenu_, periodMenu_}) {
    setButtonKind(button, ButtonKind::outlined);
    button->setIcon(IconProvider::icon("expand_more"));
    // Given the opposite direction to the page, the button puts its arrow after the text instead
    // of before it.
    button->setLayoutDirection(layoutDirection() == Qt::RightToLeft ? Qt::LeftToRight : Qt::RightToLeft);
    flow->addWidget(button);
  }
  connect(agentMenu_, &QPushButton::clicked, this, [this] {
    const AgentActivityView v = model_->view(wide_);
    std::vector<QString> labels;
    for (const AgentActivityMenuItem& item : v.agentMenu) labels.push_back(avd::q(item.label));
    // The menu gets its own copy of the entries. The chosen index then still fits the labels
    // shown, even if the model's list changes while the menu is open.
    showMenu(agentMenu_, labels, [this, items = v.agentMenu](int i) { model_->setAgent(items[static_cast<std::size_t>(i)].agent); });
  });
  connect(periodMenu_, &QPushButton::clicked, this, [this] {
    const AgentActivityView v = model_->view(wide_);
    std::vector<QString> labels;
    for (const std::string& label : v.periodMenu) labels.push_back(avd::q(label));
    // The index is turned straight into the enum, so the model's period labels must come in the
    // order of AgentActivityPeriod.
    showMenu(periodMenu_, labels, [this](int i) { model_->setPeriod(static_cast<AgentActivityPeriod>(i)); });
  });
  for (int i = 0; i < 4; ++i) {
    chips_[i] = new QPushButton(filters);
    chips_[i]->setObjectName(QStringLiteral("agentActivityShow%1").arg(i));
    chips_[i]->setCheckable(true);
    markChip(chips_[i]);
    // The chip's index is the value of AgentActivityShow, and refresh() compares against the same
    // number. It listens to clicked, which setChecked() does not emit, so ticking the chips in
    // refresh() does not call back into the model.
    connect(chips_[i], &QPushButton::clicked, this, [this, i] { model_->setShow(static_cast<AgentActivityShow>(i)); });
    flow->addWidget(chips_[i]);
  }
  eachRead_ = new QCheckBox(filters);
  eachRead_->setObjectName(QStringLiteral("agentActivityEachRead"));
  // toggled fires for changes made by code as well, so a value the model already has is ignored.
  // This and the signal blocker in refresh() keep the two from calling each other in a loop.
  connect(eachRead_, &QCheckBox::toggled, this, [this](bool on) {
    if (on != model_->showEachRead()) model_->setShowEachRead(on);
  });
  flow->addWidget(eachRead_);
  columnLayout_->addWidget(filters);

  // Feed and detail.
  body_ = new QWidget(column_);
  bodyLayout_ = new QHBoxLayout(body_);
  bodyLayout_->setContentsMargins(0, 0, 0, 0);
  bodyLayout_->setSpacing(14);
  auto* feedBox = new QWidget(body_);
  auto* feedColumn = new QVBoxLayout(feedBox);
  feedColumn->setContentsMargins(0, 0, 0, 0);
  feed_ = new QListView(feedBox);
  feed_->setObjectName(QStringLiteral("agentActivityFeed"));
  feed_->setFrameShape(QFrame::NoFrame);
  feed_->setMouseTracking(true);
  // The list does not select by itself. The model marks the selected entry in the row data, and
  // the delegate paints that mark.
  feed_->setSelectionMode(QAbstractItemView::NoSelection);
  feed_->setUniformItemSizes(false);
  feed_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  feed_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Hover events on the viewport, together with mouse tracking, let the delegate see
  // State_MouseOver while no button is pressed.
  feed_->viewport()->setAttribute(Qt::WA_Hover);
  feedModel_ = new avd::FeedModel(feed_);
  feed_->setModel(feedModel_);
  feed_->setItemDelegate(new avd::FeedDelegate(feedModel_, feed_));
  connect(feed_, &QListView::clicked, this, [this](const QModelIndex& index) { tapFeedItem(index.row()); });
  empty_ = avd::label({}, TextRole::bodyMedium, feedBox, std::nullopt, true, true);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setMinimumHeight(160);
  feedColumn->addWidget(feed_, 1);
  // The feed and the empty text share this column with the same stretch. refresh() shows one of
  // them at a time, and the visible one takes the whole space.
  feedColumn->addWidget(empty_, 1);
  bodyLayout_->addWidget(feedBox, 1);
  detailScroll_ = new QScrollArea(body_);
  detailScroll_->setWidgetResizable(true);
  detailScroll_->setFrameShape(QFrame::NoFrame);
  detailScroll_->setFocusPolicy(Qt::NoFocus);
  detailScroll_->setFixedWidth(kDetailWidth);
  bodyLayout_->addWidget(detailScroll_, 0);
  columnLayout_->addWidget(body_, 1);
  stack_->addWidget(content_);
}

void AgentActivityPage::showMenu(QPushButton* button, std::vector<QString> labels, std::function<void(int)> chosen) {
  // Pressing the button again closes the menu it opened.
  if (openMenu_ && menuOwner_ == button) {
    openMenu_->close();
    return;
  }
  if (openMenu_) openMenu_->close();
  auto* menu = new QMenu(this);
  // The menu deletes itself once closed, and openMenu_ then becomes null. That is how the next
  // press can tell an open menu from one already dismissed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    QAction* action = menu->addAction(labels[i]);
    connect(action, &QAction::triggered, this, [chosen, i] { chosen(static_cast<int>(i)); });
  }
  openMenu_ = menu;
  menuOwner_ = button;
  // Opens at the button's lower leading corner, which is its right end in a right-to-left layout.
  const QPoint at = button->mapToGlobal(QPoint(layoutDirection() == Qt::RightToLeft ? button->width() : 0, button->height()));
  menu->popup(at);
}

QMenu* AgentActivityPage::openMenu() const { return openMenu_.data(); }

OverlayHost* AgentActivityPage::sheet() const { return sheet_.data(); }

int AgentActivityPage::feedRowOf(std::int64_t key) const { return feedModel_->rowOf(key); }

// Marks the tapped entry in the model and, in the narrow layout, opens its sheet. Taps on a day
// label or outside the list are ignored.
void AgentActivityPage::tapFeedItem(int row) {
  if (row < 0 || row >= feedModel_->rowCount()) return;
  const avd::FeedItem& item = feedModel_->item(row);
  if (item.day) return;
  // The key is copied before select(), which may lead to refresh() and setRows(). That empties the
  // model's list, so the reference to the item must not be used afterwards.
  const std::int64_t key = item.row.key;
  model_->select(key);
  if (!wide_) openSheet(key);
}

// Puts the selected entry's detail in an overlay that covers the page. An earlier sheet is closed
// first, so sheet_ refers to at most one, and closeSheet() can take it down through that pointer.
void AgentActivityPage::openSheet(std::int64_t key) {
  closeSheet();
  const AgentActivityView v = model_->view(false);
  // The view is read after the selection. If the entry has vanished meanwhile or another one is
  // selected, no sheet opens rather than one with the wrong detail.
  if (!v.detail || v.detail->key != key) return;
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidget(avd::sheetBody(detailWidget(*v.detail)));
  OverlayOptions options;
  options.dismissible = true;
  options.accessibleName = avd::q(v.detail->title);
  options.barrierLabel = avd::q(v.detail->title);
  options.placement = OverlayOptions::Placement::Placed;
  options.shadow = true;
  options.outline = &DesktopTokens::border;
  options.place = [](QSize covered, QWidget*) {
    // Leaves a strip of the page visible above the sheet: a tenth of the height but 48 at most. A
    // page 800 tall gives 48 and a sheet of 752, while one 300 tall gives 30 and 270.
    const int top = std::min(48, covered.height() / 10);
    return QRect(0, top, covered.width(), covered.height() - top);
  };
  auto* host = new OverlayHost(this, scroll, options);
  QPointer<OverlayHost> ref(host);
  // Dismissal goes through closeSheet() as well, so the stored pointer and key are cleared however
  // the sheet ends.
  host->onDismiss = [this] { closeSheet(); };
  sheet_ = host;
  sheetKey_ = key;
  agent_widgets::alignLabels(scroll);
  host->show();
  host->raise();
  host->focusContent();
}

void AgentActivityPage::closeSheet() {
  if (!sheet_) return;
  // The members are cleared before the host is touched, so a nested call finds no sheet and
  // returns. The host is deleted later rather than at once, because this may run inside its own
  // dismiss callback.
  OverlayHost* host = sheet_;
  sheet_ = nullptr;
  sheetKey_.reset();
  host->hide();
  host->restoreFocus();
  host->deleteLater();
}

void AgentActivityPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeLayout();
}

void AgentActivityPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
      event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::LanguageChange) {
    // Waits until the event has been handled throughout, so that the new theme, direction or
    // language is in place before widgets are rebuilt. With the page as the timer's context, the
    // call is dropped if the page is destroyed first.
    QTimer::singleShot(0, this, [this] { refresh(); });
  }
}

// Turns the width into the two layout choices and refreshes only when one of them flips. Dragging
// the window's edge therefore does not rebuild the card and detail at each pixel.
void AgentActivityPage::placeLayout() {
  const bool wide = width() >= kWideFrom;
  // The card spans the column less its margins.
  const bool sideBySide = width() - 40 >= kCardSideBySideFrom;
  if (wide == wide_ && sideBySide == cardSideBySide_ && stack_->currentWidget() == content_) return;
  const bool changed = wide != wide_ || sideBySide != cardSideBySide_;
  // Both are stored before refresh(), which reads them to choose the layout.
  wide_ = wide;
  cardSideBySide_ = sideBySide;
  if (changed) refresh();
}

// Brings the widgets in line with the model, and may be called at any time after build(). Until
// the model has loaded, just the loading face is shown and the rest is left as it was.
void AgentActivityPage::refresh() {
  const AgentActivityView v = model_->view(wide_);
  if (!v.loaded) {
    stack_->setCurrentWidget(loading_);
    return;
  }
  stack_->setCurrentWidget(content_);
  appBar_->setVisible(!model_->config().embedded);
  setPlainText(*appBar_, avd::q(v.title));
  setPlainText(*heading_, avd::q(v.heading));
  setPlainText(*intro_, avd::q(v.intro));
  export_->setText(avd::q(v.exportLabel));
  export_->setAccessibleName(export_->text());
  export_->setEnabled(v.exportEnabled);
  pause_->setVisible(v.pauseLabel.has_value());
  if (v.pauseLabel) {
    pause_->setText(avd::q(*v.pauseLabel));
    pause_->setAccessibleName(pause_->text());
    // While paused, resuming is the main action and gets the filled look. Otherwise pausing is a
    // quieter outlined button in the error colour.
    if (v.paused) {
      setButtonKind(pause_, ButtonKind::filled);
      pause_->setIcon(IconProvider::icon("play_arrow"));
    } else {
      setButtonKind(pause_, ButtonKind::outlined);
      const ThemeColour error = &ColorScheme::error;
      setButtonColour(pause_, error, &ColorScheme::onError);
      pause_->setIcon(IconProvider::icon("pause", error));
    }
  }
  rebuildCard(v);
  // An agent's name is the agent's own text.
  agentMenu_->setText(model_->agent() ? outsideText(v.agentMenuLabel) : avd::q(v.agentMenuLabel));
  agentMenu_->setAccessibleName(agentMenu_->text());
  periodMenu_->setText(avd::q(v.periodMenuLabel));
  periodMenu_->setAccessibleName(periodMenu_->text());
  for (int i = 0; i < 4; ++i) {
    chips_[i]->setText(avd::q(v.chips[static_cast<std::size_t>(i)]));
    chips_[i]->setAccessibleName(chips_[i]->text());
    chips_[i]->setChecked(static_cast<int>(v.show) == i);
  }
  eachRead_->setText(avd::q(v.showEachReadLabel));
  eachRead_->setAccessibleName(eachRead_->text());
  {
    // Without the blocker, setChecked() would emit toggled in the middle of the refresh.
    const QSignalBlocker quiet(eachRead_);
    eachRead_->setChecked(v.showEachRead);
  }
  feedModel_->setRows(v.rows);
  feed_->setAccessibleName(avd::q(v.heading));
  feed_->setVisible(!v.emptyText);
  empty_->setVisible(v.emptyText.has_value());
  if (v.emptyText) setPlainText(*empty_, avd::q(*v.emptyText));
  // Narrow: the feed is part of the one scrolling column.
  if (wide_) {
    // Undoes the narrow layout: setFixedHeight() sets both the minimum and the maximum, so both
    // have to be given again or the list would keep its old height.
    feed_->setMinimumHeight(240);
    feed_->setMaximumHeight(QWIDGETSIZE_MAX);
    feed_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  } else {
    // The list is made as tall as its content and loses its scroll bar, so that the page scrolls
    // as one piece. The floor of 1 covers an empty feed.
    feed_->setFixedHeight(std::max(1, feedModel_->contentHeight()));
    feed_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
  rebuildDetail(v);
  // Runs after the card and the detail have been rebuilt, so their new labels are aligned for the
  // layout direction too.
  agent_widgets::alignLabels(this);
  if (sheet_) agent_widgets::alignLabels(sheet_->content());
  // An open sheet follows its entry, and closes once the entry is gone.
  if (sheet_ && sheetKey_) {
    // A sheet belongs to the narrow layout, and its entry can also disappear through a filter or a
    // shorter period. In either case the detail would no longer match what stands beneath it.
    if (wide_ || feedModel_->rowOf(*sheetKey_) < 0) closeSheet();
  }
}

void AgentActivityPage::rebuildCard(const AgentActivityView& v) {
  // takeAt() hands over the layout item, which has to be deleted here, while its widget is a
  // separate object. The widget is deleted later, because a refresh can start from a click on one
  // of its own buttons.
  while (QLayoutItem* item = cardLayout_->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  cardLayout_->setDirection(cardSideBySide_ ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  const AgentSpendCard& card = v.spend;
  // The limits panel.
  auto* limits = new QWidget;
  auto* column = new QVBoxLayout(limits);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  // Stays null when the card has no text for it, so the heading is built without a button.
  QPushButton* edit = nullptr;
  if (!card.editLimits.empty()) {
    edit = new QPushButton(avd::q(card.editLimits));
    edit->setObjectName(QStringLiteral("agentActivityEditLimits"));
    setButtonKind(edit, ButtonKind::text);
    edit->setAccessibleName(edit->text());
    connect(edit, &QPushButton::clicked, this, [this] { model_->openLimits(); });
  }
  column->addWidget(new SectionLabel(avd::q(card.heading), std::nullopt, edit));
  if (card.noWallet) {
    // Without a wallet there is nothing to measure against, so an explanation replaces the bars.
    column->addWidget(avd::label(avd::q(*card.noWallet), TextRole::bodyMedium, limits, std::nullopt, true, true));
  } else {
    auto* bars = new QHBoxLayout;
    bars->setSpacing(18);
    for (const AgentSpendBar& bar : card.bars) {
      auto* one = new QVBoxLayout;
      one->setSpacing(6);
      auto* line = new QHBoxLayout;
      line->addWidget(avd::label(avd::q(bar.label), TextRole::bodySmall, limits, 500), 1);
      auto* usage = avd::label(avd::q(bar.usage), TextRole::bodySmall, limits, std::nullopt, true);
      usage->setFont(monospaceFont(11));
      line->addWidget(usage);
      one->addLayout(line);
      auto* barLine = new avd::SpendBarLine(bar.fill, bar.level, limits);
      barLine->setObjectName(QStringLiteral("agentSpendBar"));
      one->addWidget(barLine);
      // Equal stretch gives the bars the same width however long their labels are.
      bars->addLayout(one, 1);
    }
    column->addLayout(bars);
  }
  auto* limitsPanel = new AgentPanel(limits, QMargins(16, 14, 16, 14));
  // The tiles.
  auto* tiles = new QWidget;
  auto* row = new QHBoxLayout(tiles);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  for (const AgentSpendCard::Tile& tile : card.tiles) {
    auto* body = new QWidget;
    auto* inner = new QVBoxLayout(body);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(6);
    inner->addWidget(new SectionLabel(avd::q(tile.label),
                                      tile.alarm ? std::optional<ThemeColour>(&ColorScheme::error) : std::nullopt));
    auto* count = avd::label(avd::q(tile.count), TextRole::headlineSmall, body, 700);
    inner->addWidget(count);
    inner->addStretch(1);
    row->addWidget(new AgentPanel(body, QMargins(14, 12, 14, 12), std::nullopt,
                                  tile.alarm ? std::optional(ThemeColour(&ColorScheme::error).atOpacity(0.5))
                                             : std::nullopt),
                   1);
  }
  // Side by side, the limits get about twice the width of the tiles: of 912 pixels, 12 are the
  // gap, and the rest splits into 600 and 300. Stacked, neither is stretched.
  cardLayout_->addWidget(limitsPanel, cardSideBySide_ ? 2 : 0);
  cardLayout_->addWidget(tiles, cardSideBySide_ ? 1 : 0);
}

// Builds the detail for both places it can appear, the panel beside the feed and the sheet. It is
// returned without a parent, so the caller must put it in a container that takes ownership.
QWidget* AgentActivityPage::detailWidget(const AgentActivityDetail& d) {
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("agentActivityDetail"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto* header = new QHBoxLayout;
  header->setSpacing(10);
  header->addWidget(new AgentBadge(avd::q(d.clientId), avd::q(d.clientName)));
  auto* name = new QLabel;
  // The name was chosen by the agent, so it is set as outside text, as are the quoted reason and
  // the facts' values below.
  setOutsideText(*name, avd::q(d.clientName));
  setTextLook(name, TextRole::titleSmall, 600);
  header->addWidget(name, 1);
  header->addWidget(new StatusPill(avd::q(d.pill), d.tone));
  column->addLayout(header);
  auto* title = avd::label(avd::q(d.title), TextRole::titleMedium, body, 600, false, true);
  title->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(title);
  if (!d.sub.empty()) column->addWidget(avd::label(avd::q(d.sub), TextRole::bodySmall, body, std::nullopt, true, true));
  // The reason is optional. When the agent gave none, its box and label are left out entirely
  // rather than shown empty.
  if (d.reasonQuoted) {
    auto* box = new avd::Box(std::nullopt, body);
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(12, 10, 12, 10);
    inner->setSpacing(4);
    auto* quote = new QLabel(box);
    setOutsideText(*quote, avd::q(*d.reasonQuoted));
    quote->setWordWrap(true);
    setTextLook(quote, TextRole::bodyMedium, std::nullopt, nullptr, true);
    inner->addWidget(quote);
    inner->addWidget(avd::label(avd::q(d.reasonLabel), TextRole::bodySmall, box, std::nullopt, true));
    column->addWidget(box);
  }
  // Facts in columns 160 wide.
  auto* facts = new QWidget(body);
  auto* flow = new agent_widgets::FlowLayout(facts, 12);
  for (const AgentActivityFact& fact : d.facts) {
    auto* cell = new QWidget(facts);
    cell->setFixedWidth(160);
    auto* inner = new QVBoxLayout(cell);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(2);
    auto* label = avd::label(avd::q(fact.label).toUpper(), TextRole::labelSmall, cell, 600, true);
    inner->addWidget(label);
    auto* value = new QLabel(cell);
    setOutsideText(*value, avd::q(fact.value));
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (fact.monospace) {
      value->setFont(monospaceFont(12));
    } else {
      setTextLook(value, TextRole::bodyMedium, std::nullopt);
    }
    inner->addWidget(value);
    flow->addWidget(cell);
  }
  column->addWidget(facts);
  if (d.ruleCheck) {
    auto* box = new avd::Box(d.tone, body);
    box->setObjectName(QStringLiteral("agentActivityRuleCheck"));
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(12, 10, 12, 10);
    inner->setSpacing(4);
    // Copied so that the colour function owns it. The function is kept by the labels and can run
    // after d, which is just a reference here, has gone.
    const agent_widgets::PillTone tone = d.tone;
    const ThemeColour ink = [tone](const Theme& theme) {
      return qcolor(agent_widgets::pillColors(theme.colors, tone).foreground);
    };
    inner->addWidget(colouredLabel(avd::q(d.ruleCheckLabel).toUpper(), TextRole::labelSmall, ink, box));
    inner->addWidget(colouredLabel(avd::q(*d.ruleCheck), TextRole::bodyMedium, ink, box, true));
    column->addWidget(box);
  }
  auto* actions = new QWidget(body);
  auto* actionFlow = new agent_widgets::FlowLayout(actions, 8);
  const auto button = [&](const std::optional<std::string>& text, const char* objectName, ButtonKind kind,
                          std::function<void()> run) {
    // A missing text means that the action does not apply to this entry, so no button is made. The
    // model thus decides which actions appear.
    if (!text) return;
    auto* b = new QPushButton(avd::q(*text), actions);
    b->setObjectName(QString::fromLatin1(objectName));
    b->setAccessibleName(b->text());
    setButtonKind(b, kind);
    connect(b, &QPushButton::clicked, this, std::move(run));
    actionFlow->addWidget(b);
  };
  button(d.openInRequests, "agentActivityOpenRequests", ButtonKind::filled, [this] { model_->openRequests(); });
  // The detail is captured by value, because the button outlives this call and the view that d
  // refers to.
  button(d.openPayment, "agentActivityOpenPayment", ButtonKind::outlined, [this, d] { model_->openPayment(d); });
  button(d.copyTxid, "agentActivityCopyTxid", ButtonKind::outlined, [this, txid = d.txid] {
    if (txid) model_->copyTxid(*txid);
  });
  button(d.changeLimits, "agentActivityChangeLimits", ButtonKind::text, [this] { model_->openLimits(); });
  column->addWidget(actions);
  column->addStretch(1);
  return body;
}

// Replaces the detail wherever it is shown. takeWidget() passes ownership back, and the old widget
// is deleted later because one of its own buttons may have caused the refresh.
void AgentActivityPage::rebuildDetail(const AgentActivityView& v) {
  detailScroll_->setVisible(wide_);
  if (!wide_) {
    if (QWidget* old = detailScroll_->takeWidget()) old->deleteLater();
    // Cleared along with the widget it pointed into, so that it does not dangle in the narrow
    // layout or when nothing is selected.
    detailPanel_ = nullptr;
    // The open sheet shows the selected entry as it is now.
    if (sheet_ && sheetKey_ && v.detail && v.detail->key == *sheetKey_) {
      if (auto* scroll = dynamic_cast<QScrollArea*>(sheet_->content())) {
        if (QWidget* old = scroll->takeWidget()) old->deleteLater();
        scroll->setWidget(avd::sheetBody(detailWidget(*v.detail)));
      }
    }
    return;
  }
  if (QWidget* old = detailScroll_->takeWidget()) old->deleteLater();
  detailPanel_ = nullptr;
  // With nothing selected the area beside the feed stays in place but empty, so the feed does not
  // change its width.
  if (!v.detail) return;
  detailPanel_ = new AgentPanel(detailWidget(*v.detail), QMargins(18, 16, 18, 16));
  detailPanel_->setObjectName(QStringLiteral("agentActivityDetailPanel"));
  detailScroll_->setWidget(detailPanel_);
}

// ---- pages ----

QWidget* agentActivityPage(const AgentActivityParts& parts, AgentActivityScreen::Config config, Navigator& navigator) {
  Services& services = *parts.services;
  // Shared between the page, which ends it when destroyed, and the model, which receives a
  // reference to it for work still running by then.
  auto life = std::make_shared<Lifetime>();
  AgentActivityScreen::Deps deps;
  // A database getter given in parts wins over the global service. The fallback is a function, so
  // the service is asked when the model needs the database and not while the page is being made.
  deps.configDb = parts.configDb ? parts.configDb : [] { return app::DbService::instance().configDb(); };
  deps.access = serviceBehind<app::agent::AgentAccessService, app::AgentAccessService>(services);
  deps.formats = parts.formats;
  deps.files = parts.files ? parts.files : services.read<FilePanels>();
  deps.snacks = parts.snacks;
  deps.clipboard = parts.clipboard;
  // The error snack bar needs the page as its context; it is set once the
  // page exists.
  auto context = std::make_shared<QPointer<QWidget>>();
  Services* registry = &services;
  deps.showError = [context, registry, formats = parts.formats](const std::exception_ptr& error, const std::string& lead) {
    // The guarded pointer becomes null when the page is destroyed, so an error arriving late is
    // dropped instead of using a dead widget as its context.
    if (*context) showErrorSnackBar(context->data(), *registry, formats, error, lead);
  };
  Navigator* nav = &navigator;
  // Set only when there is a route to go to. The transaction passed on carries just its id and
  // wallet id, which leaves the other fields at their defaults.
  if (parts.transactionDetail) {
    deps.openPayment = [nav, route = parts.transactionDetail](const std::string& txid, const std::string& walletId) {
      app::TransactionInfo transaction;
      transaction.txid = txid;
      transaction.walletId = walletId;
      ignore(nav->push(route(transaction)));
    };
  }
  if (parts.accessScreen) {
    deps.openLimits = [nav, route = parts.accessScreen] { ignore(nav->push(route())); };
  }
  auto model = std::make_unique<AgentActivityScreen>(std::move(config), std::move(deps), life->ref());
  // The page takes over the model and shares the lifetime. It has no parent yet: the caller wraps
  // it in a page or hands it to the factory.
  auto* page = new AgentActivityPage(std::move(model), life);
  *context = page;
  return page;
}

ShellRoutes::PaneRoot agentActivityPaneRoot(AgentActivityParts parts) {
  // The factory keeps its own copy of parts, as it can be called long after this function has
  // returned.
  return [parts](const PageContext& context, DesktopShellModel& shell) -> std::unique_ptr<Page> {
    AgentActivityScreen::Config config;
    config.embedded = true;
    // The link to the requests is offered only if the shell has that pane. The callback holds a
    // plain pointer to the shell, which must outlive the page.
    if (shell.offersPane("agent-requests")) {
      DesktopShellModel* owner = &shell;
      config.onOpenRequests = [owner] { owner->openAgentRequests(); };
    }
    return std::make_unique<WidgetPage>(agentActivityPage(parts, std::move(config), context.navigator));
  };
}

AnyRoute agentActivityRoute(AgentActivityParts parts, std::optional<std::string> walletId) {
  // Embedded mode is not switched on here as it is for the shell's pane, and refresh() shows the
  // title bar according to that setting. The wallet id is copied into the factory and goes into a
  // fresh config for each page built.
  PageFactory page = widgetPage([parts, walletId](const PageContext& context) -> QWidget* {
    AgentActivityScreen::Config config;
    config.walletId = walletId;
    return agentActivityPage(parts, std::move(config), context.navigator);
  });
  return Route<NoResult>{std::string(kWideRouteName), std::move(page), nullptr};
}

}  // namespace qm::ui
