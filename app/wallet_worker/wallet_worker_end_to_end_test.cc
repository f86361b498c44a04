// The wallet worker as the program runs it: the worker's own entry on a real
// worker thread, its coordinator actor starting the real wallet library on
// the regression-test network with a fresh wallet database in a temporary
// folder, the loopback transaction processor as its ARC service. The test
// plays the user-interface side through the ports only: it starts the
// worker, answers its key-store requests from a map in memory, creates a
// wallet, waits for "ready", asks for an address, funds the wallet from a
// regression-test chain and reads its balance, and shuts the worker down.

#include <gtest/gtest.h>


#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/invoice_messages.h"
#include "app/wallet_worker/key_storage_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "app/wallet_worker/wallet_isolate_coordinator.h"
#include "app/wallet_worker/wallet_isolate_messages.h"
#include "app/wallet_worker/wallet_message_registry.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/keys.h"
#include "platform/crypto/secret.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/value/base64.h"
#include "platform/worker/ports.h"
#include "platform/worker/worker.h"
#include "testing/thread_count.h"
#include "testing/fake_arc_server.h"
#include "testing/regtest_chain.h"
#include "testing/regtest_worker_headers.h"

namespace qm::app::worker {
namespace {

constexpr const char* kEndToEndPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";

// A P2PKH address of the test networks (the regression-test network's too).
bool endToEndIsTestAddress(const std::string& text) {
  std::optional<bsv::Address> parsed = bsv::Address::tryFromString(text);
  return parsed.has_value() && parsed->network == bsv::Network::testnet && parsed->kind == bsv::AddressKind::p2pkh;
}

// The worker's log lines, written on its thread and read on the test's.
struct EndToEndLog {
  std::mutex mutex;
  std::vector<std::string> lines;

  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// The user-interface side of one real wallet worker: its ports, the
// messages it sent (decoded), and the keychain it reads and writes through
// the key-store requests.
class WalletWorkerEndToEndTest : public ::testing::Test {
 protected:
  WalletWorkerEndToEndTest() { registerTollamereV2MessageTypes(); }

  ~WalletWorkerEndToEndTest() override {
    if (worker && worker->isRunning()) {
      worker->kill();
      waitFor([this] { return exits > 0; });
    }
  }

  void spawn() {
    errors.listen([this](PortMessage m) {
      if (m.isValue() && m.value().isList() && !m.value().asList().empty()) {
        workerErrors.push_back(m.value().asList()[0].toString());
      }
    });
    exitPort.listen([this](PortMessage) { ++exits; });
    fromWorker.listen([this](PortMessage m) { onFromWorker(std::move(m)); });
    WalletIsolateOptions options;
    options.logWrite = [sink = log](const std::string& text) {
      std::lock_guard lock(sink->mutex);
      sink->lines.push_back(text);
    };
    WorkerOptions workerOptions;
    workerOptions.name = "WalletIsolate";
    workerOptions.onError = errors.sendPort();
    workerOptions.onExit = exitPort.sendPort();
    worker.emplace(Worker::spawn(WalletIsolateCoordinator::workerEntry(options), fromWorker.sendPort(), workerOptions));
    ASSERT_TRUE(waitFor([this] { return !toWorker.isEmpty(); })) << "the worker sends its port first";
  }

  void onFromWorker(PortMessage m) {
    if (m.isSendPort()) {
      toWorker = m.sendPort();
      return;
    }
    if (!m.isValue() || !m.value().isMap()) return;
    WalletMessagePtr message = WalletMessageRegistry::fromJson(m.value().asMap());
    if (auto read = std::dynamic_pointer_cast<const SecureStorageReadCommand>(message)) {
      ++keyReads;
      SecureStorageResponseKeys answer{.correlationId = read->correlationId, .success = true};
      if (auto found = keychain.find(read->key); found != keychain.end()) answer.value = found->second;
      send(SecureStorageResponse(std::move(answer)));
      return;
    }
    if (auto write = std::dynamic_pointer_cast<const SecureStorageWriteCommand>(message)) {
      keychain[write->key] = write->value;
      send(SecureStorageResponse(SecureStorageResponseKeys{.correlationId = write->correlationId, .success = true}));
      return;
    }
    if (auto erase = std::dynamic_pointer_cast<const SecureStorageDeleteCommand>(message)) {
      keychain.erase(erase->key);
      send(SecureStorageResponse(SecureStorageResponseKeys{.correlationId = erase->correlationId, .success = true}));
      return;
    }
    received.push_back(std::move(message));
  }

