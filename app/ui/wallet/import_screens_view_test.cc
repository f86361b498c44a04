#include <gtest/gtest.h>

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/network_state_test_support.h"
#include "app/services/wallet_worker_launcher.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/navigator.h"
#include "app/ui/core/services.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/style/style_parts.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/language_check.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/wallet/import_progress_view.h"
#include "app/ui/wallet/import_result_view.h"
#include "app/ui/wallet/import_screen_routes.h"
#include "app/ui/wallet/import_sheet_view.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"

// Qt's keyword macro would rename the fake worker's member.
#pragma push_macro("emit")
#undef emit
#include "app/services/facade_test_support.h"
#include "app/services/wallet_bridge_test_support.h"
#include "testing/fake_wallet_worker.h"

namespace qm::ui {
namespace {

using testing::unnamedControls;
using testing::waitUntil;

l10n::Formats importScreensEnglish() {
  return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en"));
}

class ImportRootPage final : public Page {};

// A pane with its view over a started wallet facade whose worker answers
// nothing but its start.
struct PaneRig {
  PaneRig()
      : keychain(std::make_shared<host::InMemorySecureStorage>()),
        navigator(AnyRoute(Route<NoResult>{"root", [](const PageContext&) { return std::make_unique<ImportRootPage>(); },
                                           nullptr})),
        view(navigator),
        snacks(SnackQueue::create()) {
    view.resize(640, 720);
    view.show();
  }
  ~PaneRig() {
    if (facade && facade->isInitialized()) {
      bool stopped = false;
      auto down = [](std::shared_ptr<app::BitcoinWalletService> f, bool* done) -> Future<void> {
        co_await f->shutdown();
        *done = true;
      }(facade, &stopped);
      EXPECT_TRUE(waitUntil([&] { return stopped; }));
    }
  }
  void startFacade() {
    app::BitcoinWalletService::Options options = app::testing::facadeOptionsOver(*keychain, documents.path(), fake);
    facade = app::BitcoinWalletService::create(std::move(options));
    ignore(facade->initialize(nullptr, "test"));
    ASSERT_TRUE(waitUntil([&] { return facade->isInitialized(); }));
    services.provide<app::BitcoinWalletService>(facade);
  }
  ImportScreenParts parts() { return ImportScreenParts{&services, keychain, snacks->handle(), importScreensEnglish, nullptr, openWallet}; }
  QWidget* topPage() const {
    auto* page = dynamic_cast<WidgetPage*>(navigator.top().page());
    return page != nullptr ? page->widget() : nullptr;
  }
  void key(QWidget* to, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(to, &press);
  }
  // The buttons of the dialog on top, by their text.
  QPushButton* dialogButton(const QString& text) const {
    for (QPushButton* b : view.findChildren<QPushButton*>()) {
      if (b->isVisible() && b->text() == text) return b;
    }
    return nullptr;
  }

  db::testing::TempDir documents;
  std::shared_ptr<host::InMemorySecureStorage> keychain;
  qm::testing::FakeWalletWorker fake;
  std::shared_ptr<app::BitcoinWalletService> facade;
  Services services;
  Navigator navigator;
  NavigatorView view;
  std::shared_ptr<SnackQueue> snacks;
  std::vector<std::string> opened;
  std::function<void(const std::string&)> openWallet = [this](const std::string& id) { opened.push_back(id); };
};

TEST(ImportProgressView, LeavingGoesThroughTheDialog) {
  struct Case {
    const char* name;
    bool escape;
  };
  const Case cases[] = {{"the close button", false}, {"Escape", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaneRig rig;
    rig.startFacade();
    WalletImportRequest request;
    request.walletName = "Savings";
    request.xpriv = host::secretText("tprvSecretKey");
    RunImport run = runImportOn(rig.navigator, rig.parts());
    bool finished = false;
    auto following = [](RunImport r, WalletImportRequest q, bool* done) -> Future<void> {
      co_await r(std::move(q));
      *done = true;
    }(run, std::move(request), &finished);
    ASSERT_TRUE(waitUntil([&] { return rig.navigator.depth() == 2; }));
    auto* page = dynamic_cast<WalletImportProgressView*>(rig.topPage());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->model().walletId().has_value(); }));
    EXPECT_EQ(unnamedControls(page), std::vector<std::string>{});
    const std::string id = *page->model().walletId();

