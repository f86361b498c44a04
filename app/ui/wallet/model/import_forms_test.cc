#include "app/ui/wallet/model/import_forms.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/l10n/texts/wallet_text.h"
#include "app/models/app_error.h"
#include "app/models/console_line.h"
#include "app/services/network_state_test_support.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/wallet/model/wallet_model_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/hd_keys.h"
#include "platform/bitcoin/keys.h"
#include "platform/host/secure_storage.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/value/json.h"
#include "testing/testdata.h"

namespace qm::ui {
namespace {

const char* const kFormPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

// A path as the texts write it: a word joiner after each "/", so that no line
// breaks inside it (and isolated in a right-to-left language).
std::string unbroken(std::string_view path) { return l10n::derivationPathArgument(false, path); }

// Recording fakes of the confirmation and the progress page, a clipboard
// and a snack queue, on a virtual loop.
class ImportFormRig {
 public:
  ImportFormDeps deps(std::string network = "main") {
    ImportFormDeps d;
    d.networkName = std::move(network);
    d.confirm = [this](ImportConfirmation dialog) -> Future<bool> {
      dialogs.push_back(dialog);
      if (confirmThrows) {
        return makeFailedFuture<bool>(std::make_exception_ptr(app::AppError(app::ErrorCode::derivationPathInvalid)));
      }
      return makeReadyFuture(confirmAnswer);
    };
    d.run = [this](WalletImportRequest request) -> Future<bool> {
      requests.push_back(std::move(request));
      running = Completer<bool>();
      return running.future();
    };
    d.clipboard = clipboard;
    d.snacks = queue->handle();
    d.showError = [this](const SnackHandle&, const std::exception_ptr& error, const std::string& lead) {
      errors.push_back(lead + " | " + qm::errorText(error));
    };
    d.formats = [] { return testing::formatsOf("en"); };
    return d;
  }

