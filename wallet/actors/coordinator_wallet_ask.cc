/*
 * Carries one message to a partner actor and turns a missing partner or a failure answer into a
 * failed future. askWalletAnswer fills in the role and passes on to askPartnerAnswer, which checks
 * the partner before the coroutine askChecked sends anything. askChecked throws a StateError with
 * the text failureText picks, and otherwise returns the answer untyped, leaving its class to the
 * caller.
 */
#include "wallet/actors/coordinator_wallet_ask.h"

#include "wallet/core/actor_response.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/core/wallet_replies.h"

namespace qm::wallet::coordinator {

namespace coordinator_wallet_ask_detail {

// The error text a failure answer carries.
std::string failureText(const FailureResponse& failure) {
  if (const auto* command = dynamic_cast<const WalletCommandFailed*>(&failure)) return command->error;
  if (const auto* manager = dynamic_cast<const WalletManagerFailure*>(&failure)) return manager->error;
  return failure.toString();
}

Future<runtime::MessagePtr> askChecked(runtime::ActorRefPtr partner, runtime::MessagePtr message, Duration timeout) {
  Future<runtime::MessagePtr> asking = partner->ask(std::move(message), timeout);
  runtime::MessagePtr answer = co_await asking;
  if (const auto* failure = dynamic_cast<const FailureResponse*>(answer.get())) {
    throw StateError(failureText(*failure));
  }
  co_return answer;
}

}  // namespace coordinator_wallet_ask_detail

Future<runtime::MessagePtr> askPartnerAnswer(runtime::ActorRefPtr partner, const std::string& role,
                                             runtime::MessagePtr message, Duration timeout) {
  if (!partner) {
    // Returned as a failed future and not thrown, so a caller meets a missing partner where it
    // awaits, like the other failures.
    return makeFailedFuture<runtime::MessagePtr>(std::make_exception_ptr(StateError("The " + role + " is not running")));
  }
  return coordinator_wallet_ask_detail::askChecked(std::move(partner), std::move(message), timeout);
}

Future<runtime::MessagePtr> askWalletAnswer(runtime::ActorRefPtr walletManager, runtime::MessagePtr message,
                                            Duration timeout) {
  return askPartnerAnswer(std::move(walletManager), "wallet manager", std::move(message), timeout);
}

StateError unexpectedWalletAnswer(const std::string& expected, const runtime::Message* received) {
  return StateError("Expected " + expected + ", received " + runtime::payloadTypeName(received));
}

}  // namespace qm::wallet::coordinator
