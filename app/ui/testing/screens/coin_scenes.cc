// The coin screens' scenes ("coins-<view>-<theme>-<language>"): the wallet
// detail screen's coins tab with one coin standing out and its split planned,
// the splitting screen's result, the locked coins screen and the lock coins
// screen; in Light and Blue Dark One, in English and Arabic.

#include <QtCore/QTimer>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>


#include "app/models/db_service.h"
#include "app/services/counterparty_stand_in.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/shared_component_themes.h"
#include "app/ui/wallet/coins_panel_view.h"
#include "app/ui/wallet/lock_coins_view.h"
#include "app/ui/wallet/locked_coins_view.h"
#include "app/ui/wallet/model/wallet_detail_demo.h"
#include "app/ui/wallet/model/wallet_inspector_deps.h"
#include "app/ui/wallet/splitting_screen_view.h"
#include "app/ui/wallet/wallet_detail_view.h"
#include "app/ui/wallet/wallet_dialogs.h"
#include "app/ui/wallet/wallet_routes.h"
#include "app/ui/widgets/amount_field.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"

namespace qm::ui::screens {
namespace {

// Puts one coin page into a Navigator within a themed window, over databases in a temporary
// directory. buildCoinScene fills the databases, creates the wallet service and gives the
// navigator a route whose maker calls coinPage for the chosen view. The coins tab reads the rows
// written by fillCoins, while the other views work from lists and ready answers made in coinPage.
// Route and service hold plain pointers into CoinScene, so it is kept with the window in the
// SceneInstance. Choosing the tab and typing the amount are left to zero timers, which run when
// the event loop turns.
enum class CoinView { tab, splitDone, locked, lock };

// Members are destroyed from the bottom up, so their order matters: the navigator with its pages
// goes before the facade, the facade before the keychain it was given a pointer to, and dir last,
// after what was opened in it.
struct CoinScene {
  db::testing::TempDir dir;
  host::InMemorySecureStorage keychain;
  std::shared_ptr<app::BitcoinWalletService> facade;
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  std::unique_ptr<Navigator> navigator;
  Lifetime life;
};

// Arabic gets a name in its own script; every other language falls back to the English one.
const char* walletNameIn(const std::string& language) {
  return language == "ar" ? "\u0627\u0644\u0645\u062D\u0641\u0638\u0629 \u0627\u0644\u064A\u0648\u0645\u064A\u0629"
                          : "Daily wallet";
}

// Eight ordinary coins and one that stands out.
void fillCoins(db::Database& walletDb, const std::string& name) {
  // The id "w-demo" must match the one coinPage gives the detail screen, or the tab would find no
  // coins.
  demo::putWallet(walletDb, "w-demo", name, DateTime::utc(2026, 3, 1, 9, 1));
  const std::int64_t amounts[] = {42'000, 38'500, 35'000, 31'200, 27'800, 24'000, 12'500, 1'200};
  int i = 0;
  for (std::int64_t sats : amounts) {
    // The day is 1 + 3i, so the eight coins fall on 1 to 22 February; an eleventh amount would
    // give day 31 and leave the month. The fourth coin has 0 where the others have 6 + i.
    demo::putCoin(walletDb, "w-demo", "c0ffee" + std::to_string(i), i % 2, sats, i == 3 ? 0 : 6 + i,
                  DateTime::utc(2026, 2, 1 + i * 3, 10, 0));
    ++i;
  }
  // The eight coins above add up to 212'200 sats, so this one is more than eleven times all of
  // them together.
  demo::putCoin(walletDb, "w-demo", "b1g0000", 1, 2'400'000, 40, DateTime::utc(2026, 1, 12, 10, 0));
}

// The wallet before and after the split: the same eight ordinary coins, joined either by the large
// one or by the 50 it was split into.
std::vector<app::CoinRecord> demoCoins(bool split) {
  std::vector<app::CoinRecord> coins;
  const std::int64_t amounts[] = {42'000, 38'500, 35'000, 31'200, 27'800, 24'000, 12'500, 1'200};
  int i = 0;
  for (std::int64_t sats : amounts) {
    coins.push_back({6, "c0ffee" + std::to_string(i), DateTime::utc(2026, 2, 1 + i * 3), sats});
    ++i;
  }
  if (split) {
    // 50 coins of 47'990 make 2'399'500 in place of the 2'400'000. The count must agree with
    // newCoins in the split result below.
    for (int p = 0; p < 50; ++p) coins.push_back({0, "5p1it:" + std::to_string(p), DateTime::utc(2026, 3, 1), 47'990});
  } else {
    // This key is repeated in the split plan, which picks the coin to split by it.
    coins.push_back({40, "b1g0000:1", DateTime::utc(2026, 1, 12), 2'400'000});
  }
  return coins;
}

// The script size is the same for each lock, and the locked view's fee table has its one entry
// under that size, 120.
app::LockedCoin demoLock(std::string key, std::int64_t sats, std::int64_t height, std::string status = "available") {
  app::LockedCoin coin;
  coin.key = std::move(key);
  coin.sats = BigInt(sats);
  coin.lockHeight = height;
  coin.status = std::move(status);
  coin.scriptBytes = 120;
  return coin;
}

QWidget* coinPage(CoinView view, CoinScene* scene, const std::function<l10n::Formats()>& formatsNow, const std::string& name,
                  const PageContext& context, const std::shared_ptr<db::Database>& walletDb,
                  const std::shared_ptr<db::Database>& configDb) {
  switch (view) {
    case CoinView::tab: {
      WalletDetailScreen::Deps deps;
      deps.wallet = scene->facade;
      deps.walletDb = walletDb;
      deps.configDb = configDb;
      // One database serves for both configuration and identities.
      deps.identityDb = configDb;
      // Answers each lookup with no name, so nothing outside the scene is asked.
      deps.names = std::make_shared<app::StandInCounterpartyResolver>(
          [](std::string) { return makeReadyFuture(std::optional<std::string>()); });
      deps.keychain = &scene->keychain;
      deps.dialogs = std::make_shared<QtWalletDialogs>(context.navigator);
      deps.formats = formatsNow;
      deps.routes = demo::quietRoutes();
      auto model = std::make_unique<WalletDetailScreen>(std::move(deps), IndividualWallet{"w-demo", name, 0},
                                                        context.life);
      model->start();
      TransactionActionPorts actions;
      actions.catalogue = [formatsNow] { return formatsNow().words(); };
      actions.clipboard = sceneClipboard();
      auto* detail = new WalletDetailView(std::move(model), formatsNow,
                                          walletInspectorDeps(walletDb, formatsNow, std::move(actions)),
                                          &context.navigator);
      // The model now belongs to the view, so the lambdas below reach it by pointer. They are held
      // by the view or tied to it as timer context and do not outlive it.
      WalletDetailScreen* screen = &detail->model();
      Navigator* pane = &context.navigator;
      detail->setCoinsPanelFactory([screen, pane, formatsNow] { return makeCoinsPanel(*screen, *pane, formatsNow); });
      // The tab is chosen on the shown window, as a click would: the panel
      // is made inside the window whose theme it takes.
      QTimer::singleShot(0, detail, [screen] { screen->setShowCoins(true); });
      return detail;
    }
    case CoinView::splitDone: {
      const std::vector<app::CoinRecord> before = demoCoins(false);
      std::vector<app::DistributionCoin> entries;
      // The distribution is made from the same list that holds the large coin, so the key named in
      // the plan is found in it.
      for (const auto& coin : before) entries.push_back({coin.key, coin.sats});
      app::UtxoDistribution distribution(std::move(entries));
      app::CoinSplitPlan plan(distribution, {"b1g0000:1"});
      SplittingScreenModel::Deps deps;
      // The split finishes at once with fixed figures, and nothing is signed or sent.
      deps.runSplit = [](app::CoinSplitPlan) {
        app::BenfordSplitResult result;
        result.feeSats = BigInt(1'240);
        result.newCoins = 50;
        result.transactions = 1;
        return makeReadyFuture(result);
      };
      deps.loadCoins = [] { return makeReadyFuture(demoCoins(true)); };
      deps.close = [] {};
      deps.formats = formatsNow;
      return new SplittingScreenView(std::make_unique<SplittingScreenModel>(plan, std::move(deps), context.life),
                                     formatsNow);
    }
    case CoinView::locked: {
      LocksRecord data;
      data.tip = 880'000;
      // Under the script size of 120 that demoLock sets, the fee is 900 sats. The last two locks,
      // of 700 and 850 sats, are worth less than that.
      data.fees = {{120, 900}};
      // Against the tip of 880'000, the first lock ended 500 blocks ago, the second has 1'440 to
      // go and the third, which is unproven, 4'000. The last two have ended but are smaller than
      // the fee.
      data.locks = {demoLock("a1:0", 25'000'000, 879'500), demoLock("b2:1", 12'000'000, 881'440),
                    demoLock("c3:0", 3'000'000, 884'000, "unproven"), demoLock("d4:0", 700, 870'000),
                    demoLock("e5:0", 850, 879'000)};
      LockedCoinsScreenModel::Deps deps;
      deps.loadLocks = [data] { return makeReadyFuture(data); };
      auto model = std::make_unique<LockedCoinsScreenModel>(name, std::move(deps), context.life);
      const SnackHandle snacks = scene->snacks->handle();
      const LifeRef life = context.life;
      // Makes the section's model from the locks it is handed. It captures copies of the snack
      // handle, formats and life reference, not the scene or the context, because the screen calls
      // it later.
      auto section = [snacks, formatsNow, life](LocksRecord locks, std::function<void()> onChanged) {
        LockedCoinsSectionModel::Deps sectionDeps;
        sectionDeps.onUnlock = [](std::string) {
          return makeReadyFuture(std::shared_ptr<const app::worker::CoinsUnlockedEvent>());
        };
        sectionDeps.onChanged = std::move(onChanged);
        sectionDeps.snacks = snacks;
        sectionDeps.formats = formatsNow;
        return std::make_unique<LockedCoinsSectionModel>(std::move(locks), std::move(sectionDeps), life);
      };
      return new LockedCoinsScreen(std::move(model), formatsNow, section, [](bool) {});
    }
    case CoinView::lock: {
      // The amount field needs its callback before the model exists, and the model is made after
      // the field. This shared slot joins them: it holds null at first, so an amount reported
      // early, for example while the balance is set, is dropped, and it is filled once the model
      // has been created.
      auto report = std::make_shared<LockCoinsModel*>(nullptr);
      auto* amount = new AmountField(formatsNow(), [report](std::optional<std::int64_t> sats) {
        if (*report != nullptr) (*report)->setSats(sats);
      });
      amount->setBalance(BigInt(2'650'000));
      LockCoinsModel::Deps deps;
      // The tip is ready at once; buildCoinScene still waits for the model to have taken it before
      // it types an amount.
      deps.chainTipHeight = [] { return makeReadyFuture(std::optional<std::int64_t>(880'000)); };
      deps.onLock = [](std::int64_t, std::int64_t) {
        return makeReadyFuture(std::shared_ptr<const app::worker::CoinsLockedEvent>());
      };
      deps.close = [](bool) {};
      deps.snacks = scene->snacks->handle();
      deps.formats = formatsNow;
      auto model = std::make_unique<LockCoinsModel>(name, std::move(deps), context.life);
      *report = model.get();
      return new LockCoinsView(std::move(model), formatsNow, amount, [] {});
    }
  }
  return nullptr;
}

SceneInstance buildCoinScene(BuiltInTheme themeId, const std::string& language, CoinView view) {
  const std::function<l10n::Formats()> formats = sceneFormatsNow(language);
  const std::string name = walletNameIn(language);
  auto state = std::make_shared<CoinScene>();
  // These caches do not belong to a single scene, and each scene uses the wallet id "w-demo".
  // Without clearing them, the figures or the name from an earlier scene could show up in this
  // one.
  app::WalletQueryService::clearCaches();
  // Counts the scenes built in this process, so that database names differ: "coins-1" and
  // "coins-config-1", then "coins-2" and so on.
  static int built = 0;
  const std::string suffix = std::to_string(++built);
  auto walletDb = db::Database::open({state->dir.path(), "coins-" + suffix, app::DbService::walletSchemas()});
  auto configDb = db::Database::open({state->dir.path(), "coins-config-" + suffix, app::DbService::configSchemas()});
  // Done before any page is made, so the tab finds its coins on the first read.
  fillCoins(*walletDb, name);
  app::BitcoinWalletService::Options options;
  options.keychain = &state->keychain;
  options.documentsDirectory = state->dir.path();
  state->facade = app::BitcoinWalletService::create(std::move(options));

  auto window = std::make_unique<QWidget>();
  window->setWindowTitle("Quillmoor");
  window->setAutoFillBackground(true);
  // The program's theme is the application's: pages made before they are
  // placed in the window take it as they do there.
  const auto theme = withSharedComponentThemes(*desktopTheme(*builtInThemeData(themeId)));
  applyApplicationTheme(theme);
  applyWindowTheme(window.get(), theme);
  if (sceneRightToLeft(language)) window->setLayoutDirection(Qt::RightToLeft);
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  // The route's lambda takes this plain pointer. State owns the navigator and the navigator owns
  // the route, so capturing state there would close a cycle and keep the scene alive for good.
  CoinScene* scene = state.get();
  state->navigator = std::make_unique<Navigator>(AnyRoute(Route<NoResult>{
      "coins", widgetPage([scene, view, formats, name, walletDb, configDb](const PageContext& context) {
        return coinPage(view, scene, formats, name, context, walletDb, configDb);
      }),
      nullptr}));
  layout->addWidget(new NavigatorView(*state->navigator, window.get()));
  // Only the lock view needs input after it is built. The timer is tied to the window and is
  // dropped if the window goes first.
  if (view == CoinView::lock) {
    QWidget* root = window.get();
    QTimer::singleShot(0, root, [root] {
      // The view has no meta-object of its own: found by its C++ type.
      for (QWidget* child : root->findChildren<QWidget*>()) {
        auto* lock = dynamic_cast<LockCoinsView*>(child);
        if (lock == nullptr) continue;
        // The amount is typed only when the model knows the chain tip, so the picture does not
        // depend on which of the two comes first.
        sceneWaitUntil("the chain tip", [lock] { return lock->model().tipLoaded(); });
        // Typing runs the field's callback, which passes 150'000 sats on to the lock model, well
        // within the balance of 2'650'000 set on the field.
        lock->amountField()->lineEdit()->insert(QStringLiteral("150000"));
      }
    });
  }
  SceneInstance instance;
  // The state has to stay with the window, whose NavigatorView works on the navigator owned by it.
  instance.keep.push_back(state);
  instance.window = std::move(window);
  return instance;
}

// Looks only at the widgets, for labels whose text is cut off; the image is not examined.
std::vector<std::string> checkCoinScene(const QImage& image, QWidget* window) {
  std::vector<std::string> problems;
  (void)image;
  for (const std::string& clipped : testing::clippedLabels(window)) problems.push_back("clipped: " + clipped);
  return problems;
}

}  // namespace

std::vector<Scene> coinScenes() {
  std::vector<Scene> scenes;
  const std::pair<CoinView, const char*> views[] = {{CoinView::tab, "tab"},
                                                    {CoinView::splitDone, "split-done"},
                                                    {CoinView::locked, "locked"},
                                                    {CoinView::lock, "lock"}};
  for (const auto& [view, viewName] : views) {
    for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
      for (const char* language : sceneLanguages()) {
        const std::string sceneName =
            std::string("coins-") + viewName + "-" + std::string(builtInThemeName(theme)) + "-" + language;
        // A copy under a plain name, as a structured binding cannot be captured by a lambda in
        // C++17.
        const CoinView what = view;
        // The tab shows the whole wallet detail screen and gets the larger window; the other three
        // views are single pages.
        const QSize size = what == CoinView::tab ? QSize(1280, 900) : QSize(900, 700);
        scenes.push_back(Scene{sceneName, size, [theme, language, what] { return buildCoinScene(theme, language, what); },
                               checkCoinScene});
      }
    }
  }
  return scenes;
}

}  // namespace qm::ui::screens
