// Scanned and opened codes routed over the program's own start-up, once per
// network: the start-up on main, test and regtest with the real wallet
// worker (every outside service of it at a closed loopback port, so nothing
// leaves the machine), a wallet made there and made active, and the code
// opener's ports filled from the start-up's registry as the program fills
// them. The pages are recording stand-ins; which page a code reaches, with
// the wallet and balance the real facade reports, is what the table checks.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/models/node_config.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/identity_account_manager.h"
#include "app/services/identity_auth_service.h"
#include "app/services/payment_link.h"
#include "app/services/startup/real_later_services.h"
#include "app/services/startup/startup_test_support.h"
#include "app/ui/core/navigator.h"
#include "app/ui/core/services.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/pay/model/auth_consent_model.h"
#include "app/ui/pay/model/code_service_ports.h"
#include "app/ui/pay/model/scanned_code_flow.h"
#include "app/ui/two_identity/two_identity_harness.h"
#include "app/ui/two_identity/two_identity_people.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "app/wallet_worker/wallet_coordinator_actor.h"
#include "app/wallet_worker/worker_library.h"
#include "app/wallet_worker/worker_library_test_support.h"
#include "platform/async/timer.h"
#include "platform/crypto/bytes.h"
#include "platform/crypto/curve25519.h"
#include "platform/db/database.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/base64.h"
#include "platform/value/json.h"
#include "platform/value/value.h"
#include "testing/http_server.h"
#include "testing/reserved_port.h"
#include "wallet/actors/vad_uzored_actor_system.h"
#include "wallet/chain/teranode_merkle_proof_source.h"
#include "wallet/chain/whats_on_chain_data_source.h"
#include "wallet/storage/vaduzored_schemas.h"

namespace qm::ui {
namespace scanned_code_networks_test {

namespace worker = app::worker;

// A loopback port this test program holds, where nothing listens: every
// outside service of the wallet worker.
std::string closedAddress() { return "127.0.0.1:" + std::to_string(qm::testing::programRefusedPort()); }
std::string closedUrl() { return "http://" + closedAddress(); }

class ClosedPortWorkerLibrary final : public worker::testing::ForwardingWorkerLibrary {
 public:
  ClosedPortWorkerLibrary() : ForwardingWorkerLibrary(worker::makeWorkerLibrary()) {}
  Future<void> initialize(wallet::VadUzoredOptions options) override {
    options.nodeAddresses = std::vector<std::string>{closedAddress()};
    return ForwardingWorkerLibrary::initialize(std::move(options));
  }
};

// Holds the wallet worker's start before it answers that it is ready (at
// the opening of its database), so the facade stays starting until the test
// opens the gate. The worker's loop waits on a completer of its own; the
// test's thread completes it through a task posted to that loop.
struct WorkerGate {
  std::mutex mutex;
  bool opened = false;
  LoopHandle workerLoop;
  std::shared_ptr<Completer<void>> waiting;

  void open() {
    std::lock_guard lock(mutex);
    opened = true;
    if (waiting) workerLoop.post([held = std::move(waiting)] { held->complete(); });
  }
};

// On the worker's thread: waits for the gate, then opens the wallet
// database as the worker does.
Future<std::shared_ptr<db::Database>> openBehind(std::shared_ptr<WorkerGate> gate, std::string directory,
                                                 std::string name) {
  std::optional<Future<void>> wait;
  {
    std::lock_guard lock(gate->mutex);
    if (!gate->opened) {
      gate->waiting = std::make_shared<Completer<void>>();
      gate->workerLoop = EventLoop::currentOrThrow().handle();
      wait = gate->waiting->future();
    }
  }
  if (wait) co_await *wait;
  db::Database::Options options;
  options.directory = std::move(directory);
  options.name = std::move(name);
  options.schemas = wallet::VadUzoredSchemas::allSchemas();
  co_return db::Database::open(std::move(options));
}

// Whether the latest wallet worker's thread still runs: a mark of that
// thread clears it as the thread ends.
struct WorkerEnd {
  std::mutex mutex;
  std::shared_ptr<std::atomic<bool>> alive;

