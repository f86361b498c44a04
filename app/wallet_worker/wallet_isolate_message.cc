#include "app/wallet_worker/wallet_isolate_message.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <unordered_set>
#include <utility>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::app::worker {
namespace {

// The random part runs from 0 to this value inclusive.
constexpr std::uint32_t kIdPartMax = 999'998;
constexpr std::uint32_t kIdPartsPerMillisecond = kIdPartMax + 1;
// How many recent milliseconds keep their used parts. Loops on other threads
// (and test loops, whose virtual clocks all start at one instant) may read a
// millisecond again later; the oldest are forgotten first.
constexpr std::size_t kRememberedMilliseconds = 4096;

DateTime messageClockNow() {
  if (EventLoop* loop = EventLoop::current()) return loop->wallNow().toLocal();
  return DateTime::now().toLocal();
}

std::int64_t floorMilliseconds(std::int64_t us) { return us >= 0 ? us / 1000 : -((-us + 999) / 1000); }

// The parts handed out per millisecond, shared by every thread of the process
// so that ids stay unique across loops.
class MessageIdParts {
 public:
  std::pair<std::int64_t, std::uint32_t> take(std::int64_t ms) {
    std::lock_guard lock(mutex_);
    // A millisecond whose parts are all taken lends from the next one.
    while (true) {
      auto& used = used_[ms];
      if (used.size() < kIdPartsPerMillisecond) {
        std::uint32_t part = draw(used);
        used.insert(part);
        forgetOld();
        return {ms, part};
      }
      ++ms;
    }
  }

 private:
  std::uint32_t draw(const std::unordered_set<std::uint32_t>& used) {
    std::uniform_int_distribution<std::uint32_t> dist(0, kIdPartMax);
    std::uint32_t part = dist(random_);
    // Redraw while few are taken; once a millisecond is crowded, the next free
    // part after the drawn one ends the search at once.
    for (int tries = 0; used.contains(part) && tries < 8; ++tries) part = dist(random_);
    while (used.contains(part)) part = part == kIdPartMax ? 0 : part + 1;
    return part;
  }

  void forgetOld() {
    while (used_.size() > kRememberedMilliseconds) used_.erase(used_.begin());
  }

  std::mutex mutex_;
  std::mt19937_64 random_{std::random_device{}()};
  std::map<std::int64_t, std::unordered_set<std::uint32_t>> used_;
};

MessageIdParts& messageIdParts() {
  static MessageIdParts parts;
  return parts;
}

}  // namespace

WalletIsolateMessageBase::WalletIsolateMessageBase(std::optional<std::string> messageId)
    : messageId_(messageId ? std::move(*messageId) : generateId()), timestamp_(messageClockNow()) {}

std::string WalletIsolateMessageBase::generateId() {
  const auto [ms, part] = messageIdParts().take(floorMilliseconds(messageClockNow().microsecondsSinceEpoch()));
  return std::to_string(ms) + "_" + std::to_string(part);
}

std::string generateMessageIdForPeerCatalogue() { return WalletIsolateMessageBase::generateId(); }

ValueMapBuilder WalletIsolateMessageBase::envelope() const {
  ValueMapBuilder out;
  out.set("type", Value(messageType()));
  out.set("messageId", Value(messageId_));
  out.set("timestamp", Value(timestamp_.toIso8601String()));
  return out;
}

std::string WalletIsolateMessageBase::toString() const {
  return std::string(messageType()) + "(" + messageId_ + ") " + Value(textForm()).toString();
}

std::ostream& operator<<(std::ostream& out, const WalletIsolateMessageBase& message) {
  return out << message.toString();
}

std::optional<std::string> readMessageId(const ValueMap& map) {
  const Value* id = map.find("messageId");
  if (id == nullptr || id->isNull()) return std::nullopt;
  if (!id->isText()) throw TypeError("messageId must be String, got " + std::string(id->kindName()));
  return id->asText();
}

}  // namespace qm::app::worker
