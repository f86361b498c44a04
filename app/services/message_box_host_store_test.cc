#include "app/services/message_box_host_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/stored_json_list.h"
#include "platform/async/event_loop.h"
#include "platform/host/preferences.h"
#include "platform/value/json.h"
#include "platform/value/value.h"

namespace qm::app {
namespace {

const std::string kDefault = "https://box.example.net";
const std::string kOld = "https://old-box.example.net";
const std::string kA = "https://a.example.com";
const std::string kB = "https://b.example.com:8443";

struct HostStoreFixture {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2026, 10, 1));
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  std::unique_ptr<MessageBoxHostStore> store = make();

  std::unique_ptr<MessageBoxHostStore> make() {
    MessageBoxHostStore::Options options;
    options.defaultHost = kDefault;
    options.oldDefault = kOld;
    return std::make_unique<MessageBoxHostStore>(preferences, options);
  }
  void choose(std::optional<std::string> host) { loop->runUntilComplete(store->setHost(std::move(host))); }
  std::optional<std::string> stored(const char* key) const { return preferences->getString(key); }
};

// The program is built to read and announce the BSV Association's public
// message-box server, and still reads the host it used before.
TEST(MessageBoxHostStore, TheBuildsDefaultIsThePublicServerAndTheEarlierDefaultIsKept) {
  const MessageBoxHostStore::Options built = MessageBoxHostStore::buildOptions();
  EXPECT_EQ(built.defaultHost, "https://message-box-us-1.bsvb.tech");
  EXPECT_EQ(built.oldDefault, "https://mb.quillmoor.net");
  // Both are hosts the store accepts as they are.
  EXPECT_EQ(MessageBoxHostStore::parse(built.defaultHost), std::optional<std::string>(built.defaultHost));
  EXPECT_EQ(MessageBoxHostStore::parse(built.oldDefault), std::optional<std::string>(built.oldDefault));
}

TEST(MessageBoxHostStore, ParseAcceptsHttpsHostNamesOnly) {
  struct Case {
    const char* typed;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"Box.Example.COM:8443", "https://box.example.com:8443"},
      {"  box.example.com  ", "https://box.example.com"},
      {"https://box.example.com/", "https://box.example.com"},
      {"HTTPS://box.example.com", "https://box.example.com"},
      {"box.example.com:0443", "https://box.example.com:443"},
      {"http://box.example.com", std::nullopt},
      {"ftp://box.example.com", std::nullopt},
      {"localhost", std::nullopt},
      {"https://box.example.com/inbox", std::nullopt},
      {"https://box.example.com//", std::nullopt},
      {"https://box.example.com?x=1", std::nullopt},
      {"https://box.example.com/?x=1", std::nullopt},
      {"https://box.example.com#top", std::nullopt},
      {"https://user@box.example.com", std::nullopt},
      {"https://user:pw@box.example.com", std::nullopt},
      {"box.example.com:", std::nullopt},
      {"box.example.com:65536", std::nullopt},
      {"box.example.com:80a", std::nullopt},
      {"box .example.com", std::nullopt},
      {"[::1]:443", std::nullopt},
      {".example.com", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageBoxHostStore::parse(c.typed), c.expected) << c.typed;
}

TEST(MessageBoxHostStore, HostTextDropsTrailingSlashes) {
  struct Case {
    const char* uri;
    const char* text;
  };
  const Case cases[] = {{"https://a.example.com", "https://a.example.com"},
                        {"https://a.example.com/", "https://a.example.com"},
                        {"https://a.example.com:8443///", "https://a.example.com:8443"}};
  for (const auto& c : cases) EXPECT_EQ(MessageBoxHostStore::hostText(c.uri), c.text) << c.uri;
}

