/*
 * Builds the requests, replies and events of the coordinator and renders them as one line of text.
 * A request settles its id when it is constructed, either given by the caller or drawn from random
 * bytes; a reply carries the id of the request it answers, which is how the two are matched. The
 * field-by-field toString methods pass their values through one template that picks the format by
 * type at compile time and puts placeholders in place of secrets and byte buffers. The
 * constructors move their arguments in and check nothing. The only mutable state outside the
 * objects is a pool of random bytes per thread.
 */
#include "wallet/actors/coordinator_messages.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <type_traits>

#include "platform/crypto/random.h"
#include "platform/value/json.h"

namespace qm::wallet::coordinator {

namespace coordinator_messages_text {

// Lets text() recognise a vector of whatever element type: the primary template says no and the
// partial specialisation for std::vector says yes.
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
// The same test for std::optional. text() needs it because an optional also has operator-> and
// could otherwise be taken for a pointer.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The text of one field in a text form. Key material is never written.
template <class T>
std::string text(const T& v) {
  // The branches are tried from top to bottom and the first match wins, so exact types stand
  // before the general ones. A new type with special formatting belongs above the arithmetic
  // branch.
  if constexpr (std::is_same_v<T, std::string>) {
    return v;
  } else if constexpr (std::is_same_v<T, bool>) {
    // Must come before the arithmetic branch: bool is an arithmetic type too and would be streamed
    // there as 1 or 0.
    return v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, crypto::SecretBytes>) {
    // The placeholder shows neither content nor length. Optionals and vectors recurse into text(),
    // so a SecretBytes inside them ends here as well. A secret held in a std::string does not: it
    // takes the first branch and is printed.
    return "<secret>";
  } else if constexpr (std::is_same_v<T, Bytes>) {
    // Gives the length only, so a five-byte message prints as "<5 bytes>". Standing above the
    // vector branch, it keeps a large buffer from being listed element by element.
    return "<" + std::to_string(v.size()) + " bytes>";
  } else if constexpr (std::is_same_v<T, ValueMap>) {
    // The map is copied into a Value for encoding and written out whole, so whatever is stored in
    // it appears in the text.
    return jsonEncode(Value(v));
  } else if constexpr (std::is_same_v<T, DateTime>) {
    return v.toIso8601String();
  } else if constexpr (std::is_arithmetic_v<T>) {
    // Stream formatting keeps numbers short: 0.5 gives "0.5", where std::to_string would give
    // "0.500000". Floating-point values are cut to six significant digits, and a one-byte integer
    // would come out as a character.
    std::ostringstream out;
    out << v;
    return out.str();
  } else if constexpr (IsOptional<T>::value) {
    // An absent value prints as null. A present string "null" looks the same, so the text form
    // cannot tell these two apart.
    return v ? text(*v) : std::string("null");
  } else if constexpr (IsVector<T>::value) {
    std::string out = "[";
    // The separator goes before each element but the first: 1, 2, 3 becomes "[1, 2, 3]" and an
    // empty vector becomes "[]".
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + text(v[i]);
    return out + "]";
  } else if constexpr (requires { v->toString(); }) {
    // Reached by raw and smart pointers whose target has toString. A null pointer is tested first
    // and prints as null rather than being dereferenced.
    return v ? v->toString() : std::string("null");
  } else if constexpr (requires { v.toString(); }) {
    return v.toString();
  } else {
    // What is left must have a stream operator, or the template does not compile for that type.
    // Scoped enumerations end here, since they are not arithmetic types.
    std::ostringstream out;
    out << v;
    return out.str();
  }
}

}  // namespace coordinator_messages_text

using coordinator_messages_text::text;

// Combines height, networkHeight, synced and peers, the same values that toString prints. A field
// added to the comparison of two statuses need not be added here, but a field left out of the
// comparison must not be hashed, or equal statuses could get different hashes.
std::size_t HeaderSyncStatus::hash() const {
  std::size_t h = std::hash<std::int64_t>()(height);
  // Folds one value into the running hash. The shifts make the result depend on the order, so
  // height 5 of 9 and height 9 of 5 do not simply cancel to the same hash as a plain XOR would.
  // Unsigned overflow wraps and is harmless here.
  const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<std::int64_t>()(networkHeight));
  mix(std::hash<bool>()(synced));
  mix(std::hash<std::int64_t>()(peers));
  return h;
}

// Own height and network height are joined by a slash: height 5, network height 9, not synced and
// 2 peers gives "HeaderSyncStatus(height: 5/9, synced: false, peers: 2)".
std::string HeaderSyncStatus::toString() const {
  return "HeaderSyncStatus(height: " + std::to_string(height) + "/" + std::to_string(networkHeight) +
         ", synced: " + (synced ? "true" : "false") + ", peers: " + std::to_string(peers) + ")";
}

// The lock time is printed as the raw Unix number, not as a date. The amount goes through its own
// toString.
std::string UnfinishedChannel::toString() const {
  return "UnfinishedChannel(" + channelId + ", " + state + ", " + fundingAmountSats.toString() + " sats, lock time " +
         std::to_string(lockTimeUnix) + ")";
}

// Returns "request-" followed by a random UUID of version 4. Each call takes the next 16 bytes of
// the calling thread's pool; as the pool is thread_local, no lock is needed and no two threads
// read the same buffer.
std::string CoordinatorRequest::newRequestId() {
  // Every request makes an id: its randomness is drawn from the secure source
  // in blocks, so that no request pays a system call of its own.
  thread_local std::array<std::uint8_t, 4096> pool;
  // Starting at the full size marks the pool as used up, so the first call on each thread fills it
  // before reading.
  thread_local std::size_t used = pool.size();
  // 4096 bytes serve 256 ids of 16 bytes. After the 256th, used is 4096, the sum 4112 exceeds the
  // size, and the next call refills the pool and starts again at 0.
  if (used + 16 > pool.size()) {
    crypto::secureRandomFill(pool);
    used = 0;
  }
  std::array<std::uint8_t, 16> b;
  std::copy_n(pool.begin() + static_cast<std::ptrdiff_t>(used), 16, b.begin());
  // Moves past the bytes just copied. Without this step the next id on this thread would be
  // identical.
  used += 16;
  // Keeps the low four bits and sets the high four: 0xc7 becomes 0x47. The first digit of the
  // third group is therefore always 4.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  // Keeps the low six bits and sets the top two to 10: 0xff becomes 0xbf. The first digit of the
  // fourth group is therefore 8, 9, a or b.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id = "request-";
  // Eight characters for the prefix and 36 for the UUID, that is 32 hex digits and 4 hyphens, so
  // the string does not grow while it is filled.
  id.reserve(8 + 36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // The hyphens stand before bytes 4, 6, 8 and 10, which gives the usual groups of 8, 4, 4, 4
    // and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    // The high half of the byte goes first, so 0x4b is written "4b". Both indexes lie between 0
    // and 15.
    id.push_back(kDigits[b[i] >> 4]);
    id.push_back(kDigits[b[i] & 0x0f]);
  }
  return id;
}

// An id that is given is taken as it is, even an empty one; only nullopt draws a new one. A caller
// who supplies ids must keep them distinct, since replies are looked up by id.
CoordinatorRequest::CoordinatorRequest(std::optional<std::string> id)
    : requestId(id ? std::move(*id) : newRequestId()) {}

// Prints the id and the error but not the attached event, whose code is available through
// olvaneCode.
std::string CoordinatorFailure::toString() const { return "CoordinatorFailure(" + requestId + ": " + error + ")"; }

// Looks for the code in the attached event. The cast gives null when there is no event or when it
// is not a CoordinatorReply, and the answer is then nullopt, the same as for a reply that carries
// no code.
std::optional<OlvaneErrorCode> CoordinatorFailure::olvaneCode() const {
  const auto* reply = dynamic_cast<const CoordinatorReply*>(event.get());
  return reply ? reply->errorCode() : std::nullopt;
}

