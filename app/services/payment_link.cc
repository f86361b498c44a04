/*
 * Reads, writes, signs and checks payment links. Text goes through parse into a Fields value, and
 * the constructor is the common gate that normalizes and validates it, for parsed links and for
 * copies made by withSignature alike. Signing covers signedText, not the URL, and signatureValid
 * rebuilds that text and takes the key from the link's own peer id. PaymentLinkSigner sits on top
 * and keeps finished link texts in one process-wide cache, keyed by identity and unsigned link.
 */
#include "app/services/payment_link.h"

#include <cctype>
#include <list>
#include <map>
#include <utility>
#include <vector>

#include "app/models/payment_request_ref.h"
#include "app/services/identity_account.h"
#include "app/services/link_query.h"
#include "app/services/payee_domain.h"
#include "app/services/payment_key_text.h"
#include "app/services/shared_text.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/crypto/curve25519.h"
#include "platform/crypto/utf8.h"
#include "platform/log/errors.h"
#include "platform/net/url.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/base64.h"

#ifndef QM_PAYMENT_LINK_HOST
// A build can define another host beforehand. The value reaches both isPaymentLinkUri and format
// through linkHost, so links written by a build are also recognized by it.
#define QM_PAYMENT_LINK_HOST "quillmoor.net"
#endif

namespace qm::app {

namespace {


bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lowerAscii(c);
  return out;
}
bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
std::string_view trimAscii(std::string_view s) {
  while (!s.empty() && isAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Trim as a text trim does: white space of every kind at both ends.
std::string trimText(std::string_view s) {
  // Work on code points only where a non-ASCII byte sits at an end.
  auto cps = crypto::utf8CodePoints(s);
  // Text that is not valid UTF-8 has no code points to examine, so only ASCII blanks are trimmed
  // and its other bytes stay as they are.
  if (!cps) return std::string(trimAscii(s));
  std::size_t b = 0;
  std::size_t e = cps->size();
  while (b < e && SharedText::isWhiteSpace((*cps)[b])) ++b;
  while (e > b && SharedText::isWhiteSpace((*cps)[e - 1])) --e;
  std::string out;
  for (std::size_t i = b; i < e; ++i) SharedText::appendUtf8(out, (*cps)[i]);
  return out;
}

bool isWalletId(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  }
  return true;
}

// Checks the form only: the fixed length and the URL-safe base64 alphabet without padding. Whether
// the signature fits the link is left to signatureValid.
bool isSignatureText(std::string_view s) {
  if (s.size() != PaymentLink::kSignatureLength) return false;
  for (char c : s) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  }
  return true;
}

// A bare compressed public key: "02" or "03" and 64 hex digits, any case.
bool isBarePaymentKey(std::string_view s) {
  // The length is tested first, which keeps the reads of s[0] and s[1] in range for short or empty
  // text.
  if (s.size() != 66 || s[0] != '0' || (s[1] != '2' && s[1] != '3')) return false;
  for (char c : s) {
    if (!isHexDigit(c)) return false;
  }
  return true;
}

// Whether the text is a peer id of an Ed25519 key written in its own
// base58btc form.
bool isEd25519PeerIdText(std::string_view text) {
  auto id = p2p::PeerId::tryFromText(text);
  // Writing the id back must give the same text, so a second spelling of the same peer id is
  // refused and equal peers have equal link text.
  if (!id || id->toText() != text) return false;
  const auto& mh = id->multihash();
  static constexpr std::uint8_t kPrefix[] = {0x00, 0x24, 0x08, 0x01, 0x12, 0x20};
  // 38 bytes are the 6 fixed ones and a 32-byte key. Testing the size first also keeps the loop's
  // indexes in range.
  if (mh.size() != 38) return false;
  for (std::size_t i = 0; i < sizeof kPrefix; ++i) {
    if (mh[i] != kPrefix[i]) return false;
  }
  return true;
}

std::string canonicalLinkNetwork(std::string_view name) { return bsv::NetworkName::canonical(name); }

// The authority of "scheme://authority/...": refused when it carries user
// information, so "https://quillmoor.net@evil.example/pay" is no link.
bool hasUserInfo(std::string_view text) {
  const auto start = text.find("://");
  if (start == std::string_view::npos) return true;
  const auto rest = text.substr(start + 3);
  const auto end = rest.find_first_of("/?#");
  return rest.substr(0, end).find('@') != std::string_view::npos;
}

}  // namespace

