/*
 * Drives the trust, safety and privacy settings widgets with simulated clicks and keys, finding
 * controls by object name and reading back what the widgets and their models hold. The outside
 * world is replaced by lambdas that answer with ready futures and, where a test needs proof,
 * record or count their calls. Those lambdas capture locals or rig members, so what they refer to
 * must outlive the view using them. Results that follow an action through a future or a
 * notification are waited for with waitUntil before they are compared.
 */
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include <memory>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/services/blocks.h"
#include "app/services/message_box_host_store.h"
#include "app/ui/core/services.h"
#include "app/ui/settings/privacy_views.h"
#include "app/ui/settings/trust_safety_views.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/language_check.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/testing/wait_until.h"
#include "platform/host/preferences.h"

namespace qm::ui {
namespace trust_settings_views_test {

// Fixes the language to English, so a test may compare with a literal text. The catalogue pointer
// is dereferenced unchecked, so the name must be one that catalogueNamed finds.
inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// A block list in memory that notifies like the real one.
class MemoryBlocks final : public app::Blocks {
 public:
  // An empty id counts as not blocked even if the set holds one.
  bool isBlocked(std::string_view peerId) const override { return !peerId.empty() && peers.count(std::string(peerId)); }
  bool isHidden(app::BlockedKind, std::string_view) const override { return false; }
  // The ids come out in the set's sorted order, not in the order they were blocked.
  std::vector<std::string> blockedPeerIds() const override { return {peers.begin(), peers.end()}; }
  // Listeners are told on every call, even when nothing changed, such as blocking an id that is
  // already in the set. The set is altered first, so a listener that reads it sees the new state.
  void set(const std::string& peerId, bool on) {
    if (on) peers.insert(peerId);
    else peers.erase(peerId);
    notifyListeners();
  }
  // Open to the tests so that they can seed a blocked person without notifying; changes that a
  // view should follow go through set().
  std::set<std::string> peers;
};

// Builds a shown report sheet about "peer-a" and keeps what the sheet does in its fields. The
// lambdas hold this, so a rig has to stay at the address where it was made.
struct SheetRig {
  explicit SheetRig(bool blocked) {
    // Seeded before the model and view exist, because the view may decide while it is built
    // whether to offer the also-block row.
    if (blocked) blocks->peers.insert("peer-a");
    ReportSheetModel::Deps d;
    d.isBlocked = [this](const std::string& p) { return blocks->isBlocked(p); };
    // Keeps the reason alone, one entry per report sent, and answers at once that it was
    // delivered.
    d.report = [this](app::ReportSubject, app::ReportReason reason, std::string) {
      reasons.push_back(reason);
      return makeReadyFuture(app::ReportDelivery::sent);
    };
    d.block = [](std::string, std::optional<std::string>) { return makeReadyFuture(); };
    // Stays empty until the model closes the sheet, so has_value() tells that sending ran to its
    // end.
    d.close = [this](ReportSent sent) { closed = sent; };
    d.formats = english;
    view = std::make_unique<ReportSheetView>(
        std::make_unique<ReportSheetModel>(personSubject("peer-a", "Ada"), std::move(d), life.ref()),
        [this] { cancelled = true; });
    view->resize(520, 720);
    view->show();
  }
  std::shared_ptr<MemoryBlocks> blocks = std::make_shared<MemoryBlocks>();
  std::vector<app::ReportReason> reasons;
  std::optional<ReportSent> closed;
  bool cancelled = false;
  Lifetime life;
  // Declared last and therefore destroyed first, while the block list, the recorded results and
  // the lifetime that the model's lambdas reach are still alive.
  std::unique_ptr<ReportSheetView> view;
};

TEST(ReportSheetView, ObjectNamesKeyboardAndLint) {
  SheetRig rig(false);
  for (const char* name : {"reason-spam", "reason-harassment", "reason-hate", "reason-sexual", "reason-child_safety",
                           "reason-violence", "reason-illegal", "reason-impersonation", "reason-other"}) {
    EXPECT_NE(rig.view->findChild<QRadioButton*>(name), nullptr) << name;
  }
  auto* send = rig.view->findChild<QPushButton*>("report-send");
  ASSERT_NE(send, nullptr);
  ASSERT_NE(rig.view->findChild<QCheckBox*>("report-also-block"), nullptr);
  // Nothing is chosen yet, so there is nothing to send; the button is checked again below once a
  // reason is picked.
  EXPECT_FALSE(send->isEnabled());
  EXPECT_EQ(testing::unnamedControls(rig.view.get()), std::vector<std::string>{});
  // The reasons by keyboard: Space picks the focused row, the arrows move
  // through the group.
  auto* spam = rig.view->findChild<QRadioButton*>("reason-spam");
  rig.view->activateWindow();
  // A widget reports hasFocus() only in the active window, so without this wait the focus check
  // after the arrow key could fail.
  ASSERT_TRUE(QTest::qWaitForWindowActive(rig.view.get(), qm::ui::testing::kWaitLimitMs));
  spam->setFocus();
  QTest::keyClick(spam, Qt::Key_Space);
  EXPECT_TRUE(spam->isChecked());
  EXPECT_EQ(rig.view->model().reason(), app::ReportReason::spam);
  QTest::keyClick(spam, Qt::Key_Down);
  auto* harassment = rig.view->findChild<QRadioButton*>("reason-harassment");
  EXPECT_TRUE(harassment->hasFocus());
  // Whether an arrow key also checks the button it moves to is left open here: Space is pressed
  // only if it did not. On either path the model must end up with harassment.
  if (!harassment->isChecked()) QTest::keyClick(harassment, Qt::Key_Space);
  EXPECT_EQ(rig.view->model().reason(), app::ReportReason::harassment);
  EXPECT_TRUE(send->isEnabled());
  QTest::mouseClick(send, Qt::LeftButton);
  ASSERT_TRUE(testing::waitUntil([&] { return rig.closed.has_value(); }));
  ASSERT_TRUE(rig.closed.has_value());
  // Exactly one entry: spam, picked first, was replaced before sending and must not have been
  // reported.
  EXPECT_EQ(rig.reasons, std::vector<app::ReportReason>{app::ReportReason::harassment});

  // A blocked person gets no also-block row; Cancel closes with nothing.
  SheetRig blocked(true);
  EXPECT_EQ(blocked.view->findChild<QCheckBox*>("report-also-block"), nullptr);
  QTest::mouseClick(blocked.view->findChild<QPushButton*>("report-cancel"), Qt::LeftButton);
  EXPECT_TRUE(blocked.cancelled);
}

TEST(ReportSheetView, AReasonIsPickedByItsWrappedText) {
  SheetRig rig(false);
  // Narrower than the 520 the rig gives, to put the wrapping of the reasons under pressure.
  rig.view->resize(320, 800);
  rig.view->show();
  auto* hate = rig.view->findChild<QRadioButton*>("reason-hate");
  ASSERT_NE(hate, nullptr);
  EXPECT_FALSE(hate->accessibleName().isEmpty());
  QLabel* text = nullptr;
  for (QLabel* label : rig.view->findChildren<QLabel*>()) {
    // The text is a separate label tied to its radio button as buddy, so the buddy is what
    // identifies the right one.
    if (label->buddy() == hate) text = label;
  }
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), hate->accessibleName());
  EXPECT_TRUE(text->wordWrap());
  // The click lands on the label, not on the radio button, so the label itself has to pass the
  // choice on.
  QTest::mouseClick(text, Qt::LeftButton);
  EXPECT_TRUE(hate->isChecked());
  EXPECT_EQ(rig.view->model().reason(), app::ReportReason::hate);
  // The sheet keeps the width it was given, however long a reason reads.
  EXPECT_LE(rig.view->minimumSizeHint().width(), 320);
}

