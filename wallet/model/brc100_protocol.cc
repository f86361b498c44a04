/*
 * Validates and normalises a protocol name once, in the constructor, so that invoiceNumber and
 * toString can build their text from the stored members without checking them again.
 * Counterparties come from the static factories or from parse, which tie a kind to the presence of
 * a key; key and toString then switch on that kind.
 */
#include "wallet/model/brc100_protocol.h"

#include <ostream>

#include "platform/log/errors.h"
#include "wallet/model/text_helpers.h"

namespace qm::wallet {

namespace {

constexpr std::size_t kMaxName = 400;
constexpr std::size_t kMinName = 5;
constexpr std::size_t kMaxKeyId = 800;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Folds only A to Z and strips blanks at both ends; blanks inside the name stay. An all-blank name
// comes back empty, and the constructor's length check then refuses it.
std::string normalised(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::size_t b = 0;
  std::size_t e = lower.size();
  while (b < e && isBlank(lower[b])) ++b;
  while (e > b && isBlank(lower[e - 1])) --e;
  return lower.substr(b, e - b);
}

bool onlyLettersDigitsSpaces(std::string_view name) {
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ')) return false;
  }
  return !name.empty();
}

}  // namespace

Brc43Protocol::Brc43Protocol(std::int64_t securityLevel, std::string_view protocolName)
    : securityLevel_(securityLevel) {
  if (securityLevel < 0 || securityLevel > 2) {
    throw ArgumentError("securityLevel", "must be 0, 1 or 2", std::to_string(securityLevel));
  }
  std::string name = normalised(protocolName);
  // Errors carry the name as the caller gave it, not the normalised form. The lambda throws, so
  // the first check that fails decides the message.
  auto fail = [&](const char* message) { throw ArgumentError("name", message, std::string(protocolName)); };
  const std::size_t length = utf16Length(name);
  if (length > kMaxName) fail("must be 400 characters or less");
  if (length < kMinName) fail("must be 5 characters or more");
  if (name.find("  ") != std::string::npos) fail("cannot contain two consecutive spaces");
  if (!onlyLettersDigitsSpaces(name)) fail("can only contain letters, numbers and spaces");
  // The leading space matters: "my protocol" is refused, while "myprotocol" and the bare word
  // "protocol" pass.
  if (name.ends_with(" protocol")) fail("must not end in \" protocol\"");
  protocolName_ = std::move(name);
}

std::string Brc43Protocol::invoiceNumber(std::string_view keyID) const {
  const std::size_t length = utf16Length(keyID);
  if (length < 1 || length > kMaxKeyId) throw ArgumentError("keyID", "must be 1 to 800 characters", std::string(keyID));
  // Level 2, name "Test App" and key id "a-1" give "2-test app-a-1". The name can hold no hyphen,
  // so the second hyphen ends it even when the key id has hyphens of its own.
  return std::to_string(securityLevel_) + "-" + protocolName_ + "-" + std::string(keyID);
}

std::string Brc43Protocol::toString() const {
  return "[" + std::to_string(securityLevel_) + ", " + protocolName_ + "]";
}

std::ostream& operator<<(std::ostream& os, const Brc43Protocol& protocol) { return os << protocol.toString(); }

Brc100Counterparty Brc100Counterparty::parse(std::string_view text) {
  if (text == "self") return self();
  if (text == "anyone") return anyone();
  return of(crypto::PublicKey::fromHex(text));
}

crypto::PublicKey Brc100Counterparty::key(const crypto::PublicKey& rootPublicKey) const {
  switch (kind_) {
    case Kind::self:
      return rootPublicKey;
    case Kind::anyone:
      return crypto::PublicKey::generator();
    case Kind::publicKey:
      break;
  }
  // Only of() builds this kind, and it supplies a key, so the optional is set here.
  return *key_;
}

std::string Brc100Counterparty::toString() const {
  switch (kind_) {
    case Kind::self:
      return "self";
    case Kind::anyone:
      return "anyone";
    case Kind::publicKey:
      break;
  }
  return key_->toHex();
}

std::ostream& operator<<(std::ostream& os, const Brc100Counterparty& counterparty) {
  return os << counterparty.toString();
}

}  // namespace qm::wallet
