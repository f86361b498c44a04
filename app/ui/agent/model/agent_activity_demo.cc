/*
 * Builds sample agent calls and a wallet policy in memory, without touching a database. The small
 * helpers fill in the fields that calls share and encode payees and checks to the text form a call
 * stores. agentActivityCalls() places hand-written calls at offsets from the given time, and
 * agentActivityBulk() generates any number of calls from a repeating pattern. The figures depend
 * on one another: amounts, check reasons and policy limits quote the same sums, so changing one
 * amount can make the text of another call untrue.
 */
#include "app/ui/agent/model/agent_activity_demo.h"

#include <optional>
#include <utility>

#include "app/agent/agent_check.h"
#include "app/agent/agent_payee.h"

namespace qm::ui::demo {

namespace agent_activity_demo_detail {

struct Agent {
  const char* id;
  const char* name;
};

const Agent kHelper{"rh7Kq2mZpX1", "Research Helper"};
const Agent kCodex{"cx9Wn4bTq0e", "codex"};
const Agent kDesk{"cd3Lm8sVa2y", "Claude Desktop"};

// Fills the fields that every call here has. The wallet is fixed to kAgentWalletId, the same id
// the policy carries, so that calls and limits belong together. Amount, payee, check and
// transaction id stay unset until the caller adds them.
app::AgentCall call(const Agent& agent, const DateTime& at, std::string tool, app::AgentCallResult result,
                    std::string summary) {
  app::AgentCall c;
  c.at = at;
  c.clientId = agent.id;
  c.clientName = agent.name;
  c.walletId = kAgentWalletId;
  c.tool = std::move(tool);
  c.setResult(result);
  c.summary = std::move(summary);
  return c;
}

std::string contactPayee(const std::string& name, const std::string& peer) {
  app::agent::AgentPayee payee;
  payee.kind = app::agent::AgentPayeeKind::contact;
  payee.id = peer;
  payee.contact = name;
  return payee.encode();
}

// Unlike contactPayee(), this sets no contact name, because a bare key stands for nobody in the
// contacts.
std::string keyPayee(const std::string& key) {
  app::agent::AgentPayee payee;
  payee.kind = app::agent::AgentPayeeKind::paymentKey;
  payee.id = key;
  return payee.encode();
}

// Covers checks that need only a kind and a spend reason. Checks with draft or limit figures are
// built in place by the calls that carry them.
std::string check(app::agent::AgentCheckKind kind, std::optional<app::SpendReason> why = std::nullopt) {
  app::agent::AgentCheck c;
  c.kind = kind;
  c.why = why;
  return c.encode();
}

// The payee is stored twice, as plain name and id and as the encoded payee, so a change to one has
// to be made to the other as well.
app::AgentCall pay(const Agent& agent, const DateTime& at, app::AgentCallResult result, std::int64_t sats,
                   const std::string& name, const std::string& peer) {
  app::AgentCall c = call(agent, at, "pay", result, "pay " + std::to_string(sats) + " sats");
  c.amountSats = sats;
  c.payeeName = name;
  c.payeeId = peer;
  c.payee = contactPayee(name, peer);
  return c;
}

constexpr const char* kAlicePeer = "12D3KooWAlice7xQm4p9Rf2Zs8Kt5Lw3Vn6Hb1Jc0Yd";
constexpr const char* kBobPeer = "12D3KooWBob3Tn8Wq5Xe2Lr7Ys4Mk9Pz6Hc1Vb0Fd";
constexpr const char* kKey = "03f1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f80";

// Makes a repeatable 64-digit id. With n = 1 the indexes run 7, 4, 1, 14 and so on, giving
// "741e...". The digits repeat after 16 places, and n from 1 to 7 each give a different first
// digit, so the sample ids stay distinct. A negative n could index before the table.
std::string txid(int n) {
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 64; ++i) out += kHex[(n * 7 + i * 13) % 16];
  return out;
}

}  // namespace agent_activity_demo_detail

