// The identities pane ("identities-…"): the active identity's page, an
// inactive one, the destroy warning, the typed confirmation, the progress
// while running, a result with warnings, and the phrase import page, in en,
// ar and ja, in Light and Blue Dark One, over demo answers.

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include "app/l10n/formats.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/people/identities_pane_view.h"
#include "app/ui/people/identity_detail_dialogs.h"
#include "app/ui/people/identity_detail_view.h"
#include "app/ui/people/identity_import_view.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/shared_component_themes.h"
#include "platform/crypto/bytes.h"
#include "platform/p2p/key_pair.h"
#include "platform/p2p/peer_id.h"

namespace qm::ui::screens {

namespace identities_scenes {

// Each identity's key comes from a one-byte seed, so it is the same on each run. The byte fills a
// 32-byte seed, the key pair gives a peer id in text form, and the Ed25519 public key taken back
// out of that id is returned as hex: 32 bytes, so 64 digits.
std::string keyOf(std::uint8_t seed) {
  const std::string id = p2p::KeyPair::fromSeed(crypto::Bytes(32, seed)).peerId().toText();
  return crypto::toHex(p2p::ed25519PublicKeyOfPeerId(id));
}

const std::string kActive = keyOf(31);
const std::string kOther = keyOf(32);
const std::string kThird = keyOf(33);

l10n::Formats formatsIn(const std::string& language) {
  return sceneFormats(language);
}

// Returns a bare pointer that the caller must own; scene() wraps it in a unique_ptr when it
// returns. The layout direction is set on the window before it has children, and Qt widgets
// inherit it from their parent, so the whole page mirrors for a right-to-left language.
QWidget* themedWindow(BuiltInTheme theme, const std::string& language) {
  auto* window = new QWidget();
  const auto data = withSharedComponentThemes(*desktopTheme(*builtInThemeData(theme)));
  applyApplicationTheme(data);
  applyWindowTheme(window, data);
  if (sceneRightToLeft(language)) window->setLayoutDirection(Qt::RightToLeft);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  return window;
}

// What must live as long as the scene's window. The two lifetimes are separate: life bounds the
// screen models, dialog the progress of a running destroy. Members are destroyed in reverse order,
// so both lifetimes end before the snack queue goes.
struct State {
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  Lifetime life;
  Lifetime dialog;
};

// Each kind but import is built on the same identities pane; import shows a page of its own and
// returns early from scene().
enum class Kind { active, inactive, warning, typed, running, warnings, import };

// A stand-in for the payment key card, which is built elsewhere.
QWidget* demoCard(const char* title, const char* text) {
  // The labels get no parent here: adding them to the card's layout makes them the card's
  // children, so they are deleted with it.
  auto* card = new QWidget();
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* label = new QLabel(QString::fromUtf8(title));
  layout->addWidget(label);
  auto* body = new QLabel(QString::fromUtf8(text));
  body->setWordWrap(true);
  layout->addWidget(body);
  return card;
}

// Builds the page for the identity the pane has picked. The answers don't look at the key they are
// asked about: a full profile lookup gives Ada, a summary lookup the Arabic name. What tells the
// active page from an inactive one is whether the given key equals kActive.
std::unique_ptr<Page> demoDetail(std::shared_ptr<State> state, std::function<l10n::Formats()> formats,
                                 const PageContext& context, const std::string& key) {
  IdentityDetailScreen::Deps deps;
  deps.activeKey = [] { return std::optional<std::string>(kActive); };
  // Matches the three keys that scene() lists in the pane; change the two together.
  deps.identityCount = [] { return std::size_t{3}; };
  deps.getUserProfile = [](std::string) {
    app::UserProfile profile;
    profile.publicKey = kActive;
    profile.displayName = "Ada Lovelace";
    profile.bio = "Mathematician. Writes notes on engines, pays in sats.";
    return makeReadyFuture(std::optional<app::UserProfile>(profile));
  };
  deps.getIdentitySummary = [](std::string) {
    app::IdentityProfileSummary summary;
    summary.displayName = "محمد الفارسي";
    return makeReadyFuture(std::optional<app::IdentityProfileSummary>(summary));
  };
  deps.ensureSharedSummary = [](app::UserProfile) { return makeReadyFuture(); };
  deps.saveUserProfile = [](app::UserProfile) { return makeReadyFuture(); };
  deps.p2pStarted = [] { return false; };
  deps.listed = [] { return true; };
  deps.exportIdentity = [] { return makeReadyFuture(); };
  // As the program copies, to a clipboard of the scene's.
  deps.copyToClipboard = [](const std::string&) {};
  deps.snacks = state->snacks->handle();
  deps.showError = [](const SnackHandle&, const std::exception_ptr&, const std::string&) {};
  deps.formats = formats;
  IdentityPieces pieces;
  pieces.paymentKeyCard = [] { return demoCard("BRC-100", "02a1c7d5e9f3…4b7c21d0"); };
  pieces.exportIdentity = [](Navigator&, const std::string&) { return makeReadyFuture(); };
  // The dependencies are moved into the model, so each of them must be set above this line.
  auto model = std::make_unique<IdentityDetailScreen>(key, std::move(deps), context.life);
  return std::make_unique<WidgetPage>(new IdentityDetailView(std::move(model), formats, pieces, nullptr));
}

// Builds the window, opens the pane on demo data, then brings up the dialog that the kind asks
// for. The order matters: the dialogs need the pane's navigator, and that exists only once the
// pane does.
SceneInstance scene(BuiltInTheme theme, const std::string& language, Kind kind) {
  auto state = std::make_shared<State>();
  // Takes its own copy of the language, since models and views call it long after this function
  // has returned.
  auto formats = [language] { return formatsIn(language); };
  QWidget* window = themedWindow(theme, language);
  if (kind == Kind::import) {
    ImportIdentityMnemonicScreen::Deps deps;
    deps.readClipboard = [] { return makeReadyFuture(std::string()); };
    deps.snacks = state->snacks->handle();
    deps.formats = formats;
    auto model = std::make_unique<ImportIdentityMnemonicScreen>(std::move(deps), state->life.ref());
    // Five words are fewer than the twelve of the shortest recovery phrase, so validate() has
    // something to complain about. Both calls come before the model is moved into its view.
    model->setText("legal winner thank year wave");
    model->validate();
    window->layout()->addWidget(new ImportIdentityMnemonicView(std::move(model), formats));
    return SceneInstance{{state}, std::unique_ptr<QWidget>(window)};
  }
  IdentitiesPaneModel::Deps deps;
  // The active key stands second, so the pane is not handed a list that already starts with it.
  // The summaries below name kActive and kOther but not kThird, which leaves one identity without
  // a display name.
  deps.identityKeys = [] { return std::vector<std::string>{kOther, kActive, kThird}; };
  deps.activeKey = [] { return std::optional<std::string>(kActive); };
  deps.getAllIdentitySummaries = [] {
    app::IdentityProfileSummary a;
    a.publicKey = kActive;
    a.displayName = "Ada Lovelace";
    app::IdentityProfileSummary b;
    b.publicKey = kOther;
    b.displayName = "محمد الفارسي";
    return makeReadyFuture(std::vector<app::IdentityProfileSummary>{a, b});
  };
  deps.snacks = state->snacks->handle();
  deps.formats = formats;
  auto model = std::make_unique<IdentitiesPaneModel>(std::move(deps), state->life.ref());
  // Stays usable after the model is moved into the pane, for as long as the pane lives.
  IdentitiesPaneModel* held = model.get();
  // Holds the state by shared pointer, as pages are built whenever the selection changes. The
  // third argument, a callback, is not used here.
  IdentitiesPaneView::DetailPage detail = [state, formats](const PageContext& context, const std::string& key,
                                                           std::function<void()>) {
    return demoDetail(state, formats, context, key);
  };
  auto* pane = new IdentitiesPaneView(std::move(model), formats, detail, [] {});
  window->layout()->addWidget(pane);
  ignore(held->open());
  // Selected after open(), so the choice falls on an opened pane. For the other kinds the pane
  // keeps the selection it opened with.
  if (kind == Kind::inactive) held->select(kOther);
  Navigator* navigator = pane->detailNavigator();
  const l10n::Formats f = formats();
  switch (kind) {
    case Kind::warning:
      ignore(showDestroyWarning(*navigator, formats, false, true));
      break;
    case Kind::typed: {
      auto confirmation = std::make_shared<DestroyConfirmation>(f.words());
      ignore(showDestroyConfirmation(*navigator, confirmation, formats));
      // Found by object name within the window. If no such field is there, the scene goes on with
      // nothing typed.
      if (auto* field = window->findChild<QLineEdit*>("destroy-word")) field->setText("destroy");
      break;
    }
    case Kind::running:
    case Kind::warnings: {
      const bool finish = kind == Kind::warnings;
      // NukeProgress is given the work as a function. This one reports a single step, then either
      // gives a result or leaves the caller waiting.
      auto progress = std::make_shared<NukeProgress>(
          [finish](std::function<void(app::NukeStep)> onStep) -> Future<app::NukeResult> {
            onStep(app::NukeStep::removingKeys);
            // Nothing completes this future with a result, so the running scene stays at the step
            // just reported.
            if (!finish) return Completer<app::NukeResult>().future();
            app::NukeResult result;
            // An incomplete result with three problems: one with file names, one with a message
            // and one with neither, so each form of warning line is shown.
            result.complete = false;
            result.done = {{app::NukeDone::switched, 0}, {app::NukeDone::keys, 3}, {app::NukeDone::database, 0}};
            result.problems = {{app::NukeProblemKind::deleteDocuments, "profile/card.json, payee/keys.json", ""},
                               {app::NukeProblemKind::settings, "", "preferences locked"},
                               {app::NukeProblemKind::p2pNotRunning, "", ""}};
            result.identitiesRemaining = 2;
            return makeReadyFuture(result);
          },
          formats, state->dialog.ref());
      ignore(showNukeProgress(*navigator, progress));
      break;
    }
    // Active and inactive need no dialog, and import has already returned.
    default:
      break;
  }
  // The state is handed over with the window, because the models and dialogs in the window use its
  // snack queue and lifetimes.
  return SceneInstance{{state}, std::unique_ptr<QWidget>(window)};
}

// Looks at the live widgets, not the picture: each label whose text is cut off gives one problem
// line, and an empty list means the scene passes.
std::vector<std::string> check(const QImage&, QWidget* window) {
  std::vector<std::string> problems;
  for (const std::string& clipped : testing::clippedLabels(window)) problems.push_back("clipped: " + clipped);
  return problems;
}

}  // namespace identities_scenes

// Lists seven scenes for each pair of theme and language, so three languages and two themes make
// 42. Nothing is built here: each entry holds a function that builds its window when called.
std::vector<Scene> identitiesScenes() {
  using identities_scenes::Kind;
  std::vector<Scene> scenes;
  const std::pair<Kind, const char*> kinds[] = {
      {Kind::active, "active"},   {Kind::inactive, "inactive"}, {Kind::warning, "warning"}, {Kind::typed, "typed"},
      {Kind::running, "running"}, {Kind::warnings, "warnings"}, {Kind::import, "import"}};
  for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
    for (const char* language : sceneLanguages()) {
      const std::string lang = language;
      // With this suffix a name reads, for example, "identities-typed-dark-ar".
      const std::string suffix = std::string(theme == BuiltInTheme::light ? "light" : "dark") + "-" + lang;
      for (const auto& [kind, name] : kinds) {
        // A plain copy for the lambda below, since C++17 does not let a lambda capture a
        // structured binding.
        const Kind k = kind;
        scenes.push_back(Scene{
            "identities-" + std::string(name) + "-" + suffix, k == Kind::import ? QSize(720, 860) : QSize(1280, 900),
            [theme, lang, k] { return identities_scenes::scene(theme, lang, k); }, identities_scenes::check});
      }
    }
  }
  return scenes;
}

}  // namespace qm::ui::screens
