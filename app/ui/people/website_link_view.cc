/*
 * Draws the user's website link as a clickable card and as the page behind it, and wires both to
 * the program's services. Each view owns its model: clicks and edits go into the model, the model
 * calls the view's listener, and render() writes the model's state back onto the widgets. A view
 * asks its model to load when it is first shown, not when it is made. The functions at the end
 * build the models' ports, which look their services up when called; one port of the card pushes
 * the page as a route. Card and page have separate models, with stores made over the same
 * preferences.
 */
#include "app/ui/people/website_link_view.h"

#include <QtCore/QEvent>
#include <QtGui/QFontDatabase>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollArea>

#include "app/l10n/app_localizations.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/brc100_identity_service.h"
#include "app/services/identity_account_manager.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/startup/later_services.h"
#include "app/services/user_profile_service.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/services.h"
#include "app/ui/widgets/model/program_services.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace website_link_view {

using Coordinator = app::p2p_service::TollamereP2PCoordinator;

QLabel* boldLabel(const QString& text, TextRole role, QWidget* parent) {
  QLabel* label = roleLabel(text, role, parent, true);
  setTextLook(label, role, 700);
  return label;
}

QLabel* mutedLabel(const QString& text, QWidget* parent) {
  QLabel* label = roleLabel(text, TextRole::bodySmall, parent, true);
  // The colour is handed over as a function of the theme, not as a value, so it is not fixed at
  // the moment the label is made.
  setTextLook(label, TextRole::bodySmall, std::nullopt,
              [](const Theme& theme) { return qcolor(DesktopTokens::of(theme).mutedText); });
  return label;
}

// A field's label in the text colour of the surface it stands on.
QLabel* fieldLabel(const QString& text, QWidget* parent) {
  QLabel* label = roleLabel(text, TextRole::labelLarge, parent, true);
  setTextLook(label, TextRole::labelLarge, 600, [](const Theme& theme) { return qcolor(theme.colors.onSurface); });
  return label;
}

}  // namespace website_link_view

// ---- The card ----

WebsiteLinkCardView::WebsiteLinkCardView(std::unique_ptr<WebsiteLinkCardModel> model,
                                         std::function<l10n::Formats()> formats,
                                         QWidget* parent)
    : QPushButton(parent), model_(std::move(model)), formats_(std::move(formats)) {
  setObjectName("websiteLinkCard");
  setButtonKind(this, ButtonKind::outlined);
  setCursor(Qt::PointingHandCursor);
  // A push button reckons its size hint from its own text and icon, not from a layout set on it.
  // This button has neither, so the height for the two lines of text is given here.
  setMinimumHeight(64);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 10, 12, 10);
  row->setSpacing(12);
  auto* globe = new QLabel(this);
  IconProvider::setPixmap(globe, "globe", 24);
  // The labels lie on top of the button and would be the widgets under the pointer. Transparent to
  // the mouse, they leave hovering and clicks to the button itself.
  globe->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(globe);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  title_ = website_link_view::boldLabel(QString(), TextRole::titleSmall, this);
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  texts->addWidget(title_);
  line_ = website_link_view::mutedLabel(QString(), this);
  line_->setObjectName("websiteLinkCardLine");
  line_->setAttribute(Qt::WA_TransparentForMouseEvents);
  texts->addWidget(line_);
  row->addLayout(texts, 1);
  auto* chevron = new QLabel(this);
  IconProvider::setPixmap(chevron, "chevron-right", 20);
  chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(chevron);
  QObject::connect(this, &QPushButton::clicked, this, [this] { model_->open(); });
  // The number returned is kept, as the destructor needs it to take the listener off again.
  listener_ = model_->addListener([this] { render(); });
  // The labels were made empty, so the first texts come from here. It stands last because render()
  // writes to title_ and line_, which must exist by then.
  render();
}

// The listener captures this view, so it is taken off before the members and the widget go. The
// model is still alive here, since members are destroyed only after the destructor's body.
WebsiteLinkCardView::~WebsiteLinkCardView() { model_->removeListener(listener_); }

// Loading waits for the first show, so a card that is made but not shown loads nothing. loaded_ is
// set before the call, so hiding and showing the card again, or a show arriving during load(),
// does not start a second one.
void WebsiteLinkCardView::showEvent(QShowEvent* event) {
  QPushButton::showEvent(event);
  if (loaded_) return;
  loaded_ = true;
  model_->load();
}

void WebsiteLinkCardView::changeEvent(QEvent* event) {
  QPushButton::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) render();
}

