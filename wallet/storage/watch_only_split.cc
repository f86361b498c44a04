/*
 * Sorts a wallet's coins into signable, watch-only and needing other signatures. The decision is
 * made in balanceSidesOf, which answers one side per coin; the split functions around it fetch the
 * wallet row and move the coins into lists by those sides. Storage is read in stages, and each
 * stage is skipped when the earlier ones settle the answer: the wallet row, then the watch
 * addresses, then one lookup of the keys named by multisig and pay-to-public-key scripts. The
 * notes are built from the finished lists.
 */
#include "wallet/storage/watch_only_split.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "platform/bitcoin/chain_rules.h"
#include "wallet/model/output_ownership.h"
#include "wallet/model/text_helpers.h"

namespace qm::wallet {

namespace {

// The sum is a BigInt, so adding many coins cannot overflow.
BigInt sumOf(const std::vector<BitcoinUtxo>& coins) {
  BigInt sum;
  for (const auto& c : coins) sum += c.satoshis;
  return sum;
}

// Whether the text ends (starts) with `lower`, a lower-case text, in any
// case.
bool splitSameNoCase(std::string_view text, std::string_view lower) {
  // The text must be at least as long as `lower`, or the index runs past its end; both callers
  // check the size and cut the text first. The cast matters because tolower is undefined for
  // negative char values.
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  }
  return true;
}
bool splitEndsWithNoCase(std::string_view text, std::string_view lower) {
  return text.size() >= lower.size() && splitSameNoCase(text.substr(text.size() - lower.size()), lower);
}
bool splitStartsWithNoCase(std::string_view text, std::string_view lower) {
  return text.size() >= lower.size() && splitSameNoCase(text.substr(0, lower.size()), lower);
}

// The text under `key` of a wallet row, or none when absent or not text.
std::optional<std::string> rowText(const std::optional<Value>& row, std::string_view key) {
  if (!row || !row->isMap()) return std::nullopt;
  const Value* v = row->get(key);
  if (v == nullptr || !v->isText()) return std::nullopt;
  return v->asText();
}

// The note starts with a space, so notes can be appended to a sentence or to one another without a
// separator.
std::string countNote(const std::vector<BitcoinUtxo>& coins, std::string_view tail) {
  return " (" + sumOf(coins).toString() + " satoshis in " + std::to_string(coins.size()) + " UTXO(s) " +
         std::string(tail) + ")";
}

// "ae" is the opcode OP_CHECKMULTISIG. This looks at the ending alone, so a match is only a hint
// and the parser decides: "51ae" matches but is no multisig.
bool maybeMultisig(std::string_view script) { return splitEndsWithNoCase(script, "ae"); }
// "ac" is OP_CHECKSIG, which also ends an ordinary pay-to-address script (76a914, the key hash,
// 88ac). The prefix test keeps those common scripts out of the slower path.
bool maybeP2pk(std::string_view script) {
  return splitEndsWithNoCase(script, "ac") && !splitStartsWithNoCase(script, "76a914");
}

}  // namespace

// Built on the same two tests balanceSidesOf uses to pick scripts for parsing, so the two must
// change together. False means only that the script needs a closer look, since a script that fails
// to parse can still turn out ordinary.
bool sideFollowsAddress(std::string_view scriptHex) { return !maybeMultisig(scriptHex) && !maybeP2pk(scriptHex); }

// A row without a text under the key gives none, which is unequal to "xpub", so a missing row is
// not taken for such a wallet.
bool isXpubWalletRow(const std::optional<Value>& walletRow) { return rowText(walletRow, "walletType") == "xpub"; }

BigInt BalanceUtxos::watchOnlySatoshis() const { return sumOf(watchOnly); }

BigInt SignableUtxos::watchOnlySatoshis() const { return sumOf(watchOnly); }

std::string SignableUtxos::watchOnlyNote() const {
  if (watchOnly.empty()) return "";
  return countNote(watchOnly, "are watch-only funds: the wallet holds no key for them");
}

std::string SignableUtxos::excludedNote() const {
  std::string note = watchOnlyNote();
  if (!needingOtherSignatures.empty()) {
    note += countNote(needingOtherSignatures, "need signatures the wallet does not hold: it cannot spend them alone");
  }
  return note;
}

// The id and the coins are taken by value because the coroutine can be suspended while its
// caller's variables go away; the storage is only referenced.
Future<BalanceUtxos> splitBalanceUtxos(ReadModelStorage& storage, std::string walletId,
                                       std::vector<BitcoinUtxo> coins) {
  if (coins.empty()) co_return BalanceUtxos();
  Future<std::optional<Value>> rowRead = storage.getWallet(walletId);
  std::optional<Value> row = co_await rowRead;
  // The id and the coins are moved only now, after the row read that uses the id has finished.
  Future<BalanceUtxos> splitting = splitBalanceUtxos(storage, std::move(walletId), std::move(coins), std::move(row));
  co_return co_await splitting;
}

Future<BalanceUtxos> splitBalanceUtxos(ReadModelStorage& storage, std::string walletId,
                                       std::vector<BitcoinUtxo> coins, std::optional<Value> row) {
  BalanceUtxos out;
  if (coins.empty()) co_return out;
  std::vector<const BitcoinUtxo*> refs;
  refs.reserve(coins.size());
  // The pointers lead into `coins`, which lives in this coroutine's frame. The vector must not be
  // resized, nor its coins moved out, until the sides have been answered.
  for (const auto& coin : coins) refs.push_back(&coin);
  Future<std::vector<BalanceSide>> siding = balanceSidesOf(storage, std::move(walletId), std::move(refs), std::move(row));
  const std::vector<BalanceSide> sides = co_await std::move(siding);
  // sides[i] belongs to coins[i], and walking forward keeps the input order within each list.
  for (std::size_t i = 0; i < coins.size(); ++i) {
    switch (sides[i]) {
      case BalanceSide::signable: out.signable.push_back(std::move(coins[i])); break;
      case BalanceSide::watchOnly: out.watchOnly.push_back(std::move(coins[i])); break;
      case BalanceSide::needingOtherSignatures: out.needingOtherSignatures.push_back(std::move(coins[i])); break;
    }
  }
  co_return out;
}

