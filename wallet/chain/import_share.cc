/*
 * Turns the counts reported during an import into one fraction that only rises. Each lookup goes
 * through lookedUp, which starts a new chain when needed, re-estimates the work left and moves the
 * share towards partEnd_. The later steps measure from a share saved at their start, so fetching
 * must come before fetched, and recording before recordingTransaction. After construction, share_
 * is written only by rise.
 */
#include "wallet/chain/import_share.h"

#include <algorithm>

namespace qm::wallet {

ImportShare::ImportShare(std::int64_t gapLimit, std::int64_t count, int chains)
    : gapLimit_(std::max<std::int64_t>(gapLimit, 1)), count_(count), chains_(chains) {}

ImportShare ImportShare::ofChains(std::int64_t gapLimit) { return ImportShare(gapLimit, 0, kChains); }

ImportShare ImportShare::ofAddresses(std::int64_t count) {
  return ImportShare(1, std::max<std::int64_t>(count, 1), 1);
}

double ImportShare::transactionWork() const {
  return (kFetchWork + kRecordWork) * static_cast<double>(historyFound());
}

double ImportShare::lookupsLeft() const {
  if (count_ > 0) return static_cast<double>(std::max<std::int64_t>(count_ - onChain_, 0));
  if (unusedRun_ >= gapLimit_) return 0;
  // With a gap limit of 20, a run of 3 unused and 2 used addresses, 20 - 3 + 2 = 19 lookups are
  // left.
  return static_cast<double>(gapLimit_ - unusedRun_ + usedOnChain_);
}

// Adds the finished chain's counts to the totals before clearing them, so usedFound and
// historyFound don't drop between chains.
void ImportShare::beginChain() {
  if (chain_ >= 0) {
    walkedLookups_ += onChain_;
    usedBefore_ += usedOnChain_;
    historyBefore_ += historyOnChain_;
  }
  // Capped at the last chain, so chainsLeft stays at least 1 as a divisor even if the index
  // restarts too often.
  chain_ = std::min(chain_ + 1, chains_ - 1);
  onChain_ = 0;
  usedOnChain_ = 0;
  historyOnChain_ = 0;
  unusedRun_ = 0;
  if (count_ > 0) {
    chainLength_ = static_cast<double>(count_);
  } else {
    const double walked = chain_ > 0 ? static_cast<double>(walkedLookups_) / chain_ : 0;
    chainLength_ = std::max(static_cast<double>(gapLimit_), walked);
  }
  // The chains to come share what the transactions found so far leave.
  const double chainsLeft = chains_ - chain_;
  const double lookupWork = chainsLeft * chainLength_;
  const double work = transactionWork();
  const double open = kWorkDone - share_;
  const double theirs = open * work / (work + lookupWork);
  partEnd_ = share_ + (open - theirs) / chainsLeft;
}

void ImportShare::rise(double to) { share_ = std::clamp(to, share_, 1.0); }

double ImportShare::lookedUp(std::int64_t nextIndex, std::int64_t usedOnChain, std::int64_t historyOnChain) {
  // The index starts again: the next chain's first lookup.
  if (lookups_ == 0 || nextIndex <= nextIndex_) beginChain();
  // Must run before usedOnChain_ is overwritten, since a higher count is the only sign that this
  // address was used.
  unusedRun_ = usedOnChain > usedOnChain_ ? 0 : unusedRun_ + 1;
  usedOnChain_ = usedOnChain;
  historyOnChain_ = std::max(historyOnChain, historyOnChain_);
  nextIndex_ = nextIndex;
  ++onChain_;
  ++lookups_;

  const double left = lookupsLeft();
  // The part ends where the transactions found keep their share of the
  // work to come: this chain's lookups left (as long as the chain is taken
  // to be, at least), the chains after it, and the transactions.
  const double chainLeft = left > 0 ? std::max(left, chainLength_ - static_cast<double>(onChain_)) : 0;
  const double chainsAfter = chains_ - 1 - chain_;
  const double after = chainsAfter * std::max(chainLength_, static_cast<double>(onChain_) + left);
  const double work = transactionWork();
  const double theirs = (kWorkDone - share_) * work / (1 + chainLeft + after + work);
  // The part's end can only move down here, and never below the share already shown.
  partEnd_ = std::max(share_, std::min(partEnd_, kWorkDone - theirs));
  // With 19 lookups left this takes a twentieth of the remaining part; with none left it lands on
  // partEnd_.
  rise(share_ + (partEnd_ - share_) / (1 + left));
  return share_;
}

double ImportShare::fetching(std::int64_t count) {
  toFetch_ = std::max<std::int64_t>(count, 0);
  fetchFrom_ = share_;
  // From a share of 0.69, fetching gets two thirds of the remaining 0.30 and ends at 0.89.
  fetchPart_ = toFetch_ > 0 ? (kWorkDone - share_) * kFetchWork / (kFetchWork + kRecordWork) : 0;
  return share_;
}

double ImportShare::fetched(std::int64_t done) {
  if (toFetch_ <= 0) return share_;
  const double part = static_cast<double>(std::clamp<std::int64_t>(done, 0, toFetch_)) / static_cast<double>(toFetch_);
  rise(fetchFrom_ + fetchPart_ * part);
  return share_;
}

double ImportShare::recording(std::int64_t count) {
  toRecord_ = std::max<std::int64_t>(count, 0);
  recordFrom_ = share_;
  return share_;
}

double ImportShare::recordingTransaction(std::int64_t i) {
  if (toRecord_ <= 0) return share_;
  // The report precedes the recording, so i = 1 adds nothing and the last of 4 stands at three
  // quarters.
  const double part =
      static_cast<double>(std::clamp<std::int64_t>(i - 1, 0, toRecord_)) / static_cast<double>(toRecord_);
  rise(recordFrom_ + (kWorkDone - recordFrom_) * part);
  return share_;
}

double ImportShare::workDone() {
  rise(kWorkDone);
  return share_;
}

}  // namespace qm::wallet
