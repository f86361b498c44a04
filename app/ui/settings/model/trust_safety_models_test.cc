/*
 * Runs the models for blocking, the report sheet and the list of own reports against the real
 * block list, outbox and report service, with fakes only at the edges: relay, Trust & Safety,
 * dialogs and clock. `TrustRig` wires these together and hands out the dependency structs the
 * models take. Its public switches, such as `online`, `answer` and `blockFails`, are read when a
 * callback runs, so a test can change them midway. Work started by a model finishes only when the
 * rig's loop runs, through `run`, `advance` or `runUntilIdle`.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/models/db_provider.h"
#include "app/models/db_service_test_support.h"
#include "app/services/identity_account.h"
#include "app/services/trust_safety_format.h"
#include "app/services/trust_safety_services.h"
#include "app/ui/settings/model/blocking.h"
#include "app/ui/settings/model/my_reports_model.h"
#include "app/ui/settings/model/report_sheet_model.h"
#include "platform/async/broadcast.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/value/json.h"
#include "testing/fake_trust_safety.h"

namespace qm::ui {
namespace trust_safety_models_test {

using app::BlockedKind;
using app::ReportDelivery;

inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// The relay side of the outbox: records what it is given and stores it
// unless told to refuse.
class RecordingRelay final : public app::TrustSafetyRelay {
 public:
  // The frame is recorded before the answer is given, so `frames` counts attempts, including those
  // refused.
  Future<bool> send(std::string, Bytes payload, std::int64_t, std::string) override {
    frames.push_back(std::move(payload));
    return makeReadyFuture(!refuse);
  }
  Future<void> retrieve(std::string) override { return makeReadyFuture(); }
  std::vector<Bytes> frames;
  bool refuse = false;
};

// The identity's real block list, report outbox and content reports over
// its identity database, with a test Trust & Safety key pair; the dialogs
// and the error snack bar are recording fakes, the snack bars a real queue.
class TrustRig : public app::testing::DbServiceRig {
 public:
  // The order matters: the databases are opened before the provider over them is initialized, the
  // block list is created from that provider and loaded, and the report service is built last
  // because it takes both the block list and the outbox.
  TrustRig() : provider(service) {
    run(service.openConfigDB());
    run(service.openWalletDB("test"));
    run(service.openIdentityDB(app::testing::kIdentityKey1));
    run(provider.initialize());
    account.emplace(run(app::IdentityAccount::fromPhrase(crypto::SecretBytes(crypto::textBytes(
        "legal winner thank year wave sausage worth useful legal winner thank yellow")))));
    blocks = app::IdentityBlockList::create(providerPtr());
    run(blocks->load());
    // The outbox asks for `online` through a callback, so a test can go offline after the rig is
    // built.
    outbox = app::IdentityReportOutbox::create([this] { return online; }, providerPtr(), ticks.stream(), relay,
                                               ts.peerId());
    const auto& key = ts.sealPublicKey();
    reports = std::make_shared<app::IdentityContentReports>(
        [] { return app::reportApp("test"); }, blocks, outbox, [this] { return app::reporterOf(&*account); },
        Bytes(key.begin(), key.end()));
  }

  // Lends out the member `provider` under a shared pointer whose deleter does nothing. The rig
  // stays the owner, so whatever holds this pointer must not use it after the rig is gone.
  std::shared_ptr<app::DbProvider> providerPtr() {
    return std::shared_ptr<app::DbProvider>(&provider, [](app::DbProvider*) {});
  }

  // Each call builds a fresh set of callbacks, but all of them point back to this rig, so the
  // questions, errors and messages of several calls collect in the same place.
  BlockingDeps blocking() {
    BlockingDeps d;
    d.blocks = [this]() -> std::shared_ptr<app::Blocks> { return blocks; };
    d.block = [this](std::string peerId, std::optional<std::string> name) -> Future<void> {
      // Throwing before the block list is touched leaves the stored state as it was, which the
      // failure tests rely on.
      if (blockFails) throw StateError("Identity Db database not initialized");
      co_await blocks->block(std::move(peerId), std::move(name));
    };
    d.unblock = [this](std::string peerId) -> Future<void> {
      if (blockFails) throw StateError("Identity Db database not initialized");
      co_await blocks->remove(std::move(peerId));
    };
    d.ask = [this](YesNoQuestion q) {
      // The question is recorded and answered at once with `answer`: true for the confirming
      // button, false for Cancel, none for a dialog closed in another way.
      questions.push_back(q);
      return makeReadyFuture(answer);
    };
    d.snacks = queue->handle();
    d.errorSnack = [this](const std::exception_ptr& error, const std::string& lead) {
      // Lead and error text are joined with " / ", so one string comparison covers both.
      errors.push_back(lead + " / " + errorText(error));
      SnackMessage m;
      m.text = lead;
      m.tone = SnackTone::Failure;
      return m;
    };
    d.formats = [] { return english(); };
    return d;
  }

  ReportSheetModel::Deps sheet() {
    ReportSheetModel::Deps d;
    d.isBlocked = [this](const std::string& peerId) { return blocks->isBlocked(peerId); };
    d.report = [this](app::ReportSubject s, app::ReportReason r, std::string c) -> Future<ReportDelivery> {
      // `reports` is looked up when the report is sent, so a test may replace the service after
      // building the rig.
      return reports->report(std::move(s), r, std::move(c));
    };
    // The sheet blocks through the same callback as the block button, so `blockFails` breaks both.
    d.block = blocking().block;
    d.close = [this](ReportSent sent) { closedWith = sent; };
    d.formats = [] { return english(); };
    return d;
  }

  // Every message queued, in order, taking each away.
  std::vector<SnackMessage> drain() {
    std::vector<SnackMessage> out;
    // The message is copied before it is dismissed, since the pointer refers to the queue's own
    // entry. The loop ends when `current` gives null, leaving the queue empty.
    while (const SnackMessage* m = queue->current()) {
      out.push_back(*m);
      queue->dismiss();
    }
    return out;
  }

  // The signed report documents that reached Trust & Safety.
  std::vector<Value> delivered() const {
    std::vector<Value> out;
    // Opens each frame with the fake's key and decodes the signed text, so a test reads what the
    // receiver would read and not what the sender meant to send.
    for (const Bytes& frame : relay->frames) out.push_back(jsonDecode(ts.openReport(frame).signedText));
    return out;
  }

  app::DbProvider provider;
  // Captures log records for as long as the rig lives; the failure tests look for their messages
  // here.
  LogCapture logs;
  bool online = true;
  StreamController<app::RelayUpTick> ticks;
  std::shared_ptr<RecordingRelay> relay = std::make_shared<RecordingRelay>();
  qm::testing::FakeTrustSafety ts;
  std::optional<app::IdentityAccount> account;
  std::shared_ptr<app::IdentityBlockList> blocks;
  std::shared_ptr<app::IdentityReportOutbox> outbox;
  std::shared_ptr<app::IdentityContentReports> reports;
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  std::vector<YesNoQuestion> questions;
  std::optional<bool> answer;
  bool blockFails = false;
  std::vector<std::string> errors;
  std::optional<ReportSent> closedWith;
  // Declared last and therefore ended first, before the services and the queue that a model's
  // remaining work might still refer to.
  Lifetime life;
};

// Blocking asks first and offers Undo; unblocking does neither. The table covers each answer the
// dialog can give and what happens to names with spaces.
TEST(Blocking, ToggleAsOneTable) {
  struct Case {
    const char* name;
    bool blockedBefore;
    std::string passedName;
    std::optional<bool> answer;
    bool changed;
    bool blockedAfter;
    // The name in the block list, which can differ from the one passed: "  Ada " is stored as
    // "Ada", and a name of three spaces is stored as none.
    std::optional<std::string> storedName;
    std::size_t questions;
    // The message uses the name exactly as passed, so three spaces followed by " is blocked."
    // begin with four spaces. Empty means that no message is expected.
    std::string message;
    bool undo;
  };
  const std::string peer = "12D3KooWPeerAda";
  const Case cases[] = {
      {"unblock at once", true, "Ada", std::nullopt, true, false, std::nullopt, 0, "Ada is no longer blocked.", false},
      {"block after Block", false, "Ada", true, true, true, "Ada", 1, "Ada is blocked.", true},
      {"Cancel", false, "Ada", false, false, false, std::nullopt, 1, "", false},
      {"closed otherwise", false, "Ada", std::nullopt, false, false, std::nullopt, 1, "", false},
      {"a name of spaces", false, "   ", true, true, true, std::nullopt, 1, "    is blocked.", true},
      {"a padded name", false, "  Ada ", true, true, true, "Ada", 1, "  Ada  is blocked.", true},
  };
  for (const Case& c : cases) {
    TrustRig r;
    // Put straight into the block list, so no question or message from the preparation gets into
    // the counts below.
    if (c.blockedBefore) r.run(r.blocks->block(peer, std::string("Ada")));
    r.answer = c.answer;
    EXPECT_EQ(r.run(toggleBlock(r.blocking(), peer, c.passedName)), c.changed) << c.name;
    EXPECT_EQ(r.blocks->isBlocked(peer), c.blockedAfter) << c.name;
    // The count must hold before `questions[0]` is read; the unblocking case expects 0 because it
    // never asks.
    ASSERT_EQ(r.questions.size(), c.questions) << c.name;
    if (c.questions > 0) {
      EXPECT_EQ(r.questions[0].title, "Block " + c.passedName + "?") << c.name;
      EXPECT_EQ(r.questions[0].text,
                "Their photo and profile are hidden on this device, and they no longer show in directory results. "
                "Payments from them still arrive, but without their note. They aren't told you blocked them.\n\n"
                "You can unblock them in Settings › Blocked people.")
          << c.name;
      EXPECT_EQ(r.questions[0].cancel, "Cancel") << c.name;
      EXPECT_EQ(r.questions[0].confirm, "Block") << c.name;
    }
    if (c.blockedAfter) {
      const auto people = r.blocks->blockedPeople();
      ASSERT_EQ(people.size(), 1u) << c.name;
      EXPECT_EQ(people[0].name, c.storedName) << c.name;
    }
    const SnackMessage* shown = r.queue->current();
    if (c.message.empty()) {
      // A cancelled question says nothing, and there is no message left to look at in this case.
      EXPECT_EQ(shown, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(shown, nullptr) << c.name;
    EXPECT_EQ(shown->text, c.message) << c.name;
    EXPECT_EQ(shown->action.has_value(), c.undo) << c.name;
    // Only a message without an action runs out by itself.
    if (!c.undo) {
      EXPECT_EQ(shown->duration, Duration::seconds(3)) << c.name;
      r.loop().advance(Duration::seconds(3));
      EXPECT_EQ(r.queue->current(), nullptr) << c.name << ": gone after 3 seconds";
      continue;
    }
    // The block's message stays until taken away; Undo unblocks.
    EXPECT_EQ(shown->action->label, "Undo") << c.name;
    // Far longer than the 3 seconds of an ordinary message, to show that the offer to undo does
    // not lapse with time.
    r.loop().advance(Duration::seconds(60));
    ASSERT_NE(r.queue->current(), nullptr) << c.name << ": stays";
    r.queue->pressAction();
    // Nothing returns a future for the undo, so the loop has to run until idle before the block
    // list is looked at.
    r.loop().runUntilIdle();
    EXPECT_FALSE(r.blocks->isBlocked(peer)) << c.name << ": undone";
  }
}

// A failed change must leave the block list as it was, return false and show the error in place of
// the confirmation, in both directions.
TEST(Blocking, AFailingBlockListIsShownAndConfirmsNothing) {
  struct Case {
    const char* name;
    bool blockedBefore;
  };
  const Case cases[] = {{"blocking", false}, {"unblocking", true}};
  for (const Case& c : cases) {
    TrustRig r;
    if (c.blockedBefore) r.run(r.blocks->block("peer-1", std::string("Ada")));
    // Needed for the blocking case, which would otherwise stop at the question and never reach the
    // failing call. Unblocking does not ask.
    r.answer = true;
    r.blockFails = true;
    EXPECT_FALSE(r.run(toggleBlock(r.blocking(), "peer-1", "Ada"))) << c.name;
    EXPECT_EQ(r.blocks->isBlocked("peer-1"), c.blockedBefore) << c.name;
    ASSERT_EQ(r.errors.size(), 1u) << c.name;
    EXPECT_EQ(r.errors[0], "The block list could not be changed. / Bad state: Identity Db database not initialized")
        << c.name;
    const auto shown = r.drain();
    // Exactly one message: the failure. A second one would be a confirmation of something that did
    // not happen.
    ASSERT_EQ(shown.size(), 1u) << c.name;
    EXPECT_EQ(shown[0].tone, SnackTone::Failure) << c.name;
    EXPECT_TRUE(r.logs.contains("Changing the block list failed: Bad state: Identity Db database not initialized"))
        << c.name;
  }
  // An undo that fails is shown too, though nobody waits for it.
  TrustRig r;
  r.answer = true;
  ASSERT_TRUE(r.run(toggleBlock(r.blocking(), "peer-1", "Ada")));
  // Switched on only after the block has succeeded, so the undo is the one call that fails. The
  // person therefore stays blocked and one error is recorded.
  r.blockFails = true;
  r.queue->pressAction();
  r.loop().runUntilIdle();
  EXPECT_TRUE(r.blocks->isBlocked("peer-1"));
  EXPECT_EQ(r.errors.size(), 1u);
}

TEST(Blocking, LabelsRowsAndTheScreenText) {
  TrustRig r;
  // The padding is there on purpose: the row further down reads "Old".
  r.run(r.blocks->block("peer-old", std::string("  Old  ")));
  // Moving the clock between the entries gives them different times, which makes the order of the
  // rows certain.
  r.loop().advance(Duration::seconds(10));
  r.run(r.blocks->block("12D3KooWabcdefXYZ123", std::nullopt));
  r.loop().advance(Duration::seconds(10));
  // A hidden message lives in the same block list as the blocked persons. It must not turn into a
  // row, so two rows are expected from three entries.
  r.run(r.blocks->put(BlockedKind::message, "tx-1", std::string("peer-x"), std::nullopt));
  const l10n::Formats en = english();
  struct Case {
    const char* name;
    const app::Blocks* blocks;
    std::string peerId;
    std::string label;
  };
  const Case cases[] = {
      {"blocked", r.blocks.get(), "peer-old", "Unblock Ada"},
      {"not blocked", r.blocks.get(), "peer-new", "Block Ada"},
      {"an empty id", r.blocks.get(), "", "Block Ada"},
      {"no block list: nobody blocked", nullptr, "peer-old", "Block Ada"},
  };
  // The label takes the name it is given, not the stored one: "peer-old" is stored as "Old" and
  // still reads "Unblock Ada". An empty id or a missing list counts as not blocked.
  for (const Case& c : cases) EXPECT_EQ(blockLabel(c.blocks, en.words(), c.peerId, "Ada"), c.label) << c.name;

  // Persons only, newest first; a missing name reads as the short peer.
  const auto rows = blockedPersonRows(r.blocks->blockedPeople(), en);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].peerId, "12D3KooWabcdefXYZ123");
  EXPECT_EQ(rows[0].name, l10n::shortPeer(en.words(), "12D3KooWabcdefXYZ123"));
  EXPECT_NE(rows[0].name.find("XYZ123"), std::string::npos);
  EXPECT_EQ(rows[1].name, "Old");
  EXPECT_TRUE(rows[1].since.starts_with("Blocked ")) << rows[1].since;
  // The flag picks between the text above a filled list and the one for an empty list. Only the
  // opening words are compared, 24 and 27 characters long.
  EXPECT_EQ(blockedPeopleText(en.words(), true).substr(0, 24), "Their photos and profile");
  EXPECT_EQ(blockedPeopleText(en.words(), false).substr(0, 27), "You haven't blocked anyone.");

  // Unblocking a row removes it and says so for 3 seconds.
  r.answer = std::nullopt;
  // `rows` is a copy made earlier, so its second entry still names the person after the list has
  // changed.
  EXPECT_TRUE(r.run(toggleBlock(r.blocking(), rows[1].peerId, rows[1].name)));
  EXPECT_EQ(blockedPersonRows(r.blocks->blockedPeople(), en).size(), 1u);
  const auto shown = r.drain();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Old is no longer blocked.");
  EXPECT_TRUE(r.questions.empty());
}

// All eight combinations of delivery, kind of subject and blocking. The wording changes with each
// of the three, while the time on screen depends on the delivery alone: 4 seconds for sent, 6 for
// saved.
TEST(ReportSheet, ConfirmationTable) {
  const l10n::Formats en = english();
  struct Case {
    ReportDelivery delivery;
    BlockedKind kind;
    bool blocked;
    std::string text;
    int seconds;
  };
  const Case cases[] = {
      {ReportDelivery::sent, BlockedKind::person, true, "Thanks. Your report was sent and Ada is blocked.", 4},
      {ReportDelivery::sent, BlockedKind::person, false, "Thanks. Your report was sent.", 4},
      {ReportDelivery::sent, BlockedKind::message, true,
       "Thanks. Your report was sent, the note is hidden and Ada is blocked.", 4},
      {ReportDelivery::sent, BlockedKind::message, false, "Thanks. Your report was sent and the note is hidden.", 4},
      {ReportDelivery::saved, BlockedKind::person, true,
       "Thanks. Your report is saved and will reach Trust & Safety when you're online. You blocked Ada.", 6},
      {ReportDelivery::saved, BlockedKind::person, false,
       "Thanks. Your report is saved and will reach Trust & Safety when you're online.", 6},
      {ReportDelivery::saved, BlockedKind::message, true,
       "Thanks. Your report is saved and will reach Trust & Safety when you're online. The note is hidden and you "
       "blocked Ada.",
       6},
      {ReportDelivery::saved, BlockedKind::message, false,
       "Thanks. Your report is saved and will reach Trust & Safety when you're online. The note is hidden.", 6},
  };
  for (const Case& c : cases) {
    // The texts differ from one another, so the expected text also serves to name the case.
    const std::string name = c.text;
    const ReportConfirmation got = reportConfirmation(en.words(), ReportSent{c.blocked, c.delivery}, c.kind, "Ada");
    EXPECT_EQ(got.text, c.text) << name;
    EXPECT_EQ(got.duration, Duration::seconds(c.seconds)) << name;
    EXPECT_TRUE(got.persistent) << name;
    EXPECT_EQ(got.action, "My reports") << name;
  }
}

// Follows one sheet from opening to delivery, then opens a second one for the same person, who is
// blocked by then.
TEST(ReportSheet, ReasonsSendAndTheAlsoBlockRow) {
  TrustRig r;
  ReportSheetModel sheet(personSubject("peer-a", "Ada"), r.sheet(), r.life.ref());
  EXPECT_EQ(sheet.title(), "Report Ada");
  EXPECT_EQ(sheet.question(), "Why are you reporting them?");
  // The order is part of the check, since the rows are shown in this order; index 4, read below,
  // is the child safety reason.
  const std::vector<std::string> expected = {"reason-spam",     "reason-harassment",  "reason-hate",
                                             "reason-sexual",   "reason-child_safety", "reason-violence",
                                             "reason-illegal",  "reason-impersonation", "reason-other"};
  std::vector<std::string> names;
  for (const auto& row : sheet.reasons()) names.push_back(row.objectName);
  EXPECT_EQ(names, expected);
  EXPECT_EQ(sheet.reasons()[4].text, "Child sexual abuse or exploitation");
  EXPECT_TRUE(sheet.offersAlsoBlock());
  EXPECT_EQ(sheet.alsoBlockTitle(), "Also block Ada");
  // Send waits for a reason.
  EXPECT_FALSE(sheet.canSend());
  // Calling `send` without a reason completes and does nothing, so the rule holds even if a caller
  // does not ask `canSend` first.
  r.run(sheet.send());
  EXPECT_TRUE(r.relay->frames.empty());
  sheet.chooseReason(app::ReportReason::harassment);
  EXPECT_TRUE(sheet.canSend());
  sheet.setAlsoBlock(true);
  r.run(sheet.send());
  ASSERT_TRUE(r.closedWith.has_value());
  // The sheet closes with what really happened: the person was blocked and the report went out at
  // once, because the rig is online.
  EXPECT_EQ(*r.closedWith, (ReportSent{true, ReportDelivery::sent}));
  EXPECT_TRUE(r.blocks->isBlocked("peer-a"));
  ASSERT_EQ(r.delivered().size(), 1u);
  EXPECT_EQ(r.delivered()[0].requireText("reason"), "harassment");

  // A person blocked already gets no also-block row.
  ReportSheetModel again(personSubject("peer-a", "Ada"), r.sheet(), r.life.ref());
  EXPECT_FALSE(again.offersAlsoBlock());
  // The setter has no effect while the row is not offered, so a sheet cannot ask to block somebody
  // who is blocked already.
  again.setAlsoBlock(true);
  EXPECT_FALSE(again.alsoBlock());
}

// Both limits count characters, not bytes, which the mixture of one-byte and two-byte letters
// brings to light.
TEST(ReportSheet, ANoteReportHidesTheNoteAndCutsTheCommentTo500) {
  TrustRig r;
  ReportSheetModel sheet(noteSubject("Bob", "buy my coins", "tx-9", "peer-b"), r.sheet(), r.life.ref());
  EXPECT_EQ(sheet.title(), "Report this note");
  EXPECT_EQ(sheet.question(), "Why are you reporting this note?");
  sheet.chooseReason(app::ReportReason::spam);
  // The field admits 1,000 characters; Trust & Safety gets the first 500.
  std::string comment;
  // Even places get a two-byte letter and odd places a one-byte letter: 1,200 characters in 1,800
  // bytes.
  for (int i = 0; i < 1200; ++i) comment += (i % 2 == 0) ? "é" : "a";
  sheet.setComment(comment);
  EXPECT_EQ(sheet.comment().size(), 1500u);  // 1,000 characters, 500 of them two bytes
  r.run(sheet.send());
  ASSERT_TRUE(r.closedWith.has_value());
  // The report hides the note without being asked to, but its author is blocked only if that was
  // chosen, and here it was not.
  EXPECT_FALSE(r.closedWith->blocked);
  EXPECT_TRUE(r.blocks->isHidden(BlockedKind::message, "tx-9"));
  EXPECT_FALSE(r.blocks->isBlocked("peer-b"));
  ASSERT_EQ(r.delivered().size(), 1u);
  const std::string note = r.delivered()[0].requireText("note");
  // The first 500 characters are 250 of two bytes and 250 of one, so 750 bytes. Cutting at 500
  // bytes would leave only 333 whole characters and half of another.
  EXPECT_EQ(note, comment.substr(0, 750));
}

// After a failure the sheet stays open with the reason, the comment and the block choice in place,
// so the user can send again without entering them anew.
TEST(ReportSheet, FailuresKeepWhatWasChosen) {
  struct Case {
    const char* name;
    bool noSealKey;
    bool blockFails;
    // Shows how far the sending came. Without a key nothing is stored; when the block fails, the
    // report is in the outbox already and stays there.
    std::size_t storedReports;
    const char* logged;
  };
  const Case cases[] = {
      {"not sealed", true, false, 0, "Sending the report failed: Report not sent: no Trust & Safety key in this build"},
      {"stored, then the block fails", false, true, 1,
       "Sending the report failed: Bad state: Identity Db database not initialized"},
  };
  for (const Case& c : cases) {
    TrustRig r;
    if (c.noSealKey) {
      // Replaces the service by one without a sealing key. The other parts remain the rig's own,
      // so the outbox checked below is the one this service would write to.
      r.reports = std::make_shared<app::IdentityContentReports>(
          [] { return app::reportApp("test"); }, r.blocks, r.outbox, [&r] { return app::reporterOf(&*r.account); },
          std::nullopt);
    }
    r.blockFails = c.blockFails;
    ReportSheetModel sheet(personSubject("peer-a", "Ada"), r.sheet(), r.life.ref());
    sheet.chooseReason(app::ReportReason::hate);
    sheet.setComment("see the chat");
    sheet.setAlsoBlock(true);
    r.run(sheet.send());
    EXPECT_FALSE(r.closedWith.has_value()) << c.name;
    EXPECT_TRUE(sheet.failed()) << c.name;
    EXPECT_FALSE(sheet.sending()) << c.name;
    // The user sees the same line for both causes; only the log tells them apart.
    EXPECT_EQ(sheet.failureLine(), "The report couldn't be sent. Check your connection and try again.") << c.name;
    EXPECT_EQ(sheet.reason(), app::ReportReason::hate) << c.name;
    EXPECT_EQ(sheet.comment(), "see the chat") << c.name;
    EXPECT_TRUE(sheet.alsoBlock()) << c.name;
    EXPECT_EQ(r.outbox->reports().size(), c.storedReports) << c.name;
    // `back()` on an empty list is undefined, so an empty log ends the test here.
    ASSERT_FALSE(r.logs.records().empty()) << c.name;
    EXPECT_EQ(r.logs.records().back().loggerName, "ReportSheet") << c.name;
    EXPECT_EQ(r.logs.records().back().message, c.logged) << c.name;
  }
}

// Closing the sheet takes away only its reaction to the result. The report and the block the user
// asked for are still carried out.
TEST(ReportSheet, ASheetClosedWhileSendingStillReportsAndClosesNothing) {
  TrustRig r;
  // A lifetime apart from the rig's, so it can be ended alone while the rig's services go on
  // working.
  auto life = std::make_unique<Lifetime>();
  ReportSheetModel sheet(personSubject("peer-a", "Ada"), r.sheet(), life->ref());
  sheet.chooseReason(app::ReportReason::spam);
  sheet.setAlsoBlock(true);
  Future<void> sending = sheet.send();
  // Ended between starting the send and running the loop, so the rest of the send runs with the
  // sheet already gone.
  life->end();
  r.run(std::move(sending));
  EXPECT_FALSE(r.closedWith.has_value());
  EXPECT_EQ(r.outbox->reports().size(), 1u);
  EXPECT_TRUE(r.blocks->isBlocked("peer-a"));
}

// The answer tells whether a report was made, and the message is a separate matter: with the
// caller gone the answer is still true, but nothing is shown.
TEST(ReportSheet, ReportSomethingConfirmsOnTheCaller) {
  struct Case {
    const char* name;
    std::optional<ReportSent> result;
    bool callerShown;
    bool answer;
    std::string message;
  };
  const Case cases[] = {
      {"Cancel or closed from outside", std::nullopt, true, false, ""},
      {"saved", ReportSent{false, ReportDelivery::saved}, true, true,
       "Thanks. Your report is saved and will reach Trust & Safety when you're online."},
      {"the caller gone", ReportSent{false, ReportDelivery::sent}, false, true, ""},
  };
  for (const Case& c : cases) {
    TrustRig r;
    int myReportsOpened = 0;
    ReportFlowDeps d;
    // Stands in for the dialog and returns the case's result at once, without building a sheet.
    d.showSheet = [&c](ReportSubject) { return makeReadyFuture(c.result); };
    d.callerShown = [&c] { return c.callerShown; };
    d.snacks = r.queue->handle();
    d.openMyReports = [&myReportsOpened] { ++myReportsOpened; };
    d.formats = [] { return english(); };
    EXPECT_EQ(r.run(reportSomething(d, personSubject("peer-a", "Ada"))), c.answer) << c.name;
    const SnackMessage* shown = r.queue->current();
    if (c.message.empty()) {
      EXPECT_EQ(shown, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(shown, nullptr) << c.name;
    EXPECT_EQ(shown->text, c.message) << c.name;
    EXPECT_EQ(shown->duration, Duration::seconds(6)) << c.name;
    // Well beyond the message's duration of 6 seconds; being persistent, it must still be there
    // for its action to be pressed.
    r.loop().advance(Duration::seconds(30));
    ASSERT_NE(r.queue->current(), nullptr) << c.name << ": persists";
    r.queue->pressAction();
    EXPECT_EQ(myReportsOpened, 1) << c.name;
  }
}

// ---- my reports ----

app::ReportMail mailOf(std::string id, std::string kind, std::string reason, std::optional<std::string> name,
                       DateTime created, std::optional<DateTime> sent = std::nullopt) {
  app::ReportMail m = app::ReportMail::made(std::move(id), Bytes(40, 1), std::move(kind), std::move(reason), "peer-t",
                                            name, created);
  // Set afterwards because it is not among the values passed to `made`; none stands for a report
  // with no recorded sending time.
  m.sentAt = sent;
  return m;
}

app::TrustSafetyNotice noticeOf(std::string type, std::optional<std::string> reportId, DateTime created) {
  app::TrustSafetyNotice n;
  // Built before `type` and `reportId` are moved from below; moving first would leave the id with
  // unspecified text. An "ack" for report "r" gets "ack-r", and a warning about the user gets
  // "warning-you".
  n.noticeId = type + "-" + reportId.value_or("you");
  n.type = std::move(type);
  n.reportId = std::move(reportId);
  n.title = "Title";
  n.body = "Body";
  n.createdAt = created;
  // Both times are the same, so a case needs only one date to place its notice in order.
  n.receivedAt = created;
  return n;
}

// The chip in the list and the steps of the timeline are worked out from the same report and
// notices, so each case checks the two side by side.
TEST(MyReports, StagesTimelinesAndCardsAsOneTable) {
  const l10n::Formats en = english();
  const DateTime d1 = DateTime::utc(2026, 12, 1, 10, 0);
  const DateTime d2 = DateTime::utc(2026, 12, 2, 10, 0);
  const DateTime d3 = DateTime::utc(2026, 12, 3, 10, 0);
  const std::string waitingDetail = "It goes to Trust & Safety when you're online.";
  struct Case {
    const char* name;
    app::ReportMail report;
    std::vector<app::TrustSafetyNotice> notices;  // newest received first
    std::string chip;
    std::vector<TimelineStep> steps;
  };
  // The expected texts go through the same formatter and the same change to local time as the
  // model's, so the test does not depend on the time zone it runs in.
  const std::string at1 = en.dateTime(d1.toLocal()), at2 = en.dateTime(d2.toLocal()), at3 = en.dateTime(d3.toLocal());
  // The stage comes from the notices as well as from the report's own fields: a report without a
  // sending time still counts as delivered when a notice refers to it, and its step then has no
  // date to show.
  const Case cases[] = {
      {"waiting", mailOf("r", "person", "spam", "Ada", d1), {}, "Waiting",
       {{"Reported", at1, true}, {"Waiting to send", waitingDetail, false}, {"Received by Trust & Safety", std::nullopt, false},
        {"Outcome", "Trust & Safety tells you here when they have reviewed it.", false}}},
      {"delivered without sentAt", mailOf("r", "person", "spam", "Ada", d1), {noticeOf("warning", "r", d2)}, "Delivered",
       {{"Reported", at1, true}, {"Delivered to Trust & Safety", std::nullopt, true},
        {"Received by Trust & Safety", std::nullopt, false},
        {"Outcome", "Trust & Safety tells you here when they have reviewed it.", false}}},
      {"ack then declined", mailOf("r", "person", "spam", "Ada", d1, d1),
       {noticeOf("declined", "r", d3), noticeOf("ack", "r", d2)}, "No breach found",
       {{"Reported", at1, true}, {"Delivered to Trust & Safety", at1, true}, {"Received by Trust & Safety", at2, true},
        {"No breach found", at3, true}}},
      {"actioned against declined: the newer by time decides", mailOf("r", "person", "spam", "Ada", d1, d1),
       {noticeOf("declined", "r", d2), noticeOf("actioned", "r", d3)}, "Action taken",
       {{"Reported", at1, true}, {"Delivered to Trust & Safety", at1, true}, {"Received by Trust & Safety", std::nullopt, true},
        {"Action taken", at2, true}}},
      {"received", mailOf("r", "person", "spam", "Ada", d1, d1), {noticeOf("ack", "r", d2)}, "Received",
       {{"Reported", at1, true}, {"Delivered to Trust & Safety", at1, true}, {"Received by Trust & Safety", at2, true},
        {"Outcome", "Trust & Safety tells you here when they have reviewed it.", false}}},
  };
  for (const Case& c : cases) {
    // The date passed as now is the latest one used in the table, so no case lies in the future.
    const ReportsList list = buildReportsList({c.report}, c.notices, en, d3);
    ASSERT_EQ(list.rows.size(), 1u) << c.name;
    EXPECT_EQ(list.rows[0].chip, c.chip) << c.name;
    // The reported name is the person's own, isolated in its title.
    EXPECT_EQ(list.rows[0].title, "\u2068Ada\u2069") << c.name;
    EXPECT_TRUE(list.rows[0].subtitle.starts_with("Spam or scam · ")) << c.name << ": " << list.rows[0].subtitle;
    const std::vector<TimelineStep> steps = reportTimeline(c.report, c.notices, en);
    // Ends the test on a different length, since the loop below uses one index for both lists.
    ASSERT_EQ(steps.size(), c.steps.size()) << c.name;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(steps[i].title, c.steps[i].title) << c.name << " step " << i + 1;
      EXPECT_EQ(steps[i].detail, c.steps[i].detail) << c.name << " step " << i + 1;
      EXPECT_EQ(steps[i].reached, c.steps[i].reached) << c.name << " step " << i + 1;
    }
  }

  // A notice about the user is listed with no reports at all.
  const ReportsList aboutYou = buildReportsList({}, {noticeOf("warning", std::nullopt, d1)}, en, d3);
  // A notice without a report id goes into a group of its own and must not create a row.
  EXPECT_TRUE(aboutYou.rows.empty());
  ASSERT_EQ(aboutYou.aboutYou.size(), 1u);

  // The notice card: kinds, actions and the rule link only for https.
  struct CardCase {
    const char* name;
    std::string type;
    std::vector<std::string> actions;
    std::optional<std::string> policyUrl;
    std::string kind;
    bool warning;
    std::vector<std::string> actionTexts;
    bool rule;
  };
  const CardCase cards[] = {
      {"a warning with an https rule", "warning", {"warned"}, "https://rules.quillmoor.net/spam", "Warning", true,
       {"Warning sent"}, true},
      {"an http rule", "actioned", {"content_removed", "peer_banned"}, "http://rules.quillmoor.net/spam",
       "Action taken", false, {"Content removed", "Account banned"}, false},
      {"another scheme", "ack", {}, "javascript:alert(1)", "Report received", false, {}, false},
      {"no address", "reinstated", {}, std::nullopt, "Access restored", false, {}, false},
      {"an unknown type and action", "novel", {"novel"}, "not a url", "Message", false, {"Other action"}, false},
  };
  for (const CardCase& c : cards) {
    // The builder sets neither actions nor a rule address, so each case adds them here.
    app::TrustSafetyNotice n = noticeOf(c.type, "r", d1);
    n.actions = c.actions;
    n.policyUrl = c.policyUrl;
    const NoticeCardText card = noticeCardText(en, n);
    EXPECT_EQ(card.kind, c.kind) << c.name;
    EXPECT_EQ(card.warning, c.warning) << c.name;
    EXPECT_EQ(card.actions, c.actionTexts) << c.name;
    // Only whether a link is offered is compared: the http address, the other scheme and the
    // missing address all give none.
    EXPECT_EQ(card.ruleUrl.has_value(), c.rule) << c.name;
    EXPECT_EQ(card.signedLine, en.shortDate(d1.toLocal()) + " · signed by Quillmoor Trust & Safety") << c.name;
  }
}

// Drives the model through hand-made dependencies: the outbox is real, while the notices are a
// local list with a callback the test fires itself.
TEST(MyReports, TheListFollowsTheOutboxAndMarksReadOnce) {
  TrustRig r;
  std::vector<app::TrustSafetyNotice> notices;
  int marked = 0;
  MyReportsModel::Deps d;
  d.reports = [&r] { return r.outbox->reports(); };
  d.notices = [&notices] { return notices; };
  d.markAllRead = [&marked] {
    ++marked;
    return makeReadyFuture();
  };
  // Subscribing returns the function that unsubscribes. It keeps the listener's id, which the
  // outbox needs to remove the right one.
  d.onOutboxChange = [&r](std::function<void()> f) -> std::function<void()> {
    const std::uint64_t id = r.outbox->addListener(std::move(f));
    return [&r, id] { r.outbox->removeListener(id); };
  };
  std::function<void()> noticesChanged;
  d.onNoticesChange = [&noticesChanged](std::function<void()> f) -> std::function<void()> {
    noticesChanged = std::move(f);
    // Clearing the callback leaves a trace of the unsubscribing, which is checked once the model
    // is gone.
    return [&noticesChanged] { noticesChanged = nullptr; };
  };
  d.formats = [] { return english(); };
  d.now = [] { return DateTime::utc(2026, 12, 5); };
  {
    // Lives in an inner block, so its destruction comes before the checks at the end of the test.
    MyReportsModel model(d, r.life.ref());
    EXPECT_FALSE(model.loaded());
    model.start();
    EXPECT_TRUE(model.loaded());
    EXPECT_TRUE(model.list().rows.empty());
    EXPECT_EQ(model.emptyText(), "No reports yet.");
    // A report sent from a sheet shows in the open list.
    ReportSheetModel sheet(personSubject("peer-a", "Ada"), r.sheet(), r.life.ref());
    sheet.chooseReason(app::ReportReason::spam);
    // Offline, the report stays in the outbox unsent, which gives the "Waiting" chip below.
    r.online = false;
    r.run(sheet.send());
    // Lets the outbox's change reach the model before its list is read.
    r.loop().runUntilIdle();
    ASSERT_EQ(model.list().rows.size(), 1u);
    EXPECT_EQ(model.list().rows[0].chip, "Waiting");
    // Copied and not kept as a reference, because the next change rebuilds the rows it comes from.
    const std::string id = model.list().rows[0].report->reportId;
    // Notices are grouped once per rebuild.
    notices = {noticeOf("ack", id, DateTime::utc(2026, 12, 4)), noticeOf("warning", std::nullopt, DateTime::utc(2026, 12, 4))};
    // Replacing the local list tells the model nothing; this call makes it read the notices again.
    noticesChanged();
    EXPECT_EQ(model.list().rows[0].chip, "Received");
    EXPECT_EQ(model.list().aboutYou.size(), 1u);
    // Two notices exist, but the warning carries no report id, so only the acknowledgement belongs
    // to this report.
    EXPECT_EQ(model.noticesOf(id).size(), 1u);
    const ReportDetail detail = reportDetail(*model.list().rows[0].report, notices, english(), DateTime::utc(2026, 12, 5));
    EXPECT_EQ(detail.screenTitle, "Report");
    EXPECT_EQ(detail.notices.size(), 1u);
    EXPECT_EQ(detail.noticesHeading, "From Trust & Safety");
    // Still one after the start and the later changes: rebuilding the list does not mark the
    // notices as read again.
    EXPECT_EQ(marked, 1);
  }
  // Gone: the outbox's changes reach nothing.
  EXPECT_FALSE(noticesChanged);
  r.online = true;
  // Back online, flushing sends the waiting report and so changes the outbox. A listener left
  // behind would be called here on a model that no longer exists.
  r.run(r.outbox->flush());
  EXPECT_EQ(marked, 1);
}

}  // namespace trust_safety_models_test
}  // namespace qm::ui
