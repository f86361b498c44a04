// The command palette's scenes ("palette-<theme>-<language>"): the shell's
// window (toolbar, sidebar and footer) with the palette open over it and
// "pay" typed, so actions, a pane,
// contacts, a payment-key payee and payments show under their headings, in
// Light and Blue Dark One, in English and Arabic.

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>

#include "app/l10n/formats.h"
#include "app/models/contact.h"
#include "app/services/counterparty_stand_in.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/shell/desktop_shell.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/shell/palette_view.h"
#include "app/ui/shell/shell_chrome_view.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/testing/screens/themed_scene.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/theme/shared_component_themes.h"

namespace qm::ui::screens {

namespace {

// Builds each scene from a DesktopShellModel fed with canned answers: a real window gets a
// DesktopShell on that model, the palette is opened and a query is typed into its field. The
// answers arrive as futures, so buildPalette waits for them between its steps instead of assuming
// that they are there. The model lives in a shared parts object that goes back with the window,
// because the shell in the window is built on it. checkPalette gets just the picture and the
// window, so it looks the palette up again in the widget tree.
struct PaletteSceneParts {
  Services services;
  std::unique_ptr<DesktopShellModel> model;
};

app::WalletInfo sceneWallet(std::string id, std::string name, std::int64_t available) {
  app::WalletInfo wallet;
  wallet.walletId = std::move(id);
  wallet.name = std::move(name);
  wallet.availableSats = BigInt(available);
  return wallet;
}

// The two direction flags are set from one argument, so a payment is always exactly one of
// incoming and outgoing. "w1" has to match the first wallet of loadWallets below.
app::TransactionInfo scenePayment(std::string txid, std::int64_t amount, bool incoming, std::string marker,
                                  int day) {
  app::TransactionInfo tx;
  tx.txid = std::move(txid);
  tx.walletId = "w1";
  tx.isIncoming = incoming;
  tx.isOutgoing = !incoming;
  tx.amount = BigInt(amount);
  tx.totalOutput = BigInt(amount);
  // Both callers pass the peerId of a contact in paletteSceneDeps, letter for letter. Change an id
  // there and it must change in the payment too.
  tx.counterpartyMarker = std::move(marker);
  tx.time = DateTime::local(2026, 3, day, 14, 5);
  return tx;
}

// The sources answer with futures that are ready at once. The lambdas outlive this call, so the
// one that needs the language copies it rather than keeping the reference.
DesktopShellModel::Deps paletteSceneDeps(const std::string& language) {
  DesktopShellModel::Deps deps;
  auto page = [](const PageContext&, DesktopShellModel&) -> std::unique_ptr<Page> {
    return std::make_unique<WidgetPage>(new QWidget());
  };
  // The list holds pointers to the members, so the loop writes into deps itself; a list of the
  // members would be filled as copies and leave deps unset. Each call of the shared factory makes
  // a new blank page.
  for (ShellRoutes::PaneRoot* pane : {&deps.routes.overview, &deps.routes.activity, &deps.routes.wallets,
                                      &deps.routes.contacts, &deps.routes.profile, &deps.routes.settings,
                                      &deps.routes.agentRequests, &deps.routes.agentActivity}) {
    *pane = page;
  }
  deps.routes.walletDetail = [](const PageContext&, const app::WalletInfo&) -> std::unique_ptr<Page> {
    return std::make_unique<WidgetPage>(new QWidget());
  };
  deps.routes.sendFlow = [](Navigator*, std::function<void()>) {};
  deps.routes.getPaidCode = [](const std::string&, const std::string&) {};
  auto screen = [](const app::WalletInfo&) {
    return AnyRoute(Route<NoResult>{"screen", widgetPage([](const PageContext&) { return new QWidget(); }), nullptr});
  };
  // Moving money and sending to an address take a route that yields a bool, so they can't share
  // the lambda above, whose route has no result and is wrapped in AnyRoute.
  auto answering = [](const app::WalletInfo&) {
    return Route<bool>{"screen", widgetPage([](const PageContext&) { return new QWidget(); }), nullptr};
  };
  deps.routes.payPaymentKey = screen;
  deps.routes.moveMoney = answering;
  deps.routes.sendToAddress = answering;
  // The detail route is asked with a payment, not a wallet. An empty wallet will do, since the
  // lambda it passes through ignores its argument.
  deps.routes.transactionDetail = [screen](const app::TransactionInfo&) { return screen(app::WalletInfo{}); };
  deps.loadWallets = [] {
    // With 100'000'000 sats to a coin, these balances are 0.0421 and 1.25 coins.
    return makeReadyFuture(std::vector<app::WalletInfo>{sceneWallet("w1", "Daily", 4'210'000),
                                                        sceneWallet("w2", "Savings", 125'000'000)});
  };
  deps.catalogue = [language] { return sceneFormats(language).words(); };
  deps.palette.contacts = [] {
    app::Contact ann;
    ann.name = "Ann Example";
    ann.peerId = "12D3KooWAnnExample4f9c2a";
    app::Contact shop;
    shop.name = "Corner coffee";
    shop.peerId = "12D3KooWCornerCoffee7b1e0d";
    return makeReadyFuture(std::vector<app::Contact>{ann, shop});
  };
  deps.palette.payeeKeys = [] {
    return makeReadyFuture(std::vector<std::string>{"03a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9a"});
  };
  // The two range arguments are ignored: each call answers with the same two payments, told apart
  // by their ids.
  deps.palette.activityPage = [](std::int64_t, std::int64_t) {
    return makeReadyFuture(std::vector<app::TransactionInfo>{
        scenePayment(std::string(64, 'a'), 25'000, true, "12D3KooWAnnExample4f9c2a", 4),
        scenePayment(std::string(64, 'b'), 4'000, false, "12D3KooWCornerCoffee7b1e0d", 2)});
  };
  // The lookup inside the resolver finds nothing for any marker it is asked about.
  deps.palette.counterparties = [] {
    return std::make_shared<app::StandInCounterpartyResolver>(
        [](std::string) { return makeReadyFuture(std::optional<std::string>()); });
  };
  deps.palette.formats = sceneFormatsNow(language);
  return deps;
}

SceneInstance buildPalette(BuiltInTheme themeId, const std::string& language) {
  auto parts = std::make_shared<PaletteSceneParts>();
  parts->model = std::make_unique<DesktopShellModel>(paletteSceneDeps(language));
  parts->model->start();
  auto window = std::make_unique<QMainWindow>();
  window->setWindowTitle(QStringLiteral("Quillmoor"));
  applySceneTheme(window.get(), withSharedComponentThemes(*desktopTheme(*builtInThemeData(themeId))));
  // Qt hands a window's layout direction down to its child widgets, so this one call mirrors the
  // shell as well.
  if (sceneRightToLeft(language)) window->setLayoutDirection(Qt::RightToLeft);
  auto* shell = new DesktopShell(*parts->model);
  window->setCentralWidget(shell);
  // The toolbar, the sidebar and its footer behind the palette.
  installShellChrome(*shell, parts->services, sceneFormatsNow(language));
  // As the program's shell host does on a change of language.
  onSceneLanguageChange(shell, [shell] { shell->refresh(); });
  connectCommandPalette(*parts->model, shell);
  // The palette is opened only after both wallets of loadWallets have reached the shell's model.
  sceneWaitUntil("the shell's two wallets", [&parts] { return parts->model->wallets().size() == 2; });
  parts->model->openPalette();
  std::shared_ptr<PaletteModel> palette = parts->model->openedPalette();
  PaletteView* view = nullptr;
  // Asking for plain widgets and choosing by dynamic_cast finds the view whether or not its class
  // has a Qt meta-object of its own.
  for (QWidget* child : window->findChildren<QWidget*>()) {
    if (auto* found = dynamic_cast<PaletteView*>(child)) view = found;
  }
  // Without a view nothing is awaited or typed. The window is still returned, and checkPalette
  // then reports that the palette is not open.
  if (palette && view != nullptr) {
    // Everything loaded: the commands and panes at once, then the two
    // wallets, the two contacts with the payee, and the two payments, each
    // group as its source answers.
    sceneWaitUntil("the palette's wallets, contacts and payments", [&palette] {
      // The counts must match exactly: two contacts and one payee key make the 3 under contacts. A
      // contact, key, wallet or payment added to the canned answers needs its number raised here,
      // or the wait is never met.
      std::size_t wallets = 0, contacts = 0, payments = 0;
      for (const PaletteItem& item : palette->items()) {
        wallets += item.group == PaletteGroup::wallets ? 1 : 0;
        contacts += item.group == PaletteGroup::contacts ? 1 : 0;
        payments += item.group == PaletteGroup::payments ? 1 : 0;
      }
      return wallets == 2 && contacts == 3 && payments == 2;
    });
    view->field()->setText(QStringLiteral("pay"));
    // The view's grandparent is the overlay host, which checkPalette casts the same way. It
    // carries a graphics effect while it opens, and a picture taken then would show the card half
    // faded in.
    sceneWaitUntil("the palette to finish opening",
                   [view] { return view->parentWidget()->parentWidget()->graphicsEffect() == nullptr; });
  }
  return SceneInstance{{parts}, std::move(window)};
}

std::vector<std::string> checkPalette(const QImage& image, QWidget* window) {
  std::vector<std::string> problems;
  PaletteView* view = nullptr;
  for (QWidget* child : window->findChildren<QWidget*>()) {
    if (auto* found = dynamic_cast<PaletteView*>(child)) view = found;
  }
  // Everything below reads through view, so a missing palette ends the check here.
  if (view == nullptr) return {"the palette is not open"};
  // palette() is the view's palette model here, not the colour palette that QWidget offers under
  // the same name.
  if (view->lines().empty() || view->palette().fieldText() != "pay") problems.push_back("nothing matches \"pay\"");
  auto* host = dynamic_cast<OverlayHost*>(view->parentWidget()->parentWidget());
  if (host == nullptr) return {"the palette is not in an overlay"};
  QWidget* card = host->card();
  if (card->width() > 640) problems.push_back("the card is " + std::to_string(card->width()) + " wide");
  const QColor surface = qcolor(DesktopTokens::of(*themeOf(view)).surface);
  // The sample lies 30 pixels in from the card's right edge and 4 above its bottom: in a card of
  // 640 by 400 that is (610, 396), then moved into the window's coordinates, which the picture
  // uses.
  const QPoint inside = card->mapTo(window, QPoint(card->width() - 30, card->height() - 4));
  const std::string problem = testing::colourProblem(image, inside, surface, "palette card");
  if (!problem.empty()) problems.push_back(problem);
  // The window behind is dimmed.
  const QPoint behind = host->mapTo(window, QPoint(4, host->height() - 4));
  const QColor background = qcolor(DesktopTokens::of(*themeOf(window)).background);
  // Black at 0.45 leaves a little over half of the light.
  if (testing::luminance(image.pixelColor(behind)) > testing::luminance(background) * 0.75 + 0.005) {
    // The limit is 0.755 for a background luminance of 1 and 0.08 for 0.1. The added 0.005 leaves
    // room for rounding when the background is nearly black.
    problems.push_back("the window behind is not dimmed");
  }
  return problems;
}

}  // namespace

std::vector<Scene> paletteScenes() {
  std::vector<Scene> scenes;
  for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
    for (const char* language : sceneLanguages()) {
      const std::string name = "palette-" + std::string(builtInThemeName(theme)) + "-" + language;
      // Nothing is built until the scene's lambda runs. It keeps the bare language pointer, so the
      // strings behind sceneLanguages() must outlive the list of scenes.
      scenes.push_back(Scene{name, QSize(1280, 820), [theme, language] { return buildPalette(theme, language); },
                             checkPalette});
    }
  }
  return scenes;
}

}  // namespace qm::ui::screens
