#pragma once

// `FakeWalletWorker`: a wallet worker for tests of the user-interface side. It
// runs on a real worker thread with ports (platform/worker), speaks the
// worker's side of the handshake (its own port first, then maps), and answers
// each catalogue map from a per-test script, so services are tested through
// the real wallet facade, bridge and ports without the wallet library.
//
// Built in:
//   - "InitializeWallet": answered with "WalletInitialized" (success, or the
//     refusal the options give, or nothing at all), then the statuses
//     "initializing" and "ready" on success;
//   - the raw {"type": "Shutdown"}: answered with the status "shutdown" (unless
//     told not to), after which the worker closes its port and ends;
//   - every other map goes to the script, which answers with the maps to send
//     back, and may make the worker end unexpectedly after them.
// The script runs on the worker's thread: give it only values (no references
// to the test's objects). Everything else here is thread-safe and is called
// from the test's loop.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/value/value.h"
#include "platform/worker/worker.h"

namespace qm::testing {

// What the worker does with one map.
struct FakeWalletReply {
  // Sent back in this order.
  std::vector<Value> maps = {};
  // When set, the worker reports this uncaught error and ends unexpectedly
  // after sending the maps.
  std::optional<std::string> crash = std::nullopt;
};

class FakeWalletWorker {
 public:
  using Script = std::function<FakeWalletReply(const ValueMap& message)>;

  enum class Start { succeed, refuse, silent };

  struct Options {
    Start start = Start::succeed;
    // The error of a refused start.
    std::string refusal = "Wallet database could not be opened";
    // Whether "Shutdown" is confirmed with the status "shutdown"; without a
    // confirmation the worker keeps running until it is killed.
    bool confirmShutdown = true;
    // Answers every map the built-ins do not; none answers nothing.
    Script script = nullptr;
  };

  FakeWalletWorker();
  explicit FakeWalletWorker(Options options);

  // The worker entry to spawn; every spawn is a new run of the worker.
  Worker::Entry entry() const;

  // Every map the worker received, over all runs, in arrival order.
  std::vector<ValueMap> received() const;
  // The "type" of each received map, in order.
  std::vector<std::string> receivedTypes() const;
  // How many runs started.
  std::size_t runs() const;

  // The current run sends this map to the user-interface side.
  void emit(Value map);
  // The current run reports `error` (when not empty) as an uncaught error and
  // ends unexpectedly, as a crash would.
  void crash(std::string error);

  // Helpers for scripts: a catalogue map with a fresh id, of "type" and the
  // given keys.
  static Value message(std::string type, ValueMap keys);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qm::testing
