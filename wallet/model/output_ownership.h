#pragma once

// Which outputs the wallet can unlock with its own keys, and which it only
// watches: the recognisers of P2PKH, P2PK and bare multisig locking scripts
// and the ownership rules built on them.
//
// Scripts come as hex text in either case (or as parsed scripts); they are
// read through the standard templates of platform/bitcoin/templates.h. Text
// that is not hex, or a script whose pushes run past its end, is simply not
// of the kind asked about: no recogniser here throws. Addresses are base58
// P2PKH addresses of the network given.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bitcoin/network.h"
#include "platform/bitcoin/script.h"

namespace qm::wallet {

// True for an address whose key the wallet holds (or, as `watchesAddress`,
// for an address the wallet only watches).
using AddressPredicate = std::function<bool(const std::string& address)>;

// The script of hex text, or none for text that is empty or not hex.
std::optional<bsv::Script> scriptOfHex(std::string_view hex);

// True for exactly a 25-byte OP_DUP OP_HASH160 <20> OP_EQUALVERIFY OP_CHECKSIG.
bool isP2pkhScript(std::string_view hex);

// For a P2PK script (a push of 33 or 65 bytes, then OP_CHECKSIG), the key in
// lower-case hex; none for anything else.
std::optional<std::string> p2pkPublicKeyHex(std::string_view hex);

// For a P2PK script whose key is a point of the curve, the addresses of the
// key's compressed and of its uncompressed encoding, in that order; empty
// otherwise.
std::vector<std::string> p2pkAddresses(std::string_view hex, bsv::Network network);

// True for a bare multisig or a P2PK script: the wallet unlocks those with
// something other than a signature and a public key.
bool needsNonP2pkhUnlock(std::string_view hex);

// OP_m <keys...> OP_n OP_CHECKMULTISIG, as the wallet reads it. Immutable.
class BareMultisigScript {
 public:
  // `publicKeys` in lower-case hex, in script order.
  BareMultisigScript(int threshold, std::vector<std::string> publicKeys)
      : threshold_(threshold), publicKeys_(std::move(publicKeys)) {}

  // None for anything but 1 <= m <= n <= 16 with exactly n keys of 33 or 65
  // bytes.
  static std::optional<BareMultisigScript> parse(const bsv::Script& script);
  // As parse; none for empty or non-hex text.
  static std::optional<BareMultisigScript> parseHex(std::string_view hex);

  int threshold() const { return threshold_; }
  const std::vector<std::string>& publicKeys() const { return publicKeys_; }

  // For each key in order, the address of the key as the script encodes it
  // (compressed or not), or none when the bytes are not a point of the curve.
  std::vector<std::optional<std::string>> keyAddresses(bsv::Network network) const;
  // The first owned key address when the wallet owns at least `threshold`
  // of the keys; none otherwise.
  std::optional<std::string> spendableAloneBy(const AddressPredicate& ownsAddress, bsv::Network network) const;

  bool operator==(const BareMultisigScript&) const = default;

 private:
  int threshold_;
  std::vector<std::string> publicKeys_;
};

// Whether the wallet's own keys suffice to unlock an output with this script:
// a bare multisig script when the wallet owns enough of its keys (a script
// that ends in OP_CHECKMULTISIG but is not one the wallet can read counts as
// unlockable, as before); a P2PK script when the wallet owns the key's
// address in either encoding; every other script (P2PKH among them) true.
bool unlocksAlone(const AddressPredicate& ownsAddress, bsv::Network network, std::string_view hex);

// Whether an output only pays what the wallet watches: for a bare multisig
// script, one of its keys' addresses is watched and the wallet cannot spend
// it alone; for any other script, the output's address is watched and not
// owned.
bool isWatchOnlyOutput(const std::string& address, const AddressPredicate& ownsAddress,
                       const AddressPredicate& watchesAddress, bsv::Network network, std::string_view hex);

}  // namespace qm::wallet
