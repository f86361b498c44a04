/*
 * Builds and writes payment tokens, and reads and checks received ones. On the payer's side
 * forPayment finds the paying output in a package and toJson writes the token as text. On the
 * payee's side parse turns that text into a token, and ViruDuzPayment::check then reads the
 * package inside it. parse judges only the form of the fields and leaves the transaction bytes
 * unopened, so its token proves no payment until check has passed. Both sides end in the one
 * constructor, which is where the description is cleaned.
 */
#include "app/services/viru_duz_token.h"

#include <charconv>
#include <limits>
#include <span>
#include <utility>

#include "app/models/text_trim.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/transaction.h"
#include "platform/log/errors.h"
#include "platform/value/hex.h"
#include "platform/value/json.h"
#include "platform/value/value.h"
#include "wallet/model/beef.h"
#include "wallet/model/brc95.h"
#include "wallet/model/type42_derivation.h"

namespace qm::app {

namespace viru_duz_token_detail {

// Decodes one UTF-8 code point at `at` (advancing it); U+FFFD for a byte
// that starts none, so that counting never stops on bad input.
char32_t nextCodePoint(std::string_view text, std::size_t& at) {
  // Reads without a bounds check, so `at` must be below the text's size on entry; the loops of
  // both callers test that first.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  // The leading bits give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 0xE, so three. A
  // continuation byte such as 0xA9 matches no pattern and gives 0.
  std::size_t length = first < 0x80 ? 1 : (first >> 5) == 0x6 ? 2 : (first >> 4) == 0xE ? 3 : (first >> 3) == 0x1E ? 4 : 0;
  // A sequence cut off by the end of the text is treated like a bad first byte. Only one byte is
  // consumed, so the ones after it are looked at again on their own.
  if (length == 0 || at + length > text.size()) {
    ++at;
    return 0xFFFD;
  }
  // The mask drops the length bits. For 0xC3 0xA9 it is 0xFF >> 3 = 0x1F, which leaves 3; the loop
  // then makes (3 << 6) | 0x29 = 0xE9.
  char32_t cp = length == 1 ? first : first & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  at += length;
  return cp;
}

// The first `limit` code points of the text.
std::string cutToCodePoints(std::string_view text, std::size_t limit) {
  // `at` only moves by whole steps of nextCodePoint, so the cut never falls inside a valid
  // sequence. A byte that cannot be decoded uses up one of the `limit`.
  std::size_t at = 0;
  for (std::size_t count = 0; count < limit && at < text.size(); ++count) nextCodePoint(text, at);
  return std::string(text.substr(0, at));
}

std::optional<std::string> cleanDescription(std::optional<std::string> description) {
  if (!description) return std::nullopt;
  // Trimming comes before the cut, so that leading white space does not use up any of the 280 code
  // points.
  std::string trimmed = trimmedText(*description);
  if (trimmed.empty()) return std::nullopt;
  return cutToCodePoints(trimmed, ViruDuzToken::kMaxDescriptionCodePoints);
}

// 1 to 399 characters, none of them white space.
bool derivationTextOk(const Value* value) {
  if (value == nullptr || !value->isText()) return false;
  const std::string& text = value->asText();
  // A code point takes at most 4 bytes, so a text above 4 * 399 = 1596 bytes cannot pass and is
  // refused without being walked.
  if (text.empty() || text.size() > 4 * ViruDuzToken::kMaxDerivationLength) return false;
  std::size_t at = 0;
  std::size_t count = 0;
  while (at < text.size()) {
    const char32_t cp = nextCodePoint(text, at);
    // The 400th code point raises the count above the limit and refuses the text. White space
    // beyond ASCII counts too, such as the no-break space U+00A0.
    if (isTrimmedSpace(cp) || ++count > ViruDuzToken::kMaxDerivationLength) return false;
  }
  return true;
}

std::optional<std::uint8_t> byteOf(const Value& value) {
  if (!value.isInt()) return std::nullopt;
  const std::int64_t i = value.asInt();
  // Out of range is refused rather than narrowed: the cast alone would turn 256 into 0 and -1 into
  // 255.
  if (i < 0 || i > 255) return std::nullopt;
  return static_cast<std::uint8_t>(i);
}

// The bytes as an array of numbers, or as an object whose keys are exactly
// "0" to count-1 (in any order). The result is never larger than the list
// or object read, which the text's own length bounds.
std::optional<std::vector<std::uint8_t>> transactionBytes(const Value* value) {
  if (value == nullptr) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  if (value->isList()) {
    const ValueList& items = value->asList();
    bytes.reserve(items.size());
    for (const Value& item : items) {
      const auto b = byteOf(item);
      if (!b) return std::nullopt;
      bytes.push_back(*b);
    }
  } else if (value->isMap()) {
    const ValueMap& entries = value->asMap();
    // The number of keys fixes the range of the indexes. With every index below `count` and none
    // seen twice, all places must be filled: keys "0" and "2" give a count of 2, so index 2 is
    // refused and no gap can slip through.
    const std::size_t count = entries.size();
    bytes.assign(count, 0);
    std::vector<bool> seen(count, false);
    for (const auto& [key, item] : entries) {
      // A decimal index without a leading zero (but "0" itself).
      if (key.empty() || key.size() > 10 || (key.size() > 1 && key[0] == '0')) return std::nullopt;
      std::size_t index = 0;
      const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), index);
      // from_chars stops at the first character that is no digit, so "1x" would read as 1;
      // comparing `end` with the key's end refuses it. The range test stands before `seen[index]`,
      // which would otherwise be read out of bounds.
      if (error != std::errc() || end != key.data() + key.size() || index >= count || seen[index]) {
        return std::nullopt;
      }
      const auto b = byteOf(item);
      if (!b) return std::nullopt;
      seen[index] = true;
      bytes[index] = *b;
    }
  } else {
    return std::nullopt;
  }
  // An empty list and an empty object both get this far and are refused here.
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

}  // namespace viru_duz_token_detail

