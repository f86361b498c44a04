/*
 * Runs payment channels between the killed wallet library and a second one started beside it, and
 * later checks what survived. The first step() starts the peer; each later one brings the peer's
 * headers up to date, then opens, pays through or closes a channel. Events of both coordinators
 * feed carry(), which hands peer messages across on timers, while finished operations leave
 * through the report callback as text lines. crashSplitLines sorts those lines by folder, and
 * checkCrashChannels holds a folder's lines against its journal and its channel rows.
 */
#include "testing/crash/crash_channels.h"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "platform/crypto/bytes.h"
#include "platform/crypto/secret.h"
#include "platform/db/database.h"
#include "platform/db/row.h"
#include "platform/value/value.h"
#include "runtime/event.h"
#include "testing/crash/crash_workload.h"
#include "testing/regtest_chain.h"
#include "wallet/actors/coordinator_messages.h"
#include "wallet/actors/store_headers_test_support.h"
#include "wallet/actors/vad_uzored_actor_system.h"
#include "wallet/actors/wallet_coordinator.h"
#include "wallet/core/channel_events.h"

namespace qm::testing::crash {

namespace co = wallet::coordinator;

namespace {

// How long a peer message takes over the link.
constexpr Duration kCrashChannelLinkDelay = Duration::milliseconds(10);
// Open channels a wallet library keeps at most in one round.
constexpr std::size_t kCrashChannelMaxOpen = 2;
// What a payment leaves in the channel at least, so that the settlement
// pays both sides more than dust and its fee.
constexpr std::int64_t kCrashChannelKeep = 2000;

// n must be at least 1: with 0 the upper bound n - 1 wraps to the largest size_t. step() tests
// both lists for emptiness before it draws from them.
std::size_t crashChannelPick(std::mt19937_64& random, std::size_t n) {
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
}

}  // namespace

CrashFolder crashPeerFolder(const CrashFolder& round) {
  return CrashFolder{.root = round.root / "peer", .databaseName = "peer-wallet"};
}

std::string crashPeerWalletId() { return "p0"; }

const std::string& crashPeerWalletPhrase() {
  static const std::string phrase = "ozone drill grab fiber curtain grace pudding thank cruise elder eight picnic";
  return phrase;
}

// The constant sets this generator's sequence apart from one seeded with the plain seed. Of the
// three equally likely draws only 0 selects channels, so about a third of the seeds run them, and
// a seed gets the same answer each time.
bool crashRoundHasChannels(std::uint64_t seed) {
  std::mt19937_64 drawing(seed ^ 0xC4A77E15C4A77E15ull);
  return std::uniform_int_distribution<int>(0, 2)(drawing) == 0;
}

CrashLinesByFolder crashSplitLines(const std::vector<std::string>& acknowledged) {
  CrashLinesByFolder lines;
  // The space belongs to the mark: "peer channel-paid p0 c1 2" is stored as "channel-paid p0 c1
  // 2", while a line whose first word merely begins with the mark stays with the main folder.
  const std::string mark = std::string(kCrashPeerMark) + " ";
  for (const std::string& line : acknowledged) {
    if (line.rfind(mark, 0) == 0) {
      lines.peer.push_back(line.substr(mark.size()));
    } else {
      lines.main.push_back(line);
    }
  }
  return lines;
}

// ---- the mix ----

CrashChannelMix::CrashChannelMix(CrashHost& host, RegtestChain& chain, Report report)
    : host_(host), chain_(chain), report_(std::move(report)) {}

// The order matters. Timer callbacks hold a plain pointer to one of the hosts, so they are
// cancelled first; the event handlers use this object and peer_, so they go before the peer itself
// is destroyed.
CrashChannelMix::~CrashChannelMix() {
  for (Timer& timer : inFlight_) timer.cancel();
  mainEvents_.reset();
  peerEvents_.reset();
  peer_.reset();
}

int CrashChannelMix::weight(const std::vector<std::string>& funded) const {
  // A failed start is final. It can leave peer_ empty, so without this test coming first the
  // weight of 8 would have the mix try the start again and again.
  if (peerFailed_) return 0;
  // Early, so that most channel rounds get to channels before their kill.
  if (!peer_) return 8;
  return open_.empty() && funded.empty() ? 0 : 12;
}

void CrashChannelMix::step(const std::vector<std::string>& funded, std::mt19937_64& random) {
  if (!peer_) {
    startPeer();
    return;
  }
  if (peerFailed_) return;
  storePeerHeaders();
  // One draw from 0 to 9 serves both choices below. With one channel open and a funded wallet at
  // hand, 0 and 1 open another, 2 and 3 close the picked channel if it was paid through, and the
  // rest pay. With two open, 0 to 3 can all close.
  const std::size_t draw = crashChannelPick(random, 10);
  if (!funded.empty() && (open_.empty() || (draw < 2 && open_.size() < kCrashChannelMaxOpen))) {
    open(funded[crashChannelPick(random, funded.size())], random);
    return;
  }
  if (open_.empty()) return;
  const std::size_t at = crashChannelPick(random, open_.size());
  const OpenChannel& channel = open_[at];
  // Below 4000 sats the channel is closed even if nothing was paid through it. This leaves pay()
  // at least 2000 sats to spend above what the channel must keep.
  const bool spent = channel.clientBalanceSats < 2 * kCrashChannelKeep;
  if (spent || (draw < 4 && channel.payments > 0)) {
    close(at);
  } else {
    pay(at, random);
  }
}

void CrashChannelMix::forgetWallet(const std::string& walletId) {
  std::erase_if(open_, [&walletId](const OpenChannel& channel) { return channel.walletId == walletId; });
}

// Sets peerFailed_ on each way out that leaves no usable peer: the library does not start, an
// event stream is missing, or the wallet is not created. The round then goes on without channels,
// as weight() answers 0 from there on.
void CrashChannelMix::startPeer() {
  try {
    peer_ = std::make_unique<CrashHost>(host_.shared(), crashPeerFolder(host_.folder()));
  } catch (const std::exception&) {
    peerFailed_ = true;
    return;
  }
  auto mainEvents = host_.root().coordinatorEvents();
  auto peerEvents = peer_->root().coordinatorEvents();
  if (!mainEvents || !peerEvents) {
    peerFailed_ = true;
    return;
  }
  // The main side's events are used for carrying messages alone. Its channel lines come from
  // open(), pay() and close(), which report the answers they waited for.
  mainEvents_.emplace(mainEvents->listen([this](const co::CoordinatorEventPtr& e) {
    if (auto message = std::dynamic_pointer_cast<const co::P2PMessageToSendEvent>(e)) {
      carry(true, message->peerId, message->messageType, message->payload);
    }
  }));
  // Nothing here waits for the peer's channel work, so its lines are reported from its events,
  // each with the peer mark in front.
  peerEvents_.emplace(peerEvents->listen([this](const co::CoordinatorEventPtr& e) {
    const std::string mark = std::string(kCrashPeerMark) + " ";
    if (auto message = std::dynamic_pointer_cast<const co::P2PMessageToSendEvent>(e)) {
      carry(false, message->peerId, message->messageType, message->payload);
    } else if (auto request = std::dynamic_pointer_cast<const co::ChannelRequestReceivedEvent>(e)) {
      // The peer takes every channel it is offered.
      auto accept = std::make_shared<co::AcceptChannelCommand>(
          co::AcceptChannelCommandFields{.channelId = request->channelId,
                                         .walletId = crashPeerWalletId(),
                                         .clientPeerId = request->clientPeerId,
                                         .clientPubKey = request->clientPubKey,
                                         .clientAddress = request->clientAddress,
                                         .fundingAmountSats = request->fundingAmountSats,
                                         .lockTimeUnix = request->lockTimeUnix});
      peer_->root().coordinator()->tell(std::move(accept));
    } else if (auto opened = std::dynamic_pointer_cast<const co::ChannelOpenedEvent>(e)) {
      report_(mark + "channel-opened " + opened->walletId + " " + opened->channelId);
    } else if (auto paid = std::dynamic_pointer_cast<const co::ChannelPaymentEvent>(e)) {
      report_(mark + "channel-paid " + paid->walletId + " " + paid->channelId + " " +
              std::to_string(paid->sequenceNumber));
    } else if (auto closed = std::dynamic_pointer_cast<const co::ChannelClosedEvent>(e)) {
      report_(mark + "channel-closed " + closed->walletId + " " + closed->channelId);
    }
  }));
  auto created = peer_->ask<co::WalletCreatedEvent>(std::make_shared<co::CreateWalletCommand>(co::CreateWalletCommandFields{
      .walletId = crashPeerWalletId(),
      .walletName = "Peer wallet",
      .mnemonic = crypto::SecretBytes(crypto::textBytes(crashPeerWalletPhrase())),
      .walletMetadata = ValueMap(Value::map({{"network", Value("regtest")}}).asMap())}));
  if (!created || !created->success) {
    peerFailed_ = true;
    return;
  }
  report_(std::string(kCrashPeerMark) + " wallet " + crashPeerWalletId());
}

// The peer checks a funding's ancestors against headers of its own.
void CrashChannelMix::storePeerHeaders() {
  // peerStoredTip_ starts at -1, so the first call asks from height 0. Once the headers up to 110
  // are stored, the next call asks from 111 and gets an empty list if the chain has not grown.
  const std::vector<ValueMap> maps = wallet::testing::storeHeadersMapsOf(chain_, peerStoredTip_ + 1);
  if (maps.empty()) return;
  auto stored = peer_->ask<co::BlockHeadersStoredEvent>(
      std::make_shared<co::StoreHeadersCommand>(co::StoreHeadersCommandFields{.headers = maps, .source = "app"}));
  // The tip moves only after a successful store, so headers that were not stored are offered again
  // at the next step.
  if (stored && stored->success) peerStoredTip_ = chain_.tipHeight();
}

void CrashChannelMix::open(const std::string& walletId, std::mt19937_64& random) {
  // Gives 10000 to 19000 sats in steps of 1000; a pick of 3 gives 13000. Even the smallest funding
  // is well above the 4000 sats under which step() closes a channel.
  const std::int64_t funding = 10000 + 1000 * static_cast<std::int64_t>(crashChannelPick(random, 10));
  // A week: the restarts and the check, a day later at most, find the
  // channel still within its lifetime.
  auto opened = host_.ask<co::ChannelOpenedEvent>(std::make_shared<co::OpenChannelCommand>(co::OpenChannelCommandFields{
      .walletId = walletId, .serverPeerId = kCrashPeerPeerId, .fundingAmountSats = funding, .durationSeconds = 7 * 86400}));
  if (!opened || opened->channelId.empty()) return;
  // Reported only once the answer is in, because after the kill the check holds the folder to each
  // line that was acknowledged.
  report_("channel-opened " + walletId + " " + opened->channelId);
  open_.push_back(OpenChannel{.walletId = walletId, .channelId = opened->channelId, .clientBalanceSats = funding});
}

void CrashChannelMix::pay(std::size_t at, std::mt19937_64& random) {
  OpenChannel& channel = open_[at];
  const std::int64_t most = channel.clientBalanceSats - kCrashChannelKeep;
  // Picks of 0 to 11 ask for 500 to 3250 sats, cut to what may leave the channel. With a balance
  // of 4500, most is 2500, so a pick of 11 pays 2500; the 2000 left make the next step on this
  // channel a close.
  const std::int64_t amount = std::min<std::int64_t>(most, 500 + 250 * static_cast<std::int64_t>(crashChannelPick(random, 12)));
  auto paid = host_.ask<co::ChannelPaymentEvent>(std::make_shared<co::ChannelPayCommand>(co::ChannelPayCommandFields{
      .channelId = channel.channelId, .walletId = channel.walletId, .amountSats = amount, .description = "crash mix"}));
  // A payment without an answer changes nothing in the entry, so neither the balance nor the
  // payment count gets ahead of what was acknowledged.
  if (!paid) return;
  report_("channel-paid " + channel.walletId + " " + channel.channelId + " " + std::to_string(paid->sequenceNumber));
  // Taken from the answer instead of subtracted here, so the next amount is worked out from the
  // balance the library itself reports.
  channel.clientBalanceSats = paid->newClientBalanceSats;
  ++channel.payments;
}

void CrashChannelMix::close(std::size_t at) {
  // A copy, because the erase destroys the entry and its ids are still needed below. The entry
  // goes before the close is asked for, so a close that gets no answer is not tried a second time.
  const OpenChannel channel = open_[at];
  open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(at));
  auto closed = host_.ask<co::ChannelClosedEvent>(std::make_shared<co::CloseChannelCommand>(
      co::CloseChannelCommandFields{.channelId = channel.channelId, .reason = "crash mix"}));
  if (closed) report_("channel-closed " + channel.walletId + " " + channel.channelId);
  // The peer settles, the settlement reaches this side, and each side
  // records its return leg (the loopback processor is shared).
  Future<void> passing = delay(Duration::seconds(300));
  host_.run(passing);
  host_.settle();
}

