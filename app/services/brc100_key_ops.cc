/*
 * Each public operation builds one request, passes it to the virtual `run`, and unpacks the one
 * result field it needs. `sign`, `encrypt` and `decrypt` need bytes and throw without them, while
 * `verify` needs only the validity flag. `WalletBrc100KeyOps::run` is where a request reaches the
 * worker: it turns binary fields into base64, sends the command under a new request id, waits for
 * the event with that id, and converts the answer back. A refused or malformed answer becomes a
 * Brc100KeyOpsException there, so the callers above it only deal with results that were accepted.
 */
#include "app/services/brc100_key_ops.h"

#include <optional>
#include <utility>

#include "app/models/worker_answer.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/wallet_worker/key_messages.h"
#include "platform/log/errors.h"
#include "platform/value/base64.h"

namespace qm::app {

namespace {

// The result's bytes, or the "no bytes" failure.
crypto::Bytes keyOpsBytesOf(wallet::Brc100KeyResult result) {
  // An accepted answer may still lack bytes, because `run` leaves the field empty when the worker
  // sends none. The operations calling this promise bytes, so the gap becomes an error here and
  // not an empty buffer.
  if (!result.bytes) throw Brc100KeyOpsException("The wallet returned no bytes", ErrorCode::identityKeyFailed);
  return std::move(*result.bytes);
}

// Both directions go through this one builder because level, protocol name and key id all feed the
// key derivation. If `encrypt` and `decrypt` differed in any of them, the receiver would derive
// another key and could not open the message. Only the operation, data and counterparty vary.
wallet::Brc100KeyRequest keyOpsMessageBoxRequest(wallet::Brc100KeyOperation operation, crypto::Bytes data,
                                                 std::string counterparty) {
  return wallet::Brc100KeyRequest({.operation = operation,
                                   .securityLevel = 1,
                                   .protocolName = std::string(Brc100KeyOps::kMessageBoxProtocol),
                                   .keyID = std::string(Brc100KeyOps::kMessageBoxKeyId),
                                   .counterparty = std::move(counterparty),
                                   .data = std::move(data)});
}

}  // namespace

// ---- Brc100KeyOps ----

Future<crypto::Bytes> Brc100KeyOps::sign(wallet::Brc43Protocol protocol, std::string keyId, crypto::Bytes data,
                                         std::string counterparty) {
  // Level and name come from the caller here, whereas `verify` fixes its own. A signature made
  // under anything but level 2 and `kAuthProtocol` will therefore not pass `verify`.
  Future<wallet::Brc100KeyResult> running =
      run(wallet::Brc100KeyRequest({.operation = wallet::Brc100KeyOperation::createSignature,
                                    .securityLevel = protocol.securityLevel(),
                                    .protocolName = protocol.protocolName(),
                                    .keyID = std::move(keyId),
                                    .counterparty = std::move(counterparty),
                                    .data = std::move(data)}));
  wallet::Brc100KeyResult result = co_await running;
  co_return keyOpsBytesOf(std::move(result));
}

Future<bool> Brc100KeyOps::verify(std::string keyId, crypto::Bytes data, crypto::Bytes signature,
                                  std::string counterparty) {
  Future<wallet::Brc100KeyResult> running =
      run(wallet::Brc100KeyRequest({.operation = wallet::Brc100KeyOperation::verifySignature,
                                    .securityLevel = 2,
                                    .protocolName = std::string(kAuthProtocol),
                                    .keyID = std::move(keyId),
                                    .counterparty = std::move(counterparty),
                                    .data = std::move(data),
                                    .proof = std::move(signature)}));
  const wallet::Brc100KeyResult result = co_await running;
  // An empty optional never equals `optional(true)`, so an accepted answer without a verdict
  // counts as not valid. A refusal by the worker still throws out of `run` and does not become
  // false.
  co_return result.valid == std::optional<bool>(true);
}

Future<crypto::Bytes> Brc100KeyOps::encrypt(crypto::Bytes plaintext, std::string counterparty) {
  Future<wallet::Brc100KeyResult> running = run(
      keyOpsMessageBoxRequest(wallet::Brc100KeyOperation::encrypt, std::move(plaintext), std::move(counterparty)));
  wallet::Brc100KeyResult result = co_await running;
  co_return keyOpsBytesOf(std::move(result));
}

// `counterparty` is the sender here, while in `encrypt` it is the receiver: each side names the
// other one's identity key.
Future<crypto::Bytes> Brc100KeyOps::decrypt(crypto::Bytes ciphertext, std::string counterparty) {
  Future<wallet::Brc100KeyResult> running = run(
      keyOpsMessageBoxRequest(wallet::Brc100KeyOperation::decrypt, std::move(ciphertext), std::move(counterparty)));
  wallet::Brc100KeyResult result = co_await running;
  co_return keyOpsBytesOf(std::move(result));
}

// ---- WalletBrc100KeyOps ----

WalletBrc100KeyOps::WalletBrc100KeyOps(std::shared_ptr<BitcoinWalletService> wallet, Brc100Identity identity,
                                       UuidGenerator uuid)
    : wallet_(std::move(wallet)), identity_(std::move(identity)), uuid_(std::move(uuid)) {}

Future<wallet::Brc100KeyResult> WalletBrc100KeyOps::run(wallet::Brc100KeyRequest request) {
  // This name serves twice, as the operation field of the command and as the start of the error
  // texts, for example "decrypt failed: ...".
  const std::string operation(wallet::enumName(request.operation()));
  const std::string requestId = uuid_();
  std::optional<std::string> proof;
  // The field stays absent unless the request carries a proof; among the fixed requests only
  // `verify` sets one, namely the signature to check.
  if (request.proof()) proof = base64Encode(*request.proof());
  const std::string data = base64Encode(request.data());
  auto command = std::make_shared<const worker::Brc100KeyOperationCommand>(worker::Brc100KeyOperationCommandKeys{
      .walletId = identity_.walletId,
      .anchorContextHex = identity_.anchorContextHex,
      .operation = operation,
      .securityLevel = request.securityLevel(),
      .protocolName = request.protocolName(),
      .keyID = request.keyID(),
      .counterparty = request.counterparty(),
      .forSelf = request.forSelf(),
      .dataBase64 = crypto::SecretBytes(crypto::textBytes(data)),
      .proofBase64 = std::move(proof),
      .requestId = requestId});
  // Several operations can be in flight and all are answered by the same event type, so the
  // request id is what pairs an answer with its question. The predicate holds its own copy of the
  // id.
  Future<std::shared_ptr<const worker::Brc100KeyOperationEvent>> asking =
      wallet_->request<worker::Brc100KeyOperationEvent>(
          command, [requestId](const worker::Brc100KeyOperationEvent& e) { return e.requestId == requestId; });
  const std::shared_ptr<const worker::Brc100KeyOperationEvent> answer = co_await asking;
  const std::string failed = operation + " failed";
  // This has to come before the fields are read. A refusal that also names no identity key would
  // otherwise be reported as a missing key, and the wallet's own reason would be lost.
  accepted<Brc100KeyOpsException>(*answer, {.context = failed,
                                            .unnamed = "the wallet gave no reason",
                                            .emptyIsUnnamed = false,
                                            .code = ErrorCode::identityKeyFailed,
                                            .classify = false});
  if (!answer->identityKey) {
    throw Brc100KeyOpsException(failed + ": the answer names no identity key", ErrorCode::identityKeyFailed);
  }
  // `publicKey` and `valid` are handed on as optionals, so a caller can tell "not answered" from a
  // real value.
  wallet::Brc100KeyResult result{.identityKey = *answer->identityKey, .publicKey = answer->publicKey};
  result.valid = answer->valid;
  // Absent bytes are no error at this level, since a signature check has none to return;
  // `keyOpsBytesOf` rejects them for the operations that need them.
  if (answer->bytesBase64) {
    try {
      // The text arrives as raw bytes, so it is viewed as characters in place and decoded without
      // an intermediate string.
      result.bytes = base64Decode(std::string_view(reinterpret_cast<const char*>(answer->bytesBase64->data()),
                                                   answer->bytesBase64->size()));
    } catch (const FormatError&) {
      // The offset of the fault only: the text may be a plaintext.
      throw Brc100KeyOpsException(operation + " failed: the wallet's bytes are not base64", ErrorCode::identityKeyFailed);
    }
  }
  co_return result;
}

}  // namespace qm::app
