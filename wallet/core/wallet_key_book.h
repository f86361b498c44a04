#pragma once

// `WalletKeyBook`: what the wallet aggregate asks of the book that keeps a
// wallet's key material in the secure store. Creation needs three calls:
// the wallet's root computed from the command's key material, the writing of
// that material, and its removal when the creation never reached the
// journal. The key commands need one operation each; each is given the
// current state and answers with the events to journal and what the reply
// carries. The key material itself never leaves the book: not into an event,
// a reply or a log line.
//
// The key-command operations fail by default ("The key book cannot ..."), so
// that a book made only for creation (a test double) need not implement
// them; WalletKeys implements them all.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/log/errors.h"
#include "runtime/event.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_events.h"
#include "wallet/core/wallet_lifecycle.h"
#include "wallet/model/brc100_request.h"
#include "wallet/model/wallet_state.h"

namespace qm::wallet {

class WalletKeyBook {
 public:
  using StatePtr = std::shared_ptr<const WalletState>;
  using Events = std::vector<runtime::EventPtr>;

  struct AnchorKeyIssue {
    std::string anchorPublicKey = {};
    Events events = {};  // none when this context was issued already
  };
  // A signature made with an anchor key: its public key and the DER form of
  // the signature, both lower-case hex.
  struct AnchorSignature {
    std::string publicKeyHex = {};
    std::string signatureDerHex = {};
  };
  struct Type42DestinationsRecorded {
    std::vector<std::string> addresses = {};
    Events events = {};
    std::int64_t payerKeysUsed = 0;
    std::int64_t skipped = 0;
  };
  struct AddressesRecorded {
    std::vector<std::string> addresses = {};  // one per input, repeats kept
    Events events = {};
  };
  struct LockKeyAdded {
    std::string address = {};
    Events events = {};  // none when the key was adopted before
  };

  virtual ~WalletKeyBook() = default;

  // ---- creation ----

  // The canonical network name, root address, kind and (for a wallet with an
  // extended key) extended public key of the wallet the command creates.
  // Fails, writing nothing, for key material that cannot make a wallet.
  virtual Future<WalletRoot> walletRoot(std::shared_ptr<const CreateWalletCommand> command) = 0;
  // Writes the command's key material to the secure store; a failure may
  // leave part of it written.
  virtual Future<void> storeKeyMaterial(std::shared_ptr<const CreateWalletCommand> command) = 0;
  // Deletes every key-material entry of the wallet. Never fails: an entry
  // that cannot be deleted is logged with the instruction to remove it by
  // hand, and the others are still deleted.
  virtual Future<void> removeKeyMaterial(std::string walletId) = 0;
  // Wipes every secret derived from the wallet's key material that the book
  // keeps in memory (the wallet was deleted, or its aggregate stops); the
  // stored material itself stays. Default: the book keeps none.
  virtual void forgetDerivedSecrets(const std::string& /*walletId*/) {}

  // ---- key commands ----

  // The one AddressGeneratedEvent naming the wallet's next address.
  virtual Future<Events> generateAddress(StatePtr, const GenerateAddressCommand&) {
    return cannot<Events>("generate addresses");
  }
  // Adopts a lock key: stored before its event is journaled.
  virtual Future<LockKeyAdded> addLockKey(StatePtr, const AddLockKeyCommand&) { return cannot<LockKeyAdded>("add lock keys"); }
  virtual Future<AnchorKeyIssue> issueAnchorKey(StatePtr, const IssueAnchorKeyCommand&) {
    return cannot<AnchorKeyIssue>("issue anchor keys");
  }
  // The SHA-256 digest of the command's data signed with the anchor key of
  // its context. Journals nothing.
  virtual Future<AnchorSignature> signWithAnchorKey(StatePtr, const SignWithAnchorKeyCommand&) {
    return cannot<AnchorSignature>("sign with anchor keys");
  }
  virtual Future<std::shared_ptr<const Type42DestinationDerivedEvent>> deriveType42Destination(
      StatePtr, const DeriveType42DestinationCommand&) {
    return cannot<std::shared_ptr<const Type42DestinationDerivedEvent>>("derive Type-42 destinations");
  }
  virtual Future<Type42DestinationsRecorded> recordType42Destinations(StatePtr, const RecordType42DestinationsCommand&) {
    return cannot<Type42DestinationsRecorded>("record Type-42 destinations");
  }
  virtual Future<AddressesRecorded> recordType42Addresses(StatePtr, const RecordType42AddressesCommand&) {
    return cannot<AddressesRecorded>("record Type-42 addresses");
  }
  virtual Future<AddressesRecorded> recordDelegatedAddresses(StatePtr, const RecordDelegatedAddressesCommand&) {
    return cannot<AddressesRecorded>("record delegated addresses");
  }
  // A BRC-100 key operation under the anchor key of the command's context.
  virtual Future<Brc100KeyResult> brc100KeyOperation(StatePtr, const Brc100KeyOperationCommand&) {
    return cannot<Brc100KeyResult>("run BRC-100 key operations");
  }

 private:
  template <class T>
  static Future<T> cannot(const char* what) {
    return makeFailedFuture<T>(std::make_exception_ptr(StateError(std::string("The key book cannot ") + what)));
  }
};

}  // namespace qm::wallet
