#include "app/services/brc100_identity_service.h"

#include <utility>

#include "app/models/worker_answer.h"
#include "app/services/anchor_contexts.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/identity_account.h"
#include "app/wallet_worker/key_messages.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/crypto/random.h"
#include "platform/host/preferences.h"

namespace qm::app {

namespace {

std::string brc100LowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

void Brc100Designations::countUp() {
  ++count_;
  notifyListeners();
}

Brc100IdentityService::Brc100IdentityService(std::shared_ptr<BitcoinWalletService> wallet,
                                             const IdentityAccount& identity, host::Preferences* preferences,
                                             UuidGenerator uuid)
    : state_(std::make_shared<State>()) {
  state_->wallet = std::move(wallet);
  state_->identityPublicKey = identity.publicKey();
  state_->preferences = preferences;
  state_->uuid = uuid ? std::move(uuid) : UuidGenerator([] { return crypto::uuidV4(); });
}

std::string Brc100IdentityService::prefsKeyFor(std::string_view network, std::string_view identityPublicKey) {
  std::string key = "brc100_identity_wallet_";
  if (bsv::NetworkName::isMainnet(network)) {
    key += "main_";
  } else if (bsv::NetworkName::isRegtest(network)) {
    key += "regtest_";
  }
  return key + std::string(identityPublicKey);
}

Brc100Designations& Brc100IdentityService::designations() {
  static Brc100Designations counter;
  return counter;
}

Future<std::optional<std::string>> Brc100IdentityService::designatedWallet() {
  return makeReadyFuture(
      state_->preferences->getString(prefsKeyFor(state_->wallet->network(), state_->identityPublicKey)));
}

std::shared_ptr<WalletBrc100KeyOps> Brc100IdentityService::keyOps(const Brc100Identity& identity) const {
  return std::make_shared<WalletBrc100KeyOps>(state_->wallet, identity, state_->uuid);
}

Future<std::optional<Brc100Identity>> Brc100IdentityService::current() { return findCurrent(state_); }

Future<Brc100Identity> Brc100IdentityService::designate(std::string walletId) {
  return designateIn(state_, std::move(walletId));
}

Future<std::optional<Brc100Identity>> Brc100IdentityService::findCurrent(std::shared_ptr<State> state) {
  if (state->cached) co_return state->cached;
  const std::optional<std::string> walletId =
      state->preferences->getString(prefsKeyFor(state->wallet->network(), state->identityPublicKey));
  if (!walletId) co_return std::nullopt;
  Future<Brc100Identity> issuing = issue(state, *walletId);
  Brc100Identity identity = co_await issuing;
  state->cached = identity;
  co_return identity;
}

Future<Brc100Identity> Brc100IdentityService::designateIn(std::shared_ptr<State> state, std::string walletId) {
  Future<Brc100Identity> issuing = issue(state, walletId);
  Brc100Identity identity = co_await issuing;
  Future<void> storing = state->preferences->setString(
      prefsKeyFor(state->wallet->network(), state->identityPublicKey), walletId);
  co_await storing;
  state->cached = identity;
  designations().countUp();
  co_return identity;
}

Future<Brc100Identity> Brc100IdentityService::issue(std::shared_ptr<State> state, std::string walletId) {
  const std::string anchorContextHex =
      AnchorContexts::brc100Hex(state->identityPublicKey, state->wallet->network());
  const std::string requestId = state->uuid();
  auto command = std::make_shared<const worker::IssueAnchorKeyCommand>(worker::IssueAnchorKeyCommandKeys{
      .walletId = walletId, .anchorContextHex = anchorContextHex, .requestId = requestId});
  Future<std::shared_ptr<const worker::AnchorKeyIssuedEvent>> asking = state->wallet->request<worker::AnchorKeyIssuedEvent>(
      command, [requestId](const worker::AnchorKeyIssuedEvent& e) { return e.requestId == requestId; });
  const std::shared_ptr<const worker::AnchorKeyIssuedEvent> answer = co_await asking;
  const std::string cannotHold = "Wallet " + walletId + " cannot hold a BRC-100 identity";
  accepted<Brc100KeyOpsException>(*answer, {.context = cannotHold,
                                            .unnamed = "the wallet gave no reason",
                                            .emptyIsUnnamed = false,
                                            .code = ErrorCode::walletCannotHoldIdentity,
                                            .classify = false});
  if (!answer->publicKey) {
    throw Brc100KeyOpsException(cannotHold + ": the wallet answered no public key",
                                ErrorCode::walletCannotHoldIdentity);
  }
  co_return Brc100Identity{
      .walletId = walletId, .anchorContextHex = anchorContextHex, .identityKey = brc100LowerCase(*answer->publicKey)};
}

}  // namespace qm::app