// Runs after the constructor, on each call of the listener and on a change of language. It writes
// every text anew from the model, so it may be called at any time and any number of times.
void WebsiteLinkCardView::render() {
  setPlainText(*title_, fromUtf8(model_->title()));
  // The domain is the user's own, yet isolated as any outside text is.
  const std::string line = model_->line();
  // Without a linked domain the line is the program's own wording and needs no isolation.
  setPlainText(*line_, model_->linkedDomain() ? outsideText(line) : fromUtf8(line));
  // The button has no text of its own, only child labels, so a screen reader is given the title
  // and the line joined as one name. This comes after line_ is written because it reads the text
  // back from it.
  setAccessibleName(fromUtf8(model_->title()) + ", " + line_->text());
}

// ---- The page ----

WebsiteLinkScreenView::WebsiteLinkScreenView(std::unique_ptr<WebsiteLinkScreenModel> model,
                                             std::function<l10n::Formats()> formats, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)), fixed_(formats_) {
  using namespace website_link_view;
  using T = const l10n::AppLocalizations&;
  // fixed_ is built from the member formats_, not from the parameter, which has been moved from by
  // then. That relies on the header declaring formats_ before fixed_, as members are initialised
  // in the order of their declaration.
  setObjectName("websiteLinkScreen");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  QLabel* pageTitle = boldLabel(QString(), TextRole::titleLarge, this);
  fixed_.label(pageTitle, [](T t) { return t.websiteTitle(); });
  pageTitle->setContentsMargins(24, 16, 24, 4);
  // The title goes into the outer layout, not into the scrolled body, so it stays in place while
  // the rest scrolls.
  outer->addWidget(pageTitle);
  auto* scroll = new QScrollArea(this);
  // The body takes the viewport's width, so that its texts wrap to the page instead of keeping a
  // width of their own.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  fixed_.add([scroll](T t) { scroll->setAccessibleName(fromUtf8(t.websiteTitle())); });
  auto* body = new QWidget();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(24, 8, 24, 24);
  column->setSpacing(12);
  QLabel* intro = roleLabel(QString(), TextRole::bodyMedium, body, true);
  fixed_.label(intro, [](T t) { return t.websiteIntro(); });
  column->addWidget(intro);

  // The linked card.
  auto* linked = new QFrame(body);
  linked->setObjectName("websiteLinkedCard");
  // A plain child widget does not paint its Window colour by itself; without this the themed
  // palette set next would leave the card without its background.
  linked->setAutoFillBackground(true);
  setThemedPalette(linked, {{QPalette::Window, &ColorScheme::primaryContainer},
                            {QPalette::WindowText, &ColorScheme::onPrimaryContainer}});
  auto* linkedRow = new QHBoxLayout(linked);
  linkedRow->setContentsMargins(12, 8, 8, 8);
  auto* verified = new QLabel(linked);
  IconProvider::setPixmap(verified, "verified", 22);
  linkedRow->addWidget(verified);
  linkedText_ = roleLabel(QString(), TextRole::bodyMedium, linked, true);
  linkedRow->addWidget(linkedText_, 1);
  auto* unlink = new QPushButton(linked);
  fixed_.button(unlink, [](T t) { return t.websiteUnlink(); });
  unlink->setObjectName("websiteUnlink");
  setButtonKind(unlink, ButtonKind::text);
  QObject::connect(unlink, &QPushButton::clicked, this, [this] { model_->unlink(); });
  linkedRow->addWidget(unlink);
  linked_ = linked;
  column->addWidget(linked);

  // The two fields.
  QLabel* domainLabel = fieldLabel(QString(), body);
  column->addWidget(domainLabel);
  domain_ = new QLineEdit(body);
  domain_->setObjectName("websiteDomain");
  // These are hints to input methods such as on-screen keyboards and check nothing. Whatever is
  // typed reaches the model as it is, and domainError() answers for it in render().
  domain_->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
  // A domain reads from left to right in right-to-left languages too.
  domain_->setLayoutDirection(Qt::LeftToRight);
  fixed_.field(domainLabel, domain_, [](T t) { return t.websiteDomainLabel(); });
  fixed_.add([this](T t) { domain_->setPlaceholderText(fromUtf8(t.websiteDomainHint())); });
  domainLabel->setBuddy(domain_);
  // textEdited comes only from the user's own editing, unlike textChanged. So when render() calls
  // setText, the text is not sent back to the model as if it had been typed.
  QObject::connect(domain_, &QLineEdit::textEdited, this,
                   [this](const QString& text) { model_->setDomainText(text.toStdString()); });
  column->addWidget(domain_);
  domainError_ = roleLabel(QString(), TextRole::bodySmall, body, true);
  domainError_->setObjectName("websiteDomainError");
  setTextLook(domainError_, TextRole::bodySmall, std::nullopt,
              [](const Theme& theme) { return qcolor(theme.colors.error); });
  column->addWidget(domainError_);
  QLabel* nameLabel = fieldLabel(QString(), body);
  column->addWidget(nameLabel);
  name_ = new QLineEdit(body);
  name_->setObjectName("websiteName");
  fixed_.field(nameLabel, name_, [](T t) { return t.websiteNameLabel(); });
  // The buddy ties the label to its field, for accessibility tools among others.
  nameLabel->setBuddy(name_);
  QObject::connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
    // Typing stops at 60 characters (code points).
    QString kept = text;
    // QString counts UTF-16 units, so an emoji outside the basic plane has size 2 but is one code
    // point. Counting in UCS-4 gives it as one and never cuts such a pair in half, which a limit
    // on the QString's size could do.
    const QList<uint> points = kept.toUcs4();
    if (points.size() > WebsiteLinkScreenModel::kMaxNameLength) {
      kept = QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()),
                               WebsiteLinkScreenModel::kMaxNameLength);
      // setText moves the cursor to the end, so its place is read first and put back after, held
      // within the shorter text. With 61 plain letters and the cursor at 61 it lands at 60; a
      // cursor at 10 stays at 10. Both numbers are in UTF-16 units, as kept.size() is.
      const int cursor = name_->cursorPosition();
      name_->setText(kept);
      name_->setCursorPosition(std::min(cursor, static_cast<int>(kept.size())));
    }
    // The model gets the shortened text, the same as the field now holds, so the comparison in
    // render() finds them equal and leaves the cursor alone.
    model_->setNameText(kept.toStdString());
  });
  column->addWidget(name_);
  nameCount_ = mutedLabel(QString(), body);
  nameCount_->setAlignment(Qt::AlignTrailing);
  column->addWidget(nameCount_);

  // The two steps.
  steps_ = new QWidget(body);
  steps_->setObjectName("websiteSteps");
  auto* stepsColumn = new QVBoxLayout(steps_);
  stepsColumn->setContentsMargins(0, 8, 0, 0);
  stepsColumn->setSpacing(10);
  QLabel* stepFile = boldLabel(QString(), TextRole::titleSmall, steps_);
  fixed_.label(stepFile, [](T t) { return t.websiteStepFile(); });
  stepsColumn->addWidget(stepFile);
  stepFileBody_ = roleLabel(QString(), TextRole::bodyMedium, steps_, true);
  stepsColumn->addWidget(stepFileBody_);
  // The file in a read-only box of its own: its signature is one long
  // word, broken anywhere rather than widening the page.
  file_ = new QPlainTextEdit(steps_);
  file_->setObjectName("websiteFile");
  file_->setReadOnly(true);
  // The file's text keeps its left-to-right order whatever the language of the page.
  file_->setLayoutDirection(Qt::LeftToRight);
  file_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  fixed_.add([this](T t) { file_->setAccessibleName(fromUtf8(t.websiteStepFile())); });
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(11);
  file_->setFont(mono);
  // The height is fixed at seventeen lines of this font plus 16 pixels: with a line spacing of 13
  // that is 17 * 13 + 16 = 237. A longer file scrolls inside the box.
  file_->setFixedHeight(QFontMetrics(mono).lineSpacing() * 17 + 16);
  stepsColumn->addWidget(file_);
  auto* copyRow = new QHBoxLayout();
  copyRow->addStretch(1);
  auto* copy = new QPushButton(IconProvider::icon("copy"), QString(), steps_);
  fixed_.button(copy, [](T t) { return t.commonCopy(); });
  copy->setObjectName("websiteCopy");
  setButtonKind(copy, ButtonKind::text);
  QObject::connect(copy, &QPushButton::clicked, this, [this] { model_->copy(); });
  copyRow->addWidget(copy);
  stepsColumn->addLayout(copyRow);
  networkNote_ = mutedLabel(QString(), steps_);
  stepsColumn->addWidget(networkNote_);
  QLabel* stepCheck = boldLabel(QString(), TextRole::titleSmall, steps_);
  fixed_.label(stepCheck, [](T t) { return t.websiteStepCheck(); });
  stepsColumn->addWidget(stepCheck);
  stepCheckBody_ = roleLabel(QString(), TextRole::bodyMedium, steps_, true);
  stepsColumn->addWidget(stepCheckBody_);
  // Its text is written when the page renders: none while checking.
  check_ = new QPushButton(steps_);
  check_->setObjectName("websiteCheck");
  setButtonKind(check_, ButtonKind::filled);
  // The spinner sits in a layout on the button itself, in the middle. It shares that place with
  // the button's text, so render() shows only one of the two at a time.
  auto* spinnerLayout = new QHBoxLayout(check_);
  spinnerLayout->setContentsMargins(0, 0, 0, 0);
  checkSpinner_ = new ProgressCircle(16, 2, check_);
  spinnerLayout->addWidget(checkSpinner_, 0, Qt::AlignCenter);
  checkSpinner_->hide();
  QObject::connect(check_, &QPushButton::clicked, this, [this] { model_->check(); });
  // The alignment keeps the button at its own width; without it the column would offer it the
  // whole row.
  stepsColumn->addWidget(check_, 0, Qt::AlignLeading);
  result_ = roleLabel(QString(), TextRole::bodyMedium, steps_, true);
  result_->setObjectName("websiteCheckResult");
  stepsColumn->addWidget(result_);
  column->addWidget(steps_);
  column->addStretch(1);
  // The body was made without a parent and is owned by the scroll area from here on. It is handed
  // over once its layout is in place, as QScrollArea requires.
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);
  listener_ = model_->addListener([this] { render(); });
  // fixed_ holds only the texts that do not depend on the model. The others, such as the linked
  // line, the steps' bodies and the check button, are written by render(), which therefore has to
  // run on a change of language too.
  fixed_.follow(this, [this] { render(); });
  render();
}

