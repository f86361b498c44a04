/*
 * Recognises a locking script by trying an ordered table of templates on its parsed chunks, and
 * asks the script plugins only when none fits. A match yields the type name in lower case and, for
 * metadata, a map filled first by the template's own function and then by the extractor for that
 * type. The table belongs to the event loop and is filled by the first call of
 * ScriptTypeRegistry::of there, so registries should be reached through it. Template descriptions
 * are remembered by script bytes in each registry, because addresses depend on its network; plugin
 * descriptions are made anew each time.
 */
#include "wallet/model/script_type_registry.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <memory>
#include <vector>

#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/opcodes.h"
#include "platform/bitcoin/templates.h"
#include "platform/crypto/ec_keys.h"
#include "platform/crypto/hash.h"
#include "platform/log/errors.h"
#include "wallet/model/loop_local.h"
#include "wallet/model/plugin_registry.h"
#include "wallet/model/text_helpers.h"

namespace qm::wallet {

namespace {

using Chunks = std::vector<bsv::ScriptChunk>;
using bsv::Opcode;
using bsv::op;

constexpr std::string_view kAuthorIdentityPrefix = "15PciHG22SNLQJXMoSUaWVi7WSqc7hCfva";
constexpr std::string_view kBProtocolPrefix = "19HxigV4QyBv3tHpQVcUEQyq1pzZVdoAut";

bool isDataPush(const bsv::ScriptChunk& c, std::size_t size) { return c.isPush() && c.data.size() == size; }
// Compares the opcode alone. OP_0 and OP_FALSE are two names for the same opcode, so either may be
// used in a test.
bool is(const bsv::ScriptChunk& c, Opcode code) { return c.opcode == op(code); }

// Bytes as text, one character per byte (Latin-1), written as UTF-8.
std::string latin1Text(const bsv::Bytes& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) {
    // Bytes below 0x80 are the same in UTF-8; the others take two bytes. For example 0xE9 becomes
    // C3 A9: 0xC0 | 3 and 0x80 | 0x29.
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

// Covers the chunks from `from` up to but not including `to`, stopping at the last chunk. Chunks
// without data are skipped, so a position in the list need not match a position in the script.
// Callers that pass size() - 2 must know there are at least two chunks, since the subtraction is
// unsigned.
Value hexList(const Chunks& chunks, std::size_t from, std::size_t to) {
  ValueList out;
  for (std::size_t i = from; i < to && i < chunks.size(); ++i) {
    if (!chunks[i].data.empty()) out.emplace_back(bsv::toHex(chunks[i].data));
  }
  return Value(std::move(out));
}

// Takes OP_FALSE OP_RETURN with whatever follows, or OP_FALSE as the whole script. A script that
// begins with OP_RETURN itself does not match.
bool isOpReturn(const Chunks& c) {
  return (c.size() >= 2 && is(c[0], Opcode::OP_FALSE) && is(c[1], Opcode::OP_RETURN)) ||
         (c.size() == 1 && is(c[0], Opcode::OP_FALSE));
}

bool isProtocol(const Chunks& c, std::string_view prefix) {
  // Six chunks are the two opcodes, the prefix and at least three more. Testing the size first
  // keeps the indexes below in range.
  if (c.size() < 6 || !is(c[0], Opcode::OP_FALSE) || !is(c[1], Opcode::OP_RETURN)) return false;
  const bsv::Bytes& data = c[2].data;
  return c[2].isPush() && std::string_view(reinterpret_cast<const char*>(data.data()), data.size()) == prefix;
}

// The height chunk of a HODLocker: OP_1..OP_16 or a push of 1 to 4 bytes.
std::optional<std::int64_t> heightOf(const bsv::ScriptChunk& c) {
  // A value below 1 is not accepted here and goes on to the push test, where a chunk without data
  // is refused.
  if (auto n = bsv::smallIntOf(c.opcode); n && *n >= 1) return *n;
  if (!c.isPush() || c.data.empty() || c.data.size() > 4) return std::nullopt;
  try {
    // Script numbers are little-endian: the push 40 0d 03 is 0x030d40, height 200000. A number
    // that cannot be decoded counts as no height, so the template simply does not match.
    return bsv::decodeScriptNumber(c.data, false, 4);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Chunks after the tenth are not looked at. The tests for chunks 5 and 6 are what allow the
// template's info function to read the hash and the height without checking again.
bool isHodlocker(const Chunks& c) {
  return c.size() >= 10 && isDataPush(c[0], 32) && isDataPush(c[1], 33) && isDataPush(c[2], 32) &&
         is(c[3], Opcode::OP_0) && is(c[4], Opcode::OP_0) && isDataPush(c[5], 20) && heightOf(c[6]).has_value() &&
         is(c[7], Opcode::OP_NOP) && is(c[8], Opcode::OP_0) && is(c[9], Opcode::OP_PICK);
}

// One standard template: its name, its test and its own script information.
struct ScriptTemplate {
  std::string name;
  // Must establish everything `info` relies on: `info` is called only with chunks this has
  // accepted, and indexes them unchecked.
  std::function<bool(const bsv::Script&, const Chunks&)> matches;
  std::function<void(const Chunks&, ValueMapBuilder&)> info;
};

// The order of the entries decides the result, because the first match wins. A new template that
// overlaps another has to go before it to be found.
std::vector<ScriptTemplate> standardTemplates() {
  std::vector<ScriptTemplate> t;
  t.push_back({"P2PKH",
               [](const bsv::Script&, const Chunks& c) {
                 return c.size() == 5 && is(c[0], Opcode::OP_DUP) && is(c[1], Opcode::OP_HASH160) &&
                        isDataPush(c[2], 20) && is(c[3], Opcode::OP_EQUALVERIFY) && is(c[4], Opcode::OP_CHECKSIG);
               },
               [](const Chunks& c, ValueMapBuilder& m) { m.set("pubKeyHash", bsv::toHex(c[2].data)); }});
  t.push_back({"P2PK", [](const bsv::Script& s, const Chunks&) { return bsv::p2pkPublicKeyOf(s).has_value(); },
               [](const Chunks& c, ValueMapBuilder& m) {
                 m.set("publicKeyHex", bsv::toHex(c[0].data));
                 m.set("isCompressed", c[0].data.size() == 33);
               }});
  t.push_back({"P2SH",
               [](const bsv::Script&, const Chunks& c) {
                 return c.size() == 3 && is(c[0], Opcode::OP_HASH160) && isDataPush(c[1], 20) &&
                        is(c[2], Opcode::OP_EQUAL);
               },
               [](const Chunks& c, ValueMapBuilder& m) { m.set("scriptHash", bsv::toHex(c[1].data)); }});
  // In a 2-of-3 script the chunks are OP_2, three keys, OP_3 and OP_CHECKMULTISIG. That makes six,
  // so the range from 1 up to 4 holds just the keys.
  t.push_back({"P2MS", [](const bsv::Script& s, const Chunks&) { return bsv::parseMultisig(s).has_value(); },
               [](const Chunks& c, ValueMapBuilder& m) {
                 m.set("signaturesRequired", *bsv::smallIntOf(c.front().opcode));
                 m.set("publicKeys", hexList(c, 1, c.size() - 2));
               }});
  // The data starts after the two opcodes. For a script of OP_FALSE alone the range is empty, and
  // so is the list.
  t.push_back({"OP_RETURN", [](const bsv::Script&, const Chunks& c) { return isOpReturn(c); },
               [](const Chunks& c, ValueMapBuilder& m) { m.set("data", hexList(c, 2, c.size())); }});
  // The lambdas outlive the loop, so they capture the prefix by value. The view stays valid
  // because it points at a constant with static lifetime.
  for (std::string_view prefix : {kAuthorIdentityPrefix, kBProtocolPrefix}) {
    const std::string name = prefix == kAuthorIdentityPrefix ? "AuthorIdentity" : "BProtocol";
    t.push_back({name, [prefix](const bsv::Script&, const Chunks& c) { return isProtocol(c, prefix); },
                 [prefix](const Chunks& c, ValueMapBuilder& m) {
                   m.set("prefix", std::string(prefix));
                   m.set("data", hexList(c, 3, c.size()));
                 }});
  }
  t.push_back({"HODLocker", [](const bsv::Script&, const Chunks& c) { return isHodlocker(c); },
               [](const Chunks& c, ValueMapBuilder& m) {
                 m.set("pubKeyHash", bsv::toHex(c[5].data));
                 m.set("lockHeight", *heightOf(c[6]));
               }});
  return t;
}

// What the registries of one loop share: the template table (set up once,
// with the first registry) and the registry of each network.
struct LoopRegistries {
  bool templatesInitialised = false;
  std::vector<ScriptTemplate> templates;
  // Slot 0 is for mainnet and slot 1 for any other network value. Pointers keep a registry at one
  // address, so references handed out by of() stay valid as long as the loop's state does.
  std::array<std::unique_ptr<ScriptTypeRegistry>, 2> instances;
};

LoopRegistries& loopRegistries() { return loopLocal<LoopRegistries>(); }

// The result points into the loop's table, which is not changed once filled. Before of() has run
// on this loop the table is empty and nothing matches.
const ScriptTemplate* matchTemplate(const bsv::Script& script, const Chunks& chunks) {
  for (const ScriptTemplate& t : loopRegistries().templates) {
    if (t.matches(script, chunks)) return &t;
  }
  return nullptr;
}

// Each extractor adds what it can; a failure leaves the rest out.
void extract(std::string_view type, const bsv::Script& script, const Chunks& c, bsv::Network network,
             ValueMapBuilder& m) {
  // Entries are set one at a time as they become known, so those made before an early return or an
  // exception stay in the map.
  try {
    if (type == "p2pkh" && c.size() >= 5) {
      if (c[2].data.empty()) return;
      m.set("pubKeyHash", bsv::toHex(c[2].data));
      bsv::Hash160 hash{};
      // The copy below writes into a fixed array, so the size must agree first. The hash entry is
      // already set and remains even when no address can be made.
      if (c[2].data.size() != hash.size()) return;
      std::copy(c[2].data.begin(), c[2].data.end(), hash.begin());
      m.set("address", bsv::Address::p2pkh(hash, network).toString());
    } else if (type == "p2pk" && c.size() >= 2) {
      if (c[0].data.empty()) return;
      m.set("publicKey", bsv::toHex(c[0].data));
      // Bytes that are not a valid key are still reported as the public key, but get no address.
      if (!crypto::PublicKey::isValid(c[0].data)) return;
      m.set("address", bsv::Address::p2pkh(crypto::hash160(c[0].data), network).toString());
    } else if (type == "p2ms") {
      if (!bsv::parseMultisig(script)) return;
      if (auto m0 = bsv::smallIntOf(c.front().opcode); m0 && *m0 >= 1) m.set("threshold", *m0);
      // The key count is the last chunk but one, just before OP_CHECKMULTISIG: c[4] in a 2-of-3
      // script of six chunks.
      if (auto n = bsv::smallIntOf(c[c.size() - 2].opcode); n && *n >= 1) m.set("totalKeys", *n);
      Value keys = hexList(c, 1, c.size() - 2);
      if (!keys.asList().empty()) m.set("publicKeys", keys);
    } else if (type == "p2sh" && c.size() >= 3) {
      if (!c[1].data.empty()) m.set("scriptHash", bsv::toHex(c[1].data));
    } else if (type == "op_return" || type == "opreturn") {
      // False for the other form the template accepts, a script of OP_FALSE alone, which then has
      // no further entries from here.
      m.set("isSecurePattern", c.size() >= 2 && is(c[0], Opcode::OP_FALSE) && is(c[1], Opcode::OP_RETURN));
      if (c.size() < 3) return;
      Value data = hexList(c, 2, c.size());
      m.set("dataChunks", data);
      // When the chunks after OP_RETURN carry no data, "dataChunks" is present as an empty list
      // and "textChunks" is absent.
      if (data.asList().empty()) return;
      ValueList texts;
      for (std::size_t i = 2; i < c.size(); ++i) {
        // Skips the same chunks as hexList, so entry i of the texts and entry i of the hex list
        // describe the same push.
        if (!c[i].data.empty()) texts.emplace_back(latin1Text(c[i].data));
      }
      m.set("textChunks", Value(std::move(texts)));
    }
  } catch (const std::exception&) {
    // An entry the extractor cannot make is left out.
  }
}

}  // namespace

const ScriptTypeRegistry& ScriptTypeRegistry::of(bsv::Network network) {
  LoopRegistries& loop = loopRegistries();
  if (!loop.templatesInitialised) {
    loop.templates = standardTemplates();
    loop.templatesInitialised = true;
  }
  auto& slot = loop.instances[network == bsv::Network::mainnet ? 0 : 1];
  if (!slot) slot = std::make_unique<ScriptTypeRegistry>(network);
  return *slot;
}

std::optional<std::string> ScriptTypeRegistry::identifyScriptType(const bsv::Script& script) const {
  // A script that does not split into chunks can match no template, but is still offered to the
  // plugins, which receive the script itself.
  if (auto chunks = script.tryChunks()) {
    if (const ScriptTemplate* t = matchTemplate(script, *chunks)) return lowerCase(t->name);
  }
  if (auto claimed = PluginRegistry::instance().identifyScript(script)) {
    // Both halves are lowered: the id "Foo" with the type "Bar" gives "foo:bar".
    return lowerCase(claimed->first + ":" + claimed->second);
  }
  return std::nullopt;
}

std::optional<Value> ScriptTypeRegistry::extractScriptMetadata(const bsv::Script& script) const {
  constexpr std::size_t kMostDescribed = 1024;
  // The raw bytes serve as the key, zero bytes included, since the string is built from a range
  // and not from a C string.
  std::string key(script.bytes().begin(), script.bytes().end());
  if (auto kept = described_.find(key); kept != described_.end()) return kept->second;
  if (auto chunks = script.tryChunks()) {
    if (const ScriptTemplate* t = matchTemplate(script, *chunks)) {
      const std::string type = lowerCase(t->name);
      ValueMapBuilder m;
      m.set("scriptType", type);
      m.set("bitcoinScriptType", std::string(enumName(toBitcoinScriptType(type))));
      m.set("type", t->name);
      try {
        // Runs before extract, so that the extractor's value is the later one where both set an
        // entry, such as "pubKeyHash" for P2PKH.
        t->info(*chunks, m);
      } catch (const std::exception&) {
        // The template's own fields are a courtesy; the named entries follow.
      }
      extract(type, script, *chunks, network_, m);
      Value described = std::move(m).buildValue();
      // Emptying the whole map before adding keeps it at 1024 entries at most without tracking
      // their age. A dropped description is just built again when next asked for.
      if (described_.size() >= kMostDescribed) described_.clear();
      described_.emplace(std::move(key), described);
      return described;
    }
  }
  const PluginRegistry& plugins = PluginRegistry::instance();
  auto claimed = plugins.identifyScript(script);
  if (!claimed || !plugins.isRegistered(claimed->first)) return std::nullopt;
  const auto& [pluginId, pluginType] = *claimed;
  ValueMapBuilder m;
  m.set("scriptType", lowerCase(pluginId + ":" + pluginType));
  m.set("bitcoinScriptType", std::string(enumName(BitcoinScriptType::custom)));
  m.set("pluginId", pluginId);
  m.set("pluginScriptType", pluginType);
  // The plugin's entries come after the four fixed ones. A result that is absent or not a map
  // leaves only those four.
  if (auto own = plugins.extractMetadata(pluginId, script); own && own->isMap()) {
    for (const auto& [key, value] : own->asMap()) m.set(key, value);
  }
  return std::move(m).buildValue();
}

BitcoinScriptType ScriptTypeRegistry::toBitcoinScriptType(std::string_view name) {
  const std::string lower = lowerCase(name);
  if (lower == "p2pkh") return BitcoinScriptType::p2pkh;
  if (lower == "p2pk") return BitcoinScriptType::p2pk;
  if (lower == "p2ms") return BitcoinScriptType::p2ms;
  if (lower == "p2sh") return BitcoinScriptType::p2sh;
  if (lower == "opreturn" || lower == "op_return") return BitcoinScriptType::opReturn;
  if (lower == "custom") return BitcoinScriptType::custom;
  // The id is what stands before the first colon, so "a:b:c" asks for the plugin "a". It is taken
  // from the name as given, not from the lowered copy.
  if (const auto colon = name.find(':'); colon != std::string_view::npos) {
    if (PluginRegistry::instance().isRegistered(name.substr(0, colon))) return BitcoinScriptType::custom;
  }
  // Template names without a kind of their own, such as "hodlocker" and "bprotocol", end here too.
  return BitcoinScriptType::unknown;
}

}  // namespace qm::wallet
