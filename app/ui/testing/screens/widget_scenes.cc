// The shared widgets' scenes ("widgets-…"): the payment result cards in
// their reduced-motion end states (every route of the sent card, the failed
// card with and without its extras), the amount field in its states and the
// inline name editor (at rest, hovered and with a rename pending), each in
// Light and Blue Dark One, in English, Arabic (the arrow mirrored) and
// Japanese; the two cards as they open over a pane; and the menu that Qt
// opens on a text field's right click, in Qt's own words for the language
// (English, Arabic, Japanese, Thai and Urdu: Qt has no Thai or Urdu).

#include <QtCore/QLocale>
#include <QtCore/QTimer>
#include <QtGui/QHoverEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>

#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/services/amounts.h"
#include "app/ui/core/motion_policy.h"
#include "app/ui/core/navigator.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/motion.h"
#include "app/ui/style/theme_colour.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/shared_component_themes.h"
#include "app/ui/widgets/amount_field.h"
#include "app/ui/widgets/inline_name_editor.h"
#include "app/ui/widgets/payment_result_cards.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui::screens {

namespace {

constexpr int kSceneCardWidth = 320;
constexpr const char* kTxid = "4a5e1e4baab89f3a32518a88c31bc87f618f76673e2cc77ab2127b7afdeda33b";

struct Language {
  const char* tag;
  const char* recipient;
};

const Language kLanguages[] = {
    {"en", "Ann Example"},
    {"ar", "\u0622\u0646 \u0645\u062B\u0627\u0644"},
    {"ja", "\u5C71\u7530 \u82B1\u5B50"},
    {"th", "\u0E2A\u0E21\u0E43\u0E08 \u0E43\u0E08\u0E14\u0E35"},
    {"en_XA", "Ann Example"},
};

struct ThemeChoice {
  const char* name;
  BuiltInTheme theme;
};

const ThemeChoice kThemes[] = {{"light", BuiltInTheme::light}, {"blueDarkOne", BuiltInTheme::blueDarkOne}};

l10n::Formats formatsOf(const Language& language) { return sceneFormats(language.tag); }

// The failure message in the scene's language: the catalogue's sentence for
// an unreachable contact.
// The reason and the other way the failed cards show, as a payment screen
// hands them: written in the language in use.
std::string failureText(const l10n::Formats& formats) {
  return l10n::AppLocalizations(formats.words()).errorPaymentUnreachable();
}

std::string otherWayText(const l10n::Formats& formats) {
  return l10n::AppLocalizations(formats.words()).sendViruDuzAlternative();
}

std::shared_ptr<const Theme> themeData(BuiltInTheme theme) {
  return withSharedComponentThemes(*desktopTheme(*builtInThemeData(theme)));
}

// Every widget scene shows end states: the motions at rest.
void reduceMotion() {
  auto policy = std::make_shared<MotionPolicy>();
  policy->setEnvironmentAsks(true);
  setApplicationMotionPolicy(policy);
}

QWidget* sceneWindow(const std::shared_ptr<const Theme>& theme, bool rightToLeft) {
  auto* window = new QWidget();
  window->setAutoFillBackground(true);
  if (rightToLeft) window->setLayoutDirection(Qt::RightToLeft);
  // The application's theme as the running program has it (icons drawn into
  // pictures read it), and the window's own.
  applyApplicationTheme(theme);
  applyWindowTheme(window, theme);
  return window;
}

// A card as the overlay draws it: the high surface-container colour,
// rounded by 28, padded as the card's column; 320 wide, so that four fit
// side by side.
QFrame* cardFrame(QWidget* parent, QWidget* content) {
  auto* frame = new QFrame(parent);
  frame->setObjectName("cardFrame");
  frame->setFixedWidth(kSceneCardWidth);
  setThemedStyleSheet(frame,
                      QStringLiteral("#cardFrame { background: %1; border-radius: %2px; }")
                          .arg(QStringLiteral("%1"), QString::number(payment_card::kCornerRadius)),
                      {ThemeColour(&ColorScheme::surfaceContainerHigh).opaque()});
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->addWidget(content);
  // Wrapped lines need the height they take at this width (the overlay's
  // card asks its content the same way), again whenever its content asks
  // for another layout (texts written again in another language).
  class Fit final : public QObject {
   public:
    Fit(QFrame* frame, QLayout* layout) : QObject(frame), frame_(frame), layout_(layout) {
      frame->installEventFilter(this);
      fit();
    }

   protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (watched == frame_ && event->type() == QEvent::LayoutRequest) fit();
      return false;
    }

   private:
    void fit() { frame_->setFixedHeight(layout_->totalHeightForWidth(kSceneCardWidth)); }
    QFrame* frame_;
    QLayout* layout_;
  };
  new Fit(frame, layout);
  return frame;
}

