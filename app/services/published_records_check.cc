#include "app/services/published_records_check.h"

#include <array>
#include <exception>
#include <utility>

#include "app/models/console_line.h"
#include "app/services/brc100_identity_publisher.h"
#include "app/services/directory_service.h"
#include "app/services/identity_account.h"
#include "app/services/payment_anchor_publisher.h"
#include "app/services/profile_sync_service.h"
#include "app/services/published_document_store.h"
#include "app/services/user_profile_service.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"

namespace qm::app {

namespace {

bool recordsCheckNonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

// Lost only when the store answered 404.
bool recordsCheckLost(const std::optional<relay::DocumentResponse>& answer) { return answer && answer->status == 404; }

class ServicesProfilePublisher final : public OwnProfilePublisher {
 public:
  ServicesProfilePublisher(std::shared_ptr<UserProfileService> profiles, std::shared_ptr<ProfileSyncService> sync)
      : profiles_(std::move(profiles)), sync_(std::move(sync)) {}

  Future<std::optional<UserProfile>> getUserProfile(std::string identityKey) override {
    return profiles_->getUserProfile(std::move(identityKey));
  }
  Future<void> syncProfileToBellwake(UserProfile profile) override {
    std::optional<crypto::Bytes> avatar = profile.avatarData;
    std::optional<crypto::Bytes> banner = profile.bannerData;
    return sync_->syncProfileToBellwake(std::move(profile), std::move(avatar), std::move(banner));
  }

 private:
  std::shared_ptr<UserProfileService> profiles_;
  std::shared_ptr<ProfileSyncService> sync_;
};

}  // namespace

std::shared_ptr<OwnProfilePublisher> ownProfilePublisher(std::shared_ptr<UserProfileService> profiles,
                                                         std::shared_ptr<ProfileSyncService> sync) {
  return std::make_shared<ServicesProfilePublisher>(std::move(profiles), std::move(sync));
}

PublishedRecordsCheck::PublishedRecordsCheck(Options options) : options_(std::move(options)) {}

PublishedRecordsCheck::~PublishedRecordsCheck() { dispose(); }

bool PublishedRecordsCheck::hasContent(const UserProfile& profile) {
  return recordsCheckNonEmpty(profile.displayName) || recordsCheckNonEmpty(profile.bio) || recordsCheckNonEmpty(profile.location) ||
         profile.avatarData.has_value() || profile.bannerData.has_value();
}

void PublishedRecordsCheck::start() {
  std::weak_ptr<PublishedRecordsCheck> weak = weak_from_this();
  auto fire = [weak] {
    if (auto self = weak.lock()) self->run();
  };
  first_ = Timer::oneShot(Duration::seconds(kFirstCheckSeconds), fire);
  periodic_ = Timer::periodic(Duration::seconds(kPeriodSeconds), fire);
  unsubscribe_ = options_.store->listenStarted([weak] {
    if (auto self = weak.lock()) {
      self->listed_ = false;
      self->run();
    }
  });
}

void PublishedRecordsCheck::dispose() {
  disposed_ = true;
  first_.cancel();
  periodic_.cancel();
  if (unsubscribe_) unsubscribe_();
  unsubscribe_ = nullptr;
}

Future<void> PublishedRecordsCheck::run() {
  auto self = shared_from_this();
  if (running_ || disposed_ || !options_.store->peerId() || !options_.store->isStarted()) co_return;
  running_ = true;
  try {
    Future<void> checking = check();
    co_await checking;
  } catch (const std::exception& e) {
    consoleLine("[PublishedRecords] Check failed: " + errorText(e));
  } catch (...) {
    consoleLine("[PublishedRecords] Check failed: unknown error");
  }
  running_ = false;
}

Future<void> PublishedRecordsCheck::check() {
  auto self = shared_from_this();
  const std::string peerId = *options_.store->peerId();
  const std::string identityKey = options_.identity->publicKey();
  if (options_.offlinePayments) {
    Future<void> anchors = options_.offlinePayments->republishAnchorIfMissing();
    co_await anchors;
  }
  if (options_.identityPublisher) {
    Future<void> record = options_.identityPublisher->republishIfMissing();
    co_await record;
  }

  bool profileRepublished = false;
  if (options_.profiles) {
    Future<std::optional<UserProfile>> reading = options_.profiles->getUserProfile(identityKey);
    const std::optional<UserProfile> profile = co_await reading;
    if (profile && hasContent(*profile)) {
      Future<std::optional<relay::DocumentResponse>> fetching = options_.store->getDocument(peerId, "profile");
      const std::optional<relay::DocumentResponse> answer = co_await fetching;
      if (recordsCheckLost(answer)) {
        consoleLine("[PublishedRecords] ⚠️ The store has lost our profile; publishing it again");
        Future<void> publishing = options_.profiles->syncProfileToBellwake(*profile);
        co_await publishing;
        profileRepublished = true;
      }
    }
  }

  if (options_.preferences->getBool("presence_visible") == false) {
    Future<std::optional<relay::DocumentResponse>> fetching = options_.store->getDocument(peerId, "settings/presence");
    const std::optional<relay::DocumentResponse> answer = co_await fetching;
    if (recordsCheckLost(answer)) {
      consoleLine("[PublishedRecords] ⚠️ The store has lost our presence setting; publishing it again");
      const std::string text = R"({"visibility":"nobody"})";
      Future<std::optional<relay::DocumentPutResponse>> putting = options_.store->putDocument(
          crypto::Bytes(text.begin(), text.end()), "application/json", "settings/presence", std::nullopt);
      co_await putting;
    }
  }

  if (profileRepublished) listed_ = false;

  if (!listed_ && options_.directory && options_.directory->listed()) {
    std::optional<UserProfile> profile;
    if (options_.profiles) {
      Future<std::optional<UserProfile>> reading = options_.profiles->getUserProfile(identityKey);
      profile = co_await reading;
    }
    std::string name = "Anonymous";
    if (profile && recordsCheckNonEmpty(profile->displayName)) name = *profile->displayName;
    Future<bool> joining = options_.directory->joinDirectory(identity_services::DisplayName(name),
                                                             identity_services::Bio(profile ? profile->bio : std::nullopt));
    const bool joined = co_await joining;
    if (joined) listed_ = true;
  }
}

std::string PublicDocumentsMigration::prefKey(const std::string& peerId) { return "public_documents_v1_" + peerId; }

Future<void> PublicDocumentsMigration::run(std::shared_ptr<PublishedDocumentStore> store,
                                           host::Preferences& preferences, std::string peerId) {
  if (preferences.getBool(prefKey(peerId)) == true) co_return;
  bool done = true;
  static const std::array<const char*, 4> kPaths = {"profile", "avatar", "banner", "wallet/payment-anchor"};
  for (const char* path : kPaths) {
    Future<std::optional<std::int64_t>> making = store->setDocumentVisibility(path);
    const std::optional<std::int64_t> status = co_await making;
    consoleLine("[PublicDocuments] " + std::string(path) + " → " + (status ? std::to_string(*status) : "null"));
    if (!status || (*status != 200 && *status != 404)) done = false;
  }
  if (done) {
    Future<void> storing = preferences.setBool(prefKey(peerId), true);
    co_await storing;
  }
}

}  // namespace qm::app