  // On the worker's thread.
  void runningOnThisThread() {
    struct Mark {
      std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
      ~Mark() { alive->store(false); }
    };
    thread_local Mark mark;
    std::lock_guard lock(mutex);
    alive = mark.alive;
  }
  std::shared_ptr<std::atomic<bool>> latest() {
    std::lock_guard lock(mutex);
    return alive;
  }
};

const std::string kKey = "02" + std::string(64, 'b');
const std::string kMainAddress = "1BoatSLRHtKNngkdXEeobR76b53LETtpyT";
const std::string kTestAddress = "mipcBbFg9gMiCh81Kj8tqqdgoZub1ZJRfn";
const std::string kTestAddressN = "n3GNqMveyvaPvUbH469vDRadqpJMPc84JA";

std::string linkText(const std::string& query) {
  return "https://" + std::string(app::PaymentLink::linkHost()) + "/pay?" + query;
}
std::string otherPeer() {
  crypto::Bytes32 key{};
  key.fill(9);
  return p2p::PeerId::fromEd25519PublicKey(key).toText();
}

// The cannot-pay page's pay-anyway action as the program's page runs it.
Future<CannotPayResult> payAnyway(ScannedCodePorts ports, CannotPayPage shown) {
  Lifetime page;
  std::optional<CannotPayResult> instead;
  if (shown.why == CannotPayWhy::address) {
    Future<std::optional<CannotPayResult>> choosing = payAddressAnyway(ports, page.ref(), shown.address.value_or(""));
    instead = co_await choosing;
  } else {
    Future<std::optional<CannotPayResult>> choosing = payKeyAnyway(ports, page.ref(), shown.bareKey.value_or(""));
    instead = co_await choosing;
  }
  co_return instead ? *instead : CannotPayResult{};
}

// One start-up of the program on `network`, with its registry.
// With a gate, the wallet worker's start waits for it; with `realSignIn`
// the start-up's sign-in service is the real one the program starts.
struct NetworkStart {
  explicit NetworkStart(const std::string& network, std::shared_ptr<WorkerGate> gate = nullptr,
                        bool realSignIn = false) {
    rig.adjustWorker = [gate, end = workerEnd](worker::WalletIsolateOptions& isolate) {
      isolate.makeCoordinator = [gate, end](worker::SendToMain send) {
        end->runningOnThisThread();
        worker::WalletCoordinatorOptions coordinator;
        coordinator.sendToMain = std::move(send);
        coordinator.attachConsoleLog = false;
        if (gate) {
          coordinator.openDatabase = [gate](std::string directory, std::string name) {
            return openBehind(gate, std::move(directory), std::move(name));
          };
        }
        coordinator.makeLibrary = []() -> std::shared_ptr<worker::WorkerLibrary> {
          return std::make_shared<ClosedPortWorkerLibrary>();
        };
        coordinator.makeBlockExplorer = [](std::string net) -> std::shared_ptr<wallet::BlockchainDataSource> {
          return std::make_shared<wallet::WhatsOnChainDataSource>(net, nullptr,
                                                                  wallet::WhatsOnChainBaseUrls{closedUrl(), closedUrl()});
        };
        coordinator.makeMerkleProofSource = [] { return std::make_shared<wallet::TeranodeMerkleProofSource>(closedUrl()); };
        return std::make_shared<worker::WalletCoordinatorActor>(std::move(coordinator));
      };
    };
    {
      std::shared_ptr<db::Database> config = rig.run(rig.databases->openConfigDB());
      app::NodeConfig record;
      record.networkType = network;
      record.enableP2P = false;
      record.mainnetNodes = {closedAddress()};
      record.testnetNodes = {closedAddress()};
      record.regtestNodes = {closedAddress()};
      for (const char* n : {"main", "test", "regtest"}) {
        record.networkSettings.push_back(app::NetworkSettings{
            .network = n, .arcBaseUrl = closedUrl() + "/v1", .cdnBaseUrl = "https://" + closedAddress()});
      }
      app::nodeConfigs(*config).put(record);
    }
    identityKey = rig.storeIdentity();
    if (realSignIn) {
      app::RealServiceOptions real;
      real.databases = rig.databases.get();
      real.preferences = rig.preferences;
      rig.later.identityAuth = app::realLaterServices(std::move(real)).identityAuth;
    }
    // Each start of the process replays the ledger anew.
    app::StartupController::ledgerReplayed = false;
    rig.make();
    try {
      providers = rig.run(rig.controller->initialize());
    } catch (...) {
      ADD_FAILURE() << "the start-up on " << network << " did not end: " << errorText(std::current_exception()) << "\n"
                    << consoleText();
      throw;
    }
    for (const app::StartupProvider& provider : providers) {
      if (provider.kind == app::ProviderKind::created) {
        services.provideCreatedErased(provider.type, provider.create, provider.dispose);
      } else {
        services.provideErased(provider.type, provider.object);
      }
    }
  }
  ~NetworkStart() {
    providers.clear();
    // The start-up is shut down here and its worker's thread waited for:
    // a thread still ending after the loop has gone would be let go and
    // could outlive the test program's own end.
    if (rig.controller) {
      try {
        rig.run(rig.controller->shutdown());
      } catch (...) {
      }
      if (std::shared_ptr<std::atomic<bool>> alive = workerEnd->latest()) {
        rig.wait([&alive] { return !alive->load(); });
      }
      rig.loop->runUntilIdle();
    }
  }

