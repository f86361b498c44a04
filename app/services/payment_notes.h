#pragma once

// `PaymentNoteLookup`: the note shown with a transaction. The note may be
// stored with the transaction's own row, or with the payment that made it
// (an offline payment, a key payment, a received payment, a paid invoice).
// `PaymentNotes` looks through all of them (without databases, it answers
// the row's own note alone).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/future.h"

namespace qm::db {
class Database;
}

namespace qm::app {

class IdentityDatabases;

class PaymentNoteLookup {
 public:
  virtual ~PaymentNoteLookup() = default;
  // The note to show for `txid`: `rowNote` when given, else the note stored
  // with a payment of that transaction; none when there is none.
  virtual Future<std::optional<std::string>> forTransaction(std::string txid, std::optional<std::string> rowNote) = 0;
};

// First match wins, every candidate trimmed and a blank one counting as
// none: the row's note; in the identity database the description of the
// offline-payment send, else of the key-payment send, else of the received
// payment with this txid; in the wallet database the description of the
// invoice paid by this txid. Never fails: a missing record, a database that
// is not open or any read error gives none.
class PaymentNotes final : public PaymentNoteLookup {
 public:
  // `walletDb` gives the open wallet database, or none; either may be null
  // (nothing is looked up there).
  PaymentNotes(std::shared_ptr<IdentityDatabases> identity, std::function<std::shared_ptr<db::Database>()> walletDb)
      : identity_(std::move(identity)), walletDb_(std::move(walletDb)) {}

  Future<std::optional<std::string>> forTransaction(std::string txid, std::optional<std::string> rowNote) override;

 private:
  std::shared_ptr<IdentityDatabases> identity_;
  std::function<std::shared_ptr<db::Database>()> walletDb_;
};

}  // namespace qm::app
