// Our hosts across network address translators, against the reference
// libp2p: network namespaces of the test's own make a "public" network
// holding a reference relay (circuit relay v2, AutoNAT v2, identify, a DHT
// server) and two private networks, each behind a translator made with
// nftables (masquerade), each holding one of our hosts (qm_nat_lab_host)
// and the second also a reference peer. Every process runs in its
// namespace through `ip netns exec`; the namespaces have no link to the
// machine's own network, so nothing outside the machine is reached.
//
// The public network's addresses are outside the special-purpose ranges
// (the reference AutoNAT server refuses to dial a private address, as it
// should on the internet); they exist only inside these namespaces.
//
// Namespaces need root (CI runs as root). Where they cannot be made the
// test says so and fails; a machine without unshare skips it.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/value/json.h"
#include "testing/p2p_interop/nat_lab_conditions.h"
#include "testing/reference_peer.h"

extern char** environ;

namespace qm::testing::natlab {

// The host program the lab starts in its namespaces, defined by the build (qm_path_constants).
extern const char* const kNatLabHost;

using namespace std::chrono_literals;

// Runs a command to its end; its exit status, and what it printed in `out`.
int runCommand(const std::vector<std::string>& args, std::string* out = nullptr) {
  char pattern[] = "/tmp/qm_nat_lab_cmd.XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd < 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = -1;
  if (spawned == 0) waitpid(pid, &status, 0);
  close(fd);
  if (out) {
    std::FILE* f = std::fopen(pattern, "r");
    out->clear();
    if (f) {
      char buffer[4096];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->append(buffer, n);
      std::fclose(f);
    }
  }
  std::filesystem::remove(pattern);
  if (spawned != 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool onPath(const std::string& program) {
  return runCommand({"sh", "-c", "command -v " + program + " >/dev/null"}) == 0;
}

// What a run stopped by SIGINT or SIGTERM removes before it ends: the
// argument lists of `ip netns del`, made before the signal can come, so
// that the handler only forks and executes (what a handler may do).
struct SignalCleanup {
  static constexpr int kMax = 16;
  static inline char ip[256] = {};
  static inline char names[kMax][64] = {};
  static inline volatile sig_atomic_t count = 0;

  static void onSignal(int signal) {
    for (int i = 0; i < count; ++i) {
      const pid_t child = fork();
      if (child == 0) {
        char netns[] = "netns";
        char del[] = "del";
        char* argv[] = {ip, netns, del, names[i], nullptr};
        execv(ip, argv);
        _exit(127);
      }
      if (child > 0) waitpid(child, nullptr, 0);
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
  }
};

// The namespaces of one run (scripts/nat-lab makes them, as it does for the
// paying run across translators), named after the test's process so that
// runs side by side never meet; those of a run that was killed are removed
// by the next, and a run stopped by a signal removes its own.
class NatLab {
 public:
  static constexpr const char* kRelayIp = "11.77.0.1";

  NatLab() : prefix_("qmnl" + std::to_string(getpid())) {
    sweepStale();
    try {
      build();
    } catch (...) {
      removeAll();
      throw;
    }
  }
  ~NatLab() { removeAll(); }
  NatLab(const NatLab&) = delete;
  NatLab& operator=(const NatLab&) = delete;

  std::string ns(const std::string& name) const { return prefix_ + "-" + name; }
  // The command line that runs `args` inside a namespace.
  std::vector<std::string> inside(const std::string& name, std::vector<std::string> args) const {
    std::vector<std::string> out{"ip", "netns", "exec", ns(name)};
    out.insert(out.end(), args.begin(), args.end());
    return out;
  }
  // A translator's port forward to its host's port (for the plain dial the
  // figures compare with).
  void forward(char side, int port) {
    labScript("nat_lab_forward " + std::string(1, side) + " " + std::to_string(port));
  }
  // Another private network behind a translator of its own (scripts/nat-lab).
  void addSide(char side, const std::string& outside, const std::string& lan) {
    const std::string name(1, side);
    made("nat" + name);
    made("host" + name);
    labScript("nat_lab_side " + name + " " + outside + " " + lan);
  }
  // Translator `side` maps its host's `port` to `port + shift`, whatever
  // the destination.
  void movePort(char side, int port, int shift) {
    labScript("nat_lab_move_port " + std::string(1, side) + " " + std::to_string(port) + " " + std::to_string(shift));
  }
  // Translator `side` gives each connection a port of its own.
  void symmetric(char side) { labScript("nat_lab_symmetric " + std::string(1, side)); }
  // A namespace on the public network itself, at `ip`.
  void addPublic(const std::string& name, const std::string& ip) {
    made(name);
    labScript("nat_lab_public " + name + " " + ip);
  }

 private:
  // A namespace this run makes, removed at its end (or on a signal).
  void made(const std::string& name) {
    made_.push_back(ns(name));
    if (SignalCleanup::count < SignalCleanup::kMax) {
      std::snprintf(SignalCleanup::names[SignalCleanup::count], sizeof SignalCleanup::names[0], "%s",
                    ns(name).c_str());
      SignalCleanup::count = SignalCleanup::count + 1;
    }
  }

  // Runs `step` of scripts/nat-lab for this run's namespaces.
  void labScript(const std::string& step) {
    const std::string script = ReferencePeer::folder() + "/../../scripts/nat-lab";
    std::string out;
    if (runCommand({"bash", "-c", "source \"$0\" && nat_lab_prefix=\"$1\" && " + step, script, prefix_}, &out) != 0) {
      throw std::runtime_error("scripts/nat-lab (" + step + ") failed: " + out);
    }
  }

  void build() {
    std::string ip;
    runCommand({"sh", "-c", "command -v ip"}, &ip);
    while (!ip.empty() && (ip.back() == '\n' || ip.back() == ' ')) ip.pop_back();
    std::snprintf(SignalCleanup::ip, sizeof SignalCleanup::ip, "%s", ip.c_str());
    for (const char* name : {"pub", "natA", "hostA", "natB", "hostB"}) made(name);
    std::signal(SIGINT, SignalCleanup::onSignal);
    std::signal(SIGTERM, SignalCleanup::onSignal);
    try {
      labScript("nat_lab_up \"$nat_lab_prefix\"");
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("The test's network namespaces cannot be made here (this test needs root, "
                                           "as in CI): ") + e.what());
    }
  }

  void removeAll() {
    SignalCleanup::count = 0;
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) runCommand({"ip", "netns", "del", *it});
    made_.clear();
  }

  // Namespaces of earlier runs whose process is gone.
  static void sweepStale() {
    std::string out;
    if (runCommand({"ip", "netns", "list"}, &out) != 0) return;
    std::size_t at = 0;
    while ((at = out.find("qmnl", at)) != std::string::npos) {
      const std::size_t end = out.find_first_of(" \n", at);
      const std::string name = out.substr(at, end - at);
      at = end;
      const std::size_t dash = name.find('-');
      if (dash == std::string::npos) continue;
      const pid_t owner = static_cast<pid_t>(std::atoi(name.substr(4, dash - 4).c_str()));
      if (owner > 0 && kill(owner, 0) != 0) runCommand({"ip", "netns", "del", name});
    }
  }

  std::string prefix_;
  std::vector<std::string> made_;
};

// Sends a command and waits (a bounded time) for its answer; an error
// answer fails the test.
Value askPeer(ReferencePeer& peer, const std::string& command, std::chrono::milliseconds deadline = 20s) {
  peer.send(command);
  const std::optional<std::string> line = peer.readLine(deadline);
  if (!line) throw std::runtime_error("no answer to \"" + command + "\": " + peer.errorOutput());
  Value answer = jsonDecode(*line);
  if (answer.containsKey("error")) ADD_FAILURE() << command << ": " << answer.requireText("error");
  return answer;
}

// The line that asks `command` of a peer again, on the peer's own loop,
// until `condition` (nat_lab_conditions.h) holds of its answer or `limit`
// has passed.
std::string untilLine(std::chrono::milliseconds limit, const std::string& condition, const std::string& command) {
  return "until " + std::to_string(limit.count()) + " " + condition + " " + command;
}

// The answer of `command` once `condition` holds of it, or the last one
// after `limit` (the answer line is awaited for `limit` and the time of one
// more command).
Value askUntil(ReferencePeer& peer, std::chrono::milliseconds limit, const std::string& condition,
               const std::string& command) {
  return askPeer(peer, untilLine(limit, condition, command), limit + 20s);
}

// The port of the first address of `list` at `ip`.
std::string portAt(const std::vector<std::string>& list, const std::string& ip) {
  const std::string head = "/ip4/" + ip + "/tcp/";
  for (const std::string& a : list) {
    if (a.rfind(head, 0) == 0) return a.substr(head.size(), a.find('/', head.size()) - head.size());
  }
  return "";
}

class NatLabTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      if (!onPath("unshare")) {
        skipReason_ = "unshare is not installed: this machine cannot make network namespaces";
        return;
      }
      for (const char* tool : {"ip", "nft"}) {
        if (!onPath(tool)) {
          throw std::runtime_error(std::string(tool) + " is missing: run scripts/bootstrap (iproute2, nftables)");
        }
      }
      const std::string node = ReferencePeer::nodeBinary();
      if (!std::filesystem::exists(ReferencePeer::folder() + "/node_modules/@libp2p/circuit-relay-v2")) {
        throw std::runtime_error("The reference relay is not installed in " + ReferencePeer::folder() +
                                 "/node_modules; run scripts/bootstrap (npm ci there)");
      }
      lab_ = std::make_unique<NatLab>();
      // C's translator moves C's listen port (fixed, so that the rule is
      // there before C's first packet); D's gives each connection a port
      // of its own; P is on the public network itself.
      lab_->addSide('C', "11.77.0.4", "192.168.3");
      lab_->movePort('C', kMovedListenPort, kPortShift);
      lab_->addSide('D', "11.77.0.5", "192.168.4");
      lab_->symmetric('D');
      lab_->addPublic("pubP", kPublicIp);
      const std::string script = ReferencePeer::folder() + "/nat_lab.mjs";
      relay_ = std::make_unique<ReferencePeer>(ReferencePeer::Command{
          lab_->inside("pub", {node, script, "relay", std::string(64, 'c'), relayListen()})});
      relayAddress_ = relayListen() + "/p2p/" + relay_->peerId();
      ours_['A'] = std::make_unique<ReferencePeer>(
          ReferencePeer::Command{lab_->inside("hostA", {kNatLabHost, "41", relayAddress_})});
      ours_['B'] = std::make_unique<ReferencePeer>(
          ReferencePeer::Command{lab_->inside("hostB", {kNatLabHost, "42", relayAddress_})});

      theirs_ = std::make_unique<ReferencePeer>(
          ReferencePeer::Command{lab_->inside("hostB", {node, script, "peer", std::string(64, 'd'), relayAddress_})});
    } catch (const std::exception& e) {
      setupError_ = e.what();
      TearDownTestSuite();
    }
  }
  static void TearDownTestSuite() {
    // The processes first (each ended by its own process id), then the
    // namespaces they ran in.
    theirs_.reset();
    ours_.clear();
    relay_.reset();
    lab_.reset();
  }

  void SetUp() override {
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    if (!lab_) GTEST_FAIL() << setupError_;
  }

  static constexpr int kMovedListenPort = 40123;
  static constexpr int kPortShift = 7;
  static constexpr const char* kPublicIp = "11.77.0.6";

  static std::string relayListen() { return std::string("/ip4/") + NatLab::kRelayIp + "/tcp/4001"; }
  static ReferencePeer& ours(char side) { return *ours_.at(side); }
  // The hosts behind the other translators and on the public network,
  // started by the first test that needs them (after the figures, so that
  // the relay they keep busy does not weigh on them).
  static void startOthers() {
    if (ours_.contains('C')) return;
    ours_['C'] = std::make_unique<ReferencePeer>(ReferencePeer::Command{
        lab_->inside("hostC", {kNatLabHost, "43", relayAddress_, std::to_string(kMovedListenPort)})});
    ours_['S'] = std::make_unique<ReferencePeer>(
        ReferencePeer::Command{lab_->inside("hostD", {kNatLabHost, "44", relayAddress_})});
    ours_['P'] = std::make_unique<ReferencePeer>(
        ReferencePeer::Command{lab_->inside("pubP", {kNatLabHost, "45", relayAddress_})});
  }
  static std::string idOf(char side) { return ours(side).peerId(); }

  // The status of one of ours once it is ready behind its translator, or
  // the last one after `limit` (the reservation waits for the first AutoNAT
  // verdict, which waits for the server's dial back to a translator that
  // drops it: some seconds, up to the server's own time-out).
  static Value readyStatus(char side, std::chrono::milliseconds limit = 45s) {
    return askUntil(ours(side), limit, "ready", "status");
  }

  // Asks `finder` to find `peer` until a circuit address is among what it
  // finds (the relay learns one through an identify push that may come a
  // little after the reservation), for at most `limit`.
  static std::vector<std::string> findCircuit(ReferencePeer& finder, const std::string& peer,
                                              std::chrono::milliseconds limit = 10s) {
    // Not askPeer: a lookup that found nothing yet answers with an error.
    finder.send(untilLine(limit, "circuit", "find " + peer));
    const std::optional<std::string> line = finder.readLine(limit + 20s);
    if (!line) throw std::runtime_error("no answer to find: " + finder.errorOutput());
    const Value answer = jsonDecode(*line);
    if (!answer.containsKey("addresses")) return {};
    return texts(answer, "addresses");
  }

  // Closes the connections between two of ours and waits (a bounded
  // time) until neither side holds one, so that a dial after it starts
  // from nothing.
  static void hangUpBoth(char one, char other) {
    askPeer(ours(one), "hangup " + idOf(other));
    askPeer(ours(other), "hangup " + idOf(one));
    askUntil(ours(one), 5s, "unconnected", "connections " + idOf(other));
    askUntil(ours(other), 5s, "unconnected", "connections " + idOf(one));
  }

  static void expectRelayed(const Value& connections, const std::string& what) {
    const ValueList& list = connections.requireList("connections");
    ASSERT_FALSE(list.empty()) << what;
    EXPECT_TRUE(list.at(0).requireBool("limited")) << what;
    EXPECT_NE(list.at(0).requireText("remote").find("/p2p-circuit"), std::string::npos) << what;
  }

  // A dials B through the relay, B opens the hole punch, and both end with
  // a direct connection between the translators' addresses. Another punch
  // between the same two listen ports within ten seconds of this one's
  // connection closing fails, and for two minutes after that: the closing
  // sockets leave no TIME_WAIT in the hosts, but each translator keeps the
  // four-tuple's connection-tracking entry in its CLOSE state for ten
  // seconds, where a SYN from outside is not taken as a reply (so it is not
  // passed to the host); the punch's crossing dials then leave an entry
  // waiting in SYN_SENT2, which turns away the next punches on that
  // four-tuple until its two minutes are out. A punch after the ten seconds
  // succeeds. So the punched connection is kept for the figures, which time
  // this one.
  static bool punchDirect() {
    if (punchedMs_) return true;
    const Value direct = askPeer(ours('A'), "dial-direct " + idOf('B') + " 15000");
    if (!direct.containsKey("ms")) {
      ADD_FAILURE() << ours('A').errorOutput() << "\n" << ours('B').errorOutput();
      return false;
    }
    expectDirect(direct, "11.77.0.3", "A to B");
    expectDirect(askPeer(ours('B'), "direct " + idOf('A') + " 5000"), "11.77.0.2", "B from A");
    punchedMs_ = direct.requireNumber("ms");
    // B opened the punch: its measure of the round trip through the relay.
    const Value punches = askPeer(ours('B'), "punches " + idOf('A'));
    for (const Value& e : punches.requireList("punches")) {
      if (e.requireText("kind") == "attempt") relayedRoundTripMs_ = e.requireNumber("roundTripMs");
    }
    return true;
  }

  // The events of A's hole punches with `peer` opened by A (`ours`) or by
  // the peer, once one ended (direct or failed), waiting at most `limit`.
  static Value punchOutcome(const std::string& peer, bool ours, std::chrono::milliseconds limit = 40s) {
    const Value all = askUntil(NatLabTest::ours('A'), limit, ours ? "ended-ours" : "ended-theirs", "punches " + peer);
    ValueList mine;
    for (const Value& e : all.requireList("punches")) {
      if (e.requireBool("ours") == ours) mine.push_back(e);
    }
    return Value(std::move(mine));
  }
  static bool holdsAttempt(const Value& events, bool ours) {
    for (const Value& e : events.asList()) {
      if (e.requireText("kind") == "attempt" && e.requireBool("ours") == ours) return true;
    }
    return false;
  }

  // A connection without limits at the other translator's address.
  static void expectDirect(const Value& answer, const std::string& farIp, const std::string& what) {
    bool found = false;
    for (const Value& c : answer.requireList("connections")) {
      if (c.requireBool("limited")) continue;
      found = true;
      EXPECT_EQ(c.requireText("remote").rfind("/ip4/" + farIp + "/tcp/", 0), 0u) << what << " " << jsonEncode(c);
    }
    EXPECT_TRUE(found) << what << " " << jsonEncode(answer);
  }

  // From the dial through the relay to the direct connection.
  static inline std::optional<double> punchedMs_;
  static inline double relayedRoundTripMs_ = -1;
  static inline std::unique_ptr<NatLab> lab_;
  static inline std::unique_ptr<ReferencePeer> relay_;
  static inline std::map<char, std::unique_ptr<ReferencePeer>> ours_;
  static inline std::unique_ptr<ReferencePeer> theirs_;
  static inline std::string relayAddress_;
  static inline std::string setupError_;
  static inline std::string skipReason_;
};

