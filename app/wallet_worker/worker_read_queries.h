#pragma once

// The wallet worker's read-model queries: a wallet's balance, its
// transactions and one transaction's detail, read straight from the wallet
// database for a "QueryResponse", and the look-up that follows a wallet
// delete until the read model has it.
//
// Amounts are whole satoshis as decimal text in the rows; sums and
// differences are computed with arbitrary-precision integers and written as
// decimal text, so no amount is ever rounded. A row whose amount text is not
// a whole number fails the query with the reader's FormatError.

#include <cstdint>
#include <string>

#include "platform/value/value.h"

namespace qm::db {
class Database;
}

namespace qm::app::worker {

// {"confirmedBalance", "unconfirmedBalance", "totalBalance"} of the first row
// of the wallet id (a row marked deleted included). NamedError "Exception:
// Wallet not found: <id>" when there is none.
ValueMap walletBalanceData(db::Database& database, const std::string& walletId);

// {"transactions": [...]}: the wallet's rows newest first, `offset` skipped,
// at most `limit`; each {"txid", "amount", "isIncoming", "timestamp",
// "confirmations"}, where "amount" is output minus input for an incoming
// row and input minus output otherwise.
ValueMap transactionListData(db::Database& database, const std::string& walletId, std::int64_t offset,
                             std::int64_t limit);

// {"txid", "blockHeight" (null while unconfirmed), "confirmations",
// "totalInput", "totalOutput", "fee", "rawHex", "isIncoming", "isOutgoing"}
// of the first row with that txid, of whichever wallet. NamedError
// "Exception: Transaction not found: <txid>" when there is none.
ValueMap transactionDetailData(db::Database& database, const std::string& txid);

// True when the wallet's row is gone or marked deleted.
bool walletDeleteSettled(db::Database& database, const std::string& walletId);

}  // namespace qm::app::worker
