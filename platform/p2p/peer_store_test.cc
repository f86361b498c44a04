#include "platform/p2p/peer_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/p2p/key_pair.h"

namespace qm::p2p {
namespace {

Multiaddr storeAddress(std::size_t i) {
  return Multiaddr::fromText("/ip4/198.51.100." + std::to_string(i % 250) + "/tcp/" + std::to_string(1000 + i));
}

// A peer that tells ever new addresses (identify pushes, DHT answers) keeps
// at most the bound: the expired go first, then the one ending soonest; the
// addresses kept stay in the order first added.
TEST(PeerStore, APeersAddressesAreBoundedWhateverItTells) {
  const PeerId peer = KeyPair::fromSeed(crypto::Bytes(32, 5)).peerId();
  constexpr std::size_t kMost = PeerStore::kMaxAddressesPerPeer;
  struct Case {
    const char* name;
    bool keep;                    // the peer is protected
    std::size_t shortLived;       // the first ones added, for one minute
    std::size_t longLived;        // then these, for an hour
    std::size_t minutesLater;     // when the last ones are added
    std::size_t expected;         // addresses listed at the end
    std::size_t firstListed;      // the index of the first one listed
  };
  const Case cases[] = {
      {"thousands told for an hour", false, 0, 5000, 0, kMost, 5000 - kMost},
      {"the expired make room first", false, 40, kMost - 40 + 10, 2, kMost - 40 + 10, 40},
      {"a protected peer keeps its expired ones, the soonest ending go", true, 40, kMost - 40 + 10, 2, kMost, 10},
      {"within the bound nothing goes", false, 0, kMost, 0, kMost, 0},
  };
  int rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Duration now;
    PeerStore store([&] { return now; }, [&](const PeerId&) { return c.keep; });
    for (std::size_t i = 0; i < c.shortLived; ++i) store.addAddress(peer, storeAddress(i), Duration::minutes(1));
    now = now + Duration::minutes(static_cast<std::int64_t>(c.minutesLater));
    for (std::size_t i = c.shortLived; i < c.shortLived + c.longLived; ++i) {
      store.addAddress(peer, storeAddress(i), Duration::hours(1));
    }
    const std::vector<Multiaddr> listed = store.addresses(peer);
    ASSERT_EQ(listed.size(), c.expected);
    EXPECT_EQ(listed.front(), storeAddress(c.firstListed));
    EXPECT_EQ(listed.back(), storeAddress(c.shortLived + c.longLived - 1));
    // One told again is refreshed in place, not added twice.
    store.addAddress(peer, listed.back(), Duration::hours(2));
    EXPECT_EQ(store.addresses(peer).size(), c.expected);
    ++rows;
  }
  EXPECT_EQ(rows, static_cast<int>(std::size(cases)));
}

}  // namespace
}  // namespace qm::p2p
