#pragma once

// Many small secure random draws on one thread (correlation ids, references)
// without a system call for each page: a ChaCha20 keystream keyed from the
// operating system's secure source. Each refill also draws the next key from
// the stream and forgets the old one, so bytes already handed out cannot be
// recovered from the state left behind; the key is drawn afresh from the
// operating system now and then. Bytes handed out are wiped from the pool.

#include <cstdint>
#include <span>

namespace qm::crypto {

// Fills `out` from this thread's stream (the secure source straight away for
// draws larger than a page).
void secureStreamFill(std::span<std::uint8_t> out);

}  // namespace qm::crypto
