/*
 * Shows the contact list on one side and the conversation of the selected entry on the other, both
 * drawn from the pane model. A notice from the model runs render(), which makes row values with
 * their texts and pictures ready, resets the table with them, sets the table's selection from the
 * model and lets showSide() keep or replace the conversation. Taps, Return and row actions go the
 * other way, into the model, whose notice may rebuild the rows before the call returns, so what a
 * call needs is copied out first. Rows also hold pointers into the model's lists, which limits
 * their use to the time between two rebuilds.
 */
#include "app/ui/people/contacts_pane_view.h"

#include <QtCore/QAbstractTableModel>
#include <QtCore/QEvent>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolButton>

#include <cmath>
#include <variant>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/people/outside_image.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/shaped_text.h"
#include "app/ui/style/text_sides.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/desktop_widgets.h"
#include "app/ui/widgets/hover_row_delegate.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace contacts_pane_view_detail {

constexpr int kColumnWidth = 300;
// The delegate's two text lines sit at fixed offsets from the cell's top, the second from 30 to
// 48, so a smaller height needs new offsets in paintContent too.
constexpr int kRowHeight = 58;
// The other avatar sizes follow from this: the circle is 34 wide, the presence dot 0.62 × 17 =
// 10.54, the key icon 16, and decoded pictures are kept at 68.
constexpr int kAvatarRadius = 17;
// Alpha comes first and must stay FF: the colour is read with fromRgba, which honours it, so a
// value without alpha would paint nothing.
constexpr QRgb kOnlineDot = 0xFF4CC46A;

// What one row shows, worked out in render() so that painting asks the model for nothing. `kind`
// decides which of the two pointers is set; the section label has neither.
struct RowLook {
  enum class Kind { contact, section, key } kind = Kind::contact;
  // The entry's selection key (a peer id, or "key:" and the payment key);
  // empty for the section label. A copy: a tap hands it to the model, whose
  // notice makes these rows anew before the call returns.
  std::string selection;
  // Into the model's lists, as they are while these rows stand: read only
  // to take a copy before anything is asked of the model.
  const app::Contact* contact = nullptr;
  // Set for key rows alone, as `contact` is for contact rows; actionsOf looks at `kind` before it
  // follows either pointer.
  const app::ViruDuzActivity* key = nullptr;
  // Kept as received, for assistive tools as well; outsideText is applied at painting.
  QString first;
  QString ago;
  QString second;
  QString letter;
  // The contact's own picture, scaled to the avatar; null for the letter.
  QImage picture;
  bool online = false;
  // The contact's payments could not be read: the line is the error.
  bool failed = false;
};

// Trims before taking the first character: "  ada" gives "A", and an empty or blank name gives
// "?", so the circle is not left bare.
QString letterOf(const std::string& name) {
  const QString text = fromUtf8(name).trimmed();
  return text.isEmpty() ? QStringLiteral("?") : text.left(1).toUpper();
}

}  // namespace contacts_pane_view_detail

using contacts_pane_view_detail::RowLook;

// The list's rows: the shown contacts, then the section label and the shown
// keys, with their texts made when the model changes.
class ContactListRows final : public QAbstractTableModel {
 public:
  explicit ContactListRows(QObject* parent) : QAbstractTableModel(parent) {}

  // A full reset makes the table forget its current index and selection, which is why render()
  // selects the row again afterwards. References got from row() end here.
  void reset(std::vector<RowLook> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
  }
  // at() throws for a row outside the list, a negative one included since it turns into a huge
  // size_t; selectRow and actionsOf check the range before they call this.
  const RowLook& row(int i) const { return rows_.at(static_cast<std::size_t>(i)); }
  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    // A valid parent means a child of some row, and a flat table has none.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 1; }
  // The delegate reads the RowLook itself, so these roles serve the view's type-to-find and
  // assistive tools. The accessible text leaves empty parts out: "Ada" with no time and the line
  // "Paid" reads "Ada, Paid".
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const RowLook& look = row(index.row());
    if (role == Qt::DisplayRole) return look.first;
    if (role == Qt::AccessibleTextRole) {
      QStringList parts{look.first};
      if (!look.ago.isEmpty()) parts << look.ago;
      if (!look.second.isEmpty()) parts << look.second;
      return parts.join(QStringLiteral(", "));
    }
    return {};
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Enabled but not selectable: the label may become the current index, yet the table does not
    // mark it as selected.
    if (row(index.row()).kind == RowLook::Kind::section) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  }

 private:
  std::vector<RowLook> rows_;
};

