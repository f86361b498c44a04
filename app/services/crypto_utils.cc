#include "app/services/crypto_utils.h"

#include <exception>
#include <utility>

#include "platform/bitcoin/mnemonic.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/unicode.h"
#include "platform/host/secure_storage.h"
#include "platform/log/errors.h"

namespace qm::app {

namespace {

std::string compiledWordList() {
  std::string text;
  for (std::string_view word : bsv::bip39::englishWords()) {
    text += word;
    text += '\n';
  }
  return text;
}

// Wipes a text that held a phrase when it goes, however the scope ends.
struct WipeOnExit {
  std::string& text;
  ~WipeOnExit() { crypto::wipe(text.data(), text.size()); }
};

NamedError generalError(std::string message) { return NamedError("Exception", std::move(message)); }

}  // namespace

std::function<std::string()> CryptoUtils::loadWordResource = compiledWordList;

std::vector<std::string> CryptoUtils::loadWordList() {
  std::string text;
  try {
    if (!loadWordResource) throw StateError("no word list resource");
    text = loadWordResource();
  } catch (const std::exception& e) {
    throw generalError("Failed to load word list: " + errorText(e));
  }
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.empty()) words.emplace_back(line);
    start = end + 1;
  }
  if (words.empty()) throw generalError("Word list is empty");
  return words;
}

Future<crypto::SecretBytes> CryptoUtils::generateMnemonic() {
  try {
    loadWordList();
    std::string phrase = bsv::bip39::generateMnemonic(128);
    const WipeOnExit wipePhrase{phrase};
    return makeReadyFuture(host::secretText(phrase));
  } catch (const std::exception& e) {
    return makeFailedFuture<crypto::SecretBytes>(
        std::make_exception_ptr(generalError("Failed to generate mnemonic: " + errorText(e))));
  }
}

Future<bool> CryptoUtils::validateWords(std::string_view phrase) {
  try {
    loadWordList();
  } catch (const std::exception&) {
    return makeReadyFuture(false);
  }
  try {
    // The decoding's own faults (word count, unknown word, checksum) are
    // its FormatError, which isValidMnemonic answers with false.
    return makeReadyFuture(bsv::bip39::isValidMnemonic(phrase));
  } catch (const std::exception& e) {
    return makeFailedFuture<bool>(std::make_exception_ptr(generalError("Failed to validate mnemonic: " + errorText(e))));
  }
}

std::string CryptoUtils::salt(std::string_view passphrase) {
  std::string out = "mnemonic";
  out += passphrase;
  return out;
}

Future<crypto::SecretBytes> CryptoUtils::toPbkdf2Seed(std::string_view phrase) {
  try {
    std::string password = crypto::nfkd(phrase);
    const WipeOnExit wipePassword{password};
    const std::string saltText = salt(crypto::nfkd(""));
    return makeReadyFuture(crypto::pbkdf2HmacSha256(crypto::textBytes(password), crypto::textBytes(saltText),
                                                    kSeedIterations, kSeedLength));
  } catch (...) {
    return makeFailedFuture<crypto::SecretBytes>(std::current_exception());
  }
}

}  // namespace qm::app