  std::string snack() const { return queue->current() ? queue->current()->text : std::string(); }
  // Runs the loop's tasks (a preview is applied after the current frame).
  void settle() { loop->runUntilIdle(); }
  void finishImport() {
    running.complete(false);
    settle();
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  Lifetime life;
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  std::shared_ptr<FakeClipboardBackend> clipboardBackend = std::make_shared<FakeClipboardBackend>();
  std::shared_ptr<Clipboard> clipboard = std::make_shared<Clipboard>(clipboardBackend);
  bool confirmAnswer = true;
  bool confirmThrows = false;
  std::vector<ImportConfirmation> dialogs;
  std::vector<WalletImportRequest> requests;
  Completer<bool> running;
  std::vector<std::string> errors;
};

std::string secretOf(const std::optional<crypto::SecretBytes>& secret) {
  return secret ? "\"" + std::string(host::secretTextView(*secret)) + "\"" : "none";
}

std::string detailsOf(const ImportConfirmation& dialog) {
  std::string out;
  for (const auto& [label, value] : dialog.details) out += (out.empty() ? "" : ", ") + label + "=" + value;
  return out;
}

std::string addressBelow(const std::string& xprv, const std::string& path, bsv::Network network) {
  const auto key = bsv::ExtendedPrivateKey::fromString(xprv).derivePath(path);
  return bsv::Address::fromPublicKey(key.publicKey().publicKey(), network).toString();
}

std::string wifOf(std::uint8_t fill, bsv::Network network, bool compressed = true) {
  const auto master = bsv::ExtendedPrivateKey::fromSeed(crypto::Bytes(16, fill), network);
  return bsv::toWif(master.privateKey(), network, compressed);
}

// ---- recovery phrase ----

TEST(ImportMnemonicModel, CleanedPhrase) {
  EXPECT_EQ(ImportMnemonicModel::cleanedPhrase("  Legal\tWINNER  thank\n year "), "legal winner thank year");
  EXPECT_EQ(ImportMnemonicModel::cleanedPhrase(" \t "), "");
}

TEST(ImportMnemonicModel, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void(ImportMnemonicModel&, ImportFormRig&)> act;
    // Field errors, then what the submit showed and handed on.
    std::string outcome;
  };
  auto filled = [](ImportMnemonicModel& m) {
    m.setName("Savings");
    m.setPhrase(kFormPhrase);
  };
  const Case cases[] = {
      {"capitals, leading blanks, tabs and double spaces are cleaned",
       [&](ImportMnemonicModel& m, ImportFormRig&) {
         filled(m);
         m.setPhrase("  LEGAL winner\tthank  year wave sausage worth useful legal winner thank Yellow ");
       },
       "errors: - - - | dialog First receive address (m/0/0) Scheme=Quillmoor wallet, Passphrase=none, Gap limit=20 | "
       "request Savings mnemonic \"legal winner thank year wave sausage worth useful legal winner thank yellow\" "
       "passphrase \"\" path m gap 20"},
      {"13 words give the count",
       [&](ImportMnemonicModel& m, ImportFormRig&) {
         filled(m);
         m.setPhrase(std::string(kFormPhrase) + " legal");
       },
       "errors: - A recovery phrase has 12, 15, 18, 21 or 24 words (found 13) - | nothing"},
      {"an empty phrase and an empty name",
       [&](ImportMnemonicModel& m, ImportFormRig&) { m.setPhrase(" \t"); },
       "errors: Please enter a wallet name Please enter a recovery phrase - | nothing"},
      {"a name of two characters is refused",
       [&](ImportMnemonicModel& m, ImportFormRig&) {
         filled(m);
         m.setName(" ab ");
       },
       "errors: Wallet name must be at least 3 characters - - | nothing"},
      {"a name of three characters is taken trimmed",
       [&](ImportMnemonicModel& m, ImportFormRig&) {
         filled(m);
         m.setName(" abc ");
       },
       "errors: - - - | dialog First receive address (m/0/0) Scheme=Quillmoor wallet, Passphrase=none, Gap limit=20 | "
       "request abc mnemonic \"legal winner thank year wave sausage worth useful legal winner thank yellow\" "
       "passphrase \"\" path m gap 20"},
      {"a custom path of m derives from the master key",
       [&](ImportMnemonicModel& m, ImportFormRig&) {
         filled(m);
         m.setScheme(app::MnemonicDerivationScheme::custom);
         m.setCustomPath(" m ");
         m.setGapLimit(34.9);
       },
       "errors: - - - | dialog First receive address (m/0/0) Scheme=Custom account path, Passphrase=none, Gap "
       "limit=35 | request Savings mnemonic \"legal winner thank year wave sausage worth useful legal winner thank "
       "yellow\" passphrase \"\" path m gap 35"},
      {"an empty custom path derives from the master key",
       [&](ImportMnemonicModel& m, ImportFormRig&) {
         filled(m);
         m.setScheme(app::MnemonicDerivationScheme::custom);
         m.setCustomPath("");
       },
       "errors: - - - | dialog First receive address (m/0/0) Scheme=Custom account path, Passphrase=none, Gap "
       "limit=20 | request Savings mnemonic \"legal winner thank year wave sausage worth useful legal winner thank "
       "yellow\" passphrase \"\" path m gap 20"},
      {"an index of 2^31 hardened is refused naming the step as typed",
       [&](ImportMnemonicModel& m, ImportFormRig&) {
         filled(m);
         m.setScheme(app::MnemonicDerivationScheme::custom);
         m.setCustomPath("m/44'/2147483648'");
       },
       "errors: - - 2147483648' is out of range. | nothing"},
      {"a pass phrase of spaces counts as set and is used as typed",
       [&](ImportMnemonicModel& m, ImportFormRig&) {
         filled(m);
         m.setPassphrase("   ");
         m.setScheme(app::MnemonicDerivationScheme::bip44Bsv);
       },
       "errors: - - - | dialog First receive address (m/44'/236'/0'/0/0) Scheme=BIP44, BSV coin type, "
       "Passphrase=set, Gap limit=20 | request Savings mnemonic \"legal winner thank year wave sausage worth useful "
       "legal winner thank yellow\" passphrase \"   \" path m/44'/236'/0' gap 20"},
      {"a phrase that fails the word list",
       [&](ImportMnemonicModel& m, ImportFormRig&) {
         filled(m);
         m.setPhrase("legal winner thank year wave sausage worth useful legal winner thank thank");
       },
       "errors: - - - | snack Invalid recovery phrase: check the words and their order. | nothing"},
      {"a derivation that throws shows the error led by failedDeriveKeys",
       [&](ImportMnemonicModel& m, ImportFormRig&) {
         filled(m);
         // Not text: the seed's normalisation refuses it.
         m.setPassphrase("winner\xff");
       },
       "errors: - - - | error The keys could not be derived. | nothing"},
      {"a failure while confirming shows the error led by failedDeriveKeys",
       [&](ImportMnemonicModel& m, ImportFormRig& r) {
         filled(m);
         r.confirmThrows = true;
       },
       "errors: - - - | dialog First receive address (m/0/0) Scheme=Quillmoor wallet, Passphrase=none, Gap limit=20 | "
       "error The keys could not be derived. | nothing"},
      {"a declined confirmation starts nothing",
       [&](ImportMnemonicModel& m, ImportFormRig& r) {
         filled(m);
         r.confirmAnswer = false;
       },
       "errors: - - - | dialog First receive address (m/0/0) Scheme=Quillmoor wallet, Passphrase=none, Gap limit=20 | "
       "nothing"},
  };
  for (const auto& c : cases) {
    ImportFormRig r;
    app::ConsoleCapture console;
    LogCapture logs;
    ImportMnemonicModel m(r.deps(), r.life.ref());
    c.act(m, r);
    const std::string phraseBefore = m.phrase();
    const std::string passBefore = m.passphrase();
    const std::string pathBefore = m.customPath();
    auto submitting = m.submit();
    r.settle();
    std::string outcome = "errors: " + m.nameError().value_or("-") + " " + m.phraseError().value_or("-") + " " +
                          m.pathError().value_or("-");
    if (!r.snack().empty()) outcome += " | snack " + r.snack();
    for (const auto& d : r.dialogs) {
      // The label's path without its word joiners, for the table's sake.
      std::string label = d.addressLabel;
      for (std::size_t at; (at = label.find("\u2060")) != std::string::npos;) label.erase(at, 3);
      outcome += " | dialog " + label + " " + detailsOf(d);
    }
    for (const auto& e : r.errors) outcome += " | error " + e.substr(0, e.find(" | "));
    if (r.requests.empty()) outcome += " | nothing";
    for (const auto& q : r.requests) {
      EXPECT_TRUE(m.busy()) << c.name << ": busy while the progress page is open";
      EXPECT_EQ(q.source(), app::WalletImportSource::mnemonic) << c.name;
      EXPECT_FALSE(q.wif) << c.name;
      EXPECT_FALSE(q.walletId) << c.name;
      outcome += " | request " + q.walletName + " mnemonic " + secretOf(q.mnemonic) + " passphrase " +
                 secretOf(q.passphrase) + " path " + q.accountPath.value_or("none") + " gap " +
                 std::to_string(q.gapLimit);
      ASSERT_TRUE(q.xpriv) << c.name;
      ASSERT_EQ(r.dialogs.size(), 1u);
      EXPECT_EQ(r.dialogs[0].address,
                addressBelow(std::string(host::secretTextView(*q.xpriv)), "m/0/0", bsv::Network::mainnet))
          << c.name;
      EXPECT_EQ(r.dialogs[0].walletName, q.walletName) << c.name;
      EXPECT_EQ(r.dialogs[0].networkName, "main") << c.name;
      EXPECT_FALSE(r.dialogs[0].singleKey) << c.name;
    }
    if (!r.requests.empty()) r.finishImport();
    EXPECT_TRUE(submitting.isCompleted()) << c.name;
    EXPECT_EQ(outcome, c.outcome) << c.name;
    EXPECT_FALSE(m.busy()) << c.name;
    // Coming back leaves every field as it was.
    EXPECT_EQ(m.phrase(), phraseBefore) << c.name;
    EXPECT_EQ(m.passphrase(), passBefore) << c.name;
    EXPECT_EQ(m.customPath(), pathBefore) << c.name;
    for (const auto& line : console.lines()) EXPECT_EQ(line.find("winner"), std::string::npos) << c.name;
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find("winner"), std::string::npos) << c.name;
    for (const auto& e : r.errors) EXPECT_EQ(e.find("winner"), std::string::npos) << c.name;
  }
}

TEST(ImportMnemonicModel, CustomPathFieldFollowsTheScheme) {
  ImportFormRig r;
  ImportMnemonicModel m(r.deps(), r.life.ref());
  EXPECT_EQ(m.customPath(), "m/44'/236'/0'");
  m.setScheme(app::MnemonicDerivationScheme::custom);
  m.setCustomPath("m/x");
  EXPECT_FALSE(m.validate());
  EXPECT_EQ(m.pathError(), "A path looks like m/44'/236'/0'.");
  m.setScheme(app::MnemonicDerivationScheme::bip44Btc);
  EXPECT_FALSE(m.showsCustomPath());
  EXPECT_EQ(m.pathError(), std::nullopt);
  EXPECT_EQ(m.customPath(), "m/x");
  m.setScheme(app::MnemonicDerivationScheme::custom);
  EXPECT_EQ(m.customPath(), "m/x");
  // 15 words pass the count rule although the help line names 12 or 24.
  EXPECT_FALSE(ImportMnemonicModel::phraseRule("a b c d e f g h i j k l m n o").has_value());
}

// The line under the account-path field gives each of its two paths whole:
// in Arabic and Urdu isolated left to right with the bracketed word of the
// account path isolated inside, so that the steps after the word stay after
// it; in every language unbroken after each "/".
TEST(ImportMnemonicModel, ThePathHelperGivesEachPathWhole) {
  const std::string J = "\u2060";
  const std::string L = "\u2066";
  const std::string F = "\u2068";
  const std::string P = "\u2069";
  struct Case {
    const char* language;
    std::string word;  // the language's word for the path
    bool isolated;
  };
  const Case cases[] = {
      {"en", "path", false},
      {"ja", "\u30d1\u30b9", false},
      {"ar", "\u0627\u0644\u0645\u0633\u0627\u0631", true},
      {"ur", "\u067e\u0627\u062a\u06be", true},
  };
  for (const Case& c : cases) {
    ImportFormRig r;
    ImportFormDeps deps = r.deps();
    const std::string language = c.language;
    deps.formats = [language] { return testing::formatsOf(language); };
    ImportMnemonicModel m(std::move(deps), r.life.ref());
    const std::string helper = m.pathHelper();
    for (const char* steps : {"0", "1"}) {
      const std::string path = "<" + F + c.word + P + ">/" + J + steps + "/" + J + "i";
      const std::string expected = c.isolated ? L + path + P : path;
      EXPECT_NE(helper.find(expected), std::string::npos) << c.language << " " << steps << ": " << helper;
    }
  }
}

TEST(ImportMnemonicModel, HowItWorksNamesThePathsOfTheChosenScheme) {
  struct Case {
    const char* name;
    app::MnemonicDerivationScheme scheme;
    std::string customPath;
    // The addresses' line of the card.
    std::string addresses;
  };
  const std::string how = "• The phrase is turned into the wallet's account key at ";
  const Case cases[] = {
      {"this app's own", app::MnemonicDerivationScheme::native, "", "• Addresses are derived at m/0/i, m/1/i and m/2/i beneath that root"},
      {"BIP44 with the BSV coin type", app::MnemonicDerivationScheme::bip44Bsv, "",
       "• Receive addresses are derived at " + unbroken("m/44'/236'/0'/0/i") + " and change addresses at " +
           unbroken("m/44'/236'/0'/1/i") + "; the import also checks " + unbroken("m/44'/236'/0'/2/i") +
           ", where this app keeps delegated addresses"},
      {"BIP44 with the Bitcoin coin type", app::MnemonicDerivationScheme::bip44Btc, "",
       "• Receive addresses are derived at " + unbroken("m/44'/0'/0'/0/i") + " and change addresses at " +
           unbroken("m/44'/0'/0'/1/i") + "; the import also checks " + unbroken("m/44'/0'/0'/2/i") +
           ", where this app keeps delegated addresses"},
      {"a typed path, trimmed", app::MnemonicDerivationScheme::custom, "  m/44'/145'/0' ",
       "• Receive addresses are derived at " + unbroken("m/44'/145'/0'/0/i") + " and change addresses at " +
           unbroken("m/44'/145'/0'/1/i") + "; the import also checks " + unbroken("m/44'/145'/0'/2/i") +
           ", where this app keeps delegated addresses"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportFormRig r;
    ImportMnemonicModel m(r.deps(), r.life.ref());
    m.setScheme(c.scheme);
    if (!c.customPath.empty()) m.setCustomPath(c.customPath);
    const std::string text = m.howItWorks();
    const std::size_t lineBreak = text.find('\n');
    ASSERT_NE(lineBreak, std::string::npos) << text;
    EXPECT_EQ(text.substr(lineBreak + 1), c.addresses);
    if (c.scheme != app::MnemonicDerivationScheme::native) {
      EXPECT_EQ(text.rfind(how, 0), 0u) << text;
    }
  }
}

// Each path reaches the card's text whole: isolated left to right in Arabic
// and Urdu, so the account path keeps its last prime at its end and the
// address paths their steps in order, and joined after each "/" so that no
// line breaks inside it.
TEST(ImportMnemonicModel, HowItWorksGivesEachPathWholeAndUnbroken) {
  struct Case {
    const char* language;
    const char* open;  // the isolation around each path
    const char* close;
  };
  const Case cases[] = {{"en", "", ""}, {"ar", "\u2066", "\u2069"}, {"ur", "\u2066", "\u2069"}};
  const char* const paths[] = {
      "m/\u206044'/\u2060236'/\u20600'",
      "m/\u206044'/\u2060236'/\u20600'/\u20600/\u2060i",
      "m/\u206044'/\u2060236'/\u20600'/\u20601/\u2060i",
      "m/\u206044'/\u2060236'/\u20600'/\u20602/\u2060i",
  };
  for (const Case& c : cases) {
    ImportFormRig r;
    ImportFormDeps deps = r.deps();
    deps.formats = [language = std::string(c.language)] { return testing::formatsOf(language); };
    ImportMnemonicModel m(std::move(deps), r.life.ref());
    m.setScheme(app::MnemonicDerivationScheme::bip44Bsv);
    const std::string text = m.howItWorks();
    for (const char* path : paths) {
      EXPECT_NE(text.find(std::string(c.open) + path + c.close), std::string::npos)
          << c.language << ": " << path << " in " << text;
    }
    // No path is continued by the sentence, outside its isolation.
    if (*c.open != '\0') EXPECT_EQ(text.find("\u2069/"), std::string::npos) << c.language << ": " << text;
  }
}

TEST(ImportMnemonicModel, PasteReplacesThePhraseUnchangedAndValidates) {
  ImportFormRig r;
  ImportMnemonicModel m(r.deps(), r.life.ref());
  r.clipboardBackend->setText("  Legal winner ", false);
  r.loop->runUntilComplete(m.paste());
  EXPECT_EQ(m.phrase(), "  Legal winner ");
  EXPECT_EQ(m.nameError(), "Please enter a wallet name");
  EXPECT_EQ(m.phraseError(), "A recovery phrase has 12, 15, 18, 21 or 24 words (found 2)");
  // An empty clipboard changes nothing.
  r.clipboardBackend->setText("", false);
  r.loop->runUntilComplete(m.paste());
  EXPECT_EQ(m.phrase(), "  Legal winner ");
}

// A form's errors stay as judged until the next validation, and each is
// written in the language in use when it is read: a change of language
// while they show writes them again, a key's count and network kept.
TEST(ImportFormModel, ErrorsReadInTheLanguageInUse) {
  ImportFormRig r;
  std::string language = "en";
  ImportFormDeps deps = r.deps();
  deps.formats = [&language] { return testing::formatsOf(language); };
  ImportMnemonicModel phrase(deps, r.life.ref());
  phrase.setPhrase("legal winner");
  phrase.setScheme(app::MnemonicDerivationScheme::custom);
  phrase.setCustomPath("m/x");
  EXPECT_FALSE(phrase.validate());
  ImportFormDeps testDeps = r.deps("test");
  testDeps.formats = deps.formats;
  ImportWifModel wif(testDeps, r.life.ref());
  wif.setName("Paper");
  // A main network key in a form of the test network.
  wif.setKey(wifOf(7, bsv::Network::mainnet));
  EXPECT_FALSE(wif.validate());
  for (const char* next : {"ja", "ar", "en"}) {
    SCOPED_TRACE(next);
    language = next;
    const l10n::AppLocalizations t(*l10n::catalogueNamed(next));
    EXPECT_EQ(phrase.nameError(), t.walletFormNameEmpty());
    EXPECT_EQ(phrase.phraseError(), t.importMnemonicWordCount(2));
    EXPECT_EQ(phrase.pathError(),
              l10n::errorText(*l10n::catalogueNamed(next), *app::ImportKeyDerivation::validateAccountPath("m/x")));
    EXPECT_EQ(wif.nameError(), std::nullopt);
    EXPECT_EQ(wif.keyError(),
              t.importWifWrongNetwork(l10n::networkText(*l10n::catalogueNamed(next), "test"), "c\u2026"));
  }
}

TEST(ImportMnemonicModel, WordCheckThatFailsToRunShowsTheError) {
  ImportFormRig r;
  ImportMnemonicModel m(r.deps(), r.life.ref(), [](std::string_view) -> Future<bool> {
    return makeFailedFuture<bool>(std::make_exception_ptr(StateError("word list gone")));
  });
  m.setName("Savings");
  m.setPhrase(kFormPhrase);
  r.loop->runUntilComplete(m.submit());
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0], "The keys could not be derived. | Bad state: word list gone");
  EXPECT_TRUE(r.dialogs.empty());
  EXPECT_FALSE(m.busy());
}

