// The shared widgets on Qt's offscreen platform, driven with mouse events as
// a person would: text from outside, the update banner, avatars, the payment
// note, sharing and the error message with its details dialog, and the
// desktop elements with the hover row and its delegate.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include <QtCore/QBuffer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolButton>

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/models/app_error.h"
#include "app/models/contact.h"
#include "app/services/blocks.h"
#include "app/services/participant_avatar_service.h"
#include "app/services/update_check.h"
#include "app/ui/core/address_opener.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/core/navigator.h"
#include "app/ui/core/services.h"
#include "app/ui/core/share_sheet.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/main_window.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/directions.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/desktop_widgets.h"
#include "app/ui/widgets/error_message.h"
#include "app/ui/widgets/hover_row_delegate.h"
#include "app/ui/widgets/model/widget_services.h"
#include "app/ui/widgets/on_the_way.h"
#include "app/ui/widgets/payment_key_actions.h"
#include "app/ui/widgets/payment_note.h"
#include "app/ui/widgets/peer_avatar.h"
#include "app/ui/widgets/update_banner.h"
#include "app/ui/widgets/widget_parts.h"
#include "app/ui/widgets/widget_test_support.h"
#include "platform/log/errors.h"

namespace qm::ui {
namespace {

using testing::waitUntil;

// ---- mouse, as a person's ----

void mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  // On a release the button is already up, so the held set is empty while `button` still names the
  // one that changed. A left press carries Left and Left, its release carries Left and NoButton. A
  // move passes NoButton, so it reads as hovering, not dragging.
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, held, modifiers);
  // sendEvent delivers before it returns and takes no ownership, so an event on the stack is
  // enough and the caller can check the result on its next line.
  QApplication::sendEvent(target, &event);
}

// The press and the release land on the same point with the same modifiers, so a widget sees a
// click and not a drag.
void click(QWidget* target, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
           Qt::MouseButton button = Qt::LeftButton) {
  mouse(target, QEvent::MouseButtonPress, at, button, modifiers);
  mouse(target, QEvent::MouseButtonRelease, at, button, modifiers);
}