namespace contacts_pane_view_detail {

// Paints a contact or key row: the avatar with its presence dot (a key's
// circle with the key icon), the name or short key with the relative time
// at the end, and the muted second line; the section label row as the
// shared section label.
class ContactRowDelegate final : public HoverRowDelegate {
 public:
  ContactRowDelegate(const l10n::Catalogue& l10n, Options options, QTableView* view, ContactListRows* rows)
      : HoverRowDelegate(l10n, std::move(options), view), view_(view), rows_(rows) {}

 protected:
  // Coordinates are physical, so right-to-left rows are mirrored by hand through `rtl`. The avatar
  // is painted first, then the dot over its corner, then the texts in the width that is left. Both
  // ways out restore the painter, which other rows use too.
  void paintContent(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                    const QRect& cell) const override {
    const RowLook& look = rows_->row(index.row());
    const auto theme = themeOf(view_);
    const DesktopTokens& tok = tokens();
    const bool rtl = option.direction == Qt::RightToLeft;
    const int leading = static_cast<int>(leadingSide(option.direction) | Qt::AlignVCenter);
    const int trailing = static_cast<int>(trailingSide(option.direction) | Qt::AlignVCenter);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (look.kind == RowLook::Kind::section) {
      QFont font = option.font;
      font.setPixelSize(11);
      font.setWeight(QFont::DemiBold);
      font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
      painter->setPen(qcolor(tok.mutedText));
      QRect text = cell;
      // Moves the top and leaves the bottom, which gives a 25-pixel strip at the foot of the tall
      // row, close to the keys it heads.
      text.setTop(cell.bottom() - 24);
      texts_.drawLine(*painter, font, text, leading, look.first.toUpper(), text.width());
      painter->restore();
      return;
    }
    const int size = kAvatarRadius * 2;
    // QRect::right() is the last pixel inside, hence the + 1 for the outer edge: in a cell of
    // width 280 starting at 0, the right-to-left circle begins at 279 + 1 - 34 = 246 and ends on
    // pixel 279.
    const QRect circle(rtl ? cell.right() + 1 - size : cell.left(), cell.top() + (cell.height() - size) / 2, size,
                       size);
    painter->setPen(Qt::NoPen);
    // The order of the cases matters: a key has no picture or letter, and a contact whose picture
    // could not be decoded has a null image and falls through to the letter.
    if (look.kind == RowLook::Kind::key) {
      painter->setBrush(qcolor(theme->colors.secondaryContainer));
      painter->drawEllipse(circle);
      // 0.95 × 17 = 16.15, rounded to 16.
      const int iconSize = static_cast<int>(std::lround(0.95 * kAvatarRadius));
      const QIcon icon = IconProvider::icon("key", &ColorScheme::onSecondaryContainer);
      // center() of an even-sized rectangle rounds down, and the + 1 makes up for it: for a circle
      // at 0 the centre is 16, the icon starts at 16 - 8 + 1 = 9 and ends at 25, leaving 9 on both
      // sides.
      icon.paint(painter, QRect(circle.center().x() - iconSize / 2 + 1, circle.center().y() - iconSize / 2 + 1,
                                iconSize, iconSize));
    } else if (!look.picture.isNull()) {
      QPainterPath round;
      round.addEllipse(QRectF(circle));
      // The inner save and restore confine the round clip to the picture; left on, it would cut
      // off the dot's outer corner and all of the text.
      painter->save();
      painter->setClipPath(round);
      painter->drawImage(circle, look.picture);
      painter->restore();
    } else {
      painter->setBrush(qcolor(theme->colors.primaryContainer));
      painter->drawEllipse(circle);
      QFont letterFont = option.font;
      letterFont.setPixelSize(14);
      letterFont.setWeight(QFont::DemiBold);
      painter->setPen(qcolor(theme->colors.onPrimaryContainer));
      texts_.drawLine(*painter, letterFont, circle, Qt::AlignCenter, outsideText(look.letter), -1);
    }
    if (look.kind == RowLook::Kind::contact) {
      // The presence dot at the bottom end corner, ringed in the column's
      // fill.
      const double dot = 0.62 * kAvatarRadius;
      // With the circle at 0 the dot spans 23.46 to 34 in a left-to-right row and 0 to 10.54 in a
      // right-to-left one.
      const QRectF dotRect(rtl ? circle.left() : circle.right() + 1 - dot, circle.bottom() + 1 - dot, dot, dot);
      painter->setPen(QPen(qcolor(tok.sidebar), 1.5));
      painter->setBrush(look.online ? QColor::fromRgba(kOnlineDot) : qcolor(tok.mutedText));
      painter->drawEllipse(dotRect);
    }
    // The texts get what the avatar leaves, less a gap of 12: with a left-to-right cell at 0 they
    // start at 34 + 12 = 46.
    QRect text = cell;
    (rtl ? text.setRight(circle.left() - 12) : text.setLeft(circle.right() + 1 + 12));
    const QRect top(text.left(), cell.top() + 10, text.width(), 20);
    const QRect bottom(text.left(), cell.top() + 30, text.width(), 18);
    QFont small = option.font;
    small.setPixelSize(12);
    // The time is measured and drawn first because the name has to give way to it. An advance of
    // 30.2 becomes 31 + 2 = 33, and the name then loses 33 + 6 = 39 at its end; with no time it
    // loses just the 6.
    int agoWidth = 0;
    if (!look.ago.isEmpty()) {
      agoWidth = static_cast<int>(std::ceil(texts_.deviceAdvance(*painter, small, look.ago))) + 2;
      painter->setPen(qcolor(tok.mutedText));
      texts_.drawLine(*painter, small, top, trailing, look.ago, -1);
    }
    QRect name = top;
    (rtl ? name.setLeft(name.left() + agoWidth + 6) : name.setRight(name.right() - agoWidth - 6));
    QFont first = look.kind == RowLook::Kind::key ? monospaceFont(13) : option.font;
    first.setWeight(QFont::DemiBold);
    painter->setPen(qcolor(theme->colors.onSurface));
    texts_.drawLine(*painter, first, name, leading, outsideText(look.first), name.width());
    // An error line is drawn as it stands, in the error colour; other second lines go through
    // outsideText as the names do.
    painter->setPen(look.failed ? qcolor(theme->colors.error) : qcolor(tok.mutedText));
    texts_.drawLine(*painter, small, bottom, leading, look.failed ? look.second : outsideText(look.second),
                    bottom.width());
    painter->restore();
  }

