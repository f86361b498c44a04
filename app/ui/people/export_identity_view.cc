/*
 * Builds the screen that shows a user their recovery words, and the two functions that put it and
 * its warning card over a navigator pane. The view holds no state of the secret itself: button
 * clicks go to ExportIdentityModel, the model calls its listener, and render() reads the model
 * again and sets the page, colours and texts to match. Fixed texts are registered as writer
 * functions, so a change of language can run them again in place. The first show of the view
 * schedules the model's warning, which goes through the function made by identityExportWarningOn.
 * When the view is destroyed, the words are cleared and the model is told last.
 */
#include "app/ui/people/export_identity_view.h"

#include <QtCore/QTimer>
#include <QtGui/QFontDatabase>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>

#include "app/l10n/app_localizations.h"
#include "app/services/app_lock_service.h"
#include "app/services/identity_account.h"
#include "app/services/phrase_saved_store.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/services.h"
#include "app/ui/core/sheet_geometry.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/fitting_scroll_area.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/widgets/dialog_card.h"
#include "app/ui/widgets/secret_copy.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/tour_callout.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace export_identity_view {

// The warning orange of this screen, the same in both brightnesses.
const QColor kOrange(0xEF, 0x6C, 0x00);

// Weight 700 is laid over whatever the role gives, so a caller chooses only role and alignment.
// Callers that pass an empty string fill the label later through written().
QLabel* boldLabel(const QString& text, TextRole role, QWidget* parent, Qt::Alignment alignment = Qt::AlignLeading) {
  QLabel* label = roleLabel(text, role, parent, true, alignment);
  setTextLook(label, role, 700);
  return label;
}

QFrame* card(QWidget* parent) {
  auto* frame = new QFrame(parent);
  markCard(frame);
  return frame;
}

// The title bar: its palette's window colour (transparent outside the
// phrase), its upper corners rounded as the dialog card's, which it heads.
class TitleBand final : public QWidget {
 public:
  explicit TitleBand(QWidget* parent) : QWidget(parent) {}

 protected:
  // Draws the band by hand because only the two upper corners are rounded, while the lower edge
  // runs straight into the body. The radius is the sheet's own, so band and card curve alike.
  void paintEvent(QPaintEvent*) override {
    const QColor fill = palette().color(QPalette::Window);
    // Outside the phrase page render() sets a transparent window colour, and there is then nothing
    // to draw.
    if (fill.alpha() == 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    const qreal r = SheetGeometry::kCornerRadius;
    const QRectF box = QRectF(rect());
    QPainterPath path;
    path.moveTo(box.left(), box.bottom() + 1);
    path.lineTo(box.left(), box.top() + r);
    // Qt measures arc angles counter-clockwise from three o'clock, so starting at 180 and sweeping
    // -90 runs clockwise from the left edge to the top. The line before ends at top + r, exactly
    // where this arc begins; the second arc goes on from 90 to 0 in the same way.
    path.arcTo(QRectF(box.left(), box.top(), 2 * r, 2 * r), 180, -90);
    path.lineTo(box.right() + 1 - r, box.top());
    path.arcTo(QRectF(box.right() + 1 - 2 * r, box.top(), 2 * r, 2 * r), 90, -90);
    path.lineTo(box.right() + 1, box.bottom() + 1);
    path.closeSubpath();
    painter.drawPath(path);
  }
};

}  // namespace export_identity_view

