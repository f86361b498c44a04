#include "app/services/payment_notes.h"

#include "app/services/wallet_query_service.h"

namespace qm::app {

Future<std::optional<std::string>> RowNoteLookup::forTransaction(std::string txid, std::optional<std::string> rowNote) {
  (void)txid;
  return makeReadyFuture(WalletQueryService::blankToNull(rowNote));
}

}  // namespace qm::app
