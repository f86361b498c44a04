#pragma once

// Which unlocking script the wallet writes for a coin it spends, and how
// many signatures that script needs: the rule the transaction signer, the
// payment paths and the plugin funding inputs share.
//
//   bare multisig   OP_0 <sig>...        threshold signatures
//   P2PK            <sig>                1
//   P2PKH           <sig> <public key>   1 (the key must be given)
//   anything else   none: the wallet writes no unlocking script for it

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "platform/bitcoin/builder.h"
#include "platform/bitcoin/script.h"
#include "platform/crypto/ec_keys.h"

namespace qm::wallet {

// The unlocking builder of a P2PK coin: one push of the first signature
// collected (DER and its sighash byte); an empty script before any.
class SignatureOnlyUnlockBuilder final : public bsv::P2pkUnlockBuilder {};

// Makes a new unlocking builder, with no signatures, at each call.
using UnlockerFactory = std::function<std::shared_ptr<bsv::UnlockingScriptBuilder>()>;

struct UnlockingScriptPlan {
  UnlockerFactory newUnlocker;
  std::size_t signatures = 0;
};

// The plan for a locking script, in the order above; none for a script the
// wallet writes no unlocking script for. A P2PKH script without `publicKey`
// is an ArgumentError "A P2PKH unlocking script pushes the public key: none
// given"; the key is pushed compressed unless `compressed` is false.
std::optional<UnlockingScriptPlan> unlockingScriptFor(const bsv::Script& lockingScript,
                                                      const std::optional<crypto::PublicKey>& publicKey = std::nullopt,
                                                      bool compressed = true);

}  // namespace qm::wallet