// Moves a secret out of an ordinary string. It takes an rvalue reference so that the caller has to
// write std::move and expects the string to be emptied; copies made earlier are not touched.
crypto::SecretBytes secretText(std::string&& t) {
  crypto::SecretBytes secret(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
  // The wipe must follow the copy, which reads the same bytes, and come before clear, which sets
  // the size to 0 and would leave nothing to overwrite.
  crypto::wipe(t.data(), t.size());
  t.clear();
  return secret;
}

// The reverse of secretText. The result is an ordinary string owned by the caller, who can pass it
// back to secretText with std::move once it is no longer needed. The secret itself stays
// unchanged.
std::string revealText(const crypto::SecretBytes& secret) {
  return std::string(reinterpret_cast<const char*>(secret.data()), secret.size());
}

// The message id is made here and not taken from the fields, so two objects built from equal
// fields have different ids. Comparing ids therefore does not reveal a message delivered twice.
P2PMessageReceived::P2PMessageReceived(P2PMessageReceivedFields fields)
    : P2PMessageReceivedFields(std::move(fields)), messageId("p2p-" + crypto::uuidV4()) {}

// Leaves out the payload and gives only the id, the sender and the message type.
std::string P2PMessageReceived::toString() const {
  return "P2PMessageReceived(" + messageId + " from " + senderPeerId + ": " + messageType + ")";
}

// The pattern of the reply constructors: the fields move into their base, then the id is set in
// the body, because requestId is an inherited member and cannot stand in this class's initialiser
// list.
AddressGeneratedEvent::AddressGeneratedEvent(std::optional<std::string> requestId, AddressGeneratedEventFields fields) : AddressGeneratedEventFields(std::move(fields)) {
  // The parameter hides the member of the same name, so this-> is required. Without it the line
  // would move the parameter onto itself and the reply would carry no id.
  this->requestId = std::move(requestId);
}
// The fields are written out by hand here and in the methods like it. A field added to the
// matching Fields type does not show up in the text until it is added to the chain.
std::string AddressGeneratedEvent::toString() const {
  std::ostringstream out;
  // The address is optional: a refused request prints "address: null" next to its error text.
  out << "AddressGeneratedEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", success: " << text(success) << ", address: " << text(address) << ", error: " << text(error) << ")";
  return out.str();
}

AnchorPublicKeyEvent::AnchorPublicKeyEvent(std::optional<std::string> requestId, AnchorPublicKeyEventFields fields) : AnchorPublicKeyEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
// A public key may be shown in full. It is optional, so a wallet that could not issue one prints
// "publicKey: null".
std::string AnchorPublicKeyEvent::toString() const {
  std::ostringstream out;
  out << "AnchorPublicKeyEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", publicKey: " << text(publicKey) << ", success: " << text(success) << ", error: " << text(error) << ")";
  return out.str();
}

AnchorSignedEvent::AnchorSignedEvent(std::optional<std::string> requestId, AnchorSignedEventFields fields) : AnchorSignedEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
// Shows the public key and the signature but not the message that was signed. That can only be
// found, as a length, in the line of the request with the same id.
std::string AnchorSignedEvent::toString() const {
  std::ostringstream out;
  out << "AnchorSignedEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", publicKey: " << text(publicKey) << ", signatureDer: " << text(signatureDer) << ", success: " << text(success) << ", error: " << text(error) << ")";
  return out.str();
}

BEEFSettledEvent::BEEFSettledEvent(std::optional<std::string> requestId, BEEFSettledEventFields fields) : BEEFSettledEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
std::string BEEFSettledEvent::toString() const {
  std::ostringstream out;
  // The three counts and the two lists are stored as delivered. Nothing here checks that
  // failedCount agrees with the length of failedTxids, so whoever fills the fields has to keep
  // them in step.
  out << "BEEFSettledEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", txid: " << text(txid) << ", success: " << text(success) << ", error: " << text(error) << ", submittedCount: " << text(submittedCount) << ", skippedCount: " << text(skippedCount) << ", failedCount: " << text(failedCount) << ", failedTxids: " << text(failedTxids) << ", failureErrors: " << text(failureErrors) << ")";
  return out.str();
}

BEEFValidationResultEvent::BEEFValidationResultEvent(std::optional<std::string> requestId, BEEFValidationResultEventFields fields) : BEEFValidationResultEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
std::string BEEFValidationResultEvent::toString() const {
  std::ostringstream out;
  // valid, broadcasted and awaitingHeader are separate answers and are printed side by side. Read
  // them together: the text does not reduce them to a single outcome.
  out << "BEEFValidationResultEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", invoiceId: " << text(invoiceId) << ", txid: " << text(txid) << ", valid: " << text(valid) << ", error: " << text(error) << ", broadcasted: " << text(broadcasted) << ", networkStatus: " << text(networkStatus) << ", broadcastError: " << text(broadcastError) << ", awaitingHeader: " << text(awaitingHeader) << ", spendableUTXOs: " << text(spendableUTXOs) << ")";
  return out.str();
}

BlockHeadersStoredEvent::BlockHeadersStoredEvent(std::optional<std::string> requestId, BlockHeadersStoredEventFields fields) : BlockHeadersStoredEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
// Has no wallet id to print. The heights are given as a start and an end beside the count, and no
// arithmetic ties the three together here.
std::string BlockHeadersStoredEvent::toString() const {
  std::ostringstream out;
  out << "BlockHeadersStoredEvent(" << "requestId: " << text(requestId) << ", headersStored: " << text(headersStored) << ", startHeight: " << text(startHeight) << ", endHeight: " << text(endHeight) << ", success: " << text(success) << ", error: " << text(error) << ")";
  return out.str();
}

Brc100KeyOperationEvent::Brc100KeyOperationEvent(std::optional<std::string> requestId, Brc100KeyOperationEventFields fields) : Brc100KeyOperationEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
// The result is formatted according to its type, so a change of that type changes this text. If it
// becomes a secret it has to be held as SecretBytes to get the placeholder.
std::string Brc100KeyOperationEvent::toString() const {
  std::ostringstream out;
  out << "Brc100KeyOperationEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", result: " << text(result) << ", success: " << text(success) << ", error: " << text(error) << ")";
  return out.str();
}

ChannelAcceptedEvent::ChannelAcceptedEvent(std::optional<std::string> requestId, ChannelAcceptedEventFields fields) : ChannelAcceptedEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
// The text names the wallet but not the channel. To find the channel in a log, look for the
// request with the same requestId.
std::string ChannelAcceptedEvent::toString() const {
  std::ostringstream out;
  out << "ChannelAcceptedEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", success: " << text(success) << ", error: " << text(error) << ")";
  return out.str();
}

ChannelClosedEvent::ChannelClosedEvent(std::optional<std::string> requestId, ChannelClosedEventFields fields) : ChannelClosedEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
// Carries no success flag and no error in its text, so a line of this type tells which channel was
// concerned and nothing about how the closing went.
std::string ChannelClosedEvent::toString() const {
  std::ostringstream out;
  out << "ChannelClosedEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", channelId: " << text(channelId) << ")";
  return out.str();
}

ChannelExpiredEvent::ChannelExpiredEvent(std::optional<std::string> requestId, ChannelExpiredEventFields fields) : ChannelExpiredEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
// Like the acceptance reply, it gives the wallet and the outcome but no channel id.
std::string ChannelExpiredEvent::toString() const {
  std::ostringstream out;
  out << "ChannelExpiredEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", success: " << text(success) << ", error: " << text(error) << ")";
  return out.str();
}

ChannelOpenResentEvent::ChannelOpenResentEvent(std::optional<std::string> requestId, ChannelOpenResentEventFields fields) : ChannelOpenResentEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
// The same four values as the replies on acceptance and expiry. Only the type name at the start
// tells the lines apart, so it must be kept in step with the class.
std::string ChannelOpenResentEvent::toString() const {
  std::ostringstream out;
  out << "ChannelOpenResentEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", success: " << text(success) << ", error: " << text(error) << ")";
  return out.str();
}

ChannelOpenedEvent::ChannelOpenedEvent(std::optional<std::string> requestId, ChannelOpenedEventFields fields) : ChannelOpenedEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
// Names both the channel and its funding transaction, which makes this the line that links a
// channel id to a txid.
std::string ChannelOpenedEvent::toString() const {
  std::ostringstream out;
  out << "ChannelOpenedEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", channelId: " << text(channelId) << ", fundingTxId: " << text(fundingTxId) << ", fundingAmountSats: " << text(fundingAmountSats) << ")";
  return out.str();
}

