/*
 * Tests steer the scripted partners through cells held by shared_ptr: the rule, the journaled
 * states and the fee quote are filled in by the test and read afresh by the actors at each
 * message. startAdapter() spawns the partners, builds the adapter from their refs and the two
 * streams, and only then starts the coordinator. After that the input helpers push one message,
 * event or clock step and call idle() before they return, so a test can assert on the next line.
 * The output helpers only filter what has piled up in the published events, managerMail and the
 * log, and clear nothing between steps.
 */
#pragma once

// The rig of the channel adapter's tests: the real coordinator on the
// virtual clock owning a ChannelP2PAdapter, with a scripted
// "payment-channel-manager" (answers by rule, records every message and its
// sender), a scripted "arc-actor" (a fee-rate quote or its failure) and a
// recording "wallet-manager". Journaled channel events are fed through two
// streams the test owns (live and replayed); peer messages enter as
// P2PMessageReceived and leave as published P2PMessageToSendEvents.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/logger.h"
#include "runtime/actor_message.h"
#include "wallet/actors/channel_p2p_adapter.h"
#include "wallet/actors/coordinator_test_support.h"
#include "wallet/actors/payment_channel_messages.h"
#include "wallet/chain/arc_messages.h"
#include "wallet/core/channel_events.h"
#include "wallet/core/channel_replies.h"
#include "wallet/core/wallet_manager_messages.h"

namespace qm::wallet::coordinator::testing {

class ChannelAdapterFixture : public CoordinatorFixture {
 protected:
  // The sender is stored with the message because the actor's context names it only while that
  // message is being handled. It may be null for a message told without one.
  struct Mail {
    runtime::MessagePtr message;
    runtime::ActorRefPtr sender;
  };
  // The manager's answer to a message: none for the default answer, a null
  // message for silence.
  using Rule = std::function<std::optional<runtime::MessagePtr>(const runtime::Message&)>;

  // The adapter's logger is opened to every level so that logged() can also find its finest
  // records.
  ChannelAdapterFixture() { Logger::get(ChannelP2PAdapter::kLoggerName).setLevel(Level::ALL); }
  // A test that never called startAdapter() leaves adapter null, hence the check.
  ~ChannelAdapterFixture() override {
    // The adapter outlives this fixture's streams inside the coordinator:
    // its subscriptions end while the streams still exist.
    if (adapter) adapter->dispose();
    // Loggers are looked up by name and shared across the process, so the level set in the
    // constructor is taken back here and does not leak into later tests.
    Logger::get(ChannelP2PAdapter::kLoggerName).setLevel(std::nullopt);
  }

  // The minimum lifetime exceeds the settlement margin by 900 s. All of these run on the virtual
  // clock, so advance(Duration::seconds(30)) passes the longest resend delay without real waiting.
  // Passing std::nullopt to startAdapter() hands the adapter no timing at all.
  static ChannelTiming standardTiming() {
    return ChannelTiming{.settlementMargin = Duration::seconds(1800),
                         .minimumLifetime = Duration::seconds(2700),
                         .resendAfter = Duration::seconds(2),
                         .resendAtMost = Duration::seconds(30),
                         .confirmWithin = Duration::seconds(20)};
  }

