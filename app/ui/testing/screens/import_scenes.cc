// The import screens ("import-…"): the "Add Wallet" sheet, the network card
// on the main and the test network, the confirmation, the progress page
// while transactions are recorded (motion reduced), the five result pages
// and the empty end of a single key's rescan, in Light and Blue Dark One, in the scene languages; the progress
// page also failed (a new import, a rescan that stopped part-way, a resumed
// import; each says when the app tries again), and while nothing answers
// (an import's first seconds and its end, a rescan and a resumed import
// that wait for the network), and a resumed import that waits its turn
// behind another wallet's. The progress page runs over a wallet facade
// whose worker is a stand-in, its import events fed by the scene and what
// the facade hears told by its worker.

#include <QtWidgets/QBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/network_state_test_support.h"
#include "app/ui/core/motion_policy.h"
#include "app/ui/core/navigator.h"
#include "app/ui/core/services.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/motion.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/testing/screens/scene_wallet_service.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/shared_component_themes.h"
#include "app/ui/wallet/import_progress_view.h"
#include "app/ui/wallet/import_result_view.h"
#include "app/ui/wallet/import_sheet_view.h"
#include "app/wallet_worker/lifecycle_messages.h"


namespace qm::ui::screens {

namespace import_scenes {

class ImportDemoPage final : public Page {};

l10n::Formats importFormatsIn(const std::string& language) {
  return sceneFormats(language);
}

void importReduceMotion() {
  auto policy = std::make_shared<MotionPolicy>();
  policy->setEnvironmentAsks(true);
  setApplicationMotionPolicy(policy);
}

QWidget* importWindow(BuiltInTheme theme, const std::string& language) {
  const auto data = withSharedComponentThemes(*desktopTheme(*builtInThemeData(theme)));
  auto* window = new QWidget();
  window->setAutoFillBackground(true);
  if (sceneRightToLeft(language)) window->setLayoutDirection(Qt::RightToLeft);
  applyApplicationTheme(data);
  applyWindowTheme(window, data);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  return window;
}

std::unique_ptr<Navigator> demoNavigator() {
  return std::make_unique<Navigator>(AnyRoute(
      Route<NoResult>{"root", [](const PageContext&) { return std::make_unique<ImportDemoPage>(); }, nullptr}));
}

SceneInstance sheetScene(BuiltInTheme theme, const std::string& language) {
  importReduceMotion();
  std::shared_ptr<Navigator> navigator = demoNavigator();
  auto window = std::unique_ptr<QWidget>(importWindow(theme, language));
  window->layout()->addWidget(new NavigatorView(*navigator));
  auto never = [](Navigator&) { return makeReadyFuture(false); };
  ImportOptionScreens screens{never, never, never, never};
  ImportOptionsBottomSheet::show(*navigator, screens, [language] { return importFormatsIn(language); }, [] {});
  return SceneInstance{{navigator}, std::move(window)};
}

SceneInstance bannerScene(BuiltInTheme theme, const std::string& language) {
  importReduceMotion();
  std::shared_ptr<Navigator> navigator = demoNavigator();
  auto window = std::unique_ptr<QWidget>(importWindow(theme, language));
  auto* column = new QWidget();
  auto* lines = new QVBoxLayout(column);
  lines->setContentsMargins(24, 24, 24, 24);
  lines->setSpacing(16);
  // Each card made again on a change of language, as a form that holds one
  // makes it again when its sentence changes.
  auto card = [language](const char* network, app::NetworkBannerAction action, bool canChooseNetwork) {
    return madeAgainOnLanguageChange(
        [language, network, action, canChooseNetwork]() -> QWidget* {
          const l10n::Catalogue words = importFormatsIn(language).words();
          return new ImportNetworkBanner(words, network, l10n::AppLocalizations(words).importOptionsXprivHint(),
                                         action, canChooseNetwork);
        },
        [] { return QString(); });
  };
  lines->addWidget(card("main", app::NetworkBannerAction::importing, false));
  lines->addWidget(card("test", app::NetworkBannerAction::creating, true));
  lines->addStretch(1);
  auto* pane = new NavigatorView(*navigator);
  auto* split = new QHBoxLayout();
  split->addWidget(column, 1);
  split->addWidget(pane, 1);
  static_cast<QVBoxLayout*>(window->layout())->addLayout(split);
  // The question of the extended key form, written as it writes it.
  std::function<ImportConfirmation()> question = [language] {
    const l10n::Formats now = importFormatsIn(language);
    const l10n::AppLocalizations t(now.words());
    return ImportConfirmation{t.walletFormFirstReceiveAddress(now.ltrDerivationPath("m/0/0")),
                              "mfWxJ45yp2SFn7UciZyNpvDKrzbhyfKrY8",
                              "test",
                              "Savings",
                              {{t.walletFormGapLimit(), now.integer(20)}}};
  };
  ImportConfirmation asked = question();
  asked.again = std::move(question);
  ignore(confirmImportDialog(*navigator, [language] { return importFormatsIn(language); }, std::move(asked)));
  return SceneInstance{{navigator}, std::move(window)};
}

// A started facade over a stand-in worker, its import events fed by the
// scene; stopped when the scene goes.
struct ImportFacadeState : SceneWalletService {
  StreamController<app::worker::WalletMessagePtr> events;
  Lifetime life;
};

// A rescan of the wallet "Savings".
WalletImportRequest demoRescan() {
  WalletImportRequest request;
  request.walletName = "Savings";
  request.gapLimit = 20;
  request.walletId = "w-demo";
  return request;
}

// An import of the demo key into "Savings" (or `given`), started over the
// scene's facade and its event stream; `deps` brings what the scene adds.
std::shared_ptr<WalletImportProgressModel> startedImport(ImportFacadeState& state, const std::string& language,
                                                         WalletImportProgressModel::Deps deps,
                                                         std::optional<WalletImportRequest> given = std::nullopt) {
  importReduceMotion();
  auto facade = state.facade;
  deps.wallet = [facade] { return facade; };
  auto stream = state.events.stream();
  deps.importEvents = [stream](const std::string&) { return stream; };
  deps.formats = [language] { return importFormatsIn(language); };
  WalletImportRequest request;
  if (given) {
    request = std::move(*given);
  } else {
    request.walletName = "Savings";
    request.xpriv = host::secretText("tprvDemoKey");
  }
  auto model = std::make_shared<WalletImportProgressModel>(std::move(request), std::move(deps), state.life.ref());
  ignore(model->start());
  return model;
}

// The progress page of `model` over the scene's facade, in its window.
SceneInstance progressPage(std::shared_ptr<ImportFacadeState> state, std::shared_ptr<WalletImportProgressModel> model,
                           BuiltInTheme theme, const std::string& language) {
  auto window = std::unique_ptr<QWidget>(importWindow(theme, language));
  window->layout()->addWidget(new WalletImportProgressView(std::move(model)));
  return SceneInstance{{std::move(state)}, std::move(window)};
}

SceneInstance progressScene(BuiltInTheme theme, const std::string& language) {
  auto state = std::make_shared<ImportFacadeState>();
  namespace w = app::worker;
  auto model = startedImport(*state, language, {});
  const std::string id = model->walletId().value_or("");
  auto progress = std::make_shared<const w::WalletImportProgressEvent>(
      w::WalletImportProgressKeys{.walletId = id, .phase = "record", .step = wallet::ImportStep::recording,
                                  .progress = 0.62, .addressesFound = 14, .totalAddresses = 14,
                                  .addressesLookedUp = 74, .transactionsProcessed = 38,
                                  .totalTransactions = 120});
  state->events.add(progress);
  for (bool ok : {true, true, false}) {
    state->events.add(std::make_shared<const w::WalletImportUTXOConfirmedEvent>(
        w::WalletImportUTXOConfirmedKeys{id, "demo", 0, ok, std::nullopt}));
  }
  return progressPage(std::move(state), std::move(model), theme, language);
}

// The progress page of a single key's import checking its one address
// while the block explorer takes the requests and answers too slowly: the
// note says so and that the import asks again.
SceneInstance slowExplorerScene(BuiltInTheme theme, const std::string& language) {
  auto state = std::make_shared<ImportFacadeState>();
  namespace w = app::worker;
  app::NetworkStateFacts slow = app::FixedNetworkState::answering();
  slow.sync.explorer = wallet::ServiceAnswer::tooSlow;
  WalletImportProgressModel::Deps deps;
  deps.network = std::make_shared<app::FixedNetworkState>(slow);
  WalletImportRequest key;
  key.walletName = "Savings";
  key.wif = host::secretText("cDemoWifKey");
  key.gapLimit = 1;
  auto model = startedImport(*state, language, std::move(deps), std::move(key));
  const std::string id = model->walletId().value_or("");
  state->events.add(std::make_shared<const w::WalletImportProgressEvent>(
      w::WalletImportProgressKeys{.walletId = id, .phase = "scan", .step = wallet::ImportStep::discovering,
                                  .progress = 0.1, .totalAddresses = 1}));
  return progressPage(std::move(state), std::move(model), theme, language);
}

// What failed: a new import, a rescan from the wallet's menu, or the resume
// of an import whose history was never checked.
enum class FailedAct { import, rescan, resume };

// The progress page of a new import the facade never started, as the
// device's keychain could not store what it owes: nothing was made.
SceneInstance notStoredScene(BuiltInTheme theme, const std::string& language) {
  auto state = std::make_shared<ImportFacadeState>();
  namespace w = app::worker;
  WalletImportProgressModel::Deps deps;
  deps.retryImport = [](WalletImportRequest) {};
  deps.close = [] {};
  auto model = startedImport(*state, language, std::move(deps));
  w::WalletImportCompletedKeys notStarted;
  notStarted.walletId = model->walletId().value_or("");
  notStarted.success = false;
  notStarted.error = "The import was not started: the keychain did not store its pending entry: the keychain is locked";
  notStarted.errorCode = app::ErrorCode::importNotStored;
  state->events.add(std::make_shared<const w::WalletImportCompletedEvent>(notStarted));
  return progressPage(std::move(state), std::move(model), theme, language);
}

// The progress page after the import failed: the wallet was made, then the
// explorer could not be reached while its history was checked (or, by
// `code`, it answered the lookup with an error, or took it and answered too
// slowly); the facade heard it too, and tries it again by itself once its
// back-off ends. As a rescan
// from the wallet's menu, it stopped part-way: named as a rescan, with what
// it recorded kept. As a resume, it joined the facade's own resume of a
// history owed since the wallet was made while nothing answered.
SceneInstance failedScene(BuiltInTheme theme, const std::string& language, FailedAct act,
                          app::ErrorCode code = app::ErrorCode::chainServiceUnreachable) {
  const bool answered = code == app::ErrorCode::chainServiceAnsweredError;
  auto state = std::make_shared<ImportFacadeState>();
  namespace w = app::worker;
  const bool rescan = act == FailedAct::rescan;
  if (act == FailedAct::resume) {
    auto network = std::make_shared<app::FixedNetworkState>(app::FixedNetworkState::offline());
    state->facade->setNetworkState(network);
    state->facade->resumeWalletImport(20, "w-demo", "Savings");
    network->set(app::FixedNetworkState::answering());
    sceneWaitUntil("the facade to resume what it owes", [&] { return state->facade->importRunning("w-demo"); });
  }
  WalletImportProgressModel::Deps deps;
  deps.retryImport = [](WalletImportRequest) {};
  deps.close = [] {};
  auto model = startedImport(*state, language, std::move(deps),
                             act != FailedAct::import ? std::optional<WalletImportRequest>(demoRescan()) : std::nullopt);
  const std::string id = model->walletId().value_or("");
  state->events.add(std::make_shared<const w::WalletImportProgressEvent>(
      rescan ? w::WalletImportProgressKeys{.walletId = id, .phase = "record", .step = wallet::ImportStep::recording,
                                           .progress = 0.7, .addressesFound = 4, .totalAddresses = 4,
                                           .addressesLookedUp = 64, .transactionsProcessed = 12,
                                           .totalTransactions = 30}
             : w::WalletImportProgressKeys{.walletId = id, .phase = "setup", .step = wallet::ImportStep::discovering,
                                           .progress = 0.1}));
  w::WalletImportCompletedKeys failed;
  failed.walletId = id;
  failed.success = false;
  failed.error = answered ? "DataSourceException: Could not check the history of mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef "
                            "(address: mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef)\nCaused by: Exception: Failed to get "
                            "confirmed history: 500"
                          : "DataSourceException: Error getting confirmed transaction history (max retries exceeded)";
  failed.errorCode = code;
  failed.walletKept = true;
  state->events.add(std::make_shared<const w::WalletImportCompletedEvent>(failed));
  state->importFailedKeepingWallet(id);
  return progressPage(std::move(state), std::move(model), theme, language);
}

// The progress page of the resume of an import whose history was never
// checked, joined while the worker holds it back behind the import of
// another wallet ("Daily"), which runs first.
SceneInstance queuedScene(BuiltInTheme theme, const std::string& language) {
  auto state = std::make_shared<ImportFacadeState>();
  auto network = std::make_shared<app::FixedNetworkState>(app::FixedNetworkState::offline());
  state->facade->setNetworkState(network);
  state->facade->resumeWalletImport(20, "w-demo", "Savings");
  const std::string ahead =
      state->facade->startWalletImport(20, {}, "Daily", std::nullopt, host::secretText("tprvDemoAhead"));
  network->set(app::FixedNetworkState::answering());
  sceneWaitUntil("the facade to resume what it owes", [&] { return state->facade->importRunning("w-demo"); });
  state->importQueued("w-demo", ahead);
  WalletImportProgressModel::Deps deps;
  deps.retryImport = [](WalletImportRequest) {};
  deps.close = [] {};
  auto model = startedImport(*state, language, std::move(deps), demoRescan());
  return progressPage(std::move(state), std::move(model), theme, language);
}

// The progress page of an import started while the network is offline.
enum class OfflineStage {
  // Its first seconds: the wallet is being made, no lookup is announced.
  making,
  // The worker made the wallet and looked nothing up: the page is a success
  // that says the history is checked once the explorer answers.
  made,
  // That page while the header service answers and the block explorer is
  // too slow: it says what the history waits for.
  madeExplorerSlow,
  // That page once the network answered while it was shown: the facade
  // looked the history up by itself, and the page says it is checked.
  madeChecked,
  // A rescan: the facade keeps it owed while nothing answers, and the page
  // says it runs by itself once the explorer answers.
  rescan,
  // The resume of an import whose history was never checked (the wallet was
  // made while nothing answered): it waits as a rescan does, named as what
  // it is.
  resume,
};

SceneInstance offlineScene(BuiltInTheme theme, const std::string& language, OfflineStage stage) {
  auto state = std::make_shared<ImportFacadeState>();
  namespace w = app::worker;
  WalletImportProgressModel::Deps deps;
  deps.retryImport = [](WalletImportRequest) {};
  deps.close = [] {};
  deps.openWallet = [](const std::string&) {};
  deps.popToFirst = [] {};
  deps.nothingAnswers = [] { return true; };
  auto network = std::make_shared<app::FixedNetworkState>(app::FixedNetworkState::offline());
  deps.network = network;
  state->facade->setNetworkState(network);
  // The history the wallet was made without, owed since.
  if (stage == OfflineStage::resume) state->facade->resumeWalletImport(20, "w-demo", "Savings");
  const bool named = stage == OfflineStage::rescan || stage == OfflineStage::resume;
  auto model = startedImport(*state, language, std::move(deps),
                             named ? std::optional<WalletImportRequest>(demoRescan()) : std::nullopt);
  const std::string id = model->walletId().value_or("");
  const bool made =
      stage == OfflineStage::made || stage == OfflineStage::madeExplorerSlow || stage == OfflineStage::madeChecked;
  if (made) {
    state->events.add(std::make_shared<const w::WalletImportProgressEvent>(
        w::WalletImportProgressKeys{.walletId = id, .phase = "setup", .step = wallet::ImportStep::opening,
                                    .progress = 0.1}));
    w::WalletImportCompletedKeys madeKeys;
    madeKeys.walletId = id;
    madeKeys.success = true;
    madeKeys.historyDeferred = true;
    state->events.add(std::make_shared<const w::WalletImportCompletedEvent>(madeKeys));
    // The facade heard it too: the wallet owes its history.
    state->importCompleted(id, true);
  }
  if (stage == OfflineStage::madeExplorerSlow) {
    app::NetworkStateFacts slow = app::FixedNetworkState::answering();
    slow.sync.explorer = wallet::ServiceAnswer::tooSlow;
    network->set(slow);
  }
  if (stage == OfflineStage::madeChecked) {
    // The facade looks the history up once the explorer answers, and the
    // look-up ends.
    network->set(app::FixedNetworkState::answering());
    state->importCompleted(id, false);
  }
  return progressPage(std::move(state), std::move(model), theme, language);
}

ImportResult demoResult(app::ImportOutcome outcome) {
  ImportResult r;
  r.walletId = "w-demo";
  r.walletName = "Savings";
  r.networkType = "test";
  r.source = app::WalletImportSource::mnemonic;
  r.gapLimit = 20;
  r.balance = 0;
  // A phrase scanned on its three chains up to the gap limit.
  r.addressesLookedUp = 60;
  switch (outcome) {
    case app::ImportOutcome::restored:
      r.addressCount = 6;
      r.addressesLookedUp = 66;
      r.transactionCount = 42;
      r.utxoCount = 5;
      r.balance = 1'254'300;
      break;
    case app::ImportOutcome::empty: break;
    case app::ImportOutcome::historyNotImported:
      r.addressCount = 3;
      r.refusedCount = 2;
      r.balance = std::nullopt;
      break;
    case app::ImportOutcome::incomplete:
      r.addressCount = 4;
      r.transactionCount = 10;
      r.transactionsFailed = 3;
      // The longest of its explanations: the explorer answered, with errors.
      r.missCause = wallet::ImportMissCause::answeredError;
      r.utxoCount = 2;
      r.balance = 48'000;
      break;
    case app::ImportOutcome::upToDate:
      r.source = app::WalletImportSource::rescan;
      r.addressCount = 2;
      r.transactionsSkipped = 5;
      r.balance = 9'000;
      break;
  }
  return r;
}

// `result`: the demo result of the outcome when none.
SceneInstance resultScene(BuiltInTheme theme, const std::string& language, app::ImportOutcome outcome,
                          std::optional<ImportResult> result = std::nullopt) {
  importReduceMotion();
  auto life = std::make_shared<Lifetime>();
  WalletImportCompleteModel::Deps deps;
  deps.formats = [language] { return importFormatsIn(language); };
  deps.explore = [](const std::string&, const std::string&) {};
  deps.popToFirst = [] {};
  auto window = std::unique_ptr<QWidget>(importWindow(theme, language));
  window->layout()->addWidget(new WalletImportCompleteView(
      std::make_unique<WalletImportCompleteModel>(result ? *result : demoResult(outcome), std::move(deps),
                                                  life->ref())));
  return SceneInstance{{life}, std::move(window)};
}

std::vector<std::string> checkImport(const QImage&, QWidget* window) {
  std::vector<std::string> problems;
  for (const std::string& clipped : testing::clippedLabels(window)) problems.push_back("clipped: " + clipped);
  return problems;
}

std::vector<Scene> allScenes() {
  std::vector<Scene> scenes;
  const std::pair<app::ImportOutcome, const char*> outcomes[] = {
      {app::ImportOutcome::restored, "restored"},
      {app::ImportOutcome::empty, "empty"},
      {app::ImportOutcome::historyNotImported, "not-imported"},
      {app::ImportOutcome::incomplete, "incomplete"},
      {app::ImportOutcome::upToDate, "up-to-date"},
  };
  for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
    for (const char* language : sceneLanguages()) {
      const std::string suffix = std::string(builtInThemeName(theme)) + "-" + language;
      scenes.push_back(Scene{"import-sheet-" + suffix, QSize(720, 640),
                             [theme, language] { return sheetScene(theme, language); }, checkImport});
      scenes.push_back(Scene{"import-banner-" + suffix, QSize(1100, 640),
                             [theme, language] { return bannerScene(theme, language); }, checkImport});
      scenes.push_back(Scene{"import-progress-" + suffix, QSize(560, 900),
                             [theme, language] { return progressScene(theme, language); }, checkImport});
      scenes.push_back(Scene{"import-failed-" + suffix, QSize(560, 700),
                             [theme, language] { return failedScene(theme, language, FailedAct::import); },
                             checkImport});
      scenes.push_back(Scene{"import-failed-answered-" + suffix, QSize(560, 700),
                             [theme, language] {
                               return failedScene(theme, language, FailedAct::import,
                                                  app::ErrorCode::chainServiceAnsweredError);
                             },
                             checkImport});
      scenes.push_back(Scene{"import-failed-slow-" + suffix, QSize(560, 700),
                             [theme, language] {
                               return failedScene(theme, language, FailedAct::import, app::ErrorCode::chainServiceSlow);
                             },
                             checkImport});
      scenes.push_back(Scene{"import-progress-explorer-slow-" + suffix, QSize(560, 900),
                             [theme, language] { return slowExplorerScene(theme, language); }, checkImport});
      scenes.push_back(Scene{"import-not-stored-" + suffix, QSize(560, 700),
                             [theme, language] { return notStoredScene(theme, language); }, checkImport});
      scenes.push_back(Scene{"import-resume-failed-" + suffix, QSize(560, 700),
                             [theme, language] { return failedScene(theme, language, FailedAct::resume); },
                             checkImport});
      scenes.push_back(Scene{"import-resume-queued-" + suffix, QSize(560, 900),
                             [theme, language] { return queuedScene(theme, language); }, checkImport});
      scenes.push_back(Scene{"import-offline-making-" + suffix, QSize(560, 700),
                             [theme, language] { return offlineScene(theme, language, OfflineStage::making); },
                             checkImport});
      scenes.push_back(Scene{"import-offline-" + suffix, QSize(560, 700),
                             [theme, language] { return offlineScene(theme, language, OfflineStage::made); },
                             checkImport});
      scenes.push_back(Scene{"import-offline-explorer-slow-" + suffix, QSize(560, 700),
                             [theme, language] {
                               return offlineScene(theme, language, OfflineStage::madeExplorerSlow);
                             },
                             checkImport});
      scenes.push_back(Scene{"import-offline-checked-" + suffix, QSize(560, 700),
                             [theme, language] { return offlineScene(theme, language, OfflineStage::madeChecked); },
                             checkImport});
      scenes.push_back(Scene{"import-offline-rescan-" + suffix, QSize(560, 700),
                             [theme, language] { return offlineScene(theme, language, OfflineStage::rescan); },
                             checkImport});
      scenes.push_back(Scene{"import-offline-resume-" + suffix, QSize(560, 700),
                             [theme, language] { return offlineScene(theme, language, OfflineStage::resume); },
                             checkImport});
      scenes.push_back(Scene{"import-rescan-failed-" + suffix, QSize(560, 700),
                             [theme, language] { return failedScene(theme, language, FailedAct::rescan); },
                             checkImport});
      for (const auto& [outcome, name] : outcomes) {
        const app::ImportOutcome shown = outcome;
        scenes.push_back(Scene{"import-result-" + std::string(name) + "-" + suffix, QSize(560, 900),
                               [theme, language, shown] { return resultScene(theme, language, shown); },
                               checkImport});
      }
      // A rescan of a single key that found nothing: its page speaks of one
      // address, with no derivation scheme and no gap limit.
      scenes.push_back(Scene{"import-result-empty-key-rescan-" + suffix, QSize(560, 900),
                             [theme, language] {
                               ImportResult keyRescan = demoResult(app::ImportOutcome::empty);
                               keyRescan.source = app::WalletImportSource::rescan;
                               keyRescan.singleKey = true;
                               keyRescan.gapLimit = 1;
                               keyRescan.addressesLookedUp = 1;
                               return resultScene(theme, language, app::ImportOutcome::empty, keyRescan);
                             },
                             checkImport});
    }
  }
  return scenes;
}

}  // namespace import_scenes

std::vector<Scene> importScenes() { return import_scenes::allScenes(); }

}  // namespace qm::ui::screens
