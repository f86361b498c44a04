#include "app/models/catalogue_message.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::app::catalogue {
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

// The parts taken in one millisecond, numbers below kIdPartsPerMillisecond.
// A catalogue makes a message id for nearly every message, so taking one
// costs a probe or two in a flat open-addressing table rather than a node
// allocated per part. A crowded millisecond (more parts than the table holds
// in the room of a bitmap of every part, 125 kilobytes) turns into that
// bitmap, where the next free part after a taken one is found a word at a
// time.
class PartSet {
 public:
  std::size_t size() const { return size_; }
  bool contains(std::uint32_t part) const {
    if (!taken_.empty()) return ((taken_[part / 64] >> (part % 64)) & 1U) != 0;
    if (slots_.empty()) return false;
    for (std::size_t i = slotOf(part);; i = (i + 1) & mask()) {
      if (slots_[i] == part) return true;
      if (slots_[i] == kEmpty) return false;
    }
  }
  // The first part from `part` on that is not taken, counting on from 0
  // after the last part. At least one part must be free.
  std::uint32_t nextFreeFrom(std::uint32_t part) const {
    if (taken_.empty()) {
      while (contains(part)) part = part == kIdPartMax ? 0 : part + 1;
      return part;
    }
    std::size_t word = part / 64;
    std::uint64_t free = ~taken_[word] & (~0ULL << (part % 64));
    while (free == 0) {
      word = word + 1 == taken_.size() ? 0 : word + 1;
      free = ~taken_[word];
    }
    return static_cast<std::uint32_t>(word * 64 + static_cast<std::size_t>(std::countr_zero(free)));
  }
  // `part` must not be in the set.
  void insert(std::uint32_t part) {
    if (taken_.empty() && size_ + 1 > kMostInTable) toBitmap();
    if (!taken_.empty()) {
      taken_[part / 64] |= 1ULL << (part % 64);
    } else {
      // At most half full, so every probe ends soon at an empty slot.
      if ((size_ + 1) * 2 > slots_.size()) grow();
      place(part);
    }
    ++size_;
  }
  // Empties the set for the next millisecond: an ordinary table is kept, a
  // larger one or a bitmap let go.
  void clear() {
    taken_ = {};
    if (slots_.size() > kKeptSlots) {
      slots_ = {};
      bits_ = 0;
    } else {
      std::fill(slots_.begin(), slots_.end(), kEmpty);
    }
    size_ = 0;
  }

 private:
  static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::size_t kFirstSlots = 16;
  static constexpr std::size_t kKeptSlots = 1024;
  static constexpr std::size_t kBitmapWords = (kIdPartsPerMillisecond + 63) / 64;
  // A table of 32,768 slots takes about what the bitmap does.
  static constexpr std::size_t kMostInTable = 16'384;

  std::size_t mask() const { return slots_.size() - 1; }
  // Fibonacci hashing: parts found by walking on from a taken one are
  // consecutive, and must not land in one run of slots.
  std::size_t slotOf(std::uint32_t part) const {
    return static_cast<std::size_t>((part * 0x9E3779B97F4A7C15ULL) >> (64 - bits_)) & mask();
  }
  void place(std::uint32_t part) {
    std::size_t i = slotOf(part);
    while (slots_[i] != kEmpty) i = (i + 1) & mask();
    slots_[i] = part;
  }
  void grow() {
    std::vector<std::uint32_t> old = std::move(slots_);
    const std::size_t count = old.empty() ? kFirstSlots : old.size() * 2;
    slots_.assign(count, kEmpty);
    bits_ = std::countr_zero(count);
    for (std::uint32_t part : old) {
      if (part != kEmpty) place(part);
    }
  }
  void toBitmap() {
    taken_.assign(kBitmapWords, 0);
    // The places past the last part count as taken, so no search stops there.
    for (std::size_t p = kIdPartsPerMillisecond; p < kBitmapWords * 64; ++p) taken_[p / 64] |= 1ULL << (p % 64);
    for (std::uint32_t part : slots_) {
      if (part != kEmpty) taken_[part / 64] |= 1ULL << (part % 64);
    }
    slots_ = {};
    bits_ = 0;
  }

  std::vector<std::uint32_t> slots_;
  int bits_ = 0;
  std::vector<std::uint64_t> taken_;  // the bitmap, once crowded
  std::size_t size_ = 0;
};