ChannelPaymentEvent::ChannelPaymentEvent(std::optional<std::string> requestId, ChannelPaymentEventFields fields) : ChannelPaymentEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
// The new balances are printed as they were handed in. They are not computed from amountSats here,
// so a mistaken balance has to be traced to the sender of the event.
std::string ChannelPaymentEvent::toString() const {
  std::ostringstream out;
  out << "ChannelPaymentEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", channelId: " << text(channelId) << ", amountSats: " << text(amountSats) << ", sequenceNumber: " << text(sequenceNumber) << ", newClientBalanceSats: " << text(newClientBalanceSats) << ", newServerBalanceSats: " << text(newServerBalanceSats) << ")";
  return out.str();
}

ChannelRefundClaimedEvent::ChannelRefundClaimedEvent(std::optional<std::string> requestId, ChannelRefundClaimedEventFields fields) : ChannelRefundClaimedEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
// Gives the txid of the claim but not the channel id. The request that asked for the claim prints
// the channel.
std::string ChannelRefundClaimedEvent::toString() const {
  std::ostringstream out;
  out << "ChannelRefundClaimedEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", txid: " << text(txid) << ", success: " << text(success) << ", error: " << text(error) << ")";
  return out.str();
}

ChannelRejectedEvent::ChannelRejectedEvent(std::optional<std::string> requestId, ChannelRejectedEventFields fields) : ChannelRejectedEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
// Prints the request id alone. The channel and the reason stand in the text of the request, so the
// two lines have to be read together.
std::string ChannelRejectedEvent::toString() const {
  std::ostringstream out;
  out << "ChannelRejectedEvent(" << "requestId: " << text(requestId) << ")";
  return out.str();
}

CoinsLockedEvent::CoinsLockedEvent(std::optional<std::string> requestId, CoinsLockedEventFields fields) : CoinsLockedEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
std::string CoinsLockedEvent::toString() const {
  std::ostringstream out;
  // Carries an errorCode besides the error text. Both are printed as stored, so a code can be
  // present without a text and the other way round.
  out << "CoinsLockedEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", txid: " << text(txid) << ", ownerAddress: " << text(ownerAddress) << ", success: " << text(success) << ", error: " << text(error) << ", errorCode: " << text(errorCode) << ")";
  return out.str();
}

CoinsUnlockedEvent::CoinsUnlockedEvent(std::optional<std::string> requestId, CoinsUnlockedEventFields fields) : CoinsUnlockedEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
std::string CoinsUnlockedEvent::toString() const {
  std::ostringstream out;
  // Has the amount where the locking reply has the owner's address; the rest of the two lines is
  // alike.
  out << "CoinsUnlockedEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", txid: " << text(txid) << ", amount: " << text(amount) << ", success: " << text(success) << ", error: " << text(error) << ", errorCode: " << text(errorCode) << ")";
  return out.str();
}

DeferredPaymentBroadcastEvent::DeferredPaymentBroadcastEvent(std::optional<std::string> requestId, DeferredPaymentBroadcastEventFields fields) : DeferredPaymentBroadcastEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
std::string DeferredPaymentBroadcastEvent::toString() const {
  std::ostringstream out;
  // success, networkStatus, confirmed and willRetry are independent fields. The constructor does
  // not rule out odd combinations, for example confirmed together with willRetry, so the code that
  // fills them must.
  out << "DeferredPaymentBroadcastEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", txid: " << text(txid) << ", success: " << text(success) << ", networkStatus: " << text(networkStatus) << ", confirmed: " << text(confirmed) << ", willRetry: " << text(willRetry) << ", error: " << text(error) << ", errorCode: " << text(errorCode) << ", competingTxids: " << text(competingTxids) << ")";
  return out.str();
}

DeferredPaymentCancelledEvent::DeferredPaymentCancelledEvent(std::optional<std::string> requestId, DeferredPaymentCancelledEventFields fields) : DeferredPaymentCancelledEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
std::string DeferredPaymentCancelledEvent::toString() const {
  std::ostringstream out;
  // Includes the network status along with the outcome, so that a refusal can be understood from
  // this line alone.
  out << "DeferredPaymentCancelledEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", txid: " << text(txid) << ", success: " << text(success) << ", networkStatus: " << text(networkStatus) << ", error: " << text(error) << ", errorCode: " << text(errorCode) << ")";
  return out.str();
}

DeferredPaymentReclaimedEvent::DeferredPaymentReclaimedEvent(std::optional<std::string> requestId, DeferredPaymentReclaimedEventFields fields) : DeferredPaymentReclaimedEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
std::string DeferredPaymentReclaimedEvent::toString() const {
  std::ostringstream out;
  // Two transactions appear here: txid for the deferred payment and reclaimTxid for the one that
  // takes the coins back. Swapping them would still compile wherever both have the same type, so
  // set them by name.
  out << "DeferredPaymentReclaimedEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", txid: " << text(txid) << ", reclaimTxid: " << text(reclaimTxid) << ", success: " << text(success) << ", reclaimedSatoshis: " << text(reclaimedSatoshis) << ", fee: " << text(fee) << ", networkStatus: " << text(networkStatus) << ", competingTxids: " << text(competingTxids) << ", error: " << text(error) << ", errorCode: " << text(errorCode) << ")";
  return out.str();
}

DeferredPaymentStatusEvent::DeferredPaymentStatusEvent(std::optional<std::string> requestId, DeferredPaymentStatusEventFields fields) : DeferredPaymentStatusEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
std::string DeferredPaymentStatusEvent::toString() const {
  std::ostringstream out;
  // proofStatus and confirmed are shown next to blockHeight and none is derived from another here.
  out << "DeferredPaymentStatusEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", txid: " << text(txid) << ", success: " << text(success) << ", networkStatus: " << text(networkStatus) << ", blockHeight: " << text(blockHeight) << ", proofStatus: " << text(proofStatus) << ", confirmed: " << text(confirmed) << ", error: " << text(error) << ", errorCode: " << text(errorCode) << ")";
  return out.str();
}

HeaderSyncStatusResponse::HeaderSyncStatusResponse(std::optional<std::string> requestId, HeaderSyncStatusResponseFields fields) : HeaderSyncStatusResponseFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
std::string HeaderSyncStatusResponse::toString() const {
  std::ostringstream out;
  // The status is rendered by its own toString inside this text, so the line contains nested
  // parentheses.
  out << "HeaderSyncStatusResponse(" << "requestId: " << text(requestId) << ", status: " << text(status) << ")";
  return out.str();
}

ImportCompleteEvent::ImportCompleteEvent(std::optional<std::string> requestId, ImportCompleteEventFields fields) : ImportCompleteEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
std::string ImportCompleteEvent::toString() const {
  std::ostringstream out;
  // Lookups and transactions are counted separately, with skipped and failed ones kept apart from
  // transactionCount. walletKept and walletUnknown describe the wallet itself, independently of
  // success, and should be read when an import fails.
  out << "ImportCompleteEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", success: " << text(success) << ", error: " << text(error) << ", errorCode: " << text(errorCode) << ", addressCount: " << text(addressCount) << ", addressesLookedUp: " << text(addressesLookedUp) << ", transactionCount: " << text(transactionCount) << ", transactionsSkipped: " << text(transactionsSkipped) << ", transactionsFailed: " << text(transactionsFailed) << ", missCause: " << text(missCause) << ", historyDeferred: " << text(historyDeferred) << ", walletKept: " << text(walletKept) << ", walletUnknown: " << text(walletUnknown) << ")";
  return out.str();
}

InvoiceCreatedEvent::InvoiceCreatedEvent(std::optional<std::string> requestId, InvoiceCreatedEventFields fields) : InvoiceCreatedEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
std::string InvoiceCreatedEvent::toString() const {
  std::ostringstream out;
  // A DateTime in expiresAt would appear in ISO 8601 form. The description is free text and is
  // written without quotes, so a comma in it looks like the start of another field.
  out << "InvoiceCreatedEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", invoiceId: " << text(invoiceId) << ", addresses: " << text(addresses) << ", amount: " << text(amount) << ", description: " << text(description) << ", expiresAt: " << text(expiresAt) << ", success: " << text(success) << ", error: " << text(error) << ")";
  return out.str();
}

