#pragma once

// `CombinedDeviceAuthenticator`: one device authenticator over two ways of
// authenticating, a preferred one (on this desktop the polkit authority,
// which asks for the user's login password) and a fallback (the wallet
// password).
//
// `available` is true when either can prompt. A support check that fails
// counts as "cannot prompt" when the other can; when neither can and a check
// failed, `available` fails with that failure (a read the keychain could not
// make, SecureStorageLocked or SecureStorageUnreadable, before any other).
//
// `authenticate` uses the preferred way when it can prompt, else the
// fallback, and also the fallback when the preferred way turns out unable to
// prompt (DeviceAuthenticationUnavailable, for example no agent answered the
// authority). The answer of the way that prompted is final: a refusal or a
// dismissed prompt is false and opens no second prompt, and a failure while
// prompting is passed on. When neither can prompt it fails with
// DeviceAuthenticationUnavailable, or with the read failure of a way whose
// keychain is locked or could not be read (its support check failed so), as
// it is.

#include <memory>
#include <string>

#include "platform/host/device_authenticator.h"

namespace qm::host {

class CombinedDeviceAuthenticator : public DeviceAuthenticator {
 public:
  // ArgumentError when either is null.
  CombinedDeviceAuthenticator(std::shared_ptr<DeviceAuthenticator> preferred,
                              std::shared_ptr<DeviceAuthenticator> fallback);

  Future<bool> available() override;
  Future<bool> authenticate(std::string reason) override;

 private:
  std::shared_ptr<DeviceAuthenticator> preferred_;
  std::shared_ptr<DeviceAuthenticator> fallback_;
};

}  // namespace qm::host
