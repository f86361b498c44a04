/*
 * Tests the update check from its parts to the whole: version parsing and ordering, verification
 * of signed manifests, and a service that downloads, stores and schedules. Most service tests take
 * one path: a fake release site publishes a signed manifest, a service is created over in-memory
 * preferences and started, a check runs to its end, and the test reads the notice, the last error,
 * the console lines and the preferences. Preferences outlive a disposed service, so a second
 * service over the same ones stands for a restart. Time is moved by the tests through a virtual
 * event loop, which lets windows of hours be checked exactly.
 */
#include "app/services/update_check.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/error_text.h"
#include "app/models/console_line.h"
#include "app/services/update_check_service.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/hash.h"
#include "platform/host/preferences.h"
#include "platform/net/resolver.h"
#include "platform/net/url.h"
#include "platform/value/base64.h"
#include "platform/value/hex.h"
#include "testing/fake_release_site.h"
#include "testing/test_certificates.h"

namespace qm::app::update_check_test {

using qm::testing::FakeReleaseSite;
using qm::testing::ReleaseFileAnswer;
using update_services::InstalledRelease;
using update_services::UpdateCheckOptions;
using UpdateCheck = update_services::UpdateCheckService;

TEST(AppVersion, ParsesAndOrders) {
  struct Case {
    const char* text;
    std::int64_t build;
    std::optional<AppVersion> expected;
  };
  // The text may have blanks around it but must hold exactly three non-negative numbers, with the
  // build passed separately. The case with twenty nines is above the largest 64-bit integer,
  // 9223372036854775807, so it must give no version rather than a wrapped number.
  const Case cases[] = {
      {"1.4.2", 0, AppVersion{1, 4, 2, 0}},
      {"  1.4.2\n", 37, AppVersion{1, 4, 2, 37}},
      {"0.0.0", 0, AppVersion{0, 0, 0, 0}},
      {"1.4", 0, std::nullopt},
      {"1.4.2.1", 0, std::nullopt},
      {"1.4.x", 0, std::nullopt},
      {"v1.4.2", 0, std::nullopt},
      {"1.-4.2", 0, std::nullopt},
      {"1.4.2", -1, std::nullopt},
      {"1..2", 0, std::nullopt},
      {"99999999999999999999.0.0", 0, std::nullopt},
      {"", 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(AppVersion::tryParse(c.text, c.build), c.expected) << c.text;
  // The two text forms differ by the build number. The full form is also what a dismissal stores
  // in the preferences, so a change to it would make earlier dismissals stop matching.
  EXPECT_EQ((AppVersion{1, 4, 2, 37}).toString(), "1.4.2+37");
  EXPECT_EQ((AppVersion{1, 4, 2, 37}).label(), "1.4.2");
  // The parts compare from left to right and the build comes last: 36 is below 37 within 1.4.2,
  // yet 1.4.2 with build 99 is still below 1.4.3 with build 0.
  EXPECT_LT((AppVersion{1, 4, 2, 36}), (AppVersion{1, 4, 2, 37}));
  EXPECT_LT((AppVersion{1, 4, 2, 99}), (AppVersion{1, 4, 3, 0}));
  EXPECT_LT((AppVersion{1, 9, 9, 9}), (AppVersion{2, 0, 0, 0}));
  EXPECT_EQ((AppVersion{1, 4, 2, 0}), (AppVersion{1, 4, 2, 0}));
}

// A site, the settings of its key, and manifests signed by it.
struct Signed {
  // Members are initialised in this order and destroyed in reverse, so the loop exists before the
  // site and outlives it. The settings are read from the site and must stay below it.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  FakeReleaseSite site;
  ReleaseSettings settings = site.settings();
};

// Works on its own copy and toggles the lowest bit, so exactly one byte differs and the length
// stays the same; 'a' (0x61) becomes 0x60. The position must be below the text's length. ASCII
// input stays ASCII, so a flipped manifest is still valid UTF-8 and any refusal is due to the
// signature.
std::string flipByte(std::string text, std::size_t at) {
  text[at] = static_cast<char>(text[at] ^ 0x01);
  return text;
}

// Each case breaks one thing, and the expected reason shows which step refused it. Steps run from
// the signature file's form, through algorithm and key id, the signature's form and the signature
// match, to the manifest's content. Cases with bad content are therefore properly signed, or they
// would stop at an earlier step.
TEST(ReleaseManifest, VerifiesTheSignatureBeforeTheContent) {
  Signed s;
  const crypto::Ed25519KeyPair other = crypto::Ed25519KeyPair::generate();
  // A key id is the first 16 hex digits of the SHA-256 of the public key, which is its first 8
  // bytes. It is computed here so that the expected message can name the other key.
  const std::string otherId = hexEncode(crypto::sha256(other.publicKey())).substr(0, 16);
  const std::string good = FakeReleaseSite::manifestJson("1.4.2", 37, "1.4.0");
  std::string flippedSignature;
  {
    // One byte of the signature itself flipped.
    const crypto::Bytes64 signed64 = s.site.key().sign(crypto::textBytes(good));
    std::vector<std::uint8_t> sig(signed64.begin(), signed64.end());
    // The result still has 64 bytes and encodes as proper base64, so it passes the form checks and
    // fails only when it is compared with the manifest.
    sig[10] ^= 0x01;
    flippedSignature = "{\"alg\":\"Ed25519\",\"keyId\":\"" + s.settings.keyId() + "\",\"signature\":\"" +
                       base64Encode(sig) + "\"}";
  }
  // Made from the untouched manifest and kept for the flipped-manifest case. The loop's default
  // would sign whatever bytes the case holds, flipped ones included, and the case would then not
  // test a mismatch.
  const std::string goodSig = s.site.signatureFile(good);
  struct Case {
    const char* name;
    std::string manifest;
    std::optional<std::string> signature;  // none: the site's signature of the manifest
    std::optional<std::string> reason;     // none: accepted
    // The page link an accepted manifest keeps, where it is not as written.
    std::optional<std::string> page = std::nullopt;
  };
  // The loopback site's address is known only once the site exists, so the case that links to it
  // builds its page from this value.
  const std::string site = s.settings.downloadSite;
  // Some neighbouring cases differ in one respect on purpose. The other key under its own id is
  // refused by the id, while under our id it gets as far as the signature match. Page links are
  // judged by scheme, host and port, not by how the text begins: a host that merely starts with
  // the site's domain is refused, as is one that has the domain before an "@", while the www host
  // is accepted.
  const Case cases[] = {
      {"accepted", good, std::nullopt, std::nullopt},
      {"not JSON signature file", good, "Ed25519 sig", "unreadable signature file"},
      {"signature file a list", good, "[1]", "unreadable signature file"},
      {"another key id", good, s.site.signatureFile(good, &other),
       "signed by Ed25519 " + otherId + ", not the release key " + s.settings.keyId()},
      {"another algorithm", good, s.site.signatureFile(good, nullptr, std::nullopt, "RSA"),
       "signed by RSA " + s.settings.keyId() + ", not the release key " + s.settings.keyId()},
      {"control characters in the key id are escaped", good,
       s.site.signatureFile(good, nullptr, std::string("ab\ncd")),
       "signed by Ed25519 ab\\x0acd, not the release key " + s.settings.keyId()},
      {"signature not base64", good,
       "{\"alg\":\"Ed25519\",\"keyId\":\"" + s.settings.keyId() + "\",\"signature\":\"!!\"}", "unreadable signature"},
      {"signature of 63 bytes", good,
       "{\"alg\":\"Ed25519\",\"keyId\":\"" + s.settings.keyId() + "\",\"signature\":\"" +
           base64Encode(std::string(63, 'a')) + "\"}",
       "unreadable signature"},
      {"a flipped byte in the manifest", flipByte(good, 20), goodSig, "the signature does not match"},
      {"a flipped byte in the signature", good, flippedSignature, "the signature does not match"},
      {"signed by the other key under our id", good, s.site.signatureFile(good, &other, s.settings.keyId()),
       "the signature does not match"},
      {"signed but not JSON", "not json", std::nullopt, "unreadable manifest"},
      {"signed but not UTF-8", "{\"a\":\"\xff\"}", std::nullopt, "unreadable manifest"},
      {"schema 2", R"({"schema":2,"product":"Quillmoor","version":"1.4.2","build":37,"releaseDate":"2026-11-02","pageUrl":"https://quillmoor.test/r"})",
       std::nullopt, "not a Quillmoor manifest this version understands"},
      {"schema as text", R"({"schema":"1","product":"Quillmoor","version":"1.4.2","build":37,"releaseDate":"2026-11-02","pageUrl":"https://quillmoor.test/r"})",
       std::nullopt, "not a Quillmoor manifest this version understands"},
      {"another product", R"({"schema":1,"product":"Other","version":"1.4.2","build":37,"releaseDate":"2026-11-02","pageUrl":"https://quillmoor.test/r"})",
       std::nullopt, "not a Quillmoor manifest this version understands"},
      {"build as text", R"({"schema":1,"product":"Quillmoor","version":"1.4.2","build":"37","releaseDate":"2026-11-02","pageUrl":"https://quillmoor.test/r"})",
       std::nullopt, "no version"},
      {"build missing", R"({"schema":1,"product":"Quillmoor","version":"1.4.2","releaseDate":"2026-11-02","pageUrl":"https://quillmoor.test/r"})",
       std::nullopt, "no version"},
      {"negative build", FakeReleaseSite::manifestJson("1.4.2", -1), std::nullopt, "no version"},
      {"two-part version", FakeReleaseSite::manifestJson("1.4", 3), std::nullopt, "no version"},
      {"no release date", R"({"schema":1,"product":"Quillmoor","version":"1.4.2","build":37,"pageUrl":"https://quillmoor.test/r"})",
       std::nullopt, "no release date"},
      {"a release date that is no date", R"({"schema":1,"product":"Quillmoor","version":"1.4.2","build":37,"releaseDate":"soon","pageUrl":"https://quillmoor.test/r"})",
       std::nullopt, "no release date"},
      {"a release date of year 10000", R"({"schema":1,"product":"Quillmoor","version":"1.4.2","build":37,"releaseDate":"+010000-01-01","pageUrl":"https://quillmoor.test/r"})",
       std::nullopt, "no release date"},
      {"unreadable minimum", FakeReleaseSite::manifestJson("1.4.2", 37, "1.4"), std::nullopt,
       "unreadable minimumSafeVersion"},
      {"page on another host", FakeReleaseSite::manifestJson("1.4.2", 37, std::nullopt, "https://evil.example/r"),
       std::nullopt, "page link outside quillmoor.test"},
      {"page over http", FakeReleaseSite::manifestJson("1.4.2", 37, std::nullopt, "http://quillmoor.test/r"),
       std::nullopt, "page link outside quillmoor.test"},
      {"page on a longer host", FakeReleaseSite::manifestJson("1.4.2", 37, std::nullopt, "https://quillmoor.test.evil.example/r"),
       std::nullopt, "page link outside quillmoor.test"},
      {"page with user information", FakeReleaseSite::manifestJson("1.4.2", 37, std::nullopt, "https://quillmoor.test@evil.example/r"),
       std::nullopt, "page link outside quillmoor.test"},
      {"page on www", FakeReleaseSite::manifestJson("1.4.2", 37, std::nullopt, "https://www.quillmoor.test/r"),
       std::nullopt, std::nullopt},
      {"page on the download site", FakeReleaseSite::manifestJson("1.4.2", 37, std::nullopt, site + "/releases/1.4.2"),
       std::nullopt, std::nullopt},
      {"page with its scheme in capitals, kept as the check read it",
       FakeReleaseSite::manifestJson("1.4.2", 37, std::nullopt, "HTTPS://quillmoor.test/r"), std::nullopt, std::nullopt,
       "https://quillmoor.test/r"},
      {"page with its scheme in mixed case, the rest kept as written",
       FakeReleaseSite::manifestJson("1.4.2", 37, std::nullopt, "httPs://www.QuillMoor.test/R?A=B"), std::nullopt,
       std::nullopt, "https://www.QuillMoor.test/R?A=B"},
      {"page over http in capitals",
       FakeReleaseSite::manifestJson("1.4.2", 37, std::nullopt, "HTTP://quillmoor.test/r"), std::nullopt,
       "page link outside quillmoor.test"},
      {"page on the download site's host with another port",
       FakeReleaseSite::manifestJson("1.4.2", 37, std::nullopt, "https://localhost:1/releases/1.4.2"), std::nullopt,
       "page link outside quillmoor.test"},
  };
  for (const auto& c : cases) {
    // The default signs the case's own manifest, so a case without a signature always gets past
    // the signature steps and is judged by its content.
    const std::string signature = c.signature.value_or(s.site.signatureFile(c.manifest));
    // Both outcomes are compared with the expected reason. An accepted manifest fails the test if
    // a reason was expected, and a rejection fails it if none was, because an empty optional never
    // equals a present reason.
    try {
      ReleaseManifest m = ReleaseManifest::verifyAndParse(c.manifest, signature, s.settings);
      EXPECT_FALSE(c.reason.has_value()) << c.name << ": accepted";
      // The signature covers the exact bytes, so the manifest keeps them as received. The service
      // stores them and verifies them again at the next start, which a rewritten JSON text with
      // other spacing would fail.
      EXPECT_EQ(m.manifestBytes, c.manifest) << c.name;
      EXPECT_EQ(m.signatureBytes, signature) << c.name;
      if (c.page) EXPECT_EQ(m.pageUrl, *c.page) << c.name;
      // The scheme must come out in lower case even where it was written as HTTPS or httPs. Only
      // the scheme is rewritten: the mixed-case host, path and query of the QuillMoor.test case
      // stay as they were.
      EXPECT_TRUE(m.pageUrl.starts_with("https://")) << c.name << ": " << m.pageUrl;
    } catch (const ManifestRejected& e) {
      EXPECT_EQ(std::optional<std::string>(e.reason()), c.reason) << c.name;
      EXPECT_EQ(e.toString(), "ManifestRejected: " + e.reason()) << c.name;
      EXPECT_EQ(e.code(), ErrorCode::updateManifestRejected) << c.name;
      EXPECT_TRUE(e.args().empty()) << c.name;
    }
  }
  const ReleaseManifest m = ReleaseManifest::verifyAndParse(good, goodSig, s.settings);
  EXPECT_EQ(m.version, (AppVersion{1, 4, 2, 37}));
  // The minimum is written without a build and parses with build 0. An installed 1.4.0 of whatever
  // build is therefore not below it.
  EXPECT_EQ(m.minimumSafeVersion, (AppVersion{1, 4, 0, 0}));
  EXPECT_EQ(m.pageUrl, "https://quillmoor.test/releases/latest");
  EXPECT_EQ(m.releaseDate.toUtc(), DateTime::parse("2026-11-02").toUtc());
}

TEST(ReleaseManifest, TheBuiltInSettingsAreWellFormed) {
  const ReleaseSettings built = ReleaseSettings::builtIn();
  EXPECT_EQ(built.keyId().size(), 16u);
  EXPECT_TRUE(built.downloadSite.starts_with("https://")) << built.downloadSite;
  EXPECT_FALSE(built.siteDomain.empty());
}

// A service against a loopback site, with the installed release the test
// names and preferences in memory.
struct Rig {
  // The default release is one build below the 1.4.2+37 that many tests publish, so a successful
  // check in them finds something newer.
  explicit Rig(InstalledRelease release = {"1.4.2", "36"}) : installed(std::move(release)) {}
  // Each call builds a new service over the same preferences and site. The callbacks hold a
  // pointer to this rig, so the rig must outlive its services; tests declare the service after the
  // rig, which destroys it first. Notifications of all services made here add up in one counter.
  std::shared_ptr<UpdateCheck> make() {
    UpdateCheckOptions options;
    options.release = site.settings();
    options.http.tls = qm::testing::testClientTls();
    options.installed = [this] {
      if (!installed) throw StateError("no package information");
      return *installed;
    };
    auto service = UpdateCheck::create(preferences, options);
    service->addListener([this] { ++notifications; });
    return service;
  }
  // Returns once the start-up work is done: the stored manifest has been verified or dropped and
  // the next check is scheduled. Starting sends no request, so a test that needs a download must
  // call the check itself or advance time to the due moment.
  std::shared_ptr<UpdateCheck> started() {
    auto service = make();
    service->start();
    loop->runUntilComplete(service->started());
    return service;
  }
  void check(UpdateCheck& service) { loop->runUntilComplete(service.checkNow()); }
  // Turns the last error into an optional code, so that a table can expect success as an empty
  // value and compare both outcomes in the same way.
  std::optional<ErrorCode> errorCode(const UpdateCheck& service) const {
    if (!service.lastError()) return std::nullopt;
    return service.lastError()->code();
  }

  // Declared first so that it is destroyed last, after the site and the preferences that the tests
  // run on it.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  ConsoleCapture console;
  FakeReleaseSite site;
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  std::optional<InstalledRelease> installed;
  int notifications = 0;
};

// Compares whole lines, so prefix, versions and reason must all match; a line that only contains
// the expected text does not count.
bool logged(const ConsoleCapture& console, const std::string& line) {
  for (const auto& l : console.lines()) {
    if (l == line) return true;
  }
  return false;
}

TEST(UpdateCheckService, NoticesAgainstTheInstalledRelease) {
  struct Case {
    const char* name;
    InstalledRelease installed;
    std::string version;
    long long build;
    std::optional<std::string> minimumSafe;
    std::optional<bool> required;  // none: no notice
    bool available;
  };
  // Two comparisons decide a row. The manifest must be above the installed release, or there is no
  // notice; then an installed release below the minimum makes it required. For 1.3.9+99 against
  // 1.4.2+37 with minimum 1.4.0 both hold. For 1.4.0+0 only the first does, so the notice is
  // optional.
  const Case cases[] = {
      {"a newer build is optional", {"1.4.2", "36"}, "1.4.2", 37, std::nullopt, false, true},
      {"the same build is none", {"1.4.2", "37"}, "1.4.2", 37, std::nullopt, std::nullopt, false},
      {"an older release is none", {"1.5.0", "0"}, "1.4.2", 37, std::nullopt, std::nullopt, false},
      {"below the minimum safe is required", {"1.3.9", "99"}, "1.4.2", 37, "1.4.0", true, true},
      {"at the minimum safe is only optional", {"1.4.0", "0"}, "1.4.2", 37, "1.4.0", false, true},
      {"a build that is no number counts as 0", {"1.4.2", "x"}, "1.4.2", 1, std::nullopt, false, true},
      // Build numbers are commit counts: the release number decides first,
      // whatever the counts, and the count only within one release number.
      {"a later release with a smaller count is optional", {"1.0.0", "1523"}, "1.0.1", 40, std::nullopt, false, true},
      {"an earlier release with a greater count is none", {"1.0.1", "40"}, "1.0.0", 1523, std::nullopt, std::nullopt,
       false},
      {"a later count of the same release is optional", {"1.0.0", "1523"}, "1.0.0", 1524, std::nullopt, false, true},
      {"an earlier count of the same release is none", {"1.0.0", "1523"}, "1.0.0", 1522, std::nullopt, std::nullopt,
       false},
      {"a count does not lift a release above the minimum safe", {"1.0.0", "99999"}, "1.2.0", 1, "1.1.0", true, true},
  };
  for (const auto& c : cases) {
    Rig rig(c.installed);
    rig.site.publish(FakeReleaseSite::manifestJson(c.version, c.build, c.minimumSafe));
    auto service = rig.started();
    rig.check(*service);
    // Checked before the notice, since a failed download would also leave no notice and the rows
    // that expect none would pass for the wrong reason. The manifest is kept even when it is not
    // newer than the installed release.
    EXPECT_EQ(rig.errorCode(*service), std::nullopt) << c.name;
    ASSERT_TRUE(service->latestManifest()) << c.name;
    const auto notice = service->notice();
    EXPECT_EQ(notice ? std::optional<bool>(notice->required) : std::nullopt, c.required) << c.name;
    EXPECT_EQ(service->updateAvailable(), c.available) << c.name;
  }
}

TEST(UpdateCheckService, Dismissals) {
  // The optional notice for 1.4.2+37 stays dismissed for good; 1.4.2+38 shows again.
  {
    Rig rig({"1.4.2", "36"});
    rig.site.publish(FakeReleaseSite::manifestJson("1.4.2", 37));
    auto service = rig.started();
    rig.check(*service);
    ASSERT_TRUE(service->notice());
    rig.loop->runUntilComplete(service->dismiss());
    EXPECT_FALSE(service->notice());
    // The build is part of the stored text. That is why 1.4.2+38 shows a notice again further down
    // although its release number is the same.
    EXPECT_EQ(rig.preferences->getString("update_check_dismissed_version"), "1.4.2+37");
    service->dispose();
    auto again = rig.started();
    // No check has run on this second service, so the manifest can only have come from the
    // preferences.
    EXPECT_TRUE(again->latestManifest()) << "the stored manifest verified at start";
    EXPECT_FALSE(again->notice()) << "dismissed for good";
    rig.site.publish(FakeReleaseSite::manifestJson("1.4.2", 38));
    rig.check(*again);
    ASSERT_TRUE(again->notice());
    EXPECT_EQ(again->notice()->manifest.version.toString(), "1.4.2+38");
  }
  // The required notice is dismissed until the next start, and no optional one replaces it.
  {
    Rig rig({"1.3.9", "99"});
    rig.site.publish(FakeReleaseSite::manifestJson("1.4.2", 37, "1.4.0"));
    auto service = rig.started();
    rig.check(*service);
    ASSERT_TRUE(service->notice() && service->notice()->required);
    // Taken after the check, because starting and checking may notify as well; only the dismissal
    // should raise the count from here.
    const int before = rig.notifications;
    rig.loop->runUntilComplete(service->dismiss());
    EXPECT_FALSE(service->notice());
    EXPECT_GT(rig.notifications, before);
    // A required dismissal lives only in the running service. With nothing written to the
    // preferences, the next start shows the notice again.
    EXPECT_FALSE(rig.preferences->containsKey("update_check_dismissed_version"));
    service->dispose();
    auto next = rig.started();
    ASSERT_TRUE(next->notice());
    EXPECT_TRUE(next->notice()->required);
  }
  // Nothing to dismiss: nothing happens.
  {
    Rig rig;
    auto service = rig.started();
    const int before = rig.notifications;
    rig.loop->runUntilComplete(service->dismiss());
    EXPECT_EQ(rig.notifications, before);
  }
}

TEST(UpdateCheckService, DownloadFailuresAndRejections) {
  const std::string good = FakeReleaseSite::manifestJson("1.4.2", 37);
  struct Case {
    const char* name;
    std::function<void(FakeReleaseSite&)> arrange;
    std::optional<ErrorCode> code;
    std::string line;
  };
  // Blanks after a JSON value are allowed, so the padded text still parses and is signed as a
  // whole. It sits exactly at the limit, and one more blank puts it over, which pins the limit as
  // inclusive. The subtraction is unsigned and relies on the plain manifest being shorter than the
  // limit.
  const std::string padded = [&] {
    // A signed manifest of exactly 65,536 bytes: blanks after the object.
    std::string m = good;
    m.append(ReleaseManifest::kMaxFileBytes - m.size(), ' ');
    return m;
  }();
  const Case cases[] = {
      {"a manifest of exactly 65,536 bytes", [&](FakeReleaseSite& s) { s.publish(padded); }, std::nullopt,
       "[Updates] Latest release 1.4.2+37 (installed 1.4.2+36)"},
      {"one byte more", [&](FakeReleaseSite& s) { s.publish(padded + " "); }, ErrorCode::updateUnreachable,
       "[Updates] Check failed: too large"},
      {"a missing manifest", [](FakeReleaseSite&) {}, ErrorCode::updateUnreachable, "[Updates] Check failed: status 404"},
      {"a redirect is not followed",
       [&](FakeReleaseSite& s) {
         s.publish(good);
         // Publishing sets up both files; this then replaces only the manifest's answer. The other
         // cases that override one file depend on the same order.
         s.setManifest(ReleaseFileAnswer{302, "", {{"Location", s.baseUrl() + "/elsewhere.json"}}, std::nullopt});
       },
       ErrorCode::updateUnreachable, "[Updates] Check failed: status 302"},
      {"a signature file over the limit",
       [&](FakeReleaseSite& s) {
         s.publish(good);
         s.setSignature(ReleaseFileAnswer{200, std::string(ReleaseManifest::kMaxFileBytes + 1, 'x'), {}, std::nullopt});
       },
       ErrorCode::updateUnreachable, "[Updates] Check failed: too large"},
      {"a flipped byte in the manifest",
       [&](FakeReleaseSite& s) {
         s.publish(good);
         // The signature file still belongs to the original bytes, so the download succeeds and
         // the refusal comes from verification, with its own error code and log line.
         s.setManifest(ReleaseFileAnswer{200, flipByte(good, 30), {}, std::nullopt});
       },
       ErrorCode::updateManifestRejected, "[Updates] ⚠️ Manifest rejected: the signature does not match"},
  };
  for (const auto& c : cases) {
    Rig rig;
    c.arrange(rig.site);
    auto service = rig.started();
    rig.check(*service);
    EXPECT_EQ(rig.errorCode(*service), c.code) << c.name;
    EXPECT_TRUE(logged(rig.console, c.line)) << c.name << ": " << ::testing::PrintToString(rig.console.lines());
    // A failed check counts as a check: its time is kept in the service and in the preferences,
    // and the checking state is cleared in every case.
    EXPECT_TRUE(service->lastCheckedAt()) << c.name;
    EXPECT_TRUE(rig.preferences->getInt("update_check_last_at")) << c.name;
    EXPECT_FALSE(service->checking()) << c.name;
    EXPECT_EQ(rig.preferences->containsKey("update_check_manifest"), !c.code) << c.name << ": only verified bytes are stored";
  }
  // The rejection's detail, and a manifest verified earlier stays.
  Rig rig;
  rig.site.publish(good);
  auto service = rig.started();
  rig.check(*service);
  ASSERT_TRUE(service->latestManifest());
  // The earlier check stored a verified manifest. A later rejection must set the error without
  // taking that manifest from the service or the preferences.
  rig.site.setManifest(ReleaseFileAnswer{200, flipByte(good, 30), {}, std::nullopt});
  rig.check(*service);
  ASSERT_TRUE(service->lastError());
  EXPECT_EQ(service->lastError()->detail(), "The release information did not check out (the signature does not match)");
  EXPECT_TRUE(service->latestManifest()) << "kept";
  EXPECT_EQ(base64Decode(*rig.preferences->getString("update_check_manifest")).size(), good.size());
  // Only the two files, with no cookie, credential or identifier.
  for (const auto& path : rig.site.requests()) {
    EXPECT_TRUE(path == "/releases/latest.json" || path == "/releases/latest.json.sig") << path;
  }
  for (const auto& headers : rig.site.requestHeaders()) {
    EXPECT_FALSE(headers.get("Cookie")) << "cookie";
    EXPECT_FALSE(headers.get("Authorization")) << "credential";
    EXPECT_FALSE(headers.get("User-Agent")) << "identifier";
  }
}

TEST(UpdateCheckService, AServerThatStallsIsCutAfterThirtySeconds) {
  const std::string good = FakeReleaseSite::manifestJson("1.4.2", 37);
  Rig rig;
  rig.site.publish(good);
  // The last value makes the site hold the answer after ten bytes, so the connection stays open
  // with an incomplete body.
  rig.site.setManifest(ReleaseFileAnswer{200, good, {}, 10});
  auto service = rig.started();
  auto check = service->checkNow();
  rig.loop->runUntil([&] { return rig.site.requests().size() == 1; });
  // The head and ten bytes arrived; the rest is held.
  rig.loop->advance(Duration::seconds(1));
  const Duration start = rig.loop->now();
  // One second had already passed before the start was noted. This step brings the wait to one
  // second short of the limit, where the check must still be pending; the next two seconds take it
  // one second past the limit, where it must end.
  rig.loop->advance(UpdateCheck::kReadTimeout - Duration::seconds(2));
  EXPECT_FALSE(check.isCompleted());
  rig.loop->advance(Duration::seconds(2));
  rig.loop->runUntilComplete(check, Duration::seconds(1));
  EXPECT_LE(rig.loop->now() - start, UpdateCheck::kReadTimeout + Duration::seconds(1));
  EXPECT_EQ(rig.errorCode(*service), ErrorCode::updateUnreachable);
  EXPECT_FALSE(service->latestManifest());
  // Released only after the assertions, so it was the time limit that ended the check and not a
  // body that arrived late.
  rig.site.releaseHeld();
}

TEST(UpdateCheckService, AStoredManifestIsVerifiedAgainAtStart) {
  const std::string good = FakeReleaseSite::manifestJson("1.4.2", 37);
  Rig rig;
  rig.site.publish(good);
  auto first = rig.started();
  rig.check(*first);
  ASSERT_TRUE(rig.preferences->containsKey("update_check_manifest"));
  first->dispose();
  // Another built-in key: the stored manifest no longer verifies and is removed.
  UpdateCheckOptions options;
  options.release = rig.site.settings();
  // Only the public key differs from the settings that stored the manifest, so the key alone
  // explains why it is dropped. This service needs no test certificates because it is started but
  // never told to check.
  options.release.publicKey = crypto::Ed25519KeyPair::generate().publicKey();
  options.installed = [] { return InstalledRelease{"1.4.2", "36"}; };
  auto other = UpdateCheck::create(rig.preferences, options);
  other->start();
  rig.loop->runUntilComplete(other->started());
  EXPECT_FALSE(other->latestManifest());
  EXPECT_FALSE(rig.preferences->containsKey("update_check_manifest"));
  // Manifest and signature are removed together, since neither can be verified without the other.
  EXPECT_FALSE(rig.preferences->containsKey("update_check_manifest_sig"));
  other->dispose();
  // Stored text that is no base64 goes the same way.
  rig.loop->runUntilComplete(rig.preferences->setString("update_check_manifest", "%%"));
  rig.loop->runUntilComplete(rig.preferences->setString("update_check_manifest_sig", "%%"));
  // This service has the right key again, so here it is the undecodable text that gets the entries
  // removed.
  auto third = rig.started();
  EXPECT_FALSE(third->latestManifest());
  EXPECT_FALSE(rig.preferences->containsKey("update_check_manifest"));
}

// This build says a release of its own: the project's release number and a
// build number, which the service reads as the version it runs, in the form
// --version prints it (the release number, "+" and the build number).
TEST(UpdateCheckService, ThisBuildIsAReleaseOfItsOwn) {
  const InstalledRelease release = InstalledRelease::ofThisBuild();
  // Stops the test on an empty build, because the number conversion below throws on empty text.
  ASSERT_FALSE(release.build.empty());
  EXPECT_EQ(release.build.find_first_not_of("0123456789"), std::string::npos) << release.build;
  const std::optional<AppVersion> parsed = AppVersion::tryParse(release.version, std::stoll(release.build));
  ASSERT_TRUE(parsed) << release.version;
  EXPECT_NE(parsed->label(), "0.0.0");
  // Parsing accepts blanks around the text, so this also shows that the release number is written
  // in its plain form with none.
  EXPECT_EQ(parsed->label(), release.version);

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  ConsoleCapture console;
  FakeReleaseSite site;
  // The installed release is left at its default here, unlike in the other tests, so the service
  // has to find this build's own release by itself.
  UpdateCheckOptions options;
  options.release = site.settings();
  auto service = UpdateCheck::create(std::make_shared<host::InMemoryPreferences>(), options);
  service->start();
  loop->runUntilComplete(service->started());
  ASSERT_TRUE(service->runningVersion());
  EXPECT_EQ(service->runningVersion()->toString(), release.version + "+" + release.build);
  service->dispose();
}

// The failure to reach the download site names the host the check tried:
// this build's own download site, whose name here resolves to nothing (as
// offline), so nothing leaves the machine.
TEST(UpdateCheckService, AFailureToReachTheSiteNamesTheHostItTried) {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  ConsoleCapture console;
  UpdateCheckOptions options;
  // Makes sure that default options point at the built-in site; otherwise the host named in the
  // error would not be the one the build uses.
  ASSERT_EQ(options.release.downloadSite, ReleaseSettings::builtIn().downloadSite);
  // An empty table resolves no name, so the check fails at the lookup, before a connection is
  // made.
  options.http.resolver = std::make_shared<net::FixedResolver>(std::map<std::string, std::string>{});
  options.installed = [] { return InstalledRelease{"1.4.2", "36"}; };
  auto service = UpdateCheck::create(std::make_shared<host::InMemoryPreferences>(), options);
  service->start();
  loop->runUntilComplete(service->started());
  loop->runUntilComplete(service->checkNow());
  ASSERT_TRUE(service->lastError());
  EXPECT_EQ(service->lastError()->code(), ErrorCode::updateUnreachable);
  const std::optional<net::Url> site = net::Url::tryParse(options.release.downloadSite);
  ASSERT_TRUE(site);
  const std::string tried = site->host();
  EXPECT_EQ(l10n::appErrorText(*l10n::catalogueNamed("en"), *service->lastError()), "Could not reach " + tried + ".");
  // The sentence differs by language, so only the host name is looked for. It must appear
  // unchanged in each of these catalogues.
  for (const std::string& language : {"ar", "ja", "xh"}) {
    const std::string text = l10n::appErrorText(*l10n::catalogueNamed(language), *service->lastError());
    EXPECT_NE(text.find(tried), std::string::npos) << language << ": " << text;
  }
  // The settings' note on where the check reads names the same host.
  const std::string hint = l10n::AppLocalizations(*l10n::catalogueNamed("en")).updateSettingsAutoCheckHint();
  // The words around the host are part of the match, so a hint that names a longer host ending or
  // beginning the same way would fail.
  EXPECT_NE(hint.find(" on " + tried + "."), std::string::npos) << hint;
  service->dispose();
}

// Without a readable installed version there is nothing to compare with. The manifest is still
// downloaded, verified and kept, but even 9.0.0 gives no notice. The problem is logged during the
// start, before a check runs.
TEST(UpdateCheckService, AnUnreadableInstalledVersionShowsNoNotice) {
  Rig rig(InstalledRelease{"dev", "1"});
  rig.site.publish(FakeReleaseSite::manifestJson("9.0.0", 1));
  auto service = rig.started();
  EXPECT_TRUE(logged(rig.console, "[Updates] Installed version unknown: FormatException: not a release number: \"dev\""))
      << ::testing::PrintToString(rig.console.lines());
  rig.check(*service);
  EXPECT_TRUE(service->latestManifest());
  EXPECT_FALSE(service->runningVersion());
  EXPECT_FALSE(service->notice());
  EXPECT_FALSE(service->updateAvailable());
}

TEST(UpdateCheckService, ScheduleWindows) {
  const std::int64_t hour = Duration::hours(1).inMilliseconds();
  struct Case {
    const char* name;
    std::optional<std::int64_t> storedOffsetMs;  // from the loop's wall clock
    Duration low;
    Duration high;
    bool storesNext;
  };
  const Case cases[] = {
      {"no stored time: 1 to 24 hours, stored", std::nullopt, Duration::hours(1), Duration::hours(24), true},
      {"a stored time passed: 10 to 60 minutes, not stored", -hour, Duration::minutes(10), Duration::minutes(60), false},
      {"a stored time ahead: that time", 5 * hour, Duration::hours(5), Duration::hours(5) + Duration::seconds(1), false},
  };
  for (const auto& c : cases) {
    // The wait can fall anywhere in its window, so each case is repeated with a fresh rig to
    // sample several values.
    for (int round = 0; round < 5; ++round) {
      Rig rig;
      const std::int64_t now = rig.loop->wallNow().millisecondsSinceEpoch();
      if (c.storedOffsetMs) rig.loop->runUntilComplete(rig.preferences->setInt("update_check_next_at", now + *c.storedOffsetMs));
      auto service = rig.started();
      EXPECT_TRUE(rig.site.requests().empty()) << c.name << ": start does not check";
      ASSERT_TRUE(service->nextCheckDue()) << c.name;
      // The due time is on the loop's running clock, while the stored time is wall-clock
      // milliseconds. The stored value is therefore checked as the wall time read before the start
      // plus this wait.
      const Duration wait = *service->nextCheckDue() - rig.loop->now();
      EXPECT_GE(wait, c.low) << c.name;
      // The upper end is exclusive. With the whole-second check below, the window from 5 hours to
      // 5 hours and 1 second leaves exactly 5 hours.
      EXPECT_LT(wait, c.high) << c.name;
      EXPECT_EQ(wait.inMicroseconds() % 1000000, 0) << c.name << ": whole seconds";
      const auto stored = rig.preferences->getInt("update_check_next_at");
      if (c.storesNext) {
        ASSERT_TRUE(stored) << c.name;
        EXPECT_EQ(*stored, now + wait.inMilliseconds()) << c.name;
      } else {
        // The preference must be as the test left it. A time that has passed is not replaced at
        // start, although the timer uses a new wait of 10 to 60 minutes.
        EXPECT_EQ(stored, c.storedOffsetMs ? std::optional<std::int64_t>(now + *c.storedOffsetMs) : std::nullopt)
            << c.name;
      }
    }
  }
  // The timer runs the check; the next one comes 20 to 28 hours later.
  Rig rig;
  rig.site.publish(FakeReleaseSite::manifestJson("1.4.2", 37));
  auto service = rig.started();
  const Duration due = *service->nextCheckDue();
  // Stops one second before the due time to show that nothing is sent early; the next second sets
  // the check off.
  rig.loop->advance(due - rig.loop->now() - Duration::seconds(1));
  EXPECT_TRUE(rig.site.requests().empty());
  rig.loop->advance(Duration::seconds(1));
  rig.loop->runUntil([&] { return !service->checking() && service->lastCheckedAt().has_value(); }, Duration::seconds(1));
  // A full check takes two requests, one for the manifest and one for its signature.
  EXPECT_EQ(rig.site.requests().size(), 2u);
  ASSERT_TRUE(service->latestManifest());
  // The next time may be set only after the check has ended, so the test waits for it before
  // reading it. The second of slack in the lower bound covers time that passes on the loop in
  // between.
  rig.loop->runUntil([&] { return service->nextCheckDue().has_value(); }, Duration::seconds(1));
  const Duration next = *service->nextCheckDue() - rig.loop->now();
  EXPECT_GE(next, Duration::hours(20) - Duration::seconds(1));
  EXPECT_LT(next, Duration::hours(28));
  // Switched off: no timer, no stored next time; on again: scheduled.
  rig.loop->runUntilComplete(service->setEnabled(false));
  EXPECT_FALSE(service->nextCheckDue());
  EXPECT_FALSE(rig.preferences->containsKey("update_check_next_at"));
  EXPECT_EQ(rig.preferences->getBool("update_check_enabled"), false);
  rig.loop->runUntilComplete(service->setEnabled(true));
  EXPECT_TRUE(service->nextCheckDue());
  // Disposed: no timer, checks return at once, no notification.
  service->dispose();
  EXPECT_FALSE(service->nextCheckDue());
  // Counted after the disposal, so the comparison covers only the check that follows it.
  const int before = rig.notifications;
  const std::size_t asked = rig.site.requests().size();
  rig.loop->runUntilComplete(service->checkNow());
  EXPECT_EQ(rig.site.requests().size(), asked);
  EXPECT_EQ(rig.notifications, before);
}

TEST(UpdateCheckService, ACheckDuringACheckDownloadsNothingButReschedules) {
  const std::string good = FakeReleaseSite::manifestJson("1.4.2", 37);
  Rig rig;
  rig.site.publish(good);
  rig.site.setManifest(ReleaseFileAnswer{200, good, {}, 10});
  auto service = rig.started();
  auto first = service->checkNow();
  // One request means that the manifest is being downloaded and its held body keeps the first
  // check open. The second check has to complete while the first is still waiting.
  rig.loop->runUntil([&] { return rig.site.requests().size() == 1; });
  EXPECT_TRUE(service->checking());
  auto second = service->checkNow();
  rig.loop->runUntilComplete(second, Duration::seconds(1));
  EXPECT_EQ(rig.site.requests().size(), 1u) << "the second check downloaded nothing";
  ASSERT_TRUE(service->nextCheckDue());
  // The lower bound is the usual 20 hours less two seconds of slack for time spent since the
  // schedule was set.
  EXPECT_GE(*service->nextCheckDue() - rig.loop->now(), Duration::hours(20) - Duration::seconds(2));
  rig.site.releaseHeld();
  rig.loop->runUntilComplete(first, Duration::seconds(5));
  EXPECT_TRUE(service->latestManifest());
}

}  // namespace qm::app::update_check_test

namespace qm::app::update_check_test {

// Disposes the service while the manifest's body is held, then lets the body arrive. The check
// must still complete, so that its waiter does not hang, but it leaves no manifest, no schedule
// and no second request.
TEST(UpdateCheckService, DisposedDuringACheckNotifiesNoOne) {
  const std::string good = FakeReleaseSite::manifestJson("1.4.2", 37);
  Rig rig;
  rig.site.publish(good);
  rig.site.setManifest(ReleaseFileAnswer{200, good, {}, 10});
  auto service = rig.started();
  auto check = service->checkNow();
  rig.loop->runUntil([&] { return rig.site.requests().size() == 1; });
  // Taken before the disposal, so neither the disposal itself nor the end of the running check may
  // notify the listener.
  const int before = rig.notifications;
  service->dispose();
  rig.site.releaseHeld();
  rig.loop->runUntilComplete(check, Duration::seconds(5));
  EXPECT_EQ(rig.notifications, before);
  EXPECT_FALSE(service->latestManifest());
  EXPECT_FALSE(service->nextCheckDue());
  EXPECT_EQ(rig.site.requests().size(), 1u) << "the signature file was not fetched";
}

}  // namespace qm::app::update_check_test