    auto leave = [&] {
      if (c.escape) {
        rig.key(page, Qt::Key_Escape);
      } else {
        page->leadingButton()->click();
      }
    };
    leave();
    ASSERT_TRUE(waitUntil([&] { return rig.dialogButton("Stay") != nullptr; }));
    EXPECT_EQ(unnamedControls(&rig.view), std::vector<std::string>{});
    rig.dialogButton("Stay")->click();
    ASSERT_TRUE(waitUntil([&] { return rig.navigator.depth() == 2; }));
    EXPECT_EQ(rig.navigator.top().name(), "import-progress");

    leave();
    ASSERT_TRUE(waitUntil([&] { return rig.dialogButton("Leave") != nullptr; }));
    rig.dialogButton("Leave")->click();
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(rig.navigator.depth(), 1u);
    EXPECT_TRUE(rig.facade->isImportPending(id)) << "the import goes on";
  }
}

// An import made offline: from the first frame no lookup is shown (no ring,
// no counts); once the worker reports the wallet made, the page is a
// success: the green mark and its heading, no failure view, Open Wallet
// first and filled, Done beside it leaving the flow, no Try again.
TEST(ImportProgressView, AnImportMadeOfflineEndsAsASuccessWithOpenWalletFirst) {
  PaneRig rig;
  rig.startFacade();
  Lifetime life;
  int poppedToFirst = 0;
  WalletImportProgressModel::Deps deps;
  deps.wallet = [facade = rig.facade] { return facade; };
  deps.keychain = rig.keychain.get();
  deps.formats = importScreensEnglish;
  deps.nothingAnswers = [] { return true; };
  deps.openWallet = rig.openWallet;
  deps.popToFirst = [&poppedToFirst] { ++poppedToFirst; };
  deps.retryImport = [](WalletImportRequest) { ADD_FAILURE() << "no retry of a wallet that was made"; };
  WalletImportRequest request;
  request.walletName = "Savings";
  request.xpriv = host::secretText("tprvSecretKey");
  auto model = std::make_shared<WalletImportProgressModel>(std::move(request), std::move(deps), life.ref());
  WalletImportProgressView page(model);
  page.resize(560, 900);
  EXPECT_FALSE(page.ring()->isVisibleTo(&page)) << "the first frame shows no lookup";
  EXPECT_FALSE(page.statsRow()->isVisibleTo(&page));
  page.show();
  ASSERT_TRUE(waitUntil([&] { return model->walletId().has_value(); }));
  EXPECT_FALSE(page.ring()->isVisibleTo(&page));
  EXPECT_FALSE(page.waitsView()->isVisibleTo(&page));
  EXPECT_EQ(page.titleLine()->text().toStdString(), "Importing Wallet");
  ValueMapBuilder made;
  made.set("walletId", Value(*model->walletId()));
  made.set("success", Value(true));
  made.set("addressCount", Value(0));
  made.set("transactionCount", Value(0));
  made.set("historyDeferred", Value(true));
  rig.fake.emit(qm::testing::FakeWalletWorker::message("WalletImportCompleted", std::move(made).build()));
  ASSERT_TRUE(waitUntil([&] { return page.waitsView()->isVisibleTo(&page); }));
  EXPECT_FALSE(page.retryButton()->isVisibleTo(&page));
  EXPECT_FALSE(page.backButton()->isVisibleTo(&page)) << "the failure view is not shown";
  EXPECT_EQ(page.waitsTitleLine()->text().toStdString(), "Wallet Added");
  EXPECT_EQ(page.titleLine()->text().toStdString(), "Wallet Added") << "the bar names the page's end";
  EXPECT_EQ(page.accessibleName().toStdString(), "Wallet Added");
  EXPECT_EQ(page.waitsKeptLine()->text().toStdString(),
            "\u2068Savings\u2069 is in your wallet list with its key. Its history is checked once WhatsOnChain answers.");
  QPushButton* open = page.openWalletButton();
  QPushButton* done = page.waitsBackButton();
  ASSERT_TRUE(open->isVisibleTo(&page));
  EXPECT_EQ(open->text().toStdString(), "Open Wallet");
  EXPECT_EQ(detail::kindOf(open), "button.filled");
  EXPECT_EQ(done->text().toStdString(), "Done");
  EXPECT_EQ(detail::kindOf(done), "button.outlined");
  EXPECT_LT(open->mapTo(&page, QPoint()).x(), done->mapTo(&page, QPoint()).x()) << "Open Wallet comes first";
  EXPECT_EQ(unnamedControls(&page), std::vector<std::string>{});
  open->click();
  EXPECT_EQ(rig.opened, std::vector<std::string>{*model->walletId()});
  done->click();
  EXPECT_EQ(poppedToFirst, 1);
}

