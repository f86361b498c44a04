/*
 * Converts between packages of transactions and the atomic form that puts a prefix and a subject
 * txid in front of them. Reading peels off the prefix if there is one, hands the rest to the
 * version-1 or version-2 reader, and then looks the subject up in the result. Writing indexes the
 * transactions by txid, walks from the subject to its ancestors, and refuses a package with
 * anything left over before it lays out the bytes.
 */
#include "wallet/model/brc95.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <unordered_set>

#include "platform/bitcoin/transaction.h"
#include "platform/value/hex.h"
#include "wallet/model/text_helpers.h"

namespace qm::wallet {
namespace {

constexpr std::uint8_t kAtomicPrefix[4] = {0x01, 0x01, 0x01, 0x01};
constexpr std::uint8_t kVersion2[4] = {0x02, 0x00, 0xBE, 0xEF};
constexpr std::size_t kSubjectEnd = 4 + 32;
// A format byte, then at least version, two empty counts and the lock time.
constexpr std::size_t kMinV2EntrySize = 1 + 4 + 1 + 1 + 4;

bool startsWith(ByteView bytes, const std::uint8_t (&prefix)[4]) {
  return bytes.size() >= 4 && std::equal(prefix, prefix + 4, bytes.begin());
}

BEEF readVersion2Body(ByteView bytes) {
  // Starts past the four version bytes but keeps the whole input, so positions in error messages
  // count from the start of the package.
  bsv::ByteReader r(bytes, 4);
  std::vector<BUMP> bumps;
  const std::size_t bumpCount = r.readCount(kMinBumpSize, "BUMP count", false);
  bumps.reserve(bumpCount);
  for (std::size_t i = 0; i < bumpCount; ++i) bumps.push_back(BUMP::parse(r));
  const std::size_t txCount = r.readCount(kMinV2EntrySize, "transaction count", false);
  std::vector<Bytes> transactions;
  std::vector<bool> hasBump;
  std::vector<std::uint64_t> bumpIndexes;
  transactions.reserve(txCount);
  hasBump.reserve(txCount);
  for (std::size_t i = 0; i < txCount; ++i) {
    const std::uint8_t format = r.readU8();
    if (format == 1) {
      const std::uint64_t index = r.readVarInt(false);
      if (index >= bumpCount) {
        throw BEEFException("Invalid BUMP index " + std::to_string(index) + " for tx " + std::to_string(i) +
                            ": exceeds number of BUMPs");
      }
      // Only proven transactions add an entry, so the k-th index belongs to the k-th true flag in
      // hasBump, not to transaction k.
      bumpIndexes.push_back(index);
    } else if (format == 2) {
      throw BEEFException("BEEF V2 transaction " + std::to_string(i) + " is given by txid only: it cannot be verified");
    } else if (format != 0) {
      throw BEEFException("BEEF V2 transaction " + std::to_string(i) + " has unknown format " +
                          std::to_string(format));
    }
    // The entry carries no length, so a parse at the reader's position finds how many bytes the
    // transaction takes; those raw bytes are then copied unchanged.
    std::size_t consumed = 0;
    (void)bsv::Transaction::parse(bytes, r.position(), &consumed);
    transactions.push_back(r.readBytes(consumed));
    hasBump.push_back(format == 1);
  }
  if (!r.atEnd()) {
    throw BEEFException("Invalid BEEF V2: " + std::to_string(r.remaining()) +
                        " trailing byte(s) after the last transaction");
  }
  // Going through bytes puts the rebuilt package under the same parser as version-1 input.
  const BEEF v1 = BEEF::create(std::move(bumps), std::move(transactions), std::move(hasBump), std::move(bumpIndexes));
  return BEEF::parse(v1.serialize());
}

BEEF readVersion2(ByteView bytes) {
  try {
    return readVersion2Body(bytes);
  } catch (const BEEFException&) {
    // This error already has its own message; only errors of other types get the "Malformed BEEF
    // V2" prefix.
    throw;
  } catch (const std::exception& e) {
    throw BEEFException("Malformed BEEF V2: " + errorText(e));
  }
}

BEEF readPackage(ByteView bytes) {
  if (startsWith(bytes, kVersion2)) return readVersion2(bytes);
  return BEEF::parse(bytes);
}

}  // namespace

Brc95::ReadResult Brc95::read(ByteView bytes) {
  if (!startsWith(bytes, kAtomicPrefix)) return ReadResult{readPackage(bytes), std::nullopt};
  // The prefix takes 4 bytes and the txid 32: an input of 35 bytes is refused here, while one of
  // 36 passes an empty package to the reader.
  if (bytes.size() < kSubjectEnd) throw BEEFException("Atomic BEEF is too short to name its subject");
  const std::string subject = hex_utils::internalToDisplay(bytes.subspan(4, 32));
  BEEF beef = readPackage(bytes.subspan(kSubjectEnd));
  if (!beef.findTransactionByTxid(hexDecode(subject))) {
    throw BEEFException("Atomic BEEF subject " + subject + " is not among its transactions");
  }
  return ReadResult{std::move(beef), subject};
}

Bytes Brc95::wrap(const BEEF& beef, std::string_view subjectTxid) {
  const std::string subject = lowerCase(subjectTxid);
  std::vector<std::string> txids;
  std::unordered_map<std::string, bsv::Transaction> byTxid;
  txids.reserve(beef.transactions.size());
  for (const Bytes& raw : beef.transactions) {
    txids.push_back(hexEncode(beef.calculateTxid(raw)));
    try {
      byTxid.insert_or_assign(txids.back(), bsv::Transaction::parse(raw));
    } catch (const std::exception& e) {
      throw BEEFException("Malformed BEEF: " + errorText(e));
    }
  }
  // Also stops a subject that is not hex, since no computed txid equals it; the conversion to
  // internal order below relies on this.
  if (!byTxid.contains(subject)) throw BEEFException("The BEEF does not hold the subject " + subject);
  // Equal txids share one map entry, so fewer entries than transactions means a repeat.
  if (byTxid.size() != beef.transactions.size()) throw BEEFException("The BEEF holds a transaction twice");

  // A proven transaction is needed when the subject reaches it; its own
  // ancestors are not.
  std::unordered_set<std::string> needed;
  std::vector<std::string> stack{subject};
  while (!stack.empty()) {
    std::string txid = std::move(stack.back());
    stack.pop_back();
    // An ancestor reached by two paths is expanded once.
    if (!needed.insert(txid).second) continue;
    if (beef.carriesProofOf(txid)) continue;
    for (const bsv::TxInput& input : byTxid.at(txid).inputs) {
      std::string parent = input.prevout.txidHex();
      // Only held txids are pushed, which is why at() above cannot miss; an input from outside the
      // package is passed over.
      if (byTxid.contains(parent)) stack.push_back(std::move(parent));
    }
  }
  std::string extras;
  // Runs over the list rather than the map, so the message names the extras in package order.
  for (const std::string& txid : txids) {
    if (needed.contains(txid)) continue;
    if (!extras.empty()) extras += ", ";
    extras += txid;
  }
  if (!extras.empty()) throw BEEFException("The BEEF holds transactions the subject does not depend on: " + extras);

  const Bytes package = beef.serialize();
  const Bytes subjectInternal = hex_utils::displayToInternal(subject);
  Bytes out(kSubjectEnd + package.size());
  std::copy(kAtomicPrefix, kAtomicPrefix + 4, out.begin());
  std::copy(subjectInternal.begin(), subjectInternal.end(), out.begin() + 4);
  std::copy(package.begin(), package.end(), out.begin() + kSubjectEnd);
  return out;
}

}  // namespace qm::wallet
