#pragma once

// Real keys and transactions of one payment channel for the tests: the two
// parties' keys and addresses, a funding transaction with the 2-of-2
// output, refunds and payments spending it, signatures under any sighash
// type, and a BEEF package carrying the funding.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/sighash.h"
#include "platform/bitcoin/templates.h"
#include "platform/bitcoin/transaction.h"
#include "platform/crypto/ecdsa.h"
#include "wallet/core/payment_channel_builder.h"
#include "wallet/model/beef.h"

namespace qm::wallet::testing {

struct ChannelParty {
  bsv::PrivateKey key;
  bsv::PublicKey publicKey;
  std::string publicKeyHex;
  std::string address;

  static ChannelParty of(const std::string& privateKeyHex) {
    bsv::PrivateKey key = bsv::PrivateKey::fromHex(privateKeyHex);
    bsv::PublicKey pub = key.publicKey();
    return {key, pub, pub.toHex(), bsv::Address::fromPublicKey(pub, bsv::Network::mainnet).toString()};
  }
  bsv::Script lockingScript() const { return bsv::Address::fromString(address).lockingScript(); }
};

struct ChannelFixture {
  ChannelParty client = ChannelParty::of("11" + std::string(62, '1'));
  ChannelParty server = ChannelParty::of("22" + std::string(62, '2'));
  ChannelParty stranger = ChannelParty::of("33" + std::string(62, '3'));
  std::int64_t fundingAmount = 100'000;

  bsv::Script multisig() const {
    return PaymentChannelBuilder::buildMultisigRedeemScript(client.publicKey, server.publicKey);
  }

  // One foreign input; output 0 the 2-of-2 of `amount`, output 1 change.
  bsv::Transaction funding(std::int64_t amount) const {
    bsv::Transaction tx;
    tx.inputs.push_back({.prevout = {.txid = bsv::Hash256{7}, .index = 3}, .unlockingScript = bsv::Script(), .sequence = bsv::kFinalSequence});
    tx.outputs.push_back({.satoshis = static_cast<std::uint64_t>(amount), .lockingScript = multisig()});
    tx.outputs.push_back({.satoshis = 5'000, .lockingScript = client.lockingScript()});
    return tx;
  }
  bsv::Transaction funding() const { return funding(fundingAmount); }

  // Spends output `index` of `funding`, paying the outputs given.
  static bsv::Transaction spending(const bsv::Transaction& funding, std::uint32_t index,
                                   std::vector<bsv::TxOutput> outputs, std::uint32_t lockTime = 0,
                                   std::uint32_t sequence = bsv::kFinalSequence) {
    bsv::Transaction tx;
    tx.inputs.push_back({.prevout = {.txid = funding.hash(), .index = index}, .unlockingScript = bsv::Script(), .sequence = sequence});
    tx.outputs = std::move(outputs);
    tx.lockTime = lockTime;
    return tx;
  }
  bsv::Transaction refund(const bsv::Transaction& funding, std::uint32_t lockTime, std::uint32_t sequence = 0) const {
    return spending(funding, 0, {{.satoshis = static_cast<std::uint64_t>(fundingAmount - 500), .lockingScript = client.lockingScript()}},
                    lockTime, sequence);
  }
  // A payment leaving the server `toServer` and the client `toClient`.
  bsv::Transaction payment(const bsv::Transaction& funding, std::int64_t toServer, std::int64_t toClient) const {
    std::vector<bsv::TxOutput> outputs;
    if (toServer > 0) outputs.push_back({.satoshis = static_cast<std::uint64_t>(toServer), .lockingScript = server.lockingScript()});
    if (toClient > 0) outputs.push_back({.satoshis = static_cast<std::uint64_t>(toClient), .lockingScript = client.lockingScript()});
    return spending(funding, 0, std::move(outputs));
  }

  // The signature (DER and the type byte, hex) of `party` on input 0 of `tx`
  // spending the funding output, under `type`.
  std::string sign(const ChannelParty& party, const bsv::Transaction& tx, std::uint32_t type = 0x41) const {
    const bsv::Hash256 digest =
        bsv::signatureHash(tx, 0, multisig(), static_cast<std::uint64_t>(fundingAmount), type);
    const auto signature = crypto::ecdsaSign(party.key, digest);
    return bsv::toHex(bsv::signatureWithHashType(signature, type));
  }

  // A BEEF package holding only `tx`, unproven.
  static std::string beefOf(const bsv::Transaction& tx) {
    return bsv::toHex(BEEF::create({}, {tx.serialize()}, {false}, {}).serialize());
  }
};

}  // namespace qm::wallet::testing
