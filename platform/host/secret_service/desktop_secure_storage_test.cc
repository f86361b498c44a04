/*
 * Checks how a store is chosen, remembered and found again, with a fake probe in place of the
 * keychain's answer and real files under a temporary folder. The tests are mostly tables: each
 * case lays out the files an earlier start would have left, opens the store on a virtual event
 * loop, and compares the kind, the profile and the files afterwards. Secret Service stores are
 * created and inspected here, or asked to refuse a key, but no entry is kept in one. Cases within
 * a test share one folder, so their order and clean-up matter.
 */
#include "platform/host/secret_service/desktop_secure_storage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/async/event_loop.h"
#include "platform/host/atomic_file.h"
#include "platform/host/secret_service/secret_service_secure_storage.h"
#include "testing/removed_at_exit.h"

namespace qm::host {
namespace {

// A missing file reads as an empty string, so a choice that was never written shows up as a failed
// comparison.
std::string desktopTestText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DesktopSecureStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, which needs a writable array and not a pointer to a
    // literal; the path is valid only after the call.
    char pattern[] = "/tmp/qm_desktop_store_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Registered before anything is put into the folder; TearDown removes the folder itself and
    // then withdraws the registration.
    qm::testing::removeAtExit(root_.string());
    Folders::Overrides overrides;
    overrides.documents = root_ / "documents";
    overrides.applicationSupport = root_ / "support";
    overrides.temporary = root_ / "tmp";
    folders_.emplace(Folders::open(overrides));
  }
  void TearDown() override {
    std::filesystem::remove_all(root_);
    qm::testing::forgetAtExit(root_.string());
  }

  // Opens with a probe that answers (none) or reports why not.
  Future<DesktopSecureStorage> open(std::optional<std::string> silence) {
    DesktopSecureStorageOptions options;
    // Captured by value because the coroutine calls the probe later, after its file read, when
    // this function's argument may be gone.
    options.probe = [silence] { return makeReadyFuture(silence); };
    return openDesktopSecureStorage(*folders_, std::move(options), environment());
  }
  EnvironmentLookup environment() const {
    // Only XDG_CONFIG_HOME is known, so the sealed key lands under root_ and the HOME of the
    // person running the tests plays no part.
    return [config = (root_ / "config").string()](const std::string& name) -> std::optional<std::string> {
      if (name == "XDG_CONFIG_HOME") return config;
      return std::nullopt;
    };
  }
  std::filesystem::path choiceFile() const { return root_ / "support" / "secure_storage_backend"; }
  std::filesystem::path sealedFile() const { return root_ / "support" / "secure_storage.sealed"; }

  // Time is virtual: the probe's limit of five seconds passes without real waiting.
  std::unique_ptr<EventLoop> loop_ = EventLoop::createVirtual();
  std::filesystem::path root_;
  std::optional<Folders> folders_;
};

