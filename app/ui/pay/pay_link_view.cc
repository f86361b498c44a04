/*
 * Shows one payment link and keeps the page in step with its model. The constructor builds the
 * widgets once; render() then copies the model's state into them after a model change or a change
 * of language. Notices and menu entries are the exception, being rebuilt only when a signature of
 * their contents differs from the one last shown. Edits go straight to the model, as does the pay
 * button, and their effect returns through render(). An open details sheet is fed from there too,
 * by comparing the model's revision with the one last sent.
 */
#include "app/ui/pay/pay_link_view.h"

#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/pay/code_views.h"
#include "app/ui/pay/pay_parts.h"
#include "app/ui/pay/payee_details_sheet.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/amount_field.h"
#include "app/ui/widgets/network_ring.h"
#include "app/ui/widgets/outside_image.h"
#include "app/ui/widgets/round_picture.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace pay_link_view_detail {

constexpr int kPageWidth = 560;
// The avatar's box is twice this on each side, 72 by 72.
constexpr int kAvatarRadius = 36;

// Reads the theme at the moment of the call, so painting code that calls it picks up a new theme
// at the next repaint. The fallback serves a widget for which no theme is found.
QColor colourOf(const QWidget& widget, Color ColorScheme::*member, QColor fallback = QColor(Qt::gray)) {
  const auto theme = themeOf(&widget);
  return theme ? qcolor(theme->colors.*member) : fallback;
}

// Wraps the colour's place in the scheme instead of a colour, so the text can be coloured afresh
// from whichever theme is handed in.
ThemeColour ink(Color ColorScheme::*member) {
  return [member](const Theme& th) { return qcolor(th.colors.*member); };
}

QLabel* label(const QString& text, TextRole role, QWidget* parent, ThemeColour colour = nullptr,
              std::optional<int> weight = std::nullopt) {
  auto* l = new QLabel(parent);
  l->setWordWrap(true);
  setPlainText(*l, text);
  setTextLook(l, role, weight, std::move(colour));
  return l;
}

// Pointers to members of the colour scheme, not colours: a tone names the same pair of places in a
// light and in a dark theme.
struct ToneColours {
  Color ColorScheme::*fill;
  Color ColorScheme::*ink;
};

ToneColours coloursOf(NoticeTone tone) {
  switch (tone) {
    case NoticeTone::error: return {&ColorScheme::errorContainer, &ColorScheme::onErrorContainer};
    case NoticeTone::neutral: return {&ColorScheme::surfaceContainerHigh, &ColorScheme::onSurface};
    case NoticeTone::primary: return {&ColorScheme::primaryContainer, &ColorScheme::onPrimaryContainer};
    case NoticeTone::tertiary: return {&ColorScheme::tertiaryContainer, &ColorScheme::onTertiaryContainer};
  }
  // Reached only by a value outside the four tones, which then looks like a neutral notice.
  return {&ColorScheme::surfaceContainerHigh, &ColorScheme::onSurface};
}

