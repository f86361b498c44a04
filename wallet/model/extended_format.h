#pragma once

// The Extended Format of a transaction: after the version, the marker
// 00 00 00 00 00 EF, and every input also carries the amount and locking
// script of the output it spends, so that a transaction processor can check
// it without looking up the parents. Only written.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/bitcoin/bytes.h"

namespace qm::wallet {

class ExtendedFormat {
 public:
  // The Extended Format of `rawTransaction`, the spent outputs taken from
  // `parents` (lower-case display-order hex txid to the parent's raw bytes).
  // None when a parent is missing, hashes to another txid or lacks the spent
  // output. BEEFException "Malformed transaction: <cause>" for a transaction
  // that cannot be read, and "Invalid transaction: <n> trailing byte(s) after
  // its lock time" for one followed by bytes that are not part of it.
  static std::optional<bsv::Bytes> encode(bsv::ByteView rawTransaction, const std::map<std::string, bsv::Bytes>& parents);

  // The txids (lower-case display-order hex) of the outputs the inputs spend,
  // in input order, repeats kept. FormatError for bytes that cannot be read.
  static std::vector<std::string> spentTxids(bsv::ByteView rawTransaction);
};

}  // namespace qm::wallet
