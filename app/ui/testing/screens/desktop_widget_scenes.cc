// The shared widgets' scenes ("widgets-<theme>-<language>"): update banners
// (urgent and optional), peer and contact avatars (blocked, photo, letters
// from a flag and a marked letter, presence dots), payment notes (shown with
// its report button, and hidden), status pills in the four tones, a desktop
// panel with hover rows (plain, hovered, selected), the BRC-100 badges and
// the on-the-way link, in Light and Blue Dark One, in English, Arabic and
// Japanese.

#include <QtCore/QBuffer>
#include <QtCore/QTimer>
#include <QtGui/QEnterEvent>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

#include "app/l10n/formats.h"
#include "app/models/contact.h"
#include "app/services/blocks.h"
#include "app/services/participant_avatar_service.h"
#include "app/services/update_check.h"
#include "app/ui/core/navigator.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/testing/screens/themed_scene.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/shared_component_themes.h"
#include "app/ui/widgets/desktop_widgets.h"
#include "app/ui/widgets/model/widget_services.h"
#include "app/ui/widgets/on_the_way.h"
#include "app/ui/widgets/payment_note.h"
#include "app/ui/widgets/peer_avatar.h"
#include "app/ui/widgets/update_banner.h"

namespace qm::ui::screens {

namespace {

class SceneBlocks final : public app::Blocks {
 public:
  bool isBlocked(std::string_view peerId) const override { return peerId == "peer-blocked"; }
  bool isHidden(app::BlockedKind, std::string_view id) const override { return id == "tx-reported"; }
  std::vector<std::string> blockedPeerIds() const override { return {"peer-blocked"}; }
};

// Two ids have a photo, and the blocked peer is one of them, so its look in the scene does not
// come from a missing picture. Other ids get nothing, nor is any display name given, which leaves
// the widgets with the name their caller passed.
class SceneAvatars final : public app::ParticipantAvatarService {
 public:
  explicit SceneAvatars(crypto::Bytes photo) : photo_(std::move(photo)) {}
  std::optional<crypto::Bytes> getAvatar(std::string_view peerId) override {
    if (peerId == "peer-photo" || peerId == "peer-blocked") return photo_;
    return std::nullopt;
  }
  std::optional<std::string> getDisplayName(std::string_view) override { return std::nullopt; }

 private:
  crypto::Bytes photo_;
};

// Reports an update from 1.4.2 to 1.5.0 without looking anything up, and start does nothing.
// Whether the update is urgent is fixed at construction, so showing both kinds takes two
// instances.
class SceneUpdates final : public app::UpdateCheckService {
 public:
  explicit SceneUpdates(bool required) : required_(required) {}
  void start() override {}
  std::optional<app::UpdateNotice> notice() const override {
    app::ReleaseManifest manifest;
    manifest.version = app::AppVersion{1, 5, 0};
    manifest.releaseDate = DateTime::local(2026, 3, 5);
    manifest.pageUrl = "https://quillmoor.net/releases/1.5.0";
    return app::UpdateNotice{manifest, required_};
  }
  std::optional<app::AppVersion> runningVersion() const override { return app::AppVersion{1, 4, 2}; }

 private:
  bool required_;
};

// Says that reporting is possible, which the report button on the shown note needs, and answers a
// report at once with false without opening anything.
class SceneReports final : public ReportSheet {
 public:
  bool canReport() const override { return true; }
  Future<bool> reportSomething(Navigator&, ReportSubject) override { return makeReadyFuture(false); }
};

// A small photo: a gradient of the theme's kind.
crypto::Bytes samplePhoto() {
  // No fill is needed because the loop sets every pixel. Red runs from 40 to 166 and green from 90
  // to 153, so both stay within 0 to 255.
  QImage image(64, 64, QImage::Format_ARGB32);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) image.setPixelColor(x, y, QColor(40 + 2 * x, 90 + y, 160));
  }
  // The buffer writes into this array through a pointer, so the array must be declared first and
  // outlive it.
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return crypto::Bytes(data.begin(), data.end());
}

