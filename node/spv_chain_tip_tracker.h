#pragma once

// The network's consensus chain tip, worked out from what each peer shows.
//
// Every peer's best block (its tip: a hash and a height) is kept by peer id;
// the consensus is the height and hash most peers agree on, ties broken by the
// sources' priorities and then by the first peer met. Each change of the
// consensus fires one event (a first tip, a higher tip, or a reorganization);
// a departing peer fires a peer-disconnected event with the consensus left.
// Tips older than the stale age are dropped when the consensus is recomputed;
// the tracker has no timer of its own. Use on one loop's thread.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "node/msg_chain.h"
#include "node/msg_control.h"
#include "node/wire_primitives.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/log/datetime.h"
#include "platform/log/duration.h"
#include "platform/log/logger.h"

namespace qm::node {

// Where a peer tip came from; the priority (1, 2, 3) breaks ties between
// equally large groups.
enum class ChainTipSource { version, headersResponse, blockAnnouncement };
// "ChainTipSource.version", ...
std::string toString(ChainTipSource source);
int priorityOf(ChainTipSource source);

// consensusChange is declared for listeners but never fired.
enum class ChainTipEventType { newTip, heightIncrease, consensusChange, reorganization, peerDisconnected };
// "ChainTipEventType.newTip", ...
std::string toString(ChainTipEventType type);

struct PeerChainTip {
  std::string peerId;
  Hash hash;
  std::int64_t height = 0;
  DateTime timestamp;
  ChainTipSource source = ChainTipSource::version;
  int priority = 1;

  // Equal in peer id, hash and height.
  bool operator==(const PeerChainTip& o) const { return peerId == o.peerId && hash == o.hash && height == o.height; }
  std::uint64_t hashCode() const;
  // "PeerChainTip(id, height: h, hash: 01234567..., source: ChainTipSource.x)"
  std::string toString() const;
};

struct ChainTip {
  Hash hash;
  std::int64_t height = 0;
  int peers = 0;
  double confidence = 0;

  // Equal in hash and height.
  bool operator==(const ChainTip& o) const { return hash == o.hash && height == o.height; }
  std::uint64_t hashCode() const;
  // "ChainTip(height: h, hash: 01234567..., peers: n, confidence: 50.0%)"
  std::string toString() const;
};

struct ChainTipEvent {
  std::optional<ChainTip> previousTip;
  ChainTip currentTip;
  ChainTipEventType type = ChainTipEventType::newTip;
  std::string message;

  // "ChainTipEvent(ChainTipEventType.x: message, height: h)"
  std::string toString() const;
};

struct ChainTipTrackerConfig {
  Duration staleTipAge = Duration::seconds(1800);
  int minPeersForConsensus = 2;
  Duration reorgWindow = Duration::seconds(300);
};

class ChainTipTracker {
 public:
  static constexpr std::size_t kMaxHistory = 10;

  ChainTipTracker();

  void registerPeer(const std::string& peerId);
  // Drops the peer's tip; when it had one and a consensus remains, fires
  // peerDisconnected with that consensus.
  void unregisterPeer(const std::string& peerId);
  // A negative height is refused with a warning and changes nothing.
  void updatePeerTip(const std::string& peerId, const Hash& hash, std::int64_t height, ChainTipSource source);
  // The last header's hash at the peer's tip height + the header count.
  void handleHeaders(const std::string& peerId, const MsgHeaders& headers);
  // One above the peer's tip; ignored with a warning for a peer without a tip.
  void handleBlockAnnouncement(const std::string& peerId, const Hash& hash);
  // The version's start height with the all-zero hash.
  void handleVersion(const std::string& peerId, const MsgVersion& version);

  BroadcastStream<ChainTipEvent> tipEvents() const { return events_.stream(); }
  const std::optional<ChainTip>& currentConsensus() const { return consensus_; }
  const std::deque<ChainTip>& consensusHistory() const { return history_; }
  // The peer's tip, or null.
  const PeerChainTip* peerTip(const std::string& peerId) const;
  std::size_t peerTipCount() const { return peerTips_.size(); }
  bool isRegistered(const std::string& peerId) const { return registered_.count(peerId) > 0; }
  // Hashes remembered as potential reorganizations.
  std::size_t potentialReorganizations() const { return potentialReorgs_.size(); }

  // Closes the event stream and empties every table.
  Future<void> shutdown();

 private:
  void recalculateConsensus();
  void cleanupStaleTips();
  void handleConsensusChange(const std::optional<ChainTip>& old, const std::optional<ChainTip>& current);
  bool isPotentialReorganization(const PeerChainTip& previous, const PeerChainTip& current) const;
  void handlePotentialReorganization(const PeerChainTip& previous, const PeerChainTip& current);
  void fireEvent(ChainTipEvent event);
  std::vector<std::pair<std::string, PeerChainTip>>::iterator findTip(const std::string& peerId);

  ChainTipTrackerConfig config_;
  Logger& logger_;
  // In insertion order; a replaced tip keeps its place.
  std::vector<std::pair<std::string, PeerChainTip>> peerTips_;
  std::map<std::string, DateTime> registered_;
  std::optional<ChainTip> consensus_;
  std::deque<ChainTip> history_;
  std::map<Hash, DateTime> potentialReorgs_;
  std::map<std::int64_t, std::vector<Hash>> hashesPerHeight_;
  StreamController<ChainTipEvent> events_;
};

}  // namespace qm::node
