#pragma once

// One BRC-100 key operation and its result.
//
// `Brc100KeyRequest` (immutable): what to do, under which BRC-43 protocol
// (level and name as given; checked when the request runs), key id and
// counterparty ("self", "anyone", a public key in hex, or none for the
// default: anyone for createSignature, self otherwise). `data` is what to
// sign, verify, encrypt, decrypt or authenticate; `proof` the signature or
// HMAC to check. Its text form names the operation, protocol, key id and
// counterparty and never the data.
//
// `Brc100KeyResult`: the root's identity key, and one of a public key
// (lower-case hex), bytes, or a validity flag.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "platform/crypto/bytes.h"
#include "wallet/model/enum.h"

namespace qm::wallet {

QM_ENUM(Brc100KeyOperation, getPublicKey, createSignature, verifySignature, encrypt, decrypt, createHmac, verifyHmac)

class Brc100KeyRequest {
 public:
  struct Fields {
    Brc100KeyOperation operation = Brc100KeyOperation::getPublicKey;
    std::int64_t securityLevel = 0;
    std::string protocolName = {};
    std::string keyID = {};
    std::optional<std::string> counterparty = {};
    bool forSelf = false;
    crypto::Bytes data = {};
    std::optional<crypto::Bytes> proof = {};
  };
  explicit Brc100KeyRequest(Fields fields) : f_(std::move(fields)) {}

  Brc100KeyOperation operation() const { return f_.operation; }
  std::int64_t securityLevel() const { return f_.securityLevel; }
  const std::string& protocolName() const { return f_.protocolName; }
  const std::string& keyID() const { return f_.keyID; }
  const std::optional<std::string>& counterparty() const { return f_.counterparty; }
  // For getPublicKey and verifySignature: the root's own child key rather
  // than the counterparty's.
  bool forSelf() const { return f_.forSelf; }
  const crypto::Bytes& data() const { return f_.data; }
  const std::optional<crypto::Bytes>& proof() const { return f_.proof; }

  // "<operation>([<level>, <name>], <keyID>, <counterparty or default>)".
  std::string toString() const;

 private:
  Fields f_;
};

std::ostream& operator<<(std::ostream& os, const Brc100KeyRequest& request);

struct Brc100KeyResult {
  std::string identityKey = {};
  std::optional<std::string> publicKey = {};
  std::optional<crypto::Bytes> bytes = {};
  std::optional<bool> valid = {};

  bool operator==(const Brc100KeyResult&) const = default;
  // Names the identity key and the public key; bytes by their count only
  // (they may be a decrypted plaintext).
  std::string toString() const;
};

std::ostream& operator<<(std::ostream& os, const Brc100KeyResult& result);

}  // namespace qm::wallet
