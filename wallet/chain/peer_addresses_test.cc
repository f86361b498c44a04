// Turning configured node peer entries into addresses: the split at the last
// colon, the port range, look-ups through an injected resolver, reasons per
// entry and duplicates dropped.

#include "wallet/chain/peer_addresses.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/net/net_errors.h"

namespace qm::wallet {
namespace {

// Names answer the listed addresses; a name listed as failing fails with a
// socket error carrying that system message; any other name is a test error.
class TableResolver : public net::Resolver {
 public:
  // A name mapped to an empty list succeeds with no address, which is a different case from a
  // failed look-up.
  std::map<std::string, std::vector<std::string>> answers;
  std::map<std::string, std::string> failures;
  // Records each host before its answer is chosen, so failed and unexpected look-ups are counted
  // too. The first test reads it to prove that numeric hosts were never looked up.
  std::vector<std::string> asked;

  Future<std::vector<std::string>> resolve(std::string host) override {
    asked.push_back(host);
    // Failures are searched first, so a name present in both maps fails.
    if (auto f = failures.find(host); f != failures.end()) {
      return makeFailedFuture<std::vector<std::string>>(std::make_exception_ptr(
          net::SocketError(net::SocketError::Kind::hostLookup, "Failed host lookup: '" + host + "'", f->second)));
    }
    if (auto a = answers.find(host); a != answers.end()) return makeReadyFuture(a->second);
    // A StateError is not a socket error, so resolveOne does not turn it into an entry's reason. A
    // mistyped name in a case therefore breaks the test instead of passing as an ordinary failure.
    return makeFailedFuture<std::vector<std::string>>(std::make_exception_ptr(StateError("unexpected: " + host)));
  }
};

// Runs a table of entry lists through one loop and one resolver, comparing the labels in order and
// the failures as a whole map, so an extra or a missing reason also fails the case.
TEST(PeerAddresses, ResolvesEveryEntryWithItsReason) {
  auto loop = EventLoop::createVirtual();
  auto resolver = std::make_shared<TableResolver>();
  resolver->answers["node.example"] = {"203.0.113.5"};
  resolver->answers["two.example"] = {"203.0.113.7", "2001:db8::7"};
  resolver->answers["empty.example"] = {};
  resolver->failures["gone.example"] = "Name or service not known";

  struct Case {
    std::string name;
    std::vector<std::string> entries;
    // Labels rather than endpoints, so a case also pins which entry an address is credited to.
    std::vector<std::string> labels;  // of the addresses, in order
    std::map<std::string, std::string> failures;
  };
  // In the first case the literal comes before the name that resolves to the same address, so the
  // single label has no "(from ...)" part. For "::1:18444" the last colon gives host "::1" and
  // port 18444. The last case meets each check of the split in turn: no colon, an empty host, an
  // empty port, 0 below the range, a letter, a minus sign, and 65536 just above the range, while
  // 65535 is still accepted.
  const std::vector<Case> cases = {
      {"a literal and a name giving the same address, and a port out of range",
       {"203.0.113.5:8333", "node.example:8333", "node.example:99999"},
       {"203.0.113.5:8333"},
       {{"node.example:99999", "not host:port"}}},
      {"the same name on another port is another address",
       {"node.example:8333", "node.example:18333"},
       {"203.0.113.5:8333 (from node.example:8333)", "203.0.113.5:18333 (from node.example:18333)"},
       {}},
      {"an IPv6 literal splits at the last colon",
       {"2001:db8::1:8333", "::1:18444"},
       {"2001:db8::1:8333", "::1:18444"},
       {}},
      {"a name answering two addresses gives both in order",
       {"two.example:8333"},
       {"203.0.113.7:8333 (from two.example:8333)", "2001:db8::7:8333 (from two.example:8333)"},
       {}},
      {"names that resolve to nothing or fail do not stop the others",
       {"empty.example:8333", "gone.example:8333", "203.0.113.9:8333"},
       {"203.0.113.9:8333"},
       {{"empty.example:8333", "the name resolves to no address"},
        {"gone.example:8333", "the name does not resolve: Name or service not known"}}},
      {"entries that are no host:port",
       {"node.example", ":8333", "node.example:", "node.example:0", "node.example:83a3", "node.example:-1",
        "node.example:65536", "203.0.113.5:65535"},
       {"203.0.113.5:65535"},
       {{"node.example", "not host:port"},
        {":8333", "not host:port"},
        {"node.example:", "not host:port"},
        {"node.example:0", "not host:port"},
        {"node.example:83a3", "not host:port"},
        {"node.example:-1", "not host:port"},
        {"node.example:65536", "not host:port"}}},
  };
  // The resolver is shared by all cases, so its list of asked hosts keeps growing and is checked
  // once after the loop.
  for (const Case& c : cases) {
    const PeerAddresses result = loop->runUntilComplete(PeerAddresses::resolve(c.entries, resolver));
    std::vector<std::string> labels;
    for (const auto& a : result.addresses) labels.push_back(a.label());
    EXPECT_EQ(labels, c.labels) << c.name;
    EXPECT_EQ(result.failures, c.failures) << c.name;
  }
  // Literals never reach the resolver.
  for (const auto& host : resolver->asked) EXPECT_FALSE(net::isNumericAddress(host)) << host;
}

// The name is in neither table, so the resolver fails with a StateError. The valid literal ahead
// of it does not save the call: no partial result is returned.
TEST(PeerAddresses, AnErrorOtherThanASocketErrorFailsTheCall) {
  auto loop = EventLoop::createVirtual();
  auto resolver = std::make_shared<TableResolver>();
  EXPECT_THROW(loop->runUntilComplete(PeerAddresses::resolve({"203.0.113.5:8333", "odd.example:8333"}, resolver)),
               StateError);
}

// The merging step relies on this equality to drop duplicates, so the pairs differ in one field at
// a time: first the entry, then the port.
TEST(PeerAddresses, EqualityIgnoresTheEntry) {
  EXPECT_EQ((PeerAddress{"203.0.113.5", 8333, "a:8333"}), (PeerAddress{"203.0.113.5", 8333, "b:8333"}));
  EXPECT_NE((PeerAddress{"203.0.113.5", 8333, "a"}), (PeerAddress{"203.0.113.5", 8334, "a"}));
  // The entry equals the endpoint here, so the label adds no source.
  EXPECT_EQ((PeerAddress{"203.0.113.5", 8333, "203.0.113.5:8333"}).label(), "203.0.113.5:8333");
}

}  // namespace
}  // namespace qm::wallet
