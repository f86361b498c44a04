// The phrase and backup steps over the real restore service and backups
// made by the backup code (the archive builder and the seal) in temporary
// folders: sealed with the identity's phrase, sealed with another phrase,
// left unsealed (the older form), of the test network, and with wallets
// that lack keys.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/services/backup_archive.h"
#include "app/services/backup_cipher.h"
#include "app/ui/welcome/model/welcome_test_support.h"
#include "platform/log/errors.h"

namespace qm::ui {
namespace {

namespace fs = std::filesystem;
using testing::WelcomeRig;
using Step = WelcomeFlowModel::Step;
using Control = WelcomeFlowModel::Control;

// The strings are built on the first call and live until the process ends, so the reference handed
// out stays valid across cases.
const l10n::AppLocalizations& en() {
  static const l10n::AppLocalizations strings(*l10n::catalogueNamed("en"));
  return strings;
}

// What a backup holds, written the way the backup service lays it out.
struct BackupSpec {
  // Written into the manifest as it stands. The model compares it with the app's own network:
  // "main" raises no notice, "test" does.
  std::string network = "main";
  // How it is sealed: the phrase, or none for the older plain archive.
  std::optional<std::string> sealWith = std::string(testing::kPhrase);
  // wallet_metadata.json and recovery/wallets.json.
  std::string metadata = R"([{"walletId":"w1","name":"Everyday"},{"walletId":"w2","name":"Savings"}])";
  // What counts as a key is decided by the secrets: a mnemonic or an xpriv does, so both default
  // wallets are restorable. An xpub alone or an empty secrets object does not.
  std::string wallets = R"([{"walletId":"w1","name":"Everyday","secrets":{"mnemonic":"m1"}},)"
                        R"({"walletId":"w2","name":"Savings","secrets":{"xpriv":"x2"}}])";
  // Goes into the manifest's count and nowhere else; the ledger file itself stays an empty list.
  // Zero leaves the offline payments out of the summary text.
  std::int64_t ledgerEntries = 0;
  // Left empty, the backup carries no profile; otherwise it carries one profile with this public
  // key and the name Ann.
  std::string profileKey;
};

// Ties the scripted welcome rig to the real restore service, so opening a backup really unseals
// and unpacks a file. The unpacked copies go under the rig's own temporary folder, where a case
// can count what is left behind.
class PhraseBackupRig : public WelcomeRig {
 public:
  // options() may be called here because it relies on nothing but the base rig's folder, which is
  // constructed before any member of this class. The hook holds `this`, so the rig must stay where
  // it was built. A case can replace the hook to hold or script an opening.
  PhraseBackupRig() : service(options()) {
    open = [this](std::string path, crypto::SecretBytes phrase) { return service.open(path, std::move(phrase)); };
  }

  app::WalletRestoreService::Options options() {
    app::WalletRestoreService::Options o;
    o.temporaryFolder = temporary();
    return o;
  }
  fs::path temporary() const { return std::filesystem::path(dir.path()) / "tmp"; }
  // Counts the unpacked copies still on disk, one for each backup held open. The folder may not
  // exist before the first opening, and a directory iterator over a missing folder throws, so that
  // case is answered with zero first.
  std::size_t foldersLeft() const {
    if (!fs::exists(temporary())) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(temporary()), fs::directory_iterator()));
  }