// One notice: the leading icon or spinner beside the title, the body and the
// button, on a box with corners of 14.
QWidget* noticeBox(const NoticeSpec& spec, QWidget* parent, std::function<void()> onButton) {
  // The fill is looked up each time the panel paints, so a box already on the page follows a
  // change of theme without being rebuilt.
  const ToneColours tone = coloursOf(spec.tone);
  auto* box = new TintedPanel([tone](const QWidget& w) { return colourOf(w, tone.fill, QColor(Qt::lightGray)); }, 14,
                              parent);
  box->setObjectName(QString::fromStdString(spec.key));
  const ThemeColour fg = tone.ink;
  auto* row = new QHBoxLayout(box);
  // With a button closing the column the lower margin shrinks from 14 to 6.
  row->setContentsMargins(14, 14, 14, spec.button ? 6 : 14);
  row->setSpacing(12);
  if (spec.spinner) {
    row->addWidget(new ProgressCircle(20, 2, box), 0, Qt::AlignTop);
  } else {
    auto* icon = new QLabel(box);
    icon->setFixedSize(24, 24);
    IconProvider::setPixmap(icon, spec.icon, 22, fg);
    row->addWidget(icon, 0, Qt::AlignTop);
  }
  auto* column = new QVBoxLayout();
  column->setSpacing(4);
  column->addWidget(label(fromUtf8(spec.title), TextRole::titleSmall, box, ink(tone.ink), 700));
  // NoticeText paints its own text and has no label for a screen reader to read, so the body is
  // given again as the accessible name, without the bold marks.
  if (spec.body) {
    auto* body = new NoticeText(noticeRuns(*spec.body, spec.highlights), fg, box);
    body->setObjectName("notice-body");
    setTextLook(body, TextRole::bodyMedium, std::nullopt, ink(tone.ink));
    body->setAccessibleName(fromUtf8(*spec.body));
    column->addWidget(body);
  }
  if (spec.button) {
    auto* button = new QPushButton(fromUtf8(*spec.button), box);
    // The name derives from the notice's key, so the button of "domain-refused" is found as
    // "domain-refused-button".
    button->setObjectName(QString::fromStdString(spec.key) + "-button");
    setButtonKind(button, ButtonKind::text);
    setButtonColour(button, fg, fg);
    // The function is copied into the connection and may be empty; a click then does nothing.
    QObject::connect(button, &QPushButton::clicked, box, [onButton] {
      if (onButton) onButton();
    });
    column->addWidget(button, 0, Qt::AlignLeading);
  }
  row->addLayout(column, 1);
  return box;
}

// What a notice shows, to tell when the list must be built again.
std::string signatureOf(const std::vector<NoticeSpec>& notices) {
  std::string out;
  // Key, title and body alone are compared, each closed by a line break. A missing body counts as
  // an empty one.
  for (const NoticeSpec& n : notices) out += n.key + "\n" + n.title + "\n" + n.body.value_or("") + "\n";
  return out;
}

// A hairline in the theme's outline colour, read when painted.
class Divider : public QWidget {
 public:
  explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Painted at 0.3 opacity, so the line takes on some of the panel behind it.
    p.fillRect(rect(), withOpacity(colourOf(*this, &ColorScheme::outlineVariant, QColor(Qt::lightGray)), 0.3));
  }
};

QWidget* divider(QWidget* parent) { return new Divider(parent); }

}  // namespace pay_link_view_detail

namespace plv = pay_link_view_detail;

// ---- NoticeText ----

NoticeText::NoticeText(std::vector<NoticeRun> runs, ThemeColour colour, QWidget* parent)
    : QWidget(parent), colour_(std::move(colour)) {
  // Joins the runs into one string and remembers where the bold ones lie. The start is read before
  // the piece is added: "Pay " followed by a bold "now" gives the text "Pay now" and the range (4,
  // 3). Positions count UTF-16 units, as QTextLayout expects.
  for (const NoticeRun& run : runs) {
    const QString piece = QString::fromUtf8(run.text.data(), static_cast<qsizetype>(run.text.size()));
    if (run.bold) bold_.emplace_back(static_cast<int>(text_.size()), static_cast<int>(piece.size()));
    text_ += piece;
  }
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Without this flag the layout would not ask heightForWidth(), and wrapped lines could be cut
  // off.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

std::vector<std::pair<int, int>> NoticeText::boldRanges() const { return bold_; }

// Measuring and painting share this one pass, so the height claimed always belongs to the lines
// drawn. A null painter means measure only.
int NoticeText::layOut(int width, QPainter* painter) const {
  QTextLayout layout(text_, font());
  QList<QTextLayout::FormatRange> formats;
  for (const auto& [start, length] : bold_) {
    QTextLayout::FormatRange range;
    range.start = start;
    range.length = length;
    range.format.setFontWeight(QFont::Bold);
    formats.append(range);
  }
  layout.setFormats(formats);
  QTextOption option;
  // Breaks inside a word where the word alone is wider than the line, so a long unbroken name or
  // address stays within the box.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setTextDirection(layoutDirection());
  // Leading becomes left or right here, according to the layout direction, because the line layout
  // works with visual sides.
  option.setAlignment(QStyle::visualAlignment(layoutDirection(), Qt::AlignLeading));
  layout.setTextOption(option);
  layout.beginLayout();
  qreal y = 0;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // A width of zero or less, as a widget may have before it is laid out, is raised to 1. The
    // loop ends when createLine() finds no text left.
    line.setLineWidth(std::max(1, width));
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  if (painter != nullptr) {
    painter->setPen(colour_.in(this));
    layout.draw(painter, QPointF(0, 0));
  }
  // Rounded up so that the last line is not clipped: a height of 40.2 becomes 41.
  return static_cast<int>(std::ceil(y));
}

int NoticeText::heightForWidth(int width) const { return layOut(width, nullptr); }

QSize NoticeText::sizeHint() const {
  // Before the first layout the widget may be very narrow, so the hint assumes at least 200; a
  // current width of 340 is used as it is.
  const int width = std::max(200, this->width());
  return QSize(width, heightForWidth(width));
}

// The layout asks heightForWidth for the real height; a narrow width here
// would claim the height of a column of single words.
QSize NoticeText::minimumSizeHint() const { return QSize(80, fontMetrics().height()); }

void NoticeText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  layOut(width(), &painter);
}