  void send(const WalletIsolateMessageBase& message) { ASSERT_TRUE(toWorker.send(Value(message.toJson()))); }

  // Runs the user-interface loop until `done` holds, waiting (in real time,
  // at most the loop's outside-work limit per step) for what the worker
  // posts; the worker's own clock moves only where a test says so.
  bool waitFor(const std::function<bool()>& done) {
    EventLoop::ExternalWork hold = loop->beginExternalWork();
    try {
      loop->runUntil(done);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "waiting for the worker: " << e.what();
    }
    return done();
  }

  template <class T>
  std::vector<std::shared_ptr<const T>> receivedOf() const {
    std::vector<std::shared_ptr<const T>> out;
    for (const auto& m : received) {
      if (auto typed = std::dynamic_pointer_cast<const T>(m)) out.push_back(typed);
    }
    return out;
  }
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& s : receivedOf<WalletStatusEvent>()) out.push_back(s->status);
    return out;
  }
  bool hasStatus(const std::string& status) const {
    const std::vector<std::string> all = statuses();
    return std::find(all.begin(), all.end(), status) != all.end();
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2024, 6, 1, 10, 0));
  db::testing::TempDir dir;
  qm::testing::FakeArcServer arc;
  qm::testing::RegtestChain chain;
  std::shared_ptr<EndToEndLog> log = std::make_shared<EndToEndLog>();
  ReceivePort fromWorker;
  ReceivePort errors;
  ReceivePort exitPort;
  SendPort toWorker;
  std::optional<Worker> worker;
  std::vector<WalletMessagePtr> received;
  std::vector<std::string> workerErrors;
  std::map<std::string, crypto::SecretBytes> keychain;
  int keyReads = 0;
  int exits = 0;
};