// Builds the whole widget tree first, then opens the model, then listens, then renders. render()
// touches widgets of all three pages and of the title bar, so it must not run before the pages are
// built.
ExportIdentityView::ExportIdentityView(std::unique_ptr<ExportIdentityModel> model,
                                       std::function<l10n::Formats()> formats, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)) {
  using namespace export_identity_view;
  setObjectName("exportIdentityScreen");
  auto* layout = new QVBoxLayout(this);
  // The scrolling body ends above the card's rounded lower corners.
  layout->setContentsMargins(0, 0, 0, SheetGeometry::kCornerRadius / 2);
  layout->setSpacing(0);
  titleBar_ = new TitleBand(this);
  titleBar_->setObjectName("exportIdentityTitleBar");
  auto* bar = new QHBoxLayout(titleBar_);
  // As tall as a title bar, the title level with the close button.
  setDirectionalMargins(bar, titleBar_, 20, 12, 12, 12);
  // Created empty; the writer below puts the text in at once and again on each change of language.
  title_ = boldLabel(QString(), TextRole::titleLarge, titleBar_);
  written([this](const l10n::AppLocalizations& t) { title_->setText(fromUtf8(t.identityExportTitle())); });
  bar->addWidget(title_, 1);
  close_ = new QToolButton(titleBar_);
  close_->setObjectName("exportIdentityClose");
  close_->setIcon(IconProvider::icon("close"));
  close_->setIconSize(QSize(22, 22));
  close_->setAutoRaise(true);
  written([this](const l10n::AppLocalizations& t) {
    close_->setToolTip(fromUtf8(t.commonClose()));
    close_->setAccessibleName(fromUtf8(t.commonClose()));
  });
  // Closing goes through the model, which was given the function that pops the page, so the view
  // needs no navigator of its own.
  QObject::connect(close_, &QToolButton::clicked, this, [this] { model_->closeScreen(); });
  bar->addWidget(close_);
  layout->addWidget(titleBar_);

  stack_ = new QStackedWidget(this);
  waiting_ = new QWidget();
  auto* waitColumn = new QVBoxLayout(waiting_);
  waitColumn->addStretch(1);
  waitColumn->addWidget(new ProgressCircle(40, 4, waiting_), 0, Qt::AlignHCenter);
  waitColumn->addStretch(1);
  noPhrase_ = buildNoPhrase();
  phrase_ = buildPhrase();
  // The pages are made without a parent; adding them to the stack gives it ownership of them.
  stack_->addWidget(waiting_);
  stack_->addWidget(noPhrase_);
  stack_->addWidget(phrase_);
  layout->addWidget(stack_, 1);
  // Opened before the listener is added, so changes the model makes during this call do not reach
  // render() yet. The render() at the end of the constructor picks up the state they leave.
  model_->open();
  listener_ = model_->addListener([this] { render(); });
  followLanguage(this, [this] { writeAgain(); });
  render();
}

// Runs the writer at once for the language in use, then keeps it for writeAgain(). Writers hold
// plain pointers to widgets of this view, so a widget captured by one has to live as long as the
// view does. Texts that depend on the model's state do not belong here but in render().
void ExportIdentityView::written(std::function<void(const l10n::AppLocalizations&)> write) {
  write(l10n::AppLocalizations(formats_().words()));
  writers_.push_back(std::move(write));
}

void ExportIdentityView::writeAgain() {
  // Every text of the screen's own is written again where it stands; the
  // words, whether they show and when they were written down are the
  // model's and stay.
  const l10n::AppLocalizations t(formats_().words());
  for (const auto& write : writers_) write(t);
  // Comes after the writers, since it passes on the title they have just replaced. Without a host
  // around the view there is no name to update.
  if (OverlayHost* host = OverlayHost::around(this)) host->rename(QString(), title_->text());
  // The label of the written-down button and the line under it depend on the model as well as the
  // language, so no writer covers them and render() sets them again.
  render();
}

// Clean-up sits here rather than behind the close button because the card can also be dismissed
// without that button. The child widgets still exist at this point, as QWidget's destructor
// deletes them only after this body.
ExportIdentityView::~ExportIdentityView() {
  // Removed first, so that nothing the model does in closed() can call render() on a view that is
  // being taken apart.
  model_->removeListener(listener_);
  // The words go with the page, before the model gives the window back.
  words_->clear();
  model_->closed();
}

// One of the three pages, as last chosen by render().
QWidget* ExportIdentityView::currentBody() const { return stack_->currentWidget(); }

// Does its work on the first show only. A widget can be hidden and shown again many times, and
// without warned_ the warning would be raised each time.
void ExportIdentityView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (warned_) return;
  warned_ = true;
  // The search is recursive, so it reaches the labels of the stack's hidden pages too.
  for (QWidget* child : findChildren<QWidget*>()) detail::applyTextRole(child);
  // After the first frame, as the warning sits over the screen.
  QTimer::singleShot(0, this, [this] { model_->showWarningDialog(); });
}