// The calls are appended in the order they are returned, with no sort at the end, so a new call
// must be inserted at the place its time requires.
std::vector<app::AgentCall> agentActivityCalls(const DateTime& now) {
  using namespace agent_activity_demo_detail;
  using R = app::AgentCallResult;
  using K = app::agent::AgentCheckKind;
  const DateTime n = now.toLocal();
  const auto ago = [&](int minutes) { return n - Duration::minutes(minutes); };
  std::vector<app::AgentCall> calls;

  // A refused pay: over the day limit.
  {
    app::AgentCall c = pay(kHelper, ago(4), R::refused, 4000, "Bob", kBobPeer);
    c.reason = "Over the daily limit: 8500 of 10000 sats spent in the last 24 hours";
    // The limit comes first, then the sum already spent. The 8500 is the 1500, 4000 and 3000 sats
    // of the calls 40, 95 and 130 minutes ago; with this 4000 the day would reach 12500, above
    // 10000.
    c.check = check(K::refusedRule, app::SpendReason{app::SpendRule::overDay, 10000, 8500});
    c.agentReason = "Buy the second dataset licence";
    c.requestId = "lic-2026-0042";
    calls.push_back(std::move(c));
  }
  // Three reads in a row by one agent, over two tools, give the feed a run to group.
  calls.push_back(call(kHelper, ago(6), "get_balance", R::read, "balance"));
  calls.push_back(call(kHelper, ago(7), "get_balance", R::read, "balance"));
  calls.push_back(call(kHelper, ago(8), "list_contacts", R::read, "contacts"));
  // Waiting for the owner.
  {
    app::AgentCall c = pay(kCodex, ago(12), R::awaiting, 3000, "Alice", kAlicePeer);
    c.reason = "The first payment to this payee";
    c.check = check(K::asked, app::SpendReason{app::SpendRule::firstToPayee});
    c.agentReason = "Pay for the API credits";
    calls.push_back(std::move(c));
  }
  // A draft for the owner.
  {
    app::AgentCall c = call(kDesk, ago(25), "prepare_payment", R::drafted, "prepare 2500 sats");
    c.amountSats = 2500;
    c.payeeName = "Alice";
    c.payee = contactPayee("Alice", kAlicePeer);
    c.check = [] {
      app::agent::AgentCheck d;
      d.kind = app::agent::AgentCheckKind::draft;
      d.draft = true;
      return d.encode();
    }();
    calls.push_back(std::move(c));
  }
  // Paid within limits.
  {
    app::AgentCall c = pay(kHelper, ago(40), R::paid, 1500, "Alice", kAlicePeer);
    c.txid = txid(1);
    c.check = [] {
      app::agent::AgentCheck d;
      d.kind = app::agent::AgentCheckKind::withinLimits;
      // This figure includes the payment itself: 3000 and 4000 sats went out earlier, and this
      // 1500 brings the day to 8500.
      d.day = 8500;
      d.dayLimit = 10000;
      d.singleLimit = 5000;
      return d.encode();
    }();
    c.agentReason = "Monthly hosting";
    calls.push_back(std::move(c));
  }
  {
    app::AgentCall c = call(kCodex, ago(55), "request_payment", R::requested, "request payment 7K3QZ9MD");
    c.amountSats = 12000;
    // The request's code takes the place of a payee name here. The screen's detail leaves out the
    // payee fact for this tool.
    c.payeeName = "7K3QZ9MD";
    calls.push_back(std::move(c));
  }
  // A failed pay.
  {
    app::AgentCall c = pay(kHelper, ago(70), R::failed, 900, "Bob", kBobPeer);
    c.problems = std::vector<std::string>{"insufficientFunds"};
    c.reason = "Not enough funds";
    calls.push_back(std::move(c));
  }
  // Approved by the owner.
  {
    app::AgentCall c = pay(kCodex, ago(95), R::approved, 4000, "Alice", kAlicePeer);
    c.txid = txid(2);
    calls.push_back(std::move(c));
  }
  {
    app::AgentCall c = pay(kHelper, ago(130), R::paid, 3000, "Bob", kBobPeer);
    c.txid = txid(3);
    calls.push_back(std::move(c));
  }
  calls.push_back(call(kDesk, ago(150), "list_payments", R::read, "payments"));
  calls.push_back(call(kDesk, ago(151), "get_payment_request", R::read, "request"));
  // Yesterday: the owner said no, no answer, a key payee, a request read,
  // a cancelled request, a sent draft, a payment being sent.
  const DateTime yesterday = DateTime::local(n.year(), n.month(), n.day(), 18, 30) - Duration::hours(24);
  // Counts back from 18:30 on the previous day. Even when now is just past midnight, the oldest
  // call above, 151 minutes back, falls at about 21:29 that evening, so the list remains newest
  // first.
  const auto y = [&](int minutes) { return yesterday - Duration::minutes(minutes); };
  {
    app::AgentCall c = pay(kCodex, y(0), R::denied, 6000, "Bob", kBobPeer);
    c.reason = "The owner said no";
    // The 6000 sats asked for exceed the 5000 named as the asking limit, as do the 5500 of the
    // next call.
    c.check = check(K::saidNo, app::SpendReason{app::SpendRule::aboveAskLimit, 5000});
    calls.push_back(std::move(c));
  }
  {
    app::AgentCall c = pay(kHelper, y(20), R::expired, 5500, "Alice", kAlicePeer);
    c.reason = "No answer in time";
    c.check = check(K::noAnswer, app::SpendReason{app::SpendRule::aboveAskLimit, 5000});
    calls.push_back(std::move(c));
  }
  {
    app::AgentCall c = call(kDesk, y(45), "prepare_payment", R::ownerSent, "you sent 2000 sats");
    c.amountSats = 2000;
    c.payee = keyPayee(kKey);
    c.payeeName = "BRC-100 key";
    c.txid = txid(4);
    calls.push_back(std::move(c));
  }
  {
    app::AgentCall c = call(kCodex, y(60), "cancel_payment_request", R::cancelled, "cancel payment request 4M8RT2XA");
    c.amountSats = 800;
    calls.push_back(std::move(c));
  }
  {
    app::AgentCall c = pay(kHelper, y(70), R::paid, 2000, "Alice", kAlicePeer);
    c.txid = txid(5);
    calls.push_back(std::move(c));
  }
  {
    app::AgentCall c = call(kCodex, y(80), "prepare_payment", R::refused, "prepare 300 sats");
    c.amountSats = 300;
    // This refusal concerns access and not a spending rule, so it has no spend reason.
    c.check = [] {
      app::agent::AgentCheck d;
      d.kind = app::agent::AgentCheckKind::refusedAccess;
      d.draft = true;
      return d.encode();
    }();
    calls.push_back(std::move(c));
  }
  calls.push_back(call(kCodex, y(90), "list_payment_requests", R::read, "requests"));
  calls.push_back(call(kCodex, y(91), "list_payment_requests", R::read, "requests"));
  calls.push_back(call(kCodex, y(92), "get_balance", R::read, "balance"));
  // Three days ago: more spends for the week.
  const DateTime older = n - Duration::hours(72);
  {
    // Beyond the day window but inside the week. Together with the 4500 below, the 4000 of
    // yesterday and the 8500 of today, the amounts come to 22000, above the weekly limit of 20000.
    app::AgentCall c = pay(kHelper, older, R::paid, 5000, "Alice", kAlicePeer);
    c.txid = txid(6);
    calls.push_back(std::move(c));
  }
  {
    app::AgentCall c = pay(kDesk, older - Duration::minutes(30), R::paid, 4500, "Bob", kBobPeer);
    c.txid = txid(7);
    calls.push_back(std::move(c));
  }
  calls.push_back(call(kDesk, older - Duration::minutes(40), "resolve_recipient", R::read, "payee Bob"));
  calls.back().payeeName = "Bob";
  return calls;
}

