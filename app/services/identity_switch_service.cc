/*
 * Moves the application from one stored identity to another in a row of awaited steps, and puts
 * the former one back when a step fails. The step number is noted just before each await, so after
 * an exception it tells how far the switch came. The roll-back gets that number and compares
 * against it to choose what to undo. Listing in the directory comes after the numbered steps, so
 * trouble there no longer turns the switch back. The caller receives the original exception once
 * the roll-back has ended.
 */
#include "app/services/identity_switch_service.h"

#include <exception>
#include <utility>

#include "app/models/console_line.h"
#include "app/models/db_provider.h"
#include "app/services/directory_service.h"
#include "app/services/identity_account_manager.h"
#include "app/services/people_coordinator.h"
#include "platform/log/errors.h"

namespace qm::app::identity_services {

namespace {

void line(const std::string& text) { consoleLine("[IdentitySwitchService] " + text); }

// The steps of a switch, in the order they run; a failure's roll-back
// undoes every step up to the one that failed (included: a database switch
// that failed may have closed the previous database already).
enum Step : int { kDatabase = 1, kCurrent = 2, kDirectory = 3, kPeerToPeer = 4, kPeerSessions = 5 };

}  // namespace

IdentitySwitchService::IdentitySwitchService(IdentityAccountManager& identities, DbProvider& databases,
                                             DirectoryService& directory,
                                             std::shared_ptr<PeopleCoordinator> coordinator,
                                             StartPeerSessions startPeerSessions, ReadProfile readProfile)
    : identities_(identities),
      databases_(databases),
      directory_(directory),
      coordinator_(std::move(coordinator)),
      startPeerSessions_(std::move(startPeerSessions)),
      readProfile_(std::move(readProfile)) {}

Future<bool> IdentitySwitchService::switchToIdentity(std::string publicKey) {
  line("Switching to identity " + publicKey);
  if (!identities_.hasIdentityWithPublicKey(publicKey)) {
    line("Failed to set current identity");
    co_return false;
  }
  std::optional<std::string> previous;
  // Copied before the first step, because setCurrentIdentity changes what the manager reports and
  // the roll-back needs the former key.
  if (identities_.currentIdentity()) previous = identities_.currentIdentity()->publicKey();

  int step = 0;
  std::exception_ptr failure;
  bool madeCurrent = true;
  try {
    step = kDatabase;
    co_await databases_.switchIdentity(publicKey);
    step = kCurrent;
    madeCurrent = co_await identities_.setCurrentIdentity(publicKey);
    if (madeCurrent) {
      step = kDirectory;
      co_await directory_.initialize(publicKey);
      step = kPeerToPeer;
      co_await coordinator_->reinitialize();
      step = kPeerSessions;
      co_await startPeerSessions_();
    }
  } catch (...) {
    // Only stored here: a coroutine cannot co_await inside a catch handler, so the roll-back has
    // to wait until the block is left.
    failure = std::current_exception();
  }
  if (failure || !madeCurrent) {
    if (failure) {
      line("Switch failed, returning to the previous identity: " + errorText(failure));
    } else {
      // The identity went away between the check and now.
      line("Failed to set current identity");
    }
    // When setCurrentIdentity answered false, only the database had been moved, so kDatabase is
    // passed and the roll-back just reopens the previous one.
    co_await rollBack(previous, failure ? step : kDatabase);
    if (failure) std::rethrow_exception(failure);
    co_return false;
  }

  if (directory_.listed()) {
    try {
      Future<std::optional<UserProfile>> reading = readProfile_(publicKey);
      const std::optional<UserProfile> profile = co_await reading;
      if (profile && profile->displayName && !profile->displayName->empty()) {
        Future<bool> joining = directory_.joinDirectory(DisplayName(*profile->displayName), Bio(profile->bio));
        const bool joined = co_await joining;
        if (joined) line("Re-joined directory for new identity");
      }
    } catch (...) {
      line("Directory re-join failed: " + errorText(std::current_exception()));
    }
  }
  line("Switch complete");
  co_return true;
}

Future<void> IdentitySwitchService::rollBack(std::optional<std::string> previous, int stepsDone) {
  if (!previous) {
    line("No previous identity to return to");
    co_return;
  }
  auto undo = [](const std::string& what, std::exception_ptr error) {
    line("Could not return " + what + ": " + errorText(error));
  };
  std::exception_ptr error;
  // Say the directory step failed, so stepsDone is 3: 3 >= 2 and 3 >= 3 hold, 3 >= 4 does not.
  // Identity, flag and database go back, and the untouched peer-to-peer side is left alone.
  if (stepsDone >= kCurrent) {
    try {
      co_await identities_.setCurrentIdentity(*previous);
    } catch (...) {
      error = std::current_exception();
    }
    // The exchange empties the shared variable, so a later step that succeeds is not reported with
    // this error.
    if (error) undo("the active identity", std::exchange(error, nullptr));
  }
  if (stepsDone >= kDirectory) {
    try {
      co_await directory_.initialize(*previous);
    } catch (...) {
      error = std::current_exception();
    }
    if (error) undo("the directory flag", std::exchange(error, nullptr));
  }
  try {
    co_await databases_.switchIdentity(*previous);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) undo("the identity database", std::exchange(error, nullptr));
  // Both calls share one try, so a restart that throws skips the peer sessions.
  if (stepsDone >= kPeerToPeer) {
    try {
      co_await coordinator_->reinitialize();
      co_await startPeerSessions_();
    } catch (...) {
      error = std::current_exception();
    }
    if (error) undo("the peer-to-peer side", std::exchange(error, nullptr));
  }
  line("Returned to identity " + *previous);
}

}  // namespace qm::app::identity_services
