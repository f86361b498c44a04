// The scenes of codes that come in ("codes-<view>-<theme>-<language>"): each
// cannot-pay reason, paying a payment key (refused, cautioned, done), the
// scanner without a camera and the sign-in consent sheet (code mode, an
// error, success); in Light and Blue Dark One, in English, Arabic and
// Japanese.

#include <QtCore/QTimer>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLineEdit>

#include "app/models/auth_challenge.h"
#include "app/ui/core/motion_policy.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/pay/code_views.h"
#include "app/ui/widgets/amount_field.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/motion.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/testing/screens/themed_scene.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/shared_component_themes.h"
#include "platform/value/value.h"

namespace qm::ui::screens {
namespace code_scenes {

// Makes one page for each CodeView over stubbed ports that answer at once, so no wallet, camera or
// site takes part. buildCodeScene creates a CodeScene and passes it to themedPageScene, whose
// callback runs codePage, and that picks the page's maker. Models take references to the
// CodeScene's lifetime, so the scene has to outlast its page. Steps a person would take, such as
// typing an amount or a code and confirming it, are posted with zero timers and run once the event
// loop turns, after the page has been returned.
enum class CodeView {
  cannotAddress,
  cannotNetwork,
  cannotBareKey,
  cannotBroken,
  cannotOwn,
  cannotOther,
  keyRefused,
  keyCautioned,
  keyDone,
  scanner,
  consentCode,
  consentError,
  consentSuccess,
};

// The literal has 66 hex digits and is cut to 64; with the two of the prefix the key again has 66,
// the length of a compressed public key.
const std::string kKey = "02" + std::string("7f3a9c1e5b2d8f4a6c0e1b3d5f7a9c2e4b6d8f0a1c3e5b7d9f2a4c6e8b0d1f3a5c").substr(0, 64);

struct CodeScene {
  Lifetime life;
};

// Three of the reasons carry data to show: the address, the two networks and the bare key. For the
// others the page holds nothing but the reason.
QWidget* cannotPage(CannotPayWhy why, const std::function<l10n::Formats()>& formats) {
  CannotPayPage page;
  page.why = why;
  if (why == CannotPayWhy::address) page.address = "1BoatSLRHtKNngkdXEeobR76b53LETtpyT";
  if (why == CannotPayWhy::otherNetwork) {
    page.theirNetwork = "main";
    page.ourNetwork = "test";
  }
  if (why == CannotPayWhy::bareKey) page.bareKey = kKey;
  // The texts are made anew on each call from the current formats, so a change of language reaches
  // them; page is copied into the lambda because the local one ends here.
  return new CannotPayView([formats, page] { return cannotPayTexts(formats().words(), page); }, formats,
                           CannotPayActions{});
}

QWidget* keyPage(CodeView view, const std::function<l10n::Formats()>& formats, const char* tag, CodeScene* scene) {
  const std::function<l10n::Formats()>& formatsNow = formats;
  PayPaymentKeyModel::Deps d;
  // Sets up the outcome: the same key meets "test" in the refused view, "regtest" in the cautioned
  // one and "main" in the done one.
  const std::string network = view == CodeView::keyCautioned ? "regtest" : view == CodeView::keyRefused ? "test" : "main";
  d.network = [network] { return network; };
  d.readWallet = [](std::string) {
    app::WalletInfo wallet;
    wallet.walletId = "w1";
    wallet.name = "Daily wallet";
    // The same figure as the balance text "182500" given to the model below; change both together.
    // The 25'000 paid in the done view fits well within it.
    wallet.availableSats = 182'500;
    wallet.pendingSats = 4'000;
    return makeReadyFuture(std::optional<app::WalletInfo>(wallet));
  };
  d.viruDuzRunning = [] { return true; };
  // No send event is ever delivered, and the function handed back has nothing to undo.
  d.watch = [](std::function<void(const KeySendEvent&)>) { return std::function<void()>([] {}); };
  d.pay = [](std::int64_t, std::optional<std::string>, std::string, std::string) {
    return makeReadyFuture(KeySend{"p1", std::string("9c1e5b2d8f4a6c0e1b3d5f7a9c2e4b6d")});
  };
  d.confirmSend = [](std::int64_t) { return makeReadyFuture(true); };
  d.amountProblem = [] { return std::optional<std::string>(); };
  // This completer is never completed, so whoever waits for showSent goes on waiting and the flow
  // does not move past the sent card. The lambda's copy of the pointer keeps the completer alive
  // after this function returns.
  auto never = std::make_shared<Completer<void>>();
  d.showSent = [never](SentRoute, std::int64_t, SentRecipient, std::optional<std::string>) { return never->future(); };
  d.showFailed = [](FailedCardRequest) { return makeReadyFuture(FailedChoice::close); };
  d.readClipboard = [] { return makeReadyFuture(std::string()); };
  d.scan = [] { return makeReadyFuture(std::optional<std::string>()); };
  d.toFirstPage = [] {};
  d.formats = formatsNow;
  std::optional<std::string> initial;
  // The refused view starts without a key and gets it through setKeyText once the page exists; the
  // other two have it from the start.
  if (view != CodeView::keyRefused) initial = kKey;
  auto model = std::make_unique<PayPaymentKeyModel>("w1", "182500", initial, false, std::move(d), scene->life.ref());
  auto* page = new PayPaymentKeyView(std::move(model), formatsNow, [] {});
  if (view == CodeView::keyRefused) page->model().setKeyText(kKey);
  if (view == CodeView::keyDone) {
    // Typed as a person writes it in the scene's language.
    QTimer::singleShot(0, page, [page, typed = fromUtf8(demoFormats(tag).integer(25'000))] {
      // The amount has to be in the field before pay() is called. It is inserted through the line
      // edit, so it passes through the field's own input handling in the digits and separators of
      // the scene's language.
      page->amountField()->lineEdit()->insert(typed);
      (void)page->model().pay();
    });
  }
  return page;
}

QWidget* scannerPage(const std::function<l10n::Formats()>& formats, CodeScene* scene) {
  QrScannerModel::Deps d;
  d.pickImage = [] { return makeReadyFuture(ImageRead()); };
  d.pasteImage = [] { return makeReadyFuture(ImageRead()); };
  d.close = [](std::string) {};
  d.formats = formats;
  return new QrScannerView(std::make_unique<QrScannerModel>(ScanMode::paymentKey, std::move(d), scene->life.ref()),
                           formats, [] {});
}

QWidget* consentPage(CodeView view, const std::function<l10n::Formats()>& formats, CodeScene* scene) {
  // The ts entry is the time of building in whole seconds, microseconds divided by 1'000'000, so
  // the challenge is new whenever the scene is made.
  const app::AuthChallenge challenge = app::AuthChallenge::fromJson(Value::map({
      {"v", 2},
      {"domain", "shop.example.com"},
      {"nonce", "abcdefghijklmnopqrstuv"},
      {"ts", DateTime::now().microsecondsSinceEpoch() / 1000000},
      {"mode", "code"},
      {"callback", "https://shop.example.com/auth/callback"},
      {"name", "Example Shop"},
      {"place", "Lisbon, Portugal"},
  }));
  AuthConsentPorts ports;
  ports.siteKey = [](std::string) { return makeReadyFuture(std::string("4f1c9a7e3b5d2f8a6c0e1b3d5f7a9c2e4b6d8f0a1c3e5b7d9f2a4c6e8b0d1f3a")); };
  // The error and success views enter the same code and differ only here: sign either fails with
  // authCodeWrong or returns an assertion.
  const bool fails = view == CodeView::consentError;
  ports.sign = [fails](app::AuthChallenge, std::optional<std::string>) {
    if (fails) {
      return makeFailedFuture<app::AuthAssertion>(std::make_exception_ptr(
          app::AuthChallengeException("Callback refused: HTTP 400 code", app::ErrorCode::authCodeWrong)));
    }
    return makeReadyFuture(app::AuthAssertion{});
  };
  ports.post = [](app::AuthChallenge, app::AuthAssertion) { return makeReadyFuture(std::optional<std::string>()); };
  ports.openUrl = [](std::string) { return makeReadyFuture(true); };
  ports.formats = formats;
  auto* holder = new QWidget();
  auto* centre = new QVBoxLayout(holder);
  centre->setContentsMargins(24, 24, 24, 24);
  auto* card = new QFrame(holder);
  card->setObjectName("authConsentSheet");
  markDialogSurface(card);
  card->setFixedWidth(440);
  auto* inner = new QVBoxLayout(card);
  inner->setContentsMargins(0, 0, 0, 0);
  auto* view_ = new AuthConsentView(std::make_unique<AuthConsentModel>(challenge, ports, scene->life.ref()),
                                    formats, [](bool) {}, card);
  inner->addWidget(view_);
  centre->addWidget(card, 1, Qt::AlignHCenter);
  // The error and success views type the whole code and submit it. The code view types 4829, the
  // first four of those six digits, and submits nothing, so it stays at code entry.
  if (view != CodeView::consentCode) {
    QTimer::singleShot(0, view_, [view_] {
      view_->model().editCode("482913");
      (void)view_->model().authenticate();
    });
  } else {
    QTimer::singleShot(0, view_, [view_] { view_->model().editCode("4829"); });
  }
  return holder;
}

// The switch names each value and has no default, so a compiler that warns about unhandled values
// points here when one is added. The nullptr after it is reached by none of the present values.
QWidget* codePage(CodeView view, const std::function<l10n::Formats()>& formats, const char* tag, CodeScene* scene) {
  switch (view) {
    case CodeView::cannotAddress:
      return cannotPage(CannotPayWhy::address, formats);
    case CodeView::cannotNetwork:
      return cannotPage(CannotPayWhy::otherNetwork, formats);
    case CodeView::cannotBareKey:
      return cannotPage(CannotPayWhy::bareKey, formats);
    case CodeView::cannotBroken:
      return cannotPage(CannotPayWhy::broken, formats);
    case CodeView::cannotOwn:
      return cannotPage(CannotPayWhy::ownCode, formats);
    case CodeView::cannotOther:
      return cannotPage(CannotPayWhy::other, formats);
    case CodeView::keyRefused:
    case CodeView::keyCautioned:
    case CodeView::keyDone:
      return keyPage(view, formats, tag, scene);
    case CodeView::scanner:
      return scannerPage(formats, scene);
    case CodeView::consentCode:
    case CodeView::consentError:
    case CodeView::consentSuccess:
      return consentPage(view, formats, scene);
  }
  return nullptr;
}

SceneInstance buildCodeScene(BuiltInTheme themeId, const char* tag, CodeView view) {
  auto state = std::make_shared<CodeScene>();
  // The page's maker gets a plain pointer; state itself goes to themedPageScene, which is given it
  // to keep.
  CodeScene* scene = state.get();
  return themedPageScene(themeId, tag, state,
                         [view, tag, scene](const std::function<l10n::Formats()>& formats) { return codePage(view, formats, tag, scene); });
}

}  // namespace code_scenes

std::vector<Scene> codeScenes() {
  using namespace code_scenes;
  std::vector<Scene> scenes;
  // The second entry is the middle of the scene's name: cannot-own in Light and English is
  // "codes-cannot-own-", then the theme's name, then "-en".
  const std::pair<CodeView, const char*> views[] = {
      {CodeView::cannotAddress, "cannot-address"}, {CodeView::cannotNetwork, "cannot-network"},
      {CodeView::cannotBareKey, "cannot-barekey"}, {CodeView::cannotBroken, "cannot-broken"},
      {CodeView::cannotOwn, "cannot-own"},         {CodeView::cannotOther, "cannot-other"},
      {CodeView::keyRefused, "key-refused"},       {CodeView::keyCautioned, "key-cautioned"},
      {CodeView::keyDone, "key-done"},             {CodeView::scanner, "scanner-nocamera"},
      {CodeView::consentCode, "consent-code"},     {CodeView::consentError, "consent-error"},
      {CodeView::consentSuccess, "consent-success"},
  };
  for (const auto& [view, viewName] : views) {
    for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
      for (const char* tag : sceneLanguages()) {
        const std::string name = std::string("codes-") + viewName + "-" + std::string(builtInThemeName(theme)) + "-" + tag;
        // A plain copy, because a structured binding such as view cannot be captured by a lambda
        // in C++17. The tag is captured as a pointer, so the language strings must last until the
        // scene is built.
        const CodeView what = view;
        scenes.push_back(Scene{name, QSize(900, 820), [theme, tag, what] { return buildCodeScene(theme, tag, what); },
                                        clippedLabelProblems});
      }
    }
  }
  return scenes;
}

}  // namespace qm::ui::screens
