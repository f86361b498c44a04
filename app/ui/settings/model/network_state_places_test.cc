// Every place that names the network's state names the same one: the
// overview's network card, the sidebar's footer, the peer network settings
// page and the lock screen, in one word and one colour; and the import
// pages (a form's network card, the progress page's first frame), an owed
// wallet's page and the wallet facade decide alike whether a wallet's
// history is looked up now or waits for the block explorer. All over one
// table of the facts (the peer network starting, running or not, its peers,
// the chain's sources reached or not, the explorer's answer, suspended, the
// wallet worker not heard).

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/l10n/texts/wallet_text.h"
#include "app/services/network_state_test_support.h"
#include "app/services/app_lock_service.h"
#include "app/services/coin_services_test_support.h"
#include "app/services/network_sync_status_provider.h"
#include "app/services/network_sync_test_support.h"
#include "app/ui/core/services.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/settings/model/p2p_settings_screen.h"
#include "app/ui/shell/model/overview_panels.h"
#include "app/ui/shell/model/shell_chrome.h"
#include "app/ui/widgets/model/lock_screen_model.h"
#include "app/ui/widgets/model/network_state.h"
#include "app/ui/wallet/model/import_forms.h"
#include "app/ui/wallet/model/import_progress_model.h"
#include "app/ui/widgets/model/network_state_test_support.h"
#include "app/ui/widgets/model/wallet_history.h"
#include "platform/async/event_loop.h"
#include "platform/host/preferences.h"
#include "platform/host/secure_storage.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/worker_coordinator_test_support.h"
#include "app/wallet_worker/worker_library_test_support.h"
#include "testing/fake_block_explorer.h"
#include "testing/fake_header_service.h"
#include "testing/regtest_chain.h"
#include "testing/reserved_port.h"
#include "testing/scripted_device_authenticator.h"
#include "testing/test_network_headers.h"
#include "wallet/chain/network_params.h"
#include "wallet/chain/whats_on_chain_data_source.h"

