#pragma once

// `InvoiceOutputSpec`: what an invoice or a payment request wants paid, one
// output at a time: pay an address (P2PKH), lock coins to a bare multisig
// script (P2MS), carry data (OP_RETURN), lock coins with the HODLocker
// time-lock contract, or let a script plugin write the output.
//
// Specifications are immutable objects shared as
// std::shared_ptr<const InvoiceOutputSpec> (`OutputSpecPtr`). Each owns
// copies of its lists and maps, so a caller that changes the list it built a
// specification from changes nothing in it. Each kind equals only its own
// kind; a plugin specification's params are compared by neither equality nor
// hash.
//
// Map form: "type" ("p2pkh", "p2ms", "op_return", "plugin", "hodlocker"),
// the kind's keys, "amount" as decimal text (never for OP_RETURN, whose
// amount is always 0) and "label" only when there is one.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/value/bigint.h"
#include "platform/value/value.h"

namespace qm::wallet {

class InvoiceOutputSpec;
using OutputSpecPtr = std::shared_ptr<const InvoiceOutputSpec>;

class InvoiceOutputSpec {
 public:
  virtual ~InvoiceOutputSpec() = default;

  const BigInt& amount() const { return amount_; }
  const std::optional<std::string>& label() const { return label_; }

  // The kind's "type" text.
  virtual std::string_view type() const = 0;
  virtual Value toMap() const = 0;
  virtual std::string toString() const = 0;
  virtual std::size_t hashCode() const = 0;
  // Same kind and equal compared fields.
  virtual bool equals(const InvoiceOutputSpec& other) const = 0;
  bool operator==(const InvoiceOutputSpec& other) const { return equals(other); }

  // The specification of a map form, by its "type". ArgumentError
  // "Unknown output type: <type>" for another type; TypeError for a missing
  // "type", a missing required key or a value of another kind; FormatError
  // for an amount that is not decimal text or a chunk that is not hex.
  static OutputSpecPtr fromMap(const Value& map);

 protected:
  InvoiceOutputSpec(BigInt amount, std::optional<std::string> label)
      : amount_(std::move(amount)), label_(std::move(label)) {}

  BigInt amount_;
  std::optional<std::string> label_;
};

std::ostream& operator<<(std::ostream& os, const InvoiceOutputSpec& spec);

// Pays `address` (base58).
class P2PKHOutputSpec final : public InvoiceOutputSpec {
 public:
  P2PKHOutputSpec(std::string address, BigInt amount, std::optional<std::string> label = std::nullopt);
  const std::string& address() const { return address_; }

  static std::shared_ptr<const P2PKHOutputSpec> fromMap(const Value& map);
  std::string_view type() const override { return "p2pkh"; }
  Value toMap() const override;
  // "P2PKHOutputSpec(address: <a>, amount: <n>, label: <label or null>)".
  std::string toString() const override;
  std::size_t hashCode() const override;
  bool equals(const InvoiceOutputSpec& other) const override;

 private:
  std::string address_;
};

// A bare multisig output: `threshold` of `publicKeys` (hex).
class P2MSOutputSpec final : public InvoiceOutputSpec {
 public:
  P2MSOutputSpec(std::vector<std::string> publicKeys, std::int64_t threshold, BigInt amount,
                 std::optional<std::string> label = std::nullopt);
  const std::vector<std::string>& publicKeys() const { return publicKeys_; }
  std::int64_t threshold() const { return threshold_; }
  std::size_t totalKeys() const { return publicKeys_.size(); }
  // Threshold 1 to the number of keys, at most 16 keys, each a secp256k1
  // public key in hex.
  bool isValid() const;

  static std::shared_ptr<const P2MSOutputSpec> fromMap(const Value& map);
  std::string_view type() const override { return "p2ms"; }
  Value toMap() const override;
  // "P2MSOutputSpec(threshold: <t>, totalKeys: <n>, amount: <n>, label: <label or null>)".
  std::string toString() const override;
  std::size_t hashCode() const override;
  bool equals(const InvoiceOutputSpec& other) const override;

