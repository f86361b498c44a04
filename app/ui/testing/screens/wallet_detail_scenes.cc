// The wallet detail screen's scenes ("wallet-detail-<view>-<theme>-<language>"):
// the header and the activity over demo data with a row selected, the action
// menu open, the delete dialog, the notice that the figures are behind the
// wallet's records, a wallet made offline whose history is not checked
// yet, also on its coins tab and while its import waits its turn behind
// another wallet's, and the window's message after a deletion that left a
// key in the secure storage; in Light and Blue Dark One, in the scene
// languages.

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QMenu>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/models/db_service.h"
#include "app/services/app_lock_service.h"
#include "app/services/counterparty_stand_in.h"
#include "app/services/network_state_test_support.h"
#include "app/services/wallet_list_rule.h"
#include "app/ui/kit/main_window.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/snack_bar_host.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/testing/screens/scene_wallet_service.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/shared_component_themes.h"
#include "app/ui/wallet/model/wallet_detail_demo.h"
#include "app/ui/wallet/model/wallet_inspector_deps.h"
#include "app/ui/wallet/wallet_detail_view.h"
#include "app/ui/wallet/wallet_dialogs.h"
#include "app/ui/wallet/wallet_routes.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "testing/scripted_device_authenticator.h"
#include "wallet/storage/bitcoin_utxo_entity.h"

