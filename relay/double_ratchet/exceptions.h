#pragma once

// The failures of peer sessions. Each carries one fixed text; its text form
// is the class name, ": " and the text ("InvalidMessageException: bad MAC").
// Texts never hold key material: at most a peer id, a pre-key id or the text
// of the failure underneath.

#include <string>

#include "platform/log/errors.h"

namespace qm::double_ratchet {

class DoubleRatchetException : public Error {
 public:
  explicit DoubleRatchetException(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  // The class name of the most derived failure.
  virtual const char* className() const { return "DoubleRatchetException"; }
  std::string toString() const override { return std::string(className()) + ": " + text_; }

 private:
  std::string text_;
};

#define QM_DOUBLE_RATCHET_EXCEPTION(Name)                                        \
  class Name : public DoubleRatchetException {                                   \
   public:                                                                       \
    explicit Name(std::string text) : DoubleRatchetException(std::move(text)) {} \
    const char* className() const override { return #Name; }                     \
  }

// A key or signature is malformed, has the wrong length or is unusable.
QM_DOUBLE_RATCHET_EXCEPTION(InvalidKeyException);
// Bytes are not a well-formed message, bundle or record, or a message does
// not decrypt.
QM_DOUBLE_RATCHET_EXCEPTION(InvalidMessageException);
// A message (or pre-key message) was already processed.
QM_DOUBLE_RATCHET_EXCEPTION(DuplicateMessageException);
// A pre-key message names a pre-key that the pre-key store does not hold.
QM_DOUBLE_RATCHET_EXCEPTION(InvalidKeyIdException);
// The identity store does not trust the peer's identity key.
QM_DOUBLE_RATCHET_EXCEPTION(UntrustedIdentityException);
// There is no usable session with the peer.
QM_DOUBLE_RATCHET_EXCEPTION(NoSessionException);
// A stored session record cannot be read.
QM_DOUBLE_RATCHET_EXCEPTION(InvalidSessionRecordException);

#undef QM_DOUBLE_RATCHET_EXCEPTION

}  // namespace qm::double_ratchet