TEST(MessageBoxHostStore, ChoosingKeepsTheHostLeftReadableForThirtyDays) {
  HostStoreFixture f;
  int heard = 0;
  f.store->addListener([&] { ++heard; });
  EXPECT_TRUE(f.store->isDefault());

  // The chosen host again: nothing changes, nothing is written.
  f.choose(std::nullopt);
  EXPECT_EQ(heard, 0);
  EXPECT_FALSE(f.preferences->containsKey(MessageBoxHostStore::kPreviousKey));

  // A, then B, then A: B is read for 30 days, A leaves the earlier hosts.
  f.choose(kA);
  f.choose(kB);
  f.choose(kA);
  EXPECT_EQ(heard, 3);
  EXPECT_EQ(f.store->host(), kA);
  EXPECT_EQ(f.stored(MessageBoxHostStore::kHostKey), kA);
  const DateTime now = f.loop->wallNow();
  const DateTime thirtyDays = now + Duration::seconds(MessageBoxHostStore::kGraceSeconds);
  EXPECT_EQ(f.store->readAlso(), (std::vector<std::string>{kDefault, kB, kOld}));
  // (The old default is still read until 14 November.)
  EXPECT_EQ(f.store->readAlso(thirtyDays - Duration::seconds(1)), (std::vector<std::string>{kDefault, kB, kOld}));
  EXPECT_EQ(f.store->readAlso(thirtyDays), std::vector<std::string>{kOld});
  const Value previous = jsonDecode(*f.stored(MessageBoxHostStore::kPreviousKey));
  EXPECT_EQ(previous.asMap().keys(), (std::vector<std::string>{kDefault, kB}));

  // Back to the default: its preference is removed, and a new store reads
  // what was written.
  f.choose(std::nullopt);
  EXPECT_FALSE(f.preferences->containsKey(MessageBoxHostStore::kHostKey));
  auto again = f.make();
  again->load();
  EXPECT_EQ(again->host(), kDefault);
  EXPECT_EQ(again->readAlso(), (std::vector<std::string>{kB, kA, kOld}));
}

TEST(MessageBoxHostStore, OldDefaultIsReadUntilItsEndUnlessItIsTheHost) {
  HostStoreFixture f;
  struct Case {
    const char* name;
    DateTime at;
    std::optional<std::string> host;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"13 November", DateTime::utc(2026, 11, 13, 23, 59, 59), std::nullopt, {kOld}},
      {"14 November 00:00 UTC", DateTime::utc(2026, 11, 14), std::nullopt, {}},
      {"the old default chosen", DateTime::utc(2026, 10, 15), kOld, {kDefault}},
  };
  for (const auto& c : cases) {
    f.preferences = std::make_shared<host::InMemoryPreferences>();
    f.store = f.make();
    f.choose(c.host);
    EXPECT_EQ(f.store->readAlso(c.at), c.expected) << c.name;
  }
}

TEST(MessageBoxHostStore, LoadFallsBackAndReadsTheStoredMapAsFarAsItGoes) {
  struct Case {
    const char* name;
    std::optional<std::string> host;
    std::optional<std::string> previous;
    std::string expectedHost;
    std::vector<std::string> expectedAlso;
  };
  const std::string later = "2026-10-20T00:00:00.000Z";
  const Case cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, kDefault, {kOld}},
      {"a host no longer acceptable", "http://a.example.com", std::nullopt, kDefault, {kOld}},
      {"a stored host", "a.example.com", std::nullopt, kA, {kOld}},
      {"entries read, bad ones passed over", std::nullopt,
       "{\"b.example.com:8443\":\"" + later + "\",\"http://x.example.com\":\"" + later + "\",\"c.example.com\":5}",
       kDefault, {kB, kOld}},
      {"an expired entry", std::nullopt, "{\"a.example.com\":\"2026-09-01T00:00:00.000Z\"}", kDefault, {kOld}},
      {"not an object", std::nullopt, "[1]", kDefault, {kOld}},
      {"not JSON", std::nullopt, "{\"a.example.com\":", kDefault, {kOld}},
  };
  for (const auto& c : cases) {
    HostStoreFixture f;
    if (c.host) f.loop->runUntilComplete(f.preferences->setString(MessageBoxHostStore::kHostKey, *c.host));
    if (c.previous) f.loop->runUntilComplete(f.preferences->setString(MessageBoxHostStore::kPreviousKey, *c.previous));
    f.store->load();
    EXPECT_EQ(f.store->host(), c.expectedHost) << c.name;
    EXPECT_EQ(f.store->readAlso(), c.expectedAlso) << c.name;
  }
  // A store that cannot be read leaves the default.
  HostStoreFixture f;
  f.preferences->failReadsOf("");
  f.store->load();
  EXPECT_EQ(f.store->host(), kDefault);
}

