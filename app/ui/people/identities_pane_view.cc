/*
 * Draws the list of identities and the detail area beside it from what the model holds. A model
 * notification or a change of language ends in `render`, which makes the header and the rows anew
 * but replaces the detail stack only when the model's stack id differs from the one on show.
 * Clicks on a row go to the model alone; the redraw comes back through the listener. The detail
 * stack is a navigator owned here, with a view that follows it and an observer that tells the
 * model when the stack's first page closes, so they have to be taken down in a fixed order.
 */
#include "app/ui/people/identities_pane_view.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/people/outside_image.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/desktop_widgets.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace identities_pane_view {

ThemeColour mutedOf() { return &DesktopTokens::mutedText; }

// The families are tried in order; the style hint guides Qt's choice when none of them is
// installed. The size is in pixels, not points.
QFont monoFont(int size) {
  QFont f(QStringLiteral("Menlo"));
  f.setFamilies({QStringLiteral("Menlo"), QStringLiteral("Courier New"), QStringLiteral("monospace")});
  f.setStyleHint(QFont::Monospace);
  f.setPixelSize(size);
  return f;
}

// The row's avatar: a circle of radius 17 in the primary colour at 25 %,
// the picture or the letter.
class RowAvatar : public QWidget {
 public:
  // A null `picture` is what selects the letter. The fixed side of 34 is twice the circle's radius
  // of 17.
  RowAvatar(QImage picture, QString letter) : picture_(std::move(picture)), letter_(std::move(letter)) {
    setFixedSize(34, 34);
  }
  bool showsPicture() const { return !picture_.isNull(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    auto theme = themeOf(this);
    if (!theme) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()));
    p.fillPath(circle, withOpacity(qcolor(theme->colors.primary), 0.25));
    if (!picture_.isNull()) {
      // Clipped from here on, so the picture's corners stay outside the circle. The return below
      // keeps the letter from being drawn over it.
      p.setClipPath(circle);
      p.drawImage(rect(), picture_.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
      return;
    }
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(qcolor(theme->colors.onSurface));
    p.drawText(rect(), Qt::AlignCenter, letter_);
  }

 private:
  QImage picture_;
  QString letter_;
};

// The list column: the sidebar token with a hairline along its end edge.
class SideColumn : public QWidget {
 public:
  SideColumn() {
    setObjectName("identities-list-column");
    setFixedWidth(IdentitiesPaneModel::kListWidth);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    auto theme = themeOf(this);
    if (!theme) return;
    const DesktopTokens tokens = DesktopTokens::of(*theme);
    QPainter p(this);
    p.fillRect(rect(), qcolor(tokens.sidebar));
    // The end edge depends on the reading direction: x is 0 from right to left, and the last pixel
    // column otherwise, which is 279 at a width of 280.
    const int x = layoutDirection() == Qt::RightToLeft ? 0 : width() - 1;
    p.fillRect(QRect(x, 0, 1, height()), qcolor(tokens.border));
  }
};

}  // namespace identities_pane_view

IdentitiesPaneView::IdentitiesPaneView(std::unique_ptr<IdentitiesPaneModel> model,
                                       std::function<l10n::Formats()> formats, DetailPage detailPage,
                                       std::function<void()> openAdd, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      formats_(std::move(formats)),
      detailPage_(std::move(detailPage)),
      openAdd_(std::move(openAdd)) {
  setObjectName("identitiesPane");
  setAutoFillBackground(true);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  side_ = new identities_pane_view::SideColumn();
  sideLayout_ = new QVBoxLayout(side_);
  sideLayout_->setContentsMargins(0, 0, 1, 0);
  sideLayout_->setSpacing(0);
  row->addWidget(side_);
  detailArea_ = new QWidget();
  detailArea_->setObjectName("identities-detail-area");
  detailLayout_ = new QVBoxLayout(detailArea_);
  detailLayout_->setContentsMargins(0, 0, 0, 0);
  row->addWidget(detailArea_, 1);
  // Made before the first `render`, because `syncDetail` hands its bare pointer to the stack it
  // builds. The one observer serves each later stack too.
  observer_ = std::make_unique<RootPopObserver>([this] { model_->detailClosed(); });
  listener_ = model_->addListener([this] { render(); });
  followLanguage(this, [this] { render(); });
  render();
}

IdentitiesPaneView::~IdentitiesPaneView() {
  // The model must not call `render` on a view that is being taken apart, so the listener goes
  // first.
  model_->removeListener(listener_);
  // Needed although `detail_` would free itself: members are destroyed before QWidget deletes its
  // children, so without this the navigator would be gone while the view following it still stood
  // in `detailArea_`.
  dropDetail();
}

void IdentitiesPaneView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt sends a show event each time the pane comes back into sight; the model is opened on the
  // first one only.
  if (started_) return;
  started_ = true;
  ignore(model_->open());
}

