/*
 * Checks the import key derivation against keys made directly by the key library and against the
 * BIP-32 and BIP-39 vector files. Most tests start from one fixed phrase: its master key is built
 * without the class under test, and the class's output is compared with what the library derives
 * from that master. Others cover the typed path rules, the network forms of keys, and errors that
 * must not repeat their input. The small helpers move text in and out of SecretBytes and turn a
 * thrown error into its text.
 */
#include "app/services/import_key_derivation.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/mnemonic.h"
#include "platform/host/secure_storage.h"
#include "platform/log/errors.h"
#include "platform/crypto/bytes.h"
#include "testing/testdata.h"

namespace qm::app::testing {
namespace {

using json = nlohmann::json;

crypto::SecretBytes importSecret(std::string_view text) { return host::secretText(text); }
std::string importText(const crypto::SecretBytes& secret) { return std::string(host::secretTextView(secret)); }

const char* const kImportPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

// The master key of kImportPhrase without a pass phrase, made by the key library
// alone, to check the paths against.
bsv::ExtendedPrivateKey importMasterForTest(bsv::Network network = bsv::Network::mainnet) {
  return bsv::ExtendedPrivateKey::fromSeed(bsv::bip39::mnemonicToSeed(kImportPhrase, "").view(), network);
}

// Gives the empty text when `f` throws nothing, so a caller that expects an error must also check
// that the result is not empty.
std::string importErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return errorText(e);
  }
  return "";
}

TEST(ImportKeyDerivation, ValidateAccountPath) {
  struct Case {
    const char* name;
    const char* text;
    // No value means the path is accepted.
    std::optional<AppError> error;
  };
  const AppError format(ErrorCode::derivationPathFormat);
  // `index` is the step as typed, with its apostrophe if it has one.
  auto range = [](const char* index) { return AppError(ErrorCode::derivationPathIndexRange, {{"index", index}}); };
  // The range rows sit on both sides of the limit: 2147483647 is the last number accepted,
  // 2147483648 the first refused. Two rows fix the order of the checks: a bad format anywhere wins
  // over an earlier step out of range, and of two such steps the first is named.
  const Case cases[] = {
      {"empty", "", std::nullopt},
      {"blank", "   ", std::nullopt},
      {"m", "m", std::nullopt},
      {"m/0", "m/0", std::nullopt},
      {"spaces around", "  m/44'/236'/0'\t", std::nullopt},
      {"the largest hardened step", "m/2147483647'", std::nullopt},
      {"leading zeros", "m/00/01'", std::nullopt},
      {"no m/", "44'/0'", format},
      {"capital M", "M/0", format},
      {"m/ alone", "m/", format},
      {"an empty step", "m//0", format},
      {"a trailing slash", "m/0/", format},
      {"two apostrophes", "m/0''", format},
      {"a letter", "m/0a", format},
      {"h for hardened", "m/0h", format},
      {"an apostrophe alone", "m/'", format},
      {"a negative step", "m/-1", format},
      {"a space inside", "m/ 0", format},
      {"2^31 hardened", "m/2147483648'", range("2147483648'")},
      {"2^31", "m/0/2147483648", range("2147483648")},
      {"the first step out of range is named", "m/9999999999/2147483648", range("9999999999")},
      {"digits beyond 64 bits", "m/99999999999999999999999", range("99999999999999999999999")},
      {"the format is checked before the range", "m/2147483648/x", format},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ImportKeyDerivation::validateAccountPath(c.text), c.error) << c.name;
  }
}