TEST(ImportMnemonicModel, Bip39VectorsGiveTheirKeyAndFirstAddress) {
  const Value doc = jsonDecode(qm::testing::readTestdata("bip39/vectors.json"));
  std::size_t rows = 0;
  std::size_t ran = 0;
  for (const Value& row : doc.asMap().find("english")->asList()) {
    ++rows;
    const std::string phrase = row.asList().at(1).asText();
    const std::string xprv = row.asList().at(3).asText();
    ImportFormRig r;
    ImportMnemonicModel m(r.deps("main"), r.life.ref());
    m.setName("Vector");
    m.setPhrase(phrase);
    m.setPassphrase("TREZOR");
    auto submitting = m.submit();
    r.settle();
    ASSERT_EQ(r.requests.size(), 1u) << phrase;
    EXPECT_EQ(secretOf(r.requests[0].xpriv), "\"" + xprv + "\"") << phrase;
    ASSERT_EQ(r.dialogs.size(), 1u) << phrase;
    EXPECT_EQ(r.dialogs[0].address, addressBelow(xprv, "m/0/0", bsv::Network::mainnet)) << phrase;
    r.finishImport();
    EXPECT_TRUE(submitting.isCompleted());
    ++ran;
  }
  EXPECT_GT(rows, 0u);
  EXPECT_EQ(ran, rows);
}

