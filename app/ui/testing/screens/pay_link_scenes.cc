// The pay link scenes ("pay-link-<view>-<theme>-<language>"): a signed link
// verified by a web site that lists a name, a changed link, a stranger
// without a web site, a fixed amount, a key-only link, a key-only link that
// fixes its amount (its payee named whole above the amount) and the payee
// details sheet; in Light and Blue Dark One, in English, Arabic and
// Japanese.

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>

#include "app/ui/core/motion_policy.h"
#include "app/ui/pay/pay_link_view.h"
#include "app/ui/pay/payee_details_sheet.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/motion.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/testing/screens/themed_scene.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/shared_component_themes.h"
#include "platform/async/future.h"
#include "platform/p2p/peer_id.h"

namespace qm::ui::screens {
namespace pay_link_scenes {

// Shows the pay link page, or the payee details sheet that belongs to it, over canned answers. The
// chosen LinkView acts in two places that have to agree: linkOf picks the fields the link carries,
// and depsOf decides what the profile and signature checks say about it. linkPage joins both in a
// PayLinkScreen bound to the Lifetime in LinkScene, which buildLinkScene passes on as the scene's
// shared state. The pictures are checked for clipped labels.
enum class LinkView { verified, changed, stranger, fixedAmount, keyOnly, keyFixedAmount, details };

// The digits are cut to 64, so with the prefix the key has 66 hex digits, or 33 bytes, the length
// of a compressed public key.
const std::string kKey = "03" + std::string("5b2d8f4a6c0e1b3d5f7a9c2e4b6d8f0a1c3e5b7d9f2a4c6e8b0d1f3a5c7f3a9c1e").substr(0, 64);
// This is filler, not a real signature: checkSignature in depsOf answers by view and doesn't read
// the link.
const std::string kSig = std::string(86, 'A');

std::string demoPeer() {
  crypto::Bytes32 key{};
  // The bytes run 3, 10, 17 and so on up to 220 for i = 31, so none wraps, and the peer id is the
  // same on each run.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return p2p::PeerId::fromEd25519PublicKey(key).toText();
}

struct LinkScene {
  Lifetime life;
};

app::PaymentLink linkOf(LinkView view) {
  const std::string peer = demoPeer();
  switch (view) {
    case LinkView::verified:
    case LinkView::details:
      // Designated initialisers must keep the order in which the fields are declared. Fields left
      // out keep their defaults, and the views differ by which ones are left out.
      return app::PaymentLink({.network = "main", .peerId = peer, .paymentKey = kKey, .requestRef = "ABCD2345",
                               .domain = "bakery.example", .signature = kSig});
    case LinkView::changed:
      // Nothing in the link itself marks it as changed. That comes from checkSignature, which
      // answers false for this view alone.
      return app::PaymentLink({.network = "main", .peerId = peer, .amountSats = 25'000, .domain = "bakery.example",
                               .signature = kSig});
    case LinkView::stranger:
      // With no domain and no signature, the payee's name can come only from the fetched profile.
      return app::PaymentLink({.network = "main", .peerId = peer, .walletId = "w_2", .walletLabel = "Savings"});
    case LinkView::fixedAmount:
      return app::PaymentLink({.network = "main", .peerId = peer, .amountSats = 125'000,
                               .memo = "Two loaves and a cake", .requestRef = "ABCD2345"});
    case LinkView::keyOnly:
      return app::PaymentLink({.network = "main", .paymentKey = kKey});
    case LinkView::keyFixedAmount:
      return app::PaymentLink({.network = "main", .paymentKey = kKey, .amountSats = 5'000});
  }
  // Each enumerator returns above, so this is reached only by a value outside the enum.
  return app::PaymentLink({.network = "main", .paymentKey = kKey});
}

PayLinkScreen::Deps depsOf(LinkView view, const std::function<l10n::Formats()>& formats) {
  PayLinkScreen::Deps d;
  d.network = [] { return std::string("main"); };
  d.activeWalletId = [] { return std::string("w1"); };
  // Whatever id is asked for, the answer is the wallet that activeWalletId names. Its 480'000 sats
  // cover the largest amount a link here fixes, 125'000.
  d.readWallet = [](std::string) {
    app::WalletInfo wallet;
    wallet.walletId = "w1";
    wallet.name = "Everyday";
    wallet.availableSats = 480'000;
    wallet.pendingSats = 0;
    return makeReadyFuture(std::optional<app::WalletInfo>(wallet));
  };
  // The payee is not among the contacts in any view.
  d.contactOf = [](std::string) { return makeReadyFuture(std::optional<app::Contact>()); };
  d.fetchProfile = [view](std::string) {
    app::ProfileFetchResult result;
    result.status = app::ProfileFetchStatus::fresh;
    app::UserProfile profile;
    profile.displayName = view == LinkView::stranger ? "Marta Quill" : "Hearth Bakery";
    result.profile = profile;
    return makeReadyFuture(result);
  };
  d.p2pReady = [] { return true; };
  d.viruDuzRunning = [] { return true; };
  d.checkSignature = [view](app::PaymentLink) { return makeReadyFuture(view != LinkView::changed); };
  d.checkDomain = [](std::string, std::string, std::optional<std::string>, std::optional<std::string>) {
    return makeReadyFuture(app::DomainCheck{std::nullopt, "Hearth Bakery Ltd"});
  };
  d.formats = formats;
  return d;
}

QWidget* linkPage(LinkView view, const std::function<l10n::Formats()>& formats, LinkScene* scene) {
  auto model = std::make_unique<PayLinkScreen>(linkOf(view), depsOf(view, formats), scene->life.ref());
  // The page owns the model from here on and opens it when it is shown, so these views need no
  // further step.
  if (view != LinkView::details) return new PayLinkView(std::move(model), formats, {});
  // The sheet over the settled facts, as the avatar opens it.
  auto* screen = model.get();
  // The screen pointer was taken before the model is moved into the page, since model is empty
  // afterwards. It stays valid as long as the page, which the holder owns through its layout.
  auto* holder = new QWidget();
  auto* layout = new QHBoxLayout(holder);
  // The page stays alive behind the sheet (the sheet follows it) but is not
  // shown: the picture is the sheet's. Hidden, it never opens its model on
  // showing, so the scene opens it.
  auto* page = new PayLinkView(std::move(model), formats, {});
  layout->addWidget(page);
  page->hide();
  // The result is not awaited: the facts known by now go into the sheet below, and followSheet
  // links the page to it for what comes later.
  unawaited(screen->open());
  auto* card = new QFrame(holder);
  card->setObjectName("payeeDetailsCard");
  card->setFrameShape(QFrame::StyledPanel);
  // In a window 900 wide this leaves 460, which the equal stretches on both sides share, so the
  // card stands in the middle.
  card->setFixedWidth(440);
  auto* cardLayout = new QVBoxLayout(card);
  PayeeDetailsSheetModel::Deps deps;
  // The sheet's refresh calls back into the hidden page's model, one more reason why the page must
  // live as long as the sheet.
  deps.refresh = [screen] { return screen->fetchProfile(); };
  auto* sheet =
      new PayeeDetailsSheet(std::make_unique<PayeeDetailsSheetModel>(screen->facts(), deps, scene->life.ref()),
                            formats);
  page->followSheet(sheet);
  cardLayout->addWidget(sheet);
  layout->addStretch(1);
  layout->addWidget(card);
  layout->addStretch(1);
  return holder;
}

SceneInstance buildLinkScene(BuiltInTheme themeId, const char* tag, LinkView view) {
  auto state = std::make_shared<LinkScene>();
  // The page factory gets a bare pointer. It is good only while the shared state, handed over next
  // to it, is kept.
  LinkScene* scene = state.get();
  return themedPageScene(themeId, tag, state,
                         [view, scene](const std::function<l10n::Formats()>& formats) { return linkPage(view, formats, scene); });
}

}  // namespace pay_link_scenes

std::vector<Scene> payLinkScenes() {
  using namespace pay_link_scenes;
  std::vector<Scene> scenes;
  // A view without a row here gets no scene. Seven rows in two themes make 14 scenes for each
  // language.
  const std::pair<LinkView, const char*> views[] = {
      {LinkView::verified, "verified"},        {LinkView::changed, "changed"}, {LinkView::stranger, "stranger"},
      {LinkView::fixedAmount, "fixed-amount"}, {LinkView::keyOnly, "key-only"},
      {LinkView::keyFixedAmount, "key-fixed-amount"}, {LinkView::details, "details"},
  };
  for (const auto& [view, viewName] : views) {
    for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
      for (const char* tag : sceneLanguages()) {
        const std::string name =
            std::string("pay-link-") + viewName + "-" + std::string(builtInThemeName(theme)) + "-" + tag;
        // view is a structured binding, which some older compilers refuse in a lambda capture; a
        // plain copy can be captured everywhere.
        const LinkView what = view;
        scenes.push_back(Scene{name, QSize(900, 860), [theme, tag, what] { return buildLinkScene(theme, tag, what); },
                               clippedLabelProblems});
      }
    }
  }
  return scenes;
}

}  // namespace qm::ui::screens