// The page for an identity without words to show: a centred sign, two texts and a way back. Its
// button takes the same path through the model as the close cross. The stretches above and below
// keep the column in the middle of whatever height the stack has.
QWidget* ExportIdentityView::buildNoPhrase() {
  using namespace export_identity_view;
  using T = const l10n::AppLocalizations&;
  auto* page = new QWidget();
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(24, 24, 24, 24);
  column->addStretch(1);
  auto* icon = new QLabel(page);
  IconProvider::setPixmap(icon, "error", 64, ThemeColour::fixed(kOrange));
  column->addWidget(icon, 0, Qt::AlignHCenter);
  QLabel* heading = boldLabel(QString(), TextRole::titleMedium, page, Qt::AlignCenter);
  written([heading](T t) { heading->setText(fromUtf8(t.identityExportNoPhraseTitle())); });
  column->addWidget(heading);
  QLabel* body = roleLabel(QString(), TextRole::bodyMedium, page, true, Qt::AlignCenter);
  written([body](T t) { body->setText(fromUtf8(t.identityExportNoPhraseBody())); });
  setTextLook(body, TextRole::bodyMedium, std::nullopt,
              [](const Theme& theme) { return qcolor(theme.colors.onSurfaceVariant); });
  column->addWidget(body);
  goBack_ = new QPushButton(page);
  written([this](T t) { goBack_->setText(fromUtf8(t.identityExportGoBack())); });
  goBack_->setObjectName("exportIdentityGoBack");
  setButtonKind(goBack_, ButtonKind::filled);
  QObject::connect(goBack_, &QPushButton::clicked, this, [this] { model_->closeScreen(); });
  column->addWidget(goBack_, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return page;
}

// Builds both faces of the phrase card, the reveal button and the block with the words and their
// actions; render() shows one or the other. The words label stays empty here and receives text
// only from render().
QWidget* ExportIdentityView::buildPhrase() {
  using namespace export_identity_view;
  using T = const l10n::AppLocalizations&;
  auto* scroll = new QScrollArea();
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  written([scroll](T t) { scroll->setAccessibleName(fromUtf8(t.identityExportTitle())); });
  auto* body = new QWidget();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(20, 12, 20, 20);
  column->setSpacing(14);

  // The banner in orange tints.
  auto* banner = new QFrame(body);
  banner->setObjectName("exportIdentityBanner");
  banner->setAutoFillBackground(true);
  QPalette palette = banner->palette();
  // An alpha of 36 out of 255 is about 14 percent, so the card behind shows through and the text
  // on the banner keeps its normal colour.
  palette.setColor(QPalette::Window, QColor(kOrange.red(), kOrange.green(), kOrange.blue(), 36));
  banner->setPalette(palette);
  auto* bannerRow = new QHBoxLayout(banner);
  bannerRow->setContentsMargins(12, 10, 12, 10);
  auto* shield = new QLabel(banner);
  IconProvider::setPixmap(shield, "shield", 24, ThemeColour::fixed(kOrange));
  bannerRow->addWidget(shield, 0, Qt::AlignTop);
  QLabel* bannerText = roleLabel(QString(), TextRole::bodyMedium, banner, true);
  written([bannerText](T t) { bannerText->setText(fromUtf8(t.identityExportBanner())); });
  bannerRow->addWidget(bannerText, 1);
  column->addWidget(banner);

  // The phrase card.
  QFrame* phraseCard = card(body);
  auto* phraseColumn = new QVBoxLayout(phraseCard);
  phraseColumn->setContentsMargins(16, 12, 16, 16);
  phraseColumn->setSpacing(10);
  QLabel* phraseHeading = boldLabel(QString(), TextRole::titleSmall, phraseCard);
  written([phraseHeading](T t) { phraseHeading->setText(fromUtf8(t.identityImportLabel())); });
  phraseColumn->addWidget(phraseHeading);
  reveal_ = new QPushButton(phraseCard);
  reveal_->setObjectName("exportIdentityReveal");
  written([this](T t) {
    // The visible lines are labels laid inside the button, which has no text of its own, so a
    // screen reader needs the name and description set on the button itself.
    reveal_->setAccessibleName(fromUtf8(t.identityExportReveal()));
    reveal_->setAccessibleDescription(fromUtf8(t.identityExportRevealHint()));
  });
  setButtonKind(reveal_, ButtonKind::outlined);
  // QPushButton takes its size hint from its own text and icon, not from a layout placed inside
  // it, so room for the eye and the two lines has to be given by hand.
  reveal_->setMinimumHeight(130);
  auto* revealColumn = new QVBoxLayout(reveal_);
  auto* eye = new QLabel(reveal_);
  IconProvider::setPixmap(eye, "eye-crossed-out", 40);
  // Mouse events pass through the icon to the button beneath; otherwise a press on it might not
  // count as a press on the button. The two labels below are set the same way.
  eye->setAttribute(Qt::WA_TransparentForMouseEvents);
  revealColumn->addWidget(eye, 0, Qt::AlignHCenter);
  QLabel* revealLine = boldLabel(QString(), TextRole::bodyLarge, reveal_, Qt::AlignCenter);
  QLabel* revealHint = roleLabel(QString(), TextRole::bodySmall, reveal_, true, Qt::AlignCenter);
  written([revealLine, revealHint](T t) {
    revealLine->setText(fromUtf8(t.identityExportReveal()));
    revealHint->setText(fromUtf8(t.identityExportRevealHint()));
  });
  for (QLabel* line : {revealLine, revealHint}) {
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    revealColumn->addWidget(line);
  }
  QObject::connect(reveal_, &QPushButton::clicked, this, [this] { model_->reveal(); });
  phraseColumn->addWidget(
      new TourCallout(TourMark::revealPhrase, reveal_, TourOutline::rounded(12), false, formats_, phraseCard));

  revealed_ = new QWidget(phraseCard);
  auto* revealedColumn = new QVBoxLayout(revealed_);
  revealedColumn->setContentsMargins(0, 0, 0, 0);
  revealedColumn->setSpacing(10);
  auto* box = new QFrame(revealed_);
  box->setObjectName("exportIdentityWordsBox");
  box->setFrameShape(QFrame::StyledPanel);
  auto* boxLayout = new QVBoxLayout(box);
  words_ = new QLabel(box);
  words_->setObjectName("exportIdentityWords");
  // Plain text keeps QLabel from guessing at markup, so the words appear exactly as the model
  // gives them.
  words_->setTextFormat(Qt::PlainText);
  words_->setWordWrap(true);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(15);
  words_->setFont(mono);
  // Keeps the words in reading order from the left even when the app's language runs from right to
  // left. Qt mirrors AlignLeft in a right-to-left widget, so the alignment below relies on this
  // direction.
  words_->setLayoutDirection(Qt::LeftToRight);
  words_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  words_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // A selection copied from the words goes out as a secret, as the copy
  // button's does.
  routeSecretCopies(
      words_, [this] { return fromUtf8(l10n::AppLocalizations(formats_().words()).commonCopy()); },
      [this](const QString& text) { model_->copyText(text.toStdString()); });
  boxLayout->addWidget(words_);
  revealedColumn->addWidget(box);
  auto* actions = new QHBoxLayout();
  copy_ = new QPushButton(IconProvider::icon("copy"), QString(), revealed_);
  written([this](T t) { copy_->setText(fromUtf8(t.identityExportCopy())); });
  copy_->setObjectName("exportIdentityCopy");
  setButtonKind(copy_, ButtonKind::outlined);
  QObject::connect(copy_, &QPushButton::clicked, this, [this] { model_->copyToClipboard(); });
  actions->addWidget(copy_, 1);
  hide_ = new QPushButton(IconProvider::icon("eye-crossed-out"), QString(), revealed_);
  hide_->setObjectName("exportIdentityHide");
  written([this](T t) {
    hide_->setToolTip(fromUtf8(t.identityExportHide()));
    hide_->setAccessibleName(fromUtf8(t.identityExportHide()));
  });
  setButtonKind(hide_, ButtonKind::text);
  QObject::connect(hide_, &QPushButton::clicked, this, [this] { model_->hide(); });
  actions->addWidget(hide_);
  revealedColumn->addLayout(actions);
  // Made without text or icon, because both depend on whether the model has a written-down time;
  // render() sets them.
  writtenDown_ = new QPushButton(revealed_);
  writtenDown_->setObjectName("exportIdentityWrittenDown");
  setButtonKind(writtenDown_, ButtonKind::filled);
  QObject::connect(writtenDown_, &QPushButton::clicked, this, [this] { model_->markWrittenDown(); });
  revealedColumn->addWidget(new TourCallout(TourMark::phraseWrittenDown, writtenDown_,
                                            TourCallout::buttonShape(writtenDown_), true, formats_, revealed_));
  writtenDownLine_ = roleLabel(QString(), TextRole::bodySmall, revealed_, true, Qt::AlignCenter);
  writtenDownLine_->setObjectName("exportIdentityWrittenDownOn");
  setTextLook(writtenDownLine_, TextRole::bodySmall, std::nullopt,
              [](const Theme& theme) { return qcolor(theme.inputDecoration.hintColor.value_or(theme.colors.onSurfaceVariant)); });
  revealedColumn->addWidget(writtenDownLine_);
  phraseColumn->addWidget(revealed_);
  column->addWidget(phraseCard);

  // The tips.
  QFrame* tips = card(body);
  auto* tipsColumn = new QVBoxLayout(tips);
  tipsColumn->setContentsMargins(16, 12, 16, 12);
  tipsColumn->setSpacing(6);
  auto* tipsHead = new QHBoxLayout();
  auto* bulb = new QLabel(tips);
  IconProvider::setPixmap(bulb, "light-bulb", 20);
  tipsHead->addWidget(bulb);
  QLabel* tipsTitle = boldLabel(QString(), TextRole::titleSmall, tips);
  written([tipsTitle](T t) { tipsTitle->setText(fromUtf8(t.identityExportTipsTitle())); });
  tipsHead->addWidget(tipsTitle, 1);
  tipsColumn->addLayout(tipsHead);
  using Tip = std::string (l10n::AppLocalizations::*)() const;
  using L = l10n::AppLocalizations;
  // Each tip is a pointer to a text method, so one loop builds all five rows. The writer captures
  // both label and pointer by value, since the loop variables are gone when the language changes;
  // t.*tip then calls the same method on the new language's texts.
  for (const Tip tip : {&L::identityExportTipPaper, &L::identityExportTipFireproof, &L::identityExportTipCopies,
                        &L::identityExportTipUntrusted, &L::identityExportTipVerify}) {
    QLabel* line = roleLabel(QString(), TextRole::bodySmall, tips, true);
    written([line, tip](T t) { line->setText(fromUtf8((t.*tip)())); });
    QHBoxLayout* row = bulletRow(line, TextRole::bodySmall, tips);
    row->setContentsMargins(0, 0, 0, 4);
    tipsColumn->addLayout(row);
  }
  column->addWidget(tips);
  column->addStretch(1);
  // Set last, when the body has its layout and content, as QScrollArea asks for the layout to be
  // there before the widget is handed over. The scroll area owns the body from here on.
  scroll->setWidget(body);
  return scroll;
}

// Brings every changing part in line with the model and can be called at any time after
// construction. It sets both sides of each choice, such as the colours and the visibility, so the
// result never depends on what an earlier call left behind. For example, going from hidden to
// revealed hides the reveal button, shows the block and fills the label in one pass.
void ExportIdentityView::render() {
  const l10n::AppLocalizations t(formats_().words());
  const ExportIdentityModel::Body body = model_->body();
  switch (body) {
    case ExportIdentityModel::Body::waiting: stack_->setCurrentWidget(waiting_); break;
    case ExportIdentityModel::Body::noPhrase: stack_->setCurrentWidget(noPhrase_); break;
    case ExportIdentityModel::Body::phrase: stack_->setCurrentWidget(phrase_); break;
  }
  // The title bar in the primary container colours over the phrase.
  if (body == ExportIdentityModel::Body::phrase) {
    setThemedPalette(titleBar_, {{QPalette::Window, &ColorScheme::primaryContainer}});
    setTextColour(title_, &ColorScheme::onPrimaryContainer);
    close_->setIcon(IconProvider::icon("close", &ColorScheme::onPrimaryContainer));
  } else {
    // The transparent colour makes TitleBand paint nothing, so the card's own background shows.
    // Title and icon return to their usual colours here, or they would keep those meant for the
    // container colour.
    setThemedPalette(titleBar_, {{QPalette::Window, ThemeColour::fixed(Qt::transparent)}});
    setTextColour(title_, &ColorScheme::onSurface);
    close_->setIcon(IconProvider::icon("close"));
  }
  const bool shown = model_->revealed();
  reveal_->setVisible(!shown);
  // Disabled while a reveal is under way, so further clicks cannot start a second one.
  reveal_->setEnabled(!model_->revealing());
  revealed_->setVisible(shown);
  if (shown) {
    words_->setText(fromUtf8(model_->revealedWords()));
  } else {
    // Hiding the block alone would leave the words in the label, so the text is dropped as well.
    words_->clear();
  }
  // Whether a time is stored decides the button's icon and label and whether the line below it
  // shows; the button itself stays in place in both cases.
  const bool marked = model_->writtenDownAt().has_value();
  // The filled button's icon in the colour of its label.
  writtenDown_->setIcon(IconProvider::icon(marked ? "check" : "edit-note", &ColorScheme::onPrimary));
  writtenDown_->setText(fromUtf8(marked ? t.identityExportWrittenDown() : t.identityExportWrittenDownButton()));
  writtenDownLine_->setVisible(marked);
  setPlainText(*writtenDownLine_, fromUtf8(model_->writtenDownLine()));
}

// Gives the model a function that shows the warning and yields its answer, so the model needs to
// know nothing of widgets. Only the address of the navigator is kept, so it must outlive the
// returned function.
std::function<Future<std::optional<bool>>(IdentityExportWarning)> identityExportWarningOn(Navigator& navigator) {
  Navigator* pane = &navigator;
  return [pane](IdentityExportWarning texts) -> Future<std::optional<bool>> {
    // The texts are copied into the builder, which keeps its own set whatever becomes of the
    // coroutine's parameter.
    SheetBuilder builder = [texts](const PageContext& context) -> QWidget* {
      using namespace export_identity_view;
      auto* content = new QWidget();
      auto* outer = new QVBoxLayout(content);
      outer->setContentsMargins(0, 0, 0, 0);
      // As high as its lines at their width, so the sheet ends under the
      // last one and only what the window has no room for scrolls.
      auto* scroll = new FittingScrollArea(content);
      scroll->setObjectName("exportIdentityWarningBody");
      scroll->setAccessibleName(fromUtf8(texts.title));
      auto* inner = new QWidget();
      auto* column = new QVBoxLayout(inner);
      column->setContentsMargins(0, 0, 0, 0);
      column->setSpacing(8);
      QLabel* lead = boldLabel(fromUtf8(texts.lead), TextRole::bodyMedium, inner);
      column->addWidget(lead);
      // Kept beside the layout so that the language listener can rewrite each line by its
      // position.
      std::vector<QLabel*> lines;
      for (const std::string& line : texts.warnings) {
        lines.push_back(roleLabel(fromUtf8(line), TextRole::bodyMedium, inner, true));
        column->addWidget(lines.back());
      }
      QLabel* closing = roleLabel(fromUtf8(texts.closing), TextRole::bodyMedium, inner, true);
      setTextLook(closing, TextRole::bodyMedium, std::nullopt, nullptr, true);
      column->addWidget(closing);
      scroll->setWidget(inner);
      outer->addWidget(scroll);
      auto* dialog = new DialogCard("", fromUtf8(texts.title), content);
      // The orange warning sign before the title.
      auto* sign = new QLabel(dialog->titleLabel()->parentWidget());
      IconProvider::setPixmap(sign, "warning", 24, ThemeColour::fixed(kOrange));
      if (auto* row = qobject_cast<QBoxLayout*>(dialog->titleLabel()->parentWidget()->layout())) {
        const int at = row->indexOf(dialog->titleLabel());
        // Inserting at the title's own index pushes the title one place on: with the title at 0,
        // the sign takes 0 and the title becomes 1. indexOf gives -1 for a widget not in that
        // layout, and insertWidget would take a negative index to mean the end, hence the check.
        if (at >= 0) row->insertWidget(at, sign, 0, Qt::AlignHCenter);
      }
      // The address is taken out of the context because the button handlers run long after this
      // call, when the context reference may no longer be valid.
      Navigator* nav = &context.navigator;
      QPushButton* cancel = dialog->addButton(fromUtf8(texts.cancel));
      cancel->setObjectName("exportIdentityWarningCancel");
      setButtonKind(cancel, ButtonKind::text);
      // Popping with a value is what completes the awaited result below: false here, true for the
      // other button.
      QObject::connect(cancel, &QPushButton::clicked, dialog, [nav] { nav->pop(false); });
      QPushButton* understand = dialog->addButton(fromUtf8(texts.understand));
      understand->setObjectName("exportIdentityWarningUnderstand");
      setButtonKind(understand, ButtonKind::filled);
      setButtonColour(understand, ThemeColour::fixed(kOrange), ThemeColour::fixed(Qt::white));
      QObject::connect(understand, &QPushButton::clicked, dialog, [nav] { nav->pop(true); });
      // The function that gives the texts anew is optional; without it the open card keeps the
      // language it was built in.
      if (texts.again) {
        followLanguage(dialog, [dialog, scroll, lead, lines, closing, cancel, understand, again = texts.again] {
          const IdentityExportWarning now = again();
          dialog->setTitle(fromUtf8(now.title));
          scroll->setAccessibleName(fromUtf8(now.title));
          lead->setText(fromUtf8(now.lead));
          // Bounded by both lists, as labels are only rewritten and never added or removed. With
          // four labels and three new texts, i stops at 3 and the fourth label keeps its text.
          for (std::size_t i = 0; i < lines.size() && i < now.warnings.size(); ++i) {
            lines[i]->setText(fromUtf8(now.warnings[i]));
          }
          closing->setText(fromUtf8(now.closing));
          cancel->setText(fromUtf8(now.cancel));
          understand->setText(fromUtf8(now.understand));
        });
      }
      return dialog;
    };
    OverlayOptions options;
    // A press outside the card must not count as an answer, so the choice is left to the two
    // buttons.
    options.dismissible = false;
    options.accessibleName = fromUtf8(texts.title);
    Future<std::optional<bool>> shown = showModalCard<bool>(std::move(builder), *pane, std::move(options));
    // The result is passed on as it comes, including an empty one. Nothing captured by the lambda
    // is read after this wait, which matters because a coroutine refers to its lambda's captures
    // and does not copy them.
    std::optional<bool> answer = co_await shown;
    co_return answer;
  };
}

// Shows the screen as a modal card and completes when that card is gone. Model and view are made
// inside the builder, because the warning, the close function and the model all need the navigator
// or the life of the page that is being built.
Future<void> openExportIdentity(IdentityViewDeps deps, Navigator& navigator,
                                std::shared_ptr<const app::IdentityAccount> identity) {
  Services* registry = &deps.services;
  std::shared_ptr<host::Preferences> preferences = deps.preferences;
  SheetBuilder builder = [deps, registry, preferences, identity](const PageContext& context) -> QWidget* {
    Navigator* nav = &context.navigator;
    ExportIdentityModel::Deps d;
    d.lock = registry->read<app::AppLockService>();
    // Without preferences the store stays unset, and the model is handed none.
    if (preferences) d.phraseStore = std::make_shared<app::PhraseSavedStore>(preferences);
    d.clipboard = deps.clipboard;
    d.showWarning = identityExportWarningOn(*nav);
    // The model may call this after the page has gone, for instance when slower work ends late.
    // The life check then stops it from popping whatever page is on top instead.
    d.close = [nav, life = context.life] {
      if (life.alive()) nav->pop();
    };
    d.onRevealRefused = deps.onRevealRefused;
    d.snacks = deps.snacks;
    d.formats = deps.formats;
    // The view takes sole ownership of the model, so the two end together; the identity is shared
    // and stays alive for as long as either holder needs it.
    auto model = std::make_unique<ExportIdentityModel>(identity, std::move(d), context.life);
    return new ExportIdentityView(std::move(model), deps.formats);
  };
  // The screen's title bar heads the card, from its top edge.
  OverlayOptions options;
  // Unlike the warning card, this one may be dismissed from outside, which is why the view's
  // destructor does the clearing.
  options.dismissible = true;
  // Read once, in the language at the time of opening; writeAgain() renames the overlay when the
  // language changes.
  options.accessibleName = fromUtf8(l10n::AppLocalizations(deps.formats().words()).identityExportTitle());
  options.contentAtTop = true;
  Future<std::optional<NoResult>> shown = showModalCard<NoResult>(std::move(builder), navigator, std::move(options));
  co_await shown;
}

}  // namespace qm::ui