PaymentReadyEvent::PaymentReadyEvent(std::optional<std::string> requestId, PaymentReadyEventFields fields) : PaymentReadyEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
std::string PaymentReadyEvent::toString() const {
  std::ostringstream out;
  // The transaction data in beef is shortened to its length only if it is held as Bytes; a plain
  // string would be written whole. The ids and amounts around it are enough to recognise the
  // payment.
  out << "PaymentReadyEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", invoiceId: " << text(invoiceId) << ", beef: " << text(beef) << ", txid: " << text(txid) << ", amount: " << text(amount) << ", changeAmount: " << text(changeAmount) << ", ancestorCount: " << text(ancestorCount) << ", success: " << text(success) << ", error: " << text(error) << ", errorCode: " << text(errorCode) << ")";
  return out.str();
}

TransactionBroadcastEvent::TransactionBroadcastEvent(std::optional<std::string> requestId, TransactionBroadcastEventFields fields) : TransactionBroadcastEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
std::string TransactionBroadcastEvent::toString() const {
  std::ostringstream out;
  // The short form of a broadcast result: outcome and error text, with neither a network status
  // nor an error code.
  out << "TransactionBroadcastEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", txid: " << text(txid) << ", success: " << text(success) << ", error: " << text(error) << ")";
  return out.str();
}

TransactionExportedEvent::TransactionExportedEvent(std::optional<std::string> requestId, TransactionExportedEventFields fields) : TransactionExportedEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
std::string TransactionExportedEvent::toString() const {
  std::ostringstream out;
  // The derivations are listed one by one if they come as a vector, so the line grows with their
  // number.
  out << "TransactionExportedEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", txid: " << text(txid) << ", success: " << text(success) << ", beef: " << text(beef) << ", type42Derivations: " << text(type42Derivations) << ", error: " << text(error) << ")";
  return out.str();
}

TransactionImportedEvent::TransactionImportedEvent(std::optional<std::string> requestId, TransactionImportedEventFields fields) : TransactionImportedEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
std::string TransactionImportedEvent::toString() const {
  std::ostringstream out;
  // utxosCreated and totalValueReceived tell an import that brought coins from one that was
  // accepted but paid nothing to the wallet. Both are taken over as given.
  out << "TransactionImportedEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", txid: " << text(txid) << ", success: " << text(success) << ", utxosCreated: " << text(utxosCreated) << ", totalValueReceived: " << text(totalValueReceived) << ", error: " << text(error) << ")";
  return out.str();
}

Type42AddressesRecordedEvent::Type42AddressesRecordedEvent(std::optional<std::string> requestId, Type42AddressesRecordedEventFields fields) : Type42AddressesRecordedEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
std::string Type42AddressesRecordedEvent::toString() const {
  std::ostringstream out;
  // Lists the addresses, "[a, b]" for two of them. When a repeated request finds everything
  // recorded before, the list is still complete.
  out << "Type42AddressesRecordedEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", addresses: " << text(addresses) << ", success: " << text(success) << ", error: " << text(error) << ")";
  return out.str();
}

Type42DestinationEvent::Type42DestinationEvent(std::optional<std::string> requestId, Type42DestinationEventFields fields) : Type42DestinationEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
std::string Type42DestinationEvent::toString() const {
  std::ostringstream out;
  // The destination is absent when the wallet refuses or does not answer in time, and then prints
  // as null.
  out << "Type42DestinationEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", destination: " << text(destination) << ", success: " << text(success) << ", error: " << text(error) << ")";
  return out.str();
}

Type42DestinationsRecordedEvent::Type42DestinationsRecordedEvent(std::optional<std::string> requestId, Type42DestinationsRecordedEventFields fields) : Type42DestinationsRecordedEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
std::string Type42DestinationsRecordedEvent::toString() const {
  std::ostringstream out;
  // Unlike the reply for type-42 addresses it also reports what was skipped and which payer keys
  // were used.
  out << "Type42DestinationsRecordedEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", addresses: " << text(addresses) << ", skipped: " << text(skipped) << ", payerKeysUsed: " << text(payerKeysUsed) << ", success: " << text(success) << ", error: " << text(error) << ")";
  return out.str();
}

UnlockFeeQuotedEvent::UnlockFeeQuotedEvent(std::optional<std::string> requestId, UnlockFeeQuotedEventFields fields) : UnlockFeeQuotedEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
std::string UnlockFeeQuotedEvent::toString() const {
  std::ostringstream out;
  // Names no wallet, because the request for the quote does not name one either.
  out << "UnlockFeeQuotedEvent(" << "requestId: " << text(requestId) << ", fee: " << text(fee) << ", success: " << text(success) << ", error: " << text(error) << ", errorCode: " << text(errorCode) << ")";
  return out.str();
}

UTXOSplitCompleteEvent::UTXOSplitCompleteEvent(std::optional<std::string> requestId, UTXOSplitCompleteEventFields fields) : UTXOSplitCompleteEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
std::string UTXOSplitCompleteEvent::toString() const {
  std::ostringstream out;
  // newUtxoCount counts outputs and transactionCount the transactions that made them, so the two
  // usually differ. The fee is the total, not a value per transaction.
  out << "UTXOSplitCompleteEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", transactionCount: " << text(transactionCount) << ", newUtxoCount: " << text(newUtxoCount) << ", totalFeePaid: " << text(totalFeePaid) << ", success: " << text(success) << ", error: " << text(error) << ", errorCode: " << text(errorCode) << ")";
  return out.str();
}

UTXOsReleasedEvent::UTXOsReleasedEvent(std::optional<std::string> requestId, UTXOsReleasedEventFields fields) : UTXOsReleasedEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
std::string UTXOsReleasedEvent::toString() const {
  std::ostringstream out;
  // Does not repeat the reservation id; that is printed by the request.
  out << "UTXOsReleasedEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", success: " << text(success) << ", error: " << text(error) << ")";
  return out.str();
}

WalletCreatedEvent::WalletCreatedEvent(std::optional<std::string> requestId, WalletCreatedEventFields fields) : WalletCreatedEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
std::string WalletCreatedEvent::toString() const {
  std::ostringstream out;
  // Prints walletKept and walletUnknown after the error, as the import reply does, so a failed
  // creation also shows what is known of the wallet.
  out << "WalletCreatedEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", rootAddress: " << text(rootAddress) << ", success: " << text(success) << ", error: " << text(error) << ", walletKept: " << text(walletKept) << ", walletUnknown: " << text(walletUnknown) << ")";
  return out.str();
}

WalletDeletedEvent::WalletDeletedEvent(std::optional<std::string> requestId, WalletDeletedEventFields fields) : WalletDeletedEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
std::string WalletDeletedEvent::toString() const {
  std::ostringstream out;
  // The wallet id is all that identifies what was deleted; the reason is printed by the request
  // only.
  out << "WalletDeletedEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", success: " << text(success) << ", error: " << text(error) << ")";
  return out.str();
}

WalletRenamedEvent::WalletRenamedEvent(std::optional<std::string> requestId, WalletRenamedEventFields fields) : WalletRenamedEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
std::string WalletRenamedEvent::toString() const {
  std::ostringstream out;
  // Does not show the new name. Look at the request with the same id to see it.
  out << "WalletRenamedEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", success: " << text(success) << ", error: " << text(error) << ")";
  return out.str();
}

WatchAddressRegisteredEvent::WatchAddressRegisteredEvent(std::optional<std::string> requestId, WatchAddressRegisteredEventFields fields) : WatchAddressRegisteredEventFields(std::move(fields)) {
  this->requestId = std::move(requestId);
}
std::string WatchAddressRegisteredEvent::toString() const {
  std::ostringstream out;
  // Repeats the address, which a caller with several registrations under way can use to tell the
  // replies apart.
  out << "WatchAddressRegisteredEvent(" << "requestId: " << text(requestId) << ", walletId: " << text(walletId) << ", address: " << text(address) << ", success: " << text(success) << ", error: " << text(error) << ")";
  return out.str();
}

