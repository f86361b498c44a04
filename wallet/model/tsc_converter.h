#pragma once

// Turns a TSC merkle proof fetched from a block explorer into a BUMP, and
// checks that a BUMP looks sound before it is stored or sent. Logs on the
// logger "TscConverter".

#include <string>

#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "wallet/model/bump.h"
#include "wallet/model/merkle_proof_data.h"

namespace qm::wallet {

// A TSC proof that does not make a BUMP. Text form
// "TscConversionException: <message> (txid: <txid>)\nCaused by: <cause>".
class TscConversionException : public Error {
 public:
  TscConversionException(std::string message, std::string txid, BUMPException cause)
      : message_(std::move(message)), txid_(std::move(txid)), cause_(std::move(cause)) {}
  const std::string& message() const { return message_; }
  const std::string& txid() const { return txid_; }
  const BUMPException& cause() const { return cause_; }
  std::string toString() const override;

 private:
  std::string message_;
  std::string txid_;
  BUMPException cause_;
};

class TscConverter {
 public:
  TscConverter();

  // The BUMP of the proof (its block height, index, nodes and txid).
  // TscConversionException when the proof does not make a BUMP; other
  // failures pass.
  BUMP convertToBump(const MerkleProofData& proof) const;

  // True when the BUMP looks sound: a height that is not negative, at least
  // one level, leaves on every level and a 32-byte hash on every leaf that is
  // not a duplicate. The first problem is logged as a warning and gives
  // false. The path is not walked to a root.
  bool validateBump(const BUMP& bump) const;

 private:
  Logger& logger_;
};

}  // namespace qm::wallet
