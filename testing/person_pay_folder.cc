// The documents folders of the paying run (scripts/person-pay-contact):
//
//   person_pay_folder <folder> payer|payee <arc-url> <node> <relay-address> [<circuit-relay>]
//
// fills <folder> as `quillmoor --documents <folder>` reads it: one identity
// in the sealed secret file (the store the program uses where no Secret
// Service runs); a configuration on the regression-test network whose only
// node is <node> (host:port) and whose transaction processor is <arc-url>;
// peer-to-peer settings
// whose only relay server and bootstrap peer is <relay-address> (a
// multiaddress ending in /p2p/<id>). The payer ("Alice") holds the wallet
// "Everyday" with one received, mined coin of 100,000 satoshis and the
// contact "Bob"; the payee ("Bob") an empty wallet "Savings" and the
// contact "Alice", each contact under the other identity's peer id.
// With a <circuit-relay> (the run across translators,
// scripts/person-pay-across-nats), the peer-to-peer settings reserve on
// that circuit relay instead, with AutoNAT and hole punching on.
// Each identity's phrase is marked written down in the program's
// preferences, as a person who has used the wallet for a while has done, so
// no reminder stands over the screens the run clicks on.
// Refuses a folder that is not empty. Prints the wallet's id.
//
// The wallet is made the way the program makes one: the wallet library's
// root object over the wallet database with its keys in the same sealed
// store, the wallet created from a recovery phrase through the coordinator,
// and the coin recorded through the wallet's journal as an import records
// it. The coin is a real signed spend of the run's regtest chain
// (testing/person_pay_chain.h), with its block and merkle path.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/contact.h"
#include "app/models/db_service.h"
#include "app/models/node_config.h"
#include "app/models/p2p_settings.h"
#include "app/services/crypto_utils.h"
#include "app/services/identity_account_manager.h"
#include "app/services/phrase_saved_store.h"
#include "app/services/secure_storage_service.h"
#include "host/program_flags.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/bytes.h"
#include "platform/db/database.h"
#include "platform/host/folders.h"
#include "platform/host/preferences.h"
#include "platform/host/secret_service/desktop_secure_storage.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/p2p/key_pair.h"
#include "runtime/actor_system.h"
#include "testing/watched_actor_system.h"
#include "testing/person_pay_chain.h"
#include "testing/regtest_chain.h"
#include "wallet/actors/coordinator_messages.h"
#include "wallet/actors/vad_uzored_actor_system.h"
#include "wallet/actors/wallet_coordinator.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/storage/bitcoin_transaction_entity.h"