void NoticeText::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Both changes can alter the wrapping, so the layout is told to ask for the height again.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange) updateGeometry();
}

// ---- PayeeAvatar ----

PayeeAvatar::PayeeAvatar(int radius, QWidget* parent) : QAbstractButton(parent), radius_(radius) {
  // The fixed size matches the circle that paintEvent() draws. Strong focus lets the avatar be
  // reached by Tab as well as by a click, and a focus ring is painted for it.
  setFixedSize(radius * 2, radius * 2);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

void PayeeAvatar::setFace(const std::optional<crypto::Bytes>& picture, const QString& letter) {
  // render() calls this each time, so the picture is decoded only when its bytes differ from those
  // held. No bytes clear the picture, and paintEvent() then falls back to the letter.
  if (picture != bytes_) {
    bytes_ = picture;
    picture_ = picture ? decodedOutsideImage(*picture) : QImage();
  }
  letter_ = letter;
  update();
}

QSize PayeeAvatar::sizeHint() const { return QSize(radius_ * 2, radius_ * 2); }

void PayeeAvatar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF circle(0, 0, radius_ * 2, radius_ * 2);
  if (!picture_.isNull()) {
    drawRoundPicture(p, circle, picture_);
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(plv::colourOf(*this, &ColorScheme::primaryContainer, QColor(Qt::lightGray)));
    p.drawEllipse(circle);
    QFont f = font();
    f.setPixelSize(radius_);
    f.setWeight(QFont::Bold);
    p.setFont(f);
    p.setPen(plv::colourOf(*this, &ColorScheme::onPrimaryContainer, QColor(Qt::black)));
    p.drawText(circle, Qt::AlignCenter, letter_);
  }
  if (hasFocus()) {
    p.setPen(QPen(plv::colourOf(*this, &ColorScheme::primary), 2));
    p.setBrush(Qt::NoBrush);
    // The pen is 2 wide and centred on the outline, so the circle is drawn 1 further in. At radius
    // 36 it runs from 1 to 71 and the stroke fills 0 to 72, just inside the widget.
    p.drawEllipse(circle.adjusted(1, 1, -1, -1));
  }
}

// ---- PayLinkView ----

