// The people screens ("contacts-…"): the contact detail (plain, blocked,
// with the networking card open, narrow) and adding a contact (directory
// results, a found profile, a failed lookup with the name field), in en, ar
// and ja, in Light and Blue Dark One, over demo answers.

#include <QtWidgets/QVBoxLayout>

#include "app/l10n/formats.h"
#include "app/services/blocks.h"
#include "app/services/contact_service.h"
#include "app/services/profile_sync_service.h"
#include "app/services/user_profile_service.h"
#include "app/ui/core/services.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/people/add_contact_view.h"
#include "app/ui/people/contact_detail_view.h"
#include "app/ui/people/model/add_contact_screen.h"
#include "app/ui/people/model/contact_detail_screen.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/settings/trust_safety_views.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/shared_component_themes.h"
#include "platform/async/event_loop.h"
#include "platform/value/json.h"
#include "platform/p2p/key_pair.h"
#include "platform/p2p/peer_id.h"
#include "relay/double_ratchet/keys.h"

namespace qm::ui::screens {

namespace people_scenes {

// A peer with a real Ed25519 id, so that its published profile checks out.
const std::string kPeer = p2p::KeyPair::fromSeed(crypto::Bytes(32, 21)).peerId().toText();
const char* const kBio = "Mathematician. Writes notes on engines, pays in sats.";
// Must stay below kPeer: constants built at run time are initialised in the order they stand in a
// source file, so above it this would read an empty id. The key is taken back out of the id rather
// than written down, so the profile served for kPeer carries the key its id was made from.
const std::string kPeerKey = crypto::toHex(p2p::ed25519PublicKeyOfPeerId(kPeer));

l10n::Formats formatsIn(const std::string& language) {
  return sceneFormats(language);
}

// Builds the bare window a scene is drawn in. The layout direction is set on the window because Qt
// children inherit it unless they set their own. The result has no parent, so the caller owns it;
// both scene builders put it in a unique_ptr at once.
QWidget* themedWindow(BuiltInTheme theme, const std::string& language) {
  auto* window = new QWidget();
  const auto data = withSharedComponentThemes(*desktopTheme(*builtInThemeData(theme)));
  applyApplicationTheme(data);
  applyWindowTheme(window, data);
  if (sceneRightToLeft(language)) window->setLayoutDirection(Qt::RightToLeft);
  auto* layout = new QVBoxLayout(window);
  // With no margin the view reaches the window's edges, so a scene's QSize is the room the view
  // itself gets.
  layout->setContentsMargins(0, 0, 0, 0);
  return window;
}

// Blocks kPeer and nobody else. Its answers are fixed, so nothing done in a scene can unblock the
// peer.
class DemoBlocks final : public app::Blocks {
 public:
  bool isBlocked(std::string_view peerId) const override { return peerId == kPeer; }
  bool isHidden(app::BlockedKind, std::string_view) const override { return false; }
  std::vector<std::string> blockedPeerIds() const override { return {kPeer}; }
};

// A relay document store that knows one peer's profile and no images.
class DemoDocuments final : public app::ProfileDocumentStore {
 public:
  std::optional<std::string> ownPeerId() const override { return std::string("own"); }
  // Answers from memory with a future that is already complete. A miss is a Document with status
  // 404, not an empty optional, so the caller sees an answer that says "not there". The last
  // argument is ignored: a hit is the whole document with status 200, whatever was passed.
  Future<std::optional<Document>> getDocument(std::string owner, std::string path,
                                              std::optional<std::string>) override {
    if (!found || owner != kPeer || path != "profile") {
      return makeReadyFuture(std::optional<Document>(Document{404, {}, {}}));
    }
    // Value() is a JSON null, so the picture and banner fields are present but empty and name no
    // image to fetch.
    const std::string text = jsonEncode(Value::map({{"publicKey", Value(kPeerKey)},
                                                    {"displayName", Value("Ada Lovelace")},
                                                    {"bio", Value(kBio)},
                                                    {"avatarUrl", Value()},
                                                    {"bannerUrl", Value()},
                                                    {"location", Value()},
                                                    {"updatedAt", Value("2026-01-02T03:04:05.000")},
                                                    {"avatarHash", Value()},
                                                    {"bannerHash", Value()}}));
    Document document{200, std::string("\"p1\""), crypto::Bytes(text.begin(), text.end())};
    return makeReadyFuture(std::optional<Document>(std::move(document)));
  }
  Future<std::optional<Stored>> putPublicDocument(crypto::Bytes, std::string, std::string) override {
    return makeReadyFuture(std::optional<Stored>());
  }
  Future<bool> deleteDocument(std::string) override { return makeReadyFuture(false); }
  // Read at each getDocument call, so it has to be set before the lookup starts. When false, even
  // kPeer's profile answers 404.
  bool found = true;
};

// What a scene's model and view lean on after the builder has returned: they hold a reference to
// services, a handle of snacks and a ref of life. Members are destroyed in reverse order, so life
// ends first, while the snack queue and the services still exist.
struct PeopleSceneState {
  Services services;
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  Lifetime life;
};

enum class DetailKind { plain, blocked, networking };

// Builds the contact screen over canned answers, then drives the model as a user would. The kinds
// differ in three places: whether Blocks is provided, whether the blocked card is set, and which
// loads are started at the end.
SceneInstance detailScene(BuiltInTheme theme, const std::string& language, DetailKind kind) {
  auto state = std::make_shared<PeopleSceneState>();
  if (kind == DetailKind::blocked) state->services.provide<app::Blocks>(std::make_shared<DemoBlocks>());
  auto formats = [language] { return formatsIn(language); };
  app::Contact contact;
  contact.id = 1;
  contact.name = "Ada";
  contact.peerId = kPeer;
  contact.displayName = "Ada Lovelace";
  contact.bio = "Mathematician. Writes notes on engines, pays in sats.";
  contact.publicKeyEd25519 = "3b6a27bcceb6a42d62a3a8d02a6f0d73653215771de243a63ac048a18b59da29";
  // Counted back from the loop's clock, so the last sync is three hours old whenever the scene is
  // built; a fixed date would age from run to run.
  contact.lastProfileSync = loopNow() - Duration::hours(3);
  ContactDetailScreen::Deps deps;
  deps.p2pStarted = [] { return true; };
  deps.p2pKnowsOwnPeerId = [] { return false; };
  // The two pings give different figures, 84 here and 41 for the stream, so answers shown in each
  // other's place can be told apart.
  deps.pingPeer = [](std::string) { return makeReadyFuture(PeerPingAnswer{true, std::nullopt, 84, {}}); };
  deps.streamPingPeer = [](std::string) { return makeReadyFuture(StreamPingAnswer{true, std::nullopt, 41}); };
  deps.fetchPaymentKey = [](std::string) {
    // 2 + 10 + 54 characters make 66 hex digits, that is 33 bytes.
    return makeReadyFuture(std::optional<std::string>("02" + std::string("9f3a1c7d5e") + std::string(54, '4')));
  };
  deps.verifiedBundle = [](std::string) {
    // The fixed seed gives the same identity key in every run, while the signed pre-key is
    // generated at the time of the call.
    const auto identity = double_ratchet::IdentityKeyPair::fromSeed(crypto::Bytes(32, 7));
    return makeReadyFuture(double_ratchet::PreKeyBundle::of(
        identity.identityKey(), double_ratchet::SignedPreKey::generate(identity, 12, loopNow())));
  };
  deps.isOnline = [](const std::string&) { return true; };
  Services* registry = &state->services;
  // Looks the service up at each call and allows for there being none: the plain and networking
  // scenes provide no Blocks, and there the answer is false. The raw pointer is good as long as
  // state lives, which the returned SceneInstance sees to.
  deps.isBlocked = [registry](const std::string& peerId) {
    auto blocks = registry->read<app::Blocks>();
    return blocks && blocks->isBlocked(peerId);
  };
  deps.snacks = state->snacks->handle();
  deps.formats = formats;
  auto model = std::make_unique<ContactDetailScreen>(contact, std::move(deps), state->life.ref());
  // Taken before the model is moved into the view, since model is null afterwards. The view owns
  // the screen, so raw is of use only while the view exists.
  ContactDetailScreen* raw = model.get();
  auto window = std::unique_ptr<QWidget>(themedWindow(theme, language));
  auto* view = new ContactDetailView(std::move(model), state->services, formats, nullptr, window.get());
  window->layout()->addWidget(view);
  if (kind == DetailKind::blocked) {
    // The card of a blocked contact, as the root connects it.
    BlockingDeps blocking;
    blocking.blocks = [registry] { return registry->read<app::Blocks>(); };
    // Blocking and unblocking report success but change nothing.
    blocking.block = [](std::string, std::optional<std::string>) { return makeReadyFuture(); };
    blocking.unblock = [](std::string) { return makeReadyFuture(); };
    blocking.snacks = state->snacks->handle();
    blocking.formats = formats;
    // blocking is captured by copy because it is a local of this if block, while the view keeps
    // the function for later.
    view->setBlockedCard([blocking](const std::string& peerId, const std::string& name) -> std::unique_ptr<Page> {
      return std::make_unique<WidgetPage>(new BlockedPersonCard(blocking, peerId, name));
    });
  }
  // Started after the card function is set, so that it is in place whenever the opened screen asks
  // for it. The futures are dropped; what they bring reaches the picture through the model.
  ignore(raw->open());
  if (kind != DetailKind::blocked) ignore(raw->loadPreKeys());
  if (kind == DetailKind::networking) {
    ignore(raw->streamConnectionCheck());
    view->setNetworkingOpen(true);
  }
  return SceneInstance{{state}, std::move(window)};
}

enum class AddKind { directory, found, failed };

SceneInstance addScene(BuiltInTheme theme, const std::string& language, AddKind kind) {
  auto state = std::make_shared<PeopleSceneState>();
  auto formats = [language] { return formatsIn(language); };
  auto documents = std::make_shared<DemoDocuments>();
  // Only the found scene has a profile to serve; the other two get 404 for every path.
  documents->found = kind == AddKind::found;
  auto sync = std::make_shared<app::ProfileSyncService>(documents, nullptr);
  AddContactScreen::Deps deps;
  // A contact service over no database: saving fails, as the demo must.
  deps.openContacts = [] {
    return makeReadyFuture(std::make_shared<app::ContactService>(app::IdentityDbSource([] {
      return std::shared_ptr<db::Database>();
    })));
  };
  deps.profileSync = sync;
  deps.p2pReady = [] { return true; };
  // Both arguments are ignored, so any search text and any cursor bring the same four rows.
  deps.browse = [](std::optional<std::string>, std::optional<std::string>) {
    app::p2p_service::DirectoryBrowseResult page;
    // The rows vary what a list entry must cope with: name and bio, an accented name without bio,
    // right-to-left text whatever the scene's language, and an empty name.
    page.entries = {{kPeer, "Ada Lovelace", std::string("Mathematician. Writes notes on engines.")},
                    {"12D3KooWB7yqT2mXc4VfQ9pLw8kRz3hN5sJd6gA1eUoY", "Ålesund Bakery", std::nullopt},
                    {"12D3KooWZ9xk1hR4tMvC7nQb2sLp8dW5eYj3fG6aHuKo", "محمد الفارسي",
                     std::string("أدفع بالساتوشي")},
                    {"12D3KooWM3nb8kQ1zR7xV5cP2wL9hT4sJ6dF0gYeAuNi", "", std::nullopt}};
    // A cursor and a total of 27 against four entries make this a page with more to follow.
    page.nextCursor = std::string("next");
    page.totalCount = 27;
    return makeReadyFuture(std::optional<app::p2p_service::DirectoryBrowseResult>(page));
  };
  deps.snacks = state->snacks->handle();
  deps.formats = formats;
  auto model = std::make_unique<AddContactScreen>(std::move(deps), state->life.ref());
  AddContactScreen* raw = model.get();
  auto window = std::unique_ptr<QWidget>(themedWindow(theme, language));
  window->layout()->addWidget(new AddContactView(std::move(model), state->services, formats, nullptr, window.get()));
  if (kind == AddKind::directory) {
    ignore(raw->searchDirectory("a"));
  } else {
    raw->setTab(AddContactScreen::kPeerIdTab);
    // lookupProfile() takes no id, so the text must be set before it. In the failed scene the id
    // differs from kPeer and found is false; either alone makes DemoDocuments answer 404.
    raw->setPeerIdText(kind == AddKind::found ? kPeer : "12D3KooWUnknownPeer0000000000000000");
    ignore(raw->lookupProfile());
    if (kind == AddKind::failed) raw->setDisplayNameText("Grace");
  }
  return SceneInstance{{state, sync, documents}, std::move(window)};
}

// Judges the widgets, not the picture, which is unused. An empty list means the scene passed.
std::vector<std::string> checkPeople(const QImage&, QWidget* window) {
  std::vector<std::string> problems;
  for (const std::string& clipped : testing::clippedLabels(window)) problems.push_back("clipped: " + clipped);
  return problems;
}

}  // namespace people_scenes

// Makes seven scenes for each pair of theme and language, so two themes and three languages give
// 42. Nothing is built here: each entry holds a function that builds its window when called.
std::vector<Scene> peopleScenes() {
  using namespace people_scenes;
  std::vector<Scene> scenes;
  for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
    for (const char* language : sceneLanguages()) {
      const std::string suffix = std::string(builtInThemeName(theme)) + "-" + language;
      // The lambdas run after this loop has ended, so they capture an owned copy of the language.
      const std::string lang = language;
      scenes.push_back(Scene{"contacts-detail-" + suffix, QSize(1100, 860),
                             [theme, lang] { return detailScene(theme, lang, DetailKind::plain); }, checkPeople});
      scenes.push_back(Scene{"contacts-detail-blocked-" + suffix, QSize(1100, 760),
                             [theme, lang] { return detailScene(theme, lang, DetailKind::blocked); }, checkPeople});
      scenes.push_back(Scene{"contacts-detail-networking-" + suffix, QSize(1100, 900),
                             [theme, lang] { return detailScene(theme, lang, DetailKind::networking); }, checkPeople});
      // The plain scene again, at 560 instead of 1100 wide; narrow is a matter of size, not a
      // DetailKind.
      scenes.push_back(Scene{"contacts-detail-narrow-" + suffix, QSize(560, 900),
                             [theme, lang] { return detailScene(theme, lang, DetailKind::plain); }, checkPeople});
      scenes.push_back(Scene{"contacts-add-directory-" + suffix, QSize(640, 720),
                             [theme, lang] { return addScene(theme, lang, AddKind::directory); }, checkPeople});
      scenes.push_back(Scene{"contacts-add-found-" + suffix, QSize(640, 720),
                             [theme, lang] { return addScene(theme, lang, AddKind::found); }, checkPeople});
      scenes.push_back(Scene{"contacts-add-failed-" + suffix, QSize(640, 720),
                             [theme, lang] { return addScene(theme, lang, AddKind::failed); }, checkPeople});
    }
  }
  return scenes;
}

}  // namespace qm::ui::screens
