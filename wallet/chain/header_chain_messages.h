#pragma once

// What the header side tells the SPV actor about the wallet's header chain.
//
// `BlockHeaderStoredMessage`: a batch of headers was accepted; it names the
// last accepted header and the chain's height after the batch. One batch
// sends one, after its `HeaderChainReorganizedMessage` when the batch moved
// the active chain, so the reorganisation is handled first.
// `HeaderChainReorganizedMessage`: the active chain left some blocks; it names
// the lowest fork height of the batch, the display hashes of the headers that
// left the active chain and the active tip's height after the batch.
// `BlockHeadersBackfilledMessage`: headers below the tip were filled in; a
// range whose end lies below its start cannot be made.
// All three are plain notices: the SPV actor answers none of them.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bitcoin/block_header.h"
#include "runtime/message_family.h"

namespace qm::wallet {

class BlockHeaderStoredMessage final : public runtime::MessageOf<BlockHeaderStoredMessage> {
 public:
  // `id` is "header_stored_" and the milliseconds since the epoch at creation
  // (the loop's clock).
  BlockHeaderStoredMessage(bsv::BlockHeader header, std::int64_t height);
  bsv::BlockHeader header;
  std::int64_t height;
  std::string id;
  // "BlockHeaderStoredMessage(height: <height>, hash: <first 16 digits of the
  // display hash>...)".
  std::string toString() const;
};

class BlockHeadersBackfilledMessage final : public runtime::MessageOf<BlockHeadersBackfilledMessage> {
 public:
  // ArgumentError "toHeight <to> is below fromHeight <from>" when `toHeight`
  // is below `fromHeight`.
  BlockHeadersBackfilledMessage(std::int64_t fromHeight, std::int64_t toHeight);
  std::int64_t fromHeight;
  std::int64_t toHeight;
  // "BlockHeadersBackfilledMessage(<fromHeight>-<toHeight>)".
  std::string toString() const;
};

class HeaderChainReorganizedMessage final : public runtime::MessageOf<HeaderChainReorganizedMessage> {
 public:
  HeaderChainReorganizedMessage(std::int64_t forkHeight, std::vector<std::string> orphanedHashes,
                                std::int64_t newTipHeight)
      : forkHeight(forkHeight), orphanedHashes(std::move(orphanedHashes)), newTipHeight(newTipHeight) {}
  std::int64_t forkHeight;
  std::vector<std::string> orphanedHashes;  // display hex
  std::int64_t newTipHeight;
  // "HeaderChainReorganizedMessage(fork: <forkHeight>, orphaned: <count>, newTip: <newTipHeight>)".
  std::string toString() const;
};

}  // namespace qm::wallet
