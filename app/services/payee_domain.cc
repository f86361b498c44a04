#include "app/services/payee_domain.h"

#include <vector>

namespace qm::app {

namespace {

bool isDomainLabel(std::string_view l) {
  if (l.empty() || l.size() > 63) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(l.front()) || !alnum(l.back())) return false;
  for (char c : l) {
    if (!alnum(c) && c != '-') return false;
  }
  return true;
}

bool isDomainDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> PayeeDomain::normalize(std::string_view text) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  if (text.empty() || text.size() > 255) return std::nullopt;
  std::string d(text);
  for (auto& c : d) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (d.back() == '.') d.pop_back();
  if (d.empty() || d.size() >= 254) return std::nullopt;
  std::vector<std::string_view> labels;
  std::string_view rest(d);
  while (true) {
    const auto dot = rest.find('.');
    labels.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (labels.size() < 2) return std::nullopt;
  if (labels.size() == 4 && isDomainDigits(labels[0]) && isDomainDigits(labels[1]) && isDomainDigits(labels[2]) &&
      isDomainDigits(labels[3]))
    return std::nullopt;
  for (auto l : labels) {
    if (!isDomainLabel(l)) return std::nullopt;
  }
  if (isDomainDigits(labels.back())) return std::nullopt;
  return d;
}

}  // namespace qm::app
