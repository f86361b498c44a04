#pragma once

// The coordinator's ask of a partner: one message to the wallet manager
// (which creates a wallet or routes a wallet command to the wallet's
// aggregate), the payment or the invoice coordinator, and the answer that
// comes back to the asker.
//
// Every handler of the coordinator that needs a partner's answer uses this
// one ask, so a refusal reads the same whichever request met it: a failure
// answer (the aggregate's `WalletCommandFailed`, the manager's
// `WalletManagerFailure`) becomes a StateError of its error text, an answer
// of another class than the awaited one a StateError "Expected <Type>,
// received <Type>", and silence the runtime's TimeoutError at the limit.

#include <memory>
#include <string>

#include "platform/async/future.h"
#include "platform/log/duration.h"
#include "platform/log/errors.h"
#include "runtime/actor_message.h"
#include "runtime/actor_ref.h"

namespace qm::wallet::coordinator {

// The answer to `message`, whatever its class, unless it is a failure
// answer. Fails with StateError "The <role> is not running" without a
// partner, StateError <the failure's error text> for a failure answer, and
// the ask's TimeoutError when nothing arrives within `timeout`.
Future<runtime::MessagePtr> askPartnerAnswer(runtime::ActorRefPtr partner, const std::string& role,
                                             runtime::MessagePtr message, Duration timeout);

// askPartnerAnswer of the wallet manager.
Future<runtime::MessagePtr> askWalletAnswer(runtime::ActorRefPtr walletManager, runtime::MessagePtr message,
                                            Duration timeout);

// StateError "Expected <expected>, received <class of received>".
StateError unexpectedWalletAnswer(const std::string& expected, const runtime::Message* received);

// The partner's answer to `message` as a T; fails as askPartnerAnswer
// does, and with unexpectedWalletAnswer for an answer of another class.
template <class T>
Future<std::shared_ptr<const T>> askPartner(runtime::ActorRefPtr partner, std::string role, runtime::MessagePtr message,
                                            Duration timeout) {
  Future<runtime::MessagePtr> asking = askPartnerAnswer(std::move(partner), role, std::move(message), timeout);
  const runtime::MessagePtr answer = co_await asking;
  if (auto typed = std::dynamic_pointer_cast<const T>(answer)) co_return typed;
  throw unexpectedWalletAnswer(runtime::typeNameOf<T>(), answer.get());
}

// askPartner of the wallet manager.
template <class T>
Future<std::shared_ptr<const T>> askWallet(runtime::ActorRefPtr walletManager, runtime::MessagePtr message,
                                           Duration timeout) {
  return askPartner<T>(std::move(walletManager), "wallet manager", std::move(message), timeout);
}

}  // namespace qm::wallet::coordinator
