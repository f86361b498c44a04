#pragma once

// Atomic BEEF: a BEEF that names the one transaction it is about (its
// subject) and carries nothing but that transaction and the ancestors needed
// to prove it. Its form is 01 01 01 01, the subject's txid (32 bytes,
// internal order), then the package.
//
// The reader also takes a plain package and a package in the version-2 form,
// which it turns into a version-1 package; the writer checks that the package
// holds only what the subject needs.

#include <optional>
#include <string>
#include <string_view>

#include "wallet/model/beef.h"

namespace qm::wallet {

class Brc95 {
 public:
  struct ReadResult {
    BEEF beef;  // always in the version-1 form
    // The subject's txid, lower-case display-order hex; none for a plain
    // package.
    std::optional<std::string> subjectTxid;
  };

  // Reads an atomic BEEF or a plain package (version 1 or 2). BEEFException
  // on failure, also when the package does not hold its subject.
  static ReadResult read(ByteView bytes);

  // The atomic BEEF of `beef` about `subjectTxid` (display-order hex, either
  // case), its transactions written parents first (BEEF::serialize).
  // BEEFException when the package lacks the subject, holds a transaction
  // twice, or holds a transaction the subject does not depend on (a proven
  // ancestor's own ancestors included).
  static Bytes wrap(const BEEF& beef, std::string_view subjectTxid);
};

}  // namespace qm::wallet
