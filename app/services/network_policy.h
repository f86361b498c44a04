#pragma once

// `NetworkPolicy`: the networks this build of the program offers and how a
// stored or asked-for network name is settled against them. The build
// setting QM_OFFERED_NETWORKS (CMake) names them; a release offers "main"
// alone, the test builds add "test" and "regtest". "main" is always offered.

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qm::app {

class NetworkPolicy {
 public:
  // A policy offering exactly these networks; "main" is added when missing.
  explicit NetworkPolicy(std::set<std::string> offered);

  // The policy of this build.
  static const NetworkPolicy& build();

  // A new set of the offered network names.
  std::set<std::string> availableNetworks() const { return offered_; }
  // Whether more than one network is offered.
  bool canChooseNetwork() const { return offered_.size() > 1; }
  // The name when it is offered, else "main" (also for none).
  std::string resolve(std::optional<std::string_view> name) const;

 private:
  std::set<std::string> offered_;
};

}  // namespace qm::app