// The texts of one language. demoFor fills it by position, so the order of the fields is part of
// the contract: swapping two QString fields here would still compile and put the wrong words in
// the widgets. rows and amounts share an index, and pills follows the order of the tones in
// pillsAndRows.
struct Demo {
  QString ann, bea, note, rows[3], amounts[3], pills[4], panel, action, link;
};

// Compares the exact codes "ar" and "ja"; any other language, English included, falls through to
// the English texts at the end. The amounts are the same in all three sets.
Demo demoFor(const std::string& language) {
  if (language == "ar") {
    return {QString::fromUtf8("\u0639\u0644\u064A \u062D\u0633\u0646"), QString::fromUtf8("\u0645\u0631\u064A\u0645"),
            QString::fromUtf8("\u0644\u0644\u0625\u064A\u062C\u0627\u0631 \u2014 \u0634\u0643\u0631\u064B\u0627!"),
            {QString::fromUtf8("\u0639\u0644\u064A \u062D\u0633\u0646"), QString::fromUtf8("\u0645\u0642\u0647\u0649 \u0627\u0644\u0632\u0627\u0648\u064A\u0629"), QString::fromUtf8("\u0627\u0644\u0645\u0643\u062A\u0628\u0629")},
            {"0.0100 BSV", "4,000 sats", "0.0032 BSV"},
            {QString::fromUtf8("\u0645\u0624\u0643\u062F"), QString::fromUtf8("\u0642\u064A\u062F \u0627\u0644\u0627\u0646\u062A\u0638\u0627\u0631"), QString::fromUtf8("\u0641\u0634\u0644"), QString::fromUtf8("\u0639\u0644\u0649 \u0627\u0644\u0634\u0628\u0643\u0629")},
            QString::fromUtf8("\u0627\u0644\u0646\u0634\u0627\u0637 \u0627\u0644\u0623\u062E\u064A\u0631"), QString::fromUtf8("\u0639\u0631\u0636 \u0627\u0644\u0643\u0644"),
            QString::fromUtf8("500 \u0633\u0627\u062A\u0648\u0634\u064A \u0641\u064A \u0627\u0644\u0637\u0631\u064A\u0642")};
  }
  if (language == "ja") {
    return {QString::fromUtf8("\u3055\u304F\u3089"), QString::fromUtf8("\u5065\u592A"),
            QString::fromUtf8("\u5BB6\u8CC3\u306E\u5206\u3067\u3059\u3002\u3042\u308A\u304C\u3068\u3046\uFF01"),
            {QString::fromUtf8("\u3055\u304F\u3089"), QString::fromUtf8("\u89D2\u306E\u30B3\u30FC\u30D2\u30FC\u5E97"), QString::fromUtf8("\u672C\u5C4B")},
            {"0.0100 BSV", "4,000 sats", "0.0032 BSV"},
            {QString::fromUtf8("\u627F\u8A8D\u6E08\u307F"), QString::fromUtf8("\u4FDD\u7559\u4E2D"), QString::fromUtf8("\u5931\u6557"), QString::fromUtf8("\u30CD\u30C3\u30C8\u30EF\u30FC\u30AF\u4E0A")},
            QString::fromUtf8("\u6700\u8FD1\u306E\u30A2\u30AF\u30C6\u30A3\u30D3\u30C6\u30A3"), QString::fromUtf8("\u3059\u3079\u3066\u8868\u793A"),
            QString::fromUtf8("500 sats \u304C\u9001\u91D1\u4E2D")};
  }
  return {"Ann Example", "Bea", "For the rent - thanks!",
          {"Ann Example", "Corner coffee", "Bookshop"},
          {"0.0100 BSV", "4,000 sats", "0.0032 BSV"},
          {"Confirmed", "Pending", "Failed", "On network"},
          "Recent activity", "See all", "500 sats on the way"};
}

