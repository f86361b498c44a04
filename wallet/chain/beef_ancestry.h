#pragma once

// Ancestry helpers on a BEEF package: the BUMP of one member, the ancestors
// of a transaction that the package carries, and the txids the package
// proves. Txids are lower-case display-order hex. Nothing here checks a
// proof against headers; that is the SPV actor's work.

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "wallet/core/beef_ancestor.h"
#include "wallet/model/beef.h"
#include "wallet/model/bump.h"

namespace qm::wallet::beef_ancestry {

// The BUMP of the transaction at `position`: the entry of the BUMP-index list
// counted by the set has-BUMP flags before it. StateError "Transaction
// <position> has no BUMP index in the BEEF" when its flag is not set or the
// index list has no such entry; StateError "BUMP index <r> of transaction
// <position> is out of range (<count> BUMPs)" for an index beyond the BUMPs.
const BUMP& bumpOf(const BEEF& beef, std::size_t position);
// The position in `bumps` of that BUMP, with the same failures.
std::size_t bumpIndexOf(const BEEF& beef, std::size_t position);

// Txids of a package's members, kept by position: adding a member and
// asking for a txid make no txid text, so a check can hold every proven
// member of a large package cheaply. Asked by text it answers as a set of
// the members' lower-case txid texts would. The package must outlive it and
// keep its transactions.
class PackageTxids {
 public:
  explicit PackageTxids(const BEEF& beef) : beef_(&beef), held_(beef.transactions.size(), false) {}
  // Adds the txid of the member at `position`.
  void addMemberAt(std::size_t position) { held_.at(position) = true; }
  // The txid in display order.
  bool containsTxid(ByteView txid) const;
  // Lower-case display-order hex only, as the set of texts holds.
  bool contains(const std::string& txid) const;

 private:
  const BEEF* beef_;
  std::vector<bool> held_;
};

// The ancestors of `txid` that the package carries, ordered by package
// position (the transaction itself never among them): a depth-first walk of
// input parents that lists a member of `stop` but does not walk past it.
// Each carries its raw hex and, when its flag is set, its BUMP's hex ("" when
// not). A txid the package does not carry has none. FormatError for a member
// on the walk that does not parse as a transaction.
std::vector<BeefAncestor> ancestorsOf(const BEEF& beef, const std::string& txid,
                                      const std::set<std::string>& stop = {});
std::vector<BeefAncestor> ancestorsOf(const BEEF& beef, const std::string& txid, const PackageTxids& stop);

// The txids of the members whose has-BUMP flag is set.
std::set<std::string> provenTxids(const BEEF& beef);

// The txid of the member at `position` (display-order hex).
std::string txidAt(const BEEF& beef, std::size_t position);

}  // namespace qm::wallet::beef_ancestry
