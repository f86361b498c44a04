#pragma once

// `PolkitDeviceAuthenticator`: device authentication through the desktop's
// polkit authority, which asks the user for their own login password
// through the session's authentication agent.
//
// A prompt is the authority's CheckAuthorization of the program's action
// (kActionId, whose policy file resources/polkit/org.quillmoor.policy must
// be installed in polkit's actions folder; its defaults demand the user's
// own password, never an administrator's, and keep no authorisation, so
// every prompt asks again) for this process as a unix-process subject
// (process id, start time, user id), with user interaction allowed and no
// reply time-out (the person may take their time). The agent shows the
// message of the policy file, not the reason text: polkit accepts details
// from trusted callers only. The support check asks the same without user
// interaction.
//
// It cannot prompt (`available` false) when the bus cannot be reached, no
// authority answers on it, the authority does not know the action (the
// policy file is not installed), the desktop's policy refuses the action
// outright, or an earlier prompt found no agent to ask (the authority
// answered "not authorised, authentication needed" to an interactive
// check). That last finding holds until a prompt reaches an agent again;
// `authenticate` itself always asks. `authenticate` fails with
// DeviceAuthenticationUnavailable in the same cases, but for the policy's
// refusal, which an interactive answer does not tell from a failed password
// (false). A desktop policy that allows the action outright (a rule its
// administrator wrote) answers true with no prompt: the desktop decides.
//
// Each D-Bus call blocks, on a one-shot worker of its own with a private
// connection, so the calling loop never waits and the answer arrives as a
// task of that loop. One prompt at a time: a second while one is open fails
// with "already prompting". Used from one event loop; create with `create`,
// so a call in flight keeps the authenticator alive.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/device_authenticator.h"

namespace qm::host {

struct PolkitOptions {
  // The D-Bus address of the bus the authority answers on; none: the system
  // bus.
  std::optional<std::string> busAddress;
  // The action authorised.
  std::string actionId = "org.quillmoor.confirm";
};

class PolkitDeviceAuthenticator : public DeviceAuthenticator,
                                  public std::enable_shared_from_this<PolkitDeviceAuthenticator> {
 public:
  static constexpr std::string_view kActionId = "org.quillmoor.confirm";
  static constexpr std::string_view kAuthorityName = "org.freedesktop.PolicyKit1";
  static constexpr std::string_view kAuthorityPath = "/org/freedesktop/PolicyKit1/Authority";
  static constexpr std::string_view kAuthorityInterface = "org.freedesktop.PolicyKit1.Authority";

  static std::shared_ptr<PolkitDeviceAuthenticator> create(PolkitOptions options = {});

  // Use `create`.
  explicit PolkitDeviceAuthenticator(PolkitOptions options);

  // None when a prompt can be shown now, else why not. Fails with
  // DeviceAuthenticationError when the bus failed while asking.
  Future<std::optional<std::string>> unavailableReason();

  // Whether a prompt can be shown now (see above); fails as
  // `unavailableReason` does.
  Future<bool> available() override;

  // Asks the authority with user interaction: true when the user
  // authenticated, false when they failed or dismissed the agent's dialog or
  // the desktop's policy refuses the action.
  Future<bool> authenticate(std::string reason) override;

 private:
  PolkitOptions options_;
  bool prompting_ = false;
  // Why the last prompt could not reach an agent, while that holds.
  std::optional<std::string> noAgent_;
};

}  // namespace qm::host
