/*
 * A call made through the rig goes through the real tools, which read the policy, write the log
 * entry and open a question where the rules ask for one. A payment then passes the holding
 * environment and ends in the fake one, where a test scripts outcomes and reads what was paid. The
 * policies, call log and drafts share one configuration database, so a changed policy or a written
 * entry is seen by the next call. The virtual clock moves when the test drives the loop, so a test
 * sets its holds and failures first, then runs or advances the loop, then checks.
 */
#pragma once

// Test rig of the paying tools: the real tools, call log, drafts, policies
// and approvals on a configuration database in a temporary folder, over the
// scripted agent environment on the virtual loop. The environment can hold
// payments until the test releases them and can fail the payment path; the
// call log can fail its writes.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/agent/agent_access_service.h"
#include "app/agent/agent_approvals.h"
#include "app/agent/agent_call_log.h"
#include "app/agent/agent_drafts.h"
#include "app/agent/agent_environment.h"
#include "app/agent/agent_tools.h"
#include "app/models/agent_call.h"
#include "app/models/agent_draft.h"
#include "app/models/app_db_test_support.h"
#include "app/models/db_schemas.h"
#include "app/services/secure_storage_service.h"
#include "app/services/wallet_policy_service.h"
#include "platform/async/future.h"
#include "platform/db/collection.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/value.h"
#include "testing/fake_agent_environment.h"

namespace qm::app::agent::pay_rig {

// The scripted environment, with payments that can be held or fail.
class HoldingEnvironment final : public AgentEnvironment {
 public:
  explicit HoldingEnvironment(std::shared_ptr<qm::testing::FakeAgentEnvironment> fake) : fake_(std::move(fake)) {}

  // While set, every payment waits until `release` is called.
  bool hold = false;
  // Each payment takes the first text, if any, and throws it instead of
  // paying.
  std::deque<std::string> payThrows;
  // Payments that reached the environment (held ones included).
  int payCalls = 0;

  // A resumed payment can let the next one start, and with `hold` still set that one adds its own
  // gate to `held_`. Walking a list that was moved out keeps that push from invalidating the loop;
  // the new gate then waits for another `release`. The flag itself is left as it was.
  void release() {
    auto waiting = std::move(held_);
    held_.clear();
    for (auto& c : waiting) c.complete();
  }
  std::size_t heldCount() const { return held_.size(); }

  std::string network() const override { return fake_->network(); }
  Future<std::optional<WalletInfo>> wallet(std::string walletId) override { return fake_->wallet(walletId); }
  WalletHistoryState history(const std::string& walletId) const override { return fake_->history(walletId); }
  Future<std::vector<std::string>> walletIds() override { return fake_->walletIds(); }
  Future<std::vector<TransactionInfo>> payments(std::string walletId) override { return fake_->payments(walletId); }
  Future<std::vector<Contact>> contacts() override { return fake_->contacts(); }
  Future<std::optional<std::string>> paymentNote(std::string txid) override { return fake_->paymentNote(txid); }
  Future<std::optional<std::string>> paymentLink(std::optional<std::int64_t> amountSats, std::optional<std::string> note,
                                                 std::string ref, std::string walletId) override {
    return fake_->paymentLink(amountSats, note, ref, walletId);
  }
  // The call is counted before the gate and the scripted failure is looked up after it. A text
  // pushed while a payment is held therefore still makes that payment throw, and a payment that
  // throws has been counted but is not recorded by the fake.
  Future<AgentPayOutcome> payPeer(std::int64_t amountSats, std::optional<std::string> note, std::string peerId,
                                  std::optional<std::string> toWallet, std::string walletId) override {
    ++payCalls;
    auto gate = gate_();
    co_await gate;
    throwIfAsked();
    auto paying = fake_->payPeer(amountSats, note, peerId, toWallet, walletId);
    co_return co_await paying;
  }
  Future<AgentPayOutcome> payKey(std::int64_t amountSats, std::string key, std::optional<std::string> note,
                                 std::string walletId) override {
    ++payCalls;
    auto gate = gate_();
    co_await gate;
    throwIfAsked();
    auto paying = fake_->payKey(amountSats, key, note, walletId);
    co_return co_await paying;
  }