TEST(BlockedPersonCardView, UnblocksAtOnce) {
  auto blocks = std::make_shared<MemoryBlocks>();
  blocks->peers.insert("peer-a");
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  BlockingDeps d;
  d.blocks = [blocks]() -> std::shared_ptr<app::Blocks> { return blocks; };
  d.block = [blocks](std::string p, std::optional<std::string>) {
    blocks->set(p, true);
    return makeReadyFuture();
  };
  d.unblock = [blocks](std::string p) {
    // The list changes before the future is returned, so once the snack shows, the person is
    // already unblocked.
    blocks->set(p, false);
    return makeReadyFuture();
  };
  d.ask = [](YesNoQuestion) { return makeReadyFuture(std::optional<bool>(true)); };
  d.snacks = queue->handle();
  d.formats = english;
  BlockedPersonCard card(d, "peer-a", "Ada");
  card.show();
  EXPECT_EQ(card.objectName(), "blocked-person-card");
  EXPECT_EQ(testing::unnamedControls(&card), std::vector<std::string>{});
  QTest::mouseClick(card.unblockButton(), Qt::LeftButton);
  ASSERT_TRUE(testing::waitUntil([&] { return queue->current() != nullptr; }));
  EXPECT_FALSE(blocks->isBlocked("peer-a"));
  ASSERT_NE(queue->current(), nullptr);
  EXPECT_EQ(queue->current()->text, "Ada is no longer blocked.");

  // The blocked people screen follows the list.
  Services services;
  services.provide<app::Blocks>(blocks);
  std::vector<app::BlockedEntry> entries;
  // The view gets its rows from the function, while the block list in the services only tells it
  // when to read them again.
  BlockedPeopleView people(services, d, [&entries] { return entries; });
  people.show();
  EXPECT_EQ(people.findChildren<QPushButton*>("blocked-unblock").size(), 0);
  app::BlockedEntry e;
  e.target = "peer-b";
  e.name = "Bob";
  e.at = DateTime::utc(2026, 12, 1);
  // The entry must be in place before set() notifies: a rebuild set off earlier would read an
  // empty list, and no second notification would follow.
  entries.push_back(e);
  blocks->set("peer-b", true);
  ASSERT_TRUE(testing::waitUntil([&] { return people.findChildren<QPushButton*>("blocked-unblock").size() == 1; }));
  EXPECT_EQ(people.findChildren<QPushButton*>("blocked-unblock").size(), 1);
}

