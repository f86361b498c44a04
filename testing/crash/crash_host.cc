/*
 * Starts and stops one wallet library over a folder on disk, on a virtual-clock loop that the host
 * either makes itself or borrows from another host. Both constructors end in the same opening
 * step, which brings up the secure store, then the database, then the root object that is given
 * both. Every wait drives the loop until a future completes, so the wallet's work on the loop
 * moves only while a caller is running it.
 */
#include "testing/crash/crash_host.h"

#include <utility>

#include "platform/db/database.h"
#include "platform/host/sealed_file_secure_storage.h"
#include "testing/fake_arc_server.h"
#include "wallet/actors/vad_uzored_actor_system.h"
#include "wallet/chain/arc_service.h"
#include "wallet/storage/vaduzored_schemas.h"

namespace qm::testing::crash {

CrashLoop::CrashLoop(DateTime start) : loop_(EventLoop::createVirtual(start)) {
  // Installed before the processor is made, so that whatever its start logs is dropped as well.
  quiet_ = std::make_unique<ScopedLogSink>(LogSink{.write = [](const std::string&) {}});
  arc_ = std::make_unique<FakeArcServer>();
}

CrashLoop::~CrashLoop() {
  // The processor's server closes on the loop.
  arc_.reset();
  // Dropped only after the server is gone, which keeps its closing quiet; the loop, declared
  // first, is destroyed last.
  quiet_.reset();
}

void CrashLoop::settle() { loop_->runUntilComplete(delay(Duration::milliseconds(1))); }

void CrashLoop::advance(Duration d) {
  loop_->advance(d);
  loop_->runUntilIdle();
}

// The reference can bind to the new loop only because ownLoop_ is declared before shared_: members
// are initialised in declaration order, not in the order written here.
CrashHost::CrashHost(CrashFolder folder, DateTime start, CrashHostOptions options)
    : ownLoop_(std::make_unique<CrashLoop>(start)), shared_(*ownLoop_) {
  open(std::move(folder), std::move(options));
}

CrashHost::CrashHost(CrashLoop& shared, CrashFolder folder, CrashHostOptions options) : shared_(shared) {
  open(std::move(folder), std::move(options));
}

void CrashHost::open(CrashFolder folder, CrashHostOptions hostOptions) {
  folder_ = folder;
  // The sealed store's file lies in this directory beside the database, so it has to exist before
  // either is opened.
  std::filesystem::create_directories(folder.data());
  secureStorage_ = run(host::SealedFileSecureStorage::open(folder.storeFile(), folder.keyFile()));

  db::Database::Options options;
  options.directory = folder.data().string();
  options.name = folder.databaseName;
  options.schemas = wallet::VadUzoredSchemas::allSchemas();
  database_ = db::Database::open(std::move(options));

  wallet::VadUzoredOptions rootOptions;
  rootOptions.networkName = "regtest";
  rootOptions.hostDatabase = database_;
  rootOptions.secureStorage = secureStorage_;
  rootOptions.journalDirectory = folder.data().string();
  rootOptions.arcConfig = wallet::ArcServiceConfig::custom(arc().baseUrl());
  rootOptions.blockchainDataSource = std::move(hostOptions.blockchainDataSource);
  // The channel timing the wallet worker starts every wallet with.
  rootOptions.channelTiming = wallet::ChannelTiming{.settlementMargin = Duration::seconds(1800),
                                                    .minimumLifetime = Duration::seconds(2700),
                                                    .resendAfter = Duration::seconds(2),
                                                    .resendAtMost = Duration::seconds(30),
                                                    .confirmWithin = Duration::seconds(20)};
  root_ = std::make_unique<wallet::VadUzoredActorSystem>();
  Future<void> starting = root_->initialize(std::move(rootOptions));
  run(starting);
}

CrashHost::~CrashHost() {
  try {
    shutdown();
  } catch (...) {
    // A destructor reports nothing; a caller that cares shuts down itself.
  }
}

std::shared_ptr<wallet::coordinator::WalletCoordinator> CrashHost::coordinator() { return root_->coordinator(); }

void CrashHost::shutdown() {
  // The flag is set before the work, so a shutdown that throws is not tried again by the
  // destructor.
  if (shutDown_) return;
  shutDown_ = true;
  run(root_->shutdown());
  // Only for a database that the root object left open; one it has already closed is just
  // released.
  if (database_ && database_->isOpen()) database_->close();
  database_.reset();
}

}  // namespace qm::testing::crash