 private:
  QTableView* view_;
  ContactListRows* rows_;
  // Mutable because paintContent is const; kept in the delegate so that it lasts from one paint to
  // the next.
  mutable ShapedTextCache texts_;
};

// A column filled with the sidebar token, with a hairline on its end side.
class ListColumn final : public QWidget {
 public:
  explicit ListColumn(QWidget* parent) : QWidget(parent) {}

 protected:
  // The theme is looked up at each paint, so a repaint is enough after a change of theme. The
  // hairline takes the outermost pixel column on the end side, which is x 0 when the layout runs
  // right to left.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const DesktopTokens tok = DesktopTokens::of(*themeOf(this));
    painter.fillRect(rect(), qcolor(tok.sidebar));
    const int x = layoutDirection() == Qt::RightToLeft ? 0 : width() - 1;
    painter.fillRect(QRect(x, 0, 1, height()), qcolor(tok.border));
  }
};

}  // namespace contacts_pane_view_detail

// Builds all the widgets, then listens to the model, and last fills in texts and rows. That order
// is needed: render() uses the stack, the table, its rows and the side line without checking that
// they exist.
ContactsPaneView::ContactsPaneView(std::unique_ptr<ContactsPaneModel> model, Conversations conversations,
                                   std::function<l10n::Formats()> formats, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), conversations_(std::move(conversations)),
      formats_(std::move(formats)) {
  using namespace contacts_pane_view_detail;
  setObjectName("contactsPane");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  column_ = new ListColumn(this);
  column_->setObjectName("contactsList");
  column_->setFixedWidth(kColumnWidth);
  auto* columnLayout = new QVBoxLayout(column_);
  // The right margin of 1 keeps the children off the hairline that ListColumn paints at width() -
  // 1.
  columnLayout->setContentsMargins(0, 0, 1, 0);
  columnLayout->setSpacing(0);
  auto* heading = new QHBoxLayout();
  heading->setContentsMargins(16, 14, 10, 8);
  title_ = new QLabel(column_);
  // A QLabel otherwise guesses the format and would read tags in its text as markup; the other
  // labels here are set the same way.
  title_->setTextFormat(Qt::PlainText);
  setTextLook(title_, TextRole::titleMedium, QFont::DemiBold);
  heading->addWidget(title_, 1);
  add_ = new QToolButton(column_);
  add_->setObjectName("contacts-add");
  add_->setIcon(IconProvider::icon("person-add"));
  add_->setIconSize(QSize(18, 18));
  add_->setAutoRaise(true);
  // Asked once, at construction; a later change of the model's answer does not move the button.
  add_->setVisible(model_->offersAddContact());
  connect(add_, &QToolButton::clicked, this, [this] { ignore(model_->addContact()); });
  heading->addWidget(add_);
  columnLayout->addLayout(heading);

  search_ = new QLineEdit(column_);
  search_->setObjectName("contacts-search");
  search_->addAction(IconProvider::icon("search"), QLineEdit::LeadingPosition);
  search_->setClearButtonEnabled(true);
  // Runs for each change of the text, the clear button's included, so the list narrows while the
  // user types.
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { model_->setSearch(text.toStdString()); });
  auto* searchRow = new QHBoxLayout();
  searchRow->setContentsMargins(12, 0, 12, 8);
  searchRow->addWidget(search_);
  columnLayout->addLayout(searchRow);

  // render() picks the pages by number, so the order they are added in is fixed: 0 the progress
  // circle, 1 the line of text, 2 the table.
  body_ = new QStackedWidget(column_);
  auto* loading = new QWidget(body_);
  auto* loadingLayout = new QVBoxLayout(loading);
  loadingLayout->addStretch();
  loadingLayout->addWidget(new ProgressCircle(20, 2, loading), 0, Qt::AlignHCenter);
  loadingLayout->addStretch();
  body_->addWidget(loading);
  auto* lineHolder = new QWidget(body_);
  auto* lineLayout = new QVBoxLayout(lineHolder);
  lineLayout->setContentsMargins(16, 16, 16, 16);
  listLine_ = new QLabel(lineHolder);
  listLine_->setObjectName("contacts-list-line");
  listLine_->setTextFormat(Qt::PlainText);
  listLine_->setWordWrap(true);
  listLine_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  setTextLook(listLine_, TextRole::bodyMedium, std::nullopt,
              [](const Theme& theme) { return qcolor(DesktopTokens::of(theme).mutedText); });
  lineLayout->addWidget(listLine_);
  lineLayout->addStretch();
  body_->addWidget(lineHolder);
  list_ = new QTableView(body_);
  list_->setObjectName("contacts-rows");
  list_->setFrameShape(QFrame::NoFrame);
  list_->horizontalHeader()->hide();
  list_->horizontalHeader()->setStretchLastSection(true);
  list_->verticalHeader()->hide();
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Neither the table nor its viewport fills its background, which lets the sidebar colour painted
  // by ListColumn show through between and behind the rows.
  list_->viewport()->setAutoFillBackground(false);
  list_->setAutoFillBackground(false);
  // setModel does not take ownership; the parent given here makes the rows go with the table.
  rows_ = new ContactListRows(list_);
  list_->setModel(rows_);
  HoverRowDelegate::Options options;
  options.rowHeight = kRowHeight;
  // Passes on the row number and not the index, because the index stops being valid once the
  // model's notice resets the rows.
  options.onTap = [this](const QModelIndex& index) {
    if (index.isValid()) selectRow(index.row());
  };
  // Asked for when a menu is wanted, so the labels are in the language of that moment.
  options.actions = [this](const QModelIndex& index) { return actionsOf(index.row()); };
  new ContactRowDelegate(formats_().words(), std::move(options), list_, rows_);
  list_->setAccessibleName(QString());
  // The keyboard's context-menu key and Shift+F10 open the current row's
  // actions; Return taps it.
  list_->installEventFilter(this);
  body_->addWidget(list_);
  columnLayout->addWidget(body_, 1);
  row->addWidget(column_);

  side_ = new QWidget(this);
  side_->setObjectName("contactsSide");
  auto* sideLayout = new QVBoxLayout(side_);
  sideLayout->setContentsMargins(0, 0, 0, 0);
  sideLine_ = new QLabel(side_);
  sideLine_->setObjectName("contacts-side-line");
  sideLine_->setTextFormat(Qt::PlainText);
  sideLine_->setAlignment(Qt::AlignCenter);
  sideLine_->setWordWrap(true);
  setTextLook(sideLine_, TextRole::bodyMedium, std::nullopt,
              [](const Theme& theme) { return qcolor(DesktopTokens::of(theme).mutedText); });
  sideLayout->addWidget(sideLine_);
  row->addWidget(side_, 1);

  // The listener hears of later changes alone, so the state at this moment needs the explicit
  // calls below. The id is kept for the destructor.
  listener_ = model_->addListener([this] { render(); });
  relabel();
  render();
}

