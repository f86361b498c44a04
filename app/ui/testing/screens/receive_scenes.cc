// The receiving screens' scenes ("receive-<view>-<theme>-<language>"): my
// code for both audiences, the address code on main and test, asking for an
// amount waiting and paid, the payment-received card in its reduced-motion
// end state, the shared-address banner with one and with several addresses,
// and the wallet chooser (one wallet's history not checked yet, one wallet
// left out without its keys here); in Light and Blue Dark One, in English,
// Arabic and Japanese.

#include <QtCore/QPointer>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

#include "app/l10n/locale.h"
#include "app/services/shared_address_store.h"
#include "app/ui/core/motion_policy.h"
#include "app/l10n/app_localizations.h"
#include "app/services/amounts.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/pay/get_paid_dialog.h"
#include "app/ui/pay/model/wallet_choices.h"
#include "app/ui/pay/payment_received_card.h"
#include "app/ui/pay/receive_views.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/motion.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/shared_component_themes.h"
#include "app/ui/wallet/shared_address_banner.h"
#include "platform/async/event_loop.h"

namespace qm::ui::screens {
namespace receive_scenes {

// Builds the list of scenes that show the receiving screens, crossing twelve views with two themes
// and three languages. receiveScenes makes the names, sizes and builder closures, and no widget
// exists until a closure calls buildReceiveScene. That sets up motion, theme and direction, then
// either lays a page from receivePage into the window or opens a dialog over it. The models get
// canned answers from ready futures and share the Lifetime in ReceiveScene, which has to outlive
// the window. checkReceiveScene then looks for clipped labels in the shown window.
enum class ReceiveView { codeQuillmoor, codeBrc100, addressMain, addressTest, askWaiting, askPaid, received, bannerOne, bannerSeveral, dialog, chooser, addressDialog };

// The tag does two jobs: it is the language asked of the formats and the direction, and it ends
// the scene's name. The other three fields are demo data, which stay as written when the language
// changes.
struct ReceiveDemo {
  const char* tag;
  const char* name;
  const char* wallet;
  const char* payer;
};
// Scenes keep pointers into this array and build from them later, so it must have static storage;
// a local array would leave those pointers dangling.
const ReceiveDemo kReceiveDemos[] = {
    {"en", "Ada Lovelace", "Daily wallet", "Bob"},
    {"ar", "ليلى", "المحفظة اليومية", "سامي"},
    {"ja", "山田 花子", "毎日のウォレット", "佐藤"},
};

// The same wallet name goes in as the active wallet and as the BRC-100 one, so the two code views
// differ by their CodeAudience and not by their data.
MyCodeData demoData(const ReceiveDemo& demo, std::string network) {
  MyCodeData d;
  d.network = std::move(network);
  d.peerId = "12D3KooWGRUVh6ZEvWEgxTgAHrSVr8VcQ9AoB2yCQzw9oUv3XT2Q";
  d.paymentKey = "02a1633cafcc01ebfb6d78e39f687a1f0995c62fc95f51ead10a02ee0be551b5dc";
  d.displayName = demo.name;
  d.activeWalletId = "w1";
  d.activeWalletName = demo.wallet;
  d.brc100WalletName = demo.wallet;
  return d;
}

// Holds the Lifetime whose reference receivePage hands to the models. buildReceiveScene puts it in
// the instance's keep list, so it is still there while the window and its models are destroyed.
struct ReceiveScene {
  Lifetime life;
};

// Makes one view over canned data and returns it without a parent; the caller must put it in a
// layout or a page, which then owns it. formats is passed on as a function, not as a value, so a
// view can ask again after a change of language.
QWidget* receivePage(ReceiveView view, ReceiveScene* scene, const std::function<l10n::Formats()>& formats, const ReceiveDemo& demo) {
  const LifeRef life = scene->life.ref();
  switch (view) {
    case ReceiveView::codeQuillmoor:
    case ReceiveView::codeBrc100: {
      MyCodeModel::Deps deps;
      const MyCodeData data = demoData(demo, "main");
      deps.load = [data] { return makeReadyFuture(data); };
      auto model = std::make_unique<MyCodeModel>(
          std::nullopt, view == ReceiveView::codeBrc100 ? CodeAudience::brc100 : CodeAudience::quillmoor,
          std::move(deps), life);
      return new MyCodeView(std::move(model), formats, {});
    }
    case ReceiveView::addressMain:
    case ReceiveView::addressTest: {
      // One flag picks both the network's name and the address below, so the two always agree: a
      // main address starts with 1, this test one with m.
      const bool test = view == ReceiveView::addressTest;
      AddressCodeModel::Deps deps;
      deps.network = [test] { return std::string(test ? "test" : "main"); };
      deps.activeWalletId = [] { return makeReadyFuture(std::optional<std::string>("w1")); };
      const std::string walletName = demo.wallet;
      // Answers with a wallet of whatever id is asked for, so the lookup cannot miss.
      deps.getWallet = [walletName](std::string id) {
        app::WalletInfo w;
        w.walletId = id;
        w.name = walletName;
        return makeReadyFuture(std::optional<app::WalletInfo>(w));
      };
      deps.newReceiveAddress = [test](std::string) {
        return makeReadyFuture(std::string(test ? "mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef" : "1BoatSLRHtKNngkdXEeobR76b53LETtpyT"));
      };
      // Reports success and keeps nothing, so showing a new address leaves no record behind.
      deps.record = [](std::string, std::string) { return makeReadyFuture(); };
      deps.formats = formats;
      return new AddressCodeView(std::make_unique<AddressCodeModel>(std::nullopt, std::move(deps), life),
                                 formats, {});
    }
    case ReceiveView::askWaiting:
    case ReceiveView::askPaid: {
      auto model = std::make_unique<AskAmountModel>(demoData(demo, "main"), AskAmountModel::Deps{}, life);
      // The amount and the note go in before the arrival. For askPaid the payment is then 25000,
      // exactly the amount asked for; a change to one number needs the same change to the other.
      model->onAmountChanged(25000);
      model->setNote("Tea");
      if (view == ReceiveView::askPaid) model->onArrival(ReceivedPayment{25000, demo.payer, demo.wallet});
      return new AskAmountView(std::move(model), formats, {});
    }
    case ReceiveView::received: {
      // The program shows it in the get-paid dialog, over the whole window:
      // only a change of the device's language reaches it while it shows.
      auto* holder = new QWidget;
      auto* column = new QVBoxLayout(holder);
      auto* card = new PaymentReceivedCard(ReceivedPayment{5000, demo.payer, demo.wallet}, 10000, formats,
                                           {true, nullptr}, [] {}, holder);
      card->setAutoFillBackground(true);
      // Equal stretches above and below centre the card vertically, and the alignment keeps it
      // from being widened to the whole column.
      column->addStretch(1);
      column->addWidget(card, 0, Qt::AlignHCenter);
      column->addStretch(1);
      return holder;
    }
    case ReceiveView::bannerOne:
    case ReceiveView::bannerSeveral: {
      const int count = view == ReceiveView::bannerOne ? 1 : 3;
      SharedAddressBannerModel::Deps deps;
      // Each address ends in its index and is dated a day before the one ahead of it. With a count
      // of 3 the last characters are 0, 1 and 2, so the entries are distinct and run from newest
      // to oldest.
      deps.waiting = [count](std::string wallet) {
        std::vector<app::SharedAddress> list;
        for (int i = 0; i < count; ++i) {
          app::SharedAddress a;
          a.walletId = wallet;
          a.address = "1BoatSLRHtKNngkdXEeobR76b53LETtpy" + std::to_string(i);
          a.sharedAt = DateTime::utc(2026, 11, 20 - i, 10);
          list.push_back(a);
        }
        return makeReadyFuture(list);
      };
      deps.formats = formats;
      auto* holder = new QWidget;
      auto* column = new QVBoxLayout(holder);
      column->setContentsMargins(24, 24, 24, 24);
      column->addWidget(new SharedAddressBanner(
          std::make_unique<SharedAddressBannerModel>("w1", demo.wallet, [] {}, std::move(deps), life),
          formats));
      // Takes up the spare height, so the banner stays at the top at its own height.
      column->addStretch(1);
      return holder;
    }
    case ReceiveView::dialog:
    case ReceiveView::chooser:
    case ReceiveView::addressDialog:
      // Shown over the window, not in it (see buildReceiveScene).
      break;
  }
  // An empty page for the three views that open over the window. buildReceiveScene does not ask
  // for these here; its dialog asks for codeQuillmoor or addressMain instead.
  return new QWidget;
}

// Sets the motion policy, the theme and the direction before any page is made, so that widgets
// start out with them. The policy and the theme are also set for the whole application, and each
// build sets them again for its own scene.
SceneInstance buildReceiveScene(BuiltInTheme themeId, const ReceiveDemo& demo, ReceiveView view) {
  auto policy = std::make_shared<MotionPolicy>();
  policy->setEnvironmentAsks(true);
  setApplicationMotionPolicy(policy);
  const std::function<l10n::Formats()> formats = sceneFormatsNow(demo.tag);
  auto state = std::make_shared<ReceiveScene>();
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle("Quillmoor");
  window->setAutoFillBackground(true);
  const auto theme = withSharedComponentThemes(*desktopTheme(*builtInThemeData(themeId)));
  applyApplicationTheme(theme);
  applyWindowTheme(window.get(), theme);
  // Set on the window, from which child widgets inherit it. Of the three languages here, Arabic is
  // the one written right to left.
  if (sceneRightToLeft(demo.tag)) window->setLayoutDirection(Qt::RightToLeft);
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  if (view == ReceiveView::dialog || view == ReceiveView::chooser || view == ReceiveView::addressDialog) {
    // The get-paid dialog over a window, with the code page in its stack
    // (told the height the stack gives it, as the shell's dialog does), and
    // for the chooser the wallet sheet at the dialog's bottom; or the
    // address code's dialog. Their texts follow the language as the
    // program's get-paid dialog has them follow it.
    layout->addStretch(1);
    // Filled in by the callback given to showGetPaidFrame, which holds this local by reference and
    // so must run before this function returns. The chooser below needs it set by the time that
    // call returns; while it is null, no chooser is shown.
    OverlayHost* dialog = nullptr;
    // A raw pointer is enough for the page builder, because the state it points to goes into the
    // instance's keep list and outlives the window.
    ReceiveScene* held = state.get();
    const bool address = view == ReceiveView::addressDialog;
    const std::string wallet = demo.wallet;
    // Asks formats() at each call, so the frame can call it again after a change of language. The
    // wallet's name is a copy and stays as the person wrote it.
    auto texts = [formats, address, wallet]() -> std::pair<QString, QString> {
      const l10n::AppLocalizations t(formats().words());
      return {QString::fromStdString(address ? t.addressCodeTitle() : t.payGetPaidInto(wallet)),
              QString::fromStdString(t.commonClose())};
    };
    const auto [title, closeTip] = texts();
    unawaited(showGetPaidFrame(
        window.get(), title, closeTip,
        widgetPage([held, formats, &demo, address](const PageContext&) -> QWidget* {
          if (address) return receivePage(ReceiveView::addressMain, held, formats, demo);
          // The cast is unchecked: it holds because receivePage returns the MyCodeView itself for
          // codeQuillmoor. Wrapping that view in a holder there would break this line without a
          // compile error.
          auto* code = static_cast<MyCodeView*>(receivePage(ReceiveView::codeQuillmoor, held, formats, demo));
          // The height callback belongs to the page around the view and may be called once the
          // view is gone; the QPointer is null by then.
          QPointer<MyCodeView> view = code;
          return new SizedPage(code, [view](int height) {
            if (view) view->setAvailableHeight(height, true);
          });
        }),
        [&dialog, texts](OverlayHost* host) {
          dialog = host;
          if (auto* frame = dynamic_cast<GetPaidFrame*>(host->content())) frame->followTexts(texts);
        }));
    if (view == ReceiveView::chooser && dialog != nullptr) {
      // The third wallet was made offline: its history is not checked yet,
      // so its balance is said to be not known. A fourth, listed without its
      // keys here, is not offered, and the line under the title names it.
      std::vector<app::WalletInfo> wallets(3);
      // Gives the ids w1, w2 and w3, and the names "Daily wallet", "Daily wallet 2" and "Daily
      // wallet 3" in English. The history test below picks out w3 by this id, so the two must
      // change together.
      for (std::size_t i = 0; i < wallets.size(); ++i) {
        wallets[i].walletId = "w" + std::to_string(i + 1);
        wallets[i].name = i == 0 ? wallet : wallet + " " + std::to_string(i + 1);
      }
      wallets[1].availableSats = BigInt(125000);
      // Captures copies, so it can run after this function has returned, and reads formats()
      // inside, so each run writes in the language of that moment. It serves both for the first
      // texts and as the writer handed to the chooser.
      WalletChooserWriter write = [formats, wallets] {
        const l10n::Formats now = formats();
        const l10n::AppLocalizations t(now.words());
        return WalletChooserTexts{
            QString::fromStdString(t.myCodeGetPaidInto()),
            walletChoices(wallets, "w1", "w1", now,
                          [](const std::string& id) {
                            return WalletHistoryState(id == "w3" ? WalletHistory::owed : WalletHistory::checked);
                          }),
            QString::fromStdString(leftOutNoKeysText(now.words(), {wallets[0].name + " 4"}).value_or(""))};
      };
      const WalletChooserTexts chooser = write();
      // Shown over the dialog's content rather than the window, which puts the sheet inside the
      // get-paid dialog.
      showWalletChooser(dialog->content(), chooser.title, chooser.rows, nullptr, write, chooser.leftOut);
    }
  } else {
    layout->addWidget(receivePage(view, state.get(), formats, demo));
  }
  // SceneInstance declares keep before window, and members are destroyed in reverse order, so the
  // window and its models go before the state they refer to.
  SceneInstance instance;
  instance.keep.push_back(state);
  instance.window = std::move(window);
  return instance;
}

// Judges the live widgets and leaves the image unused. An empty list means that no problem was
// found.
std::vector<std::string> checkReceiveScene(const QImage&, QWidget* window) {
  std::vector<std::string> problems;
  for (const std::string& clipped : testing::clippedLabels(window)) problems.push_back("clipped: " + clipped);
  return problems;
}

}  // namespace receive_scenes

// Gives 96 scenes: 12 views in 2 themes and 3 languages make 72, and the two extra frames of the
// two dialogs add 24.
std::vector<Scene> receiveScenes() {
  using namespace receive_scenes;
  std::vector<Scene> scenes;
  const std::pair<ReceiveView, const char*> views[] = {
      {ReceiveView::codeQuillmoor, "code"},   {ReceiveView::codeBrc100, "code-brc100"},
      {ReceiveView::addressMain, "address"},  {ReceiveView::addressTest, "address-test"},
      {ReceiveView::askWaiting, "ask"},       {ReceiveView::askPaid, "ask-paid"},
      {ReceiveView::received, "received"},    {ReceiveView::bannerOne, "banner-one"},
      {ReceiveView::bannerSeveral, "banner-several"}, {ReceiveView::dialog, "dialog"},
      {ReceiveView::chooser, "chooser"},      {ReceiveView::addressDialog, "address-dialog"},
  };
  for (const auto& [view, viewName] : views) {
    for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
      for (const ReceiveDemo& demo : kReceiveDemos) {
        const std::string sceneName =
            std::string("receive-") + viewName + "-" + std::string(builtInThemeName(theme)) + "-" + demo.tag;
        // The builder runs after these loops have ended, so it takes the view by copy and the demo
        // as a pointer into the static array, not references to loop variables.
        const ReceiveView what = view;
        const ReceiveDemo* chosen = &demo;
        // The address dialog keeps the narrow 440 by 820 here, while the get-paid dialog and the
        // chooser are widened to 900 by 900 on the next statement.
        QSize size = (view == ReceiveView::bannerOne || view == ReceiveView::bannerSeveral) ? QSize(760, 260)
                                                                                             : QSize(440, 820);
        if (view == ReceiveView::dialog || view == ReceiveView::chooser) size = QSize(900, 900);
        scenes.push_back(Scene{sceneName, size, [theme, chosen, what] { return buildReceiveScene(theme, *chosen, what); },
                               checkReceiveScene});
        // The two dialogs in the window's smallest frame and at 1280 x 800.
        if (view == ReceiveView::dialog || view == ReceiveView::addressDialog) {
          const std::pair<const char*, QSize> frames[] = {{"smallest", QSize(960, 600)}, {"1280", QSize(1280, 800)}};
          for (const auto& [frameName, frameSize] : frames) {
            // The frame's name goes before the theme, so the name still ends in theme and
            // language. The scene walk strips those two and so takes each frame as a scene of its
            // own, apart from the plain dialog.
            scenes.push_back(Scene{std::string("receive-") + viewName + "-" + frameName + "-" +
                                       std::string(builtInThemeName(theme)) + "-" + demo.tag,
                                   frameSize, [theme, chosen, what] { return buildReceiveScene(theme, *chosen, what); },
                                   checkReceiveScene});
          }
        }
      }
    }
  }
  return scenes;
}

}  // namespace qm::ui::screens