// A member of the earlier hosts that does not read may name a host where
// payments wait, for a build that reads it: every write keeps it as it was
// stored, unless the host it names is written anew.
TEST(MessageBoxHostStore, AMemberThatDoesNotReadIsKeptByteForByteThroughAChoice) {
  const std::string later = "\"2026-10-20T00:00:00.000Z\"";
  struct Case {
    const char* name;
    std::string stored;
    std::vector<std::optional<std::string>> choices;
    std::vector<std::string> kept;  // member texts written back as stored
    std::vector<std::string> also;  // read besides the host after a new load
  };
  const Case cases[] = {
      {"a host this build does not read, and a time that does not read",
       "{\"b.example.com:8443\":" + later + ", \"http://x.example.com\" : " + later + ",\"c.example.com\":5}",
       {kA},
       {"\"http://x.example.com\" : " + later, "\"c.example.com\":5"},
       {kB, kDefault, kOld}},
      {"a host written anew takes the place of its member that did not read",
       "{\"https://a.example.com\":\"soon\",\"d.example.com\":[1]}", {kA, kB}, {"\"d.example.com\":[1]"},
       {kDefault, kA, kOld}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostStoreFixture f;
    f.loop->runUntilComplete(f.preferences->setString(MessageBoxHostStore::kPreviousKey, c.stored));
    f.store->load();
    for (const auto& choice : c.choices) f.choose(choice);
    const std::string written = *f.stored(MessageBoxHostStore::kPreviousKey);
    std::vector<std::string> kept;
    for (const StoredJsonMemberText& member : storedJsonMemberTexts(written)) {
      if (c.stored.find(member.member) != std::string::npos) kept.emplace_back(member.member);
    }
    EXPECT_EQ(kept, c.kept) << written;
    auto again = f.make();
    again->load();
    EXPECT_EQ(again->readAlso(), c.also);
    EXPECT_FALSE(f.preferences->containsKey(std::string(MessageBoxHostStore::kPreviousKey) + "_kept_1"));
  }
}

// A stored text of the earlier hosts that is no map is kept aside, byte for
// byte, under a name of its own before a map is written in its place.
TEST(MessageBoxHostStore, ATextThatIsNoMapIsKeptAsideAndTheChoiceGoesAhead) {
  for (const std::string stored : {"[\"https://a.example.com\"]", "{\"a.example.com\":", "7"}) {
    SCOPED_TRACE(stored);
    HostStoreFixture f;
    f.loop->runUntilComplete(f.preferences->setString(MessageBoxHostStore::kPreviousKey, stored));
    f.store->load();
    f.choose(kB);
    EXPECT_EQ(f.stored("viruduz_message_box_previous_kept_1"), stored);
    auto again = f.make();
    again->load();
    EXPECT_EQ(again->host(), kB);
    EXPECT_EQ(again->readAlso(), (std::vector<std::string>{kDefault, kOld}));
    f.choose(kA);
    EXPECT_FALSE(f.preferences->containsKey("viruduz_message_box_previous_kept_2"));
  }
}

// Preferences that could not be read are not absent: a choice reads them
// again, and fails, writing nothing, while they still do not read.
TEST(MessageBoxHostStore, AChoiceNeverWritesOverHostsThatCouldNotBeRead) {
  HostStoreFixture f;
  const std::string previous = "{\"" + kB + "\":\"2026-10-20T00:00:00.000Z\"}";
  f.loop->runUntilComplete(f.preferences->setString(MessageBoxHostStore::kHostKey, kA));
  f.loop->runUntilComplete(f.preferences->setString(MessageBoxHostStore::kPreviousKey, previous));
  f.preferences->failReadsOf(MessageBoxHostStore::kPreviousKey, "disk gone");
  f.store->load();
  EXPECT_EQ(f.store->host(), kA);
  EXPECT_THROW(f.choose(kDefault), host::PreferencesException);
  EXPECT_EQ(f.store->host(), kA);
  f.preferences->clearFailures();
  EXPECT_EQ(f.stored(MessageBoxHostStore::kHostKey), kA);
  EXPECT_EQ(f.stored(MessageBoxHostStore::kPreviousKey), previous);
  // Once they read, the choice goes ahead and keeps what they held.
  f.choose(kDefault);
  EXPECT_EQ(f.store->readAlso(), (std::vector<std::string>{kB, kA, kOld}));
}

}  // namespace
}  // namespace qm::app
