// Recovery phrases typed or pasted by a user: any text ends in entropy or a
// FormatError naming the fault, and a phrase that reads is the phrase of its
// entropy (words lower-cased, one space between them).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bitcoin/mnemonic.h"
#include "platform/crypto/unicode.h"
#include "platform/log/errors.h"
#include "testing/fuzz_check.h"

namespace {

// The words of the text as the reader splits them, joined by single spaces.
std::string normalised(std::string_view text) {
  std::string out;
  bool gap = true;
  for (char c : text) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (space) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace bip39 = qm::bsv::bip39;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const bool valid = bip39::isValidMnemonic(text);
  try {
    const qm::crypto::SecretBytes entropy = bip39::mnemonicToEntropy(text);
    QM_FUZZ_CHECK(valid);
    QM_FUZZ_CHECK(bip39::entropyToMnemonic(entropy.view()) == normalised(text));
  } catch (const qm::FormatError&) {
    QM_FUZZ_CHECK(!valid);
  }

  // The seed is taken from the NFKD form of any text (the phrase and the
  // pass phrase alike), valid UTF-8 or not.
  try {
    (void)qm::crypto::nfkd(text);
  } catch (const qm::FormatError&) {
  }
  // PBKDF2's 2048 rounds make the seed slow; derive it for one input in 64.
  if (size > 0 && data[0] % 64 == 0) {
    try {
      (void)bip39::mnemonicToSeed(text, text.substr(size / 2));
    } catch (const qm::FormatError&) {
    }
  }
  return 0;
}
