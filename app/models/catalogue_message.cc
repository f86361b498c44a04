#include "app/models/catalogue_message.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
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

// The parts of a millisecond are handed out in turn from a random first
// one, counting on from 0 after the last part: a millisecond is only a
// random start and a count, and an id costs an addition rather than a
// search among the parts taken. Each thread takes its parts a block at a
// time (see drawMessageId), so the process-wide lock is taken once a block.
struct MillisecondParts {
  std::uint32_t first = 0;
  std::uint32_t handed = 0;
};

// A run of parts of one millisecond: `count` parts from `first` on.
struct PartBlock {
  std::int64_t ms = 0;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// The parts handed out per millisecond, shared by every thread of the process
// so that ids stay unique across loops and catalogues.
class MessageIdParts {
 public:
  // Up to `wanted` parts of `ms`; a millisecond whose parts are all taken
  // lends from the next one.
  PartBlock take(std::int64_t ms, std::uint32_t wanted) {
    std::lock_guard lock(mutex_);
    while (true) {
      MillisecondParts* parts = partsOf(ms);
      if (parts == nullptr) {
        // Older than every remembered millisecond while all places are
        // held: such a millisecond is forgotten as soon as it is made, so
        // its part is drawn against none taken.
        return {ms, randomPart(), 1};
      }
      if (parts->handed < kIdPartsPerMillisecond) {
        const std::uint32_t count = std::min(wanted, kIdPartsPerMillisecond - parts->handed);
        const std::uint32_t first = (parts->first + parts->handed) % kIdPartsPerMillisecond;
        parts->handed += count;
        return {ms, first, count};
      }
      ++ms;
    }
  }

 private:
  // The parts of `ms`, remembered from now on; the oldest remembered
  // millisecond is forgotten to make room.
  MillisecondParts* partsOf(std::int64_t ms) {
    if (last_ != used_.end() && last_->first == ms) return &last_->second;
    auto found = used_.find(ms);
    if (found == used_.end()) {
      if (used_.size() < kRememberedMilliseconds) {
        found = used_.emplace(ms, MillisecondParts{randomPart(), 0}).first;
      } else {
        if (ms < used_.begin()->first) return nullptr;
        auto node = used_.extract(used_.begin());
        node.key() = ms;
        node.mapped() = MillisecondParts{randomPart(), 0};
        found = used_.insert(std::move(node)).position;
      }
    }
    last_ = found;
    return &found->second;
  }

  std::uint32_t randomPart() { return std::uniform_int_distribution<std::uint32_t>(0, kIdPartMax)(random_); }

  std::mutex mutex_;
  std::mt19937_64 random_{std::random_device{}()};
  std::map<std::int64_t, MillisecondParts> used_;
  // The millisecond taken from last.
  std::map<std::int64_t, MillisecondParts>::iterator last_ = used_.end();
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

// How many parts a thread takes at once. A block the thread does not use
// up before its clock moves on is left unused: a millisecond has 999,999
// parts, room for thousands of such blocks.
constexpr std::uint32_t kPartsPerBlock = 64;

std::pair<std::int64_t, std::uint32_t> drawMessageId(const DateTime& now) {
  // This thread's block, kept for the millisecond it was asked for (which a
  // full millisecond lends to the next one).
  struct ThreadBlock {
    std::int64_t askedMs = 0;
    PartBlock parts;
  };
  thread_local ThreadBlock block;
  const std::int64_t ms = floorMilliseconds(now.microsecondsSinceEpoch());
  if (block.parts.count == 0 || block.askedMs != ms) {
    block.askedMs = ms;
    block.parts = messageIdParts().take(ms, kPartsPerBlock);
  }
  const std::uint32_t part = block.parts.first;
  block.parts.first = part == kIdPartMax ? 0 : part + 1;
  --block.parts.count;
  return {block.parts.ms, part};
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
