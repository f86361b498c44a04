#pragma once

// The rig of the profile tests: a fake relay document store (documents per
// owner and path with entity tags, If-None-Match answered with 304, a status
// scripted per document), real identity and configuration databases in a
// temporary folder on the virtual loop, and peers with real Ed25519 ids.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/models/db_service_test_support.h"
#include "app/services/contact_service.h"
#include "app/services/profile_sync_service.h"
#include "app/services/user_profile_service.h"
#include "platform/crypto/bytes.h"
#include "platform/log/logger.h"
#include "platform/p2p/key_pair.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/json.h"

namespace qm::app::testing {

// A peer with a real Ed25519 id and the hex of its key, as its profile
// names it.
struct ProfilePeer {
  std::string id;
  std::string key;
};

inline ProfilePeer profilePeer(std::uint8_t seed) {
  const std::string id = p2p::KeyPair::fromSeed(crypto::Bytes(32, seed)).peerId().toText();
  return {id, crypto::toHex(p2p::ed25519PublicKeyOfPeerId(id))};
}

class FakeDocumentStore final : public ProfileDocumentStore {
 public:
  struct Held {
    crypto::Bytes content;
    std::string etag;
    std::optional<std::int64_t> status;  // answered instead when set
  };
  struct Get {
    std::string owner;
    std::string path;
    std::optional<std::string> ifNoneMatch;
  };
  struct Put {
    std::string path;
    std::string contentType;
    crypto::Bytes content;
  };

  std::optional<std::string> ownPeerId() const override { return own; }

  Future<std::optional<Document>> getDocument(std::string owner, std::string path,
                                              std::optional<std::string> ifNoneMatch) override {
    gets.push_back({owner, path, ifNoneMatch});
    if (silent) return makeReadyFuture(std::optional<Document>());
    auto found = documents.find({owner, path});
    if (found == documents.end()) return makeReadyFuture(std::optional<Document>(Document{404, {}, {}}));
    const Held& held = found->second;
    if (held.status) return makeReadyFuture(std::optional<Document>(Document{*held.status, {}, {}}));
    if (ifNoneMatch == held.etag) return makeReadyFuture(std::optional<Document>(Document{304, held.etag, {}}));
    return makeReadyFuture(std::optional<Document>(Document{200, held.etag, held.content}));
  }

  Future<std::optional<Stored>> putPublicDocument(crypto::Bytes content, std::string contentType,
                                                  std::string path) override {
    puts.push_back({path, contentType, content});
    if (putStatus == 0) return makeReadyFuture(std::optional<Stored>());
    const std::string etag = "\"" + path + "-" + std::to_string(puts.size()) + "\"";
    if (own) documents[{*own, path}] = Held{std::move(content), etag, std::nullopt};
    return makeReadyFuture(std::optional<Stored>(Stored{putStatus, etag}));
  }

  Future<bool> deleteDocument(std::string path) override {
    deletes.push_back(path);
    if (own) documents.erase({*own, path});
    return makeReadyFuture(true);
  }

  void publish(const std::string& owner, const std::string& path, crypto::Bytes content, std::string etag) {
    documents[{owner, path}] = Held{std::move(content), std::move(etag), std::nullopt};
  }
  void publishProfile(const std::string& owner, const Value& json, std::string etag) {
    const std::string text = jsonEncode(json);
    publish(owner, "profile", crypto::Bytes(text.begin(), text.end()), std::move(etag));
  }
  std::vector<std::string> getPaths() const {
    std::vector<std::string> out;
    for (const Get& g : gets) out.push_back(g.path);
    return out;
  }

  std::optional<std::string> own;
  bool silent = false;        // every get unanswered
  std::int64_t putStatus = 201;  // 0: unanswered
  std::map<std::pair<std::string, std::string>, Held> documents;
  std::vector<Get> gets;
  std::vector<Put> puts;
  std::vector<std::string> deletes;
};

// A profile document with every key, as a peer publishes it.
inline Value profileDocument(const std::string& publicKey, std::optional<std::string> displayName,
                             std::optional<std::string> avatarHash, std::optional<std::string> bannerHash,
                             bool avatarUrl = true, bool bannerUrl = true) {
  const auto orNull = [](const std::optional<std::string>& t) { return t ? Value(*t) : Value(); };
  return Value::map({{"publicKey", Value(publicKey)},
                     {"displayName", orNull(displayName)},
                     {"bio", Value("bio")},
                     {"avatarUrl", avatarUrl ? Value("bellwake://x/doc/avatar") : Value()},
                     {"bannerUrl", bannerUrl ? Value("bellwake://x/doc/banner") : Value()},
                     {"location", Value()},
                     {"updatedAt", Value("2026-01-02T03:04:05.000")},
                     {"avatarHash", orNull(avatarHash)},
                     {"bannerHash", orNull(bannerHash)}});
}

// Real databases: the identity database of kIdentityKey1 and the
// configuration database open.
class ProfileRig : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.run(rig.service.openConfigDB());
    rig.run(rig.service.openIdentityDB(kIdentityKey1));
  }

  template <class T>
  T run(Future<T> f) {
    return rig.run(std::move(f));
  }
  void run(Future<void> f) { rig.run(std::move(f)); }

  DbServiceRig rig;
  LogCapture logs;
  std::shared_ptr<FakeDocumentStore> store = std::make_shared<FakeDocumentStore>();
  std::shared_ptr<UserProfileService> profiles = std::make_shared<UserProfileService>(rig.service);
  std::shared_ptr<ContactService> contacts = std::make_shared<ContactService>(rig.service);
  std::shared_ptr<ProfileSyncService> sync = std::make_shared<ProfileSyncService>(store, profiles);
};

}  // namespace qm::app::testing