// As with the card, the listener captures this view and must be gone before the widgets it writes
// to.
WebsiteLinkScreenView::~WebsiteLinkScreenView() { model_->removeListener(listener_); }

void WebsiteLinkScreenView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (loaded_) return;
  loaded_ = true;
  model_->load();
}

// Brings the page in line with the model. The linked card, the fields and the domain's error come
// first and are written each time; what lies inside steps_ follows and is written only while the
// steps are shown.
void WebsiteLinkScreenView::render() {
  const l10n::AppLocalizations t(formats_().words());
  const auto theme = themeOf(this);
  const std::optional<std::string>& linked = model_->linkedDomain();
  linked_->setVisible(linked.has_value());
  setPlainText(*linkedText_, linked ? outsideText(t.websiteLinkedNow(*linked)) : QString());
  const QString domainText = fromUtf8(model_->domainText());
  // Set only when different, because setText would throw the cursor to the end and drop the undo
  // history. While the user types, the model normally holds the same text and the field is left
  // alone; a text that comes from elsewhere, as after load(), is taken over.
  if (domain_->text() != domainText) domain_->setText(domainText);
  const QString nameText = fromUtf8(model_->nameText());
  if (name_->text() != nameText) name_->setText(nameText);
  const std::string error = model_->domainError();
  domainError_->setVisible(!error.empty());
  setPlainText(*domainError_, fromUtf8(error));
  setFieldError(domain_, !error.empty());
  // Counted in code points like the limit on typing, and capped for a name that did not come
  // through typing: with a limit of 60, a name of 64 code points shows 60/60.
  setPlainText(*nameCount_, QString("%1/%2")
                                .arg(std::min<int>(static_cast<int>(name_->text().toUcs4().size()),
                                                   WebsiteLinkScreenModel::kMaxNameLength))
                                .arg(WebsiteLinkScreenModel::kMaxNameLength));
  const bool steps = model_->showsSteps();
  steps_->setVisible(steps);
  // Hidden steps keep their former texts, which are written afresh before they matter again.
  // Anything that must be updated without the steps belongs above this line.
  if (!steps) return;
  const std::string d = model_->domain().value_or("");
  setPlainText(*stepFileBody_, outsideText(t.websiteStepFileBody(model_->fileAddress())));
  const QString file = fromUtf8(model_->fileText().value_or(""));
  // Writing the same text again would lose the user's selection and scroll position in the box,
  // and render() runs on every change of the model.
  if (file_->toPlainText() != file) file_->setPlainText(file);
  setPlainText(*networkNote_, fromUtf8(t.websiteNetworkNote(model_->networkWord())));
  setPlainText(*stepCheckBody_, outsideText(t.websiteStepCheckBody(d)));
  const bool checking = model_->checking();
  // Disabled while a check runs, so a second click cannot start another. The text goes and the
  // spinner comes in the same pass.
  check_->setEnabled(!checking);
  check_->setText(checking ? QString() : fromUtf8(t.websiteCheck()));
  checkSpinner_->setVisible(checking);
  const std::string result = model_->checkText();
  result_->setVisible(!result.empty());
  setPlainText(*result_, outsideText(result));
  // With no result yet checkPassed() decides the colour all the same, but the label is hidden then
  // because its text is empty.
  setTextColour(result_, model_->checkPassed() ? &ColorScheme::primary : &ColorScheme::error);
}

