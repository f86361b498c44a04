#include "app/p2p_worker/wallet_requests.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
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

// A correlation id as the registry holds it: every id this core draws is
// "req_" and 32 digits, so it is kept in place rather than as a string of
// its own on the heap.
constexpr std::string_view kCorrelationPrefix = "req";
constexpr std::size_t kCorrelationIdSize = 4 + 32;
using CorrelationKey = std::array<char, kCorrelationIdSize>;

// The digits are random: eight of them are hash enough.
struct CorrelationKeyHash {
  std::size_t operator()(const CorrelationKey& key) const {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, key.data() + 4, sizeof a);
    std::memcpy(&b, key.data() + 12, sizeof b);
    return static_cast<std::size_t>((a ^ (b * 0x9E3779B97F4A7C15ULL)) * 0xBF58476D1CE4E5B9ULL >> 7);
  }
};

// The key of an id, none for a text no drawn id can be.
std::optional<CorrelationKey> correlationKeyOf(std::string_view id) {
  if (id.size() != kCorrelationIdSize) return std::nullopt;
  CorrelationKey key;
  std::memcpy(key.data(), id.data(), kCorrelationIdSize);
  return key;
}

using WalletRequestWaits = std::unordered_map<CorrelationKey, WalletRequestWait, CorrelationKeyHash>;

// The waiting requests of every protocol on this thread's loop by
// correlation id: one registry both keeps the ids unique across protocols
// and finds a request's wait.
WalletRequestWaits& waitsOfLoop() {
  thread_local WalletRequestWaits waits;
  return waits;
}

// Places of the registry whose wait ended, kept for the next request on
// this thread: a request then costs no allocation of its own for its place.
constexpr std::size_t kSparePlaces = 64;
std::vector<WalletRequestWaits::node_type>& sparePlaces() {
  thread_local std::vector<WalletRequestWaits::node_type> spare;
  return spare;
}

// Takes the place of `key` in the registry, in a spare place when there is
// one; false (and nothing taken) when a wait holds the key already.
std::pair<WalletRequestWaits::iterator, bool> claimPlace(WalletRequestWaits& waits, const CorrelationKey& key) {
  auto& spare = sparePlaces();
  if (spare.empty()) return waits.try_emplace(key);
  WalletRequestWaits::node_type place = std::move(spare.back());
  spare.pop_back();
  place.key() = key;
  auto inserted = waits.insert(std::move(place));
  if (!inserted.inserted) spare.push_back(std::move(inserted.node));
  return {inserted.position, inserted.inserted};
}

// Removes the place from the registry, keeping it for a later request.
void releasePlace(WalletRequestWaits& waits, WalletRequestWaits::iterator place) {
  WalletRequestWaits::node_type node = waits.extract(place);
  node.mapped() = WalletRequestWait{};
  if (sparePlaces().size() < kSparePlaces) sparePlaces().push_back(std::move(node));
}

// The command names of the time-outs' texts, one copy each on this thread:
// a protocol asks for a handful of commands over and over. A name is kept
// only once its command was built, so only names a builder knows are kept.
const std::string* keptCommandName(std::string_view name) {
  thread_local std::unordered_set<std::string> names;
  thread_local const std::string* last = nullptr;
  if (last != nullptr && *last == name) return last;
  last = &*names.emplace(name).first;
  return last;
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
    const std::optional<CorrelationKey> key = correlationKeyOf(id);
    if (!key) return nullptr;
    const auto found = waitsOfLoop().find(*key);
    return found == waitsOfLoop().end() || found->second.owner != this ? nullptr : &found->second;
  }
  // Takes this object's wait of the id out, its timer stopped; none when
  // it has none under the id.
  std::optional<Completer<ValueMap>> take(const CorrelationKey& key) {
    const auto found = waitsOfLoop().find(key);
    if (found == waitsOfLoop().end() || found->second.owner != this) return std::nullopt;
    Completer<ValueMap> completer = std::move(found->second.completer);
    found->second.timer.cancel();
    releasePlace(waitsOfLoop(), found);
    --waiting;
    return completer;
  }
  std::optional<Completer<ValueMap>> take(const std::string& id) {
    const std::optional<CorrelationKey> key = correlationKeyOf(id);
    if (!key) return std::nullopt;
    return take(*key);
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

Future<ValueMap> WalletRequests::send(std::string_view commandName, const CommandBuilder& build) {
  auto& waits = waitsOfLoop();
  // The id's place in the registry is taken first (drawn again while any
  // request holds the id): one look-up, and the registry's copy of the id is
  // the one everything below refers to. The place has no owner until the
  // command is built, so it finds no wait of this object meanwhile.
  std::string id = newProtocolId(kCorrelationPrefix, state_->random);
  auto [place, free] = claimPlace(waits, *correlationKeyOf(id));
  while (!free) {
    id = newProtocolId(kCorrelationPrefix, state_->random);
    std::tie(place, free) = claimPlace(waits, *correlationKeyOf(id));
  }
  // Elements of the registry stay where they are until erased.
  const CorrelationKey* key = &place->first;
  WalletRequestWait* wait = &place->second;
  P2PMessagePtr command;
  try {
    command = build(std::move(id));
  } catch (...) {
    releasePlace(waits, waits.find(*key));
    return makeFailedFuture<ValueMap>(std::current_exception());
  }
  const std::string* name = keptCommandName(commandName);
  Completer<ValueMap> completer;
  Future<ValueMap> result = completer.future();
  // The timer is running before the command goes out: an answer may come
  // back while it is being sent. While this object lives, its waits stay in
  // the registry until taken, and taking one stops its timer, so the key the
  // time-out reads is still there whenever the object is.
  Timer timer = Timer::oneShot(kWait, [weak = std::weak_ptr<State>(state_), completer, key, name]() mutable {
    if (auto state = weak.lock()) state->take(*key);
    if (!completer.isCompleted()) completer.completeError(TimeoutError("Wallet command timeout: " + *name, kWait));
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
