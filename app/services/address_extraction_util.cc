/*
 * Classifies a locking script in two stages: a time-lock parse first, then the script type
 * registry, whose name for the script decides which fields get filled. Both stages use the address
 * network worked out once from the caller's network name, so addresses come out in one consistent
 * form. The helpers above the public method handle the lower-casing and the one address that must
 * be built from a raw public key.
 */
#include "app/services/address_extraction_util.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "platform/bitcoin/chain_rules.h"
#include "platform/bitcoin/keys.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "wallet/model/hodlocker.h"
#include "wallet/model/script_type_registry.h"

namespace qm::app {

namespace {

Logger& extractionLog() { return Logger::get("AddressExtractionUtil"); }

std::string extractionLower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The P2PKH address of a key given as hex, in the form (compressed or not)
// the script carries it.
std::optional<std::string> extractionP2pkAddress(const std::optional<Value>& metadata, bsv::Network network) {
  if (!metadata || !metadata->isMap()) return std::nullopt;
  const Value* key = metadata->get("pubKey");
  // The second name is tried when the first is absent or not text.
  if (key == nullptr || !key->isText()) key = metadata->get("publicKey");
  if (key == nullptr || !key->isText()) return std::nullopt;
  try {
    const std::string& hex = key->asText();
    crypto::PublicKey publicKey = crypto::PublicKey::fromHex(hex);
    // A 65-byte uncompressed key is 130 hex digits and passes false here; a 33-byte compressed key
    // is 66 digits and passes true. The two forms hash to different addresses, so the length has
    // to decide.
    return bsv::Address::fromPublicKey(publicKey, network, hex.size() != 130).toString();
  } catch (...) {
    // Caught here rather than in the caller, so a bad key loses only its address and the output is
    // still reported as "p2pk".
    extractionLog().warning("Error deriving address from P2PK pubkey: " + errorText(std::current_exception()));
    return std::nullopt;
  }
}

}  // namespace

OutputScriptInfo AddressExtractionUtil::extractOutputInfo(const bsv::TxOutput& output, std::string_view network) {
  try {
    const bsv::Network addressNetwork = bsv::NetworkName::toAddressNetwork(network);
    const std::string hex = output.lockingScript.toHex();
    if (wallet::HodlockerLock::looksLike(hex)) {
      // Passing looksLike is not enough: when the full parse yields nothing, the script goes on to
      // the registry below.
      if (std::optional<wallet::HodlockerLock> lock = wallet::HodlockerLock::parseHex(hex)) {
        return OutputScriptInfo{lock->ownerAddress(addressNetwork), "hodlocker",
                                Value::map({{"lockHeight", Value(lock->lockHeight())}})};
      }
    }
    const wallet::ScriptTypeRegistry& registry = wallet::ScriptTypeRegistry::of(addressNetwork);
    std::optional<std::string> named = registry.identifyScriptType(output.lockingScript);
    const std::string type = named ? extractionLower(*named) : "unknown";
    if (type == "p2pkh") {
      std::optional<bsv::Address> address = bsv::addressOfScript(output.lockingScript, addressNetwork);
      return OutputScriptInfo{address ? std::optional<std::string>(address->toString()) : std::nullopt, "p2pkh",
                              std::nullopt};
    }
    if (type == "p2pk") {
      return OutputScriptInfo{extractionP2pkAddress(registry.extractScriptMetadata(output.lockingScript),
                                                    addressNetwork),
                              "p2pk", std::nullopt};
    }
    if (type == "p2ms" || type == "p2sh") {
      return OutputScriptInfo{std::nullopt, type, registry.extractScriptMetadata(output.lockingScript)};
    }
    // Both spellings are reported under the single name "opreturn".
    if (type == "opreturn" || type == "op_return") return OutputScriptInfo{std::nullopt, "opreturn", std::nullopt};
    return OutputScriptInfo{std::nullopt, type, std::nullopt};
  } catch (...) {
    extractionLog().warning("Error extracting output info: " + errorText(std::current_exception()));
    return OutputScriptInfo{std::nullopt, "unknown", std::nullopt};
  }
}

}  // namespace qm::app
