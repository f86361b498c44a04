#pragma once

// Follows the presence of the contacts the application asks about: each
// contact is reachable through one relay server, whose presence topic is
// subscribed once for all its contacts. Only messages the server itself
// signed, naming itself, are taken; events and complete heartbeats become
// cached statuses (good for 90 seconds) and a stream of changes.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/broadcast.h"
#include "platform/crypto/bytes.h"
#include "platform/p2p/gossipsub.h"
#include "platform/p2p/peer_id.h"
#include "relay/presence.h"

namespace qm::relay {

class PresenceTracker {
 public:
  // The publish-subscribe service must outlive the tracker.
  explicit PresenceTracker(p2p::GossipSub& pubsub);
  ~PresenceTracker();
  PresenceTracker(const PresenceTracker&) = delete;
  PresenceTracker& operator=(const PresenceTracker&) = delete;

  void trackContact(const p2p::PeerId& contact, const p2p::PeerId& server);
  void untrackContact(const p2p::PeerId& contact);
  // The fresh status, or none.
  std::optional<PresenceStatus> getPresence(const p2p::PeerId& contact);
  // No replay: a listener sees what comes after it listens.
  BroadcastStream<PresenceChange> contactPresenceChanges() const { return changes_.stream(); }
  // One message of a server's topic: its signer, the server id of the
  // topic, its bytes. Never throws.
  void handleMessage(const p2p::PeerId& from, const std::string& serverId, crypto::ByteView data);
  void dispose();

  std::size_t subscriptionCount() const { return subscriptions_.size(); }
  std::size_t trackedCount() const { return tracked_.size(); }
  const PresenceCache& cache() const { return cache_; }

  struct Listener;

 private:
  void processEvent(const PresenceEvent& event);
  void processHeartbeat(PresenceHeartbeat heartbeat);
  // Whether `from` is the server of that id text (parsed once per server).
  bool signedByServer(const p2p::PeerId& from, const std::string& serverId);
  void store(const std::string& key, const p2p::PeerId& contact, PresenceState state, std::optional<Duration> ttl);

  p2p::GossipSub& pubsub_;
  struct Tracked {
    p2p::PeerId contact;
    std::string server;
  };
  std::map<std::string, Tracked> tracked_;  // by the contact's text
  std::map<std::string, StreamSubscription<p2p::PubsubMessage>> subscriptions_;
  std::map<std::string, std::shared_ptr<Listener>> listeners_;
  PresenceCache cache_;
  HeartbeatAssembler assembler_;
  StreamController<PresenceChange> changes_;
  bool disposed_ = false;
  std::map<std::string, std::optional<p2p::PeerId>> serverIds_;
};

}  // namespace qm::relay
