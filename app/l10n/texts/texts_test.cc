/*
 * Holds the text functions to their exact English wording and, where the language matters, to
 * other catalogues. Most tests build small fact objects, call the function under test while
 * filling a table of rows, and let expectRows compare them. For languages other than English the
 * expected text is mostly composed from that language's own messages, so a changed translation
 * does not break the test but a wrong choice of message does. No state passes between tests;
 * inside StartupTextsFollowTheLanguage the order of the steps matters, because the language is
 * resolved halfway.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/l10n/formats.h"
#include "app/l10n/texts/catalogue_startup_texts.h"
#include "app/l10n/texts/desktop_text.h"
#include "app/l10n/texts/identity_text.h"
#include "app/l10n/texts/payment_text.h"
#include "app/l10n/texts/settings_text.h"
#include "app/l10n/texts/status_text.h"
#include "app/l10n/texts/trust_safety_text.h"
#include "app/l10n/texts/wallet_screen_text.h"
#include "app/l10n/texts/wallet_setup_text.h"
#include "app/l10n/texts/wallet_text.h"
#include "app/services/payment_key_text.h"

namespace qm::l10n::testing {
namespace {

// One comparison. Both texts are computed while the table is being built, so every call in a table
// has run before the first row is compared; `name` only labels a failure.
struct Row {
  const char* name;
  std::string got;
  std::string expected;
};

void expectRows(std::initializer_list<Row> rows) {
  // EXPECT_EQ rather than ASSERT_EQ lets the remaining rows run after a mismatch, so one run shows
  // all the wrong texts.
  for (const Row& r : rows) EXPECT_EQ(r.got, r.expected) << r.name;
}

Catalogue english() { return lookupCatalogue(Locale::parse("en")); }
// Language tag, locale and words all name English, so grouped numbers such as 1,500 and the words
// around them agree.
Formats englishFormats() { return Formats("en", Locale::parse("en"), english()); }

TEST(StatusText, HeaderLinesAndRestores) {
  const Catalogue en = english();
  const Formats f = englishFormats();
  // Only the source and the progress are set, as the status line reads no heights in this case.
  app::HeaderSyncFacts peers;
  peers.headerSource = app::HeaderSource::peers;
  peers.overallProgress = 0.999;
  app::HeaderSyncFacts ahead;
  // Own headers stand ten above the best height, the case in which the blocks to go would come out
  // negative.
  ahead.headerSource = app::HeaderSource::peers;
  ahead.bestHeight = 800'000;
  ahead.headerHeight = 800'010;
  ahead.peerCount = 1;
  // Copied from `ahead`, so the source and the best height of 800,000 stay: 800,000 - 799,000
  // gives the 1,000 to go.
  app::HeaderSyncFacts behind = ahead;
  behind.headerHeight = 799'000;
  behind.peerCount = 3;
  behind.headerServiceFailed = true;
  // 150 minutes is two and a half hours, read as "about 2.5 h".
  behind.timeLeft = Duration::minutes(150);
  // Differs from `behind` by one flag only. The failed service and the time left are still set, so
  // the short "Block 799,000 · 3 peers" shows that syncComplete leaves them out.
  app::HeaderSyncFacts synced = behind;
  synced.syncComplete = true;
  app::HeaderSyncFacts cdn;
  cdn.headerSource = app::HeaderSource::cdn;
  cdn.isIndeterminate = true;
  // The service total alone selects the detail line here; the best height and the peer count are
  // left at their defaults.
  app::HeaderSyncFacts download = cdn;
  download.serviceDone = 1'500;
  download.serviceTotal = 800'000;
  // All defaults: the rows below show that this means waiting for peers, with no peer and no best
  // height.
  app::HeaderSyncFacts noPeers;
  // With peers but still no best height, the detail changes from the lack of peers to the lack of
  // a tip.
  app::HeaderSyncFacts noTip;
  noTip.peerCount = 2;
  // Nothing restored: the profile and the sends to deliver drop out, while payments and contacts
  // are still listed as 0.
  app::RestoreReport bare;
  app::RestoreReport full;
  full.profile = true;
  full.wallets = {"a", "b"};
  full.payments = 1;
  full.contacts = 3;
  full.sendsToDeliver = 1;
  expectRows({
      {"0.999 from peers is floored", headerStatusText(en, peers), "Syncing headers 99%"},
      {"synced", headerStatusText(en, synced), "Synced"},
      {"waiting", headerStatusText(en, noPeers), "Waiting for Bitcoin peers"},
      {"cdn indeterminate", headerStatusText(en, cdn), "Downloading headers…"},
      {"ahead: nothing to go", headerDetailText(en, f, ahead), "800,010 of 800,000 · 0 to go · from 1 peer"},
      {"behind with every piece", headerDetailText(en, f, behind),
       "Header service failed · 799,000 of 800,000 · 1,000 to go · from 3 peers · about 2.5 h left"},
      {"synced detail", headerDetailText(en, f, synced), "Block 799,000 · 3 peers"},
      {"service download", headerDetailText(en, f, download), "1,500 of 800,000 headers from the header service"},
      {"no peers", headerDetailText(en, f, noPeers), "No Bitcoin peers connected yet"},
      {"no tip", headerDetailText(en, f, noTip), "Peers have not reported the chain tip yet"},
      {"an empty restore lists payments and contacts", restoreBackText(en, bare), "Back: 0 payments, 0 contacts."},
      {"a full restore", restoreBackText(en, full),
       "Back: your profile, 2 wallets, 1 payment, 3 contacts, 1 sent payment to deliver again."},
      {"backup done", backupStepText(en, app::BackupStep::done), "Backup complete"},
  });
}

// Pins the separator and the order of the items, not the translations: the expected sentence is
// put together from the same language's messages. A separator fixed in the code would fail for a
// language that has another one.
TEST(StatusText, ListsUseTheLanguagesSeparator) {
  app::RestoreReport bare;
  for (const char* language : {"ar", "ja", "zh", "en"}) {
    // The same object serves as the catalogue argument of restoreBackText and as the source of the
    // expected pieces, so both sides speak one language.
    const AppLocalizations l10n(lookupCatalogue(Locale::parse(language)));
    EXPECT_EQ(restoreBackText(l10n, bare),
              l10n.restoreBack(l10n.restoreItemPayments(0) + l10n.listSeparator() + l10n.restoreItemContacts(0)))
        << language;
  }
}

// One table checks two sources of the same wording, the catalogue's English and the built-in
// start-up defaults.
TEST(StatusText, StartupSteps) {
  const struct {
    app::StartupStep step;
    const char* text;
  } cases[] = {
      {app::StartupStep::starting, "Starting"},
      {app::StartupStep::openingVault, "Opening your vault"},
      {app::StartupStep::restoringBackup, "Restoring your backup"},
      {app::StartupStep::openingInbox, "Opening your inbox"},
      {app::StartupStep::startingWallet, "Starting the wallet"},
      {app::StartupStep::connecting, "Connecting to the network"},
      {app::StartupStep::settingUpPayments, "Setting up payments"},
      {app::StartupStep::settingUpEncryption, "Setting up encryption"},
  };
  // Made without any catalogue, so its words are held apart from the catalogue's. Rewording a step
  // in one place alone fails in the loop below.
  const app::StartupTexts defaults;
  for (const auto& c : cases) {
    EXPECT_EQ(startupStepText(english(), c.step), c.text) << app::startupStepName(c.step);
    // The start-up's English defaults are the catalogue's English texts.
    EXPECT_EQ(defaults.step(c.step), c.text) << app::startupStepName(c.step);
  }
}

// Shows that one texts object changes its language when the locale does. It has to be made before
// the locale is resolved, or the change would not be seen.
TEST(StatusText, StartupTextsFollowTheLanguage) {
  // The callback already offers Spanish, but the checks that follow expect English until
  // resolveCurrent has run.
  AppLocale locale(nullptr, [] { return std::vector<std::string>{"es-ES"}; });
  const auto texts = app::catalogueStartupTexts(locale);
  const app::AppError noWallet(app::ErrorCode::walletNone);
  EXPECT_EQ(texts->step(app::StartupStep::starting), "Starting");
  EXPECT_EQ(texts->errorText(noWallet), appErrorText(english(), noWallet));
  // The raw code name must not reach the reader in place of a sentence.
  EXPECT_NE(texts->errorText(noWallet), "walletNone");
  // From here on the locale is Spanish. The English checks have to stay above this line and the
  // Spanish ones below it.
  locale.resolveCurrent();
  const Catalogue spanish = lookupCatalogue(Locale::parse("es"));
  EXPECT_EQ(texts->step(app::StartupStep::starting), startupStepText(spanish, app::StartupStep::starting));
  // Without this check the comparison above would also pass if the Spanish lookup gave back
  // English words.
  EXPECT_NE(texts->step(app::StartupStep::starting), "Starting");
  EXPECT_EQ(texts->errorText(noWallet), appErrorText(spanish, noWallet));
}

TEST(WalletText, NamesHintsAndOutputs) {
  const Catalogue en = english();
  const Formats f = englishFormats();
  // Sets the script type and the ownership only. With no details of a multisig in it, a P2MS
  // output is expected to read plainly as "To (Multisig)".
  const auto output = [](const char* type, bool own) {
    app::TxOutput o;
    o.scriptType = type;
    o.isOwn = own;
    return o;
  };
  // The two failures differ in their code: hostUnreachable has a sentence of its own, which is
  // added after "The scan did not finish."
  app::AddressScanOutcome failed;
  failed.error = app::AppError(app::ErrorCode::hostUnreachable);
  app::AddressScanOutcome failedPlain;
  // The detail "socket" must not show: for the code `unknown` the expected text stops after the
  // first sentence.
  failedPlain.error = app::AppError(app::ErrorCode::unknown, {}, "socket");
  app::AddressScanOutcome found;
  found.received["a"] = BigInt(1'500);
  expectRows({
      {"mainnet", networkText(en, "main"), "Mainnet"},
      {"regtest", networkText(en, "regtest"), "Regtest"},
      {"anything else", networkText(en, "test"), "Testnet"},
      {"automatic hint names 1,000 sats", receiveSplitText(en, f, app::ReceiveSplit::automatic, true),
       "2 to 5 parts of natural-looking amounts, chosen for each payment. Each part is at least 1,000 sats."},
      {"three parts hint", receiveSplitText(en, f, app::ReceiveSplit::three, true),
       "Each payment arrives in 3 parts of at least 1,000 sats, when it is large enough."},
      {"off", receiveSplitText(en, f, app::ReceiveSplit::off), "Off"},
      {"agent", walletKindText(en, app::WalletKind::agent), "Agent"},
      {"P2MS without details", outputTypeText(en, output("P2MS", false)), "To (Multisig)"},
      {"an unknown type as it is", outputTypeText(en, output("nonStandard", false)), "To (nonStandard)"},
      {"p2pkh in capitals", outputTypeText(en, output("p2pkh", true)), "To wallet (P2PKH)"},
      {"scan failed with a code", addressScanText(en, f, failed),
       "The scan did not finish. The server could not be reached. Check the connection and try again."},
      {"scan failed without a code", addressScanText(en, f, failedPlain), "The scan did not finish."},
      {"scan found", addressScanText(en, f, found), "Found 1,500 sats. It is in this wallet now."},
      {"custom path, joined after its /", derivationPathLabel(en, {std::nullopt, "m/7"}), "Custom: m/\u20607"},
      {"custom from seed", derivationPathHint(en, {std::nullopt, "m/7"}, true), "Applied to the seed."},
  });
}

// Where a label is optional, value_or("none") turns its absence into a text that a row can
// compare. The "HD" row shows that type texts are matched with their case: "hd" has a label, "HD"
// has none.
TEST(WalletScreenText, Labels) {
  const Catalogue en = english();
  expectRows({
      {"warning reads orphaned", transactionStatusText(en, app::TransactionStatus::warning), "Orphaned"},
      {"on network", transactionStatusText(en, app::TransactionStatus::onNetwork), "On network"},
      {"coin without confirmation", coinStatusText(en, 0), "On the network"},
      {"coin confirmed", coinStatusText(en, 1), "Confirmed"},
      {"xpub is watch-only", walletTypeText(en, "xpub").value_or("none"), "Watch-only wallet"},
      {"wif", walletTypeText(en, "wif").value_or("none"), "Single-key wallet"},
      {"an unknown type has no label", walletTypeText(en, "HD").value_or("none"), "none"},
  });
}

// Covers the banners, the import lines and the longer restore sentence, which also counts payment
// keys.
TEST(WalletSetupText, BannersImportsAndRestores) {
  const Catalogue en = english();
  // ledgerEntries is what the sentence counts as payment keys, so 1 gives "1 payment key". The
  // contacts are left unset and still appear as 0.
  app::RestoreReport report;
  report.profile = true;
  report.payments = 2;
  report.ledgerEntries = 1;
  expectRows({
      {"creating banner", networkBannerTitle(en, app::NetworkBannerAction::creating, "main"), "Creating on Mainnet"},
      {"importing banner", networkBannerTitle(en, app::NetworkBannerAction::importing, "test"), "Importing on Testnet"},
      {"banner text form", wallet::enumText(app::NetworkBannerAction::importing), "NetworkBannerAction.importing"},
      {"from a WIF key", importSourceLine(en, app::WalletImportSource::wif, "main"), "Mainnet · from a WIF key"},
      {"up to date", importOutcomeTitle(en, app::ImportOutcome::upToDate), "Wallet Up To Date"},
      {"restore done", restoreDoneText(en, report),
       "Back: your profile, 2 payments, 1 payment key, 0 contacts (what was already here was kept)."},
  });
}

// The desktop texts have rules of their own: an amount loses its sign, so -2,500 reads "2,500
// sats", and "xpriv" is passed through as it is, where walletTypeText has a label for it.
TEST(DesktopText, AmountsAndTypes) {
  const Catalogue en = english();
  expectRows({
      {"desktop sats are absolute", desktopSats(englishFormats(), BigInt(-2'500)), "2,500 sats"},
      {"one sat", desktopSats(englishFormats(), BigInt(1)), "1 sat"},
      {"hd", desktopWalletTypeText(en, "hd"), "HD"},
      {"desktop xpriv as it is", desktopWalletTypeText(en, "xpriv"), "xpriv"},
      {"desktop xpub", desktopWalletTypeText(en, "xpub"), "Watch-only"},
  });
}

// The count given with NukeDone::keys is that of the encryption keys alone. At 0 the sentence
// names just the identity key; at 2 it adds "and 2 encryption keys".
TEST(IdentityText, StepsProblemsAndResults) {
  const Catalogue en = english();
  expectRows({
      {"auditing", nukeStepText(en, app::NukeStep::auditing), "Checking the remaining identities…"},
      {"delete without detail", nukeProblemText(en, {app::NukeProblemKind::deleteDocuments, "", ""}), "Could not delete: "},
      {"orphaned identity", nukeProblemText(en, {app::NukeProblemKind::orphanedIdentity, "12D3", ""}),
       "Identity 12D3 has no data file"},
      {"keys with 0", nukeDoneText(en, {app::NukeDone::keys, 0}), "Deleted the identity key"},
      {"keys with 2", nukeDoneText(en, {app::NukeDone::keys, 2}), "Deleted the identity key and 2 encryption keys"},
      {"one mailbox", nukeDoneText(en, {app::NukeDone::mailboxes, 1}), "Deleted 1 remote mailbox"},
  });
}

// A derivation path given to a sentence arrives isolated left to right in
// Arabic and Urdu (a trailing prime would otherwise move to the path's other
// end) and joined after each "/" so that no line breaks in it; a file's path
// arrives isolated left to right in every language, a left-to-right mark
// after each "/" (folder names written right to left would otherwise trade
// places); neither keeps bidirectional controls of its own.
TEST(PathArguments, ArriveIsolatedLeftToRight) {
  // `text` is a plain function pointer, so the lambdas in the table must capture nothing; the
  // catalogue reaches them as their argument.
  struct Case {
    const char* name;
    std::string (*text)(const Catalogue&);
    const char* en;  // the argument as it stands in the English text
    const char* rtl;  // in the Arabic and Urdu ones
  };
  // The inputs carry stray controls, U+202E (right-to-left override) in the typed path and U+2067
  // (right-to-left isolate) in the file list, and the expected texts have neither. U+2066 and
  // U+2069 open and close the left-to-right isolate, U+2060 joins, and U+200E is the left-to-right
  // mark.
  const Case cases[] = {
      {"a typed path's name",
       [](const Catalogue& l10n) { return derivationPathLabel(l10n, {std::nullopt, "m/44'/\u202e7'"}); },
       "m/\u206044'/\u20607'", "\u2066m/\u206044'/\u20607'\u2069"},
      {"a step out of range",
       [](const Catalogue& l10n) {
         // 2147483648 is 2^31, one more than the largest index a path step can have before its
         // prime.
         return appErrorText(l10n, app::AppError(app::ErrorCode::derivationPathIndexRange, {{"index", "2147483648'"}}));
       },
       "2147483648'", "\u20662147483648'\u2069"},
      {"documents not deleted",
       [](const Catalogue& l10n) {
         // A file list is isolated in English too, which is why both expected texts of this case
         // are the same.
         return nukeProblemText(l10n, {app::NukeProblemKind::deleteDocuments, "profile/a.json, \u2067b.json", ""});
       },
       "\u2066profile/\u200ea.json, b.json\u2069", "\u2066profile/\u200ea.json, b.json\u2069"},
  };
  for (const Case& c : cases) {
    for (const char* language : {"en", "ar", "ur"}) {
      const std::string text = c.text(lookupCatalogue(Locale::parse(language)));
      const bool english = std::string_view(language) == "en";
      // Searches for the argument instead of comparing the whole sentence, so the translated words
      // around it can change freely.
      EXPECT_NE(text.find(english ? c.en : c.rtl), std::string::npos) << c.name << " " << language << ": " << text;
      // Read from the expected text itself. The path and the index have no isolate in English, so
      // there the sentence must hold no U+2066 at all; the file list has one and skips that check.
      const bool isolatedInEnglish = std::string_view(c.en).find("\u2066") != std::string_view::npos;
      if (english && !isolatedInEnglish) EXPECT_EQ(text.find("\u2066"), std::string::npos) << c.name << ": " << text;
    }
  }
}

// Runs the report and notice texts in English and in Japanese. The Japanese rows show that a name
// written right to left is isolated by itself, with the sentence left outside the isolate.
TEST(TrustSafetyText, ReasonsReportsAndNotices) {
  const Catalogue en = english();
  app::ReportMail note;
  note.kind = "message";
  note.targetName = "Ann";
  // Has no target name, so the text falls back to "A person".
  app::ReportMail person;
  person.kind = "person";
  // An Arabic name with a stray override of its own, reported from a
  // Japanese window.
  const Catalogue ja = *catalogueNamed("ja");
  app::ReportMail arabicNote;
  arabicNote.kind = "message";
  // Starts with U+202E, a right-to-left override that would reorder the text after it if it were
  // kept.
  arabicNote.targetName = "\u202E\u0645\u0631\u064A\u0645";
  app::ReportMail arabicPerson;
  arabicPerson.kind = "person";
  arabicPerson.targetName = arabicNote.targetName;
  // The same name without the override, between U+2068 (first strong isolate) and U+2069 (its
  // end).
  const std::string isolatedName = "\u2068\u0645\u0631\u064A\u0645\u2069";
  // Without a subject kind there is no line at all, which the table shows as "none".
  app::TrustSafetyNotice noKind;
  app::TrustSafetyNotice warning;
  warning.type = "warning";
  warning.subjectKind = "message";
  // A name is given here on purpose: the expected line is still "About: your payment note",
  // because a warning is worded before any name is looked at.
  warning.subjectTargetName = "Bob";
  app::TrustSafetyNotice reported;
  reported.type = "outcome";
  reported.subjectKind = "person";
  app::TrustSafetyNotice arabicNamed = reported;
  arabicNamed.subjectTargetName = arabicNote.targetName;
  // Only the kind differs from `arabicNamed`, so the two rows tell the note's sentence from the
  // person's for the same name.
  app::TrustSafetyNotice arabicNoteBy = arabicNamed;
  arabicNoteBy.subjectKind = "message";
  expectRows({
      {"child_safety", reportReasonWireText(en, "child_safety"), "Child sexual abuse or exploitation"},
      {"an unknown wire name", reportReasonWireText(en, "bogus"), "Something else"},
      {"a named note", reportedText(en, note), "A payment note from \u2068Ann\u2069"},
      {"a note named in Arabic, in Japanese: only the name isolated", reportedText(ja, arabicNote),
       AppLocalizations(ja).myReportsSubjectNote(isolatedName)},
      {"a person named in Arabic: the name alone, isolated", reportedText(ja, arabicPerson), isolatedName},
      {"an unnamed person", reportedText(en, person), "A person"},
      {"delivered chip", reportStageShortText(en, app::MyReportStage::delivered), "Delivered"},
      {"actioned chip", reportStageShortText(en, app::MyReportStage::actioned), "Action taken"},
      {"no subject kind", noticeAboutText(en, noKind).value_or("none"), "none"},
      {"a warning about a note", noticeAboutText(en, warning).value_or("none"), "About: your payment note"},
      {"the reported person", noticeAboutText(en, reported).value_or("none"), "About: the person you reported"},
      {"a notice about a person named in Arabic, in Japanese: only the name isolated",
       noticeAboutText(ja, arabicNamed).value_or("none"), AppLocalizations(ja).trustSafetyAboutPerson(isolatedName)},
      {"a notice about a note by a person named in Arabic", noticeAboutText(ja, arabicNoteBy).value_or("none"),
       AppLocalizations(ja).trustSafetyAboutNoteBy(isolatedName)},
  });
  EXPECT_EQ(app::reportReasonFromWire("child_safety"), app::ReportReason::child_safety);
  // The parser itself reports an unknown name as none; turning that into `other` is left to
  // reportReasonWireText.
  EXPECT_EQ(app::reportReasonFromWire("Spam"), std::nullopt);
}

// In networkMismatchText the first network is that of the code or key and the second the wallet's;
// the last argument chooses between "This code" and "This payment key". The caution is only
// searched for the network's name, so the rest of its wording is free to change.
TEST(PaymentText, NetworkWarnings) {
  const Catalogue en = english();
  expectRows({
      {"caution names regtest",
       bareKeyCautionText(en, "regtest").find("this wallet is on regtest") != std::string::npos ? "named" : "not named",
       "named"},
      {"code mismatch", networkMismatchText(en, "testnet", "mainnet", true),
       "This code is for testnet; this wallet is on mainnet. Paying it would send coins the other wallet never sees."},
      {"key mismatch", networkMismatchText(en, "mainnet", "testnet", false),
       "This payment key is for mainnet; this wallet is on testnet. Paying it would send coins the other wallet never "
       "sees."},
      {"network words", app::PaymentKeyText::networkName("main") + " " + app::PaymentKeyText::networkName("regtest") +
                            " " + app::PaymentKeyText::networkName("test"),
       "mainnet regtest testnet"},
  });
}

// The capital letter alone is enough to make "Private" read as unknown.
TEST(SettingsText, LegalAndMailboxWords) {
  const Catalogue en = english();
  expectRows({
      {"Private is unknown", mailboxTypeText(en, "Private"), "unknown"},
      {"claim", mailboxTypeText(en, "claim"), "claim"},
      {"privacy first", legalDocumentTitle(en, app::LegalDocumentKind::privacyPolicy), "Privacy Policy"},
      {"terms second", legalDocumentTitle(en, app::LegalDocumentKind::termsOfUse), "Terms of Use"},
  });
}

}  // namespace
}  // namespace qm::l10n::testing