void IdentitiesPaneView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Only the list is made again here. `render` sets this widget's palette, which can itself raise
  // PaletteChange, and the detail stack need not be touched for a new colour or direction.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LayoutDirectionChange) renderList();
}

void IdentitiesPaneView::render() {
  setThemedPalette(this, {{QPalette::Window, &DesktopTokens::background}});
  renderList();
  syncDetail();
}

void IdentitiesPaneView::renderList() {
  const l10n::Formats formats = formats_();
  const l10n::AppLocalizations texts(formats.words());
  // The old ones go later (a click on a row may be what redraws them), out
  // of sight at once.
  for (QWidget* old : {header_, list_}) {
    // Both are null on the first call.
    if (!old) continue;
    old->hide();
    old->deleteLater();
  }
  header_ = new QWidget();
  header_->setObjectName("identities-header");
  auto* head = new QHBoxLayout(header_);
  head->setContentsMargins(16, 14, 8, 8);
  auto* title = roleLabel(fromUtf8(texts.identitiesPaneTitle()), TextRole::titleMedium, nullptr);
  setTextLook(title, TextRole::titleMedium, std::nullopt);
  QFont titleFont = title->font();
  titleFont.setPixelSize(16);
  title->setFont(titleFont);
  head->addWidget(title, 1);
  // While an identity is being made the spinner stands in the button's place, so the add sheet
  // cannot be opened from here a second time. Without `openAdd_` an idle header shows neither.
  if (model_->creating()) {
    auto* spinner = new ProgressCircle(16, 2);
    spinner->setObjectName("identities-creating");
    head->addSpacing(8);
    head->addWidget(spinner);
    head->addSpacing(8);
  } else if (openAdd_) {
    auto* add = new QToolButton();
    add->setObjectName("identities-add");
    add->setIcon(IconProvider::icon("person-add"));
    add->setIconSize(QSize(18, 18));
    add->setToolTip(fromUtf8(texts.identitiesPaneAdd()));
    // The button shows only an icon, so this name is what assistive tools can read out.
    add->setAccessibleName(fromUtf8(texts.identitiesPaneAdd()));
    QObject::connect(add, &QToolButton::clicked, this, [this] { openAdd_(); });
    head->addWidget(add);
  }
  // The old header and list are still in the layout until the event loop deletes them, but hidden
  // widgets take no room there. Index 0 puts the new header above everything, and the new list is
  // appended after it.
  sideLayout_->insertWidget(0, header_);

  auto* scroll = new QScrollArea();
  scroll->setObjectName("identities-list");
  scroll->setAccessibleName(fromUtf8(texts.identitiesPaneTitle()));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The rows are resized to the viewport's width, so there is nothing to reach sideways.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* rows = new QWidget();
  rows->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(rows);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const ThemeColour muted = identities_pane_view::mutedOf();
  for (const IdentityRow& r : model_->rows()) {
    auto* content = new QWidget();
    auto* line = new QHBoxLayout(content);
    line->setContentsMargins(14, 0, 30, 0);
    line->setSpacing(10);
    QImage picture;
    // Without avatar data the picture stays null and `RowAvatar` draws the letter.
    if (r.avatar) picture = decodedOutsideImage(*r.avatar);
    line->addWidget(new identities_pane_view::RowAvatar(picture, outsideText(r.letter)));
    auto* words = new QVBoxLayout();
    words->setSpacing(2);
    words->addStretch(1);
    auto* first = new QHBoxLayout();
    first->setSpacing(8);
    auto* name = new ElidedLabel();
    name->setText(outsideText(r.name));
    setTextLook(name, TextRole::bodyMedium, 600);
    first->addWidget(name, 1);
    if (r.active) first->addWidget(new StatusPill(fromUtf8(texts.badgeActive()), PillTone::good));
    words->addLayout(first);
    auto* key = new QLabel(fromUtf8(r.shortKey));
    key->setFont(identities_pane_view::monoFont(11));
    setTextColour(key, muted);
    words->addWidget(key);
    words->addStretch(1);
    line->addLayout(words, 1);
    HoverRow::Options options;
    options.height = IdentitiesPaneModel::kRowHeight;
    options.selected = r.selected;
    // Copied, since the callbacks outlive this loop and the model's rows may change while the
    // widget still stands; a reference into `r` would dangle.
    const std::string rowKey = r.key;
    options.onTap = [this, rowKey] { model_->select(rowKey); };
    RowAction copy;
    copy.label = texts.identitiesPaneCopyKey();
    copy.icon = "copy";
    copy.onSelected = [this, rowKey] { model_->copyKey(rowKey); };
    options.actions = [copy] { return std::vector<RowAction>{copy}; };
    auto* hover = new HoverRow(formats.words(), options, content);
    // The full key makes the name distinct for each identity, where the short key on show might
    // not.
    hover->setObjectName(QString::fromStdString("identity-row-" + r.key));
    hover->setAccessibleName(outsideText(r.name));
    column->addWidget(hover);
  }
  // Takes the spare height, so that a few rows stay at the top instead of spreading out.
  column->addStretch(1);
  scroll->setWidget(rows);
  list_ = scroll;
  sideLayout_->addWidget(list_, 1);
}

