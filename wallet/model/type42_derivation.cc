/*
 * Validates, stores and serialises type-42 payment records. Two ways lead into a Type42Derivation:
 * the public constructor, which checks and normalises its inputs, and fromMap, which fills a
 * default-constructed object from stored text without those checks. A Type42Destination wraps a
 * derivation and writes its keys into the same flat map as its own, so both fromMap functions read
 * one and the same value. Malformed constructor input ends in an ArgumentError, while a map of the
 * wrong shape gives an empty optional.
 */
#include "wallet/model/type42_derivation.h"

#include <functional>
#include <ostream>

#include "platform/crypto/ec_keys.h"
#include "platform/log/errors.h"
#include "platform/value/hex.h"
#include "wallet/model/text_helpers.h"

namespace qm::wallet {

namespace {

// Counted in UTF-16 code units, not bytes. The error texts below spell both limits out as digits,
// so a new limit has to be changed there too.
constexpr std::size_t kMaxInvoiceNumber = 1203;
constexpr std::size_t kMaxAnchorContext = 256;

// Changes ASCII letters only, independent of the locale, which is enough for hex digits.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The length and prefix test runs first, so an uncompressed key gets the message about the format
// rather than a parse error. Upper-case hex digits pass and are lowered on return: operator== and
// hashCode work on the text, so one key built in two spellings has to end up as one string.
std::string checkedKey(std::string_view key, const char* name) {
  if (key.size() != 66 || !(key.starts_with("02") || key.starts_with("03"))) {
    throw ArgumentError(name, "must be a compressed public key (33 bytes, hex)", std::string(key));
  }
  try {
    crypto::PublicKey::fromHex(key);
  } catch (const std::exception& e) {
    throw ArgumentError(name, "is not a point on secp256k1: " + errorText(e), std::string(key));
  }
  return lower(key);
}

}  // namespace

Type42Derivation::Type42Derivation(std::string_view anchorPublicKey, std::string invoiceNumber,
                                   std::string_view senderPublicKey, const std::optional<Bytes>& anchorContext) {
  std::size_t length = utf16Length(invoiceNumber);
  if (length < 1 || length > kMaxInvoiceNumber) {
    throw ArgumentError("invoiceNumber", "must be 1 to 1203 characters", invoiceNumber);
  }
  anchorPublicKey_ = checkedKey(anchorPublicKey, "anchorPublicKey");
  if (anchorContext) anchorContext_ = anchorContextHex(*anchorContext);
  senderPublicKey_ = checkedKey(senderPublicKey, "senderPublicKey");
  invoiceNumber_ = std::move(invoiceNumber);
}

std::string Type42Derivation::anchorContextHex(const Bytes& bytes) {
  if (bytes.empty() || bytes.size() > kMaxAnchorContext) {
    throw ArgumentError("anchorContext", "must be 1 to 256 bytes", std::to_string(bytes.size()));
  }
  return hexEncode(bytes);
}

std::optional<Type42Derivation> Type42Derivation::fromMap(const Value& value) {
  if (!value.isMap()) return std::nullopt;
  const Value& anchor = value["anchorPublicKey"];
  const Value& sender = value["senderPublicKey"];
  const Value& invoice = value["invoiceNumber"];
  // A stored null is an absent context.
  const Value& context = value["anchorContext"];
  if (!anchor.isText() || !sender.isText() || !invoice.isText()) return std::nullopt;
  if (!context.isNull() && !context.isText()) return std::nullopt;
  // The private default constructor skips every check, so a record with a key such as "04XYZ"
  // still loads.
  Type42Derivation d;
  d.anchorPublicKey_ = anchor.asText();
  if (context.isText()) d.anchorContext_ = context.asText();
  d.senderPublicKey_ = sender.asText();
  d.invoiceNumber_ = invoice.asText();
  return d;
}

Value Type42Derivation::toMap() const {
  ValueMapBuilder b;
  b.set("anchorPublicKey", anchorPublicKey_);
  // Leaving the key out when there is no context lets fromMap restore an empty optional, so the
  // round trip compares equal.
  if (anchorContext_) b.set("anchorContext", *anchorContext_);
  b.set("senderPublicKey", senderPublicKey_).set("invoiceNumber", invoiceNumber_);
  return std::move(b).buildValue();
}

Type42Derivation Type42Derivation::withAnchorContext(std::optional<std::string> anchorContext) const {
  Type42Derivation d = *this;
  d.anchorContext_ = std::move(anchorContext);
  return d;
}

std::string Type42Derivation::brc29InvoiceNumber(std::string_view prefix, std::string_view suffix) {
  return "2-3241645161d8-" + std::string(prefix) + " " + std::string(suffix);
}

std::size_t Type42Derivation::hashCode() const {
  std::hash<std::string> h;
  // An absent context contributes 0, and the nesting fixes the order of the fields. Each field
  // that operator== compares goes in, so equal derivations hash alike.
  return hashCombine(hashCombine(hashCombine(h(anchorPublicKey_), anchorContext_ ? h(*anchorContext_) : 0),
                         h(senderPublicKey_)),
                 h(invoiceNumber_));
}

std::string Type42Derivation::toString() const {
  std::string out = "type-42(" + anchorPublicKey_;
  if (anchorContext_) out += "/" + *anchorContext_;
  return out + ", " + senderPublicKey_ + ", " + invoiceNumber_ + ")";
}

std::ostream& operator<<(std::ostream& os, const Type42Derivation& d) { return os << d.toString(); }

// --- Destination ---------------------------------------------------------------------

Type42Destination::Type42Destination(std::string address, Type42Derivation derivation,
                                     std::optional<std::int64_t> payerKeyIndex, std::optional<std::string> tweak,
                                     std::optional<std::string> payerAnchorContext)
    : address_(std::move(address)),
      derivation_(std::move(derivation)),
      payerKeyIndex_(payerKeyIndex),
      tweak_(std::move(tweak)),
      payerAnchorContext_(std::move(payerAnchorContext)) {
  // The two has_value results are equal just when both are set or both are empty, so one
  // comparison catches both errors; payerKeyIndex_ then tells which of the two it was.
  if (payerKeyIndex_.has_value() == payerAnchorContext_.has_value()) {
    throw ArgumentError(std::string("A type-42 destination names a payer key index or a payer anchor context, not ") +
                        (payerKeyIndex_ ? "both" : "neither"));
  }
}

std::optional<Type42Destination> Type42Destination::fromMap(const Value& value) {
  auto derivation = Type42Derivation::fromMap(value);
  if (!derivation) return std::nullopt;
  const Value& address = value["address"];
  const Value& tweak = value["tweak"];
  const Value& index = value["payerKeyIndex"];
  const Value& context = value["payerAnchorContext"];
  if (!address.isText() || (!tweak.isNull() && !tweak.isText())) return std::nullopt;
  // A value of the wrong type counts as absent: a text payerKeyIndex "0" beside a text
  // payerAnchorContext "ab" reads as a context payer, and the index is dropped. Testing the pair
  // here returns nullopt before the constructor could throw for it.
  bool hasIndex = index.isInt();
  bool hasContext = context.isText();
  if (hasIndex == hasContext) return std::nullopt;
  return Type42Destination(address.asText(), *derivation,
                           hasIndex ? std::optional<std::int64_t>(index.asInt()) : std::nullopt,
                           tweak.isText() ? std::optional<std::string>(tweak.asText()) : std::nullopt,
                           hasContext ? std::optional<std::string>(context.asText()) : std::nullopt);
}

Value Type42Destination::toMap() const {
  ValueMapBuilder b;
  b.set("address", address_);
  const Value derivation = derivation_.toMap();  // named: a loop over a temporary's map would dangle
  // The derivation's keys land beside the destination's own, so a new key in either toMap must not
  // reuse a name from the other.
  for (const auto& [k, v] : derivation.asMap()) b.set(k, v);
  if (payerKeyIndex_) b.set("payerKeyIndex", *payerKeyIndex_);
  if (payerAnchorContext_) b.set("payerAnchorContext", *payerAnchorContext_);
  if (tweak_) b.set("tweak", *tweak_);
  return std::move(b).buildValue();
}

std::size_t Type42Destination::hashCode() const {
  std::hash<std::string> h;
  std::size_t r = hashCombine(h(address_), derivation_.hashCode());
  r = hashCombine(r, payerKeyIndex_ ? std::hash<std::int64_t>{}(*payerKeyIndex_) : 0);
  r = hashCombine(r, payerAnchorContext_ ? h(*payerAnchorContext_) : 0);
  return hashCombine(r, tweak_ ? h(*tweak_) : 0);
}

std::string Type42Destination::toString() const { return address_ + " <- " + derivation_.toString(); }

std::ostream& operator<<(std::ostream& os, const Type42Destination& d) { return os << d.toString(); }

}  // namespace qm::wallet
