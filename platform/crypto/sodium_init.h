#pragma once

namespace qm::crypto::detail {

// Initialises libsodium once (safe to call from any thread, any number of
// times); throws StateError when the library cannot start.
void ensureSodium();

}  // namespace qm::crypto::detail
