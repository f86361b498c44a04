#include "app/services/update_check.h"

#include <cctype>
#include <charconv>
#include <limits>

#include "platform/crypto/curve25519.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/utf8.h"
#include "platform/net/url.h"
#include "platform/value/base64.h"
#include "platform/value/hex.h"
#include "platform/value/json.h"

// The release key: a 32-byte Ed25519 public key in hex. The default is a
// placeholder whose private half was never kept, so a build that keeps it
// believes no manifest; a release build sets the maker's key.
#ifndef QM_RELEASE_PUBLIC_KEY
#define QM_RELEASE_PUBLIC_KEY "e8d18ac26ca4e988cfe76986487719946d380a359d096e0fddc480aa12ff7548"
#endif
#ifndef QM_RELEASE_SITE_DOMAIN
#define QM_RELEASE_SITE_DOMAIN "quillmoor.net"
#endif
#ifndef QM_RELEASE_DOWNLOAD_SITE
#define QM_RELEASE_DOWNLOAD_SITE "https://downloads.quillmoor.net"
#endif

namespace qm::app {

namespace update_check_detail {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::optional<std::int64_t> digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// Outside text for a reason that reaches the logs before anything was
// verified: at most 64 characters, control characters and bytes outside
// printable ASCII written as "\xNN".
std::string forReason(std::string_view text) {
  std::string out;
  std::size_t shown = 0;
  for (unsigned char c : text) {
    if (shown == 64) {
      out += "…";
      break;
    }
    if (c < 0x20 || c >= 0x7f) {
      static const char* hex = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
    ++shown;
  }
  return out;
}

std::string textOr(const Value* value, std::string_view missing) {
  if (value && value->isText()) return forReason(value->asText());
  return std::string(missing);
}

// A JSON object read from outside bytes, or none.
std::optional<Value> jsonObject(const std::string& bytes) {
  if (bytes.size() > ReleaseManifest::kMaxFileBytes || crypto::firstUtf8Fault(bytes)) return std::nullopt;
  try {
    Value value = jsonDecode(bytes, JsonRepeatedKeys::refuse);
    if (!value.isMap()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The release page the manifest names, as it was checked, when it is one
// the manifest may name: https on the maker's site ("www." allowed), or
// below the download site. The URL reader takes the scheme in any case;
// the page keeps it as read, in lower case, and the rest as written.
std::optional<std::string> allowedPage(const std::string& url, const ReleaseSettings& settings) {
  if (url.size() > 2048) return std::nullopt;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  std::optional<net::Url> parsed = net::Url::tryParse(url);
  if (!parsed || parsed->scheme() != "https") return std::nullopt;
  constexpr std::string_view kScheme = "https://";
  const std::string page = std::string(kScheme) + url.substr(kScheme.size());
  // The URL reader drops user information before the host; a page link
  // with any is refused rather than shown as something it is not.
  const std::string_view rest = std::string_view(page).substr(kScheme.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string domain = settings.siteDomain;
  for (auto& c : domain) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (parsed->host() == domain || parsed->host() == "www." + domain) return page;
  if (page.starts_with(settings.downloadSite + "/")) return page;
  return std::nullopt;
}

}  // namespace update_check_detail

std::string AppVersion::label() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::string AppVersion::toString() const { return label() + "+" + std::to_string(build); }

std::optional<AppVersion> AppVersion::tryParse(std::string_view text, std::int64_t build) {
  using update_check_detail::digits;
  using update_check_detail::isBlank;
  if (build < 0) return std::nullopt;
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  const std::size_t first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto major = digits(text.substr(0, first));
  auto minor = digits(text.substr(first + 1, second - first - 1));
  auto patch = digits(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  return AppVersion{*major, *minor, *patch, build};
}

ReleaseSettings ReleaseSettings::builtIn() {
  ReleaseSettings settings;
  const std::vector<std::uint8_t> key = hexDecode(QM_RELEASE_PUBLIC_KEY);
  if (key.size() != settings.publicKey.size()) throw StateError("The release public key of this build is not 32 bytes");
  std::copy(key.begin(), key.end(), settings.publicKey.begin());
  settings.siteDomain = QM_RELEASE_SITE_DOMAIN;
  settings.downloadSite = QM_RELEASE_DOWNLOAD_SITE;
  while (settings.downloadSite.ends_with('/')) settings.downloadSite.pop_back();
  return settings;
}

std::string ReleaseSettings::keyId() const { return hexEncode(crypto::sha256(publicKey)).substr(0, 16); }

ManifestRejected::ManifestRejected(std::string reason)
    : CodedException(reason, ErrorCode::updateManifestRejected), reason_(std::move(reason)) {}

ReleaseManifest ReleaseManifest::verifyAndParse(std::string manifestBytes, std::string signatureBytes,
                                                const ReleaseSettings& settings) {
  using namespace update_check_detail;
  // The signature first: nothing of the manifest is read before it checked out.
  std::optional<Value> signatureFile = jsonObject(signatureBytes);
  if (!signatureFile) throw ManifestRejected("unreadable signature file");
  const Value* alg = signatureFile->get("alg");
  const Value* keyId = signatureFile->get("keyId");
  const std::string expected = settings.keyId();
  if (!alg || !alg->isText() || alg->asText() != "Ed25519" || !keyId || !keyId->isText() ||
      keyId->asText() != expected) {
    throw ManifestRejected("signed by " + textOr(alg, "(no alg)") + " " + textOr(keyId, "(no keyId)") +
                           ", not the release key " + expected);
  }
  const Value* encoded = signatureFile->get("signature");
  std::vector<std::uint8_t> signature;
  try {
    if (!encoded || !encoded->isText()) throw FormatError("no signature");
    signature = base64Decode(encoded->asText());
  } catch (const std::exception&) {
    throw ManifestRejected("unreadable signature");
  }
  if (signature.size() != 64) throw ManifestRejected("unreadable signature");
  if (manifestBytes.size() > kMaxFileBytes ||
      !crypto::ed25519Verify(settings.publicKey,
                             crypto::textBytes(manifestBytes), signature)) {
    throw ManifestRejected("the signature does not match");
  }

  std::optional<Value> manifest = jsonObject(manifestBytes);
  if (!manifest) throw ManifestRejected("unreadable manifest");
  const Value* schema = manifest->get("schema");
  const Value* product = manifest->get("product");
  if (!schema || !schema->isInt() || schema->asInt() != 1 || !product || !product->isText() ||
      product->asText() != "Quillmoor") {
    throw ManifestRejected("not a Quillmoor manifest this version understands");
  }
  const Value* versionText = manifest->get("version");
  const Value* buildNumber = manifest->get("build");
  const std::int64_t build = buildNumber && buildNumber->isInt() ? buildNumber->asInt() : -1;
  std::optional<AppVersion> version;
  if (versionText && versionText->isText() && build >= 0) version = AppVersion::tryParse(versionText->asText(), build);
  if (!version) throw ManifestRejected("no version");
  const Value* dateText = manifest->get("releaseDate");
  std::optional<DateTime> releaseDate;
  if (dateText && dateText->isText()) releaseDate = DateTime::tryParseOutside(dateText->asText());
  if (!releaseDate) throw ManifestRejected("no release date");
  std::optional<AppVersion> minimumSafe;
  if (const Value* minimum = manifest->get("minimumSafeVersion")) {
    if (minimum->isText()) minimumSafe = AppVersion::tryParse(minimum->asText());
    if (!minimumSafe) throw ManifestRejected("unreadable minimumSafeVersion");
  }
  const Value* pageUrl = manifest->get("pageUrl");
  std::optional<std::string> page;
  if (pageUrl && pageUrl->isText()) page = allowedPage(pageUrl->asText(), settings);
  if (!page) throw ManifestRejected("page link outside " + settings.siteDomain);

  ReleaseManifest out;
  out.version = *version;
  out.releaseDate = *releaseDate;
  out.minimumSafeVersion = minimumSafe;
  out.pageUrl = *page;
  out.manifestBytes = std::move(manifestBytes);
  out.signatureBytes = std::move(signatureBytes);
  return out;
}

}  // namespace qm::app
