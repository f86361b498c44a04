#pragma once

// `MessageBoxAdvertiser`: tells payers at which message-box host our BRC-100
// identity key reads its payments. It publishes on the overlay network (topic
// "tm_messagebox") a 1-satoshi PushDrop token of three fields:
//
//   1  our BRC-100 identity key (33 bytes)
//   2  the host as text, without trailing "/"
//   3  our signature (DER) over fields 1 and 2, under the protocol
//      [1, "messagebox advertisement"], key id "1", counterparty "anyone"
//
// locked to our own key under the same protocol and key id (counterparty
// "self"), so only we can spend it. A new advertisement spends every earlier
// one in the same transaction; a withdrawal spends them all and makes none.
// The wallet's token outputs are the record of what is advertised: nothing
// is kept between calls.
//
// Advertising and withdrawing need the main network, a BRC-100 identity and
// a funded designated wallet, checked in that order before anything is paid.
// The transaction is paid from the designated wallet, broadcast (90 seconds)
// and then submitted to the overlay. A refused payment, a broadcast refused
// or unanswered and a submission the overlay does not acknowledge are each a
// MessageBoxAdvertiserException (`advertFailed`, or the wallet's code for a
// payment it could not build); nothing is retried. The wallet's 30-second
// time-out of its other requests passes unchanged.
//
// Used on the user-interface loop; create it with `create` (its calls keep it
// alive while they run).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/app_error.h"
#include "app/services/amount_judgement.h"
#include "platform/async/future.h"
#include "platform/log/duration.h"
#include "platform/value/bigint.h"

namespace qm::wallet {
class OverlayClient;
}

namespace qm::app {

class BitcoinWalletService;
class Brc100IdentityService;
class DbService;
struct Brc100Identity;

// What `status` answers.
struct MessageBoxAdvertisement {
  // This network is the main network.
  bool available = false;
  // A BRC-100 identity exists.
  bool hasIdentity = false;
  // Its designated wallet holds spendable coins (found so far, while its
  // history is not checked).
  bool funded = false;
  // The hosts our tokens announce, in the wallet's token order.
  std::vector<std::string> hosts;

  bool advertised() const { return !hosts.empty(); }
  bool operator==(const MessageBoxAdvertisement&) const = default;
};

// "MessageBoxAdvertiserException: " + message, with its code
// (advertMainnetOnly, advertNeedsPaymentKey, advertNeedsFunds, advertFailed
// or the wallet's code for a payment it could not build).
class MessageBoxAdvertiserException : public CodedException {
 public:
  MessageBoxAdvertiserException(std::string message, ErrorCode code, ErrorArgs args = {})
      : CodedException(std::move(message), code, std::move(args)) {}
  std::string toString() const override { return "MessageBoxAdvertiserException: " + message(); }
};

class MessageBoxAdvertiser : public std::enable_shared_from_this<MessageBoxAdvertiser> {
 public:
  static constexpr const char* kTopic = "tm_messagebox";
  static constexpr const char* kProtocolName = "messagebox advertisement";
  static constexpr std::int64_t kSecurityLevel = 1;
  static constexpr const char* kKeyId = "1";
  static constexpr const char* kLabel = "Message box advertisement";
  static constexpr const char* kWithdrawnLabel = "Message box advertisement withdrawn";
  static constexpr Duration kBroadcastAnswer = Duration::seconds(90);

  using OverlayFactory = std::function<std::shared_ptr<wallet::OverlayClient>()>;
  using HostGetter = std::function<std::string()>;
  // The available balance of a wallet in satoshis (0 for a wallet not
  // found); fails when the wallet database is not open.
  using BalanceReader = std::function<Future<BigInt>(std::string walletId)>;
  using UuidGenerator = std::function<std::string()>;

  struct Parts {
    std::shared_ptr<BitcoinWalletService> wallet;
    std::shared_ptr<Brc100IdentityService> identity;
    // A new overlay client per submission; OverlayClient with its defaults
    // when empty.
    OverlayFactory overlay = nullptr;
    // The current host (the host store's `host`).
    HostGetter host;
    BalanceReader balance;
    // What is known of a wallet's history; empty: as the wallet facade
    // (`wallet`) says, over its own test of the network.
    WalletHistoryReader history;
    // Random v4 UUIDs when empty.
    UuidGenerator uuid = nullptr;
    // Whether this network advertises; when empty, only the main network
    // does. Tests of the whole path over a wallet on the regression-test
    // network say yes; the keys and addresses stay the wallet's network's.
    std::function<bool()> advertisesHere = nullptr;
  };

  static std::shared_ptr<MessageBoxAdvertiser> create(Parts parts);

  // The balance of the wallet query service over the wallet database the
  // services hold (plain available coins: no locked, reserved or plug-in
  // coins); `databases` must outlive the reader.
  static BalanceReader walletBalance(const DbService& databases);

  // Whether advertising is possible and what is advertised now.
  Future<MessageBoxAdvertisement> status();
  // Announces the current host, spending every earlier token of ours in the
  // same transaction; the transaction id.
  Future<std::string> advertise();
  // Spends every token of ours without a new one; the transaction id, or
  // none (and nothing paid) when there are none.
  Future<std::optional<std::string>> withdraw();

  // The URI as text without trailing slashes.
  static std::string hostText(std::string_view uri);

  struct Token;

 private:
  explicit MessageBoxAdvertiser(Parts parts);

  Future<Brc100Identity> ready();
  // Whether the wallet's coins pay an advertisement (one satoshi at the
  // least), by the one judge of an amount over what is known of its history.
  Future<AmountJudgement> coinsFor(std::string walletId);
  // What is known of the wallet's history now.
  WalletHistoryState historyOf(const std::string& walletId) const;
  Future<std::vector<Token>> tokens(Brc100Identity identity);
  Future<std::string> lockingKey(Brc100Identity identity);
  Future<std::string> send(std::string walletId, std::string label, std::vector<Token> spends,
                           std::optional<std::string> newScriptHex);
  bool onMainNetwork() const;
  std::string newUuid() const;

  Parts parts_;
};

}  // namespace qm::app