PayLinkView::PayLinkView(std::unique_ptr<PayLinkScreen> model, std::function<l10n::Formats()> formats,
                         Actions actions, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)), actions_(std::move(actions)) {
  setObjectName("payLink");
  // The fixed texts follow a change of language; the amount and the note
  // typed stay, the payee's name and facts stay as they came.
  const PayFixedTexts said(formats_);
  using T = const l10n::AppLocalizations&;
  const l10n::AppLocalizations t(formats_().words());
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* bar = new PayPageBar(formats_(), fromUtf8(t.payLinkTitle()), actions_.back, this);
  bar->watchBackKeys(this);
  more_ = new QToolButton(bar);
  more_->setObjectName("payee-more-button");
  more_->setIcon(IconProvider::icon("more"));
  more_->setAutoRaise(true);
  said.add([this](T t) {
    more_->setToolTip(fromUtf8(t.contactMore()));
    more_->setAccessibleName(fromUtf8(t.contactMore()));
  });
  menu_ = new QMenu(more_);
  menu_->setObjectName("payee-more");
  popUpOnClick(more_, menu_);
  // The cast is unchecked: it holds only while the bar lays itself out in a QHBoxLayout.
  static_cast<QHBoxLayout*>(bar->layout())->addWidget(more_);
  outer->addWidget(bar);

  auto* scroller = new QScrollArea(this);
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidgetResizable(true);
  scroller->setAccessibleName(fromUtf8(t.payLinkTitle()));
  auto* body = new QWidget();
  auto* centre = new QHBoxLayout(body);
  centre->setContentsMargins(16, 16, 16, 16);
  auto* inner = new QWidget(body);
  inner->setMaximumWidth(plv::kPageWidth);
  centre->addWidget(inner, 1, Qt::AlignTop);
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  scroller->setWidget(body);
  outer->addWidget(scroller, 1);
  followPayPageBar(said, formats_, bar, this, [](T t) { return t.payLinkTitle(); });

  // The payee header.
  avatar_ = new PayeeAvatar(plv::kAvatarRadius);
  avatar_->setObjectName("payee-avatar");
  said.add([this](T t) {
    avatar_->setToolTip(fromUtf8(t.payeeSheetTitle()));
    avatar_->setAccessibleName(fromUtf8(t.payeeSheetTitle()));
  });
  QObject::connect(avatar_, &QAbstractButton::clicked, this, [this] {
    if (actions_.showDetails) actions_.showDetails();
  });
  ring_ = new NetworkRing(false, avatar_, fromUtf8(t.payeeFactProfileReading()), inner);
  said.add([this](T t) { ring_->setLabel(fromUtf8(t.payeeFactProfileReading())); });
  column->addWidget(ring_, 0, Qt::AlignHCenter);
  column->addSpacing(8);
  name_ = plv::label(QString(), TextRole::titleLarge, inner, nullptr, 700);
  name_->setObjectName("payee-name");
  name_->setAlignment(Qt::AlignCenter);
  column->addWidget(name_);
  column->addSpacing(4);
  factsLine_ = plv::label(QString(), TextRole::bodySmall, inner, plv::ink(&ColorScheme::onSurfaceVariant));
  factsLine_->setObjectName("payee-facts");
  factsLine_->setAlignment(Qt::AlignCenter);
  column->addWidget(factsLine_);

  notices_ = new QWidget(inner);
  noticeColumn_ = new QVBoxLayout(notices_);
  noticeColumn_->setContentsMargins(0, 0, 0, 0);
  noticeColumn_->setSpacing(12);
  column->addSpacing(12);
  column->addWidget(notices_);
  column->addSpacing(16);

  // The amount: the card of a fixed amount, or the field and the note.
  fixedCard_ = new TintedPanel(
      [](const QWidget& w) { return plv::colourOf(w, &ColorScheme::surfaceContainerHigh, QColor(Qt::lightGray)); }, 16,
      inner);
  fixedCard_->setObjectName("payLinkFixedAmount");
  auto* fixedColumn = new QVBoxLayout(fixedCard_);
  fixedColumn->setContentsMargins(16, 16, 16, 16);
  fixedColumn->setSpacing(4);
  asksFor_ = plv::label(QString(), TextRole::labelLarge, fixedCard_, plv::ink(&ColorScheme::onSurfaceVariant));
  asksFor_->setAlignment(Qt::AlignCenter);
  fixedAmount_ = plv::label(QString(), TextRole::headlineMedium, fixedCard_, plv::ink(&ColorScheme::onSurface), 700);
  fixedAmount_->setObjectName("payLinkAmount");
  fixedAmount_->setAlignment(Qt::AlignCenter);
  equals_ = plv::label(QString(), TextRole::bodyMedium, fixedCard_, plv::ink(&ColorScheme::onSurfaceVariant));
  equals_->setAlignment(Qt::AlignCenter);
  memo_ = plv::label(QString(), TextRole::bodyMedium, fixedCard_, plv::ink(&ColorScheme::onSurface));
  memo_->setObjectName("payLinkMemo");
  memo_->setAlignment(Qt::AlignCenter);
  fixedColumn->addWidget(asksFor_);
  fixedColumn->addWidget(fixedAmount_);
  fixedColumn->addWidget(equals_);
  fixedColumn->addWidget(memo_);
  column->addWidget(fixedCard_);

  openAmount_ = new QWidget(inner);
  auto* openColumn = new QVBoxLayout(openAmount_);
  openColumn->setContentsMargins(0, 0, 0, 0);
  openColumn->setSpacing(8);
  // Amounts go to the model as they are typed; an empty optional stands for no amount.
  amount_ = new AmountField(formats_(), [this](std::optional<std::int64_t> sats) { model_->setAmount(sats); },
                            openAmount_);
  amount_->setAutofocus(true);
  said.add([this](T) { amount_->setFormats(formats_()); });
  openColumn->addWidget(amount_);
  QLabel* noteLabel = formLabel(QString(), openAmount_);
  openColumn->addWidget(noteLabel);
  note_ = new QLineEdit(openAmount_);
  note_->setObjectName("payLinkNote");
  said.field(noteLabel, note_, [](T t) { return t.payLinkNote(); });
  // The field counts UTF-16 units and the model code points, of which one can take two units.
  // Twice the limit therefore never cuts a permitted note short, and the model makes the exact
  // cut.
  note_->setMaxLength(static_cast<int>(PayLinkScreen::kMaxNoteCodePoints) * 2);
  // Set before the signal is connected, so the model is not handed back its own note.
  note_->setText(fromUtf8(model_->note()));
  QObject::connect(note_, &QLineEdit::textChanged, this, [this](const QString& text) {
    model_->setNote(text.toStdString());
    const QString kept = fromUtf8(model_->note());
    // Writing the kept text raises textChanged again, and this function runs a second time inside
    // the first. It stops there once the model returns the text just as it was given. The
    // comparison also leaves the cursor alone while nothing was cut.
    if (kept != text) note_->setText(kept);
  });
  openColumn->addWidget(note_);
  column->addWidget(openAmount_);
  column->addSpacing(16);

  // From, How and the add-to-contacts switch.
  auto* card = new TintedPanel(
      [](const QWidget& w) { return plv::colourOf(w, &ColorScheme::surfaceContainerHigh, QColor(Qt::lightGray)); }, 12,
      inner);
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(14, 12, 14, 12);
  rows->setSpacing(10);
  auto* fromRow = new QHBoxLayout();
  fromRow->setSpacing(12);
  auto* fromLabel = plv::label(QString(), TextRole::labelLarge, card, plv::ink(&ColorScheme::onSurface));
  said.label(fromLabel, [](T t) { return t.moveFrom(); });
  fromLabel->setWordWrap(false);
  fromRow->addWidget(fromLabel, 0, Qt::AlignTop);
  from_ = plv::label(QString(), TextRole::bodyMedium, card, plv::ink(&ColorScheme::onSurface));
  from_->setObjectName("payLinkFrom");
  from_->setAlignment(Qt::AlignTrailing | Qt::AlignTop);
  fromRow->addWidget(from_, 1);
  rows->addLayout(fromRow);
  rows->addWidget(plv::divider(card));
  auto* howRow = new QHBoxLayout();
  howRow->setSpacing(12);
  auto* howLabel = plv::label(QString(), TextRole::labelLarge, card, plv::ink(&ColorScheme::onSurface));
  said.label(howLabel, [](T t) { return t.moveHow(); });
  howLabel->setWordWrap(false);
  howRow->addWidget(howLabel, 0, Qt::AlignTop);
  how_ = plv::label(QString(), TextRole::bodySmall, card, plv::ink(&ColorScheme::onSurfaceVariant));
  howRow->addWidget(how_, 1);
  route_ = plv::label(QString(), TextRole::labelMedium, card, plv::ink(&ColorScheme::primary));
  route_->setObjectName("payLinkRoute");
  route_->setWordWrap(false);
  howRow->addWidget(route_, 0, Qt::AlignTop);
  rows->addLayout(howRow);
  contactRow_ = new QWidget(card);
  auto* contactColumn = new QVBoxLayout(contactRow_);
  contactColumn->setContentsMargins(0, 0, 0, 0);
  contactColumn->addWidget(plv::divider(contactRow_));
  addContact_ = new QCheckBox(contactRow_);
  addContact_->setObjectName("payLinkAddContact");
  QObject::connect(addContact_, &QCheckBox::toggled, this, [this](bool on) { model_->setAddToContacts(on); });
  contactColumn->addWidget(addContact_);
  rows->addWidget(contactRow_);
  column->addWidget(card);
  column->addSpacing(12);
  error_ = new PayErrorBox(inner);
  column->addWidget(error_);
  column->addStretch(1);

  // The pay button, fixed under the list.
  auto* foot = new QWidget(this);
  auto* footRow = new QHBoxLayout(foot);
  footRow->setContentsMargins(16, 8, 16, 16);
  pay_ = new QPushButton(foot);
  pay_->setObjectName("payLinkPay");
  pay_->setMinimumHeight(56);
  setButtonKind(pay_, ButtonKind::filled);
  // A layout inside the button puts the spinner at the leading edge, while the button goes on
  // painting its own text.
  auto* payRow = new QHBoxLayout(pay_);
  payRow->setContentsMargins(16, 0, 16, 0);
  paySpinner_ = new ProgressCircle(18, 2, pay_);
  payRow->addWidget(paySpinner_, 0, Qt::AlignVCenter | Qt::AlignLeading);
  payRow->addStretch(1);
  QObject::connect(pay_, &QPushButton::clicked, this, [this] { unawaited(model_->pay()); });
  footRow->addWidget(pay_);
  outer->addWidget(foot);

  // render() touches nearly all the widgets above, so the listener is added only after they exist.
  // The direct call then fills the page from the model's present state.
  listener_ = model_->addListener([this] { render(); });
  said.follow(this, [this] { render(); });
  render();
}