namespace person_pay_folder {

using namespace qm;
using qm::testing::RegtestChain;

// The identity phrases and wallet phrases of both sides (BIP-39 test
// vectors).
struct Side {
  const char* identityPhrase;
  const char* walletPhrase;
  const char* walletId;
  const char* walletName;
  const char* contactName;
};
constexpr Side kPayer{"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
                      "letter advice cage absurd amount doctor acoustic avoid letter advice cage above",
                      "6f1c2b1e-5a43-4c8e-9d0a-2f1e3b4c5d6e", "Everyday", "Bob"};
constexpr Side kPayee{"legal winner thank year wave sausage worth useful legal winner thank yellow",
                      "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong",
                      "0b7e4d2a-93c1-4f6b-8e25-7a1d3c5b9e40", "Savings", "Alice"};
constexpr std::uint64_t kFunding = qm::testing::person_pay::kFunding;
// A closed loopback port: every connection is refused at once.
constexpr const char* kClosed = "127.0.0.1:9";
constexpr Duration kAsk = Duration::seconds(300);

std::string createWallet(EventLoop& loop, wallet::VadUzoredActorSystem& root, const Side& side) {
  auto creating = root.coordinator()->ask<wallet::coordinator::WalletCreatedEvent>(
      std::make_shared<wallet::coordinator::CreateWalletCommand>(wallet::coordinator::CreateWalletCommandFields{
          .walletId = side.walletId,
          .walletName = side.walletName,
          .mnemonic = crypto::SecretBytes(crypto::textBytes(side.walletPhrase)),
          .walletMetadata = ValueMap(
              Value::map({{"network", Value("regtest")}, {"createdFrom", Value("create_command")}}).asMap())}),
      kAsk);
  auto created = loop.runUntilComplete(creating);
  if (!created->success) throw StateError("the wallet was not created: " + created->error.value_or(""));
  return created->rootAddress;
}

// One coin of a stranger's paid to the wallet's root address, mined, and
// recorded as an import records it: the coin, then the transaction.
void fund(EventLoop& loop, const runtime::ActorRefPtr& manager, const std::string& address,
          std::shared_ptr<db::Database> walletDb) {
  if (address != qm::testing::person_pay::kPayerRootAddress) {
    throw StateError("the payer's wallet has the root address " + address + ", not the one the chain pays");
  }
  RegtestChain chain;
  const bsv::Transaction tx = qm::testing::person_pay::buildChain(chain);
  const std::string walletId = kPayer.walletId;
  const std::string txid = tx.txid();
  const std::int64_t height = chain.minedHeight(txid).value_or(0);
  manager->tell(std::make_shared<wallet::WalletCommandMessage>(
      walletId, std::make_shared<wallet::ReceiveUTXOCommand>(
                     walletId, wallet::ReceiveUTXOFields{.txid = txid,
                                                          .vout = 0,
                                                          .satoshis = BigInt(static_cast<std::int64_t>(kFunding)),
                                                          .scriptPubKey = tx.outputs[0].lockingScript.toHex(),
                                                          .address = address,
                                                          .blockHeight = height,
                                                          .initialStatus = wallet::UTXOStatus::available})));
  std::uint64_t totalOutput = 0;
  for (const bsv::TxOutput& output : tx.outputs) totalOutput += output.satoshis;
  const std::string payer = bsv::Address::p2pkh(RegtestChain::key(1).publicKeyHash, bsv::Network::testnet).toString();
  manager->tell(std::make_shared<wallet::WalletCommandMessage>(
      walletId, std::make_shared<wallet::RecordImportedTransactionCommand>(
                     walletId, wallet::RecordImportedTransactionFields{
                                    .txid = txid,
                                    .rawHex = tx.toHex(),
                                    .blockHeight = height,
                                    .bumpProof = chain.bump(txid).toHex(),
                                    .totalOutputSats = static_cast<std::int64_t>(totalOutput),
                                    .numInputs = static_cast<std::int64_t>(tx.inputs.size()),
                                    .numOutputs = static_cast<std::int64_t>(tx.outputs.size()),
                                    .txVersion = static_cast<std::int64_t>(tx.version),
                                    .txLockTime = static_cast<std::int64_t>(tx.lockTime),
                                    .walletReceivingAddresses = {address},
                                    .walletReceivedSats = static_cast<std::int64_t>(kFunding),
                                    .totalInputSats = static_cast<std::int64_t>(RegtestChain::kCoinbaseSatoshis),
                                    .sendingAddresses = {payer},
                                })));
  auto rows = wallet::bitcoinTransactionEntitys(*walletDb);
  for (int waits = 0; rows.count() < 1; ++waits) {
    if (waits > 600) throw StateError("the read model holds no transaction");
    loop.runUntilComplete(delay(Duration::seconds(1)));
  }
}

void fillWallet(EventLoop& loop, const host::Folders& folders, std::shared_ptr<host::SecureStorage> keys,
                std::shared_ptr<db::Database> walletDb, const Side& side) {
  auto system = std::make_shared<qm::testing::WatchedActorSystem>();
  wallet::VadUzoredOptions options;
  options.networkName = "regtest";
  options.hostDatabase = walletDb;
  options.secureStorage = std::move(keys);
  options.journalDirectory = folders.documents().string();
  options.actorSystem = system;
  wallet::VadUzoredActorSystem root;
  loop.runUntilComplete(root.initialize(std::move(options)));
  if (!system->walletManager) throw StateError("the root object made no wallet manager");
  const runtime::ActorRefPtr manager = loop.runUntilComplete(*system->walletManager);
  std::optional<StreamSubscription<wallet::coordinator::CoordinatorEventPtr>> heard;
  if (auto events = root.coordinatorEvents()) heard.emplace(events->listen([](const auto&) {}));
  const std::string address = createWallet(loop, root, side);
  if (&side == &kPayer) fund(loop, manager, address, walletDb);
  loop.runUntilComplete(root.shutdown());
  loop.runUntilComplete(system->shutdown());
}

// The peer id of an identity phrase, as the program's peer-to-peer side
// derives it.
std::string peerIdOf(EventLoop& loop, const std::string& phrase) {
  crypto::SecretBytes seed = loop.runUntilComplete(app::CryptoUtils::toPbkdf2Seed(phrase));
  return p2p::KeyPair::fromSeed(seed.view()).peerId().toText();
}

int run(int argc, char** argv) {
  const std::string role = argc == 6 || argc == 7 ? argv[2] : "";
  if (role != "payer" && role != "payee") {
    std::fprintf(stderr,
                 "usage: person_pay_folder <folder> payer|payee <arc-url> <node> <relay-address> [<circuit-relay>]\n");
    return 2;
  }
  const Side& side = role == "payer" ? kPayer : kPayee;
  const Side& other = role == "payer" ? kPayee : kPayer;
  const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
  const std::string arcUrl = argv[3], nodeAddress = argv[4], relayAddress = argv[5];
  const std::optional<std::string> circuitRelay = argc == 7 ? std::optional<std::string>(argv[6]) : std::nullopt;
  const std::size_t idAt = relayAddress.rfind("/p2p/");
  if (idAt == std::string::npos) {
    std::fprintf(stderr, "person_pay_folder: %s names no peer id\n", relayAddress.c_str());
    return 2;
  }
  const std::string relayPeerId = relayAddress.substr(idAt + 5);
  if (std::filesystem::exists(folder) && !std::filesystem::is_empty(folder)) {
    std::fprintf(stderr, "person_pay_folder: %s is not empty\n", folder.c_str());
    return 2;
  }
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::now() - Duration::minutes(30));
  const host::Folders folders =
      host::Folders::open(host::parseProgramFlags({"--documents", folder.string()}).folderOverrides());
  EventLoop::ExternalWork hold = loop->beginExternalWork();
  Logger::root().setLevel(Level::WARNING);

