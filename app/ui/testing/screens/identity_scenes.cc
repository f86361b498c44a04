// An identity's own screens ("identity-<view>-<theme>-<language>"): the
// profile editor with pictures and after removing the banner, the payment
// key card before and after set-up, the phrase export (the warning, the
// phrase hidden, the phrase revealed with a fixed test phrase) and the
// website page with its file and after a failed check; in Light and Blue
// Dark One, in en, ar and ja, over demo answers.

#include <QtCore/QBuffer>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/services/app_lock_service.h"
#include "app/services/identity_account.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/core/services.h"
#include "app/ui/core/share_sheet.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/people/edit_profile_view.h"
#include "app/ui/people/export_identity_view.h"
#include "app/ui/people/identity_detail_dialogs.h"
#include "app/ui/people/payment_key_card_view.h"
#include "app/ui/people/website_link_view.h"
#include "app/ui/root/identities_pane_routes.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/shared_component_themes.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/bytes.h"
#include "platform/host/preferences.h"
#include "platform/p2p/peer_id.h"
#include "testing/scripted_device_authenticator.h"

namespace qm::ui::screens {

namespace identity_scenes {

// A fixed test phrase of no identity anyone uses.
constexpr char kPhrase[] = "legal winner thank year wave sausage worth useful legal winner thank yellow";
// Has the form of a compressed public key: the prefix 02 and 32 more bytes, 66 hex digits in all.
// The card and the website page both show it as the payment key.
constexpr char kKey[] = "02a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";

l10n::Formats formatsIn(const std::string& language) { return sceneFormats(language); }

// Makes a themed, empty window with a layout that has no margins, so the page added to it reaches
// the edges. The direction is set on the window and inherited by the widgets put inside it.
std::unique_ptr<QWidget> themedWindow(BuiltInTheme theme, const std::string& language) {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle("Quillmoor");
  window->setAutoFillBackground(true);
  const auto data = withSharedComponentThemes(*desktopTheme(*builtInThemeData(theme)));
  applyApplicationTheme(data);
  applyWindowTheme(window.get(), data);
  if (sceneRightToLeft(language)) window->setLayoutDirection(Qt::RightToLeft);
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  return window;
}

// A PNG picture: a two-colour gradient with a circle, `w` by `h`.
db::Bytes demoPicture(int w, int h, QColor from, QColor to) {
  // A new QImage holds uninitialised pixels. The gradient fill below covers the whole rectangle,
  // so none of them reach the PNG.
  QImage image(w, h, QImage::Format_ARGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, w, h);
  g.setColorAt(0, from);
  g.setColorAt(1, to);
  p.fillRect(image.rect(), g);
  p.setBrush(QColor(255, 255, 255, 90));
  p.setPen(Qt::NoPen);
  // Sized from the height, so the circle fits a wide banner as well as a square. For 256 by 256
  // the centre is (170, 128) and the radius 85; for 1200 by 400 they are (800, 200) and 133.
  p.drawEllipse(QPoint(w * 2 / 3, h / 2), h / 3, h / 3);
  // The painter must let go of the image before it is saved.
  p.end();
  QByteArray bytes;
  // The buffer writes into bytes, which is declared first and so outlives it.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return db::Bytes(bytes.begin(), bytes.end());
}

// Gives the navigator something to stand on; it shows nothing itself.
class RootPage final : public Page {};

// Waits for the phrase to be turned into an account, so callers get a finished identity. The
// phrase is fixed, so the keys and the peer id are the same in each scene and on each run. The
// account is shared and const, as the flows and lambdas that use it outlive the caller.
std::shared_ptr<const app::IdentityAccount> demoIdentity() {
  return std::make_shared<const app::IdentityAccount>(
      sceneAwait(app::IdentityAccount::fromPhrase(crypto::SecretBytes(crypto::textBytes(kPhrase)))));
}

// Everything that must outlive one scene's window. The order of members matters twice: clipboard
// is built from backend, so backend comes first, and destruction runs from the bottom up, so the
// running flows and the lifetime end before the navigator, and the services go last.
struct IdentitySceneState {
  Services services;
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  std::shared_ptr<FakeClipboardBackend> backend = std::make_shared<FakeClipboardBackend>();
  std::shared_ptr<Clipboard> clipboard = std::make_shared<Clipboard>(backend);
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  std::shared_ptr<qm::testing::ScriptedDeviceAuthenticator> authenticator =
      std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
  // Null until paneWindow() fills it. The card and website scenes never do, so they must not use
  // it.
  std::unique_ptr<Navigator> navigator;
  Lifetime life;
  // Keeps the futures of flows that are still waiting when the scene function returns, such as an
  // open editor or export.
  std::vector<Future<void>> running;
};

// Collects the dependencies from the scene's state. The formats function copies the language,
// because views ask for formats after the scene function has ended.
IdentityViewDeps depsOf(IdentitySceneState& state, const std::string& language) {
  IdentityViewDeps deps{state.services};
  deps.snacks = state.snacks->handle();
  deps.formats = [language] { return formatsIn(language); };
  deps.clipboard = state.clipboard;
  deps.preferences = state.preferences;
  return deps;
}

// A window holding a navigator view over an empty root page.
std::unique_ptr<QWidget> paneWindow(IdentitySceneState& state, BuiltInTheme theme, const std::string& language) {
  auto window = themedWindow(theme, language);
  // The navigator belongs to the state while the view below only refers to it, so the state has to
  // be kept for as long as the window. This is why each scene returns the two together.
  state.navigator = std::make_unique<Navigator>(
      AnyRoute(Route<NoResult>{"root", [](const PageContext&) { return std::make_unique<RootPage>(); }, nullptr}));
  window->layout()->addWidget(new NavigatorView(*state.navigator, window.get()));
  return window;
}

enum class EditorKind { pictures, removed, onIdentityPage };

// Opens the profile editor over an empty root page with an avatar and a banner. The kind chooses
// the way in: through the identity page's own pieces, or directly as a dialog, in which case the
// banner may then be removed.
SceneInstance editorScene(BuiltInTheme theme, const std::string& language, EditorKind kind) {
  auto state = std::make_shared<IdentitySceneState>();
  auto window = paneWindow(*state, theme, language);
  app::UserProfile profile;
  profile.publicKey = "3b6a27bcceb6a42d62a3a8d02a6f0d73653215771de243a63ac048a18b59da29";
  // Arabic and Japanese get a name in their own script; any other language falls back to the Latin
  // one.
  profile.displayName = language == "ar" ? "آدا لوفلايس" : language == "ja" ? "エイダ" : "Ada Lovelace";
  profile.bio = "Mathematician. Writes notes on engines, pays in sats.";
  profile.location = "London";
  if (kind == EditorKind::onIdentityPage) {
    // The editor as the identity page opens it, in the page's own frame.
    const IdentityPieces pieces =
        identityPiecesOver(depsOf(*state, language), PageContext{*state->navigator, state->life.ref()});
    // Runs the editor through the pieces that the identity page is given, so the picture shows the
    // frame that page puts round it.
    Future<std::optional<ProfileEdit>> framed = showProfileEditor(
        *state->navigator, pieces.profileEditor,
        ProfileEditInput{profile, demoPicture(256, 256, QColor(0x8E, 0x44, 0xAD), QColor(0xF3, 0x9C, 0x12)),
                         demoPicture(1200, 400, QColor(0x16, 0xA0, 0x85), QColor(0x29, 0x80, 0xB9))});
    // Waits for the editor's answer and drops it, which turns the future into a Future<void> that
    // fits the list. The future goes in as a parameter, not a capture: parameters are kept in the
    // coroutine's frame, while the lambda itself is gone at the end of this statement.
    state->running.push_back([](Future<std::optional<ProfileEdit>> f) -> Future<void> { co_await f; }(framed));
    return SceneInstance{{state}, std::move(window)};
  }
  Future<std::optional<EditProfileResult>> shown = showEditProfileDialog(
      depsOf(*state, language), *state->navigator, profile, demoPicture(256, 256, QColor(0x8E, 0x44, 0xAD), QColor(0xF3, 0x9C, 0x12)),
      demoPicture(1200, 400, QColor(0x16, 0xA0, 0x85), QColor(0x29, 0x80, 0xB9)));
  state->running.push_back([](Future<std::optional<EditProfileResult>> f) -> Future<void> { co_await f; }(shown));
  QWidget* raw = window.get();
  if (kind == EditorKind::removed) {
    QPushButton* remove = nullptr;
    // The editor's widgets need not exist yet when the call above returns, so the button is looked
    // up again until it turns up.
    sceneWaitUntil("the profile editor's remove button", [&] {
      remove = raw->findChild<QPushButton*>("editProfileRemoveBanner");
      return remove != nullptr;
    });
    // Pressing the real button takes the same path as a user would, so the picture shows the
    // editor's own state without a banner.
    if (remove) remove->click();
  }
  return SceneInstance{{state}, std::move(window)};
}

enum class CardKind { before, after };

// Shows the payment key card alone, without a navigator. Before set-up the current identity is
// empty; after it, the card gets a wallet id and a key, and can look up the wallet's name by that
// id.
SceneInstance cardScene(BuiltInTheme theme, const std::string& language, CardKind kind) {
  auto state = std::make_shared<IdentitySceneState>();
  auto window = themedWindow(theme, language);
  PaymentKeyCardModel::Deps deps;
  deps.serviceExists = [] { return true; };
  const bool setUp = kind == CardKind::after;
  deps.current = [setUp] {
    return makeReadyFuture(setUp ? std::optional<app::Brc100Identity>(app::Brc100Identity{"w-1", "ctx", kKey})
                                 : std::nullopt);
  };
  const std::string walletName = language == "ar" ? "المدخرات" : language == "ja" ? "普段使い" : "Everyday";
  // Answers with whatever id it is asked for, so the lookup of "w-1" finds a wallet with that same
  // id.
  deps.getWallet = [walletName](std::string id) {
    app::WalletInfo w;
    w.walletId = id;
    w.name = walletName;
    w.walletType = "hd";
    return makeReadyFuture(std::optional<app::WalletInfo>(w));
  };
  deps.showCode = [](const std::string&, const std::string&) {};
  deps.network = [] { return std::optional<std::string>("test"); };
  // Copying and sharing as the program has them: the share sheet copies.
  deps.clipboard = state->clipboard;
  // Shares the clipboard that the state owns, so copying and sharing end in the same place.
  deps.shareSheet = std::make_shared<ClipboardShareSheet>(*state->clipboard);
  deps.snacks = state->snacks->handle();
  deps.formats = [language] { return formatsIn(language); };
  auto* holder = new QWidget(window.get());
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(24, 24, 24, 24);
  column->addWidget(new PaymentKeyCardView(std::make_unique<PaymentKeyCardModel>(deps, state->life.ref()),
                                           [language] { return formatsIn(language); }, holder));
  // Takes up the spare height, so the card keeps its natural size at the top.
  column->addStretch(1);
  window->layout()->addWidget(holder);
  return SceneInstance{{state}, std::move(window)};
}

enum class ExportKind { warning, hidden, revealed };

// Drives the real export flow as far as the kind asks: it stops at the warning, goes past it to
// the hidden phrase, or goes on to reveal the words. Each step waits for the next button before
// pressing it.
SceneInstance exportScene(BuiltInTheme theme, const std::string& language, ExportKind kind) {
  auto state = std::make_shared<IdentitySceneState>();
  // Provided before the flow is opened, so that the flow finds the lock service among the
  // services. Its settings are in memory and its authenticator is the scripted one, so no prompt
  // of the device is involved.
  state->services.provide<app::AppLockService>(app::AppLockService::load(state->preferences, state->authenticator));
  auto window = paneWindow(*state, theme, language);
  auto identity = demoIdentity();
  // The export goes on after this call, waiting for the user, so its future is kept in the state.
  state->running.push_back(openExportIdentity(depsOf(*state, language), *state->navigator, identity));
  QWidget* raw = window.get();
  if (kind != ExportKind::warning) {
    // The warning comes after the first frame: the window is shown first.
    raw->resize(900, 820);
    // Also needed for the waits below: Qt reports a widget as visible only when its window is
    // shown. The size above is the one identityScenes() gives the export scenes; keep the two
    // equal.
    raw->show();
    QPushButton* understand = nullptr;
    sceneWaitUntil("the export warning's button", [&] {
      understand = raw->findChild<QPushButton*>("exportIdentityWarningUnderstand");
      return understand != nullptr && understand->isVisible();
    });
    if (understand) understand->click();
    QPushButton* reveal = nullptr;
    // Waited for in the hidden scene too, so that its picture shows the phrase page and not the
    // warning on its way out.
    sceneWaitUntil("the export's reveal button", [&] {
      reveal = raw->findChild<QPushButton*>("exportIdentityReveal");
      return reveal != nullptr && reveal->isVisible();
    });
    if (kind == ExportKind::revealed && reveal) {
      reveal->click();
      // The label may be there before its text, so the wait is for words and not just for the
      // widget.
      sceneWaitUntil("the revealed words", [&] {
        auto* words = raw->findChild<QLabel*>("exportIdentityWords");
        return words != nullptr && !words->text().isEmpty();
      });
    }
  }
  return SceneInstance{{state}, std::move(window)};
}

enum class WebsiteKind { file, failed };

// Shows the website page after a domain is typed and, for the failed kind, after a check that
// reports the wrong network. The page's peer id is worked out from the demo identity, so the id
// and the identity it is given agree.
SceneInstance websiteScene(BuiltInTheme theme, const std::string& language, WebsiteKind kind) {
  auto state = std::make_shared<IdentitySceneState>();
  auto window = themedWindow(theme, language);
  auto identity = demoIdentity();
  const std::string peer = p2p::PeerId::fromEd25519PublicKey(identity->keyPair().publicKey()).toText();
  WebsiteLinkScreenModel::Deps deps;
  deps.peerId = [peer] { return std::optional<std::string>(peer); };
  deps.network = [] { return std::optional<std::string>("main"); };
  deps.identity = [identity] { return identity; };
  deps.paymentKey = [] { return makeReadyFuture(std::optional<std::string>(kKey)); };
  deps.displayName = [](std::string) { return makeReadyFuture(std::optional<std::string>("Tea Shop")); };
  // Kept in the scene's own in-memory preferences, so a domain saved by one scene does not turn up
  // in another.
  deps.store = websiteLinkStoreOf(std::make_shared<app::PayeeDomainSettings>(state->preferences));
  deps.check = [](std::string, std::string, std::optional<std::string>, std::optional<std::string>) {
    return makeReadyFuture(app::DomainCheck{app::DomainProblem::otherNetwork, std::nullopt});
  };
  // Ignores which problem it is given, as the check above reports only otherNetwork. If that
  // answer changes, this text has to change with it.
  deps.problemText = [language](app::DomainProblem, const std::string& domain, const std::string& network) {
    return l10n::AppLocalizations(formatsIn(language).words()).domainProblemOtherNetwork(domain, network);
  };
  deps.clipboard = state->clipboard;
  deps.formats = [language] { return formatsIn(language); };
  auto model = std::make_unique<WebsiteLinkScreenModel>(deps, state->life.ref());
  // The view takes the model over on the next line; this pointer stays good while the window holds
  // the view.
  WebsiteLinkScreenModel* raw = model.get();
  window->layout()->addWidget(new WebsiteLinkScreenView(std::move(model), sceneFormatsNow(language), window.get()));
  // The three steps depend on their order: saved settings are loaded first, so that loading can't
  // replace the typed domain, and the check needs a domain to work on. The model pointer and the
  // flag are parameters, so they stay in the coroutine's frame after the lambda is gone.
  state->running.push_back([](WebsiteLinkScreenModel* m, bool check) -> Future<void> {
    Future<void> loading = m->load();
    co_await loading;
    Future<void> typing = m->setDomainText("Shop.Example");
    co_await typing;
    if (check) {
      Future<void> checking = m->check();
      co_await checking;
    }
  }(raw, kind == WebsiteKind::failed));
  return SceneInstance{{state}, std::move(window)};
}

// Reports labels whose text doesn't fit; the picture itself is not examined.
std::vector<std::string> checkScene(const QImage&, QWidget* window) {
  std::vector<std::string> problems;
  for (const std::string& clipped : testing::clippedLabels(window)) problems.push_back("clipped: " + clipped);
  return problems;
}

}  // namespace identity_scenes

// Adds ten scenes for each pair of theme and language, in the order editor, card, export, website.
// The lambdas only record what to build, so no window exists until a scene is called.
std::vector<Scene> identityScenes() {
  using namespace identity_scenes;
  std::vector<Scene> scenes;
  for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
    for (const char* language : sceneLanguages()) {
      const std::string suffix = std::string(builtInThemeName(theme)) + "-" + language;
      // Owned text for the lambdas, which copy it.
      const std::string lang = language;
      scenes.push_back(Scene{"identity-editor-pictures-" + suffix, QSize(900, 820),
                             [theme, lang] { return editorScene(theme, lang, EditorKind::pictures); }, checkScene});
      scenes.push_back(Scene{"identity-editor-removed-" + suffix, QSize(900, 820),
                             [theme, lang] { return editorScene(theme, lang, EditorKind::removed); }, checkScene});
      scenes.push_back(Scene{"identity-editor-on-page-" + suffix, QSize(900, 820),
                             [theme, lang] { return editorScene(theme, lang, EditorKind::onIdentityPage); },
                             checkScene});
      // The card is a small part of a page, so its window is small too.
      scenes.push_back(Scene{"identity-key-card-before-" + suffix, QSize(560, 300),
                             [theme, lang] { return cardScene(theme, lang, CardKind::before); }, checkScene});
      scenes.push_back(Scene{"identity-key-card-after-" + suffix, QSize(560, 300),
                             [theme, lang] { return cardScene(theme, lang, CardKind::after); }, checkScene});
      scenes.push_back(Scene{"identity-export-warning-" + suffix, QSize(900, 820),
                             [theme, lang] { return exportScene(theme, lang, ExportKind::warning); }, checkScene});
      scenes.push_back(Scene{"identity-export-hidden-" + suffix, QSize(900, 820),
                             [theme, lang] { return exportScene(theme, lang, ExportKind::hidden); }, checkScene});
      scenes.push_back(Scene{"identity-export-revealed-" + suffix, QSize(900, 820),
                             [theme, lang] { return exportScene(theme, lang, ExportKind::revealed); }, checkScene});
      scenes.push_back(Scene{"identity-website-file-" + suffix, QSize(760, 880),
                             [theme, lang] { return websiteScene(theme, lang, WebsiteKind::file); }, checkScene});
      scenes.push_back(Scene{"identity-website-failed-" + suffix, QSize(760, 880),
                             [theme, lang] { return websiteScene(theme, lang, WebsiteKind::failed); }, checkScene});
    }
  }
  return scenes;
}

}  // namespace qm::ui::screens