 private:
  // Takes one text off the queue for each payment, so a single pushed text breaks a single payment
  // and the next goes through. The error reaches an answer text with "Bad state: " in front.
  void throwIfAsked() {
    if (payThrows.empty()) return;
    std::string text = std::move(payThrows.front());
    payThrows.pop_front();
    throw StateError(text);
  }
  // Returns a finished future when nothing is held, so the payment goes straight on. Otherwise the
  // completer stored in `held_` is a copy sharing its state with `c`, which is how `release` wakes
  // the future returned here.
  Future<void> gate_() {
    if (!hold) return makeReadyFuture();
    Completer<void> c;
    held_.push_back(c);
    return c.future();
  }
  std::shared_ptr<qm::testing::FakeAgentEnvironment> fake_;
  std::vector<Completer<void>> held_;
};

// A call log whose writes fail while `fail` is set.
class FailingCallLog final : public AgentCallLog {
 public:
  using AgentCallLog::AgentCallLog;
  bool fail = false;

 protected:
  // Throws before the base class writes, so a failed write leaves the stored entry at its earlier
  // stage.
  void writeCall(const db::Collection<AgentCall>& collection, AgentCall& call) override {
    if (fail) throw StateError("the call log cannot be written");
    AgentCallLog::writeCall(collection, call);
  }
};

// Builds a key of 32 equal bytes, so the same fill gives the same peer text in any test. peerOf(1)
// is Alice's peer and peerOf(2) is Bob's, even where no rig exists yet.
inline std::string peerOf(std::uint8_t fill) {
  crypto::Bytes32 key{};
  key.fill(fill);
  return p2p::PeerId::fromEd25519PublicKey(key).toText();
}

// The members are built in the order they are declared, and later ones take earlier ones:
// `keychain` needs `secure`, `policies`, `calls` and `drafts` need `configDb`, and `env` needs
// `fake`. Reordering them would pass members that are not built yet.
class PayRig : public app::testing::AppDbFixture {
 public:
  static constexpr const char* kWallet = "agent-w";
  // Above the daily limit of 50000 that the tests expect, so a refusal comes from a limit and not
  // from missing funds unless a test lowers the amount.
  static constexpr std::int64_t kSpendable = 100000;

  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  host::InMemorySecureStorage secure;
  std::shared_ptr<SecureStorageService> keychain = std::make_shared<SecureStorageService>(secure);
  std::shared_ptr<db::Database> configDb = open("ardentil_config", configSchemas());
  WalletPolicyService policies{configDb};
  std::shared_ptr<qm::testing::FakeAgentEnvironment> fake = std::make_shared<qm::testing::FakeAgentEnvironment>();
  std::shared_ptr<HoldingEnvironment> env = std::make_shared<HoldingEnvironment>(fake);
  std::shared_ptr<FailingCallLog> calls = std::make_shared<FailingCallLog>(configDb);
  std::shared_ptr<AgentDrafts> drafts = std::make_shared<AgentDrafts>(configDb);
  std::shared_ptr<AgentApprovals> approvals = AgentApprovals::create();
  std::shared_ptr<AgentAccessService> access;
  std::shared_ptr<AgentTools> tools;

  const std::string alicePeer = peerOf(1);
  const std::string bobPeer = peerOf(2);
  AgentClient payer{"c_pay000001", "Claude", AgentAccess::pay};
  AgentClient preparer{"c_prep00001", "Helper", AgentAccess::prepare};
  AgentClient reader{"c_read00001", "Reader", AgentAccess::read};

