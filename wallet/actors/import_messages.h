#pragma once

// The import actor's request and the error that ends a cancelled import.
//
// `ImportWalletMessage` asks the import actor to bring one wallet in: a new
// wallet from an extended private key or a WIF key, or a resumed import of a
// wallet whose keys are already stored. A new wallet's history may be
// deferred: the wallet is made with its keys and nothing is looked up. Its key material (the extended key,
// the WIF key, the lock keys) is held only in wiping secret buffers, and its
// text form names which kind of key it carries, never the key. Every field is
// fixed once the message is made.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/secret.h"
#include "platform/log/errors.h"
#include "runtime/message_family.h"
#include "wallet/actors/wallet_import_interface.h"

namespace qm::wallet {

struct ImportWalletMessageFields {
  std::string walletId = {};
  std::optional<crypto::SecretBytes> xpriv = std::nullopt;  // a new import from an extended private key
  std::optional<crypto::SecretBytes> wif = std::nullopt;    // a new import from a WIF key
  std::string walletName = {};
  std::string networkType = "test";  // any spelling bsv::NetworkName reads
  // Consecutive unused addresses that end the scan of one address chain.
  std::int64_t addressGapLimit = 20;
  bool resume = false;  // continue an existing wallet instead of creating one
  // A resumed import only: scan exactly these addresses of the wallet.
  std::optional<std::vector<std::string>> addresses = std::nullopt;
  // WIF keys whose addresses own time-locked (HODLocker) outputs.
  std::vector<crypto::SecretBytes> lockKeyWifs = {};
  // A new wallet only: make it, add its lock keys and end there, the history
  // left to a resumed import.
  bool deferHistory = false;
};

class ImportWalletMessage final : public runtime::MessageOf<ImportWalletMessage>, public ImportWalletMessageFields {
 public:
  explicit ImportWalletMessage(ImportWalletMessageFields fields) : ImportWalletMessageFields(std::move(fields)) {}

  // The request of an import from an extended private key (the wallet name
  // defaults to the wallet id).
  static std::shared_ptr<const ImportWalletMessage> of(XprivImport request);
  // The request of an import of a WIF key's one address (gap limit 1).
  static std::shared_ptr<const ImportWalletMessage> of(WifImport request);
  // The request of a resumed import.
  static std::shared_ptr<const ImportWalletMessage> of(ResumedImport request);

  // "ImportWalletMessage(walletId: <id>, walletName: <name>, network:
  // <network>, keys: <xpriv|wif|stored>, resume: <b>, deferHistory: <b>,
  // gapLimit: <n>, addresses: <count or none>, lockKeys: <count>)". Never a
  // key.
  std::string toString() const;
};

// Ends the import of one wallet: the one that runs stops at its next wait
// (its cancel signal completes), one that waits in the queue leaves it; each
// ends with a cancelled failure. Nothing when the wallet has no import.
// Deleting a wallet sends it.
class CancelImportMessage final : public runtime::MessageOf<CancelImportMessage> {
 public:
  explicit CancelImportMessage(std::string walletId) : walletId(std::move(walletId)) {}
  std::string walletId;
};

// Asked once by the library's root as it stops: every import ends before
// anything it uses goes. The one that runs stops at its next wait, those
// that wait in the queue are dropped, and none of them is announced: each
// is still owed, and the next start resumes it, so no import is told as
// cancelled when only its worker stopped. Later import requests are
// dropped. Answered with `ImportsStoppedMessage` once the running import has
// ended; from the stop on, the actor publishes nothing.
class StopImportsMessage final : public runtime::QueryOf<StopImportsMessage> {};

class ImportsStoppedMessage final : public runtime::ReplyOf<ImportsStoppedMessage> {};

// A failure an import raises itself ("Wallet creation failed: ...", "Cannot
// resume ..."). Its text form is the message alone: it is the sentence the
// user reads in the import's failure notification.
class ImportError : public Error {
 public:
  explicit ImportError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  std::string toString() const override { return message_; }

 private:
  std::string message_;
};

// Ends a cancelled import. Text form "ImportCancelledException: import
// cancelled".
class ImportCancelledException : public Error {
 public:
  std::string toString() const override;
};

}  // namespace qm::wallet
