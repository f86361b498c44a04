/*
 * Runs the message box, privacy and mailbox settings models through tables of cases on a virtual
 * event loop and checks their state, questions and snack messages. The rigs build on ScreenRig,
 * and their deps() hands a model lambdas that read and write the rig's own fields. A test
 * therefore sets fields, builds the model, runs its futures to completion with run(), and compares
 * the model with what the rig recorded. Fields that shape the first read must be set before open()
 * or load(), and the rig must outlive the model because the lambdas hold a pointer to it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/services/directory_service.h"
#include "app/services/message_box_host_store.h"
#include "app/services/people_coordinator_test_support.h"
#include "app/ui/settings/model/mailbox_settings_model.h"
#include "app/ui/settings/model/message_box_settings_model.h"
#include "app/ui/settings/model/privacy_switches_model.h"
#include "platform/async/event_loop.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"
#include "app/models/error_code.h"

namespace qm::ui {
namespace settings_screens_test {

// Pins the language, so the tests can compare whole sentences and figures such as "1,234". The
// "en" catalogue has to exist, because the result of the lookup is dereferenced at once.
inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// Written with its scheme, as the host store returns it. The sentences shown to the user drop the
// scheme, which is why the expected messages spell out the bare host instead of using this
// constant.
const std::string kDefault = "https://messagebox.quillmoor.net";

// What the screens share: a virtual loop, a real snack queue, recording
// dialogs and error snack bars.
struct ScreenRig {
  // A fixed start time keeps the tests independent of the machine's clock.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2026, 12, 1));
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  std::vector<YesNoQuestion> questions;
  // What the next question gets: true confirms, false cancels, and no value stands for a dialog
  // dismissed without a choice.
  std::optional<bool> answer = true;
  // Filled by errorSnack() only, so a failure message that a model queues directly appears in
  // shown() but not here.
  std::vector<std::string> errors;
  // Models are given a ref() to this. As the last member it is destroyed before the queue and the
  // loop above it.
  Lifetime life;

  // Turns the loop until the future is done and hands back its value, so a test body reads as
  // straight-line code.
  template <class T>
  T run(Future<T> f) {
    return loop->runUntilComplete(f);
  }
  void run(Future<void> f) { loop->runUntilComplete(f); }

  // Records the question before answering it. The answer is read when the question is asked, not
  // when deps() is called, so a test can change it between two calls on the same model.
  AskYesNo ask() {
    return [this](YesNoQuestion q) {
      questions.push_back(q);
      return makeReadyFuture(answer);
    };
  }
  std::function<SnackMessage(const std::exception_ptr&, const std::string&)> errorSnack() {
    return [this](const std::exception_ptr& error, const std::string& lead) {
      // The record keeps more than the snack does: with an exception it is the lead, " / " and the
      // error's text, and with a null one the lead alone. Tests can so tell a thrown failure from
      // a mere bad answer, although both show the same kind of message.
      errors.push_back(error ? lead + " / " + errorText(error) : lead);
      SnackMessage m;
      m.text = lead;
      m.tone = SnackTone::Failure;
      return m;
    };
  }
  // Empties the queue while reading it, so a second call returns only what was queued since. The
  // text is copied before dismiss() takes the message off the queue.
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    while (const SnackMessage* m = queue->current()) {
      out.push_back(m->text);
      queue->dismiss();
    }
    return out;
  }
};

// ---- message box ----

// The real host store over in-memory preferences; the advertiser a
// recording fake of the running one.
struct MessageBoxRig : ScreenRig {
  // The members below are already initialised when this body runs, so the store can take the
  // preferences here. Loading it at once means a test starts with kDefault in use unless it calls
  // setHost().
  MessageBoxRig() {
    app::MessageBoxHostStore::Options options;
    options.defaultHost = kDefault;
    options.oldDefault = "https://old.quillmoor.net";
    // Lies seventeen days before the loop's start time. The tests expect no further hosts to be
    // read while the default is in use, so keep the order of the two dates when changing either.
    options.oldDefaultUntil = DateTime::utc(2026, 11, 14);
    hosts = std::make_shared<app::MessageBoxHostStore>(preferences, options);
    hosts->load();
  }
  MessageBoxSettingsModel::Deps deps() {
    MessageBoxSettingsModel::Deps d;
    d.hosts = hosts;
    // Looked up through a function, so advertiserRuns counts at the time of the call. No value
    // means that no advertiser is running, which is different from one that runs and reports no
    // hosts.
    d.advertiser = [this]() -> std::optional<MessageBoxSettingsModel::Advertiser> {
      if (!advertiserRuns) return std::nullopt;
      MessageBoxSettingsModel::Advertiser a;
      a.status = [this]() -> Future<app::MessageBoxAdvertisement> {
        // Counted before the possible throw, so a failed read is included in statusReads.
        ++statusReads;
        // The co_return below makes this body a coroutine, so the exception goes to its promise
        // and reaches whoever awaits the future.
        if (statusFails) throw StateError("overlay down");
        co_return status;
      };
      a.advertise = [this]() -> Future<std::string> {
        advertised.push_back(hosts->host());
        // Thrown before the status is touched, so after a failed advertisement the next read still
        // names the old host. On success the status is replaced with the host now in the store, as
        // a real change would show on the next read.
        if (advertiseError) std::rethrow_exception(advertiseError);
        status.hosts = {app::MessageBoxAdvertiser::hostText(hosts->host())};
        co_return std::string("txid");
      };
      return a;
    };
    d.ask = ask();
    d.snacks = queue->handle();
    d.errorSnack = errorSnack();
    d.formats = [] { return english(); };
    return d;
  }
  // Kept by the rig as well as given to the store, so a test can make writes fail after the store
  // has loaded.
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  std::shared_ptr<app::MessageBoxHostStore> hosts;
  bool advertiserRuns = true;
  bool statusFails = false;
  // The flags are, in order, available on mainnet, identity set up, and wallet funded;
  // AdvertiseSubtitleTable clears them one at a time. The empty list means nothing is advertised
  // yet.
  app::MessageBoxAdvertisement status{true, true, true, {}};
  std::exception_ptr advertiseError;
  std::vector<std::string> advertised;
  int statusReads = 0;
};

// Each case gets a fresh rig and model, so a host chosen in one row cannot reach the next. The
// path is always the same: prepare the store and the status, open(), then use() with the typed
// text or reset(), then compare everything the user could notice.
TEST(MessageBoxSettings, EdgeCasesAsOneTable) {
  // The three sentences below are the building blocks of the question. The first two appear when
  // moving to a host other than the default, the third when something is advertised, and a blank
  // line separates them.
  const std::string payers =
      "BRC-100 wallets that pay you must use box.example.com too. Most use the default, messagebox.quillmoor.net, "
      "and their payments will not reach you here unless your message box is advertised.";
  const std::string payees =
      "Payments you send also go through box.example.com. A payee whose wallet reads another message box does not "
      "get them.";
  // Built from the same function that supplies the field's hint, so the error and the hint name
  // the same example host.
  const std::string invalid = "Enter an https host, such as " + messageBoxExampleHost();
  const std::string readvertise =
      "Your advertisement on the BSV overlay will name box.example.com: a small transaction from your default wallet.";
  struct Case {
    const char* name;
    // Put into the store before the model is built, as if chosen in an earlier visit.
    std::optional<std::string> chosenBefore;
    // What the advertiser reports when the screen opens. If it is not empty, a host change also
    // advertises again, which adds a sentence to the question and to the final message.
    std::vector<std::string> advertisedHosts;
    std::string typed;  // empty: "Use the default"
    std::optional<std::string> fieldError;
    // Has three states: no value means no question may be asked, an empty string means one
    // question whose text is not compared, and any other text must match exactly.
    std::optional<std::string> question;
    std::string hostAfter;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"no scheme", std::nullopt, {}, "box.example.com", std::nullopt, payers + "\n\n" + payees,
       "https://box.example.com", {"ViruDuz now uses box.example.com"}},
      {"a port", std::nullopt, {}, "box.example.com:8443", std::nullopt, std::string(), "https://box.example.com:8443",
       {"ViruDuz now uses box.example.com:8443"}},
      {"a path", std::nullopt, {}, "box.example.com/inbox", invalid,
       std::nullopt, kDefault, {}},
      {"a query", std::nullopt, {}, "box.example.com?a=1", invalid,
       std::nullopt, kDefault, {}},
      {"a fragment", std::nullopt, {}, "box.example.com#x", invalid,
       std::nullopt, kDefault, {}},
      {"user information", std::nullopt, {}, "me@box.example.com",
       invalid, std::nullopt, kDefault, {}},
      {"http", std::nullopt, {}, "http://box.example.com", invalid,
       std::nullopt, kDefault, {}},
      {"no dot", std::nullopt, {}, "localhost", invalid, std::nullopt,
       kDefault, {}},
      {"the chosen host in capitals", "https://box.example.com", {}, "BOX.EXAMPLE.COM", "This host is already in use",
       std::nullopt, "https://box.example.com", {}},
      {"the default with nothing advertised: no question", "https://box.example.com", {}, "", std::nullopt,
       std::nullopt, kDefault, {"ViruDuz now uses the default, messagebox.quillmoor.net"}},
      {"another host while advertised", std::nullopt, {kDefault}, "box.example.com", std::nullopt,
       payers + "\n\n" + payees + "\n\n" + readvertise, "https://box.example.com",
       {"ViruDuz now uses box.example.com, and advertises it"}},
      {"the default while advertised elsewhere", "https://box.example.com", {"https://box.example.com"}, "",
       std::nullopt,
       "Your advertisement on the BSV overlay will name messagebox.quillmoor.net: a small transaction from your "
       "default wallet.",
       kDefault, {"ViruDuz now uses the default, messagebox.quillmoor.net, and advertises it"}},
  };
  for (const Case& c : cases) {
    MessageBoxRig r;
    if (c.chosenBefore) r.run(r.hosts->setHost(*c.chosenBefore));
    // Must come before open(), which makes the first status read.
    r.status.hosts = c.advertisedHosts;
    MessageBoxSettingsModel model(r.deps(), r.life.ref());
    r.run(model.open());
    if (c.typed.empty()) {
      // The default is offered only while another host is in use, so a row with nothing typed
      // needs chosenBefore to be set.
      ASSERT_TRUE(model.offersDefault()) << c.name;
      r.run(model.reset());
    } else {
      model.setField(c.typed);
      r.run(model.use());
    }
    EXPECT_EQ(model.fieldError(), c.fieldError) << c.name;
    if (!c.question) {
      EXPECT_TRUE(r.questions.empty()) << c.name;
    } else if (c.question->empty()) {
      EXPECT_EQ(r.questions.size(), 1u) << c.name;
    } else {
      // An assertion that stops the test, since the next lines index the first question.
      ASSERT_EQ(r.questions.size(), 1u) << c.name;
      EXPECT_EQ(r.questions[0].text, *c.question) << c.name;
      EXPECT_EQ(r.questions[0].confirm, "Use it") << c.name;
    }
    EXPECT_EQ(r.hosts->host(), c.hostAfter) << c.name;
    // Holds for rejected input and for unasked, answered and completed changes alike, so no path
    // may leave the screen locked.
    EXPECT_FALSE(model.busy()) << c.name;
    // Rows with messages are the ones where the host changed. Rejected input gives no message, and
    // its field is not checked here.
    if (!c.messages.empty()) {
      EXPECT_EQ(model.field(), "") << c.name << ": the field is cleared";
    }
    EXPECT_EQ(r.shown(), c.messages) << c.name;
  }
}

// First a table for the advertisement's value, then one model taken through a sequence in which
// each step relies on the state left by the one before.
TEST(MessageBoxSettings, ValuesCardsAndTheQuestionAnswered) {
  struct Case {
    const char* name;
    bool runs;
    bool available;
    std::vector<std::string> hosts;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"no advertiser: no value", false, true, {}, std::nullopt},
      {"mainnet only", true, false, {}, "Mainnet only"},
      {"advertised", true, true, {kDefault}, "On"},
      {"not advertised", true, true, {}, "Off"},
  };
  for (const Case& c : cases) {
    MessageBoxRig r;
    r.advertiserRuns = c.runs;
    r.status.available = c.available;
    r.status.hosts = c.hosts;
    MessageBoxSettingsModel model(r.deps(), r.life.ref());
    // Before the first read there is no value at all, so an unknown state is not shown as "Off".
    EXPECT_EQ(model.advertisedValue(), std::nullopt) << c.name << ": before the read";
    r.run(model.open());
    EXPECT_EQ(model.advertisedValue(), c.value) << c.name;
  }
  // The default in use: no "Use the default", no earlier hosts card.
  MessageBoxRig r;
  // This rig keeps its defaults: the advertiser runs and reports no hosts, so open() leaves the
  // value at "Off", which the failed read further down must preserve.
  MessageBoxSettingsModel model(r.deps(), r.life.ref());
  r.run(model.open());
  EXPECT_EQ(model.inUseText(), "In use · the default");
  EXPECT_EQ(model.fieldHint(), messageBoxExampleHost());
  EXPECT_FALSE(model.fieldHint().empty());
  EXPECT_FALSE(model.offersDefault());
  EXPECT_TRUE(model.readAlso().empty());
  // A failed status read keeps the one shown.
  r.statusFails = true;
  // Coming back from the privacy screen reads the status again, since the advertisement can be
  // switched there.
  r.run(model.returnedFromPrivacy());
  EXPECT_EQ(model.advertisedValue(), "Off");
  // Cancel changes nothing; another host leaves the earlier one read.
  model.setField("box.example.com");
  r.answer = false;
  // Refusing keeps both the host and the typed text, so the calls to use() that follow work on the
  // same input without typing it again.
  r.run(model.use());
  EXPECT_EQ(r.hosts->host(), kDefault);
  EXPECT_EQ(model.field(), "box.example.com");
  // Dismissing the dialog has to count as a refusal, just like an explicit cancel.
  r.answer = std::nullopt;
  r.run(model.use());
  EXPECT_EQ(r.hosts->host(), kDefault);
  r.answer = true;
  r.run(model.use());
  EXPECT_EQ(model.hostName(), "box.example.com");
  EXPECT_EQ(model.inUseText(), "In use · not the default");
  EXPECT_TRUE(model.offersDefault());
  // Only the address in use moved. The default stays on the list of hosts that are read, so
  // messages already sent there can still arrive.
  EXPECT_EQ(model.readAlso(), std::vector<std::string>{"messagebox.quillmoor.net"});
  // Typing clears a shown error.
  model.setField("localhost");
  r.run(model.use());
  ASSERT_TRUE(model.fieldError().has_value());
  model.setField("localhost.");
  // The edit itself removes the error, before any further use() has judged the new text.
  EXPECT_FALSE(model.fieldError().has_value());
}

TEST(MessageBoxSettings, AFailedReadvertisementAndAThrowingStore) {
  {
    MessageBoxRig r;
    // Something must be advertised, or the host change would not try to advertise at all and the
    // error below would never be thrown.
    r.status.hosts = {kDefault};
    // The error code selects the last sentence of the expected message; the exception's own text,
    // "funds", does not appear in it.
    r.advertiseError = std::make_exception_ptr(app::MessageBoxAdvertiserException(
        "funds", app::ErrorCode::advertNeedsFunds));
    MessageBoxSettingsModel model(r.deps(), r.life.ref());
    r.run(model.open());
    model.setField("box.example.com");
    r.run(model.use());
    // The host change stands; the message joins both reports.
    EXPECT_EQ(r.hosts->host(), "https://box.example.com");
    // Kept in a variable because shown() empties the queue, and both the count and the text are
    // needed.
    const auto shown = r.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0],
              "ViruDuz now uses box.example.com. The advertisement still names the old host. Advertising is available "
              "once your default wallet is funded.");
    // One read comes from open() and one follows the failed advertisement, so the screen shows
    // what is still advertised and not what was hoped for.
    EXPECT_EQ(r.statusReads, 2) << "read again after the change";
    EXPECT_FALSE(model.busy());
  }
  {
    MessageBoxRig r;
    // Set after the rig's constructor, so the store has loaded normally and it is the write made
    // by use() that fails.
    r.preferences->failWritesOf("");
    MessageBoxSettingsModel model(r.deps(), r.life.ref());
    r.run(model.open());
    model.setField("box.example.com");
    r.run(model.use());
    EXPECT_FALSE(model.busy());
    ASSERT_EQ(r.errors.size(), 1u);
    // Only the lead and the separator added by errorSnack() are pinned; what follows is the text
    // of the storage error.
    EXPECT_TRUE(r.errors[0].starts_with("The settings could not be saved. / ")) << r.errors[0];
  }
}

// ---- privacy ----

struct PrivacyRig : ScreenRig {
  // The lambdas look at the rig's fields on each call, so a test can let load() succeed and then
  // switch on a failure for the toggle.
  PrivacySwitchesModel::Deps deps() {
    PrivacySwitchesModel::Deps d;
    d.identityKey = [this] { return identityKey; };
    d.publisher = [this]() -> std::optional<PrivacySwitchesModel::Publisher> {
      if (!publisherRuns) return std::nullopt;
      PrivacySwitchesModel::Publisher p;
      p.isEnabled = [this](std::string) -> Future<bool> { co_return publication; };
      p.setEnabled = [this](bool on) -> Future<void> {
        // Thrown before publication is assigned, so the stored value stays as it was and the model
        // can be checked against it.
        if (publisherThrows) throw StateError("keychain locked");
        publication = on;
        co_return;
      };
      return p;
    };
    d.advertiser = [this]() -> std::optional<PrivacySwitchesModel::Advertiser> {
      if (!advertiserRuns) return std::nullopt;
      PrivacySwitchesModel::Advertiser a;
      a.status = [this]() -> Future<app::MessageBoxAdvertisement> { co_return status; };
      a.advertise = [this]() -> Future<std::string> {
        status.hosts = {kDefault};
        co_return std::string("tx");
      };
      a.withdraw = [this]() -> Future<std::optional<std::string>> {
        // Noted before the list is cleared, since the answer depends on what was there: a
        // transaction id if something was withdrawn, no value if there was nothing to withdraw.
        const bool any = !status.hosts.empty();
        status.hosts.clear();
        co_return any ? std::optional<std::string>("tx") : std::nullopt;
      };
      return a;
    };
    d.hostName = [] { return std::string("messagebox.quillmoor.net"); };
    d.listed = [this] { return listed; };
    d.joinDirectory = [this](std::string name, std::optional<std::string> bio) -> Future<bool> {
      // Logged as "name|bio", with "-" for a missing bio, giving "Ada|Hello" or "Anonymous|-". It
      // happens before the throw, so failed attempts are logged too.
      joined.push_back(name + "|" + bio.value_or("-"));
      if (directoryThrows) throw StateError("relay gone");
      // Membership changes only when the directory agrees. The listed lambda above reads this same
      // flag, so the model sees a refusal as no change.
      if (directoryAnswer) listed = true;
      co_return directoryAnswer;
    };
    d.leaveDirectory = [this]() -> Future<bool> {
      if (directoryThrows) throw StateError("relay gone");
      if (directoryAnswer) listed = false;
      co_return directoryAnswer;
    };
    d.profile = [this](std::string) -> Future<std::optional<PrivacySwitchesModel::Profile>> { co_return profile; };
    d.putDocument = [this](crypto::Bytes content, std::string type, std::string path)
        -> Future<std::optional<std::int64_t>> {
      // Joins content, type and path with spaces, so one string comparison covers the whole
      // request. It is logged whatever status is returned.
      documents.push_back(std::string(content.begin(), content.end()) + " " + type + " " + path);
      co_return documentStatus;
    };
    // Gives no value until something has been written, which lets a test tell "never stored" from
    // a stored false.
    d.readPresencePreference = [this] { return preferences.getBool(kPresencePreference); };
    d.writePresencePreference = [this](bool on) { return preferences.setBool(kPresencePreference, on); };
    d.snacks = queue->handle();
    d.errorSnack = errorSnack();
    d.formats = [] { return english(); };
    return d;
  }
  // Set by default; the directory test dereferences it without checking, so it must keep a value
  // there.
  std::optional<std::string> identityKey = std::string(64, 'a');
  bool publisherRuns = true;
  bool publisherThrows = false;
  bool publication = true;
  bool advertiserRuns = true;
  app::MessageBoxAdvertisement status{true, true, true, {}};
  bool listed = false;
  bool directoryAnswer = true;
  bool directoryThrows = false;
  std::vector<std::string> joined;
  std::optional<PrivacySwitchesModel::Profile> profile;
  std::vector<std::string> documents;
  // The status of the put; no value stands for a request that got no answer.
  std::optional<std::int64_t> documentStatus = 200;
  host::InMemoryPreferences preferences;
};

TEST(PrivacySwitches, EdgeCasesAsOneTable) {
  struct Case {
    const char* name;
    // Runs before the model is built. A null function here or in act means there is nothing to do
    // at that step.
    std::function<void(PrivacyRig&)> given;
    // Returns the future without waiting for it, leaving the loop below to drive it.
    std::function<Future<void>(PrivacySwitchesModel&)> act;
    std::function<void(PrivacyRig&, PrivacySwitchesModel&)> check;
  };
  const Case cases[] = {
      {"no publisher: the value shows but cannot change", [](PrivacyRig& r) { r.publisherRuns = false; },
       [](PrivacySwitchesModel& m) { return m.togglePaymentKeyPublished(false); },
       [](PrivacyRig& r, PrivacySwitchesModel& m) {
         // The toggle asked for false, yet both the value shown and the rig's stored one remain
         // true: without a publisher the call must change nothing.
         EXPECT_TRUE(m.paymentKeyPublished());
         EXPECT_FALSE(m.paymentKeyEnabled());
         EXPECT_TRUE(r.publication);
       }},
      {"not mainnet", [](PrivacyRig& r) { r.status.available = false; }, nullptr,
       [](PrivacyRig&, PrivacySwitchesModel& m) {
         EXPECT_FALSE(m.advertiseEnabled());
         EXPECT_EQ(m.advertiseSubtitle(), "Advertising is only available on mainnet.");
         EXPECT_TRUE(m.advertiseSubtitleIsError());
       }},
      {"joining without a profile sends Anonymous", nullptr,
       [](PrivacySwitchesModel& m) { return m.toggleDirectoryListing(true); },
       [](PrivacyRig& r, PrivacySwitchesModel& m) {
         // The rig has no profile by default, so the model has to supply the name itself and pass
         // no bio.
         EXPECT_EQ(r.joined, std::vector<std::string>{"Anonymous|-"});
         EXPECT_TRUE(m.listed());
       }},
      {"joining with a profile", [](PrivacyRig& r) { r.profile = PrivacySwitchesModel::Profile{"Ada", "Hello"}; },
       [](PrivacySwitchesModel& m) { return m.toggleDirectoryListing(true); },
       [](PrivacyRig& r, PrivacySwitchesModel&) { EXPECT_EQ(r.joined, std::vector<std::string>{"Ada|Hello"}); }},
      {"a directory answering false", [](PrivacyRig& r) { r.directoryAnswer = false; },
       [](PrivacySwitchesModel& m) { return m.toggleDirectoryListing(true); },
       [](PrivacyRig& r, PrivacySwitchesModel& m) {
         EXPECT_FALSE(m.listed());
         // An answer of false is no exception, yet the user must still be told that joining
         // failed.
         EXPECT_EQ(r.shown(), std::vector<std::string>{"Failed to join directory"});
       }},
      {"a directory that throws on leaving",
       [](PrivacyRig& r) {
         // There must be a listing to leave; the model picks it up from the rig's flag.
         r.listed = true;
         r.directoryThrows = true;
       },
       [](PrivacySwitchesModel& m) { return m.toggleDirectoryListing(false); },
       [](PrivacyRig& r, PrivacySwitchesModel& m) {
         EXPECT_TRUE(m.listed());
         EXPECT_FALSE(m.busy());
         EXPECT_EQ(r.shown(), std::vector<std::string>{"Failed to leave directory"});
       }},
      {"presence 204", [](PrivacyRig& r) { r.documentStatus = 204; },
       [](PrivacySwitchesModel& m) { return m.togglePresenceVisibility(false); },
       [](PrivacyRig& r, PrivacySwitchesModel& m) {
         // Any success status has to do, not only the rig's default of 200. The value is then
         // stored and nothing is shown, as the switch itself is the confirmation.
         EXPECT_FALSE(m.presenceVisible());
         EXPECT_EQ(r.preferences.getBool(kPresencePreference), false);
         EXPECT_EQ(r.documents,
                   std::vector<std::string>{R"({"visibility":"nobody"} application/json settings/presence)"});
         EXPECT_TRUE(r.shown().empty());
       }},
      {"presence 500", [](PrivacyRig& r) { r.documentStatus = 500; },
       [](PrivacySwitchesModel& m) { return m.togglePresenceVisibility(false); },
       [](PrivacyRig& r, PrivacySwitchesModel& m) {
         EXPECT_TRUE(m.presenceVisible());
         // Still unset, so a refused request must not leave a local preference that disagrees with
         // the server.
         EXPECT_EQ(r.preferences.getBool(kPresencePreference), std::nullopt);
         // There is no " / " part here, because a bad status carries no exception.
         EXPECT_EQ(r.errors, std::vector<std::string>{"Your online status could not be changed."});
       }},
      {"presence without an answer", [](PrivacyRig& r) { r.documentStatus = std::nullopt; },
       [](PrivacySwitchesModel& m) { return m.togglePresenceVisibility(false); },
       [](PrivacyRig& r, PrivacySwitchesModel& m) {
         EXPECT_TRUE(m.presenceVisible());
         EXPECT_EQ(r.errors.size(), 1u);
       }},
      {"withdrawing with nothing advertised", nullptr,
       [](PrivacySwitchesModel& m) { return m.toggleAdvertised(false); },
       [](PrivacyRig& r, PrivacySwitchesModel& m) {
         EXPECT_FALSE(m.advertised());
         EXPECT_FALSE(m.advertising());
         // The rig's withdraw returns no transaction in this case, but the wanted state is
         // reached, so it is reported as a success.
         EXPECT_EQ(r.shown(), std::vector<std::string>{"Your message box is no longer advertised"});
       }},
      {"advertising", nullptr, [](PrivacySwitchesModel& m) { return m.toggleAdvertised(true); },
       [](PrivacyRig& r, PrivacySwitchesModel& m) {
         EXPECT_TRUE(m.advertised());
         EXPECT_EQ(r.shown(), std::vector<std::string>{"Your message box is advertised"});
       }},
      {"a publisher that throws shows the stored value", nullptr,
       [](PrivacySwitchesModel& m) {
         return m.togglePaymentKeyPublished(false);
       },
       [](PrivacyRig& r, PrivacySwitchesModel& m) {
         // After the failure the switch shows what the publisher still holds, true, and not the
         // false that was asked for.
         EXPECT_TRUE(m.paymentKeyPublished());
         EXPECT_FALSE(m.busy());
         ASSERT_EQ(r.errors.size(), 1u);
         EXPECT_EQ(r.errors[0], "The settings could not be saved. / Bad state: keychain locked");
       }},
  };
  for (const Case& c : cases) {
    PrivacyRig r;
    if (c.given) c.given(r);
    PrivacySwitchesModel model(r.deps(), r.life.ref());
    EXPECT_TRUE(model.loading()) << c.name;
    // Before the first read the real values are unknown, so a switch that could be used would act
    // on a guess.
    EXPECT_FALSE(model.directoryEnabled() || model.presenceEnabled() || model.paymentKeyEnabled() ||
                 model.advertiseEnabled())
        << c.name << ": nothing changes before the first read";
    r.run(model.load());
    EXPECT_FALSE(model.loading()) << c.name;
    // The case is found by the start of its name, so renaming that row without changing this line
    // would run it with a publisher that works.
    if (std::string(c.name).starts_with("a publisher that throws")) r.publisherThrows = true;
    if (c.act) r.run(c.act(model));
    // Adds the case name to failures inside check, whose expectations do not print it.
    SCOPED_TRACE(c.name);
    c.check(r, model);
    EXPECT_FALSE(model.busy());
    EXPECT_FALSE(model.advertising());
  }
}

TEST(PrivacySwitches, AdvertiseSubtitleTable) {
  struct Case {
    const char* name;
    bool runs;
    // No value keeps the rig's status with its flags all true, so in that row the text comes from
    // the missing advertiser alone.
    std::optional<app::MessageBoxAdvertisement> status;
    std::string text;
    bool error;
  };
  const std::string hint =
      "Tells any BRC-100 wallet to leave ViruDuz payments for you at messagebox.quillmoor.net. Each change is a small "
      "transaction from your default wallet.";
  // The first three rows clear one flag each, so each reason is seen by itself. A missing
  // advertiser gives the same sentence as a missing identity, and only the ready state gives the
  // hint, which is not an error.
  const Case cases[] = {
      {"not mainnet", true, app::MessageBoxAdvertisement{false, true, true, {}},
       "Advertising is only available on mainnet.", true},
      {"no identity", true, app::MessageBoxAdvertisement{true, false, true, {}},
       "Set up your BRC-100 payment key first.", true},
      {"not funded", true, app::MessageBoxAdvertisement{true, true, false, {}},
       "Advertising is available once your default wallet is funded.", true},
      {"no status and no advertiser", false, std::nullopt, "Set up your BRC-100 payment key first.", true},
      {"ready", true, app::MessageBoxAdvertisement{true, true, true, {}}, hint, false},
  };
  for (const Case& c : cases) {
    PrivacyRig r;
    r.advertiserRuns = c.runs;
    if (c.status) r.status = *c.status;
    PrivacySwitchesModel model(r.deps(), r.life.ref());
    r.run(model.load());
    EXPECT_EQ(model.advertiseSubtitle(), c.text) << c.name;
    EXPECT_EQ(model.advertiseSubtitleIsError(), c.error) << c.name;
  }
  // The exact bytes matter, as this document is what the presence switch sends; the table above
  // expects the "nobody" form inside its request.
  const crypto::Bytes on = presenceDocument(true), off = presenceDocument(false);
  EXPECT_EQ(std::string(on.begin(), on.end()), R"({"visibility":"everyone"})");
  EXPECT_EQ(std::string(off.begin(), off.end()), R"({"visibility":"nobody"})");
}

// Replaces the rig's simple directory with the real service over a scripted coordinator, to check
// that the model and the service agree on membership after success, refusal and a failed write.
TEST(PrivacySwitches, TheDirectorySwitchOverTheRealDirectoryService) {
  struct Case {
    const char* name;
    bool answer;
    // Makes the service's own storage fail after the relay has agreed. The join then throws, and
    // neither side may report the user as listed.
    bool writeFails;
    bool listedAfter;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"joined", true, false, true, {}},
      {"the relay says no", false, false, false, {"Failed to join directory"}},
      {"the listed flag cannot be stored: the join throws", true, true, false, {"Failed to join directory"}},
  };
  for (const Case& c : cases) {
    PrivacyRig r;
    // Separate from the rig's preferences, so failing writes touch the directory service and not
    // the presence setting.
    host::InMemoryPreferences stored;
    auto coordinator = std::make_shared<app::identity_services::testing::ScriptedCoordinator>();
    coordinator->joinAnswer = c.answer;
    auto directory = std::make_shared<app::identity_services::DirectoryService>(coordinator, stored);
    r.run(directory->initialize(*r.identityKey));
    // Comes after initialize(), so that the failure is met by the join and not by the setup.
    if (c.writeFails) stored.failWritesOf("");
    PrivacySwitchesModel::Deps d = r.deps();
    // The lambdas share ownership of the service, so it lives as long as the model may call them.
    // Listing and joining are replaced; the other dependencies remain those of the rig.
    d.listed = [directory] { return directory->listed(); };
    d.joinDirectory = [directory](std::string name, std::optional<std::string> bio) {
      return directory->joinDirectory(app::identity_services::DisplayName(std::move(name)),
                                      app::identity_services::Bio(std::move(bio)));
    };
    PrivacySwitchesModel model(std::move(d), r.life.ref());
    r.run(model.load());
    r.run(model.toggleDirectoryListing(true));
    // One call even when the relay refuses: the model does not try again by itself. The check
    // stops the test on failure because the next line indexes the list.
    ASSERT_EQ(coordinator->joins.size(), 1u) << c.name;
    EXPECT_EQ(coordinator->joins[0].first, "Anonymous") << c.name;
    EXPECT_EQ(model.listed(), c.listedAfter) << c.name;
    EXPECT_EQ(directory->listed(), c.listedAfter) << c.name;
    EXPECT_FALSE(model.busy()) << c.name;
    EXPECT_TRUE(model.directoryEnabled()) << c.name << ": usable again";
    EXPECT_EQ(r.shown(), c.messages) << c.name;
  }
}

// ---- mailboxes ----

ValueMap mailbox(std::string path, std::string type, std::optional<std::int64_t> keep = std::nullopt,
                 std::optional<std::int64_t> created = std::nullopt) {
  // The fixed figures are the ones the card test expects back, 1234 as "1,234" and 30 days as
  // "30d". The two optional keys are left out entirely when not given, which is how a card comes
  // to have three figures instead of four.
  ValueMapBuilder b;
  b.set("folderPath", Value(std::move(path)));
  b.set("type", Value(std::move(type)));
  b.set("messageCount", Value(std::int64_t{1234}));
  b.set("maxMessages", Value(std::int64_t{5000}));
  b.set("retentionDays", Value(std::int64_t{30}));
  if (keep) b.set("retentionCount", Value(*keep));
  if (created) b.set("createdAt", Value(*created));
  return std::move(b).build();
}

struct MailboxRig : ScreenRig {
  MailboxSettingsModel::Deps deps() {
    MailboxSettingsModel::Deps d;
    d.p2pStarted = [this] { return started; };
    d.listMailboxes = [this]() -> Future<std::vector<ValueMap>> {
      // Counted before the throw, so the number covers failed loads as well and shows whether a
      // reload took place.
      ++lists;
      if (listThrows) throw StateError("worker gone");
      co_return boxes;
    };
    d.changeType = [this](std::string current, std::string path, std::string next) -> Future<bool> {
      // Logged as current kind, path and next kind, such as "private inbox public", before the
      // call can fail.
      changes.push_back(current + " " + path + " " + next);
      if (changeThrows) throw StateError("worker gone");
      co_return changeAnswer;
    };
    d.ask = ask();
    d.snacks = queue->handle();
    d.errorSnack = errorSnack();
    d.formats = [] { return english(); };
    return d;
  }
  bool started = true;
  bool listThrows = false;
  bool changeThrows = false;
  bool changeAnswer = true;
  std::vector<ValueMap> boxes;
  int lists = 0;
  std::vector<std::string> changes;
};

// Checks when a tapped chip leads to a question, when the question leads to a change, and when the
// list is read again. Each step may stop the ones after it.
TEST(MailboxSettings, EdgeCasesAsOneTable) {
  struct Case {
    const char* name;
    std::vector<ValueMap> boxes;
    std::optional<bool> answer;
    std::string chip;  // the chip tapped on the first card; empty: none
    std::size_t questions;
    std::vector<std::string> changes;
    // One read is the initial load. A second means that the model reloaded after trying a change,
    // so cancelled and dismissed rows stay at 1.
    int lists;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"a claim mailbox has no chips", {mailbox("pay/claim", "claim")}, true, "", 0, {}, 1, {}},
      {"the current kind's chip does nothing", {mailbox("inbox", "private")}, true, "private", 0, {}, 1, {}},
      {"cancel: no change and no reload", {mailbox("inbox", "private")}, false, "public", 1, {}, 1, {}},
      {"dismissed", {mailbox("inbox", "private")}, std::nullopt, "shared", 1, {}, 1, {}},
      {"a change that succeeds", {mailbox("inbox", "private")}, true, "public", 1, {"private inbox public"}, 2,
       {"Mailbox \"inbox\" changed to public"}},
      {"no mailboxes", {}, true, "", 0, {}, 1, {}},
  };
  for (const Case& c : cases) {
    MailboxRig r;
    r.answer = c.answer;
    r.boxes = c.boxes;
    MailboxSettingsModel model(r.deps(), r.life.ref());
    EXPECT_TRUE(model.loading()) << c.name;
    r.run(model.load());
    EXPECT_FALSE(model.loading()) << c.name;
    const auto cards = model.cards();
    ASSERT_EQ(cards.size(), c.boxes.size()) << c.name;
    if (c.boxes.empty()) {
      EXPECT_EQ(model.emptyText(), "No mailboxes found") << c.name;
      // The checks below index the first card, so an empty list ends here after its text is
      // compared.
      continue;
    }
    // A claim mailbox cannot change its kind, so it carries a note in place of the chips.
    if (cards[0].kind == "claim") {
      EXPECT_TRUE(cards[0].chips.empty()) << c.name;
      EXPECT_TRUE(cards[0].claimNote.has_value()) << c.name;
    } else {
      ASSERT_EQ(cards[0].chips.size(), 3u) << c.name;
      EXPECT_EQ(cards[0].chips[0].kind, "private") << c.name;
      EXPECT_EQ(cards[0].chips[2].kind, "public") << c.name;
    }
    // The card's own map goes back to the model, which takes the path and the current kind from
    // it. Choosing the current kind must return without asking.
    if (!c.chip.empty()) r.run(model.changeType(cards[0].map, c.chip));
    EXPECT_EQ(r.questions.size(), c.questions) << c.name;
    if (c.questions > 0) {
      EXPECT_EQ(r.questions[0].title, "Change Mailbox Type") << c.name;
      EXPECT_TRUE(r.questions[0].destructive) << c.name;
      EXPECT_EQ(r.questions[0].confirm, "Change Type") << c.name;
      // Only the warning is looked for; the rest of the text may change. Together with the
      // destructive flag it makes sure the user learns that the mailbox is deleted before
      // confirming.
      EXPECT_NE(r.questions[0].text.find("WARNING: This will delete and recreate the mailbox."), std::string::npos)
          << c.name;
    }
    EXPECT_EQ(r.changes, c.changes) << c.name;
    EXPECT_EQ(r.lists, c.lists) << c.name;
    EXPECT_EQ(r.shown(), c.messages) << c.name;
  }
}

TEST(MailboxSettings, FiguresFailuresAndRetry) {
  const l10n::Formats en = english();
  // Neither a keep count nor a creation time is given, so the card has three figures and no
  // created line.
  const MailboxCard three = mailboxCard(mailbox("a", "shared"), en);
  ASSERT_EQ(three.stats.size(), 3u);
  EXPECT_EQ(three.stats[0], (MailboxStat{"Messages", "1,234"}));
  EXPECT_EQ(three.stats[2], (MailboxStat{"Retention", "30d"}));
  EXPECT_EQ(three.badge, "SHARED");
  EXPECT_EQ(three.tone, MailboxTone::orange);
  EXPECT_FALSE(three.created.has_value());
  const MailboxCard four = mailboxCard(mailbox("a", "public", 10, 1764547200000), en);
  // The keep count of 10 adds the fourth figure, always after the others, so the first three keep
  // their positions.
  ASSERT_EQ(four.stats.size(), 4u);
  EXPECT_EQ(four.stats[3], (MailboxStat{"Keep", "10"}));
  ASSERT_TRUE(four.created.has_value());
  EXPECT_TRUE(four.created->starts_with("Created: ")) << *four.created;
  // A map without its keys reads as unknown with zeros.
  const MailboxCard bare = mailboxCard(ValueMap(), en);
  EXPECT_EQ(bare.folderPath, "unknown");
  EXPECT_EQ(bare.tone, MailboxTone::grey);
  // An unknown kind still offers the chips, unlike a claim, but none is marked as current because
  // it matches none of them.
  EXPECT_EQ(bare.chips.size(), 3u);
  for (const MailboxChip& chip : bare.chips) EXPECT_FALSE(chip.current);

  struct Case {
    const char* name;
    bool changeAnswer;
    bool changeThrows;
    std::vector<std::string> messages;
    std::vector<std::string> errors;
  };
  // A refusal is an answer of false: it gets a plain message and leaves errors empty. A throw goes
  // through errorSnack(), so the same lead appears both in the queue and in the record with the
  // error's text.
  const Case cases[] = {
      {"a mailbox holding messages is refused", false, false, {"Failed to change mailbox type"}, {}},
      {"a call that raises", false, true, {"The mailbox could not be changed."},
       {"The mailbox could not be changed. / Bad state: worker gone"}},
  };
  for (const Case& c : cases) {
    MailboxRig r;
    r.boxes = {mailbox("inbox", "private")};
    r.changeAnswer = c.changeAnswer;
    r.changeThrows = c.changeThrows;
    MailboxSettingsModel model(r.deps(), r.life.ref());
    r.run(model.load());
    r.run(model.changeType(model.cards()[0].map, "public"));
    EXPECT_EQ(r.shown(), c.messages) << c.name;
    EXPECT_EQ(r.errors, c.errors) << c.name;
    // The list is read again even when the change failed, so the cards show the mailbox's actual
    // state; only a cancelled question skips this.
    EXPECT_EQ(r.lists, 2) << c.name << ": reloaded";
    EXPECT_FALSE(model.loading()) << c.name;
  }

  // The peer-to-peer side not started, then the retry.
  MailboxRig r;
  // Set before load(), which is expected to stop with an error the user can retry.
  r.started = false;
  MailboxSettingsModel model(r.deps(), r.life.ref());
  r.run(model.load());
  EXPECT_EQ(model.error(), "P2P not started");
  EXPECT_EQ(model.retryText(), "Try again");
  r.started = true;
  r.boxes = {mailbox("inbox", "private")};
  // The same model and the same call serve as the retry, so a successful load has to clear the
  // earlier error.
  r.run(model.load());
  EXPECT_FALSE(model.error().has_value());
  EXPECT_EQ(model.cards().size(), 1u);
  // A list that throws gives the error sentence.
  r.listThrows = true;
  r.run(model.load());
  // The failure comes after a good load, so the error must be set even though cards were already
  // there. Stopping here on failure protects the dereference in the next line.
  ASSERT_TRUE(model.error().has_value());
  EXPECT_TRUE(model.error()->starts_with("The mailboxes could not be loaded.")) << *model.error();
}

}  // namespace settings_screens_test
}  // namespace qm::ui
