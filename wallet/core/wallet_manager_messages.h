#pragma once

// The wallet manager's envelope for a wallet command and its failure reply.
// Other actors reach a wallet's aggregate only through the manager: they tell
// it a `WalletCommandMessage`, and the aggregate answers the command to the
// message's sender (a command told without a sender gets no answer). When the
// manager itself cannot route the command it answers a
// `WalletManagerFailure`. Declared beside the wallet's other cross-actor
// messages so the chain actors can send them without depending on the
// manager.

#include <memory>
#include <optional>
#include <string>

#include "runtime/message_family.h"
#include "wallet/core/actor_response.h"
#include "wallet/core/wallet_command.h"

namespace qm::wallet {

class WalletCommandMessage final : public runtime::MessageOf<WalletCommandMessage> {
 public:
  WalletCommandMessage(std::string walletId, std::shared_ptr<const WalletCommand> command)
      : walletId(std::move(walletId)), command(std::move(command)) {}
  std::string walletId;
  std::shared_ptr<const WalletCommand> command;
};

struct WalletManagerFailureFields {
  std::optional<std::string> walletId = std::nullopt;
  std::string request = {};  // what was asked, e.g. "WalletCommandMessage"
  std::string error = {};
};

// Correlation id "wallet-manager-failure-" + the wallet id ("-" without one);
// metadata "walletId" (only when set), then "request".
class WalletManagerFailure final : public runtime::ReplyOf<WalletManagerFailure, FailureResponse>,
                                   public WalletManagerFailureFields {
 public:
  explicit WalletManagerFailure(WalletManagerFailureFields fields);
  // "WalletManagerFailure(<request>, <walletId>: <error>)", the part
  // ", <walletId>" only when a wallet id is set.
  std::string toString() const override;
};

}  // namespace qm::wallet