// A card made without a parent, as a page factory makes it, wears the
// colours of the window it is put into, and follows that window's theme.
TEST(BlockedPersonCardView, ColoursFollowTheWindowItIsPutInto) {
  // Only the formats are filled in, as this test draws the card and never presses its button.
  BlockingDeps d;
  d.formats = english;
  QWidget window;
  auto* card = new BlockedPersonCard(d, "peer-a", "Ada");
  (new QVBoxLayout(&window))->addWidget(card);
  struct Case {
    BuiltInTheme theme;
  };
  // Light comes back after dark to show that the colours are read anew at each change, not just
  // the first time.
  const Case cases[] = {{BuiltInTheme::light}, {BuiltInTheme::blueDarkOne}, {BuiltInTheme::light}};
  for (const Case& c : cases) {
    std::shared_ptr<const Theme> theme = builtInThemeData(c.theme);
    applyWindowTheme(&window, theme);
    window.show();
    // A point of the fill between the border and the text.
    const QImage drawn = card->grab().toImage();
    EXPECT_EQ(drawn.pixelColor(8, drawn.height() / 2).name(), qcolor(theme->colors.errorContainer).name())
        << builtInThemeName(c.theme);
    auto* text = card->findChild<QLabel*>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->palette().color(QPalette::WindowText), qcolor(theme->colors.onErrorContainer))
        << builtInThemeName(c.theme);
  }
}

TEST(MailboxSettingsView, RefreshByButtonAndF5) {
  int lists = 0;
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  Lifetime life;
  MailboxSettingsModel::Deps d;
  d.p2pStarted = [] { return true; };
  d.listMailboxes = [&lists] {
    ++lists;
    ValueMapBuilder b;
    b.set("folderPath", Value(std::string("inbox")));
    b.set("type", Value(std::string("private")));
    return makeReadyFuture(std::vector<ValueMap>{std::move(b).build()});
  };
  d.changeType = [](std::string, std::string, std::string) { return makeReadyFuture(true); };
  d.ask = [](YesNoQuestion) { return makeReadyFuture(std::optional<bool>(false)); };
  d.snacks = queue->handle();
  d.formats = english;
  MailboxSettingsView view(std::make_unique<MailboxSettingsModel>(std::move(d), life.ref()));
  view.resize(640, 480);
  view.show();
  // The count reaches 1 when the list is asked for, before its result is taken in; waiting for
  // loading() to end as well lets the refresh click start from an idle model.
  ASSERT_TRUE(testing::waitUntil([&] { return lists == 1 && !view.model().loading(); }));
  EXPECT_EQ(lists, 1);
  QTest::mouseClick(view.findChild<QPushButton*>("mailbox-refresh"), Qt::LeftButton);
  ASSERT_TRUE(testing::waitUntil([&] { return lists == 2; }));
  EXPECT_EQ(lists, 2);
  // The key goes to the view itself, so F5 has to work without the refresh button being focused.
  view.setFocus();
  QTest::keyClick(&view, Qt::Key_F5);
  ASSERT_TRUE(testing::waitUntil([&] { return lists == 3; }));
  EXPECT_EQ(lists, 3);
  // The one mailbox listed is private, and its row must still offer the public chip after the
  // reloads.
  ASSERT_TRUE(testing::waitUntil([&] { return view.findChild<QPushButton*>("mailbox-chip-public") != nullptr; }));
  EXPECT_NE(view.findChild<QPushButton*>("mailbox-chip-public"), nullptr);
  EXPECT_EQ(testing::unnamedControls(&view), std::vector<std::string>{});
}

