// The payment screens' scenes ("pay-<view>-<theme>-<language>"): the sheet
// of ways to pay, paying a contact (idle, processing, and its failure card),
// sending to an address with its confirmation, moving money, the contact
// picker and the peer link view; paying a contact, sending to an address and
// moving money from a wallet made offline whose history is not checked yet
// ("…-owed"), its balance said to be not known, and pressed for more than
// the coins it has found ("…-owed-above": it says that the history is not
// checked yet, with the coins found so far where there are some); in Light
// and Blue Dark One, in English, Arabic and Japanese.

#include <QtCore/QTimer>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <set>

#include "app/l10n/app_localizations.h"
#include "app/services/startup/later_services.h"
#include "app/ui/core/motion_policy.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/pay/contact_picker_view.h"
#include "app/ui/pay/move_money_view.h"
#include "app/ui/pay/pay_method_sheet.h"
#include "app/ui/pay/pay_parts.h"
#include "app/ui/pay/pay_routes.h"
#include "app/ui/pay/send_payment_view.h"
#include "app/ui/pay/send_to_address_view.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/motion.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/shared_component_themes.h"
#include "app/ui/widgets/amount_field.h"
#include "app/ui/widgets/model/wallet_history.h"
#include "app/ui/widgets/payment_result_cards.h"
#include "app/ui/widgets/peer_link_view.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui::screens {
namespace pay_scenes {

// Puts one payment screen into a real Navigator, with canned wallets and contacts behind it, and
// drives it as a person would, by typing and pressing its buttons. payPage builds the page for a
// PayView and leaves the driving to a zero-delay timer, so it runs from the event loop once the
// page has been returned. The owed views share the cases of their plain counterparts and differ in
// balance, history and whether the button is pressed. buildPayScene keeps the navigator, the
// services and the unfinished payment in a PayScene that goes back with the window.
enum class PayView {
  sheet,
  contactIdle,
  contactProcessing,
  contactFailed,
  contactOwed,
  contactOwedAbove,
  address,
  addressConfirm,
  addressOwed,
  addressOwedAbove,
  move,
  moveOwed,
  moveOwedAbove,
  // The savings wallet listed without its keys here: no second wallet can
  // take part, and the page says which and why.
  moveKeyless,
  picker,
  peerLink
};

// A new owed view has to be added here as well, or historyOf gives it no history.
bool owedView(PayView view) {
  return view == PayView::contactOwed || view == PayView::contactOwedAbove || view == PayView::addressOwed ||
         view == PayView::addressOwedAbove || view == PayView::moveOwed || view == PayView::moveOwedAbove;
}

// The paying wallet's history in the "…-owed" views: made offline, not
// checked yet.
WalletHistoryReader historyOf(PayView view) {
  // The other views get an empty reader, not one that answers "checked".
  if (!owedView(view)) return {};
  return [](const std::string& id) {
    // Only the paying wallet is owed. The savings wallet "w2" counts as checked, so in the moving
    // views just one side is in doubt.
    WalletHistoryState state(id == "w1" ? WalletHistory::owed : WalletHistory::checked);
    state.networkAnswers = false;
    return state;
  };
}

// The fields point to string literals, which last for the whole run, so the lambdas in payPage can
// copy a Demo freely and use it later.
struct Demo {
  const char* tag;
  const char* wallet;
  const char* savings;
  const char* contact;
  const char* display;
};

// This table, not sceneLanguages(), decides the languages of the payment scenes: another language
// needs a row here, with a tag that the scene formats know.
const Demo kDemos[] = {
    {"en", "Daily wallet", "Savings", "alice", "Alice Moreau"},
    {"ar", "\u0627\u0644\u0645\u062D\u0641\u0638\u0629 \u0627\u0644\u064A\u0648\u0645\u064A\u0629",
     "\u0627\u0644\u0645\u062F\u062E\u0631\u0627\u062A", "\u0633\u0627\u0631\u0629",
     "\u0633\u0627\u0631\u0629 \u0627\u0644\u0639\u0644\u064A"},
    {"ja", "\u65E5\u5E38\u30A6\u30A9\u30EC\u30C3\u30C8", "\u8CAF\u91D1", "\u3055\u304F\u3089",
     "\u4F50\u85E4 \u3055\u304F\u3089"},
};

// The demo contact, the presence service and the peer link view all use this one id, which is what
// makes the contact count as online.
constexpr const char* kPeerId = "12D3KooWQw7hR9fXkq2vNpLx4yB3mC8tJ5sD1eF6gH2iK9aZ0bTu";
constexpr const char* kMainAddress = "1BoatSLRHtKNngkdXEeobR76b53LETtpyT";

class DemoPresence final : public app::PresenceService {
 public:
  Future<void> startTracking(std::string) override { return makeReadyFuture(); }
  // The comparison is by text, since one side is a std::string. The other two contacts of the
  // picker have different ids and so are offline.
  bool isOnline(const std::string& peerId) const override { return peerId == kPeerId; }
};

// Holds what the page uses after payPage has returned. Lambdas reach it through a bare pointer, so
// it must live as long as the window.
struct PayScene {
  Services services;
  std::unique_ptr<Navigator> navigator;
  // Nothing completes this, so a payment waiting on its future stays under way for as long as the
  // scene lives. That holds the processing view still for its picture.
  Completer<app::PaymentOutcome> paying;
};

app::WalletInfo demoWallet(std::string id, std::string name, std::int64_t sats, std::int64_t pending,
                           std::string type = "hd") {
  app::WalletInfo wallet;
  wallet.walletId = std::move(id);
  wallet.name = std::move(name);
  wallet.walletType = std::move(type);
  wallet.network = "main";
  wallet.availableSats = sats;
  wallet.pendingSats = pending;
  return wallet;
}

app::Contact demoContact(const Demo& demo) {
  app::Contact contact;
  contact.name = demo.contact;
  contact.displayName = std::string(demo.display);
  contact.peerId = kPeerId;
  return contact;
}

// The timers below name the page as their context object, so Qt drops the call if the page is
// destroyed before it runs.
QWidget* payPage(PayView view, PayScene* scene, const std::function<l10n::Formats()>& formatsNow, const Demo& demo,
                 const PageContext& context) {
  // What the scene types, as a person writes it in the scene's language.
  const l10n::Formats typed = demoFormats(demo.tag);
  // The lambdas keep this pointer instead of the context, which is only a reference for the length
  // of the call. PayScene owns the navigator.
  Navigator* navigator = &context.navigator;
  switch (view) {
    case PayView::sheet: {
      auto* blank = new QWidget();
      // Deferred so that the sheet opens over the blank page after that page has been handed back.
      QTimer::singleShot(0, blank, [navigator, formatsNow] {
        // No way to pay is chosen in this scene, so the sheet's result is dropped.
        ignore(showPayMethodSheet(*navigator, [formatsNow] {
          return payMethodSheet(formatsNow().words(),
                                {PayMethod::contact, PayMethod::myWallet, PayMethod::paymentKey, PayMethod::address});
        }));
      });
      return blank;
    }
    case PayView::contactIdle:
    case PayView::contactOwed:
    case PayView::contactOwedAbove:
    case PayView::contactProcessing:
    case PayView::contactFailed: {
      // The field and the model need each other: the field reports amounts to the model, and the
      // model asks the field whether its amount is valid. The field is made first with this empty
      // box, which is filled once the model exists. An amount reported before then is dropped.
      auto report = std::make_shared<SendPaymentModel*>(nullptr);
      auto* amount = new AmountField(formatsNow(), [report](std::optional<std::int64_t> sats) {
        if (*report != nullptr) (*report)->setAmount(sats);
      });
      SendPaymentModel::Deps deps;
      deps.fetchPayeeKey = [](std::string) { return makeReadyFuture(std::optional<std::string>("02" + std::string(64, 'a'))); };
      deps.designatedWallet = [] { return makeReadyFuture(std::optional<std::string>("w1")); };
      deps.payViruDuz = [](std::int64_t, std::optional<std::string>, std::string, std::string) {
        return makeReadyFuture(std::optional<std::string>());
      };
      // This answer is what separates two views that are driven alike: the failed view gets its
      // outcome at once, while the processing view gets a future that stays open.
      deps.payDirect = [scene, view](DirectPayment) -> Future<app::PaymentOutcome> {
        if (view == PayView::contactFailed) {
          app::PaymentOutcome outcome;
          outcome.status = app::PaymentStatus::failed;
          outcome.stage = "connect";
          outcome.error = "peer unreachable";
          outcome.storedProblems = std::vector<app::ErrorCode>{app::ErrorCode::paymentUnreachable};
          return makeReadyFuture(outcome);
        }
        return scene->paying.future();
      };
      // Agrees at once, so pressing the button leads on to the payment with no question in
      // between.
      deps.confirmSend = [](std::int64_t) { return makeReadyFuture(true); };
      // The QPointer turns null when the field is destroyed, and amountValid then says no instead
      // of reading a dead widget. validate() returns a value when there is a problem, so an empty
      // one means that the amount is valid.
      QPointer<AmountField> field = amount;
      deps.amountValid = [field] { return field && !field->validate().has_value(); };
      // Copied out because showFailed runs long after the context reference has gone.
      const LifeRef life = context.life;
      deps.showSent = [](SentRoute, std::int64_t, std::string, std::optional<std::string>) { return makeReadyFuture(); };
      deps.showFailed = [navigator, life, formatsNow](FailedCardRequest request) {
        return showPaymentFailed(PaymentCardContext{navigator, life, formatsNow, nullptr, nullptr, {}},
                                 std::move(request));
      };
      deps.newRequestId = [] { return std::string("r-demo"); };
      deps.formats = formatsNow;
      deps.history = historyOf(view);
      // Both owed views start from an empty wallet. The other contact views have 182'500 sats
      // available and 4'000 pending.
      const bool owed = view == PayView::contactOwed || view == PayView::contactOwedAbove;
      deps.readWallet = [demo, owed](std::string) {
        // A wallet made offline has found no coin yet.
        return makeReadyFuture(
            std::optional<app::WalletInfo>(demoWallet("w1", demo.wallet, owed ? 0 : 182'500, owed ? 0 : 4'000)));
      };
      // The third argument repeats the available balance of readWallet as plain digits, "0" or
      // "182500". Change one and the other must follow.
      auto model = std::make_unique<SendPaymentModel>("w1", demoContact(demo), owed ? "0" : "182500", std::move(deps),
                                                      context.life);
      *report = model.get();
      // The box was filled just above, before the page can receive any typing, so the first amount
      // typed already reaches the model.
      auto* page = new SendPaymentView(std::move(model), formatsNow, amount, [] {});
      if (owed) {
        // With nothing available, the 25'000 typed is more than the wallet has found. Only the
        // "above" view presses the button; the plain owed view stops with the amount in the field.
        QTimer::singleShot(0, page, [page, typed, view] {
          // Typing waits for the balance, which arrives through a future, so that the amount is
          // entered on a page that already knows it.
          sceneWaitUntil("the wallet's balance", [page] { return page->model().balance().has_value(); });
          page->amountField()->lineEdit()->insert(fromUtf8(typed.integer(25'000)));
          if (view == PayView::contactOwedAbove) page->sendButton()->click();
        });
      } else if (view != PayView::contactIdle) {
        // The processing and failed views go through the same steps: 25'000 fits in the 182'500
        // available, a note is added and the button pressed. The idle view gets no timer and stays
        // as it opened.
        QTimer::singleShot(0, page, [page, typed] {
          sceneWaitUntil("the wallet's balance", [page] { return page->model().balance().has_value(); });
          page->amountField()->lineEdit()->insert(fromUtf8(typed.integer(25'000)));
          page->noteField()->setPlainText(QStringLiteral("Dinner"));
          page->sendButton()->click();
        });
      }
      return page;
    }
    case PayView::address:
    case PayView::addressConfirm:
    case PayView::addressOwed:
    case PayView::addressOwedAbove: {
      const bool owed = view == PayView::addressOwed || view == PayView::addressOwedAbove;
      // Pressed for more than it has found: some coins found so far, named.
      const std::int64_t found = view == PayView::addressOwedAbove ? 12'000 : 0;
      // In the "above" view 12'000 sats are found and 25'000 are asked for, 13'000 too many. The
      // plain owed view has found none.
      SendToAddressModel::Deps deps;
      deps.readWallet = [demo, owed, found](std::string) {
        return makeReadyFuture(
            std::optional<app::WalletInfo>(demoWallet("w1", demo.wallet, owed ? found : 182'500, owed ? 0 : 4'000)));
      };
      // Opens the real dialog on the scene's navigator. Nobody answers it, so it stays open for
      // the picture.
      deps.confirm = [navigator](AddressConfirmTexts texts) { return confirmAddressDialog(*navigator, std::move(texts)); };
      deps.formats = formatsNow;
      deps.history = historyOf(view);
      auto model = std::make_unique<SendToAddressModel>("w1", kMainAddress, std::move(deps), context.life);
      auto* page = new SendToAddressView(std::move(model), formatsNow, [] {});
      QTimer::singleShot(0, page, [page, view, typed, owed] {
        sceneWaitUntil("the address form", [page] { return page->showsForm(); });
        // In the plain address view 184'000 is 1'500 more than the 182'500 available, though less
        // than the 186'500 that the pending sats would make. The other views type 25'000, which
        // fits in the full wallet of addressConfirm.
        page->amountField()->insert(fromUtf8(typed.integer(view == PayView::address ? 184'000 : 25'000)));
        // All the address views press the button except the plain owed one, which is pictured with
        // its amount just typed.
        if (!owed || view == PayView::addressOwedAbove) page->sendButton()->click();
      });
      return page;
    }
    case PayView::moveKeyless: {
      // The callback is empty because this view never gets as far as an amount. The page still
      // needs a field to be built with.
      auto* amount = new AmountField(formatsNow(), [](std::optional<std::int64_t>) {});
      MoveMoneyModel::Deps deps;
      deps.readWallets = [demo] {
        app::WalletInfo savings = demoWallet("w2", demo.savings, 2'450'000, 0);
        // This flag alone rules the savings wallet out: its 2'450'000 sats would otherwise make it
        // fit to take part.
        savings.keysOnDevice = false;
        return makeReadyFuture(std::vector<app::WalletInfo>{demoWallet("w1", demo.wallet, 182'500, 4'000), savings});
      };
      deps.formats = formatsNow;
      auto model = std::make_unique<MoveMoneyModel>("w1", std::nullopt, std::move(deps), context.life);
      auto* page = new MoveMoneyView(std::move(model), formatsNow, amount, [] {});
      // Nothing is typed or pressed here. The timer only waits until the page has read the wallets
      // and settled on page 1, where the moving views go on to page 2.
      QTimer::singleShot(0, page, [page] {
        sceneWaitUntil("the page that asks for a second wallet", [page] { return page->page() == 1; });
      });
      return page;
    }
    case PayView::move:
    case PayView::moveOwed:
    case PayView::moveOwedAbove: {
      // The same late-filled box as for paying a contact: the field is made before the model it
      // reports to.
      auto report = std::make_shared<MoveMoneyModel*>(nullptr);
      auto* amount = new AmountField(formatsNow(), [report](std::optional<std::int64_t> sats) {
        if (*report != nullptr) (*report)->setAmount(sats);
      });
      const bool owed = view == PayView::moveOwed || view == PayView::moveOwedAbove;
      MoveMoneyModel::Deps deps;
      // The owed views empty the paying wallet only. The savings wallet keeps its balance and its
      // keys, so the page can still go on to the amount.
      deps.readWallets = [demo, owed] {
        return makeReadyFuture(std::vector<app::WalletInfo>{
            demoWallet("w1", demo.wallet, owed ? 0 : 182'500, owed ? 0 : 4'000),
            demoWallet("w2", demo.savings, 2'450'000, 0)});
      };
      deps.formats = formatsNow;
      deps.history = historyOf(view);
      auto model = std::make_unique<MoveMoneyModel>("w1", std::nullopt, std::move(deps), context.life);
      *report = model.get();
      auto* page = new MoveMoneyView(std::move(model), formatsNow, amount, [] {});
      QTimer::singleShot(0, page, [page, typed, view] {
        // The amount is typed only once page 2 is showing. The wallets come through a future, so
        // the page may not be there yet when the timer fires.
        sceneWaitUntil("the second page of moving money", [page] { return page->page() == 2; });
        page->amountField()->lineEdit()->insert(fromUtf8(typed.integer(50'000)));
        // The other two moving views keep the 50'000 typed but not sent: within the 182'500
        // available in the plain view, above the empty balance in the owed one.
        if (view == PayView::moveOwedAbove) page->moveButton()->click();
      });
      return page;
    }
    case PayView::picker: {
      ContactPickerModel::Deps deps;
      // The three contacts cover different rows: the first is online and has a display name, the
      // second has only its short name, and the third has both names but is offline.
      deps.readContacts = [demo] {
        app::Contact second;
        second.name = "bob";
        second.peerId = "12D3KooWBb9xYq7LmN3pR5tV8wZ2cE4gJ6kM1nP3qS5uW7y";
        app::Contact third;
        third.name = "carol";
        third.displayName = std::string("Carol Ng");
        third.peerId = "12D3KooWC4r0lP";
        return makeReadyFuture(std::vector<app::Contact>{demoContact(demo), second, third});
      };
      deps.formats = formatsNow;
      // Both callbacks do nothing, so the picker stays as it is. It gets the scene's services,
      // where buildPayScene has already put the presence service.
      return new ContactPickerView(std::make_unique<ContactPickerModel>(std::move(deps), context.life), scene->services,
                                   formatsNow, [](const app::Contact&) {}, [] {});
    }
    case PayView::peerLink: {
      auto* page = new QWidget();
      auto* column = new QVBoxLayout(page);
      column->setContentsMargins(24, 24, 24, 24);
      auto* card = new QFrame(page);
      card->setObjectName("peerLinkCard");
      markCard(card);
      auto* inner = new QVBoxLayout(card);
      inner->setContentsMargins(16, 16, 16, 16);
      PeerLinkModel::Deps deps;
      // The opening times are counted back from the moment of the call, so the connections are 40
      // seconds and 3 minutes old whenever the scene is built. Both hosts are in ranges reserved
      // for documentation.
      deps.peerConnections = [](std::string) {
        app::p2p_service::PeerConnection direct;
        direct.remoteAddress = "/ip4/203.0.113.7/udp/4001/udx";
        direct.direction = "inbound";
        direct.openedAt = DateTime::now() - Duration::seconds(40);
        direct.security = "noise";
        direct.muxer = "yamux";
        direct.streams = 2;
        // The relayed connection leaves its security and muxer unset, so the view also has to show
        // a connection with fewer facts than the direct one.
        app::p2p_service::PeerConnection relayed;
        relayed.remoteAddress = std::string("/ip4/198.51.100.4/tcp/4001/p2p/12D3KooWRe1ayRe1ayRe1ayRe1ayRe1ayRe1ayRe1ayXyZ12") +
                                "/p2p-circuit";
        relayed.relayed = true;
        relayed.direction = "outbound";
        relayed.openedAt = DateTime::now() - Duration::minutes(3);
        relayed.streams = 1;
        return makeReadyFuture(std::optional<app::p2p_service::PeerConnectionInfo>(
            app::p2p_service::PeerConnectionInfo{{relayed, direct}, DateTime::now()}));
      };
      deps.formats = formatsNow;
      inner->addWidget(new PeerLinkView(kPeerId, Duration::seconds(5), std::move(deps), card));
      column->addWidget(card);
      // The stretch takes the spare height, which keeps the card at its own size at the top of the
      // page.
      column->addStretch(1);
      return page;
    }
  }
  // Each enumerator returns from its case, so this is reached only by a value outside the enum.
  return nullptr;
}

SceneInstance buildPayScene(BuiltInTheme themeId, const Demo& demo, PayView view) {
  // The motion policy, like the application theme below, holds for the whole program and not just
  // this window. Each scene therefore sets both again before it makes its widgets, or it would
  // take over those of the scene before it.
  auto policy = std::make_shared<MotionPolicy>();
  policy->setEnvironmentAsks(true);
  setApplicationMotionPolicy(policy);
  const std::function<l10n::Formats()> formats = sceneFormatsNow(demo.tag);
  auto state = std::make_shared<PayScene>();
  // Provided before the navigator is made, because the picker's page is handed these services when
  // its route is built.
  state->services.provide<app::PresenceService>(std::make_shared<DemoPresence>());
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle("Quillmoor");
  window->setAutoFillBackground(true);
  const auto theme = withSharedComponentThemes(*desktopTheme(*builtInThemeData(themeId)));
  applyApplicationTheme(theme);
  applyWindowTheme(window.get(), theme);
  if (sceneRightToLeft(demo.tag)) window->setLayoutDirection(Qt::RightToLeft);
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  // The route's lambda takes a bare pointer on purpose: PayScene owns the navigator, which holds
  // the route, so a shared pointer in there would keep the state alive in a circle and it would
  // never be freed.
  PayScene* scene = state.get();
  // The formats and the demo are captured by value, since the route may build its page after this
  // function's arguments are gone.
  state->navigator = std::make_unique<Navigator>(AnyRoute(Route<NoResult>{
      "pay", widgetPage([scene, view, formats, demo](const PageContext& context) {
        return payPage(view, scene, formats, demo, context);
      }),
      nullptr}));
  layout->addWidget(new NavigatorView(*state->navigator, window.get()));
  SceneInstance instance;
  // The window's NavigatorView works on the navigator inside this state, so the instance has to
  // carry both.
  instance.keep.push_back(state);
  instance.window = std::move(window);
  return instance;
}

// Only the widget tree is looked at. An empty list means that no label was found clipped.
std::vector<std::string> checkPayScene(const QImage& image, QWidget* window) {
  std::vector<std::string> problems;
  (void)image;
  for (const std::string& clipped : testing::clippedLabels(window)) problems.push_back("clipped: " + clipped);
  return problems;
}

}  // namespace pay_scenes

std::vector<Scene> payScenes() {
  using namespace pay_scenes;
  std::vector<Scene> scenes;
  // Ties each view to its part of the scene name; contactIdle is plain "contact". Sixteen rows,
  // two themes and three demos make 96 scenes, and a view without a row gets none.
  const std::pair<PayView, const char*> views[] = {
      {PayView::sheet, "sheet"},
      {PayView::contactIdle, "contact"},
      {PayView::contactProcessing, "contact-processing"},
      {PayView::contactFailed, "contact-failed"},
      {PayView::contactOwed, "contact-owed"},
      {PayView::contactOwedAbove, "contact-owed-above"},
      {PayView::address, "address"},
      {PayView::addressConfirm, "address-confirm"},
      {PayView::addressOwed, "address-owed"},
      {PayView::addressOwedAbove, "address-owed-above"},
      {PayView::move, "move"},
      {PayView::moveOwed, "move-owed"},
      {PayView::moveOwedAbove, "move-owed-above"},
      {PayView::moveKeyless, "move-keyless"},
      {PayView::picker, "picker"},
      {PayView::peerLink, "peer-link"},
  };
  for (const auto& [view, viewName] : views) {
    for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
      for (const Demo& demo : kDemos) {
        const std::string sceneName =
            std::string("pay-") + viewName + "-" + std::string(builtInThemeName(theme)) + "-" + demo.tag;
        const PayView what = view;
        // demo refers to an element of kDemos, not to a copy made by the loop, so its address is
        // still good when the scene is built later.
        const Demo* chosen = &demo;
        scenes.push_back(Scene{sceneName, QSize(1000, 820), [theme, chosen, what] { return buildPayScene(theme, *chosen, what); },
                               checkPayScene});
      }
    }
  }
  return scenes;
}

}  // namespace qm::ui::screens