// Members are destroyed before QWidget deletes the child widgets, so the listener must be gone
// first: a notice during the teardown would run render() on a view half taken apart.
ContactsPaneView::~ContactsPaneView() { model_->removeListener(listener_); }

// Sees the table's own events before the table does. Returning true ends an event here; whatever
// is not handled, such as a menu asked for by mouse, goes on as usual.
bool ContactsPaneView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_) {
    const QModelIndex current = list_->currentIndex();
    if (event->type() == QEvent::ContextMenu) {
      auto* menu = static_cast<QContextMenuEvent*>(event);
      if (menu->reason() == QContextMenuEvent::Keyboard && current.isValid()) {
        // With no actions, as on the section label, no menu opens, but the event still counts as
        // handled.
        std::vector<RowAction> actions = actionsOf(current.row());
        if (!actions.empty()) {
          const QRect rect = list_->visualRect(current);
          ignore(showRowActions(list_->viewport(), rect.center(), std::move(actions)));
        }
        return true;
      }
    }
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      // Shift must be the sole modifier: Ctrl+Shift+F10 does not match.
      const bool shiftF10 = key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier;
      if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && current.isValid()) {
        selectRow(current.row());
        return true;
      }
      if ((shiftF10 || key->key() == Qt::Key_Menu) && current.isValid()) {
        const QPoint at = list_->visualRect(current).center();
        // Makes the event a keyboard request would bring and sends it through this same filter, so
        // both ways share one branch. The call goes one level deep, since that branch returns true
        // for a valid current row.
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, list_->viewport()->mapToGlobal(at));
        return eventFilter(list_, &menu);
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ContactsPaneView::selectRow(int row) {
  if (row < 0 || row >= rows_->rowCount()) return;
  // Taken before the call: the model tells its change at once, and the rows
  // are made anew before select returns.
  std::string selection = rows_->row(row).selection;
  if (!selection.empty()) model_->select(std::move(selection));
}

