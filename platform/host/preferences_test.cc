/*
 * Checks both preference stores through their public calls: values keep their type and content,
 * refused files keep their bytes, and a failed write alters neither memory nor disk. Each test
 * works in a fresh folder under /tmp, so path_ names no file until the test or a first write
 * creates one. Results are collected by driving loop_ until a future completes. Opening path_
 * again builds a second store from disk, which is how the tests tell what was really stored from
 * what the first store merely holds in memory.
 */
#include "platform/host/preferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>

#include "platform/async/event_loop.h"
#include "testing/removed_at_exit.h"

namespace qm::host {
namespace {

// Reads raw bytes, so contents with NUL or 0xff compare exactly. A file that cannot be opened
// gives an empty string, not an error.
std::string preferencesTestFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// loop_ is created with the fixture, before SetUp and any open(), because a store needs the loop
// of its thread. Stores are locals of the test bodies, so they are released before the loop is
// destroyed.
class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array; afterwards it holds
    // the name of the folder made.
    char pattern[] = "/tmp/qm_preferences_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    qm::testing::removeAtExit(folder_.string());
    path_ = folder_ / "preferences.json";
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    qm::testing::forgetAtExit(folder_.string());
  }

  std::shared_ptr<JsonFilePreferences> open(JsonFilePreferences::Options options = {}) {
    return loop_->runUntilComplete(JsonFilePreferences::open(path_, std::move(options)));
  }
  // None means the file was accepted. Only a PreferencesException becomes text; an exception of
  // another type escapes and fails the test.
  std::optional<std::string> openFailure() {
    try {
      open();
      return std::nullopt;
    } catch (const PreferencesException& e) {
      return e.toString();
    }
  }
  void await(const Future<void>& f) { loop_->runUntilComplete(f); }

  std::unique_ptr<EventLoop> loop_ = EventLoop::createVirtual();
  std::filesystem::path folder_;
  std::filesystem::path path_;
};

// Every type round-trips through each store, and through the file after a
// restart; a value read as another type is none.
TEST_F(PreferencesTest, EachTypeRoundTrips) {
  struct Case {
    const char* key;
    PreferenceValue value;
  };
  // The values sit at the edges of what JSON text can blur. 3.0 has to return as a double, not as
  // the integer 3; the 64-bit limits would lose digits if they passed through a double; 4.9e-324
  // and 1.7976931348623157e308 are the smallest and largest positive doubles.
  const Case cases[] = {
      {"amount_display", std::string("sats")},
      {"empty_text", std::string("")},
      {"unicode_text", std::string("ünïcødé \"quoted\" \\ ✓")},
      {"int_zero", std::int64_t{0}},
      {"int_min", std::numeric_limits<std::int64_t>::min()},
      {"int_max", std::numeric_limits<std::int64_t>::max()},
      {"flag_true", PreferenceValue(std::in_place_type<bool>, true)},
      {"flag_false", PreferenceValue(std::in_place_type<bool>, false)},
      {"double_whole", PreferenceValue(std::in_place_type<double>, 3.0)},
      {"double_fraction", PreferenceValue(std::in_place_type<double>, -0.1)},
      {"double_tiny", PreferenceValue(std::in_place_type<double>, 4.9e-324)},
      {"double_huge", PreferenceValue(std::in_place_type<double>, 1.7976931348623157e308)},
      {"list_empty", std::vector<std::string>{}},
      {"shared_addresses_v1", std::vector<std::string>{"1abc", "", "two words", "ü"}},
  };
  // Picks the setter from the alternative the variant holds. For each type T only one of the
  // branches is compiled in, so the visitor returns exactly one future.
  auto setValue = [](Preferences& prefs, const Case& c) {
    return std::visit(
        [&](const auto& v) -> Future<void> {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) return prefs.setString(c.key, v);
          if constexpr (std::is_same_v<T, std::int64_t>) return prefs.setInt(c.key, v);
          if constexpr (std::is_same_v<T, bool>) return prefs.setBool(c.key, v);
          if constexpr (std::is_same_v<T, double>) return prefs.setDouble(c.key, v);
          if constexpr (std::is_same_v<T, std::vector<std::string>>) return prefs.setStringList(c.key, v);
        },
        c.value);
  };
  auto check = [](const Preferences& prefs, const Case& c, const char* store) {
    SCOPED_TRACE(std::string(store) + " " + c.key);
    // Variants compare their index before their content, so an integer 3 read back for a double
    // 3.0 fails here. ASSERT_EQ leaves only this lambda, and the loop over the cases goes on.
    ASSERT_EQ(prefs.get(c.key), c.value);
    // Only the getter of the value's own type answers.
    EXPECT_EQ(prefs.getString(c.key).has_value(), c.value.index() == 0);
    EXPECT_EQ(prefs.getInt(c.key).has_value(), c.value.index() == 1);
    EXPECT_EQ(prefs.getBool(c.key).has_value(), c.value.index() == 2);
    EXPECT_EQ(prefs.getDouble(c.key).has_value(), c.value.index() == 3);
    EXPECT_EQ(prefs.getStringList(c.key).has_value(), c.value.index() == 4);
  };

  InMemoryPreferences memory;
  std::shared_ptr<JsonFilePreferences> file = open();
  for (const Case& c : cases) {
    await(setValue(memory, c));
    await(setValue(*file, c));
  }
  std::shared_ptr<JsonFilePreferences> reopened = open();
  for (const Case& c : cases) {
    check(memory, c, "memory");
    check(*file, c, "file");
    check(*reopened, c, "reopened file");
  }
  // The count shows that the file holds nothing beyond the keys written, such as a member of the
  // store's own.
  EXPECT_EQ(reopened->keys().size(), std::size(cases));
  EXPECT_EQ(reopened->getString("missing"), std::nullopt);
  EXPECT_FALSE(reopened->containsKey("missing"));

  // A key changes type when set again; a removal is stored too.
  await(reopened->setInt("amount_display", 2));
  await(reopened->remove("flag_true"));
  await(reopened->remove("never there"));
  std::shared_ptr<JsonFilePreferences> third = open();
  EXPECT_EQ(third->getInt("amount_display"), 2);
  EXPECT_EQ(third->getString("amount_display"), std::nullopt);
  EXPECT_FALSE(third->containsKey("flag_true"));
  // The file is the user's alone.
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and leaves only the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(PreferencesTest, NoFileIsAnEmptyStoreUntilTheFirstWrite) {
  std::shared_ptr<JsonFilePreferences> prefs = open();
  EXPECT_TRUE(prefs->keys().empty());
  EXPECT_FALSE(std::filesystem::exists(path_));
  await(prefs->setBool("first_run_done", true));
  EXPECT_TRUE(std::filesystem::exists(path_));
}