// The desktop shell's wallets pane, with its view, over a started wallet
// facade whose worker answers nothing but its start; the network's one
// state, as the facade reads it, set by the test. What the shell last told
// its listeners the breadcrumb reads is kept.
struct ShellPaneRig {
  ShellPaneRig() : keychain(std::make_shared<host::InMemorySecureStorage>()), snacks(SnackQueue::create()) {
    app::BitcoinWalletService::Options options = app::testing::facadeOptionsOver(*keychain, documents.path(), fake);
    facade = app::BitcoinWalletService::create(std::move(options));
    facade->setNetworkState(network);
    ignore(facade->initialize(nullptr, "test"));
    EXPECT_TRUE(waitUntil([&] { return facade->isInitialized(); }));
    services.provide<app::BitcoinWalletService>(facade);
    DesktopShellModel::Deps deps;
    deps.routes.wallets = [](const PageContext&, DesktopShellModel&) { return std::make_unique<ImportRootPage>(); };
    deps.loadWallets = [] { return makeReadyFuture(std::vector<app::WalletInfo>()); };
    deps.catalogue = [] { return *l10n::catalogueNamed("en"); };
    deps.snacks = snacks->handle();
    shell = std::make_unique<DesktopShellModel>(std::move(deps));
    shell->start();
    shell->go("wallets");
    told = shell->addListener([this] { breadcrumb = shell->titleFor(*l10n::catalogueNamed("en"), "wallets").second; });
    view = std::make_unique<NavigatorView>(*shell->builtPane("wallets"));
    view->resize(640, 720);
    view->show();
  }
  ~ShellPaneRig() {
    view.reset();
    shell->removeListener(told);
    shell.reset();
    if (facade && facade->isInitialized()) {
      bool stopped = false;
      auto down = [](std::shared_ptr<app::BitcoinWalletService> f, bool* done) -> Future<void> {
        co_await f->shutdown();
        *done = true;
      }(facade, &stopped);
      EXPECT_TRUE(waitUntil([&] { return stopped; }));
    }
  }
  Navigator& pane() { return *shell->builtPane("wallets"); }
  void open(WalletImportRequest request) {
    ImportScreenParts parts{&services, keychain, snacks->handle(), importScreensEnglish, nullptr, nullptr};
    ignore(pane().push(importProgressRoute(parts, std::move(request))));
  }
  WalletImportProgressView* page() {
    auto* top = dynamic_cast<WidgetPage*>(pane().top().page());
    return top != nullptr ? dynamic_cast<WalletImportProgressView*>(top->widget()) : nullptr;
  }
  WalletImportCompleteView* resultPage() {
    auto* top = dynamic_cast<WidgetPage*>(pane().top().page());
    return top != nullptr ? dynamic_cast<WalletImportCompleteView*>(top->widget()) : nullptr;
  }
  // The page an import ends on (its result) shows, titled `title`, and the
  // breadcrumb names it alike.
  void expectResultNamed(const std::string& title) {
    ASSERT_TRUE(waitUntil([&] { return resultPage() != nullptr; })) << "no result page";
    EXPECT_EQ(resultPage()->model().pageTitle(), title);
    auto* heading = resultPage()->findChild<QLabel*>("importOutcomeTitle");
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text().toStdString(), title) << "the heading names the state the page's bar names";
    EXPECT_EQ(shell->titleFor(*l10n::catalogueNamed("en"), "wallets"),
              (std::pair<std::string, std::string>{"Wallets", title}));
    EXPECT_TRUE(waitUntil([&] { return breadcrumb == title; })) << "the breadcrumb drawn reads " << breadcrumb;
  }
  // The page's bar reads `title`, the breadcrumb names it alike, and the
  // shell has told its listeners so (the toolbar draws it).
  void expectNamed(const std::string& title) {
    ASSERT_TRUE(waitUntil([&] { return page() != nullptr && page()->titleLine()->text().toStdString() == title; }))
        << "the page's bar reads " << (page() != nullptr ? page()->titleLine()->text().toStdString() : "(no page)");
    EXPECT_EQ(shell->titleFor(*l10n::catalogueNamed("en"), "wallets"),
              (std::pair<std::string, std::string>{"Wallets", title}));
    EXPECT_TRUE(waitUntil([&] { return breadcrumb == title; })) << "the breadcrumb drawn reads " << breadcrumb;
  }
  void emitCompleted(const std::string& walletId, bool success, bool kept, bool deferred = false,
                     std::int64_t recorded = 0, std::int64_t failed = 0) {
    ValueMapBuilder keys;
    keys.set("walletId", Value(walletId));
    keys.set("success", Value(success));
    if (!success) keys.set("error", Value("scan broke"));
    keys.set("addressCount", Value(kept ? 1 : 0));
    keys.set("transactionCount", Value(recorded));
    keys.set("transactionsFailed", Value(failed));
    keys.set("walletKept", Value(kept));
    keys.set("historyDeferred", Value(deferred));
    fake.emit(qm::testing::FakeWalletWorker::message("WalletImportCompleted", std::move(keys).build()));
  }
  std::string walletId() {
    EXPECT_TRUE(waitUntil([&] { return page() != nullptr && page()->model().walletId().has_value(); }));
    return page() != nullptr ? page()->model().walletId().value_or("") : "";
  }
  // A wallet made while nothing answered: its history is owed.
  std::string owedWallet() {
    network->set(app::FixedNetworkState::offline());
    const std::string id =
        facade->startWalletImport(20, {}, "Savings", std::nullopt, host::secretText("tprvOwed"), /*deferHistory=*/true);
    EXPECT_TRUE(waitUntil([&] { return facade->importRunning(id); }));
    emitCompleted(id, true, true, /*deferred=*/true);
    EXPECT_TRUE(waitUntil([&] { return !facade->importRunning(id) && facade->historyOwed(id); }));
    return id;
  }

  db::testing::TempDir documents;
  std::shared_ptr<host::InMemorySecureStorage> keychain;
  qm::testing::FakeWalletWorker fake;
  std::shared_ptr<app::BitcoinWalletService> facade;
  std::shared_ptr<app::FixedNetworkState> network =
      std::make_shared<app::FixedNetworkState>(app::FixedNetworkState::answering());
  Services services;
  std::shared_ptr<SnackQueue> snacks;
  std::unique_ptr<DesktopShellModel> shell;
  std::uint64_t told = 0;
  std::string breadcrumb;
  std::unique_ptr<NavigatorView> view;
};

