#pragma once

// The one secp256k1 context of the process (private to this folder).

#include <secp256k1.h>

namespace qm::crypto::detail {

// Created and randomised on first use; afterwards only read, so any thread
// may use it.
const secp256k1_context* secpContext();

}  // namespace qm::crypto::detail
