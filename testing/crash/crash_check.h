#pragma once

// What the process after a kill checks. It starts the wallet over the
// killed process's folder as a restart would (crash_host.h), lets the
// projections catch up and whatever the restart does end, shuts it down,
// and then reads the folder directly:
//
//  - every acknowledged operation (crash_workload.h) is in the journal and
//    in the read model: a created or restored wallet has its creation event
//    and its row (a restored one also the payment its import found); a
//    received or paid transaction has its wallet's events and its
//    transaction row; an invoice its event and its row; a confirmation a
//    confirmed row; a cancelled payment holds no coin any more, and a plain
//    release of a held payment let none of its inputs go; a lock has its
//    events, its row and its time-locked coin with the lock height, and an
//    unlock its events and row, with the coin spent or held by it;
//  - nothing is there in part: a coin marked spent has its spending
//    transaction's row in the wallet, and a transaction the wallet paid out
//    (and that did not fail) has every input of its own spent by it or held
//    for it; a reserved coin's holder is named by the journal, and a
//    reservation whose holder never became a transaction of the wallet (a
//    payment killed between reserving and recording) expires;
//  - the read model equals what replaying the journal from nothing gives
//    (read_model_rebuild.h), collection by collection;
//  - each wallet's stored balances equal the sums of its coins;
//  - the secure store holds the key every journaled wallet was made from
//    (its recovery phrase, or the extended key it was restored from),
//    and key material without a journaled wallet (a creation killed
//    between the two writes) never shows as a wallet;
//  - acknowledged channel openings, payments and closes are in the journal
//    and the channel rows (crash_channels.h).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testing/crash/crash_host.h"

namespace qm::testing::crash {

struct CrashCheckResult {
  // One text per fault found; empty when the folder passed.
  std::vector<std::string> faults;
  std::int64_t journalEvents = 0;
  std::int64_t wallets = 0;
};

// What a wallet of a folder may be made from: its recovery phrase, or the
// extended key it was restored from (none: never restored).
struct CrashWalletKey {
  std::string phrase;
  std::string xpriv;
};
// By wallet id.
using CrashWalletKeys = std::map<std::string, CrashWalletKey>;
// Those of the killed library's wallets (crash_workload.h).
CrashWalletKeys crashMainWalletKeys();

// Checks `folder` after a kill against the lines its process reported (the
// peer's lines without their mark). Runs on the calling thread with a loop
// of its own; a failure to reopen the wallet is itself a fault.
CrashCheckResult checkCrashedFolder(const CrashFolder& folder, const std::vector<std::string>& acknowledged,
                                    const CrashWalletKeys& keys = crashMainWalletKeys());

}  // namespace qm::testing::crash