void rightClick(QWidget* target, QPoint at) {
  click(target, at, Qt::NoModifier, Qt::RightButton);
  // Qt makes the context menu event from the window system's input, not from a mouse event sent by
  // hand, so it is sent separately here. A widget may answer either the button or this event; one
  // right click is both.
  QContextMenuEvent menu(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
  QApplication::sendEvent(target, &menu);
}

void enter(QWidget* target) {
  // QEnterEvent needs the same point three times: in the widget, in its window and on the screen.
  // The point (2, 2) is just inside the widget's corner. It is sent by hand because sending a
  // mouse move does not produce an enter event.
  QEnterEvent event(QPointF(2, 2), QPointF(target->mapTo(target->window(), QPoint(2, 2))),
                    QPointF(target->mapToGlobal(QPoint(2, 2))));
  QApplication::sendEvent(target, &event);
}

void leave(QWidget* target) {
  QEvent event(QEvent::Leave);
  QApplication::sendEvent(target, &event);
}

// With no button held this is a pure hover. An item view takes its mouse events on the viewport,
// so for a table the target is the viewport and `at` is in its coordinates.
void moveOver(QWidget* target, QPoint at) { mouse(target, QEvent::MouseMove, at, Qt::NoButton); }

// Chooses the menu item `label`, or dismisses the menu (empty label).
void answerMenu(const QString& label) {
  // A fatal assertion leaves this helper alone, not the test that called it. The caller goes on to
  // wait for the menu's future, which then reports the failure a second time.
  ASSERT_TRUE(waitUntil([] { return openRowActionsMenu() != nullptr && openRowActionsMenu()->isVisible(); }));
  QMenu* menu = openRowActionsMenu();
  if (label.isEmpty()) {
    // Hiding closes the menu with no action triggered, as a click outside it or Escape would.
    menu->hide();
    return;
  }
  for (QAction* action : menu->actions()) {
    if (action->text() != label) continue;
    // A mouse click on the item's own rectangle goes through the menu's event handling, which
    // triggering the action directly would skip. The return that follows keeps the loop from
    // touching the menu after it has been answered.
    click(menu, menu->actionGeometry(action).center());
    return;
  }
  FAIL() << "no item " << label.toStdString();
}

// ---- fakes of the services ----

class TestBlocks final : public app::Blocks {
 public:
  // The set compares std::string keys, so the view has to be copied into a string before the
  // lookup.
  bool isBlocked(std::string_view peerId) const override { return people.contains(std::string(peerId)); }
  bool isHidden(app::BlockedKind kind, std::string_view id) const override {
    // Ids in `hidden` count for messages alone. Asked about another kind, the same id is reported
    // as not hidden.
    return kind == app::BlockedKind::message && hidden.contains(std::string(id));
  }
  std::vector<std::string> blockedPeerIds() const override { return {people.begin(), people.end()}; }
  // Listeners are told after the erase, so what they read back is the new state. They are told
  // even when `peer` was not in the set, which makes a call with an unknown name a plain
  // notification.
  void unblock(const std::string& peer) {
    people.erase(peer);
    notifyListeners();
  }
  // Both sets are public and changing them directly tells no one. That suits the state a widget
  // should find when it is made; a later change needs a notification as well.
  std::set<std::string> people;
  std::set<std::string> hidden;
};

class TestAvatars final : public app::ParticipantAvatarService {
 public:
  std::optional<crypto::Bytes> getAvatar(std::string_view peerId) override {
    auto it = photos.find(std::string(peerId));
    return it == photos.end() ? std::nullopt : std::optional<crypto::Bytes>(it->second);
  }
  // A stored empty name comes back as an optional holding "", which differs from nullopt for a
  // peer with no entry. The avatar test relies on that difference.
  std::optional<std::string> getDisplayName(std::string_view peerId) override {
    auto it = names.find(std::string(peerId));
    return it == names.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::map<std::string, crypto::Bytes> photos;
  std::map<std::string, std::string> names;
};

class TestUpdateCheck final : public app::UpdateCheckService {
 public:
  void start() override {}
  std::optional<app::UpdateNotice> notice() const override { return current; }
  std::optional<app::AppVersion> runningVersion() const override { return running; }
  // The notice is cleared before the listeners are told, so a banner reading notice() during the
  // call finds none. All of it happens before the ready future is returned, and a test can check
  // the banner straight after the click.
  Future<void> dismiss() override {
    ++dismissals;
    current.reset();
    notifyListeners();
    return makeReadyFuture();
  }
  void set(std::optional<app::UpdateNotice> notice) {
    current = std::move(notice);
    notifyListeners();
  }
  std::optional<app::UpdateNotice> current;
  // Setting this field notifies no one, so a test writes it before calling set(), whose
  // notification makes the banner read both.
  std::optional<app::AppVersion> running;
  int dismissals = 0;
};

class TestReportSheet final : public ReportSheet {
 public:
  bool canReport() const override { return true; }
  // The subject is kept for the test to inspect and the report succeeds at once. Nothing is hidden
  // as a result; a test that wants that changes the block list itself.
  Future<bool> reportSomething(Navigator&, ReportSubject subject) override {
    subjects.push_back(std::move(subject));
    return makeReadyFuture(true);
  }
  std::vector<ReportSubject> subjects;
};

// A tiny PNG-decodable picture.
crypto::Bytes pictureBytes() {
  QImage image(4, 4, QImage::Format_ARGB32);
  // A new QImage holds undefined pixels until it is filled. With one colour throughout, scaling
  // cannot change it and PNG loses nothing, so a test can look for this exact colour in a drawn
  // avatar.
  image.fill(QColor(0x12, 0x34, 0x56));
  QByteArray data;
  QBuffer buffer(&data);
  // QImage::save needs a device that is already open for writing. The buffer writes into `data`,
  // which is declared first and so outlives it.
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return crypto::Bytes(data.begin(), data.end());
}

// A main window whose root is a navigator view, with the services the
// widgets read.
struct WindowRig {
  WindowRig()
      : snacks(SnackQueue::create()),
        navigator(AnyRoute(Route<NoResult>{"root", widgetPage([this](const PageContext&) {
                                             // The builder stores the page in the rig through the
                                             // captured `this`, so the rig must stay at the
                                             // address where it was constructed. The vertical
                                             // layout is what add() later puts widgets into.
                                             page = new QWidget();
                                             page->setLayout(new QVBoxLayout());
                                             return page;
                                           }),
                                           nullptr})) {
    // The rig keeps the backend as well as the Clipboard built on it. Widgets reach the Clipboard
    // through `services`, and tests read what was written from the backend.
    clipboardBackend = std::make_shared<FakeClipboardBackend>();
    clipboard = std::make_shared<Clipboard>(clipboardBackend);
    services.provide<Clipboard>(clipboard);
    // The window is given the same queue the tests hold, so a message shown by a widget can be
    // read, pressed and dismissed through `snacks`.
    window = std::make_unique<MainWindow>(snacks);
    view = new NavigatorView(navigator);
    window->setRoot(view);
    window->resize(1100, 760);
    window->show();
  }
  // Adds `widget` to the root page.
  template <class W>
  W* add(W* widget) {
    // Adding to the layout makes the page the widget's parent, so the page deletes it. That is why
    // tests create widgets with new and never delete them.
    page->layout()->addWidget(widget);
    // The layout shows a new child on the next turn of the event loop.
    QApplication::processEvents();
    return widget;
  }
  // The overlay is looked up on whichever route is on top now. After a pop the same call asks
  // about the route below, and it gives null while that route has no overlay.
  OverlayHost* overlay() const { return view->overlayOf(navigator.top().id()); }

  std::shared_ptr<SnackQueue> snacks;
  Services services;
  std::shared_ptr<FakeClipboardBackend> clipboardBackend;
  std::shared_ptr<Clipboard> clipboard;
  // Members are initialised in the order they are declared. Standing before `navigator`, this null
  // is written before the page builder exists, so it cannot wipe out a page the builder has
  // stored.
  QWidget* page = nullptr;
  Navigator navigator;
  // Declared after the navigator and the services, the window is destroyed before them, and the
  // view inside it never outlives the navigator it shows.
  std::unique_ptr<MainWindow> window;
  NavigatorView* view = nullptr;
};

// ---- text from outside ----

TEST(OutsideText, PlainWithoutBidiControlsAndIsolated) {
  struct Case {
    const char* name;
    QString in;
    QString shown;
  };
  const QChar fsi(0x2068), pdi(0x2069);
  // Expected texts keep the order in which characters are stored. In the second case U+202E would
  // have made "fed" read backwards; with it gone the text is plainly "abcfed". The third case ends
  // in U+2069, which left in place would close the isolate put around the text too early.
  const Case cases[] = {
      {"markup stays text", "<b>x</b>", fsi + QString("<b>x</b>") + pdi},
      {"an override is removed", QString("abc") + QChar(0x202E) + "fed", fsi + QString("abcfed") + pdi},
      {"every control is removed",
       QString(QChar(0x202A)) + "a" + QChar(0x2066) + "b" + QChar(0x200F) + "c" + QChar(0x061C) + QChar(0x2069),
       fsi + QString("abc") + pdi},
      {"an Arabic name is isolated", QString::fromUtf8("\u0639\u0644\u064A"),
       fsi + QString::fromUtf8("\u0639\u0644\u064A") + pdi},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outsideText(c.in), c.shown) << c.name;
    QLabel label;
    // The label gets more than outsideText() returns: a direction mark stands in front of the
    // isolate, U+200E here because the label's layout runs left to right.
    setOutsideText(label, c.in);
    EXPECT_EQ(label.textFormat(), Qt::PlainText) << c.name;
    EXPECT_EQ(label.text(), QChar(0x200E) + c.shown) << c.name << ": led by the layout's direction mark";
  }
  // A label made before it joins a right-to-left window follows it, so a
  // name aligns at the leading edge there.
  QWidget window;
  // On the heap because setParent() hands it to `window`, which deletes it at the end of the test.
  auto* label = new QLabel();
  setOutsideText(*label, QString::fromUtf8("\u0639\u0644\u064A"));
  label->setParent(&window);
  window.setLayoutDirection(Qt::RightToLeft);
  // Position 0 is the mark, not the name: the text was set under a left-to-right layout, and the
  // later change of direction has to replace U+200E with U+200F.
  EXPECT_EQ(label->text().at(0), QChar(0x200F));
  // Characters inside an isolate do not count when a text's base direction is worked out, so the
  // leading mark decides it and not the Arabic letters.
  EXPECT_TRUE(label->text().isRightToLeft());
  // Inside an English line, an Arabic name cannot reorder the amount after it.
  const QString line = "Paid " + outsideText(QString::fromUtf8("\u0639\u0644\u064A")) + " 500 sats";
  // Without the isolate, the space and the digits after the Arabic word would be drawn as part of
  // its right-to-left run, and the amount would move to its other side.
  EXPECT_EQ(line, "Paid " + QString(fsi) + QString::fromUtf8("\u0639\u0644\u064A") + pdi + " 500 sats");
}

// ---- update banner ----

// The release the banners announce.
app::ReleaseManifest release150() {
  app::ReleaseManifest manifest;
  manifest.version = app::AppVersion{1, 5, 0};
  manifest.releaseDate = DateTime::local(2026, 3, 5);
  manifest.pageUrl = "https://quillmoor.net/releases/1.5.0";
  return manifest;
}

// Made in one language, the banner reads in the next after a change of it.
TEST(UpdateBannerTest, AChangeOfLanguageWritesItAgain) {
  WindowRig rig;
  auto check = std::make_shared<TestUpdateCheck>();
  rig.services.provide<app::UpdateCheckService>(check);
  std::string language = "en";
  // The banner is given this function and not a finished Formats. `language` is captured by
  // reference, so a call made after the assignment below builds the Japanese formats with no new
  // banner.
  auto formats = [&language] {
    return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
  };
  auto* banner = rig.add(new UpdateBanner(rig.services, formats));
  // The running version comes first because set() is what notifies the banner, which is then
  // expected to be visible at once.
  check->running = app::AppVersion{1, 4, 2};
  check->set(app::UpdateNotice{release150(), false});
  ASSERT_TRUE(banner->isVisible());
  const QString english = banner->titleLabel()->text();
  language = "ja";
  // Assigning `language` changes what formats() returns but tells no widget. This announcement is
  // what makes the banner ask again.
  announceLanguageChange(banner);
  // The expected words come from the same function the banner uses, so the test holds no Japanese
  // strings and survives a change of translation.
  const l10n::AppLocalizations japanese(formats().words());
  EXPECT_NE(banner->titleLabel()->text(), english);
  EXPECT_EQ(banner->getItButton()->text().toStdString(), japanese.updateGetIt());
  EXPECT_EQ(banner->dismissButton()->toolTip().toStdString(), japanese.updateDismiss());
}

TEST(UpdateBannerTest, FollowsTheNoticeAndDismisses) {
  WindowRig rig;
  auto check = std::make_shared<TestUpdateCheck>();
  auto opener = std::make_shared<FakeAddressOpenerBackend>();
  rig.services.provide<app::UpdateCheckService>(check);
  // The opener wraps a fake backend that the test also holds, so pressing the button records the
  // address and starts no browser.
  rig.services.provide<AddressOpener>(std::make_shared<AddressOpener>(opener));
  auto* banner = rig.add(new UpdateBanner(rig.services, testing::englishFormats));
  EXPECT_FALSE(banner->isVisible()) << "no notice, no banner";

  const app::ReleaseManifest manifest = release150();
  check->running = app::AppVersion{1, 4, 2};
  check->set(app::UpdateNotice{manifest, false});
  ASSERT_TRUE(banner->isVisible());
  // The second field of the notice chooses the form: false gives the ordinary title with the
  // version, true further down gives the warning about a known problem.
  EXPECT_FALSE(banner->urgent());
  EXPECT_EQ(banner->titleLabel()->text(), "Quillmoor 1.5.0 is available");
  // The sentence joins two sources: the date comes from the manifest in the notice and the version
  // "1.4.2" from runningVersion().
  EXPECT_EQ(banner->detailLabel()->text(), "Released March 5, 2026. You have 1.4.2.");
  EXPECT_EQ(banner->dismissButton()->toolTip(), "Dismiss");
  // unnamedControls() returns the offenders, so comparing with an empty list prints them on
  // failure where a bare count would not.
  EXPECT_EQ(testing::unnamedControls(banner), std::vector<std::string>{});

  banner->getItButton()->click();
  EXPECT_EQ(opener->urls, std::vector<std::string>{"https://quillmoor.net/releases/1.5.0"});

  // The banner does not simply hide itself: the click reaches dismiss(), which clears the notice
  // and notifies, and the banner goes because notice() is now empty.
  banner->dismissButton()->click();
  EXPECT_EQ(check->dismissals, 1);
  EXPECT_FALSE(banner->isVisible()) << "the service's notification removes it";

  // A dismissal does not silence the banner for good. The next notice from the service brings it
  // back, here for the same release but marked urgent.
  check->set(app::UpdateNotice{manifest, true});
  EXPECT_TRUE(banner->isVisible());
  EXPECT_TRUE(banner->urgent());
  EXPECT_EQ(banner->titleLabel()->text(), "Update Quillmoor: this version has a known problem");
}

// ---- avatars ----

TEST(PeerAvatarTest, ABlockedPeerShowsTheSignUntilUnblocked) {
  WindowRig rig;
  auto blocks = std::make_shared<TestBlocks>();
  auto avatars = std::make_shared<TestAvatars>();
  rig.services.provide<app::Blocks>(blocks);
  rig.services.provide<app::ParticipantAvatarService>(avatars);
  // Set before the avatar is built, so its first face must already be the blocked sign; no
  // notification has been sent yet.
  blocks->people = {"peer-a"};
  avatars->photos["peer-a"] = pictureBytes();
  // An entry that is present but empty. The avatar is later given "Bea" as well and still shows
  // "?", so the service's name wins over the one passed in, even when it is blank.
  avatars->names["peer-b"] = "";
  const l10n::Formats f = testing::englishFormats();

  // The 20 is a radius: the widget comes out 40 by 40.
  auto* blocked = rig.add(new PeerAvatar(rig.services, f.words(), "peer-a", 20, "Ann"));
  auto* emptyName = rig.add(new PeerAvatar(rig.services, f.words(), "peer-b", 20, "Bea"));
  // The flag is one visible character made of two code points, four UTF-16 units. Taking the first
  // unit or the first code point would show half of it, so the letter has to be the whole cluster.
  // This peer has no name in the service, so the passed one is used.
  auto* flag = rig.add(new PeerAvatar(rig.services, f.words(), "peer-c", 20, "\U0001F1EF\U0001F1F5 Japan"));
  EXPECT_EQ(blocked->size(), QSize(40, 40));
  EXPECT_EQ(blocked->face().kind, PeerAvatarFace::Kind::blocked) << "though a photo is cached";
  EXPECT_EQ(blocked->accessibleName(), "Blocked");
  EXPECT_EQ(emptyName->face().letter, "?");
  EXPECT_EQ(flag->face().letter, "\U0001F1EF\U0001F1F5");

  // The fake erases and notifies within this call, so the face can be checked on the next line
  // without running the event loop.
  blocks->unblock("peer-a");
  EXPECT_EQ(blocked->face().kind, PeerAvatarFace::Kind::photo) << "back without leaving the screen";
  const QImage drawn = blocked->grab().toImage();
  // The centre lies well inside the round edge, where no smoothing mixes colours. The image's own
  // size is used because grab() follows the screen's pixel ratio: at ratio 1 the point is (20,
  // 20), at ratio 2 it is (40, 40).
  EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, drawn.height() / 2), QColor(0x12, 0x34, 0x56));
}

