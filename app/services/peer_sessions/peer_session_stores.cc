/*
 * Keeps one identity's session state in the keychain as text entries and hands it to the session
 * cipher as decoded keys and records. A changing pre-key operation reads an entry, alters it and
 * writes it back whole, holding one lock from the read to the write. Loading or removing a
 * one-time key and marking a base key first try to work on the entry's text, and fall back to
 * parsing when the text is not plain or the member cannot be placed in it. Rotation stamps
 * "replaced" and the making of one-time keys stamps "at"; prune compares these stamps with the
 * clock.
 */
#include "app/services/peer_sessions/peer_session_stores.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "app/services/peer_sessions/peer_sessions.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/value/base64.h"
#include "platform/value/json.h"
#include "platform/value/value.h"

namespace qm::app::peer_sessions {

namespace dr = double_ratchet;

namespace {

// The time comes from the running event loop, so a virtual loop decides how old keys are.
std::int64_t nowMs() { return EventLoop::currentOrThrow().wallNow().millisecondsSinceEpoch(); }

// The base64 text of key bytes, in a holder that wipes it.
std::string base64Of(crypto::ByteView bytes) { return base64Encode(bytes); }

// The bytes of a stored "key" text, wiped when the holder goes.
crypto::SecretBytes keyBytesOf(const Value& item) {
  std::vector<std::uint8_t> decoded = base64Decode(item.requireText("key"));
  crypto::SecretBytes bytes{crypto::ByteView(decoded)};
  crypto::wipe(decoded);
  return bytes;
}

// A stored object laid over {"next": 1, "keys": {}} member by member.
Value withDefaults(const Value& stored) {
  // The order of these calls matters: "next" is set first and so is encoded first, which is the
  // form removeOneTimePreKey asks for before it edits text. An entry stored with "keys" first
  // comes out with "next" first after its next parsed rewrite.
  ValueMapBuilder builder;
  builder.set("next", Value(1));
  builder.set("keys", Value::emptyMap());
  for (const auto& [key, value] : stored.asMap()) builder.set(key, value);
  return std::move(builder).buildValue();
}

// The map is borrowed from the entry, so callers keep the entry in a local for as long as they use
// the map or an item in it.
const ValueMap& keysOf(const Value& entry) { return entry.requireMap("keys").asMap(); }

// The number of a key's id text; FormatError for anything else.
std::int64_t idNumberOf(const std::string& id) {
  std::int64_t number = 0;
  // Ten digits are enough for the largest 32-bit id, 4294967295, and keep the running number far
  // below the 64-bit limit, so the loop below cannot overflow.
  if (id.empty() || id.size() > 10) throw FormatError("peer-session entry has a malformed key id");
  for (char c : id) {
    if (c < '0' || c > '9') throw FormatError("peer-session entry has a malformed key id");
    number = number * 10 + (c - '0');
  }
  return number;
}

// The range check comes before the narrowing cast: 0 is refused because ids start at 1, and
// 4294967296 is refused because it would be cut to 0.
std::uint32_t nextIdOf(const Value& entry) {
  const std::int64_t next = entry.requireInt("next");
  if (next < 1 || next > 0xFFFFFFFFLL) throw FormatError("peer-session entry has an out-of-range \"next\"");
  return static_cast<std::uint32_t>(next);
}

// Replaces both members together, so that a new key and the "next" that follows it land in the
// same write.
Value withKeys(const Value& entry, ValueMap keys, std::uint32_t next) {
  return entry.with("keys", Value::map(std::move(keys))).with("next", Value(static_cast<std::int64_t>(next)));
}

// The limit itself counts as old enough: with an age of 1000, a stamp of 5000 passes at 6000 but
// not at 5999. A missing or non-integer stamp answers false, which is what keeps a signed pre-key
// without "replaced" out of prune.
bool isAtLeastAgo(const Value* stamp, std::int64_t now, std::int64_t age) {
  return stamp != nullptr && stamp->isInt() && now - stamp->asInt() >= age;
}

// The entries grow with every key and session, and each open of a pre-key
// message reads, changes and rewrites three of them. Where an entry is
// plainly one this store wrote (compact, of base64 texts, whole numbers and
// JSON punctuation only), the member wanted is found in the text and the
// change is made in the text, writing exactly what a parse, change and
// encode would; anything else takes that longer way.
bool isPlainEntry(std::string_view raw) {
  // Backslashes, spaces, signs and dots all fail this test. Without escapes a quote can only open
  // or close a string, and the searches in the text below rest on that.
  if (raw.size() < 2 || raw.front() != '{' || raw.back() != '}') return false;
  for (char c : raw) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '+' && c != '/' && c != '=' && c != '"' && c != '{' && c != '}' && c != ':' && c != ',' &&
        c != '[' && c != ']') {
      return false;
    }
  }
  return true;
}