// Each port looks its service up at the time of the call, so making the page does not need the
// services to be there, and a missing one gives an empty answer instead of an error. The ports
// hold a plain pointer to the registry and do not own it, so the registry must outlive the model
// that uses them.
WebsiteLinkScreenModel::Deps websiteLinkScreenDeps(IdentityViewDeps deps) {
  using website_link_view::Coordinator;
  Services* registry = &deps.services;
  WebsiteLinkScreenModel::Deps d;
  d.peerId = [registry]() -> std::optional<std::string> {
    auto coordinator = serviceBehind<Coordinator, app::TollamereP2PCoordinator>(*registry);
    return coordinator ? coordinator->peerId() : std::nullopt;
  };
  d.network = [registry]() -> std::optional<std::string> {
    auto wallet = registry->read<app::BitcoinWalletService>();
    if (!wallet) return std::nullopt;
    return wallet->network();
  };
  d.identity = [registry]() -> std::shared_ptr<const app::IdentityAccount> {
    auto identities = registry->read<app::IdentityAccountManager>();
    return identities ? identities->currentIdentity() : nullptr;
  };
  // Empty both when there is no identity service and when the service has no current identity; the
  // caller cannot tell the two apart.
  d.paymentKey = [registry]() -> Future<std::optional<std::string>> {
    auto service = brc100IdentityIn(*registry);
    if (!service) co_return std::nullopt;
    std::optional<app::Brc100Identity> identity = co_await service->current();
    if (!identity) co_return std::nullopt;
    co_return identity->identityKey;
  };
  // The key is taken by value and the service is a local, so both live in the coroutine's frame
  // and last across the co_await. A reference to the caller's string might not.
  d.displayName = [](std::string publicKey) -> Future<std::optional<std::string>> {
    app::UserProfileService profiles;
    std::optional<app::IdentityProfileSummary> summary = co_await profiles.getIdentitySummary(std::move(publicKey));
    if (!summary) co_return std::nullopt;
    co_return summary->displayName;
  };
  // Without preferences d.store stays as Deps makes it.
  if (deps.preferences) d.store = websiteLinkStoreOf(std::make_shared<app::PayeeDomainSettings>(deps.preferences));
  d.problemText = deps.domainProblemText;
  d.clipboard = deps.clipboard;
  d.snacks = deps.snacks;
  d.formats = deps.formats;
  return d;
}

