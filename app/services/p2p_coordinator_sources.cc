/*
 * Adapts the identity accounts and the settings service to the narrow interfaces the coordinator
 * reads, and answers wallet requests while no wallet can serve them. The identity and settings
 * adapters keep no copies: a call reads the account or record of that moment, so a later call can
 * answer differently after a switch or a load. Stored address lists come out with their DNS names
 * in place, and resolveMultiaddr then handles one address at a time. A wallet request is turned
 * into a response map, which is parsed into a message and handed to the caller's answer function.
 */
#include "app/services/p2p_coordinator_sources.h"

#include <string_view>
#include <utility>

#include "app/models/console_line.h"
#include "app/services/crypto_utils.h"
#include "app/services/dns_multiaddr_resolver.h"
#include "app/services/identity_account.h"
#include "app/services/identity_account_manager.h"
#include "app/services/p2p_settings_service.h"
#include "platform/log/errors.h"

namespace qm::app::p2p_service {

std::optional<std::string> IdentityAccountsP2PIdentity::activePublicKey() const {
  // A reference is enough: nothing suspends between this read and the return.
  const std::shared_ptr<const IdentityAccount>& account = accounts_.currentIdentity();
  if (!account) return std::nullopt;
  return account->publicKey();
}

Future<std::optional<crypto::SecretBytes>> IdentityAccountsP2PIdentity::activeIdentitySeed() {
  // Held across the wait: a switch of identity meanwhile leaves this one's
  // phrase alive until the seed is made.
  const std::shared_ptr<const IdentityAccount> account = accounts_.currentIdentity();
  // No active identity is an empty result, not a failed future, so a caller must test the value as
  // well as the error.
  if (!account) co_return std::nullopt;
  // The seed of the phrase, made when the account was loaded (the same
  // bytes CryptoUtils::toPbkdf2Seed gives, without a PBKDF2 run per start).
  co_return std::optional<crypto::SecretBytes>(account->seed());
}

SettingsServiceP2PSettings::SettingsServiceP2PSettings(std::shared_ptr<P2PSettingsService> settings,
                                                       std::shared_ptr<net::Resolver> resolver)
    : settings_(std::move(settings)), resolver_(std::move(resolver)) {
  // Tests the member because the parameter has already been moved from. The methods below rely on
  // this check and use settings_ without one of their own.
  if (!settings_) throw ArgumentError("settings", "must be the peer-to-peer settings service", std::nullopt);
}

std::optional<std::vector<std::string>> SettingsServiceP2PSettings::bootstrapPeers() const {
  const std::optional<P2PSettings>& record = settings_->settings();
  // None means no record, while a record with an empty list gives an empty list. Keep the two
  // apart: only none says that nothing is loaded.
  if (!record) return std::nullopt;
  return record->bootstrapPeers;
}

std::optional<std::vector<std::string>> SettingsServiceP2PSettings::relayServers() const {
  const std::optional<P2PSettings>& record = settings_->settings();
  if (!record) return std::nullopt;
  return record->relayServers;
}

P2PConfiguration SettingsServiceP2PSettings::buildP2PConfiguration() const { return settings_->buildP2PConfiguration(); }

BellwakeConfig SettingsServiceP2PSettings::buildBellwakeConfig() const { return settings_->buildBellwakeConfig(); }

Future<std::optional<std::string>> SettingsServiceP2PSettings::resolveMultiaddr(std::string multiaddr) {
  return DnsMultiaddrResolver::resolve(std::move(multiaddr), resolver_);
}

std::optional<ValueMap> UnavailableWalletRequests::unavailableResponse(const p2p_worker::P2PIsolateMessage& request) {
  const std::string_view type = request.messageType();
  constexpr std::string_view kCommand = "Command";
  // The size test comes first because the subtraction would wrap for a shorter type; it also turns
  // away a bare "Command". For the 14 characters of "WalletXCommand" the suffix starts at 7, and
  // the answer's type becomes "WalletXResponse".
  if (type.size() <= kCommand.size() || type.substr(type.size() - kCommand.size()) != kCommand) return std::nullopt;
  const Value correlationId = request.valueOf("correlationId");
  if (!correlationId.isText()) return std::nullopt;
  ValueMapBuilder out;
  out.set("type", Value(std::string(type.substr(0, type.size() - kCommand.size())) + "Response"));
  out.set("messageId", Value(catalogue::generateMessageId()));
  out.set("correlationId", correlationId);
  out.set("success", Value(false));
  out.set("error", Value("Wallet service not available"));
  return std::move(out).build();
}

void UnavailableWalletRequests::handleWalletRequest(P2PMessagePtr request, P2PWalletAnswer answer) {
  // Tested outside the try because the handler below reads the request for its console line.
  if (!request || !answer) return;
  try {
    const std::optional<ValueMap> response = unavailableResponse(*request);
    // The throw only leads to the console line below: the requester gets no answer and the caller
    // sees no exception.
    if (!response) throw ArgumentError("Not a wallet request: " + std::string(request->messageType()));
    answer(p2p_worker::P2PIsolateMessage::fromJson(*response));
  } catch (...) {
    consoleLine("[P2PCoordinator] ❌ Cannot answer " + std::string(request->messageType()) + ": " +
                errorText(std::current_exception()));
  }
}

void UnavailableWalletRequests::sendPaymentNetworkNotice(P2PMessagePtr notice) {
  (void)notice;
  consoleLine("[P2PCoordinator] ⚠️  Payment notice not delivered: no relay delivery available");
}

}  // namespace qm::app::p2p_service