TEST(ContactAvatarTest, LetterPictureAndPresenceDot) {
  WindowRig rig;
  app::Contact withPicture;
  withPicture.name = "ann";
  withPicture.avatarData = pictureBytes();
  auto* none = rig.add(new ContactAvatar(nullptr, "", 40, std::nullopt));
  // The name starts with a plain "e" and a combining accent. The expected letter is "E" with the
  // accent kept, so the avatar takes the whole visible character before upper-casing it.
  auto* offline = rig.add(new ContactAvatar(nullptr, "e\u0301mile", 40, false));
  auto* online = rig.add(new ContactAvatar(nullptr, "zoe", 40, true));
  auto* picture = rig.add(new ContactAvatar(&withPicture, "ann", 40, std::nullopt));
  EXPECT_EQ(none->letter(), "?");
  EXPECT_EQ(offline->letter(), QString::fromUtf8("E\u0301"));
  EXPECT_TRUE(picture->showsPicture());
  // Here 40 is the full width, unlike PeerAvatar, whose number is a radius. Passing the same value
  // to both gives circles of different sizes.
  EXPECT_EQ(none->size(), QSize(40, 40));

  // dotRect() is static and takes the size and direction, so the test finds the dot's centre
  // without repeating its geometry in numbers.
  const QPoint dotCentre = ContactAvatar::dotRect(40, Qt::LeftToRight).center().toPoint();
  // The avatar without presence gives the reference: the same pixel with no dot over it.
  const QColor withoutDot = none->grab().toImage().pixelColor(dotCentre);
  EXPECT_EQ(online->grab().toImage().pixelColor(dotCentre), QColor(0x4C, 0xC4, 0x6A));
  EXPECT_NE(offline->grab().toImage().pixelColor(dotCentre), withoutDot) << "online no: a dot (in mutedText)";
  // Presence has three states: unknown (nullopt) draws no dot, while false and true each draw one
  // in its own colour.
  EXPECT_FALSE(none->online().has_value());
  EXPECT_EQ(ContactAvatar::dotRect(40, Qt::RightToLeft).left(), 0) << "the trailing side in right-to-left";
}