// The callback holds a pointer to this view and must be gone before the view is.
PayLinkView::~PayLinkView() { model_->removeListener(listener_); }

void PayLinkView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show opens the model; hiding and showing the page again leaves the running
  // state as it is.
  if (started_) return;
  started_ = true;
  unawaited(model_->open());
}

// Replaces a sheet followed earlier. The present revision is noted because the sheet was built
// from the present facts: if that is 4, a render at 4 sends nothing and one at 5 sends the new
// facts.
void PayLinkView::followSheet(PayeeDetailsSheet* sheet) {
  sheet_ = sheet;
  sheetRevision_ = model_->revision();
}

void PayLinkView::render() {
  const PayLinkScreen& m = *model_;
  const l10n::AppLocalizations t(formats_().words());
  renderMenu();
  avatar_->setFace(m.shownPicture(), fromUtf8(m.avatarLetter()));
  // render() runs for many reasons, so the ring is switched only when its state really differs.
  if (ring_->model().active() != m.profileBusy()) ring_->setActive(m.profileBusy());
  setOutsideText(*name_, fromUtf8(m.payee()));
  QStringList parts;
  // Each part is treated as outside text by itself before joining, so the dots between them stay
  // the page's own. A single part gets no dot.
  for (const std::string& part : m.headerParts()) parts << outsideText(part);
  setPlainText(*factsLine_, parts.join(QStringLiteral(" \u00b7 ")));
  renderNotices();

  // A link with a fixed amount shows the card, one without shows the field and the note, never
  // both. The field's balance is brought up to date only in the second case, since it is hidden in
  // the first.
  const std::optional<FixedAmountCard> fixed = m.fixedAmountCard();
  fixedCard_->setVisible(fixed.has_value());
  openAmount_->setVisible(!fixed.has_value());
  if (fixed) {
    setPlainText(*asksFor_, fromUtf8(fixed->asksFor));
    setPlainText(*fixedAmount_, fromUtf8(fixed->amount));
    setPlainText(*equals_, fromUtf8(fixed->equals));
    memo_->setVisible(fixed->memo.has_value());
    if (fixed->memo) setOutsideText(*memo_, fromUtf8(*fixed->memo));
  } else {
    amount_->setBalance(m.balance());
    amount_->setOnTheWay(m.onTheWay());
    amount_->setBalanceKnown(m.balanceKnown());
    amount_->setEnabled(!m.paying());
  }
  // A sentence whose wallet name the model isolated.
  setSentenceText(*from_, fromUtf8(m.fromText()));
  setPlainText(*how_, fromUtf8(m.howText()));
  setPlainText(*route_, fromUtf8(m.routeWord()));
  contactRow_->setVisible(m.showsAddContact());
  addContact_->setText(fromUtf8(m.addContactText()));
  addContact_->setAccessibleName(fromUtf8(m.addContactText()));
  addContact_->setEnabled(!m.paying());
  // setChecked() raises toggled, which calls the model again, so it is used only where box and
  // model disagree.
  if (addContact_->isChecked() != m.addToContacts()) addContact_->setChecked(m.addToContacts());
  error_->setMessage(m.errorText());

  const PayButtonLook look = m.payButton();
  pay_->setText(fromUtf8(look.text));
  pay_->setAccessibleName(fromUtf8(look.text));
  pay_->setEnabled(look.enabled);
  paySpinner_->setVisible(look.spinner);

  // The sheet may have been closed or never opened, so it is tested first. Noting the revision
  // before sending means the same facts are not sent twice.
  if (sheet_ && m.revision() > sheetRevision_) {
    sheetRevision_ = m.revision();
    sheet_->setFacts(m.facts());
  }
}

