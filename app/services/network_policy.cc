/*
 * Splits the comma-separated build setting into a set of names once, then settles requested names
 * against that set.
 */
#include "app/services/network_policy.h"

// The build setting (app/services/CMakeLists.txt checks its names).
#ifndef QM_OFFERED_NETWORKS
#define QM_OFFERED_NETWORKS "main"
#endif

namespace qm::app {
namespace {

std::set<std::string> offeredNetworksOfBuild() {
  std::set<std::string> names;
  std::string_view rest = QM_OFFERED_NETWORKS;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view name = rest.substr(0, comma);
    // After the last name there is no comma: the rest becomes empty, which ends the loop.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) names.emplace(name);
  }
  return names;
}

}  // namespace

NetworkPolicy::NetworkPolicy(std::set<std::string> offered) : offered_(std::move(offered)) {
  // A set ignores duplicates, so this is harmless when "main" was given.
  offered_.emplace("main");
}

const NetworkPolicy& NetworkPolicy::build() {
  static const NetworkPolicy policy(offeredNetworksOfBuild());
  return policy;
}

std::string NetworkPolicy::resolve(std::optional<std::string_view> name) const {
  // The match is exact: "Test" is not "test" and falls through to "main".
  if (name && offered_.contains(std::string(*name))) return std::string(*name);
  return "main";
}

}  // namespace qm::app
