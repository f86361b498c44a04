#pragma once

// What a restore calls "here": the wallets a device's wallet database
// holds. A wallet is here by a read-model row not marked deleted, or, when
// it has no row at all, by its own journal stream when that stream is not
// ended by the wallet's deletion: a read model that stopped behind its
// journal is rebuilt from it, so a wallet known only to its journal still
// has its whole history on this device. A row marked deleted comes of the
// deletion in the journal (the read model never runs ahead of it), so such
// a wallet is not here whatever its stream. A restore keeps every wallet here as it is (its journal,
// snapshots and rows) and replaces only wallets that are not.

#include <string>
#include <vector>

namespace qm::db {
class Database;
}

namespace qm::app {

// The journal stream of a wallet, as the wallet worker names it
// ("BitcoinWallet_" and the wallet id).
std::string walletStreamOf(const std::string& walletId);

// The ids of the wallets here, each once: those with a row not marked
// deleted, in row order, then those with no row here by their journal
// stream, in the order the journal first holds them. Whether a deletion is under way
// is not read: callers leave out the wallets being deleted. Reads only;
// passes on the database's failures.
std::vector<std::string> walletsHere(db::Database& walletDb);

}  // namespace qm::app