namespace qm::ui {
namespace {

l10n::Formats placesFormatsIn(const std::string& language) {
  return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
}

struct Places {
  std::string card;
  std::string footer;
  std::string page;
  std::string lock;
  NetworkTone cardTone;
  NetworkTone footerTone;
  NetworkTone pageTone;
  NetworkTone lockTone;
  // The import pages: an import started now makes the wallet without a
  // lookup (the progress page's first frame announces none), and a form's
  // network card says the history waits for the block explorer.
  bool progressWaits = false;
  bool formWaits = false;
  // An owed wallet's page and row say that its history waits for the
  // block explorer (not a failed lookup's next try, nor a lookup about to
  // run).
  bool walletWaits = false;
};

Places placesOf(const NetworkStateFacts& facts, const std::string& language) {
  const l10n::Formats formats = placesFormatsIn(language);
  Places places;
  NetworkPanelFacts panel;
  static_cast<NetworkStateFacts&>(panel) = facts;
  const NetworkPanelTexts card = networkPanelTexts(formats, panel);
  places.card = card.state;
  places.cardTone = card.tone;
  const FooterContent footer = footerContent(facts, std::nullopt, formats.words());
  places.footer = footer.status;
  places.footerTone = footer.dot;

  Lifetime life;
  P2PSettingsScreen::Deps deps;
  deps.network = [facts] { return facts; };
  deps.formats = [formats] { return formats; };
  const P2PSettingsScreen page(std::move(deps), life.ref());
  places.page = page.statusText();
  places.pageTone = page.status().tone;

  auto authenticator = std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
  auto lock = app::AppLockService::load(std::make_shared<host::InMemoryPreferences>(), authenticator);
  const LockScreenModel screen(lock, std::make_shared<FixedNetworkState>(facts));
  places.lock = screen.statusText(formats.words());
  places.lockTone = screen.statusTone();

  WalletImportProgressModel::Deps progressDeps;
  progressDeps.formats = [formats] { return formats; };
  progressDeps.nothingAnswers = [facts] { return !app::canCheckHistory(facts); };
  WalletImportRequest request;
  request.walletName = "Savings";
  request.xpriv = host::secretText("tprvPlacesKey");
  const WalletImportProgressModel progress(std::move(request), std::move(progressDeps), life.ref());
  places.progressWaits = !progress.showsLookup();

  ImportFormDeps formDeps;
  formDeps.formats = [formats] { return formats; };
  formDeps.network = std::make_shared<app::FixedNetworkState>(facts);
  const ImportWifModel form(std::move(formDeps), life.ref());
  const l10n::Catalogue words = formats.words();
  const std::string waits = l10n::AppLocalizations(words).importNetworkOfflineHistory(l10n::networkText(words, "main"));
  places.formWaits = form.bannerDetail().find(waits) != std::string::npos;

  // As the wallet's page reads an owed history, with a back-off left from
  // an earlier failure.
  WalletHistoryState owed(WalletHistory::owed);
  owed.networkAnswers = app::canCheckHistory(facts);
  owed.nextTryAt = DateTime::local(2026, 3, 1, 14, 35);
  places.walletWaits =
      walletHistoryLine(formats, owed) == l10n::AppLocalizations(words).walletHistoryOwed();
  return places;
}

using T = NetworkTone;

struct PlacesRow {
  const char* name;
  testing::NetworkFactsRow facts;
  // In English: the card's word, the footer's line, the page's, the lock
  // screen's; and the one colour.
  const char* card;
  const char* footer;
  const char* page;
  const char* lock;
  T tone;
  // An import started now makes the wallet and its history waits for the
  // network (nothing answers a lookup): the import pages and the facade.
  bool historyWaits;
};

// Each row's facts: running, peers, suspended, the peer network failed;
// synced, the chain's sources offline, Bitcoin peers, the header service
// answering, the wallet worker not heard, the header service answering
// only with errors, or only too slowly; how the block explorer answered.
using A = wallet::ServiceAnswer;
const std::vector<PlacesRow>& placesRows() {
  static const std::vector<PlacesRow> rows = {
      {"starting: nothing known yet", {false, 0, false, false, false, false, 0, false, false}, "Starting…",
       "Starting…", "Starting…", "Starting…", T::muted, true},
      // A history waits for the explorer's own answer, and for nothing
      // else's: not in yet, it waits whatever else answers.
      {"starting, the header service answers, the explorer's answer not in yet",
       {false, 0, false, false, true, false, 0, true, false}, "Starting…", "Starting…", "Starting…", "Starting…",
       T::muted, true},
      {"starting, the header service and the explorer answer already",
       {false, 0, false, false, true, false, 0, true, false, false, false, A::answered}, "Starting…", "Starting…",
       "Starting…", "Starting…", T::muted, false},
      {"in the background", {false, 0, true, false, false, false, 0, false, false}, "Suspended", "Suspended",
       "Suspended", "Suspended", T::muted, true},
      {"a relay connected, synced", {true, 1, false, false, true, false, 3, true, false, false, false, A::answered},
       "Online", "Online · synced", "Connected", "Still online", T::green, false},
      {"nothing outside reachable: no peer, no chain source", {true, 0, false, false, false, true, 0, false, false},
       "Offline", "Offline · not syncing", "Offline", "Offline", T::muted, true},
      {"alone: no peer connected, the chain's sources not answering yet",
       {true, 0, false, false, false, false, 0, false, false}, "Running · no peer connected",
       "Running · no peer connected", "Running · no peer connected", "Running · no peer connected", T::muted, true},
      {"alone with headers synced before, nothing answering now", {true, 0, false, false, true, false, 0, false, false},
       "Running · no peer connected", "Running · no peer connected", "Running · no peer connected",
       "Running · no peer connected", T::muted, true},
      {"no peer connected, the header service and the explorer answer",
       {true, 0, false, false, true, false, 0, true, false, false, false, A::answered}, "Online", "Online · synced",
       "Connected", "Still online", T::green, false},
      {"a relay connected, no chain source, the explorer answers",
       {true, 2, false, false, false, true, 0, false, false, false, false, A::answered}, "Online",
       "Online · not syncing", "Connected", "Still online", T::green, false},
      {"the peer network failed, Bitcoin peers and the explorer answer",
       {false, 0, false, true, true, false, 4, false, false, false, false, A::answered}, "Peer network not running",
       "Peer network not running", "Peer network not running", "Peer network not running", T::muted, false},
      {"the peer network failed, nothing answers", {false, 0, false, true, false, false, 0, false, false}, "Offline",
       "Offline · not syncing", "Offline", "Offline", T::muted, true},
      {"the peer network failed with a count of peers left from before",
       {false, 2, false, true, false, false, 0, false, false}, "Offline", "Offline · not syncing", "Offline",
       "Offline", T::muted, true},
      // Not heard, the worker tells no answer of its explorer either.
      {"the wallet worker not heard while a relay answers", {true, 1, false, false, false, false, 0, false, true},
       "Network error", "Network error", "Network error", "Network error", T::error, true},
      {"the wallet worker not heard while nothing answers", {true, 0, false, false, false, true, 0, false, true},
       "Offline", "Offline · not syncing", "Offline", "Offline", T::muted, true},
      // Reached, though it answers only with errors: the link works, and a
      // lookup of the explorer goes ahead on the explorer's answer.
      {"the header service answers with an error, the peer network failed",
       {false, 0, false, true, false, false, 0, false, false, true, false, A::answered}, "Header service error",
       "Header service error", "Header service error", "Header service error", T::muted, false},
      {"the header service answers with an error, the peer node alone",
       {true, 0, false, false, true, false, 0, false, false, true}, "Header service error", "Header service error",
       "Header service error", "Header service error", T::muted, true},
      // Too slow, but it took the requests: reached as well.
      {"the header service answers too slowly, the peer network failed",
       {false, 0, false, true, false, false, 0, false, false, false, true, A::answered}, "Header service slow",
       "Header service slow", "Header service slow", "Header service slow", T::muted, false},
      {"the header service answers too slowly, the peer node alone",
       {true, 0, false, false, false, false, 0, false, false, false, true}, "Header service slow", "Header service slow",
       "Header service slow", "Header service slow", T::muted, true},
      // The block explorer is asked too: Offline only while nothing the
      // program asked answered, and where it alone answers the state says
      // so, neither offline nor online.
      {"only the explorer answers, the chain's sources down, the peer network failed",
       {false, 0, false, true, false, true, 0, false, false, false, false, A::answered}, "Only WhatsOnChain answers",
       "Only WhatsOnChain answers", "Only WhatsOnChain answers", "Only WhatsOnChain answers", T::muted, false},
      {"only the explorer answers, the chain's sources down, the peer node alone",
       {true, 0, false, false, true, true, 0, false, false, false, false, A::answered}, "Only WhatsOnChain answers",
       "Only WhatsOnChain answers", "Only WhatsOnChain answers", "Only WhatsOnChain answers", T::muted, false},
      {"the explorer answers, the chain's sources not known down yet, the peer node alone",
       {true, 0, false, false, false, false, 0, false, false, false, false, A::answered},
       "Running · no peer connected", "Running · no peer connected", "Running · no peer connected",
       "Running · no peer connected", T::muted, false},
      {"only the explorer answers, with an error, the peer node alone",
       {true, 0, false, false, false, true, 0, false, false, false, false, A::answeredError},
       "Running · no peer connected", "Running · no peer connected", "Running · no peer connected",
       "Running · no peer connected", T::muted, false},
      {"only the explorer answers, too slowly",
       {false, 0, false, true, false, true, 0, false, false, false, false, A::tooSlow}, "Peer network not running", "Peer network not running", "Peer network not running", "Peer network not running",
       T::muted, true},
      {"the explorer does not answer, nor anything else",
       {false, 0, false, true, false, true, 0, false, false, false, false, A::unanswered}, "Offline",
       "Offline · not syncing", "Offline", "Offline", T::muted, true},
      // A history's lookup waits for what it needs, the explorer, and for
      // nothing else.
      {"a relay and the header service answer, the explorer does not",
       {true, 1, false, false, true, false, 0, true, false, false, false, A::unanswered}, "Online", "Online · synced",
       "Connected", "Still online", T::green, true},
      {"the header service answers too slowly, the explorer answers",
       {false, 0, false, true, false, false, 0, false, false, false, true, A::answered}, "Header service slow",
       "Header service slow", "Header service slow", "Header service slow", T::muted, false},
  };
  return rows;
}

TEST(NetworkStatePlaces, EveryPlaceNamesTheSameStateInOneColour) {
  auto loop = EventLoop::createVirtual();
  const std::vector<PlacesRow>& cases = placesRows();
  for (const PlacesRow& c : cases) {
    SCOPED_TRACE(c.name);
    const NetworkStateFacts facts = testing::networkFactsOf(c.facts);

    const Places en = placesOf(facts, "en");
    EXPECT_EQ(en.card, c.card);
    EXPECT_EQ(en.footer, c.footer);
    EXPECT_EQ(en.page, c.page);
    EXPECT_EQ(en.lock, c.lock);
    for (NetworkTone tone : {en.cardTone, en.footerTone, en.pageTone, en.lockTone}) EXPECT_EQ(tone, c.tone);
    EXPECT_EQ(en.progressWaits, c.historyWaits) << "the progress page";
    EXPECT_EQ(en.formWaits, c.historyWaits) << "the form's network card";
    EXPECT_EQ(en.walletWaits, c.historyWaits) << "an owed wallet's page";
    if (std::string(c.card) == "Offline") EXPECT_TRUE(c.historyWaits) << "never a lookup where the card says Offline";
    // A lookup waits on the explorer's own answer and on nothing else's.
    const bool explorerAnswers = c.facts.explorer == A::answered || c.facts.explorer == A::answeredError;
    EXPECT_EQ(c.historyWaits, !explorerAnswers) << "a wait for anything but the explorer";
    // The person is sent to check the connection only where nothing the
    // program asked answered.
    {
      const l10n::Formats formats = placesFormatsIn("en");
      const l10n::AppLocalizations t(formats.words());
      NetworkPanelFacts panel;
      static_cast<NetworkStateFacts&>(panel) = facts;
      const NetworkPanelTexts card = networkPanelTexts(formats, panel);
      const bool sendsToConnection = card.offlineReason == t.networkOfflineNothingAnswers() ||
                                     card.reason == t.networkPeerNetworkUnreachable();
      if (sendsToConnection) {
        EXPECT_EQ(std::string(c.card), "Offline") << "a connection to check while something answered";
      }
    }

    // In every language the places that say the state's word alone say the
    // same one (online has each place's own word for it).
    for (const char* language : {"ar", "ja"}) {
      SCOPED_TRACE(language);
      const Places other = placesOf(facts, language);
      EXPECT_NE(other.card, en.card) << "said in the language";
      if (c.tone != T::green) {
        EXPECT_EQ(other.page, other.card);
        EXPECT_EQ(other.lock, other.card);
      }
    }
  }
}

// The wallet facade decides as the import pages do, row by row of the same
// table: a resume the person asks for runs where an import started now
// would look its history up, and waits for the block explorer (kept owed,
// sent by itself once it answers) exactly where the pages make the wallet
// without a lookup.
TEST(NetworkStatePlaces, TheFacadeResumesAnOwedHistoryWhereThePagesLookOneUp) {
  app::testing::CoinServicesRig rig([](const ValueMap&) { return qm::testing::FakeWalletReply{}; });
  auto network = std::make_shared<app::FixedNetworkState>();
  rig.facade->setNetworkState(network);
  std::size_t checked = 0;
  for (const PlacesRow& c : placesRows()) {
    SCOPED_TRACE(c.name);
    network->set(testing::networkFactsOf(c.facts));
    app::testing::settle(*rig.loop);
    const std::string walletId = std::string("w-") + std::to_string(checked);
    const app::ImportStart answer = rig.facade->resumeWalletImport(20, walletId, "Savings");
    app::testing::settle(*rig.loop);
    EXPECT_EQ(answer == app::ImportStart::waiting, c.historyWaits);
    EXPECT_TRUE(rig.facade->historyOwed(walletId));
    EXPECT_EQ(rig.facade->importRunning(walletId), !c.historyWaits);
    ++checked;
  }
  EXPECT_EQ(checked, placesRows().size()) << "every row was checked";
}

// The header service answering HTTP 500 to every request while no Bitcoin
// peer answers and the peer network could not reach a relay, over a real
// sync status provider fed the wallet worker's events: in every language the
// card, the footer, the settings page and the lock screen name the header
// service's error, not offline, and the card says the connection works
// (no sentence sends the person to check it).
TEST(NetworkStatePlaces, AHeaderServiceAnsweringWithAnErrorIsNamedEverywhereNotOffline) {
  using app::sync_testing::status;
  auto loop = EventLoop::createVirtual();
  Services services;
  auto coordinator = std::make_shared<testing::NetworkFactsCoordinator>();
  coordinator->set(false, 0, false,
                   std::make_exception_ptr(StateError("Failed to start DHT: SocketException: Network is unreachable")));
  services.provide<app::TollamereP2PCoordinator>(coordinator);
  auto wallet = std::make_shared<app::sync_testing::ScriptedWallet>();
  auto scripted = std::make_shared<app::sync_testing::ScriptedCoordinator>();
  scripted->started = false;
  scripted->failed = true;
  auto provider = app::NetworkSyncStatusProvider::create(wallet, scripted);
  services.provide<app::NetworkSyncStatusProvider>(provider);
  for (auto event : {status("initializing"), app::sync_testing::cdn(0, 0, "fallbackToP2P"),
                     app::sync_testing::cdnAnsweredError("Exception: Failed to fetch manifest: HTTP 500"),
                     status("p2p_unavailable"), status("fully_initialized"),
                     status("header_service_answered_error", "Exception: The header CDN answered HTTP 500")}) {
    wallet->events.add(event);
    loop->runUntilIdle();
  }
  const NetworkStateFacts facts = networkStateFacts(services);
  for (const char* language : {"en", "ja", "xh", "ar"}) {
    SCOPED_TRACE(language);
    const l10n::Formats formats = placesFormatsIn(language);
    const l10n::AppLocalizations t(formats.words());
    const Places places = placesOf(facts, language);
    for (const std::string& word : {places.card, places.footer, places.page, places.lock}) {
      EXPECT_EQ(word, t.networkHeaderServiceError());
    }
    NetworkPanelFacts panel;
    static_cast<NetworkStateFacts&>(panel) = facts;
    const NetworkPanelTexts card = networkPanelTexts(formats, panel);
    EXPECT_EQ(card.offlineReason, std::optional<std::string>(t.networkHeaderServiceAnsweredError()));
    EXPECT_EQ(card.reason, std::optional<std::string>(t.networkPeerNetworkNoRelay()));
    EXPECT_TRUE(card.retry.has_value()) << "the header download may be tried again";
    for (const std::string& offline : {t.presenceOffline(), t.desktopFooterOffline(), t.networkOfflineNothingAnswers(),
                                       t.networkOfflineNoChainSource(), t.networkPeerNetworkUnreachable()}) {
      for (const std::optional<std::string>& said :
           {std::optional<std::string>(card.state), card.offlineReason, card.reason,
            std::optional<std::string>(places.footer)}) {
        EXPECT_EQ(said.value_or("").find(offline), std::string::npos) << said.value_or("(none)");
      }
    }
  }
  provider->dispose();
}

// The network lost while the program runs, over a real sync status
// provider fed by the scripted worker and the coordinator of the screens,
// on the loop's clock: every place is green while the peer network, the
// Bitcoin peers and the header service answer; once the peers are gone and
// the header service falls silent, every place leaves green when its last
// answer lapses (within the provider's bound), and every place is green
// again as soon as it answers.
TEST(NetworkStatePlaces, ANetworkLostWhileRunningLeavesGreenEverywhereWithinItsBoundAndComesBack) {
  using app::sync_testing::heights;
  using app::sync_testing::status;
  auto loop = EventLoop::createVirtual();
  Services services;
  auto coordinator = std::make_shared<testing::NetworkFactsCoordinator>();
  services.provide<app::TollamereP2PCoordinator>(coordinator);
  auto wallet = std::make_shared<app::sync_testing::ScriptedWallet>();
  auto provider =
      app::NetworkSyncStatusProvider::create(wallet, std::make_shared<app::sync_testing::ScriptedCoordinator>());
  services.provide<app::NetworkSyncStatusProvider>(provider);
  const auto send = [&](app::worker::WalletMessagePtr event) {
    wallet->events.add(std::move(event));
    loop->runUntilIdle();
  };
  const auto tones = [&] {
    const Places places = placesOf(networkStateFacts(services), "en");
    return std::vector<NetworkTone>{places.cardTone, places.footerTone, places.pageTone, places.lockTone};
  };
  const std::vector<NetworkTone> green(4, NetworkTone::green);

  coordinator->set(true, 1);
  for (auto event : {status("initializing"), app::sync_testing::cdnResult(true), status("fully_initialized"),
                     heights(800000, 800000, true, 3), status("header_service_answered")}) {
    send(event);
  }
  EXPECT_EQ(tones(), green);

  // The link goes: the peers' connections end, the header service is heard
  // no more.
  const Duration life = app::NetworkSyncStatusProvider::kHeaderServiceAnswerLife;
  coordinator->set(true, 0);
  send(heights(800000, 0, true, 0));
  EXPECT_EQ(tones(), green) << "the header service's last answer is still current";
  loop->advance(life - Duration::seconds(1));
  EXPECT_EQ(tones(), green);
  loop->advance(Duration::seconds(1));
  const Places lost = placesOf(networkStateFacts(services), "en");
  EXPECT_EQ(lost.card, "Running · no peer connected");
  for (NetworkTone tone : tones()) EXPECT_NE(tone, NetworkTone::green);
  // A check that fails says more: nothing answers and a source is down.
  send(status("header_service_unanswered", "Network is unreachable"));
  const Places offline = placesOf(networkStateFacts(services), "en");
  EXPECT_EQ(offline.card, "Offline");
  EXPECT_EQ(offline.footer, "Offline · headers synced");
  EXPECT_EQ(offline.page, "Offline");
  EXPECT_EQ(offline.lock, "Offline");

  // The link comes back: the header service answers its next check.
  loop->advance(Duration::minutes(2));
  send(status("header_service_answered"));
  EXPECT_EQ(tones(), green);
  // And a Bitcoin peer, then the peer network's, after the header service
  // fell silent again.
  loop->advance(life);
  for (NetworkTone tone : tones()) EXPECT_NE(tone, NetworkTone::green);
  send(heights(800000, 800000, true, 1));
  EXPECT_EQ(tones(), green);
  send(heights(800000, 0, true, 0));
  coordinator->set(true, 2);
  EXPECT_EQ(tones(), green);
  provider->dispose();
}

// ---- over the loopback header service ----

// The wallet worker's real library, its header download and its checks
// against the loopback header service: no Bitcoin peer (none is dialled),
// and the block explorer a loopback one too.
class LoopbackHeaderLibrary final : public app::worker::testing::ForwardingWorkerLibrary {
 public:
  explicit LoopbackHeaderLibrary(std::shared_ptr<net::HttpClient> client)
      : ForwardingWorkerLibrary(app::worker::makeWorkerLibrary()), client_(std::move(client)) {}
  Future<void> initialize(wallet::VadUzoredOptions options) override {
    options.makeHttpClient = [client = client_] { return client; };
    return ForwardingWorkerLibrary::initialize(std::move(options));
  }

