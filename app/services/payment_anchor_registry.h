#pragma once

// `PaymentAnchorRegistry`: the anchor keys that our wallets issued for our
// identity, kept in the per-identity database (the "PaymentAnchor" rows):
// the current one that the usual anchor document carries, the wallet and
// request anchors, and the retired ones, so that a payment naming an anchor
// finds the wallet that issued it.
//
// Anchor keys are lower-cased before they are stored or looked up; identity
// keys, networks and wallet ids are compared as given. Every change is one
// write transaction. Database failures reach the caller. User-interface
// loop only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/payment_anchor.h"
#include "platform/async/future.h"
#include "platform/log/datetime.h"

namespace qm::db {
class Database;
}

namespace qm::app {

class PaymentAnchorRegistry {
 public:
  using Clock = std::function<DateTime()>;

  // Over an open identity database; `now` defaults to the loop's wall clock.
  explicit PaymentAnchorRegistry(std::shared_ptr<db::Database> database, Clock now = nullptr);

  // The lower-case hex of the offline anchor context; the context's
  // ArgumentError for an epoch outside 32 bits or an empty key.
  static std::string anchorContextHex(std::string_view identityPublicKeyHex, std::int64_t epoch,
                                      std::string_view network);
  // The epoch of a context built for this identity key on `network` (or on
  // the test network, whose tag has no network part); none otherwise, for
  // an empty key, text that is not hex or fewer than 4 bytes.
  static std::optional<std::int64_t> epochOf(std::string_view identityPublicKeyHex, std::string_view contextHex,
                                             std::string_view network);

  Future<std::optional<PaymentAnchor>> current(std::string identityPublicKeyHex, std::string network);
  // The highest epoch of any row of the identity, or -1.
  Future<std::int64_t> latestEpoch(std::string identityPublicKeyHex);
  Future<std::vector<PaymentAnchor>> walletAnchors(std::string identityPublicKeyHex, std::string network);

  // Makes the key current, retiring the identity's other current anchors on
  // the network.
  Future<PaymentAnchor> publish(std::string anchorPublicKey, std::int64_t epoch, std::string identityPublicKeyHex,
                                std::string network, std::string walletId);
  Future<PaymentAnchor> recordWalletAnchor(std::string anchorPublicKey, std::int64_t epoch,
                                           std::string identityPublicKeyHex, std::string network,
                                           std::string walletId);
  Future<PaymentAnchor> recordRetired(std::string anchorPublicKey, std::int64_t epoch,
                                      std::string identityPublicKeyHex, std::string network, std::string walletId);

 private:
  PaymentAnchorIssue issueOf(std::string anchorPublicKey, std::int64_t epoch, std::string identityPublicKeyHex,
                             std::string network, std::string walletId) const;

  std::shared_ptr<db::Database> database_;
  Clock now_;
};

}  // namespace qm::app