TEST_F(DesktopSecureStorageTest, TheFirstChoiceIsRememberedAndKept) {
  using Kind = DesktopSecureStorageKind;
  struct Case {
    const char* name;
    std::optional<std::string> remembered;  // the choice file's text, if any
    bool sealedFileThere;
    bool secretServiceAnswers;
    std::optional<Kind> kind;  // none: the open fails
    // Compared after failed opens too: a refusal must leave the choice file as it was.
    std::string rememberedAfter;
  };
  // In the sixth case, for example, there is no choice but a sealed file exists, so the open
  // settles on the sealed file although a keychain would answer, and then writes "sealed_file\n".
  const Case cases[] = {
      {"first start with a keychain", std::nullopt, false, true, Kind::secretService, "secret_service\n"},
      {"first start without a keychain", std::nullopt, false, false, Kind::sealedFile, "sealed_file\n"},
      {"a keychain that appears later", "sealed_file\n", true, true, Kind::sealedFile, "sealed_file\n"},
      {"the keychain that holds the keys is gone", "secret_service\n", false, false, std::nullopt,
       "secret_service\n"},
      {"the keychain answers again", "secret_service\n", false, true, Kind::secretService, "secret_service\n"},
      {"a sealed file from before the choice was kept", std::nullopt, true, true, Kind::sealedFile,
       "sealed_file\n"},
      {"an unreadable choice", "keychain?\n", false, true, std::nullopt, "keychain?\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files left by the case before would look like an earlier start of this one. The key under
    // "config" goes too, so a sealed store is always made together with its own key.
    std::filesystem::remove(choiceFile());
    std::filesystem::remove(sealedFile());
    std::filesystem::remove_all(root_ / "config");
    if (c.sealedFileThere) {
      // A sealed store as an earlier start left it.
      DesktopSecureStorageOptions options;
      options.probe = [] { return makeReadyFuture(std::optional<std::string>("no bus")); };
      // The earlier start records its choice in another file, so the choice file under test holds
      // just what the case puts there, or stays absent.
      options.choiceFile = root_ / "elsewhere";
      DesktopSecureStorage earlier =
          loop_->runUntilComplete(openDesktopSecureStorage(*folders_, options, environment()));
      // An entry to find again: the kind alone would not show that the later open reached this
      // store and not an empty one.
      loop_->runUntilComplete(earlier.storage->setString("wallet_wif_w", secretText("kept")));
    }
    if (c.remembered) writeFileAtomically(choiceFile(), crypto::textBytes(*c.remembered), 0600);

    Future<DesktopSecureStorage> opening = open(c.secretServiceAnswers ? std::nullopt : std::optional<std::string>("no bus"));
    if (!c.kind) {
      EXPECT_THROW(loop_->runUntilComplete(opening), SecureStorageException);
      // The sealed file was removed at the top of the loop and neither failing case makes one, so
      // a file here could only come from the refused open.
      EXPECT_FALSE(std::filesystem::exists(sealedFile())) << "no sealed file stands in for the keychain";
    } else {
      DesktopSecureStorage opened = loop_->runUntilComplete(opening);
      EXPECT_EQ(opened.kind, *c.kind);
      ASSERT_TRUE(opened.storage);
      if (c.sealedFileThere) {
        std::optional<crypto::SecretBytes> kept = loop_->runUntilComplete(opened.storage->getString("wallet_wif_w"));
        ASSERT_TRUE(kept);
        EXPECT_EQ(secretTextView(*kept), "kept");
      }
    }
    EXPECT_EQ(desktopTestText(choiceFile()), c.rememberedAfter);
  }
}

// A --documents profile: its name in the keychain is made at its first
// start with the keychain, before the choice, and kept; a profile that chose
// the keychain before profiles had names keeps the usual profile's items.
TEST_F(DesktopSecureStorageTest, AProfileOfItsOwnIsNamedOnceForTheKeychain) {
  using Kind = DesktopSecureStorageKind;
  // Has the 36-character lower-case shape that desktopProfileNameReadable accepts; otherwise the
  // cases that keep it would fail as unreadable.
  constexpr const char* kKept = "9a3e5c71-0b2d-4f68-8e14-c7a9d2b5f063";
  struct Case {
    const char* name;
    std::optional<std::string> remembered;  // the choice file's text, if any
    std::optional<std::string> named;       // the name file's text, if any
    bool secretServiceAnswers;
    Kind kind;
    // The profile the store reaches: "made" for a new name, "kept" for kKept.
    std::optional<std::string> profile;
  };
  // In the fourth case the name exists but the choice does not: the open probes, reuses the kept
  // name instead of making one, and only then writes the choice. The fifth has the choice without
  // the name, and must stay nameless.
  const Case cases[] = {
      {"first start with a keychain", std::nullopt, std::nullopt, true, Kind::secretService, "made"},
      {"first start without a keychain", std::nullopt, std::nullopt, false, Kind::sealedFile, std::nullopt},
      {"a later start", "secret_service\n", std::string(kKept) + "\n", true, Kind::secretService, "kept"},
      {"a start that ended after the name", std::nullopt, std::string(kKept) + "\n", true, Kind::secretService,
       "kept"},
      {"the keychain chosen before profiles had names", "secret_service\n", std::nullopt, true, Kind::secretService,
       std::nullopt},
      {"the sealed file chosen", "sealed_file\n", std::nullopt, true, Kind::sealedFile, std::nullopt},
  };
  const std::filesystem::path nameFile = root_ / "support" / "secure_storage_profile";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(choiceFile());
    std::filesystem::remove(nameFile);
    std::filesystem::remove(sealedFile());
    if (c.remembered) writeFileAtomically(choiceFile(), crypto::textBytes(*c.remembered), 0600);
    if (c.named) writeFileAtomically(nameFile, crypto::textBytes(*c.named), 0600);
    DesktopSecureStorageOptions options;
    options.separateProfile = true;
    options.probe = [answers = c.secretServiceAnswers] {
      return makeReadyFuture(answers ? std::nullopt : std::optional<std::string>("no bus"));
    };
    DesktopSecureStorage opened =
        loop_->runUntilComplete(openDesktopSecureStorage(*folders_, std::move(options), environment()));
    EXPECT_EQ(opened.kind, c.kind);
    if (!c.profile) {
      EXPECT_EQ(opened.profile, std::nullopt);
      // No case without an expected profile starts with a name file, so this demands that the file
      // is still absent.
      EXPECT_EQ(std::filesystem::exists(nameFile), c.named.has_value()) << "a name made up";
    } else if (*c.profile == "kept") {
      EXPECT_EQ(opened.profile, kKept);
      EXPECT_EQ(desktopTestText(nameFile), std::string(kKept) + "\n");
    } else {
      ASSERT_TRUE(opened.profile);
      EXPECT_EQ(opened.profile->size(), 36u);
      // The name handed out must be the one on disk, or the next start would look for its items
      // under a different name.
      EXPECT_EQ(desktopTestText(nameFile), *opened.profile + "\n");
    }
    if (opened.kind == Kind::secretService) {
      // The kind is only a label set by the opening code; the cast checks the real store behind it
      // and that the name was passed on to it.
      auto* store = dynamic_cast<SecretServiceSecureStorage*>(opened.storage.get());
      ASSERT_NE(store, nullptr);
      EXPECT_EQ(store->profile(), opened.profile);
    }
  }
}

