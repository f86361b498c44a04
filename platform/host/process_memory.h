#pragma once

// The process's resident memory size, for notes written when something ends
// unexpectedly (the wallet worker's exit note).

#include <cstdint>
#include <optional>
#include <string_view>

namespace qm::host {

// Resident memory of this process in bytes, from /proc/self/statm; none when
// it cannot be read.
std::optional<std::int64_t> residentMemoryBytes();

// The resident size in bytes from the text of a statm file (its second
// field, in pages of `pageSize` bytes); none when the text is not one.
std::optional<std::int64_t> residentBytesFromStatm(std::string_view statm, std::int64_t pageSize);

}  // namespace qm::host