// ---- payment note ----

TEST(PaymentNotePanelTest, HiddenLinesAndTheReportButton) {
  WindowRig rig;
  auto blocks = std::make_shared<TestBlocks>();
  rig.services.provide<app::Blocks>(blocks);
  blocks->people = {"12D3KooWBlocked"};
  const l10n::Formats f = testing::englishFormats();
  using Note = PaymentNotePanel::Note;

  // While the report sheet stands in, no report button.
  auto* standIn = rig.add(new PaymentNotePanel(rig.services, f.words(), rig.navigator,
                                               Note{"rent", "12D3KooWPayerAbcdef", std::nullopt, "tx-1"}));
  // At this point no ReportSheet has been provided, so nothing could take a report. The note
  // itself is shown all the same.
  EXPECT_FALSE(standIn->reportButton()->isVisible());
  EXPECT_TRUE(standIn->noteLabel()->isVisible());

  auto sheet = std::make_shared<TestReportSheet>();
  // Provided before the next three panels are made, so a missing button on any of those has
  // another cause: the payer is blocked, or there is no transaction id.
  rig.services.provide<ReportSheet>(sheet);
  auto* blocked = rig.add(new PaymentNotePanel(rig.services, f.words(), rig.navigator,
                                               Note{"<b>buy</b>", "12D3KooWBlocked", "Mo", "tx-2"}));
  auto* open = rig.add(new PaymentNotePanel(rig.services, f.words(), rig.navigator,
                                            Note{"<b>rent</b>", "12D3KooWPayerAbcdef", std::nullopt, "tx-1"}));
  auto* noTx = rig.add(new PaymentNotePanel(rig.services, f.words(), rig.navigator,
                                            Note{"rent", "12D3KooWPayerAbcdef", std::nullopt, std::nullopt}));
  EXPECT_TRUE(blocked->hiddenLabel()->isVisible());
  EXPECT_EQ(blocked->hiddenLabel()->text(), "Not shown: you blocked the payer");
  EXPECT_FALSE(blocked->noteLabel()->isVisible());
  EXPECT_FALSE(blocked->reportButton()->isVisible());
  // The id is what a report refers to, as the subject below shows with "tx-1". A note without one
  // offers no report button.
  EXPECT_FALSE(noTx->reportButton()->isVisible());
  ASSERT_TRUE(open->reportButton()->isVisible());
  EXPECT_EQ(open->noteLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(open->reportButton()->text(), "Report this note");

  open->reportButton()->click();
  ASSERT_EQ(sheet->subjects.size(), 1u);
  EXPECT_EQ(sheet->subjects[0].name, l10n::shortPeer(f.words(), "12D3KooWPayerAbcdef"));
  // The subject carries the note as it was written, with its markup and without the isolates and
  // direction mark added for display. The name falls back to the shortened peer id because this
  // note has no payer name.
  EXPECT_EQ(sheet->subjects[0].text, "<b>rent</b>");
  EXPECT_EQ(sheet->subjects[0].id, "tx-1");

  // The report hides the note: the block list tells the panel.
  blocks->hidden.insert("tx-1");
  // Nobody by this name is blocked, so the erase does nothing. The call is made for its
  // notification, since inserting into `hidden` above told no one.
  blocks->unblock("nobody");
  EXPECT_TRUE(open->hiddenLabel()->isVisible());
  EXPECT_EQ(open->hiddenLabel()->text(), "Not shown: you reported this note");
}

// ---- sharing ----

TEST(PaymentKeyActionsTest, CopyAndShareConfirmWithTheCopiedMessage) {
  WindowRig rig;
  QWidget* context = rig.page;
  const l10n::Formats f = testing::englishFormats();
  copyPaymentKey(context, rig.services, f.words(), "02ab");
  // A fatal check, because calling back() on an empty list is undefined.
  ASSERT_FALSE(rig.clipboardBackend->writes.empty());
  EXPECT_EQ(rig.clipboardBackend->writes.back().text, "testnet:02ab") << "no wallet service: never the bare key";
  ASSERT_NE(rig.snacks->current(), nullptr);
  EXPECT_EQ(rig.snacks->current()->text, "Payment key copied");
  // Clears the first message, so the one found after sharing must come from sharing.
  rig.snacks->dismiss();

  // Linux's share port copies.
  Future<void> shared = sharePaymentKey(context, rig.services, f.words(), "02cd");
  // Sharing is asynchronous, so the clipboard and the message are read after the future completes.
  ASSERT_TRUE(waitUntil([&] { return shared.isCompleted(); }));
  EXPECT_EQ(rig.clipboardBackend->writes.back().text, "testnet:02cd");
  ASSERT_NE(rig.snacks->current(), nullptr);
  EXPECT_EQ(rig.snacks->current()->text, "Payment key copied");

  // The origin is an optional rectangle: one the size of the widget once it is laid out, and none
  // for a widget that was never shown.
  const auto origin = shareOriginOf(context);
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->size(), context->size());
  QWidget hidden;
  EXPECT_FALSE(shareOriginOf(&hidden)) << "not laid out";
}

// ---- error message ----

TEST(ErrorMessageTest, WithoutDetailNoActionWithDetailTheDialog) {
  WindowRig rig;
  const l10n::Formats f = testing::englishFormats();
  // A screen pushed on the root navigator shows the message, then closes.
  QWidget* screen = nullptr;
  rig.navigator.push(Route<NoResult>{"screen", widgetPage([&screen](const PageContext&) {
                                       screen = new QWidget();
                                       return screen;
                                     }),
                                     nullptr});
  // The builder has run by the time push() returns, with no turn of the event loop in between. A
  // null here would mean the test has no widget to show the message from.
  ASSERT_NE(screen, nullptr);

  // The formats function captures `f` by value, so it stays usable for as long as the message
  // holds it, even after the screen has closed.
  showErrorSnackBar(screen, rig.services, [f] { return f; },
                    std::make_exception_ptr(app::AppError(app::ErrorCode::walletNotReady)), "Could not save.");
  ASSERT_NE(rig.snacks->current(), nullptr);
  EXPECT_EQ(rig.snacks->current()->text,
            "Could not save. " + l10n::AppLocalizations(f.words()).errorWalletNotReady());
  EXPECT_FALSE(rig.snacks->current()->action) << "no detail, no action";
  rig.snacks->dismiss();

  // Two lines, so the later comparisons show that the dialog and the clipboard keep the line
  // break.
  const std::string detail = "worker: no answer within 30 s\nat wallet-7";
  // The same error code as before with a detail as its third argument. The detail alone decides
  // whether the message carries an action.
  showErrorSnackBar(
      screen, rig.services, [f] { return f; },
      std::make_exception_ptr(app::AppError(app::ErrorCode::walletNotReady, {}, detail)), "Could not save.");
  ASSERT_NE(rig.snacks->current(), nullptr);
  ASSERT_TRUE(rig.snacks->current()->action);
  EXPECT_EQ(rig.snacks->current()->action->label, "Details");

  rig.navigator.pop();  // the screen that showed it closes
  // After this the screen may be gone, and `screen` must not be used again.
  ASSERT_TRUE(waitUntil([&] { return rig.navigator.depth() == 1; }));
  // The message has outlived the screen that showed it. Its action therefore cannot depend on that
  // widget, and the dialog has to open on a route that still exists.
  rig.snacks->pressAction();
  ASSERT_TRUE(waitUntil([&] { return rig.overlay() != nullptr; })) << "opened on the root navigator";
  OverlayHost* overlay = rig.overlay();
  auto* text = overlay->content()->findChild<QPlainTextEdit*>();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->toPlainText().toStdString(), detail);
  EXPECT_EQ(text->layoutDirection(), Qt::LeftToRight);
  EXPECT_TRUE(text->isReadOnly());
  // The buttons are found by their text. One that is missing or worded differently stays null, and
  // the checks after the loop stop the test before it is pressed.
  QPushButton* copy = nullptr;
  QPushButton* close = nullptr;
  for (auto* b : overlay->content()->findChildren<QPushButton*>()) {
    if (b->text() == "Copy") copy = b;
    if (b->text() == "Close") close = b;
  }
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(testing::unnamedControls(overlay), std::vector<std::string>{});

  copy->click();
  // The clipboard gets the detail exactly, without the "Could not save." that leads the message.
  EXPECT_EQ(rig.clipboardBackend->writes.back().text, detail);
  ASSERT_NE(rig.snacks->current(), nullptr);
  EXPECT_EQ(rig.snacks->current()->text, "Copied");
  EXPECT_NE(rig.overlay(), nullptr) << "the dialog stays open";

  close->click();
  EXPECT_TRUE(waitUntil([&] { return rig.overlay() == nullptr; }));
}