TEST_F(NatLabTest, EachOfOursLearnsPrivateReservesOnTheRelayAndAnnouncesItsCircuitAddress) {
  for (const char side : {'A', 'B'}) {
    const Value status = readyStatus(side);
    EXPECT_EQ(status.requireText("reachability"), "private") << side << " " << jsonEncode(status) << "\n"
                                                             << ours(side).errorOutput();
    const std::vector<std::string> held = texts(status, "reservations");
    ASSERT_FALSE(held.empty()) << side;
    EXPECT_EQ(held[0], relayAddress_ + "/p2p-circuit") << side;
    const std::vector<std::string> announced = texts(status, "addresses");
    EXPECT_TRUE(anyHolds(announced, relayAddress_ + "/p2p-circuit")) << side;
    // Its own interface, never an unspecified address.
    EXPECT_TRUE(anyHolds(announced, side == 'A' ? "/ip4/192.168.1.2/tcp/" : "/ip4/192.168.2.2/tcp/")) << side;
    EXPECT_FALSE(anyHolds(announced, "0.0.0.0")) << side;
  }
  const std::vector<std::string> reserved = texts(askPeer(*relay_, "reservations"), "reservations");
  for (const char side : {'A', 'B'}) {
    EXPECT_NE(std::find(reserved.begin(), reserved.end(), idOf(side)), reserved.end()) << side;
  }
}