// Passes nullopt for the id, so a caller cannot choose one and must read requestId from the object
// before sending it. The other commands built from fields alone do the same.
AcceptChannelCommand::AcceptChannelCommand(AcceptChannelCommandFields fields) : MessageOf(std::nullopt), AcceptChannelCommandFields(std::move(fields)) {}
std::string AcceptChannelCommand::toString() const {
  std::ostringstream out;
  // The request id is streamed directly here and in the other requests, because a request always
  // has one and holds it as a plain string. The replies need text() for it, as theirs may be
  // absent.
  out << "AcceptChannelCommand(" << "requestId: " << requestId << ", channelId: " << text(channelId) << ", walletId: " << text(walletId) << ", clientPeerId: " << text(clientPeerId) << ", clientPubKey: " << text(clientPubKey) << ", clientAddress: " << text(clientAddress) << ", fundingAmountSats: " << text(fundingAmountSats) << ", lockTimeUnix: " << text(lockTimeUnix) << ")";
  return out.str();
}

// The id comes first and is mandatory. Wrapping it in an engaged optional means that no id is ever
// drawn here, not even for an empty string.
Brc100KeyOperationCommand::Brc100KeyOperationCommand(std::string requestId, Brc100KeyOperationCommandFields fields)
    : MessageOf(std::optional<std::string>(std::move(requestId))), Brc100KeyOperationCommandFields(std::move(fields)) {}
std::string Brc100KeyOperationCommand::toString() const {
  std::ostringstream out;
  // The context shows only as a byte count. A command built without its request can still be
  // printed and sent; the coordinator is the one that refuses it.
  out << "Brc100KeyOperationCommand(" << "requestId: " << requestId << ", walletId: " << text(walletId) << ", anchorContext: " << text(anchorContext) << ", request: " << text(request) << ")";
  return out.str();
}

// The id comes last and may be nullopt, in which case one is drawn. The commands that offer this
// choice share the form.
BroadcastDeferredPaymentCommand::BroadcastDeferredPaymentCommand(BroadcastDeferredPaymentCommandFields fields, std::optional<std::string> requestId)
    : MessageOf(std::move(requestId)), BroadcastDeferredPaymentCommandFields(std::move(fields)) {}
std::string BroadcastDeferredPaymentCommand::toString() const {
  std::ostringstream out;
  out << "BroadcastDeferredPaymentCommand(" << "requestId: " << requestId << ", walletId: " << text(walletId) << ", txid: " << text(txid) << ", source: " << text(source) << ")";
  return out.str();
}

BroadcastTransactionCommand::BroadcastTransactionCommand(BroadcastTransactionCommandFields fields, std::optional<std::string> requestId)
    : MessageOf(std::move(requestId)), BroadcastTransactionCommandFields(std::move(fields)) {}
std::string BroadcastTransactionCommand::toString() const {
  std::ostringstream out;
  // Only Bytes are shortened, so a txHex held as a string is written in full and the line grows
  // with the transaction, two digits for each byte.
  out << "BroadcastTransactionCommand(" << "requestId: " << requestId << ", walletId: " << text(walletId) << ", txHex: " << text(txHex) << ")";
  return out.str();
}

CancelDeferredPaymentCommand::CancelDeferredPaymentCommand(CancelDeferredPaymentCommandFields fields, std::optional<std::string> requestId)
    : MessageOf(std::move(requestId)), CancelDeferredPaymentCommandFields(std::move(fields)) {}
std::string CancelDeferredPaymentCommand::toString() const {
  std::ostringstream out;
  // Adds a reason to the wallet, txid and source that the broadcast and status requests for a
  // deferred payment also print.
  out << "CancelDeferredPaymentCommand(" << "requestId: " << requestId << ", walletId: " << text(walletId) << ", txid: " << text(txid) << ", reason: " << text(reason) << ", source: " << text(source) << ")";
  return out.str();
}

// The fields are taken by value: passing a temporary moves it all the way, while passing a named
// struct copies it and leaves it usable for a second command.
ChannelPayCommand::ChannelPayCommand(ChannelPayCommandFields fields) : MessageOf(std::nullopt), ChannelPayCommandFields(std::move(fields)) {}
std::string ChannelPayCommand::toString() const {
  std::ostringstream out;
  out << "ChannelPayCommand(" << "requestId: " << requestId << ", channelId: " << text(channelId) << ", walletId: " << text(walletId) << ", amountSats: " << text(amountSats) << ", description: " << text(description) << ")";
  return out.str();
}

CheckDeferredPaymentStatusCommand::CheckDeferredPaymentStatusCommand(CheckDeferredPaymentStatusCommandFields fields, std::optional<std::string> requestId)
    : MessageOf(std::move(requestId)), CheckDeferredPaymentStatusCommandFields(std::move(fields)) {}
std::string CheckDeferredPaymentStatusCommand::toString() const {
  std::ostringstream out;
  // Differs from the broadcast request only in its type name, so that name is what tells a query
  // from an action in a log.
  out << "CheckDeferredPaymentStatusCommand(" << "requestId: " << requestId << ", walletId: " << text(walletId) << ", txid: " << text(txid) << ", source: " << text(source) << ")";
  return out.str();
}

ClaimChannelRefundCommand::ClaimChannelRefundCommand(ClaimChannelRefundCommandFields fields, std::optional<std::string> requestId)
    : MessageOf(std::move(requestId)), ClaimChannelRefundCommandFields(std::move(fields)) {}
std::string ClaimChannelRefundCommand::toString() const {
  std::ostringstream out;
  // Names the channel but no wallet. The refund transaction is included and printed like the other
  // hex fields.
  out << "ClaimChannelRefundCommand(" << "requestId: " << requestId << ", channelId: " << text(channelId) << ", refundTxHex: " << text(refundTxHex) << ")";
  return out.str();
}

CloseChannelCommand::CloseChannelCommand(CloseChannelCommandFields fields, std::optional<std::string> requestId)
    : MessageOf(std::move(requestId)), CloseChannelCommandFields(std::move(fields)) {}
std::string CloseChannelCommand::toString() const {
  std::ostringstream out;
  // The reason is printed here but not in the reply, so this line is where to look for why a
  // channel was closed.
  out << "CloseChannelCommand(" << "requestId: " << requestId << ", channelId: " << text(channelId) << ", reason: " << text(reason) << ")";
  return out.str();
}

CreateInvoiceCommand::CreateInvoiceCommand(CreateInvoiceCommandFields fields, std::optional<std::string> requestId)
    : MessageOf(std::move(requestId)), CreateInvoiceCommandFields(std::move(fields)) {}
std::string CreateInvoiceCommand::toString() const {
  std::ostringstream out;
  // The lifetime is a number of seconds, whereas the reply carries the resulting expiry. The
  // conversion is not made in this constructor.
  out << "CreateInvoiceCommand(" << "requestId: " << requestId << ", walletId: " << text(walletId) << ", amount: " << text(amount) << ", description: " << text(description) << ", expiresInSeconds: " << text(expiresInSeconds) << ", numberOfAddresses: " << text(numberOfAddresses) << ")";
  return out.str();
}

CreateWalletCommand::CreateWalletCommand(CreateWalletCommandFields fields) : MessageOf(std::nullopt), CreateWalletCommandFields(std::move(fields)) {}
std::string CreateWalletCommand::toString() const {
  std::ostringstream out;
  // Mnemonic, wif and xpriv show the secret placeholder only as long as they are declared as
  // SecretBytes, bare or in an optional. Changing one to std::string would put key material into
  // this text without any compile error.
  out << "CreateWalletCommand(" << "requestId: " << requestId << ", walletId: " << text(walletId) << ", walletName: " << text(walletName) << ", mnemonic: " << text(mnemonic) << ", wif: " << text(wif) << ", xpriv: " << text(xpriv) << ", walletMetadata: " << text(walletMetadata) << ")";
  return out.str();
}

DeleteWalletCommand::DeleteWalletCommand(DeleteWalletCommandFields fields, std::optional<std::string> requestId)
    : MessageOf(std::move(requestId)), DeleteWalletCommandFields(std::move(fields)) {}
std::string DeleteWalletCommand::toString() const {
  std::ostringstream out;
  // An absent optional reason prints as null, while an empty string prints as nothing after the
  // colon.
  out << "DeleteWalletCommand(" << "requestId: " << requestId << ", walletId: " << text(walletId) << ", reason: " << text(reason) << ")";
  return out.str();
}

