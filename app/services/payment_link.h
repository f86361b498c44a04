#pragma once

// `PaymentLink`: whom to pay and, optionally, how much, with which note, into
// which of the payee's wallets, for which payment request and under which
// vouching web domain. A link may carry the payee identity's Ed25519
// signature over a fixed ten-line text of all its fields, so a payer can tell
// that the holder of the peer id made it and nobody altered it.
//
// Links are outside input: `parse` bounds every field, refuses plain "http",
// malformed escapes and any value that breaks its rule, and never throws.
// `format` always writes the web form
//   https://<link host>/pay?n=…&p=…&k=…&a=…&m=…&w=…&wl=…&r=…&d=…&s=…
// with the keys present in that order; the application-scheme form
// "quillmoor://pay?…" is read but never written.
//
// `PaymentLinkSigner` signs with the active identity and keeps the last 64
// texts it produced (oldest inserted goes first; a hit does not refresh), so
// screens that rebuild often neither sign again nor grow the cache with
// every amount typed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/services/payment_key_text.h"
#include "platform/async/future.h"
#include "platform/crypto/bytes.h"

namespace qm::net {
class Url;
}

namespace qm::app {

class IdentityAccount;

class PaymentLink {
 public:
  static constexpr std::size_t kMaxMemoCodePoints = 100;
  static constexpr std::size_t kMaxWalletLabelCodePoints = 40;
  static constexpr std::int64_t kMaxAmountSats = 2'100'000'000'000'000;
  static constexpr std::size_t kSignatureLength = 86;
  // Longer texts are no link (a full link with every field is well below).
  static constexpr std::size_t kMaxTextBytes = 4096;
  static constexpr std::string_view kSignedTextHeader = "quillmoor-link/1";
  static constexpr std::string_view kAppScheme = "quillmoor";

  struct Fields {
    std::string network{};
    std::optional<std::string> peerId{};
    std::optional<std::string> paymentKey{};
    std::optional<std::int64_t> amountSats{};
    std::optional<std::string> memo{};
    std::optional<std::string> walletId{};
    std::optional<std::string> walletLabel{};
    std::optional<std::string> requestRef{};
    std::optional<std::string> domain{};
    std::optional<std::string> signature{};
  };

  // Canonicalises the network, cleans memo and wallet label (dropping the
  // label without a wallet id) and checks the rest. ArgumentError "A payment
  // link needs a peer ID or a payment key" when both are missing, and one
  // naming the parameter and carrying the value for a bad wallet id, request
  // reference, amount, domain or signature.
  explicit PaymentLink(Fields fields);

  // The link of the text, or none; never throws.
  static std::optional<PaymentLink> parse(std::string_view text);
  // Whether the URL has the shape of a payment link: https or http on the
  // link host (or "www." and it) with path "/pay", or the application scheme
  // with host "pay" and no path (one trailing "/" allowed in both).
  static bool isPaymentLinkUri(const net::Url& uri);
  // The host of the maker's link web site (a setting of the build).
  static std::string_view linkHost();

  const std::string& network() const { return f_.network; }
  const std::optional<std::string>& peerId() const { return f_.peerId; }
  const std::optional<std::string>& paymentKey() const { return f_.paymentKey; }
  const std::optional<std::int64_t>& amountSats() const { return f_.amountSats; }
  const std::optional<std::string>& memo() const { return f_.memo; }
  const std::optional<std::string>& walletId() const { return f_.walletId; }
  const std::optional<std::string>& walletLabel() const { return f_.walletLabel; }
  const std::optional<std::string>& requestRef() const { return f_.requestRef; }
  const std::optional<std::string>& domain() const { return f_.domain; }
  const std::optional<std::string>& signature() const { return f_.signature; }

  // The web link text.
  std::string format() const;
  std::string toString() const { return format(); }
  // The ten lines the signature covers, joined by line feeds.
  std::string signedText() const;
  // A copy with the signature replaced; none removes it.
  PaymentLink withSignature(std::optional<std::string> signature) const;
  // A copy signed by the identity, or an unsigned copy when the link has no
  // peer id, the identity cannot sign or the signature does not verify under
  // the link's peer id (the identity is someone else's).
  Future<PaymentLink> signedBy(const IdentityAccount& identity) const;
  // Whether the signature verifies under the peer id's Ed25519 key. The
  // check needs no waiting, so it answers at once; never throws.
  bool signatureValid() const;
  // The note to send with a payment made from the link: with the request's
  // mark when the link names a request, else trimmed, none when empty.
  std::optional<std::string> noteToSend(std::optional<std::string_view> note) const;
  // A mismatch (marked as a code) when the link is for another network than
  // `ourNetwork`, else none.
  std::optional<NetworkMismatch> mismatch(std::optional<std::string_view> ourNetwork) const;

  friend bool operator==(const PaymentLink& a, const PaymentLink& b);

 private:
  Fields f_;
};

class PaymentLinkSigner {
 public:
  static constexpr std::size_t kCacheSize = 64;

  // The link text to show: the unsigned format without an identity, else the
  // cached text or the text of `signedBy`, stored in the cache.
  static Future<std::string> sign(const PaymentLink& link, const IdentityAccount* identity);
  // The cached text, or none, at once.
  static std::optional<std::string> cached(const PaymentLink& link, const IdentityAccount* identity);
  // Empties the process-wide cache (tests start from nothing).
  static void clearCacheForTest();
};

}  // namespace qm::app
