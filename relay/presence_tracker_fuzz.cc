// The presence tracker fed what a server's topic may carry: a tracker made
// afresh for each input follows two contacts through one server and a
// third through another, and takes up to eight messages the input scripts,
// each signed by one of the two servers or by a stranger, on either
// server's topic, some seconds of the virtual clock apart.
//
// A message never throws out of the tracker; one not signed by its topic's
// server tells nothing and caches nothing; the cache holds no more entries
// than there are tracked contacts; every change told is of a tracked
// contact, and the last one told of a contact leaves it cached online when
// it said online, offline when it said anything else.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/p2p/gossipsub.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/in_memory_network.h"
#include "platform/p2p/key_pair.h"
#include "relay/console_lines.h"
#include "relay/presence_tracker.h"
#include "testing/fuzz_check.h"
#include "testing/fuzz_support.h"

namespace {

using namespace qm;
using namespace qm::relay;

p2p::PeerId peerOf(std::uint8_t seed) { return p2p::KeyPair::fromSeed(crypto::Bytes(32, seed)).peerId(); }

// One host and its publish-subscribe service for the whole run: the
// tracker only subscribes through it.
struct Rig {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::shared_ptr<p2p::InMemoryNetwork> network = p2p::InMemoryNetwork::create();
  std::shared_ptr<p2p::KeyPair> keys = p2p::seededKeyPair(70);
  std::unique_ptr<p2p::Host> host;
  std::unique_ptr<p2p::GossipSub> pubsub;
  std::unique_ptr<ScopedConsoleLines> quiet = std::make_unique<ScopedConsoleLines>(nullptr);
  p2p::PeerId serverA = peerOf(71);
  p2p::PeerId serverB = peerOf(75);
  p2p::PeerId stranger = peerOf(76);
  std::string serverAText = serverA.toText();
  std::string serverBText = serverB.toText();
  std::vector<std::pair<p2p::PeerId, p2p::PeerId>> contacts = {
      {peerOf(72), serverA}, {peerOf(73), serverA}, {peerOf(74), serverB}};
  std::map<std::string, p2p::PeerId> trackedByText;

  Rig() {
    host = std::make_unique<p2p::Host>(p2p::memoryHostOptions(*network, 70));
    loop->runUntilComplete(host->start());
    for (const auto& [contact, server] : contacts) trackedByText.emplace(contact.toText(), contact);
    // Not started: subscribing is all the tracker asks of it, and its
    // heartbeats would run at every second the inputs move the clock.
    pubsub = std::make_unique<p2p::GossipSub>(*host, *keys);
  }
};

Rig& rig() {
  static Rig* const r = new Rig();
  return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 17) return 0;
  qm::testing::fuzzQuietLogs();
  Rig& r = rig();
  qm::testing::FuzzReader in(data, size);

  {
    PresenceTracker tracker(*r.pubsub);
    for (const auto& [contact, server] : r.contacts) tracker.trackContact(contact, server);
    std::vector<PresenceChange> told;
    StreamSubscription<PresenceChange> listening =
        tracker.contactPresenceChanges().listen([&](const PresenceChange& c) { told.push_back(c); });

    for (int n = 0; n < 8 && !in.empty(); ++n) {
      const std::uint8_t how = in.byte();
      const p2p::PeerId& topic = (how & 1) != 0 ? r.serverB : r.serverA;
      const std::string& topicText = (how & 1) != 0 ? r.serverBText : r.serverAText;
      const p2p::PeerId& signer = (how & 6) == 6 ? r.stranger : ((how & 2) != 0 ? r.serverB : r.serverA);
      const std::string json = in.text(1 << 14);
      r.loop->advance(Duration::seconds(in.byte() % 128));

      const std::size_t cachedBefore = tracker.cache().size();
      told.clear();
      tracker.handleMessage(signer, topicText,
                            crypto::ByteView(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
      r.loop->runUntilIdle();

      QM_FUZZ_CHECK(tracker.cache().size() <= r.contacts.size());
      if (signer != topic) {
        QM_FUZZ_CHECK(told.empty());
        QM_FUZZ_CHECK(tracker.cache().size() == cachedBefore);
      }
      std::map<std::string, PresenceState> last;
      for (const PresenceChange& c : told) last[c.peerId] = c.state;
      for (const auto& [text, state] : last) {
        const auto contact = r.trackedByText.find(text);
        QM_FUZZ_CHECK(contact != r.trackedByText.end());
        const auto status = tracker.getPresence(contact->second);
        QM_FUZZ_CHECK(status.has_value() && status->peer == contact->second);
        QM_FUZZ_CHECK(status->state == (state == PresenceState::online ? PresenceState::online : PresenceState::offline));
      }
    }
    listening.cancel();
  }
  r.loop->runUntilIdle();
  return 0;
}
