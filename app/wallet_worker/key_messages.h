#pragma once

// The wallet worker's key-service messages: type-42 destinations and
// addresses, anchor keys and BRC-100 key operations. No private key crosses:
// only public keys, signatures and operation results. Every command carries
// a "requestId" of the sender's that its answer repeats. Contexts, messages
// and signatures cross as hex, BRC-100 operands and results as base64; a
// type-42 derivation as a text-to-text map.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/wallet_worker/catalogue_key_rules.h"
#include "app/wallet_worker/catalogue_message.h"

namespace qm::app::worker {

struct DeriveType42DestinationCommandKeys {
  std::string walletId = {};
  std::string anchorPublicKey = {};
  std::optional<std::string> anchorContextHex = {};
  std::optional<std::string> invoiceNumber = {};
  std::optional<std::string> payerAnchorContextHex = {};
  std::string requestId = {};
};
// Derives a fresh payment destination towards a payee's anchor key; answered by
// Type42DestinationDerivedEvent with the same "requestId".
class DeriveType42DestinationCommand final
    : public CatalogueMessage<DeriveType42DestinationCommand, DeriveType42DestinationCommandKeys> {
 public:
  static constexpr std::string_view kType = "DeriveType42Destination";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(
        key::text("walletId", &Keys::walletId), key::text("anchorPublicKey", &Keys::anchorPublicKey),
        key::optText("anchorContextHex", &Keys::anchorContextHex), key::optText("invoiceNumber", &Keys::invoiceNumber),
        key::optText("payerAnchorContextHex", &Keys::payerAnchorContextHex), key::text("requestId", &Keys::requestId));
  }
};

struct Type42DestinationDerivedEventKeys {
  std::string walletId = {};
  std::optional<std::string> requestId = {};
  bool success = false;
  std::optional<std::string> error = {};
  std::optional<std::string> address = {};
  std::optional<TextMap> derivation = {};
  std::optional<std::int64_t> payerKeyIndex = {};
};
// The derived address and its derivation (text-to-text map form), or the failure.
class Type42DestinationDerivedEvent final
    : public CatalogueMessage<Type42DestinationDerivedEvent, Type42DestinationDerivedEventKeys> {
 public:
  static constexpr std::string_view kType = "Type42DestinationDerived";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::optText("requestId", &Keys::requestId),
                  key::flag("success", &Keys::success), key::optText("error", &Keys::error),
                  key::optText("address", &Keys::address), key::optTextMap("derivation", &Keys::derivation),
                  key::optInt("payerKeyIndex", &Keys::payerKeyIndex));
  }
};

struct RecordType42DestinationsCommandKeys {
  std::string walletId = {};
  std::vector<TextMap> derivations = {};
  std::string requestId = {};
};
// Records destinations the wallet paid to, so their payer keys are known again;
// answered by Type42DestinationsRecordedEvent with the same "requestId".
class RecordType42DestinationsCommand final
    : public CatalogueMessage<RecordType42DestinationsCommand, RecordType42DestinationsCommandKeys> {
 public:
  static constexpr std::string_view kType = "RecordType42Destinations";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::textMaps("derivations", &Keys::derivations),
                  key::text("requestId", &Keys::requestId));
  }
};

struct Type42DestinationsRecordedEventKeys {
  std::string walletId = {};
  std::optional<std::string> requestId = {};
  bool success = false;
  std::optional<std::string> error = {};
  std::int64_t recorded = 0;
  std::int64_t skipped = 0;
  std::int64_t payerKeysUsed = 0;
};
// How many derivations were recorded and skipped, and payer keys marked used.
class Type42DestinationsRecordedEvent final
    : public CatalogueMessage<Type42DestinationsRecordedEvent, Type42DestinationsRecordedEventKeys> {
 public:
  static constexpr std::string_view kType = "Type42DestinationsRecorded";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::optText("requestId", &Keys::requestId),
                  key::flag("success", &Keys::success), key::optText("error", &Keys::error),
                  key::intOr("recorded", &Keys::recorded, 0), key::intOr("skipped", &Keys::skipped, 0),
                  key::intOr("payerKeysUsed", &Keys::payerKeysUsed, 0));
  }
};

struct RecordType42AddressesCommandKeys {
  std::string walletId = {};
  std::vector<TextMap> derivations = {};
  std::string requestId = {};
};
// Records addresses of the wallet's own derived by type-42, so coins paid to them
// are found; answered by Type42AddressesRecordedEvent with the same "requestId".
class RecordType42AddressesCommand final
    : public CatalogueMessage<RecordType42AddressesCommand, RecordType42AddressesCommandKeys> {
 public:
  static constexpr std::string_view kType = "RecordType42Addresses";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::textMaps("derivations", &Keys::derivations),
                  key::text("requestId", &Keys::requestId));
  }
};

struct Type42AddressesRecordedEventKeys {
  std::string walletId = {};
  std::string requestId = {};
  std::vector<std::string> addresses = {};
  bool success = false;
  std::optional<std::string> error = {};
};
// The recorded addresses, or the failure.
class Type42AddressesRecordedEvent final
    : public CatalogueMessage<Type42AddressesRecordedEvent, Type42AddressesRecordedEventKeys> {
 public:
  static constexpr std::string_view kType = "Type42AddressesRecorded";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("requestId", &Keys::requestId),
                  key::textsOrEmpty("addresses", &Keys::addresses), key::flag("success", &Keys::success),
                  key::optText("error", &Keys::error));
  }
};

