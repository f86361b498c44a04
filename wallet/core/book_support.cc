/*
 * Gives the aggregate's books one shared way to stamp a state, build a coin key and find a coin's
 * script, so that they agree with each other.
 */
#include "wallet/core/book_support.h"

#include "platform/bitcoin/chain_rules.h"
#include "platform/bitcoin/keys.h"
#include "platform/log/logger.h"

namespace qm::wallet {

Logger& aggregateLog() { return Logger::get("BitcoinWalletAggregate"); }

void stamp(WalletStateBuilder& b, const runtime::Event& e) {
  b.version = e.version();
  b.lastModified = e.timestamp();
}

// The txid goes in as given: upper-case and lower-case spellings of one txid make different keys.
std::string keyOf(const std::string& txid, std::int64_t vout) { return txid + ":" + std::to_string(vout); }

std::vector<std::string> coinKeysOf(const UtxoMap& utxos, std::string_view txid) {
  return utxos.keysOfTxid(txid);
}

bsv::Network networkOf(const WalletState& state) { return bsv::NetworkName::toAddressNetwork(state.networkType()); }

bsv::Script lockingScriptOf(const BitcoinUtxo& coin) {
  if (!coin.scriptPubKey.empty()) return bsv::Script::fromHex(coin.scriptPubKey);
  return bsv::Address::fromString(coin.address).lockingScript();
}

}  // namespace qm::wallet
