#pragma once

// What prepare_payment names a new draft by.

#include <string>
#include <string_view>

#include "platform/log/datetime.h"

namespace qm::app::agent {

// "d_", the moment in microseconds since 1970 in base 36 (digits and
// lower-case letters), "_", and the 32-bit FNV-1a hash of the request id's
// UTF-8 bytes masked to its low 20 bits, in base 36. Unique together with
// the time part; drafts are looked up as stored.
std::string draftIdFor(const DateTime& now, std::string_view requestId);

}  // namespace qm::app::agent