// ---- on the way ----

TEST(OnTheWayTest, TheLinkOpensTheDialogForItsAmount) {
  WindowRig rig;
  auto* link = rig.add(new OnTheWayLink(rig.navigator, testing::englishFormats, "500 sats on the way", BigInt(500)));
  EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(testing::unnamedControls(link), std::vector<std::string>{});
  // Three pixels from the right edge is past the text, so this shows that the icon belongs to the
  // clickable area too. A mouse event is used because the hit position is the point here.
  click(link, QPoint(link->width() - 3, link->height() / 2));  // on the icon
  ASSERT_TRUE(waitUntil([&] { return rig.overlay() != nullptr; }));
  auto* card = rig.overlay()->content();
  // Collecting the texts first lets a failure print what the dialog did say. contains() looks for
  // a label with exactly this text, not a part of one.
  QStringList texts;
  for (auto* label : card->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains("500 sats waiting for a block")) << texts.join("|").toStdString();
  QPushButton* close = card->findChild<QPushButton*>();
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->text(), "Close");
  close->click();
  // The link keeps the future of the dialog it opened, and closing the dialog completes it.
  EXPECT_TRUE(waitUntil([&] { return link->lastDialog().isCompleted(); }));
}

// ---- desktop elements ----

TEST(DesktopPanelTest, AHeaderOnlyWithATitle) {
  WindowRig rig;
  int actions = 0;
  auto* untitled = rig.add(new DesktopPanel({std::nullopt, QString("See all"), [&] { ++actions; }, {}, false},
                                            new QLabel("body")));
  auto* titled = rig.add(new DesktopPanel({QString("Recent"), QString("See all"), [&] { ++actions; }, {}, false},
                                          new QLabel("body")));
  // The label is given but the callback is null. The header then still shows the button, disabled,
  // so a missing callback is visible and not a click that does nothing.
  auto* noAction = rig.add(new DesktopPanel({QString("Recent"), QString("See all"), nullptr, {}, false},
                                            new QLabel("body")));
  EXPECT_EQ(untitled->header(), nullptr) << "no title, no header, though an action label is given";
  ASSERT_NE(titled->header(), nullptr);
  ASSERT_NE(titled->actionButton(), nullptr);
  // SectionLabel has no meta-object of its own: found by its C++ type.
  SectionLabel* label = nullptr;
  for (QWidget* child : titled->header()->findChildren<QWidget*>()) {
    if (auto* l = dynamic_cast<SectionLabel*>(child)) label = l;
  }
  ASSERT_NE(label, nullptr);
  // The title was given as "Recent"; the label upper-cases it, so code that compares texts has to
  // expect the capitals.
  EXPECT_EQ(label->text(), "RECENT");
  titled->actionButton()->click();
  EXPECT_EQ(actions, 1);
  EXPECT_FALSE(noAction->actionButton()->isEnabled());
}

TEST(StatusPillTest, SizedByItsLabel) {
  WindowRig rig;
  auto* pill = rig.add(new StatusPill("Confirmed", PillTone::good));
  EXPECT_EQ(pill->tone(), PillTone::good);
  EXPECT_EQ(pill->accessibleName(), "Confirmed");
  EXPECT_GT(pill->sizeHint().width(), 14);
  // The page's vertical layout would stretch an ordinary widget to the full width. Equality with
  // the hint shows that the pill refuses to grow.
  EXPECT_EQ(pill->size(), pill->sizeHint());
}

TEST(Brc100BadgeTest, CompactAndFull) {
  const l10n::Formats f = testing::englishFormats();
  Brc100Badge compact(f.words(), true);
  Brc100Badge full(f.words(), false);
  EXPECT_EQ(compact.text(), "BRC");
  EXPECT_EQ(full.text(), "BRC-100");
  EXPECT_EQ(compact.toolTip(), "Holds your BRC-100 payment key");
  // The badges are never shown; a size hint can be read without a window.
  EXPECT_LT(compact.sizeHint().width(), full.sizeHint().width());
}

struct RowProbe {
  int taps = 0;
  int asked = 0;
  std::vector<std::string> chosen;
  // The returned function captures `this`, so the probe must stay in place for as long as a row
  // can call it. Each call counts in `asked` and builds a fresh list, which lets a test tell when
  // a menu asks for its items from when one is chosen.
  RowActions actions() {
    return [this] {
      ++asked;
      return std::vector<RowAction>{{"Copy", "copy", [this] { chosen.push_back("Copy"); }},
                                    {"Delete", "delete", [this] { chosen.push_back("Delete"); }}};
    };
  }
};

TEST(HoverRowTest, WithoutActionsOnlyTaps) {
  WindowRig rig;
  const l10n::Formats f = testing::englishFormats();
  RowProbe probe;
  // The options are, in order, the tap handler, whether the row is selected, its height and its
  // actions. A null last field means the row has no menu.
  auto* row = rig.add(new HoverRow(f.words(), {[&] { ++probe.taps; }, false, 44, nullptr}, new QLabel("Ann")));
  EXPECT_EQ(row->moreButton(), nullptr);
  enter(row);
  // The button does not exist at all, which is stronger than being hidden until the pointer comes.
  EXPECT_EQ(row->moreButton(), nullptr) << "no more button";
  rightClick(row, QPoint(10, 10));
  EXPECT_EQ(openRowActionsMenu(), nullptr) << "a right click is ignored";
  click(row, QPoint(10, 10), Qt::ControlModifier);
  // The count is 1 after a right click and a Control-click, so the right click did not count as a
  // tap either.
  EXPECT_EQ(probe.taps, 1) << "a Control-click is a click";
  click(row, QPoint(10, 10));
  EXPECT_EQ(probe.taps, 2);
}