TEST_F(NatLabTest, OneOfOursFindsTheOtherConnectsThroughTheRelayAndTheHolePunchMakesItDirect) {
  for (const char side : {'A', 'B'}) ASSERT_TRUE(readyBehindNat(readyStatus(side))) << side;
  EXPECT_TRUE(anyHolds(findCircuit(ours('A'), idOf('B')), relayAddress_ + "/p2p-circuit"));
  ASSERT_TRUE(punchDirect());
  EXPECT_TRUE(askPeer(ours('A'), "ping " + idOf('B')).containsKey("rtt"));
  EXPECT_EQ(askPeer(ours('A'), "echo " + idOf('B') + " 1048576").requireInt("bytes"), 1048576);
  EXPECT_TRUE(askPeer(ours('B'), "ping " + idOf('A')).containsKey("rtt"));
  // The relayed connection is retired once the direct one stands.
  const Value left = askUntil(ours('A'), 10s, "single", "connections " + idOf('B'));
  ASSERT_EQ(left.requireList("connections").size(), 1u) << jsonEncode(left);
  expectDirect(left, "11.77.0.3", "A to B once the relayed connection is gone");
}

// The reference peer (js-libp2p with DCUtR) behind B's translator, ours
// behind A's: each finds the other through the relay's DHT and dials it
// through the relay, and the side dialled opens the hole punch, which ours
// takes part in in either role. No direct connection comes of it with this
// peer: its CONNECT names only its listen address on its private network
// (it tells no address its peers observed that AutoNAT has not confirmed)
// and its TCP dials leave from ports of the system's choice, which the
// other translator never saw; so the relayed connection stays, and carries
// ping and the echo (both sides let those run on a limited connection).
TEST_F(NatLabTest, OursAndAReferencePeerBehindTranslatorsReachEachOtherThroughTheRelayBothWays) {
  ASSERT_TRUE(readyBehindNat(readyStatus('A')));
  const std::string js = theirs_->peerId();
  // The reference peer's reservation shows in what it announces.
  const Value announced = askUntil(*theirs_, 10s, "circuit", "addresses");
  ASSERT_TRUE(anyHolds(texts(announced, "addresses"), relayAddress_ + "/p2p-circuit")) << jsonEncode(announced);

  // Ours finds it through the DHT and dials it; it opens the hole punch.
  EXPECT_TRUE(anyHolds(findCircuit(ours('A'), js), relayAddress_ + "/p2p-circuit"));
  expectRelayed(askPeer(ours('A'), "dial " + js), "ours to the reference peer");
  EXPECT_TRUE(askPeer(ours('A'), "ping " + js).containsKey("rtt"));
  EXPECT_EQ(askPeer(ours('A'), "echo " + js + " 1048576 relayed").requireInt("bytes"), 1048576);
  const Value theirPunch = punchOutcome(js, false);
  EXPECT_TRUE(holdsAttempt(theirPunch, false)) << jsonEncode(theirPunch);
  std::printf("hole punch opened by the reference peer: %s\n", jsonEncode(theirPunch).c_str());
  EXPECT_TRUE(askPeer(ours('A'), "ping " + js).containsKey("rtt"));
  askPeer(ours('A'), "hangup " + js);
  askPeer(*theirs_, "hangup " + idOf('A'));

  // It finds ours the same way and dials it; ours opens the hole punch.
  EXPECT_TRUE(anyHolds(findCircuit(*theirs_, idOf('A')), relayAddress_ + "/p2p-circuit"));
  const Value dialled = askPeer(*theirs_, "dial " + idOf('A'));
  EXPECT_TRUE(dialled.requireBool("limited")) << jsonEncode(dialled);
  EXPECT_TRUE(askPeer(*theirs_, "ping " + idOf('A')).containsKey("rtt"));
  EXPECT_EQ(askPeer(*theirs_, "echo " + idOf('A') + " 1048576").requireInt("echoed"), 1048576);
  const Value ourPunch = punchOutcome(js, true);
  EXPECT_TRUE(holdsAttempt(ourPunch, true)) << jsonEncode(ourPunch);
  std::printf("hole punch opened by ours: %s\n", jsonEncode(ourPunch).c_str());
  EXPECT_TRUE(askPeer(*theirs_, "ping " + idOf('A')).containsKey("rtt"));
  askPeer(*theirs_, "hangup " + idOf('A'));
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The figures of the direct connection the hole punch makes beside a plain
// one between the same two namespaces (TCP, Noise and Yamux from a bare
// host of A's through a port forward on B's translator, made for this and
// last, so that nothing before it could dial B): the time to the connection
// (the reservations made beforehand; for the punch, from the dial through
// the relay to the direct connection) and one secured stream's throughput
// (each the median of a few rounds), printed with the test's output. They
// are figures, not a gate: the gate would be a benchmark.
TEST_F(NatLabTest, FiguresOfThePunchedConnectionBesideAPlainOne) {
  for (const char side : {'A', 'B'}) ASSERT_TRUE(readyBehindNat(readyStatus(side))) << side;
  ASSERT_TRUE(anyHolds(findCircuit(ours('A'), idOf('B')), "/p2p-circuit"));
  ASSERT_TRUE(punchDirect());
  const std::string port = portAt(texts(askPeer(ours('B'), "status"), "addresses"), "192.168.2.2");
  ASSERT_FALSE(port.empty());
  lab_->forward('B', std::stoi(port));
  const std::string plainAddress = "/ip4/11.77.0.3/tcp/" + port;
  const std::string size = std::to_string(8 << 20);
  constexpr int kRounds = 5;
  std::vector<double> punchedSink, plainDial, plainSink, relayedDial;
  for (int i = 0; i < kRounds; ++i) {
    expectDirect(askPeer(ours('A'), "connections " + idOf('B')), "11.77.0.3", "the figures' punched connection");
    punchedSink.push_back(askPeer(ours('A'), "sink " + idOf('B') + " " + size).requireNumber("ms"));
    const Value plain = askPeer(ours('A'), "plain " + idOf('B') + " " + plainAddress + " " + size);
    plainDial.push_back(plain.requireNumber("dialMs"));
    plainSink.push_back(plain.requireNumber("sinkMs"));
  }
  // Through the relay alone, last: each dial starts another punch.
  for (int i = 0; i < 3; ++i) {
    hangUpBoth('A', 'B');
    const Value relayed = askPeer(ours('A'), "dial " + idOf('B'));
    expectRelayed(relayed, "the figures' relayed dial");
    relayedDial.push_back(relayed.requireNumber("ms"));
  }
  hangUpBoth('A', 'B');
  const double mib = static_cast<double>(8 << 20) / (1 << 20);
  auto rate = [&](double ms) { return mib / (ms / 1000.0); };
  std::printf("figure: direct connection through the relay's hole punch %.2f ms; plain TCP + Noise + Yamux %.2f ms; "
              "ratio %.2f; a connection through the relay alone %.2f ms; the punch's round trip through the "
              "relay %.2f ms\n",
              *punchedMs_, median(plainDial), *punchedMs_ / median(plainDial), median(relayedDial),
              relayedRoundTripMs_);
  std::printf("figure: one secured stream over the punched connection %.1f MiB/s, over the plain one %.1f MiB/s; "
              "ratio %.2f\n",
              rate(median(punchedSink)), rate(median(plainSink)), median(punchedSink) / median(plainSink));
  RecordProperty("punched_ms", std::to_string(*punchedMs_));
  RecordProperty("plain_dial_ms", std::to_string(median(plainDial)));
  RecordProperty("relayed_dial_ms", std::to_string(median(relayedDial)));
  RecordProperty("punched_stream_mib_s", std::to_string(rate(median(punchedSink))));
  RecordProperty("plain_stream_mib_s", std::to_string(rate(median(plainSink))));
}

// Behind a translator that moves the listen port to another (the same for
// every destination: what many home routers do), what the relay saw is
// that mapping, and it is where the other side's punch dials: the punch
// gives a direct connection at the moved port. AutoNAT's dial back to it is
// dropped, so it stays a candidate and is never announced.
TEST_F(NatLabTest, ATranslatorThatMovesTheListenPortIsPunchedAtTheMappingThePeersSaw) {
  startOthers();
  ASSERT_TRUE(readyBehindNat(readyStatus('C')));
  ASSERT_TRUE(readyBehindNat(readyStatus('B')));
  const std::string moved = "/ip4/11.77.0.4/tcp/" + std::to_string(kMovedListenPort + kPortShift);
  const Value status = askPeer(ours('C'), "status");
  EXPECT_TRUE(anyHolds(texts(status, "candidates"), moved)) << jsonEncode(status);
  EXPECT_FALSE(anyHolds(texts(status, "candidates"), "/ip4/11.77.0.4/tcp/" + std::to_string(kMovedListenPort)))
      << jsonEncode(status);
  EXPECT_TRUE(anyHolds(texts(status, "punchAddresses"), moved)) << jsonEncode(status);
  EXPECT_FALSE(anyHolds(texts(status, "addresses"), "/ip4/11.77.0.4/")) << jsonEncode(status);
  EXPECT_FALSE(status.requireBool("mapsPerDestination"));

  EXPECT_TRUE(anyHolds(findCircuit(ours('B'), idOf('C')), relayAddress_ + "/p2p-circuit"));
  const Value direct = askPeer(ours('B'), "dial-direct " + idOf('C') + " 15000");
  ASSERT_TRUE(direct.containsKey("ms")) << ours('B').errorOutput() << "\n" << ours('C').errorOutput();
  expectDirect(direct, "11.77.0.4", "B to C");
  bool atMoved = false;
  for (const Value& c : direct.requireList("connections")) {
    if (!c.requireBool("limited")) atMoved = atMoved || c.requireText("remote") == moved;
  }
  EXPECT_TRUE(atMoved) << jsonEncode(direct);
  expectDirect(askPeer(ours('C'), "direct " + idOf('B') + " 5000"), "11.77.0.3", "C from B");
  EXPECT_TRUE(askPeer(ours('B'), "ping " + idOf('C')).containsKey("rtt"));
  std::printf("figure: direct connection through the hole punch to a translator that moves the port %.2f ms\n",
              direct.requireNumber("ms"));
  RecordProperty("moved_port_punched_ms", std::to_string(direct.requireNumber("ms")));
}

// A host on the public network: the relay's AutoNAT dials it back, so it is
// public before it reserves anything, and the relay never lists it.
TEST_F(NatLabTest, APublicHostIsFoundPublicAndHoldsNoReservationOnTheRelay) {
  startOthers();
  const Value status = askUntil(ours('P'), 30s, "public", "status");
  ASSERT_EQ(status.requireText("reachability"), "public") << jsonEncode(status) << "\n" << ours('P').errorOutput();
  EXPECT_TRUE(status.requireList("reservations").empty()) << jsonEncode(status);
  EXPECT_TRUE(anyHolds(texts(status, "addresses"), std::string("/ip4/") + kPublicIp + "/tcp/")) << jsonEncode(status);
  EXPECT_FALSE(anyHolds(texts(status, "addresses"), "/p2p-circuit")) << jsonEncode(status);
  const std::vector<std::string> reserved = texts(askPeer(*relay_, "reservations"), "reservations");
  EXPECT_EQ(std::find(reserved.begin(), reserved.end(), idOf('P')), reserved.end()) << ours('P').errorOutput();
}

// Behind a translator that gives each connection a port of its own, the
// relay and the public host see the listen port at two ports: the host
// knows no port a punch could reach, so the punch that A's relayed dial
// brings ends at the first CONNECT with no dial either side, at once. A
// stream that needs a direct connection is told so (the relay alone
// reaches the peer) without waiting; the relayed connection carries ping
// and the echo still; and the next relayed connection tries nothing (the
// failure remembered).
TEST_F(NatLabTest, APeerBehindASymmetricTranslatorFailsAtTheFirstConnectAndIsNotTriedAgain) {
  startOthers();
  ASSERT_TRUE(readyBehindNat(readyStatus('S')));
  ASSERT_TRUE(readyBehindNat(readyStatus('A')));
  const std::string publicPort = portAt(texts(askUntil(ours('P'), 30s, "public", "status"), "addresses"), kPublicIp);
  ASSERT_FALSE(publicPort.empty());
  askPeer(ours('S'), "dial-at " + idOf('P') + " /ip4/" + kPublicIp + "/tcp/" + publicPort);
  const Value seen = askUntil(ours('S'), 5s, "per-destination", "status");
  ASSERT_TRUE(seen.requireBool("mapsPerDestination")) << jsonEncode(seen);
  EXPECT_TRUE(seen.requireList("punchAddresses").empty()) << jsonEncode(seen);

  EXPECT_TRUE(anyHolds(findCircuit(ours('A'), idOf('S')), relayAddress_ + "/p2p-circuit"));
  const auto dialled = std::chrono::steady_clock::now();
  expectRelayed(askPeer(ours('A'), "dial " + idOf('S')), "A to S");
  const Value verdict = punchOutcome(idOf('S'), false, 10s);
  const double verdictMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - dialled).count();
  EXPECT_FALSE(holdsAttempt(verdict, false)) << jsonEncode(verdict);
  ASSERT_FALSE(verdict.asList().empty());
  EXPECT_EQ(verdict.asList().back().requireText("kind"), "failed") << jsonEncode(verdict);
  EXPECT_LT(verdictMs, 2000) << jsonEncode(verdict);
  const Value stream = askPeer(ours('A'), "needs-direct " + idOf('S') + " 10000");
  EXPECT_FALSE(stream.requireBool("opened")) << jsonEncode(stream);
  EXPECT_EQ(stream.requireText("cause"), "relay only") << jsonEncode(stream);
  EXPECT_LT(stream.requireNumber("ms"), 1000) << jsonEncode(stream);
  EXPECT_FALSE(stream.requireText("remembered").empty()) << jsonEncode(stream);
  EXPECT_TRUE(askPeer(ours('A'), "ping " + idOf('S')).containsKey("rtt"));
  EXPECT_EQ(askPeer(ours('A'), "echo " + idOf('S') + " 65536 relayed").requireInt("bytes"), 65536);

  // The next relayed connection: nothing tried, the stream told at once.
  hangUpBoth('A', 'S');
  const auto again = std::chrono::steady_clock::now();
  expectRelayed(askPeer(ours('A'), "dial " + idOf('S')), "A to S again");
  const Value second = askPeer(ours('A'), "needs-direct " + idOf('S') + " 10000");
  const double againMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - again).count();
  EXPECT_FALSE(second.requireBool("opened")) << jsonEncode(second);
  EXPECT_EQ(second.requireText("cause"), "relay only") << jsonEncode(second);
  EXPECT_LT(againMs, 2000) << jsonEncode(second);
  for (const char side : {'A', 'S'}) {
    const Value punches = askPeer(ours(side), "punches " + idOf(side == 'A' ? 'S' : 'A'));
    EXPECT_FALSE(holdsAttempt(punches["punches"], true)) << side << " " << jsonEncode(punches);
    EXPECT_FALSE(holdsAttempt(punches["punches"], false)) << side << " " << jsonEncode(punches);
  }
  std::printf("figure: from the relayed dial to the punch's verdict behind a symmetric translator %.2f ms; to a "
              "stream's refusal on the next relayed connection %.2f ms\n",
              verdictMs, againMs);
  RecordProperty("symmetric_verdict_ms", std::to_string(verdictMs));
  hangUpBoth('A', 'S');
}

}  // namespace qm::testing::natlab
