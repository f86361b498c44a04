#pragma once

// A counterparty lookup for tests and rendered scenes: it
// knows no contact names, so a peer always shows as the end of its id. Own
// wallets show their stored name, read once per instance (screens make one
// per load of a list, so a rename shows at the next load).

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/models/counterparty.h"

namespace qm::app {

struct TransactionInfo;

class StandInCounterpartyResolver final : public CounterpartyResolver {
 public:
  // The stored name of a wallet, none when there is no such wallet; may fail
  // (no wallet database open), which counts as no name.
  using StoredWalletName = std::function<Future<std::optional<std::string>>(std::string walletId)>;

  // By default the names come from the process's open wallet database. The
  // resolver must outlive the lookups it starts.
  explicit StandInCounterpartyResolver(StoredWalletName storedWalletName = nullptr);

  Future<Counterparty> resolve(std::optional<std::string> address, std::optional<std::string> marker) override;
  Future<Counterparty> forPeer(std::string peerId) override;

 private:
  Future<Counterparty> forOwnWallet(std::string walletId);

  StoredWalletName storedWalletName_;
  std::map<std::string, Counterparty> ownWallets_;
};

// The counterparty of a stored transaction: its counterparty address and its
// marker.
Future<Counterparty> resolveTransaction(CounterpartyResolver& resolver, const TransactionInfo& transaction);

}  // namespace qm::app