TEST(HoverRowTest, ActionsByControlClickRightClickAndTheMoreButton) {
  WindowRig rig;
  const l10n::Formats f = testing::englishFormats();
  RowProbe probe;
  auto* row = rig.add(new HoverRow(f.words(), {nullptr, false, 44, probe.actions()}, new QLabel("Ann")));
  auto* selected = rig.add(new HoverRow(f.words(), {nullptr, true, 44, probe.actions()}, new QLabel("Bea")));
  ASSERT_NE(row->moreButton(), nullptr);
  EXPECT_FALSE(row->moreButton()->isVisible());
  EXPECT_TRUE(selected->moreButton()->isVisible()) << "a selected row shows it with the pointer elsewhere";
  EXPECT_EQ(row->moreButton()->toolTip(), "Actions");
  EXPECT_EQ(row->moreButton()->size(), QSize(22, 22));
  enter(row);
  EXPECT_TRUE(row->moreButton()->isVisible());
  // QRect::right() is the last pixel inside, hence the -1 on the width; the 2 is the gap. In a row
  // 300 wide the button covers 276 to 297, which is 22 pixels, and leaves 298 and 299 free.
  EXPECT_EQ(row->moreButton()->geometry().right(), row->width() - 1 - 2);
  leave(row);
  EXPECT_FALSE(row->moreButton()->isVisible());

  click(row, QPoint(10, 10));
  EXPECT_EQ(probe.asked, 0) << "a plain click without onTap does nothing";
  EXPECT_EQ(openRowActionsMenu(), nullptr);

  click(row, QPoint(10, 10), Qt::ControlModifier);
  // The items are asked for within the click itself; the menu's appearance is what answerMenu()
  // waits for.
  EXPECT_EQ(probe.asked, 1) << "the list is asked when the menu opens";
  answerMenu("");
  // The future also completes when the menu is dismissed. Waiting for it first makes the empty
  // list below mean that nothing will be called, not that nothing has been called yet.
  ASSERT_TRUE(waitUntil([&] { return row->lastMenu().isCompleted(); }));
  EXPECT_TRUE(probe.chosen.empty()) << "dismissing calls nothing";

  rightClick(row, QPoint(30, 10));
  // rightClick() sends a press, a release and a context menu event, yet the count rises by one:
  // the row opens a single menu for the whole gesture.
  EXPECT_EQ(probe.asked, 2);
  answerMenu("Delete");
  ASSERT_TRUE(waitUntil([&] { return row->lastMenu().isCompleted(); }));
  EXPECT_EQ(probe.chosen, std::vector<std::string>{"Delete"});
  EXPECT_EQ(openRowActionsMenu(), nullptr) << "called after the menu closed";

  selected->moreButton()->click();
  EXPECT_EQ(probe.asked, 3);
  QMenu* menu = openRowActionsMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actionGeometry(menu->actions()[0]).height(), 32);
  answerMenu("Copy");
  // Each row keeps the future of its own menu, so this waits on `selected` and not on `row`.
  ASSERT_TRUE(waitUntil([&] { return selected->lastMenu().isCompleted(); }));
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(probe.chosen, (std::vector<std::string>{"Delete", "Copy"}));
}

TEST(HoverRowTest, SelectionFadesInAndHoverFills) {
  WindowRig rig;
  const l10n::Formats f = testing::englishFormats();
  // No content widget, so nothing is painted over the background whose colour is read at the end.
  auto* row = rig.add(new HoverRow(f.words(), {[] {}, false, 44, nullptr}, nullptr));
  EXPECT_EQ(row->selectionShown(), 0.0);
  row->setSelected(true);
  // The fade is driven through its own clock rather than waited for.
  auto* fade = row->findChild<QVariantAnimation*>();
  ASSERT_NE(fade, nullptr);
  EXPECT_EQ(fade->duration(), 200);
  // Half of the 200 ms. The checks ask for a value strictly between 0 and 1 and not for 0.5, so
  // the easing curve may change without breaking them.
  fade->setCurrentTime(100);
  EXPECT_GT(row->selectionShown(), 0.0);
  EXPECT_LT(row->selectionShown(), 1.0);
  fade->setCurrentTime(200);
  EXPECT_EQ(row->selectionShown(), 1.0);
  // The tokens are taken from the theme in force on the row, so the expected colour follows the
  // theme the rig happens to use.
  const DesktopTokens tokens = DesktopTokens::of(*themeOf(row));
  EXPECT_EQ(row->grab().toImage().pixelColor(5, 5), qcolor(tokens.selection));
}

// A table of five rows with the delegate.
struct TableRig {
  explicit TableRig(WindowRig& rig, RowProbe& probe, bool withActions) : model(5, 2) {
    for (int r = 0; r < 5; ++r) {
      model.setItem(r, 0, new QStandardItem(QString("Row %1").arg(r)));
      model.setItem(r, 1, new QStandardItem(QString("%1 sats").arg(r * 100)));
    }
    table = rig.add(new QTableView());
    table->setModel(&model);
    // Five rows of 34 take 170 pixels and 40 more are left over, 210 in all. Every row has to be
    // in view, since the tests click on rows by position.
    table->setMinimumHeight(5 * 34 + 40);
    HoverRowDelegate::Options options;
    options.onTap = [&probe](const QModelIndex&) { ++probe.taps; };
    // The init capture calls probe.actions() once to get the function; the list is built anew at
    // each call of it. Without actions the option stays empty, which is how the delegate knows a
    // row has no menu.
    if (withActions) options.actions = [actions = probe.actions()](const QModelIndex&) { return actions(); };
    // No setItemDelegate() follows: the delegate is given the table and attaches itself, both for
    // painting and for the mouse events the tests send to the viewport.
    delegate = new HoverRowDelegate(l10n::lookupCatalogue(l10n::Locale::parse("en")), options, table);
    // Cell rectangles mean nothing before the table is laid out. EXPECT is used because ASSERT
    // returns from the function, which a constructor does not allow.
    EXPECT_TRUE(waitUntil([this] { return table->isVisible(); }));
  }
  QPoint at(int row, int column = 0) const {
    // visualRect() answers in viewport coordinates, so events at this point must be sent to the
    // viewport and not to the table.
    return table->visualRect(model.index(row, column)).center();
  }
  // The model belongs to the rig while the table belongs to the page, so the model is destroyed
  // first; an item view lets go of a model that is destroyed under it.
  QStandardItemModel model;
  QTableView* table;
  HoverRowDelegate* delegate;
};

TEST(HoverRowDelegateTest, RowsWithoutActionsOnlyTap) {
  WindowRig rig;
  RowProbe probe;
  TableRig t(rig, probe, false);
  EXPECT_EQ(t.table->rowHeight(0), 34);
  QWidget* viewport = t.table->viewport();
  moveOver(viewport, t.at(1));
  EXPECT_EQ(t.delegate->hoveredRow(), 1);
  // Hovered but without actions: an empty rectangle is how the delegate says there is no button to
  // draw or hit.
  EXPECT_TRUE(t.delegate->moreButtonRect(1).isEmpty());
  // A press and release with the right button and no context menu event. The same pair opens a
  // menu in the next test, so the delegate works from the button alone and the missing actions are
  // what keep it closed here.
  click(viewport, t.at(1), Qt::NoModifier, Qt::RightButton);
  EXPECT_EQ(openRowActionsMenu(), nullptr);
  click(viewport, t.at(1), Qt::ControlModifier);
  EXPECT_EQ(probe.taps, 1) << "a Control-click is a click";
}