// An open menu can outlast the rows it was made from. Each action therefore holds its own copy of
// the contact or key, and the model's pointer, which is good while the view lives; none refers to
// the RowLook.
std::vector<RowAction> ContactsPaneView::actionsOf(int row) const {
  if (row < 0 || row >= rows_->rowCount()) return {};
  const RowLook& look = rows_->row(row);
  const l10n::AppLocalizations t(formats_().words());
  std::vector<RowAction> actions;
  ContactsPaneModel* model = model_.get();
  if (look.kind == RowLook::Kind::contact) {
    const app::Contact contact = *look.contact;
    // Put first, and present just while the row shows an error. The call takes no contact: it is
    // not limited to this row.
    if (look.failed) actions.push_back({t.commonTryAgain(), "refresh", [model] { ignore(model->retryPayments()); }});
    actions.push_back({t.contactsPaneCopyPeerId(), "copy", [model, contact] { model->copyPeerId(contact); }});
    if (model->offersProfile()) {
      actions.push_back({t.contactsPaneProfile(), "person-outline", [model, contact] { model->openProfile(contact); }});
    }
  } else if (look.kind == RowLook::Kind::key) {
    const app::ViruDuzActivity key = *look.key;
    actions.push_back({t.contactsPaneCopyPaymentKey(), "copy", [model, key] { model->copyPaymentKey(key); }});
  }
  return actions;
}