// ---- WIF key ----

TEST(ImportWifModel, EdgeCases) {
  const std::string mainWif = wifOf(7, bsv::Network::mainnet);
  const std::string testWif = wifOf(7, bsv::Network::testnet);
  std::string broken = mainWif;
  broken.back() = broken.back() == '1' ? '2' : '1';
  const std::string mainAddress =
      bsv::Address::fromPublicKey(bsv::fromWif(mainWif).key.publicKey(), bsv::Network::mainnet).toString();
  struct Case {
    const char* name;
    std::function<void(ImportWifModel&, ImportFormRig&)> act;
    std::string outcome;
  };
  const Case cases[] = {
      {"50 characters do not validate",
       [&](ImportWifModel& m, ImportFormRig&) { m.setKey(" " + mainWif.substr(0, 50) + " "); },
       "errors: - - preview none"},
      {"the 51st character validates the whole form",
       [&](ImportWifModel& m, ImportFormRig&) { m.setKey(mainWif.substr(0, 51)); },
       "errors: Please enter a wallet name Not a valid WIF key preview none"},
      {"a whole key validates and shows its address",
       [&](ImportWifModel& m, ImportFormRig&) {
         m.setName("Single");
         m.setKey(mainWif);
       },
       "errors: - - preview " + mainAddress},
      {"a test-network key on the main network",
       [&](ImportWifModel& m, ImportFormRig&) { m.setKey(testWif); },
       "errors: Please enter a wallet name This key is not a Mainnet key (expected K…, L… or 5…) preview none"},
      {"a broken checksum shows no preview",
       [&](ImportWifModel& m, ImportFormRig&) { m.setKey(broken); },
       "errors: Please enter a wallet name Not a valid WIF key preview none"},
      {"a paste with blanks and a line break is stored trimmed and validated",
       [&](ImportWifModel& m, ImportFormRig& r) {
         m.setName("Single");
         r.clipboardBackend->setText("  " + mainWif + "\n ", false);
         r.loop->runUntilComplete(m.paste());
         EXPECT_EQ(m.key(), mainWif);
       },
       "errors: - - preview " + mainAddress},
  };
  for (const auto& c : cases) {
    ImportFormRig r;
    ImportWifModel m(r.deps("main"), r.life.ref());
    c.act(m, r);
    r.settle();
    const std::string outcome = "errors: " + m.nameError().value_or("-") + " " + m.keyError().value_or("-") +
                                " preview " + m.preview().value_or("none");
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
}

TEST(ImportWifModel, PreviewGoesWhenTheKeyBreaks) {
  ImportFormRig r;
  ImportWifModel m(r.deps("main"), r.life.ref());
  const std::string wif = wifOf(9, bsv::Network::mainnet);
  m.setKey(wif);
  // Applied after the current frame, not while the form is judged.
  EXPECT_EQ(m.preview(), std::nullopt);
  r.settle();
  EXPECT_TRUE(m.preview());
  m.setKey(wif.substr(0, 51) + "x");
  r.settle();
  EXPECT_EQ(m.preview(), std::nullopt);
}

TEST(ImportWifModel, SubmitAsksWithoutDetailsAndImportsWithGapOne) {
  for (const bool throws : {false, true}) {
    ImportFormRig r;
    r.confirmThrows = throws;
    ImportWifModel m(r.deps("test"), r.life.ref());
    const std::string wif = wifOf(3, bsv::Network::testnet, false);
    m.setName(" Single ");
    m.setKey(" " + wif + " ");
    EXPECT_EQ(m.prefixText(), "c…");
    auto submitting = m.submit();
    r.settle();
    ASSERT_EQ(r.dialogs.size(), 1u);
    EXPECT_EQ(r.dialogs[0].addressLabel, "Address of this key");
    EXPECT_TRUE(r.dialogs[0].details.empty());
    EXPECT_TRUE(r.dialogs[0].singleKey);
    ASSERT_TRUE(r.dialogs[0].again);
    EXPECT_TRUE(r.dialogs[0].again().singleKey) << "written again in another language";
    EXPECT_EQ(r.dialogs[0].address,
              bsv::Address::fromPublicKey(bsv::fromWif(wif).key.publicKey(), bsv::Network::testnet, false).toString());
    if (throws) {
      ASSERT_EQ(r.errors.size(), 1u);
      EXPECT_EQ(r.errors[0].rfind("The keys could not be derived. | ", 0), 0u)
          << r.errors[0];
      EXPECT_EQ(r.errors[0].find(wif), std::string::npos);
      EXPECT_TRUE(r.requests.empty());
    } else {
      ASSERT_EQ(r.requests.size(), 1u);
      EXPECT_EQ(r.requests[0].gapLimit, 1);
      EXPECT_EQ(r.requests[0].walletName, "Single");
      EXPECT_EQ(secretOf(r.requests[0].wif), "\"" + wif + "\"");
      EXPECT_EQ(r.requests[0].source(), app::WalletImportSource::wif);
      EXPECT_TRUE(m.busy());
      r.finishImport();
    }
    EXPECT_TRUE(submitting.isCompleted());
    EXPECT_FALSE(m.busy());
    EXPECT_EQ(m.key(), " " + wif + " ");
  }
}

// ---- extended private key ----

TEST(ImportXprivModel, EdgeCases) {
  const auto master = bsv::ExtendedPrivateKey::fromSeed(crypto::Bytes(16, 5), bsv::Network::mainnet);
  const std::string depth0 = master.toString();
  const std::string depth3 = master.derivePath("m/44'/236'/0'").toString();
  const std::string depth4 = master.derivePath("m/44'/236'/0'/1").toString();
  const std::string tprv = bsv::ExtendedPrivateKey::fromSeed(crypto::Bytes(16, 5), bsv::Network::testnet).toString();
  std::string broken = depth0;
  broken.back() = broken.back() == 'a' ? 'b' : 'a';
  struct Case {
    const char* name;
    std::string key;
    std::string outcome;
  };
  const Case cases[] = {
      {"tprv on the main network is refused before parsing", tprv,
       "Mainnet keys start with \"xprv\" | none"},
      {"a broken checksum", broken, "Not a valid extended private key | none"},
      {"depth 0", depth0,
       "- | " + addressBelow(depth0, "m/0/0", bsv::Network::mainnet) +
           " Master key (depth 0): the layout of wallets created by Quillmoor."},
      {"depth 3", depth3,
       "- | " + addressBelow(depth3, "m/0/0", bsv::Network::mainnet) +
           " Account-level key (depth 3, e.g. m/44'/236'/0'): the BIP44 layout most wallets export."},
      {"depth 4", depth4,
       "- | " + addressBelow(depth4, "m/0/0", bsv::Network::mainnet) +
           " Key depth 4. Addresses will be derived at m/0/i and m/1/i beneath it."},
      {"99 characters are not judged", depth0.substr(0, 99), "- | none"},
      {"the 100th character is", depth0.substr(0, 100), "Not a valid extended private key | none"},
  };
  for (const auto& c : cases) {
    ImportFormRig r;
    ImportXprivModel m(r.deps("main"), r.life.ref());
    m.setName("Keys");
    m.setKey(c.key);
    r.settle();
    const std::string outcome = m.keyError().value_or("-") + " | " +
                                (m.preview() ? m.preview()->address + " " + m.depthHint() : std::string("none"));
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
}

TEST(ImportXprivModel, AWholeKeyIsJudgedOnEveryChange) {
  ImportFormRig r;
  ImportXprivModel m(r.deps("main"), r.life.ref());
  const std::string key = bsv::ExtendedPrivateKey::fromSeed(crypto::Bytes(16, 1), bsv::Network::mainnet).toString();
  ASSERT_EQ(key.size(), 111u);
  m.setKey(key);
  r.settle();
  ASSERT_TRUE(m.preview());
  m.setKey(key.substr(0, 110));
  r.settle();
  EXPECT_EQ(m.keyError(), "Not a valid extended private key");
  EXPECT_EQ(m.preview(), std::nullopt);
  m.setKey(key);
  r.settle();
  EXPECT_EQ(m.keyError(), std::nullopt);
  const auto preview = m.preview();
  ASSERT_TRUE(preview);
  // The gap limit leaves the preview alone.
  m.setGapLimit(42.6);
  r.settle();
  EXPECT_EQ(m.gapLimit(), 43);
  EXPECT_EQ(m.preview(), preview);
  EXPECT_EQ(m.gapLimitText(), "Address Gap Limit: 43");
}

TEST(ImportXprivModel, SubmitListsTheGapLimitAsItsOnlyDetail) {
  for (const bool throws : {false, true}) {
    ImportFormRig r;
    r.confirmThrows = throws;
    ImportXprivModel m(r.deps("main"), r.life.ref());
    const std::string key = bsv::ExtendedPrivateKey::fromSeed(crypto::Bytes(16, 2), bsv::Network::mainnet).toString();
    m.setName("Keys");
    m.setKey(key);
    m.setGapLimit(50);
    auto submitting = m.submit();
    r.settle();
    ASSERT_EQ(r.dialogs.size(), 1u);
    EXPECT_EQ(r.dialogs[0].addressLabel, "First receive address (" + unbroken("m/0/0") + ")");
    EXPECT_EQ(detailsOf(r.dialogs[0]), "Gap limit=50");
    EXPECT_EQ(r.dialogs[0].address, addressBelow(key, "m/0/0", bsv::Network::mainnet));
    if (throws) {
      ASSERT_EQ(r.errors.size(), 1u);
      EXPECT_EQ(r.errors[0].find(key), std::string::npos);
      EXPECT_EQ(r.errors[0].rfind("The keys could not be derived.", 0), 0u);
    } else {
      ASSERT_EQ(r.requests.size(), 1u);
      EXPECT_EQ(r.requests[0].gapLimit, 50);
      EXPECT_EQ(r.requests[0].source(), app::WalletImportSource::xpriv);
      EXPECT_EQ(secretOf(r.requests[0].xpriv), "\"" + key + "\"");
      r.finishImport();
    }
    EXPECT_TRUE(submitting.isCompleted());
    EXPECT_FALSE(m.busy());
  }
}

TEST(ImportXprivModel, Bip32VectorsGiveTheirHintAndPreview) {
  const Value doc = jsonDecode(qm::testing::readTestdata("bip32/vectors.json"));
  std::size_t rows = 0;
  std::size_t ran = 0;
  for (const Value& vector : doc.asMap().find("vectors")->asList()) {
    for (const Value& chain : vector.asMap().find("chains")->asList()) {
      ++rows;
      const std::string xprv = chain.asMap().find("xprv")->asText();
      const int depth = bsv::ExtendedPrivateKey::fromString(xprv).depth();
      ImportFormRig r;
      ImportXprivModel m(r.deps("main"), r.life.ref());
      m.setKey(xprv);
      r.settle();
      ASSERT_TRUE(m.preview()) << xprv;
      EXPECT_EQ(m.preview()->address, addressBelow(xprv, "m/0/0", bsv::Network::mainnet)) << xprv;
      EXPECT_EQ(m.preview()->depth, depth);
      const std::string hint = m.depthHint();
      if (depth == 0) {
        EXPECT_EQ(hint, "Master key (depth 0): the layout of wallets created by Quillmoor.");
      } else if (depth == 3) {
        EXPECT_EQ(hint.rfind("Account-level key (depth 3", 0), 0u);
      } else {
        EXPECT_EQ(hint, "Key depth " + std::to_string(depth) + ". Addresses will be derived at m/0/i and m/1/i beneath it.");
      }
      ++ran;
    }
  }
  for (const Value& invalid : doc.asMap().find("invalidKeys")->asList()) {
    ++rows;
    const std::string key = invalid.asMap().find("key")->asText();
    ImportFormRig r;
    ImportXprivModel m(r.deps("main"), r.life.ref());
    m.setKey(key);
    r.settle();
    const std::string error = m.keyError().value_or("-");
    EXPECT_TRUE(error == "Not a valid extended private key" || error == "Mainnet keys start with \"xprv\"") << error;
    EXPECT_EQ(m.preview(), std::nullopt);
    ++ran;
  }
  EXPECT_GT(rows, 0u);
  EXPECT_EQ(ran, rows);
}

// The network card says what the import started now will do: scan the
// history, or, while the block explorer it is looked up at cannot answer
// (offline, and also while the peer node starts or runs alone, or while the
// explorer itself does not answer or is too slow), say so and make the
// wallet now, its history checked once the explorer answers. The form's
// sentence about its key stays; the phrase's scan sentence gives way, as
// nothing is scanned. An explorer that answers is enough, whatever else
// does not.
TEST(ImportForms, TheNetworkCardSaysTheHistoryWaitsWhileNothingAnswers) {
  const std::string meanwhile = "The wallet is made now, and its Mainnet history is checked once WhatsOnChain answers.";
  const std::string waits =
      "The wallet's history is looked up at WhatsOnChain, which does not answer yet, so it cannot be checked now. " +
      meanwhile;
  const std::string slow =
      "The wallet's history is looked up at WhatsOnChain, which answers too slowly now, so it cannot be checked yet. " +
      meanwhile;
  app::NetworkStateFacts alone;
  alone.running = true;
  const auto explorer = [](app::NetworkStateFacts facts, wallet::ServiceAnswer answer) {
    facts.sync.explorer = answer;
    return facts;
  };
  struct Case {
    const char* form;
    const char* state;
    app::NetworkStateFacts facts;
    std::string banner;
    const char* language = "en";
  };
  const app::NetworkStateFacts offline = app::FixedNetworkState::offline();
  const app::NetworkStateFacts answering = app::FixedNetworkState::answering();
  const Case cases[] = {
      {"phrase", "answering", answering, "The phrase is scanned for Mainnet history."},
      {"phrase", "offline", offline, waits},
      {"phrase", "starting", app::NetworkStateFacts{}, waits},
      {"phrase", "only the explorer answers", explorer(offline, wallet::ServiceAnswer::answered),
       "The phrase is scanned for Mainnet history."},
      {"phrase", "the explorer answers with an error", explorer(offline, wallet::ServiceAnswer::answeredError),
       "The phrase is scanned for Mainnet history."},
      {"phrase", "the explorer does not answer, the header service does",
       explorer(answering, wallet::ServiceAnswer::unanswered), waits},
      {"phrase", "the explorer too slow", explorer(answering, wallet::ServiceAnswer::tooSlow), slow},
      {"wif", "answering", answering, "The key must be a Mainnet WIF (K…, L… or 5…)."},
      {"wif", "offline", offline, "The key must be a Mainnet WIF (K…, L… or 5…). " + waits},
      {"wif", "alone", alone, "The key must be a Mainnet WIF (K…, L… or 5…). " + waits},
      {"xpriv", "answering", answering, "The key must be a xprv… extended private key."},
      {"xpriv", "offline", offline, "The key must be a xprv… extended private key. " + waits},
      // After an ideographic full stop the next sentence follows at once.
      {"wif", "offline", offline,
       "鍵はメインネットのWIF（K…、L…または5…）にしてください。ウォレットの履歴はWhatsOnChainで確認しますが、まだ応答がない"
       "ため、今は確認できません。ウォレットは今すぐ作成され、メインネットの履歴はWhatsOnChainが応答するようになってから確認さ"
       "れます。",
       "ja"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.form) + ", " + c.state + ", " + c.language);
    ImportFormRig r;
    ImportFormDeps deps = r.deps();
    deps.network = std::make_shared<app::FixedNetworkState>(c.facts);
    const std::string language = c.language;
    deps.formats = [language] { return testing::formatsOf(language); };
    std::string banner;
    if (std::string(c.form) == "phrase") {
      banner = ImportMnemonicModel(std::move(deps), r.life.ref()).bannerDetail();
    } else if (std::string(c.form) == "wif") {
      banner = ImportWifModel(std::move(deps), r.life.ref()).bannerDetail();
    } else {
      banner = ImportXprivModel(std::move(deps), r.life.ref()).bannerDetail();
    }
    EXPECT_EQ(banner, c.banner);
  }
}

// A form left open while the network goes and comes back: its card follows,
// and the form tells its view only when what the card says changes.
TEST(ImportForms, TheNetworkCardFollowsTheNetworkWhileTheFormIsOpen) {
  ImportFormRig r;
  ImportFormDeps deps = r.deps();
  auto network = std::make_shared<app::FixedNetworkState>(app::FixedNetworkState::answering());
  deps.network = network;
  ImportWifModel form(std::move(deps), r.life.ref());
  int told = 0;
  const std::uint64_t listener = form.addListener([&told] { ++told; });
  const std::string online = "The key must be a Mainnet WIF (K…, L… or 5…).";
  const std::string meanwhile = " The wallet is made now, and its Mainnet history is checked once WhatsOnChain answers.";
  const std::string offline =
      online + " The wallet's history is looked up at WhatsOnChain, which does not answer yet, so it cannot be checked "
               "now." + meanwhile;
  const std::string slow =
      online + " The wallet's history is looked up at WhatsOnChain, which answers too slowly now, so it cannot be "
               "checked yet." + meanwhile;
  EXPECT_EQ(form.bannerDetail(), online);
  network->set(app::FixedNetworkState::offline());
  EXPECT_EQ(form.bannerDetail(), offline);
  EXPECT_EQ(told, 1);
  network->set(app::FixedNetworkState::offline());
  EXPECT_EQ(told, 1) << "the same state again changes nothing";
  // Still waiting, for another reason: the card says the new one.
  app::NetworkStateFacts tooSlow = app::FixedNetworkState::answering();
  tooSlow.sync.explorer = wallet::ServiceAnswer::tooSlow;
  network->set(tooSlow);
  EXPECT_EQ(form.bannerDetail(), slow);
  EXPECT_EQ(told, 2);
  network->set(app::FixedNetworkState::answering());
  EXPECT_EQ(form.bannerDetail(), online);
  EXPECT_EQ(told, 3);
  form.removeListener(listener);
}

}  // namespace
}  // namespace qm::ui