// A view into the secret's own bytes; it is good only while that holder lives.
std::string_view textOf(const crypto::SecretBytes& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Where the member named `name` starts in a plain entry; npos when it is
// missing, and `twice` set when the name comes more than once.
std::size_t onlyMember(std::string_view raw, const std::string& name, bool* twice = nullptr) {
  // The opening quote and the colon are part of the pattern, so looking for id 1 does not stop at
  // "11": and does not match a base64 value, which is followed by no colon.
  const std::string pattern = "\"" + name + "\":";
  const std::size_t at = raw.find(pattern);
  const bool again = at != std::string_view::npos && raw.find(pattern, at + 1) != std::string_view::npos;
  if (twice) *twice = again;
  return again ? std::string_view::npos : at;
}

// The span [begin, end) of the one-time key item `"<id>":{...}` in a plain
// entry, when it is there once and holds no nested object.
std::optional<std::pair<std::size_t, std::size_t>> oneTimeItemSpan(std::string_view raw, std::uint32_t id) {
  const std::string name = std::to_string(id);
  const std::size_t begin = onlyMember(raw, name);
  if (begin == std::string_view::npos) return std::nullopt;
  // The 3 stands for two quotes and a colon: for id 12 the member "12":{ has its brace at begin +
  // 2 + 3.
  const std::size_t open = begin + name.size() + 3;
  if (open >= raw.size() || raw[open] != '{') return std::nullopt;
  const std::size_t close = raw.find('}', open);
  // With no further brace the find gives npos, which is larger than any close and passes. A brace
  // before the close means a nested object, where the first closing brace would not end the item.
  if (close == std::string_view::npos || raw.find('{', open + 1) < close) return std::nullopt;
  return std::make_pair(begin, close + 1);
}

// The copy into the secret holder is made first and the source is wiped after it, so the caller's
// string has no use once this returns.
crypto::SecretBytes secretOfText(std::string& text) {
  crypto::SecretBytes value{crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())};
  crypto::wipe(text.data(), text.size());
  return value;
}

}  // namespace

// ---- PeerIdentityStore ----

Future<dr::IdentityKeyPair> PeerIdentityStore::identityKeyPair() { co_return pair_; }

// The peer id is worked out from the key on each call and must equal the address exactly. No
// earlier contact can change the answer.
Future<bool> PeerIdentityStore::isTrusted(std::string address, dr::IdentityKey key) {
  co_return peerIdOf(key) == address;
}

Future<void> PeerIdentityStore::rememberIdentity(std::string, dr::IdentityKey) { co_return; }

// ---- PeerSessionStore ----

PeerSessionStore::PeerSessionStore(std::shared_ptr<KeychainSecrets> secrets, const dr::IdentityKey& identity)
    : secrets_(std::move(secrets)), prefix_(peerSessionsPrefix(identity) + "session_") {}

Future<std::optional<crypto::SecretBytes>> PeerSessionStore::loadSession(std::string address) {
  // The local copy of the shared pointer keeps the keychain access alive while the read is
  // pending; nothing of this store is touched after it.
  auto secrets = secrets_;
  std::optional<crypto::SecretBytes> text = co_await secrets->read(prefix_ + address);
  if (!text) co_return std::nullopt;
  std::vector<std::uint8_t> decoded =
      base64Decode(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  crypto::SecretBytes record{crypto::ByteView(decoded)};
  // The decoded bytes are the bare session record in an ordinary vector, so they are wiped as soon
  // as the secret holder has its copy.
  crypto::wipe(decoded);
  co_return record;
}

Future<void> PeerSessionStore::storeSession(std::string address, crypto::SecretBytes record) {
  auto secrets = secrets_;
  std::string text = base64Encode(record.view());
  crypto::SecretBytes value{crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())};
  // Wiped before the await, so the plain text does not lie in the coroutine frame while the write
  // is pending.
  crypto::wipe(text.data(), text.size());
  co_await secrets->write(prefix_ + address, std::move(value));
}

// ---- PeerPreKeyStore ----

PeerPreKeyStore::PeerPreKeyStore(std::shared_ptr<KeychainSecrets> secrets, const dr::IdentityKey& identity)
    : secrets_(std::move(secrets)), prefix_(peerSessionsPrefix(identity)) {}

