#pragma once

// `FakeAgentEnvironment`: an agent environment that answers from what a test
// (or the endpoint host) scripts: the network, wallets, transactions,
// contacts, notes, the peer id of payment links and the outcomes of
// payments. Every payment is recorded. Lookups fail with a StateError while
// `walletDbOpen` (wallets, transactions) or `identityDbOpen` (contacts) is
// false, as the real services fail with their databases closed.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/agent/agent_environment.h"

namespace qm::testing {

class FakeAgentEnvironment final : public app::agent::AgentEnvironment {
 public:
  struct PeerPayment {
    std::int64_t amountSats = 0;
    std::optional<std::string> note;
    std::string peerId;
    std::optional<std::string> toWallet;
    std::string walletId;
    bool operator==(const PeerPayment&) const = default;
  };
  struct KeyPayment {
    std::int64_t amountSats = 0;
    std::string key;
    std::optional<std::string> note;
    std::string walletId;
    bool operator==(const KeyPayment&) const = default;
  };
  struct LinkAsk {
    std::optional<std::int64_t> amountSats;
    std::optional<std::string> note;
    std::string ref;
    std::string walletId;
    bool operator==(const LinkAsk&) const = default;
  };

  // ---- scripted ----
  std::string currentNetwork = "regtest";
  std::vector<app::WalletInfo> wallets;
  // By wallet id, in the order `payments` gives them (newest created first).
  std::map<std::string, std::vector<app::TransactionInfo>> transactions;
  std::vector<app::Contact> contactList;
  std::map<std::string, std::string> notes;
  // None: payment links are not made (the peer-to-peer side has no peer id).
  std::optional<std::string> peerId;
  // Taken in order; when empty a payment succeeds with a made-up txid.
  std::deque<app::agent::AgentPayOutcome> peerOutcomes;
  std::deque<app::agent::AgentPayOutcome> keyOutcomes;
  bool walletDbOpen = true;
  bool identityDbOpen = true;
  // What is known of each wallet's history; every wallet not named here
  // is checked.
  std::map<std::string, app::WalletHistoryState> histories;

  // ---- recorded ----
  std::vector<PeerPayment> peerPayments;
  std::vector<KeyPayment> keyPayments;
  std::vector<LinkAsk> linkAsks;
  int paymentReads = 0;

  // ---- building blocks ----
  static app::WalletInfo walletOf(std::string walletId, std::string name, std::int64_t spendable = 0,
                                  std::int64_t onTheWay = 0, std::int64_t unconfirmed = 0);
  // `counterparty` is the counterparty marker (a peer id or "self:" and a
  // wallet id).
  static app::TransactionInfo transactionOf(std::string txid, std::string walletId, bool incoming,
                                            std::int64_t sats, DateTime time,
                                            std::optional<std::string> counterparty = std::nullopt,
                                            std::optional<std::string> note = std::nullopt,
                                            std::string status = "confirmed", std::int64_t confirmations = 6);
  static app::Contact contactOf(std::string name, std::string peerId,
                                std::optional<std::string> displayName = std::nullopt);
  // The scripted wallet of that id, or null.
  app::WalletInfo* findWallet(const std::string& walletId);

  std::string network() const override { return currentNetwork; }
  Future<std::optional<app::WalletInfo>> wallet(std::string walletId) override;
  app::WalletHistoryState history(const std::string& walletId) const override {
    const auto found = histories.find(walletId);
    return found == histories.end() ? app::WalletHistoryState() : found->second;
  }
  Future<std::vector<std::string>> walletIds() override;
  Future<std::vector<app::TransactionInfo>> payments(std::string walletId) override;
  Future<std::vector<app::Contact>> contacts() override;
  Future<std::optional<std::string>> paymentNote(std::string txid) override;
  // "quillmoor-test-link:" with the reference, the amount (or "any") and the
  // peer id, or none without a peer id.
  Future<std::optional<std::string>> paymentLink(std::optional<std::int64_t> amountSats,
                                                 std::optional<std::string> note, std::string ref,
                                                 std::string walletId) override;
  Future<app::agent::AgentPayOutcome> payPeer(std::int64_t amountSats, std::optional<std::string> note,
                                              std::string peerId, std::optional<std::string> toWallet,
                                              std::string walletId) override;
  Future<app::agent::AgentPayOutcome> payKey(std::int64_t amountSats, std::string key,
                                             std::optional<std::string> note, std::string walletId) override;

 private:
  app::agent::AgentPayOutcome next(std::deque<app::agent::AgentPayOutcome>& outcomes);
  int paid_ = 0;
};

}  // namespace qm::testing