// The kind matters: the screen drops a policy whose walletKind() is not agent and then shows no
// bars. Against these limits, 8500 of 10000 sats is 85 percent of the day, and one payment in the
// last hour is below the three allowed.
app::WalletPolicy agentActivityPolicy() {
  app::WalletPolicy policy;
  policy.walletId = kAgentWalletId;
  policy.kind = "agent";
  policy.maxSingleSats = 5000;
  policy.maxDaySats = 10000;
  policy.maxWeekSats = 20000;
  policy.maxPaymentsPerHour = 3;
  return policy;
}

// Derives everything from the index, so the same time and count give the same calls. The count
// must not be negative, since the cast in reserve() would turn it into a huge size.
std::vector<app::AgentCall> agentActivityBulk(const DateTime& now, int count) {
  using namespace agent_activity_demo_detail;
  using R = app::AgentCallResult;
  const Agent agents[] = {kHelper, kCodex, kDesk};
  const char* const reads[] = {"get_balance", "list_payments", "list_contacts", "get_payment_request"};
  std::vector<app::AgentCall> calls;
  calls.reserve(static_cast<std::size_t>(count));
  const DateTime n = now.toLocal();
  for (int i = 0; i < count; ++i) {
    // Three minutes apart, starting one minute back: call 0 is 1 minute old and call 999 is 2998
    // minutes old, about 50 hours, so 1000 calls span several local days.
    const DateTime at = n - Duration::minutes(3 * i + 1);
    // Agents change every five calls: 0 to 4 are the first agent's, 5 to 9 the second's, 10 to 14
    // the third's, and 15 starts over.
    const Agent& agent = agents[(i / 5) % 3];
    // Of every ten calls one is paid, one refused, one a request and seven are reads, so 1000
    // calls hold 700 reads. Paid amounts grow with the index, from 103 sats at call 3.
    switch (i % 10) {
      case 3: calls.push_back(pay(agent, at, R::paid, 100 + i, "Alice", kAlicePeer)); break;
      case 6: {
        app::AgentCall c = pay(agent, at, R::refused, 9000, "Bob", kBobPeer);
        c.check = check(app::agent::AgentCheckKind::refusedRule, app::SpendReason{app::SpendRule::overSingle, 5000});
        calls.push_back(std::move(c));
        break;
      }
      case 8: {
        app::AgentCall c = call(agent, at, "request_payment", R::requested, "request payment 7K3QZ9MD");
        c.amountSats = 500;
        calls.push_back(std::move(c));
        break;
      }
      default: calls.push_back(call(agent, at, reads[i % 4], R::read, "read")); break;
    }
  }
  return calls;
}

}  // namespace qm::ui::demo
