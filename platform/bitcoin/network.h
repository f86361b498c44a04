#pragma once

#include <string>

namespace qm::bsv {

// The two address networks of the key library. A local regression-test
// chain uses the test network's address and key forms.
enum class Network { mainnet, testnet };

inline const char* networkName(Network n) { return n == Network::mainnet ? "mainnet" : "testnet"; }

}  // namespace qm::bsv
