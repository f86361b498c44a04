#pragma once

// Payment packages for the ViruDuz tests and benchmark: a proven parent with
// two outputs and a subject spending both (two inputs) into the payee's
// P2PKH output and a change output.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/transaction.h"
#include "platform/crypto/hash.h"
#include "wallet/model/beef.h"
#include "wallet/model/brc95.h"
#include "wallet/model/bump.h"

namespace qm::app::test {

struct PaymentPackage {
  std::string address;             // the payee's P2PKH address (test network)
  std::string txid;                // the subject's txid
  std::vector<std::uint8_t> beef;  // the plain package
  std::vector<std::uint8_t> atomic;
};

inline bsv::Address testAddress(std::uint8_t seed) {
  bsv::Hash160 hash{};
  for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<std::uint8_t>(seed + i);
  return bsv::Address::p2pkh(hash, bsv::Network::testnet);
}

// `paid` satoshis to `address` at `payeeOutput` (0 or 1), change at the
// other.
inline PaymentPackage paymentPackageTo(const bsv::Address& address, std::uint64_t paid, std::uint8_t seed,
                                       std::size_t payeeOutput, std::uint8_t tag);

// `paid` satoshis to the address of `seed` at output `payeeOutput` (0 or 1),
// change at the other.
inline PaymentPackage paymentPackage(std::uint64_t paid, std::uint8_t seed = 7, std::size_t payeeOutput = 0,
                                     std::uint8_t tag = 0) {
  return paymentPackageTo(testAddress(seed), paid, seed, payeeOutput, tag);
}

inline PaymentPackage paymentPackageTo(const bsv::Address& address, std::uint64_t paid, std::uint8_t seed,
                                       std::size_t payeeOutput, std::uint8_t tag) {
  const std::uint8_t seedBytes[2] = {seed, tag};
  bsv::Transaction parent;
  parent.inputs.push_back(bsv::TxInput{bsv::OutPoint{crypto::sha256(seedBytes), 0}, bsv::Script(std::vector<std::uint8_t>{0x51}), 0xFFFFFFFF});
  parent.outputs.push_back(bsv::TxOutput{paid + 500, bsv::Script(std::vector<std::uint8_t>{0x51, tag})});
  parent.outputs.push_back(bsv::TxOutput{1000, bsv::Script(std::vector<std::uint8_t>{0x52, tag})});
  bsv::Transaction subject;
  subject.inputs.push_back(bsv::TxInput{bsv::OutPoint{parent.hash(), 0}, bsv::Script(std::vector<std::uint8_t>{0x51}), 0xFFFFFFFF});
  subject.inputs.push_back(bsv::TxInput{bsv::OutPoint{parent.hash(), 1}, bsv::Script(std::vector<std::uint8_t>{0x51}), 0xFFFFFFFF});
  std::vector<bsv::TxOutput> outputs = {bsv::TxOutput{paid, address.lockingScript()},
                                        bsv::TxOutput{1400, bsv::Script(std::vector<std::uint8_t>{0x53, tag})}};
  if (payeeOutput == 1) std::swap(outputs[0], outputs[1]);
  subject.outputs = outputs;

  wallet::BEEF beef;
  beef.bumps = {wallet::BUMP::fromMerklePath(100, 0, {}, parent.hash())};
  beef.transactions = {parent.serialize(), subject.serialize()};
  beef.hasBump = {true, false};
  beef.bumpIndexes = {0};
  PaymentPackage package;
  package.address = address.toString();
  package.txid = subject.txid();
  package.beef = beef.serialize();
  package.atomic = wallet::Brc95::wrap(beef, package.txid);
  return package;
}

}  // namespace qm::app::test
