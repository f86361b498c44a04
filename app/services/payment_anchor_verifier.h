#pragma once

// `PaymentAnchorVerifier`: whether an anchor document read from another
// peer's store may be paid. Eleven checks, in this order, the first that
// fails giving its reason: the version, the peer it names, the network, the
// path it was read at, the expiry, the peer id's form, the Ed25519 key the
// peer id carries, that key against the document's identity key, the
// anchor context of the identity and epoch, the anchor key (a compressed
// secp256k1 public key: its form and a point of the curve), and
// the identity's signature over the document's signed text.
//
// No state. A bad document gives a reason, never an exception, except an
// epoch outside 32 bits: the context computation's ArgumentError ("must fit
// in 32 bits") passes to the caller, which treats it as an unexpected error.

#include <cstddef>
#include <optional>
#include <string>

#include "app/models/payment_anchor_record.h"
#include "platform/async/future.h"
#include "platform/crypto/bytes.h"

namespace qm::app {

class PaymentAnchorVerifier {
 public:
  PaymentAnchorVerifier() = delete;

  // Documents read from other peers are refused above this size before they
  // are parsed.
  static constexpr std::size_t kMaxDocumentBytes = 16 * 1024;

  // None when the document is acceptable to a reader on `network` that read
  // it from `peerId`'s store at `path`, at `nowMs` (milliseconds since the
  // Unix epoch), else the reason.
  static std::optional<std::string> verifyNow(const PaymentAnchorRecord& record, const std::string& network,
                                              const std::string& peerId, const std::string& path,
                                              std::int64_t nowMs);
  // The same, at the loop's wall-clock time.
  static Future<std::optional<std::string>> verify(PaymentAnchorRecord record, std::string network,
                                                   std::string peerId, std::string path);

  // The document's bytes as read: "document is larger than 16 KiB" above the
  // limit, "document does not read: " + the error for bytes that are not an
  // anchor document, else verifyNow of what they read as.
  static std::optional<std::string> verifyBytesNow(crypto::ByteView bytes, const std::string& network,
                                                   const std::string& peerId, const std::string& path,
                                                   std::int64_t nowMs);
};

}  // namespace qm::app
