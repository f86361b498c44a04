#pragma once

// BIP-39 recovery phrases with the English word list: phrase from entropy,
// entropy (and checksum) from a phrase, the seed of a phrase.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/bitcoin/bytes.h"
#include "platform/crypto/secret.h"

namespace qm::bsv::bip39 {

// The 2048 words, in order.
const std::array<std::string_view, 2048>& englishWords();

// The phrase of 16, 20, 24, 28 or 32 bytes of entropy (12 to 24 words, one
// space between words). ArgumentError for any other length.
std::string entropyToMnemonic(ByteView entropy);

// A new phrase from the secure random source; `strengthBits` 128, 160, 192,
// 224 or 256.
std::string generateMnemonic(std::size_t strengthBits = 128);

// The entropy of a phrase. Words are separated by white space and read in
// any ASCII case. FormatError naming the fault: a word count other than 12,
// 15, 18, 21 or 24, a word outside the list, or a checksum that does not match.
crypto::SecretBytes mnemonicToEntropy(std::string_view phrase);
bool isValidMnemonic(std::string_view phrase);

// The 64-byte seed: PBKDF2-HMAC-SHA-512 of the NFKD phrase with the salt
// "mnemonic" + NFKD passphrase, 2048 rounds. The phrase is not checked here
// (the standard derives a seed from any text); check it first where that
// matters.
crypto::SecretBytes mnemonicToSeed(std::string_view phrase, std::string_view passphrase = "");

}  // namespace qm::bsv::bip39