TEST(HoverRowDelegateTest, MenusFromTheDelegate) {
  WindowRig rig;
  RowProbe probe;
  TableRig t(rig, probe, true);
  QWidget* viewport = t.table->viewport();
  t.table->selectRow(3);
  EXPECT_FALSE(t.delegate->moreButtonRect(3).isEmpty()) << "a selected row shows the more button";
  EXPECT_TRUE(t.delegate->moreButtonRect(2).isEmpty());
  moveOver(viewport, t.at(2));
  // The button is painted, not a widget, so a test can find it only through this rectangle. It is
  // not empty now because the pointer is over the row.
  const QRect more = t.delegate->moreButtonRect(2);
  ASSERT_FALSE(more.isEmpty());
  EXPECT_EQ(more.size(), QSize(22, 22));
  // The button belongs to the row and not to one cell: it sits in the last column, two pixels in
  // from that column's right edge. Both sides use right(), so no -1 is needed.
  EXPECT_EQ(more.right(), t.table->visualRect(t.model.index(2, 1)).right() - 2);

  // at(2) is the middle of the first column, well away from the button in the last one, so this
  // counts as a tap on the row.
  click(viewport, t.at(2));
  EXPECT_EQ(probe.taps, 1);
  click(viewport, t.at(2), Qt::NoModifier, Qt::RightButton);
  EXPECT_EQ(probe.asked, 1);
  answerMenu("");
  ASSERT_TRUE(waitUntil([&] { return t.delegate->lastMenu().isCompleted(); }));
  EXPECT_TRUE(probe.chosen.empty());

  click(viewport, more.center());
  EXPECT_EQ(probe.asked, 2) << "the more button";
  // Still 1: a click on the button opens the menu and is not also taken as a tap on the row.
  EXPECT_EQ(probe.taps, 1);
  answerMenu("Copy");
  ASSERT_TRUE(waitUntil([&] { return t.delegate->lastMenu().isCompleted(); }));
  EXPECT_EQ(probe.chosen, std::vector<std::string>{"Copy"});

  // No move precedes this click, so the row is taken from the click's own position and not from
  // the row last hovered.
  click(viewport, t.at(0), Qt::ControlModifier);
  EXPECT_EQ(probe.asked, 3) << "Control-click";
  answerMenu("");
  ASSERT_TRUE(waitUntil([&] { return t.delegate->lastMenu().isCompleted(); }));
}

TEST(HoverRowDelegateTest, ASelectedRowFadesInOverTheBackgroundNotTheHighlight) {
  WindowRig rig;
  RowProbe probe;
  TableRig t(rig, probe, false);
  t.table->selectRow(2);
  auto* fade = t.delegate->findChild<QVariantAnimation*>();
  ASSERT_NE(fade, nullptr);
  // A corner of the row away from its texts.
  const QPoint corner = t.table->visualRect(t.model.index(2, 1)).topRight() + QPoint(-4, 4);
  // At time 0 the selection's own fill is fully transparent, so anything but the base colour would
  // have to come from the style. Moving the animation by hand also keeps the result independent of
  // the machine's speed.
  fade->setCurrentTime(0);
  EXPECT_EQ(t.table->viewport()->grab().toImage().pixelColor(corner), t.table->palette().color(QPalette::Base))
      << "the style's highlight under the row does not show";
  fade->setCurrentTime(fade->duration());
  EXPECT_EQ(t.table->viewport()->grab().toImage().pixelColor(corner),
            qcolor(DesktopTokens::of(*themeOf(t.table)).selection));
}

// The labels of the shared header stand where the rows' texts do: a plain
// cell's text and its label start one padding in from the start, the end
// label is clear of the "more" button's room, on the side the table's
// direction names whatever the application's.
TEST(HoverRowHeaderTest, LabelsStandWhereTheRowsTextsDoInEitherDirection) {
  for (const testing::DirectionCase& c : testing::kDirectionCases) {
    // Made before the rig, so the whole window is built under this application direction, which
    // can differ from the window's. The labels must follow the window's.
    testing::ApplicationDirection application(c.application);
    WindowRig rig;
    RowProbe probe;
    TableRig t(rig, probe, true);
    // The header is given the table and attaches itself, as the delegate does; its sections and
    // labels then come from the table's model.
    auto* header = new HoverRowHeader(HoverRowHeader::Options{0, true}, t.table);
    t.model.setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Amount")});
    // AlignTrailing is a logical side: it means right in a left-to-right table and left in a
    // right-to-left one. The header has to resolve it from its own direction.
    t.model.setHeaderData(1, Qt::Horizontal, static_cast<int>(Qt::AlignTrailing | Qt::AlignVCenter),
                          Qt::TextAlignmentRole);
    header->setSectionResizeMode(QHeaderView::Stretch);
    header->setFixedHeight(30);
    // The direction changes after everything is built, so the header and the delegate must react
    // to the change and not just read the direction when they are made.
    rig.window->setLayoutDirection(c.window);
    QApplication::processEvents();
    const bool rtl = c.rightToLeft();
    ASSERT_EQ(header->layoutDirection(), c.window) << c.name;
    const QImage labels = header->grab().toImage();
    const QImage rows = t.table->viewport()->grab().toImage();
    // In header coordinates, so it is used with the image of the header. The row's cell below is
    // in viewport coordinates and goes with the other image. In a right-to-left table section 0 is
    // the rightmost one.
    auto section = [&](int column) {
      return QRect(header->sectionViewportPosition(column), 0, header->sectionSize(column), header->height());
    };
    const QRect cell = t.table->visualRect(t.model.index(0, 0));
    const testing::InkSpan name = testing::inkSpan(labels, section(0));
    const testing::InkSpan text = testing::inkSpan(rows, cell);
    const testing::InkSpan amount = testing::inkSpan(labels, section(1));
    ASSERT_TRUE(name.found() && text.found() && amount.found()) << c.name;
    // The gap is measured from the start side, left or right as `rtl` says. Two pixels of
    // tolerance allow for the space a glyph leaves beside its ink.
    EXPECT_NEAR(testing::startGap(name, section(0), rtl), HoverRowDelegate::kTextPadding, 2) << c.name;
    EXPECT_NEAR(testing::startGap(text, cell, rtl), HoverRowDelegate::kTextPadding, 2) << c.name;
    // At the end side the label keeps clear of the button as well as the padding. Were the
    // button's size left out, the label would stand over the place where the button is drawn.
    EXPECT_NEAR(testing::endGap(amount, section(1), rtl), HoverRowDelegate::kTextPadding + HoverRowDelegate::kMoreSize,
                2)
        << c.name;
  }
}

