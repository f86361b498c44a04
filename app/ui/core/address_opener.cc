/*
 * Checks web, mail and file addresses before the backend is asked to open them. openUrl relies on
 * isOpenable, which turns away blanks and control characters and then decides by the scheme from
 * schemeOf. A refusal is logged and returns false without reaching the backend; otherwise the
 * backend's own answer is returned.
 */
#include "app/ui/core/address_opener.h"

#include <algorithm>
#include <cctype>

#include "platform/log/logger.h"

namespace qm::ui {

namespace {

Logger& openerLog() {
  static Logger& log = Logger::get("AddressOpener");
  return log;
}

bool hasControlOrSpace(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
    // character without this cast.
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

}  // namespace

AddressOpener::AddressOpener(std::shared_ptr<AddressOpenerBackend> backend) : backend_(std::move(backend)) {}

std::string AddressOpener::schemeOf(std::string_view url) {
  // A scheme is a letter followed by letters, digits, "+", "-" or ".", then ":".
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return "";
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return "";
    // Lower-casing lets "HTTPS:" match, and keeps the length, so isOpenable can skip the scheme
    // and colon by size.
    scheme += static_cast<char>(std::tolower(c));
  }
  return scheme;
}

bool AddressOpener::isOpenable(std::string_view url) {
  if (hasControlOrSpace(url)) return false;
  const std::string scheme = schemeOf(url);
  if (scheme == "http" || scheme == "https") {
    // A web address names a host: "//" and at least one character of it.
    const std::string_view rest = url.substr(scheme.size() + 1);
    return rest.size() > 2 && rest.substr(0, 2) == "//" && rest[2] != '/';
  }
  return scheme == "mailto" && url.size() > scheme.size() + 1;
}

bool AddressOpener::openUrl(const std::string& url) {
  if (!isOpenable(url)) {
    // Just the scheme is logged, so the rest of the address stays out of the log.
    const std::string scheme = schemeOf(url);
    openerLog().warning("[Open] refused an address " +
                        (scheme.empty() ? std::string("without a scheme") : "of the scheme \"" + scheme + "\""));
    return false;
  }
  return backend_->openUrl(url);
}

bool AddressOpener::openFile(const std::string& path) {
  // The empty test must precede front(). A NUL inside the path would cut it short in any C string
  // interface.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
    openerLog().warning("[Open] refused a file that is not an absolute local path");
    return false;
  }
  return backend_->openLocalFile(path);
}

}  // namespace qm::ui