  std::shared_ptr<app::BitcoinWalletService> wallet() { return rig.controller->walletService(); }
  std::string consoleText() {
    std::string out;
    for (const std::string& line : rig.console.lines()) out += line + "\n";
    return out;
  }

  // Asks the real worker for a wallet made from the start-up's phrase (the
  // facade makes the first one made the active wallet).
  auto createWallet() {
    walletId = "cccccccc-0000-4000-8000-00000000c0de";
    auto creating = std::make_shared<const worker::CreateWalletCommand>(worker::CreateWalletKeys{
        .walletId = walletId, .walletName = "Codes", .mnemonic =
            crypto::SecretBytes(crypto::textBytes(app::testing::kStartupPhrase))});
    const std::string id = walletId;
    return wallet()->request<worker::WalletCreatedEvent>(
        creating, [id](const worker::WalletCreatedEvent& e) { return e.walletId == id; });
  }

  // A wallet made from the start-up's phrase on this network, made active.
  void makeWallet() {
    // The facade boots in the background after the start.
    rig.wait([this] { return wallet()->isInitialized(); });
    auto created = rig.run(createWallet());
    ASSERT_TRUE(created->success) << created->error.value_or("");
    rig.run(wallet()->setActiveWalletId(walletId));
  }

  // The opener's ports as the program fills them; the pages record what
  // they were asked to show. The own peer id is that of the identity the
  // start-up made active (its peer-to-peer side is not started here), and
  // the wallet row is read from this start-up's wallet database.
  ScannedCodePorts ports() {
    ScannedCodePorts p;
    fillScannedCodePorts(p, services);
    const std::string own = ownPeerId();
    p.ownPeerId = [own] { return own; };
    app::DbService* databases = rig.databases.get();
    p.readWallet = [databases](std::string id) { return testing::readWallet(databases->walletDb(), std::move(id)); };
    p.snacks = queue->handle();
    p.formats = testing::englishFormats;

    p.openSignIn = [this](Navigator& on, std::string challenge) {
      pushed.push_back("signin:" + challenge);
      if (signIn) return signIn(on, std::move(challenge));
      return makeReadyFuture();
    };
    p.payPaymentKey = [this](Navigator&, std::string id, std::string balance, std::string key, bool ack) {
      pushed.push_back("key:" + id + ":" + balance + ":" + key + (ack ? ":ack" : ""));
      return makeReadyFuture();
    };
    p.sendToAddress = [this](Navigator&, std::string id, std::string address) {
      pushed.push_back("address:" + id + ":" + address);
      return makeReadyFuture();
    };
    p.payLink = [this](Navigator&, app::PaymentLink link) {
      pushed.push_back("link:" + link.network());
      return makeReadyFuture();
    };
    // The cannot-pay page: back, "show my code", or its pay-anyway action,
    // which reads the active wallet through the same ports as the program's
    // page does.
    const ScannedCodePorts base = p;
    p.showCannotPay = [this, base](Navigator&, CannotPayPage shown) -> Future<CannotPayResult> {
      pushed.push_back("cannot:" + std::string(wallet::enumName(shown.why)) +
                       (shown.theirNetwork ? ":" + *shown.theirNetwork : std::string()));
      if (then == Then::showMyCode) return makeReadyFuture(CannotPayResult{ShowMyCode{}});
      if (then == Then::payAnyway && (shown.why == CannotPayWhy::address || shown.why == CannotPayWhy::bareKey)) {
        return payAnyway(base, std::move(shown));
      }
      return makeReadyFuture(CannotPayResult{});
    };
    return p;
  }