  PayRig() {
    fake->currentNetwork = "main";
    fake->wallets.push_back(qm::testing::FakeAgentEnvironment::walletOf(kWallet, "Agent", kSpendable));
    fake->contactList.push_back(qm::testing::FakeAgentEnvironment::contactOf("alice", alicePeer, "Alice"));
    fake->contactList.push_back(qm::testing::FakeAgentEnvironment::contactOf("bob", bobPeer, "Bob"));
    // The default limits, but no question for a first payment, so small
    // payments go through at once unless a case asks otherwise.
    setPolicy([](WalletPolicy& p) { p.askFirstPayment = false; });
    // The lambda holds its own shared handle to the database instead of the rig, and makes a
    // policy service over it whenever it is called.
    auto db = configDb;
    access = AgentAccessService::create([db] { return WalletPolicyService(db); },
                                        DeviceAgentAccessStore(preferences, keychain),
                                        [this](AgentAccessService&) { return std::static_pointer_cast<AgentToolCalls>(tools); });
    run(access->load());
    run(access->setWallet(kWallet));
    AgentTools::Services s{env, access.get(), policies, calls, drafts, nullptr, approvals};
    tools = AgentTools::create(std::move(s));
  }
  // The order matters: the questions are answered and the held payments released first, then the
  // loop lets those calls finish while the members they use still exist, and access is disposed
  // last.
  ~PayRig() {
    // Let every waiting question end, so no frame outlives the rig.
    for (auto& r : approvals->pending()) r->answer(AgentApprovalAnswer::no);
    env->release();
    loop().runUntilIdle();
    access->dispose();
  }

  // Drives the virtual loop until the future ends, moving virtual time as needed: a call that
  // waits 30 seconds for the owner moves the clock by 30 seconds.
  template <class T>
  T run(Future<T> f) {
    return loop().runUntilComplete(f);
  }
  void run(Future<void> f) { loop().runUntilComplete(f); }

  WalletPolicy policy() { return *run(policies.policyFor(kWallet)); }
  // Starts from the stored policy, or the defaults if there is none, so successive changes add up
  // and the constructor's `askFirstPayment` setting survives. The wallet id and kind are set
  // before `change` runs, which lets a test override them, for example with the kind "everyday".
  void setPolicy(const std::function<void(WalletPolicy&)>& change) {
    WalletPolicy p = run(policies.policyFor(kWallet)).value_or(WalletPolicy{});
    p.walletId = kWallet;
    p.kind = "agent";
    change(p);
    run(policies.save(p));
  }
  void setSpendable(std::int64_t sats) { fake->findWallet(kWallet)->availableSats = BigInt(sats); }

  Future<AgentToolResult> call(const AgentClient& client, const std::string& tool, Value arguments) {
    return tools->call(client, tool, std::move(arguments));
  }
  AgentToolResult callNow(const AgentClient& client, const std::string& tool, Value arguments) {
    return run(call(client, tool, std::move(arguments)));
  }
  // Without `waitSeconds` the argument is left out altogether, so the tool's own default wait
  // applies; 0 is sent as a real value.
  static Value payArgs(const std::string& to, std::int64_t amount, const std::string& requestId,
                       std::optional<std::int64_t> waitSeconds = std::nullopt) {
    ValueMapBuilder b;
    b.set("to", to);
    b.set("amount_sats", amount);
    b.set("reason", "for the coffee beans");
    b.set("request_id", requestId);
    if (waitSeconds) b.set("wait_seconds", *waitSeconds);
    return std::move(b).buildValue();
  }

  // The wallet's call-log entries, newest first.
  std::vector<AgentCall> entries() { return run(calls->recent(1000, std::string(kWallet))); }
  // The one pay entry of a request id.
  std::optional<AgentCall> entryOf(const std::string& requestId) {
    return run(calls->latestForRequest(kWallet, requestId));
  }
  // Gives the first question nobody has answered, or null. Answered ones that are still listed are
  // passed over.
  std::shared_ptr<AgentApprovalRequest> waitingQuestion() {
    for (auto& r : approvals->pending()) {
      if (!r->answered()) return r;
    }
    return nullptr;
  }
};

}  // namespace qm::app::agent::pay_rig
