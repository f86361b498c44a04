#pragma once

// Payment channels in the crash test. A channel has two ends in two wallet
// libraries (its aggregate id is its channel id, so one library cannot be
// both), so a round that runs channels starts a second wallet library, the
// peer, in the same process and on the same loop as the killed wallet
// (crash_host.h), over a folder of its own inside the round's folder. The
// peer holds one wallet of its own and accepts every channel request.
//
// Between the two coordinators sits a link: a peer message one library asks
// to send to the other's peer id reaches the other's coordinator a short
// virtual-clock delay later, with the sender's peer id as the authenticated
// sender. Nothing is lost on the way: the kill is this test's fault. After
// the kill each library restarts alone, so what either sends then goes
// nowhere.
//
// The mix (CrashChannelMix) opens channels from funded wallets of the
// killed library to the peer's wallet, pays through them and closes them,
// letting the settlement and the return legs reach both sides on the
// virtual clock. Its report lines (crash_workload.h lists them) of the
// peer's folder start with "peer ". The check (checkCrashChannels) reads a
// folder's journal and channel rows against the channel lines of that
// folder.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/async/broadcast.h"
#include "platform/async/timer.h"
#include "runtime/event_store.h"
#include "testing/crash/crash_host.h"

namespace qm::db {
class Database;
}
namespace qm::testing {
class RegtestChain;
}

namespace qm::testing::crash {

// The word that starts a report line of the peer's folder.
inline constexpr const char* kCrashPeerMark = "peer";
// The peer ids the link authenticates.
inline constexpr const char* kCrashMainPeerId = "crash-main";
inline constexpr const char* kCrashPeerPeerId = "crash-peer";

// Where the peer keeps its wallet in a round's folder.
CrashFolder crashPeerFolder(const CrashFolder& round);
// The peer's one wallet and the BIP-39 test phrase it is made from (none of
// the killed library's phrases).
std::string crashPeerWalletId();
const std::string& crashPeerWalletPhrase();
// Whether the round of `seed` runs channels; drawn apart from the mix's own
// generator, so rounds without channels run the mix they always ran.
bool crashRoundHasChannels(std::uint64_t seed);

// The acknowledged lines of a round split by folder: the killed library's,
// and the peer's without their mark.
struct CrashLinesByFolder {
  std::vector<std::string> main;
  std::vector<std::string> peer;
};
CrashLinesByFolder crashSplitLines(const std::vector<std::string>& acknowledged);

class CrashChannelMix {
 public:
  using Report = std::function<void(const std::string&)>;

  // `host` is the killed library; the peer starts on its loop at the first
  // channel operation. `chain` gives the peer the headers it lacks.
  CrashChannelMix(CrashHost& host, RegtestChain& chain, Report report);
  ~CrashChannelMix();
  CrashChannelMix(const CrashChannelMix&) = delete;
  CrashChannelMix& operator=(const CrashChannelMix&) = delete;

  // The weight of a channel operation now among the mix's choices; 0 when
  // none can run (no funded wallet and no open channel).
  int weight(const std::vector<std::string>& funded) const;
  // One channel operation: the peer's start (the first one), an opening
  // from a funded wallet, a payment through an open channel or its close.
  void step(const std::vector<std::string>& funded, std::mt19937_64& random);
  // The wallet was deleted: its channels are no longer the mix's.
  void forgetWallet(const std::string& walletId);

 private:
  struct OpenChannel {
    std::string walletId;
    std::string channelId;
    std::int64_t clientBalanceSats = 0;
    int payments = 0;
  };

  void startPeer();
  void storePeerHeaders();
  void open(const std::string& walletId, std::mt19937_64& random);
  void pay(std::size_t at, std::mt19937_64& random);
  void close(std::size_t at);
  // Carries a peer message of one library to the other.
  void carry(bool fromMain, const std::string& to, const std::string& messageType, const ValueMap& payload);

  CrashHost& host_;
  RegtestChain& chain_;
  Report report_;
  std::unique_ptr<CrashHost> peer_;
  bool peerFailed_ = false;
  std::int64_t peerStoredTip_ = -1;
  std::vector<OpenChannel> open_;
  std::vector<Timer> inFlight_;
  std::optional<StreamSubscription<wallet::coordinator::CoordinatorEventPtr>> mainEvents_;
  std::optional<StreamSubscription<wallet::coordinator::CoordinatorEventPtr>> peerEvents_;
};

// The faults of a folder's channel lines (without the peer mark): an
// acknowledged opening has its "channel.opened" event and an open (or
// later) row of its wallet; an acknowledged payment's sequence number is
// reached by the journal and the row; an acknowledged close has its closing
// (or closed) event and a closing or closed row. Lines of a wallet the
// journal deleted are left to the comparison with the replay.
std::vector<std::string> checkCrashChannels(db::Database& database, const std::vector<runtime::SequencedEvent>& events,
                                            const std::vector<std::string>& acknowledged);

}  // namespace qm::testing::crash