namespace qm::ui::screens {
namespace {

// `behind`: the table with the notice that the figures are behind the
// wallet's records. `owed`: a wallet an import made offline, its history
// not checked yet (its facade is a started one whose import waits, offline),
// its balance not known; `retry`: the same under an answering network after
// a lookup that failed, waiting for its next try; `checked`: the same import
// once its history was looked up, its figures shown; `owedCoins`: the owed
// wallet's coins tab, no coin found yet; `queued`: the owed wallet's import
// resumed once the network answered, waiting its turn in the worker behind
// the import of the other wallet. `keyLeft`: the window's message after
// Delete Permanently removed the wallet but not every one of its keys, over
// the page of the wallet that is left. `keyless`: the page of a wallet none
// of whose keys is here, with its menu open.
enum class Shown { table, menu, deleteDialog, behind, owed, retry, checked, owedCoins, queued, keyLeft, keyless };

struct DetailDemo {
  std::string language;
  const char* wallet;
  const char* other;
  std::vector<const char*> parties;
};

DetailDemo detailDemoFor(const std::string& language) {
  if (language == "ar") {
    return {"ar", "\u0627\u0644\u0645\u062D\u0641\u0638\u0629 \u0627\u0644\u064A\u0648\u0645\u064A\u0629",
            "\u0627\u062F\u062E\u0627\u0631",
            {"\u0645\u0642\u0647\u0649 \u0627\u0644\u0632\u0627\u0648\u064A\u0629", "mzBookshopQ3v9",
             "\u0645\u0631\u064A\u0645"}};
  }
  if (language == "ja") {
    return {"ja", "\u6BCE\u65E5\u306E\u8CA1\u5E03", "\u8CAF\u91D1", {"\u89D2\u306E\u30AB\u30D5\u30A7", "mzBookshopQ3v9",
                                                                     "\u82B1\u5B50"}};
  }
  // Other languages (th, the pseudo-locales) show their own texts over the
  // English demo names.
  return {language, "Daily wallet", "Savings", {"Corner coffee", "mzBookshopQ3v9", "Ann Example"}};
}

// The view has no meta-object of its own: found by its C++ type.
WalletDetailView* detailViewIn(QWidget* window) {
  for (QWidget* child : window->findChildren<QWidget*>()) {
    if (auto* view = dynamic_cast<WalletDetailView*>(child)) return view;
  }
  return nullptr;
}

struct DetailScene {
  db::testing::TempDir dir;
  host::InMemorySecureStorage keychain;
  std::shared_ptr<app::BitcoinWalletService> facade;
  // The started facade of a wallet whose history is owed, and the
  // network's one state it and the page read.
  std::shared_ptr<SceneWalletService> started;
  std::shared_ptr<app::FixedNetworkState> network;
  std::unique_ptr<Navigator> navigator;
  Lifetime life;
  // The worker's reports the screen follows; the facade's worker never starts.
  StreamController<app::worker::WalletMessagePtr> events;
  // The window's short messages (keyLeft only).
  std::shared_ptr<SnackQueue> snacks;
  // What a deletion asks before it goes ahead, as the program asks it.
  std::shared_ptr<qm::testing::ScriptedDeviceAuthenticator> authenticator =
      std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
  std::shared_ptr<app::AppLockService> appLock =
      app::AppLockService::load(std::make_shared<host::InMemoryPreferences>(), authenticator);
};

void fill(db::Database& walletDb, const DetailDemo& shown, const std::string& walletId = "w-demo") {
  demo::putWallet(walletDb, walletId, shown.wallet, DateTime::utc(2026, 3, 1, 9, 1));
  demo::putWallet(walletDb, "w-savings", shown.other, DateTime::utc(2026, 3, 1, 9, 2));
  auto coin = [&](const char* txid, std::int64_t sats, const char* status) {
    wallet::BitcoinUtxoEntity row;
    row.walletId = walletId;
    row.txid = txid;
    row.vout = 0;
    row.utxoKey = std::string(txid) + ":0";
    row.satoshis = std::to_string(sats);
    row.scriptPubKey = std::string(50, 'a');
    row.status = status;
    row.isAvailable = std::string(status) == "available";
    row.createdAt = DateTime::utc(2026, 3, 1, 9, 0);
    wallet::bitcoinUtxoEntitys(walletDb).put(row);
  };
  coin("coin-a", 300000000, "available");
  coin("coin-b", 50000000, "pending");
  const char* statuses[] = {"confirmed", "seenOnNetwork", "pending", "failed", "broadcast"};
  for (int i = 0; i < 14; ++i) {
    const bool incoming = i % 3 != 1;
    const std::int64_t sats = 1200 + 3571 * i;
    demo::putTransaction(walletDb, walletId, "d" + std::to_string(7000 + i) + "e1f2a3b4c5", incoming ? sats : -sats,
                         statuses[i % 5], DateTime::utc(2026, 3, 1, 10, 0) + Duration::minutes(37 * i),
                         shown.parties[static_cast<std::size_t>(i) % shown.parties.size()]);
  }
}

SceneInstance buildDetail(BuiltInTheme themeId, const std::string& language, Shown shown) {
  if (shown == Shown::menu || shown == Shown::keyless) sceneNoLanguageChange(kMenuOpen);
  const DetailDemo texts = detailDemoFor(language);
  const std::function<l10n::Formats()> formats = sceneFormatsNow(texts.language);
  auto state = std::make_shared<DetailScene>();
  app::WalletQueryService::clearCaches();
  // A scene's dialog may hold its databases past the scene: names of their own.
  static int built = 0;
  const std::string suffix = std::to_string(++built);
  auto walletDb = db::Database::open({state->dir.path(), "wallet-" + suffix, app::DbService::walletSchemas()});
  auto configDb = db::Database::open({state->dir.path(), "config-" + suffix, app::DbService::configSchemas()});
  std::string walletId = "w-demo";
  if (shown == Shown::owed || shown == Shown::owedCoins || shown == Shown::retry || shown == Shown::checked ||
      shown == Shown::queued) {
    // Made offline: in the list with its key, nothing looked up, the facade
    // keeping its history owed; or, once the network answered, looked up.
    state->started = std::make_shared<SceneWalletService>();
    state->facade = state->started->facade;
    state->network = std::make_shared<app::FixedNetworkState>(app::FixedNetworkState::offline());
    state->facade->setNetworkState(state->network);
    const char* name = shown == Shown::checked ? texts.wallet : texts.other;
    walletId = state->facade->startWalletImport(20, {}, name, std::nullopt, host::secretText("tprvSceneKey"), true);
    state->started->importCompleted(walletId, true);
    if (shown == Shown::owed || shown == Shown::owedCoins) {
      demo::putWallet(*walletDb, walletId, texts.other, DateTime::utc(2026, 3, 1, 9, 2));
    } else if (shown == Shown::queued) {
      // The other wallet's import runs; the network answers and the owed
      // one is resumed, and the worker holds it back behind the other.
      const std::string ahead =
          state->facade->startWalletImport(20, {}, texts.wallet, std::nullopt, host::secretText("tprvSceneAhead"));
      state->network->set(app::FixedNetworkState::answering());
      sceneWaitUntil("the facade to resume what it owes", [&] { return state->facade->importRunning(walletId); });
      state->started->importQueued(walletId, ahead);
      demo::putWallet(*walletDb, walletId, texts.other, DateTime::utc(2026, 3, 1, 9, 2));
    } else if (shown == Shown::retry) {
      // The network answers and the resume it brought failed: the wait of
      // its back-off.
      state->network->set(app::FixedNetworkState::answering());
      state->started->importFailedKeepingWallet(walletId);
      demo::putWallet(*walletDb, walletId, texts.other, DateTime::utc(2026, 3, 1, 9, 2));
    } else {
      state->network->set(app::FixedNetworkState::answering());
      state->started->importCompleted(walletId, false);
      fill(*walletDb, texts, walletId);
    }
  } else {
    fill(*walletDb, texts);
    app::BitcoinWalletService::Options options;
    options.keychain = &state->keychain;
    options.documentsDirectory = state->dir.path();
    state->facade = app::BitcoinWalletService::create(std::move(options));
    // The facade's rule, made last, is the one in force.
    if (shown == Shown::keyless) app::WalletListRule::inForce()->setWithoutKeys({walletId});
  }
  std::string shownName =
      shown == Shown::owed || shown == Shown::owedCoins || shown == Shown::retry || shown == Shown::queued ? texts.other
                                                                                                         : texts.wallet;
  if (shown == Shown::keyLeft) {
    // The deleted wallet is gone; the other one's page is what stays.
    walletId = "w-savings";
    shownName = texts.other;
  }
  const std::shared_ptr<app::NetworkStateSource> network = state->network;

  // The message lives in the program's window, above its root view.
  std::unique_ptr<QWidget> window;
  QWidget* surface = nullptr;
  if (shown == Shown::keyLeft) {
    state->snacks = SnackQueue::create();
    auto main = std::make_unique<MainWindow>(state->snacks);
    surface = new QWidget();
    main->setRoot(surface);
    window = std::move(main);
  } else {
    window = std::make_unique<QWidget>();
    surface = window.get();
  }
  window->setWindowTitle("Quillmoor");
  window->setAutoFillBackground(true);
  // The program's own theme is the window's: icons drawn without a widget
  // of their own (into a button's pixmap) take the application's.
  const auto themeData = withSharedComponentThemes(*desktopTheme(*builtInThemeData(themeId)));
  applyApplicationTheme(themeData);
  applyWindowTheme(window.get(), themeData);
  if (sceneRightToLeft(texts.language)) window->setLayoutDirection(Qt::RightToLeft);
  auto* layout = new QVBoxLayout(surface);
  layout->setContentsMargins(0, 0, 0, 0);

  DetailScene* scene = state.get();
  state->navigator = std::make_unique<Navigator>(AnyRoute(Route<NoResult>{
      "wallet", widgetPage([scene, walletDb, configDb, formats, walletId, shownName,
                            network](const PageContext& context) -> QWidget* {
        WalletDetailScreen::Deps deps;
        deps.wallet = scene->facade;
        deps.walletDb = walletDb;
        deps.configDb = configDb;
        deps.identityDb = configDb;
        deps.names = std::make_shared<app::StandInCounterpartyResolver>(
            [](std::string) { return makeReadyFuture(std::optional<std::string>()); });
        deps.keychain = &scene->keychain;
        deps.appLock = scene->appLock;
        deps.dialogs = std::make_shared<QtWalletDialogs>(context.navigator);
        deps.formats = formats;
        deps.routes = demo::quietRoutes();
        deps.events = scene->events.stream();
        deps.network = network;
        auto model = std::make_unique<WalletDetailScreen>(
            std::move(deps), IndividualWallet{walletId, shownName, 0}, context.life);
        model->start();
        TransactionActionPorts actions;
        actions.catalogue = [formats] { return formats().words(); };
        actions.clipboard = sceneClipboard();
        auto* detail = new WalletDetailView(std::move(model), formats,
                                            walletInspectorDeps(walletDb, formats, std::move(actions)),
                                            &context.navigator);
        WalletDetailScreen* screen = &detail->model();
        Navigator* pane = &context.navigator;
        detail->setCoinsPanelFactory([screen, pane, formats] { return makeCoinsPanel(*screen, *pane, formats); });
        return detail;
      }),
      nullptr}));
  layout->addWidget(new NavigatorView(*state->navigator, surface));

  QWidget* root = window.get();
  QTimer::singleShot(0, root, [root, shown, scene, formats] {
    WalletDetailView* view = detailViewIn(root);
    if (view == nullptr) return;
    sceneWaitUntil("the wallet's details", [view] { return !view->model().loading() && view->model().info(); });
    if (shown == Shown::keyLeft) {
      // As the page shows it: a warning of the usual duration, kept up
      // while the scene is looked at.
      SnackMessage left = walletKeysLeftMessage(formats);
      left.duration = Duration::minutes(5);
      scene->snacks->show(std::move(left));
      return;
    }
    if (shown == Shown::owedCoins) {
      // The tab is chosen on the shown window, as a click would.
      view->model().setShowCoins(true);
      return;
    }
    if (shown == Shown::owed || shown == Shown::retry || shown == Shown::checked || shown == Shown::queued) return;
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    view->eventFilter(view->table(), &down);
    view->eventFilter(view->table(), &down);
    if (shown == Shown::menu || shown == Shown::keyless) view->menuButton()->click();
    if (shown == Shown::deleteDialog) unawaited(view->model().deleteWallet());
    if (shown == Shown::behind) {
      scene->events.add(std::make_shared<app::worker::WalletStatusEvent>(app::worker::WalletStatusKeys{
          .status = "read_model_behind", .message = "Bad state: disk I/O error", .eventType = "wallet.utxo.received"}));
      sceneWaitUntil("the read model's notice", [view] { return view->model().readModelNotice().has_value(); });
    }
  });
  SceneInstance instance;
  instance.keep.push_back(state);
  instance.window = std::move(window);
  return instance;
}

std::vector<std::string> checkDetail(const QImage& image, QWidget* window, bool dimmed, bool coins, bool message) {
  std::vector<std::string> problems;
  // Under the delete dialog's scrim the corner is dimmed on purpose; the
  // corner looked at is the one at the header's start (the inspector takes
  // the other side).
  const QPoint corner = window->layoutDirection() == Qt::RightToLeft ? QPoint(image.width() - 5, 4) : QPoint(4, 4);
  const std::string background =
      dimmed ? std::string()
             : testing::colourProblem(image, corner, qcolor(themeOf(window)->windowBackground), "window background");
  if (!background.empty()) problems.push_back(background);
  if (detailViewIn(window) == nullptr) problems.push_back("no wallet detail view");
  if (coins) {
    auto* panel = window->findChild<QWidget*>("coinsPanel");
    if (panel == nullptr || !panel->isVisible()) problems.push_back("the coins tab is not shown");
  }
  if (message) {
    auto* main = dynamic_cast<MainWindow*>(window);
    SnackBarHost* snack = main != nullptr ? main->snackBarHost() : nullptr;
    if (snack == nullptr || !snack->isVisible()) {
      problems.push_back("the message does not show");
    } else {
      const QPoint inside = snack->mapTo(window, QPoint(5, snack->height() / 2));
      const std::string tone =
          testing::colourProblem(image, inside, SnackBarHost::toneColour(SnackTone::Warning), "warning message");
      if (!tone.empty()) problems.push_back(tone);
    }
  }
  return problems;
}

}  // namespace

std::vector<Scene> walletDetailScenes() {
  std::vector<Scene> scenes;
  const std::pair<Shown, const char*> views[] = {
      {Shown::table, "table"},   {Shown::menu, "menu"},  {Shown::deleteDialog, "delete"},
      {Shown::behind, "behind"}, {Shown::owed, "owed"},       {Shown::retry, "retry"},
      {Shown::checked, "checked"}, {Shown::owedCoins, "owed-coins"}, {Shown::queued, "queued"},
      {Shown::keyLeft, "key-left"}, {Shown::keyless, "keyless"}};
  for (const auto& [shown, viewName] : views) {
    for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
      for (const char* language : sceneLanguages()) {
        const std::string name = std::string("wallet-detail-") + viewName + "-" + std::string(builtInThemeName(theme)) + "-" +
                                 language;
        const Shown what = shown;
        scenes.push_back(Scene{name, QSize(1280, 760),
                               [theme, language, what] { return buildDetail(theme, language, what); },
                               [what](const QImage& image, QWidget* window) {
                                 return checkDetail(image, window, what == Shown::deleteDialog, what == Shown::owedCoins,
                                                    what == Shown::keyLeft);
                               }});
      }
    }
  }
  return scenes;
}

}  // namespace qm::ui::screens
