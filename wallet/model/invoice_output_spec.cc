/*
 * Describes the outputs an invoice asks for, one class per kind of output, and converts them to
 * and from map values. The "type" entry ties the two directions together: each class writes its
 * own, and the common reader picks the class by it. Constructors and readers do not judge whether
 * a spec makes sense; where a kind has a validity check, the caller has to ask for it. The
 * functions at the end apply the same conversions and comparisons to whole lists.
 */
#include "wallet/model/invoice_output_spec.h"

#include <functional>
#include <ostream>

#include "platform/crypto/ec_keys.h"
#include "platform/log/errors.h"
#include "platform/value/hex.h"
#include "wallet/model/text_helpers.h"
#include "wallet/model/value_fields.h"

namespace qm::wallet {

namespace {


std::size_t hashText(const std::string& s) { return std::hash<std::string>{}(s); }

// An absent label gets a fixed hash of its own. Equality, not the hash, is what tells it from a
// label that happens to collide with it.
std::size_t hashLabel(const std::optional<std::string>& label) { return label ? hashText(*label) : 0x51ed27; }

// For display only: a label whose text is "null" prints the same as no label.
std::string labelText(const std::optional<std::string>& label) { return label ? *label : "null"; }

// An absent label leaves no entry at all, rather than a null one, and reading the map back gives
// an absent label again.
void setLabel(ValueMapBuilder& b, const std::optional<std::string>& label) {
  if (label) b.set("label", *label);
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const InvoiceOutputSpec& spec) { return os << spec.toString(); }

// A new kind of output needs a branch here with the same text its toMap writes, or its saved maps
// can no longer be read. The comparison is exact, so "P2PKH" is an unknown type and throws.
OutputSpecPtr InvoiceOutputSpec::fromMap(const Value& map) {
  const std::string& type = map.requireText("type");
  if (type == "p2pkh") return P2PKHOutputSpec::fromMap(map);
  if (type == "p2ms") return P2MSOutputSpec::fromMap(map);
  if (type == "op_return") return OPReturnOutputSpec::fromMap(map);
  if (type == "plugin") return PluginOutputSpec::fromMap(map);
  if (type == "hodlocker") return HodlockerOutputSpec::fromMap(map);
  throw ArgumentError("Unknown output type: " + type);
}

// --- P2PKH -------------------------------------------------------------------------

P2PKHOutputSpec::P2PKHOutputSpec(std::string address, BigInt amount, std::optional<std::string> label)
    : InvoiceOutputSpec(std::move(amount), std::move(label)), address_(std::move(address)) {}

std::shared_ptr<const P2PKHOutputSpec> P2PKHOutputSpec::fromMap(const Value& map) {
  // The address is taken as it is; no check of its form is made here.
  return std::make_shared<const P2PKHOutputSpec>(map.requireText("address"), requireAmount(map, "amount"),
                                                 map.optionalText("label"));
}

Value P2PKHOutputSpec::toMap() const {
  ValueMapBuilder b;
  // The amount goes out as decimal text and not as an integer value, as in the other kinds that
  // carry an amount.
  b.set("type", "p2pkh").set("address", address_).set("amount", amount_.toString());
  setLabel(b, label_);
  return std::move(b).buildValue();
}

std::string P2PKHOutputSpec::toString() const {
  return "P2PKHOutputSpec(address: " + address_ + ", amount: " + amount_.toString() +
         ", label: " + labelText(label_) + ")";
}

std::size_t P2PKHOutputSpec::hashCode() const {
  return hashCombine(hashCombine(hashText(address_), amount_.hashCode()), hashLabel(label_));
}

bool P2PKHOutputSpec::equals(const InvoiceOutputSpec& other) const {
  auto* o = dynamic_cast<const P2PKHOutputSpec*>(&other);
  // The cast gives null for a spec of another kind, so the pointer has to be tested before any
  // field is compared. The other kinds work the same way.
  return o && address_ == o->address_ && amount_ == o->amount_ && label_ == o->label_;
}

// --- P2MS --------------------------------------------------------------------------

P2MSOutputSpec::P2MSOutputSpec(std::vector<std::string> publicKeys, std::int64_t threshold, BigInt amount,
                               std::optional<std::string> label)
    : InvoiceOutputSpec(std::move(amount), std::move(label)),
      publicKeys_(std::move(publicKeys)),
      threshold_(threshold) {}

// Answers whether the keys and the threshold can work together: at least one signature, no more
// signatures than keys, and at most 16 keys. With 3 keys the thresholds 1, 2 and 3 pass, while 0
// and 4 fail. An empty list of keys always fails, since no threshold is both at least 1 and at
// most 0.
bool P2MSOutputSpec::isValid() const {
  if (threshold_ < 1 || threshold_ > static_cast<std::int64_t>(publicKeys_.size()) || publicKeys_.size() > 16) {
    return false;
  }
  for (const auto& key : publicKeys_) {
    // Keys are kept as the text they came in, so this is the first place where they are decoded.
    // Text that is not hex throws, and is turned into a plain "not valid", so a caller need not
    // expect a FormatError.
    try {
      if (!crypto::PublicKey::isValid(hexDecode(key))) return false;
    } catch (const FormatError&) {
      return false;
    }
  }
  return true;
}

std::shared_ptr<const P2MSOutputSpec> P2MSOutputSpec::fromMap(const Value& map) {
  std::vector<std::string> keys;
  // The order of the keys is kept. It belongs to the spec: the same keys in another order make a
  // different one.
  for (const Value& k : map.requireList("publicKeys")) keys.push_back(k.asText());
  return std::make_shared<const P2MSOutputSpec>(std::move(keys), map.requireInt("threshold"),
                                                requireAmount(map, "amount"), map.optionalText("label"));
}

Value P2MSOutputSpec::toMap() const {
  ValueList keys(publicKeys_.begin(), publicKeys_.end());
  ValueMapBuilder b;
  b.set("type", "p2ms")
      .set("publicKeys", Value(std::move(keys)))
      .set("threshold", threshold_)
      .set("amount", amount_.toString());
  setLabel(b, label_);
  return std::move(b).buildValue();
}

std::string P2MSOutputSpec::toString() const {
  // Prints how many keys there are, not the keys themselves.
  return "P2MSOutputSpec(threshold: " + std::to_string(threshold_) + ", totalKeys: " +
         std::to_string(publicKeys_.size()) + ", amount: " + amount_.toString() + ", label: " + labelText(label_) +
         ")";
}

std::size_t P2MSOutputSpec::hashCode() const {
  std::size_t h = std::hash<std::int64_t>{}(threshold_);
  // Each key is mixed into the running value in turn, so the order of the keys counts here as it
  // does in the comparison.
  for (const auto& k : publicKeys_) h = hashCombine(h, hashText(k));
  return hashCombine(hashCombine(h, amount_.hashCode()), hashLabel(label_));
}

bool P2MSOutputSpec::equals(const InvoiceOutputSpec& other) const {
  auto* o = dynamic_cast<const P2MSOutputSpec*>(&other);
  return o && publicKeys_ == o->publicKeys_ && threshold_ == o->threshold_ && amount_ == o->amount_ &&
         label_ == o->label_;
}

// --- OP_RETURN ---------------------------------------------------------------------

OPReturnOutputSpec::OPReturnOutputSpec(std::vector<Bytes> dataChunks, bool separateOutputs,
                                       std::optional<std::string> label)
    : InvoiceOutputSpec(BigInt(), std::move(label)),
      dataChunks_(std::move(dataChunks)),
      separateOutputs_(separateOutputs) {}

// Counts the data alone, without the script bytes that will surround it.
std::size_t OPReturnOutputSpec::totalBytes() const {
  std::size_t total = 0;
  for (const auto& c : dataChunks_) total += c.size();
  return total;
}

// A list of chunks that are all empty is refused like an empty list, because its total is 0. One
// empty chunk beside a filled one is accepted. The upper limit itself is still allowed.
bool OPReturnOutputSpec::isValid() const {
  std::size_t total = totalBytes();
  return !dataChunks_.empty() && total >= 1 && total <= kMaxTotalBytes;
}

// No amount is read: the constructor always sets it to zero for this kind, so an "amount" entry in
// the map has no effect.
std::shared_ptr<const OPReturnOutputSpec> OPReturnOutputSpec::fromMap(const Value& map) {
  std::vector<Bytes> chunks;
  // The chunks are decoded right away, unlike the public keys above, so a chunk that is not hex
  // makes the reading itself fail instead of giving an invalid spec.
  for (const Value& c : map.requireList("dataChunks")) chunks.push_back(hexDecode(c.asText()));
  return std::make_shared<const OPReturnOutputSpec>(std::move(chunks),
                                                    map.optionalBool("separateOutputs").value_or(false),
                                                    map.optionalText("label"));
}

Value OPReturnOutputSpec::toMap() const {
  ValueList chunks;
  chunks.reserve(dataChunks_.size());
  for (const auto& c : dataChunks_) chunks.emplace_back(hexEncode(c));
  ValueMapBuilder b;
  b.set("type", "op_return").set("dataChunks", Value(std::move(chunks)));
  // Written only when true. A missing entry reads back as false, so both values survive the round
  // trip.
  if (separateOutputs_) b.set("separateOutputs", true);
  setLabel(b, label_);
  return std::move(b).buildValue();
}

std::string OPReturnOutputSpec::toString() const {
  return "OPReturnOutputSpec(chunks: " + std::to_string(dataChunks_.size()) +
         ", totalBytes: " + std::to_string(totalBytes()) +
         ", separateOutputs: " + (separateOutputs_ ? "true" : "false") + ", label: " + labelText(label_) + ")";
}

std::size_t OPReturnOutputSpec::hashCode() const {
  std::size_t h = separateOutputs_ ? 1 : 0;
  for (const auto& c : dataChunks_) {
    // The length goes in before the bytes so that the borders between chunks count: {1, 2}, {3}
    // and {1}, {2, 3} hold the same bytes but are different specs.
    h = hashCombine(h, c.size());
    for (std::uint8_t byte : c) h = hashCombine(h, byte);
  }
  return hashCombine(h, hashLabel(label_));
}

bool OPReturnOutputSpec::equals(const InvoiceOutputSpec& other) const {
  auto* o = dynamic_cast<const OPReturnOutputSpec*>(&other);
  // The amount needs no comparison, as it is zero in every spec of this kind.
  return o && dataChunks_ == o->dataChunks_ && separateOutputs_ == o->separateOutputs_ && label_ == o->label_;
}

// --- Plugin ------------------------------------------------------------------------

PluginOutputSpec::PluginOutputSpec(std::string pluginId, std::string pluginScriptType, Value params,
                                   BigInt amount, std::optional<std::string> label)
    : InvoiceOutputSpec(std::move(amount), std::move(label)),
      pluginId_(std::move(pluginId)),
      pluginScriptType_(std::move(pluginScriptType)),
      params_(std::move(params)) {
  // Called for its check alone; the result is dropped. Thanks to it, params can be treated as a
  // map in every finished spec.
  params_.asMap();  // TypeError for anything but a map
}

std::shared_ptr<const PluginOutputSpec> PluginOutputSpec::fromMap(const Value& map) {
  // The params are passed on unread: their entries have a meaning only for the plugin named beside
  // them.
  return std::make_shared<const PluginOutputSpec>(map.requireText("pluginId"), map.requireText("pluginScriptType"),
                                                  map.requireMap("params"), requireAmount(map, "amount"),
                                                  map.optionalText("label"));
}

Value PluginOutputSpec::toMap() const {
  ValueMapBuilder b;
  b.set("type", "plugin")
      .set("pluginId", pluginId_)
      .set("pluginScriptType", pluginScriptType_)
      .set("params", params_)
      .set("amount", amount_.toString());
  setLabel(b, label_);
  return std::move(b).buildValue();
}

std::string PluginOutputSpec::toString() const {
  return "PluginOutputSpec(pluginId: " + pluginId_ + ", pluginScriptType: " + pluginScriptType_ +
         ", amount: " + amount_.toString() + ", label: " + labelText(label_) + ")";
}

std::size_t PluginOutputSpec::hashCode() const {
  return hashCombine(hashCombine(hashCombine(hashText(pluginId_), hashText(pluginScriptType_)), amount_.hashCode()),
                 hashLabel(label_));
}

bool PluginOutputSpec::equals(const InvoiceOutputSpec& other) const {
  auto* o = dynamic_cast<const PluginOutputSpec*>(&other);
  return o && pluginId_ == o->pluginId_ && pluginScriptType_ == o->pluginScriptType_ && amount_ == o->amount_ &&
         label_ == o->label_;
}

// --- HODLocker ---------------------------------------------------------------------

HodlockerOutputSpec::HodlockerOutputSpec(std::string ownerAddress, std::int64_t lockHeight, BigInt amount,
                                         std::optional<std::string> label)
    : InvoiceOutputSpec(std::move(amount), std::move(label)),
      ownerAddress_(std::move(ownerAddress)),
      lockHeight_(lockHeight) {}

std::shared_ptr<const HodlockerOutputSpec> HodlockerOutputSpec::fromMap(const Value& map) {
  // Neither the address nor the height is checked here, so a height that no script could be built
  // for is still read without complaint.
  return std::make_shared<const HodlockerOutputSpec>(map.requireText("ownerAddress"), map.requireInt("lockHeight"),
                                                     requireAmount(map, "amount"), map.optionalText("label"));
}

Value HodlockerOutputSpec::toMap() const {
  ValueMapBuilder b;
  // The height is written as an integer, the amount as decimal text; the reader expects each in
  // that form.
  b.set("type", "hodlocker")
      .set("ownerAddress", ownerAddress_)
      .set("lockHeight", lockHeight_)
      .set("amount", amount_.toString());
  setLabel(b, label_);
  return std::move(b).buildValue();
}

std::string HodlockerOutputSpec::toString() const {
  return "HodlockerOutputSpec(" + amount_.toString() + " sats to " + ownerAddress_ + " until " +
         std::to_string(lockHeight_) + ")";
}

std::size_t HodlockerOutputSpec::hashCode() const {
  return hashCombine(hashCombine(hashCombine(hashText(ownerAddress_), std::hash<std::int64_t>{}(lockHeight_)),
                         amount_.hashCode()),
                 hashLabel(label_));
}

bool HodlockerOutputSpec::equals(const InvoiceOutputSpec& other) const {
  auto* o = dynamic_cast<const HodlockerOutputSpec*>(&other);
  return o && ownerAddress_ == o->ownerAddress_ && lockHeight_ == o->lockHeight_ && amount_ == o->amount_ &&
         label_ == o->label_;
}

// --- Lists -------------------------------------------------------------------------

OutputSpecPtr frozenOutputSpec(const OutputSpecPtr& spec) { return spec; }

// Returns a new list that shares the specs with the old one. The specs are reached through
// pointers to const, so sharing them is enough: adding or removing entries in the caller's list
// later does not change this one.
std::vector<OutputSpecPtr> frozenOutputSpecs(const std::vector<OutputSpecPtr>& specs) { return specs; }

// An absent list remains absent and does not become an empty one.
std::optional<std::vector<OutputSpecPtr>> frozenOutputSpecsOrNull(
    const std::optional<std::vector<OutputSpecPtr>>& specs) {
  return specs;
}

// Compares place by place, so the same specs in another order are not the same list.
bool sameOutputSpecs(const std::vector<OutputSpecPtr>& a, const std::vector<OutputSpecPtr>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The same pointer on both sides settles the entry without comparing fields. It also covers
    // two null entries, which count as equal.
    if (a[i] == b[i]) continue;
    // Here the pointers differ, so at most one of them is null. The null tests must come first, as
    // the comparison after them dereferences both.
    if (!a[i] || !b[i] || !(*a[i] == *b[i])) return false;
  }
  return true;
}

bool sameOutputSpecs(const std::optional<std::vector<OutputSpecPtr>>& a,
                     const std::optional<std::vector<OutputSpecPtr>>& b) {
  // An absent list and an empty list are different. Once this test has passed, looking at one side
  // is enough to know about both.
  if (a.has_value() != b.has_value()) return false;
  return !a || sameOutputSpecs(*a, *b);
}

// The list must hold no null entries, because each one is dereferenced. The comparison above
// tolerates them, this conversion does not.
Value outputSpecsToValue(const std::vector<OutputSpecPtr>& specs) {
  ValueList list;
  list.reserve(specs.size());
  for (const auto& s : specs) list.push_back(s->toMap());
  return Value(std::move(list));
}

std::vector<OutputSpecPtr> outputSpecsFromValue(const Value& list) {
  std::vector<OutputSpecPtr> specs;
  // An entry with an unknown type throws out of the loop, so the caller gets either the complete
  // list or none, never a shortened one.
  for (const Value& m : list.asList()) specs.push_back(InvoiceOutputSpec::fromMap(m));
  return specs;
}

}  // namespace qm::wallet