// Covers the texts that do not depend on the model's state; rows and status lines are written in
// render() and showSide(), so a language change needs both.
void ContactsPaneView::relabel() {
  const l10n::AppLocalizations t(formats_().words());
  title_->setText(fromUtf8(t.desktopSidebarContacts()));
  add_->setToolTip(fromUtf8(t.contactsPaneAdd()));
  add_->setAccessibleName(fromUtf8(t.contactsPaneAdd()));
  search_->setPlaceholderText(fromUtf8(t.contactsPaneFind()));
  search_->setAccessibleName(fromUtf8(t.contactsPaneFind()));
  list_->setAccessibleName(fromUtf8(t.desktopSidebarContacts()));
}

// Makes the whole list again on each notice. Contacts come first, then the section label if there
// are keys, then the keys: two contacts and one key give rows 0 and 1, the label at 2 and the key
// at 3. Just the decoded pictures carry over from the last run.
void ContactsPaneView::render() {
  using namespace contacts_pane_view_detail;
  const l10n::AppLocalizations t(formats_().words());
  switch (model_->listView()) {
    case ContactListView::loading: body_->setCurrentIndex(0); break;
    case ContactListView::empty:
    case ContactListView::noMatch:
      listLine_->setText(fromUtf8(model_->listView() == ContactListView::empty ? t.contactsPaneEmpty()
                                                                              : t.contactsPaneNoMatch()));
      body_->setCurrentIndex(1);
      break;
    case ContactListView::list: body_->setCurrentIndex(2); break;
  }
  std::vector<RowLook> rows;
  int selectedRow = -1;
  for (const app::Contact* contact : model_->shownContacts()) {
    const ContactRowTexts texts = model_->rowTexts(*contact);
    RowLook look;
    look.kind = RowLook::Kind::contact;
    look.selection = contact->peerId;
    look.contact = contact;
    look.first = fromUtf8(texts.name);
    look.ago = fromUtf8(texts.ago);
    look.second = fromUtf8(texts.line);
    look.failed = texts.failed;
    look.letter = letterOf(texts.name);
    if (contact->avatarData && !contact->avatarData->empty()) {
      // Decoded once per picture: the rows are made again on every change.
      const std::string cacheKey = contact->peerId + "/" + std::to_string(contact->avatarData->size());
      auto cached = pictures_.find(cacheKey);
      if (cached == pictures_.end()) {
        // A picture that cannot be decoded is stored as a null image, so the failed attempt is not
        // repeated at each rebuild either.
        QImage decoded = decodedOutsideImage(*contact->avatarData);
        if (!decoded.isNull()) {
          // 17 × 2 × 2 = 68, twice the painted size, to stay sharp on screens with two device
          // pixels to a logical one.
          decoded = decoded.scaled(kAvatarRadius * 2 * 2, kAvatarRadius * 2 * 2, Qt::KeepAspectRatioByExpanding,
                                   Qt::SmoothTransformation);
        }
        cached = pictures_.emplace(cacheKey, std::move(decoded)).first;
      }
      look.picture = cached->second;
    }
    look.online = model_->isOnline(contact->peerId);
    // The row is not added yet, so the current size is the index it is about to get.
    if (model_->isSelected(*contact)) selectedRow = static_cast<int>(rows.size());
    rows.push_back(std::move(look));
  }
  const std::vector<const app::ViruDuzActivity*> keys = model_->shownKeys();
  if (!keys.empty()) {
    RowLook section;
    section.kind = RowLook::Kind::section;
    section.first = fromUtf8(t.contactsPaneKeysSection());
    rows.push_back(std::move(section));
  }
  for (const app::ViruDuzActivity* key : keys) {
    const KeyRowTexts texts = model_->rowTexts(*key);
    RowLook look;
    look.kind = RowLook::Kind::key;
    // The prefix keeps payment keys apart from peer ids in the one selection string that select()
    // takes.
    look.selection = std::string(kPaymentKeySelection) + key->counterpartyKey;
    look.key = key;
    look.first = fromUtf8(texts.key);
    look.ago = fromUtf8(texts.ago);
    look.second = fromUtf8(texts.line);
    if (model_->isSelected(*key)) selectedRow = static_cast<int>(rows.size());
    rows.push_back(std::move(look));
  }
  rows_->reset(std::move(rows));
  // Needed after each reset, which cleared the table's selection. Nothing in this class listens to
  // the table's selection, so setting it does not lead back into the model.
  if (selectedRow >= 0) {
    list_->selectRow(selectedRow);
  } else {
    list_->clearSelection();
  }
  showSide();
}

