#pragma once

// `ScriptTypeRegistry`: names the kind of a locking script and extracts what
// the wallet wants to know about it (key hash, key, address, multisig keys,
// data pushes). The names reach the read model, steer which signer unlocks a
// coin and are shown to the user.
//
// Eight standard templates are tried in this order, the first match naming
// the script: "P2PKH", "P2PK", "P2SH", "P2MS", "OP_RETURN",
// "AuthorIdentity", "BProtocol", "HODLocker" (the last three can never win
// over "OP_RETURN" or are loose: a HODLocker is recognised by the shape of
// its first chunks, not by its contract's bytes). A script no template
// matches may be claimed by a script plugin of the loop's PluginRegistry.
//
// Script type names are lower case: the template's name ("p2pkh", "op_return",
// "hodlocker", ...), or "<pluginId>:<plugin script type>" for a plugin's.
//
// One registry exists per address network and event loop, with the loop's
// own template table; all are created on first use there and read-only
// afterwards. Loop-thread only. Nothing here throws for an unusual script.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/bitcoin/network.h"
#include "platform/bitcoin/script.h"
#include "platform/value/value.h"
#include "wallet/model/bitcoin_utxo.h"

namespace qm::wallet {

class ScriptTypeRegistry {
 public:
  // The registry of `network` on the calling thread's loop. StateError "No
  // event loop on this thread" without one.
  static const ScriptTypeRegistry& of(bsv::Network network);

  bsv::Network network() const { return network_; }

  // The script's type name, or none when neither a template nor a plugin
  // knows it.
  std::optional<std::string> identifyScriptType(const bsv::Script& script) const;
  // A map describing the script, or none when neither a template nor a
  // plugin knows it. For a template: "scriptType", "bitcoinScriptType" (the
  // stored name of the kind), the template's own fields ("type" and its
  // fields), then the type's extracted entries (which win on a clash):
  //   p2pkh      "pubKeyHash", "address"
  //   p2pk       "publicKey", "address" (of the key in the form given)
  //   p2ms       "threshold", "totalKeys", "publicKeys"
  //   p2sh       "scriptHash"
  //   op_return  "isSecurePattern", "dataChunks" and "textChunks" (one
  //              character per byte) when there are data pushes
  // For a plugin's script: "scriptType", "bitcoinScriptType" "custom",
  // "pluginId", "pluginScriptType" and the plugin's own metadata.
  std::optional<Value> extractScriptMetadata(const bsv::Script& script) const;

  // The kind of a type name (any case): p2pkh, p2pk, p2ms, p2sh; opReturn
  // for "opreturn" and "op_return"; custom for "custom" and for
  // "<id>:<type>" when a plugin of that id is registered on the loop;
  // unknown for everything else.
  static BitcoinScriptType toBitcoinScriptType(std::string_view name);

  explicit ScriptTypeRegistry(bsv::Network network) : network_(network) {}

 private:
  bsv::Network network_;
  // A template's description of a script, by the script's bytes: a wallet
  // meets its own few scripts again and again, and the templates never
  // change once made. Plugins' descriptions are not kept (plugins come and
  // go). Bounded: emptied when full.
  mutable std::unordered_map<std::string, Value> described_;
};

}  // namespace qm::wallet
