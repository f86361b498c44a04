#pragma once

// The regtest chain's headers in the form the user-interface side hands
// them to the wallet worker (StoreBlockHeadersCommand), for the tests and
// benchmarks that drive a real worker over a RegtestChain.

#include <cstdint>
#include <vector>

#include "app/wallet_worker/chain_messages.h"
#include "platform/value/hex.h"
#include "testing/regtest_chain.h"

namespace qm::testing {

// The headers of the active chain from `from` to the tip, in height order.
inline std::vector<app::worker::BlockHeaderData> regtestWorkerHeaders(const RegtestChain& chain, std::int64_t from) {
  std::vector<app::worker::BlockHeaderData> headers;
  for (std::int64_t h = from; h <= chain.tipHeight(); ++h) {
    const bsv::BlockHeader& header = chain.at(h).header;
    headers.push_back(app::worker::BlockHeaderData{.height = h,
                                                   .version = header.version,
                                                   .prevBlockHash = hexEncode(header.prevBlock.bytes()),
                                                   .merkleRoot = hexEncode(header.merkleRoot.bytes()),
                                                   .timestampSeconds = header.timestamp,
                                                   .bits = header.bits,
                                                   .nonce = header.nonce});
  }
  return headers;
}

}  // namespace qm::testing