// Compares the entry that should be open with the one that is. The same entry keeps its widget, so
// a half-typed amount survives a notice that merely changed the list; another one replaces it.
void ContactsPaneView::showSide() {
  std::string identity;
  const app::Contact* selected = model_->selectedContact();
  const std::optional<std::string> key = model_->selectedKey();
  const PaneSide side = model_->side();
  // The identity stays empty when the side asks for a conversation but its key or contact is
  // absent; the line of text is shown then.
  if (side == PaneSide::keyConversation && key) identity = "key:" + *key;
  if (side == PaneSide::conversation && selected != nullptr) identity = "contact:" + selected->peerId;
  // A named entry without a widget does not count as shown, so the making is tried again at the
  // next notice. An empty identity just gets its line written again, for a new hint or language.
  if (identity == shownIdentity_ && (conversation_ != nullptr || identity.empty())) {
    if (identity.empty()) {
      const l10n::AppLocalizations t(formats_().words());
      sideLine_->setText(fromUtf8(side == PaneSide::addHint ? t.contactsPaneAddHint() : t.contactsPaneChoose()));
    }
    return;
  }
  // Taken before the old conversation goes and the new one is made: both
  // call out of the view, and the contact must not rest on the model's list
  // meanwhile.
  const std::optional<app::Contact> contact = selected != nullptr ? std::optional(*selected) : std::nullopt;
  if (conversation_ != nullptr) {
    // Deleted at once rather than later, which also takes it out of the layout before its
    // successor is added.
    delete conversation_;
    conversation_ = nullptr;
  }
  shownIdentity_ = identity;
  // Either maker may be an empty function, and calling one would throw; without a maker the side
  // falls back to the line.
  if (side == PaneSide::keyConversation && key && conversations_.key) {
    conversation_ = conversations_.key(*key, side_);
  } else if (side == PaneSide::conversation && contact && conversations_.contact) {
    conversation_ = conversations_.contact(*contact, side_);
  }
  if (conversation_ != nullptr) {
    sideLine_->hide();
    side_->layout()->addWidget(conversation_);
    // A child added to a parent already on screen stays hidden until it is shown explicitly.
    conversation_->show();
    return;
  }
  const l10n::AppLocalizations t(formats_().words());
  sideLine_->setText(fromUtf8(side == PaneSide::addHint ? t.contactsPaneAddHint() : t.contactsPaneChoose()));
  sideLine_->show();
}

void ContactsPaneView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), qcolor(DesktopTokens::of(*themeOf(this)).background));
}

// The open entry is the same after a language change, so showSide() keeps its conversation; the
// labels, the rows and a visible side line are written anew.
void ContactsPaneView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    relabel();
    render();
  }
  QWidget::changeEvent(event);
}

}  // namespace qm::ui
