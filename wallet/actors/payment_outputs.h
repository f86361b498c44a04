#pragma once

// The outputs, change and unsigned transaction of an invoice payment.
//
// A payment pays its outputs in the request's order: the output
// specifications when it has any (one output per specification, or one per
// data chunk for a data specification with separate outputs), otherwise one
// P2PKH output per address with the amount split evenly (the last address
// also gets the remainder). Every output has a label that names its
// recipient in the wallet's records.
//
// Change is whatever the chosen coins leave after the outputs and the fee.
// Any positive change, even one satoshi, becomes an output: there is no dust
// threshold on change. One change output goes first, before the payments;
// several change parts (a privacy option) go after them, in the split's
// order. The transaction's fee is exactly the fee given, never recomputed.
//
// Everything here is plain computation: no actor, no storage.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/bitcoin/network.h"
#include "platform/bitcoin/script.h"
#include "platform/bitcoin/transaction.h"
#include "platform/crypto/random.h"
#include "platform/log/datetime.h"
#include "platform/value/bigint.h"
#include "wallet/model/bitcoin_transaction.h"
#include "wallet/model/bitcoin_utxo.h"
#include "wallet/model/fee_rate.h"
#include "wallet/model/invoice_output_spec.h"
#include "wallet/model/payment_privacy.h"

namespace qm::wallet {

class PayInvoiceMessage;

// One output to create.
struct PaymentOutput {
  bsv::Script lock;
  BigInt amount;      // 0 for data outputs
  std::string label;  // the recipient in the wallet's records
};

// The payment outputs of `request` on `network`, in order. ArgumentError "A
// payment needs at least one output: the invoice has no addresses and no
// outputs" without either; OlvaneArgumentError (see p2pkhTo) for a payee
// address that is malformed or of the other network; ArgumentError for a
// plugin output whose plugin gives no lock, a multisig key that is not hex,
// or a HODLocker whose owner address does not parse.
std::vector<PaymentOutput> paymentOutputs(const PayInvoiceMessage& request, bsv::Network network);

// The P2PKH lock of `address`. OlvaneArgumentError on "address": "not a
// valid address to pay" (code addressInvalid) when it does not parse; "is a
// testnet address; this wallet is on mainnet" (addressTestnet) or "is a
// mainnet address; this wallet is on testnet" (addressMainnet) when it is of
// the other network.
bsv::Script p2pkhTo(const std::string& address, bsv::Network network);

// The recipients of record: with non-empty specifications one label per
// specification (a data specification counts once, however many outputs it
// makes; a kind without a label of its own is "unknown"), otherwise the
// addresses.
std::vector<std::string> recipientAddresses(const std::optional<std::vector<OutputSpecPtr>>& outputSpecs,
                                            const std::vector<std::string>& addresses);

// The locking-script lengths of the outputs, in order.
std::vector<std::int64_t> outputScriptLengths(const std::vector<PaymentOutput>& outputs);
BigInt outputsTotal(const std::vector<PaymentOutput>& outputs);
BigInt coinsTotal(const std::vector<BitcoinUtxo>& coins);

// Whether the coins leave a positive change after the outputs and the fee.
bool paysChange(const std::vector<BitcoinUtxo>& coins, const std::vector<PaymentOutput>& outputs, const BigInt& fee);

struct ChangeSplit {
  std::vector<BigInt> parts;  // in output order
  BigInt fee;                 // of the transaction that pays them
  bool operator==(const ChangeSplit&) const = default;
};

// The change cut into several parts, or none. Only when maxChangeParts is
// above 1: n parts (maxChangeParts, or with randomChangeParts a draw from 2
// to maxChangeParts); while n > 1 the fee counts n change outputs, and a
// change of at least minChangePartSats * n is cut by the Benford
// distribution and the parts shuffled; otherwise n is lowered by one. None
// when n reaches 1. The parts always sum to the coins' total minus the
// outputs' total minus the split's fee.
std::optional<ChangeSplit> changeParts(const PaymentPrivacy& privacy, const std::vector<BitcoinUtxo>& coins,
                                       const std::vector<PaymentOutput>& outputs, const FeeRate& rate,
                                       crypto::SeededRandom& random);

// The labels of a payment's change addresses: "change:<invoiceId>", then
// "change:<invoiceId>:1", "change:<invoiceId>:2", ...
std::vector<std::string> changeLabels(const std::string& invoiceId, std::int64_t count);

// The built, unsigned payment.
struct BuiltPayment {
  bsv::Transaction transaction;
  // Status created, totals from the built transaction, the outputs' labels
  // (in output order of the payment outputs) as its recipients, the coins'
  // addresses as its senders, net amount minus (outputs + fee).
  BitcoinTransaction record;
};

// Builds the payment: the payment outputs in order; then, without change
// outputs, a change of more than 0 to `changeAddress` (or, without one, to
// the first coin's address) placed first; with change outputs (which must
// sum to the change exactly) those after the payment outputs. One input per
// coin in order, spending it as a P2PKH coin of its address with the default
// sequence and an empty unlocking script; version 2, lock time 0.
// StateError "<inputs> satoshis of inputs do not cover <outputs> of outputs
// and a <fee> fee" or "Change parts of <parts> satoshis for <change> of
// change"; ArgumentError for a negative output amount or a coin address that
// does not parse.
BuiltPayment buildPaymentTransaction(const std::optional<std::string>& changeAddress,
                                     const std::optional<std::vector<PaymentOutput>>& changeOutputs,
                                     const BigInt& fee, const std::vector<PaymentOutput>& outputs,
                                     const std::vector<BitcoinUtxo>& coins, DateTime now);

}  // namespace qm::wallet
