#pragma once

// What the get-paid pages make their codes from, and the small decisions
// they share: who scans the code (`CodeAudience`), the record `MyCodeData`
// loaded once per page, the layout choice between a fixed column and a
// scrolling list, and the signing step that puts the signed link into the
// code once the identity has signed it.
//
// Use on the user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/services/payment_link.h"
#include "platform/async/future.h"
#include "platform/crypto/bytes.h"
#include "wallet/model/enum.h"

namespace qm::l10n {
class Catalogue;
}

namespace qm::app {
class IdentityAccount;
}

namespace qm::ui {

// `quillmoor`: a payer using this application (the payment link);
// `brc100`: a payer using another BRC-100 wallet (the bare payment key).
QM_ENUM(CodeAudience, quillmoor, brc100)

// "CodeAudience.quillmoor" or "CodeAudience.brc100".
std::string codeAudienceText(CodeAudience audience);

struct MyCodeData {
  std::string network;
  std::optional<std::string> peerId;
  // Lower-case hex; none when no wallet is designated for the identity.
  std::optional<std::string> paymentKey;
  // Trimmed; empty when none.
  std::string displayName;
  std::optional<crypto::Bytes> avatar;
  std::optional<std::string> activeWalletId;
  std::optional<std::string> activeWalletName;
  std::optional<std::string> brc100WalletId;
  std::optional<std::string> brc100WalletName;
  // The wallet the link names; none when payments go to the active wallet.
  std::optional<std::string> walletId;
  std::optional<std::string> walletLabel;
  std::optional<std::string> domain;

  // Where the record is read from. Ports that are unset count as absent
  // services; a failing optional read counts as none.
  struct Sources {
    std::function<std::string()> network;
    std::function<std::optional<std::string>()> peerId;
    std::function<std::optional<crypto::Bytes>()> identityKey;
    // Fails when the wallet database is not open (the load then fails).
    std::function<void()> requireDatabase;
    // (display name, avatar) of the identity's profile.
    std::function<Future<std::pair<std::optional<std::string>, std::optional<crypto::Bytes>>>(crypto::Bytes key)>
        profile;
    // (payment key hex, wallet id) of the BRC-100 identity of this network.
    std::function<Future<std::optional<std::pair<std::string, std::optional<std::string>>>>()> brc100;
    std::function<Future<std::optional<std::string>>()> activeWalletId;
    // The stored wallet's name, none when not stored.
    std::function<Future<std::optional<std::string>>(std::string walletId)> walletName;
    std::function<Future<std::optional<std::string>>(std::string peerId)> domain;
  };

  static Future<MyCodeData> load(Sources sources);

  // A copy naming that wallet; naming the active wallet names none.
  MyCodeData into(std::string walletId, std::optional<std::string> walletName) const;
  // None when there is neither peer id nor payment key (or the link refuses
  // the amount).
  std::optional<app::PaymentLink> link(std::optional<std::int64_t> amountSats = std::nullopt,
                                       std::optional<std::string> memo = std::nullopt) const;
  // The unsigned code text, or none.
  std::optional<std::string> codeFor(CodeAudience audience) const;
  // `displayName`, or myCodeYou when it is empty.
  std::string nameIn(const l10n::Catalogue& words) const;
  // The wallet the code names now (`walletId`, else the active wallet).
  std::optional<std::string> namedWalletId() const { return walletId ? walletId : activeWalletId; }
  std::optional<std::string> namedWalletName() const { return walletLabel ? walletLabel : activeWalletName; }
  bool onMainNetwork() const { return network == "main" || network == "mainnet"; }
};

// The avatar letter of a name: its first character as the user perceives
// it, in upper case, or "?" for an empty name.
std::string codeAvatarLetter(std::string_view name);

// The code page's layout: inside a get-paid dialog with at least 440 of
// height, a fixed column whose code may shrink (the QR square at most 240);
// otherwise a scrolling list with the QR square as wide as the card.
struct CodeLayoutChoice {
  static constexpr int kFixedFrom = 440;
  static constexpr int kMaxFilledQr = 240;
  bool fill = false;
  static CodeLayoutChoice forHeight(bool insideDialog, int height) {
    return CodeLayoutChoice{insideDialog && height >= kFixedFrom};
  }
  // The QR square's side for a card of `cardWidth` (inner width) when the
  // space left for it is `spaceLeft` (ignored without fill).
  int qrSide(int cardWidth, int spaceLeft) const;
};

// The text to put in a QR code for a link: the signer's cached text when the
// identity signed this exact link before; else the unsigned text, and a
// signing is started whose completion calls `onSigned` (the page redraws and
// finds the signed text cached). None for no link.
std::optional<std::string> signedCode(const std::optional<app::PaymentLink>& link,
                                      std::shared_ptr<const app::IdentityAccount> identity,
                                      std::function<void()> onSigned);

}  // namespace qm::ui
