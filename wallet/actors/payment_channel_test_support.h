/*
 * Builds a complete channel environment for each test and offers helpers that drive a channel one
 * protocol step at a time. SetUp starts the actors from the bottom up, because each one receives
 * the references of those before it, and the channel manager comes after its dependencies. The
 * helpers send a message, let the system run until idle and read the recorded reply, so a test
 * reads as plain sequential code. A Channel value carries keys, ids and transactions from one step
 * to the next, and refundSigned and opened chain those steps in their required order. The scripted
 * actors share their rules and recordings with the fixture through shared pointers, so a test can
 * change behaviour while the actors run.
 */
#pragma once

// The rig of the channel manager's tests: one actor system on the virtual
// clock with a client wallet ("wc", the test phrase) and a server wallet
// ("ws", another phrase) behind the real wallet manager, the real journal,
// the wallet and channel projections over the in-memory read model, and the
// channel manager itself. Both sides of a channel run in this one manager
// under two channel ids (the ids never meet in a transaction).
//
// Around it: a scripted "arc-actor" (policy rate, broadcasts answered by a
// replaceable rule, or held until the test answers them), a scripted
// "spv-actor" (answer by rule), a probe in front of the wallet manager that
// records every wallet command and may answer or rewrite one, and an asker
// that records every reply of the manager.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bitcoin/interpreter.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/transaction.h"
#include "runtime/actor_test_util.h"
#include "runtime/message_dispatch.h"
#include "testing/fake_arc_server.h"
#include "testing/regtest_chain.h"
#include "wallet/actors/actors_test_support.h"
#include "wallet/actors/payment_channel_manager_actor.h"
#include "wallet/actors/payment_channel_messages.h"
#include "wallet/chain/arc_actor.h"
#include "wallet/chain/arc_messages.h"
#include "wallet/chain/spv_actor.h"
#include "wallet/chain/spv_messages.h"
#include "wallet/core/channel_events.h"
#include "wallet/core/channel_replies.h"
#include "wallet/core/payment_channel_builder.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/model/beef.h"
#include "wallet/model/merkle_proof.h"
#include "wallet/storage/projections/channel_projection.h"

namespace qm::wallet {

// Reaches the manager's private steps for the tests of the frame.
class PaymentChannelManagerTestPeer {
 public:
  // Passes straight through to the manager's own request, so a test can try the acceptance
  // predicate, the time limit and the label against a target of its choice without a channel.
  static Future<runtime::MessagePtr> request(PaymentChannelManagerActor& manager, runtime::ActorRefPtr target,
                                             runtime::MessagePtr message,
                                             std::function<bool(const runtime::Message&)> accepts, Duration limit,
                                             std::string label) {
    return manager.request(std::move(target), std::move(message), std::move(accepts), limit, std::move(label));
  }
  static std::vector<std::string> beefAncestorTxids(const std::optional<std::string>& hex, const std::string& txid) {
    return PaymentChannelManagerActor::beefAncestorTxids(hex, txid);
  }
  static void putAggregate(PaymentChannelManagerActor& manager, const std::string& channelId,
                           runtime::ActorRefPtr ref) {
    // Inserts the reference or replaces the one already held for this channel, so a test can put
    // its own actor in the aggregate's place.
    manager.aggregates_[channelId] = std::move(ref);
  }

  // ---- payments ----
  // The aggregate of the channel in the manager's table, or null.
  static runtime::ActorRefPtr aggregateOf(const PaymentChannelManagerActor& manager, const std::string& channelId) {
    auto it = manager.aggregates_.find(channelId);
    // Uses find rather than the index operator, which would insert an empty entry for an unknown
    // channel and is not available on a const map.
    return it == manager.aggregates_.end() ? nullptr : it->second;
  }
};

namespace testing {

inline constexpr const char* kServerPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";

// What the scripted ARC actor was asked to broadcast, and who asked.
struct ArcBroadcast {
  std::shared_ptr<const BroadcastTransactionMessage> message;
  // May be null when the message was told without a sender. A test that held the broadcast back
  // answers it later through this reference.
  runtime::ActorRefPtr sender;
};

// What the wallet manager was told, with the sender it carried.
struct WalletMail {
  std::string walletId;
  std::shared_ptr<const WalletCommand> command;
  runtime::ActorRefPtr sender;
};

class PaymentChannelTest : public ActorsTest {
 protected:
  using ArcRule = std::function<runtime::MessagePtr(const BroadcastTransactionMessage&)>;
  using SpvRule = std::function<runtime::MessagePtr(const ValidateCounterpartyTransactionMessage&)>;
  // Answers true when it took the command (then the manager never sees it).
  using WalletHook = std::function<bool(const WalletMail&, const runtime::ActorRefPtr& realManager)>;

