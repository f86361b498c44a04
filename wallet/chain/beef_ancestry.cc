#include "wallet/chain/beef_ancestry.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "platform/bitcoin/bytes.h"
#include "platform/bitcoin/transaction.h"
#include "platform/log/errors.h"

namespace qm::wallet::beef_ancestry {

std::string txidAt(const BEEF& beef, std::size_t position) {
  return bsv::toHex(beef.calculateTxid(beef.transactions.at(position)));
}

std::size_t bumpIndexOf(const BEEF& beef, std::size_t position) {
  const bool flagged = position < beef.hasBump.size() && beef.hasBump[position];
  auto outOfRange = [&](std::uint64_t r) {
    return StateError("BUMP index " + std::to_string(r) + " of transaction " + std::to_string(position) +
                      " is out of range (" + std::to_string(beef.bumps.size()) + " BUMPs)");
  };
  // The package's own tables know the index of a txid's first position, so
  // a walk over every member does not count flags again for each.
  if (flagged && position < beef.transactions.size()) {
    std::optional<BeefTransactionEntry> entry;
    try {
      entry = beef.findTransactionByTxid(beef.calculateTxid(beef.transactions[position]));
    } catch (const std::exception&) {
      entry.reset();  // an inconsistent package: counted below
    }
    if (entry && entry->index == position && entry->bumpIndex) {
      if (*entry->bumpIndex >= beef.bumps.size()) throw outOfRange(*entry->bumpIndex);
      return static_cast<std::size_t>(*entry->bumpIndex);
    }
  }
  std::size_t before = 0;
  const std::size_t flags = std::min(position, beef.hasBump.size());
  for (std::size_t i = 0; i < flags; ++i) {
    if (beef.hasBump[i]) ++before;
  }
  if (!flagged || before >= beef.bumpIndexes.size()) {
    throw StateError("Transaction " + std::to_string(position) + " has no BUMP index in the BEEF");
  }
  const std::uint64_t r = beef.bumpIndexes[before];
  if (r >= beef.bumps.size()) throw outOfRange(r);
  return static_cast<std::size_t>(r);
}

const BUMP& bumpOf(const BEEF& beef, std::size_t position) { return beef.bumps[bumpIndexOf(beef, position)]; }

std::vector<BeefAncestor> ancestorsOf(const BEEF& beef, const std::string& txid, const std::set<std::string>& stop) {
  std::unordered_map<std::string, std::size_t> positions;
  positions.reserve(beef.transactions.size());
  for (std::size_t i = 0; i < beef.transactions.size(); ++i) positions.emplace(txidAt(beef, i), i);

  std::unordered_set<std::string> seen;
  std::vector<std::string> stack{txid};
  while (!stack.empty()) {
    const std::string current = std::move(stack.back());
    stack.pop_back();
    const auto at = positions.find(current);
    if (at == positions.end()) continue;
    const bsv::Transaction tx = bsv::Transaction::fromBytes(beef.transactions[at->second]);
    for (const bsv::TxInput& input : tx.inputs) {
      std::string parent = input.prevout.txidHex();
      if (parent == txid || !positions.contains(parent) || seen.contains(parent)) continue;
      seen.insert(parent);
      if (!stop.contains(parent)) stack.push_back(std::move(parent));
    }
  }

  std::vector<std::size_t> ordered;
  ordered.reserve(seen.size());
  for (const std::string& t : seen) ordered.push_back(positions.at(t));
  std::sort(ordered.begin(), ordered.end());
  std::vector<BeefAncestor> ancestors;
  ancestors.reserve(ordered.size());
  for (std::size_t position : ordered) {
    const bool proven = position < beef.hasBump.size() && beef.hasBump[position];
    ancestors.push_back(BeefAncestor{.txid = txidAt(beef, position),
                                     .rawHex = bsv::toHex(beef.transactions[position]),
                                     .bumpHex = proven ? bumpOf(beef, position).toHex() : std::string()});
  }
  return ancestors;
}

std::set<std::string> provenTxids(const BEEF& beef) {
  std::set<std::string> proven;
  for (std::size_t i = 0; i < beef.transactions.size() && i < beef.hasBump.size(); ++i) {
    if (beef.hasBump[i]) proven.insert(txidAt(beef, i));
  }
  return proven;
}

}  // namespace qm::wallet::beef_ancestry