// The parts handed out per millisecond, shared by every thread of the process
// so that ids stay unique across loops and catalogues.
class MessageIdParts {
 public:
  std::pair<std::int64_t, std::uint32_t> take(std::int64_t ms) {
    std::lock_guard lock(mutex_);
    // A millisecond whose parts are all taken lends from the next one.
    while (true) {
      PartSet* used = partsOf(ms);
      if (used == nullptr) {
        // Older than every remembered millisecond while all places are
        // held: such a millisecond is forgotten as soon as it is made, so
        // its part is drawn against none taken.
        scratch_.clear();
        return {ms, draw(scratch_)};
      }
      if (used->size() < kIdPartsPerMillisecond) {
        const std::uint32_t part = draw(*used);
        used->insert(part);
        return {ms, part};
      }
      ++ms;
    }
  }

 private:
  // The parts of `ms`, remembered from now on; the oldest remembered
  // millisecond is forgotten to make room, and its table serves the new one.
  PartSet* partsOf(std::int64_t ms) {
    if (last_ != used_.end() && last_->first == ms) return &last_->second;
    auto found = used_.find(ms);
    if (found == used_.end()) {
      if (used_.size() < kRememberedMilliseconds) {
        found = used_.emplace(ms, PartSet()).first;
      } else {
        if (ms < used_.begin()->first) return nullptr;
        auto node = used_.extract(used_.begin());
        node.key() = ms;
        node.mapped().clear();
        found = used_.insert(std::move(node)).position;
      }
    }
    last_ = found;
    return &found->second;
  }

  std::uint32_t draw(const PartSet& used) {
    std::uniform_int_distribution<std::uint32_t> dist(0, kIdPartMax);
    std::uint32_t part = dist(random_);
    // Redraw while few are taken; once a millisecond is crowded, the next free
    // part after the drawn one ends the search at once.
    for (int tries = 0; used.contains(part) && tries < 8; ++tries) part = dist(random_);
    return used.nextFreeFrom(part);
  }

  std::mutex mutex_;
  std::mt19937_64 random_{std::random_device{}()};
  std::map<std::int64_t, PartSet> used_;
  // The millisecond taken from last (nearly every id is of the same one as
  // the id before it).
  std::map<std::int64_t, PartSet>::iterator last_ = used_.end();
  PartSet scratch_;
};

MessageIdParts& messageIdParts() {
  static MessageIdParts parts;
  return parts;
}

}  // namespace

namespace {

// "<ms>_<part>", written in one buffer.
std::string messageIdText(std::int64_t ms, std::uint32_t part) {
  // A 64-bit number takes at most 20 characters, a part 6.
  char buffer[48];
  char* end = std::to_chars(buffer, buffer + 24, ms).ptr;
  *end++ = '_';
  end = std::to_chars(end, buffer + sizeof buffer, part).ptr;
  return std::string(buffer, end);
}

std::pair<std::int64_t, std::uint32_t> drawMessageId(const DateTime& now) {
  return messageIdParts().take(floorMilliseconds(now.microsecondsSinceEpoch()));
}

}  // namespace

// The id's millisecond and the timestamp come from one reading of the clock.
// A drawn id is taken from the process's parts here, so it is unique from
// the start; only its text waits for the first read.
CatalogueMessageBase::CatalogueMessageBase(std::optional<std::string> messageId) : timestamp_(messageClockNow()) {
  if (messageId) {
    messageId_ = std::move(*messageId);
    idGiven_ = true;
  } else {
    std::tie(idMillis_, idPart_) = drawMessageId(timestamp_);
  }
}

CatalogueMessageBase::CatalogueMessageBase(const CatalogueMessageBase& other)
    : runtime::Message(other), messageId_(other.messageId()), idGiven_(true), timestamp_(other.timestamp_) {}

void CatalogueMessageBase::writeDrawnId() const { messageId_ = messageIdText(idMillis_, idPart_); }

std::string generateMessageId() {
  const auto [ms, part] = drawMessageId(messageClockNow());
  return messageIdText(ms, part);
}

ValueMapBuilder CatalogueMessageBase::envelope(bool withTimestamp) const {
  ValueMapBuilder out;
  out.set("type", Value(messageType()));
  out.set("messageId", Value(messageId()));
  if (withTimestamp) out.set("timestamp", Value(timestamp_.toIso8601String()));
  return out;
}

std::string CatalogueMessageBase::toString() const {
  return std::string(messageType()) + "(" + messageId_ + ") " + Value(textForm()).toString();
}

std::ostream& operator<<(std::ostream& out, const CatalogueMessageBase& message) {
  return out << message.toString();
}

std::optional<std::string> readMessageId(const ValueMap& map) {
  const Value* id = map.find("messageId");
  if (id == nullptr || id->isNull()) return std::nullopt;
  if (!id->isText()) throw TypeError("messageId must be String, got " + std::string(id->kindName()));
  return id->asText();
}