TEST_F(DesktopSecureStorageTest, AnUnreadableProfileNameIsRefused) {
  struct Case {
    const char* name;
    const char* text;
  };
  // The first two fail on length, 9 and 23 characters instead of 36. The third has the right
  // length and hyphens and fails at its second character, 'F'.
  const Case cases[] = {{"not a name this program makes", "profile A\n"},
                        {"a name cut short", "0f7c3a52-6d1e-4b8a-9c4e\n"},
                        {"upper-case letters", "0F7C3A52-6D1E-4B8A-9C4E-2A5B7D9E1F30\n"}};
  const std::filesystem::path nameFile = root_ / "support" / "secure_storage_profile";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFileAtomically(nameFile, crypto::textBytes(c.text), 0600);
    DesktopSecureStorageOptions options;
    options.separateProfile = true;
    // The probe would answer, so the refusal can only come from the name, which is read before the
    // probe is asked.
    options.probe = [] { return makeReadyFuture(std::optional<std::string>()); };
    EXPECT_THROW(loop_->runUntilComplete(openDesktopSecureStorage(*folders_, std::move(options), environment())),
                 SecureStorageException);
    EXPECT_FALSE(std::filesystem::exists(choiceFile())) << "nothing is chosen over an unreadable name";
    // The refused file is left untouched, not replaced by a fresh name that would cut the profile
    // off from its items.
    EXPECT_EQ(desktopTestText(nameFile), c.text);
  }
}

