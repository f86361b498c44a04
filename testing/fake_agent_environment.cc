/*
 * Answers an agent's lookups and payments from the members a test fills in, with no database or
 * network behind them. The returned futures are already completed, and a closed database shows as
 * a StateError thrown by the call itself, not as a failed future. Payments and link requests are
 * appended to their records before an outcome is chosen. Paying leaves the scripted wallets and
 * transactions as they were, so a test that wants a changed balance sets it itself.
 */
#include "testing/fake_agent_environment.h"

#include <cstdio>
#include <utility>

#include "platform/log/errors.h"

namespace qm::testing {

// `spendable` fills both the confirmed and the available balance: 500, 20 and 7 give confirmed
// 500, available 500, pending 20 and unconfirmed 7.
app::WalletInfo FakeAgentEnvironment::walletOf(std::string walletId, std::string name, std::int64_t spendable,
                                               std::int64_t onTheWay, std::int64_t unconfirmed) {
  app::WalletInfo w;
  w.walletId = std::move(walletId);
  w.name = std::move(name);
  w.walletType = "hd";
  w.confirmedSats = BigInt(spendable);
  w.unconfirmedSats = BigInt(unconfirmed);
  w.availableSats = BigInt(spendable);
  w.pendingSats = BigInt(onTheWay);
  return w;
}

app::TransactionInfo FakeAgentEnvironment::transactionOf(std::string txid, std::string walletId, bool incoming,
                                                         std::int64_t sats, DateTime time,
                                                         std::optional<std::string> counterparty,
                                                         std::optional<std::string> note, std::string status,
                                                         std::int64_t confirmations) {
  app::TransactionInfo t;
  t.txid = std::move(txid);
  t.walletId = std::move(walletId);
  t.isIncoming = incoming;
  // The direction flags are kept opposite here; `sats` is stored as given, so an outgoing amount
  // gets no minus sign.
  t.isOutgoing = !incoming;
  t.amount = BigInt(sats);
  t.confirmations = confirmations;
  t.status = std::move(status);
  t.time = time;
  t.counterpartyMarker = std::move(counterparty);
  t.note = std::move(note);
  return t;
}

app::Contact FakeAgentEnvironment::contactOf(std::string name, std::string peerId,
                                             std::optional<std::string> displayName) {
  app::Contact c;
  c.name = std::move(name);
  c.peerId = std::move(peerId);
  c.displayName = std::move(displayName);
  return c;
}

// The pointer leads into `wallets`, so a test can change the wallet in place, but adding or
// removing wallets may leave it dangling. With duplicate ids the first one is found.
app::WalletInfo* FakeAgentEnvironment::findWallet(const std::string& walletId) {
  for (app::WalletInfo& w : wallets) {
    if (w.walletId == walletId) return &w;
  }
  return nullptr;
}

Future<std::optional<app::WalletInfo>> FakeAgentEnvironment::wallet(std::string walletId) {
  if (!walletDbOpen) throw StateError("The wallet database is not open");
  const app::WalletInfo* w = findWallet(walletId);
  // The answer is a copy, so changing the scripted wallet later does not alter it.
  return makeReadyFuture(w ? std::optional<app::WalletInfo>(*w) : std::nullopt);
}

Future<std::vector<std::string>> FakeAgentEnvironment::walletIds() {
  if (!walletDbOpen) throw StateError("The wallet database is not open");
  std::vector<std::string> ids;
  for (const app::WalletInfo& w : wallets) ids.push_back(w.walletId);
  return makeReadyFuture(std::move(ids));
}

Future<std::vector<app::TransactionInfo>> FakeAgentEnvironment::payments(std::string walletId) {
  if (!walletDbOpen) throw StateError("The wallet database is not open");
  // Counted after the open check, so a read refused for a closed database does not count, while
  // one for an unknown wallet does and gives an empty list.
  ++paymentReads;
  auto found = transactions.find(walletId);
  return makeReadyFuture(found == transactions.end() ? std::vector<app::TransactionInfo>{} : found->second);
}

Future<std::vector<app::Contact>> FakeAgentEnvironment::contacts() {
  if (!identityDbOpen) throw StateError("The identity database is not open");
  return makeReadyFuture(contactList);
}

// Neither database flag is looked at here, so notes can be read while both databases count as
// closed.
Future<std::optional<std::string>> FakeAgentEnvironment::paymentNote(std::string txid) {
  auto found = notes.find(txid);
  return makeReadyFuture(found == notes.end() ? std::optional<std::string>() : found->second);
}

Future<std::optional<std::string>> FakeAgentEnvironment::paymentLink(std::optional<std::int64_t> amountSats,
                                                                     std::optional<std::string> note,
                                                                     std::string ref, std::string walletId) {
  // Recorded before the peer id is checked, so a request that gets no link is still seen. The note
  // and wallet id appear only in this record: reference "r1", 250 sats and peer id "p" give
  // "quillmoor-test-link:r1:250:p".
  linkAsks.push_back(LinkAsk{amountSats, note, ref, walletId});
  if (!peerId) return makeReadyFuture(std::optional<std::string>());
  return makeReadyFuture(std::optional<std::string>("quillmoor-test-link:" + ref + ":" +
                                                    (amountSats ? std::to_string(*amountSats) : "any") + ":" +
                                                    *peerId));
}

app::agent::AgentPayOutcome FakeAgentEnvironment::next(std::deque<app::agent::AgentPayOutcome>& outcomes) {
  // Scripted outcomes count too, and both payment kinds share the count. If the first payment
  // takes a scripted outcome, the second gets a made-up txid ending in 2, so made-up txids do not
  // repeat within one fake.
  ++paid_;
  if (!outcomes.empty()) {
    app::agent::AgentPayOutcome outcome = std::move(outcomes.front());
    outcomes.pop_front();
    return outcome;
  }
  // 64 hex digits and the terminating zero; the format pads on the left, so payment 10 becomes 63
  // zeros and "a".
  char txid[65];
  std::snprintf(txid, sizeof txid, "%064x", paid_);
  return app::agent::AgentPayOutcome{true, std::string(txid), "Paid directly, with proof.", {}};
}

Future<app::agent::AgentPayOutcome> FakeAgentEnvironment::payPeer(std::int64_t amountSats,
                                                                  std::optional<std::string> note,
                                                                  std::string peerId,
                                                                  std::optional<std::string> toWallet,
                                                                  std::string walletId) {
  // Recorded whatever the outcome, and with no check of the amount against the wallet's balance.
  peerPayments.push_back(PeerPayment{amountSats, std::move(note), std::move(peerId), std::move(toWallet),
                                     std::move(walletId)});
  return makeReadyFuture(next(peerOutcomes));
}

Future<app::agent::AgentPayOutcome> FakeAgentEnvironment::payKey(std::int64_t amountSats, std::string key,
                                                                 std::optional<std::string> note,
                                                                 std::string walletId) {
  keyPayments.push_back(KeyPayment{amountSats, std::move(key), std::move(note), std::move(walletId)});
  // Key payments draw on a queue of their own, so scripting a peer outcome does not affect them.
  return makeReadyFuture(next(keyOutcomes));
}

}  // namespace qm::testing