  // Writes the backup file and returns its path.
  std::string write(const BackupSpec& spec, const std::string& name) {
    // The content folder carries the backup's name, so two backups written by one rig do not mix
    // their files.
    const fs::path content = std::filesystem::path(dir.path()) / ("content_" + name);
    // This has to come before the first put: an output stream does not create missing folders, and
    // the write would fail without a word.
    fs::create_directories(content / "recovery");
    // The stream is a temporary that closes at the end of the statement, so each file is complete
    // on disk before the archive is built from the folder.
    const auto put = [&](const std::string& file, const std::string& body) { std::ofstream(content / file) << body; };
    // The counts here do not follow from the files: the manifest says 3 contacts and 1 payment
    // while contacts.json and payments_received.json are empty lists. The summaries the cases
    // expect, such as "1 payment · 3 contacts", therefore come from the manifest. Values from the
    // spec are pasted in without escaping, so they must not contain quotes.
    put("manifest.json", R"({"version":"2.0.0","timestamp":"2025-03-07T09:05:01.000","app":"Quillmoor","network":")" +
                             spec.network + R"(","collections":{"contacts":3,"payments_received":1},)" +
                             R"("recovery":{"version":1,"entries":)" + std::to_string(spec.ledgerEntries) + "}}");
    for (const char* file : {"contacts", "merkle_proofs", "bitcoin_utxos", "bitcoin_transactions", "addresses",
                             "transaction_addresses", "invoices", "event_envelopes", "snapshot_envelopes",
                             "projection_checkpoints", "payments_received", "blocked_entries"}) {
      put(std::string(file) + ".json", "[]");
    }
    put("wallet_metadata.json", spec.metadata);
    put("user_profiles.json", spec.profileKey.empty()
                                  ? "[]"
                                  : R"([{"publicKey":")" + spec.profileKey + R"(","displayName":"Ann"}])");
    put("recovery/ledger.json", "[]");
    // The wallets' secrets are given to the builder from memory and are not written to the content
    // folder, unlike the other entries.
    std::vector<app::BackupArchive::MemoryEntry> entries;
    entries.push_back({std::string(app::OpenedBackup::kRecoveryWalletsEntry), host::secretText(spec.wallets)});
    crypto::SecretBytes archive = app::BackupArchive::build(content, entries);
    // This copy is what gets written when no seal is asked for; sealing replaces it below.
    Bytes bytes(archive.data(), archive.data() + archive.size());
    // The seal takes a view of the archive, not a copy made here, so `archive` must outlive the
    // future. Running the loop to completion in this block guarantees that.
    if (spec.sealWith) {
      Future<Bytes> sealing = app::BackupCipher::seal(archive.view(), host::secretText(*spec.sealWith), loop->wallNow());
      bytes = loop->runUntilComplete(sealing);
    }
    // Binary mode keeps the bytes as they are; a text stream would change line-feed bytes on
    // Windows and damage the archive or its seal.
    const fs::path file = std::filesystem::path(dir.path()) / name;
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    fs::remove_all(content);
    return file.string();
  }

  // Chooses the file on the backup step and waits for it to open (the
  // service unpacks on a thread of its own).
  void pick(const std::string& path) {
    // The press has to come first, since it makes the file request that choose() answers. The wait
    // ends when opening() falls, which happens on failure as well as on success, so callers look
    // at backup() or backupError() afterwards. The limit of 60 seconds keeps a stuck opening from
    // hanging the test.
    press(Control::chooseFile);
    choose(path);
    loop->runUntil([this] { return !model->opening(); }, Duration::seconds(60));
  }

  app::WalletRestoreService service;
};

// The public key of the identity that `phrase` derives, for a backup whose profile should belong
// to the identity being restored.
std::string keyOf(EventLoop& loop, const char* phrase) { return WelcomeRig::account(loop, phrase)->publicKey(); }

