#pragma once

// `ImportShare`: how much of a wallet import is done, as the fraction its
// progress reports carry (0 to 1). The bar is laid out by the work each step
// has, as far as it is known when the step runs:
//
// - up to kOpened, the wallet made or opened;
// - the address lookups, chain by chain: an extended key's receive, change
//   and delegated chains, each until `gapLimit` unused addresses in a row
//   (`ofChains`), or a known number of addresses as one chain
//   (`ofAddresses`). As a chain begins it takes an equal part of what the
//   chains still to come may have once the transactions found so far keep
//   theirs; a chain not yet walked is taken to cost as many lookups as the
//   chains walked before it on average, and at least gapLimit. Within its
//   part each lookup takes (part left) ÷ (lookups left + 1), the lookups
//   left being gapLimit less the chain's run of unused addresses, plus one
//   for each used address found on it (a used chain tends to go on); the
//   chain's last lookup reaches its part's end. So every chain's lookups
//   move the bar, a long chain never takes the parts of the chains after
//   it, and a wallet without use reaches kWorkDone with its last lookup;
// - the transactions: every history entry found is worth kFetchWork +
//   kRecordWork lookups (its raw form and proof, then its recording). After
//   each lookup the chain's part ends early enough to leave them their
//   share of the work still to come; once the lookups end they have what is
//   left up to kWorkDone, fetching kFetchWork ÷ (kFetchWork + kRecordWork)
//   of it and recording the rest, each spread evenly over its count. With
//   no history found they have nothing, the last lookup leaving the bar at
//   kWorkDone; with nothing to fetch (all of it held already) it goes there
//   at once;
// - kWorkDone once the work is done; the completion reports 1.
//
// The share never goes back and never reaches kWorkDone before the lookups'
// and transactions' work is done. Plain arithmetic: no clock, no I/O.

#include <cstdint>

namespace qm::wallet {

class ImportShare {
 public:
  static constexpr double kOpened = 0.1;
  static constexpr double kWorkDone = 0.99;
  // An extended key's chains: receive, change, delegated.
  static constexpr int kChains = 3;
  // The work of one transaction, in lookups.
  static constexpr double kFetchWork = 2;
  static constexpr double kRecordWork = 1;

  // The share of an extended key's discovery over kChains chains, each
  // ending after `gapLimit` (at least 1) unused addresses in a row; at
  // kOpened.
  static ImportShare ofChains(std::int64_t gapLimit);
  // The share of `count` (at least 1) addresses looked up once each, as one
  // chain; at kOpened.
  static ImportShare ofAddresses(std::int64_t count);

  // Takes the report of one lookup, as AddressDiscoveryService gives it:
  // the next index of the chain being scanned (starting again at 1 on the
  // next chain), and the used addresses and history entries found on that
  // chain so far. Answers the share done.
  double lookedUp(std::int64_t nextIndex, std::int64_t usedOnChain, std::int64_t historyOnChain);

  // The transactions' steps: `count` to fetch (the lookups are over);
  // after `done` of them were tried; `count` fetched to record; before
  // recording the `i`-th of them (from 1); the work done. Each answers the
  // share done.
  double fetching(std::int64_t count);
  double fetched(std::int64_t done);
  double recording(std::int64_t count);
  double recordingTransaction(std::int64_t i);
  double workDone();

  double share() const { return share_; }
  std::int64_t lookups() const { return lookups_; }
  // The used addresses and history entries found so far, on every chain.
  std::int64_t usedFound() const { return usedBefore_ + usedOnChain_; }
  std::int64_t historyFound() const { return historyBefore_ + historyOnChain_; }

 private:
  ImportShare(std::int64_t gapLimit, std::int64_t count, int chains);

  void beginChain();
  // The lookups left on the chain after the last one: none once it ended.
  double lookupsLeft() const;
  double transactionWork() const;
  void rise(double to);

  // A chain's end: `gapLimit_` unused in a row, or `count_` lookups when
  // it is above 0.
  std::int64_t gapLimit_;
  std::int64_t count_;
  int chains_;
  int chain_ = -1;
  std::int64_t nextIndex_ = 0;
  std::int64_t onChain_ = 0;
  std::int64_t usedOnChain_ = 0;
  std::int64_t historyOnChain_ = 0;
  std::int64_t usedBefore_ = 0;
  std::int64_t historyBefore_ = 0;
  // Unused addresses in a row on the current chain.
  std::int64_t unusedRun_ = 0;
  std::int64_t lookups_ = 0;
  std::int64_t walkedLookups_ = 0;
  // The lookups a chain is taken to cost, fixed as it begins.
  double chainLength_ = 0;
  double partEnd_ = kOpened;
  double share_ = kOpened;
  // The transactions' steps.
  std::int64_t toFetch_ = 0;
  double fetchFrom_ = kOpened;
  double fetchPart_ = 0;
  std::int64_t toRecord_ = 0;
  double recordFrom_ = kOpened;
};

}  // namespace qm::wallet