TEST(ImportKeyDerivation, EverySchemeHasItsPath) {
  struct Case {
    MnemonicDerivationScheme scheme;
    // Filled in for some fixed schemes too, to show that the typed text counts for `custom` alone:
    // native with "m/9" still gives "m".
    const char* custom;
    const char* accountPath;
    // Where the first receive address lies, below the master key.
    const char* firstAddressPath;
  };
  const Case cases[] = {
      {MnemonicDerivationScheme::native, "m/9", "m", "m/0/0"},
      {MnemonicDerivationScheme::bip44Bsv, "", "m/44'/236'/0'", "m/44'/236'/0'/0/0"},
      {MnemonicDerivationScheme::bip44Btc, "m/1", "m/44'/0'/0'", "m/44'/0'/0'/0/0"},
      {MnemonicDerivationScheme::custom, " m/7'/3 ", "m/7'/3", "m/7'/3/0/0"},
      {MnemonicDerivationScheme::custom, "   ", "m", "m/0/0"},
  };
  const auto master = importMasterForTest();
  for (const auto& c : cases) {
    // The results are chained as in an import: the scheme gives the path, the path the extended
    // key, and the extended key the address.
    const std::string path = ImportKeyDerivation::accountPathFor(c.scheme, c.custom);
    EXPECT_EQ(path, c.accountPath) << c.scheme;
    const auto xpriv = ImportKeyDerivation::xprivForMnemonic(importSecret(kImportPhrase), "main", importSecret(""), path);
    EXPECT_EQ(importText(xpriv), path == "m" ? master.toString() : master.derivePath(path).toString()) << c.scheme;
    // The expected address takes private derivation all the way down, while `firstReceiveAddress`
    // takes its last two steps on public keys. Both routes must meet at the same key.
    const auto expected =
        bsv::Address::fromPublicKey(master.derivePath(c.firstAddressPath).privateKey().publicKey(), bsv::Network::mainnet);
    EXPECT_EQ(ImportKeyDerivation::firstReceiveAddress(xpriv, "main"), expected.toString()) << c.scheme;
  }
  // `pathOf` leaves the custom path empty; it is `accountPathFor` that puts "m" in its place.
  EXPECT_EQ(ImportKeyDerivation::pathOf(MnemonicDerivationScheme::custom), "");
  // Pins the path itself: a changed constant would yield other lock keys, and coins locked under
  // this path would not be found.
  EXPECT_EQ(ImportKeyDerivation::kLockKeyPaths[0], "m/0'/236'/0'/0/0");
}

TEST(ImportKeyDerivation, PhraseKeys) {
  const auto master = importMasterForTest();
  const auto atM = ImportKeyDerivation::xprivForMnemonic(importSecret(kImportPhrase), "mainnet", importSecret(""));
  EXPECT_EQ(importText(atM), master.toString());
  // A blank path is trimmed to nothing and must equal the default "m".
  EXPECT_EQ(ImportKeyDerivation::xprivForMnemonic(importSecret(kImportPhrase), "mainnet", importSecret(""), " "), atM);
  // The pass phrase is part of the seed, so another one leads to an unrelated master key.
  EXPECT_NE(ImportKeyDerivation::xprivForMnemonic(importSecret(kImportPhrase), "mainnet", importSecret("other")), atM);

  const auto onTest = ImportKeyDerivation::xprivForMnemonic(importSecret(kImportPhrase), "regtest", importSecret(""));
  EXPECT_EQ(importText(onTest), importMasterForTest(bsv::Network::testnet).toString());
  EXPECT_EQ(importText(onTest).substr(0, 4), "tprv");

  const auto locks = ImportKeyDerivation::lockKeysForMnemonic(importSecret(kImportPhrase), "main", importSecret(""));
  // ASSERT rather than EXPECT, because the next check reads the first element and must not run on
  // an empty list.
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(importText(locks[0]),
            bsv::toWif(master.derivePath("m/0'/236'/0'/0/0").privateKey(), bsv::Network::mainnet));
  const auto testLocks = ImportKeyDerivation::lockKeysForMnemonic(importSecret(kImportPhrase), "test", importSecret(""));
  // Reading the key back shows that the network name reached the WIF encoding.
  EXPECT_TRUE(ImportKeyDerivation::wifMatchesNetwork(testLocks[0], "test"));
}