// Requires an id from the caller, such as "derive-1". It shares its name with a command in the
// enclosing wallet namespace, so code that uses both has to qualify them.
DeriveType42DestinationCommand::DeriveType42DestinationCommand(std::string requestId, DeriveType42DestinationCommandFields fields)
    : MessageOf(std::optional<std::string>(std::move(requestId))), DeriveType42DestinationCommandFields(std::move(fields)) {}
std::string DeriveType42DestinationCommand::toString() const {
  std::ostringstream out;
  // anchorPublicKey and anchorContext are both printed whether set or not, so the line shows which
  // of the two the caller used.
  out << "DeriveType42DestinationCommand(" << "requestId: " << requestId << ", walletId: " << text(walletId) << ", anchorPublicKey: " << text(anchorPublicKey) << ", anchorContext: " << text(anchorContext) << ", invoiceNumber: " << text(invoiceNumber) << ", payerAnchorContext: " << text(payerAnchorContext) << ")";
  return out.str();
}

ExpireChannelCommand::ExpireChannelCommand(ExpireChannelCommandFields fields, std::optional<std::string> requestId)
    : MessageOf(std::move(requestId)), ExpireChannelCommandFields(std::move(fields)) {}
std::string ExpireChannelCommand::toString() const {
  std::ostringstream out;
  // The observer and a settlement or refund txid are shown together with the channel. The wallet
  // is not among them, though the reply does print one.
  out << "ExpireChannelCommand(" << "requestId: " << requestId << ", channelId: " << text(channelId) << ", observedBy: " << text(observedBy) << ", settlementOrRefundTxId: " << text(settlementOrRefundTxId) << ")";
  return out.str();
}

ExportTransactionQuery::ExportTransactionQuery(ExportTransactionQueryFields fields, std::optional<std::string> requestId)
    : MessageOf(std::move(requestId)), ExportTransactionQueryFields(std::move(fields)) {}
std::string ExportTransactionQuery::toString() const {
  std::ostringstream out;
  // requireProof is printed as true or false; it is the one setting here that changes what kind of
  // answer is acceptable.
  out << "ExportTransactionQuery(" << "requestId: " << requestId << ", walletId: " << text(walletId) << ", txid: " << text(txid) << ", requireProof: " << text(requireProof) << ")";
  return out.str();
}

// Sending the same id twice is not neutral: the id of the wallet's own command is made from it, so
// two requests with one id give wallet commands with equal ids.
GenerateAddressCommand::GenerateAddressCommand(GenerateAddressCommandFields fields, std::optional<std::string> requestId)
    : MessageOf(std::move(requestId)), GenerateAddressCommandFields(std::move(fields)) {}
std::string GenerateAddressCommand::toString() const {
  std::ostringstream out;
  out << "GenerateAddressCommand(" << "requestId: " << requestId << ", walletId: " << text(walletId) << ", label: " << text(label) << ")";
  return out.str();
}

// Has nothing to print but its id. The fields argument is kept all the same, so that it is
// constructed like the other requests.
GetHeaderSyncStatusQuery::GetHeaderSyncStatusQuery(GetHeaderSyncStatusQueryFields fields, std::optional<std::string> requestId)
    : MessageOf(std::move(requestId)), GetHeaderSyncStatusQueryFields(std::move(fields)) {}
std::string GetHeaderSyncStatusQuery::toString() const {
  std::ostringstream out;
  out << "GetHeaderSyncStatusQuery(" << "requestId: " << requestId << ")";
  return out.str();
}

ImportTransactionCommand::ImportTransactionCommand(ImportTransactionCommandFields fields) : MessageOf(std::nullopt), ImportTransactionCommandFields(std::move(fields)) {}
std::string ImportTransactionCommand::toString() const {
  std::ostringstream out;
  // The memo and the counterparty are free values written without escaping. The text is meant for
  // reading and cannot be split back into fields reliably.
  out << "ImportTransactionCommand(" << "requestId: " << requestId << ", walletId: " << text(walletId) << ", beef: " << text(beef) << ", fromCounterparty: " << text(fromCounterparty) << ", memo: " << text(memo) << ", type42Derivations: " << text(type42Derivations) << ")";
  return out.str();
}

ImportWalletCommand::ImportWalletCommand(ImportWalletCommandFields fields) : MessageOf(std::nullopt), ImportWalletCommandFields(std::move(fields)) {}
std::string ImportWalletCommand::toString() const {
  std::ostringstream out;
  // xpriv, wif and lockKeyWifs are key material and depend on SecretBytes for the placeholder; a
  // vector of SecretBytes prints one placeholder per key, so the number of keys remains visible.
  // The addresses are listed in full.
  out << "ImportWalletCommand(" << "requestId: " << requestId << ", walletId: " << text(walletId) << ", walletName: " << text(walletName) << ", xpriv: " << text(xpriv) << ", wif: " << text(wif) << ", gapLimit: " << text(gapLimit) << ", networkType: " << text(networkType) << ", resume: " << text(resume) << ", addresses: " << text(addresses) << ", lockKeyWifs: " << text(lockKeyWifs) << ", deferHistory: " << text(deferHistory) << ")";
  return out.str();
}

IssueAnchorKeyCommand::IssueAnchorKeyCommand(IssueAnchorKeyCommandFields fields, std::optional<std::string> requestId)
    : MessageOf(std::move(requestId)), IssueAnchorKeyCommandFields(std::move(fields)) {}
std::string IssueAnchorKeyCommand::toString() const {
  std::ostringstream out;
  // For the context "shop" the text reads "anchorContext: <4 bytes>". Two contexts of equal length
  // therefore look the same in a log.
  out << "IssueAnchorKeyCommand(" << "requestId: " << requestId << ", walletId: " << text(walletId) << ", anchorContext: " << text(anchorContext) << ")";
  return out.str();
}

LockCoinsCommand::LockCoinsCommand(LockCoinsCommandFields fields, std::optional<std::string> requestId)
    : MessageOf(std::move(requestId)), LockCoinsCommandFields(std::move(fields)) {}
std::string LockCoinsCommand::toString() const {
  std::ostringstream out;
  // lockHeight is a block height, not a time, and is printed as the bare number.
  out << "LockCoinsCommand(" << "requestId: " << requestId << ", walletId: " << text(walletId) << ", sats: " << text(sats) << ", lockHeight: " << text(lockHeight) << ")";
  return out.str();
}

OpenChannelCommand::OpenChannelCommand(OpenChannelCommandFields fields) : MessageOf(std::nullopt), OpenChannelCommandFields(std::move(fields)) {}
std::string OpenChannelCommand::toString() const {
  std::ostringstream out;
  // Has a duration in seconds, where the request to accept a channel has an absolute lock time. Do
  // not compare the two numbers directly.
  out << "OpenChannelCommand(" << "requestId: " << requestId << ", walletId: " << text(walletId) << ", serverPeerId: " << text(serverPeerId) << ", fundingAmountSats: " << text(fundingAmountSats) << ", durationSeconds: " << text(durationSeconds) << ", context: " << text(context) << ")";
  return out.str();
}

PayInvoiceCommand::PayInvoiceCommand(PayInvoiceCommandFields fields) : MessageOf(std::nullopt), PayInvoiceCommandFields(std::move(fields)) {}
std::string PayInvoiceCommand::toString() const {
  std::ostringstream out;
  // Both addresses with an amount and outputSpecs can describe the outputs, and all are printed.
  // The constructor does not check that they agree or that at least one is given.
  out << "PayInvoiceCommand(" << "requestId: " << requestId << ", walletId: " << text(walletId) << ", invoiceId: " << text(invoiceId) << ", addresses: " << text(addresses) << ", amount: " << text(amount) << ", outputSpecs: " << text(outputSpecs) << ", counterpartyMarker: " << text(counterpartyMarker) << ", memo: " << text(memo) << ", privacy: " << text(privacy) << ")";
  return out.str();
}

QuoteUnlockFeeCommand::QuoteUnlockFeeCommand(QuoteUnlockFeeCommandFields fields, std::optional<std::string> requestId)
    : MessageOf(std::move(requestId)), QuoteUnlockFeeCommandFields(std::move(fields)) {}
