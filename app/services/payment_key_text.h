#pragma once

// The network words of payment keys ("mainnet", "regtest", "testnet") and
// the text form in which a payment key is shared: the bare key on the main
// network, so that it reads the same everywhere, and the network word with a
// colon before it on the others, so that a test key is never taken for a
// real one.
//
// Reading finds the first payment key in a text: optionally a network word
// (any case, at a word boundary), blanks, a colon and blanks, then at a word
// boundary "02" or "03" and 64 hexadecimal digits ending at a word boundary.
// The text is scanned once by hand, so a long pasted text costs a linear
// scan and nothing more.

#include <optional>
#include <string>
#include <string_view>

namespace qm::app {

// A payment key read from a text: the key in lower-case hex and the network
// the text named ("main", "test" or "regtest"), none for a bare key.
struct ParsedPaymentKey {
  std::string key;
  std::optional<std::string> network;

  bool operator==(const ParsedPaymentKey&) const = default;
};

// A code or a payment key meant for another network than ours: their word,
// ours ("mainnet", "regtest" or "testnet"), and whether it came from a code
// rather than a payment key.
struct NetworkMismatch {
  std::string theirs;
  std::string ours;
  bool isCode = false;

  // The sentence agents read: "This code is for testnet; this wallet is on
  // mainnet. Paying it would send coins the other wallet never sees."
  std::string english() const;
  bool operator==(const NetworkMismatch&) const = default;
};

struct PaymentKeyText {
  // "mainnet" for the main network, "regtest" for regtest, else "testnet".
  static std::string networkName(std::optional<std::string_view> network);
  // The key alone on the main network, else "regtest:" or "testnet:" and the
  // key.
  static std::string format(std::string_view key, std::optional<std::string_view> network);

  // The first payment key of the text, none when it holds none.
  static std::optional<ParsedPaymentKey> parse(std::string_view text);

  // The text named a network other than ours (networks are the same when
  // both or neither are main and both or neither are regtest).
  static std::optional<NetworkMismatch> mismatch(const ParsedPaymentKey& parsed,
                                                 std::optional<std::string_view> ours);
  // A bare key is refused on the test network: a key shared from the main
  // network would otherwise be paid with test coins, or the reverse.
  static bool refusesBareKey(const ParsedPaymentKey& parsed, std::optional<std::string_view> ours);
  // A bare key is paid with a caution off the main network.
  static bool cautionsBareKey(const ParsedPaymentKey& parsed, std::optional<std::string_view> ours);
};

}  // namespace qm::app
