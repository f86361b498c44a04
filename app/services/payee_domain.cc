/*
 * Makes, serves up as text and checks the signed lists by which a web domain vouches for payees.
 * On the payee's side entryFor signs one line built by signedText and fileText lays the entries
 * out as JSON. On the payer's side check normalizes the domain, refuses private names, fetches the
 * file through guardedGet with an address filter, and hands the bytes to verifyFile. Both sides
 * build the signed line with the same function, so a change to its layout breaks signatures
 * already published. PayeeDomainSettings stores a payee's own domain and runs it through the same
 * normalize on writing and on reading.
 */
#include "app/services/payee_domain.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>
#include <vector>

#include "app/services/identity_account.h"
#include "app/services/shared_text.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/crypto/bytes.h"
#include "platform/crypto/curve25519.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"
#include "platform/net/guarded_get.h"
#include "platform/net/net_errors.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/json.h"

namespace qm::app {

namespace payee_domain_detail {

// Expects text already in lower case: "Shop" fails here, which is why normalize lowers the letters
// before it splits. Hyphens pass inside a label but not at its ends, so "a-b" is accepted and
// "-ab" is not.
bool isDomainLabel(std::string_view l) {
  if (l.empty() || l.size() > 63) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(l.front()) || !alnum(l.back())) return false;
  for (char c : l) {
    if (!alnum(c) && c != '-') return false;
  }
  return true;
}

// An empty text is not a number, so an empty label is left for isDomainLabel to refuse.
bool isDomainDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace payee_domain_detail

// The result normalizes to itself: blanks, capitals and the trailing dot are gone, and a second
// trailing dot would leave an empty label, which is refused. PayeeDomainSettings relies on this
// when it normalizes stored text again.
std::optional<std::string> PayeeDomain::normalize(std::string_view text) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  // Bounds the copy below. The exact limit is applied once the trailing dot is gone: the longest
  // name accepted has 253 characters, or 254 with its dot.
  if (text.empty() || text.size() > 255) return std::nullopt;
  std::string d(text);
  for (auto& c : d) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (d.back() == '.') d.pop_back();
  // A lone "." is empty by now, and d.back() was valid above because the trimmed text was not
  // empty.
  if (d.empty() || d.size() >= 254) return std::nullopt;
  // The labels are views into d, so d must not change from here until they have been checked.
  std::vector<std::string_view> labels;
  std::string_view rest(d);
  while (true) {
    const auto dot = rest.find('.');
    // For the last label dot is npos, and substr then takes the whole rest. "a..b" gives the
    // labels "a", "" and "b", and the empty one fails the label check.
    labels.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (labels.size() < 2) return std::nullopt;
  if (labels.size() == 4 && payee_domain_detail::isDomainDigits(labels[0]) && payee_domain_detail::isDomainDigits(labels[1]) && payee_domain_detail::isDomainDigits(labels[2]) &&
      payee_domain_detail::isDomainDigits(labels[3]))
    return std::nullopt;
  for (auto l : labels) {
    if (!payee_domain_detail::isDomainLabel(l)) return std::nullopt;
  }
  // Catches numeric forms with another number of labels, such as "127.1", which some resolvers
  // read as an IPv4 address.
  if (payee_domain_detail::isDomainDigits(labels.back())) return std::nullopt;
  return d;
}


namespace payee_domain_detail {

// Works on ASCII alone and ignores the locale, so bytes of UTF-8 sequences pass through unchanged.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerText(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lowerAscii(c);
  return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// "02" or "03" and 64 lower-case hexadecimal digits.
bool isPaymentKeyHex(std::string_view key) {
  // The length comes first, so that key[0] and key[1] exist. Capitals fail here; verifyFile
  // therefore passes the key through lowerText before asking.
  if (key.size() != 66 || key[0] != '0' || (key[1] != '2' && key[1] != '3')) return false;
  for (std::size_t i = 2; i < key.size(); ++i) {
    const char c = key[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Reads the first two bytes without a length check: callers pass exactly four.
bool isPrivateIpv4(std::span<const std::uint8_t> a) {
  if (a[0] == 0 || a[0] == 10 || a[0] == 127) return true;
  if (a[0] == 100 && a[1] >= 64 && a[1] <= 127) return true;
  if (a[0] == 169 && a[1] == 254) return true;
  if (a[0] == 172 && a[1] >= 16 && a[1] <= 31) return true;
  if (a[0] == 192 && a[1] == 168) return true;
  return false;
}

// The "sig" of an entry verifies over its signed text under the Ed25519 key
// its peer id carries.
bool entrySignatureValid(const Value& sig, std::string_view signedText, std::string_view peerId) {
  // An Ed25519 signature has 64 bytes, hence 128 hexadecimal digits.
  if (!sig.isText() || sig.asText().size() != 128) return false;
  // An exception from decoding or verifying means the same as a wrong signature, so that one
  // malformed entry cannot stop verifyFile from trying the next.
  try {
    const crypto::Bytes signature = crypto::fromHex(sig.asText());
    auto id = p2p::PeerId::tryFromText(peerId);
    if (!id) return false;
    // The key comes out of the peer id itself, so an entry has no separate public key that could
    // disagree with the id it names.
    auto key = id->ed25519PublicKey();
    if (!key) return false;
    return crypto::ed25519Verify(crypto::ByteView(*key), crypto::textBytes(signedText), crypto::ByteView(signature));
  } catch (...) {
    return false;
  }
}

// Recursive. The caller has already written whatever stands before the value on its line, so depth
// affects just the lines that follow. At depth 1 the items get 4 spaces and the closing bracket 2.
void writeIndented(std::string& out, const Value& v, int depth) {
  const std::string pad(static_cast<std::size_t>(depth + 1) * 2, ' ');
  const std::string closePad(static_cast<std::size_t>(depth) * 2, ' ');
  if (v.isMap()) {
    const auto& m = v.asMap();
    if (m.size() == 0) {
      // Empty maps and lists stay on one line, so a file without entries ends in "payees": [].
      out += "{}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (const auto& [key, value] : m) {
      if (!first) out += ",\n";
      first = false;
      out += pad;
      // Encoding the key as a JSON text gives it its quotes and escapes.
      out += jsonEncode(Value(key));
      out += ": ";
      writeIndented(out, value, depth + 1);
    }
    out += "\n" + closePad + "}";
  } else if (v.isList()) {
    const auto& l = v.asList();
    if (l.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (std::size_t i = 0; i < l.size(); ++i) {
      if (i > 0) out += ",\n";
      out += pad;
      writeIndented(out, l[i], depth + 1);
    }
    out += "\n" + closePad + "]";
  } else {
    out += jsonEncode(v);
  }
}

}  // namespace payee_domain_detail

std::string PayeeDomain::fileUri(std::string_view domain) {
  return "https://" + std::string(domain) + std::string(kFilePath);
}

// Signer and verifier must arrive at the same bytes. The payment key is lowered here, but the
// networks are joined as given: their order counts, and the callers make them canonical first.
std::string PayeeDomain::signedText(std::string_view domain, const std::vector<std::string>& networks,
                                    const std::optional<std::string>& paymentKey, std::string_view peerId) {
  std::string out = "quillmoor-domain/" + std::to_string(kFileVersion) + " ";
  out += domain;
  out += ' ';
  out += peerId;
  out += ' ';
  // The "-" keeps the number of fields the same when there is no payment key.
  out += paymentKey ? payee_domain_detail::lowerText(*paymentKey) : std::string("-");
  out += ' ';
  for (std::size_t i = 0; i < networks.size(); ++i) {
    if (i > 0) out += ',';
    out += networks[i];
  }
  return out;
}

// The words returned are compared in verifyFile with what NetworkName::canonical gives for the
// wallet's network, so the two spellings must stay alike.
std::optional<std::string> PayeeDomain::fileNetwork(std::string_view word) {
  while (!word.empty() && payee_domain_detail::isBlank(word.front())) word.remove_prefix(1);
  while (!word.empty() && payee_domain_detail::isBlank(word.back())) word.remove_suffix(1);
  const std::string w = payee_domain_detail::lowerText(word);
  if (w == "mainnet" || w == "main" || w == "livenet") return std::string("mainnet");
  if (w == "testnet" || w == "test") return std::string("testnet");
  if (w == "regtest") return std::string("regtest");
  return std::nullopt;
}

// Lowers the case but neither trims nor drops a trailing dot, so it is meant for normalized names;
// check passes it one.
bool PayeeDomain::isPrivateName(std::string_view domain) {
  static constexpr std::string_view kSuffixes[] = {"localhost", "local", "internal", "home.arpa",
                                                   "lan",       "home",  "corp",     "intranet"};
  const std::string d = payee_domain_detail::lowerText(domain);
  const std::string_view view(d);
  for (std::string_view s : kSuffixes) {
    if (view == s) return true;
    // The character before the suffix must be a dot. In "shop.local" that is index 10 - 5 - 1 = 4,
    // a dot; in "notlocal" index 2 is "t", so the name is not private.
    if (view.size() > s.size() && view.ends_with(s) && view[view.size() - s.size() - 1] == '.') return true;
  }
  return false;
}

bool PayeeDomain::isPrivateAddress(std::span<const std::uint8_t> a) {
  if (a.size() == 4) return payee_domain_detail::isPrivateIpv4(a);
  // An address of unknown form counts as private, so the fetch refuses it.
  if (a.size() != 16) return true;
  bool zero10 = true;
  for (std::size_t i = 0; i < 10; ++i) zero10 = zero10 && a[i] == 0;
  if (zero10 && a[10] == 0xFF && a[11] == 0xFF) return payee_domain_detail::isPrivateIpv4(a.subspan(12, 4));
  // An IPv4 address carried in the old compatible form (::a.b.c.d) or in the
  // NAT64 prefix (64:ff9b::a.b.c.d) reaches that IPv4 host just the same: it
  // is judged as that address.
  static constexpr std::uint8_t kNat64[12] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  const bool compatible = zero10 && a[10] == 0 && a[11] == 0;
  if (compatible || std::equal(a.begin(), a.begin() + 12, std::begin(kNat64))) {
    return payee_domain_detail::isPrivateIpv4(a.subspan(12, 4));
  }
  bool zero15 = true;
  for (std::size_t i = 0; i < 15; ++i) zero15 = zero15 && a[i] == 0;
  if (zero15 && (a[15] == 0 || a[15] == 1)) return true;
  // fc00::/7: the mask drops the lowest bit, so first bytes 0xFC and 0xFD both match.
  if ((a[0] & 0xFE) == 0xFC) return true;
  // fe80::/10 runs from fe80 to febf; fec0::1 lies just outside.
  if (a[0] == 0xFE && a[1] >= 0x80 && a[1] <= 0xBF) return true;
  return false;
}

std::optional<std::string> PayeeDomain::cleanName(std::string_view name) {
  return SharedText::clean(name, kMaxNameCodePoints);
}

// Picks the entries that name the payee, then tries them in file order and returns at the first
// whose signature verifies. A broken entry therefore does not spoil a good one after it. When none
// verifies, the result is the problem recorded last.
DomainCheck PayeeDomain::verifyFile(std::string_view bytes, std::string_view domain, std::string_view network,
                                    const std::optional<std::string>& paymentKey,
                                    const std::optional<std::string>& peerId) {
  using payee_domain_detail::lowerText;
  const DomainCheck badFile{DomainProblem::badFile, std::nullopt};
  // Checked before parsing, so the parser's work stays bounded also for bytes that did not come
  // through the fetch.
  if (bytes.size() > kMaxFileBytes) return badFile;
  Value file;
  try {
    file = jsonDecode(bytes);
  } catch (...) {
    return badFile;
  }
  if (!file.isMap()) return badFile;
  const Value* version = file.get("version");
  // A version written as 1.0 may decode to a double and is accepted; the text "1" is not.
  const bool versionOne = version && ((version->isInt() && version->asInt() == kFileVersion) ||
                                      (version->isDouble() && version->asDouble() == kFileVersion));
  const Value* payees = file.get("payees");
  if (!versionOne || !payees || !payees->isList()) return badFile;

  const std::string ourNetwork = bsv::NetworkName::canonical(network);
  const std::optional<std::string> expectedKey =
      paymentKey ? std::optional<std::string>(lowerText(*paymentKey)) : std::nullopt;
  // With neither a peer id nor a payment key there is nobody to vouch for.
  if (!peerId && !expectedKey) return DomainCheck{DomainProblem::notListed, std::nullopt};

  // These point into the list held by file, which must stay alive and unchanged until the loop
  // below ends.
  std::vector<const Value*> candidates;
  for (const Value& entry : payees->asList()) {
    if (!entry.isMap()) continue;
    // With a peer id, that alone selects, so an entry with the wrong payment key is reported as
    // keyMismatch and not as notListed. Without one the payment key selects, and the early return
    // above guarantees that expectedKey is set.
    if (peerId) {
      const Value* p = entry.get("peerId");
      if (p && p->isText() && p->asText() == *peerId) candidates.push_back(&entry);
    } else {
      const Value* k = entry.get("paymentKey");
      if (k && k->isText() && lowerText(k->asText()) == *expectedKey) candidates.push_back(&entry);
    }
  }
  if (candidates.empty()) return DomainCheck{DomainProblem::notListed, std::nullopt};

  // Stays in force when the candidates drop out by their payment key, which sets no problem of its
  // own.
  DomainProblem problem = DomainProblem::keyMismatch;
  for (const Value* entry : candidates) {
    const Value* p = entry->get("peerId");
    // Possible for entries selected by payment key; without a peer id there is no key to verify
    // against.
    if (!p || !p->isText()) continue;
    std::optional<std::string> entryKey;
    // A JSON null counts as no payment key, and the signed line then carries "-".
    if (const Value* k = entry->get("paymentKey"); k && !k->isNull()) {
      // The form is checked before the comparison, so a malformed key is reported as badFile and
      // not as keyMismatch.
      if (!k->isText() || !payee_domain_detail::isPaymentKeyHex(lowerText(k->asText()))) {
        problem = DomainProblem::badFile;
        continue;
      }
      entryKey = lowerText(k->asText());
    }
    // An entry without a payment key differs from an expected one too. When no key is expected, an
    // entry with any well-formed key, or none, goes on.
    if (expectedKey && entryKey != expectedKey) continue;
    const Value* nets = entry->get("networks");
    std::vector<std::string> networks;
    // One unknown word makes the whole entry badFile, since the signed line could not be rebuilt
    // from it. An empty list passes this step and ends as otherNetwork.
    bool netsOk = nets && nets->isList();
    if (netsOk) {
      for (const Value& n : nets->asList()) {
        std::optional<std::string> canonical = n.isText() ? fileNetwork(n.asText()) : std::nullopt;
        if (!canonical) {
          netsOk = false;
          break;
        }
        networks.push_back(std::move(*canonical));
      }
    }
    if (!netsOk) {
      problem = DomainProblem::badFile;
      continue;
    }
    bool ours = false;
    for (const auto& n : networks) ours = ours || n == ourNetwork;
    if (!ours) {
      problem = DomainProblem::otherNetwork;
      continue;
    }
    const Value* sig = entry->get("sig");
    // The domain is the one the caller asked about, not something read from the file, so an entry
    // signed for another domain fails when copied here. The networks keep the file's order, as the
    // signature covers them in that order.
    const std::string text = signedText(domain, networks, entryKey, p->asText());
    if (sig && payee_domain_detail::entrySignatureValid(*sig, text, p->asText())) {
      const Value* name = entry->get("name");
      return DomainCheck{std::nullopt, name && name->isText() ? cleanName(name->asText()) : std::nullopt};
    }
    // A missing "sig" ends here as well.
    problem = DomainProblem::badSignature;
  }
  return DomainCheck{problem, std::nullopt};
}

namespace payee_domain_detail {

// The outcome of the file's fetch, before verification: none when the server
// answered with another status than 200.
struct PayeeDomainFetched {
  std::optional<std::string> body;
};

// The file's bytes, or none when the server answered without the file.
// Fails with the network layer's errors, an HttpError of kind bodyTooLarge
// past 16,384 bytes, and TimeoutError.
Future<PayeeDomainFetched> fetchPayeeDomainFile(std::string domain, PayeeDomainFetchOptions options) {
  net::GuardedGetRequest request;
  request.host = domain;
  request.port = options.testPort.value_or(443);
  request.target = std::string(PayeeDomain::kFilePath);
  request.headers.add("accept", "application/json");
  request.stepTimeout = PayeeDomain::kStepTimeout;
  request.totalTimeout = PayeeDomain::kFetchTimeout;
  request.maxBodyBytes = PayeeDomain::kMaxFileBytes;
  const bool testLoopback = options.testPort.has_value();
  request.addressAllowed = [testLoopback](std::span<const std::uint8_t> address) {
    static constexpr std::uint8_t kLoopback[] = {127, 0, 0, 1};
    if (testLoopback && std::equal(address.begin(), address.end(), std::begin(kLoopback), std::end(kLoopback))) {
      return true;
    }
    return !PayeeDomain::isPrivateAddress(address);
  };
  request.resolver = std::move(options.testResolver);
  request.tls = std::move(options.testTrust);
  Future<net::GuardedGetResponse> getting = net::guardedGet(std::move(request));
  net::GuardedGetResponse response = co_await getting;
  // A redirect is such a status as well, so it ends as noFile.
  if (response.status != 200) co_return PayeeDomainFetched{std::nullopt};
  co_return PayeeDomainFetched{std::move(response.body)};
}

}  // namespace payee_domain_detail

// The arguments are taken by value because the coroutine still needs them after its first
// suspension, when the caller's own may be gone.
Future<DomainCheck> PayeeDomain::check(std::string domain, std::string network, std::optional<std::string> paymentKey,
                                       std::optional<std::string> peerId, PayeeDomainFetchOptions options) {
  // The domain lands in a URL and a TLS server name: anything that is not a
  // plain domain name goes nowhere.
  const std::optional<std::string> normalized = normalize(domain);
  if (!normalized || isPrivateName(*normalized)) co_return DomainCheck{DomainProblem::unreachable, std::nullopt};
  std::optional<payee_domain_detail::PayeeDomainFetched> fetched;
  std::optional<DomainProblem> failed;
  try {
    Future<payee_domain_detail::PayeeDomainFetched> fetching =
        payee_domain_detail::fetchPayeeDomainFile(*normalized, std::move(options));
    fetched = co_await fetching;
  } catch (const net::HttpError& e) {
    // A body past the limit means that the server did answer, so it gets the same result as
    // verifyFile gives for too many bytes.
    failed = e.kind() == net::HttpError::Kind::bodyTooLarge ? DomainProblem::badFile : DomainProblem::unreachable;
  } catch (...) {
    failed = DomainProblem::unreachable;
  }
  if (failed) co_return DomainCheck{*failed, std::nullopt};
  if (!fetched->body) co_return DomainCheck{DomainProblem::noFile, std::nullopt};
  // Passes the normalized domain, so "Shop.Example." and "shop.example" are checked against the
  // same signed line.
  co_return verifyFile(*fetched->body, *normalized, network, paymentKey, peerId);
}

// The domain goes into the signed line as given, while check verifies with the normalized form, so
// callers must pass it normalized. The identity is a plain pointer and has to stay alive until the
// future completes.
Future<Value> PayeeDomain::entryFor(std::string domain, const IdentityAccount* identity,
                                    std::optional<std::string> name, std::vector<std::string> networks,
                                    std::optional<std::string> paymentKey, std::string peerId) {
  std::vector<std::string> canonical;
  // Done before signing, because verifyFile rebuilds the line from canonical words. The first
  // unknown word fails the whole entry.
  for (const auto& n : networks) {
    std::optional<std::string> c = fileNetwork(n);
    if (!c) throw ArgumentError("networks", "not a network", n);
    canonical.push_back(std::move(*c));
  }
  if (paymentKey) paymentKey = payee_domain_detail::lowerText(*paymentKey);
  const std::string text = signedText(domain, canonical, paymentKey, peerId);
  std::optional<crypto::Bytes64> signature;
  if (identity) {
    try {
      // The message is handed over as hexadecimal text; entrySignatureValid checks the signature
      // over the bytes it stands for.
      Future<crypto::Bytes64> signing = identity->sign(crypto::toHex(crypto::textBytes(text)));
      signature = co_await signing;
    } catch (...) {
      // A failed signature and a missing identity both leave signature empty and end in the one
      // StateError below.
      signature.reset();
    }
  }
  if (!signature) throw StateError("The identity cannot sign");
  ValueMapBuilder entry;
  entry.set("peerId", Value(peerId));
  if (paymentKey) entry.set("paymentKey", Value(*paymentKey));
  ValueList nets;
  for (auto& n : canonical) nets.push_back(Value(std::move(n)));
  entry.set("networks", Value(std::move(nets)));
  if (name) {
    // A name with nothing left after cleaning is left out, not written as an empty text.
    if (auto cleaned = cleanName(*name)) entry.set("name", Value(std::move(*cleaned)));
  }
  entry.set("sig", Value(crypto::toHex(crypto::ByteView(*signature))));
  co_return std::move(entry).buildValue();
}

// Puts the entries in the order given and does not check them; verifyFile tries them in that same
// order.
std::string PayeeDomain::fileText(const std::vector<Value>& entries) {
  ValueList list(entries.begin(), entries.end());
  const Value file = Value::map({{"version", Value(kFileVersion)}, {"payees", Value(std::move(list))}});
  std::string out;
  payee_domain_detail::writeIndented(out, file, 0);
  return out;
}


PayeeDomainSettings::PayeeDomainSettings(std::shared_ptr<host::Preferences> preferences)
    : preferences_(std::move(preferences)) {}

Future<std::optional<std::string>> PayeeDomainSettings::get(std::optional<std::string> peerId) const {
  // A missing store reads like one with nothing in it.
  if (!peerId || !preferences_) return makeReadyFuture(std::optional<std::string>());
  std::optional<std::string> domain;
  try {
    // Normalized again on reading, so text that reached the store by another way than set cannot
    // come back as a domain.
    if (auto stored = preferences_->getString(std::string(kKeyPrefix) + *peerId)) domain = PayeeDomain::normalize(*stored);
  } catch (...) {
    domain.reset();
  }
  return makeReadyFuture(std::move(domain));
}

Future<void> PayeeDomainSettings::set(std::string peerId, std::optional<std::string> domain) {
  std::string key = std::string(kKeyPrefix) + peerId;
  const std::optional<std::string> normalized = domain ? PayeeDomain::normalize(*domain) : std::nullopt;
  if (!normalized) return preferences_->remove(std::move(key));
  return preferences_->setString(std::move(key), *normalized);
}

}  // namespace qm::app
