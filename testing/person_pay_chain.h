#pragma once

// The regtest chain of the paying run (scripts/person-pay-contact), built
// alike by the demo documents folder and the loopback payee side: two
// blocks, the second holding the one payment that funds the payer's wallet
// (its root address, fixed by the wallet's phrase). Signing is
// deterministic, so both builds hold the same blocks and headers.

#include <cstdint>

#include "testing/regtest_chain.h"

namespace qm::testing::person_pay {

// The root address of the payer's wallet phrase on regtest.
inline constexpr const char* kPayerRootAddress = "mzPNgpbHpe5gwbioNkG6oB7Pa4YoS7z12x";
inline constexpr std::uint64_t kFunding = 100000;

// Mines the chain on `chain` (a fresh one); the funding transaction.
inline bsv::Transaction buildChain(RegtestChain& chain) {
  chain.mine();
  bsv::Transaction funding =
      chain.spend({chain.coinbaseCoin(1)}, RegtestChain::key(1),
                  {bsv::TxOutput{kFunding, bsv::Address::fromString(kPayerRootAddress).lockingScript()}});
  chain.mine();
  return funding;
}

}  // namespace qm::testing::person_pay