std::vector<std::string> checkLabels(const QImage&, QWidget* window) { return testing::clippedLabels(window); }

std::vector<std::string> checkBackground(const QImage& image, QWidget* window) {
  std::vector<std::string> problems;
  const QColor background = window->palette().color(QPalette::Window);
  const std::string corner = testing::colourProblem(image, QPoint(4, 4), background, "window background");
  if (!corner.empty()) problems.push_back(corner);
  for (const std::string& clipped : testing::clippedLabels(window)) problems.push_back(clipped);
  return problems;
}

// The sent card of every route, in a row.
SceneInstance sentScene(const ThemeChoice& choice, const Language& language) {
  reduceMotion();
  const auto theme = themeData(choice.theme);
  const bool rtl = sceneRightToLeft(language.tag);
  QWidget* window = sceneWindow(theme, rtl);
  const std::function<l10n::Formats()> formatsNow = sceneFormatsNow(language.tag);
  auto* row = new QHBoxLayout(window);
  row->setContentsMargins(20, 20, 20, 20);
  row->setSpacing(20);
  for (SentRoute route :
       {SentRoute::direct, SentRoute::confirming, SentRoute::mailbox, SentRoute::mailboxRelayOnly, SentRoute::viruDuz}) {
    const bool mailbox = route == SentRoute::mailbox || route == SentRoute::mailboxRelayOnly;
    const std::optional<std::string> txid = mailbox ? std::nullopt : std::optional<std::string>(kTxid);
    auto* card = new PaymentSentCard(formatsNow, route == SentRoute::viruDuz ? 150'000'000 : 25'000, language.recipient,
                                     route, txid, nullptr, nullptr, {}, window);
    row->addWidget(cardFrame(window, card), 0, Qt::AlignTop);
  }
  return SceneInstance{{}, std::unique_ptr<QWidget>(window)};
}

// The failed card plain, with every extra, and when the payment may have
// arrived.
SceneInstance failedScene(const ThemeChoice& choice, const Language& language) {
  reduceMotion();
  const auto theme = themeData(choice.theme);
  const bool rtl = sceneRightToLeft(language.tag);
  QWidget* window = sceneWindow(theme, rtl);
  auto* row = new QHBoxLayout(window);
  row->setContentsMargins(20, 20, 20, 20);
  row->setSpacing(20);
  FailedCardRequest plain;
  plain.message = failureText;
  FailedCardRequest full = plain;
  full.alternative = otherWayText;
  full.nothingLeftWallet = true;
  full.to = language.recipient;
  FailedCardRequest arrived = plain;
  arrived.mayHaveArrived = true;
  arrived.to = language.recipient;
  for (const FailedCardRequest& request : {plain, full, arrived}) {
    auto* card = new PaymentFailedCard(sceneFormatsNow(language.tag), request, nullptr, window);
    row->addWidget(cardFrame(window, card), 0, Qt::AlignTop);
  }
  return SceneInstance{{}, std::unique_ptr<QWidget>(window)};
}