// A missing entry and a wrong one are kept apart: absence gives an empty object, while JSON of
// another kind, such as a list, fails here before a caller treats it as a map.
Future<Value> PeerPreKeyStore::read(std::string key) {
  auto secrets = secrets_;
  std::optional<crypto::SecretBytes> text = co_await secrets->read(std::move(key));
  if (!text) co_return Value::emptyMap();
  Value parsed = jsonDecode(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  if (!parsed.isMap()) throw FormatError("peer-session entry is not a JSON object");
  co_return parsed;
}

// The object is taken by reference and encoded before the first suspension. Callers await this in
// the same expression that builds the object, which keeps a temporary alive long enough.
Future<void> PeerPreKeyStore::write(std::string key, const Value& object) {
  auto secrets = secrets_;
  std::string text = jsonEncode(object);
  crypto::SecretBytes value{crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())};
  crypto::wipe(text.data(), text.size());
  co_await secrets->write(std::move(key), std::move(value));
}

Future<Value> PeerPreKeyStore::signedEntry() {
  Value stored = co_await read(signedKey());
  co_return withDefaults(stored);
}

Future<Value> PeerPreKeyStore::oneTimeEntry() {
  Value stored = co_await read(oneTimeKey());
  co_return withDefaults(stored);
}

Future<std::optional<dr::SignedPreKey>> PeerPreKeyStore::newestSignedPreKey() {
  Value entry = co_await signedEntry();
  std::optional<std::int64_t> newest;
  const Value* newestItem = nullptr;
  for (const auto& [id, item] : keysOf(entry)) {
    const std::int64_t number = idNumberOf(id);
    // Ids are compared as numbers because as text "9" would sort after "10" and an old key would
    // pass for the newest.
    if (!newest || number > *newest) {
      newest = number;
      newestItem = &item;
    }
  }
  if (newestItem == nullptr) co_return std::nullopt;
  co_return dr::SignedPreKey::decode(keyBytesOf(*newestItem).view());
}

Future<std::optional<dr::SignedPreKey>> PeerPreKeyStore::loadSignedPreKey(std::uint32_t id) {
  Value entry = co_await signedEntry();
  const Value* item = keysOf(entry).find(std::to_string(id));
  if (item == nullptr) co_return std::nullopt;
  co_return dr::SignedPreKey::decode(keyBytesOf(*item).view());
}

// The lock covers the read as well as the write; two rotations that both read the same "next"
// would otherwise give one id to two keys.
Future<dr::SignedPreKey> PeerPreKeyStore::rotateSignedPreKey(dr::IdentityKeyPair identity) {
  auto guard = co_await lock_.lock();
  Value entry = co_await signedEntry();
  const DateTime now = EventLoop::currentOrThrow().wallNow();
  const std::int64_t ms = now.millisecondsSinceEpoch();
  ValueMapBuilder keys;
  for (const auto& [id, item] : keysOf(entry)) {
    // A stamp already there is kept. Stamping it again would restart the 35 days at each rotation,
    // and a key replaced long ago would not reach the limit.
    keys.set(id, item.containsKey("replaced") ? item : item.with("replaced", Value(ms)));
  }
  const std::uint32_t id = nextIdOf(entry);
  dr::SignedPreKey key = dr::SignedPreKey::generate(identity, id, now);
  // The new item carries no "replaced" member; that absence is what marks it as the current key.
  keys.set(std::to_string(id), Value::map({{"key", Value(base64Of(key.encode().view()))}}));
  co_await write(signedKey(), withKeys(entry, std::move(keys).build(), id + 1));
  co_return key;
}

// With "next" at 40 and a count of 3 the keys get ids 40, 41 and 42 and "next" becomes 43. They
// are returned only after the write has finished, so a caller does not hand out a key that is not
// stored.
Future<std::vector<dr::OneTimePreKey>> PeerPreKeyStore::addOneTimePreKeys(std::uint32_t count) {
  auto guard = co_await lock_.lock();
  Value entry = co_await oneTimeEntry();
  const std::uint32_t first = nextIdOf(entry);
  std::vector<dr::OneTimePreKey> made = dr::OneTimePreKey::generateMany(first, count);
  const std::int64_t at = nowMs();
  ValueMapBuilder keys(keysOf(entry));
  for (const auto& key : made) {
    keys.set(std::to_string(key.id()),
             Value::map({{"key", Value(base64Of(key.encode().view()))}, {"at", Value(at)}}));
  }
  co_await write(oneTimeKey(), withKeys(entry, std::move(keys).build(), first + count));
  co_return made;
}

