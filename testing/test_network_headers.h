#pragma once

// The first headers of the public test network, for tests whose loopback
// header service serves real test-network chunks (their proof of work and
// links are checked as the wallet checks any).

#include <vector>

#include "platform/bitcoin/block_header.h"
#include "platform/value/hex.h"
#include "wallet/chain/network_params.h"

namespace qm::testing {

// The test network's genesis header and the two blocks mined after it
// (public chain data; their hashes are 00000000b873e797… and
// 000000006c02c8ea…), in height order.
inline std::vector<bsv::BlockHeader> testNetworkHeaders() {
  const char* const kHeaders[] = {
      "0100000043497fd7f826957108f4a30fd9cec3aeba79972084e90ead01ea330900000000bac8b0fa927c0ac8234287e33c5f74d3"
      "8d354820e24756ad709d7038fc5f31f020e7494dffff001d03e4b672",
      "0100000006128e87be8b1b4dea47a7247d5528d2702c96826c7a648497e773b800000000e241352e3bec0a95a6217e10c3abb54a"
      "dfa05abb12c126695595580fb92e222032e7494dffff001d00d23534",
  };
  std::vector<bsv::BlockHeader> headers = {wallet::NetworkParams::testnet().genesisHeader()};
  for (const char* hex : kHeaders) headers.push_back(bsv::BlockHeader::deserialize(hex_utils::hexToBytes(hex)));
  return headers;
}

}  // namespace qm::testing