// The breadcrumb above an import's page names what the page's bar names,
// in each state of each act: a new import, its result page, its wallet
// added while nothing answers, its failure; a resume, one that waits for
// the block explorer and then runs, its failure; a rescan, one that waits,
// its failure.
TEST(ImportProgressView, TheBreadcrumbNamesWhatThePagesTitleNamesInEachState) {
  struct Case {
    const char* name;
    std::function<void(ShellPaneRig&)> run;
  };
  const auto rescanOf = [](const std::string& walletId) {
    WalletImportRequest request;
    request.walletName = "Savings";
    request.gapLimit = 20;
    request.walletId = walletId;
    return request;
  };
  const auto newImport = [] {
    WalletImportRequest request;
    request.walletName = "Savings";
    request.xpriv = host::secretText("tprvSecretKey");
    return request;
  };
  const Case cases[] = {
      {"a new import, then its failure",
       [&](ShellPaneRig& rig) {
         rig.open(newImport());
         rig.expectNamed("Importing Wallet");
         rig.emitCompleted(rig.walletId(), false, false);
         rig.expectNamed("Import Failed");
       }},
      {"a new import that ends whole, on its result page",
       [&](ShellPaneRig& rig) {
         rig.open(newImport());
         rig.expectNamed("Importing Wallet");
         rig.emitCompleted(rig.walletId(), true, true, false, /*recorded=*/2);
         rig.expectResultNamed("Wallet Restored");
       }},
      {"a new import that ends with transactions missing, on its result page",
       [&](ShellPaneRig& rig) {
         rig.open(newImport());
         rig.expectNamed("Importing Wallet");
         rig.emitCompleted(rig.walletId(), true, true, false, /*recorded=*/1, /*failed=*/2);
         rig.expectResultNamed("Import Incomplete");
       }},
      {"a new import whose wallet is added while nothing answers",
       [&](ShellPaneRig& rig) {
         rig.open(newImport());
         rig.expectNamed("Importing Wallet");
         rig.emitCompleted(rig.walletId(), true, true, /*deferred=*/true);
         rig.expectNamed("Wallet Added");
       }},
      {"a resume, then its failure",
       [&](ShellPaneRig& rig) {
         const std::string id = rig.owedWallet();
         rig.network->set(app::FixedNetworkState::answering());
         ASSERT_TRUE(waitUntil([&] { return rig.facade->importRunning(id); }));
         rig.open(rescanOf(id));
         rig.expectNamed("Resuming Import");
         rig.emitCompleted(id, false, true);
         rig.expectNamed("Import Failed");
       }},
      {"a resume that waits for the explorer, then runs",
       [&](ShellPaneRig& rig) {
         const std::string id = rig.owedWallet();
         rig.open(rescanOf(id));
         rig.expectNamed("Import Waits for WhatsOnChain");
         rig.network->set(app::FixedNetworkState::answering());
         rig.expectNamed("Resuming Import");
       }},
      {"a rescan, then its failure",
       [&](ShellPaneRig& rig) {
         rig.open(rescanOf("w-checked"));
         rig.expectNamed("Rescanning History");
         rig.emitCompleted("w-checked", false, true);
         rig.expectNamed("Rescan Failed");
       }},
      {"a rescan that waits for the explorer",
       [&](ShellPaneRig& rig) {
         rig.network->set(app::FixedNetworkState::offline());
         rig.open(rescanOf("w-checked"));
         rig.expectNamed("Rescan Waits for WhatsOnChain");
       }},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellPaneRig rig;
    c.run(rig);
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(std::size(cases)));
}