// Gives the desktop theme with the shared widgets' own themes added, which applySceneTheme then
// puts on the window.
std::shared_ptr<const Theme> themeNamed(BuiltInTheme theme) {
  return withSharedComponentThemes(*desktopTheme(*builtInThemeData(theme)));
}

// Owns what the widgets borrow. The banners are handed their services by reference, so the list
// here keeps those containers alive after the loop that makes them has ended.
struct SceneState {
  Services services;
  std::vector<std::shared_ptr<Services>> bannerServices;
  std::unique_ptr<Navigator> navigator;
};

// The avatars and the payment notes.
QWidget* avatarsAndNotes(SceneState& state, const Demo& demo, const std::string& language) {
  // The words are read when the part is built and do not follow a later change of language, which
  // is why the whole part is made again then.
  const l10n::Catalogue words = sceneFormats(language).words();
  auto* part = new QWidget();
  auto* left = new QVBoxLayout(part);
  left->setContentsMargins(0, 0, 0, 0);
  left->setSpacing(10);
  // Avatars.
  auto* avatars = new QHBoxLayout();
  avatars->setSpacing(12);
  // These four take different paths through SceneAvatars: the first two ids have a photo, and the
  // first is also blocked, while the last two have none and must make do with the name.
  avatars->addWidget(new PeerAvatar(state.services, words, "peer-blocked", 20, "Mo", part));
  avatars->addWidget(new PeerAvatar(state.services, words, "peer-photo", 20, "Mo", part));
  // The flag is one visible character made of two code points, which take four UTF-16 units. An
  // avatar that cut the name after one unit or one code point would show half a flag.
  avatars->addWidget(new PeerAvatar(state.services, words, "peer-flag", 20, "\U0001F1EF\U0001F1F5 Japan", part));
  avatars->addWidget(new PeerAvatar(state.services, words, "peer-name", 20, demo.ann.toStdString(), part));
  // A local that is gone when this function returns, so the pointer passed below holds good only
  // while the part is being built.
  app::Contact photoContact;
  photoContact.name = "ann";
  photoContact.avatarData = samplePhoto();
  avatars->addWidget(new ContactAvatar(&photoContact, demo.ann, 40, true, part));
  // The same test with a combining mark: the e and the accent after it are two code points but one
  // letter. This is also the avatar with presence set to false; the one before has true and the
  // two after have none.
  avatars->addWidget(new ContactAvatar(nullptr, QString::fromUtf8("e\u0301mile"), 40, false, part));
  avatars->addWidget(new ContactAvatar(nullptr, demo.bea, 40, std::nullopt, part));
  // The edge case with neither a contact nor a name to take a letter from.
  avatars->addWidget(new ContactAvatar(nullptr, "", 40, std::nullopt, part));
  avatars->addStretch(1);
  left->addLayout(avatars);

  // Notes.
  using Note = PaymentNotePanel::Note;
  // Neither this payer nor tx-1 is known to SceneBlocks, so the note is shown.
  left->addWidget(new PaymentNotePanel(state.services, words, *state.navigator,
                                       Note{demo.note.toStdString(), "12D3KooWPayerAbcdef", demo.ann.toStdString(), "tx-1"},
                                       part));
  // Hidden because of its sender alone: tx-2 is not the id that SceneBlocks reports as hidden.
  left->addWidget(new PaymentNotePanel(state.services, words, *state.navigator,
                                       Note{"hidden", "peer-blocked", std::nullopt, "tx-2"}, part));
  return part;
}