std::string readRequiredMessageId(const ValueMap& map) {
  const Value* id = map.find("messageId");
  if (id == nullptr || !id->isText()) key::failKind("messageId", "String", id);
  return id->asText();
}

}  // namespace qm::app::catalogue

namespace qm::app::catalogue::key {
namespace {

bool keyAbsent(const Value* v) { return v == nullptr || v->isNull(); }

const Value& keyRequire(const Value* v, std::string_view key, std::string_view expected, bool ok) {
  if (v == nullptr || !ok) failKind(key, expected, v);
  return *v;
}

std::string keyText(const Value& v, std::string_view key) {
  if (!v.isText()) failKind(key, "String", &v);
  return v.asText();
}

std::vector<std::string> keyTextList(const Value& v, std::string_view key) {
  if (!v.isList()) failKind(key, "List", &v);
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Value& item : v.asList()) {
    if (!item.isText()) failKind(key, "a list of String", &item);
    out.push_back(item.asText());
  }
  return out;
}

Value keyWriteTexts(const std::vector<std::string>& v) {
  ValueList items;
  items.reserve(v.size());
  for (const auto& s : v) items.emplace_back(s);
  return Value(std::move(items));
}

crypto::SecretBytes keySecretOf(const std::string& text) {
  return crypto::SecretBytes(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string keySecretText(const crypto::SecretBytes& secret) {
  return std::string(reinterpret_cast<const char*>(secret.data()), secret.size());
}

// Decodes a list of text-to-text maps: anything but a list gives an empty
// list, elements that are not maps are dropped, and a map with a key or value
// that is not text fails the whole decoding with a TypeError.
std::vector<TextMap> stringMaps(const Value& value) {
  std::vector<TextMap> out;
  if (!value.isList()) return out;
  for (const Value& item : value.asList()) {
    if (!item.isMap()) continue;
    TextMap copy;
    copy.reserve(item.asMap().size());
    for (const auto& [k, v] : item.asMap()) {
      if (!v.isText()) throw TypeError("type '" + std::string(v.kindName()) + "' is not a subtype of type 'String'");
      copy.emplace_back(k, v.asText());
    }
    out.push_back(std::move(copy));
  }
  return out;
}

}  // namespace

void failKind(std::string_view key, std::string_view expected, const Value* value) {
  throw TypeError(std::string(key) + " must be " + std::string(expected) + ", got " +
                  std::string(value == nullptr ? "null" : value->kindName()));
}

std::string TextRule::read(const Value* v, std::string_view key) const {
  return keyRequire(v, key, "String", v && v->isText()).asText();
}

std::optional<std::string> OptTextRule::read(const Value* v, std::string_view key) const {
  if (keyAbsent(v)) return std::nullopt;
  return keyText(*v, key);
}

std::string TextOrRule::read(const Value* v, std::string_view key) const {
  if (keyAbsent(v)) return std::string(fallback);
  return keyText(*v, key);
}

std::int64_t IntRule::read(const Value* v, std::string_view key) const {
  return keyRequire(v, key, "int", v && v->isInt()).asInt();
}

std::optional<std::int64_t> OptIntRule::read(const Value* v, std::string_view key) const {
  if (keyAbsent(v)) return std::nullopt;
  if (!v->isInt()) failKind(key, "int", v);
  return v->asInt();
}

std::int64_t IntOrRule::read(const Value* v, std::string_view key) const {
  if (keyAbsent(v)) return fallback;
  if (!v->isInt()) failKind(key, "int", v);
  return v->asInt();
}

bool FlagRule::read(const Value* v, std::string_view key) const {
  return keyRequire(v, key, "bool", v && v->isBool()).asBool();
}

bool FlagOrRule::read(const Value* v, std::string_view key) const {
  if (keyAbsent(v)) return fallback;
  if (!v->isBool()) failKind(key, "bool", v);
  return v->asBool();
}

double RealRule::read(const Value* v, std::string_view key) const {
  return keyRequire(v, key, "num", v && v->isNumber()).asNumber();
}

Value TextsRule::write(const std::vector<std::string>& v) const { return keyWriteTexts(v); }
std::vector<std::string> TextsRule::read(const Value* v, std::string_view key) const {
  return keyTextList(keyRequire(v, key, "List", v && v->isList()), key);
}

Value OptTextsRule::write(const std::optional<std::vector<std::string>>& v) const {
  return v ? keyWriteTexts(*v) : Value();
}
std::optional<std::vector<std::string>> OptTextsRule::read(const Value* v, std::string_view key) const {
  if (keyAbsent(v)) return std::nullopt;
  return keyTextList(*v, key);
}

Value TextsOrEmptyRule::write(const std::vector<std::string>& v) const { return keyWriteTexts(v); }
std::vector<std::string> TextsOrEmptyRule::read(const Value* v, std::string_view key) const {
  if (keyAbsent(v)) return {};
  return keyTextList(*v, key);
}

ValueMap MapRule::read(const Value* v, std::string_view key) const {
  return keyRequire(v, key, "Map", v && v->isMap()).asMap();
}

std::optional<ValueMap> OptMapRule::read(const Value* v, std::string_view key) const {
  if (keyAbsent(v)) return std::nullopt;
  if (!v->isMap()) failKind(key, "Map", v);
  return v->asMap();
}

Bytes BytesRule::read(const Value* v, std::string_view key) const {
  return keyRequire(v, key, "Uint8List", v && v->isBytes()).asBytes();
}

std::optional<Bytes> OptBytesRule::read(const Value* v, std::string_view key) const {
  if (keyAbsent(v)) return std::nullopt;
  if (!v->isBytes()) failKind(key, "Uint8List", v);
  return v->asBytes();
}

Bytes ByteValuesRule::read(const Value* v, std::string_view key) const {
  const Value& value = keyRequire(v, key, "List", v && (v->isBytes() || v->isList()));
  if (value.isBytes()) return value.asBytes();
  Bytes out;
  out.reserve(value.size());
  for (const Value& item : value.asList()) {
    if (!item.isInt() || item.asInt() < 0 || item.asInt() > 255) failKind(key, "a list of byte values", &item);
    out.push_back(static_cast<std::uint8_t>(item.asInt()));
  }
  return out;
}

Value StringMapsRule::write(const std::vector<TextMap>& v) const {
  ValueList items;
  items.reserve(v.size());
  for (const TextMap& m : v) {
    ValueMapBuilder b;
    for (const auto& [k, val] : m) b.set(k, Value(val));
    items.push_back(std::move(b).buildValue());
  }
  return Value(std::move(items));
}

std::vector<TextMap> StringMapsRule::read(const Value* v, std::string_view key) const {
  (void)key;
  return v == nullptr ? std::vector<TextMap>{} : stringMaps(*v);
}

std::optional<BigInt> OptWholeNumberTextRule::read(const Value* v, std::string_view key) const {
  if (v == nullptr || !v->isText()) return std::nullopt;
  try {
    return WholeNumberTextRule{}.read(v, key);
  } catch (const TypeError&) {
    return std::nullopt;
  }
}

BigInt WholeNumberTextRule::read(const Value* v, std::string_view key) const {
  const std::string& text = keyRequire(v, key, "String", v && v->isText()).asText();
  std::optional<BigInt> n = BigInt::tryParse(text);
  bool digits = !text.empty();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (i == 0 && c == '-' && text.size() > 1))) digits = false;
  }
  if (!n || !digits) throw TypeError(std::string(key) + " must be a decimal integer, got \"" + text + "\"");
  return *n;
}

