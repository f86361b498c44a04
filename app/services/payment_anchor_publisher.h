#pragma once

// `PaymentAnchorPublisher`: issues a payment anchor key in one of our
// wallets, signs its anchor document with the identity and puts the
// document in our relay store (public, "application/json"):
//
//   publish            the usual document ("wallet/payment-anchor" + the
//                      network suffix), made the identity's current anchor
//   publishForWallet   the document of one wallet (".../w/" + wallet id) or
//                      of one payment request (".../r/" + reference), kept
//                      as a wallet anchor; the usual document is untouched
//
// The epoch is the current anchor's, else the highest the registry holds
// (0 when none); the publisher never starts a new one. Every failure is
// logged ("[PaymentAnchor] ...") and gives none; no registry row changes
// then, and nothing is thrown.
//
// `PaymentAnchorUpkeep` is the part of the offline payments that keeps our
// documents in step: `syncPublishedAnchor` (the usual document follows the
// active wallet), `republishAnchorIfMissing` (puts back what the store lost,
// holds for the other kind of network or another version, or what runs out
// within 30 days, wallet documents included), `publishAnchorForWallet` and
// `publishAnchorForRequest`. The offline payment service owns one and runs
// `syncPublishedAnchor` on each of its ticks.
//
// User-interface loop only; the anchor key's private half stays in the
// wallet worker, the identity's in its account.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/payment_anchor_record.h"
#include "platform/async/future.h"
#include "relay/document_handler.h"

namespace qm::app {

class BitcoinWalletService;
class IdentityAccount;
class PaymentAnchorRegistry;
class PublishedDocumentStore;

class PaymentAnchorPublisher {
 public:
  using UuidGenerator = std::function<std::string()>;

  // 90 days.
  static constexpr std::int64_t kLifetimeMs = 7'776'000'000;

  PaymentAnchorPublisher(std::shared_ptr<BitcoinWalletService> wallet, std::shared_ptr<PublishedDocumentStore> store,
                         std::shared_ptr<PaymentAnchorRegistry> registry, UuidGenerator uuid = nullptr);

  // The published document, or none when anything failed.
  Future<std::optional<PaymentAnchorRecord>> publish(std::shared_ptr<const IdentityAccount> identity,
                                                     std::string walletId);
  Future<std::optional<PaymentAnchorRecord>> publishForWallet(std::shared_ptr<const IdentityAccount> identity,
                                                              std::string walletId,
                                                              std::optional<std::string> requestRef = std::nullopt);

  // The paths of this network.
  std::string usualPath() const;
  std::string walletPath(const std::string& walletId) const;
  std::string requestPath(const std::string& requestRef) const;

  const std::shared_ptr<BitcoinWalletService>& wallet() const { return state_->wallet; }
  const std::shared_ptr<PublishedDocumentStore>& store() const { return state_->store; }
  const std::shared_ptr<PaymentAnchorRegistry>& registry() const { return state_->registry; }

  // Why a store's copy of one of our documents should be published again
  // on `network` at `nowMs`, or none: "the store has lost it" (404); for a
  // readable 200 with content, "the store holds our <network> record" (the
  // other kind of network), "the store holds version <n>", "it expires
  // soon" (less than 30 days left); nothing for anything else, a copy that
  // does not read or one over 16 KiB.
  static std::optional<std::string> reasonToRepublish(const relay::DocumentResponse& answer,
                                                      const std::string& network, std::int64_t nowMs);

 private:
  struct State {
    std::shared_ptr<BitcoinWalletService> wallet;
    std::shared_ptr<PublishedDocumentStore> store;
    std::shared_ptr<PaymentAnchorRegistry> registry;
    UuidGenerator uuid;
  };
  static Future<std::optional<PaymentAnchorRecord>> issueAndPut(std::shared_ptr<State> state,
                                                                std::shared_ptr<const IdentityAccount> identity,
                                                                std::string walletId, std::int64_t epoch,
                                                                std::string path);
  static Future<std::optional<PaymentAnchorRecord>> publishUsual(std::shared_ptr<State> state,
                                                                 std::shared_ptr<const IdentityAccount> identity,
                                                                 std::string walletId);
  static Future<std::optional<PaymentAnchorRecord>> publishOne(std::shared_ptr<State> state,
                                                               std::shared_ptr<const IdentityAccount> identity,
                                                               std::string walletId,
                                                               std::optional<std::string> requestRef);

  std::shared_ptr<State> state_;
};

// What the published-records check asks of the offline payments.
class AnchorRepublisher {
 public:
  virtual ~AnchorRepublisher() = default;
  virtual Future<void> republishAnchorIfMissing() = 0;
};

class PaymentAnchorUpkeep final : public AnchorRepublisher, public std::enable_shared_from_this<PaymentAnchorUpkeep> {
 public:
  using WalletLister = std::function<Future<std::vector<std::string>>()>;
  // The service's tick; the upkeep's own syncPublishedAnchor when none.
  using Tick = std::function<Future<void>()>;

  PaymentAnchorUpkeep(std::shared_ptr<PaymentAnchorPublisher> publisher,
                      std::shared_ptr<const IdentityAccount> identity, WalletLister wallets, Tick tick = nullptr);

  // Publishes the usual document for the active wallet when the republish
  // flag is set, there is no current anchor, its context is stale or it
  // belongs to another wallet; a published document clears the flag.
  Future<void> syncPublishedAnchor();
  Future<void> republishAnchorIfMissing() override;
  // True when a document was published.
  Future<bool> publishAnchorForWallet(std::string walletId);
  Future<bool> publishAnchorForRequest(std::string walletId, std::string requestRef);

  bool republishForced() const { return republishForced_; }

 private:
  Future<void> refreshWalletAnchors(std::string peerId);

  std::shared_ptr<PaymentAnchorPublisher> publisher_;
  std::shared_ptr<const IdentityAccount> identity_;
  WalletLister wallets_;
  Tick tick_;
  bool republishForced_ = false;
};

}  // namespace qm::app