TEST(ImportKeyDerivation, NetworkForms) {
  struct Case {
    const char* network;
    std::string_view prefix;
  };
  const Case cases[] = {{"main", "xprv"},     {"mainnet", "xprv"}, {"test", "tprv"},
                        {"testnet", "tprv"},  {"regtest", "tprv"}, {"", "tprv"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ImportKeyDerivation::xprivPrefix(c.network), c.prefix) << c.network;
  }

  // One private key in three encodings, so the rows below differ only in network form and
  // compression.
  const auto key = importMasterForTest().privateKey();
  const auto mainWif = importSecret(bsv::toWif(key, bsv::Network::mainnet));
  const auto testWif = importSecret(bsv::toWif(key, bsv::Network::testnet));
  const auto uncompressed = importSecret(bsv::toWif(key, bsv::Network::mainnet, false));
  struct WifCase {
    const char* name;
    // Refers to the secrets made above, which have to outlive the table.
    const crypto::SecretBytes& wif;
    const char* network;
    bool matches;
  };
  const WifCase wifCases[] = {
      {"a main key on main", mainWif, "main", true},       {"a main key on test", mainWif, "test", false},
      {"a test key on main", testWif, "mainnet", false},   {"a test key on test", testWif, "test", true},
      {"a test key on regtest", testWif, "regtest", true}, {"an uncompressed key", uncompressed, "main", true},
  };
  for (const auto& c : wifCases) {
    EXPECT_EQ(ImportKeyDerivation::wifMatchesNetwork(c.wif, c.network), c.matches) << c.name;
  }
  // Text that does not read as a key has to answer false on every network, not throw.
  for (const char* network : {"main", "test", "regtest"}) {
    EXPECT_FALSE(ImportKeyDerivation::wifMatchesNetwork(importSecret("not a key"), network));
    EXPECT_FALSE(ImportKeyDerivation::wifMatchesNetwork(importSecret(""), network));
  }
  // A main network key with "test" gives a test network address: the argument decides the form,
  // and a mismatch is no error here.
  EXPECT_EQ(ImportKeyDerivation::wifAddress(mainWif, "test"),
            bsv::Address::fromPublicKey(key.publicKey(), bsv::Network::testnet).toString());
  // The compression flag has to travel from the WIF text to the address; the final `false` asks
  // the library for the uncompressed form.
  EXPECT_EQ(ImportKeyDerivation::wifAddress(uncompressed, "main"),
            bsv::Address::fromPublicKey(key.publicKey(), bsv::Network::mainnet, false).toString());
}

// Keys, phrases and typed paths stay out of every error.
TEST(ImportKeyDerivation, ErrorsNeverShowTheInput) {
  const std::string wif = bsv::toWif(importMasterForTest().privateKey(), bsv::Network::mainnet);
  const std::string xprv = importMasterForTest().toString();
  // A key with one character changed: its checksum fails.
  const std::string badWif = wif.substr(0, wif.size() - 1) + (wif.back() == 'a' ? "b" : "a");
  // The last character becomes "a", or "b" if it was "a" already, so the text always differs. Both
  // letters belong to the Base58 alphabet, which leaves the checksum to refuse it.
  const std::string badXprv = xprv.substr(0, xprv.size() - 1) + (xprv.back() == 'a' ? "b" : "a");
  struct Case {
    const char* name;
    std::function<void()> run;
    // The text given as input, which the error must not contain.
    std::string secret;
  };
  const Case cases[] = {
      {"a bad WIF key", [&] { ImportKeyDerivation::wifAddress(importSecret(badWif), "main"); }, badWif},
      {"an extended key as a WIF key", [&] { ImportKeyDerivation::wifAddress(importSecret(xprv), "main"); }, xprv},
      {"a bad extended key", [&] { ImportKeyDerivation::firstReceiveAddress(importSecret(badXprv), "main"); },
       badXprv},
      {"a WIF key as an extended key", [&] { ImportKeyDerivation::firstReceiveAddress(importSecret(wif), "main"); },
       wif},
      {"a key pasted as the path",
       [&] { ImportKeyDerivation::xprivForMnemonic(importSecret(kImportPhrase), "main", importSecret("pass"), xprv); },
       xprv},
      {"a phrase pasted as the path",
       [&] { ImportKeyDerivation::xprivForMnemonic(importSecret(kImportPhrase), "main", importSecret(""), kImportPhrase); },
       kImportPhrase},
  };
  for (const auto& c : cases) {
    const std::string error = importErrorOf(c.run);
    // Without this check a case that throws nothing would pass the two searches below, since an
    // empty text contains no secret.
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_EQ(error.find(c.secret), std::string::npos) << c.name << ": " << error;
    // Looks for a piece as well, to catch an error that quotes the input shortened. Starting at
    // the fifth character skips the "xprv" prefix, which gives nothing away; for the phrase the
    // piece is "l winner tha".
    EXPECT_EQ(error.find(c.secret.substr(4, 12)), std::string::npos) << c.name << ": " << error;
  }
}

