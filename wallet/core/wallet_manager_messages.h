#pragma once

// The wallet manager's messages: the envelope of a wallet command, the
// request to create a wallet, and the manager's own replies.
// Other actors reach a wallet's aggregate only through the manager: they tell
// it a `WalletCommandMessage`, and the aggregate answers the command to the
// message's sender (a command told without a sender gets no answer). When the
// manager itself cannot route the command it answers a
// `WalletManagerFailure`. Declared beside the wallet's other cross-actor
// messages so the chain actors can send them without depending on the
// manager.
//
// A `CreateWalletMessage` carries key material: it is held only in wiping
// secret buffers and no text form of the message shows it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/secret.h"
#include "platform/value/bigint.h"
#include "platform/value/value.h"
#include "runtime/message_family.h"
#include "wallet/core/actor_response.h"
#include "wallet/core/olvane_error.h"
#include "wallet/core/wallet_command.h"
#include "wallet/model/split_transaction_status.h"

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

struct CreateWalletMessageFields {
  std::string walletId = {};
  std::string walletName = {};
  // At most one key source is meant to be set; the aggregate refuses more.
  std::optional<crypto::SecretBytes> mnemonic = std::nullopt;
  std::optional<crypto::SecretBytes> wif = std::nullopt;
  std::optional<crypto::SecretBytes> xpriv = std::nullopt;
  std::optional<Value> walletMetadata = std::nullopt;  // a map
};
// Asks the wallet manager to create a wallet; answered with a
// `WalletCreatedMessage`.
class CreateWalletMessage final : public runtime::MessageOf<CreateWalletMessage>, public CreateWalletMessageFields {
 public:
  explicit CreateWalletMessage(CreateWalletMessageFields fields) : CreateWalletMessageFields(std::move(fields)) {}
  // "CreateWalletMessage(walletId: <id>, walletName: <name>, keys: <kinds>)",
  // <kinds> naming the key sources present ("mnemonic", "wif", "xpriv") or
  // "none"; never their contents.
  std::string toString() const;
};

struct WalletCreatedMessageFields {
  std::string walletId = {};
  std::string rootAddress = {};  // empty on failure
  bool success = false;
  std::optional<std::string> error = std::nullopt;
};
// The manager's answer to a `CreateWalletMessage`. Correlation id
// "wallet-created-" + the wallet id; metadata empty.
class WalletCreatedMessage final : public runtime::ReplyOf<WalletCreatedMessage, ActorResponse>,
                                   public WalletCreatedMessageFields {
 public:
  explicit WalletCreatedMessage(WalletCreatedMessageFields fields);
};

struct WalletPreloadedFields {
  std::string walletId = {};
  bool loaded = false;
  std::optional<std::string> error = std::nullopt;  // none when loaded
};
// The manager's answer to a `PreloadWalletCommand`. Correlation id
// "wallet-preloaded-" + the wallet id; metadata {"walletId"}.
class WalletPreloadedResponse final : public runtime::ReplyOf<WalletPreloadedResponse, ActorResponse>,
                                      public WalletPreloadedFields {
 public:
  explicit WalletPreloadedResponse(WalletPreloadedFields fields);
  bool success() const { return loaded; }
};

// What became of the transaction of one coin of a split.
struct SplitTransactionOutcome {
  std::optional<std::string> txid = std::nullopt;
  std::string source = {};  // the coin key "<txid>:<vout>"
  SplitTransactionStatus status = SplitTransactionStatus::notBuilt;
  std::optional<std::string> networkStatus = std::nullopt;  // ARC's status word
  std::optional<std::string> detail = std::nullopt;         // the sentence a user reads
  std::optional<BigInt> actualFee = std::nullopt;

  // "SplitTransactionOutcome(<txid or "no transaction"> of <source>:
  // <status>[ <networkStatus>][, <detail>])".
  std::string toString() const;
  bool operator==(const SplitTransactionOutcome&) const = default;
};

struct SplitUTXOsFields {
  std::optional<std::string> error = std::nullopt;
  bool success = false;
  std::string walletId = {};
  std::optional<OlvaneErrorCode> errorCode = std::nullopt;
  std::optional<std::int64_t> splitCount = std::nullopt;
  std::vector<SplitTransactionOutcome> splits = {};
  std::optional<std::vector<std::string>> txids = std::nullopt;
};
// The answer to a coin split, from the manager, the split coordinator or the
// coordinator. Correlation id a random UUID v4; metadata empty. The reply is
// reached only as std::shared_ptr<const SplitUTXOsResponse>, so its lists
// cannot change.
class SplitUTXOsResponse final : public runtime::ReplyOf<SplitUTXOsResponse, ActorResponse>, public SplitUTXOsFields {
 public:
  explicit SplitUTXOsResponse(SplitUTXOsFields fields) : SplitUTXOsFields(std::move(fields)) {}
};

}  // namespace qm::wallet