 private:
  std::shared_ptr<net::HttpClient> client_;
};

// The program's pieces between the header service and the screens, on the
// loop's clock: the worker's coordinator over the real library, what it
// sends taken in by the sync status provider the screens read, and a peer
// network whose start failed (no relay reached), as on a machine whose
// only outside answers are the chain's services.
class LoopbackNetworkState : public app::worker::testing::WorkerCoordinatorTest {
 protected:
  void SetUp() override {
    reset();
    headers.addChunk("testnet", "chunk-0.bin", {wallet::NetworkParams::forNetwork("testnet").genesisHeader()}, 0);
    coordinator->set(false, 0, false,
                     std::make_exception_ptr(StateError("Failed to start DHT: SocketException: Network is unreachable")));
    services.provide<app::TollamereP2PCoordinator>(coordinator);
    peers->started = false;
    peers->failed = true;
    // A restart of the peer network ends at once, failing again.
    peers->restarting.complete();
    provider = app::NetworkSyncStatusProvider::create(wallet, peers);
    services.provide<app::NetworkSyncStatusProvider>(provider);
    // The card's Try again reaches the worker as the wallet facade's does.
    wallet->onRetry = [this] {
      if (actor) actor->tell(std::make_shared<app::worker::RetryNetworkCommand>());
    };
  }
  void TearDown() override {
    headers.setAnswerDelay(std::nullopt);
    provider->dispose();
    if (actor) tell(std::make_shared<app::worker::ShutdownWalletCommand>());
    loop->advance(Duration::seconds(31));
  }