TEST(ImportProgressView, FinishReplacesThePageWithTheResult) {
  PaneRig rig;
  rig.startFacade();
  WalletImportRequest request;
  request.walletName = "Savings";
  request.wif = host::secretText("cSecretWif");
  request.gapLimit = 1;
  bool finished = false;
  auto following = [](RunImport r, WalletImportRequest q, bool* done) -> Future<void> {
    co_await r(std::move(q));
    *done = true;
  }(runImportOn(rig.navigator, rig.parts()), std::move(request), &finished);
  ASSERT_TRUE(waitUntil([&] { return rig.navigator.depth() == 2; }));
  auto* page = dynamic_cast<WalletImportProgressView*>(rig.topPage());
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(waitUntil([&] { return page->model().walletId().has_value(); }));
  const std::string id = *page->model().walletId();
  ValueMapBuilder completed;
  completed.set("walletId", Value(id));
  completed.set("success", Value(true));
  completed.set("addressCount", Value(0));
  completed.set("transactionCount", Value(0));
  rig.fake.emit(qm::testing::FakeWalletWorker::message("WalletImportCompleted", std::move(completed).build()));
  ASSERT_TRUE(waitUntil([&] { return rig.navigator.top().name() == "import-result"; }));
  EXPECT_EQ(rig.navigator.depth(), 2u) << "replaced, not pushed";
  EXPECT_FALSE(finished);
  auto* result = dynamic_cast<WalletImportCompleteView*>(rig.topPage());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->model().outcome(), app::ImportOutcome::empty);
  EXPECT_EQ(unnamedControls(result), std::vector<std::string>{});
  ASSERT_FALSE(result->buttons().empty());
  EXPECT_EQ(result->buttons()[0]->text(), "Keep Wallet");
  result->buttons()[0]->click();
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  EXPECT_EQ(rig.navigator.depth(), 1u);
}

