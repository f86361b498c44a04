#pragma once

// The wallet worker's requests to the user-interface side (key storage,
// callback-token signing), their answers, and the two commands of the
// broadcast-status callbacks. Requests and answers are matched by
// "correlationId", never by "messageId". Key material ("value") is held as
// SecretBytes and left out of every text form.

#include <optional>
#include <string>
#include <string_view>

#include "app/wallet_worker/catalogue_message.h"
#include "platform/log/duration.h"

namespace qm::app::worker {

// ---- key storage ----

struct SecureStorageReadKeys {
  std::string key;
  std::string correlationId;
};
// Answered by SecureStorageResponse with the same correlationId.
class SecureStorageReadCommand final : public CatalogueMessage<SecureStorageReadCommand, SecureStorageReadKeys> {
 public:
  static constexpr std::string_view kType = "SecureStorageRead";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("key", &Keys::key), key::text("correlationId", &Keys::correlationId));
  }
};

struct SecureStorageWriteKeys {
  std::string key;
  crypto::SecretBytes value;
  std::string correlationId;
};
class SecureStorageWriteCommand final : public CatalogueMessage<SecureStorageWriteCommand, SecureStorageWriteKeys> {
 public:
  static constexpr std::string_view kType = "SecureStorageWrite";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("key", &Keys::key), key::secret("value", &Keys::value),
                  key::text("correlationId", &Keys::correlationId));
  }
};

struct SecureStorageDeleteKeys {
  std::string key;
  std::string correlationId;
};
class SecureStorageDeleteCommand final
    : public CatalogueMessage<SecureStorageDeleteCommand, SecureStorageDeleteKeys> {
 public:
  static constexpr std::string_view kType = "SecureStorageDelete";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("key", &Keys::key), key::text("correlationId", &Keys::correlationId));
  }
};

struct SecureStorageResponseKeys {
  std::string correlationId;
  // The value read; none for a missing entry and for writes and deletes.
  std::optional<crypto::SecretBytes> value{};
  bool success = false;
  std::optional<std::string> error{};
  // Of a failure: keychainLocked when the keychain refused because it is
  // locked (the entry may be there), so the worker never reads it as
  // missing.
  std::optional<ErrorCode> errorCode{};
};
class SecureStorageResponse final : public CatalogueMessage<SecureStorageResponse, SecureStorageResponseKeys> {
 public:
  static constexpr std::string_view kType = "SecureStorageResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("correlationId", &Keys::correlationId), key::optSecret("value", &Keys::value),
                  key::flag("success", &Keys::success), key::optText("error", &Keys::error),
                  key::errorCode("errorCode", &Keys::errorCode));
  }
};

struct SecureStorageWaitingKeys {
  std::string correlationId;
};
// The user-interface side is still at the request of this correlationId:
// the keychain may be waiting on the person (its unlock prompt is open), and
// the person's answer has no time limit. Sent every
// kSecureStorageWaitingInterval while a request is unanswered; the worker's
// limit for the request starts again at each, so a request waits for as long
// as the user-interface side is there to say so, and no longer.
class SecureStorageWaiting final : public CatalogueMessage<SecureStorageWaiting, SecureStorageWaitingKeys> {
 public:
  static constexpr std::string_view kType = "SecureStorageWaiting";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::text("correlationId", &Keys::correlationId)); }
};

// How often the user-interface side says that a key-storage request is still
// being answered: well inside the worker's limit for an answer.
inline constexpr Duration kSecureStorageWaitingInterval = Duration::seconds(5);

// ---- callback tokens ----

struct SignCallbackTokenKeys {
  std::string correlationId;
  Bytes message;
};
// Answered by SignCallbackTokenResponse with the same correlationId.
class SignCallbackTokenCommand final : public CatalogueMessage<SignCallbackTokenCommand, SignCallbackTokenKeys> {
 public:
  static constexpr std::string_view kType = "SignCallbackToken";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("correlationId", &Keys::correlationId), key::bytes("message", &Keys::message));
  }
};

struct SignCallbackTokenResponseKeys {
  std::string correlationId;
  std::optional<Bytes> signature{};
  std::optional<std::string> error{};
};
class SignCallbackTokenResponse final
    : public CatalogueMessage<SignCallbackTokenResponse, SignCallbackTokenResponseKeys> {
 public:
  static constexpr std::string_view kType = "SignCallbackTokenResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("correlationId", &Keys::correlationId), key::optBytes("signature", &Keys::signature),
                  key::optText("error", &Keys::error));
  }
};

// ---- status callbacks ----

struct SetBroadcastCallbacksKeys {
  std::optional<std::string> callbackUrl{};
  std::optional<std::string> bridgePeerId{};
  std::optional<std::string> bridgeX25519PubHex{};
  std::optional<std::string> net{};
  std::optional<std::string> folder{};
  std::optional<Bytes> peerIdBytes{};
};
// Switches the status callbacks on (with a callbackUrl) or off; no answer.
class SetBroadcastCallbacksCommand final
    : public CatalogueMessage<SetBroadcastCallbacksCommand, SetBroadcastCallbacksKeys> {
 public:
  static constexpr std::string_view kType = "SetBroadcastCallbacks";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::optText("callbackUrl", &Keys::callbackUrl), key::optText("bridgePeerId", &Keys::bridgePeerId),
                  key::optText("bridgeX25519PubHex", &Keys::bridgeX25519PubHex), key::optText("net", &Keys::net),
                  key::optText("folder", &Keys::folder), key::optBytes("peerIdBytes", &Keys::peerIdBytes));
  }
};

struct ApplyBroadcastStatusKeys {
  Bytes payload;
};
// Answered by QueryResponseEvent whose queryId is this messageId.
class ApplyBroadcastStatusCommand final
    : public CatalogueMessage<ApplyBroadcastStatusCommand, ApplyBroadcastStatusKeys> {
 public:
  static constexpr std::string_view kType = "ApplyBroadcastStatus";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::bytes("payload", &Keys::payload)); }
};

}  // namespace qm::app::worker
