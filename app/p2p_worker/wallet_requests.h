#pragma once

// How a peer protocol asks the user-interface side for wallet work: it
// sends one catalogue command carrying a fresh correlation id and waits at
// most 30 seconds for the answer that repeats the id. The protocol's
// handleWalletResponse turns an answer into a result (or an error) and
// completes the waiting request with it here; an answer whose id names no
// waiting request (unknown, finished, or timed out) completes nothing.
//
// Correlation ids are "req_" and 32 lower-case hexadecimal digits drawn
// from the protocol's random source. An id already held by a waiting
// request of any protocol on this loop is drawn again, so that an answer
// can never complete another request, even when two protocols are handed
// the same answer. Everything runs on the worker's loop.
//
// `WalletAnswerHandler` is what the coordinator's wallet-answer router
// hands answers to.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/p2p_worker/send_to_main.h"
#include "platform/async/future.h"
#include "platform/log/duration.h"
#include "platform/value/value.h"

namespace qm::app::p2p_worker {

// Fills the span with random bytes (the secure source in the program).
using RandomFill = std::function<void(std::span<std::uint8_t>)>;
RandomFill secureRandomFill();

// "<prefix>_" and 16 random bytes as 32 lower-case hexadecimal digits.
std::string newProtocolId(std::string_view prefix, const RandomFill& random);
// The same, drawn again while `taken` claims the id.
std::string newFreeProtocolId(std::string_view prefix, const RandomFill& random,
                              const std::function<bool(const std::string&)>& taken);

// A protocol that takes wallet answers from the coordinator's router.
class WalletAnswerHandler {
 public:
  virtual ~WalletAnswerHandler() = default;
  // Completes the matching wait, or ignores the answer; never throws.
  virtual void handleWalletResponse(P2PMessagePtr answer) = 0;
};

class WalletRequests {
 public:
  static constexpr Duration kWait = Duration::seconds(30);

  // Builds the catalogue command for a correlation id (its own copy, which
  // the builder may keep).
  using CommandBuilder = std::function<P2PMessagePtr(std::string&& correlationId)>;

  WalletRequests(SendToMain sendToMain, RandomFill random);
  // The waiting requests stay waiting until their time-outs.
  ~WalletRequests();
  WalletRequests(const WalletRequests&) = delete;
  WalletRequests& operator=(const WalletRequests&) = delete;

  // Draws a correlation id, registers the wait, sends `build(id)` and
  // completes with the answer's result. Fails with the builder's error
  // (nothing sent, nothing left waiting), with the error the answer carries,
  // or after 30 seconds with TimeoutError "Wallet command timeout: <name>"
  // (the wait is then dropped, so a later answer completes nothing).
  Future<ValueMap> send(std::string_view commandName, const CommandBuilder& build);

  // Completes the wait of the correlation id and drops it; false when none
  // waits under it.
  bool complete(const std::string& correlationId, ValueMap result);
  bool fail(const std::string& correlationId, std::exception_ptr error);

  bool isWaiting(const std::string& correlationId) const;
  std::size_t waiting() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qm::app::p2p_worker