  // Starts the worker on the test network, its header service the loopback
  // one, and lets it run `first`.
  void startWorker(Duration first) {
    app::worker::WalletCoordinatorOptions options;
    options.sendToMain = [this](std::shared_ptr<const app::worker::WalletIsolateMessageBase> message) {
      sent.push_back(message);
      wallet->events.add(std::move(message));
    };
    options.makeLibrary = [client = headers.client()] { return std::make_shared<LoopbackHeaderLibrary>(client); };
    options.makeBlockExplorer = [url = explorer.baseUrl()](std::string network) {
      return std::make_shared<wallet::WhatsOnChainDataSource>(network, nullptr, wallet::WhatsOnChainBaseUrls{url, url});
    };
    options.attachConsoleLog = false;
    start(options);
    app::worker::InitializeWalletKeys keys = initKeys("test");
    keys.cdnBaseUrl = headerServiceAt.value_or(headers.baseUrl());
    keys.arcBaseUrl = qm::testing::programRefusedUrl() + "/v1";
    initialize(std::move(keys));
    run(first);
  }
  // Moves the clock on second by second, answering the worker's keychain
  // requests; while `watched`, no place may say Offline or send the person
  // to check the connection at any of them.
  void run(Duration span) {
    for (Duration ran; ran < span; ran = ran + Duration::seconds(1)) {
      loop->advance(Duration::seconds(1));
      settleKeyStore();
      if (watched) expectNotOffline();
    }
  }
  Places places(const char* language = "en") { return placesOf(networkStateFacts(services), language); }
  NetworkPanelTexts card(const char* language = "en") {
    NetworkPanelFacts panel;
    static_cast<NetworkStateFacts&>(panel) = networkStateFacts(services);
    return networkPanelTexts(placesFormatsIn(language), panel);
  }
  void expectNotOffline() {
    const Places now = places();
    const NetworkPanelTexts texts = card();
    for (const std::string& said : {now.card, now.footer, now.page, now.lock, texts.offlineReason.value_or(""),
                                    texts.reason.value_or("")}) {
      EXPECT_EQ(said.find("Offline"), std::string::npos) << "at " << loop->now().inSeconds() << " s: " << said;
      EXPECT_EQ(said.find("connection to the internet"), std::string::npos)
          << "at " << loop->now().inSeconds() << " s: " << said;
    }
  }
  // The card, the footer and the settings page name one state, in every
  // language asked, with the card's reason under it (none: no reason).
  void expectEverywhere(const std::function<std::string(const l10n::AppLocalizations&)>& word,
                        const std::function<std::optional<std::string>(const l10n::AppLocalizations&)>& reason) {
    for (const char* language : {"en", "ar", "ja"}) {
      SCOPED_TRACE(language);
      const l10n::AppLocalizations t(placesFormatsIn(language).words());
      const Places now = places(language);
      EXPECT_EQ(now.card, word(t));
      EXPECT_EQ(now.footer, word(t));
      EXPECT_EQ(now.page, word(t));
      EXPECT_EQ(card(language).offlineReason, reason(t));
    }
  }
  void expectServiceError() {
    expectEverywhere([](const l10n::AppLocalizations& t) { return t.networkHeaderServiceError(); },
                     [](const l10n::AppLocalizations& t) { return t.networkHeaderServiceAnsweredError(); });
  }
  void expectServiceSlow() {
    expectEverywhere([](const l10n::AppLocalizations& t) { return t.networkHeaderServiceSlow(); },
                     [](const l10n::AppLocalizations& t) { return t.networkHeaderServiceAnsweredSlowly(); });
  }
  // The header service answers as a source again: only the peer network's
  // failure is left to say.
  void expectServiceAnswers() {
    EXPECT_TRUE(networkStateFacts(services).sync.headerServiceAnswered);
    for (const char* language : {"en", "ar", "ja"}) {
      SCOPED_TRACE(language);
      const l10n::AppLocalizations t(placesFormatsIn(language).words());
      const Places now = places(language);
      EXPECT_EQ(now.card, t.networkPeerNetworkNotRunning());
      EXPECT_EQ(now.footer, t.desktopFooterPeerNetworkNotRunning());
      EXPECT_EQ(now.page, t.networkPeerNetworkNotRunning());
      EXPECT_EQ(card(language).offlineReason, std::nullopt);
    }
  }
  // Only the block explorer answers: the card, the footer, the settings
  // page and the lock screen say so in every language asked, the card says
  // why nothing syncs and that the link works, and a history is looked up.
  void expectExplorerOnly() {
    expectEverywhere([](const l10n::AppLocalizations& t) { return t.networkExplorerOnly(); },
                     [](const l10n::AppLocalizations& t) { return t.networkExplorerOnlyAnswers(); });
    const Places now = places();
    EXPECT_EQ(now.lock, now.card);
    for (NetworkTone tone : {now.cardTone, now.footerTone, now.pageTone, now.lockTone}) {
      EXPECT_EQ(tone, NetworkTone::muted) << "never green, nor an error";
    }
    EXPECT_FALSE(now.progressWaits) << "an import started now looks its history up";
    EXPECT_FALSE(now.formWaits);
    EXPECT_FALSE(now.walletWaits) << "an owed history is looked up";
    EXPECT_EQ(historyWaitsReason(networkStateFacts(services), placesFormatsIn("en").words()), std::nullopt);
  }
  // Nothing answers: every place says Offline and the card sends the person
  // to the connection; a history waits.
  void expectNothingAnswers() {
    const Places now = places();
    for (const std::string& word : {now.card, now.page, now.lock}) EXPECT_EQ(word, "Offline");
    const l10n::AppLocalizations t(placesFormatsIn("en").words());
    EXPECT_EQ(card().offlineReason, std::optional<std::string>(t.networkOfflineNothingAnswers()));
    EXPECT_TRUE(now.progressWaits);
    EXPECT_TRUE(now.walletWaits);
  }
  std::size_t explorerChecks() const { return explorer.count(qm::testing::ExplorerRoute::chainInfo); }
  void serveUnreadable() { headers.setManifestBody("testnet", 200, "{\"chunks\": [not json"); }
  void serveSlowly() { headers.setAnswerDelay(Duration::seconds(30)); }
  void mend() {
    headers.setAnswerDelay(std::nullopt);
    headers.restoreManifest("testnet");
  }

