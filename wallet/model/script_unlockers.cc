/*
 * Tries a locking script as multisig, P2PK and P2PKH in turn and returns a factory of new
 * unlocking builders with the number of signatures they need, or nullopt.
 */
#include "wallet/model/script_unlockers.h"

#include "platform/bitcoin/templates.h"
#include "platform/log/errors.h"

namespace qm::wallet {

std::optional<UnlockingScriptPlan> unlockingScriptFor(const bsv::Script& lockingScript,
                                                      const std::optional<crypto::PublicKey>& publicKey,
                                                      bool compressed) {
  if (auto multisig = bsv::parseMultisig(lockingScript)) {
    const auto threshold = static_cast<std::size_t>(multisig->threshold);
    // Captured by value, since `multisig` is gone when the factory runs. A 2-of-3 script gives 2
    // here, not 3.
    return UnlockingScriptPlan{[threshold] { return std::make_shared<bsv::MultisigUnlockBuilder>(threshold); },
                               threshold};
  }
  if (bsv::p2pkPublicKeyOf(lockingScript)) {
    return UnlockingScriptPlan{[] { return std::make_shared<SignatureOnlyUnlockBuilder>(); }, 1};
  }
  if (bsv::p2pkhHashOf(lockingScript)) {
    if (!publicKey) throw ArgumentError("A P2PKH unlocking script pushes the public key: none given");
    // Encoded once and captured as bytes, so the factory does not depend on the caller's key
    // object.
    bsv::Bytes encoded = publicKey->serialize(compressed);
    return UnlockingScriptPlan{[encoded] { return std::make_shared<bsv::P2pkhUnlockBuilder>(encoded); }, 1};
  }
  return std::nullopt;
}

}  // namespace qm::wallet
