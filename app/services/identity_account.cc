/*
 * Turns a recovery phrase into a signing identity and back into its keychain text. Both ways in
 * end at `fromPhrase`, which derives the seed, builds the key pair and hands the phrase to the
 * private constructor; `fromJSON` first decodes the entry and checks the phrase. On the way out,
 * `toJSON` writes its JSON by hand into one buffer, with `jsonEscape` deciding byte by byte what
 * must be escaped.
 */
#include "app/services/identity_account.h"

#include <ostream>
#include <string_view>
#include <utility>

#include "app/services/crypto_utils.h"
#include "platform/bitcoin/mnemonic.h"
#include "platform/crypto/bytes.h"
#include "platform/host/secure_storage.h"
#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "platform/value/value.h"

namespace qm::app {

namespace {

constexpr std::string_view kSeedWordsKey = "seed_words";

// The JSON escape of one byte of a string's content, or an empty view when
// the byte stands for itself. Non-ASCII bytes are kept as they are.
std::string_view jsonEscape(std::uint8_t byte, char (&buffer)[7]) {
  switch (byte) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      break;
  }
  if (byte >= 0x20) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  buffer[0] = '\\';
  buffer[1] = 'u';
  buffer[2] = '0';
  buffer[3] = '0';
  buffer[4] = kHex[byte >> 4];
  buffer[5] = kHex[byte & 0xf];
  buffer[6] = '\0';
  return std::string_view(buffer, 6);
}

}  // namespace

// The hex key is read from the member `keyPair_`, not from the moved-from parameter, so `keyPair_`
// must stay declared before `publicKey_`.
IdentityAccount::IdentityAccount(crypto::SecretBytes seedWords, crypto::Ed25519KeyPair keyPair)
    : seedWords_(std::move(seedWords)), keyPair_(std::move(keyPair)), publicKey_(crypto::toHex(keyPair_.publicKey())) {}

Future<IdentityAccount> IdentityAccount::fromPhrase(crypto::SecretBytes phrase) {
  // The phrase is only viewed here and moved into the account afterwards; moving it earlier would
  // leave nothing to derive from.
  const crypto::SecretBytes seed = co_await CryptoUtils::toPbkdf2Seed(host::secretTextView(phrase));
  crypto::Ed25519KeyPair keyPair = crypto::Ed25519KeyPair::fromSeed(seed.view());
  co_return IdentityAccount(std::move(phrase), std::move(keyPair));
}

Future<std::optional<IdentityAccount>> IdentityAccount::fromJSON(crypto::SecretBytes text) {
  crypto::SecretBytes phrase;
  {
    // The decoded entry lives only in this block, so it is gone before the key derivation starts.
    Value entry;
    try {
      entry = jsonDecode(host::secretTextView(text));
    } catch (const std::exception&) {
      // The decoder's own message may quote the text around the fault.
      throw FormatError("The identity entry is not JSON");
    }
    if (!entry.isMap()) throw FormatError("The identity entry is not a JSON object");
    const Value* words = entry.get(kSeedWordsKey);
    if (words == nullptr || words->isNull()) co_return std::nullopt;
    if (!words->isText()) throw FormatError("The identity entry's \"seed_words\" is not text");
    phrase = host::secretText(words->asText());
  }
  if (!bsv::bip39::isValidMnemonic(host::secretTextView(phrase))) co_return std::nullopt;
  co_return co_await fromPhrase(std::move(phrase));
}

crypto::SecretBytes IdentityAccount::toJSON() const {
  static constexpr std::string_view kOpen = "{\"seed_words\":\"";
  static constexpr std::string_view kClose = "\"}";
  char buffer[7];
  // Sized first and written once, so the text never moves and leaves no
  // copy behind.
  std::size_t size = kOpen.size() + kClose.size();
  // An empty phrase needs 15 + 2 = 17 bytes; a tab adds 2 and byte 0x01 adds 6. Both passes must
  // use the same escapes, or the second could write past the end of `out`.
  for (std::uint8_t byte : seedWords_.view()) {
    const std::string_view escape = jsonEscape(byte, buffer);
    size += escape.empty() ? 1 : escape.size();
  }
  crypto::SecretBytes out(size);
  std::uint8_t* at = out.data();
  auto put = [&at](std::string_view text) {
    for (char c : text) *at++ = static_cast<std::uint8_t>(c);
  };
  put(kOpen);
  for (std::uint8_t byte : seedWords_.view()) {
    const std::string_view escape = jsonEscape(byte, buffer);
    if (escape.empty()) {
      *at++ = byte;
    } else {
      put(escape);
    }
  }
  put(kClose);
  crypto::wipe(buffer, sizeof buffer);
  return out;
}

Future<crypto::Bytes64> IdentityAccount::sign(std::string hex) const {
  const crypto::Bytes message = crypto::fromHex(hex);
  co_return keyPair_.sign(message);
}

std::string IdentityAccount::toString() const { return "IdentityAccount(" + publicKey_ + ")"; }

void PrintTo(const IdentityAccount& account, std::ostream* os) { *os << account.toString(); }

}  // namespace qm::app
