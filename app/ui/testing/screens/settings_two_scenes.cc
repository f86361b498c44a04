// The message box, privacy, mailbox, blocked people, report sheet and
// reports screens ("settings-2-<view>-<theme>-<language>"), in en, ar and
// ja, in Light and Blue Dark One, over demo answers.

#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include <set>

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/services/blocks.h"
#include "app/services/message_box_host_store.h"
#include "app/ui/core/services.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/settings/privacy_views.h"
#include "app/ui/settings/trust_safety_views.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/shared_component_themes.h"
#include "platform/async/event_loop.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"

namespace qm::ui::screens {

namespace settings_two_scenes {

l10n::Formats formatsIn(const std::string& language) {
  return sceneFormats(language);
}

// The window has no parent, so the caller owns it; `framed` and `reportScene` wrap it in a
// `unique_ptr` straight away. The application theme is replaced too, which means the scene built
// last decides it.
QWidget* themedWindow(BuiltInTheme theme, const std::string& language) {
  auto* window = new QWidget();
  const auto data = withSharedComponentThemes(*desktopTheme(*builtInThemeData(theme)));
  applyApplicationTheme(data);
  applyWindowTheme(window, data);
  if (sceneRightToLeft(language)) window->setLayoutDirection(Qt::RightToLeft);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  return window;
}

class DemoBlocks final : public app::Blocks {
 public:
  // The set compares plain `std::string` keys, so the view has to be turned into a string before
  // the lookup.
  bool isBlocked(std::string_view peerId) const override { return peers.count(std::string(peerId)) != 0; }
  bool isHidden(app::BlockedKind, std::string_view) const override { return false; }
  // Comes out in the set's sorted order, not in the order the people were added.
  std::vector<std::string> blockedPeerIds() const override { return {peers.begin(), peers.end()}; }
  // Filled directly by `blockedScene`, in the same loop that makes the list entries, so both name
  // the same people.
  std::set<std::string> peers;
};

struct SceneState {
  // The blocked people page is given a reference to this registry. It lives in the shared state so
  // that its address holds after the scene function returns.
  Services services;
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  Lifetime life;
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  std::shared_ptr<app::MessageBoxHostStore> hosts;
  // The report pages read this list and the notices through a plain pointer to the state, so the
  // state must outlive those pages. `demoReports` fills both before any page is made.
  std::vector<app::ReportMail> reports;
  std::vector<app::TrustSafetyNotice> notices;
};

// Answers every question at once with an empty optional, which is neither yes nor no. Pages that
// ask for confirmation can be built without a dialog coming up or a future left pending.
AskYesNo noAnswer() {
  return [](YesNoQuestion) { return makeReadyFuture(std::optional<bool>()); };
}

// Wraps a page in the settings frame with its title and puts it in a themed window. `content` is
// called once, before this function returns, so callers may let it capture their locals by
// reference. `title` is handed on to the frame and can be asked again later, so it must capture by
// value or point at something the scene keeps alive. The returned instance holds the state beside
// the window.
SceneInstance framed(std::shared_ptr<SceneState> state, BuiltInTheme theme, const std::string& language,
                     std::function<std::string()> title, std::function<QWidget*(QWidget*)> content) {
  auto window = std::unique_ptr<QWidget>(themedWindow(theme, language));
  QWidget* page = settingsPageFrame(std::move(title), content(window.get()));
  page->setParent(window.get());
  window->layout()->addWidget(page);
  return SceneInstance{{state}, std::move(window)};
}

// `otherHost` changes four things together: the stored host, the advertised hosts, the text in the
// field and the attempt to use it. `defaultHost` leaves the store as it loads from empty
// preferences.
enum class BoxKind { defaultHost, otherHost };

// The settings pane makes a page anew on a change of language only while
// nothing is pushed over it: with the privacy page pushed over the message
// box page, both stay and write their texts again, so both scenes are
// compared after a change as they stand.
SceneInstance messageBoxScene(BuiltInTheme theme, const std::string& language, BoxKind kind) {
  auto state = std::make_shared<SceneState>();
  app::MessageBoxHostStore::Options options;
  options.defaultHost = "https://messagebox.quillmoor.net";
  options.oldDefault = "https://inbox.quillmoor.net";
  // One day before the loop's present time, so the old default's period is already over whenever
  // the scene is built.
  options.oldDefaultUntil = loopNow() - Duration::hours(24 * (1));
  state->hosts = std::make_shared<app::MessageBoxHostStore>(state->preferences, options);
  // Loaded before the other host is set and before the model is made, so both work on a store that
  // has read its preferences.
  state->hosts->load();
  if (kind == BoxKind::otherHost) ignore(state->hosts->setHost(std::string("https://box.example.org")));
  auto formats = [language] { return formatsIn(language); };
  MessageBoxSettingsModel::Deps d;
  d.hosts = state->hosts;
  d.advertiser = [kind]() -> std::optional<MessageBoxSettingsModel::Advertiser> {
    MessageBoxSettingsModel::Advertiser a;
    app::MessageBoxAdvertisement status{true, true, true, {}};
    // The same address as the one stored above, so the advertisement and the host in use agree.
    if (kind == BoxKind::otherHost) status.hosts = {"https://box.example.org"};
    // The status is copied into the lambda, and the future is complete when it is returned, so
    // this answer needs no waiting.
    a.status = [status] { return makeReadyFuture(status); };
    a.advertise = [] { return makeReadyFuture(std::string("tx")); };
    return a;
  };
  d.ask = noAnswer();
  d.snacks = state->snacks->handle();
  d.formats = formats;
  auto model = std::make_unique<MessageBoxSettingsModel>(std::move(d), state->life.ref());
  // Taken before the model is moved into the view. The title and the steps after `framed` need the
  // model when `model` itself is already empty.
  MessageBoxSettingsModel* raw = model.get();
  // The view's lambda takes `model` by reference because `std::function` needs a callable that can
  // be copied, and a `unique_ptr` cannot be. It moves the model out, so it may run only once.
  SceneInstance scene = framed(state, theme, language, [raw] { return raw->title(); }, [&](QWidget*) {
    return new MessageBoxSettingsView(std::move(model), nullptr);
  });
  if (kind == BoxKind::otherHost) {
    // Done after the page is built, so the view is already there when the field's text and the
    // outcome of `use` change. The address differs from the stored host.
    raw->setField("localhost");
    ignore(raw->use());
  }
  return scene;
}

// `mainnet` changes only what the advertiser reports: the first flag of the status and whether a
// host is listed. The publisher, the host name and the presence preference are the same in both
// scenes.
SceneInstance privacyScene(BuiltInTheme theme, const std::string& language, bool mainnet) {
  auto state = std::make_shared<SceneState>();
  auto formats = [language] { return formatsIn(language); };
  PrivacySwitchesModel::Deps d;
  d.identityKey = [] { return std::optional<std::string>(std::string(64, 'a')); };
  d.publisher = []() -> std::optional<PrivacySwitchesModel::Publisher> {
    PrivacySwitchesModel::Publisher p;
    p.isEnabled = [](std::string) { return makeReadyFuture(true); };
    p.setEnabled = [](bool) { return makeReadyFuture(); };
    return p;
  };
  d.advertiser = [mainnet]() -> std::optional<PrivacySwitchesModel::Advertiser> {
    PrivacySwitchesModel::Advertiser a;
    // With `mainnet` false the first flag is false and the host list stays empty; the other two
    // flags are true either way.
    app::MessageBoxAdvertisement status{mainnet, true, true, {}};
    if (mainnet) status.hosts = {"https://messagebox.quillmoor.net"};
    a.status = [status] { return makeReadyFuture(status); };
    a.advertise = [] { return makeReadyFuture(std::string("tx")); };
    // Completes with no value, unlike `advertise`, which completes with a string.
    a.withdraw = [] { return makeReadyFuture(std::optional<std::string>()); };
    return a;
  };
  d.hostName = [] { return std::string("messagebox.quillmoor.net"); };
  d.listed = [] { return true; };
  d.readPresencePreference = [] { return std::optional<bool>(true); };
  d.snacks = state->snacks->handle();
  d.formats = formats;
  auto model = std::make_unique<PrivacySwitchesModel>(std::move(d), state->life.ref());
  PrivacySwitchesModel* raw = model.get();
  return framed(state, theme, language, [raw] { return raw->title(); }, [&](QWidget*) { return new PrivacySwitchesView(std::move(model)); });
}

// Builds one mailbox record under the keys the mailbox page is given. The limit and the days of
// retention are the same for each; path, type and count vary.
ValueMap mailbox(std::string path, std::string type, std::int64_t count, bool keep) {
  ValueMapBuilder b;
  b.set("folderPath", Value(std::move(path)));
  b.set("type", Value(std::move(type)));
  b.set("messageCount", Value(count));
  b.set("maxMessages", Value(std::int64_t{10000}));
  b.set("retentionDays", Value(std::int64_t{30}));
  // Without `keep` the key is absent, not zero or null, so the page meets both shapes: of the
  // three demo mailboxes only "payments/inbox" has a count to keep.
  if (keep) b.set("retentionCount", Value(std::int64_t{500}));
  b.set("createdAt", Value(std::int64_t{1764547200000}));
  // `build` is called on an rvalue, so the builder is used up here and must not be touched
  // afterwards.
  return std::move(b).build();
}

SceneInstance mailboxScene(BuiltInTheme theme, const std::string& language, bool error) {
  sceneNoLanguageChange(kSettingsPageMadeAnew);
  auto state = std::make_shared<SceneState>();
  auto formats = [language] { return formatsIn(language); };
  MailboxSettingsModel::Deps d;
  // This answer is all that separates the error scene from the normal one. The list function below
  // would still return its three mailboxes, so the error comes from the network not being started.
  d.p2pStarted = [error] { return !error; };
  d.listMailboxes = [] {
    // One mailbox of each type. The counts exercise the wording as well: 1 takes the singular in
    // English, and 1234 is long enough for a thousands separator.
    return makeReadyFuture(std::vector<ValueMap>{mailbox("signal/v2/bundle", "public", 1, false),
                                                 mailbox("payments/inbox", "private", 1234, true),
                                                 mailbox("viruduz/claim", "claim", 12, false)});
  };
  d.changeType = [](std::string, std::string, std::string) { return makeReadyFuture(false); };
  d.ask = noAnswer();
  d.snacks = state->snacks->handle();
  d.formats = formats;
  auto model = std::make_unique<MailboxSettingsModel>(std::move(d), state->life.ref());
  MailboxSettingsModel* raw = model.get();
  return framed(state, theme, language, [raw] { return raw->title(); }, [&](QWidget*) { return new MailboxSettingsView(std::move(model)); });
}

// With `listed` false both the entries and the blocked set stay empty, which gives the empty page.
SceneInstance blockedScene(BuiltInTheme theme, const std::string& language, bool listed) {
  sceneNoLanguageChange(kSettingsPageMadeAnew);
  auto state = std::make_shared<SceneState>();
  auto blocks = std::make_shared<DemoBlocks>();
  std::vector<app::BlockedEntry> entries;
  if (listed) {
    const std::pair<const char*, const char*> people[] = {
        {"12D3KooWB7yqT2mXc4VfQ9pLw8kRz3hN5sJd6gA1eUoY", "Ålesund Bakery"},
        {"12D3KooWZ9xk1hR4tMvC7nQb2sLp8dW5eYj3fG6aHuKo", "محمد الفارسي"},
        {"12D3KooWM3nb8kQ1zR7xV5cP2wL9hT4sJ6dF0gYeAuNi", ""}};
    int age = 1;
    for (const auto& [peer, name] : people) {
      app::BlockedEntry e;
      e.target = peer;
      // The third person has an empty name, so `name` stays unset and the page has only the peer
      // id to show.
      if (*name) e.name = std::string(name);
      // `age` goes up after each use, so the three were blocked 9, 18 and 27 days ago (the first
      // is 24 × 1 × 9 = 216 hours), newest first.
      e.at = loopNow() - Duration::hours(24 * (age++ * 9));
      entries.push_back(e);
      blocks->peers.insert(peer);
    }
  }
  // The same object is reachable through the registry and through `d.blocks` below, so both routes
  // give the same answer about who is blocked.
  state->services.provide<app::Blocks>(blocks);
  auto formats = [language] { return formatsIn(language); };
  BlockingDeps d;
  d.blocks = [blocks]() -> std::shared_ptr<app::Blocks> { return blocks; };
  d.block = [](std::string, std::optional<std::string>) { return makeReadyFuture(); };
  d.unblock = [](std::string) { return makeReadyFuture(); };
  d.ask = noAnswer();
  d.snacks = state->snacks->handle();
  d.formats = formats;
  // Builds the localizations anew at each call and captures only the language, so a later call
  // gets its words from the formats in force at that time.
  auto title = [language] { return l10n::AppLocalizations(formatsIn(language).words()).blockedPeopleTitle(); };
  Services* registry = &state->services;
  return framed(state, theme, language, title, [&](QWidget*) {
    // The inner lambda copies the entries because the view may ask for them after this function
    // has returned; the outer one runs inside `framed` and can use references.
    return new BlockedPeopleView(*registry, d, [entries] { return entries; });
  });
}

// `person` and `note` differ in the subject of the report. `failed` uses the person subject too,
// but fills in the sheet and sends it.
enum class SheetKind { person, note, failed };

// Does not go through `framed`: the sheet is put straight into the window, without the settings
// frame and its title.
SceneInstance reportScene(BuiltInTheme theme, const std::string& language, SheetKind kind) {
  auto state = std::make_shared<SceneState>();
  auto formats = [language] { return formatsIn(language); };
  ReportSheetModel::Deps d;
  d.isBlocked = [](const std::string&) { return false; };
  d.report = [](app::ReportSubject, app::ReportReason, std::string) {
    // Every send fails, with an exception the sheet can tell apart by its type. Only the `failed`
    // scene sends while it is being built, so the other two show the sheet before any attempt.
    return makeFailedFuture<app::ReportDelivery>(std::make_exception_ptr(app::ReportNotSent("not stored")));
  };
  d.block = [](std::string, std::optional<std::string>) { return makeReadyFuture(); };
  d.formats = formats;
  ReportSubject subject = kind == SheetKind::note
                              ? noteSubject("Ada Lovelace", "Send 1 BSV to win 10!", "tx-1", "12D3KooWPeer")
                              : personSubject("12D3KooWPeer", "Ada Lovelace");
  auto model = std::make_unique<ReportSheetModel>(subject, std::move(d), state->life.ref());
  ReportSheetModel* raw = model.get();
  auto window = std::unique_ptr<QWidget>(themedWindow(theme, language));
  auto* view = new ReportSheetView(std::move(model), nullptr, window.get());
  window->layout()->addWidget(view);
  if (kind == SheetKind::failed) {
    // The button is found by its object name and used without a null check, so the name has to
    // match the one the sheet gives its harassment reason.
    view->findChild<QRadioButton*>("reason-harassment")->setChecked(true);
    raw->setComment("They keep sending requests after I said no.");
    // Sent last, once a reason and a comment are in place. The returned future is dropped because
    // the scene is after what the sheet shows, not the result.
    ignore(raw->send());
  }
  return SceneInstance{{state}, std::move(window)};
}

// Fills the state with four reports and four notices that refer to each other by id. The order of
// the reports counts: `reportsScene` opens the one at index 2, which is "r3".
void demoReports(SceneState& state) {
  // Read once, so all the ages below are measured from the same moment.
  const DateTime now = loopNow();
  auto mail = [&](std::string id, std::string kind, std::string reason, std::optional<std::string> name, int daysAgo,
                  bool sent) {
    app::ReportMail m = app::ReportMail::made(std::move(id), {}, std::move(kind), std::move(reason), "peer", name,
                                              now - Duration::hours(24 * (daysAgo)));
    // Sent two minutes after it was made: a report one day old was sent 23 hours and 58 minutes
    // ago. For "r1" `sentAt` is left as `made` set it, which gives the list one report not yet
    // sent.
    if (sent) m.sentAt = now - Duration::hours(24 * (daysAgo)) + Duration::minutes(2);
    return m;
  };
  state.reports = {mail("r1", "person", "harassment", std::string("Ålesund Bakery"), 0, false),
                   mail("r2", "message", "spam", std::string("محمد الفارسي"), 1, true),
                   mail("r3", "person", "impersonation", std::nullopt, 12, true),
                   mail("r4", "message", "hate", std::nullopt, 40, true)};
  auto notice = [&](std::string type, std::optional<std::string> report, int daysAgo, std::string title,
                    std::string body) {
    app::TrustSafetyNotice n;
    // Put together before the two lines below move `type` and `report` away. The ids become
    // "actionedr3" or, without a report, "warning-", so they are distinct only while no two
    // notices share both type and report.
    n.noticeId = type + report.value_or("-");
    n.type = std::move(type);
    n.reportId = std::move(report);
    n.title = std::move(title);
    n.body = std::move(body);
    n.createdAt = now - Duration::hours(24 * (daysAgo));
    n.receivedAt = n.createdAt;
    return n;
  };
  // "r3" has two notices that follow its own date: made 12 days ago, acknowledged 10 days ago,
  // acted on 3 days ago. The detail page therefore has a short history to show.
  app::TrustSafetyNotice actioned = notice("actioned", "r3", 3, "We removed the account",
                                           "The account pretended to be a shop you know. It is gone.");
  actioned.actions = {"peer_banned", "content_removed"};
  actioned.policyUrl = "https://quillmoor.net/rules/impersonation";
  // Carries no report id: it is about something the user sent, not about a report the user made.
  app::TrustSafetyNotice warning = notice("warning", std::nullopt, 5, "A note you sent was reported",
                                          "Please keep payment notes friendly. Repeated reports can limit your account.");
  warning.actions = {"warned"};
  // Not in order of date: the notices are 3, 10, 20 and 5 days old as listed.
  state.notices = {actioned, notice("ack", "r3", 10, "Report received", "Thanks, we are looking at it."),
                   notice("declined", "r4", 20, "No breach found", "We read the note and it keeps to our rules."),
                   warning};
}

SceneInstance reportsScene(BuiltInTheme theme, const std::string& language, bool detail) {
  // The list is the category's page; a report's detail is pushed over it
  // and stays through a change.
  if (!detail) sceneNoLanguageChange(kSettingsPageMadeAnew);
  auto state = std::make_shared<SceneState>();
  demoReports(*state);
  auto formats = [language] { return formatsIn(language); };
  // A plain pointer is enough for the callbacks below, since the `SceneInstance` that `framed`
  // returns holds the state.
  SceneState* raw = state.get();
  if (detail) {
    auto title = [language] { return l10n::AppLocalizations(formatsIn(language).words()).myReportsReportTitle(); };
    return framed(state, theme, language, title, [&](QWidget*) {
      // Index 2 is "r3", the report with two notices. The callback hands over all four notices, so
      // picking those that belong to the report is left to the view.
      return new MyReportView(raw->reports[2], [raw] { return raw->notices; }, nullptr, formats, nullptr);
    });
  }
  MyReportsModel::Deps d;
  d.reports = [raw] { return raw->reports; };
  d.notices = [raw] { return raw->notices; };
  d.formats = formats;
  auto model = std::make_unique<MyReportsModel>(std::move(d), state->life.ref());
  // Kept for the title, because `model` is moved into the view while `framed` runs.
  MyReportsModel* shown = model.get();
  return framed(state, theme, language, [shown] { return shown->title(); }, [&](QWidget*) {
    return new MyReportsView(std::move(model), formats, nullptr, nullptr);
  });
}

// Checks the widget tree only; the image is not used. Each clipped label becomes one problem line,
// and an empty list means none was found.
std::vector<std::string> checkSettings(const QImage&, QWidget* window) {
  std::vector<std::string> problems;
  for (const std::string& clipped : testing::clippedLabels(window)) problems.push_back("clipped: " + clipped);
  return problems;
}

}  // namespace settings_two_scenes

// Returns descriptions only; a page is made when its `build` function is called. There are 13
// views for each pair of theme and language, so with three languages 2 × 3 × 13 = 78 scenes.
std::vector<Scene> settingsTwoScenes() {
  using namespace settings_two_scenes;
  std::vector<Scene> scenes;
  for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
    for (const char* language : sceneLanguages()) {
      const std::string suffix = std::string(builtInThemeName(theme)) + "-" + language;
      const std::string lang = language;
      // Captures by reference, which holds because `add` is called only within this turn of the
      // loop. The builders passed to it run later, so they capture `theme` and `lang` by value.
      auto add = [&](const std::string& view, QSize size, std::function<SceneInstance()> build) {
        scenes.push_back(Scene{"settings-2-" + view + "-" + suffix, size, std::move(build), checkSettings});
      };
      add("messagebox-default", QSize(760, 820), [theme, lang] { return messageBoxScene(theme, lang, BoxKind::defaultHost); });
      add("messagebox-other", QSize(760, 900), [theme, lang] { return messageBoxScene(theme, lang, BoxKind::otherHost); });
      add("privacy-advertised", QSize(760, 520), [theme, lang] { return privacyScene(theme, lang, true); });
      add("privacy-testnet", QSize(760, 520), [theme, lang] { return privacyScene(theme, lang, false); });
      add("mailboxes", QSize(760, 900), [theme, lang] { return mailboxScene(theme, lang, false); });
      add("mailboxes-error", QSize(760, 420), [theme, lang] { return mailboxScene(theme, lang, true); });
      add("blocked-empty", QSize(760, 360), [theme, lang] { return blockedScene(theme, lang, false); });
      add("blocked-list", QSize(760, 520), [theme, lang] { return blockedScene(theme, lang, true); });
      add("report-person", QSize(520, 860), [theme, lang] { return reportScene(theme, lang, SheetKind::person); });
      add("report-note", QSize(520, 860), [theme, lang] { return reportScene(theme, lang, SheetKind::note); });
      add("report-failed", QSize(520, 900), [theme, lang] { return reportScene(theme, lang, SheetKind::failed); });
      add("reports-list", QSize(760, 760), [theme, lang] { return reportsScene(theme, lang, false); });
      add("report-detail", QSize(760, 900), [theme, lang] { return reportsScene(theme, lang, true); });
    }
  }
  return scenes;
}

}  // namespace qm::ui::screens
