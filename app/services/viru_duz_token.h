#pragma once

// `ViruDuzToken`: the payment message that a ViruDuz payer leaves in the
// payee's message box, as JSON text (keys in this order):
//
//   "customInstructions"  {"derivationPrefix": p, "derivationSuffix": s}
//   "transaction"         the atomic BEEF bytes, an array of numbers 0-255
//   "amount"              satoshis
//   "outputIndex"         the output that pays the payee
//   "description"         the memo; left out when there is none
//
// A token read from a message box is outside input: `parse` checks every
// rule (a sender named in the token must be the message's sender; prefix
// and suffix 1 to 399 characters without white space; an amount above 0;
// the bytes as an array or as an object keyed "0" to count-1, never empty;
// an output index below 2^32, 0 when absent) and gives no token when one
// fails. Nothing is allocated beyond what the text itself holds. The bytes
// are not trusted for what they claim: `ViruDuzPayment::check` reads them as
// atomic BEEF and checks that the named output pays the amount to the
// address derived for this payment, and the wallet validates the package
// again before it takes the output.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/app_error.h"

namespace qm::app {

// A ViruDuz step that cannot go on: an English message and its code.
class ViruDuzFailure : public CodedException {
 public:
  ViruDuzFailure(std::string message, ErrorCode code) : CodedException(std::move(message), code) {}
};

// The payment itself is wrong: always `viruDuzInvalidPayment`.
class ViruDuzRefusal : public CodedException {
 public:
  explicit ViruDuzRefusal(std::string message)
      : CodedException(std::move(message), ErrorCode::viruDuzInvalidPayment) {}
};

class ViruDuzToken {
 public:
  static constexpr const char* kProtocolId = "3241645161d8";
  static constexpr std::size_t kMaxDerivationLength = 399;
  static constexpr std::size_t kMaxDescriptionCodePoints = 280;

  // The description is trimmed and cut to its first 280 code points; none
  // when it is none or blank.
  ViruDuzToken(std::string derivationPrefix, std::string derivationSuffix, std::vector<std::uint8_t> transaction,
               std::int64_t amount, std::uint32_t outputIndex, std::optional<std::string> description);

  // The token of a payment: the output of `txid` in `beef` (a plain or
  // atomic package) paying `amount` to the P2PKH `address`, the package
  // wrapped as atomic BEEF for `txid`. ArgumentError "The BEEF does not hold
  // <txid>" or "<txid> pays no output of <amount> satoshis to <address>".
  static ViruDuzToken forPayment(std::string_view address, std::int64_t amount,
                                 const std::vector<std::uint8_t>& beef, std::string prefix, std::string suffix,
                                 std::optional<std::string> description, std::string_view txid);

  // The token read from a message body sent by `sender`; none when any rule
  // fails.
  static std::optional<ViruDuzToken> parse(std::string_view text, std::string_view sender);

  std::string toJson() const;

  const std::string& derivationPrefix() const { return derivationPrefix_; }
  const std::string& derivationSuffix() const { return derivationSuffix_; }
  const std::vector<std::uint8_t>& transaction() const { return transaction_; }
  std::int64_t amount() const { return amount_; }
  std::uint32_t outputIndex() const { return outputIndex_; }
  const std::optional<std::string>& description() const { return description_; }
  // Prefix, one space, suffix.
  std::string keyID() const;
  // "2-3241645161d8-" + prefix + " " + suffix.
  std::string invoiceNumber() const;

  bool operator==(const ViruDuzToken&) const = default;

 private:
  std::string derivationPrefix_;
  std::string derivationSuffix_;
  std::vector<std::uint8_t> transaction_;
  std::int64_t amount_;
  std::uint32_t outputIndex_;
  std::optional<std::string> description_;
};

// A received payment that checked: its package as plain BEEF in hex and the
// subject's txid.
struct ViruDuzPayment {
  std::string beefHex;
  std::string txid;

  // Checks that the token's transaction, read as atomic BEEF, pays the
  // token's amount at its output index to the P2PKH `address`. ViruDuzRefusal
  // "The payment transaction is not a valid BEEF: <why>", "The payment is not
  // an Atomic BEEF", "The payment transaction has no output <i>", "Output <i>
  // does not pay the key derived for this payment" or "Output <i> pays <n>
  // satoshis, the token says <amount>". A package that names a subject it
  // does not hold is no refusal: StateError, and the message is left.
  static ViruDuzPayment check(const ViruDuzToken& token, std::string_view address);

  bool operator==(const ViruDuzPayment&) const = default;
};

}  // namespace qm::app