Future<int> PeerPreKeyStore::oneTimePreKeyCount() {
  Value entry = co_await oneTimeEntry();
  co_return static_cast<int>(keysOf(entry).size());
}

Future<std::optional<dr::OneTimePreKey>> PeerPreKeyStore::loadOneTimePreKey(std::uint32_t id) {
  auto secrets = secrets_;
  std::optional<crypto::SecretBytes> stored = co_await secrets->read(oneTimeKey());
  if (stored && isPlainEntry(textOf(*stored))) {
    const std::string_view raw = textOf(*stored);
    if (const auto span = oneTimeItemSpan(raw, id)) {
      const std::size_t open = raw.find('{', span->first);
      // Only this one item is parsed, not the whole entry, whose length grows with the number of
      // keys.
      const Value item = jsonDecode(raw.substr(open, span->second - open));
      if (item.isMap()) co_return dr::OneTimePreKey::decode(keyBytesOf(item).view());
    }
  }
  // Also reached when the id is simply not in a plain entry, so the answer "none" always comes
  // from a parsed entry, at the cost of a second read.
  Value entry = co_await oneTimeEntry();
  const Value* item = keysOf(entry).find(std::to_string(id));
  if (item == nullptr) co_return std::nullopt;
  co_return dr::OneTimePreKey::decode(keyBytesOf(*item).view());
}

Future<void> PeerPreKeyStore::removeOneTimePreKey(std::uint32_t id) {
  auto guard = co_await lock_.lock();
  auto secrets = secrets_;
  std::optional<crypto::SecretBytes> stored = co_await secrets->read(oneTimeKey());
  // Only an entry already in the order the longer way writes ("next" first).
  if (stored && isPlainEntry(textOf(*stored)) && textOf(*stored).starts_with("{\"next\":")) {
    const std::string_view raw = textOf(*stored);
    if (auto span = oneTimeItemSpan(raw, id)) {
      // The member goes with the comma that parts it from a neighbour.
      if (span->first > 0 && raw[span->first - 1] == ',') {
        // Removing 2 from "1":{..},"2":{..} takes the comma before it; removing 1 takes the comma
        // after it. The only key has neither, and {} remains.
        --span->first;
      } else if (span->second < raw.size() && raw[span->second] == ',') {
        ++span->second;
      }
      std::string text;
      // Reserving the full length means the appends do not reallocate, so there is a single buffer
      // for secretOfText to wipe.
      text.reserve(raw.size());
      text.append(raw.substr(0, span->first)).append(raw.substr(span->second));
      co_await secrets->write(oneTimeKey(), secretOfText(text));
      co_return;
    }
  }
  Value entry = co_await oneTimeEntry();
  const std::string name = std::to_string(id);
  // Nothing is written for an unknown id. Where a key is removed, "next" stays as it was, so its
  // id is not given out again.
  if (!keysOf(entry).contains(name)) co_return;
  ValueMapBuilder keys(keysOf(entry));
  keys.remove(name);
  co_await write(oneTimeKey(), entry.with("keys", std::move(keys).buildValue()));
}

// The text edits are tried only when the key's text is nowhere in the entry. If it is there,
// perhaps under another id, the parsed way below decides whether this id already has it.
Future<void> PeerPreKeyStore::markBaseKeyUsed(std::uint32_t signedPreKeyId, dr::DhPublicKey baseKey) {
  auto guard = co_await lock_.lock();
  auto secrets = secrets_;
  const std::string name = std::to_string(signedPreKeyId);
  const std::string text = base64Of(baseKey.bytes());
  std::optional<crypto::SecretBytes> stored = co_await secrets->read(baseKeysKey());
  // A key not yet in a plain entry: its text is added to its id's list, or
  // a list of it alone is added as the last member.
  if (stored && isPlainEntry(textOf(*stored)) && textOf(*stored).find("\"" + text + "\"") == std::string_view::npos) {
    const std::string_view raw = textOf(*stored);
    const std::string member = "\"" + name + "\":[";
    bool twice = false;
    const std::size_t at = onlyMember(raw, name, &twice);
    std::optional<std::string> changed;
    if (at != std::string_view::npos) {
      const std::size_t close = raw.find(']', at + member.size());
      // The member must be a list that directly follows the name, and no other list may open
      // before its end; otherwise the first closing bracket could belong to something else.
      if (raw.compare(at, member.size(), member) == 0 && close != std::string_view::npos &&
          raw.find('[', at + member.size()) > close) {
        changed.emplace();
        changed->reserve(raw.size() + text.size() + 3);
        // An empty list takes the text without a comma: [] becomes ["x"], while ["a"] becomes
        // ["a","x"].
        changed->append(raw.substr(0, close)).append(raw[close - 1] == '[' ? "\"" : ",\"").append(text).append("\"");
        changed->append(raw.substr(close));
      }
    } else if (!twice) {
      // The name must be truly missing here. onlyMember also gives npos for a name found twice,
      // and such an entry is left to the parser.
      changed.emplace();
      changed->reserve(raw.size() + member.size() + text.size() + 4);
      // The closing brace is dropped and put back after the new member. The two characters {} mean
      // an empty object, which needs no comma.
      changed->append(raw.substr(0, raw.size() - 1)).append(raw.size() > 2 ? "," : "").append(member);
      changed->append("\"").append(text).append("\"]}");
    }
    if (changed) {
      co_await secrets->write(baseKeysKey(), secretOfText(*changed));
      co_return;
    }
  }
  Value entry = co_await read(baseKeysKey());
  ValueList list;
  if (const ValueList* stored = entry.optionalList(name)) list = *stored;
  for (const Value& known : list) {
    if (known.isText() && known.asText() == text) co_return;
  }
  list.push_back(Value(text));
  co_await write(baseKeysKey(), entry.with(name, Value(std::move(list))));
}

