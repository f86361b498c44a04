// Locks the default keyring of the private Secret Service (the bus named in
// QM_TEST_SECRET_SERVICE_BUS, scripts/test-keyring), or unlocks it with its
// password read from standard input, as a person does in the desktop's
// keyring manager (no prompt): for the person runs, whose program meets the
// keyring locked and then unlocked.
//
//   person_keyring lock
//   person_keyring unlock < PASSWORD
//   person_keyring locked          (prints "true" or "false")
//
// Exits with 1 when the service refuses, 2 on bad arguments or without the
// private service.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "testing/private_keyring.h"

int main(int argc, char** argv) {
  const std::string what = argc == 2 ? argv[1] : "";
  const std::optional<std::string> bus = qm::testing::usePrivateSecretService();
  if ((what != "lock" && what != "unlock" && what != "locked") || !bus) {
    std::fputs("usage: person_keyring lock|unlock|locked (unlock reads the password from standard input), with "
               "QM_TEST_SECRET_SERVICE_BUS naming the private Secret Service\n",
               stderr);
    return 2;
  }
  try {
    std::string password;
    if (what == "unlock") password.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    const std::unique_ptr<qm::testing::PrivateKeyring> keyring =
        qm::testing::PrivateKeyring::defaultKeyring(*bus, std::move(password));
    if (what == "locked") {
      std::puts(keyring->locked() ? "true" : "false");
    } else if (what == "lock") {
      keyring->lock();
    } else {
      keyring->unlock();
      if (keyring->locked()) throw std::runtime_error("the keyring did not unlock");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "person_keyring: %s\n", e.what());
    return 1;
  }
  return 0;
}
