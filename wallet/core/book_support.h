#pragma once

// Small steps that several of the wallet aggregate's books take alike.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bitcoin/network.h"
#include "platform/bitcoin/script.h"
#include "runtime/event.h"
#include "wallet/model/wallet_state.h"

namespace qm {
class Logger;
}

namespace qm::wallet {

// The aggregate's logger, "BitcoinWalletAggregate".
Logger& aggregateLog();
// Every applied event leaves its version and time on the state it builds.
void stamp(WalletStateBuilder& b, const runtime::Event& e);
// The coin map's key of an output: "<txid>:<vout>".
std::string keyOf(const std::string& txid, std::int64_t vout);
// The keys of the coins of one transaction, in the coin map's order.
std::vector<std::string> coinKeysOf(const UtxoMap& utxos, std::string_view txid);
// The address network of the wallet's network type.
bsv::Network networkOf(const WalletState& state);
// The coin's locking script: its own script, else its address's.
bsv::Script lockingScriptOf(const BitcoinUtxo& coin);

}  // namespace qm::wallet