// The message box page and the privacy page pushed over it stay where they
// are through a change of language (the settings pane makes only a page
// alone on its stack anew): each writes its texts again in the new language,
// and what was typed stays, its fault named in the new language.
TEST(PrivacyPagesLanguage, OpenPagesWriteTheirTextsAgainKeepingWhatWasTyped) {
  std::string language = "en";
  // Captures the language by reference, so the copies given to both models follow a single
  // assignment to it.
  auto formats = [&language] {
    return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
  };
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  Lifetime life;
  app::MessageBoxHostStore::Options options;
  options.defaultHost = "https://messagebox.quillmoor.net";
  auto hosts = std::make_shared<app::MessageBoxHostStore>(std::make_shared<host::InMemoryPreferences>(), options);
  hosts->load();
  MessageBoxSettingsModel::Deps box;
  box.hosts = hosts;
  box.advertiser = [] { return std::optional<MessageBoxSettingsModel::Advertiser>(); };
  box.ask = [](YesNoQuestion) { return makeReadyFuture(std::optional<bool>(false)); };
  box.snacks = queue->handle();
  box.formats = formats;
  PrivacySwitchesModel::Deps privacy;
  privacy.identityKey = [] { return std::optional<std::string>(std::string(64, 'a')); };
  privacy.publisher = [] { return std::optional<PrivacySwitchesModel::Publisher>(); };
  privacy.advertiser = [] { return std::optional<PrivacySwitchesModel::Advertiser>(); };
  privacy.hostName = [] { return std::string("messagebox.quillmoor.net"); };
  privacy.listed = [] { return true; };
  privacy.readPresencePreference = [] { return std::optional<bool>(true); };
  privacy.snacks = queue->handle();
  privacy.formats = formats;
  // Declared after the language, the store and the lifetime, so it is destroyed before them and
  // takes both views, its children, along.
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* boxView = new MessageBoxSettingsView(std::make_unique<MessageBoxSettingsModel>(std::move(box), life.ref()),
                                             nullptr, &window);
  auto* privacyView = new PrivacySwitchesView(std::make_unique<PrivacySwitchesModel>(std::move(privacy), life.ref()),
                                              &window);
  column->addWidget(boxView);
  column->addWidget(privacyView);
  window.resize(760, 1200);
  window.show();
  auto* field = boxView->findChild<QLineEdit*>("message-box-field");
  ASSERT_NE(field, nullptr);
  QTest::keyClicks(field, "localhost");
  // Return submits the text; "localhost" is refused as a host, which brings up the error label
  // whose wording is followed below.
  QTest::keyClick(field, Qt::Key_Return);
  auto* fieldError = boxView->findChild<QLabel*>("message-box-field-error");
  ASSERT_NE(fieldError, nullptr);
  ASSERT_TRUE(testing::waitUntil([&] { return fieldError->isVisible(); }));
  auto* directory = privacyView->findChild<QCheckBox*>("privacy-directory");
  ASSERT_NE(directory, nullptr);
  // The pointers found above are used again after each change, so the pages must rewrite their
  // widgets in place; building them anew would leave these pointers dangling.
  const std::vector<std::string> left = testing::leftAfterChanges(
      &window, {"ar", "ja"}, [&](const char* next) { language = next; },
      [&](const char* next) {
        EXPECT_EQ(field->text(), QStringLiteral("localhost")) << next;
        // The expected text is taken from the catalogue of the new language, so an error still
        // worded in the previous one fails.
        EXPECT_EQ(fieldError->text().toStdString(),
                  l10n::AppLocalizations(*l10n::catalogueNamed(next)).messageBoxHostInvalid())
            << next;
        EXPECT_EQ(directory->accessibleName().toStdString(), privacyView->model().directoryTitle()) << next;
      });
  EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace trust_settings_views_test
}  // namespace qm::ui