TEST(WelcomePhraseAndBackup, EdgeCases) {
  // `leftoverCount` is passed to make(): with 0 a case starts without a kept identity and has to
  // type a phrase, with 2 it starts on the reinstall step with one found on the device.
  struct Case {
    const char* name;
    std::int64_t leftoverCount;
    std::function<void(PhraseBackupRig&)> run;
  };
  const Case cases[] = {
      {"a valid phrase with capitals, blanks, tabs and line breaks is handed over normalised", 0,
       [](PhraseBackupRig& r) {
         r.toPhrase();
         // Twelve words once split at blanks, tabs and line breaks: eleven times "abandon" in
         // three spellings, then "ABOUT". Lower-cased and joined by single blanks they are exactly
         // kPhrase.
         r.type("  ABANDON abandon\tabandon \n\n abandon   Abandon abandon\r\nabandon abandon abandon abandon abandon "
                "ABOUT \t");
         r.press(Control::continuePhrase);
         ASSERT_EQ(r.model->step(), Step::backup);
         // The checker already receives the normalised phrase, so normalising is not left to the
         // moment of handing over.
         EXPECT_EQ(r.checked.back(), testing::kPhrase);
         r.press(Control::noBackup);
         r.press(Control::continueWithout);
         ASSERT_EQ(r.choices.size(), 1u);
         EXPECT_EQ(testing::text(*r.choices[0].phrase), testing::kPhrase);
       }},
      {"an empty field, 11 and 13 words give the count and are not checked", 0,
       [](PhraseBackupRig& r) {
         r.toPhrase();
         // Words are counted after splitting, so a field of blanks has none. The second row is ten
         // times "abandon" and one "about", 11 words; the third is the valid twelve and one more,
         // 13.
         const std::pair<std::string, std::string> rows[] = {
             {"   ", "Your identity phrase has 12 words. This has none."},
             {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
              "Your identity phrase has 12 words. This has 11."},
             {std::string(testing::kPhrase) + " abandon", "Your identity phrase has 12 words. This has 13."},
             {"abandon", "Your identity phrase has 12 words. This has 1."},
         };
         for (const auto& [typed, error] : rows) {
           r.type(typed);
           r.press(Control::continuePhrase);
           EXPECT_EQ(r.model->phraseError(), error) << typed;
           EXPECT_EQ(r.model->step(), Step::phrase);
         }
         // A wrong count is refused before the checker is asked, so none of the four rows reached
         // it.
         EXPECT_TRUE(r.checked.empty());
         // An edit clears the error.
         r.type("abandon abandon");
         // Two words are still too few, yet no error shows: the count is judged when Continue is
         // pressed, not while typing.
         EXPECT_FALSE(r.model->phraseError().has_value());
       }},
      {"twelve known words with a wrong checksum", 0,
       [](PhraseBackupRig& r) {
         r.toPhrase();
         // The count is right, so this one does reach the checker and fails there. The text stays
         // in the field for the user to correct.
         r.type(testing::kBadChecksum);
         r.press(Control::continuePhrase);
         EXPECT_EQ(r.model->phraseError(), en().welcomePhraseInvalid());
         EXPECT_EQ(r.model->step(), Step::phrase);
         EXPECT_FALSE(r.model->checking());
         EXPECT_EQ(r.model->phraseText(), testing::kBadChecksum);
       }},
      {"the same phrase again keeps the opened backup, another drops it", 0,
       [](PhraseBackupRig& r) {
         r.toBackupTyped();
         r.pick(r.write(BackupSpec{}, "mine.qmbackup"));
         ASSERT_TRUE(r.model->backup().has_value());
         // The phrase step still holds the typed text, so pressing Continue at once submits the
         // same phrase again.
         r.model->back();
         r.press(Control::continuePhrase);
         EXPECT_EQ(r.model->step(), Step::backup);
         EXPECT_TRUE(r.model->backup().has_value());
         // One unpacked copy is still there: the backup was kept, not opened a second time beside
         // the first.
         EXPECT_EQ(r.foldersLeft(), 1u);
         r.model->back();
         r.type(testing::kOtherPhrase);
         r.press(Control::continuePhrase);
         EXPECT_EQ(r.model->step(), Step::backup);
         EXPECT_FALSE(r.model->backup().has_value());
         EXPECT_FALSE(r.model->backupFileName().has_value());
         // Dropping the backup also deletes its unpacked copy, so nothing readable of it stays in
         // the temporary folder.
         EXPECT_EQ(r.foldersLeft(), 0u);
       }},
      {"the leftover's phrase typed after using a different one brings the identity back", 2,
       [](PhraseBackupRig& r) {
         r.press(Control::restoreFromBackup);
         EXPECT_TRUE(r.model->shown(Control::otherIdentity));
         r.press(Control::otherIdentity);
         ASSERT_EQ(r.model->step(), Step::phrase);
         // The leading blank shows that the phrase is compared with the kept identity's after
         // normalising.
         r.type(std::string(" ") + testing::kPhrase);
         r.press(Control::continuePhrase);
         ASSERT_EQ(r.model->step(), Step::backup);
         EXPECT_TRUE(r.model->withLeftover());
         EXPECT_TRUE(r.model->shown(Control::otherIdentity));
         // Back leads to the reinstall step, not to the phrase step just left, because the flow is
         // again on the kept identity's path.
         r.model->back();
         EXPECT_EQ(r.model->step(), Step::reinstall);
       }},
      {"a backup whose wallets all have keys lists no wallet without one", 0,
       [](PhraseBackupRig& r) {
         r.toBackupTyped();
         BackupSpec spec;
         spec.profileKey = keyOf(*r.loop, testing::kPhrase);
         spec.ledgerEntries = 4;
         r.pick(r.write(spec, "full.qmbackup"));
         ASSERT_TRUE(r.model->backup().has_value());
         const OpenedBackupFacts& facts = *r.model->backup();
         EXPECT_EQ(facts.walletsWithKeys, (std::vector<std::string>{"Everyday", "Savings"}));
         EXPECT_TRUE(facts.walletsWithoutKeys.empty());
         EXPECT_TRUE(facts.sealed);
         ASSERT_TRUE(facts.profile.has_value());
         EXPECT_EQ(facts.profile->displayName, "Ann");
         // The three figures are the manifest's: payments_received 1, contacts 3 and the recovery
         // entries set to 4 above.
         EXPECT_EQ(backupCountsText(*l10n::catalogueNamed("en"), facts),
                   "1 payment · 3 contacts · 4 ViruDuz and offline payments");
         EXPECT_EQ(r.model->backupFileName(), "full.qmbackup");
         // The panel offers the backups' own endings, the older form among them.
         ASSERT_EQ(r.files.requests.size(), 1u);
         ASSERT_EQ(r.files.requests[0].filters.size(), 1u);
         EXPECT_EQ(r.files.requests[0].filters[0].patterns, (std::vector<std::string>{"*.olvanebackup", "*.zip"}));
         EXPECT_FALSE(r.model->otherNetwork());
         EXPECT_TRUE(r.model->enabled(Control::restore));
       }},
      {"a nameless wallet without a key is listed as Wallet, after the ones with keys", 0,
       [](PhraseBackupRig& r) {
         r.toBackupTyped();
         BackupSpec spec;
         spec.metadata = R"([{"walletId":"w1","name":"Everyday"},{"walletId":"w2","name":"Watch"},)"
                         R"({"walletId":"w3"}])";
         spec.wallets = R"([{"walletId":"w1","name":"Everyday","secrets":{"mnemonic":"m1"}},)"
                        R"({"walletId":"w2","name":"Watch","secrets":{"xpub":"x"}},)"
                        R"({"walletId":"w3","name":"","secrets":{}}])";
         r.pick(r.write(spec, "partly.qmbackup"));
         ASSERT_TRUE(r.model->backup().has_value());
         EXPECT_EQ(r.model->backup()->walletsWithKeys, (std::vector<std::string>{"Everyday"}));
         EXPECT_EQ(r.model->backup()->walletsWithoutKeys, (std::vector<std::string>{"Watch", "Wallet"}));
         EXPECT_EQ(backupCountsText(*l10n::catalogueNamed("en"), *r.model->backup()), "1 payment · 3 contacts");
         r.press(Control::restore);
         ASSERT_EQ(r.choices.size(), 1u);
         EXPECT_EQ(r.choices[0].walletsWithoutKeys, (std::vector<std::string>{"Watch", "Wallet"}));
         // The unpacked copy is gone once the choice is handed over; the choice carries the path
         // of the backup file instead.
         EXPECT_EQ(r.foldersLeft(), 0u);
       }},
      {"a test-network backup shows the other-network notice and still restores", 0,
       [](PhraseBackupRig& r) {
         r.toBackupTyped();
         BackupSpec spec;
         spec.network = "test";
         r.pick(r.write(spec, "test.qmbackup"));
         ASSERT_TRUE(r.model->backup().has_value());
         EXPECT_TRUE(r.model->otherNetwork());
         EXPECT_EQ(otherNetworkText(*l10n::catalogueNamed("en"), *r.model->backup(), r.model->appNetwork()),
                   "This backup is from Testnet. This app is on Mainnet, so its wallets will not be restored. Your "
                   "contacts and payments will.");
         // The other network is a notice and not a refusal: the wallets stay behind, but contacts
         // and payments can still be restored.
         EXPECT_TRUE(r.model->enabled(Control::restore));
         r.press(Control::restore);
         ASSERT_EQ(r.choices.size(), 1u);
         EXPECT_TRUE(r.choices[0].backupPath.has_value());
       }},
      {"the restore button is off while a file opens and after a failed opening", 0,
       [](PhraseBackupRig& r) {
         r.toBackupTyped();
         r.open = nullptr;  // held until answered
         r.press(Control::chooseFile);
         // No such file is written. With the hook cleared nothing reads the path, and the opening
         // waits for openAnswer.
         r.choose((std::filesystem::path(r.dir.path()) / "slow.qmbackup").string());
         EXPECT_TRUE(r.model->opening());
         EXPECT_EQ(r.model->backupFileName(), "slow.qmbackup");
         EXPECT_FALSE(r.model->enabled(Control::restore));
         EXPECT_FALSE(r.model->shown(Control::chooseFile));
         EXPECT_FALSE(r.model->enabled(Control::chooseFile));
         r.openAnswer->completeError(std::make_exception_ptr(StateError("disk gone")));
         // The model learns of the failure when the loop runs, so the state is checked after this
         // and not straight after completeError.
         r.loop->runUntilIdle();
         EXPECT_FALSE(r.model->opening());
         EXPECT_EQ(r.model->backupError(), en().failedOpenBackup());
         // The name stays beside the error so the user sees which file failed, and the file button
         // is on again for another try.
         EXPECT_EQ(r.model->backupFileName(), "slow.qmbackup");
         EXPECT_FALSE(r.model->backup().has_value());
         EXPECT_FALSE(r.model->enabled(Control::restore));
         EXPECT_TRUE(r.model->enabled(Control::chooseFile));
       }},
      {"a file that is no backup says so", 0,
       [](PhraseBackupRig& r) {
         r.toBackupTyped();
         BackupSpec spec;
         spec.sealWith.reset();
         const std::string path = r.write(spec, "notes.txt");
         // write() serves here to get a path; truncating then replaces the whole archive with
         // plain text, leaving neither a seal nor an archive to recognise.
         std::ofstream(path, std::ios::trunc) << "shopping list";
         r.pick(path);
         EXPECT_EQ(r.model->backupError(), "This file could not be opened.")
             << "nothing about the phrase: the file is no backup";
         EXPECT_FALSE(r.model->backup().has_value());
         EXPECT_FALSE(r.model->enabled(Control::restore));
         EXPECT_EQ(r.foldersLeft(), 0u);
       }},
      {"a sealed file damaged before its seal says so, and nothing about the phrase", 0,
       [](PhraseBackupRig& r) {
         r.toBackupTyped();
         const std::string path = (std::filesystem::path(r.dir.path()) / "cut.olvanebackup").string();
         // The magic, the version and a header length longer than the file.
         std::ofstream(path, std::ios::binary) << std::string("OLVANEVB\x01\x00\x00\x03\xe8", 13)
                                               << std::string(24, 'x');
         r.pick(path);
         EXPECT_EQ(r.model->backupError(), "This backup file is damaged.");
         EXPECT_FALSE(r.model->backup().has_value());
       }},
      {"a valid phrase that does not open the seal (a wallet's, say) names the phrase a backup opens with", 0,
       [](PhraseBackupRig& r) {
         r.toBackupTyped();
         BackupSpec spec;
         // The typed phrase is kPhrase, valid in itself, so the failure comes from the seal and
         // not from the phrase check.
         spec.sealWith = testing::kOtherPhrase;
         r.pick(r.write(spec, "theirs.qmbackup"));
         EXPECT_EQ(r.model->backupError(),
                   "This backup does not open with this identity phrase. A backup opens only with the phrase of the "
                   "identity that made it.\n\nIf these are a wallet's recovery phrase, they will not open it: a "
                   "backup opens only with your identity phrase, the 12 words under Profile → Export Mnemonic on "
                   "the device that made it.");
         EXPECT_FALSE(r.model->backup().has_value());
         EXPECT_EQ(r.foldersLeft(), 0u);
       }},
      {"with the leftover, the refusal names the button for another identity", 2,
       [](PhraseBackupRig& r) {
         r.press(Control::restoreFromBackup);
         BackupSpec spec;
         spec.sealWith = testing::kOtherPhrase;
         r.pick(r.write(spec, "theirs.qmbackup"));
         // Nobody typed a phrase on this path, so the text speaks of the identity on the device
         // and names the button that leads to typing another.
         EXPECT_EQ(r.model->backupError(),
                   "This backup does not open with the identity on this device. It may be another identity's: "
                   "choose Use a different identity phrase and enter that one.");
         EXPECT_EQ(r.openedWith.back(), testing::kPhrase);
         EXPECT_EQ(r.foldersLeft(), 0u);
       }},
      {"an unsealed archive opens without the phrase, marked as the older form", 0,
       [](PhraseBackupRig& r) {
         // Any valid phrase will do here, since an archive without a seal is not tied to one.
         r.toBackupTyped(testing::kOtherPhrase);
         BackupSpec spec;
         spec.sealWith.reset();
         r.pick(r.write(spec, "old.zip"));
         ASSERT_TRUE(r.model->backup().has_value());
         EXPECT_FALSE(r.model->backup()->sealed);
         EXPECT_FALSE(r.model->backupError().has_value());
         EXPECT_TRUE(r.choices.empty());
         r.press(Control::restore);
         ASSERT_EQ(r.choices.size(), 1u);
         // The choice names the file the user picked, not the unpacked copy.
         EXPECT_EQ(r.choices[0].backupPath, (std::filesystem::path(r.dir.path()) / "old.zip").string());
       }},
      {"a check that fails with an error keeps the field as typed", 0,
       [](PhraseBackupRig& r) {
         r.scriptChecks = true;
         // The table's loop has already made a model; it is made again so that the new one runs
         // with scripted checks.
         r.make(0);
         r.toPhrase();
         // The blank in front and the line break behind would vanish in normalising, so finding
         // them afterwards proves the field was left untouched.
         const std::string typed = std::string(" ") + testing::kPhrase + "\n";
         r.type(typed);
         r.press(Control::continuePhrase);
         ASSERT_TRUE(r.model->checking());
         EXPECT_FALSE(r.model->enabled(Control::continuePhrase));
         r.validateAnswer->completeError(
             std::make_exception_ptr(NamedError("Exception", "Failed to validate mnemonic: no word list")));
         r.loop->runUntilIdle();
         EXPECT_FALSE(r.model->checking());
         EXPECT_EQ(r.model->phraseText(), typed);
         ASSERT_TRUE(r.model->phraseError().has_value());
         // The error text must not repeat any of the secret phrase; "abandon" is the word that
         // makes up eleven of its twelve.
         EXPECT_EQ(r.model->phraseError()->find("abandon"), std::string::npos);
         EXPECT_EQ(r.model->step(), Step::phrase);
       }},
      {"a key derivation that fails keeps the field as typed", 0,
       [](PhraseBackupRig& r) {
         // The phrase itself is valid, and the failure comes in the later step that derives the
         // key. The phrase must then not count as accepted, or the flow could go on without an
         // identity.
         r.deriveFailure = std::make_exception_ptr(FormatError("not UTF-8"));
         r.make(0);
         r.toPhrase();
         r.type(testing::kPhrase);
         r.press(Control::continuePhrase);
         EXPECT_FALSE(r.model->checking());
         EXPECT_EQ(r.model->phraseText(), testing::kPhrase);
         EXPECT_TRUE(r.model->phraseError().has_value());
         EXPECT_FALSE(r.model->hasAcceptedPhrase());
         EXPECT_EQ(r.model->step(), Step::phrase);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case gives it its own folder and loop, so the folder counts and recorded
    // choices start from nothing.
    PhraseBackupRig rig;
    rig.make(c.leftoverCount);
    // A failed ASSERT inside a case returns from its lambda alone, so the remaining cases still
    // run.
    c.run(rig);
  }
}

TEST(WelcomePhraseAndBackup, TheBackupsDateIsWrittenInLocalTime) {
  PhraseBackupRig rig;
  rig.make(0);
  rig.toBackupTyped();
  rig.pick(rig.write(BackupSpec{}, "dated.qmbackup"));
  ASSERT_TRUE(rig.model->backup().has_value());
  const l10n::Catalogue en = *l10n::catalogueNamed("en");
  const l10n::Formats formats("en", l10n::Locale{"en", "", ""}, en);
  // The expected text is worked out through the same parse and toLocal(), not written out, so the
  // test holds in whatever time zone the machine uses.
  EXPECT_EQ(backupMadeText(en, formats, *rig.model->backup()),
            "Made " + formats.dateTime(DateTime::parse("2025-03-07T09:05:01.000").toLocal()));
}

}  // namespace
}  // namespace qm::ui
