#pragma once

// Callback tokens signed on the user-interface side.
//
// The wallet library mints a token for each transaction whose status the
// processor should call back about, and needs it signed with the owner's
// identity key, which only the user-interface side holds. Each signature is
// asked there with a "SignCallbackToken" under a new UUID v4 correlation id
// and waited for at most 10 seconds on the loop's clock. An answer without a
// signature fails the token; so does silence. The library then submits the
// transaction without a callback and follows it by polling.

#include <map>
#include <memory>
#include <string>

#include "app/wallet_worker/coordinator_event_translation.h"
#include "platform/async/future.h"
#include "platform/log/duration.h"
#include "platform/value/value.h"
#include "wallet/chain/broadcast_callbacks.h"

namespace qm::app::worker {

class SignCallbackTokenResponse;

// The signatures asked of the user-interface side and not yet answered.
class TokenSignatureRequests {
 public:
  static constexpr Duration kTimeout = Duration::seconds(10);
  static constexpr const char* kTimeoutText = "the main isolate did not sign the callback token";
  static constexpr const char* kUnsignedText = "the main isolate did not sign";

  explicit TokenSignatureRequests(std::function<void(CatalogueMessagePtr)> send);

  // Sends "SignCallbackToken" with a new correlation id and `message`; the
  // signature bytes, or TimeoutError (kTimeoutText) after 10 seconds, when
  // the entry is dropped, or StateError with the answer's "error" (else
  // kUnsignedText) for an answer without a signature.
  Future<Bytes> sign(Bytes message);

  // Completes the waiting signature of the answer's correlation id; an
  // answer for no waiting signature (unknown, or already timed out) is
  // ignored.
  void handleResponse(const SignCallbackTokenResponse& response);

  std::size_t pendingCount() const { return pending_->size(); }

 private:
  std::function<void(CatalogueMessagePtr)> send_;
  std::shared_ptr<std::map<std::string, Completer<Bytes>>> pending_;
};

// The library's token signer inside the worker: the application's peer id
// and signatures through TokenSignatureRequests.
class MainIsolateTokenSigner final : public wallet::CallbackTokenSigner {
 public:
  MainIsolateTokenSigner(Bytes peerIdBytes, std::function<Future<Bytes>(Bytes)> signOperation)
      : peerIdBytes_(std::move(peerIdBytes)), signOperation_(std::move(signOperation)) {}

  crypto::Bytes peerIdBytes() const override { return peerIdBytes_; }
  Future<crypto::Bytes> sign(crypto::Bytes message) override { return signOperation_(std::move(message)); }

 private:
  Bytes peerIdBytes_;
  std::function<Future<Bytes>(Bytes)> signOperation_;
};

}  // namespace qm::app::worker