using namespace viru_duz_token_detail;

// Only the description is changed. The other fields are stored as given: their rules are applied
// by parse, or by the search in forPayment, not here.
ViruDuzToken::ViruDuzToken(std::string derivationPrefix, std::string derivationSuffix,
                           std::vector<std::uint8_t> transaction, std::int64_t amount, std::uint32_t outputIndex,
                           std::optional<std::string> description)
    : derivationPrefix_(std::move(derivationPrefix)),
      derivationSuffix_(std::move(derivationSuffix)),
      transaction_(std::move(transaction)),
      amount_(amount),
      outputIndex_(outputIndex),
      description_(cleanDescription(std::move(description))) {}

// parse refuses white space in both parts, so in a parsed token the one space marks where the
// prefix ends.
std::string ViruDuzToken::keyID() const { return derivationPrefix_ + " " + derivationSuffix_; }

std::string ViruDuzToken::invoiceNumber() const {
  return wallet::Type42Derivation::brc29InvoiceNumber(derivationPrefix_, derivationSuffix_);
}

ViruDuzToken ViruDuzToken::forPayment(std::string_view address, std::int64_t amount,
                                      const std::vector<std::uint8_t>& beef, std::string prefix, std::string suffix,
                                      std::optional<std::string> description, std::string_view txid) {
  const wallet::BEEF package = wallet::Brc95::read(beef).beef;
  const auto entry = package.findTransactionByTxid(hexDecode(txid));
  if (!entry) throw ArgumentError("The BEEF does not hold " + std::string(txid));
  const bsv::Transaction transaction = bsv::Transaction::fromBytes(entry->txData);
  const bsv::Script script = bsv::Address::fromString(address).lockingScript();
  std::optional<std::uint32_t> outputIndex;
  // The search stops at the first match, so when two outputs pay the same amount to the same
  // address the lower index is named.
  for (std::size_t i = 0; i < transaction.outputs.size() && !outputIndex; ++i) {
    const bsv::TxOutput& output = transaction.outputs[i];
    // The sign is tested before the cast, since -1 would become 2^64 - 1. A negative amount
    // therefore matches no output and ends in the error below.
    if (output.lockingScript == script && amount >= 0 && output.satoshis == static_cast<std::uint64_t>(amount)) {
      outputIndex = static_cast<std::uint32_t>(i);
    }
  }
  if (!outputIndex) {
    throw ArgumentError(std::string(txid) + " pays no output of " + std::to_string(amount) + " satoshis to " +
                        std::string(address));
  }
  // The package is wrapped anew for `txid`, so that becomes the subject even when `beef` came in
  // as an atomic package for another one.
  return ViruDuzToken(std::move(prefix), std::move(suffix), wallet::Brc95::wrap(package, txid), amount, *outputIndex,
                      std::move(description));
}

std::string ViruDuzToken::toJson() const {
  ValueList bytes;
  bytes.reserve(transaction_.size());
  for (const std::uint8_t b : transaction_) bytes.emplace_back(static_cast<std::int64_t>(b));
  ValueMapBuilder token;
  token.set("customInstructions",
            Value::map({{"derivationPrefix", derivationPrefix_}, {"derivationSuffix", derivationSuffix_}}));
  token.set("transaction", Value(std::move(bytes)));
  token.set("amount", amount_);
  token.set("outputIndex", static_cast<std::int64_t>(outputIndex_));
  if (description_) token.set("description", *description_);
  return jsonEncode(std::move(token).buildValue());
}