void CrashChannelMix::carry(bool fromMain, const std::string& to, const std::string& messageType,
                            const ValueMap& payload) {
  const std::string expected = fromMain ? kCrashPeerPeerId : kCrashMainPeerId;
  // The link has two ends only; a message addressed to another peer id is dropped here.
  if (to != expected) return;
  // Timers that have fired are cleared out on each new message, which keeps the list to the
  // messages still on their way.
  std::erase_if(inFlight_, [](const Timer& timer) { return !timer.isActive(); });
  // startPeer() sets peer_ before it subscribes to either stream, so the pointer is not null when
  // a message of the main side arrives.
  CrashHost* target = fromMain ? peer_.get() : &host_;
  const std::string sender = fromMain ? kCrashMainPeerId : kCrashPeerPeerId;
  auto message = std::make_shared<co::P2PMessageReceived>(
      co::P2PMessageReceivedFields{.senderPeerId = sender, .messageType = messageType, .payload = payload});
  inFlight_.push_back(Timer::oneShot(kCrashChannelLinkDelay, [target, message] {
    try {
      target->root().coordinator()->tellMessage(message);
    } catch (const std::exception&) {
      // A library that stopped takes no messages, as on a network.
    }
  }));
}

// ---- the check ----

namespace {

// A folder's channel events as the check reads them.
struct CrashChannelJournal {
  // Per channel: the type names of its events.
  std::map<std::string, std::set<std::string>> typesOf;
  // Per channel: the highest payment sequence number its events name.
  std::map<std::string, std::int64_t> sequenceOf;
  std::set<std::string> deletedWallets;
};

// Goes through the journal once. A deletion is noted wherever it stands, so it also covers channel
// events that came before it.
CrashChannelJournal crashChannelIndex(const std::vector<runtime::SequencedEvent>& events) {
  CrashChannelJournal journal;
  for (const auto& [event, position] : events) {
    if (event->typeName() == "wallet.deleted") {
      if (auto* aggregate = dynamic_cast<const runtime::AggregateEvent*>(event.get())) {
        journal.deletedWallets.insert(aggregate->aggregateId());
      }
      continue;
    }
    auto* channel = dynamic_cast<const wallet::ChannelEvent*>(event.get());
    if (channel == nullptr) continue;
    journal.typesOf[channel->channelId()].insert(event->typeName());
    if (event->typeName().rfind("channel.payment.", 0) == 0) {
      // The number is read from the event's map, so the payment event types need no cast of their
      // own. One without an integer there adds nothing; for the others the highest starts at 0, so
      // 1, 3, 2 leaves 3.
      const Value map(event->toMap());
      const Value* sequence = map.get("sequenceNumber");
      if (sequence && sequence->isInt()) {
        std::int64_t& highest = journal.sequenceOf[channel->channelId()];
        highest = std::max(highest, sequence->asInt());
      }
    }
  }
  return journal;
}

}  // namespace

