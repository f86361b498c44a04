/*
 * Builds the record behind a get-paid code and turns it into text. `load` reads the sources one
 * after another into a `MyCodeData`, `into` derives a copy that names another wallet, and `link`
 * and `codeFor` make a payment link or a bare key text from the record. `signedCode` gives a
 * link's signed text once the signer has it cached, and its plain text until then. The record's
 * methods are const, so a caller that changes the wallet has to keep the returned copy.
 */
#include "app/ui/pay/model/my_code_data.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/graphemes.h"
#include "app/services/payment_key_text.h"

namespace qm::ui {

namespace my_code_data_detail {

std::string trimmed(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  // `begin` never passes `end`, so text made only of blanks gives an empty string. For "  Ann \n"
  // the loops stop at 2 and 5, which leaves "Ann".
  return std::string(text.substr(begin, end - begin));
}

// A wallet's stored name; a failing lookup is no name.
Future<std::optional<std::string>> nameOf(const MyCodeData::Sources& sources, std::optional<std::string> walletId) {
  // `sources` is held by reference across the await, so it has to outlive this coroutine. `load`
  // meets that by owning its `Sources` by value and awaiting at once.
  if (!walletId || !sources.walletName) co_return std::nullopt;
  co_return co_await sources.walletName(*walletId);
}

}  // namespace my_code_data_detail

std::string codeAudienceText(CodeAudience audience) { return wallet::enumText(audience); }

Future<MyCodeData> MyCodeData::load(Sources sources) {
  MyCodeData data;
  const std::optional<crypto::Bytes> identityKey = sources.identityKey ? sources.identityKey() : std::nullopt;
  // Without an open wallet database nothing can be named: the load fails.
  if (sources.requireDatabase) sources.requireDatabase();
  std::optional<std::string> profileName;
  if (identityKey && sources.profile) {
    try {
      auto summary = co_await sources.profile(*identityKey);
      // Both fields are set only after the await has succeeded, so a failed read leaves name and
      // picture empty together.
      profileName = std::move(summary.first);
      data.avatar = std::move(summary.second);
    } catch (const std::exception&) {
      // No profile summary: no name, no picture.
    }
  }
  if (sources.brc100) {
    try {
      auto brc100 = co_await sources.brc100();
      if (brc100) {
        data.paymentKey = brc100->first;
        data.brc100WalletId = brc100->second;
      }
    } catch (const std::exception&) {
      // No BRC-100 identity on this network.
    }
  }
  if (sources.activeWalletId) {
    auto active = co_await sources.activeWalletId();
    // An empty id counts as no active wallet, so neither the name lookup below nor the comparison
    // in `into` ever sees "".
    if (active && !active->empty()) data.activeWalletId = std::move(active);
  }
  data.activeWalletName = co_await my_code_data_detail::nameOf(sources, data.activeWalletId);
  data.brc100WalletName = co_await my_code_data_detail::nameOf(sources, data.brc100WalletId);
  data.displayName = profileName ? my_code_data_detail::trimmed(*profileName) : std::string();
  data.network = sources.network ? sources.network() : std::string();
  data.peerId = sources.peerId ? sources.peerId() : std::nullopt;
  // The domain is looked up by peer id, so this step has to follow the one that sets `peerId`.
  if (data.peerId && sources.domain) {
    try {
      data.domain = co_await sources.domain(*data.peerId);
    } catch (const std::exception&) {
      data.domain.reset();
    }
  }
  co_return data;
}

MyCodeData MyCodeData::into(std::string id, std::optional<std::string> name) const {
  MyCodeData copy = *this;
  // Choosing the active wallet also undoes an earlier choice. With "w1" active, into("w2", "Shop")
  // names w2, and into("w1", ...) on that copy clears id and label, so the link names no wallet
  // again.
  if (activeWalletId && id == *activeWalletId) {
    copy.walletId.reset();
    copy.walletLabel.reset();
  } else {
    copy.walletId = std::move(id);
    copy.walletLabel = std::move(name);
  }
  return copy;
}

std::optional<app::PaymentLink> MyCodeData::link(std::optional<std::int64_t> amountSats,
                                                 std::optional<std::string> memo) const {
  if (!peerId && !paymentKey) return std::nullopt;
  app::PaymentLink::Fields fields;
  fields.network = network;
  fields.peerId = peerId;
  fields.paymentKey = paymentKey;
  fields.amountSats = amountSats;
  fields.memo = std::move(memo);
  fields.domain = domain;
  fields.walletId = walletId;
  fields.walletLabel = walletLabel;
  try {
    return app::PaymentLink(std::move(fields));
  } catch (const std::exception&) {
    // An amount outside what a link carries makes no code.
    return std::nullopt;
  }
}

std::optional<std::string> MyCodeData::codeFor(CodeAudience audience) const {
  if (audience == CodeAudience::brc100) {
    // This code carries only the key and the network; the peer id, the domain and the chosen
    // wallet play no part in it.
    if (!paymentKey) return std::nullopt;
    return app::PaymentKeyText::format(*paymentKey, network);
  }
  const auto plain = link();
  if (!plain) return std::nullopt;
  return plain->format();
}

std::string MyCodeData::nameIn(const l10n::Catalogue& words) const {
  if (!displayName.empty()) return displayName;
  return l10n::AppLocalizations(words).myCodeYou();
}

std::string codeAvatarLetter(std::string_view name) {
  const std::string letter = l10n::avatarLetter(name);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(letter.data(), static_cast<int32_t>(letter.size())));
  // Upper-casing can lengthen the text: "ß" becomes "SS", so the result may be more than one
  // character.
  text.toUpper();
  std::string out;
  text.toUTF8String(out);
  return out;
}

int CodeLayoutChoice::qrSide(int cardWidth, int spaceLeft) const {
  if (!fill) return std::max(0, cardWidth);
  // The smallest of the three limits wins. A card 300 wide with 200 left gives 200, with 400 left
  // it gives 240, and a negative space gives 0.
  return std::max(0, std::min({cardWidth, spaceLeft, kMaxFilledQr}));
}

std::optional<std::string> signedCode(const std::optional<app::PaymentLink>& link,
                                      std::shared_ptr<const app::IdentityAccount> identity,
                                      std::function<void()> onSigned) {
  if (!link) return std::nullopt;
  if (identity) {
    // The cache is asked first because a redraw from `onSigned` comes back through here; without
    // this check each redraw would start another signing.
    if (auto cached = app::PaymentLinkSigner::cached(*link, identity.get())) return cached;
    // The signer keeps the identity alive by this copy until it answers.
    Future<std::string> signing = app::PaymentLinkSigner::sign(*link, identity.get());
    signing.onComplete([identity, onSigned = std::move(onSigned)](const Future<std::string>& done) {
      // A failed signing leaves the unsigned text in the code.
      if (!done.hasError() && onSigned) onSigned();
    });
  }
  // The plain text is returned at once, without waiting for a signing that was just started.
  return link->format();
}

}  // namespace qm::ui