TEST_F(PreferencesTest, UnreadableFileIsRefusedAndLeftAsItWas) {
  struct Case {
    const char* name;
    std::string content;
  };
  // The binary case passes its length because a plain literal would end at the leading NUL and
  // become the empty case. 18446744073709551615 is 2^64 - 1: it fits an unsigned 64-bit integer
  // but exceeds the signed maximum 9223372036854775807, so it must be refused and not wrapped to
  // -1.
  const Case cases[] = {
      {"not JSON", "{\"amount_display\": \"sats\""},
      {"binary", std::string("\x00\xff\x10garbage", 10)},
      {"empty file", ""},
      {"a list, not an object", "[\"sats\"]"},
      {"an object value", "{\"a\": {\"b\": 1}}"},
      {"a null value", "{\"a\": null}"},
      {"a list holding a number", "{\"a\": [\"x\", 1]}"},
      {"an integer beyond 64 bits", "{\"a\": 18446744073709551615}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::ofstream out(path_, std::ios::binary | std::ios::trunc);
      out << c.content;
    }
    std::optional<std::string> failure = openFailure();
    ASSERT_TRUE(failure) << "read as a store";
    EXPECT_NE(failure->find("Cannot read preferences " + path_.string()), std::string::npos) << *failure;
    EXPECT_EQ(preferencesTestFileText(path_), c.content) << "the file is left as it was";
  }

  // A folder where the file should be.
  std::filesystem::remove(path_);
  // The loop left a regular file at path_, which has to be gone before a folder can take its name.
  std::filesystem::create_directory(path_);
  EXPECT_TRUE(openFailure().has_value());
}