Future<std::vector<BalanceSide>> balanceSidesOf(ReadModelStorage& storage, std::string walletId,
                                                std::vector<const BitcoinUtxo*> coins, std::optional<Value> row) {
  std::vector<BalanceSide> sides;
  if (coins.empty()) co_return sides;
  // Comes before the address reads, since no address can change the answer for such a wallet.
  if (isXpubWalletRow(row)) {
    sides.assign(coins.size(), BalanceSide::watchOnly);
    co_return sides;
  }
  std::optional<std::string> networkName = rowText(row, "network");
  // "networkType" is consulted only when "network" is absent or not text. The network decides how
  // keys turn into addresses, so a wrong one makes held keys look foreign.
  if (!networkName) networkName = rowText(row, "networkType");
  const bsv::Network network = bsv::NetworkName::toAddressNetwork(networkName);

  Future<std::vector<AddressMetadata>> watchRead = storage.getAddressesByPurpose(walletId, "watch");
  const std::vector<AddressMetadata> watchRows = co_await watchRead;
  std::unordered_set<std::string> watched;
  for (const auto& a : watchRows) watched.insert(a.address);

  // The keys that bare-multisig and pay-to-public-key coins name, as P2PKH
  // addresses, once each in order of first appearance.
  std::vector<std::string> candidates;
  std::unordered_set<std::string> candidateSet;
  // Kept apart from the candidate list: a multisig whose keys give no address adds no candidate,
  // but must still be judged coin by coin below.
  bool specialScripts = false;
  auto addCandidate = [&](const std::string& address) {
    // A watched address counts as not held whatever the storage knows of it, so there is no need
    // to ask.
    if (watched.count(address) != 0) return;
    if (candidateSet.insert(address).second) candidates.push_back(address);
  };
  for (const BitcoinUtxo* coin : coins) {
    // Most scripts are neither: they are told apart without a lower-case copy.
    const std::string_view raw = coin->scriptPubKey;
    const bool multisigLike = maybeMultisig(raw);
    const bool p2pkLike = maybeP2pk(raw);
    // Skipped scripts add no candidates, so a plain coin's address is not looked up on its own
    // account.
    if (!multisigLike && !p2pkLike) continue;
    const std::string script = lowerCase(raw);
    std::optional<BareMultisigScript> multisig;
    if (multisigLike) multisig = BareMultisigScript::parseHex(script);
    // A script ending in "ae" that does not parse reaches neither branch, because it cannot also
    // end in "ac". It leaves the flag unset and counts as an ordinary script.
    if (multisig) {
      specialScripts = true;
      for (const auto& address : multisig->keyAddresses(network)) {
        if (address) addCandidate(*address);
      }
    } else if (p2pkLike) {
      specialScripts = true;
      // One key can give more than one address, as its compressed and uncompressed forms hash
      // differently; holding either is enough.
      for (const auto& address : p2pkAddresses(script, network)) addCandidate(address);
    }
  }

  // Nothing is watched and no script names keys, so no coin could land elsewhere and the second
  // pass is skipped.
  if (watched.empty() && !specialScripts) {
    sides.assign(coins.size(), BalanceSide::signable);
    co_return sides;
  }

  std::unordered_set<std::string> held;
  if (!candidates.empty()) {
    Future<AddressPresence> presenceRead = storage.checkAddresses(walletId, candidates);
    const AddressPresence presence = co_await presenceRead;
    for (const auto& [address, known] : presence) {
      if (known) held.insert(address);
    }
  }

  // `held` covers just the candidates asked about. For a plain coin's address this can therefore
  // answer false although the wallet owns it, so a false here does not prove that the key is
  // missing.
  const AddressPredicate hasKeyFor = [&](const std::string& address) {
    return watched.count(address) == 0 && held.count(address) != 0;
  };
  const AddressPredicate watches = [&](const std::string& address) { return watched.count(address) != 0; };
  sides.reserve(coins.size());
  for (const BitcoinUtxo* coin : coins) {
    const std::string script = lowerCase(coin->scriptPubKey);
    // The watch-only test must come first. A 2-of-3 coin with key 1 held and key 3 watched also
    // fails unlocksAlone, and in the other order it would be listed as needing other signatures.
    if (isWatchOnlyOutput(coin->address, hasKeyFor, watches, network, script)) {
      sides.push_back(BalanceSide::watchOnly);
    } else if (unlocksAlone(hasKeyFor, network, script)) {
      sides.push_back(BalanceSide::signable);
    } else {
      sides.push_back(BalanceSide::needingOtherSignatures);
    }
  }
  co_return sides;
}

Future<SignableUtxos> splitWatchOnlyUtxos(ReadModelStorage& storage, std::string walletId,
                                          std::vector<BitcoinUtxo> coins) {
  Future<BalanceUtxos> splitting = splitBalanceUtxos(storage, std::move(walletId), std::move(coins));
  BalanceUtxos split = co_await splitting;
  SignableUtxos out;
  out.signable = std::move(split.signable);
  out.watchOnly = std::move(split.watchOnly);
  out.needingOtherSignatures = std::move(split.needingOtherSignatures);
  co_return out;
}

}  // namespace qm::wallet