// The pills, the badges, the link and a panel of rows: plain, hovered (with
// its more button), selected.
QWidget* pillsAndRows(SceneState& state, const Demo& demo, const std::string& language) {
  const l10n::Catalogue words = sceneFormats(language).words();
  auto* part = new QWidget();
  auto* right = new QVBoxLayout(part);
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(12);
  // Pills, badges and the link.
  auto* pills = new QHBoxLayout();
  pills->setSpacing(8);
  // Paired by index with demo.pills, so in English Confirmed is good, Pending is waiting, Failed
  // is bad and On network is neutral. A reordered list in demoFor would give pills the wrong
  // colour.
  const PillTone tones[] = {PillTone::good, PillTone::waiting, PillTone::bad, PillTone::neutral};
  for (int i = 0; i < 4; ++i) pills->addWidget(new StatusPill(demo.pills[i], tones[i], part));
  pills->addWidget(new Brc100Badge(words, true, part));
  pills->addWidget(new Brc100Badge(words, false, part));
  pills->addStretch(1);
  right->addLayout(pills);
  auto* link = new OnTheWayLink(*state.navigator, sceneFormatsNow(language), demo.link, BigInt(500),
                                nullptr, part);
  // Without an alignment the layout would stretch the link over the whole column. Leading follows
  // the layout direction, so in Arabic the link sits on the right.
  right->addWidget(link, 0, Qt::AlignLeading);

  // A panel of rows: plain, hovered (with its more button), selected.
  auto* list = new QWidget();
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  HoverRow* hovered = nullptr;
  // Row 0 is the plain one, row 1 is hovered later by the timer and row 2 is selected.
  for (int i = 0; i < 3; ++i) {
    auto* content = new QWidget();
    auto* line = new QHBoxLayout(content);
    line->setContentsMargins(14, 0, 34, 0);
    // The comparison gives true or false and never an empty presence, so the second and third rows
    // count as offline, not as unknown.
    line->addWidget(new ContactAvatar(nullptr, demo.rows[i], 26, i == 0, content));
    auto* name = new QLabel(content);
    setOutsideText(*name, demo.rows[i]);
    name->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    // The name takes all the spare width, which pushes the amount to the far edge and lines the
    // amounts up from row to row.
    line->addWidget(name, 1);
    auto* amount = new QLabel(content);
    setPlainText(*amount, demo.amounts[i]);
    line->addWidget(amount);
    HoverRow::Options options;
    options.onTap = [] {};
    options.selected = i == 2;
    options.height = 44;
    options.actions = [] { return std::vector<RowAction>{}; };
    auto* row = new HoverRow(words, options, content);
    // Row 1 is always reached, so the pointer is set by the time the timer below uses it.
    if (i == 1) hovered = row;
    rows->addWidget(row);
  }
  DesktopPanel::Options panel;
  panel.title = demo.panel;
  panel.actionLabel = demo.action;
  panel.onAction = [] {};
  right->addWidget(new DesktopPanel(panel, list, part));
  // The second panel has no title or action and sets its own padding, which shows the frame around
  // plain content.
  DesktopPanel::Options untitled;
  untitled.padding = QMargins(14, 12, 14, 12);
  auto* body = new QLabel();
  setPlainText(*body, demo.note);
  right->addWidget(new DesktopPanel(untitled, body, part));

  // Hovered once shown, each time it is made.
  QTimer::singleShot(0, hovered, [hovered] {
    // No real pointer is involved, so the event is made by hand, with a point just inside the row
    // and that same point in screen coordinates. sendEvent delivers it before returning, which is
    // why a local event will do.
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(hovered->mapToGlobal(QPoint(4, 4))));
    QApplication::sendEvent(hovered, &enter);
  });
  return part;
}

