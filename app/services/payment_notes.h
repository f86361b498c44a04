#pragma once

// `PaymentNoteLookup`: the note shown with a transaction. The note may be
// stored with the transaction's own row, or with the payment that made it
// (an offline payment, a key payment, a received payment, a paid invoice);
// the payment services answer for the latter once they keep notes.
// `RowNoteLookup` answers the row's own note alone until then.

#include <optional>
#include <string>

#include "platform/async/future.h"

namespace qm::app {

class PaymentNoteLookup {
 public:
  virtual ~PaymentNoteLookup() = default;
  // The note to show for `txid`: `rowNote` when given, else the note stored
  // with a payment of that transaction; none when there is none.
  virtual Future<std::optional<std::string>> forTransaction(std::string txid, std::optional<std::string> rowNote) = 0;
};

// The row's own note when it is not blank; nothing else is looked up.
class RowNoteLookup final : public PaymentNoteLookup {
 public:
  Future<std::optional<std::string>> forTransaction(std::string txid, std::optional<std::string> rowNote) override;
};

}  // namespace qm::app
