// Answers of an ARC transaction processor, as the service reads the bodies it
// receives: the JSON text through the submission, status and policy readers.
// Each ends in its answer or in the reader's typed error (TypeError for the
// two transaction answers, ArcException for the policy), never another
// exception. A status answer that reads is also a submission answer with the
// same fields, but for the competing txids (a single text is a list only in
// a status answer); the status's wire text names the status it was read as;
// the stored status it maps to is computed without failing; a policy that
// reads has a fee of at least 0 satoshis over at least 1 byte, whose fee for
// any size can be computed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "testing/fuzz_check.h"
#include "wallet/chain/arc_service.h"
#include "wallet/chain/arc_status_mapping.h"

namespace {

using namespace qm::wallet;

void checkFields(const ArcAnswerFields& answer) {
  QM_FUZZ_CHECK(arcTransactionStatusFromWire(answer.statusText()) == answer.txStatus);
  (void)storedStatusForArc(answer.txStatus, false);
  (void)storedStatusForArc(answer.txStatus, true);
  if (const auto path = answer.merklePathHex()) QM_FUZZ_CHECK(!path->empty() && answer.merklePath->size() == 1);
}

bool sameExceptCompeting(const ArcAnswerFields& a, const ArcAnswerFields& b) {
  return a.txid == b.txid && a.txStatus == b.txStatus && a.reason == b.reason && a.blockHeight == b.blockHeight &&
         a.blockHash == b.blockHash && a.merklePath == b.merklePath;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::Value json;
  try {
    json = qm::jsonDecode(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const qm::FormatError&) {
    return 0;
  }

  std::optional<ArcSubmitResponse> submitted;
  try {
    submitted = ArcSubmitResponse::fromJson(json);
    checkFields(*submitted);
  } catch (const qm::TypeError&) {
  }

  try {
    const ArcTransactionResponse status = ArcTransactionResponse::fromJson(json);
    checkFields(status);
    QM_FUZZ_CHECK(submitted.has_value());
    QM_FUZZ_CHECK(sameExceptCompeting(*submitted, status));
    if (submitted->competingTxids) QM_FUZZ_CHECK(submitted->competingTxids == status.competingTxids);
    const ArcSubmitResponse copied = ArcSubmitResponse::fromStatus(status);
    QM_FUZZ_CHECK(sameExceptCompeting(copied, status) && copied.competingTxids == status.competingTxids);
  } catch (const qm::TypeError&) {
  }

  try {
    const ArcPolicyResponse policy = ArcPolicyResponse::fromJson(json);
    QM_FUZZ_CHECK(policy.miningFee.satoshis >= 0 && policy.miningFee.bytes >= 1);
    (void)policy.miningFee.feeFor(0);
    (void)policy.miningFee.feeFor(250);
    (void)policy.miningFee.feeFor(INT64_MAX);
  } catch (const ArcException&) {
  }
  return 0;
}
