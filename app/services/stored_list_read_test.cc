#include "app/services/stored_list_read.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/stored_json_list.h"
#include "platform/async/event_loop.h"
#include "platform/host/preferences.h"
#include "platform/value/json.h"

namespace qm::app {
namespace {

// The members of an object, as they were written, whatever their keys hold.
TEST(StoredJsonMap, AnObjectsMembersAreReadAsTheyWereWritten) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::vector<std::string>> members;  // member, key, value
  };
  const Case cases[] = {
      {"an empty object", " { } ", {}},
      {"keys that hold what ends a key or a member", R"({"a\"b":1, "c:d" : "x,y", "}" :null})",
       {{R"("a\"b":1)", R"("a\"b")", "1"}, {R"("c:d" : "x,y")", R"("c:d")", R"("x,y")"}, {R"("}" :null)", R"("}")", "null"}}},
      {"nested values and white space", "\n{\t\"a\"\r\n:\n{ \"b\": [1, {\"c\":2}] } ,\"d\":[]\n}\n",
       {{"\"a\"\r\n:\n{ \"b\": [1, {\"c\":2}] }", "\"a\"", "{ \"b\": [1, {\"c\":2}] }"}, {"\"d\":[]", "\"d\"", "[]"}}},
      {"a repeated key, at each place", R"({"k":1,"j":2,"k":3})",
       {{R"("k":1)", R"("k")", "1"}, {R"("j":2)", R"("j")", "2"}, {R"("k":3)", R"("k")", "3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::string>> members;
    for (const StoredJsonMemberText& m : storedJsonMemberTexts(c.text)) {
      members.push_back({std::string(m.member), std::string(m.key), std::string(m.value)});
    }
    EXPECT_EQ(members, c.members);
  }
  // The value the decoder reads for a repeated key is that of its last place.
  EXPECT_EQ(storedJsonMemberValue(R"({"k":1,"j":2,"k": [3] })", "k"), std::optional<std::string_view>("[3]"));
  EXPECT_EQ(jsonDecode(R"({"k":1,"j":2,"k": [3] })")["k"], jsonDecode("[3]"));
  EXPECT_EQ(storedJsonMemberValue(R"({"k":1})", "j"), std::nullopt);
}

// Each member reads on its own: those that read keep their meaning, the
// others are written back as they were stored, unless their key is written
// anew.
TEST(StoredJsonMap, MembersThatDoNotReadAreWrittenBackAsTheyWereStored) {
  using Number = std::pair<std::string, std::int64_t>;
  auto readInt = [](const std::string& key, const Value& value) -> std::optional<Number> {
    if (!value.isInt()) return std::nullopt;
    if (key == "refused") throw TypeError("refused");
    return Number(key, value.asInt());
  };
  const std::string text = R"({"a":1, "b" : "two" ,"refused":3,"a":4})";
  const StoredJsonMap<Number> read = readStoredJsonMap<Number>(text, "numbers", readInt);
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entries[0], Number("a", 1));
  EXPECT_EQ(read.entries[1], Number("a", 4));
  ASSERT_EQ(read.unread.size(), 2u);
  EXPECT_EQ(read.unread[0].key, "b");
  EXPECT_EQ(read.unread[0].text, R"("b" : "two")");
  EXPECT_EQ(read.unread[1].text, R"("refused":3)");

  EXPECT_EQ(storedJsonMapText({{"a", Value(4)}, {"c", Value("x")}}, read.unread),
            R"({"a":4,"c":"x","b" : "two","refused":3})");
  // Written anew, a key's member that did not read goes: the decoder would
  // take the later of the two.
  EXPECT_EQ(storedJsonMapText({{"b", Value(2)}}, read.unread), R"({"b":2,"refused":3})");

  for (const char* notAnObject : {"[1]", "7", "{\"a\":"}) {
    EXPECT_THROW(readStoredJsonMap<Number>(notAnObject, "numbers", readInt), FormatError) << notAnObject;
  }
}

// A preference is read as a keychain entry is: its text, or the JSON form
// of a value of another type; texts kept aside are read with it, and a
// store that fails leaves nothing known.
TEST(StoredListPlace, APreferenceReadsAndKeepsAsideAsAKeychainEntryDoes) {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  auto preferences = std::make_shared<host::InMemoryPreferences>(host::PreferenceMap{
      {"texts", std::vector<std::string>{"a", "b\""}}, {"flag", true}, {"list_v1", std::string("{")}});
  const StoredListPlace place(preferences);
  EXPECT_EQ(loop->runUntilComplete(place.read("texts")), std::optional<std::string>(R"(["a","b\""])"));
  EXPECT_EQ(loop->runUntilComplete(place.read("flag")), std::optional<std::string>("true"));
  EXPECT_EQ(loop->runUntilComplete(place.read("none")), std::nullopt);

  std::vector<std::string> warnings;
  auto parse = [](std::string_view text) {
    return readStoredJsonList<int>(text, "numbers", [](const ValueMap&) -> int { throw TypeError("no"); });
  };
  auto readList = [&] {
    return loop->runUntilComplete(readStoredList<int>(place, "list_v1", "numbers", parse,
                                                      StoredListWarn([&](const std::string& line) { warnings.push_back(line); })));
  };
  StoredListRead<int> read = readList();
  EXPECT_FALSE(read.readFailed);
  EXPECT_EQ(read.unreadableText, std::optional<std::string>("{"));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("Stored numbers do not read (", 0), 0u) << warnings[0];

  loop->runUntilComplete(writeStoredList(place, "list_v1", "[]", read.unreadableText));
  // The same text again is not kept twice; another is kept beside it.
  loop->runUntilComplete(keepAside(place, "list_v1", "{"));
  loop->runUntilComplete(keepAside(place, "list_v1", "7"));
  EXPECT_EQ(preferences->getString("list_v1"), "[]");
  read = readList();
  EXPECT_EQ(read.keptAside, (std::vector<std::string>{"{", "7"}));
  EXPECT_EQ(read.unreadableText, std::nullopt);

  preferences->failReadsOf("list_v1_kept_2", "disk gone");
  read = readList();
  EXPECT_TRUE(read.readFailed);
  EXPECT_FALSE(read.locked);
  EXPECT_TRUE(read.keptAside.empty());
  EXPECT_THROW(std::rethrow_exception(read.error), host::PreferencesException);
}

}  // namespace
}  // namespace qm::app