std::optional<ViruDuzToken> ViruDuzToken::parse(std::string_view text, std::string_view sender) {
  Value json;
  try {
    // Text that does not decode is an ordinary answer of "no token", so the decoder's error stops
    // here.
    json = jsonDecode(text);
  } catch (const Error&) {
    return std::nullopt;
  }
  if (!json.isMap()) return std::nullopt;
  // The sender is optional in the text. Only one that is present and differs, or is not text,
  // refuses the token.
  if (const Value* named = json.get("sender")) {
    if (!named->isText() || named->asText() != sender) return std::nullopt;
  }
  const Value* instructions = json.get("customInstructions");
  if (instructions == nullptr || !instructions->isMap()) return std::nullopt;
  const Value* prefix = instructions->get("derivationPrefix");
  const Value* suffix = instructions->get("derivationSuffix");
  if (!derivationTextOk(prefix) || !derivationTextOk(suffix)) return std::nullopt;
  const Value* amount = json.get("amount");
  if (amount == nullptr || !amount->isInt() || amount->asInt() <= 0) return std::nullopt;
  auto transaction = transactionBytes(json.get("transaction"));
  if (!transaction) return std::nullopt;
  std::uint32_t outputIndex = 0;
  if (const Value* index = json.get("outputIndex")) {
    // The comparison is made in 64 bits before narrowing: 4294967295 passes, while 4294967296 is
    // refused instead of wrapping to 0.
    if (!index->isInt() || index->asInt() < 0 || index->asInt() > std::numeric_limits<std::uint32_t>::max()) {
      return std::nullopt;
    }
    outputIndex = static_cast<std::uint32_t>(index->asInt());
  }
  std::optional<std::string> description;
  // Unlike the other fields, a description of the wrong type does not refuse the token; it is
  // dropped.
  if (const Value* memo = json.get("description"); memo != nullptr && memo->isText()) description = memo->asText();
  return ViruDuzToken(prefix->asText(), suffix->asText(), std::move(*transaction), amount->asInt(), outputIndex,
                      std::move(description));
}

ViruDuzPayment ViruDuzPayment::check(const ViruDuzToken& token, std::string_view address) {
  const std::vector<std::uint8_t>& bytes = token.transaction();
  wallet::Brc95::ReadResult read;
  try {
    read = wallet::Brc95::read(bytes);
  } catch (const wallet::BEEFException& e) {
    // The reader also fails an atomic package that lacks its subject; that
    // one is no refusal (the package itself reads), so tell them apart.
    constexpr std::size_t kAtomicHeader = 36;
    bool innerReads = false;
    // The size test comes first, so that the four marker bytes can be indexed and something is
    // left to read after the header.
    if (bytes.size() > kAtomicHeader && bytes[0] == 1 && bytes[1] == 1 && bytes[2] == 1 && bytes[3] == 1) {
      // A failure of this second read is swallowed on purpose, because the refusal below reports
      // the reason of the first one.
      try {
        (void)wallet::Brc95::read(std::span<const std::uint8_t>(bytes).subspan(kAtomicHeader));
        innerReads = true;
      } catch (const wallet::BEEFException&) {
      }
    }
    if (innerReads) throw StateError("The payment package does not hold its subject transaction");
    throw ViruDuzRefusal("The payment transaction is not a valid BEEF: " + e.message());
  }
  // A plain package reads without error but names no subject, so it has to be caught here.
  if (!read.subjectTxid) throw ViruDuzRefusal("The payment is not an Atomic BEEF");
  const std::string& txid = *read.subjectTxid;
  const auto entry = read.beef.findTransactionByTxid(hexDecode(txid));
  if (!entry) throw StateError("The payment package does not hold its subject transaction");
  // Subject bytes that form no transaction make this throw a FormatError, which is neither turned
  // into a refusal nor caught here.
  const bsv::Transaction transaction = bsv::Transaction::fromBytes(entry->txData);
  const std::uint32_t index = token.outputIndex();
  const std::string indexText = std::to_string(index);
  // This must stand before the indexing below, as the index comes from the token and may be as
  // large as 2^32 - 1.
  if (index >= transaction.outputs.size()) {
    throw ViruDuzRefusal("The payment transaction has no output " + indexText);
  }
  const bsv::TxOutput& output = transaction.outputs[index];
  if (output.lockingScript != bsv::Address::fromString(address).lockingScript()) {
    throw ViruDuzRefusal("Output " + indexText + " does not pay the key derived for this payment");
  }
  // The amount must match exactly: an output of 1000 fails a token that says 999, although it pays
  // more. The cast keeps the value for a parsed token, whose amount is above 0.
  if (output.satoshis != static_cast<std::uint64_t>(token.amount())) {
    throw ViruDuzRefusal("Output " + indexText + " pays " + std::to_string(output.satoshis) +
                         " satoshis, the token says " + std::to_string(token.amount()));
  }
  return ViruDuzPayment{hexEncode(read.beef.serialize()), txid};
}

}  // namespace qm::app