TEST(ImportKeyDerivation, Bip32VectorsThroughTheAccountPaths) {
  const json doc = json::parse(qm::testing::readTestdata("bip32/vectors.json"));
  std::size_t rows = 0;
  std::size_t ran = 0;
  for (const auto& vector : doc.at("vectors")) {
    const auto seed = crypto::SecretBytes(crypto::fromHex(vector.at("seedHex").get<std::string>()));
    for (const auto& chain : vector.at("chains")) {
      ++rows;
      std::string path = chain.at("path").get<std::string>();
      // The vector file marks hardened steps with H, which `validateAccountPath` refuses, so
      // "m/0H" becomes "m/0'" first.
      for (char& ch : path) {
        if (ch == 'H') ch = '\'';
      }
      const std::string name = vector.at("name").get<std::string>() + " " + path;
      ASSERT_EQ(ImportKeyDerivation::validateAccountPath(path), std::nullopt) << name;
      const auto xpriv = ImportKeyDerivation::xprivForSeed(seed, "main", path);
      EXPECT_EQ(importText(xpriv), chain.at("xprv").get<std::string>()) << name;
      // Reading the text back and comparing the public key checks the parser as well as the
      // derivation.
      const auto account = ImportKeyDerivation::readXpriv(xpriv);
      EXPECT_EQ(account.publicKey().toString(), chain.at("xpub").get<std::string>()) << name;
      ++ran;
    }
  }
  // Keys that do not read are refused without showing them.
  for (const auto& invalid : doc.at("invalidKeys")) {
    ++rows;
    const std::string key = invalid.at("key").get<std::string>();
    const std::string error = importErrorOf([&] { ImportKeyDerivation::firstReceiveAddress(importSecret(key), "main"); });
    // The whole text is compared, so each reason for refusal listed in the file must end in the
    // same fixed message.
    EXPECT_EQ(error, "FormatException: not an extended private key") << invalid.at("reason");
    ++ran;
  }
  // An empty vector file would otherwise pass without checking anything. `rows` is counted at the
  // start of a row and `ran` at its end, so the two agree only if each row ran through.
  EXPECT_GT(rows, 0u);
  EXPECT_EQ(ran, rows);
}

TEST(ImportKeyDerivation, Bip39VectorsThroughThePhraseKey) {
  const json doc = json::parse(qm::testing::readTestdata("bip39/vectors.json"));
  std::size_t rows = 0;
  std::size_t ran = 0;
  for (const auto& [language, list] : doc.items()) {
    for (const auto& row : list) {
      ++rows;
      const std::string phrase = row.at(1).get<std::string>();
      // Without a path argument the result is the master key, which is what the fourth column of a
      // row holds; the phrase is in the second. One pass phrase serves all rows.
      const auto xpriv = ImportKeyDerivation::xprivForMnemonic(importSecret(phrase), "mainnet", importSecret("TREZOR"));
      EXPECT_EQ(importText(xpriv), row.at(3).get<std::string>()) << language << ": " << phrase;
      ++ran;
    }
  }
  EXPECT_GT(rows, 0u);
  EXPECT_EQ(ran, rows);
}

}  // namespace
}  // namespace qm::app::testing
