#include "app/l10n/explorer_name.h"

namespace qm::l10n {

namespace {

constexpr std::string_view kWhatsOnChainHost = "api.whatsonchain.com";

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string explorerName(std::string_view host) {
  std::string_view authority = host;
  if (const std::size_t scheme = authority.find("://"); scheme != std::string_view::npos) {
    authority.remove_prefix(scheme + 3);
  }
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // The host name without its port; an IPv6 literal keeps its brackets.
  std::string_view name = authority;
  const std::size_t bracket = name.rfind(']');
  const std::size_t colon = name.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    name = name.substr(0, colon);
  }
  if (equalsIgnoringCase(name, kWhatsOnChainHost)) return "WhatsOnChain";
  return std::string(authority);
}

}  // namespace qm::l10n