struct IssueAnchorKeyCommandKeys {
  std::string walletId = {};
  std::string anchorContextHex = {};
  std::string requestId = {};
};
// Issues the wallet's anchor key for a context; answered by AnchorKeyIssuedEvent with
// the same "requestId".
class IssueAnchorKeyCommand final : public CatalogueMessage<IssueAnchorKeyCommand, IssueAnchorKeyCommandKeys> {
 public:
  static constexpr std::string_view kType = "IssueAnchorKey";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("anchorContextHex", &Keys::anchorContextHex),
                  key::text("requestId", &Keys::requestId));
  }
};

struct AnchorKeyIssuedEventKeys {
  std::string walletId = {};
  std::optional<std::string> requestId = {};
  std::optional<std::string> publicKey = {};
  bool success = false;
  std::optional<std::string> error = {};
};
// The anchor public key (hex), or the failure.
class AnchorKeyIssuedEvent final : public CatalogueMessage<AnchorKeyIssuedEvent, AnchorKeyIssuedEventKeys> {
 public:
  static constexpr std::string_view kType = "AnchorKeyIssued";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::optText("requestId", &Keys::requestId),
                  key::optText("publicKey", &Keys::publicKey), key::flag("success", &Keys::success),
                  key::optText("error", &Keys::error));
  }
};

struct SignWithAnchorKeyCommandKeys {
  std::string walletId = {};
  std::string anchorContextHex = {};
  std::string messageHex = {};
  std::string requestId = {};
};
// Signs bytes with the wallet's anchor key of a context; answered by AnchorSignedEvent
// with the same "requestId".
class SignWithAnchorKeyCommand final : public CatalogueMessage<SignWithAnchorKeyCommand, SignWithAnchorKeyCommandKeys> {
 public:
  static constexpr std::string_view kType = "SignWithAnchorKey";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("anchorContextHex", &Keys::anchorContextHex),
                  key::text("messageHex", &Keys::messageHex), key::text("requestId", &Keys::requestId));
  }
};

struct AnchorSignedEventKeys {
  std::string walletId = {};
  std::optional<std::string> requestId = {};
  std::optional<std::string> publicKey = {};
  std::optional<std::string> signatureDer = {};
  bool success = false;
  std::optional<std::string> error = {};
};
// The signing public key and DER signature (hex), or the failure.
class AnchorSignedEvent final : public CatalogueMessage<AnchorSignedEvent, AnchorSignedEventKeys> {
 public:
  static constexpr std::string_view kType = "AnchorSigned";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::optText("requestId", &Keys::requestId),
                  key::optText("publicKey", &Keys::publicKey), key::optText("signatureDer", &Keys::signatureDer),
                  key::flag("success", &Keys::success), key::optText("error", &Keys::error));
  }
};

struct Brc100KeyOperationCommandKeys {
  std::string walletId = {};
  std::string anchorContextHex = {};
  std::string operation = {};
  std::int64_t securityLevel = 0;
  std::string protocolName = {};
  std::string keyID = {};
  std::optional<std::string> counterparty = {};
  bool forSelf = false;
  crypto::SecretBytes dataBase64 = {};
  std::optional<std::string> proofBase64 = {};
  std::string requestId = {};
};
// Runs one BRC-100 key operation under the wallet's identity for an anchor context;
// answered by Brc100KeyOperationEvent with the same "requestId". "operation" is
// kept as sent (an unknown word is answered, not refused). "dataBase64" may be a
// plaintext to encrypt: held as a secret, never in the text form.
class Brc100KeyOperationCommand final
    : public CatalogueMessage<Brc100KeyOperationCommand, Brc100KeyOperationCommandKeys> {
 public:
  static constexpr std::string_view kType = "Brc100KeyOperation";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("anchorContextHex", &Keys::anchorContextHex),
                  key::text("operation", &Keys::operation), key::integer("securityLevel", &Keys::securityLevel),
                  key::text("protocolName", &Keys::protocolName), key::text("keyID", &Keys::keyID),
                  key::optText("counterparty", &Keys::counterparty), key::flagOr("forSelf", &Keys::forSelf, false),
                  key::secretOrEmpty("dataBase64", &Keys::dataBase64), key::optText("proofBase64", &Keys::proofBase64),
                  key::text("requestId", &Keys::requestId));
  }
};

struct Brc100KeyOperationEventKeys {
  std::string walletId = {};
  std::optional<std::string> requestId = {};
  bool success = false;
  std::optional<std::string> error = {};
  std::optional<std::string> identityKey = {};
  std::optional<std::string> publicKey = {};
  std::optional<crypto::SecretBytes> bytesBase64 = {};
  std::optional<bool> valid = {};
};
// The outcome of a BRC-100 key operation. "bytesBase64" may be a decrypted
// plaintext: held as a secret, never in the text form. "valid" stays null when
// absent.
class Brc100KeyOperationEvent final : public CatalogueMessage<Brc100KeyOperationEvent, Brc100KeyOperationEventKeys> {
 public:
  static constexpr std::string_view kType = "Brc100KeyOperationResult";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::optText("requestId", &Keys::requestId),
                  key::flag("success", &Keys::success), key::optText("error", &Keys::error),
                  key::optText("identityKey", &Keys::identityKey), key::optText("publicKey", &Keys::publicKey),
                  key::optSecret("bytesBase64", &Keys::bytesBase64), key::optFlag("valid", &Keys::valid));
  }
};
}  // namespace qm::app::worker
