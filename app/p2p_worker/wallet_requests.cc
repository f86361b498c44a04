#include "app/p2p_worker/wallet_requests.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/crypto/random.h"
#include "platform/log/errors.h"

namespace qm::app::p2p_worker {
namespace {

// The correlation ids of every waiting request on this thread's loop.
std::unordered_set<std::string>& waitingIdsOfLoop() {
  thread_local std::unordered_set<std::string> ids;
  return ids;
}

}  // namespace

RandomFill secureRandomFill() {
  // Ids are drawn many at a time: the secure source is read a page at once
  // and handed out in turn, instead of one system call per id.
  return [](std::span<std::uint8_t> out) {
    thread_local std::array<std::uint8_t, 4096> pool;
    thread_local std::size_t used = pool.size();
    if (out.size() > pool.size()) {
      crypto::secureRandomFill(out);
      return;
    }
    if (pool.size() - used < out.size()) {
      crypto::secureRandomFill(std::span<std::uint8_t>(pool));
      used = 0;
    }
    std::copy_n(pool.begin() + static_cast<std::ptrdiff_t>(used), out.size(), out.begin());
    // Handed out bytes are not kept.
    std::fill_n(pool.begin() + static_cast<std::ptrdiff_t>(used), out.size(), std::uint8_t{0});
    used += out.size();
  };
}

std::string newProtocolId(std::string_view prefix, const RandomFill& random) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint8_t bytes[16];
  random(bytes);
  std::string id;
  id.reserve(prefix.size() + 1 + 32);
  id.append(prefix);
  id.push_back('_');
  for (std::uint8_t b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0x0f]);
  }
  return id;
}

std::string newFreeProtocolId(std::string_view prefix, const RandomFill& random,
                              const std::function<bool(const std::string&)>& taken) {
  std::string id = newProtocolId(prefix, random);
  while (taken(id)) id = newProtocolId(prefix, random);
  return id;
}

struct WalletRequests::State {
  SendToMain sendToMain;
  RandomFill random;
  std::map<std::string, Completer<ValueMap>> waiting;

  void drop(const std::string& id) {
    if (waiting.erase(id) > 0) waitingIdsOfLoop().erase(id);
  }
  ~State() {
    for (const auto& [id, completer] : waiting) waitingIdsOfLoop().erase(id);
  }
};

WalletRequests::WalletRequests(SendToMain sendToMain, RandomFill random)
    : state_(std::make_shared<State>()) {
  state_->sendToMain = std::move(sendToMain);
  state_->random = std::move(random);
}

WalletRequests::~WalletRequests() = default;

Future<ValueMap> WalletRequests::send(std::string commandName, const CommandBuilder& build) {
  const std::string id = newFreeProtocolId("req", state_->random,
                                           [](const std::string& candidate) { return waitingIdsOfLoop().contains(candidate); });
  P2PMessagePtr command;
  try {
    command = build(id);
  } catch (...) {
    return makeFailedFuture<ValueMap>(std::current_exception());
  }
  Completer<ValueMap> completer;
  state_->waiting.emplace(id, completer);
  waitingIdsOfLoop().insert(id);
  state_->sendToMain(std::move(command));
  std::weak_ptr<State> weak = state_;
  std::function<Future<ValueMap>()> onTimeout = [weak, id, name = std::move(commandName)]() {
    if (auto state = weak.lock()) state->drop(id);
    return makeFailedFuture<ValueMap>(std::make_exception_ptr(TimeoutError("Wallet command timeout: " + name, kWait)));
  };
  return timeout(completer.future(), kWait, std::move(onTimeout));
}

bool WalletRequests::complete(const std::string& correlationId, ValueMap result) {
  const auto found = state_->waiting.find(correlationId);
  if (found == state_->waiting.end()) return false;
  Completer<ValueMap> completer = found->second;
  state_->drop(correlationId);
  completer.complete(std::move(result));
  return true;
}

bool WalletRequests::fail(const std::string& correlationId, std::exception_ptr error) {
  const auto found = state_->waiting.find(correlationId);
  if (found == state_->waiting.end()) return false;
  Completer<ValueMap> completer = found->second;
  state_->drop(correlationId);
  completer.completeError(std::move(error));
  return true;
}

bool WalletRequests::isWaiting(const std::string& correlationId) const {
  return state_->waiting.contains(correlationId);
}

std::size_t WalletRequests::waiting() const { return state_->waiting.size(); }

}  // namespace qm::app::p2p_worker