TEST_F(PreferencesTest, WriteInterruptedBeforeRenameKeepsThePreviousFile) {
  // Atomic because the file is written off the loop's thread, where the hook reads the flag while
  // the test sets it here. It is captured by reference, so it is declared before the store that
  // uses it.
  std::atomic<bool> interrupt = false;
  JsonFilePreferences::Options options;
  options.beforeRename = [&interrupt](const std::filesystem::path& temporary) {
    // The new content is complete and flushed beside the target.
    if (!std::filesystem::exists(temporary)) throw std::runtime_error("no temporary file");
    // Throwing at this point stands for a process that ends after the temporary file is written
    // but before it replaces the target.
    if (interrupt) throw std::runtime_error("process ended");
  };
  std::shared_ptr<JsonFilePreferences> prefs = open(options);
  await(prefs->setString("amount_display", "bsv"));
  await(prefs->setInt("launches", 1));
  const std::string before = preferencesTestFileText(path_);

  interrupt = true;
  Future<void> write = prefs->setString("amount_display", "sats");
  // The hook's runtime_error must reach the caller as a PreferencesException.
  EXPECT_THROW(loop_->runUntilComplete(write), PreferencesException);
  EXPECT_EQ(prefs->getString("amount_display"), "bsv") << "a failed write changes nothing";
  EXPECT_EQ(preferencesTestFileText(path_), before);
  std::shared_ptr<JsonFilePreferences> reopened = open();
  EXPECT_EQ(reopened->getString("amount_display"), "bsv");
  EXPECT_EQ(reopened->getInt("launches"), 1);
  // Nothing but the file is left in its folder.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder_)) ++files;
  // The count of one shows that the temporary file of the failed write was removed too.
  EXPECT_EQ(files, 1u);

  // The same store must accept writes again, so a failed write may not leave its lock held.
  interrupt = false;
  await(prefs->setString("amount_display", "sats"));
  EXPECT_EQ(open()->getString("amount_display"), "sats");
}

TEST_F(PreferencesTest, WritesApplyInTheOrderMade) {
  std::shared_ptr<JsonFilePreferences> prefs = open();
  // Eight writes are started before any is awaited. Each rewrites the whole file, so one that
  // started from outdated values would lose "other", and a remove applied after the last setInt
  // would lose the 42.
  std::vector<Future<void>> writes;
  for (int i = 0; i < 5; ++i) writes.push_back(prefs->setInt("counter", i));
  writes.push_back(prefs->setString("other", "kept"));
  writes.push_back(prefs->remove("counter"));
  writes.push_back(prefs->setInt("counter", 42));
  loop_->runUntilComplete(waitAll(std::move(writes)));
  EXPECT_EQ(prefs->getInt("counter"), 42);
  std::shared_ptr<JsonFilePreferences> reopened = open();
  EXPECT_EQ(reopened->getInt("counter"), 42);
  EXPECT_EQ(reopened->getString("other"), "kept");
}

TEST_F(PreferencesTest, ValuesNoJsonNumberHoldsAreRefused) {
  std::shared_ptr<JsonFilePreferences> prefs = open();
  InMemoryPreferences memory;
  for (double value : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(loop_->runUntilComplete(prefs->setDouble("d", value)), ArgumentError) << value;
    EXPECT_THROW(loop_->runUntilComplete(memory.setDouble("d", value)), ArgumentError) << value;
  }
  EXPECT_FALSE(prefs->containsKey("d"));
  // Text that is not UTF-8 cannot be JSON: refused, file untouched.
  await(prefs->setString("a", "kept"));
  // The explicit length gives the two bytes 0xff 0xfe, neither of which can occur in UTF-8.
  EXPECT_THROW(loop_->runUntilComplete(prefs->setString("b", std::string("\xff\xfe", 2))), PreferencesException);
  EXPECT_FALSE(prefs->containsKey("b"));
  // A fresh read of the file lists only "a", so neither "d" nor "b" reached the disk.
  EXPECT_EQ(open()->keys(), std::vector<std::string>{"a"});
}

TEST_F(PreferencesTest, InMemoryStoreFailsWhereTold) {
  InMemoryPreferences prefs(PreferenceMap{{"amount_display", std::string("bsv")}});
  prefs.failWritesOf("amount_display", "disk full");
  // Caught by hand because the full text is compared. FAIL() returns from the test when the write
  // succeeds.
  try {
    loop_->runUntilComplete(prefs.setString("amount_display", "sats"));
    FAIL() << "the write should fail";
  } catch (const PreferencesException& e) {
    EXPECT_EQ(e.toString(), "PreferencesException: Cannot write preference amount_display (caused by: disk full)");
  }
  EXPECT_EQ(prefs.getString("amount_display"), "bsv");
  await(prefs.setString("other", "x"));

  // The empty key covers reads that name no key as well, so keys() throws too.
  prefs.failReadsOf("");
  EXPECT_THROW(prefs.getString("amount_display"), PreferencesException);
  EXPECT_THROW(prefs.keys(), PreferencesException);
  prefs.clearFailures();
  EXPECT_EQ(prefs.getString("amount_display"), "bsv");
}

}  // namespace
}  // namespace qm::host