// Where the whole title does not fit beside its action's name (the peer
// mesh's heading in the smallest window), the action shows as an arrow,
// still named, and the title keeps all of its text; where it does not fit
// beside the arrow either, it takes the lines it needs, broken at its
// separators, and the header grows to hold them; with room, the action is
// named again and the title is one line.
TEST(DesktopPanelTest, ATitleThatDoesNotFitBesideItsActionIsNotCutForIt) {
  for (const char* language : {"en", "ar", "ja"}) {
    SCOPED_TRACE(language);
    WindowRig rig;
    if (std::string(language) == "ar") rig.window->setLayoutDirection(Qt::RightToLeft);
    const l10n::AppLocalizations t(*l10n::catalogueNamed(language));
    int actions = 0;
    DesktopPanel::Options options;
    options.title = QString::fromStdString(t.overviewPaneMesh(4, 2));
    options.actionLabel = QString::fromStdString(t.overviewPaneAllContacts());
    options.onAction = [&] { ++actions; };
    auto* panel = rig.add(new DesktopPanel(options, new QLabel("body")));
    SectionLabel* label = nullptr;
    for (QWidget* child : panel->header()->findChildren<QWidget*>()) {
      if (auto* l = dynamic_cast<SectionLabel*>(child)) label = l;
    }
    ASSERT_NE(label, nullptr);
    QPushButton* action = panel->actionButton();
    // The title's width on one line, read before a fixed width is set, because the widths tried
    // below are worked out from it.
    const int whole = label->sizeHint().width();
    // The header's height at each width.
    std::vector<int> heights;
    struct Width {
      int width;
      bool named;
      int lines;
    };
    // The extra numbers add up to 46. With a title 180 wide the second width is 226, enough for
    // the title and the arrow; the third is 180 * 2 / 3 + 46 = 166, which leaves too little for
    // one line and so needs two. The last width repeats the first to show that the panel returns
    // to its earlier form.
    for (const Width w : {Width{600, true, 1}, Width{whole + 14 + 4 + 22 + 4 + 2, false, 1},
                          Width{whole * 2 / 3 + 14 + 4 + 22 + 4 + 2, false, 2}, Width{600, true, 1}}) {
      SCOPED_TRACE(w.width);
      panel->setFixedWidth(w.width);
      // A new width posts a layout request, and a changed form or line count can post another, so
      // one turn of the event loop may not reach the final layout.
      for (int i = 0; i < 3; ++i) QApplication::processEvents();
      EXPECT_EQ(action->text().isEmpty(), !w.named);
      // The name is checked at every width, because with the arrow showing the button has no text
      // for a screen reader to fall back on.
      EXPECT_EQ(action->accessibleName().toStdString(), t.overviewPaneAllContacts());
      const QStringList lines = label->shownLines();
      ASSERT_EQ(lines.size(), w.lines) << lines.join(" | ").toStdString();
      for (const QString& line : lines) {
        EXPECT_LE(textWidth(label->font(), line), label->width()) << line.toStdString();
        // A separator where the line breaks is dropped, so it must not be left at either end of a
        // line.
        EXPECT_FALSE(line.startsWith(QChar(0x00B7)) || line.endsWith(QChar(0x00B7))) << line.toStdString();
      }
      // Joining with the separator gives back the title only if the breaks fell at separators. A
      // break between words or a lost part would make the texts differ.
      EXPECT_EQ(lines.join(QStringLiteral(" \u00B7 ")), label->text()) << "every word of the title is shown";
      EXPECT_GE(label->height(), lines.size() * label->fontMetrics().height());
      heights.push_back(panel->header()->height());
    }
    ASSERT_EQ(heights.size(), 4u);
    // Both of these widths show the arrow, so the growth comes from the second line and not from a
    // different button.
    EXPECT_GT(heights[2], heights[1]) << "the header holds the title's second line";
    EXPECT_EQ(heights[3], heights[0]) << "with room again, the header is as it was";
    // Pressed after the button has been an arrow and become a name again, so the callback has
    // survived both changes.
    action->click();
    EXPECT_EQ(actions, 1);
  }
}

// A text is broken at its first kind of break where it can, a part still
// too wide at the next, a word wider than the line between its characters;
// what it was broken at is not drawn.
TEST(BrokenLinesTest, ATextBreaksAtItsSeparatorsFirstThenWordsThenCharacters) {
  QFont font;
  font.setPixelSize(12);
  // The order is the preference: the dotted separator is tried before the space, and splitting
  // inside a word comes last.
  const QStringList breaks = {QStringLiteral(" \u00B7 "), QStringLiteral(" ")};
  // The limits are measured with the same font and function that the breaking is checked against,
  // so the cases hold whatever font the machine has.
  const auto wide = [&](const QString& text) { return textWidth(font, text); };
  struct Case {
    const char* name;
    QString text;
    int width;
    QStringList lines;
  };
  const QString mesh = QStringLiteral("MESH \u00B7 4 PEERS \u00B7 2 ONLINE");
  // In the second case the line takes parts while they fit, and "2 ONLINE" goes over. In the third
  // no two parts fit together. In the fourth the middle part is itself too wide and splits at its
  // space, giving four lines. In the last there is no break to use: "ABCDEF" at the width of "ABC"
  // gives "ABC" and "DEF".
  const Case cases[] = {
      {"fits whole", mesh, wide(mesh), {mesh}},
      {"at the last separator", mesh, wide(QStringLiteral("MESH \u00B7 4 PEERS")),
       {QStringLiteral("MESH \u00B7 4 PEERS"), QStringLiteral("2 ONLINE")}},
      {"at every separator", mesh, std::max(wide(QStringLiteral("4 PEERS")), wide(QStringLiteral("2 ONLINE"))),
       {QStringLiteral("MESH"), QStringLiteral("4 PEERS"), QStringLiteral("2 ONLINE")}},
      {"a part between its words", QStringLiteral("MESH \u00B7 MESH MESH \u00B7 MESH"), wide(QStringLiteral("MESH")),
       {QStringLiteral("MESH"), QStringLiteral("MESH"), QStringLiteral("MESH"), QStringLiteral("MESH")}},
      {"a word between its characters", QStringLiteral("ABCDEF"), wide(QStringLiteral("ABC")),
       {QStringLiteral("ABC"), QStringLiteral("DEF")}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(brokenLines(font, c.text, c.width, breaks).join(" | ").toStdString(), c.lines.join(" | ").toStdString())
        << c.name;
  }
}

// A panel's title is painted from its start edge in either direction.
TEST(DesktopPanelTest, TheTitleStartsAtTheLeadingEdgeInEitherDirection) {
  for (const testing::DirectionCase& c : testing::kDirectionCases) {
    testing::ApplicationDirection application(c.application);
    WindowRig rig;
    DesktopPanel::Options options;
    options.title = QStringLiteral("Recent activity");
    auto* panel = rig.add(new DesktopPanel(options, new QWidget()));
    // Much wider than the title needs, so text placed at the wrong side would leave a large gap at
    // the start edge.
    panel->setFixedWidth(400);
    rig.window->setLayoutDirection(c.window);
    QApplication::processEvents();
    SectionLabel* label = nullptr;
    for (QObject* child : panel->findChildren<QObject*>()) {
      if (auto* l = dynamic_cast<SectionLabel*>(child)) label = l;
    }
    ASSERT_NE(label, nullptr);
    const QImage image = label->grab().toImage();
    const testing::InkSpan ink = testing::inkSpan(image, image.rect(), 0);
    ASSERT_TRUE(ink.found()) << c.name;
    // The start edge is the image's left side in a left-to-right window and its right side
    // otherwise. Up to two pixels are allowed for the space beside the first glyph.
    EXPECT_LE(testing::startGap(ink, image.rect(), c.rightToLeft()), 2) << c.name;
  }
}

}  // namespace
}  // namespace qm::ui
