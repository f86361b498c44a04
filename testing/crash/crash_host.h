#pragma once

// The wallet library as the crash test runs it, in one process: a root
// object over a data folder that outlives the process (the wallet database,
// which also holds the journal, and a sealed-file secure store whose key
// lives in a folder of its own), on a virtual-clock event loop shared with
// the loopback transaction processor (`CrashLoop`). The process that made
// the folder and the one that reopens it after a kill both start their
// wallet through this class, so both run the wallet exactly as configured
// here. Two hosts may share one loop (two wallet libraries in one process,
// as the two ends of a payment channel are).
//
// Log lines are dropped: a round's children would otherwise fill the test's
// output with the wallet's ordinary chatter.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/log/datetime.h"
#include "platform/log/duration.h"
#include "platform/log/logger.h"
#include "wallet/actors/coordinator_messages.h"
#include "wallet/actors/wallet_coordinator.h"

namespace qm::db {
class Database;
}
namespace qm::host {
class SealedFileSecureStorage;
}
namespace qm::wallet {
class BlockchainDataSource;
class VadUzoredActorSystem;
}

namespace qm::testing {
class FakeArcServer;
}

namespace qm::testing::crash {

// Where one round keeps its wallet.
struct CrashFolder {
  std::filesystem::path root;
  // The wallet database's instance name: one name is open at most once on
  // a thread, so two hosts of one process need two.
  std::string databaseName = "wallet";

  std::filesystem::path data() const { return root / "data"; }
  std::filesystem::path storeFile() const { return root / "data" / "secure.sealed"; }
  std::filesystem::path keyFile() const { return root / "key" / "secure.key"; }
};

// The event loop (virtual clock) and the loopback transaction processor of
// one process; every host of the process runs on it. Log lines are dropped
// while it lives.
class CrashLoop {
 public:
  explicit CrashLoop(DateTime start);
  ~CrashLoop();
  CrashLoop(const CrashLoop&) = delete;
  CrashLoop& operator=(const CrashLoop&) = delete;

  template <class T>
  T run(const Future<T>& f) {
    return loop_->runUntilComplete(f);
  }
  // Runs what is under way, loopback requests included, to its end.
  void settle();
  // Moves the virtual clock on by `d`, then runs what is ready.
  void advance(Duration d);

  EventLoop& loop() { return *loop_; }
  FakeArcServer& arc() { return *arc_; }

 private:
  std::unique_ptr<EventLoop> loop_;
  std::unique_ptr<ScopedLogSink> quiet_;
  std::unique_ptr<FakeArcServer> arc_;
};

// What differs between the hosts of a round. Every start over one folder
// (the killed process's, each restart's, the check's) must be given the same
// settings apart from the block explorer, which lives only as long as the
// process that made the round's chain.
struct CrashHostOptions {
  // The import actor's source; none: the wallet imports nothing.
  std::shared_ptr<wallet::BlockchainDataSource> blockchainDataSource = nullptr;
};

class CrashHost {
 public:
  // Opens the secure store and the wallet database of `folder` and starts a
  // root object over them on `shared`, which must outlive the host. A
  // failing start throws.
  CrashHost(CrashLoop& shared, CrashFolder folder, CrashHostOptions options = {});
  // The same on a loop of its own whose clock starts at `start`.
  CrashHost(CrashFolder folder, DateTime start, CrashHostOptions options = {});
  // Shuts the root object down when that was not done yet.
  ~CrashHost();
  CrashHost(const CrashHost&) = delete;
  CrashHost& operator=(const CrashHost&) = delete;

  template <class T>
  T run(const Future<T>& f) {
    return shared_.run(f);
  }
  // Runs what is under way, loopback requests included, to its end.
  void settle() { shared_.settle(); }
  // Moves the virtual clock on by `d`, then runs what is ready.
  void advance(Duration d) { shared_.advance(d); }

  wallet::VadUzoredActorSystem& root() { return *root_; }
  CrashLoop& shared() { return shared_; }
  const CrashFolder& folder() const { return folder_; }
  FakeArcServer& arc() { return shared_.arc(); }
  const std::shared_ptr<host::SealedFileSecureStorage>& secureStorage() const { return secureStorage_; }

  // The coordinator's reply of type R to `request`, or none when the ask
  // failed (a time-out, a reply of another type).
  template <class R>
  std::shared_ptr<const R> ask(wallet::coordinator::CoordinatorRequestPtr request) {
    Future<std::shared_ptr<const R>> asking = coordinator()->template ask<R>(std::move(request), Duration::seconds(300));
    try {
      return run(asking);
    } catch (const std::exception&) {
      return nullptr;
    }
  }

  // Stops the root object; it closes the wallet database with the journal.
  void shutdown();

 private:
  void open(CrashFolder folder, CrashHostOptions options);
  std::shared_ptr<wallet::coordinator::WalletCoordinator> coordinator();

  // Set when the host made its own loop; declared first, so it is destroyed
  // last.
  std::unique_ptr<CrashLoop> ownLoop_;
  CrashLoop& shared_;
  CrashFolder folder_;
  std::shared_ptr<host::SealedFileSecureStorage> secureStorage_;
  std::shared_ptr<db::Database> database_;
  std::unique_ptr<wallet::VadUzoredActorSystem> root_;
  bool shutDown_ = false;
};

}  // namespace qm::testing::crash