std::optional<ErrorCode> ErrorCodeRule::read(const Value* v, std::string_view) const {
  if (v == nullptr || !v->isText()) return std::nullopt;
  return wallet::enumByName<ErrorCode>(v->asText());
}

Value SecretRule::write(const crypto::SecretBytes& v) const { return Value(keySecretText(v)); }
crypto::SecretBytes SecretRule::read(const Value* v, std::string_view key) const {
  return keySecretOf(keyRequire(v, key, "String", v && v->isText()).asText());
}

Value OptSecretRule::write(const std::optional<crypto::SecretBytes>& v) const {
  return v ? Value(keySecretText(*v)) : Value();
}
std::optional<crypto::SecretBytes> OptSecretRule::read(const Value* v, std::string_view key) const {
  if (keyAbsent(v)) return std::nullopt;
  return keySecretOf(keyText(*v, key));
}

Value SecretsOrEmptyRule::write(const std::vector<crypto::SecretBytes>& v) const {
  ValueList items;
  items.reserve(v.size());
  for (const auto& s : v) items.emplace_back(keySecretText(s));
  return Value(std::move(items));
}
std::vector<crypto::SecretBytes> SecretsOrEmptyRule::read(const Value* v, std::string_view key) const {
  if (keyAbsent(v)) return {};
  if (!v->isList()) failKind(key, "List", v);
  std::vector<crypto::SecretBytes> out;
  for (const Value& item : v->asList()) {
    if (!item.isText()) failKind(key, "a list of String", &item);
    out.push_back(keySecretOf(item.asText()));
  }
  return out;
}

}  // namespace qm::app::catalogue::key
