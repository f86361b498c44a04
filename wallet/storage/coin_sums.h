#pragma once

// `CoinSums`: what a wallet's balances need of a list of its coin rows,
// kept beside the list and moved with each row written, so that the
// balances of a wallet of many coins come from a few sums per address
// instead of a walk over every coin after each event.
//
// A plain coin names no plug-in and has a script whose balance side follows
// from its address alone (see `sideFollowsAddress`): it is watch-only in an
// "xpub" wallet or when its address is a watch address, signable otherwise.
// Plain coins are summed per address, status and whether they have a block
// height. Every other coin that is not spent is kept whole, for the sides
// and sums that need the coin itself. Spent rows count nowhere: a list that
// holds one is summed as if it did not.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/value/bigint.h"
#include "platform/value/value.h"
#include "wallet/model/bitcoin_utxo.h"
#include "wallet/storage/watch_only_split.h"

namespace qm::wallet {

class ReadModelStorage;

class CoinSums {
 public:
  // The plain coins of one address, status and confirmation.
  struct Group {
    BigInt satoshis;
    std::int64_t count = 0;
    bool operator==(const Group&) const = default;
  };
  // The groups of the three statuses a balance counts, unmined and mined.
  enum Slot : std::size_t {
    pendingUnmined,
    pendingMined,
    availableUnmined,
    availableMined,
    reservedUnmined,
    reservedMined,
    kSlots
  };
  using Groups = std::array<Group, kSlots>;

  static CoinSums of(const std::vector<BitcoinUtxo>& rows);

  void add(const BitcoinUtxo& row);
  void remove(const BitcoinUtxo& row);

  // The rows summed that are not spent.
  std::int64_t rows() const { return rows_; }
  // The plain coins' groups by address.
  const std::map<std::string, Groups>& plain() const { return plain_; }
  // The coins that are neither plain nor spent, by coin key.
  const std::map<std::string, BitcoinUtxo>& others() const { return others_; }

  bool operator==(const CoinSums&) const = default;

 private:
  std::int64_t rows_ = 0;
  std::map<std::string, Groups> plain_;
  std::map<std::string, BitcoinUtxo> others_;
};

// Whether the coin is plain in the sense above.
bool isPlainCoin(const BitcoinUtxo& coin);

// The sums split as balanceSidesOf splits the coins: the plain groups added
// up over the addresses of each side, and the other coins of the three
// statuses a balance counts (pending, available, reserved) with their sides;
// which plug-in coins count is the caller's rule.
struct SidedCoinSums {
  CoinSums::Groups signable;
  CoinSums::Groups watchOnly;
  // Pointers into the CoinSums, which the caller keeps.
  std::vector<const BitcoinUtxo*> others;
  std::vector<BalanceSide> otherSides;
};

// Reads what balanceSidesOf reads (the watch addresses once; the wallet row
// is the caller's) and splits `sums`, which must outlive the future.
Future<SidedCoinSums> sideCoinSums(ReadModelStorage& storage, std::string walletId, const CoinSums& sums,
                                   std::optional<Value> walletRow);

}  // namespace qm::wallet
