#pragma once

// `ErrorCode`: the user-presentable error codes, each of which the user
// interface turns into a catalogue text. Values are added as the failures
// that carry them are built; a code is only ever added, never renamed, as
// the catalogue keys follow the names.

#include "wallet/model/enum.h"

namespace qm::app {

// authChallengeInvalid: a web sign-in challenge that cannot be read or is
// not valid.
QM_ENUM(ErrorCode, authChallengeInvalid)

}  // namespace qm::app