// Assembles one window. The shared services and the navigator come before any widget because the
// avatars, the notes and the link are given them when they are made.
SceneInstance buildWidgets(BuiltInTheme themeId, const std::string& language) {
  const Demo demo = demoFor(language);
  auto state = std::make_shared<SceneState>();
  state->services.provide<app::Blocks>(std::make_shared<SceneBlocks>());
  state->services.provide<app::ParticipantAvatarService>(std::make_shared<SceneAvatars>(samplePhoto()));
  state->services.provide<ReportSheet>(std::make_shared<SceneReports>());
  // The notes and the link need a navigator, so it gets a single route to a blank widget; nothing
  // in the scene navigates at the start.
  state->navigator = std::make_unique<Navigator>(
      AnyRoute(Route<NoResult>{"scene", widgetPage([](const PageContext&) { return new QWidget(); }), nullptr}));

  auto window = std::make_unique<QWidget>();
  window->setWindowTitle("Quillmoor");
  // Has the window paint its own background, which checkWidgets samples later.
  window->setAutoFillBackground(true);
  applySceneTheme(window.get(), themeNamed(themeId));
  if (sceneRightToLeft(language)) window->setLayoutDirection(Qt::RightToLeft);

  auto* columns = new QHBoxLayout(window.get());
  // These margins leave the pixel at (4, 4) free of child widgets, as the background check
  // requires. They are equal on both sides, so this also holds when the layout is mirrored.
  columns->setContentsMargins(24, 20, 24, 20);
  columns->setSpacing(24);
  auto* left = new QVBoxLayout();
  left->setSpacing(10);
  auto* right = new QVBoxLayout();
  right->setSpacing(12);
  columns->addLayout(left, 1);
  columns->addLayout(right, 1);

  // Banners: each over an update service of its own.
  for (bool required : {true, false}) {
    // One container per banner, because the two need different answers from the same service type.
    // The urgent banner is made first and so stands on top.
    auto updates = std::make_shared<Services>();
    updates->provide<app::UpdateCheckService>(std::make_shared<SceneUpdates>(required));
    left->addWidget(new UpdateBanner(*updates, sceneFormatsNow(language), 8, window.get()));
    state->bannerServices.push_back(updates);
  }

  // The parts below take the catalogue as it is when they are made: the
  // views that own them in the program make them again on a change of
  // language, and so does the scene.
  SceneState* held = state.get();
  // The builder runs again on each change of language, long after this function has returned, so
  // it holds its own copies of the texts and the language code and only points to the state.
  left->addWidget(madeAgainOnLanguageChange([held, demo, language] { return avatarsAndNotes(*held, demo, language); },
                                            [] { return QString(); }));
  // Takes up the spare height, so the widgets stay packed at the top and are not spread over the
  // column.
  left->addStretch(1);
  right->addWidget(madeAgainOnLanguageChange([held, demo, language] { return pillsAndRows(*held, demo, language); },
                                             [] { return QString(); }));
  right->addStretch(1);
  return SceneInstance{{state}, std::move(window)};
}

// Returns one line for each problem found, so an empty result is a pass. The checks do not depend
// on one another, and a wrong background does not stop the banners from being counted.
std::vector<std::string> checkWidgets(const QImage& image, QWidget* window) {
  std::vector<std::string> problems;
  const QColor background = qcolor(themeOf(window)->windowBackground);
  // An empty answer means that the colour at this point matches the theme.
  const std::string problem = testing::colourProblem(image, QPoint(4, 4), background, "window background");
  if (!problem.empty()) problems.push_back(problem);
  // The widgets here have no meta-object of their own: found by their C++
  // type.
  int banners = 0;
  for (QWidget* child : window->findChildren<QWidget*>()) {
    auto* banner = dynamic_cast<UpdateBanner*>(child);
    if (banner == nullptr) continue;
    ++banners;
    // isHidden reads the banner's own hidden state, so a banner that was hidden by itself is
    // reported even though it is still found among the children.
    if (banner->isHidden()) problems.push_back("a banner is hidden");
  }
  // Two is the number of passes in the banner loop of buildWidgets; a change there must be
  // repeated here.
  if (banners != 2) problems.push_back("expected two banners, found " + std::to_string(banners));
  return problems;
}

}  // namespace

std::vector<Scene> desktopWidgetScenes() {
  std::vector<Scene> scenes;
  for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
    for (const char* language : sceneLanguages()) {
      const std::string name =
          "widgets-" + std::string(builtInThemeName(theme)) + "-" + language;
      // The builder captures the language as a pointer and turns it into a string only when
      // called, so the characters behind sceneLanguages must still exist at that time.
      scenes.push_back(Scene{name, QSize(1180, 720), [theme, language] { return buildWidgets(theme, language); },
                             checkWidgets});
    }
  }
  return scenes;
}

}  // namespace qm::ui::screens
