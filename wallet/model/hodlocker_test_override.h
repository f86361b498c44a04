#pragma once

// Tests only: while a `HodlockerStandardOverrideForTests` lives,
// `HodlockerTemplate::standard()` answers with a template over the tail it
// was given (a contract a test writes itself), so the wallet's HODLocker
// paths can run in a build without the shipped tail. Guards do not nest.
// The shipped code never makes one, and never includes this header.

#include "platform/bitcoin/bytes.h"

namespace qm::wallet {

class HodlockerStandardOverrideForTests {
 public:
  explicit HodlockerStandardOverrideForTests(bsv::Bytes tail);
  ~HodlockerStandardOverrideForTests();
  HodlockerStandardOverrideForTests(const HodlockerStandardOverrideForTests&) = delete;
  HodlockerStandardOverrideForTests& operator=(const HodlockerStandardOverrideForTests&) = delete;
};

}  // namespace qm::wallet
