/*
 * Follows the chain tip that the connected peers agree on. Version, headers and block messages are
 * turned into a height and a hash and all pass through updatePeerTip(), which stores the peer's
 * latest tip, looks for signs of a reorganization, recalculates the consensus and fires an event
 * if it changed. Block announcements carry no height, so they count only for a peer that already
 * has a tip, normally from its version message. The order of peerTips_ matters, because it settles
 * full ties between candidate tips.
 */
#include "node/spv_chain_tip_tracker.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "platform/async/event_loop.h"

namespace qm::node {

std::string toString(ChainTipSource source) {
  switch (source) {
    case ChainTipSource::version: return "ChainTipSource.version";
    case ChainTipSource::headersResponse: return "ChainTipSource.headersResponse";
    case ChainTipSource::blockAnnouncement: return "ChainTipSource.blockAnnouncement";
  }
  return "ChainTipSource.version";
}

// The weight follows the declaration order of the enum, so reordering its values changes which tip
// wins a tie.
int priorityOf(ChainTipSource source) { return static_cast<int>(source) + 1; }

std::string toString(ChainTipEventType type) {
  switch (type) {
    case ChainTipEventType::newTip: return "ChainTipEventType.newTip";
    case ChainTipEventType::heightIncrease: return "ChainTipEventType.heightIncrease";
    case ChainTipEventType::consensusChange: return "ChainTipEventType.consensusChange";
    case ChainTipEventType::reorganization: return "ChainTipEventType.reorganization";
    case ChainTipEventType::peerDisconnected: return "ChainTipEventType.peerDisconnected";
  }
  return "ChainTipEventType.newTip";
}

// Covers the peer, hash and height only; timestamp, source and priority do not enter.
std::uint64_t PeerChainTip::hashCode() const {
  std::uint64_t h = std::hash<std::string>()(peerId);
  h = combineHash(h, node::hashCode(hash));
  return combineHash(h, static_cast<std::uint64_t>(height));
}

std::string PeerChainTip::toString() const {
  return "PeerChainTip(" + peerId + ", height: " + std::to_string(height) + ", hash: " + hash.toString().substr(0, 8) +
         "..., source: " + node::toString(source) + ")";
}

std::uint64_t ChainTip::hashCode() const {
  return combineHash(node::hashCode(hash), static_cast<std::uint64_t>(height));
}

std::string ChainTip::toString() const {
  char percent[32];
  // Rounds to one decimal: a confidence of 2/3 prints as 66.7%.
  std::snprintf(percent, sizeof percent, "%.1f", confidence * 100);
  return "ChainTip(height: " + std::to_string(height) + ", hash: " + hash.toString().substr(0, 8) +
         "..., peers: " + std::to_string(peers) + ", confidence: " + percent + "%)";
}

std::string ChainTipEvent::toString() const {
  return "ChainTipEvent(" + node::toString(type) + ": " + message + ", height: " + std::to_string(currentTip.height) +
         ")";
}

ChainTipTracker::ChainTipTracker() : logger_(Logger::get("ChainTipTracker")) {}

std::vector<std::pair<std::string, PeerChainTip>>::iterator ChainTipTracker::findTip(const std::string& peerId) {
  return std::find_if(peerTips_.begin(), peerTips_.end(), [&](const auto& e) { return e.first == peerId; });
}

// The pointer leads into the vector of tips and must not be kept across a call that adds or
// removes one.
const PeerChainTip* ChainTipTracker::peerTip(const std::string& peerId) const {
  for (const auto& [id, tip] : peerTips_) {
    if (id == peerId) return &tip;
  }
  return nullptr;
}

// Records the time only. A registered peer has no say in the consensus until it reports a tip.
void ChainTipTracker::registerPeer(const std::string& peerId) {
  registered_[peerId] = loopNow();
  logger_.fine("Registered peer: " + peerId);
}

void ChainTipTracker::unregisterPeer(const std::string& peerId) {
  registered_.erase(peerId);
  const auto it = findTip(peerId);
  if (it == peerTips_.end()) return;
  // Copied out because erasing the entry invalidates the iterator, and the log line still needs
  // the height.
  const std::int64_t height = it->second.height;
  peerTips_.erase(it);
  logger_.fine("Unregistered peer: " + peerId + " (tip: " + std::to_string(height) + ")");
  recalculateConsensus();
  // Fires even when the consensus stayed the same, and without a previous tip. When the last tip
  // goes there is no consensus left, and so no event.
  if (consensus_) {
    fireEvent(ChainTipEvent{std::nullopt, *consensus_, ChainTipEventType::peerDisconnected,
                            "Peer " + peerId + " disconnected"});
  }
}

void ChainTipTracker::updatePeerTip(const std::string& peerId, const Hash& hash, std::int64_t height,
                                    ChainTipSource source) {
  // Rejected before anything is stored, so the peer keeps its earlier tip.
  if (height < 0) {
    logger_.warning("Invalid height " + std::to_string(height) + " from peer " + peerId);
    return;
  }
  PeerChainTip tip{peerId, hash, height, loopNow(), source, priorityOf(source)};
  std::optional<PeerChainTip> previous;
  if (auto it = findTip(peerId); it != peerTips_.end()) {
    previous = it->second;
    it->second = tip;
  } else {
    peerTips_.emplace_back(peerId, tip);
  }
  logger_.fine("Updated tip for " + peerId + ": height " + std::to_string(height) + " (source: " +
               node::toString(source) + ")");
  // Collects the distinct hashes seen at a height from all peers. A repeated hash is not added
  // again, so a size above 1 means competing hashes.
  auto& seen = hashesPerHeight_[height];
  if (std::find(seen.begin(), seen.end(), hash) == seen.end()) seen.push_back(hash);
  // Runs after the new hash is recorded, so that hash counts in the check. A peer's first tip has
  // nothing to be compared with and is skipped.
  if (previous && isPotentialReorganization(*previous, tip)) handlePotentialReorganization(*previous, tip);

  // Kept by value, because the recalculation overwrites the member that the result is compared
  // with.
  const std::optional<ChainTip> old = consensus_;
  recalculateConsensus();
  const bool same = old.has_value() == consensus_.has_value() && (!old || *old == *consensus_);
  if (!same) handleConsensusChange(old, consensus_);
}

void ChainTipTracker::recalculateConsensus() {
  if (peerTips_.empty()) {
    consensus_.reset();
    return;
  }
  cleanupStaleTips();
  // Checked again because the cleanup may have removed the last tip, and the code below needs at
  // least one group.
  if (peerTips_.empty()) {
    consensus_.reset();
    return;
  }
  // Groups of equal height and hash, in the order of the peer tips.
  struct Group {
    // Points into peerTips_, which is why stale tips are removed before the grouping and the
    // vector stays untouched until the end.
    const PeerChainTip* first;
    int size = 0;
    int prioritySum = 0;
  };
  std::vector<Group> groups;
  for (const auto& [id, tip] : peerTips_) {
    auto g = std::find_if(groups.begin(), groups.end(),
                          [&](const Group& x) { return x.first->height == tip.height && x.first->hash == tip.hash; });
    if (g == groups.end()) {
      groups.push_back(Group{&tip, 1, tip.priority});
    } else {
      ++g->size;
      g->prioritySum += tip.priority;
    }
  }
  const Group* best = nullptr;
  double bestScore = 0;
  for (const Group& g : groups) {
    // Average priority times size is the priority sum.
    const double score = static_cast<double>(g.prioritySum) / g.size * g.size;
    // The larger group wins whatever its sources. At equal size the higher priority sum decides:
    // of two pairs with sums 3 and 5 the second wins. On a full tie the group met first stays.
    if (best == nullptr || g.size > best->size || (g.size == best->size && score > bestScore)) {
      best = &g;
      bestScore = score;
    }
  }
  // The divisor never falls below the configured minimum, so a few peers cannot reach full
  // confidence. With a minimum of 3, two agreeing peers out of two give 2/3; two out of five give
  // 0.4.
  const double divisor = std::max<double>(config_.minPeersForConsensus, static_cast<double>(peerTips_.size()));
  consensus_ = ChainTip{best->first->hash, best->first->height, best->size, std::min(1.0, best->size / divisor)};
  // Every recalculation that finds a tip adds an entry, changed or not.
  history_.push_back(*consensus_);
  while (history_.size() > kMaxHistory) history_.pop_front();
}

void ChainTipTracker::cleanupStaleTips() {
  const DateTime now = loopNow();
  for (auto it = peerTips_.begin(); it != peerTips_.end();) {
    if (now.difference(it->second.timestamp) > config_.staleTipAge) {
      logger_.fine("Removed stale tip from peer: " + it->first);
      // erase() returns the element after the removed one, so the iterator is not advanced in this
      // branch.
      it = peerTips_.erase(it);
    } else {
      ++it;
    }
  }
}

// The caller has established that the tips differ. A greater height counts as an increase; an
// equal or lower one as a reorganization, so another hash at height 100 reads "100->100". Losing
// the consensus fires nothing.
void ChainTipTracker::handleConsensusChange(const std::optional<ChainTip>& old, const std::optional<ChainTip>& current) {
  if (!current) return;
  ChainTipEvent event{old, *current, ChainTipEventType::newTip, ""};
  if (!old) {
    event.message = "Initial chain tip established at height " + std::to_string(current->height);
  } else if (current->height > old->height) {
    event.type = ChainTipEventType::heightIncrease;
    event.message =
        "Chain height increased from " + std::to_string(old->height) + " to " + std::to_string(current->height);
  } else {
    event.type = ChainTipEventType::reorganization;
    event.message =
        "Blockchain reorganization: height " + std::to_string(old->height) + "->" + std::to_string(current->height);
  }
  fireEvent(std::move(event));
}

bool ChainTipTracker::isPotentialReorganization(const PeerChainTip& previous, const PeerChainTip& current) const {
  if (current.height < previous.height) return true;
  if (current.height == previous.height && current.hash != previous.hash) return true;
  // Also flags a peer that moves up normally, for example from 10 to 11, if two hashes have been
  // seen at 11.
  const auto it = hashesPerHeight_.find(current.height);
  return it != hashesPerHeight_.end() && it->second.size() > 1;
}

void ChainTipTracker::handlePotentialReorganization(const PeerChainTip& previous, const PeerChainTip& current) {
  logger_.warning("Potential reorganization detected: " + current.peerId + " changed from height " +
                  std::to_string(previous.height) + " to " + std::to_string(current.height));
  const DateTime now = loopNow();
  potentialReorgs_[current.hash] = now;
  const DateTime cutoff = now - config_.reorgWindow;
  // Entries older than the window are pruned whenever a new one is recorded; one exactly at the
  // cutoff stays.
  std::erase_if(potentialReorgs_, [&](const auto& e) {
    return e.second.microsecondsSinceEpoch() < cutoff.microsecondsSinceEpoch();
  });
}

void ChainTipTracker::fireEvent(ChainTipEvent event) {
  logger_.info("Chain tip event: " + event.message);
  // After shutdown() the stream is closed, and an event is only logged.
  if (!events_.isClosed()) events_.add(std::move(event));
}

void ChainTipTracker::handleHeaders(const std::string& peerId, const MsgHeaders& headers) {
  if (headers.headers.empty()) return;
  const PeerChainTip* tip = peerTip(peerId);
  // The headers are taken to extend the peer's known tip: at height 100, three headers give 103.
  // Without a tip, counting starts from 0.
  const std::int64_t base = tip != nullptr ? tip->height : 0;
  updatePeerTip(peerId, headers.headers.back().hash(), base + static_cast<std::int64_t>(headers.headers.size()),
                ChainTipSource::headersResponse);
}

void ChainTipTracker::handleBlockAnnouncement(const std::string& peerId, const Hash& hash) {
  const PeerChainTip* tip = peerTip(peerId);
  if (tip == nullptr) {
    logger_.warning("Received block announcement from unknown peer: " + peerId);
    return;
  }
  updatePeerTip(peerId, hash, tip->height + 1, ChainTipSource::blockAnnouncement);
}

void ChainTipTracker::handleVersion(const std::string& peerId, const MsgVersion& version) {
  // The tip gets a height but no block hash, so it is stored with the zero hash. Peers with equal
  // start heights therefore form one group.
  updatePeerTip(peerId, Hash::zero(), static_cast<std::int64_t>(version.startHeight), ChainTipSource::version);
}

Future<void> ChainTipTracker::shutdown() {
  // Closed before the state is cleared; the returned future is already complete.
  events_.close();
  peerTips_.clear();
  registered_.clear();
  history_.clear();
  potentialReorgs_.clear();
  hashesPerHeight_.clear();
  consensus_.reset();
  return makeReadyFuture();
}

}  // namespace qm::node
