// The welcome flow's state machine on the virtual clock: every control of
// every step with its enabling condition, the back rule of each step, one
// answer at most, the start-fresh step and work that ends after the flow.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/l10n/app_localizations.h"
#include "app/models/app_error.h"
#include "app/ui/welcome/model/welcome_test_support.h"
#include "app/ui/welcome/model/welcome_texts.h"
#include "platform/log/errors.h"

namespace qm::ui {
namespace {

using testing::WelcomeRig;
using Step = WelcomeFlowModel::Step;
using Control = WelcomeFlowModel::Control;

// Steps are compared by name throughout the table tests, so a failed expectation prints a word
// such as "backup" in place of a bare enum value. The switch has no default on purpose of
// coverage: a compiler that warns about unhandled enumerators will point here when a step is
// added.
const char* stepName(Step step) {
  switch (step) {
    case Step::reinstall: return "reinstall";
    case Step::startFresh: return "startFresh";
    case Step::welcome: return "welcome";
    case Step::phrase: return "phrase";
    case Step::backup: return "backup";
    case Step::noBackup: return "noBackup";
    case Step::password: return "password";
  }
  // Reached only for a value that matches none of the cases above, since each of them returns.
  return "?";
}

// One row per control and situation. A row brings a new rig to the situation, asks whether the
// control is enabled, presses it whatever the answer was, then looks at the step and at the row's
// own check.
TEST(WelcomeFlowModel, EveryControlRunsOnlyWhenItsConditionHolds) {
  struct Case {
    const char* name;
    std::int64_t leftoverCount;
    // Runs after the model has been made with leftoverCount. A nullptr row gives an empty
    // function, which the loop tests before calling, because calling an empty std::function
    // throws.
    std::function<void(WelcomeRig&)> setUp;
    Control control;
    bool enabled;
    // The step expected after the press. For a disabled control it is the step the setup ended on,
    // so the row also shows that the press moved nothing.
    Step after;
    // What else must hold after the press (none: nothing more).
    std::function<void(WelcomeRig&)> check;
  };
  // Builds a check on the total number of choices, those made by the setup included: handedOver(1)
  // after a setup that already finished once means the press under test added none. The inner
  // lambda copies n because it outlives the call that made it.
  const auto handedOver = [](int n) { return [n](WelcomeRig& r) { EXPECT_EQ(r.choices.size(), std::size_t(n)); }; };
  const auto agree = [](WelcomeRig& r) { r.model->setAgreed(true); };
  const Case cases[] = {
      {"create, terms not agreed", 0, nullptr, Control::create, false, Step::welcome, handedOver(0)},
      {"create, agreed", 0, agree, Control::create, true, Step::welcome,
       [](WelcomeRig& r) {
         // ASSERT here returns from this lambda only, and it guards the indexing below: with no
         // choice handed over, choices[0] would read past the end. The loop then goes on to the
         // next row.
         ASSERT_EQ(r.choices.size(), 1u);
         EXPECT_FALSE(r.choices[0].phrase.has_value());
         EXPECT_FALSE(r.choices[0].backupPath.has_value());
         EXPECT_TRUE(r.choices[0].walletsWithoutKeys.empty());
         EXPECT_TRUE(r.model->busy());
       }},
      {"create, busy after a choice", 0,
       [](WelcomeRig& r) {
         // The terms stay agreed, so being busy with the first choice is the one thing that can
         // turn the control off here.
         r.model->setAgreed(true);
         r.press(Control::create);
       },
       Control::create, false, Step::welcome, handedOver(1)},
      {"restore existing, terms not agreed", 0, nullptr, Control::restoreExisting, false, Step::welcome, nullptr},
      {"restore existing, agreed", 0, agree, Control::restoreExisting, true, Step::phrase, nullptr},
      {"restore from a backup", 3, nullptr, Control::restoreFromBackup, true, Step::backup,
       [](WelcomeRig& r) {
         EXPECT_TRUE(r.model->withLeftover());
         // The expected key is derived from kPhrase, although nothing was typed: the leftover
         // identity in the rig is the one that phrase gives, and restoring from a backup accepts
         // it straight away.
         EXPECT_EQ(r.model->acceptedPublicKey(), WelcomeRig::account(*r.loop, testing::kPhrase)->publicKey());
       }},
      {"continue without a backup", 3, nullptr, Control::continueWithoutBackup, true, Step::noBackup,
       [](WelcomeRig& r) { EXPECT_TRUE(r.model->withLeftover()); }},
      {"start fresh", 3, nullptr, Control::startFresh, true, Step::startFresh, nullptr},
      {"keep them", 3, [](WelcomeRig& r) { r.press(Control::startFresh); }, Control::keepThem, true,
       Step::reinstall, nullptr},
      {"the start-fresh back arrow", 3, [](WelcomeRig& r) { r.press(Control::startFresh); },
       Control::startFreshBack, true, Step::reinstall, nullptr},
      {"keep them while deleting", 3,
       [](WelcomeRig& r) {
         // Holding the deletion leaves it unanswered, so the row's own press arrives while it is
         // still running. Without the hold the flow would already have reached the welcome step,
         // as the "delete and start fresh" row shows.
         r.holdStartFresh = true;
         r.press(Control::startFresh);
         r.press(Control::deleteAndStartFresh);
       },
       Control::keepThem, false, Step::startFresh, nullptr},
      {"delete while deleting", 3,
       [](WelcomeRig& r) {
         r.holdStartFresh = true;
         r.press(Control::startFresh);
         r.press(Control::deleteAndStartFresh);
       },
       Control::deleteAndStartFresh, false, Step::startFresh,
       [](WelcomeRig& r) { EXPECT_EQ(r.startFreshCalls, 1); }},
      {"delete and start fresh", 3, [](WelcomeRig& r) { r.press(Control::startFresh); },
       Control::deleteAndStartFresh, true, Step::welcome,
       [](WelcomeRig& r) {
         EXPECT_EQ(r.startFreshCalls, 1);
         EXPECT_FALSE(r.model->hasLeftover());
       }},
      {"continue with a valid phrase", 0,
       [](WelcomeRig& r) {
         r.toPhrase();
         r.type(testing::kPhrase);
       },
       Control::continuePhrase, true, Step::backup, nullptr},
      {"continue while checking", 0,
       [](WelcomeRig& r) {
         // The loop has already made a model by the time the setup runs, so the setup makes
         // another one after switching to scripted checks. The check then waits for an answer and
         // the second press finds it pending.
         r.scriptChecks = true;
         r.make(0);
         r.toPhrase();
         r.type(testing::kPhrase);
         r.press(Control::continuePhrase);
       },
       Control::continuePhrase, false, Step::phrase,
       [](WelcomeRig& r) { EXPECT_EQ(r.checked.size(), 1u); }},
      {"restore with no backup opened", 0, [](WelcomeRig& r) { r.toBackupTyped(); }, Control::restore, false,
       Step::backup, handedOver(0)},
      {"restore with a backup opened", 0,
       [](WelcomeRig& r) {
         r.toBackupTyped();
         r.openScripted();
       },
       Control::restore, true, Step::backup,
       [](WelcomeRig& r) {
         ASSERT_EQ(r.choices.size(), 1u);
         // The phrase is turned back into text for the comparison. The optional is dereferenced
         // without a test of its own, so a choice without a phrase would break this check instead
         // of failing it neatly.
         EXPECT_EQ(testing::text(*r.choices[0].phrase), testing::kPhrase);
         // The choice carries the path of the backup file itself, not of the restore_1 directory,
         // which must be gone once the choice is made.
         EXPECT_EQ(r.choices[0].backupPath, (std::filesystem::path(r.dir.path()) / "mine.qmbackup").string());
         EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(r.dir.path()) / "restore_1"));
       }},
      {"restore after the choice", 0,
       [](WelcomeRig& r) {
         r.toBackupTyped();
         r.openScripted();
         r.press(Control::restore);
       },
       Control::restore, false, Step::backup, handedOver(1)},
      {"I don't have a backup", 0, [](WelcomeRig& r) { r.toBackupTyped(); }, Control::noBackup, true,
       Step::noBackup, nullptr},
      {"a different identity phrase, leftover in use", 3,
       [](WelcomeRig& r) {
         r.press(Control::restoreFromBackup);
         r.openScripted();
       },
       Control::otherIdentity, true, Step::phrase,
       [](WelcomeRig& r) {
         // Turning to another identity drops what belonged to the kept one: the field is empty, no
         // phrase counts as accepted, and the opened backup is closed along with its directory.
         EXPECT_EQ(r.model->phraseText(), "");
         EXPECT_FALSE(r.model->hasAcceptedPhrase());
         EXPECT_FALSE(r.model->backup().has_value());
         EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(r.dir.path()) / "restore_1"));
       }},
      {"a different identity phrase, typed phrase", 0, [](WelcomeRig& r) { r.toBackupTyped(); },
       Control::otherIdentity, false, Step::backup,
       [](WelcomeRig& r) { EXPECT_FALSE(r.model->shown(Control::otherIdentity)); }},
      {"look for a backup", 0,
       [](WelcomeRig& r) {
         r.toBackupTyped();
         r.press(Control::noBackup);
       },
       Control::lookForBackup, true, Step::backup, nullptr},
      {"look for a backup while busy", 3,
       [](WelcomeRig& r) {
         // Being busy does not block this control: the step still moves from noBackup to backup,
         // while the choice already handed over stays the only one.
         r.press(Control::continueWithoutBackup);
         r.press(Control::continueWithout);
       },
       Control::lookForBackup, true, Step::backup, handedOver(1)},
      {"continue without", 3, [](WelcomeRig& r) { r.press(Control::continueWithoutBackup); },
       Control::continueWithout, true, Step::noBackup,
       [](WelcomeRig& r) {
         ASSERT_EQ(r.choices.size(), 1u);
         EXPECT_EQ(testing::text(*r.choices[0].phrase), testing::kPhrase);
         EXPECT_FALSE(r.choices[0].backupPath.has_value());
         EXPECT_TRUE(r.choices[0].walletsWithoutKeys.empty());
       }},
      {"continue without while busy", 3,
       [](WelcomeRig& r) {
         r.press(Control::continueWithoutBackup);
         r.press(Control::continueWithout);
       },
       Control::continueWithout, false, Step::noBackup, handedOver(1)},
  };
  // Every row gets its own rig and model, so rows share no state and can be reordered or removed
  // freely. The trace adds the row's name to any failure inside the body.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WelcomeRig rig;
    rig.make(c.leftoverCount);
    if (c.setUp) c.setUp(rig);
    // Asked before the press, because the press can change the very condition: create is enabled
    // once the terms are agreed, and disabled again as soon as it has run.
    EXPECT_EQ(rig.model->enabled(c.control), c.enabled);
    rig.press(c.control);
    // One side has to be a std::string. With two const char pointers EXPECT_EQ would compare
    // addresses and not the characters.
    EXPECT_EQ(stepName(rig.model->step()), std::string(stepName(c.after)));
    if (c.check) c.check(rig);
  }
}

