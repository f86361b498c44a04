// Raw transactions from outside (peers, services, packages): parsing any bytes
// ends in a transaction or a FormatError, within memory bounded by the input,
// and a parsed transaction serialises to exactly the bytes it was read from.

#include <cstddef>
#include <cstdint>

#include "platform/bitcoin/templates.h"
#include "platform/bitcoin/transaction.h"
#include "platform/log/errors.h"
#include "testing/fuzz_check.h"

namespace {

using qm::bsv::Bytes;
using qm::bsv::ByteView;
using qm::bsv::Transaction;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);

  // A transaction at the start of a larger buffer, as packages hold them.
  std::size_t consumed = 0;
  Transaction prefix;
  try {
    prefix = Transaction::parse(bytes, 0, &consumed);
  } catch (const qm::FormatError& e) {
    QM_FUZZ_CHECK(!e.offset() || *e.offset() <= size);
    try {
      (void)Transaction::fromBytes(bytes);
      QM_FUZZ_CHECK(false);
    } catch (const qm::FormatError&) {
    }
    return 0;
  }
  QM_FUZZ_CHECK(consumed <= size);
  const Bytes written = prefix.serialize();
  QM_FUZZ_CHECK(written == Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(consumed)));
  QM_FUZZ_CHECK(prefix.serializedSize() == consumed);
  QM_FUZZ_CHECK(Transaction::fromBytes(written) == prefix);

  // The whole input as one transaction.
  try {
    const Transaction whole = Transaction::fromBytes(bytes);
    QM_FUZZ_CHECK(consumed == size && whole == prefix);
  } catch (const qm::FormatError&) {
    QM_FUZZ_CHECK(consumed < size);
  }

  (void)prefix.txid();
  try {
    (void)prefix.totalOutputSatoshis();
  } catch (const qm::RangeError&) {
  }
  // What the wallet asks of the scripts it receives.
  for (const auto& output : prefix.outputs) {
    (void)qm::bsv::classify(output.lockingScript);
    (void)qm::bsv::opReturnData(output.lockingScript);
  }
  for (const auto& input : prefix.inputs) (void)input.unlockingScript.toAsm();
  return 0;
}