Future<bool> PeerPreKeyStore::isBaseKeyUsed(std::uint32_t signedPreKeyId, dr::DhPublicKey baseKey) {
  auto secrets = secrets_;
  const std::string text = base64Of(baseKey.bytes());
  std::optional<crypto::SecretBytes> stored = co_await secrets->read(baseKeysKey());
  if (!stored) co_return false;
  // The entry grows with every session started on a signed pre-key, and
  // every opened pre-key message asks: a key whose text is nowhere in the
  // entry is recorded under no id, so only a hit needs the parse.
  const std::string_view raw(reinterpret_cast<const char*>(stored->data()), stored->size());
  // The quotes around the text make this match a whole stored string, not a part of a longer one.
  if (raw.find("\"" + text + "\"") == std::string_view::npos) co_return false;
  const Value entry = jsonDecode(raw);
  if (!entry.isMap()) throw FormatError("peer-session entry is not a JSON object");
  const ValueList* list = entry.optionalList(std::to_string(signedPreKeyId));
  if (list == nullptr) co_return false;
  co_return std::any_of(list->begin(), list->end(),
                        [&](const Value& known) { return known.isText() && known.asText() == text; });
}

// One reading of the clock serves both kinds of key, and the lock is held across all the writes.
// The result counts pre-keys only, not the base-key lists that go with them.
Future<int> PeerPreKeyStore::prune() {
  auto guard = co_await lock_.lock();
  const std::int64_t now = nowMs();
  int removed = 0;

  Value signedNow = co_await signedEntry();
  std::vector<std::string> goneIds;
  for (const auto& [id, item] : keysOf(signedNow)) {
    if (isAtLeastAgo(item.get("replaced"), now, kReplacedSignedPreKeyLifeMs)) goneIds.push_back(id);
  }
  if (!goneIds.empty()) {
    ValueMapBuilder keys(keysOf(signedNow));
    for (const auto& id : goneIds) keys.remove(id);
    // The signed pre-keys go before their base keys. If the second write fails, what is left over
    // belongs to keys that can no longer be loaded; in the other order a loadable key would have
    // lost its record of used base keys.
    co_await write(signedKey(), signedNow.with("keys", std::move(keys).buildValue()));
    Value baseKeys = co_await read(baseKeysKey());
    ValueMapBuilder kept(baseKeys.asMap());
    for (const auto& id : goneIds) kept.remove(id);
    co_await write(baseKeysKey(), std::move(kept).buildValue());
    removed += static_cast<int>(goneIds.size());
  }

  Value oneTimeNow = co_await oneTimeEntry();
  std::vector<std::string> oldIds;
  for (const auto& [id, item] : keysOf(oneTimeNow)) {
    if (isAtLeastAgo(item.get("at"), now, kOneTimePreKeyLifeMs)) oldIds.push_back(id);
  }
  if (!oldIds.empty()) {
    ValueMapBuilder keys(keysOf(oneTimeNow));
    for (const auto& id : oldIds) keys.remove(id);
    co_await write(oneTimeKey(), oneTimeNow.with("keys", std::move(keys).buildValue()));
    removed += static_cast<int>(oldIds.size());
  }
  co_return removed;
}

}  // namespace qm::app::peer_sessions
