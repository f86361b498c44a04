/*
 * Builds the ARC messages whose constructors do more than store their arguments. Replies hand
 * their metadata or correlation id to the base class first and then move the same strings into
 * their own fields, an order the code depends on. The callback message checks its two parts
 * against each other once both are stored.
 */
#include "wallet/chain/arc_messages.h"

#include <utility>

namespace qm::wallet {

namespace {

ValueMap oneEntry(const char* key, const std::string& value) {
  ValueMapBuilder map;
  map.set(key, Value(value));
  return std::move(map).build();
}

}  // namespace

SetBroadcastCallbacksMessage::SetBroadcastCallbacksMessage(std::optional<BroadcastCallbackConfig> config,
                                                           std::shared_ptr<CallbackTokenSigner> signer)
    : config(std::move(config)), signer(std::move(signer)) {
  // The members are read through this because the parameters of the same names have been moved
  // from: a moved shared_ptr is null, so a valid pair would be thrown out.
  if (this->config.has_value() != (this->signer != nullptr)) {
    throw ArgumentError("config and signer are set together or not at all");
  }
}

FeeRateQuote::FeeRateQuote(FeeRate rate)
    : ReplyOf(ActorResponseOptions{.correlationId = std::nullopt,
                                   .metadata = oneEntry("rate", rate.toString())}),
      rate(rate) {}

// The base is initialised before the members, so the metadata has its copy of the error before it
// is moved.
FeeRateQuote::FeeRateQuote(Failed, std::string error)
    : ReplyOf(ActorResponseOptions{.correlationId = std::nullopt,
                                   .metadata = oneEntry("error", error)}),
      success(false),
      error(std::move(error)) {}

// Uses new because the constructor is private and make_shared could not call it.
std::shared_ptr<const FeeRateQuote> FeeRateQuote::failed(std::string error) {
  return std::shared_ptr<const FeeRateQuote>(new FeeRateQuote(Failed{}, std::move(error)));
}

std::string FeeRateQuote::toString() const {
  if (rate) return "FeeRateQuote(" + rate->toString() + ")";
  return "FeeRateQuote(failed: " + error.value_or("") + ")";
}

// For txid "ab" the id is "broadcast-success-ab", joined before txid is moved into the member.
BroadcastSuccessMessage::BroadcastSuccessMessage(std::string txid, std::string networkStatus)
    : ReplyOf(ActorResponseOptions{.correlationId = "broadcast-success-" + txid, .metadata = std::nullopt}),
      txid(std::move(txid)),
      networkStatus(std::move(networkStatus)) {}

BroadcastFailedMessage::BroadcastFailedMessage(std::string txid, std::string error,
                                               std::optional<std::string> networkStatus, bool willRetry)
    : ReplyOf(ActorResponseOptions{.correlationId = "broadcast-failed-" + txid, .metadata = std::nullopt}),
      txid(std::move(txid)),
      error(std::move(error)),
      networkStatus(std::move(networkStatus)),
      willRetry(willRetry) {}

}  // namespace qm::wallet