// The factory captures its own copy of deps, as it may run after this function has returned. Each
// run makes a new model, bound to the life of that page's context, and a new view that owns it.
Route<NoResult> websiteLinkRoute(IdentityViewDeps deps) {
  PageFactory page = [deps](const PageContext& context) -> std::unique_ptr<Page> {
    auto model = std::make_unique<WebsiteLinkScreenModel>(websiteLinkScreenDeps(deps), context.life);
    return std::make_unique<WidgetPage>(new WebsiteLinkScreenView(std::move(model), deps.formats));
  };
  return Route<NoResult>{"website-link", std::move(page), nullptr};
}

// The card's ports keep plain pointers to the registry and to the navigator, so both must outlive
// the card.
WebsiteLinkCardView* makeWebsiteLinkCard(IdentityViewDeps deps, Navigator& navigator, const LifeRef& life,
                                         QWidget* parent) {
  using website_link_view::Coordinator;
  Services* registry = &deps.services;
  Navigator* pane = &navigator;
  WebsiteLinkCardModel::Deps d;
  d.peerId = [registry]() -> std::optional<std::string> {
    auto coordinator = serviceBehind<Coordinator, app::TollamereP2PCoordinator>(*registry);
    return coordinator ? coordinator->peerId() : std::nullopt;
  };
  if (deps.preferences) d.store = websiteLinkStoreOf(std::make_shared<app::PayeeDomainSettings>(deps.preferences));
  // Waits for the pushed route's future, so this one completes when that does and not as soon as
  // the page has been pushed.
  d.openScreen = [pane, deps]() -> Future<void> {
    Future<std::optional<NoResult>> pushed = pane->push(websiteLinkRoute(deps));
    co_await pushed;
  };
  d.formats = deps.formats;
  auto model = std::make_unique<WebsiteLinkCardModel>(std::move(d), life);
  // The parent, when given, owns the card in Qt's way; without one the caller has to see to its
  // deletion.
  return new WebsiteLinkCardView(std::move(model), deps.formats, parent);
}

}  // namespace qm::ui