 private:
  std::vector<std::string> publicKeys_;
  std::int64_t threshold_;
};

// Zero-value data output(s): one holding every chunk, or one per chunk with
// `separateOutputs`. The amount is always 0.
class OPReturnOutputSpec final : public InvoiceOutputSpec {
 public:
  explicit OPReturnOutputSpec(std::vector<Bytes> dataChunks, bool separateOutputs = false,
                              std::optional<std::string> label = std::nullopt);
  const std::vector<Bytes>& dataChunks() const { return dataChunks_; }
  bool separateOutputs() const { return separateOutputs_; }
  std::size_t totalBytes() const;
  // At least one chunk, 1 to 99,000 bytes in all.
  bool isValid() const;

  static constexpr std::size_t kMaxTotalBytes = 99000;

  // "dataChunks" is a list of hex texts; a missing "separateOutputs" is
  // false; any "amount" is ignored.
  static std::shared_ptr<const OPReturnOutputSpec> fromMap(const Value& map);
  std::string_view type() const override { return "op_return"; }
  Value toMap() const override;
  // "OPReturnOutputSpec(chunks: <n>, totalBytes: <n>, separateOutputs: <bool>, label: <label or null>)".
  std::string toString() const override;
  std::size_t hashCode() const override;
  bool equals(const InvoiceOutputSpec& other) const override;

 private:
  std::vector<Bytes> dataChunks_;
  bool separateOutputs_;
};

// An output written by the script plugin `pluginId`.
class PluginOutputSpec final : public InvoiceOutputSpec {
 public:
  // `params` is a map value (TypeError otherwise).
  PluginOutputSpec(std::string pluginId, std::string pluginScriptType, Value params, BigInt amount,
                   std::optional<std::string> label = std::nullopt);
  const std::string& pluginId() const { return pluginId_; }
  const std::string& pluginScriptType() const { return pluginScriptType_; }
  const Value& params() const { return params_; }

  static std::shared_ptr<const PluginOutputSpec> fromMap(const Value& map);
  std::string_view type() const override { return "plugin"; }
  Value toMap() const override;
  // "PluginOutputSpec(pluginId: <id>, pluginScriptType: <t>, amount: <n>, label: <label or null>)".
  std::string toString() const override;
  std::size_t hashCode() const override;
  bool equals(const InvoiceOutputSpec& other) const override;

 private:
  std::string pluginId_;
  std::string pluginScriptType_;
  Value params_;
};

// A HODLocker output for `ownerAddress`'s key hash, locked until `lockHeight`.
class HodlockerOutputSpec final : public InvoiceOutputSpec {
 public:
  HodlockerOutputSpec(std::string ownerAddress, std::int64_t lockHeight, BigInt amount,
                      std::optional<std::string> label = std::nullopt);
  const std::string& ownerAddress() const { return ownerAddress_; }
  std::int64_t lockHeight() const { return lockHeight_; }

  static std::shared_ptr<const HodlockerOutputSpec> fromMap(const Value& map);
  std::string_view type() const override { return "hodlocker"; }
  Value toMap() const override;
  // "HodlockerOutputSpec(<amount> sats to <ownerAddress> until <lockHeight>)".
  std::string toString() const override;
  std::size_t hashCode() const override;
  bool equals(const InvoiceOutputSpec& other) const override;

 private:
  std::string ownerAddress_;
  std::int64_t lockHeight_;
};

// Specifications are immutable and own their data, so a frozen one is the
// specification itself; the list forms copy the list of pointers.
OutputSpecPtr frozenOutputSpec(const OutputSpecPtr& spec);
std::vector<OutputSpecPtr> frozenOutputSpecs(const std::vector<OutputSpecPtr>& specs);
std::optional<std::vector<OutputSpecPtr>> frozenOutputSpecsOrNull(
    const std::optional<std::vector<OutputSpecPtr>>& specs);

// Element by element: same length and equal specifications in order.
bool sameOutputSpecs(const std::vector<OutputSpecPtr>& a, const std::vector<OutputSpecPtr>& b);
bool sameOutputSpecs(const std::optional<std::vector<OutputSpecPtr>>& a,
                     const std::optional<std::vector<OutputSpecPtr>>& b);

// The map forms of a list, and the list of a list value of map forms.
Value outputSpecsToValue(const std::vector<OutputSpecPtr>& specs);
std::vector<OutputSpecPtr> outputSpecsFromValue(const Value& list);

}  // namespace qm::wallet
