#pragma once

// `PayeeDomain`: a web domain that vouches for payees. The domain's server
// lists its payees in "/.well-known/quillmoor.json", each entry signed by the
// payee's identity key; a payer checks that the link's payee is listed for
// the wallet's network with the same payment key before showing the domain.
//
// The fetch of that file is outside input reaching out to a host a stranger
// named: it never goes to a private or local host. Names under the private
// suffixes are refused before any look-up; the name is looked up once, the
// whole answer is refused when any address in it is private, loopback,
// link-local or such an address mapped into IPv6, and the connection goes
// only to those checked addresses (no second look-up a rebinding name server
// could answer differently, no proxy, no redirect followed).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/future.h"
#include "platform/log/duration.h"
#include "platform/value/value.h"
#include "wallet/model/enum.h"

namespace qm::net {
class Resolver;
class TlsContext;
}  // namespace qm::net

namespace qm::host {
class Preferences;
}  // namespace qm::host

namespace qm::app {

class IdentityAccount;

// Why a domain does not vouch for a payee, in the order a check meets them.
QM_ENUM(DomainProblem, unreachable, noFile, badFile, notListed, keyMismatch, otherNetwork, badSignature)

struct DomainCheck {
  // None when the domain vouches for the payee.
  std::optional<DomainProblem> problem;
  // The payee's display name from the file, cleaned; none when absent.
  std::optional<std::string> name;
  bool ok() const { return !problem; }
  bool operator==(const DomainCheck&) const = default;
};

// Tests only: the loopback file server is reached through these. The shipped
// program never sets them, so every refusal holds for it.
struct PayeeDomainFetchOptions {
  // The certificates trusted (the system store when null).
  std::shared_ptr<net::TlsContext> testTrust;
  // The name look-up (the system's when null).
  std::shared_ptr<net::Resolver> testResolver;
  // The port connected to instead of 443; with it, and only then, the one
  // address 127.0.0.1 passes the address check (every other private address,
  // ::1 among them, is still refused).
  std::optional<std::uint16_t> testPort;
};

struct PayeeDomain {
  static constexpr std::string_view kFilePath = "/.well-known/quillmoor.json";
  static constexpr std::size_t kMaxFileBytes = 16384;
  static constexpr std::size_t kMaxNameCodePoints = 60;
  static constexpr int kFileVersion = 1;
  // Each step of the fetch: the look-up, each connection attempt, the TLS
  // handshake, sending the request, the answer's headers and every gap
  // between chunks of its body.
  static constexpr Duration kStepTimeout = Duration::seconds(5);
  // The whole fetch.
  static constexpr Duration kFetchTimeout = Duration::seconds(10);

  // Trimmed and lower-cased, one trailing "." removed; none when empty, 254
  // characters or longer, an IPv4 address, a single label, a label that is
  // not 1 to 63 letters, digits and inner hyphens, or a last label of digits.
  static std::optional<std::string> normalize(std::string_view text);

  // "https://" + domain + "/.well-known/quillmoor.json".
  static std::string fileUri(std::string_view domain);

  // "quillmoor-domain/1 <domain> <peer id> <payment key or -> <networks
  // joined by ,>", one line; the networks already canonical.
  static std::string signedText(std::string_view domain, const std::vector<std::string>& networks,
                                const std::optional<std::string>& paymentKey, std::string_view peerId);

  // The canonical network of a file's network word ("mainnet", "main" and
  // "livenet"; "testnet" and "test"; "regtest"; any case, blanks around), or
  // none.
  static std::optional<std::string> fileNetwork(std::string_view word);

  // The domain is, or lies under, one of the private suffixes ("localhost",
  // "local", "internal", "home.arpa", "lan", "home", "corp", "intranet").
  static bool isPrivateName(std::string_view domain);
  // A 4- or 16-byte address in network order: unspecified, loopback, private
  // ranges, shared address space, link-local, unique-local, and those IPv4
  // ones carried in IPv6 (mapped, compatible or behind the NAT64 prefix).
  // Any other length counts as private.
  static bool isPrivateAddress(std::span<const std::uint8_t> address);

  // The payee's display name as shown: invisible and direction characters
  // removed, white space collapsed, trimmed, cut to 60 code points.
  static std::optional<std::string> cleanName(std::string_view name);

  // Whether `domain` vouches for the payee on `network`: a text that does
  // not normalize, or a private name, is unreachable without any network
  // access; otherwise the file is fetched (10 seconds in all) and verified.
  // Never fails.
  static Future<DomainCheck> check(std::string domain, std::string network, std::optional<std::string> paymentKey,
                                   std::optional<std::string> peerId, PayeeDomainFetchOptions options = {});

  // The check of fetched bytes. Never throws.
  static DomainCheck verifyFile(std::string_view bytes, std::string_view domain, std::string_view network,
                                const std::optional<std::string>& paymentKey, const std::optional<std::string>& peerId);

  // The entry for the identity: "peerId", "paymentKey" (when given),
  // "networks" (canonical), "name" (cleaned, when any) and "sig". Fails with
  // ArgumentError on "networks" ("not a network") for a word that is no
  // network, and StateError "The identity cannot sign" when the identity is
  // missing or its signature fails.
  static Future<Value> entryFor(std::string domain, const IdentityAccount* identity, std::optional<std::string> name,
                                std::vector<std::string> networks, std::optional<std::string> paymentKey,
                                std::string peerId);

  // {"version": 1, "payees": entries} as JSON indented by two spaces.
  static std::string fileText(const std::vector<Value>& entries);
};

// The payee's own checked domain, one per identity, in the preferences under
// "payee_domain_" + the identity's peer id.
class PayeeDomainSettings {
 public:
  static constexpr std::string_view kKeyPrefix = "payee_domain_";
  explicit PayeeDomainSettings(std::shared_ptr<host::Preferences> preferences);

  // The stored domain, normalized; none for a missing peer id, nothing
  // stored, a stored text that does not normalize, or any read error.
  Future<std::optional<std::string>> get(std::optional<std::string> peerId) const;
  // Stores the normalized domain, or removes the key when the domain does
  // not normalize. The store's errors pass on.
  Future<void> set(std::string peerId, std::optional<std::string> domain);

 private:
  std::shared_ptr<host::Preferences> preferences_;
};

}  // namespace qm::app