  // Loggers are looked up by name and outlive the fixture, so the level set here would carry over
  // into later tests. The destructor clears it again with nullopt.
  PaymentChannelTest() { Logger::get(PaymentChannelManagerActor::kLoggerName).setLevel(Level::ALL); }
  ~PaymentChannelTest() override { Logger::get(PaymentChannelManagerActor::kLoggerName).setLevel(std::nullopt); }

  void SetUp() override {
    startProjection();
    startManager();
    auto channelRows = std::make_shared<ChannelProjection>(readModel);
    // A lambda cannot capture a data member by name, so members are copied into locals first, here
    // and for the actors below. The copies are shared pointers and still refer to the same objects
    // as the fixture.
    auto events = journal;
    channelProjectionRef = run(system->spawn("projection-channel-projection", [channelRows, events] {
      return std::make_shared<runtime::ProjectionActor>(channelRows, events);
    }));
    // Either branch spawns under the same two names, "arc-actor" and "spv-actor", so exactly one
    // set is started. In the real case the scripted rules are not consulted, and broadcasts and
    // spvChecks stay empty.
    if (realChainServices) {
      // The ARC actor on the loopback processor, and the SPV actor over the
      // read model's headers.
      fakeArc = std::make_unique<qm::testing::FakeArcServer>();
      // Gives the loopback processor the same 50 per 1000 rate that the scripted actor quotes by
      // default, so fee amounts agree in both modes.
      fakeArc->setPolicy(Value(kChannelRate.satoshis), Value(kChannelRate.bytes));
      // The real chain actors get managerRef, not the probe. Wallet commands they send themselves
      // therefore do not show up in walletMail.
      const ARCActorOptions arcOptions{.config = ArcServiceConfig::custom(fakeArc->baseUrl()), .storage = readModel,
                                       .walletManager = managerRef};
      arc = run(system->spawn("arc-actor", [arcOptions] { return std::make_shared<ARCActor>(arcOptions); }));
      auto manager = managerRef;
      auto model = readModel;
      spvRef = run(system->spawn("spv-actor", [manager, model] {
        return std::make_shared<SPVActor>(
            SPVActorOptions{.walletManager = manager, .storage = model, .network = "mainnet"});
      }));
    }
    auto rate = feeRate;
    auto rule = arcRule;
    auto seen = broadcasts;
    if (!realChainServices) arc = run(system->spawn("arc-actor", [rate, rule, seen] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [rate, rule, seen](runtime::testing::ScriptedActor& self, runtime::MessagePtr m) {
            const runtime::ActorRefPtr sender = self.context().sender();
            if (dynamic_cast<const GetFeeRateMessage*>(m.get()) && sender) {
              // The box is read on each request, so a test can change the rate between two calls.
              // An empty optional produces a failed quote, which policyRate turns into its
              // feeRateUnavailable error.
              sender->tell(*rate ? std::make_shared<FeeRateQuote>(**rate)
                                 : std::const_pointer_cast<FeeRateQuote>(FeeRateQuote::failed("policy unavailable")));
            } else if (auto b = std::dynamic_pointer_cast<const BroadcastTransactionMessage>(m)) {
              // Recorded before the rule is asked, so a broadcast that the rule leaves unanswered
              // is still on the list with its sender.
              seen->push_back({b, sender});
              // A null answer means that nothing is sent back and the asker keeps waiting. The
              // rule itself must hold a callable, since calling an empty std::function throws.
              if (runtime::MessagePtr answer = (*rule)(*b); answer && sender) sender->tell(answer);
            }
            return makeReadyFuture();
          });
    }));
    auto spv = spvRule;
    auto checks = spvChecks;
    if (!realChainServices) spvRef = run(system->spawn("spv-actor", [spv, checks] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [spv, checks](runtime::testing::ScriptedActor& self, runtime::MessagePtr m) {
            if (auto v = std::dynamic_pointer_cast<const ValidateCounterpartyTransactionMessage>(m)) {
              // As with broadcasts, the check is recorded first, so a test can count validations
              // even when its rule returns null.
              checks->push_back(v);
              const runtime::ActorRefPtr sender = self.context().sender();
              if (runtime::MessagePtr answer = (*spv)(*v); answer && sender) sender->tell(answer);
            }
            return makeReadyFuture();
          });
    }));
    auto mail = walletMail;
    auto hook = walletHook;
    auto real = managerRef;
    walletProbe = run(system->spawn("wallet-probe", [mail, hook, real] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [mail, hook, real](runtime::testing::ScriptedActor& self, runtime::MessagePtr m) {
            const runtime::ActorRefPtr sender = self.context().sender();
            if (const auto* envelope = dynamic_cast<const WalletCommandMessage*>(m.get())) {
              WalletMail entry{envelope->walletId, envelope->command, sender};
              // Recorded before the hook runs, so commands the hook swallows are counted too.
              // Messages that are not wallet commands skip both the recording and the hook.
              mail->push_back(entry);
              // The hook is empty by default, and calling an empty std::function would throw,
              // hence the first test. When the hook returns true, forwarding is its own business,
              // which is why it gets the real manager.
              if (*hook && (*hook)(entry, real)) return makeReadyFuture();
            }
            // Forwards with the original sender, so the wallet manager answers the asking actor
            // directly and the probe does not have to relay replies.
            real->tell(m, sender);
            return makeReadyFuture();
          });
    }));
    asker = run(system->spawn("channel-asker", replies.factory()));
    // Must come after the actors above, because the dependencies copy the references as they are
    // at this moment. A reference not yet spawned would be passed on as null.
    startChannelManager();
    ASSERT_TRUE(createWalletFrom("wc", kTestPhrase));
    ASSERT_TRUE(createWalletFrom("ws", kServerPhrase));
    // Gives the chain its first blocks, from whose coinbases fund takes its coins, starting at
    // number 1.
    chain.mineBlocks(3);
  }

  // The actors stop before the loopback processor goes away.
  void TearDown() override { run(system->shutdown()); }

  // A manager over the rig (the first one, or a new one after a stop).
  void startChannelManager(std::optional<ChannelTiming> timing = standardTiming()) {
    PaymentChannelManagerDependencies deps{.arcActor = arc,
                                           .channelProjection = channelProjectionRef,
                                           .crypto = crypto,
                                           .eventStore = journal,
                                           .headerChain = nullptr,
                                           .addressNetwork = bsv::Network::mainnet,
                                           .spvActor = spvRef,
                                           .readModel = readModel,
                                           .timing = timing,
                                           .walletManager = walletProbe,
                                           .walletProjection = projectionRef};
    auto spawned = run(system->spawnAndGetActor<PaymentChannelManagerActor>(
        PaymentChannelManagerActor::kActorName, [deps] { return std::make_shared<PaymentChannelManagerActor>(deps); }));
    // Keeps the actor object as well as its reference, since the test peer reads private state
    // from the object while messages go through the reference.
    channelManager = spawned.actor;
    channelManagerRef = spawned.ref;
  }
  void stopChannelManager() {
    // Needed before startChannelManager is called again, because the new manager is spawned under
    // the same actor name. channelManager goes on holding the stopped object until that call
    // replaces it.
    run(system->stop(channelManagerRef));
    idle();
  }

  // Durations run on the virtual clock, so waiting 30 seconds costs no real time. The default
  // duration of 3600 seconds in accepted lies 900 seconds above the minimumLifetime of 2700.
  static ChannelTiming standardTiming() {
    return ChannelTiming{.settlementMargin = Duration::seconds(1800),
                         .minimumLifetime = Duration::seconds(2700),
                         .resendAfter = Duration::seconds(2),
                         .resendAtMost = Duration::seconds(30),
                         .confirmWithin = Duration::seconds(20)};
  }

  std::shared_ptr<const WalletCreatedMessage> createWalletFrom(const std::string& walletId, const char* phrase) {
    // The count taken beforehand separates a new answer from older ones. For the second wallet it
    // is 1, so one more message must arrive, or the result is null and not the first wallet's
    // message.
    const std::size_t before = inbox.of<WalletCreatedMessage>().size();
    send(std::make_shared<CreateWalletMessage>(CreateWalletMessageFields{
        .walletId = walletId,
        .walletName = "Wallet " + walletId,
        .mnemonic = secret(phrase),
        .walletMetadata = Value::map({{"network", "mainnet"}})}));
    auto created = inbox.of<WalletCreatedMessage>();
    return created.size() > before ? created.back() : nullptr;
  }

  // Tells the manager `message` from the asker and runs until idle; the
  // manager's last reply of type T since then, or null.
  template <class T>
  std::shared_ptr<const T> ask(runtime::MessagePtr message) {
    // Marks where the replies to this message begin, so an earlier reply of type T cannot be
    // mistaken for the answer. Replies of other types after the mark stay in the list but are
    // passed over.
    const std::size_t before = replies.messages.size();
    channelManagerRef->tell(std::move(message), asker);
    idle();
    std::shared_ptr<const T> last;
    for (std::size_t i = before; i < replies.messages.size(); ++i) {
      if (auto t = std::dynamic_pointer_cast<const T>(replies.messages[i])) last = t;
    }
    return last;
  }
  // The argument must be an earlier size of the same list. With 5 noted before and 8 replies now
  // the result is 3; a larger argument would wrap around, since the type is unsigned.
  std::size_t repliesSince(std::size_t before) const { return replies.messages.size() - before; }

  // This is a real query to the manager, so its answer is added to replies too. A test that counts
  // with repliesSince has to allow for it.
  std::shared_ptr<const FullChannelStateResponse> details(const std::string& channelId) {
    return ask<FullChannelStateResponse>(
        std::make_shared<ChannelDetailsQueryMessage>(ChannelDetailsQueryMessageFields{.channelId = channelId}));
  }
  // Comparing this number before and after a step shows whether the step journaled anything for
  // the channel. An event count of one type alone would miss events of other types.
  std::int64_t channelJournal(const std::string& channelId) {
    return run(journal->getHighestSequenceNumber("PaymentChannel_" + channelId));
  }
  template <class E>
  std::vector<std::shared_ptr<const E>> channelEvents(const std::string& channelId) {
    std::vector<std::shared_ptr<const E>> out;
    for (const auto& event : run(journal->getEvents("PaymentChannel_" + channelId, 0))) {
      // Events of other types are skipped and the journal's order is kept, so back() is the latest
      // event of type E.
      if (auto e = std::dynamic_pointer_cast<const E>(event)) out.push_back(e);
    }
    return out;
  }
  // Passing an earlier walletMail size as from limits the count to commands sent since then. The
  // class name must match in full.
  std::size_t walletCommands(const std::string& type, std::size_t from = 0) const {
    std::size_t n = 0;
    for (std::size_t i = from; i < walletMail->size(); ++i) {
      if (runtime::messageClassName(*(*walletMail)[i].command) == type) ++n;
    }
    return n;
  }
  // Looks only at records of the channel manager's logger. A given level has to match exactly and
  // is not a lower bound, so asking for a warning does not find an error.
  bool logged(const std::string& fragment, std::optional<Level> level = std::nullopt) const {
    for (const auto& r : capture.records()) {
      if (r.loggerName == PaymentChannelManagerActor::kLoggerName && (!level || r.level == *level) &&
          r.message.find(fragment) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  // Integer division drops the fraction: 1,999,999 microseconds give 1 second. The time comes from
  // the loop's clock, so it moves with the test.
  std::int64_t nowUnix() const { return loopNow().microsecondsSinceEpoch() / 1'000'000; }

  // A fresh receive address of the wallet.
  std::string newAddress(const std::string& walletId) {
    command(walletId, std::make_shared<GenerateAddressCommand>(walletId));
    return inbox.of<AddressGeneratedResponse>().back()->address;
  }

  // Pays `amount` to a fresh address of the wallet in a mined transaction;
  // the wallet holds the coin as confirmed and the read model its proof.
  void fund(const std::string& walletId, std::int64_t amount) {
    const std::string address = newAddress(walletId);
    const bsv::Script lock = bsv::Address::fromString(address).lockingScript();
    // Each call takes the next coinbase, so no two fundings spend the same coin. The payment is
    // the only output passed in, which is why the wallet is told vout 0 below.
    const bsv::Transaction tx = chain.spend({chain.coinbaseCoin(nextCoinbase++)}, qm::testing::RegtestChain::key(1),
                                            {bsv::TxOutput{static_cast<std::uint64_t>(amount), lock}});
    // The transaction has to be mined before its merkle path can be taken, because the path and
    // its block height come from the block that holds it.
    chain.mine();
    // Stores the headers from height 0 up to the tip, including the block just mined. Headers from
    // earlier calls are stored again.
    for (std::int64_t h = 0; h <= chain.tipHeight(); ++h) run(readModel->storeBlockHeader(chain.at(h).header, h));
    const std::string txid = tx.txid();
    const BUMP bump = chain.bump(txid);
    run(readModel->storeAncestorTransaction(txid, tx.toHex()));
    run(readModel->storeMerkleProof(txid, MerkleProof(chain.at(bump.blockHeight()).hash, bump.blockHeight(),
                                                      {bump.toHex()}, chain.indexInBlock(txid),
                                                      MerkleProofStatus::verified, txid)));
    // Sent last, after the read model holds the headers, the transaction and its proof, so the
    // coin is not available to spend before its ancestry can be looked up.
    command(walletId, std::make_shared<ReceiveUTXOCommand>(
                          walletId, ReceiveUTXOFields{.txid = txid,
                                                      .vout = 0,
                                                      .satoshis = amount,
                                                      .scriptPubKey = lock.toHex(),
                                                      .address = address,
                                                      .blockHeight = bump.blockHeight(),
                                                      .confirmations = 1,
                                                      .initialStatus = UTXOStatus::available}));
    idle();
  }

  // ---- the two sides of one channel, step by step ----

  struct Channel {
    std::string client = {};  // the client's channel id
    std::string server = {};  // the server's channel id
    BigInt amount = {};
    std::int64_t lockTime = 0;
    std::string clientPubKey = {}, clientAddress = {}, serverPubKey = {}, serverAddress = {};
    std::string fundingTxId = {}, fundingTxHex = {};
    std::int64_t fundingOutputIndex = 0;
    std::int64_t fundingInputSats = 0;
    std::string refundTxHex = {};
    std::string clientBeefHex = {};
  };

  // Initiated by the client, accepted by the server, acceptance recorded.
  Channel accepted(const std::string& name, std::int64_t amount = 20'000, std::int64_t duration = 3600) {
    Channel c{.client = "ch-" + name + "-client", .server = "ch-" + name + "-server", .amount = BigInt(amount)};
    auto initiated = ask<ChannelInitiatedResponse>(std::make_shared<InitiateChannelMessage>(
        InitiateChannelMessageFields{.channelId = c.client, .walletId = "wc", .serverPeerId = "peer-server",
                                     .fundingAmountSats = c.amount, .durationSeconds = duration}));
    // The check is an EXPECT because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns a Channel. A failed step is reported and the helper
    // carries on.
    EXPECT_TRUE(initiated && initiated->success) << (initiated ? initiated->error.value_or("") : "no reply");
    auto client = details(c.client);
    c.clientPubKey = client->clientPubKeyHex.value_or("");
    c.clientAddress = client->clientAddressB58.value_or("");
    // The client's manager sets the lock time, and the same value is handed to the server below,
    // so both sides work with one deadline.
    c.lockTime = client->lockTimeUnix.value_or(0);
    auto accept = ask<ChannelAcceptedResponse>(std::make_shared<AcceptChannelMessage>(AcceptChannelMessageFields{
        .channelId = c.server, .walletId = "ws", .clientPeerId = "peer-client", .clientPubKey = c.clientPubKey,
        .clientAddress = c.clientAddress, .fundingAmountSats = c.amount, .lockTimeUnix = c.lockTime}));
    EXPECT_TRUE(accept && accept->success) << (accept ? accept->error.value_or("") : "no reply");
    auto server = details(c.server);
    c.serverPubKey = server->serverPubKeyHex.value_or("");
    c.serverAddress = server->serverAddressB58.value_or("");
    // Closes the exchange: the server's key and address go back to the client, which needs them
    // before the funding script for both keys can be built.
    auto recorded = ask<ServerAcceptanceRecordedResponse>(std::make_shared<RecordServerAcceptanceMessage>(
        RecordServerAcceptanceMessageFields{.channelId = c.client, .serverPubKey = c.serverPubKey,
                                            .serverAddress = c.serverAddress}));
    EXPECT_TRUE(recorded && recorded->success) << (recorded ? recorded->error.value_or("") : "no reply");
    return c;
  }

  // The client's wallet builds and signs the funding transaction.
  void buildFunding(Channel& c) {
    send(std::make_shared<WalletCommandMessage>(
        "wc", std::make_shared<BuildFundingTransactionCommand>(
                  "wc", BuildFundingTransactionFields{.correlationId = c.client, .channelId = c.client,
                                                      .clientPubKey = c.clientPubKey, .serverPubKey = c.serverPubKey,
                                                      .fundingAmountSats = c.amount.toInt64(),
                                                      .changeAddress = c.clientAddress, .feeRate = kChannelRate})));
    auto built = inbox.of<FundingTransactionBuiltResponse>();
    // An ASSERT leaves only this helper, not the one that called it. When it fails the funding
    // fields of the Channel keep their old values.
    ASSERT_FALSE(built.empty());
    ASSERT_TRUE(built.back()->success) << built.back()->error.value_or("");
    c.fundingTxId = built.back()->fundingTxId;
    c.fundingTxHex = built.back()->fundingTxHex;
    c.fundingOutputIndex = built.back()->fundingOutputIndex;
    c.fundingInputSats = built.back()->totalInputSats;
  }

  std::shared_ptr<const RefundTransactionBuiltResponse> buildRefund(Channel& c) {
    auto built = ask<RefundTransactionBuiltResponse>(std::make_shared<BuildRefundTransactionMessage>(
        BuildRefundTransactionMessageFields{.channelId = c.client, .walletId = "wc", .fundingTxId = c.fundingTxId,
                                            .fundingOutputIndex = c.fundingOutputIndex, .fundingAmountSats = c.amount,
                                            .clientPubKey = c.clientPubKey, .clientAddress = c.clientAddress,
                                            .serverPubKey = c.serverPubKey, .lockTimeUnix = c.lockTime,
                                            .fundingTxHex = c.fundingTxHex, .totalInputSats = c.fundingInputSats}));
    // The hex is stored only on success, and the reply is returned either way, so a test can
    // examine a refusal while the Channel keeps its earlier refund.
    if (built && built->success) c.refundTxHex = built->refundTxHex;
    return built;
  }

  // Speaks to the server's channel id but passes the client's refund and funding. Without a
  // walletId the field stays unset.
  std::shared_ptr<const RefundTransactionSignedResponse> signRefundOnServer(
      const Channel& c, std::optional<std::string> walletId = std::nullopt) {
    return ask<RefundTransactionSignedResponse>(std::make_shared<SignRefundTransactionMessage>(
        SignRefundTransactionMessageFields{.channelId = c.server, .walletId = std::move(walletId),
                                           .refundTxHex = c.refundTxHex, .fundingTxId = c.fundingTxId,
                                           .fundingOutputIndex = c.fundingOutputIndex,
                                           .fundingTxHex = c.fundingTxHex}));
  }

  // The server's journaled signature on the client's refund.
  std::string serverRefundSignature(const Channel& c) {
    // Reads the journal rather than a reply, so what the client receives is what the server really
    // persisted. The latest event wins, and with no event the result is an empty string.
    auto countersigned = channelEvents<RefundCountersignedEvent>(c.server);
    return countersigned.empty() ? std::string() : countersigned.back()->serverSignatureHex;
  }

  std::shared_ptr<const RefundSignatureRecordedResponse> recordRefundSignature(const Channel& c) {
    return ask<RefundSignatureRecordedResponse>(std::make_shared<RecordRefundSignatureMessage>(
        RecordRefundSignatureMessageFields{.channelId = c.client, .serverSignatureHex = serverRefundSignature(c)}));
  }

  // Accepted, funded, refund built, countersigned and completed: the client
  // is "refundSigned" and may broadcast.
  Channel refundSigned(const std::string& name, std::int64_t amount = 20'000) {
    // The coin must be in the wallet before buildFunding runs. For 20,000 satoshis it is 25,000,
    // and at 50 satoshis per 1000 bytes the extra 5,000 would pay for 100,000 bytes, far more than
    // these transactions need.
    fund("wc", amount + 5'000);
    Channel c = accepted(name, amount);
    buildFunding(c);
    auto built = buildRefund(c);
    EXPECT_TRUE(built && built->success) << (built ? built->error.value_or("") : "no reply");
    auto signedByServer = signRefundOnServer(c);
    EXPECT_TRUE(signedByServer && signedByServer->success)
        << (signedByServer ? signedByServer->error.value_or("") : "no reply");
    // The refund is completed before any caller can go on to openClient, so in this sequence the
    // client holds a countersigned refund before its funding is broadcast.
    auto recorded = recordRefundSignature(c);
    EXPECT_TRUE(recorded && recorded->success) << (recorded ? recorded->error.value_or("") : "no reply");
    return c;
  }

  std::shared_ptr<const ChannelOpenedResponse> openClient(const Channel& c) {
    return ask<ChannelOpenedResponse>(std::make_shared<OpenChannelMessage>(
        OpenChannelMessageFields{.channelId = c.client, .fundingTxId = c.fundingTxId,
                                 .fundingOutputIndex = c.fundingOutputIndex, .fundingTxHex = c.fundingTxHex}));
  }
  // The BEEF has no default, so each test says what the server gets, nullopt included. txHex
  // replaces the channel's own funding transaction while the funding id and output index stay the
  // same.
  std::shared_ptr<const ChannelOpenedResponse> openServer(const Channel& c, std::optional<std::string> beefHex,
                                                          std::optional<std::string> txHex = std::nullopt) {
    return ask<ChannelOpenedResponse>(std::make_shared<OpenChannelMessage>(OpenChannelMessageFields{
        .channelId = c.server, .fundingTxId = c.fundingTxId, .fundingOutputIndex = c.fundingOutputIndex,
        .fundingTxHex = txHex.value_or(c.fundingTxHex), .fundingBeefHex = std::move(beefHex)}));
  }
  // The index argument lets a test report an output other than the one the client funded. Left
  // out, the Channel's own index is sent.
  std::shared_ptr<const ServerOpenRecordedResponse> recordServerOpened(const Channel& c,
                                                                       std::optional<std::int64_t> index = {}) {
    return ask<ServerOpenRecordedResponse>(std::make_shared<RecordServerOpenedMessage>(
        RecordServerOpenedMessageFields{.channelId = c.client, .fundingTxId = c.fundingTxId,
                                        .fundingOutputIndex = index.value_or(c.fundingOutputIndex)}));
  }

  // Both sides open: the client broadcast its funding, the server verified
  // it and opened, and the client recorded the server's open.
  Channel opened(const std::string& name, std::int64_t amount = 20'000) {
    Channel c = refundSigned(name, amount);
    auto client = openClient(c);
    EXPECT_TRUE(client && client->success) << (client ? client->error.value_or("") : "no reply");
    // Read only after openClient has succeeded, since the client's details carry the BEEF that the
    // server is to verify. If there is none, the server is passed an empty string, not nullopt.
    c.clientBeefHex = details(c.client)->fundingBeefHex.value_or("");
    auto server = openServer(c, c.clientBeefHex);
    EXPECT_TRUE(server && server->success) << (server ? server->error.value_or("") : "no reply");
    auto recorded = recordServerOpened(c);
    EXPECT_TRUE(recorded && recorded->success) << (recorded ? recorded->error.value_or("") : "no reply");
    return c;
  }

  // The transaction spends the channel's funding output under the script
  // interpreter's wallet rules.
  static bool spendsFunding(const Channel& c, const std::string& spendHex) {
    const bsv::Transaction funding = bsv::Transaction::fromHex(c.fundingTxHex);
    const bsv::Transaction spend = bsv::Transaction::fromHex(spendHex);
    // Checks input 0 of the spend against the funding output, whose script and amount both enter
    // into the signature check. The stored output index is used without a range check, so the
    // Channel must have been funded.
    return bsv::verifySpend(spend, 0, funding.outputs[static_cast<std::size_t>(c.fundingOutputIndex)]) ==
           bsv::ScriptError::kOk;
  }

  static runtime::MessagePtr seenOnNetwork(const BroadcastTransactionMessage& b) {
    // Repeats the txid of the broadcast, so the answer belongs to the transaction that was sent.
    // validSpv does the same for a validation.
    return std::make_shared<BroadcastSuccessMessage>(b.txid, "SEEN_ON_NETWORK");
  }
  static runtime::MessagePtr validSpv(const ValidateCounterpartyTransactionMessage& v) {
    return std::make_shared<SPVValidationResult>(true, v.txid);
  }

  // Shared by the scripted quote, the loopback processor and buildFunding, so wallet and manager
  // calculate fees from one rate.
  static inline const FeeRate kChannelRate{50, 1000};

  // Set by a test's constructor: the real ARC actor on a loopback processor
  // and the real SPV actor instead of the scripted ones.
  bool realChainServices = false;
  std::unique_ptr<qm::testing::FakeArcServer> fakeArc;
  qm::testing::RegtestChain chain;
  std::int64_t nextCoinbase = 1;
  // The actors hold this same box. After SetUp a test must assign through the pointer, as in
  // *feeRate = std::nullopt; giving the member a new pointer would leave the actors with the old
  // box. The same goes for the rules and the hook below.
  std::shared_ptr<std::optional<FeeRate>> feeRate = std::make_shared<std::optional<FeeRate>>(kChannelRate);
  std::shared_ptr<ArcRule> arcRule = std::make_shared<ArcRule>(&seenOnNetwork);
  std::shared_ptr<std::vector<ArcBroadcast>> broadcasts = std::make_shared<std::vector<ArcBroadcast>>();
  std::shared_ptr<SpvRule> spvRule = std::make_shared<SpvRule>(&validSpv);
  std::shared_ptr<std::vector<std::shared_ptr<const ValidateCounterpartyTransactionMessage>>> spvChecks =
      std::make_shared<std::vector<std::shared_ptr<const ValidateCounterpartyTransactionMessage>>>();
  std::shared_ptr<std::vector<WalletMail>> walletMail = std::make_shared<std::vector<WalletMail>>();
  std::shared_ptr<WalletHook> walletHook = std::make_shared<WalletHook>();
  // Holds what the asker receives from the channel manager, apart from inbox, where the answers to
  // the helpers' wallet requests are read.
  Inbox replies;
  std::shared_ptr<runtime::LocalActorRef> channelProjectionRef, arc, spvRef, walletProbe, asker, channelManagerRef;
  std::shared_ptr<PaymentChannelManagerActor> channelManager;
};

}  // namespace testing
}  // namespace qm::wallet
