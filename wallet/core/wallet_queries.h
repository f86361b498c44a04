#pragma once

// The two read-only questions another actor may ask a wallet's aggregate,
// answered from its current state without touching the journal, and their
// answers:
// - WalletOwnershipQuery: which of some addresses the wallet owns or
//   watches, and which of some outpoints are coins of the wallet not yet
//   spent;
// - WalletSpendableUtxosQuery: the wallet's spendable coins and its
//   available watch-only coins.
// A wallet that is not created, or is deleted, is answered with walletFound
// false and an error. Only a query told with a sender is answered.

#include <optional>
#include <string>
#include <vector>

#include "runtime/message_family.h"
#include "wallet/core/actor_response.h"
#include "wallet/model/bitcoin_utxo.h"
#include "wallet/model/wallet_state.h"

namespace qm::wallet {

struct WalletOwnershipQueryFields {
  std::string walletId = {};
  std::vector<std::string> addresses = {};  // asked, in order
  std::vector<std::string> outpoints = {};  // "<txid>:<vout>", in order
};
class WalletOwnershipQuery final : public runtime::QueryOf<WalletOwnershipQuery>, public WalletOwnershipQueryFields {
 public:
  explicit WalletOwnershipQuery(WalletOwnershipQueryFields fields) : WalletOwnershipQueryFields(std::move(fields)) {}
};

struct WalletOwnershipReplyFields {
  std::string walletId = {};
  bool walletFound = false;
  std::vector<std::string> ownedAddresses = {};    // in the query's order
  std::vector<std::string> unspentOutpoints = {};  // in the query's order
  std::optional<std::string> error = std::nullopt;
};
// Metadata given: "walletId", "walletFound".
class WalletOwnershipResponse final : public runtime::ReplyOf<WalletOwnershipResponse, ActorResponse>,
                                      public WalletOwnershipReplyFields {
 public:
  explicit WalletOwnershipResponse(WalletOwnershipReplyFields fields);
};

struct WalletSpendableUtxosQueryFields {
  std::string walletId = {};
};
class WalletSpendableUtxosQuery final : public runtime::QueryOf<WalletSpendableUtxosQuery>,
                                        public WalletSpendableUtxosQueryFields {
 public:
  explicit WalletSpendableUtxosQuery(WalletSpendableUtxosQueryFields fields)
      : WalletSpendableUtxosQueryFields(std::move(fields)) {}
};

struct WalletSpendableUtxosReplyFields {
  std::string walletId = {};
  bool walletFound = false;
  std::optional<WalletType> walletType = std::nullopt;
  std::vector<BitcoinUtxo> spendable = {};  // in the state's coin order
  std::vector<BitcoinUtxo> watchOnly = {};  // in the state's coin order
  std::optional<std::string> error = std::nullopt;
};
// Metadata given: "walletId", "walletFound".
class WalletSpendableUtxosResponse final : public runtime::ReplyOf<WalletSpendableUtxosResponse, ActorResponse>,
                                           public WalletSpendableUtxosReplyFields {
 public:
  explicit WalletSpendableUtxosResponse(WalletSpendableUtxosReplyFields fields);
};

}  // namespace qm::wallet