// The question that guards leaving a running import, and the page under
// it, follow a change of language while open; the question stays open. (The
// question before removing an empty import is the same card, over a page
// this rig cannot reach: its model's test checks it writes itself again.)
TEST(ImportScreensLanguage, AnOpenQuestionFollowsAChangeOfLanguage) {
  // Before the rig: its pages ask for the language until the rig is gone,
  // and its end waits on the event loop, where a page may still render.
  std::string language = "en";
  PaneRig rig;
  rig.startFacade();
  ImportScreenParts parts = rig.parts();
  parts.formats = [&language] {
    return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
  };
  WalletImportRequest request;
  request.walletName = "Savings";
  request.xpriv = host::secretText("tprvSecretKey");
  ignore(runImportOn(rig.navigator, parts)(std::move(request)));
  ASSERT_TRUE(waitUntil([&] { return rig.navigator.depth() == 2; }));
  auto* page = dynamic_cast<WalletImportProgressView*>(rig.topPage());
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(waitUntil([&] { return page->model().walletId().has_value(); }));
  auto stay = [&language] { return fromUtf8(l10n::AppLocalizations(*l10n::catalogueNamed(language)).walletImportStay()); };
  page->leadingButton()->click();
  ASSERT_TRUE(waitUntil([&] { return rig.dialogButton(stay()) != nullptr; }));
  const testing::LanguageProbe probe(&rig.view);
  ASSERT_FALSE(probe.englishShown().empty());
  for (const char* next : {"ar", "ja"}) {
    language = next;
    announceLanguageChange(&rig.view);
    QApplication::processEvents();
    EXPECT_NE(rig.dialogButton(stay()), nullptr) << next << ": the question stays open, in the new language";
    for (const std::string& left : probe.leftInEnglish(&rig.view, *l10n::catalogueNamed(next))) {
      ADD_FAILURE() << next << ": " << left;
    }
  }
  rig.dialogButton(stay())->click();
  ASSERT_TRUE(waitUntil([&] { return rig.navigator.depth() == 2; }));
  EXPECT_EQ(rig.navigator.top().name(), "import-progress");
}