TEST_F(WalletWorkerEndToEndTest, AWalletIsCreatedFundedAndAnsweredThenTheWorkerEndsWithNoThreadLeft) {
  const qm::testing::ThreadWatch threads;
  spawn();
  ASSERT_FALSE(toWorker.isEmpty());

  // The start: the regression-test network, no node peers, the loopback
  // transaction processor.
  InitializeWalletMessage start(InitializeWalletKeys{.dbDirectory = dir.path(),
                                                     .dbInstanceName = "worker_end_to_end",
                                                     .networkType = "regtest",
                                                     .enableP2P = false,
                                                     .arcBaseUrl = arc.baseUrl()});
  send(start);
  ASSERT_TRUE(waitFor([this] { return hasStatus("ready") || hasStatus("initialization_error"); }))
      << ::testing::PrintToString(statuses());
  ASSERT_EQ(receivedOf<WalletInitializedEvent>().size(), 1u);
  EXPECT_TRUE(receivedOf<WalletInitializedEvent>()[0]->success) << receivedOf<WalletInitializedEvent>()[0]->error.value_or("");
  ASSERT_TRUE(hasStatus("ready")) << ::testing::PrintToString(statuses());
  EXPECT_EQ(statuses().front(), "initializing");

  // A wallet from a phrase: its key material reaches the keychain through
  // the worker's write requests, each answered by the test.
  CreateWalletCommand create(CreateWalletKeys{.walletId = "w-e2e",
                                              .walletName = "Everyday",
                                              .mnemonic = crypto::SecretBytes(crypto::textBytes(kEndToEndPhrase))});
  send(create);
  ASSERT_TRUE(waitFor([this] { return !receivedOf<WalletCreatedEvent>().empty(); }));
  auto created = receivedOf<WalletCreatedEvent>()[0];
  ASSERT_TRUE(created->success) << created->error.value_or("");
  EXPECT_EQ(created->walletId, "w-e2e");
  EXPECT_EQ(created->walletName, "Everyday");
  EXPECT_TRUE(endToEndIsTestAddress(created->rootAddress)) << created->rootAddress;
  bool phraseStored = false;
  for (const auto& [key, value] : keychain) {
    phraseStored = phraseStored || value == crypto::SecretBytes(crypto::textBytes(kEndToEndPhrase));
  }
  EXPECT_TRUE(phraseStored) << "the recovery phrase was written to the keychain";

  // An address of the new wallet, answered under the request's id.
  GenerateAddressCommand generate(GenerateAddressKeys{.walletId = "w-e2e"});
  send(generate);
  ASSERT_TRUE(waitFor([this] { return !receivedOf<AddressGeneratedEvent>().empty(); }));
  auto address = receivedOf<AddressGeneratedEvent>()[0];
  EXPECT_EQ(address->requestId, generate.messageId());
  ASSERT_TRUE(address->success) << address->error.value_or("");
  ASSERT_TRUE(address->address.has_value());
  EXPECT_TRUE(endToEndIsTestAddress(*address->address)) << *address->address;

  // The chain pays the root address in a mined block. Its headers and the
  // proven package go in through the worker, and the balance query is
  // answered from the wallet database once the wallet shows the coins.
  chain.mineBlocks(4);
  const bsv::Script root = bsv::Address::fromString(created->rootAddress).lockingScript();
  const bsv::Transaction funding = chain.spend({chain.coinbaseCoin(1)}, qm::testing::RegtestChain::key(1),
                                               {bsv::TxOutput{60000, root}, bsv::TxOutput{50000, root}});
  chain.mine();
  send(StoreBlockHeadersCommand(
      StoreBlockHeadersKeys{.headers = qm::testing::regtestWorkerHeaders(chain, 0), .source = "app"}));
  ASSERT_TRUE(waitFor([this] { return !receivedOf<BlockHeadersStoredEvent>().empty(); }));
  auto stored = receivedOf<BlockHeadersStoredEvent>()[0];
  ASSERT_TRUE(stored->success) << stored->error.value_or("");
  EXPECT_EQ(stored->endHeight, chain.tipHeight());

  send(ValidateBEEFCommand(ValidateBEEFCommandKeys{.walletId = "w-e2e",
                                                   .beefBytesBase64 = base64Encode(chain.beef(funding).serialize())}));
  ASSERT_TRUE(waitFor([this] { return !receivedOf<BEEFValidationResultEvent>().empty(); }));
  auto validated = receivedOf<BEEFValidationResultEvent>()[0];
  ASSERT_TRUE(validated->valid) << validated->error.value_or("");
  EXPECT_EQ(validated->txid, std::optional<std::string>(funding.txid()));

  std::string total;
  for (int attempt = 0; attempt < 20 && total != "110000"; ++attempt) {
    if (attempt > 0) loop->runUntilComplete(worker->advance(Duration::seconds(1)));
    GetWalletBalanceQuery query(GetWalletBalanceKeys{.walletId = "w-e2e"});
    send(query);
    std::shared_ptr<const QueryResponseEvent> answer;
    ASSERT_TRUE(waitFor([&] {
      for (const auto& r : receivedOf<QueryResponseEvent>()) {
        if (r->queryId == query.messageId()) answer = r;
      }
      return answer != nullptr;
    }));
    ASSERT_TRUE(answer->success) << answer->error.value_or("");
    const Value* value = answer->data ? answer->data->find("totalBalance") : nullptr;
    total = value != nullptr && value->isText() ? value->asText() : "";
  }
  EXPECT_EQ(total, "110000");

  // Nothing was broadcast, nothing failed, and no log line of the worker
  // holds the phrase.
  EXPECT_TRUE(arc.submissions().empty());
  EXPECT_TRUE(receivedOf<WalletErrorEvent>().empty());
  EXPECT_TRUE(workerErrors.empty()) << ::testing::PrintToString(workerErrors);
  for (const std::string& line : log->snapshot()) {
    EXPECT_EQ(line.find("legal winner"), std::string::npos) << line;
  }

  // The raw shutdown: the actor confirms, the worker ends, no thread is left.
  ASSERT_TRUE(toWorker.send(Value(Value::map({{"type", Value("Shutdown")}}))));
  ASSERT_TRUE(waitFor([this] { return exits > 0; }));
  EXPECT_TRUE(hasStatus("shutdown")) << ::testing::PrintToString(statuses());
  EXPECT_EQ(exits, 1);
  EXPECT_FALSE(worker->isRunning());
  EXPECT_EQ(threads.leftRunning(), std::vector<std::string>{});
}

}  // namespace
}  // namespace qm::app::worker
