#pragma once

// `Brc100IdentityService`: finds or issues the BRC-100 identity key of the
// identity that was active when the service was made, on the wallet
// facade's network.
//
// The key is the anchor key of the identity's BRC-100 context
// (AnchorContexts::brc100Hex of its public key and the network) in the wallet
// the user designated; the designated wallet's id is a preference under
// `prefsKeyFor`. Issuing is an "IssueAnchorKey" request to the wallet worker
// (30 seconds), idempotent there: the same wallet and context give the same
// key. The service caches the identity it found for its whole life; a later
// change of the preference by other means is seen by the next service made.
//
// Everything runs on the user-interface loop. Requests are matched to their
// answers by request id only, so any number may be outstanding.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/services/brc100_key_ops.h"
#include "app/services/listenable_service.h"
#include "platform/async/future.h"

namespace qm::host {
class Preferences;
}

namespace qm::app {

class BitcoinWalletService;
class IdentityAccount;

// Counts the designations made in this process; the services that publish
// the identity key listen to it.
class Brc100Designations : public ListenableService {
 public:
  std::uint64_t count() const { return count_; }
  // One more designation; notifies the listeners.
  void countUp();

 private:
  std::uint64_t count_ = 0;
};

class Brc100IdentityService {
 public:
  using UuidGenerator = std::function<std::string()>;

  // Over the facade and the identity active now (only its public key is
  // kept); the preferences store must outlive the service.
  Brc100IdentityService(std::shared_ptr<BitcoinWalletService> wallet, const IdentityAccount& identity,
                        host::Preferences* preferences, UuidGenerator uuid = nullptr);

  // "brc100_identity_wallet_main_" (a main-network name), "..._regtest_"
  // (regtest) or "brc100_identity_wallet_" (any other network), followed by
  // the identity's public key.
  static std::string prefsKeyFor(std::string_view network, std::string_view identityPublicKey);

  // The designated wallet of the identity on this network, or none. The
  // store's PreferencesException passes.
  Future<std::optional<std::string>> designatedWallet();

  // The cached identity; else, when a wallet is designated, the key issued
  // in it (then cached); none without a designated wallet (nothing cached).
  // Brc100KeyOpsException walletCannotHoldIdentity when the wallet does not
  // issue the key ("Wallet <id> cannot hold a BRC-100 identity: <error>");
  // the facade's own failures pass. A failure caches nothing.
  Future<std::optional<Brc100Identity>> current();

  // New key operations bound to `identity`.
  std::shared_ptr<WalletBrc100KeyOps> keyOps(const Brc100Identity& identity) const;

  // Issues the key in `walletId`, stores the wallet as designated, replaces
  // the cached identity and counts up `designations()`; the issued identity.
  // A failure to issue or to store leaves the preference, the cache and the
  // count as they were.
  Future<Brc100Identity> designate(std::string walletId);

  // The designations of this process.
  static Brc100Designations& designations();

  const std::string& identityPublicKey() const { return state_->identityPublicKey; }

 private:
  struct State {
    std::shared_ptr<BitcoinWalletService> wallet;
    std::string identityPublicKey;
    host::Preferences* preferences = nullptr;
    UuidGenerator uuid;
    std::optional<Brc100Identity> cached;
  };

  static Future<Brc100Identity> issue(std::shared_ptr<State> state, std::string walletId);
  static Future<std::optional<Brc100Identity>> findCurrent(std::shared_ptr<State> state);
  static Future<Brc100Identity> designateIn(std::shared_ptr<State> state, std::string walletId);

  // Shared with the requests in flight, so that a service dropped while one
  // runs leaves it nothing dangling.
  std::shared_ptr<State> state_;
};

}  // namespace qm::app
