#pragma once

// The process that is killed: it starts the wallet over a round's folder
// (crash_host.h) and runs a random mix of wallet operations drawn from a
// seed until the parent kills it. Each time the wallet acknowledges an
// operation it writes one line to the report pipe, so the parent knows what
// must survive the kill. Lines are single words separated by spaces:
//
//   "ready"                                 the wallet is up
//   "wallet <walletId>"                     a creation was answered with success
//   "restored <walletId> <txid>"            an import from the wallet's extended key
//                                           completed, the chain's payment to it among
//                                           what it found
//   "received <walletId> <txid>"            a BEEF payment validated into the wallet
//   "invoice <invoiceId> <walletId>"        an invoice was created
//   "payment <walletId> <txid> <invoiceId>" the payer's payment was built and signed
//   "confirmed <walletId> <txid>"           the wallet announced the confirmation
//   "cancelled <walletId> <txid>"           the payer cancelled a payment it never delivered
//   "released <walletId> <txid>"            a plain release of a held payment's reservation
//                                           was answered (the payment keeps its inputs)
//   "split <walletId>"                      a split of the wallet's coins went out
//   "locked <walletId> <txid> <lockHeight>" a lock of some of the wallet's coins until the
//                                           height was built and went out
//   "unlocked <walletId> <txid> <coinKey>"  the unlock of the time-locked coin went out
//   "deleted <walletId>"                    the wallet's deletion was answered with success
//   "channel-opened <walletId> <channelId>" a channel from the wallet to the peer's opened
//   "channel-paid <walletId> <channelId> <sequence>"
//                                           a payment through the channel was acknowledged
//   "channel-closed <walletId> <channelId>" the channel's close was answered
//   "peer <line>"                           the same of the peer's folder (crash_channels.h):
//                                           "peer wallet <walletId>" and the peer's
//                                           announced "channel-opened", "channel-paid"
//                                           and "channel-closed" of its side
//   "done"                                  the mix ran out; the process waits to be killed
//
// Each line is written with one write() shorter than PIPE_BUF, so a kill
// never leaves half a line.

#include <cstdint>
#include <string>
#include <vector>

#include "testing/crash/crash_host.h"

namespace qm::testing::crash {

// The recovery phrases the workload's wallets are made from (BIP-39 test
// phrases, so each wallet has keys of its own).
const std::vector<std::string>& crashWalletPhrases();
// The wallet id of the n-th phrase.
std::string crashWalletId(std::size_t n);
// The extended private key (test network) of the n-th phrase's seed: what a
// wallet restored from that phrase is imported with.
std::string crashWalletXpriv(std::size_t n);

// The words of a report line, split at spaces.
std::vector<std::string> crashWords(const std::string& line);

// Runs the mix of `seed` over `folder`, reporting to `reportFd`, and never
// returns: it ends the process with _exit (status 0 after "done" and a
// kill, 1 when the start failed).
[[noreturn]] void runCrashWorkload(const CrashFolder& folder, std::uint64_t seed, int reportFd);

}  // namespace qm::testing::crash