// The target of a back request depends on the step and also on how the flow got there: whether a
// leftover is still present, and whether the accepted phrase is the leftover's or another one.
TEST(WelcomeFlowModel, BackFollowsTheRuleOfEachStep) {
  struct Case {
    const char* name;
    std::int64_t leftoverCount;
    std::function<void(WelcomeRig&)> setUp;
    Step from;
    Step to;
  };
  // Brings a flow that began with a leftover to the welcome step with the leftover deleted. Rows
  // using it expect the same back targets as rows that had no leftover at all.
  const auto freshStart = [](WelcomeRig& r) {
    r.press(Control::startFresh);
    r.press(Control::deleteAndStartFresh);
  };
  const Case cases[] = {
      {"welcome stays", 0, nullptr, Step::welcome, Step::welcome},
      {"reinstall stays", 2, nullptr, Step::reinstall, Step::reinstall},
      {"start fresh to reinstall", 2, [](WelcomeRig& r) { r.press(Control::startFresh); }, Step::startFresh,
       Step::reinstall},
      {"phrase to welcome without a leftover", 0, [](WelcomeRig& r) { r.toPhrase(); }, Step::phrase, Step::welcome},
      {"phrase to reinstall with a leftover", 2,
       [](WelcomeRig& r) {
         // Without a leftover the phrase step is reached from welcome; with one it is reached from
         // the backup step by asking for a different identity, and back then goes to reinstall,
         // not to the backup step.
         r.press(Control::restoreFromBackup);
         r.press(Control::otherIdentity);
       },
       Step::phrase, Step::reinstall},
      {"phrase to welcome after a start fresh", 2,
       [&](WelcomeRig& r) {
         freshStart(r);
         r.toPhrase();
       },
       Step::phrase, Step::welcome},
      {"backup to phrase without a leftover", 0, [](WelcomeRig& r) { r.toBackupTyped(); }, Step::backup,
       Step::phrase},
      {"backup to reinstall with the leftover in use", 2, [](WelcomeRig& r) { r.press(Control::restoreFromBackup); },
       Step::backup, Step::reinstall},
      {"backup to phrase with a leftover and another phrase", 2,
       [](WelcomeRig& r) {
         r.press(Control::restoreFromBackup);
         r.press(Control::otherIdentity);
         // The flow is already on the phrase step here, while other rows call the same helper from
         // the welcome step, so it has to work from both.
         r.toBackupTyped(testing::kOtherPhrase);
       },
       Step::backup, Step::phrase},
      {"backup to phrase after a start fresh", 2,
       [&](WelcomeRig& r) {
         freshStart(r);
         r.toBackupTyped(testing::kPhrase);
       },
       Step::backup, Step::phrase},
      {"no backup to backup", 0,
       [](WelcomeRig& r) {
         r.toBackupTyped();
         r.press(Control::noBackup);
       },
       Step::noBackup, Step::backup},
      {"no backup to backup with a leftover", 2, [](WelcomeRig& r) { r.press(Control::continueWithoutBackup); },
       Step::noBackup, Step::backup},
      {"welcome stays after a start fresh", 2, freshStart, Step::welcome, Step::welcome},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WelcomeRig rig;
    rig.make(c.leftoverCount);
    if (c.setUp) c.setUp(rig);
    // An ASSERT in the test body ends the whole test, later rows included. If the setup missed its
    // starting step, the result of back would say nothing about the rule.
    ASSERT_EQ(stepName(rig.model->step()), std::string(stepName(c.from)));
    rig.model->back();
    EXPECT_EQ(stepName(rig.model->step()), std::string(stepName(c.to)));
    // A back request never leaves the flow: twice more ends on a first step.
    rig.model->back();
    // The longest way is from noBackup without a leftover: the first back gave backup, and these
    // three give phrase, welcome and welcome again, so a back on a first step is tried as well.
    rig.model->back();
    rig.model->back();
    const Step last = rig.model->step();
    // Either first step is accepted, since the rows mix flows with a leftover, which end on
    // reinstall, and flows without one or after a start fresh, which end on welcome.
    EXPECT_TRUE(last == Step::welcome || last == Step::reinstall) << stepName(last);
  }
}

