#pragma once

// The messages that wire long-lived actors of the wallet library to partners
// created after them: each carries one actor reference.

#include <utility>

#include "runtime/actor_ref.h"
#include "runtime/message_family.h"

namespace qm::wallet {

// Tells the wallet manager the invoice coordinator.
class SetInvoiceManagerMessage final : public runtime::MessageOf<SetInvoiceManagerMessage> {
 public:
  explicit SetInvoiceManagerMessage(runtime::ActorRefPtr invoiceManager) : invoiceManager(std::move(invoiceManager)) {}
  runtime::ActorRefPtr invoiceManager;
};

// Tells the wallet manager the coin-split coordinator.
class SetBenfordCoordinatorMessage final : public runtime::MessageOf<SetBenfordCoordinatorMessage> {
 public:
  explicit SetBenfordCoordinatorMessage(runtime::ActorRefPtr benfordCoordinator)
      : benfordCoordinator(std::move(benfordCoordinator)) {}
  runtime::ActorRefPtr benfordCoordinator;
};

}  // namespace qm::wallet
