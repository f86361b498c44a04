#pragma once

// `AgentEnvironment`: everything the agent tools read of the wallets, the
// contacts and the payment services, and the two ways they pay. The tools
// never reach those services any other way, so the tests of the tools run
// over a scripted environment (testing/fake_agent_environment.h) and the
// program over `AppAgentEnvironment` (app_agent_environment.h).
//
// Every operation runs on the user-interface loop. Lookups fail as the
// service behind them fails (a wallet or identity database that is not
// open); the tools let those errors through. A payment that fails inside
// the payment services is no error: it comes back as an `AgentPayOutcome`
// with `ok` false, an English sentence and its error codes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/models/contact.h"
#include "app/models/error_code.h"
#include "app/services/wallet_history_state.h"
#include "app/services/wallet_query_service.h"
#include "platform/async/future.h"

namespace qm::app::agent {

// How one agent payment ended, told in English for the agent.
struct AgentPayOutcome {
  bool ok = false;  // the payment went out
  std::optional<std::string> txid;
  std::string message;
  std::vector<ErrorCode> problems;  // empty when `ok`

  bool operator==(const AgentPayOutcome&) const = default;
};

class AgentEnvironment {
 public:
  virtual ~AgentEnvironment() = default;

  // The wallet service's current network name ("main", "test", "regtest");
  // at once.
  virtual std::string network() const = 0;
  // The wallet with its balances, or none.
  virtual Future<std::optional<WalletInfo>> wallet(std::string walletId) = 0;
  // What is known of the wallet's history (wallet_history_state.h): only
  // while it is checked are its balances and transactions what the keys
  // hold; at once.
  virtual WalletHistoryState history(const std::string& walletId) const = 0;
  // The ids of every live wallet, in the wallet query's order.
  virtual Future<std::vector<std::string>> walletIds() = 0;
  // Every transaction of the wallet, newest first by creation time.
  virtual Future<std::vector<TransactionInfo>> payments(std::string walletId) = 0;
  // Every contact of the active identity, in stored order.
  virtual Future<std::vector<Contact>> contacts() = 0;
  // The note shown for the transaction, or none.
  virtual Future<std::optional<std::string>> paymentNote(std::string txid) = 0;
  // The signed payment link of a payment request into `walletId` (the
  // request reference `ref`), or none while the peer-to-peer side has no
  // peer id. `amountSats` none asks for any amount.
  virtual Future<std::optional<std::string>> paymentLink(std::optional<std::int64_t> amountSats,
                                                         std::optional<std::string> note, std::string ref,
                                                         std::string walletId) = 0;
  // Pays a peer from `walletId`; `toWallet` is the payee's receiving wallet
  // that its link names, if any.
  virtual Future<AgentPayOutcome> payPeer(std::int64_t amountSats, std::optional<std::string> note,
                                          std::string peerId, std::optional<std::string> toWallet,
                                          std::string walletId) = 0;
  // Pays a payment key (a BRC-100 identity key) from `walletId`.
  virtual Future<AgentPayOutcome> payKey(std::int64_t amountSats, std::string key, std::optional<std::string> note,
                                         std::string walletId) = 0;
};

}  // namespace qm::app::agent
