#pragma once

// GossipSub: topics carried over a mesh of peers. Each topic joined keeps a
// mesh of about D peers that receive every message at once; the others
// subscribed hear of recent messages through gossip (IHAVE) and ask for
// what they missed (IWANT). A heartbeat on the loop's clock mends the
// meshes, forgets fanout topics and sends gossip.
//
// Signing is strict: every message published is signed with the host's key,
// and a message received unsigned, with a bad signature or a key that is
// not its sender's is dropped, neither delivered nor forwarded. A message is
// delivered and forwarded once, by its sender and sequence number.

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "platform/async/broadcast.h"
#include "platform/crypto/bytes.h"
#include "platform/log/duration.h"
#include "platform/p2p/peer_id.h"

namespace qm::p2p {

class Host;
class KeyPair;

inline constexpr char kGossipSubProtocol[] = "/meshsub/1.1.0";
inline constexpr char kGossipSubProtocolV10[] = "/meshsub/1.0.0";

struct PubsubMessage {
  PeerId from;  // the signer
  std::string topic;
  crypto::Bytes data;
  crypto::Bytes seqno;
};

struct GossipSubSettings {
  std::size_t d = 6;
  std::size_t dLow = 4;
  std::size_t dHigh = 12;
  std::size_t dLazy = 6;
  Duration heartbeat = Duration::seconds(1);
  Duration fanoutTtl = Duration::seconds(60);
  std::size_t historyLength = 5;
  std::size_t historyGossip = 3;
  Duration seenTtl = Duration::seconds(120);
  // The longest RPC read; a longer one ends that peer's stream.
  std::size_t maxRpc = 1 << 20;
  // What may wait to be written to one peer; past it, new RPCs to that peer
  // are dropped.
  std::size_t maxQueuedRpcs = 256;
  std::size_t maxQueuedBytes = 4 << 20;
};

class GossipSub {
 public:
  // Signs with `keyPair`, which must be the host's. Both must outlive this.
  GossipSub(Host& host, const KeyPair& keyPair, GossipSubSettings settings = {});
  ~GossipSub();
  GossipSub(const GossipSub&) = delete;
  GossipSub& operator=(const GossipSub&) = delete;

  // Serves the protocol, opens streams to connected peers and to each new
  // one, starts the heartbeat.
  void start();
  void stop();

  // The messages of `topic` from now on. The topic is joined with the first
  // subscription and left when the last is cancelled.
  StreamSubscription<PubsubMessage> subscribe(const std::string& topic);
  // Signs and sends `data` on `topic`: to the mesh when joined, else to
  // fanout peers. NamedError "PublishError" when no known peer subscribes to
  // the topic (nothing is sent). Answers the number of peers sent to.
  std::size_t publish(const std::string& topic, crypto::Bytes data);

  // Peers known to subscribe to `topic`, and the mesh of a joined topic.
  std::vector<PeerId> topicPeers(const std::string& topic) const;
  std::vector<PeerId> meshPeers(const std::string& topic) const;
  // RPCs dropped because a peer's queue was full.
  std::size_t droppedRpcs() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace qm::p2p
