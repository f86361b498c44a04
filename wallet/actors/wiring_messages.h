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

// Tells the wallet manager the ARC actor. The manager needs no reference of
// its own to it and ignores the message; it is sent so that every partner
// made after the manager is announced to it the same way.
class SetArcActorMessage final : public runtime::MessageOf<SetArcActorMessage> {
 public:
  explicit SetArcActorMessage(runtime::ActorRefPtr arcActor) : arcActor(std::move(arcActor)) {}
  runtime::ActorRefPtr arcActor;
};

}  // namespace qm::wallet