std::string_view PaymentLink::linkHost() { return QM_PAYMENT_LINK_HOST; }

// Normalizing comes before checking, so the checks and later readers see the stored form. The
// network, memo and label are adjusted silently; a bad value in the other fields throws
// ArgumentError, which parse turns into none.
PaymentLink::PaymentLink(Fields fields) : f_(std::move(fields)) {
  f_.network = canonicalLinkNetwork(f_.network);
  if (f_.memo) f_.memo = SharedText::clean(*f_.memo, kMaxMemoCodePoints);
  if (f_.walletLabel) f_.walletLabel = SharedText::clean(*f_.walletLabel, kMaxWalletLabelCodePoints);
  // A label describes a wallet, so without a wallet id it is dropped rather than refused.
  if (!f_.walletId) f_.walletLabel.reset();
  if (!f_.peerId && !f_.paymentKey) throw ArgumentError("A payment link needs a peer ID or a payment key");
  if (f_.walletId && !isWalletId(*f_.walletId))
    throw ArgumentError::value(*f_.walletId, "walletId", "Must match ^[A-Za-z0-9_-]{1,64}$");
  if (f_.requestRef) {
    // The reference must already be in the form its parser returns. The constructor refuses
    // another spelling instead of rewriting it, whereas parse stores the parser's result.
    auto r = PaymentRequestRef::parse(*f_.requestRef);
    if (!r || *r != *f_.requestRef)
      throw ArgumentError::value(*f_.requestRef, "requestRef", "Not a payment request reference");
  }
  if (f_.amountSats && (*f_.amountSats < 1 || *f_.amountSats > kMaxAmountSats))
    throw ArgumentError::value(std::to_string(*f_.amountSats), "amountSats", "Out of range");
  if (f_.domain) {
    auto d = PayeeDomain::normalize(*f_.domain);
    if (!d || *d != *f_.domain) throw ArgumentError::value(*f_.domain, "domain", "Not a normalized domain");
  }
  // A signature needs a peer id because the key to check it with is taken from there.
  if (f_.signature && (!f_.peerId || !isSignatureText(*f_.signature)))
    throw ArgumentError::value(*f_.signature, "signature", "Not a link signature");
}

// Recognizes the address only, not the query, and accepts plain http, which parse then refuses.
bool PaymentLink::isPaymentLinkUri(const net::Url& uri) {
  const std::string scheme = lower(uri.scheme());
  std::string_view path = uri.path();
  // Drops one trailing slash: "/pay/" becomes "/pay", while "/pay//" becomes "/pay/" and does not
  // match.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (scheme == "https" || scheme == "http") {
    const std::string host = lower(uri.host());
    const std::string_view site = linkHost();
    const bool onSite = host == site || (host.size() == site.size() + 4 && host.starts_with("www.") &&
                                         std::string_view(host).substr(4) == site);
    return onSite && path == "/pay";
  }
  if (scheme == kAppScheme) return lower(uri.host()) == "pay" && path.empty();
  return false;
}