// Start-up marks the phrase of a restored identity written down only when
// the person entered it, typed or pasted: the choice says which.
TEST(WelcomeFlowModel, TheChoiceSaysWhetherThePersonTypedThePhrase) {
  struct Case {
    const char* name;
    std::int64_t leftoverCount;
    // Must be set in every row, because the loop calls it without testing for an empty function.
    // Each path has to end with exactly one choice handed over.
    std::function<void(WelcomeRig&)> path;
    const char* phrase;  // null: a new identity
    bool typed;
  };
  const Case cases[] = {
      {"a typed phrase and its backup", 0,
       [](WelcomeRig& r) {
         r.toBackupTyped();
         r.openScripted();
         r.press(Control::restore);
       },
       testing::kPhrase, true},
      {"a typed phrase without a backup", 0,
       [](WelcomeRig& r) {
         r.toBackupTyped();
         r.press(Control::noBackup);
         r.press(Control::continueWithout);
       },
       testing::kPhrase, true},
      {"a pasted phrase without a backup", 0,
       [](WelcomeRig& r) {
         r.toPhrase();
         // Pasting goes step by step, as toBackupTyped would type the phrase. The clipboard must
         // be filled before the paste control is pressed.
         r.clipboardBackend->userCopies(testing::kPhrase);
         r.press(Control::paste);
         r.press(Control::continuePhrase);
         r.answerChecks(true);
         r.press(Control::noBackup);
         r.press(Control::continueWithout);
       },
       testing::kPhrase, true},
      {"the kept identity's backup", 2,
       [](WelcomeRig& r) {
         // The phrase of the kept identity comes from the leftover and nobody entered it, so the
         // choice holds a phrase and still says it was not typed.
         r.press(Control::restoreFromBackup);
         r.openScripted();
         r.press(Control::restore);
       },
       testing::kPhrase, false},
      {"the kept identity without a backup", 2,
       [](WelcomeRig& r) {
         r.press(Control::continueWithoutBackup);
         r.press(Control::continueWithout);
       },
       testing::kPhrase, false},
      {"another identity's phrase typed after the kept one", 2,
       [](WelcomeRig& r) {
         r.press(Control::restoreFromBackup);
         r.press(Control::otherIdentity);
         r.toBackupTyped(testing::kOtherPhrase);
         r.openScripted();
         r.press(Control::restore);
       },
       testing::kOtherPhrase, true},
      {"the kept identity's own phrase typed, then taken up from the reinstall step", 2,
       [](WelcomeRig& r) {
         r.press(Control::restoreFromBackup);
         r.press(Control::otherIdentity);
         r.toBackupTyped(testing::kPhrase);
         // One back is enough to reach the reinstall step: the typed phrase is the kept identity's
         // own, so the backup step treats the leftover as in use. The person did enter the phrase,
         // so the mark stays true although the kept identity is then taken up.
         r.model->back();
         r.press(Control::continueWithoutBackup);
         r.press(Control::continueWithout);
       },
       testing::kPhrase, true},
      {"another phrase typed, then the kept identity taken up instead", 2,
       [](WelcomeRig& r) {
         r.press(Control::restoreFromBackup);
         r.press(Control::otherIdentity);
         r.toBackupTyped(testing::kOtherPhrase);
         // With another identity's phrase two backs are needed, backup to phrase and phrase to
         // reinstall. Taking up the kept identity then replaces the typed phrase, and the typed
         // mark must go with it, or a phrase nobody entered would count as written down.
         r.model->back();
         r.model->back();
         r.press(Control::continueWithoutBackup);
         r.press(Control::continueWithout);
       },
       testing::kPhrase, false},
      {"a new vault", 0,
       [](WelcomeRig& r) {
         r.model->setAgreed(true);
         r.press(Control::create);
       },
       nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WelcomeRig rig;
    rig.make(c.leftoverCount);
    c.path(rig);
    ASSERT_EQ(rig.choices.size(), 1u);
    const app::FirstRunChoice& choice = rig.choices[0];
    // The null row is handled apart because a null pointer must not be compared with a string:
    // std::string would read through it.
    if (c.phrase == nullptr) {
      EXPECT_FALSE(choice.phrase.has_value());
    } else {
      ASSERT_TRUE(choice.phrase.has_value());
      EXPECT_EQ(testing::text(*choice.phrase), c.phrase);
    }
    EXPECT_EQ(choice.phraseTyped, c.typed);
  }
}

// Two ways lead back. The arrow is a control and obeys its enabling condition, while back() called
// on the model does not look at busy.
TEST(WelcomeFlowModel, TheTopBackArrowIsDisabledWhileBusyButABackRequestStillRuns) {
  WelcomeRig rig;
  rig.make(2);
  rig.press(Control::continueWithoutBackup);
  rig.press(Control::continueWithout);
  ASSERT_TRUE(rig.model->busy());
  EXPECT_FALSE(rig.model->enabled(Control::topBack));
  // The press on the disabled arrow must leave the step at noBackup. The direct call after it
  // moves to backup, which proves that the step itself had a way back.
  rig.press(Control::topBack);
  EXPECT_EQ(rig.model->step(), Step::noBackup);
  rig.model->back();
  EXPECT_EQ(rig.model->step(), Step::backup);
}

TEST(WelcomeFlowModel, ASecondFinishingPressHandsNothingMoreOver) {
  // Each finishing control pressed twice, and the others after it.
  const Control finishing[] = {Control::create, Control::continueWithout, Control::restore};
  for (Control first : finishing) {
    SCOPED_TRACE(static_cast<int>(first));
    WelcomeRig rig;
    // Create belongs to the welcome step, which is the first step only when nothing is left over.
    // The two other controls are reached here from the reinstall step and need a leftover.
    rig.make(first == Control::create ? 0 : 2);
    if (first == Control::create) rig.model->setAgreed(true);
    if (first == Control::continueWithout) rig.press(Control::continueWithoutBackup);
    if (first == Control::restore) {
      rig.press(Control::restoreFromBackup);
      rig.openScripted();
    }
    rig.press(first);
    ASSERT_EQ(rig.choices.size(), 1u);
    // The list includes the control that finished first, so this covers the repeated press as well
    // as presses on controls of other steps.
    for (Control again : finishing) rig.press(again);
    // Calling finish directly goes round the controls, so the limit of one answer has to be kept
    // by finish itself and not only by disabled buttons.
    rig.model->finish(app::FirstRunChoice::newIdentity());
    EXPECT_EQ(rig.choices.size(), 1u);
    EXPECT_EQ(rig.model->choicesHandedOver(), 1);
  }
}

TEST(WelcomeFlowModel, TheTermsBoxAndTheLegalDocuments) {
  WelcomeRig rig;
  rig.make(0);
  EXPECT_FALSE(rig.model->agreed());
  rig.model->openLegal(app::LegalDocumentKind::termsOfUse);
  rig.model->openLegal(app::LegalDocumentKind::privacyPolicy);
  ASSERT_EQ(rig.legal.size(), 2u);
  EXPECT_EQ(rig.legal[0], app::LegalDocumentKind::termsOfUse);
  EXPECT_EQ(rig.legal[1], app::LegalDocumentKind::privacyPolicy);
  rig.model->setAgreed(true);
  // Opening a document again after agreeing must not clear the box. The two calls before it show
  // that the documents open without agreement.
  rig.model->openLegal(app::LegalDocumentKind::termsOfUse);
  EXPECT_TRUE(rig.model->agreed());
  EXPECT_TRUE(rig.model->enabled(Control::create));
}

TEST(WelcomeFlowModel, TheBodiesFollowTheNumberOfIdentitiesKept) {
  const l10n::Catalogue en = *l10n::catalogueNamed("en");
  struct Case {
    // The reinstall text counts the others, so 2 gives "with 1 other", while the start-fresh text
    // counts them all, so 2 gives "the 2 identities". A count of 0 reads the same as 1.
    std::int64_t count;
    const char* reinstall;
    const char* startFresh;
  };
  const Case cases[] = {
      {1,
       "Quillmoor was on this device before. Your identity is still here, but your wallets, contacts and payments "
       "went with the app. A backup brings them back.",
       "This deletes the identity and the wallet keys still on this device. They are the only copy here: unless you "
       "have a backup or wrote down their phrases, they and the money in those wallets are gone for good."},
      {2,
       "Quillmoor was on this device before. Your identity is still here, with 1 other, but your wallets, contacts "
       "and payments went with the app. A backup brings them back.",
       "This deletes the 2 identities and the wallet keys still on this device. They are the only copy here: unless "
       "you have a backup or wrote down their phrases, they and the money in those wallets are gone for good."},
      {0,
       "Quillmoor was on this device before. Your identity is still here, but your wallets, contacts and payments "
       "went with the app. A backup brings them back.",
       "This deletes the identity and the wallet keys still on this device. They are the only copy here: unless you "
       "have a backup or wrote down their phrases, they and the money in those wallets are gone for good."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(reinstallBodyText(en, c.count), c.reinstall);
    EXPECT_EQ(startFreshBodyText(en, c.count), c.startFresh);
  }
  // Only the current step is passed in; the total of 2 comes from the text helper.
  EXPECT_EQ(stepOfText(en, 1), "1 of 2");
}

TEST(WelcomeFlowModel, AFirstRunOverWalletsWhoseKeysAreGoneSaysSoAndLeadsToTheRestore) {
  const l10n::Catalogue en = *l10n::catalogueNamed("en");
  struct Case {
    std::int64_t count;
    bool leadsToRestore;
    // Null for a count of 0, where no notice is expected and the text is not asked for.
    const char* said;
  };
  const Case cases[] = {
      {0, false, nullptr},
      {1, true,
       "A wallet is still stored on this device, but its keys are no longer in the device's secure storage. Restore "
       "your vault with its identity phrase and a backup to use it again."},
      {3, true,
       "3 wallets are still stored on this device, but their keys are no longer in the device's secure storage. "
       "Restore your vault with its identity phrase and a backup to use them again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    testing::WelcomeRig rig;
    // Set before make, so that the model is built with the count already in place.
    rig.walletsWithoutKeys = c.count;
    WelcomeFlowModel& model = rig.make();
    EXPECT_EQ(model.step(), WelcomeFlowModel::Step::welcome);
    EXPECT_EQ(model.walletsWithoutKeys(), c.count);
    EXPECT_EQ(model.leadsToRestore(), c.leadsToRestore);
    // The wording changes with the count in more than the number: 1 gives "A wallet" and "use it
    // again", 3 gives "3 wallets" and "use them again".
    if (c.said != nullptr) EXPECT_EQ(keysGoneText(en, c.count), c.said);
    // The restore it leads to is the usual one: the phrase, then a backup.
    model.setAgreed(true);
    rig.press(WelcomeFlowModel::Control::restoreExisting);
    EXPECT_EQ(model.step(), WelcomeFlowModel::Step::phrase);
    EXPECT_TRUE(rig.choices.empty()) << "nothing is handed over on the way";
  }
}

TEST(WelcomeFlowModel, AFailedStartFreshKeepsTheStepAndSaysWhy) {
  struct Case {
    const char* name;
    std::exception_ptr failure;
    // A coded error adds its localized sentence after the fixed one; an uncoded error leaves the
    // fixed one alone. The exception's own message, such as "no keychain", never reaches the text.
    std::string sentence;
  };
  const Case cases[] = {
      {"a coded error",
       std::make_exception_ptr(app::CodedException("keychain locked", app::ErrorCode::restoreFailed)),
       "They could not be deleted. " +
           l10n::AppLocalizations(*l10n::catalogueNamed("en")).errorRestoreFailed()},
      {"an uncoded error", std::make_exception_ptr(StateError("no keychain")), "They could not be deleted."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WelcomeRig rig;
    rig.startFreshFailure = c.failure;
    rig.make(2);
    rig.press(Control::startFresh);
    rig.press(Control::deleteAndStartFresh);
    EXPECT_EQ(rig.model->step(), Step::startFresh);
    // The deletion has to count as ended after a failure, since the delete control is disabled
    // while one is running and a retry would be impossible.
    EXPECT_FALSE(rig.model->deleting());
    EXPECT_EQ(rig.model->deleteError(), c.sentence);
    EXPECT_TRUE(rig.model->hasLeftover());
    // The next attempt clears the sentence first, and works.
    rig.startFreshFailure = nullptr;
    // Held so that the model can be looked at between the press and the result: the old sentence
    // must already be gone while the second deletion is still running.
    rig.holdStartFresh = true;
    rig.press(Control::deleteAndStartFresh);
    EXPECT_FALSE(rig.model->deleteError().has_value());
    rig.startFreshAnswer->complete();
    // Completing the answer is not enough by itself here; the loop is run so that the work waiting
    // on it finishes before the step is read.
    rig.loop->runUntilIdle();
    EXPECT_EQ(rig.model->step(), Step::welcome);
  }
}

TEST(WelcomeFlowModel, AfterAStartFreshTheFlowIsAFirstRun) {
  WelcomeRig rig;
  rig.make(2);
  rig.press(Control::restoreFromBackup);
  rig.openScripted();
  // Back returns to the reinstall step with the leftover's backup opened beforehand, so the start
  // fresh below has both an accepted phrase and a backup to clear away.
  rig.model->back();
  rig.press(Control::startFresh);
  rig.press(Control::deleteAndStartFresh);
  EXPECT_EQ(rig.model->step(), Step::welcome);
  EXPECT_FALSE(rig.model->hasAcceptedPhrase());
  // The backup opened with the leftover's phrase is closed.
  EXPECT_FALSE(rig.model->backup().has_value());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(rig.dir.path()) / "restore_1"));
  // These are the choices of the reinstall step that rest on a leftover. With the leftover
  // deleted, none of them may be enabled.
  for (Control control : {Control::restoreFromBackup, Control::continueWithoutBackup, Control::startFresh}) {
    EXPECT_FALSE(rig.model->enabled(control));
  }
}

TEST(WelcomeFlowModel, WorkEndingAfterTheFlowClosedChangesNothing) {
  struct Case {
    const char* name;
    // Calls make itself, unlike the setups of the other tables, so that holds and scripted answers
    // are switched on before the model exists. It must stop with one piece of work unanswered.
    std::function<void(WelcomeRig&)> start;
    std::function<void(WelcomeRig&)> end;
  };
  const Case cases[] = {
      {"start fresh",
       [](WelcomeRig& r) {
         r.holdStartFresh = true;
         r.make(2);
         r.press(Control::startFresh);
         r.press(Control::deleteAndStartFresh);
       },
       [](WelcomeRig& r) { r.startFreshAnswer->complete(); }},
      {"the phrase check",
       [](WelcomeRig& r) {
         r.scriptChecks = true;
         r.make(0);
         r.toPhrase();
         r.type(testing::kPhrase);
         r.press(Control::continuePhrase);
       },
       [](WelcomeRig& r) { r.validateAnswer->complete(true); }},
      {"opening a backup",
       [](WelcomeRig& r) {
         r.make(2);
         r.press(Control::restoreFromBackup);
         r.press(Control::chooseFile);
         // The file panel is answered here and the opening of the file is what stays pending. The
         // next row stops one stage earlier, with the panel itself still open.
         r.choose((std::filesystem::path(r.dir.path()) / "late.qmbackup").string());
       },
       [](WelcomeRig& r) { r.openAnswer->complete(r.scriptedBackup()); }},
      {"the file panel",
       [](WelcomeRig& r) {
         r.make(2);
         r.press(Control::restoreFromBackup);
         r.press(Control::chooseFile);
       },
       [](WelcomeRig& r) { r.files.answer((std::filesystem::path(r.dir.path()) / "late.qmbackup").string()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WelcomeRig rig;
    c.start(rig);
    // Destroys the model while the work is pending. The order matters: the answer comes only
    // afterwards, so whatever continues from it must not touch the model any more.
    rig.model.reset();
    c.end(rig);
    rig.loop->runUntilIdle();
    EXPECT_TRUE(rig.choices.empty());
    // A backup that opened after the flow went is closed again.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(rig.dir.path()) / "restore_1"));
  }
}

TEST(WelcomeFlowModel, PasteTrimsTheClipboardAndAnEmptyOneChangesNothing) {
  WelcomeRig rig;
  rig.make(0);
  rig.toPhrase();
  rig.type("typed");
  // Only whitespace, so nothing is left after trimming and the typed text has to survive the
  // paste.
  rig.clipboardBackend->userCopies("  \n ");
  rig.press(Control::paste);
  EXPECT_EQ(rig.model->phraseText(), "typed");
  const std::uint64_t revision = rig.model->fieldRevision();
  // "typed" is no valid phrase, so continuing sets an error. That gives the next paste something
  // to clear.
  rig.press(Control::continuePhrase);
  ASSERT_TRUE(rig.model->phraseError().has_value());
  // The phrase is wrapped in a tab, an ideographic space (U+3000) and a newline, so trimming has
  // to know more than the ASCII blanks. The first piece is a std::string because two character
  // pointers cannot be added.
  rig.clipboardBackend->userCopies(std::string("\t ") + testing::kPhrase + "\u3000\n");
  rig.press(Control::paste);
  EXPECT_EQ(rig.model->phraseText(), testing::kPhrase);
  EXPECT_FALSE(rig.model->phraseError().has_value());
  // Only growth is required, not an exact step, as the press on continue also lies between the two
  // readings.
  EXPECT_GT(rig.model->fieldRevision(), revision);
}

}  // namespace
}  // namespace qm::ui
