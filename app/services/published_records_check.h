#pragma once

// `PublishedRecordsCheck`: relay stores can lose documents; shortly after
// start (60 s), every 1,800 s and at each "started" report of the
// peer-to-peer side, the check asks each owner to put back what our own
// store lost: the payment anchors (the offline payments), the BRC-100
// identity record (its publisher), the profile (when it has content), the
// presence setting (when presence is hidden), and renews the directory
// listing once after each start of the peer-to-peer side or republished
// profile. Checks never overlap; a document counts as lost only when the
// store answered 404 (no answer counts as present). A check never throws:
// a failing owner ends it with "[PublishedRecords] Check failed: ...".
//
// `PublicDocumentsMigration::run` is the one-time step per peer that makes
// the documents others must read public; it counts as done (preference
// "public_documents_v1_" + peer id) only when every path answered 200 or
// 404.
//
// User-interface loop only; make the check with std::make_shared.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/models/user_profile.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"

namespace qm::host {
class Preferences;
}

namespace qm::app {

namespace identity_services {
class DirectoryService;
}

class AnchorRepublisher;
class IdentityAccount;
class IdentityRecordRepublisher;
class ProfileSyncService;
class PublishedDocumentStore;
class UserProfileService;

// Our stored profile and its publication (the profile sync).
class OwnProfilePublisher {
 public:
  virtual ~OwnProfilePublisher() = default;
  virtual Future<std::optional<UserProfile>> getUserProfile(std::string identityKey) = 0;
  // Publishes the profile with its avatar and banner bytes as stored.
  virtual Future<void> syncProfileToBellwake(UserProfile profile) = 0;
};

// The own profile over the stored profiles and the profile sync: reads the
// stored profile, and publishes it with the image bytes it holds, so that
// images the store lost with the profile go back too.
std::shared_ptr<OwnProfilePublisher> ownProfilePublisher(std::shared_ptr<UserProfileService> profiles,
                                                         std::shared_ptr<ProfileSyncService> sync);

class PublishedRecordsCheck final : public std::enable_shared_from_this<PublishedRecordsCheck> {
 public:
  static constexpr std::int64_t kFirstCheckSeconds = 60;
  static constexpr std::int64_t kPeriodSeconds = 1800;

  struct Options {
    // May be absent.
    std::shared_ptr<IdentityRecordRepublisher> identityPublisher = {};
    // May be absent.
    std::shared_ptr<identity_services::DirectoryService> directory = {};
    std::shared_ptr<const IdentityAccount> identity = {};
    // The offline payments' anchors; may be absent.
    std::shared_ptr<AnchorRepublisher> offlinePayments = {};
    std::shared_ptr<PublishedDocumentStore> store = {};
    std::shared_ptr<OwnProfilePublisher> profiles = {};
    // Must outlive the check.
    host::Preferences* preferences = nullptr;
  };

  explicit PublishedRecordsCheck(Options options);
  ~PublishedRecordsCheck();

  // Whether a profile has something to show: a non-empty display name, bio
  // or location, or avatar or banner bytes.
  static bool hasContent(const UserProfile& profile);

  void start();
  Future<void> run();
  void dispose();

  bool running() const { return running_; }
  bool listed() const { return listed_; }

 private:
  Future<void> check();

  Options options_;
  Timer first_;
  Timer periodic_;
  std::function<void()> unsubscribe_;
  bool running_ = false;
  bool disposed_ = false;
  bool listed_ = false;
};

class PublicDocumentsMigration {
 public:
  PublicDocumentsMigration() = delete;
  static std::string prefKey(const std::string& peerId);
  static Future<void> run(std::shared_ptr<PublishedDocumentStore> store, host::Preferences& preferences,
                          std::string peerId);
};

}  // namespace qm::app