  host::DesktopSecureStorageOptions options;
  options.probe = [] { return makeReadyFuture(std::optional<std::string>("no Secret Service for the demo folder")); };
  host::DesktopSecureStorage opened = loop->runUntilComplete(host::openDesktopSecureStorage(folders, options));
  app::SecureStorageService secrets(*opened.storage);
  app::IdentityAccountManager identities(secrets);
  auto identity = loop->runUntilComplete(
      identities.createIdentityAccount(crypto::SecretBytes(crypto::textBytes(side.identityPhrase)), true));

  {
    std::shared_ptr<host::Preferences> preferences = loop->runUntilComplete(
        host::JsonFilePreferences::open(folders.applicationSupport() / "preferences.json"));
    app::PhraseSavedStore phrases(preferences);
    loop->runUntilComplete(phrases.markWrittenDown(identity->publicKey()));
  }

  app::DbService databases(
      app::DbService::Options{[dir = folders.documents().string()] { return makeReadyFuture(dir); }});
  std::shared_ptr<db::Database> config = loop->runUntilComplete(databases.openConfigDB());
  app::NodeConfig node;
  node.networkType = "regtest";
  node.regtestNodes = {nodeAddress};
  node.networkSettings = {app::NetworkSettings{
      .network = "regtest", .arcBaseUrl = arcUrl, .cdnBaseUrl = std::string("http://") + kClosed + "/headers"}};
  app::nodeConfigs(*config).put(node);

  app::P2PSettings p2p;
  p2p.bootstrapPeers = {relayAddress};
  p2p.relayServers = {circuitRelay.value_or(relayAddress)};
  // The payee is found through the loopback peer's DHT.
  p2p.enableDHT = true;
  if (circuitRelay) p2p.enableRelay = true;
  p2p.enableAutoNAT = circuitRelay.has_value();
  p2p.enableHolePunching = circuitRelay.has_value();
  p2p.bellwakeServerPeerIds = {relayPeerId};
  // The relay client's server list keeps the address and the peer id apart.
  p2p.bellwakeServerAddresses = {relayAddress.substr(0, idAt)};
  p2p.bellwakeServerPriorities = {1};
  app::p2PSettings(*config).put(p2p);

  std::shared_ptr<db::Database> identityDb = loop->runUntilComplete(databases.openIdentityDB(identity->publicKey()));
  app::Contact contact;
  contact.name = side.contactName;
  contact.peerId = peerIdOf(*loop, other.identityPhrase);
  contact.displayName = side.contactName;
  app::contacts(*identityDb).put(contact);

  std::shared_ptr<db::Database> walletDb = loop->runUntilComplete(databases.openWalletDB("regtest"));
  hold.release();
  fillWallet(*loop, folders, opened.storage, walletDb, side);
  hold = loop->beginExternalWork();
  loop->runUntilComplete(databases.closeAll());
  std::printf("%s\n", side.walletId);
  return 0;
}

}  // namespace person_pay_folder

int main(int argc, char** argv) {
  try {
    return person_pay_folder::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "person_pay_folder: %s\n", qm::errorText(e).c_str());
    return 1;
  }
}