SceneInstance fieldsScene(const ThemeChoice& choice, const Language& language) {
  reduceMotion();
  const auto theme = themeData(choice.theme);
  const bool rtl = sceneRightToLeft(language.tag);
  QWidget* window = sceneWindow(theme, rtl);
  const l10n::Formats formats = formatsOf(language);
  auto* columns = new QHBoxLayout(window);
  columns->setContentsMargins(32, 28, 32, 28);
  columns->setSpacing(40);
  auto* fields = new QVBoxLayout();
  fields->setSpacing(22);
  columns->addLayout(fields, 1);
  auto* editors = new QVBoxLayout();
  editors->setSpacing(22);
  columns->addLayout(editors, 1);

  // The fields' owner here, as a page owns them: it hands them the formats
  // of the language again on a change. What is typed is written as a
  // person writes it in the scene's language.
  const std::string tag = language.tag;
  const l10n::Formats typedIn = demoFormats(tag);
  auto owned = [tag](AmountField* field) {
    onSceneLanguageChange(field, [field, tag] { field->setFormats(sceneFormats(tag)); });
    return field;
  };
  app::Amounts::setDisplay(app::AmountDisplay::sats);
  // Never touched, with a balance and coins on the way.
  auto* untouched = owned(new AmountField(formats, nullptr, window));
  untouched->setBalance(BigInt(1'000'000));
  untouched->setOnTheWay(BigInt(250'000));
  fields->addWidget(untouched);
  // An amount typed: the other unit and the balance below it.
  auto* typed = owned(new AmountField(formats, nullptr, window));
  typed->setBalance(BigInt(1'000'000));
  typed->lineEdit()->setText(typedIn.localNumber("125000").c_str());
  typed->lineEdit()->textEdited(typed->lineEdit()->text());
  fields->addWidget(typed);
  // More than can be spent now, with coins on the way.
  auto* waiting = owned(new AmountField(formats, nullptr, window));
  waiting->setBalance(BigInt(1'000));
  waiting->setOnTheWay(BigInt(500));
  waiting->lineEdit()->setText(fromUtf8(typedIn.integer(1'200)));
  waiting->lineEdit()->textEdited(waiting->lineEdit()->text());
  fields->addWidget(waiting);
  // Emptied after typing: asks for an amount.
  auto* emptied = owned(new AmountField(formats, nullptr, window));
  emptied->lineEdit()->setText(fromUtf8(typedIn.integer(5)));
  emptied->lineEdit()->textEdited(emptied->lineEdit()->text());
  emptied->lineEdit()->clear();
  emptied->lineEdit()->textEdited(QString());
  fields->addWidget(emptied);
  fields->addStretch(1);
  app::Amounts::setDisplay(app::AmountDisplay::bsv);
  // In BSV, disabled.
  auto* bsv = owned(new AmountField(formats, nullptr, window));
  bsv->lineEdit()->setText(fromUtf8(typedIn.localNumber("0.015")));
  bsv->lineEdit()->textEdited(bsv->lineEdit()->text());
  bsv->setEnabled(false);
  fields->insertWidget(4, bsv);
  app::Amounts::setDisplay(app::AmountDisplay::auto_);

  const QFont nameFont = [&] {
    QFont f = window->font();
    f.setPixelSize(22);
    f.setBold(true);
    return f;
  }();
  const std::string name = std::string_view(language.tag) == "en" ? "Everyday spending" : language.recipient;
  auto never = [](std::string) {
    Completer<std::optional<std::string>> waiting;
    return waiting.future();
  };
  auto* resting = new InlineNameEditor(formats, name, 40, never, nullptr, window);
  onSceneLanguageChange(resting, [resting, tag] { resting->setFormats(sceneFormats(tag)); });
  resting->setNameFont(nameFont);
  editors->addWidget(resting);
  auto* hovered = new InlineNameEditor(formats, name, 40, never, nullptr, window);
  onSceneLanguageChange(hovered, [hovered, tag] { hovered->setFormats(sceneFormats(tag)); });
  hovered->setNameFont(nameFont);
  hovered->setObjectName("hoveredEditor");
  editors->addWidget(hovered);
  auto* pending = new InlineNameEditor(formats, name, 40, never, nullptr, window);
  onSceneLanguageChange(pending, [pending, tag] { pending->setFormats(sceneFormats(tag)); });
  pending->setNameFont(nameFont);
  editors->addWidget(pending);
  auto* editing = new InlineNameEditor(formats, name, 40, never, nullptr, window);
  onSceneLanguageChange(editing, [editing, tag] { editing->setFormats(sceneFormats(tag)); });
  editing->setNameFont(nameFont);
  editors->addWidget(editing);
  editors->addStretch(1);
  pending->edit();
  pending->field()->setText(pending->field()->text() + " 2");
  pending->field()->textEdited(pending->field()->text());
  pending->field()->returnPressed();
  QTimer::singleShot(0, window, [hovered, editing] {
    QHoverEvent enter(QEvent::HoverEnter, QPointF(4, 4), QPointF(4, 4), QPointF(-1, -1));
    QApplication::sendEvent(hovered, &enter);
    editing->edit();
  });
  return SceneInstance{{}, std::unique_ptr<QWidget>(window)};
}

// A card opened over a pane, as the payment screens show it.
SceneInstance modalScene(const ThemeChoice& choice, const Language& language, bool sent) {
  reduceMotion();
  const auto theme = themeData(choice.theme);
  const bool rtl = sceneRightToLeft(language.tag);
  QWidget* window = sceneWindow(theme, rtl);
  auto navigator = std::make_shared<Navigator>(AnyRoute(Route<NoResult>{"pay", widgetPage([](const PageContext&) {
                                                                          return new QWidget();
                                                                        }),
                                                                        nullptr}));
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* pane = new NavigatorView(*navigator, window);
  layout->addWidget(pane);
  PaymentCardContext context{navigator.get(), navigator->top().life(), sceneFormatsNow(language.tag), nullptr, nullptr,
                             {}};
  if (sent) {
    showPaymentSent(context, SentRoute::direct, 150'000'000, language.recipient, std::string(kTxid));
  } else {
    FailedCardRequest request;
    request.message = failureText;
    request.alternative = otherWayText;
    request.nothingLeftWallet = true;
    request.to = language.recipient;
    showPaymentFailed(context, std::move(request));
  }
  return SceneInstance{{navigator}, std::unique_ptr<QWidget>(window)};
}

// A text field with the menu Qt opens on its right click, laid out in the
// window instead of over it, in the words Qt has for the language: the
// language is chosen as the program chooses it, through an AppLocale that a
// QtLocaleListener follows. Qt's direction and default locale are given
// back when the scene ends.
SceneInstance textMenuScene(const ThemeChoice& choice, const char* tag) {
  sceneNoLanguageChange("Qt makes a field's menu anew each time it opens, in the language then in use");
  reduceMotion();
  const auto theme = themeData(choice.theme);
  struct Held {
    Qt::LayoutDirection direction = QApplication::layoutDirection();
    QLocale locale;
    l10n::AppLocale appLocale{nullptr, [] { return std::vector<std::string>{"en"}; }};
    std::unique_ptr<QtLocaleListener> listener;
    ~Held() {
      listener.reset();
      QApplication::setLayoutDirection(direction);
      QLocale::setDefault(locale);
    }
  };
  auto held = std::make_shared<Held>();
  held->listener = std::make_unique<QtLocaleListener>(held->appLocale);
  held->appLocale.resolve({l10n::Locale::parse(tag)}, l10n::AppLocale::supported());
  QWidget* window = sceneWindow(theme, l10n::isRightToLeft(l10n::Locale::parse(tag)));
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(24, 24, 24, 24);
  auto* field = new QLineEdit(window);
  field->setText(QStringLiteral("1BoatSLRHtKNngkdXEeobR76b53LETtpy"));
  field->selectAll();
  layout->addWidget(field);
  QMenu* menu = field->createStandardContextMenu();
  menu->setParent(window, Qt::Widget);
  layout->addWidget(menu, 0, Qt::AlignLeading);
  layout->addStretch(1);
  return SceneInstance{{held}, std::unique_ptr<QWidget>(window)};
}

}  // namespace

std::vector<Scene> widgetScenes() {
  std::vector<Scene> scenes;
  for (const ThemeChoice& theme : kThemes) {
    for (const Language& language : kLanguages) {
      const std::string suffix = std::string(theme.name) + "-" + language.tag;
      scenes.push_back(Scene{"widgets-sent-" + suffix, QSize(1800, 600),
                             [&theme, &language] { return sentScene(theme, language); }, checkBackground});
      scenes.push_back(Scene{"widgets-failed-" + suffix, QSize(1060, 500),
                             [&theme, &language] { return failedScene(theme, language); }, checkBackground});
      scenes.push_back(Scene{"widgets-fields-" + suffix, QSize(1000, 660),
                             [&theme, &language] { return fieldsScene(theme, language); }, checkBackground});
    }
  }
  for (const ThemeChoice& theme : kThemes) {
    for (const char* tag : {"en", "ar", "ja", "th", "ur"}) {
      scenes.push_back(Scene{std::string("widgets-textMenu-") + theme.name + "-" + tag, QSize(480, 360),
                             [&theme, tag] { return textMenuScene(theme, tag); }, checkBackground});
    }
  }
  scenes.push_back(Scene{"widgets-sentOverPane-light-en", QSize(900, 760),
                         [] { return modalScene(kThemes[0], kLanguages[0], true); }, checkLabels});
  scenes.push_back(Scene{"widgets-failedOverPane-blueDarkOne-ar", QSize(900, 760),
                         [] { return modalScene(kThemes[1], kLanguages[1], false); }, checkLabels});
  return scenes;
}

}  // namespace qm::ui::screens
