/*
 * Turns two kinds of peer message into work for the wallet: headers are passed to the bridge with
 * a start height, and an announced block may become a sync request to an actor. Both paths first
 * ask the header chain by hash, the one for the parent of a batch, the other for the block itself,
 * and go on from the answer. Neither validates or stores a header itself.
 */
#include "wallet/chain/vad_uzored_peer_handler.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/log/errors.h"
#include "wallet/chain/header_sync_messages.h"

namespace qm::wallet {

// `bridge` must not be null, as `handleHeaders` uses it unchecked; `headerSyncActor` may be.
VadUzoredPeerHandler::VadUzoredPeerHandler(std::shared_ptr<OlvaneNodeBridge> bridge, BlockHeaderChain& headerChain,
                                           runtime::ActorRefPtr headerSyncActor)
    : bridge_(std::move(bridge)),
      logger_(Logger::get("VadUzoredPeerHandler")),
      headerChain_(headerChain),
      headerSyncActor_(std::move(headerSyncActor)) {}

// The chain's look-up by hash takes either the hash or its display text.
template <class Chain>
Future<std::optional<std::int64_t>> VadUzoredPeerHandler::activeHeightIn(Chain& chain, const bsv::Hash& hash) {
  // Only the branch that fits `Chain` is compiled, which works because `chain` has a type that
  // depends on the template parameter. In a plain function both calls would have to compile.
  if constexpr (requires { chain.activeHeightOf(hash); }) {
    return chain.activeHeightOf(hash);
  } else {
    return chain.activeHeightOf(hash.toString());
  }
}

Future<void> VadUzoredPeerHandler::handleHeaders(std::shared_ptr<const node::MsgHeaders> message,
                                                 std::shared_ptr<node::PeerI> peer) {
  const std::string from = peer ? peer->toString() : "an unknown peer";
  const std::size_t count = message ? message->headers.size() : 0;
  logger_.info("📥 Received headers message: " + std::to_string(count) + " headers from " + from);
  // A null message counts as empty too. There is no first header whose parent could be looked up,
  // so the bridge gets an empty list with the present tip height.
  if (count == 0) {
    Future<bool> stored = bridge_->storeHeaders({}, headerChain_.tipHeight());
    co_await stored;
    co_return;
  }
  std::optional<std::string> failure;
  try {
    logger_.info("📥 Capturing " + std::to_string(count) + " headers from " + from);
    // Only the first header's parent is looked up; the height of the rest follows from their place
    // in the batch.
    const bsv::Hash parent = message->headers.front().prevBlock;
    Future<std::optional<std::int64_t>> lookup = activeHeightIn(headerChain_, parent);
    const std::optional<std::int64_t> parentHeight = co_await lookup;
    const std::int64_t tip = headerChain_.tipHeight();
    // A parent at height 4 gives 5. The start depends on the parent and not on the tip, so with a
    // tip of 9 the batch is still forwarded from 5, as a competing branch would need. `tip` itself
    // serves the log lines only.
    const std::int64_t startHeight = parentHeight ? *parentHeight + 1 : -1;
    if (!parentHeight) {
      logger_.warning("Batch of " + std::to_string(count) + " headers from " + from + " starts at an unknown parent " +
                      parent.toString() + " (current tip: " + std::to_string(tip) +
                      "); forwarding for the chain to decide");
    } else {
      logger_.info("Forwarding " + std::to_string(count) + " headers starting at height " +
                   std::to_string(startHeight) + " (current tip: " + std::to_string(tip) + ")");
    }
    Future<bool> stored = bridge_->storeHeaders(message->headers, startHeight);
    co_await stored;
    logger_.info("✓ Forwarded " + std::to_string(count) + " headers (start height: " +
                 (startHeight == -1 ? std::string("unknown") : std::to_string(startHeight)) + ")");
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  // The failure ends here as a log line, so the awaiting caller sees a normal completion.
  if (failure) logger_.severe("❌ Failed to forward headers from " + from + ": " + *failure, *failure);
}

Future<void> VadUzoredPeerHandler::handleBlockAnnouncement(node::InvVect vector) {
  std::optional<std::string> failure;
  try {
    // Only the hash of the vector is read. The header chain's lookup takes it as display text.
    const std::string hash = vector.hash.toString();
    logger_.info("📢 New block announced: " + hash);
    Future<std::optional<bsv::BlockHeader>> lookup = headerChain_.getHeaderByHash(hash);
    const std::optional<bsv::BlockHeader> held = co_await lookup;
    if (held) {
      logger_.fine("Already have block " + hash + ", skipping");
    } else {
      // An announcement gives a hash but no height, so the sync starts just above the tip: a tip
      // of 800 asks from 801. Headers between the tip and the announced block are thus asked for
      // as well.
      const std::int64_t from = headerChain_.tipHeight() + 1;
      logger_.info("New block detected, triggering header sync from height " + std::to_string(from));
      // The request is sent without waiting for the sync, so this handler completes before its
      // outcome is known.
      if (headerSyncActor_) headerSyncActor_->tell(std::make_shared<RequestHeaderSyncMessage>(from));
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) logger_.warning("Error handling block announcement: " + *failure, *failure);
}

}  // namespace qm::wallet
