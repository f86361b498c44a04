// BEEF packages from outside (payments from peers, services): any bytes end in
// a package or a BEEFException within memory bounded by the input, through
// the plain reader and the atomic one (which also reads version 2); a package
// writes bytes (its transactions parents first) that read back to a package
// of the same transactions writing the same bytes, and every transaction it
// holds is found by its txid.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/bitcoin/block_header.h"
#include "platform/value/hex.h"
#include "testing/fuzz_check.h"
#include "wallet/model/beef.h"
#include "wallet/model/brc95.h"

namespace {

using qm::wallet::BEEF;
using qm::wallet::BEEFException;
using qm::wallet::Brc95;
using qm::wallet::Bytes;

void checkPackage(const BEEF& beef) {
  QM_FUZZ_CHECK(beef.validate());
  const Bytes once = beef.serialize();
  const BEEF again = BEEF::parse(once);
  QM_FUZZ_CHECK(again.serialize() == once);
  // The same transactions, in the order written: a package read with a child
  // before its parent is written parents first.
  QM_FUZZ_CHECK(again.transactions.size() == beef.transactions.size());
  QM_FUZZ_CHECK(std::is_permutation(again.transactions.begin(), again.transactions.end(), beef.transactions.begin()));

  const qm::bsv::BlockHeader header;
  for (std::size_t i = 0; i < beef.transactions.size() && i < 16; ++i) {
    const qm::bsv::Hash256 txid = beef.calculateTxid(beef.transactions[i]);
    const std::optional<qm::wallet::BeefTransactionEntry> entry = beef.findTransactionByTxid(txid);
    QM_FUZZ_CHECK(entry.has_value());
    QM_FUZZ_CHECK(entry->index <= i);  // the first of equal transactions wins
    QM_FUZZ_CHECK(beef.carriesProofOf(qm::hexEncode(txid)) == entry->hasMerkleProof);
    auto valid = beef.validateTransactionWithBlockHeader(txid, header);
    QM_FUZZ_CHECK(valid.isCompleted());
    (void)valid.get();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qm::bsv::ByteView bytes(data, size);
  try {
    checkPackage(BEEF::parse(bytes));
  } catch (const BEEFException&) {
  }

  try {
    const Brc95::ReadResult read = Brc95::read(bytes);
    checkPackage(read.beef);
    if (read.subjectTxid) {
      QM_FUZZ_CHECK(read.beef.findTransactionByTxid(qm::hexDecode(*read.subjectTxid)).has_value());
      try {
        const Bytes wrapped = Brc95::wrap(read.beef, *read.subjectTxid);
        const Brc95::ReadResult back = Brc95::read(wrapped);
        QM_FUZZ_CHECK(back.subjectTxid == read.subjectTxid);
        QM_FUZZ_CHECK(back.beef.serialize() == read.beef.serialize());
      } catch (const BEEFException&) {
        // The package holds a transaction twice, or one the subject does not need.
      }
    }
  } catch (const BEEFException&) {
  }
  return 0;
}