TEST_F(DesktopSecureStorageTest, AKeychainThatNeverAnswersFallsBackAfterTheLimit) {
  // Nobody completes this, so the limit alone can end the wait.
  Completer<std::optional<std::string>> never;
  DesktopSecureStorageOptions options;
  options.probe = [never] { return never.future(); };
  options.probeLimit = Duration::seconds(5);
  Future<DesktopSecureStorage> opening = openDesktopSecureStorage(*folders_, options, environment());
  // Four of the five seconds: the open must still be waiting. The last second passes inside
  // runUntilComplete.
  loop_->advance(Duration::seconds(4));
  EXPECT_FALSE(opening.isCompleted());
  DesktopSecureStorage opened = loop_->runUntilComplete(opening);
  EXPECT_EQ(opened.kind, DesktopSecureStorageKind::sealedFile);
  // The sealed file's key is outside the application's folders.
  loop_->runUntilComplete(opened.storage->setString("k", secretText("v")));
  EXPECT_TRUE(std::filesystem::exists(root_ / "config" / "quillmoor" / "secure_storage.key"));
  EXPECT_TRUE(std::filesystem::exists(sealedFile()));
}

TEST(DesktopSecureStorageKeyTest, KeyFileFollowsTheConfigFolder) {
  struct Case {
    std::optional<std::string> config, home;
    std::string expected;
  };
  // The third case shows that a relative config folder is ignored in favour of HOME, not joined to
  // the working folder.
  const Case cases[] = {
      {"/c", "/h", "/c/quillmoor/secure_storage.key"},
      {std::nullopt, "/h", "/h/.config/quillmoor/secure_storage.key"},
      {"relative", "/h", "/h/.config/quillmoor/secure_storage.key"},
  };
  for (const Case& c : cases) {
    EnvironmentLookup environment = [c](const std::string& name) -> std::optional<std::string> {
      return name == "XDG_CONFIG_HOME" ? c.config : name == "HOME" ? c.home : std::nullopt;
    };
    EXPECT_EQ(defaultSealedKeyFile(environment), c.expected);
  }
  // With neither variable set there is no place for the key, and the call throws instead of making
  // up a path.
  EXPECT_THROW(defaultSealedKeyFile([](const std::string&) { return std::optional<std::string>(); }),
               SecureStorageException);
}

// D-Bus strings are UTF-8: another key is refused before anything is sent,
// and the refusal carries neither the key's bytes nor the value.
TEST(SecretServiceKeyTest, KeysThatAreNotUtf8AreRefused) {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::shared_ptr<SecretServiceSecureStorage> store = SecretServiceSecureStorage::create();
  // Eleven ASCII characters and two bytes that never occur in UTF-8, which gives the length of 13.
  const std::string key("wallet_wif_\xff\xfe", 13);
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  // Each operation is run to completion inside the function, so a refusal is caught below whether
  // the call itself throws or its future fails.
  const Case cases[] = {
      {"read", [&] { loop->runUntilComplete(store->getString(key)); }},
      {"write", [&] { loop->runUntilComplete(store->setString(key, secretText("utf8 refusal value"))); }},
      {"delete", [&] { loop->runUntilComplete(store->delete_(key)); }},
  };
  for (const Case& c : cases) {
    try {
      c.run();
      // Records the failure without leaving the loop, so the remaining operations are still tried.
      ADD_FAILURE() << c.name << " of a key that is not UTF-8 succeeded";
    } catch (const SecureStorageException& e) {
      EXPECT_NE(e.toString().find("not UTF-8"), std::string::npos) << c.name << ": " << e.toString();
      EXPECT_EQ(e.toString().find("utf8 refusal value"), std::string::npos) << c.name;
      EXPECT_EQ(e.toString().find("\xff"), std::string::npos) << c.name;
    }
  }
}

}  // namespace
}  // namespace qm::host