std::string QuoteUnlockFeeCommand::toString() const {
  std::ostringstream out;
  // Needs only the length of the locking script, not the script, which keeps the line short and
  // lets a fee be quoted without naming a coin.
  out << "QuoteUnlockFeeCommand(" << "requestId: " << requestId << ", lockingScriptLength: " << text(lockingScriptLength) << ")";
  return out.str();
}

ReclaimDeferredPaymentCommand::ReclaimDeferredPaymentCommand(ReclaimDeferredPaymentCommandFields fields, std::optional<std::string> requestId)
    : MessageOf(std::move(requestId)), ReclaimDeferredPaymentCommandFields(std::move(fields)) {}
std::string ReclaimDeferredPaymentCommand::toString() const {
  std::ostringstream out;
  // Prints source before reason, while the cancel request prints them the other way round; match
  // on the field names and not on positions.
  out << "ReclaimDeferredPaymentCommand(" << "requestId: " << requestId << ", walletId: " << text(walletId) << ", txid: " << text(txid) << ", source: " << text(source) << ", reason: " << text(reason) << ")";
  return out.str();
}

// Offers no way to set the id, so sending the same derivations again in a new command makes a new
// request with its own reply.
RecordType42AddressesCommand::RecordType42AddressesCommand(RecordType42AddressesCommandFields fields) : MessageOf(std::nullopt), RecordType42AddressesCommandFields(std::move(fields)) {}
std::string RecordType42AddressesCommand::toString() const {
  std::ostringstream out;
  // Each derivation is formatted by text() in turn, so its type needs a toString or a stream
  // operator for this to compile.
  out << "RecordType42AddressesCommand(" << "requestId: " << requestId << ", walletId: " << text(walletId) << ", derivations: " << text(derivations) << ")";
  return out.str();
}

// Accepts a caller's id, in contrast to the request for recording type-42 addresses, although both
// carry a list of derivations.
RecordType42DestinationsCommand::RecordType42DestinationsCommand(RecordType42DestinationsCommandFields fields, std::optional<std::string> requestId)
    : MessageOf(std::move(requestId)), RecordType42DestinationsCommandFields(std::move(fields)) {}
std::string RecordType42DestinationsCommand::toString() const {
  std::ostringstream out;
  out << "RecordType42DestinationsCommand(" << "requestId: " << requestId << ", walletId: " << text(walletId) << ", derivations: " << text(derivations) << ")";
  return out.str();
}

RegisterWatchAddressCommand::RegisterWatchAddressCommand(RegisterWatchAddressCommandFields fields) : MessageOf(std::nullopt), RegisterWatchAddressCommandFields(std::move(fields)) {}
std::string RegisterWatchAddressCommand::toString() const {
  std::ostringstream out;
  // The address and the script type are both stated by the caller. Neither is checked against the
  // other when the command is built.
  out << "RegisterWatchAddressCommand(" << "requestId: " << requestId << ", walletId: " << text(walletId) << ", address: " << text(address) << ", scriptType: " << text(scriptType) << ", label: " << text(label) << ")";
  return out.str();
}

RejectChannelCommand::RejectChannelCommand(RejectChannelCommandFields fields, std::optional<std::string> requestId)
    : MessageOf(std::move(requestId)), RejectChannelCommandFields(std::move(fields)) {}
std::string RejectChannelCommand::toString() const {
  std::ostringstream out;
  // Carries the channel and the reason, which the rejection reply leaves out.
  out << "RejectChannelCommand(" << "requestId: " << requestId << ", channelId: " << text(channelId) << ", reason: " << text(reason) << ")";
  return out.str();
}

ReleaseUTXOsCommand::ReleaseUTXOsCommand(ReleaseUTXOsCommandFields fields, std::optional<std::string> requestId)
    : MessageOf(std::move(requestId)), ReleaseUTXOsCommandFields(std::move(fields)) {}
std::string ReleaseUTXOsCommand::toString() const {
  std::ostringstream out;
  // The reservation is named by its id alone; the text does not list the coins it holds.
  out << "ReleaseUTXOsCommand(" << "requestId: " << requestId << ", walletId: " << text(walletId) << ", reservationId: " << text(reservationId) << ")";
  return out.str();
}

RenameWalletCommand::RenameWalletCommand(RenameWalletCommandFields fields, std::optional<std::string> requestId)
    : MessageOf(std::move(requestId)), RenameWalletCommandFields(std::move(fields)) {}
std::string RenameWalletCommand::toString() const {
  std::ostringstream out;
  // The new name is printed unquoted, so an empty name leaves nothing between "name: " and the
  // closing parenthesis.
  out << "RenameWalletCommand(" << "requestId: " << requestId << ", walletId: " << text(walletId) << ", name: " << text(name) << ")";
  return out.str();
}

SettleBEEFCommand::SettleBEEFCommand(SettleBEEFCommandFields fields, std::optional<std::string> requestId)
    : MessageOf(std::move(requestId)), SettleBEEFCommandFields(std::move(fields)) {}
std::string SettleBEEFCommand::toString() const {
  std::ostringstream out;
  // Takes the transaction data as a field called beefHex, where the validation request has beef.
  // text() goes by the declared type alone, so the two can print differently.
  out << "SettleBEEFCommand(" << "requestId: " << requestId << ", walletId: " << text(walletId) << ", beefHex: " << text(beefHex) << ", txid: " << text(txid) << ")";
  return out.str();
}

// Takes the id before the fields, like the other key operations with a mandatory id. The argument
// order differs from the optional form, and mixing them up does not compile.
SignWithAnchorKeyCommand::SignWithAnchorKeyCommand(std::string requestId, SignWithAnchorKeyCommandFields fields)
    : MessageOf(std::optional<std::string>(std::move(requestId))), SignWithAnchorKeyCommandFields(std::move(fields)) {}
std::string SignWithAnchorKeyCommand::toString() const {
  std::ostringstream out;
  // Context and message show as lengths, so "shop" and "hello" give "<4 bytes>" and "<5 bytes>".
  out << "SignWithAnchorKeyCommand(" << "requestId: " << requestId << ", walletId: " << text(walletId) << ", anchorContext: " << text(anchorContext) << ", message: " << text(message) << ")";
  return out.str();
}

SplitUTXOsCommand::SplitUTXOsCommand(SplitUTXOsCommandFields fields) : MessageOf(std::nullopt), SplitUTXOsCommandFields(std::move(fields)) {}
std::string SplitUTXOsCommand::toString() const {
  std::ostringstream out;
  // Shows all the ways to steer a split, by count, by chosen coins and by part size. Settings that
  // are absent print as null, which helps to see which of them the caller relied on.
  out << "SplitUTXOsCommand(" << "requestId: " << requestId << ", walletId: " << text(walletId) << ", targetUtxoCount: " << text(targetUtxoCount) << ", maxUtxosToSplit: " << text(maxUtxosToSplit) << ", utxoKeys: " << text(utxoKeys) << ", partSats: " << text(partSats) << ", minPartSats: " << text(minPartSats) << ")";
  return out.str();
}

StoreHeadersCommand::StoreHeadersCommand(StoreHeadersCommandFields fields) : MessageOf(std::nullopt), StoreHeadersCommandFields(std::move(fields)) {}
std::string StoreHeadersCommand::toString() const {
  std::ostringstream out;
  // The headers are passed to text() as a whole, so if they are a vector with printable elements
  // the line gets as long as the batch.
  out << "StoreHeadersCommand(" << "requestId: " << requestId << ", headers: " << text(headers) << ", source: " << text(source) << ")";
  return out.str();
}

UnlockCoinsCommand::UnlockCoinsCommand(UnlockCoinsCommandFields fields, std::optional<std::string> requestId)
    : MessageOf(std::move(requestId)), UnlockCoinsCommandFields(std::move(fields)) {}
std::string UnlockCoinsCommand::toString() const {
  std::ostringstream out;
  // One coin is named by its utxoKey, and no amount is given; the amount appears in the reply.
  out << "UnlockCoinsCommand(" << "requestId: " << requestId << ", walletId: " << text(walletId) << ", utxoKey: " << text(utxoKey) << ")";
  return out.str();
}

ValidateBEEFCommand::ValidateBEEFCommand(ValidateBEEFCommandFields fields, std::optional<std::string> requestId)
    : MessageOf(std::move(requestId)), ValidateBEEFCommandFields(std::move(fields)) {}