  std::string ownPeerId() {
    auto identities = services.read<app::IdentityAccountManager>();
    auto current = identities ? identities->currentIdentity() : nullptr;
    return current ? p2p::PeerId::fromEd25519PublicKey(current->keyPair().publicKey()).toText() : std::string();
  }

  std::optional<bool> open(const std::string& text) {
    // The opener reads the facade's state and the wallet database on this
    // loop; a wait for an active wallet runs on its virtual clock.
    return rig.loop->runUntilComplete(openScannedCode(*navigator, text, ports(), life.ref()));
  }
  std::string snack() {
    std::string text = queue->current() ? queue->current()->text : std::string();
    while (queue->current()) queue->dismiss();
    return text;
  }

  std::shared_ptr<WorkerEnd> workerEnd = std::make_shared<WorkerEnd>();
  app::testing::StartupRig rig;
  std::string identityKey;
  std::vector<app::StartupProvider> providers;
  Services services;
  std::string walletId;
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  std::unique_ptr<Navigator> navigator = std::make_unique<Navigator>(Route<NoResult>{"root", nullptr, nullptr});
  Lifetime life;
  // What a sign-in code opens after it is recorded; nothing when unset.
  std::function<Future<void>(Navigator&, std::string challenge)> signIn;
  enum class Then { back, showMyCode, payAnyway };
  Then then = Then::back;
  std::vector<std::string> pushed;
};

TEST(ScannedCodeNetworks, RouteTableOverTheStartupOnEachNetwork) {
  const std::string other = otherPeer();
  constexpr NetworkStart::Then B = NetworkStart::Then::back;
  constexpr NetworkStart::Then S = NetworkStart::Then::showMyCode;
  constexpr NetworkStart::Then P = NetworkStart::Then::payAnyway;
  struct Case {
    const char* name;
    std::string text;
    NetworkStart::Then then;
    // The pages asked for, per network, "$w" standing for the active
    // wallet's id.
    std::vector<std::string> main, test, regtest;
  };
  const std::vector<Case> cases = {
      {"main link", linkText("n=main&p=" + other), B,
       {"link:mainnet"}, {"cannot:otherNetwork:mainnet"}, {"cannot:otherNetwork:mainnet"}},
      {"test link", linkText("n=test&p=" + other), B,
       {"cannot:otherNetwork:testnet"}, {"link:testnet"}, {"cannot:otherNetwork:testnet"}},
      {"regtest link", linkText("n=regtest&p=" + other), B,
       {"cannot:otherNetwork:regtest"}, {"cannot:otherNetwork:regtest"}, {"link:regtest"}},
      {"key-only link", linkText("n=main&k=" + kKey), B,
       {"link:mainnet"}, {"cannot:otherNetwork:mainnet"}, {"cannot:otherNetwork:mainnet"}},
      {"broken link", linkText("p=" + other), B, {"cannot:broken"}, {"cannot:broken"},
       {"cannot:broken"}},
      {"sign-in link", "quillmoor://auth?c=abc", B, {"signin:abc"}, {"signin:abc"}, {"signin:abc"}},
      {"bare key", kKey, B, {"key:$w:0:" + kKey}, {"cannot:bareKey"}, {"key:$w:0:" + kKey}},
      {"bare key paid anyway", kKey, P, {"key:$w:0:" + kKey},
       {"cannot:bareKey", "key:$w:0:" + kKey + ":ack"}, {"key:$w:0:" + kKey}},
      {"testnet key", "testnet:" + kKey, B, {"cannot:otherNetwork:test"},
       {"key:$w:0:testnet:" + kKey}, {"cannot:otherNetwork:test"}},
      {"mainnet key", "mainnet:" + kKey, B, {"key:$w:0:mainnet:" + kKey},
       {"cannot:otherNetwork:main"}, {"cannot:otherNetwork:main"}},
      {"1 address", kMainAddress, B, {"cannot:address"}, {"cannot:otherNetwork:mainnet"},
       {"cannot:otherNetwork:mainnet"}},
      {"1 address paid anyway", kMainAddress, P, {"cannot:address", "address:$w:" + kMainAddress},
       {"cannot:otherNetwork:mainnet"}, {"cannot:otherNetwork:mainnet"}},
      {"m address", kTestAddress, B, {"cannot:otherNetwork:testnet"}, {"cannot:address"},
       {"cannot:address"}},
      {"n address with the scheme and a query", "bitcoin:" + kTestAddressN + "?amount=1", B,
       {"cannot:otherNetwork:testnet"}, {"cannot:address"}, {"cannot:address"}},
      {"1 address with the sv scheme", "bitcoinsv:" + kMainAddress, B, {"cannot:address"},
       {"cannot:otherNetwork:mainnet"}, {"cannot:otherNetwork:mainnet"}},
      {"show my code instead", kMainAddress, S, {"cannot:address"},
       {"cannot:otherNetwork:mainnet"}, {"cannot:otherNetwork:mainnet"}},
      {"other text", "hello there", B, {"cannot:other"}, {"cannot:other"}, {"cannot:other"}},
  };
  for (const std::string network : {"main", "test", "regtest"}) {
    SCOPED_TRACE(network);
    std::unique_ptr<NetworkStart> made;
    ASSERT_NO_THROW(made = std::make_unique<NetworkStart>(network));
    NetworkStart& start = *made;
    ASSERT_EQ(start.wallet()->network(), network);

    // No wallet yet: a key has nowhere to be paid from.
    start.pushed.clear();
    EXPECT_EQ(start.open(kKey), std::nullopt);
    EXPECT_TRUE(start.pushed.empty() || start.pushed == std::vector<std::string>{"cannot:bareKey"});
    if (start.pushed.empty()) {
      EXPECT_EQ(start.snack(), l10n::AppLocalizations(testing::englishFormats().words()).sendNoActiveWallet());
    }

    ASSERT_NO_THROW(start.makeWallet()) << start.consoleText();
    ASSERT_EQ(start.wallet()->activeWalletId(), start.walletId);
    for (const Case& c : cases) {
      const std::vector<std::string>& want = network == "main" ? c.main : network == "test" ? c.test : c.regtest;
      std::vector<std::string> expected;
      for (std::string line : want) {
        for (std::size_t at; (at = line.find("$w")) != std::string::npos;) line.replace(at, 2, start.walletId);
        expected.push_back(line);
      }
      start.then = c.then;
      start.pushed.clear();
      const std::optional<bool> result = start.open(c.text);
      // "Show my code instead" answers true; every other way nothing.
      const bool showsMyCode = c.then == S && !expected.empty() && expected.front().rfind("cannot:", 0) == 0;
      EXPECT_EQ(result, showsMyCode ? std::optional<bool>(true) : std::nullopt) << c.name;
      EXPECT_EQ(start.pushed, expected) << c.name;
    }

    // Our own code (also naming another wallet) is never paid.
    for (const std::string& query : {"n=" + network + "&p=" + start.ownPeerId(),
                                     "n=" + network + "&p=" + start.ownPeerId() + "&w=w2"}) {
      start.pushed.clear();
      start.then = NetworkStart::Then::back;
      start.open(linkText(query));
      EXPECT_EQ(start.pushed, std::vector<std::string>{"cannot:ownCode"}) << query;
    }
  }
}

// A key scanned while the facade is still starting, without an active
// wallet, on each network: the opener waits for the facade's first active
// wallet. None by 20 seconds gives the "no active wallet" message; the wallet
// the real worker makes at 19 seconds (the facade, ready by then, makes it
// the active one) is the one paid from.
TEST(ScannedCodeNetworks, AStartingFacadeIsWaitedForTwentySecondsOnEachNetwork) {
  for (const std::string network : {"main", "test", "regtest"}) {
    SCOPED_TRACE(network);
    // A key this network's wallet pays without a question.
    const std::string keyText = network == "test" ? "testnet:" + kKey : kKey;
    auto gate = std::make_shared<WorkerGate>();
    std::unique_ptr<NetworkStart> made;
    ASSERT_NO_THROW(made = std::make_unique<NetworkStart>(network, gate));
    NetworkStart& start = *made;
    EventLoop& loop = *start.rig.loop;
    ASSERT_FALSE(start.wallet()->isInitialized());
    ASSERT_EQ(start.wallet()->activeWalletId(), "");

    // Nothing by 20 seconds.
    Duration began = loop.now();
    EXPECT_EQ(start.open(keyText), std::nullopt);
    EXPECT_EQ(loop.now() - began, kActiveWalletWait);
    EXPECT_TRUE(start.pushed.empty());
    EXPECT_EQ(start.snack(), l10n::AppLocalizations(testing::englishFormats().words()).sendNoActiveWallet());
    EXPECT_FALSE(start.wallet()->isInitialized());

    // The next scan waits again; meanwhile the facade finishes starting (the
    // virtual clock stands still while the worker answers) and at 19
    // seconds a wallet is made.
    began = loop.now();
    Future<std::optional<bool>> opened =
        openScannedCode(*start.navigator, keyText, start.ports(), start.life.ref());
    gate->open();
    start.rig.wait([&start] { return start.wallet()->isInitialized(); });
    ASSERT_FALSE(opened.isCompleted());
    ASSERT_EQ(loop.now(), began);

    // The worker answers in real time: the loop is told to wait for it
    // until the facade announces the wallet active.
    std::optional<EventLoop::ExternalWork> answering;
    std::optional<decltype(start.createWallet())> creating;
    StreamSubscription<std::string> announced =
        start.wallet()->activeWalletChanges().listen([&answering](const std::string&) { answering.reset(); });
    Timer at19 = Timer::oneShot(Duration::seconds(19), [&] {
      answering.emplace(loop.beginExternalWork());
      creating.emplace(start.createWallet());
    });
    EXPECT_EQ(loop.runUntilComplete(opened), std::nullopt);
    EXPECT_EQ(loop.now() - began, Duration::seconds(19));
    EXPECT_EQ(start.pushed, std::vector<std::string>{"key:" + start.walletId + ":0:" + keyText});
    EXPECT_EQ(start.snack(), "");
    ASSERT_TRUE(creating);
    auto created = start.rig.run(*creating);
    EXPECT_TRUE(created->success) << created->error.value_or("");
    EXPECT_EQ(start.wallet()->activeWalletId(), start.walletId);
    announced.cancel();
  }
}

// What a site's callback answers, and how.
struct SiteReply {
  int status = 200;
  std::string body;
  bool closeWithoutAnswer = false;
};

// A sign-in code scanned with the program's own start-up: the consent over
// the sign-in service the start-up made (signing with its identity),
// posting to a site's callback on the loopback server; the browser opener
// records the links it is given and answers as the row says.
TEST(ScannedCodeNetworks, SignInCodesGoThroughTheStartupsSignInServiceToTheSite) {
  std::unique_ptr<NetworkStart> made;
  ASSERT_NO_THROW(made = std::make_unique<NetworkStart>("regtest", nullptr, true));
  NetworkStart& start = *made;
  EventLoop& loop = *start.rig.loop;
  auto auth = start.services.read<app::IdentityAuthService>();
  ASSERT_TRUE(auth && auth->service()) << "the start-up has no real sign-in service";

  std::unique_ptr<qm::testing::HttpServer> server = qm::testing::HttpServer::start();
  const std::string base = server->baseUrl();
  const auto withBase = [&base](std::string text) {
    for (std::size_t at; (at = text.find("BASE")) != std::string::npos;) text.replace(at, 4, base);
    return text;
  };
  SiteReply reply;
  std::vector<qm::testing::HttpServerRequest> posted;
  server->route("POST", "/cb", [&](qm::testing::HttpServerRequest request) {
    posted.push_back(std::move(request));
    qm::testing::HttpServerResponse answer;
    answer.status = reply.status;
    answer.headers.add("Content-Type", "application/json");
    answer.body = withBase(reply.body);
    answer.closeWithoutAnswer = reply.closeWithoutAnswer;
    return makeReadyFuture(std::move(answer));
  });
  const auto challengeText = [&](const std::string& mode, std::int64_t skew) {
    const std::int64_t now = loop.wallNow().microsecondsSinceEpoch() / 1000000;
    return "quillmoor://auth?c=" + base64UrlEncode(jsonEncode(Value::map({
                                       {"v", 2},
                                       {"domain", "127.0.0.1"},
                                       {"nonce", "nonce-of-the-site-0123"},
                                       {"ts", now + skew},
                                       {"mode", mode},
                                       {"callback", base + "/cb"},
                                       {"name", "Example Shop"},
                                   })));
  };

  // The scanned code opens the consent over the start-up's service; the
  // sheet stays the test's to drive.
  bool opens = true;
  std::vector<std::string> opened;
  Lifetime sheetLife;
  std::unique_ptr<AuthConsentModel> sheet;
  AuthConsentPorts consent;
  fillAuthConsentPorts(consent, *auth->service());
  consent.openUrl = [&](std::string url) {
    opened.push_back(std::move(url));
    return makeReadyFuture(opens);
  };
  consent.snacks = start.queue->handle();
  consent.formats = testing::englishFormats;
  start.signIn = [&](Navigator&, std::string challenge) {
    return openSignIn(std::move(challenge), consent, [&](app::AuthChallenge parsed) {
      sheet = std::make_unique<AuthConsentModel>(std::move(parsed), consent, sheetLife.ref());
      return sheet->open();
    });
  };
  const std::string siteKey = loop.runUntilComplete(auth->service()->siteKey("127.0.0.1"));
  ASSERT_EQ(siteKey.size(), 64u);

  const std::string kFailed = "Signing in did not work.";
  const std::string kNotAccepted = kFailed + " The website did not accept the sign-in.";
  const std::string kReturnRefused =
      kFailed + " The website's return link is not on its own domain, so it was not opened.";
  struct Case {
    const char* name;
    std::string mode;
    SiteReply reply;
    bool opens;
    // Seconds the sheet stays open before Approve.
    std::int64_t waited;
    AuthConsentState state;
    std::string error;
    std::vector<std::string> opened;
    bool posts;
  };
  const AuthConsentState ok = AuthConsentState::success;
  const AuthConsentState failed = AuthConsentState::error;
  const std::string accepted = R"({"ok":true})";
  const std::string returning = R"({"ok":true,"return_url":"BASE/done"})";
  const std::vector<Case> cases = {
      {"code accepted, nothing opened", "code", {200, accepted}, true, 0, ok, "", {}, true},
      {"return link opened", "return", {200, returning}, true, 0, ok, "", {base + "/done"}, true},
      {"return link not opened", "return", {200, returning}, false, 0, failed,
       "Your browser did not open. Start again on the website.", {base + "/done"}, true},
      {"wrong code", "code", {400, R"({"error":"code"})"}, true, 0, failed,
       kFailed + " The code did not match. Start again on the website for a new code.", {}, true},
      {"expired at the site", "code", {410, R"({"error":"expired"})"}, true, 0, failed,
       kFailed + " This sign-in request has expired. Ask the website for a new one.", {}, true},
      {"used", "code", {200, R"({"ok":false,"error":"used"})"}, true, 0, failed,
       kFailed + " This sign-in request was used already. Ask the website for a new one.", {}, true},
      {"unknown", "code", {404, R"({"error":"unknown"})"}, true, 0, failed,
       kFailed + " The website no longer knows this sign-in request. Ask it for a new one.", {}, true},
      {"refused otherwise", "code", {403, R"({"error":"nope"})"}, true, 0, failed, kNotAccepted, {}, true},
      {"an answer that is no JSON", "code", {200, "<html>fine</html>"}, true, 0, failed, kNotAccepted, {}, true},
      {"no answer", "return", {200, returning, true}, true, 0, failed, kNotAccepted, {}, true},
      {"no return link", "return", {200, accepted}, true, 0, failed, kReturnRefused, {}, true},
      {"a return link elsewhere", "return", {200, R"({"ok":true,"return_url":"https://example.com/done"})"}, true, 0,
       failed, kReturnRefused, {}, true},
      {"stale while open", "code", {200, accepted}, true, 301, failed,
       kFailed + " This sign-in request has expired. Ask the website for a new one.", {}, false},
  };
  for (const Case& c : cases) {
    reply = c.reply;
    opens = c.opens;
    opened.clear();
    posted.clear();
    sheet.reset();
    start.pushed.clear();
    const std::string text = challengeText(c.mode, 0);
    EXPECT_EQ(start.open(text), std::nullopt) << c.name;
    EXPECT_EQ(start.pushed, std::vector<std::string>{"signin:" + text.substr(text.find("c=") + 2)}) << c.name;
    ASSERT_TRUE(sheet) << c.name << ": " << start.snack();
    EXPECT_EQ(sheet->siteKeyLine(), shownSiteKey(siteKey)) << c.name;
    loop.advance(Duration::seconds(c.waited));
    if (sheet->needsCode()) {
      sheet->editCode("654321");
      loop.runUntilComplete(sheet->submit());
    } else {
      loop.runUntilComplete(sheet->authenticate());
    }
    EXPECT_EQ(sheet->state(), c.state) << c.name;
    EXPECT_EQ(sheet->errorText().value_or(""), c.error) << c.name;
    EXPECT_EQ(opened, c.opened) << c.name;
    if (sheet->needsCode()) {
      EXPECT_EQ(sheet->code(), "654321") << c.name;
    }
    ASSERT_EQ(posted.size(), c.posts ? 1u : 0u) << c.name;
    if (!c.posts) continue;
    // The answer the site got: signed with the key the start-up's identity
    // has for this site alone, over the challenge with the typed code.
    const Value answer = jsonDecode(posted.front().body);
    ASSERT_TRUE(answer.isMap()) << c.name;
    EXPECT_EQ(answer.get("nonce")->asText(), "nonce-of-the-site-0123") << c.name;
    EXPECT_EQ(answer.get("public_key")->asText(), siteKey) << c.name;
    const std::string signedText =
        sheet->challenge().signedText(sheet->needsCode() ? std::optional<std::string>("654321") : std::nullopt);
    EXPECT_TRUE(crypto::ed25519Verify(crypto::fromHex(siteKey), crypto::textBytes(signedText),
                                      crypto::fromHex(answer.get("signature")->asText())))
        << c.name;
  }

  // Refused at opening, either way: the reason as a short message, no sheet.
  for (std::int64_t skew : {301, -301}) {
    sheet.reset();
    start.snack();
    EXPECT_EQ(start.open(challengeText("code", skew)), std::nullopt) << skew;
    EXPECT_FALSE(sheet) << skew;
    EXPECT_EQ(start.snack(),
              "This sign-in request is not valid. This sign-in request has expired. Ask the website for a new one.")
        << skew;
  }
}

}  // namespace scanned_code_networks_test
}  // namespace qm::ui
