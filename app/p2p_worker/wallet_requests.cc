#include "app/p2p_worker/wallet_requests.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/async/timer.h"
#include "platform/crypto/random_stream.h"
#include "platform/log/errors.h"

namespace qm::app::p2p_worker {
namespace {

// A waiting request: the requests object it belongs to, its completer and
// its 30-second timer. The timer owns what its time-out needs, so a request
// still times out after the requests object is gone.
struct WalletRequestWait {
  const void* owner = nullptr;
  Completer<ValueMap> completer;
  Timer timer;
};

// The waiting requests of every protocol on this thread's loop by
// correlation id: one registry both keeps the ids unique across protocols
// and finds a request's wait.
std::unordered_map<std::string, WalletRequestWait>& waitsOfLoop() {
  thread_local std::unordered_map<std::string, WalletRequestWait> waits;
  return waits;
}

}  // namespace

RandomFill secureRandomFill() {
  // Ids are drawn many at a time: from this thread's keystream over the
  // secure source, instead of one system call per page of ids.
  return [](std::span<std::uint8_t> out) { crypto::secureStreamFill(out); };
}

std::string newProtocolId(std::string_view prefix, const RandomFill& random) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint8_t bytes[16];
  random(bytes);
  std::string id(prefix.size() + 1 + 2 * sizeof bytes, '_');
  char* out = std::copy(prefix.begin(), prefix.end(), id.data()) + 1;
  for (std::uint8_t b : bytes) {
    *out++ = kHex[b >> 4];
    *out++ = kHex[b & 0x0f];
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
  std::size_t waiting = 0;

  // The wait of the id when it is this object's; null otherwise.
  WalletRequestWait* find(const std::string& id) {
    const auto found = waitsOfLoop().find(id);
    return found == waitsOfLoop().end() || found->second.owner != this ? nullptr : &found->second;
  }
  // Takes this object's wait of the id out, its timer stopped; none when
  // it has none under the id.
  std::optional<Completer<ValueMap>> take(const std::string& id) {
    const auto found = waitsOfLoop().find(id);
    if (found == waitsOfLoop().end() || found->second.owner != this) return std::nullopt;
    Completer<ValueMap> completer = std::move(found->second.completer);
    found->second.timer.cancel();
    waitsOfLoop().erase(found);
    --waiting;
    return completer;
  }
  // The waits stay waiting (their timers hold them) but leave the registry.
  ~State() {
    if (waiting == 0) return;
    std::erase_if(waitsOfLoop(), [this](const auto& entry) { return entry.second.owner == this; });
  }
};

WalletRequests::WalletRequests(SendToMain sendToMain, RandomFill random)
    : state_(std::make_shared<State>()) {
  state_->sendToMain = std::move(sendToMain);
  state_->random = std::move(random);
}

WalletRequests::~WalletRequests() = default;

Future<ValueMap> WalletRequests::send(std::string commandName, const CommandBuilder& build) {
  auto& waits = waitsOfLoop();
  // The id's place in the registry is taken first (drawn again while any
  // request holds the id): one look-up, and the registry's copy of the id is
  // the one everything below refers to. The place has no owner until the
  // command is built, so it finds no wait of this object meanwhile.
  auto [place, free] = waits.try_emplace(newProtocolId("req", state_->random));
  while (!free) std::tie(place, free) = waits.try_emplace(newProtocolId("req", state_->random));
  // Elements of the registry stay where they are until erased.
  const std::string* id = &place->first;
  WalletRequestWait* wait = &place->second;
  P2PMessagePtr command;
  try {
    command = build(*id);
  } catch (...) {
    waits.erase(waits.find(*id));
    return makeFailedFuture<ValueMap>(std::current_exception());
  }
  Completer<ValueMap> completer;
  Future<ValueMap> result = completer.future();
  // The timer is running before the command goes out: an answer may come
  // back while it is being sent. While this object lives, its waits stay in
  // the registry until taken, and taking one stops its timer, so the id the
  // time-out reads is still there whenever the object is.
  std::weak_ptr<State> weak = state_;
  Timer timer = Timer::oneShot(kWait, [weak, completer, id, name = std::move(commandName)]() mutable {
    if (auto state = weak.lock()) state->take(*id);
    if (!completer.isCompleted()) completer.completeError(TimeoutError("Wallet command timeout: " + name, kWait));
  });
  *wait = WalletRequestWait{state_.get(), std::move(completer), std::move(timer)};
  ++state_->waiting;
  state_->sendToMain(std::move(command));
  return result;
}

bool WalletRequests::complete(const std::string& correlationId, ValueMap result) {
  std::optional<Completer<ValueMap>> completer = state_->take(correlationId);
  if (!completer) return false;
  completer->complete(std::move(result));
  return true;
}

bool WalletRequests::fail(const std::string& correlationId, std::exception_ptr error) {
  std::optional<Completer<ValueMap>> completer = state_->take(correlationId);
  if (!completer) return false;
  completer->completeError(std::move(error));
  return true;
}

bool WalletRequests::isWaiting(const std::string& correlationId) const { return state_->find(correlationId) != nullptr; }

std::size_t WalletRequests::waiting() const { return state_->waiting; }

}  // namespace qm::app::p2p_worker