void PayLinkView::renderNotices() {
  const std::vector<NoticeSpec> shown = model_->notices();
  const std::string signature = plv::signatureOf(shown);
  // Keeping the boxes when nothing changed spares the reader a lost focus or a restarted spinner
  // at each render. The count is checked as well, so the column must also hold one box for each
  // notice.
  if (signature == noticesShown_ && noticeColumn_->count() == static_cast<int>(shown.size())) return;
  noticesShown_ = signature;
  // takeAt() hands over the layout item but not its widget, so both are released. The widget goes
  // by deleteLater() because a rebuild may be running inside a click on its own button.
  while (QLayoutItem* item = noticeColumn_->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  for (const NoticeSpec& spec : shown) {
    std::function<void()> onButton;
    // The key ties a notice to its action, and this is the only one with an action here; the
    // string has to match the model's.
    if (spec.key == "domain-refused") onButton = [this] { unawaited(model_->checkDomain()); };
    noticeColumn_->addWidget(plv::noticeBox(spec, notices_, std::move(onButton)));
  }
  notices_->setVisible(!shown.empty());
}

void PayLinkView::renderMenu() {
  const std::vector<PayeeMenuEntry> entries = model_->menuEntries();
  std::string signature;
  for (const PayeeMenuEntry& e : entries) signature += e.value + "\n" + e.label + "\n";
  // Set before the early return, so the button's visibility is right even where the entries are
  // the same as last time, as with none at the first render.
  more_->setVisible(!entries.empty());
  if (signature == menuShown_) return;
  menuShown_ = signature;
  // Deletes the old actions that the menu owns, and their connections with them.
  menu_->clear();
  for (const PayeeMenuEntry& e : entries) {
    QAction* action = menu_->addAction(outsideText(e.label));
    action->setData(QString::fromStdString(e.value));
    // Copied for the connection, since `entries` is gone by the time an entry is chosen. The model
    // gets this value and not the label, which may change with the language.
    const std::string value = e.value;
    QObject::connect(action, &QAction::triggered, this, [this, value] { model_->chooseMenu(value); });
  }
}

}  // namespace qm::ui