std::optional<PaymentLink> PaymentLink::parse(std::string_view input) {
  try {
    // Tested on the raw input before trimming, so an oversized paste costs no decoding.
    if (input.size() > kMaxTextBytes) return std::nullopt;
    const std::string text = trimText(input);
    // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and be
    // refused as controls.
    for (unsigned char c : text) {
      if (c <= 0x20 || c == 0x7F) return std::nullopt;  // no blanks or controls inside a link
    }
    if (hasUserInfo(text)) return std::nullopt;
    auto uri = net::Url::tryParse(text);
    if (!uri || !isPaymentLinkUri(*uri) || lower(uri->scheme()) == "http") return std::nullopt;

    const std::string_view raw = LinkQuery::rawOf(text);
    if (!LinkQuery::escapesWellFormed(raw)) return std::nullopt;
    auto pairs = LinkQuery::decode(raw);
    if (!pairs) return std::nullopt;
    // Decoded values, the first of a repeated key counting.
    std::map<std::string, std::string, std::less<>> values;
    for (auto& [key, value] : *pairs) values.emplace(key, SharedText::removeInvisible(value));
    // A missing key and a blank value are the same here, so "a=" is a link without an amount. A
    // value that is present but malformed refuses the whole link below instead of being ignored.
    auto taken = [&](std::string_view key) -> std::optional<std::string> {
      auto it = values.find(key);
      if (it == values.end()) return std::nullopt;
      std::string t = trimText(it->second);
      if (t.empty()) return std::nullopt;
      return t;
    };

    Fields f;
    {
      // The network is the one required key. It is looked up directly, and a blank value matches
      // no name and is refused like an unknown one.
      auto it = values.find(std::string_view("n"));
      if (it == values.end()) return std::nullopt;
      const std::string n = lower(trimText(it->second));
      if (n == "mainnet" || n == "main") {
        f.network = "mainnet";
      } else if (n == "testnet" || n == "test") {
        f.network = "testnet";
      } else if (n == "regtest") {
        f.network = "regtest";
      } else {
        return std::nullopt;
      }
    }
    if (auto p = taken("p")) {
      if (!isEd25519PeerIdText(*p)) return std::nullopt;
      f.peerId = std::move(p);
    }
    if (auto k = taken("k")) {
      if (!isBarePaymentKey(*k)) return std::nullopt;
      // Stored in lower case, so links that differ only in the case of the key's hex compare equal
      // after parsing.
      f.paymentKey = lower(*k);
    }
    if (!f.peerId && !f.paymentKey) return std::nullopt;
    if (auto a = taken("a")) {
      // At most 16 digits keeps the sum below 10^16, far inside 64 bits, so the range test can
      // wait until after the loop. "250" runs 2, 25, 250; leading zeros count toward the 16.
      if (a->size() > 16) return std::nullopt;
      std::int64_t v = 0;
      for (char c : *a) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
      }
      if (v < 1 || v > kMaxAmountSats) return std::nullopt;
      f.amountSats = v;
    }
    if (auto w = taken("w")) {
      if (!isWalletId(*w)) return std::nullopt;
      f.walletId = std::move(w);
    }
    if (auto r = taken("r")) {
      auto ref = PaymentRequestRef::parse(*r);
      if (!ref) return std::nullopt;
      f.requestRef = std::move(ref);
    }
    if (auto d = taken("d")) {
      auto norm = PayeeDomain::normalize(*d);
      if (!norm) return std::nullopt;
      f.domain = std::move(norm);
    }
    if (auto s = taken("s")) {
      // Relies on "p" having been read above: a signature without a peer id refuses the link.
      if (!f.peerId || !isSignatureText(*s)) return std::nullopt;
      f.signature = std::move(s);
    }
    // Memo and label are passed on untrimmed, since the constructor cleans and limits them.
    if (auto it = values.find(std::string_view("m")); it != values.end()) f.memo = it->second;
    if (auto it = values.find(std::string_view("wl")); it != values.end()) f.walletLabel = it->second;
    return PaymentLink(std::move(f));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Writes the present fields in a fixed order and skips absent ones. The order has to stay stable
// because cacheKey uses this text to tell links apart.
std::string PaymentLink::format() const {
  std::string out = "https://";
  out += linkHost();
  out += "/pay?";
  bool first = true;
  auto put = [&](std::string_view key, std::string_view value) {
    if (!first) out += '&';
    first = false;
    LinkQuery::appendEncoded(out, key);
    out += '=';
    LinkQuery::appendEncoded(out, value);
  };
  put("n", f_.network);
  if (f_.peerId) put("p", *f_.peerId);
  if (f_.paymentKey) put("k", *f_.paymentKey);
  if (f_.amountSats) put("a", std::to_string(*f_.amountSats));
  if (f_.memo) put("m", *f_.memo);
  if (f_.walletId) put("w", *f_.walletId);
  if (f_.walletLabel) put("wl", *f_.walletLabel);
  if (f_.requestRef) put("r", *f_.requestRef);
  if (f_.domain) put("d", *f_.domain);
  if (f_.signature) put("s", *f_.signature);
  return out;
}

// Unlike format, this writes all nine keys, with nothing after "=" for an absent field, and leaves
// values unescaped. A testnet link for 1500 satoshis without a memo has the lines "n=testnet",
// "a=1500" and "m=". The signature itself is left out. Signer and checker must build identical
// bytes, so changing a key, the order or the header invalidates existing signatures.
std::string PaymentLink::signedText() const {
  std::string out(kSignedTextHeader);
  auto line = [&](std::string_view key, std::string_view value) {
    out += '\n';
    out += key;
    out += '=';
    out += value;
  };
  line("n", f_.network);
  line("p", f_.peerId.value_or(""));
  // The constructor keeps the key's case as given; lowering it here makes both spellings sign the
  // same text.
  line("k", f_.paymentKey ? lower(*f_.paymentKey) : std::string());
  line("a", f_.amountSats ? std::to_string(*f_.amountSats) : std::string());
  line("m", f_.memo.value_or(""));
  line("w", f_.walletId.value_or(""));
  line("wl", f_.walletLabel.value_or(""));
  line("r", f_.requestRef.value_or(""));
  line("d", f_.domain.value_or(""));
  return out;
}

// Rebuilding through the constructor repeats its checks, so a malformed signature, or one on a
// link without a peer id, throws ArgumentError.
PaymentLink PaymentLink::withSignature(std::optional<std::string> signature) const {
  Fields f = f_;
  f.signature = std::move(signature);
  return PaymentLink(std::move(f));
}

namespace {

// Link and identity are taken by value because the coroutine suspends while signing and the
// caller's objects may be gone when it resumes.
Future<PaymentLink> signLink(PaymentLink link, IdentityAccount identity) {
  const PaymentLink unsigned_ = link.withSignature(std::nullopt);
  if (!link.peerId()) co_return unsigned_;
  std::optional<crypto::Bytes64> signature;
  try {
    const std::string text = unsigned_.signedText();
    std::string hex = crypto::toHex(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    signature = co_await identity.sign(std::move(hex));
  } catch (...) {
    signature.reset();
  }
  if (!signature) co_return unsigned_;
  PaymentLink signedCopy = unsigned_.withSignature(base64UrlEncode(crypto::ByteView(*signature)));
  // Checks the new signature against the link's own peer id. If the identity's key is not the one
  // that peer id carries, the check fails and the unsigned link is returned.
  if (!signedCopy.signatureValid()) co_return unsigned_;
  co_return signedCopy;
}

}  // namespace

Future<PaymentLink> PaymentLink::signedBy(const IdentityAccount& identity) const { return signLink(*this, identity); }

bool PaymentLink::signatureValid() const {
  if (!f_.signature || !f_.peerId) return false;
  try {
    auto id = p2p::PeerId::tryFromText(*f_.peerId);
    if (!id) return false;
    auto key = id->ed25519PublicKey();
    if (!key) return false;
    // The signature was written without padding; 86 characters carry 64 bytes.
    const auto sig = base64UrlDecode(*f_.signature);
    if (sig.size() != 64) return false;
    const std::string text = signedText();
    return crypto::ed25519Verify(crypto::ByteView(*key),
                                 crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                 crypto::ByteView(sig));
  } catch (...) {
    return false;
  }
}

// With a request reference the note carries it, even when the caller gave no note. Otherwise the
// trimmed note is returned, and a blank one becomes none.
std::optional<std::string> PaymentLink::noteToSend(std::optional<std::string_view> note) const {
  if (f_.requestRef) return PaymentRequestRef::addTo(note, *f_.requestRef);
  std::string t = trimText(note.value_or(""));
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<NetworkMismatch> PaymentLink::mismatch(std::optional<std::string_view> ourNetwork) const {
  // f_.network is canonical since construction, so only our name needs converting before the two
  // are compared.
  if (bsv::NetworkName::canonical(ourNetwork) == f_.network) return std::nullopt;
  return NetworkMismatch{.theirs = PaymentKeyText::networkName(f_.network),
                         .ours = PaymentKeyText::networkName(ourNetwork),
                         .isCode = true};
}

// The signature takes part, so a signed link and its unsigned copy are not equal.
bool operator==(const PaymentLink& a, const PaymentLink& b) {
  const auto& x = a.f_;
  const auto& y = b.f_;
  return x.network == y.network && x.peerId == y.peerId && x.paymentKey == y.paymentKey &&
         x.amountSats == y.amountSats && x.memo == y.memo && x.walletId == y.walletId &&
         x.walletLabel == y.walletLabel && x.requestRef == y.requestRef && x.domain == y.domain &&
         x.signature == y.signature;
}

// ---- the signer's cache ----

namespace {

// Both members hold the same set of keys, each once; insertion, eviction and clearing have to
// touch both.
struct SignerCache {
  std::list<std::string> order;  // keys, oldest inserted first
  std::map<std::string, std::string, std::less<>> texts;
};

SignerCache& signerCache() {
  static SignerCache cache;
  return cache;
}

// The signature is removed first, so a link finds the same entry whether or not it is already
// signed. The public key keeps the texts of different identities apart.
std::string cacheKey(const PaymentLink& link, const IdentityAccount& identity) {
  return identity.publicKey() + "|" + link.withSignature(std::nullopt).format();
}

Future<std::string> signCached(PaymentLink link, IdentityAccount identity) {
  const std::string key = cacheKey(link, identity);
  if (auto it = signerCache().texts.find(key); it != signerCache().texts.end()) co_return it->second;
  PaymentLink signedLink = co_await link.signedBy(identity);
  std::string text = signedLink.format();
  auto& cache = signerCache();
  // Looks again because another call for the same link may have stored its text during the wait.
  // Without this, order would receive the key twice while texts kept one entry, and the two would
  // no longer agree.
  if (auto it = cache.texts.find(key); it != cache.texts.end()) co_return it->second;
  // Makes room by dropping the entry inserted first. A hit does not move an entry back, so age
  // counts, not use.
  if (cache.texts.size() >= PaymentLinkSigner::kCacheSize) {
    cache.texts.erase(cache.order.front());
    cache.order.pop_front();
  }
  cache.order.push_back(key);
  cache.texts.emplace(key, text);
  co_return text;
}

}  // namespace

Future<std::string> PaymentLinkSigner::sign(const PaymentLink& link, const IdentityAccount* identity) {
  // Without an identity there is nothing to wait for: the unsigned text is returned at once and
  // the cache is not touched.
  if (!identity) return makeReadyFuture(link.withSignature(std::nullopt).format());
  return signCached(link, *identity);
}

// Answers without waiting and never starts signing; none means that sign has to be called.
std::optional<std::string> PaymentLinkSigner::cached(const PaymentLink& link, const IdentityAccount* identity) {
  if (!identity) return std::nullopt;
  auto& cache = signerCache();
  if (auto it = cache.texts.find(cacheKey(link, *identity)); it != cache.texts.end()) return it->second;
  return std::nullopt;
}

void PaymentLinkSigner::clearCacheForTest() {
  signerCache().texts.clear();
  signerCache().order.clear();
}

}  // namespace qm::app
