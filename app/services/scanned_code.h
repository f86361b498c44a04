#pragma once

// `ScannedCode.classify`: what a scanned, pasted or opened text is. The first
// rule that applies wins: a text shaped like a payment link is that link or,
// when it does not parse, a broken one (never "other", so a plain "http"
// link is told apart from noise); a "quillmoor://auth?c=…" link is a web
// sign-in challenge; a text holding a compressed public key between word
// boundaries, with or without a network word and ":" before it, is a payment
// key; a Bitcoin address, optionally with the "bitcoin:" or "bitcoinsv:"
// scheme and a query, is an address; anything else is other text.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/services/payment_link.h"

namespace qm::app {

struct PaymentLinkCode {
  PaymentLink link;
};
struct BrokenPaymentLinkCode {};
struct SignInCode {
  std::string challenge;
};
struct PaymentKeyCode {
  ParsedPaymentKey key;
};
struct AddressCode {
  std::string address;
};
struct OtherCode {};

class ScannedCode {
 public:
  using Kind = std::variant<PaymentLinkCode, BrokenPaymentLinkCode, SignInCode, PaymentKeyCode, AddressCode, OtherCode>;

  // Texts longer than this are other text without being read further.
  static constexpr std::size_t kMaxTextBytes = 4096;

  static Kind classify(std::string_view text);
  // The challenge of a "quillmoor://auth?c=…" link (scheme and host in any
  // case): the decoded "c", none when missing, empty or undecodable.
  static std::optional<std::string> signInChallenge(std::string_view text);
  // The address of "[bitcoin[sv]:]<address>[?…]": a "1", "m" or "n" and 25 to
  // 34 Base58 characters; none otherwise.
  static std::optional<std::string> addressOf(std::string_view text);
};

}  // namespace qm::app
