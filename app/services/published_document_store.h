#pragma once

// `PublishedDocumentStore`: the part of the peer-to-peer coordinator that
// the publishers of signed documents use: the own peer id, whether the
// peer-to-peer side runs, reading any peer's document, putting and making
// public the own ones, and the "started" reports. The publishers and the
// published-records check take this small interface so that tests can give
// them a scripted store; `CoordinatorDocumentStore` is the real one over
// `TollamereP2PCoordinator`.
//
// Every call answers none when no answer came (not started, time-out); the
// store's status otherwise. User-interface loop only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/crypto/bytes.h"
#include "relay/document_handler.h"

namespace qm::app::p2p_service {
class TollamereP2PCoordinator;
}

namespace qm::app {

class PublishedDocumentStore {
 public:
  virtual ~PublishedDocumentStore() = default;

  virtual std::optional<std::string> peerId() const = 0;
  virtual bool isStarted() const = 0;
  virtual Future<std::optional<relay::DocumentResponse>> getDocument(std::string ownerPeerId, std::string path) = 0;
  virtual Future<std::optional<relay::DocumentPutResponse>> putDocument(
      crypto::Bytes content, std::string contentType, std::string path,
      std::optional<relay::DocumentVisibility> visibility) = 0;
  // The status of making the own document public; none for no answer.
  virtual Future<std::optional<std::int64_t>> setDocumentVisibility(std::string path) = 0;
  // Calls `onStarted` for each "started" report of the peer-to-peer side
  // until the returned function is called.
  virtual std::function<void()> listenStarted(std::function<void()> onStarted) = 0;
};

class CoordinatorDocumentStore final : public PublishedDocumentStore {
 public:
  explicit CoordinatorDocumentStore(std::shared_ptr<p2p_service::TollamereP2PCoordinator> coordinator);

  std::optional<std::string> peerId() const override;
  bool isStarted() const override;
  Future<std::optional<relay::DocumentResponse>> getDocument(std::string ownerPeerId, std::string path) override;
  Future<std::optional<relay::DocumentPutResponse>> putDocument(
      crypto::Bytes content, std::string contentType, std::string path,
      std::optional<relay::DocumentVisibility> visibility) override;
  Future<std::optional<std::int64_t>> setDocumentVisibility(std::string path) override;
  std::function<void()> listenStarted(std::function<void()> onStarted) override;

 private:
  std::shared_ptr<p2p_service::TollamereP2PCoordinator> coordinator_;
};

// True for the statuses a store answers when it kept a document: 200, 201
// and 204.
inline bool documentAccepted(std::int64_t status) { return status == 200 || status == 201 || status == 204; }

}  // namespace qm::app
