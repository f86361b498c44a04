#pragma once

// `ImportStep`: the steps a wallet import reports, in order. Carried by name
// (under "step" of the worker's import progress message); read back with
// `enumByName<ImportStep>`, which gives none for a name of no step (names
// match exactly, case included) and for none. Text form "ImportStep.<name>".

#include "wallet/model/enum.h"

namespace qm::wallet {

QM_ENUM(ImportStep, opening, discovering, fetching, recording, finalizing, done)

}  // namespace qm::wallet
