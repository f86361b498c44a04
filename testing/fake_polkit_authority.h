#pragma once

// `FakePolkitAuthority`: the desktop's polkit authority as tests need it,
// on a private bus (testing/private_dbus.h): it owns
// "org.freedesktop.PolicyKit1" and answers CheckAuthorization on
// "/org/freedesktop/PolicyKit1/Authority" as polkit does, from the actions
// it is given (read from a policy file with `readPolkitPolicyFile`), with a
// scripted authentication agent in place of the person.
//
// Like polkit it refuses a check of an action it does not know ("Action … is
// not registered"), details from a caller that is not trusted, and a
// unix-process subject that is not the calling process (process id from the
// bus, start time from /proc, user id). The answer follows the action's
// allow_active default: "yes" authorised, "no" not; an "auth_…" default is
// a challenge without user interaction, and with it goes to the agent,
// which authenticates, fails, is dismissed ("polkit.dismissed" = "true"),
// is absent (a challenge again, as polkit answers with no agent), or holds
// the check open until the test releases it.
//
// It serves on a GLib main loop of its own thread; every call is safe from
// the test's thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::testing {

// One action of a polkit policy file.
struct PolkitPolicyAction {
  std::string id;
  std::string allowAny;
  std::string allowInactive;
  std::string allowActive;
};

// The actions of a policy file; throws std::runtime_error when it cannot be
// read or parsed.
std::vector<PolkitPolicyAction> readPolkitPolicyFile(const std::string& path);

// The program's policy file in this checkout.
std::string shippedPolkitPolicyFile();

class FakePolkitAuthority {
 public:
  enum class Agent { authenticates, fails, dismisses, absent, holds };

  // One CheckAuthorization as it arrived.
  struct Check {
    std::string subjectKind;
    std::optional<std::uint32_t> pid;
    std::optional<std::uint64_t> startTime;
    std::optional<std::int32_t> uid;
    std::string actionId;
    std::map<std::string, std::string> details;
    std::uint32_t flags = 0;
    std::string cancellationId;
    bool interactive() const { return (flags & 1u) != 0; }
  };

  // Joins the bus at `address` and owns the authority's name before it
  // returns; throws std::runtime_error when it cannot.
  FakePolkitAuthority(const std::string& address, std::vector<PolkitPolicyAction> actions);
  // Leaves the bus; a check still held gets no answer from it.
  ~FakePolkitAuthority();
  FakePolkitAuthority(const FakePolkitAuthority&) = delete;
  FakePolkitAuthority& operator=(const FakePolkitAuthority&) = delete;

  // How the agent answers interactive checks from now on.
  void setAgent(Agent agent);
  // Waits (in real time) until `count` checks have arrived in all; whether
  // they did. The minute it waits at most only bounds a check that never
  // comes: the bus on a loaded machine can take seconds.
  bool waitForChecks(std::size_t count);
  // Answers the oldest held check as the agent `outcome` would.
  void release(Agent outcome);
  // Every check so far, in order of arrival.
  std::vector<Check> checks() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace qm::testing