void IdentitiesPaneView::dropDetail() {
  // The view follows the navigator: it goes first.
  if (detailView_) {
    // Deleted at once, not with deleteLater: the navigator is destroyed just below, before the
    // event loop could run.
    delete detailView_;
    detailView_ = nullptr;
  }
  detail_.reset();
}

void IdentitiesPaneView::syncDetail() {
  const std::string stack = model_->detailStackId();
  // An unchanged id leaves the stack alone, so pages opened on top of the identity page survive a
  // redraw of the list. The second condition covers the first call, when nothing is built yet: an
  // empty id would equal the empty `shownStack_` and leave the area blank.
  if (stack == shownStack_ && (detail_ || choose_)) return;
  shownStack_ = stack;
  dropDetail();
  if (choose_) {
    delete choose_;
    choose_ = nullptr;
  }
  const std::optional<std::string> key = model_->detailKey();
  // With no identity to show, or no way to build its page, a line of text takes the stack's place
  // and `detail_` stays null.
  if (!key || !detailPage_) {
    choose_ = colouredLabel(fromUtf8(l10n::AppLocalizations(formats_().words()).identitiesPaneChoose()),
                            TextRole::bodyMedium, identities_pane_view::mutedOf(), nullptr);
    choose_->setObjectName("identities-choose");
    choose_->setAlignment(Qt::AlignCenter);
    detailLayout_->addWidget(choose_);
    return;
  }
  RootPopObserver* observer = observer_.get();
  DetailPage page = detailPage_;
  const std::string shownKey = *key;
  // Holds copies of the page builder and the key, not `this`. The bare observer pointer holds
  // because `observer_` is declared before `detail_` and so is destroyed after it.
  PageFactory factory = [page, shownKey, observer](const PageContext& context) {
    return page(context, shownKey, [observer] { observer->rootPageClosed(); });
  };
  detail_ = std::make_unique<Navigator>(AnyRoute(Route<NoResult>{"identity-detail", factory, nullptr}));
  // The first page can go in two ways, popped by the navigator or closed by itself through the
  // callback above; the observer is told of both.
  detail_->addObserver([observer](const NavigationEvent& event) { observer->didChange(event); });
  detailView_ = new NavigatorView(*detail_, detailArea_);
  detailView_->setObjectName("identities-detail-stack");
  detailLayout_->addWidget(detailView_);
}

}  // namespace qm::ui