std::string ValidateBEEFCommand::toString() const {
  std::ostringstream out;
  // Carries the derivations and the memo together with the data to validate, so a single request
  // holds what is needed to record the payment too.
  out << "ValidateBEEFCommand(" << "requestId: " << requestId << ", walletId: " << text(walletId) << ", beef: " << text(beef) << ", invoiceId: " << text(invoiceId) << ", fromCounterparty: " << text(fromCounterparty) << ", type42Derivations: " << text(type42Derivations) << ", memo: " << text(memo) << ")";
  return out.str();
}

std::string ErrorEvent::toString() const {
  std::ostringstream out;
  // Among the events from here on this is the only one that prints a request id, and it puts it
  // last. A stack trace can contain line breaks, so this text may span several lines.
  out << "ErrorEvent(" << "walletId: " << text(walletId) << ", source: " << text(source) << ", error: " << text(error) << ", stackTrace: " << text(stackTrace) << ", requestId: " << text(requestId) << ")";
  return out.str();
}

std::string UTXOSplitStartedEvent::toString() const {
  std::ostringstream out;
  // Gives the number of coins to split and the outputs per coin. The number of outputs aimed at is
  // their product: 3 coins at 10 each make 30.
  out << "UTXOSplitStartedEvent(" << "walletId: " << text(walletId) << ", utxoCount: " << text(utxoCount) << ", targetOutputsPerUtxo: " << text(targetOutputsPerUtxo) << ")";
  return out.str();
}

std::string AncestorProofRequestReceivedEvent::toString() const {
  std::ostringstream out;
  // Prints the peer only. Content carried by the event would have to be logged separately.
  out << "AncestorProofRequestReceivedEvent(" << "peerId: " << text(peerId) << ")";
  return out.str();
}

std::string AncestorProofResponseEvent::toString() const {
  std::ostringstream out;
  out << "AncestorProofResponseEvent(" << "peerId: " << text(peerId) << ")";
  return out.str();
}

std::string P2PMessageToSendEvent::toString() const {
  std::ostringstream out;
  // How the payload appears follows from its type: Bytes would show as a length, a ValueMap as
  // complete JSON.
  out << "P2PMessageToSendEvent(" << "peerId: " << text(peerId) << ", messageType: " << text(messageType) << ", payload: " << text(payload) << ")";
  return out.str();
}

std::string UnfinishedChannelsFoundEvent::toString() const {
  std::ostringstream out;
  // Each channel is rendered by its own toString if the elements provide one, and no channels at
  // all give "channels: []".
  out << "UnfinishedChannelsFoundEvent(" << "channels: " << text(channels) << ")";
  return out.str();
}

std::string ChannelPaymentPendingEvent::toString() const {
  std::ostringstream out;
  out << "ChannelPaymentPendingEvent(" << "channelId: " << text(channelId) << ")";
  return out.str();
}

std::string ChannelRequestReceivedEvent::toString() const {
  std::ostringstream out;
  // The lock time is a Unix number, as in the request that accepts the channel, so the two lines
  // can be compared directly.
  out << "ChannelRequestReceivedEvent(" << "channelId: " << text(channelId) << ", clientPeerId: " << text(clientPeerId) << ", clientPubKey: " << text(clientPubKey) << ", clientAddress: " << text(clientAddress) << ", fundingAmountSats: " << text(fundingAmountSats) << ", lockTimeUnix: " << text(lockTimeUnix) << ", context: " << text(context) << ")";
  return out.str();
}

std::string HeaderSyncStatusEvent::toString() const {
  std::ostringstream out;
  // Wraps the status like the reply to the query does, but without a request id, since this event
  // is not addressed to a particular request.
  out << "HeaderSyncStatusEvent(" << "status: " << text(status) << ")";
  return out.str();
}

std::string BroadcastFailureEvent::toString() const {
  std::ostringstream out;
  // Identifies the transaction only. The wallet it belongs to has to be found through the txid.
  out << "BroadcastFailureEvent(" << "txid: " << text(txid) << ", error: " << text(error) << ")";
  return out.str();
}

std::string SPVValidationResultEvent::toString() const {
  std::ostringstream out;
  // Says whether validation passed but gives no reason when valid is false.
  out << "SPVValidationResultEvent(" << "txid: " << text(txid) << ", valid: " << text(valid) << ")";
  return out.str();
}

std::string PaymentAcceptedEvent::toString() const {
  std::ostringstream out;
  out << "PaymentAcceptedEvent(" << "walletId: " << text(walletId) << ", invoiceId: " << text(invoiceId) << ", txid: " << text(txid) << ", networkStatus: " << text(networkStatus) << ")";
  return out.str();
}

std::string InvoicePaidEvent::toString() const {
  std::ostringstream out;
  // Links the wallet to the invoice without a txid. The acceptance event for a payment prints both
  // the invoice and the txid and can serve to connect them.
  out << "InvoicePaidEvent(" << "walletId: " << text(walletId) << ", invoiceId: " << text(invoiceId) << ")";
  return out.str();
}

std::string TransactionConfirmedEvent::toString() const {
  std::ostringstream out;
  out << "TransactionConfirmedEvent(" << "walletId: " << text(walletId) << ", txid: " << text(txid) << ", blockHeight: " << text(blockHeight) << ")";
  return out.str();
}

std::string TransactionConfirmationRevertedEvent::toString() const {
  std::ostringstream out;
  // Gives the block hash besides the height, which the confirmation event does not. At a
  // reorganisation two blocks can share a height, and only the hash tells which one is meant.
  out << "TransactionConfirmationRevertedEvent(" << "walletId: " << text(walletId) << ", txid: " << text(txid) << ", blockHeight: " << text(blockHeight) << ", blockHash: " << text(blockHash) << ", reason: " << text(reason) << ")";
  return out.str();
}

std::string BalanceUpdatedEvent::toString() const {
  std::ostringstream out;
  // The total is printed as stored and not added up from the parts here, so the text also shows a
  // total that does not match them.
  out << "BalanceUpdatedEvent(" << "walletId: " << text(walletId) << ", confirmedBalance: " << text(confirmedBalance) << ", unconfirmedBalance: " << text(unconfirmedBalance) << ", totalBalance: " << text(totalBalance) << ", pendingBalance: " << text(pendingBalance) << ", watchOnlyBalance: " << text(watchOnlyBalance) << ", reservedBalance: " << text(reservedBalance) << ")";
  return out.str();
}

std::string ImportTransactionConfirmedEvent::toString() const {
  std::ostringstream out;
  out << "ImportTransactionConfirmedEvent(" << "walletId: " << text(walletId) << ", txid: " << text(txid) << ", success: " << text(success) << ")";
  return out.str();
}

std::string ImportUTXOConfirmedEvent::toString() const {
  std::ostringstream out;
  // A transaction can have many outputs, so a coin is identified by txid and vout together.
  out << "ImportUTXOConfirmedEvent(" << "walletId: " << text(walletId) << ", txid: " << text(txid) << ", vout: " << text(vout) << ", success: " << text(success) << ")";
  return out.str();
}

std::string ImportQueuedEvent::toString() const {
  std::ostringstream out;
  // behindWalletId names the wallet whose import is ahead in the queue, so two wallet ids appear
  // and their order in the line matters.
  out << "ImportQueuedEvent(" << "walletId: " << text(walletId) << ", behindWalletId: " << text(behindWalletId) << ")";
  return out.str();
}

std::string ImportProgressEvent::toString() const {
  std::ostringstream out;
  // Progress is printed with at most six significant digits if it is a floating-point value, for
  // example 0.333333 for a third. The counts beside it are exact and better suited to comparing
  // two steps.
  out << "ImportProgressEvent(" << "walletId: " << text(walletId) << ", phase: " << text(phase) << ", step: " << text(step) << ", progress: " << text(progress) << ", message: " << text(message) << ", addressesFound: " << text(addressesFound) << ", totalAddresses: " << text(totalAddresses) << ", addressesLookedUp: " << text(addressesLookedUp) << ", transactionsProcessed: " << text(transactionsProcessed) << ", totalTransactions: " << text(totalTransactions) << ")";
  return out.str();
}

}  // namespace qm::wallet::coordinator