  // One check of the header service, and what the download it may start
  // takes on the loopback service.
  static constexpr Duration kOneCheck = Duration::seconds(20 + 5);

  Services services;
  std::shared_ptr<testing::NetworkFactsCoordinator> coordinator = std::make_shared<testing::NetworkFactsCoordinator>();
  std::shared_ptr<app::sync_testing::ScriptedWallet> wallet = std::make_shared<app::sync_testing::ScriptedWallet>();
  std::shared_ptr<app::sync_testing::ScriptedCoordinator> peers =
      std::make_shared<app::sync_testing::ScriptedCoordinator>();
  std::shared_ptr<app::NetworkSyncStatusProvider> provider;
  qm::testing::FakeHeaderService headers;
  qm::testing::RegtestChain chain;
  qm::testing::FakeBlockExplorer explorer{chain};
  // Where the worker finds its header service (none: the loopback one).
  std::optional<std::string> headerServiceAt;
  bool watched = false;
};

// A header service that sends a manifest that is not JSON is one that
// answered with what cannot be read: from its first answer on, the card,
// the footer and the settings page say "Header service error", never
// Offline, and once it serves its manifest again its next check downloads
// from it by itself and every place follows.
TEST_F(LoopbackNetworkState, AServiceSendingWhatCannotBeReadAtTheStartIsAnErrorUntilItMends) {
  serveUnreadable();
  startWorker(Duration::seconds(2));
  watched = true;
  run(Duration::seconds(40));
  expectServiceError();
  const std::size_t fetched = headers.count("testnet", "manifest.json");
  EXPECT_GE(fetched, 3u) << "the start's three passes";
  mend();
  run(kOneCheck);
  expectServiceAnswers();
  EXPECT_GT(headers.count("testnet", "manifest.json"), fetched) << "downloaded from again, by itself";
  run(Duration::seconds(60));
  expectServiceAnswers();
}

// A header service that answers every request after 30 seconds (past the
// check's 10 and the download's 30): the places say it is too slow, never
// Offline, from its first late answer on; when it answers in time again
// every place follows within one check.
TEST_F(LoopbackNetworkState, AServiceTooSlowAtTheStartIsSaidSoUntilItMends) {
  serveSlowly();
  startWorker(Duration::seconds(31));
  watched = true;
  run(Duration::seconds(80));
  expectServiceSlow();
  EXPECT_GT(headers.headRequests(), 0u) << "checked meanwhile";
  mend();
  run(kOneCheck);
  expectServiceAnswers();
}

// The same while the program runs: a service that answered becomes too
// slow, then answers in time again; the places follow each within one
// check, and none says Offline.
TEST_F(LoopbackNetworkState, AServiceThatTurnsSlowWhileRunningIsFollowedWithinOneCheck) {
  startWorker(Duration::seconds(30));
  expectServiceAnswers();
  watched = true;
  serveSlowly();
  run(kOneCheck + Duration::seconds(10));
  expectServiceSlow();
  mend();
  run(kOneCheck);
  expectServiceAnswers();
}

// A service too slow for the start's download that, while the program
// runs, answers in time but with what cannot be read, and then mends: its
// checks' answers start a download each (its data is read only so), which
// finds what cannot be read, then headers; every place follows within one
// check, and none says Offline.
TEST_F(LoopbackNetworkState, AServiceThatSendsWhatCannotBeReadWhileRunningIsFollowedWithinOneCheck) {
  serveSlowly();
  startWorker(Duration::seconds(31));
  watched = true;
  run(Duration::seconds(80));
  expectServiceSlow();
  headers.setAnswerDelay(std::nullopt);
  serveUnreadable();
  run(kOneCheck + Duration::seconds(30));
  expectServiceError();
  mend();
  run(kOneCheck);
  expectServiceAnswers();
}

// ---- the block explorer answering alone ----

// At a fresh start where nothing answers but the block explorer (the header
// service refuses its connections, no Bitcoin peer is dialled, the peer
// network reached no relay): the network's check asks the explorer by
// itself, before any lookup, and from then on every place says that only
// it answers, never Offline and never online, and a history is looked up;
// it is asked again on the check's schedule, and at once by Try again.
TEST_F(LoopbackNetworkState, OnlyTheExplorerAnsweringAtTheStartIsSaidSoAndHistoriesAreLookedUp) {
  headerServiceAt = qm::testing::programRefusedUrl("https");
  watched = true;
  startWorker(Duration::seconds(2));
  EXPECT_EQ(explorerChecks(), 1u) << "asked at once, by the check";
  EXPECT_EQ(explorer.requests().size(), explorerChecks()) << "no lookup asked it";
  expectExplorerOnly();
  run(Duration::seconds(80));
  expectExplorerOnly();
  // Once a check period while the wallet asks it nothing, no more.
  EXPECT_GE(explorerChecks(), 4u);
  EXPECT_LE(explorerChecks(), 1u + 82 / 20);

  const std::size_t asked = explorerChecks();
  provider->retry();
  run(Duration::seconds(1));
  EXPECT_EQ(explorerChecks(), asked + 1) << "Try again asks the explorer too, at once";
  expectExplorerOnly();
  run(Duration::seconds(10));
  EXPECT_FALSE(networkStateFacts(services).sync.retrying) << "the try ended";
  expectExplorerOnly();
}

// The same while the program runs: with the explorer down too nothing
// answers and every place says Offline, and Try again asks the explorer as
// well; once it answers again (and nothing else), the next check finds it
// within its period and every place says so; down again and back, Try
// again finds it at once.
TEST_F(LoopbackNetworkState, AnExplorerComingBackAloneWhileRunningIsFoundByTheCheckAndByTryAgain) {
  headerServiceAt = qm::testing::programRefusedUrl("https");
  explorer.setDown(true);
  startWorker(Duration::seconds(30));
  expectNothingAnswers();
  std::size_t asked = explorerChecks();
  EXPECT_GE(asked, 2u) << "asked at the start and by the check";
  provider->retry();
  run(Duration::seconds(2));
  EXPECT_GT(explorerChecks(), asked) << "Try again asks the explorer too";
  expectNothingAnswers();

  explorer.setDown(false);
  run(Duration::seconds(20));
  expectExplorerOnly();
  watched = true;
  run(Duration::seconds(60));
  expectExplorerOnly();
  watched = false;

  explorer.setDown(true);
  run(Duration::seconds(60));
  expectNothingAnswers();
  explorer.setDown(false);
  asked = explorerChecks();
  provider->retry();
  run(Duration::seconds(1));
  EXPECT_EQ(explorerChecks(), asked + 1);
  expectExplorerOnly();
}

// ---- a download that fails part-way ----

// A header service whose manifest and first chunk the wallet needs answer
// (the chain holds the genesis header already) but whose second chunk
// answers 500 to every request: over several check periods (each
// check's answer downloads again, and each such download fails at that
// chunk) every place says one state, the header service's error, at every
// second; once the chunk answers, the download goes on from where it
// stopped by itself (the first chunk is not fetched again) and every place
// follows within one check.
TEST_F(LoopbackNetworkState, ADownloadFailingPartWayIsOneStateUntilItGetsPastItAndThenGoesOnByItself) {
  headers.chunks("testnet").clear();
  headers.publish("testnet", qm::testing::testNetworkHeaders(), 0, 1);
  headers.fault("testnet", "chunk-2.bin",
                std::vector<qm::testing::FakeHeaderFault>(400, qm::testing::FakeHeaderFault::serverError));
  watched = true;
  startWorker(Duration::seconds(10));
  expectServiceError();
  const std::size_t triedBefore = headers.count("testnet", "chunk-2.bin");
  const Places first = places();
  const std::optional<std::string> reason = card().offlineReason;
  std::size_t changes = 0;
  for (int second = 0; second < 190; ++second) {
    run(Duration::seconds(1));
    const Places now = places();
    if (now.card != first.card || now.footer != first.footer || now.page != first.page) ++changes;
    EXPECT_EQ(card().offlineReason, reason) << "at " << loop->now().inSeconds() << " s";
  }
  EXPECT_EQ(changes, 0u) << "the places changed while nothing changed at the service";
  expectServiceError();
  EXPECT_GE(headers.count("testnet", "chunk-2.bin"), triedBefore + 3 * 9) << "downloaded again at each check";
  EXPECT_EQ(headers.count("testnet", "chunk-1.bin"), 1u) << "what was imported is kept";

  headers.clearFaults("testnet", "chunk-2.bin");
  const std::size_t failedTries = headers.count("testnet", "chunk-2.bin");
  run(kOneCheck);
  expectServiceAnswers();
  EXPECT_EQ(headers.count("testnet", "chunk-1.bin"), 1u) << "went on from where it stopped";
  EXPECT_EQ(headers.count("testnet", "chunk-2.bin"), failedTries + 1);
  run(Duration::seconds(5));
  EXPECT_EQ(networkStateFacts(services).sync.headerHeight, 2);
  expectServiceAnswers();
}

}  // namespace
}  // namespace qm::ui