// The import's end page changed into another language while it shows
// (Japanese from English; English from Arabic, the direction turning back)
// shows what a fresh page in that language shows, for ends whose parts
// differ: a balance, the skipped and refused lines, the explanation card
// and each end's buttons.
TEST(ImportScreensLanguage, TheEndPageWritesItselfAsAFreshStartWould) {
  ImportResult restored;
  restored.walletId = "w-1";
  restored.walletName = "Savings";
  restored.networkType = "main";
  restored.source = app::WalletImportSource::mnemonic;
  restored.addressCount = 6;
  restored.transactionCount = 42;
  restored.utxoCount = 5;
  restored.balance = 1'254'300;
  ImportResult incomplete = restored;
  incomplete.transactionsFailed = 3;
  ImportResult notImported = restored;
  notImported.transactionCount = 0;
  notImported.refusedCount = 2;
  notImported.balance = std::nullopt;
  ImportResult upToDate = restored;
  upToDate.source = app::WalletImportSource::rescan;
  upToDate.transactionCount = 0;
  upToDate.transactionsSkipped = 5;
  auto formatsOf = [](const std::string& language) {
    return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
  };
  auto direction = [](const std::string& language) { return language == "ar" ? Qt::RightToLeft : Qt::LeftToRight; };
  for (const ImportResult& result : {restored, incomplete, notImported, upToDate}) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"en", "ja"}, {"ar", "en"}}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(importOutcome(result))) + ": " + from + " to " + to);
      Lifetime life;
      auto open = [&life, &result](std::function<l10n::Formats()> formats) {
        WalletImportCompleteModel::Deps deps;
        deps.formats = std::move(formats);
        deps.explore = [](const std::string&, const std::string&) {};
        deps.popToFirst = [] {};
        auto view = std::make_unique<WalletImportCompleteView>(
            std::make_unique<WalletImportCompleteModel>(result, std::move(deps), life.ref()));
        view->resize(560, 900);
        return view;
      };
      std::string language = from;
      std::unique_ptr<WalletImportCompleteView> changed = open([&language, formatsOf] { return formatsOf(language); });
      changed->setLayoutDirection(direction(from));
      changed->show();
      QApplication::processEvents();
      const std::multiset<std::string> before = testing::shownTextSet(changed.get());
      language = to;
      changed->setLayoutDirection(direction(to));
      announceLanguageChange(changed.get());
      QApplication::processEvents();
      std::unique_ptr<WalletImportCompleteView> fresh = open([to, formatsOf] { return formatsOf(to); });
      fresh->setLayoutDirection(direction(to));
      fresh->show();
      QApplication::processEvents();
      EXPECT_NE(testing::shownTextSet(changed.get()), before);
      EXPECT_EQ(testing::shownTextSet(changed.get()), testing::shownTextSet(fresh.get()));
    }
  }
}

