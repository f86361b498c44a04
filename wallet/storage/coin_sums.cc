/*
 * Keeps running sums of a wallet's coins and splits them into a signable and a watch-only side. A
 * row is changed by removing its old content and adding the new, and both paths sort it through
 * isPlainCoin and slotOf, so remove must be given the row as it was added. sideCoinSums then
 * judges plain coins by address and has balanceSidesOf judge the others.
 */
#include "wallet/storage/coin_sums.h"

#include <unordered_set>
#include <utility>

#include "wallet/storage/read_model_storage.h"

namespace qm::wallet {

namespace {

// The group of a plain coin; none for a status no balance counts.
std::optional<CoinSums::Slot> slotOf(const BitcoinUtxo& coin) {
  const bool mined = coin.blockHeight.has_value();
  switch (coin.status) {
    case UTXOStatus::pending: return mined ? CoinSums::pendingMined : CoinSums::pendingUnmined;
    case UTXOStatus::available: return mined ? CoinSums::availableMined : CoinSums::availableUnmined;
    case UTXOStatus::reserved: return mined ? CoinSums::reservedMined : CoinSums::reservedUnmined;
    case UTXOStatus::spent:
    case UTXOStatus::voided: return std::nullopt;
  }
  return std::nullopt;
}

void addGroups(CoinSums::Groups& into, const CoinSums::Groups& groups) {
  for (std::size_t i = 0; i < CoinSums::kSlots; ++i) {
    into[i].satoshis += groups[i].satoshis;
    into[i].count += groups[i].count;
  }
}

}  // namespace

bool isPlainCoin(const BitcoinUtxo& coin) {
  // Any "pluginId" entry, even a null one: readers differ on whether a null
  // one makes a plug-in coin, so such a coin is kept for each to decide.
  const bool namesPlugin =
      coin.pluginMetadata && coin.pluginMetadata->isMap() && coin.pluginMetadata->get("pluginId") != nullptr;
  return !namesPlugin && sideFollowsAddress(coin.scriptPubKey);
}

CoinSums CoinSums::of(const std::vector<BitcoinUtxo>& rows) {
  CoinSums sums;
  for (const BitcoinUtxo& row : rows) sums.add(row);
  return sums;
}

void CoinSums::add(const BitcoinUtxo& row) {
  if (row.status == UTXOStatus::spent) return;
  ++rows_;
  if (!isPlainCoin(row)) {
    others_.insert_or_assign(row.key(), row);
    return;
  }
  const std::optional<Slot> slot = slotOf(row);
  // A voided plain coin stays counted in rows_ but enters no group, so rows_ can exceed the sum of
  // the group counts.
  if (!slot) return;
  Group& group = plain_[row.address][*slot];
  group.satoshis += row.satoshis;
  ++group.count;
}

void CoinSums::remove(const BitcoinUtxo& row) {
  if (row.status == UTXOStatus::spent) return;
  --rows_;
  if (!isPlainCoin(row)) {
    others_.erase(row.key());
    return;
  }
  const std::optional<Slot> slot = slotOf(row);
  if (!slot) return;
  auto at = plain_.find(row.address);
  if (at == plain_.end()) return;
  Group& group = at->second[*slot];
  group.satoshis -= row.satoshis;
  --group.count;
  // An address whose groups have all come down to a count of zero is dropped, so the sums compare
  // equal to ones built afresh from the remaining rows.
  for (const Group& g : at->second) {
    if (g.count != 0) return;
  }
  plain_.erase(at);
}

Future<SidedCoinSums> sideCoinSums(ReadModelStorage& storage, std::string walletId, const CoinSums& sums,
                                   std::optional<Value> walletRow) {
  SidedCoinSums out;
  for (const auto& [key, coin] : sums.others()) {
    if (!slotOf(coin)) continue;
    // Points into the map held by sums; the entry must not be erased before the result has been
    // used.
    out.others.push_back(&coin);
  }
  const bool xpub = isXpubWalletRow(walletRow);
  std::unordered_set<std::string> watched;
  // An xpub wallet has no signable plain coin and a wallet without plain coins has none to place,
  // so neither needs the watch addresses.
  if (!xpub && !sums.plain().empty()) {
    Future<std::vector<AddressMetadata>> watchRead = storage.getAddressesByPurpose(walletId, "watch");
    const std::vector<AddressMetadata> watchRows = co_await watchRead;
    for (const AddressMetadata& a : watchRows) watched.insert(a.address);
  }
  for (const auto& [address, groups] : sums.plain()) {
    addGroups(xpub || watched.contains(address) ? out.watchOnly : out.signable, groups);
  }
  Future<std::vector<BalanceSide>> siding =
      balanceSidesOf(storage, std::move(walletId), out.others, std::move(walletRow));
  out.otherSides = co_await std::move(siding);
  co_return out;
}

}  // namespace qm::wallet
