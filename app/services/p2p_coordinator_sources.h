#pragma once

// What the peer-to-peer coordinator service reads of other parts of the
// application, each as narrow as the service uses it, given to it at
// construction; tests give fakes and the start-up connects the real ones.
//
//   P2PIdentitySource   the active identity: its public key and the 32-byte
//                       seed of its recovery phrase
//   P2PSettingsSource   the stored peer-to-peer settings, the host and relay
//                       client settings built from them, and the resolution
//                       of DNS multiaddresses
//   P2PInbox            the relay inbox that stores received relay mail
//   P2PWalletRequests   the handlers of the worker's wallet requests
//
// Everything is used on the user-interface loop. The seed is kept in
// SecretBytes and never shown.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/p2p_worker/bellwake_config.h"
#include "app/p2p_worker/p2p_isolate_message.h"
#include "app/p2p_worker/p2p_isolate_messages.h"
#include "platform/async/future.h"
#include "platform/crypto/secret.h"

namespace qm::app {
class IdentityAccountManager;
class P2PSettingsService;
}  // namespace qm::app

namespace qm::net {
class Resolver;
}

namespace qm::app::p2p_service {

using p2p_worker::BellwakeConfig;
using p2p_worker::P2PConfiguration;
using p2p_worker::P2PMessagePtr;

class P2PIdentitySource {
 public:
  virtual ~P2PIdentitySource() = default;
  // The active identity's public key (lower-case hex), or none.
  virtual std::optional<std::string> activePublicKey() const = 0;
  // The 32-byte identity seed of the active identity's recovery phrase; none
  // without an active identity. Fails with the derivation's error.
  virtual Future<std::optional<crypto::SecretBytes>> activeIdentitySeed() = 0;
};

// The active identity of the identity accounts: the seed is the one the
// account made from its phrase when it was loaded.
class IdentityAccountsP2PIdentity final : public P2PIdentitySource {
 public:
  // `accounts` must outlive this.
  explicit IdentityAccountsP2PIdentity(const IdentityAccountManager& accounts) : accounts_(accounts) {}
  std::optional<std::string> activePublicKey() const override;
  Future<std::optional<crypto::SecretBytes>> activeIdentitySeed() override;

 private:
  const IdentityAccountManager& accounts_;
};

class P2PSettingsSource {
 public:
  virtual ~P2PSettingsSource() = default;
  // The stored bootstrap peer list; none when no settings record is loaded.
  virtual std::optional<std::vector<std::string>> bootstrapPeers() const = 0;
  // The stored circuit relay server list; none when no record is loaded.
  virtual std::optional<std::vector<std::string>> relayServers() const = 0;
  // The worker's host settings from the stored settings.
  virtual P2PConfiguration buildP2PConfiguration() const = 0;
  // The relay client's settings from the stored settings (addresses not yet
  // resolved).
  virtual BellwakeConfig buildBellwakeConfig() const = 0;
  // The multiaddress with a DNS name replaced by an address; unchanged when
  // it names none; none when the name does not resolve (the entry is then
  // dropped). Never fails.
  virtual Future<std::optional<std::string>> resolveMultiaddr(std::string multiaddr) = 0;
};

// The settings service's stored lists and built values, with every DNS
// multiaddress resolved by DnsMultiaddrResolver through `resolver` (the
// operating system's when null). Before the service's first load has ended
// it holds no record, and the coordinator would take the built-in defaults:
// initialise the coordinator once `loaded()` has completed.
class SettingsServiceP2PSettings final : public P2PSettingsSource {
 public:
  // ArgumentError when `settings` is null.
  explicit SettingsServiceP2PSettings(std::shared_ptr<P2PSettingsService> settings,
                                      std::shared_ptr<net::Resolver> resolver = nullptr);
  std::optional<std::vector<std::string>> bootstrapPeers() const override;
  std::optional<std::vector<std::string>> relayServers() const override;
  P2PConfiguration buildP2PConfiguration() const override;
  BellwakeConfig buildBellwakeConfig() const override;
  Future<std::optional<std::string>> resolveMultiaddr(std::string multiaddr) override;

 private:
  std::shared_ptr<P2PSettingsService> settings_;
  std::shared_ptr<net::Resolver> resolver_;
};

class P2PInbox {
 public:
  virtual ~P2PInbox() = default;
  // Stores one relay message of the worker (a "BellwakeMessageReceived");
  // false when the inbox holds it already and stored nothing. Fails with the
  // inbox's error.
  virtual Future<bool> processIncomingMessage(P2PMessagePtr relayMessage) = 0;
};

// Hands one answer of a wallet request to the worker.
using P2PWalletAnswer = std::function<void(P2PMessagePtr answer)>;

class P2PWalletRequests {
 public:
  virtual ~P2PWalletRequests() = default;
  // Starts the handling of one wallet request of the worker (one of the ten
  // "Wallet…Command" types) and answers it once through `answer`, in its
  // own time. Never throws.
  virtual void handleWalletRequest(P2PMessagePtr request, P2PWalletAnswer answer) = 0;
  // Starts the delivery of a payee's payment notice ("PaymentNetworkNoticeCommand")
  // to the payer's relay mailbox; answers nothing. Never throws.
  virtual void sendPaymentNetworkNotice(P2PMessagePtr notice) = 0;
};

// The handlers while no wallet can serve the worker: every request is
// answered with its response of "success" false and "error" "Wallet service
// not available" (the same "correlationId"); a notice is dropped with a
// warning line.
class UnavailableWalletRequests final : public P2PWalletRequests {
 public:
  void handleWalletRequest(P2PMessagePtr request, P2PWalletAnswer answer) override;
  void sendPaymentNetworkNotice(P2PMessagePtr notice) override;

  // The response map to `request`: its type is the request's with "Command"
  // replaced by "Response"; none for a request of another form.
  static std::optional<ValueMap> unavailableResponse(const p2p_worker::P2PIsolateMessage& request);
};

}  // namespace qm::app::p2p_service