  // Spawns the partners and the coordinator with its adapter.
  void startAdapter(std::optional<ChannelTiming> timing = standardTiming()) {
    // The actors capture copies of these pointers and not the fixture, so they never touch a
    // destroyed member. A test may assign *managerRule after the start and the next message obeys
    // it; assigning managerRule itself would leave the actor with the old cell.
    auto mail = managerMail;
    auto rule = managerRule;
    auto states = journaledStates;
    // Running the loop until the spawn completes gives a usable ref, which the adapter's parts
    // need below.
    manager = loop->runUntilComplete(system->spawn("payment-channel-manager", [mail, rule, states] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [mail, rule, states](runtime::testing::ScriptedActor& self, runtime::MessagePtr m) {
            const runtime::ActorRefPtr sender = self.context().sender();
            // Recorded before the rule runs, so a message met with silence still shows up in
            // toManager().
            mail->push_back(Mail{m, sender});
            // An empty std::function throws when called, so the rule is tested first. A rule
            // returning std::nullopt falls through to defaultAnswer(), while one returning a null
            // MessagePtr makes ruled engaged and answer null, and nothing is told.
            std::optional<runtime::MessagePtr> ruled = *rule ? (*rule)(*m) : std::nullopt;
            runtime::MessagePtr answer = ruled ? *ruled : defaultAnswer(*m, *states);
            if (answer && sender) sender->tell(answer);
            return makeReadyFuture();
          });
    }));
    auto quote = feeQuote;
    arc = loop->runUntilComplete(system->spawn("arc-actor", [quote] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [quote](runtime::testing::ScriptedActor& self, runtime::MessagePtr m) {
            const runtime::ActorRefPtr sender = self.context().sender();
            // Other messages get no reply. Setting *feeQuote to null makes the actor silent, and
            // setting it to a failure message sends that instead.
            if (dynamic_cast<const GetFeeRateMessage*>(m.get()) && sender && *quote) sender->tell(*quote);
            return makeReadyFuture();
          });
    }));
    walletManager = recordingPartner("wallet-manager", walletMail);
    adapter = std::make_shared<ChannelP2PAdapter>(ChannelP2PAdapterParts{.arcActor = arc,
                                                                          .channelEvents = live.stream(),
                                                                          .channelManager = manager,
                                                                          .replayedChannelEvents = replayed.stream(),
                                                                          .timing = timing,
                                                                          .walletManager = walletManager});
    // The coordinator gets the same partner refs as the adapter, so whatever either of them sends
    // to the manager lands in the one managerMail. The config must be complete before start().
    config.channelAdapter = adapter;
    config.channelManager = manager;
    config.arcActor = arc;
    config.walletManager = walletManager;
    start();
    listen();
    idle();
  }

  // The answers the manager gives unless the rule gives one: the journaled
  // state (or not found) for a details query, acceptance of an initiation,
  // an acceptance and a payment; silence otherwise.
  static runtime::MessagePtr defaultAnswer(const runtime::Message& m,
                                           const std::map<std::string, std::shared_ptr<FullChannelStateResponse>>& states) {
    // The states come only from journaledStates, which journal() does not fill. After
    // clientChannel("c1") a details query for "c1" is still answered with not found unless the
    // test has put an entry there.
    if (const auto* query = dynamic_cast<const ChannelDetailsQueryMessage*>(&m)) {
      if (auto it = states.find(query->channelId); it != states.end()) return it->second;
      return FullChannelStateResponse::notFound(query->channelId);
    }
    // Only the reply is given and no event is journaled. A test that needs the channel to exist
    // calls clientChannel() itself; the same holds for acceptances with serverChannel() and
    // payments with recordPayment().
    if (const auto* initiate = dynamic_cast<const InitiateChannelMessage*>(&m)) {
      return std::make_shared<ChannelInitiatedResponse>(
          ChannelInitiatedResponseFields{.channelId = initiate->channelId, .success = true});
    }
    if (const auto* accept = dynamic_cast<const AcceptChannelMessage*>(&m)) {
      return std::make_shared<ChannelAcceptedResponse>(
          ChannelAcceptedResponseFields{.channelId = accept->channelId, .success = true});
    }
    if (const auto* pay = dynamic_cast<const RecordPaymentMessage*>(&m)) {
      return std::make_shared<PaymentRecordedResponse>(
          PaymentRecordedResponseFields{.channelId = pay->channelId, .amountSats = pay->amountSats, .success = true});
    }
    // Null reaches the manager's script as silence.
    return nullptr;
  }

  // ---- input ----

  void receive(const std::string& sender, const std::string& type, ValueMap payload) {
    ref->tell(std::make_shared<P2PMessageReceived>(
        P2PMessageReceivedFields{.senderPeerId = sender, .messageType = type, .payload = std::move(payload)}));
    idle();
  }
  void journal(runtime::EventPtr event) {
    live.add(std::move(event));
    idle();
  }
  // Takes the same events as journal() but through the other stream, so a test can tell the
  // adapter's handling of replayed history from that of live events.
  void replay(runtime::EventPtr event) {
    replayed.add(std::move(event));
    idle();
  }
  void request(CoordinatorRequestPtr request) {
    ref->tell(std::move(request));
    idle();
  }
  // Delivers a reply by hand, for instance a late one after the rule kept the manager silent.
  void answer(runtime::MessagePtr message) {
    ref->tell(std::move(message));
    idle();
  }
  void advance(Duration d) {
    loop->advance(d);
    idle();
  }
  // Whole seconds of the virtual clock, with the fraction cut off: 1,999,999 microseconds give 1.
  // Use it to build lock times, as in nowUnix() + 3600.
  std::int64_t nowUnix() const { return runtime::actorNow().microsecondsSinceEpoch() / 1'000'000; }

  // ---- channels as the journal makes them ----

  // A client channel of wallet "wc" with server "peer-s".
  void clientChannel(const std::string& channelId, std::int64_t lockTime = 0, std::int64_t amount = 20'000) {
    // The client's own peer id is left empty. The default lock time is 0, so tests that depend on
    // time pass their own.
    journal(std::make_shared<const wallet::ChannelRequestedEvent>(
        channelId, wallet::ChannelRequestedFields{.walletId = "wc",
                                                  .clientPeerId = "",
                                                  .serverPeerId = "peer-s",
                                                  .clientPubKeyHex = "02c1",
                                                  .clientAddressB58 = "1Client",
                                                  .derivationIndex = 4,
                                                  .fundingAmountSats = BigInt(amount),
                                                  .lockTimeUnix = lockTime}));
  }
  // A server channel of wallet "ws" with client "peer-c".
  void serverChannel(const std::string& channelId, std::int64_t lockTime = 0, std::int64_t amount = 20'000) {
    // Wallet and derivation index differ from those of clientChannel(), so a mix-up between the
    // two sides shows in an assertion.
    journal(std::make_shared<const wallet::ChannelAcceptedEvent>(
        channelId, wallet::ChannelAcceptedFields{.walletId = "ws",
                                                 .clientPeerId = "peer-c",
                                                 .clientPubKeyHex = "02c1",
                                                 .clientAddressB58 = "1Client",
                                                 .serverPubKeyHex = "03s1",
                                                 .serverAddressB58 = "1Server",
                                                 .derivationIndex = 7,
                                                 .fundingAmountSats = BigInt(amount),
                                                 .lockTimeUnix = lockTime}));
  }
  void recordPayment(const std::string& channelId, std::int64_t sequence, std::int64_t amount,
                     std::int64_t clientBalance, std::int64_t serverBalance) {
    // The balances are taken as given and not checked against the amount. The sequence number
    // makes each payment's texts distinct: sequence 2 yields "aa2", "tx2" and the signature "52".
    journal(std::make_shared<const wallet::PaymentRecordedEvent>(
        channelId, wallet::PaymentRecordedFields{.amountSats = BigInt(amount),
                                                 .newClientBalanceSats = BigInt(clientBalance),
                                                 .newServerBalanceSats = BigInt(serverBalance),
                                                 .sequenceNumber = sequence,
                                                 .paymentTxHex = "aa" + std::to_string(sequence),
                                                 .paymentTxId = "tx" + std::to_string(sequence),
                                                 .clientSignatureHex = "5" + std::to_string(sequence)}));
  }

  // ---- output ----

  std::vector<std::shared_ptr<const P2PMessageToSendEvent>> sent(const std::string& type = "") const {
    // An empty type means no filter; otherwise the match is exact and the order of publishing is
    // kept.
    std::vector<std::shared_ptr<const P2PMessageToSendEvent>> out;
    for (const auto& e : eventsOf<P2PMessageToSendEvent>(published)) {
      if (type.empty() || e->messageType == type) out.push_back(e);
    }
    return out;
  }
  template <class T>
  std::vector<std::shared_ptr<const T>> toManager() const {
    std::vector<std::shared_ptr<const T>> out;
    for (const Mail& m : *managerMail) {
      // The cast also accepts classes derived from T, and messages of other types are skipped.
      if (auto t = std::dynamic_pointer_cast<const T>(m.message)) out.push_back(t);
    }
    return out;
  }
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& e : eventsOf<ErrorEvent>(published)) out.push_back(e->error);
    return out;
  }
  // Compares the whole message text, not a part of it. Without a level, a record of any level
  // counts.
  bool logged(const std::string& text, std::optional<Level> level = std::nullopt) const {
    for (const auto& r : log.records()) {
      if (r.message == text && (!level || r.level == *level)) return true;
    }
    return false;
  }
  static std::string textOf(const ValueMap& payload, const char* key) {
    const Value* v = payload.find(key);
    return v != nullptr && v->isText() ? v->asText() : std::string("<none>");
  }
  // Gives -1 for a missing key or a value that is not an integer, so a real -1 in the payload
  // cannot be told apart from absence.
  static std::int64_t intOf(const ValueMap& payload, const char* key) {
    const Value* v = payload.find(key);
    return v != nullptr && v->isInt() ? v->asInt() : -1;
  }

  LogCapture log;
  StreamController<runtime::EventPtr> live;
  StreamController<runtime::EventPtr> replayed;
  std::shared_ptr<std::vector<Mail>> managerMail = std::make_shared<std::vector<Mail>>();
  // Holds an empty function at first, which leaves every answer to defaultAnswer().
  std::shared_ptr<Rule> managerRule = std::make_shared<Rule>();
  std::shared_ptr<std::map<std::string, std::shared_ptr<FullChannelStateResponse>>> journaledStates =
      std::make_shared<std::map<std::string, std::shared_ptr<FullChannelStateResponse>>>();
  // Starts with a usable quote, so tests that do not care about fees need no setup.
  std::shared_ptr<runtime::MessagePtr> feeQuote =
      std::make_shared<runtime::MessagePtr>(std::make_shared<FeeRateQuote>(FeeRate{50, 1000}));
  std::shared_ptr<std::vector<runtime::MessagePtr>> walletMail = std::make_shared<std::vector<runtime::MessagePtr>>();
  runtime::ActorRefPtr manager, arc, walletManager;
  // Null until startAdapter() has run. The coordinator's config shares ownership, so the
  // destructor disposes of the adapter explicitly and does not rely on this pointer going away.
  std::shared_ptr<ChannelP2PAdapter> adapter;
};

}  // namespace qm::wallet::coordinator::testing
