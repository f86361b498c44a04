#pragma once

// `WalletCommand`: a request to the wallet aggregate of one wallet. Commands
// are actor messages and are never journaled: the aggregate checks one
// against the wallet's state and answers it with wallet events and, for most
// commands, a reply.
//
// Each command class is declared once (wallet_commands.h) with the runtime's
// message-family idiom: `final`, deriving from
// `runtime::CommandOf<Class, WalletCommand>` and from a plain struct of its
// fields (`<Class>Fields`), so the fields are the command's own public
// members, built with designated initializers:
//
//   auto c = std::make_shared<ReserveUTXOCommand>(
//       walletId, ReserveUTXOFields{.utxoKey = "ab..:0", .reservedByTxId = txid, .reason = "payment"});
//   c->utxoKey;
//
// A field of type std::optional may be absent; a field with a default
// initializer may be left out. Lists and maps are held by value (maps as
// immutable `Value`s), so a command is shared between actors without
// copying and never sees later changes of what its sender handed in.
// Construction checks what the class's comment names and nothing else.
//
// From `runtime::Command` every wallet command has a "cmd_" + UUID v4 id, its
// creation time, a metadata map and its id as correlation id; only
// GenerateAddressCommand lets its sender choose the id and the metadata.

#include <string>

#include "runtime/command.h"

namespace qm::wallet {

class WalletCommand : public runtime::Command {
 public:
  explicit WalletCommand(std::string walletId, runtime::CommandOptions options = {});

  // The wallet addressed.
  const std::string& walletId() const { return walletId_; }
  // The command's class name ("ReserveUTXOCommand").
  std::string commandType() const { return typeName(); }

  // "<commandType>(commandId: <id>, walletId: <walletId>, timestamp:
  // <creation time>)". Never more: no field of a command, key material
  // least of all, reaches a text form.
  std::string toString() const override;

 private:
  std::string walletId_;
};

}  // namespace qm::wallet
