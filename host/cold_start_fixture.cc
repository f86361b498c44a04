// The profile the start-up measurement opens: `quillmoor_cold_start_fixture
// <folder>` fills <folder> as `quillmoor --documents <folder>` reads it:
// one identity in the sealed secret file (the store the program uses where
// no Secret Service runs), a configuration whose main-network node and
// services are closed loopback ports (nothing outside is reached), and one
// wallet of 10,000 transactions, each with its coin, written through the
// wallet storage into the wallet database of the main network. Refuses a
// folder that is not empty.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/models/db_service.h"
#include "app/models/node_config.h"
#include "app/services/identity_account_manager.h"
#include "app/services/secure_storage_service.h"
#include "host/program_flags.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/bytes.h"
#include "platform/db/database.h"
#include "platform/host/folders.h"
#include "platform/host/secret_service/desktop_secure_storage.h"
#include "platform/log/errors.h"
#include "wallet/storage/db_wallet_storage.h"

namespace {

using namespace qm;

constexpr int kTransactions = 10000;
constexpr const char* kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
constexpr const char* kWalletId = "cold-start-wallet";
// A closed loopback port: every connection is refused at once.
constexpr const char* kClosed = "127.0.0.1:9";

wallet::BitcoinTransaction fixtureTransaction(int i, const DateTime& newest) {
  wallet::BitcoinTransaction t;
  char txid[65];
  std::snprintf(txid, sizeof txid, "c0%062d", i);
  t.txid = txid;
  t.rawHex = "";
  t.status = wallet::TransactionStatus::confirmed;
  t.blockHeight = 800000 + i / 10;
  t.confirmations = 1;
  const bool incoming = i % 3 != 0;
  t.totalInput = BigInt(incoming ? 0 : 5000 + i);
  t.totalOutput = BigInt(4800 + i);
  t.fee = BigInt(incoming ? 0 : 200);
  t.netAmount = BigInt(incoming ? 4800 + i : -(1200 + i));
  t.receivingAddresses = {"1Them" + std::to_string(i % 50)};
  t.sendingAddresses = {"1Me" + std::to_string(i % 20)};
  // An hour apart, the last the newest.
  t.createdAt = newest - Duration::hours(kTransactions - 1 - i);
  t.updatedAt = t.createdAt;
  if (i % 4 == 0) t.counterpartyMarker = "peer-" + std::to_string(i % 7);
  return t;
}

wallet::BitcoinUtxo fixtureCoin(int i, const DateTime& newest) {
  wallet::BitcoinUtxo u;
  u.txid = fixtureTransaction(i, newest).txid;
  u.vout = 0;
  u.satoshis = 1000 + i;
  u.scriptPubKey = "76a914" + std::string(40, '0') + "88ac";
  u.address = "1Me" + std::to_string(i % 20);
  u.status = i % 10 == 0 ? wallet::UTXOStatus::available : wallet::UTXOStatus::spent;
  u.confirmations = 1;
  u.blockHeight = 800000 + i / 10;
  u.createdAt = newest - Duration::hours(kTransactions - 1 - i);
  u.updatedAt = u.createdAt;
  return u;
}

Future<bool> fillWallet(wallet::DbWalletStorage* storage, DateTime newest) {
  auto made = storage->storeWallet(kWalletId, "Everyday", Value::emptyMap(), std::string("main"));
  co_await made;
  for (int i = 0; i < kTransactions; ++i) {
    auto stored = storage->storeTransaction(kWalletId, fixtureTransaction(i, newest));
    co_await stored;
    auto coin = storage->upsertUTXO(kWalletId, fixtureCoin(i, newest));
    co_await coin;
  }
  co_return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillmoor_cold_start_fixture <folder>\n");
    return 2;
  }
  const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
  if (std::filesystem::exists(folder) && !std::filesystem::is_empty(folder)) {
    std::fprintf(stderr, "quillmoor_cold_start_fixture: %s is not empty\n", folder.c_str());
    return 2;
  }
  try {
    std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
    const host::Folders folders =
        host::Folders::open(host::parseProgramFlags({"--documents", folder.string()}).folderOverrides());
    EventLoop::ExternalWork hold = loop->beginExternalWork();

    // The identity, in the sealed file.
    host::DesktopSecureStorageOptions options;
    options.probe = [] { return makeReadyFuture(std::optional<std::string>("no Secret Service for the fixture")); };
    host::DesktopSecureStorage opened = loop->runUntilComplete(host::openDesktopSecureStorage(folders, options));
    app::SecureStorageService secrets(*opened.storage);
    app::IdentityAccountManager identities(secrets);
    loop->runUntilComplete(identities.createIdentityAccount(crypto::SecretBytes(crypto::textBytes(kPhrase)), true));

    // The configuration: the main network over closed loopback ports.
    app::DbService databases(
        app::DbService::Options{[dir = folders.documents().string()] { return makeReadyFuture(dir); }});
    std::shared_ptr<db::Database> config = loop->runUntilComplete(databases.openConfigDB());
    app::NodeConfig record;
    record.networkType = "main";
    record.mainnetNodes = {kClosed};
    record.networkSettings = {app::NetworkSettings{.network = "main",
                                                   .arcBaseUrl = std::string("http://") + kClosed + "/v1",
                                                   .cdnBaseUrl = std::string("http://") + kClosed + "/headers"}};
    app::nodeConfigs(*config).put(record);

    // The wallet.
    std::shared_ptr<db::Database> walletDb = loop->runUntilComplete(databases.openWalletDB("main"));
    wallet::DbWalletStorage storage(walletDb);
    const DateTime newest = DateTime::now() - Duration::minutes(5);
    std::function<Future<bool>()> fill = [&storage, newest] { return fillWallet(&storage, newest); };
    loop->runUntilComplete(storage.writeAsOne(fill));
    loop->runUntilComplete(databases.closeAll());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillmoor_cold_start_fixture: %s\n", errorText(e).c_str());
    return 1;
  }
  std::printf("%s\n", folder.c_str());
  return 0;
}
