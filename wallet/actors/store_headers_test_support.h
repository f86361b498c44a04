#pragma once

// The headers of a regtest chain as the maps a StoreHeadersCommand carries,
// for the tests and benchmarks that hand headers to the wallet through the
// coordinator as the application does.

#include <cstdint>
#include <vector>

#include "platform/value/hex.h"
#include "platform/value/value.h"
#include "testing/regtest_chain.h"

namespace qm::wallet::testing {

// The chain's headers from `from` to its tip; the first carries its height,
// and the coordinator counts the rest on from it.
inline std::vector<ValueMap> storeHeadersMapsOf(const qm::testing::RegtestChain& chain, std::int64_t from) {
  std::vector<ValueMap> maps;
  for (std::int64_t h = from; h <= chain.tipHeight(); ++h) {
    const bsv::BlockHeader& header = chain.at(h).header;
    ValueMapBuilder b;
    b.set("version", Value(static_cast<std::int64_t>(header.version)))
        .set("prevBlockHash", Value(hexEncode(header.prevBlock.bytes())))
        .set("merkleRoot", Value(hexEncode(header.merkleRoot.bytes())))
        .set("timestamp", Value(static_cast<std::int64_t>(header.timestamp)))
        .set("bits", Value(static_cast<std::int64_t>(header.bits)))
        .set("nonce", Value(static_cast<std::int64_t>(header.nonce)));
    if (h == from) b.set("height", Value(from));
    maps.push_back(std::move(b).build());
  }
  return maps;
}

}  // namespace qm::wallet::testing