TEST(ImportOptionsSheetView, OptionsOpenTheirScreens) {
  PaneRig rig;
  std::vector<std::string> opened;
  ImportOptionScreens screens;
  screens.create = [&](Navigator&) {
    opened.push_back("create");
    return makeReadyFuture(true);
  };
  screens.wif = [&](Navigator&) {
    opened.push_back("wif");
    return makeReadyFuture(false);
  };
  int done = 0;
  ImportOptionsBottomSheet::show(rig.navigator, screens, importScreensEnglish, [&] { ++done; });
  ASSERT_TRUE(waitUntil([&] { return rig.navigator.depth() == 2; }));
  std::vector<QString> names;
  QPushButton* wif = nullptr;
  QPushButton* create = nullptr;
  for (QPushButton* b : rig.view.findChildren<QPushButton*>()) {
    if (b->objectName() != "importOption" || !b->isVisible()) continue;
    names.push_back(b->accessibleName());
    if (b->accessibleName() == "Import from WIF") wif = b;
    if (b->accessibleName() == "Create New Wallet") create = b;
  }
  EXPECT_EQ(names, (std::vector<QString>{"Create New Wallet", "Import from WIF"})) << "unconnected options left out";
  EXPECT_EQ(unnamedControls(&rig.view), std::vector<std::string>{});
  ASSERT_NE(wif, nullptr);
  wif->click();
  ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
  EXPECT_EQ(rig.navigator.depth(), 1u) << "the sheet closes first";
  EXPECT_EQ(done, 0);

  ImportOptionsBottomSheet::show(rig.navigator, screens, importScreensEnglish, [&] { ++done; });
  ASSERT_TRUE(waitUntil([&] { return rig.navigator.depth() == 2; }));
  for (QPushButton* b : rig.view.findChildren<QPushButton*>()) {
    if (b->isVisible() && b->accessibleName() == "Create New Wallet") create = b;
  }
  create->click();
  ASSERT_TRUE(waitUntil([&] { return done == 1; }));
  EXPECT_EQ(opened, (std::vector<std::string>{"wif", "create"}));

  // In a low window the sheet keeps to its share of the height and only
  // the option list scrolls.
  rig.view.resize(640, 300);
  screens.xpriv = screens.wif;
  screens.mnemonic = screens.wif;
  ImportOptionsBottomSheet::show(rig.navigator, screens, importScreensEnglish, [&] { ++done; });
  ASSERT_TRUE(waitUntil([&] { return rig.navigator.depth() == 2; }));
  QWidget* content = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    content = rig.view.findChild<QWidget*>("importOptionsSheet");
    return content != nullptr && content->isVisible();
  }));
  EXPECT_LE(content->height(), static_cast<int>(300 * 0.8));
  auto* list = content->findChild<QScrollArea*>("importOptionsList");
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(waitUntil([&] { return list->verticalScrollBar()->maximum() > 0; })) << "the list scrolls";
  EXPECT_GE(list->height(), 80);
}

TEST(ImportConfirmationView, AnswersAndBanner) {
  struct Case {
    const char* name;
    const char* press;  // a button's text, or "Escape"
    bool answer;
  };
  const Case cases[] = {{"Start Import", "Start Import", true}, {"Back", "Back", false}, {"Escape", "Escape", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaneRig rig;
    std::optional<bool> answer;
    auto asking = [](Future<bool> f, std::optional<bool>* out) -> Future<void> { *out = co_await f; }(
        confirmImportOn(rig.navigator, importScreensEnglish)(
            ImportConfirmation{"First address", "mzAddr", "regtest", "Savings", {{"Path", "m/0'"}, {"Path", "m/1'"}}}),
        &answer);
    ASSERT_TRUE(waitUntil([&] { return rig.navigator.depth() == 2; }));
    EXPECT_EQ(unnamedControls(&rig.view), std::vector<std::string>{});
    QWidget* card = rig.view.findChild<QWidget*>("importConfirmation");
    ASSERT_NE(card, nullptr);
    std::vector<QString> texts;
    for (QLabel* l : card->findChildren<QLabel*>()) texts.push_back(l->text());
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const QString& t) { return t.contains("Regtest"); }), 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Path"), 2) << "repeated labels kept";
    if (std::string(c.press) == "Escape") {
      rig.key(QApplication::focusWidget() ? QApplication::focusWidget() : card, Qt::Key_Escape);
    } else {
      rig.dialogButton(c.press)->click();
    }
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, c.answer);
  }

  const l10n::Catalogue en = *l10n::catalogueNamed("en");
  ImportNetworkBanner main(en, "MainNet ", "Paste the key.", app::NetworkBannerAction::importing, false);
  EXPECT_TRUE(main.mainnet());
  EXPECT_EQ(main.titleLabel()->text(), "Importing on Mainnet");
  ImportNetworkBanner test(en, "test", "Paste the key.", app::NetworkBannerAction::creating, true);
  EXPECT_FALSE(test.mainnet());
  EXPECT_EQ(test.bodyLabel()->text(), "Paste the key. The network is set under Settings → Node.");
}

}  // namespace
}  // namespace qm::ui

#pragma pop_macro("emit")