std::vector<std::string> checkCrashChannels(db::Database& database, const std::vector<runtime::SequencedEvent>& events,
                                            const std::vector<std::string>& acknowledged) {
  std::vector<std::string> faults;
  const CrashChannelJournal journal = crashChannelIndex(events);
  auto rows = database.collection("PaymentChannelEntity");
  for (const std::string& line : acknowledged) {
    const std::vector<std::string> w = crashWords(line);
    // The words are the kind, the wallet, the channel and, for a payment, its sequence number.
    // Report lines of other kinds are passed over here.
    if (w.size() < 3 || w[0].rfind("channel-", 0) != 0) continue;
    const std::string& kind = w[0];
    const std::string& walletId = w[1];
    const std::string& channelId = w[2];
    if (journal.deletedWallets.count(walletId)) continue;
    auto types = journal.typesOf.find(channelId);
    auto journaled = [&](const char* type) { return types != journal.typesOf.end() && types->second.count(type) > 0; };
    // Looked up by the channel id alone, so a row stored under another wallet is found and
    // reported as such, not as missing.
    const std::optional<db::Row> row = rows.getByIndex("channelId", {db::DbValue(channelId)});
    // A missing row reads "no row", which no accepted state matches, so the state tests below
    // report it without a branch of their own.
    const std::string state = row ? row->text("state") : std::string("no row");
    const std::string what = "acknowledged " + line + ": ";
    if (row && row->text("walletId") != walletId) faults.push_back(what + "the row belongs to " + row->text("walletId"));
    if (kind == "channel-opened") {
      if (!journaled("channel.opened")) faults.push_back(what + "no channel.opened event");
      // The line says only that the channel was opened once; it may have moved on since, so the
      // later states pass as well.
      static const std::set<std::string> opened = {"open", "closing", "closed", "expired"};
      if (!opened.count(state)) faults.push_back(what + "the row reads " + state);
    } else if (kind == "channel-paid" && w.size() == 4) {
      const std::int64_t sequence = std::stoll(w[3]);
      auto reached = journal.sequenceOf.find(channelId);
      const std::int64_t journaledSequence = reached == journal.sequenceOf.end() ? 0 : reached->second;
      // A line for payment 3 is a fault if the journal reaches only 2, while 4 is fine, as a later
      // payment may have been recorded without its line getting out. A channel with no payment
      // events counts as 0.
      if (journaledSequence < sequence) {
        faults.push_back(what + "the journal reaches payment " + std::to_string(journaledSequence));
      }
      const std::int64_t rowSequence = row ? row->integer("latestSequenceNumber") : 0;
      if (rowSequence < sequence) faults.push_back(what + "the row reaches payment " + std::to_string(rowSequence));
    } else if (kind == "channel-closed") {
      // The closing event alone is enough, so the settlement need not have finished; the row's
      // state is judged the same way.
      if (!journaled("channel.closing") && !journaled("channel.closed")) {
        faults.push_back(what + "no channel.closing or channel.closed event");
      }
      if (state != "closing" && state != "closed") faults.push_back(what + "the row reads " + state);
    }
  }
  return faults;
}

}  // namespace qm::testing::crash
